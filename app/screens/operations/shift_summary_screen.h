/*
 * Declares the screen's state as public fields, which the loading and picking methods change and
 * rebuild draws.
 */
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QDateTime>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 88: the reception's summary of one shift at the working site, and its printed
// handover sheet with the signature lines.
class ShiftSummaryScreen : public QWidget {
    Q_OBJECT
public:
    ShiftSummaryScreen(DesktopApi& api, std::optional<QString> siteName,
                       std::optional<QString> userName, QWidget* parent = nullptr);

    // One choice of the shift list; an empty start means that choosing it keeps the current hours.
    struct Preset {
        QString label, start, end;
    };
    static const QList<Preset>& presets();

    DesktopApi& api;
    std::optional<QString> siteName, userName;
    QString date; // yyyy-MM-dd
    QString shift = QStringLiteral("Morning (7AM-2PM)");
    // These equal the hours of the preset named in shift, so the defaults must change together.
    QString start = QStringLiteral("07:00"), end = QStringLiteral("14:00");
    std::optional<QString> siteId;
    std::optional<QString> message;
    bool loading = false;
    // Unset until a load succeeds; a later failure leaves the last reply here.
    std::optional<Json> reply;

    QCoro::Task<> _load();
    void choose(const QString& preset);
    QCoro::Task<> _pickDate();
    QCoro::Task<> _pickTime(bool isStart);
    Json _sum() const;
    JsonList _bk(const char* key) const;
    void _print(const QDateTime& now = QDateTime::currentDateTime());
    void rebuild();

private:
    QVBoxLayout* _body = nullptr;
};
