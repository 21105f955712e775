#pragma once

#include "json.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QWidget;

// "Visit Details", "Clinical Note", ...; any other type its own word.
QString recordTypeLabel(const QString& recordType);

// The shared dialog through which saved records are corrected with a reason. fields: a
// list of {key, label, type, currentValue, options, placeholder}. onSaved runs after a
// stored correction; the call finishes when the dialog has closed.
QCoro::Task<> showRecordCorrection(QWidget* context, DesktopApi& api, QString recordType,
                                   QString recordId, Json fields, std::optional<QString> visitId,
                                   std::optional<QString> patientId, std::function<void()> onSaved);
