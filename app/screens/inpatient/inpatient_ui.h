// Small building blocks the inpatient page's cards share.
#pragma once

#include "kit/common.h"
#include "kit/words.h"

#include <QLabel>
#include <QRegularExpression>
#include <QString>

namespace inpatient {

// What a picker's field holds ("2026-12-27" or "2026-12-27 14:05") as the page shows dates:
// "27 Dec 2026" or "27 Dec 2026, 14:05"; the text itself when it is no date.
inline QString pickedText(const QString& typed) {
    QString iso = typed.trimmed();
    const bool withTime = iso.contains(QLatin1Char(' '));
    if (withTime)
        iso[iso.indexOf(QLatin1Char(' '))] = QLatin1Char('T');
    const auto at = parseIsoDateTime(iso);
    if (!at)
        return typed;
    return withTime ? dayDateTime(*at) : dayDate(at->date());
}

// The sentence for a patient in a ward kept for the other sex (a maternity ward, or one named
// for men or women); empty when the ward takes the patient or either side is unknown.
inline QString otherSexWard(const QString& sex, const QString& wardName, const QString& wardType) {
    const QString s = sex.trimmed().toUpper();
    const QString patient = s == QLatin1String("M") || s == QLatin1String("MALE")     ? "M"
                            : s == QLatin1String("F") || s == QLatin1String("FEMALE") ? "F"
                                                                                      : "";
    static const QRegularExpression forWomen(QStringLiteral("\\b(female|women|ladies)\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression forMen(QStringLiteral("\\b(male|men|gents)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString ward;
    if (wardType == QLatin1String("MATERNITY") || forWomen.match(wardName).hasMatch())
        ward = QStringLiteral("F");
    else if (forMen.match(wardName).hasMatch())
        ward = QStringLiteral("M");
    if (patient.isEmpty() || ward.isEmpty() || patient == ward)
        return {};
    return QStringLiteral("This patient is %1 and %2 is a ward for %3. Move the patient to "
                          "another ward or note why they stay.")
        .arg(patient == QLatin1String("M") ? QStringLiteral("male") : QStringLiteral("female"),
             wardName,
             ward == QLatin1String("M") ? QStringLiteral("men") : QStringLiteral("women"));
}

// "Dr. <name>" for a doctor's name, without doubling a title the name already carries.
inline QString doctorName(QString name) {
    static const QRegularExpression title(QStringLiteral("^\\s*dr(\\.\\s*|\\s+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    name.remove(title);
    return QStringLiteral("Dr. ") + name.trimmed();
}

// A label of record text: plain text, wrapped, with an optional object name and style.
inline QLabel* txt(const QString& text, const QString& name = {}, const QString& style = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

} // namespace inpatient
