// The import types whose records other modules keep (lab tests and results, services,
// insurers, invoices, appointments): template, a filled file committed, a bad row refused with
// its module's sentence and nothing of it stored; and spreadsheets read from their first sheet.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

#include <zip.h>

namespace {
// A value that is not a string gives its JSON text, so null becomes "null" instead of throwing.
// The invoice test needs this, since it reads the patient code of invoices it did not make.
QString q(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>())
                         : QString::fromStdString(v.dump());
}

// A workbook of the given parts, written with libzip into memory.
QByteArray zipOf(const std::vector<std::pair<std::string, std::string>>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty buffer that libzip grows as it writes, so the archive needs no file on disk.
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close gives up the archive's hold on the source. The extra reference taken here keeps
    // the buffer alive so that it can be read afterwards; zip_source_free at the end releases it.
    zip_source_keep(src);
    zip_t* archive = zip_open_from_source(src, ZIP_TRUNCATE, &error);
    for (const auto& [name, text] : parts) {
        // The last argument of zip_source_buffer, 1, hands the copy to libzip, which releases it
        // with free. It must therefore come from malloc, and it has to last until zip_close, when
        // the parts are really read and written.
        auto* copy = static_cast<char*>(malloc(text.size()));
        memcpy(copy, text.data(), text.size());
        zip_source_t* part = zip_source_buffer(archive, copy, text.size(), 1);
        zip_file_add(archive, name.c_str(), part, ZIP_FL_OVERWRITE);
    }
    // The bytes are written to the source only now, so reading it any earlier would not give the
    // finished archive.
    zip_close(archive);
    QByteArray out;
    zip_source_open(src);
    // Moving to the end and asking for the position gives the length. The source then goes back to
    // the start, or the read below would find nothing left.
    zip_source_seek(src, 0, SEEK_END);
    const auto size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out.resize(static_cast<qsizetype>(size));
    zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(src);
    zip_source_free(src);
    return out;
}

// Two sheets; the first (by the workbook, stored as sheet2.xml) holds shared strings, an inline
// string, numbers, a flag and a gap between cells.
QByteArray workbook() {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    // The workbook lists Tests first under rId7, which the relationships send to sheet2.xml, while
    // sheet1.xml says "Wrong sheet". A reader that goes by file name, or by the first
    // relationship, gets the wrong one. Cells with t="s" hold an index into the shared strings: 3
    // is the entry made of two runs, "Serum " and "Ferritin", to be joined. Row 1 leaves out C1,
    // row 3 is empty and row 4 stops at B4.
    return zipOf(
        {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
         {"xl/workbook.xml",
          "<?xml version=\"1.0\"?><workbook " + ns +
              " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
              "relationships\"><sheets><sheet name=\"Tests\" sheetId=\"1\" r:id=\"rId7\"/>"
              "<sheet name=\"Other\" sheetId=\"2\" r:id=\"rId8\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<?xml version=\"1.0\"?><Relationships><Relationship Id=\"rId8\" "
          "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId7\" "
          "Target=\"worksheets/sheet2.xml\"/></Relationships>"},
         {"xl/sharedStrings.xml",
          "<?xml version=\"1.0\"?><sst " + ns +
              "><si><t>Test Name</t></si><si><t>Price</t></si><si><t>Reference "
              "Range</t></si><si><r><t>Serum </t></r><r><t>Ferritin</t></r></si></sst>"},
         {"xl/worksheets/sheet2.xml",
          "<?xml version=\"1.0\"?><worksheet " + ns +
              "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
              "t=\"s\"><v>1</v></c><c r=\"D1\" t=\"s\"><v>2</v></c></row>"
              "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>3</v></c><c r=\"B2\"><v>25000</v></c>"
              "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"inlineStr\"><is><t>30-400</t>"
              "</is></c></row><row r=\"3\"/><row r=\"4\"><c r=\"A4\" "
              "t=\"inlineStr\"><is><t>Zinc</t></is></c><c r=\"B4\"><v>1.5</v></c></row>"
              "</sheetData></worksheet>"},
         {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?><worksheet " + ns +
                                          "><sheetData><row r=\"1\"><c r=\"A1\" "
                                          "t=\"inlineStr\"><is><t>Wrong sheet</t></is></c>"
                                          "</row></sheetData></worksheet>"}});
}
} // namespace

