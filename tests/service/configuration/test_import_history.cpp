// A clinic's history brought in from spreadsheets: date and time cells of an .xlsx workbook read
// as dates and times, appointments written in a clinic's words, and imported visits, payments
// and results listed and counted on their own days, not on the day of the import.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QFile>
#include <QUrl>
#include <QtTest>

namespace {
// Strings come back without their JSON quotes; any other value becomes its JSON text, so a null
// reads as "null" instead of throwing.
QString q(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>())
                         : QString::fromStdString(v.dump());
}

// A file that can't be opened gives empty bytes rather than an error, so a wrong name first shows
// in the caller's checks on the rows.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(VELMORA_SOURCE_DIR) + QStringLiteral("/tests/app/configuration/files/") +
            QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The local day's bounds as a report's period.
QString dayPeriod(const QDate& day) {
    // Both bounds are set in local time and only then turned into UTC, so the period is the local
    // day in any zone. At UTC+5, 1 March 2024 goes out as 2024-02-29T19:00:00.000Z to
    // 2024-03-01T18:59:59.999Z.
    const QDateTime from(day, QTime(0, 0)), to(day, QTime(23, 59, 59, 999));
    return "&from=" + QUrl::toPercentEncoding(from.toUTC().toString(Qt::ISODateWithMs)) +
           "&to=" + QUrl::toPercentEncoding(to.toUTC().toString(Qt::ISODateWithMs));
}

// The instant is moved to local time before its date is taken, because near midnight the UTC date
// can be a day off. Text that isn't an ISO time gives an invalid date, which equals no real day.
QDate localDayOf(const Json& iso) {
    return QDateTime::fromString(q(iso), Qt::ISODateWithMs).toLocalTime().date();
}
} // namespace

// One service session is shared by the slots, which Qt Test runs in the order they are declared,
// so records pile up from one to the next. initTestCase imports the three patients that later rows
// name by code. Each later slot sends a workbook through sheet() and, where it imports, through
// keyed() into preview() or commit(), then reads the result back over the ordinary API.
class TestImportHistory : public QObject {
    Q_OBJECT
    ServiceSession _s;

