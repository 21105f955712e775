// Amounts as people type them into a field: digits, thousands commas only between groups of
// three ("50,000", "1,250,000.50") and at most one decimal point, read the same way the
// service reads them. Hexadecimal, exponents, signs, letters and blanks inside are refused;
// blanks around the text are not part of it.
#pragma once

#include <QString>

#include <optional>

struct AmountRule {
    QString what = QStringLiteral("The amount"); // the sentence's subject
    bool whole = false;                          // a count of things: no decimal point
    bool positive = false;                       // zero is refused too
    double limit = 1e12;                         // the size it may not pass, as billing's amounts
};

struct AmountReading {
    std::optional<double> value; // none when the text is empty or refused
    QString problem;             // the sentence for a refused or empty text
    bool empty = false;          // nothing was typed
};

AmountReading readAmount(const QString& typed, const AmountRule& rule = {});

// The amount, or a KitFailure with the sentence for the dialog field named `field`.
double requireAmount(const QString& typed, const QString& field, const AmountRule& rule = {});

// A typed amount as a form sends it: without its separators when it reads ("50,000" gives
// "50000"), else trimmed as typed, for the service to refuse with its own sentence.
QString amountToSend(const QString& typed);
