// The one format of each date, time, amount and count, and the words of the code families.
#include "kit/words.h"

#include "kit_ui.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <ctime>

// Checks the text helpers of kit/words.h against tables of input and expected text. Qt Test runs a
// slot such as dates() once per row of its partner dates_data(), matching the two by name and each
// QFETCH to a column by name and type. The slots share no members; what they have in common is the
// time zone that initTestCase() sets for the process before the first of them runs. Helpers that
// take JSON get it either as a ready string or parsed from source text, so the tables can tell a
// number from a quoted number.
class KitWordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once, before the other slots, so no date is converted before the zone is
    // set.
    void initTestCase() {
        // Three hours ahead of UTC: a UTC time shows moved, on any machine.
        qputenv("TZ", "UTC-3");
        // Makes the C library read TZ again. In this POSIX form the sign is reversed: "UTC-3" is a
        // zone three hours ahead of UTC, so 11:05Z is 14:05 local.
        tzset();
    }

    void dates_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("dateTime");
        QTest::addColumn<QString>("clock");
        // The trailing Z marks UTC, so three hours are added: 11:05 becomes 14:05 on the same day.
        QTest::newRow("utc to local") << "2026-12-27T11:05:00Z"
                                      << "27 Dec 2026"
                                      << "27 Dec 2026, 14:05"
                                      << "14:05";
        // 22:30 plus three hours is 01:30 on the next day, so day, month and year all change. The
        // date must be taken after the conversion, not cut from the front of the text.
        QTest::newRow("across midnight") << "2026-12-31T22:30:00Z"
                                         << "01 Jan 2027"
                                         << "01 Jan 2027, 01:30"
                                         << "01:30";
        // Without a zone the time already counts as local and must not move: 09:07 stays 09:07.
        QTest::newRow("local without zone") << "2026-03-05 09:07"
                                            << "05 Mar 2026"
                                            << "05 Mar 2026, 09:07"
                                            << "09:07";
        // A bare date means local midnight. Read as UTC midnight it would come out as 03:00.
        QTest::newRow("date alone") << "2026-07-04"
                                    << "04 Jul 2026"
                                    << "04 Jul 2026, 00:00"
                                    << "00:00";
        // Text that is no date gives a dash in all three formats, unlike dayDateOf(), which hands
        // such text back.
        QTest::newRow("no date") << "soon"
                                 << "—"
                                 << "—"
                                 << "—";
        QTest::newRow("empty") << ""
                               << "—"
                               << "—"
                               << "—";
    }
    void dates() {
        QFETCH(QString, value);
        QFETCH(QString, date);
        QFETCH(QString, dateTime);
        QFETCH(QString, clock);
        // Wraps the text as a JSON string without parsing it; a bare word such as soon would not
        // parse as JSON.
        const Json json(value.toStdString());
        QCOMPARE(dayDate(json), date);
        QCOMPARE(dayDateTime(json), dateTime);
        QCOMPARE(clockTime(json), clock);
    }

    // The same formats from Qt's own date types, plus their null values.
    void datesOfQt() {
        // Marked as UTC, so the helpers have to convert it to local time themselves: 11:05 must
        // show as 14:05.
        const QDateTime utc(QDate(2026, 12, 27), QTime(11, 5), Qt::UTC);
        QCOMPARE(dayDate(utc), QStringLiteral("27 Dec 2026"));
        QCOMPARE(dayDateTime(utc), QStringLiteral("27 Dec 2026, 14:05"));
        QCOMPARE(clockTime(utc), QStringLiteral("14:05"));
        // A one-digit day is padded to two digits.
        QCOMPARE(dayDate(QDate(2026, 2, 3)), QStringLiteral("03 Feb 2026"));
        // A null QDate, a null QDateTime and a null Json value each end as the dash, not as an
        // empty text.
        QCOMPARE(dayDate(QDate()), QStringLiteral("—"));
        QCOMPARE(dayDateTime(QDateTime()), QStringLiteral("—"));
        QCOMPARE(dayDate(Json()), QStringLiteral("—"));
    }

    // What a picker field holds for the service, as it shows it.
    void pickedText_data() {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("shown");
        // A value without a time shows none; dayDateTime() would add 00:00 to the same date.
        QTest::newRow("a date") << "2026-12-27"
                                << "27 Dec 2026";
        // No zone is given, so the picked 14:05 is shown unmoved.
        QTest::newRow("a date with its time") << "2026-12-27 14:05"
                                              << "27 Dec 2026, 14:05";
        QTest::newRow("the T form") << "2026-12-27T14:05"
                                    << "27 Dec 2026, 14:05";
        // An empty field stays empty. The dash that dayDate() gives would look like a value in a
        // field.
        QTest::newRow("none yet") << ""
                                  << "";
        QTest::newRow("no date stays as it is") << "soon"
                                                << "soon";
        // February has no 30th, so this is not a valid date. It is kept as typed and not rolled
        // over into March.
        QTest::newRow("an impossible day stays") << "2026-02-30"
                                                 << "2026-02-30";
    }
    void pickedText() {
        QFETCH(QString, iso);
        QFETCH(QString, shown);
        QCOMPARE(dayDateOf(iso), shown);
    }

    void amounts_data() {
        // Holds JSON source text, so 1500 is a number while the same digits inside escaped quotes
        // are a string.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("money");
        // Parses as a floating-point number; a fraction of zero is dropped, not shown as .0 or
        // .00.
        QTest::newRow("whole stored as decimal") << "50000.0"
                                                 << "50,000"
                                                 << "UGX 50,000";
        QTest::newRow("whole") << "1500"
                               << "1,500"
                               << "UGX 1,500";
        // Once there is a fraction it takes two digits: 1234.5 becomes 1,234.50.
        QTest::newRow("cents") << "1234.5"
                               << "1,234.50"
                               << "UGX 1,234.50";
        // The minus sign stands between the currency and the digits, and does not count as a digit
        // when grouping.
        QTest::newRow("negative") << "-2500"
                                  << "-2,500"
                                  << "UGX -2,500";
        // The whole part is 0, which has no sign of its own, so the minus must come from the full
        // value or it would be lost.
        QTest::newRow("negative cents") << "-0.5"
                                        << "-0.50"
                                        << "UGX -0.50";
        // Zero is a real amount and must stay distinct from null, which gives the dash.
        QTest::newRow("zero") << "0"
                              << "0"
                              << "UGX 0";
        QTest::newRow("text with decimal") << "\"20000.0\""
                                           << "20,000"
                                           << "UGX 20,000";
        // The separators have to be removed before the text can be read as a number, then are put
        // back for display.
        QTest::newRow("text with separators") << "\"20,000\""
                                              << "20,000"
                                              << "UGX 20,000";
        QTest::newRow("a million") << "1000000"
                                   << "1,000,000"
                                   << "UGX 1,000,000";
        // With no number to show, moneyText() gives the bare dash, without the currency before it.
        QTest::newRow("no number") << "\"free\""
                                   << "—"
                                   << "—";
        QTest::newRow("null") << "null"
                              << "—"
                              << "—";
    }
    void amounts() {
        QFETCH(QString, json);
        QFETCH(QString, amount);
        QFETCH(QString, money);
        const Json value = Json::parse(json.toStdString());
        QCOMPARE(amountText(value), amount);
        QCOMPARE(moneyText(value), money);
    }

    void sizes_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << "0"
                              << "0 bytes";
        QTest::newRow("one") << "1"
                             << "1 byte";
        // Units step at 1024, not 1000, so 1000 is still counted in bytes, with its thousands
        // grouped.
        QTest::newRow("under a kilobyte") << "1000"
                                          << "1,000 bytes";
        QTest::newRow("kilobyte") << "1024"
                                  << "1 KB";
        // 717218 / 1024 is about 700.4; kilobytes are shown here as a whole number.
        QTest::newRow("store") << "717218"
                               << "700 KB";
        // 1048100 / 1024 is about 1023.5, which rounds to 1024 KB. The unit has to be settled
        // after rounding, so that this reads 1 MB.
        QTest::newRow("rounds up to a megabyte") << "1048100"
                                                 << "1 MB";
        // 1468006 / 1048576 is just under 1.4; megabytes keep one decimal, but a zero decimal is
        // dropped, as in 1 MB above.
        QTest::newRow("megabytes") << "1468006"
                                   << "1.4 MB";
        // Two times 1024 to the third power, one more than a signed 32-bit integer can hold, so
        // the size needs a wider type.
        QTest::newRow("gigabytes") << "2147483648"
                                   << "2 GB";
        QTest::newRow("as text") << "\"15\""
                                 << "15 bytes";
        QTest::newRow("no number") << "null"
                                   << "—";
    }
    void sizes() {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(byteSizeText(Json::parse(json.toStdString())), text);
    }

    // What the gallery reports as a code shown where words belong, and what it leaves alone.
    void codesFound_data() {
        QTest::addColumn<QString>("text");
        // The part of the text expected to be reported; empty means that nothing is.
        QTest::addColumn<QString>("code");
        QTest::newRow("status code") << "Status: LAB_REQUESTED"
                                     << "LAB_REQUESTED";
        QTest::newRow("role after a name") << "Grace Admin (ORG_ADMIN)"
                                           << "ORG_ADMIN";
        // The ellipsis ends the match and is not part of it, so a code cut short by a narrow
        // column is still found.
        QTest::newRow("role cut short") << "PLATFORM_SUPE…"
                                        << "PLATFORM_SUPE";
        // One capital word has no underscore to give it away; the brackets do, and they are
        // reported with it. ORG_ADMIN above comes back without them.
        QTest::newRow("single-word role in brackets") << "Jane Doe (DOCTOR)"
                                                      << "(DOCTOR)";
        QTest::newRow("amount ungrouped") << "Balance UGX 40000"
                                          << "UGX 40000";
        QTest::newRow("amount with a lone decimal") << "UGX 500.0 due"
                                                    << "UGX 500.0";
        // The grouping is right here; the single decimal digit alone makes it a finding.
        QTest::newRow("grouped with a lone decimal") << "UGX 1,500.0"
                                                     << "UGX 1,500.0";
        QTest::newRow("size in bytes") << "717218 bytes"
                                       << "717218 bytes";
        QTest::newRow("in markup") << "<b>Type:</b> WAITING_NURSE"
                                   << "WAITING_NURSE";
        QTest::newRow("a status alone") << "PENDING"
                                        << "PENDING";
        // The spaces at both ends are left out of the result, the one between the words is kept.
        QTest::newRow("a spaced status") << " WAITING NURSE "
                                         << "WAITING NURSE";
        QTest::newRow("a flag in brackets") << "Potassium: 7.4 mmol/L [HIGH]"
                                            << "[HIGH]";
        // A capital word without an underscore counts when it is the whole text or stands in
        // brackets, not in the middle of a sentence.
        QTest::newRow("a status word in a sentence") << "Payment is PENDING review"
                                                     << "";
        QTest::newRow("short codes are words") << "OPD · ICU · HIV clinic"
                                               << "";
        // Three capitals in brackets pass, as does (OPD) below, while (DOCTOR) and [HIGH] are
        // reported.
        QTest::newRow("currency alone") << "Price (UGX)"
                                        << "";
        // The forms moneyText() produces: grouped thousands, two decimals or none, and 500 with
        // nothing to group.
        QTest::newRow("amounts in words") << "UGX 40,000 · UGX 1,234.50 · UGX 500"
                                          << "";
        QTest::newRow("patient code") << "P-000123 · V-2026-0042"
                                      << "";
        // ORG_ADMIN would be reported by itself; as part of an address it is left alone.
        QTest::newRow("e-mail address") << "ORG_ADMIN@clinic.test"
                                        << "";
        QTest::newRow("bracketed word") << "Outpatient (OPD)"
                                        << "";
        // Matches what byteSizeText() shows for a size below 1024, so it is not taken for a raw
        // count.
        QTest::newRow("small size") << "512 bytes"
                                    << "";
        QTest::newRow("lower-case name") << "file_name.csv"
                                         << "";
    }
    void codesFound() {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QCOMPARE(codeInText(text), code);
    }

    // The shown texts of a page: labels, buttons and drop-down items, each once; hidden ones
    // are not read.
    void codesShownOnAPage() {
        QWidget page;
        auto* v = new QVBoxLayout(&page);
        v->addWidget(new QLabel(QStringLiteral("Waiting for nurse")));
        v->addWidget(new QLabel(QStringLiteral("IN_TRIAGE")));
        v->addWidget(new QLabel(QStringLiteral("IN_TRIAGE")));
        v->addWidget(new QPushButton(QStringLiteral("Pay UGX 40000")));
        auto* box = new QComboBox;
        // PHONE_CALL is not the current item, so it is found only if the item list is read and not
        // just the text on display.
        box->addItems({QStringLiteral("In person"), QStringLiteral("PHONE_CALL")});
        v->addWidget(box);
        auto* hidden = new QLabel(QStringLiteral("NOT_SHOWN"));
        v->addWidget(hidden);
        // Hidden explicitly before the page is shown: show() on a parent reveals its children
        // except those hidden this way.
        hidden->hide();
        page.show();
        // The result holds the whole text of a widget, not just the code in it: the button gives
        // "Pay UGX 40000", where codeInText() would give "UGX 40000". The comparison also fixes
        // the order. The outer parentheses keep the commas in the braces from splitting the
        // macro's arguments.
        QCOMPARE(codesShown(&page),
                 (QStringList{QStringLiteral("IN_TRIAGE"), QStringLiteral("Pay UGX 40000"),
                              QStringLiteral("PHONE_CALL")}));
    }

    void plurals_data() {
        // The column type must be the same as in QFETCH, hence the qint64(...) around each count
        // below.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("many");
        QTest::addColumn<QString>("text");
        // Zero takes the plural. An empty second word means the plural is the first word with an s
        // added.
        QTest::newRow("none") << qint64(0) << "record"
                              << ""
                              << "0 records";
        QTest::newRow("one") << qint64(1) << "record"
                             << ""
                             << "1 record";
        QTest::newRow("two") << qint64(2) << "record"
                             << ""
                             << "2 records";
        QTest::newRow("grouped") << qint64(1200) << "record"
                                 << ""
                                 << "1,200 records";
        // An irregular plural is passed in, but a count of one must still pick the singular.
        QTest::newRow("irregular one") << qint64(1) << "entry"
                                       << "entries"
                                       << "1 entry";
        QTest::newRow("irregular many") << qint64(3) << "entry"
                                        << "entries"
                                        << "3 entries";
    }
    void plurals() {
        QFETCH(qint64, count);
        QFETCH(QString, one);
        QFETCH(QString, many);
        QFETCH(QString, text);
        QCOMPARE(plural(count, one, many), text);
    }

    void codes_data() {
        // Selects the function under test in codes(); it is not passed to the helper.
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("word");
        // Roles capitalise each word, whereas the other families capitalise only the first, as in
        // "Partially paid".
        QTest::newRow("role") << "role"
                              << "SITE_ADMIN"
                              << "Site Admin";
        QTest::newRow("role lab") << "role"
                                  << "LAB_TECHNICIAN"
                                  << "Lab Technician";
        // No code gives no word: an empty text, not the dash used for dates and amounts.
        QTest::newRow("role none") << "role"
                                   << ""
                                   << "";
        QTest::newRow("visit type opd") << "visitType"
                                        << "OPD"
                                        << "Outpatient (OPD)";
        QTest::newRow("visit type pharmacy") << "visitType"
                                             << "PHARMACY_ONLY"
                                             << "Pharmacy only";
        // A code without a wording of its own falls back to its words in sentence case: HOME_CARE
        // becomes "Home care".
        QTest::newRow("visit type unknown") << "visitType"
                                            << "HOME_CARE"
                                            << "Home care";
        // Needs its own wording, as the plain fallback would give "Waiting nurse".
        QTest::newRow("visit status nurse") << "visitStatus"
                                            << "WAITING_NURSE"
                                            << "Waiting for nurse";
        QTest::newRow("visit status consult") << "visitStatus"
                                              << "IN_CONSULT"
                                              << "In consultation";
        QTest::newRow("visit status billing") << "visitStatus"
                                              << "WAITING_BILLING"
                                              << "Waiting for billing";
        QTest::newRow("status") << "status"
                                << "PARTIALLY_PAID"
                                << "Partially paid";
        // Text that is already a word passes through unchanged.
        QTest::newRow("status plain word") << "status"
                                           << "Draft"
                                           << "Draft";
        // The abbreviation must keep its capitals; sentence case would turn it into "Icu".
        QTest::newRow("ward icu") << "wardType"
                                  << "ICU"
                                  << "ICU";
        QTest::newRow("ward pediatric") << "wardType"
                                        << "PEDIATRIC"
                                        << "Paediatric";
        QTest::newRow("ward general") << "wardType"
                                      << "GENERAL"
                                      << "General";
        QTest::newRow("note consult") << "noteType"
                                      << "CONSULT"
                                      << "Consultation";
        QTest::newRow("note incident") << "noteType"
                                       << "INCIDENT"
                                       << "Incident";
        QTest::newRow("route iv") << "route"
                                  << "IV"
                                  << "Intravenous (IV)";
        QTest::newRow("route oral") << "route"
                                    << "ORAL"
                                    << "Oral";
        // Case is ignored in the lookup, so sc finds the same wording as SC would.
        QTest::newRow("route lower case") << "route"
                                          << "sc"
                                          << "Subcutaneous (SC)";
        QTest::newRow("route empty") << "route"
                                     << ""
                                     << "";
        QTest::newRow("exam xray") << "examType"
                                   << "XRAY"
                                   << "X-ray";
        QTest::newRow("exam ct") << "examType"
                                 << "CT"
                                 << "CT scan";
        QTest::newRow("exam unknown") << "examType"
                                      << "BONE_DENSITY"
                                      << "Bone density";
    }
    void codes() {
        QFETCH(QString, family);
        QFETCH(QString, code);
        QFETCH(QString, word);
        QString shown;
        // The last branch takes whatever family is not named before it, so a new family needs its
        // own branch here or its rows would be checked against routeWord().
        if (family == QLatin1String("role"))
            shown = roleWord(code);
        else if (family == QLatin1String("visitType"))
            shown = visitTypeWord(code);
        else if (family == QLatin1String("visitStatus"))
            shown = visitStatusWord(code);
        else if (family == QLatin1String("status"))
            shown = statusWord(code);
        else if (family == QLatin1String("wardType"))
            shown = wardTypeWord(code);
        else if (family == QLatin1String("noteType"))
            shown = noteTypeWord(code);
        else if (family == QLatin1String("examType"))
            shown = examTypeWord(code);
        else
            shown = routeWord(code);
        QCOMPARE(shown, word);
    }
};

// With Qt Widgets in the build this main creates a QApplication, which the widgets in
// codesShownOnAPage() need. The .moc include after it brings in the generated code for a Q_OBJECT
// class declared in a .cpp file.
QTEST_MAIN(KitWordsTest)
#include "test_kit_words.moc"
