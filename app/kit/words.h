#pragma once

#include "json.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// What every screen shows for a date, a time, an amount, a count and a code word: one format
// each, so that a date reads the same on every page. Dates are day first and in local time.

// "27 Dec 2026"; "—" when the value is no date.
QString dayDate(const Json& value);
QString dayDate(const QDate& date);
QString dayDate(const QDateTime& at);
// "27 Dec 2026, 14:05" (24-hour local time); "—" when the value is no date-time.
QString dayDateTime(const Json& value);
QString dayDateTime(const QDateTime& at);
// The ISO text a picker holds for the service, as people read it: "2026-12-27" "27 Dec 2026",
// "2026-12-27 14:05" "27 Dec 2026, 14:05"; an empty text stays empty, any other stays as it is.
QString dayDateOf(const QString& iso);
// "14:05" in local time; "—" when the value is no date-time.
QString clockTime(const Json& value);
QString clockTime(const QDateTime& at);

// An amount grouped by threes, with its cents only when it has some: 50000 "50,000",
// 1234.5 "1,234.50", -2500 "-2,500". A JSON text is read as a number ("50000.0" "50,000").
QString amountText(double amount);
QString amountText(const Json& value);
// The amount after the currency: "UGX 50,000".
QString moneyText(double amount);
QString moneyText(const Json& value);

// A size of a file or a store: "512 bytes", "701 KB", "1.4 MB", "2 GB" (1 KB is 1,024 bytes).
QString byteSizeText(qint64 bytes);
QString byteSizeText(const Json& value);

// The count and the noun in the number it needs: "1 record", "3 records", "0 records",
// "1,200 records"; many names an irregular plural (plural(2, "entry", "entries")).
QString plural(qint64 count, const QString& one, const QString& many = {});

// The words of the codes records carry; an unknown code reads as its words ("NEW_THING"
// "New thing"), an empty code as empty text.
// Roles: "SITE_ADMIN" "Site Admin" (the shell's role labels).
QString roleWord(const QString& code);
// Visit types: "OPD" "Outpatient (OPD)", "PHARMACY_ONLY" "Pharmacy only".
QString visitTypeWord(const QString& code);
// Visit status words: "WAITING_NURSE" "Waiting for nurse", "IN_CONSULT" "In consultation".
QString visitStatusWord(const QString& code);
// Any other status word: "PARTIALLY_PAID" "Partially paid", "IN_PROGRESS" "In progress".
QString statusWord(const QString& code);
// Ward types: "ICU" "ICU", "PEDIATRIC" "Paediatric".
QString wardTypeWord(const QString& code);
// Doctor's and nurse's note types: "PROGRESS" "Progress", "CONSULT" "Consultation".
QString noteTypeWord(const QString& code);
// Imaging exam types: "XRAY" "X-ray", "CT" "CT scan".
QString examTypeWord(const QString& code);
// Routes of administration: "IV" "Intravenous (IV)", "ORAL" "Oral".
QString routeWord(const QString& code);
// A code as words: "IN_PERSON" "In person"; a text that is no code stays as it is.
QString codeWords(const QString& code);
