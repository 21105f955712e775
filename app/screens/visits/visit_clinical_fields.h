#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The paediatric and obstetric findings a doctor's note can carry beside its general fields.
// Kinds: "i" one-line text, "t" two-line text, "s" a choice among options joined by "|".
namespace visit_fields {

struct ExtraField {
    QString label;
    QString key;
    QString kind;
    QString options;
};

struct Section {
    QString title;
    QList<ExtraField> fields;
};

const QList<Section>& paediatricSections();
const QList<Section>& obstetricSections();

// Every field of both tables as [label, key], paediatric first; a fresh list each call.
QList<QStringList> allClinicalExtraFields();

} // namespace visit_fields
