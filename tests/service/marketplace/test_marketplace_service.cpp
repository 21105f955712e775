// The marketplace catalogue and network documentation over HTTP: medicines with one of four
// classifications and unique codes, suspension, recall and their history; catalogue imports
// with a dry run, strict multipart reading and refused .xls files; image decisions; the search
// console's disconnection; a clinic's documentation exception reviewed centrally and its
// decision back in the clinic's record after a sync; pattern reviews, cases and policies.
#include "api/api_base.h"
#include "service_session.h"

#include <QFile>
#include <QtTest>

#include <set>
#include <zip.h>

namespace {
// The default status of 200 stands for a call that went through, so a test expecting 403 fails
// with 200 against 403 when the service accepts the request.
struct Refusal {
    int status = 200;
    QString code, message;
};
// Gives an empty string for a missing key, a null or a value of another type, so callers can read
// optional fields without checking first.
QString str(const Json& v, const char* key) {
    return v.contains(key) && v[key].is_string() ? QString::fromStdString(v[key].get<std::string>())
                                                 : QString();
}
// The same value goes into the body built by form() and the header sent by upload(); the two must
// agree or the service finds no parts.
const QByteArray kBoundary = "----velmoramk4c1e";
// Builds an upload with a single part called "file". The part's type is the same for every file,
// so the service can tell a CSV from a workbook only by the file name or the bytes. The name is
// inserted as it stands and must hold no quotes.
QByteArray form(const QByteArray& fileName, const QByteArray& bytes) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" +
           kBoundary + "--\r\n";
}
// A workbook of the given parts, zipped in memory as a spreadsheet program stores one.
QByteArray zipOf(const std::vector<std::pair<std::string, std::string>>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The archive takes over the source when it opens, and closing the archive releases it. The
    // extra reference keeps the finished bytes readable afterwards and is given back by
    // zip_source_free below.
    zip_source_keep(src);
    zip_t* archive = zip_open_from_source(src, ZIP_TRUNCATE, &error);
    // The buffers are not copied: the final 0 leaves ownership with the caller. libzip reads them
    // in zip_close, so the parts must live until then, which the reference parameter ensures.
    for (const auto& [name, text] : parts)
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, text.data(), text.size(), 0),
                     ZIP_FL_OVERWRITE);
    zip_close(archive);
    QByteArray out;
    zip_source_open(src);
    // The size is found by moving to the end and asking for the position; the second seek goes
    // back to the start, or the read would return nothing.
    zip_source_seek(src, 0, SEEK_END);
    out.resize(static_cast<qsizetype>(zip_source_tell(src)));
    zip_source_seek(src, 0, SEEK_SET);
    zip_source_read(src, out.data(), static_cast<zip_uint64_t>(out.size()));
    zip_source_close(src);
    zip_source_free(src);
    return out;
}
} // namespace