class TestDataImportTypes : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // Passing false leaves siteId out altogether, as the lab test and insurer imports here do.
    Json body(const char* type, Json rows, bool withSite = true) {
        Json b = {{"type", type}, {"rows", std::move(rows)}};
        if (withSite)
            b["siteId"] = _s.siteId.toStdString();
        return b;
    }
    Json preview(const Json& b) { return _s.request("POST", "/api/admin/data-import/preview", b); }
    Json commit(const Json& b) { return _s.request("POST", "/api/admin/data-import/commit", b); }
    // Gives status and reason as one text per row, in the order of the rows sent, so tests can
    // pick a row's verdict by its position.
    static QStringList verdicts(const Json& reply) {
        QStringList out;
        for (const auto& r : reply["rows"])
            out << q(r["status"]) + (r.contains("reason") ? ": " + q(r["reason"]) : QString());
        return out;
    }
    // Takes the first patient found, so the patient must already have been imported under this
    // code.
    QString patientId(const char* code) {
        return q(_s.request(
            "GET", QStringLiteral("/api/patients?patientCode=%1").arg(code))["patients"][0]["id"]);
    }
    // A registered patient with one past visit.
    void patientWithVisit(const char* code, const char* visitCode) {
        // The patient is committed before the visit, since the visit row finds its patient by this
        // code.
        commit(body("PATIENTS", Json::array({{{"Patient Code", code},
                                              {"First Name", "Imported"},
                                              {"Last Name", code}}})));
        commit(body("PATIENT_VISITS", Json::array({{{"Visit Code", visitCode},
                                                    {"Patient Code", code},
                                                    {"Visit Date", "2024-03-01"}}})));
    }
    // Sends the bytes as they are, not as JSON. When the upload is accepted the result is 200 and
    // message is left unchanged, so an expected refusal then fails on the status.
    int refusedUpload(const QByteArray& bytes, QString* message) {
        auto api = _s.api(_s.adminToken);
        try {
            blockOn(
                api->sendRaw("/api/admin/data-import/sheet", bytes, "application/octet-stream"));
        } catch (const ApiException& e) {
            *message = e.message;
            return e.status;
        }
        return 200;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void templates_data() {
        // The headers are written out in full because the order of the columns counts, and files
        // people have filled in depend on the exact names.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("header");
        QTest::newRow("lab tests") << "LAB_TESTS"
                                   << "Test Code,Test Name,Department,Specimen Type,Price,"
                                      "Reference Range,Unit,Result Type";
        QTest::newRow("lab results") << "LAB_RESULTS"
                                     << "Patient Code,Visit Code,Visit Date,Test Name,Result,"
                                        "Unit,Reference Range,Flag";
        QTest::newRow("services") << "SERVICES"
                                  << "Service Code,Service Name,Category,Department,Price";
        QTest::newRow("insurers") << "INSURERS"
                                  << "Insurer Name,Code,Contact Person,Phone,Email,Address";
        QTest::newRow("invoices") << "INVOICES"
                                  << "Invoice Number,Patient Code,Invoice Date,Description,"
                                     "Quantity,Unit Price,Amount Paid,Payment Method";
        QTest::newRow("appointments") << "APPOINTMENTS"
                                      << "Patient Code,Date,Time,Provider,Type,Status,Notes";
    }
    void templates() {
        QFETCH(QString, type);
        QFETCH(QString, header);
        auto api = _s.api(_s.adminToken);
        const QByteArray csv =
            blockOn(api->sendBytes("/api/admin/data-import/template", {{"type", type}}));
        // The mark is a QByteArray of its own, joined to the header at run time, so its last hex
        // escape cannot run on into the header's first letter.
        QCOMPARE(csv, QByteArray("\xEF\xBB\xBF") + header.toUtf8() + "\r\n");
    }

    void labTests() {
        // The clinic has lab tests before the import, HB among them, so the test looks at how many
        // are added and not at the whole number.
        const auto before = _s.request("GET", "/api/lab-tests")["data"].size();
        // One good test, then a range in words, a range that runs backwards, a price that is no
        // number, and a code the catalogue already has.
        const Json rows = {{{"Test Code", "FER"},
                            {"Test Name", "Serum Ferritin"},
                            {"Price", "25000"},
                            {"Reference Range", "30-400"},
                            {"Unit", "ng/mL"}},
                           {{"Test Name", "Odd Range"}, {"Reference Range", "5 to 9"}},
                           {{"Test Name", "Backwards"}, {"Reference Range", "16-12"}},
                           {{"Test Name", "Dear"}, {"Price", "lots"}},
                           {{"Test Code", "HB"}, {"Test Name", "haemoglobin"}}};
        Json b = body("LAB_TESTS", rows, false);
        // The commit comes before the preview, which is why the first row's verdict is that it was
        // imported before, while the refused rows get their reasons again.
        const Json c = commit(b);
        QCOMPARE(c["insertedCount"], Json(1));
        const Json p = preview(b);
        QCOMPARE(verdicts(p),
                 QStringList({"EXISTS: This row was imported before.",
                              "INVALID: The reference range \"5 to 9\" must read like 12-16, <5.2 "
                              "or >1.0.",
                              "INVALID: The reference range \"16-12\" starts above where it ends.",
                              "INVALID: The price must be a number of 0 or more.",
                              "EXISTS: The test HB is already in the catalogue."}));
        // Matched by name (case ignored) when the code is new.
        QCOMPARE(
            verdicts(preview(body(
                "LAB_TESTS",
                Json::array({{{"Test Code", "FER2"}, {"Test Name", "SERUM FERRITIN"}}}), false))),
            QStringList({"EXISTS: Serum Ferritin is already in the catalogue."}));
        const Json tests = _s.request("GET", "/api/lab-tests")["data"];
        // Five rows were sent and exactly one test was added, so no refused row left a part of
        // itself behind.
        QCOMPARE(tests.size(), before + 1);
        // Stays null if the test is not in the list; reading a field of it then gives null, and
        // the first compare below fails.
        Json ferritin;
        for (const auto& t : tests)
            if (t["name"] == "Serum Ferritin")
                ferritin = t;
        QCOMPARE(ferritin["normalRange"], Json("30-400"));
        // The row has no Result Type, so NUMBER was filled in by the import.
        QCOMPARE(ferritin["resultDataType"], Json("NUMBER"));
        QCOMPARE(ferritin["unitMeasure"], Json("ng/mL"));
        // The price was sent as the text "25000" and is stored as a number.
        QCOMPARE(ferritin["price"], Json(25000.0));
    }

    void labResultsFlaggedFromTheCatalogue() {
        // Makes the visit of 2024-03-01 that the first row finds by its code and the second by its
        // date.
        patientWithVisit("LR-1", "LRV-1");
        // The third row has a visit code that exists but a patient that does not; the fourth has
        // the patient but no visit on that day; the fifth has a flag outside the allowed words.
        const Json rows = {{{"Patient Code", "LR-1"},
                            {"Visit Code", "LRV-1"},
                            {"Test Name", "Haemoglobin"},
                            {"Result", "7.2"}},
                           {{"Patient Code", "LR-1"},
                            {"Visit Date", "2024-03-01"},
                            {"Test Name", "Widal Test"},
                            {"Result", "Negative"}},
                           {{"Patient Code", "NOBODY"},
                            {"Visit Code", "LRV-1"},
                            {"Test Name", "Haemoglobin"},
                            {"Result", "9"}},
                           {{"Patient Code", "LR-1"},
                            {"Visit Date", "2019-01-01"},
                            {"Test Name", "Haemoglobin"},
                            {"Result", "9"}},
                           {{"Patient Code", "LR-1"},
                            {"Visit Code", "LRV-1"},
                            {"Test Name", "Sodium"},
                            {"Result", "140"},
                            {"Flag", "SOMEWHAT"}}};
        const Json c = commit(body("LAB_RESULTS", rows));
        QCOMPARE(c["insertedCount"], Json(2));
        // Two rows point at a patient or visit that is not there, but the count is 1, so it does
        // not cover both cases.
        QCOMPARE(c["dvUnmatchedVisits"], Json(1));
        const Json p = preview(body("LAB_RESULTS", rows));
        const QStringList v = verdicts(p);
        // The first two rows were stored by the commit, so the comparison starts at the third.
        QCOMPARE(v.mid(2),
                 QStringList({"INVALID: No patient has the code NOBODY.",
                              "INVALID: No visit of this patient matches the visit "
                              "code or date.",
                              "INVALID: The flag must be LOW, HIGH, NORMAL or CRITICAL."}));
        const Json orders = _s.request(
            "GET", QStringLiteral("/api/lab-orders?patientId=%1").arg(patientId("LR-1")))["data"];
        // Each stored result has an order of its own, although both belong to one visit; the three
        // refused rows left none.
        QCOMPARE(orders.size(), std::size_t(2));
        for (const auto& o : orders) {
            QCOMPARE(o["status"], Json("COMPLETED"));
            const Json line = o["results"][0]["resultJson"][0];
            if (o["testName"] == "Haemoglobin") {
                // The row gave no flag, range or unit. The range 12-16 and g/dL come from the
                // catalogue, and 7.2 lies below 12, which makes the flag LOW.
                QCOMPARE(line["flag"], Json("LOW"));
                QCOMPARE(line["referenceRange"], Json("12-16"));
                QCOMPARE(line["unit"], Json("g/dL"));
            } else {
                // Negative is a word and not a number to hold against a range, so the flag stays
                // null.
                QCOMPARE(line["flag"], Json());
            }
        }
    }

    void services() {
        // The third row is the first again in small letters and without its code, so it has to be
        // matched by name inside the same batch.
        const Json rows = {
            {{"Service Code", "GPC"}, {"Service Name", "GP Consultation"}, {"Price", "20000"}},
            {{"Service Name", "Dressing"}, {"Price", "cheap"}},
            {{"Service Name", "gp consultation"}}};
        const Json c = commit(body("SERVICES", rows));
        // One stored out of three: the price "cheap" is refused and the repeated name is skipped.
        QCOMPARE(c["insertedCount"], Json(1));
        QCOMPARE(verdicts(preview(body("SERVICES", rows))).mid(1),
                 QStringList({"INVALID: The price must be a number of 0 or more.",
                              "EXISTS: GP Consultation is already in the catalogue."}));
        const Json cat = _s.request(
            "GET", QStringLiteral("/api/service-catalog?siteId=%1").arg(_s.siteId))["data"];
        // Counting by name shows two things at once: GP Consultation was stored once and not
        // twice, and the refused Dressing is not in the catalogue. Other services listed there
        // make no difference.
        int gp = 0, dressing = 0;
        for (const auto& s : cat) {
            if (s["name"] == "GP Consultation") {
                ++gp;
                QCOMPARE(s["price"], Json(20000.0));
                // The request carried the site, so the service has to belong to it.
                QCOMPARE(q(s["siteId"]), _s.siteId);
            }
            dressing += s["name"] == "Dressing";
        }
        QCOMPARE(gp, 1);
        QCOMPARE(dressing, 0);
    }

    void insurers() {
        // The second row has a phone but a blank name, which is the column an insurer cannot do
        // without.
        const Json rows = {{{"Insurer Name", "Kestrel Health"}, {"Phone", "0414000000"}},
                           {{"Insurer Name", ""}, {"Phone", "1"}}};
        const Json c = commit(body("INSURERS", rows, false));
        QCOMPARE(c["insertedCount"], Json(1));
        QCOMPARE(verdicts(preview(body("INSURERS", rows, false))).last(),
                 QStringLiteral("INVALID: Insurer Name is required."));
        // The name is in capitals here, yet the answer gives it as stored, Kestrel Health.
        const Json again =
            preview(body("INSURERS", Json::array({{{"Insurer Name", "KESTREL HEALTH"}}}), false));
        QCOMPARE(verdicts(again),
                 QStringList({"EXISTS: Kestrel Health is already an insurer of this clinic."}));
        const Json list = _s.request("GET", "/api/insurers?q=Kestrel")["data"];
        // One insurer after a commit and two previews: the previews added nothing, and the refused
        // row did not turn up under this name.
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0]["phone"], Json("0414000000"));
    }

    void invoicesLinesAndPayments() {
        commit(body("PATIENTS", Json::array({{{"Patient Code", "INV-P1"},
                                              {"First Name", "Ina"},
                                              {"Last Name", "Voice"}}})));
        // Rows with the same invoice number are lines of one invoice. OLD-100 has two lines,
        // OLD-101 is paid 50000 on a price of 10000, and OLD-102 has a price of 0.
        const Json rows = {{{"Invoice Number", "OLD-100"},
                            {"Patient Code", "INV-P1"},
                            {"Description", "Consultation"},
                            {"Quantity", "1"},
                            {"Unit Price", "20000"},
                            {"Amount Paid", "20000"}},
                           {{"Invoice Number", "OLD-100"},
                            {"Patient Code", "INV-P1"},
                            {"Description", "Malaria RDT"},
                            {"Unit Price", "5000"}},
                           {{"Invoice Number", "OLD-101"},
                            {"Patient Code", "INV-P1"},
                            {"Description", "X-ray"},
                            {"Unit Price", "10000"},
                            {"Amount Paid", "50000"}},
                           {{"Invoice Number", "OLD-102"},
                            {"Patient Code", "INV-P1"},
                            {"Description", "Bandage"},
                            {"Unit Price", "0"}}};
        const Json c = commit(body("INVOICES", rows));
        // The first row of OLD-100 makes the invoice and counts as inserted. The second adds a
        // line to it and counts as updated, although updateExisting was not sent.
        QCOMPARE(c["insertedCount"], Json(1));
        QCOMPARE(c["updatedCount"], Json(1));
        const QStringList v = verdicts(preview(body("INVOICES", rows)));
        // Just the start of the sentence is compared, so the rest of its wording can change
        // without breaking this test.
        QVERIFY2(v[2].startsWith("INVALID: The payment is more than the balance due"),
                 qPrintable(v[2]));
        QVERIFY2(v[3].startsWith("INVALID: The price must be a number above 0"), qPrintable(v[3]));
        // The list is for the whole clinic, so it is narrowed to this test's patient before
        // counting.
        Json mine = Json::array();
        const Json all = _s.request("GET", "/api/invoices")["data"];
        for (const auto& i : all)
            if (q(i["patientCode"]) == "INV-P1")
                mine.push_back(i);
        QCOMPARE(mine.size(), std::size_t(1)); // no OLD-101 or OLD-102 left behind
        // The invoice is fetched by its id to get the lines and totals that are checked next.
        const Json inv = _s.request("GET", "/api/invoices/" + q(mine[0]["id"]));
        QCOMPARE(inv["invoiceNumber"], Json("OLD-100"));
        // The first line is 1 x 20000. The second gave no quantity and counts as one, so 20000 +
        // 5000 = 25000. With 20000 paid, 5000 is still due, hence PART_PAID.
        QCOMPARE(inv["totalAmount"], Json(25000.0));
        QCOMPARE(inv["totalPaid"], Json(20000.0));
        QCOMPARE(inv["status"], Json("PART_PAID"));
        QCOMPARE(inv["items"].size(), std::size_t(2));
    }

    void appointmentsThroughTheBookingRule() {
        commit(body("PATIENTS", Json::array({{{"Patient Code", "AP-1"},
                                              {"First Name", "Ada"},
                                              {"Last Name", "Point"}}})));
        // Three days from today keeps the booking in the future whenever the test runs; a fixed
        // date would one day be refused as past.
        const std::string day = QDate::currentDate().addDays(3).toString(Qt::ISODate).toStdString();
        // Just the first row can be booked. The others repeat its time, lie in the past, give an
        // hour that does not exist, name an unknown provider, and start ten minutes into the first
        // appointment.
        const Json rows = {
            {{"Patient Code", "AP-1"}, {"Date", day}, {"Time", "10:00"}, {"Notes", "Review"}},
            {{"Patient Code", "AP-1"}, {"Date", day}, {"Time", "10:00"}, {"Notes", "Twice"}},
            {{"Patient Code", "AP-1"}, {"Date", "2020-01-01"}, {"Time", "10:00"}},
            {{"Patient Code", "AP-1"}, {"Date", day}, {"Time", "25:00"}},
            {{"Patient Code", "AP-1"}, {"Date", day}, {"Time", "11:00"}, {"Provider", "Dr Nobody"}},
            {{"Patient Code", "AP-1"}, {"Date", day}, {"Time", "10:10"}}};
        const Json c = commit(body("APPOINTMENTS", rows));
        QCOMPARE(c["insertedCount"], Json(1));
        // The same time again is EXISTS, so sending a file twice does no harm. 10:10 is another
        // time but falls within the appointment of 10:00, so it is INVALID as a clash.
        QCOMPARE(verdicts(preview(body("APPOINTMENTS", rows))).mid(1),
                 QStringList({"EXISTS: This appointment is already booked.",
                              "INVALID: An appointment cannot be booked in the past.",
                              "INVALID: The time must be written as HH:MM, such as 09:30.",
                              "INVALID: No provider is named Dr Nobody.",
                              "INVALID: This patient already has an appointment at this time."}));
        const Json list = _s.request(
            "GET", QStringLiteral("/api/appointments?patientId=%1").arg(patientId("AP-1")));
        QCOMPARE(list["total"], Json(1));
        // The notes say Review and not Twice, so the repeated row did not overwrite the booking.
        QCOMPARE(list["data"][0]["notes"], Json("Review"));
        QCOMPARE(q(list["data"][0]["siteId"]), _s.siteId);
    }

    void spreadsheetFirstSheet() {
        auto api = _s.api(_s.adminToken);
        const Json r = blockOn(
            api->sendRaw("/api/admin/data-import/sheet", workbook(),
                         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
        // All cells come back as text, with the flag as TRUE. The missing C1 is an empty string,
        // which keeps Reference Range above 30-400. The empty row 3 is dropped, and the Zinc row
        // ends at its last cell without being filled up to four.
        QCOMPARE(r["rows"], Json::parse("[[\"Test Name\",\"Price\",\"\",\"Reference Range\"],"
                                        "[\"Serum Ferritin\",\"25000\",\"TRUE\",\"30-400\"],"
                                        "[\"Zinc\",\"1.5\"]]"));
    }

    void spreadsheetRefusals_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The length is given in full: eight bytes and the five characters of " rest" make 13. The
        // blank also ends the last hex escape.
        QTest::newRow("xls") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13) << 415
                             << "Files of Excel 97 to 2003 (.xls) are not read. Save the sheet "
                                "as .xlsx or .csv and import that.";
        // Text that is no zip at all gets the same status and sentence as the next case, a zip
        // that opens but holds no workbook.
        QTest::newRow("not a workbook")
            << QByteArray("Name,Price\nA,1\n") << 422
            << "The spreadsheet could not be read. Save it again as .xlsx or .csv and import "
               "that.";
        QTest::newRow("a zip without a sheet")
            << zipOf({{"readme.txt", "hello"}}) << 422
            << "The spreadsheet could not be read. Save it again as .xlsx or .csv and import "
               "that.";
        // An upload of no bytes is told apart from a broken file: it answers 400 and asks for a
        // file.
        QTest::newRow("nothing") << QByteArray() << 400 << "Choose a spreadsheet file to read.";
    }
    void spreadsheetRefusals() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, message);
        QString got;
        // The upload runs inside this compare and fills got, so the message can be checked only
        // after it.
        QCOMPARE(refusedUpload(bytes, &got), status);
        QCOMPARE(got, message);
    }
};

QTEST_MAIN(TestDataImportTypes)
#include "test_data_import_types.moc"
