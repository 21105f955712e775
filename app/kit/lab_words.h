#pragma once

#include "kit/words.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// A qualitative answer in words ("POSITIVE" reads "Positive"); a figure or a typed text stays
// as it is.
inline QString labAnswerWord(const QString& result) {
    static const QStringList codes{QStringLiteral("POSITIVE"), QStringLiteral("NEGATIVE"),
                                   QStringLiteral("BORDERLINE")};
    return codes.contains(result) ? statusWord(result) : result;
}

// A laboratory result's flag in words that fit its answer. "High" and "Low" belong to a
// figure; a qualitative answer ("Positive", "Not seen", "Cloudy": no digit in it) flagged so
// reads "Abnormal". Other flags ("Normal", "Critical") read as their words; no flag, no word.
inline QString labFlagWord(const QString& result, const QString& flag) {
    const QString code = flag.trimmed().toUpper();
    if (code == QLatin1String("HIGH") || code == QLatin1String("LOW")) {
        static const QRegularExpression digit(QStringLiteral("\\d"));
        const QString answer = result.trimmed();
        if (!answer.isEmpty() && !digit.match(answer).hasMatch())
            return QStringLiteral("Abnormal");
    }
    return statusWord(code);
}