// All tests share one running service and its stored data, and Qt Test runs them in the order they
// are declared. Medicine codes must therefore be new in each test, and counts are compared with a
// list read just before rather than with fixed totals wherever earlier tests may have added rows.
class TestMarketplaceService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Session tokens, one for each role, filled once in initTestCase: two central roles and two
    // from the clinic.
    QString _super, _support, _admin, _doctor;

    // For calls that should succeed. A refusal is logged with its method and path and then thrown
    // on, so the test stops at the failing request instead of carrying on with an empty answer.
    Json as(const QString& token, const QString& method, const QString& path,
            const Json& body = nullptr) {
        try {
            return _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            qWarning("%s %s refused: %s", qPrintable(method), qPrintable(path),
                     qPrintable(e.message));
            throw;
        }
    }
    // The counterpart of as(), for calls that should be refused: it turns the exception into a
    // value to compare. An accepted call gives the default Refusal with status 200 and an empty
    // message.
    Refusal refused(const QString& token, const QString& method, const QString& path,
                    const Json& body = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString()), e.message};
        }
        return {};
    }
    // Sends as the super admin. An empty type stands for the usual multipart header, so a test
    // passes a type only to send a wrong one. With commit false the service reports what it would
    // do and stores nothing.
    Json upload(const QByteArray& body, bool commit, const QString& type = {}) {
        auto api = _s.api(_super);
        const QString ct = type.isEmpty()
                               ? "multipart/form-data; boundary=" + QString::fromLatin1(kBoundary)
                               : type;
        return blockOn(api->sendRaw("/api/network/pharmacy/medicines/import", body, ct,
                                    {{"commit", commit ? "true" : "false"}}));
    }
    // Works on a dry run, so the refusals it collects come before any question of saving.
    Refusal uploadRefused(const QByteArray& body, const QString& type = {}) {
        try {
            upload(body, false, type);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString()), e.message};
        }
        return {};
    }
    // Adds a medicine that differs from the others only in code and classification. The code must
    // be unused: a repeat is answered with 409, which as() throws.
    Json medicine(const std::string& code, const std::string& cls = "OTC") {
        return as(_super, "POST", "/api/network/pharmacy/medicines",
                  {{"medicineCode", code},
                   {"genericName", "Paracetamol"},
                   {"brandName", "Panadol"},
                   {"strength", "500 mg"},
                   {"formulation", "Tablet"},
                   {"packSize", "100"},
                   {"classification", cls}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, so that it is already in the environment when the service
        // comes up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _super = _s.signIn("PLATFORM_SUPER_ADMIN", "super@platform.test");
        _support = _s.signIn("PLATFORM_SUPPORT_ADMIN", "support@platform.test");
        _admin = _s.signIn("ORG_ADMIN", "admin@clinic.test");
        _doctor = _s.signIn("DOCTOR", "doctor@clinic.test");
        // A failed sign-in leaves an empty token. Checking all four here reports the session's own
        // error rather than a puzzling 401 or 403 in a later test.
        QVERIFY2(!_super.isEmpty() && !_support.isEmpty() && !_admin.isEmpty() &&
                     !_doctor.isEmpty(),
                 qPrintable(_s.error()));
    }

    void medicinesAreClassifiedAndUnique() {
        // The code is trimmed and put in capitals before it is stored, so " para500 " becomes
        // PARA500. The duplicate case below depends on this.
        const Json m = medicine(" para500 ");
        QCOMPARE(m["medicineCode"], Json("PARA500"));
        QCOMPARE(m["active"], Json(true));
        // A body that would be accepted from the right role. Each case changes one thing about it,
        // so the status can be put down to that change.
        const Json good = {{"medicineCode", "X1"},
                           {"genericName", "Ibuprofen"},
                           {"classification", "PHARMACY_ONLY"}};
        // Works on a copy, leaving the good body unchanged for the next case.
        auto with = [&](const char* key, const Json& v) {
            Json b = good;
            b[key] = v;
            return b;
        };
        struct Case {
            QString token;
            Json body;
            int status;
        };
        // The role cases send the good body, so 403 is about the role alone. The 409 case repeats
        // PARA500 in small letters, which shows that uniqueness is judged on the normalised code.
        // The last case is a body that is not an object.
        const std::vector<Case> cases = {
            {_doctor, good, 403},
            {_admin, good, 403},
            {_super, with("medicineCode", "para500"), 409},
            {_super, with("classification", "HERBAL"), 400},
            {_super, with("classification", ""), 400},
            {_super, with("genericName", "  "), 400},
            {_super, with("strength", 5), 400},
            {_super, Json::array(), 400},
        };
        const Json before = as(_super, "GET", "/api/network/pharmacy/medicines");
        for (const auto& c : cases) {
            const Refusal r = refused(c.token, "POST", "/api/network/pharmacy/medicines", c.body);
            QCOMPARE(r.status, c.status);
            QVERIFY(!r.message.isEmpty());
        }
        // Comparing the whole list catches a refused medicine that was stored anyway, and also a
        // change to an existing one.
        QCOMPARE(as(_super, "GET", "/api/network/pharmacy/medicines"), before);
        // A blank brand is not kept.
        const Json edited = as(_support, "PATCH", "/api/network/pharmacy/medicines/" + str(m, "id"),
                               {{"medicineCode", "PARA500"},
                                {"genericName", "Paracetamol"},
                                {"brandName", ""},
                                {"strength", ""},
                                {"classification", "OTC"}});
        QVERIFY(!edited.contains("brandName"));
        // An empty strength stays as an empty string, unlike the brand, which disappears. The edit
        // also sends the medicine's own code again, and that does not count as a duplicate.
        QCOMPARE(edited["strength"], Json(""));
    }

    void suspendRecallAndHistory() {
        const QString id = str(medicine("AMOX250", "PRESCRIPTION_ONLY"), "id");
        const QString path = "/api/network/pharmacy/medicines/" + id;
        // Suspending needs a statusReason, while reinstating further down goes through without
        // one.
        QCOMPARE(refused(_super, "PATCH", path, {{"active", false}}).status, 400);
        QCOMPARE(refused(_super, "PATCH", path, {{"active", "false"}}).status, 400);
        Json m = as(_super, "PATCH", path, {{"active", false}, {"statusReason", "Supplier issue"}});
        QCOMPARE(m["active"], Json(false));
        m = as(_super, "PATCH", path, {{"active", true}});
        QCOMPARE(m["active"], Json(true));
        QCOMPARE(refused(_super, "POST", path + "/recall", {{"reason", " "}}).status, 400);
        // Clearing a recall needs no reason, but there must be a recall to clear: without one the
        // answer is 409, as it is for a second recall on top of a standing one.
        QCOMPARE(refused(_super, "POST", path + "/recall", {{"recalled", false}}).status, 409);
        m = as(_super, "POST", path + "/recall", {{"reason", "Contaminated batch"}});
        QVERIFY(!m["recalledAt"].is_null());
        QCOMPARE(refused(_super, "POST", path + "/recall", {{"reason", "Again"}}).status, 409);
        m = as(_super, "POST", path + "/recall", {{"recalled", false}});
        // Reading a key of a non-const Json that lacks it yields null, so this holds whether the
        // cleared field is sent as null or left out.
        QVERIFY(m["recalledAt"].is_null());
        const Json h = as(_support, "GET", path + "/history");
        QStringList actions;
        for (const auto& e : h["data"])
            actions << str(e, "action");
        // The newest entry comes first. There are five entries for the five accepted changes, so
        // the refused attempts in between left no trace in the history.
        QCOMPARE(actions.join(","),
                 QStringLiteral("RECALL_CLEARED,RECALLED,REINSTATED,SUSPENDED,CREATED"));
        // Index 3 is the suspension, counted from the newest entry: cleared, recalled, reinstated,
        // suspended.
        QCOMPARE(h["data"][3]["details"]["reason"], Json("Supplier issue"));
        QCOMPARE(refused(_super, "GET", "/api/network/pharmacy/medicines/none/history").status,
                 404);
    }

    void aCatalogueImportPreviewsThenSaves() {
        // Stored beforehand so that the file holds one row that updates and one that creates.
        medicine("EXIST1");
        QByteArray csv = "medicine_code,generic_name,brand_name,strength,formulation,pack_size,"
                         "classification\r\n"
                         "EXIST1,Paracetamol,\"Panadol, Extra\",1 g,Tablet,20,otc\r\n"
                         "NEW1,Metformin,,500 mg,Tablet,60,PRESCRIPTION_ONLY\r\n";
        // These rows have a code and a name but an empty classification, which gets each of them
        // rejected.
        for (int i = 0; i < 120; ++i)
            csv += "BAD" + QByteArray::number(i) + ",Something,,,,,\r\n";
        const QByteArray body = form("catalogue.csv", csv);
        const Json before = as(_super, "GET", "/api/network/pharmacy/medicines");
        const Json dry = upload(body, false);
        // 122 rows are the 2 good ones plus the 120 bad; the header is not counted. The 2 accepted
        // split into NEW1 created and EXIST1 updated, whose "otc" in small letters is taken as
        // well.
        QCOMPARE(dry["rows"], Json(122));
        QCOMPARE(dry["accepted"], Json(2));
        QCOMPARE(dry["created"], Json(1));
        QCOMPARE(dry["updated"], Json(1));
        QCOMPARE(dry["rejected"], Json(120));
        // Every rejected row is listed, even when there are more than a hundred.
        QCOMPARE(dry["errors"].size(), std::size_t(120));
        // Row numbers are those of the file with the header as row 1: EXIST1 is 2, NEW1 is 3 and
        // BAD0 is 4.
        QCOMPARE(dry["errors"][0]["row"], Json(4));
        QCOMPARE(dry["errors"][0]["code"], Json("BAD0"));
        QVERIFY(str(dry["errors"][0], "message").contains("classification"));
        QCOMPARE(as(_super, "GET", "/api/network/pharmacy/medicines"), before);
        // The same file is now saved for real. The rejected rows do not hold back the good ones.
        const Json saved = upload(body, true);
        QCOMPARE(saved["committed"], Json(true));
        const Json after = as(_super, "GET", "/api/network/pharmacy/medicines");
        // The total grows by one only, because EXIST1 was updated in place.
        QCOMPARE(after["total"].get<int>(), before["total"].get<int>() + 1);
        for (const auto& m : after["data"])
            if (m["medicineCode"] == Json("EXIST1"))
                QCOMPARE(m["brandName"], Json("Panadol, Extra"));
    }

    void aSpreadsheetCatalogueIsRead() {
        // Column names as shared strings; a row of inline strings with the brand left out (a
        // gap before the strength's cell) and the pack size as a number.
        const std::string cells =
            "<row r=\"1\">" +
            [] {
                // A cell of type "s" holds an index into the shared strings, here 0 to 6. These
                // header cells carry no reference of their own, so their column follows from their
                // order.
                std::string r;
                for (int i = 0; i < 7; ++i)
                    r += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c>";
                return r;
            }() +
            "</row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>XL-1</t></is></c>"
            "<c r=\"B2\" t=\"inlineStr\"><is><t>Cetirizine</t></is></c>"
            "<c r=\"D2\" t=\"inlineStr\"><is><t>10 mg</t></is></c>"
            "<c r=\"E2\" t=\"inlineStr\"><is><t>Tablet</t></is></c>"
            "<c r=\"F2\"><v>30</v></c>"
            "<c r=\"G2\" t=\"inlineStr\"><is><t>OTC</t></is></c></row>";
        // The order of these names must match the indexes above: 3 is strength. In the second row
        // the cells go from B2 to D2, so a reader that counted cells instead of using the
        // references would put "10 mg" under brand_name.
        std::string shared = "<sst>";
        for (const char* h : {"medicine_code", "generic_name", "brand_name", "strength",
                              "formulation", "pack_size", "classification"})
            shared += std::string("<si><t>") + h + "</t></si>";
        shared += "</sst>";
        const QByteArray book =
            zipOf({{"xl/sharedStrings.xml", shared},
                   {"xl/worksheets/sheet1.xml",
                    "<worksheet><sheetData>" + cells + "</sheetData></worksheet>"}});
        const Json dry = upload(form("catalogue.xlsx", book), false);
        QCOMPARE(dry["rows"], Json(1));
        QCOMPARE(dry["created"], Json(1));
        QCOMPARE(dry["rejected"], Json(0));
        // The extension is accepted in capitals too, and this time the row is saved.
        upload(form("Catalogue.XLSX", book), true);
        // Stays null when XL-1 is not in the list, and the comparisons below then fail.
        Json stored;
        const Json listed = as(_super, "GET", "/api/network/pharmacy/medicines");
        for (const auto& m : listed["data"])
            if (m["medicineCode"] == Json("XL-1"))
                stored = m;
        QCOMPARE(stored["genericName"], Json("Cetirizine"));
        QCOMPARE(stored["strength"], Json("10 mg"));
        // The numeric cell is stored as the text "30", the same form a CSV row or the API would
        // give.
        QCOMPARE(stored["packSize"], Json("30"));
        QCOMPARE(stored["classification"], Json("OTC"));
        QVERIFY(!stored.contains("brandName"));
        // Bytes that are no workbook: refused with a sentence, nothing stored.
        const Json before = as(_super, "GET", "/api/network/pharmacy/medicines");
        const Refusal r = uploadRefused(form("broken.xlsx", "PK not really a zip"));
        // An .xlsx that cannot be opened gets 422: the kind is supported but the content is not
        // usable. An unsupported kind gets 415 instead.
        QCOMPARE(r.status, 422);
        QVERIFY(!r.message.isEmpty());
        QCOMPARE(as(_super, "GET", "/api/network/pharmacy/medicines"), before);
    }

    // The console's pages: every page of a search together is the whole list's matches once,
    // and the count asked apart is a recount after more medicines came.
    void catalogueComesPageByPage() {
        // Gives the search for "controlled" a match by classification and the search for "PAGE-" a
        // match by code.
        medicine("PAGE-CTRL", "CONTROLLED");
        for (const std::string q : {"", "controlled", "PAGE-", "nothing-like-it"}) {
            // Without a limit the answer is the whole catalogue, and the expected matches are
            // worked out from it here, apart from the service's own search.
            const Json whole = as(_super, "GET", "/api/network/pharmacy/medicines");
            std::set<std::string> expected;
            for (const auto& m : whole["data"]) {
                // A medicine matches when any of its text fields contains the words, whatever the
                // case; an empty search matches everything.
                bool hit = q.empty();
                for (const auto& [k, v] : m.items())
                    hit = hit || (v.is_string() &&
                                  QString::fromStdString(v.get<std::string>())
                                      .contains(QString::fromStdString(q), Qt::CaseInsensitive));
                if (hit)
                    expected.insert(m["id"].get<std::string>());
            }
            std::set<std::string> walked;
            std::size_t rows = 0;
            // The cursor is empty for the first page and then whatever the last answer gave as
            // next. An empty next ends the walk, which is why the test of it comes after the
            // request.
            std::string after;
            do {
                const Json page =
                    as(_super, "GET",
                       QString::fromStdString("/api/network/pharmacy/medicines?limit=2&q=" + q +
                                              "&after=" + after));
                QVERIFY(page["data"].size() <= 2);
                for (const auto& m : page["data"])
                    walked.insert(m["id"].get<std::string>());
                // The set hides a medicine handed out twice, so the rows are counted as well. With
                // 5 matches the pages hold 2, 2 and 1: a repeat would give 6 rows against 5 ids,
                // and a skipped one would be missing from the set.
                rows += page["data"].size();
                after = page["next"].get<std::string>();
            } while (!after.empty());
            QCOMPARE(walked, expected);
            QCOMPARE(rows, expected.size());
            const Json counted =
                as(_super, "GET",
                   QString::fromStdString("/api/network/pharmacy/medicines?limit=1&count=true&q=" +
                                          q));
            // The count covers every match although the page asked for holds only one.
            QCOMPARE(counted["total"].get<std::size_t>(), expected.size());
        }
        // Makes sure the search had something to find; otherwise two empty sets would have agreed
        // above.
        QVERIFY(!as(_super, "GET", "/api/network/pharmacy/medicines?limit=1&q=controlled")["data"]
                     .empty());
        // A limit of 0 is refused rather than read as no limit.
        const Refusal r = refused(_super, "GET", "/api/network/pharmacy/medicines?limit=0");
        QCOMPARE(r.status, 400);
        QVERIFY(!r.message.isEmpty());
    }

    // The statuses fall into three groups: 415 for a kind of file that is not taken, 422 for a CSV
    // whose content cannot be used, and 400 for an upload that is itself malformed. An empty type
    // means the usual multipart header.
    void importRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("status");
        QTest::newRow(".xls") << form("old.xls", "\xD0\xCF\x11\xE0 whatever") << QString() << 415;
        QTest::newRow("unknown kind") << form("c.txt", "a,b") << QString() << 415;
        QTest::newRow("no classification column")
            << form("c.csv", "medicine_code,generic_name\r\nA,B\r\n") << QString() << 422;
        QTest::newRow("open quote") << form("c.csv", "medicine_code,\"generic") << QString() << 422;
        // A well-formed upload whose only part is called "x", so the reading succeeds and just the
        // file is missing.
        QTest::newRow("no file part")
            << QByteArray("--" + kBoundary +
                          "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--" +
                          kBoundary + "--\r\n")
            << QString() << 400;
        QTest::newRow("not multipart")
            << QByteArray("{}") << QStringLiteral("application/json") << 400;
        // The first 60 bytes end inside the part's first header, just after name="f, so neither
        // the file name nor the closing boundary arrives.
        QTest::newRow("cut short") << form("c.csv", "x").left(60) << QString() << 400;
    }
    void importRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(QString, type);
        QFETCH(int, status);
        const Json before = as(_super, "GET", "/api/network/pharmacy/medicines");
        const Refusal r = uploadRefused(body, type);
        QCOMPARE(r.status, status);
        QVERIFY(!r.message.isEmpty());
        QCOMPARE(as(_super, "GET", "/api/network/pharmacy/medicines"), before);
    }

    void imagesPartnersAndTheSearchConsole() {
        const std::string med = str(medicine("IMG1"), "id").toStdString();
        // One submission is stored as "pending" and the other as "PENDING"; both can be decided,
        // so the case of the status does not matter.
        const Json sub = as(
            _super, "POST", "/api/test/market/image-submissions",
            {{"medicineId", med}, {"imageUrl", "https://img.test/1.png"}, {"status", "pending"}});
        const Json other = as(_super, "POST", "/api/test/market/image-submissions",
                              {{"medicineId", med}, {"status", "PENDING"}});
        const QString decide = "/api/network/pharmacy/image-submissions/";
        // Turning an image down needs a reason. This refusal and the doctor's leave the submission
        // open, since the approval after them still succeeds.
        QCOMPARE(
            refused(_super, "POST", decide + str(sub, "id") + "/decision", {{"approve", false}})
                .status,
            400);
        QCOMPARE(
            refused(_doctor, "POST", decide + str(sub, "id") + "/decision", {{"approve", true}})
                .status,
            403);
        QCOMPARE(as(_super, "POST", decide + str(sub, "id") + "/decision",
                    {{"approve", true}})["status"],
                 Json("APPROVED"));
        // A decision is final: even repeating the same one is a conflict.
        QCOMPARE(refused(_super, "POST", decide + str(sub, "id") + "/decision", {{"approve", true}})
                     .status,
                 409);
        // The rejection needs a second submission because the first is already decided.
        const Json rejected = as(_super, "POST", decide + str(other, "id") + "/decision",
                                 {{"approve", false}, {"reason", "Blurred"}});
        QCOMPARE(rejected["rejectionReason"], Json("Blurred"));

        as(_super, "POST", "/api/test/market/partners",
           {{"name", "Kampala Pharma"}, {"status", "ACTIVE"}});
        // Exactly one partner, as no other test adds any.
        QCOMPARE(as(_support, "GET", "/api/network/pharmacy/partners")["data"].size(),
                 std::size_t(1));
        // Asked after the image was approved and the partner added, so this check leans on the
        // steps before it.
        const Json ready = as(_support, "GET", "/api/network/marketplace/pilot-readiness");
        QCOMPARE(ready["ready"], Json(true));
        QVERIFY(ready["medicinesWithImage"].get<int>() >= 1);

        as(_super, "POST", "/api/test/market/search-console",
           {{"connected", true}, {"token", "t"}});
        QCOMPARE(refused(_admin, "DELETE", "/api/platform/seo/gsc/connection").status, 403);
        // Reporting true here also shows that the clinic administrator's refused attempt did not
        // disconnect anything.
        const Json gone = as(_super, "DELETE", "/api/platform/seo/gsc/connection");
        QCOMPARE(gone["wasConnected"], Json(true));
        // Disconnecting again is no error; the answer just says that there was nothing to
        // disconnect.
        QCOMPARE(as(_super, "DELETE", "/api/platform/seo/gsc/connection")["wasConnected"],
                 Json(false));
    }

    void anExceptionIsDecidedCentrally() {
        const Json patient = as(_admin, "POST", "/api/patients",
                                {{"firstName", "Hope"}, {"lastName", "Achieng"}, {"sex", "F"}});
        QStringList asked;
        // Three visits with the same reason and the same kind of obligation, enough to raise a
        // pattern review below.
        for (int i = 0; i < 3; ++i) {
            const Json v = as(_admin, "POST", "/api/visits",
                              {{"patientId", patient["id"]},
                               {"siteId", _s.siteId.toStdString()},
                               {"origin", "VELMORA_NETWORK"}});
            // The obligation's id is put together from the visit's id and the kind of service.
            // Later loops take the visit back out as the text before the first dot.
            const QString oid = str(v, "id") + ".DOCTOR_CONSULTATION";
            as(_doctor, "POST", "/api/network-documentation/obligations/" + oid + "/exceptions",
               {{"reasonType", "SYSTEM_OUTAGE"}, {"explanation", "The power was off all day."}});
            asked << oid;
        }
        const Json list = as(_support, "GET", "/api/network-documentation/exceptions");
        QCOMPARE(list["data"].size(), std::size_t(3));
        // The clinic's administrators read their own; other clinic roles none.
        QCOMPARE(as(_admin, "GET", "/api/network-documentation/exceptions")["data"].size(),
                 std::size_t(3));
        QCOMPARE(refused(_doctor, "GET", "/api/network-documentation/exceptions").status, 403);
        // A third of one reason and kind in 30 days is put up for review.
        const Json cases = as(_support, "GET", "/api/network-documentation/cases");
        // One review for the group, not one for each exception.
        QCOMPARE(cases["patternReviews"].size(), std::size_t(1));
        const QString pattern = str(cases["patternReviews"][0], "id");

        // Two of the three are decided and the third stays open. These ids are the central ones;
        // localId, used further down, is the id in the clinic's own record.
        const QString first = str(list["data"][0], "id"), second = str(list["data"][1], "id");
        const QString review = "/api/network-documentation/exceptions/";
        // The first note is four letters between spaces, too short to count as a note. The second
        // has a good note but an unknown decision, so each body is wrong in one way.
        for (const Json& bad : {Json{{"decision", "APPROVE"}, {"note", " abcd "}},
                                Json{{"decision", "MAYBE"}, {"note", "Seen the logs"}}})
            QCOMPARE(refused(_support, "POST", review + first + "/review", bad).status, 400);
        // A clinic administrator may read the exceptions but not decide them, even with a valid
        // body.
        QCOMPARE(refused(_admin, "POST", review + first + "/review",
                         {{"decision", "APPROVE"}, {"note", "Seen the logs"}})
                     .status,
                 403);
        as(_support, "POST", review + first + "/review",
           {{"decision", "APPROVE"}, {"note", "Seen the outage log"}});
        as(_support, "POST", review + second + "/review",
           {{"decision", "REJECT"}, {"note", "No outage recorded"}});
        QCOMPARE(refused(_support, "POST", review + first + "/review",
                         {{"decision", "REJECT"}, {"note", "Changed mind"}})
                     .status,
                 409);
        const Json after = as(_support, "GET", "/api/network-documentation/cases");
        // Only the rejection opens a case; the approved exception and the one still open do not.
        QCOMPARE(after["data"].size(), std::size_t(1));
        QCOMPARE(after["data"][0]["kind"], Json("REJECTED_EXCEPTION"));
        const QString caseId = str(after["data"][0], "id");
        const QString caseReview = "/api/network-documentation/cases/" + caseId + "/review";
        as(_support, "POST", caseReview,
           {{"status", "UNDER_REVIEW"}, {"note", "Asked the clinic"}});
        as(_support, "POST", caseReview, {{"status", "CLOSED_REVIEWED"}, {"note", "Resolved now"}});
        // A closed case cannot be taken up again. The two steps before it went from under review
        // to closed.
        QCOMPARE(
            refused(_support, "POST", caseReview, {{"status", "UNDER_REVIEW"}, {"note", "Again!"}})
                .status,
            409);
        as(_support, "POST", "/api/network-documentation/pattern-reviews/" + pattern + "/review",
           {{"note", "Reviewed by management"}});

        // The decisions reach the clinic's record at its next sync.
        const QString firstLocal = str(list["data"][0], "localId");
        // The order of the central list need not be the order of the visits, so each visit is
        // searched for the exception whose own id equals localId. If none matches, this stays
        // empty and the check after the loop fails.
        QString decided;
        for (const QString& oid : asked) {
            const Json doc =
                as(_admin, "GET", "/api/network-documentation/visits/" + oid.section('.', 0, 0));
            if (str(doc["obligations"][0]["exception"], "id") == firstLocal)
                decided = str(doc["obligations"][0], "status");
        }
        // The approval is already given centrally, yet the clinic's record still shows the
        // exception as waiting.
        QCOMPARE(decided, QStringLiteral("EXCEPTION_REVIEW"));
        try {
            as(_admin, "POST", "/api/desktop/sync/run", Json::object());
        } catch (const ApiException&) {
            // A computer not linked yet still took back the decisions inside the run, or not:
            // either way the record below says which.
        }
        // The same search after the sync. If the decision had not come back, the status would
        // still be EXCEPTION_REVIEW and the last check would fail.
        for (const QString& oid : asked) {
            const Json doc =
                as(_admin, "GET", "/api/network-documentation/visits/" + oid.section('.', 0, 0));
            if (str(doc["obligations"][0]["exception"], "id") == firstLocal)
                decided = str(doc["obligations"][0], "status");
        }
        QCOMPARE(decided, QStringLiteral("CLOSED_EXCEPTION"));
    }

    void aPolicyIsApprovedByTheSuperAdmin() {
        const QString path = "/api/network-documentation/config/LABORATORY/approve";
        // The support role decides exceptions and cases but cannot approve a policy.
        QCOMPARE(refused(_support, "POST", path, {{"reference", "CG-1"}}).status, 403);
        QCOMPARE(refused(_super, "POST", path, {{"reference", "  "}}).status, 400);
        // The service type is part of the path, so an unknown one is 404, not a bad body.
        QCOMPARE(refused(_super, "POST", "/api/network-documentation/config/SURGERY/approve",
                         {{"reference", "CG-1"}})
                     .status,
                 404);
        const Json c = as(_super, "POST", path, {{"reference", " CG-2026-04 "}});
        // Stays false if the answer has no LABORATORY entry at all, so a missing policy fails the
        // test too.
        bool approved = false;
        // Approving one service type must leave the others unapproved. The reference was sent with
        // spaces around it and comes back without them.
        for (const auto& p : c["policies"])
            if (p["serviceType"] == Json("LABORATORY"))
                approved =
                    p["governanceApproved"] == Json(true) && p["reference"] == Json("CG-2026-04");
            else
                QCOMPARE(p["governanceApproved"], Json(false));
        QVERIFY(approved);
    }

    // Keep this test last: a failed check returns before the file is put back, and tests after it
    // would run offline.
    void offlineAnswersNeedsInternet() {
        // The running service takes the change from this file without a restart, so it must be
        // closed, and thereby written out, before the requests.
        QFile f(_s.serviceDataDir() + "/central.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"offline\": true}");
        f.close();
        for (const QString& path : {QStringLiteral("/api/network/pharmacy/medicines"),
                                    QStringLiteral("/api/network-documentation/exceptions")}) {
            const Refusal r = refused(_super, "GET", path);
            QCOMPARE(r.status, 503);
            // The code is compared as well as the status, since a 503 alone could have other
            // causes.
            QCOMPARE(r.code, QStringLiteral("NEEDS_INTERNET"));
        }
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"offline\": false}");
        f.close();
    }
};

// Runs with a core application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMarketplaceService)
#include "test_marketplace_service.moc"