    Json body(const char* type, Json rows) {
        return {{"type", type}, {"rows", std::move(rows)}, {"siteId", _s.siteId.toStdString()}};
    }
    Json commit(const Json& b) { return _s.request("POST", "/api/admin/data-import/commit", b); }
    // Gives a verdict for each row. The appointments slot commits the same rows after a preview
    // and still expects one booking per patient, so a preview must store nothing.
    Json preview(const Json& b) { return _s.request("POST", "/api/admin/data-import/preview", b); }
    // Posts the workbook as raw bytes, not JSON, under the admin's token, and waits for the
    // asynchronous reply so that callers can use the rows at once.
    Json sheet(const QByteArray& bytes) {
        auto api = _s.api(_s.adminToken);
        return blockOn(
            api->sendRaw("/api/admin/data-import/sheet", bytes,
                         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
    }
    // A sheet's rows as the page sends them: each row keyed by the first row's headers.
    static Json keyed(const Json& rows) {
        Json out = Json::array();
        // Row 0 holds the headers, so data starts at 1. With no rows at all the loop never runs
        // and rows[0] isn't touched.
        for (std::size_t r = 1; r < rows.size(); ++r) {
            Json row = Json::object();
            // The shorter of header and row sets the end: cells past the last header are dropped,
            // and a short row lacks its last keys instead of holding nulls. Both bounds matter
            // because indexing a const JSON array isn't range checked.
            for (std::size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c)
                row[rows[0][c].get<std::string>()] = rows[r][c];
            out.push_back(row);
        }
        return out;
    }
    QString patientId(const char* code) {
        return q(_s.request(
            "GET", QStringLiteral("/api/patients?patientCode=%1").arg(code))["patients"][0]["id"]);
    }
    // dayPeriod() starts with "&", so the site parameter has to come before it in the query.
    Json report(const char* name, const QDate& day) {
        return _s.request("GET", QStringLiteral("/api/reports/%1?site_id=").arg(name) + _s.siteId +
                                     dayPeriod(day));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // All three must go in: HX-1 and HX-2 get bookings and HX-3 is used for the refused
        // status. If this count is wrong, Qt Test runs none of the other slots.
        Json patients = Json::array();
        for (const char* code : {"HX-1", "HX-2", "HX-3"})
            patients.push_back(
                {{"Patient Code", code}, {"First Name", "Hist"}, {"Last Name", code}});
        QCOMPARE(commit(body("PATIENTS", patients))["insertedCount"], Json(3));
    }

    void dateAndTimeCellsReadAsWritten() {
        const Json visits = sheet(fixture("visits_dates.xlsx"))["rows"];
        // The header and three visits, which is why the checks start at row 1 and why the later
        // import expects three insertions.
        QCOMPARE(visits.size(), std::size_t(4));
        // dd/mm/yyyy, m/d/yy h:mm and d mmm yyyy cells; the text cells stay as they are.
        QCOMPARE(visits[1][1], Json("2024-03-01"));
        // A workbook keeps a moment as a day number with a fraction. 09:36 is 0.4 of a day (0.4 ×
        // 24 = 9.6 hours), so the fraction has to be turned back into minutes, while a cell
        // formatted as a date alone shows no time.
        QCOMPARE(visits[2][1], Json("2024-03-04 09:36"));
        QCOMPARE(visits[3][1], Json("2024-03-04"));
        QCOMPARE(visits[3][2], Json("EMERGENCY"));
        const Json appts = sheet(fixture("appointments_dates.xlsx"))["rows"];
        // The sheet step leaves words such as "Video call" as they are; they become the API's
        // codes only when the rows are imported.
        QCOMPARE(appts[1],
                 Json::parse(R"(["HX-1","2030-06-14","09:30","Video call","Confirmed"])"));
        // Times are day fractions as well: 15:00 is 15/24 = 0.625, and 00:01 is 1/1440, about
        // 6.9E-4.
        QCOMPARE(appts[2][2], Json("15:00"));
        // A minute past midnight, which the sheet stores in exponent form.
        QCOMPARE(appts[3][2], Json("00:01"));
    }

    void appointmentsInAClinicsWords() {
        const Json rows = keyed(sheet(fixture("appointments_dates.xlsx"))["rows"]);
        const Json p = preview(body("APPOINTMENTS", rows));
        QStringList verdicts;
        // The reason is joined to the status when there is one, so a NEW row that carried an
        // unexpected reason would fail the comparison too.
        for (const auto& r : p["rows"])
            verdicts << q(r["status"]) + (r.contains("reason") ? ": " + q(r["reason"]) : QString());
        QCOMPARE(verdicts,
                 QStringList({"NEW", "NEW",
                              "INVALID: The type \"Home visit\" is not known: write In person, "
                              "Video call or Phone call."}));
        // The unknown type costs only its own row: the other two of the three are still inserted.
        QCOMPARE(commit(body("APPOINTMENTS", rows))["insertedCount"], Json(2));
        struct Case {
            const char* code;
            const char* type;
            const char* status;
        };
        // "Video call" and "Confirmed" in the first sheet row must be stored as VIDEO and
        // CONFIRMED. The total of 1 shows that preview and commit together made a single booking.
        for (const Case& c :
             {Case{"HX-1", "VIDEO", "CONFIRMED"}, Case{"HX-2", "IN_PERSON", "PENDING"}}) {
            const Json list = _s.request(
                "GET", QStringLiteral("/api/appointments?patientId=%1").arg(patientId(c.code)));
            QCOMPARE(list["total"], Json(1));
            QCOMPARE(list["data"][0]["appointmentType"], Json(c.type));
            QCOMPARE(list["data"][0]["status"], Json(c.status));
        }
        // A status outside the booking's own is refused with the words it takes.
        const Json odd = preview(body("APPOINTMENTS", Json::array({{{"Patient Code", "HX-3"},
                                                                    {"Date", "2030-07-01"},
                                                                    {"Time", "09:00"},
                                                                    {"Status", "Maybe"}}})));
        QCOMPARE(odd["rows"][0]["reason"],
                 Json("The status \"Maybe\" is not known: write Pending or Confirmed."));
    }

    void historyCountedOnItsOwnDays() {
        // The workbook has one visit on 1 March 2024 and two on 4 March, which is past.addDays(3).
        const QDate past(2024, 3, 1), today = QDate::currentDate();
        // Today's figures are read before anything is imported and compared afterwards, so the
        // test doesn't depend on their being zero. Reading them later would hide visits wrongly
        // counted today.
        const Json before = report("opd-summary", today);
        const Json paidBefore = report("cashier-summary", today);
        QCOMPARE(commit(body("PATIENT_VISITS",
                             keyed(sheet(fixture("visits_dates.xlsx"))["rows"])))["insertedCount"],
                 Json(3));
        // The amounts are sent as text, and the cashier report must later give the number 15000.
        // This reply isn't checked here; the reports and lists below show whether the import
        // worked.
        commit(body("INVOICES", Json::array({{{"Invoice Number", "H-1"},
                                              {"Patient Code", "HX-1"},
                                              {"Invoice Date", "2024-03-01"},
                                              {"Description", "Consultation"},
                                              {"Unit Price", "15000"},
                                              {"Amount Paid", "15000"},
                                              {"Method", "Cash"}}})));
        commit(body("LAB_RESULTS", Json::array({{{"Patient Code", "HX-1"},
                                                 {"Visit Date", "2024-03-01"},
                                                 {"Test Name", "Haemoglobin"},
                                                 {"Result", "13.1"}}})));
        // Today's figures are as they were; the imported day has its visits and payment.
        const Json after = report("opd-summary", today);
        QCOMPARE(after["totalVisits"], before["totalVisits"]);
        QCOMPARE(report("cashier-summary", today)["totalCollected"], paidBefore["totalCollected"]);
        // One visit on the first day and two on the other account for the three inserted rows.
        QCOMPARE(report("opd-summary", past)["totalVisits"], Json(1));
        QCOMPARE(report("opd-summary", past.addDays(3))["totalVisits"], Json(2));
        QCOMPARE(report("cashier-summary", past)["totalCollected"], Json(15000));
        // The records themselves are dated on their days.
        const Json list = _s.request("GET", "/api/visits?date=2024-03-04&site_id=" + _s.siteId);
        // The size is checked first because the loop below would pass on an empty list.
        QCOMPARE(list["data"].size(), std::size_t(2));
        for (const auto& v : list["data"])
            QCOMPARE(localDayOf(v["createdAt"]), past.addDays(3));
        const Json orders = _s.request(
            "GET", QStringLiteral("/api/lab-orders?patientId=%1").arg(patientId("HX-1")));
        const Json& o = orders["data"];
        QCOMPARE(o.size(), std::size_t(1));
        // An import that stamped the order with the current time, at creation or at completion,
        // would fail one of these two checks.
        QCOMPARE(localDayOf(o[0]["createdAt"]), past);
        QCOMPARE(localDayOf(o[0]["completedAt"]), past);
    }
};

// The class is declared in a .cpp file, so its generated moc code has to be included here for
// Q_OBJECT to link.
QTEST_MAIN(TestImportHistory)
#include "test_import_history.moc"
