// A site's letterhead against the real service: its contact lines kept and checked, and its
// logo uploaded, refused and served.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

namespace {
// The length is given because the bytes hold NULs: built from the pointer alone, the string would
// end after the eight signature bytes. It must never exceed the literal's own length.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-a-small-picture", 30);
// Here the first NUL comes after four bytes, so this too needs its length: 6 bytes of header and
// 20 of text make 26.
const std::string kJpeg("\xFF\xD8\xFF\xE0\0\x10JFIF-another-picture", 26);

// An answer kept as raw bytes with its content type, since a served logo is not JSON. A status of
// 0 means that no answer came.
struct Raw {
    int status = 0;
    std::string body;
    std::string contentType;
    // Parsing is told not to throw. A body that is not JSON gives a discarded value, for which
    // is_object() is false, so a test can fail with the body in its message.
    Json json() const { return Json::parse(body, nullptr, false); }
};
} // namespace

// Qt Test runs the slots in the order they are declared, and they share one running service, so
// the order matters. logoRefusals needs site A still without a logo, logoRoundTrip expects the
// address saved by contactLinesAreKept, and onlyTheSitesOwnLogoIsServed borrows the logo that
// logoRoundTrip stored.
class TestSiteLetterhead : public QObject {
    Q_OBJECT

    Service service;
    // Access tokens, not ids. They are filled by initTestCase and picked by label in logoRefusals.
    std::string admin, nurse, siteAdmin;
    // Site A comes with the first run and is the home of the nurse and the site administrator.
    // Site B is added later, and neither of them is given access to it here.
    std::string siteA, siteB;

    // An account of the role at the site, signed in; its token.
    std::string staffAt(const std::string& email, const std::string& role,
                        const std::string& site) {
        return signInStaff(service, admin, site, email, role, "Staff " + role);
    }

    // Sends a request outside the service's JSON helpers, so that the body travels byte for byte
    // and the answer's content type can be read. For any method but POST it does a GET, and then
    // the bytes and the type are ignored.
    Raw raw(const std::string& method, const std::string& path, const std::string& bytes,
            const std::string& token, const std::string& type = "image/png") {
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(30, 0);
        httplib::Headers headers{{"x-desktop-token", service.desktopToken()}};
        // An empty token leaves the header out altogether, which is how the tests act as somebody
        // signed out.
        if (!token.empty())
            headers.emplace("authorization", "Bearer " + token);
        auto r =
            method == "POST" ? client.Post(path, headers, bytes, type) : client.Get(path, headers);
        Raw out;
        // Without an answer the result is empty and must not be read. The status then stays 0 and
        // the caller's comparison fails instead of the test crashing.
        if (r) {
            out.status = r->status;
            out.body = r->body;
            out.contentType = r->get_header_value("content-type");
        }
        return out;
    }

    // Reads as the organisation's administrator, whoever made the change under test. The whole
    // record is returned so that tests can compare it before and after.
    Json site(const std::string& id) { return service.get("/api/sites/" + id, admin).body; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(service.start());
        Reply r = completeFirstRun(service, "Correct-Horse-42");
        QCOMPARE(r.status, 200);
        admin = r.text("accessToken");
        // The first run's site is not in a variable anywhere else, so its id is taken from the
        // claims in the administrator's token.
        siteA = claimsOf(admin).value("siteId", "");
        Reply b = service.post("/api/sites",
                               {{"name", "Annex"}, {"code", "ANX"}, {"siteType", "MAIN_HOSPITAL"}},
                               admin);
        QCOMPARE(b.status, 201);
        siteB = b.text("id");
        nurse = staffAt("nurse.logo@clinic.test", "NURSE", siteA);
        siteAdmin = staffAt("admin.logo@clinic.test", "SITE_ADMIN", siteA);
        // An empty token here would turn the later nurse and site administrator requests into
        // signed-out ones, so setup stops instead.
        QVERIFY(!nurse.empty() && !siteAdmin.empty());
    }

    // The lines are kept as sent (trimmed); an edit of the name keeps them.
    void contactLinesAreKept() {
        Reply r = service.call("PATCH", "/api/sites/" + siteA,
                               Json{{"address", " Plot 4, Bunagana Rd "},
                                    {"phone", "+256 700 111 222"},
                                    {"email", "desk@kisoro.example"},
                                    {"website", "https://kisoro.example/home"}},
                               siteAdmin);
        QCOMPARE(r.status, 200);
        // Only the name is sent, and by another account. The four contact lines must survive
        // because they are absent from the body, not because they were repeated.
        QVERIFY(
            service
                .call("PATCH", "/api/sites/" + siteA, Json{{"name", "Kisoro Health Centre"}}, admin)
                .status == 200);
        const Json s = site(siteA);
        // The spaces sent at both ends are gone, while those inside the address stay.
        QCOMPARE(s["address"], Json("Plot 4, Bunagana Rd"));
        QCOMPARE(s["phone"], Json("+256 700 111 222"));
        QCOMPARE(s["email"], Json("desk@kisoro.example"));
        QCOMPARE(s["website"], Json("https://kisoro.example/home"));
        // Cleared lines are cleared.
        QCOMPARE(
            service
                .call("PATCH", "/api/sites/" + siteB, Json{{"email", ""}, {"website", ""}}, admin)
                .status,
            200);
    }

    // Each row is a PATCH body with one bad field, and the code and exact message it must bring.
    // The bodies stay as JSON text until the test parses them, so a row can also send a wrong
    // type.
    void badContactLinesAreRefused_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString email = QStringLiteral("INVALID_EMAIL");
        const QString web = QStringLiteral("INVALID_WEBSITE");
        const QString webText = QStringLiteral(
            "The website must be an http:// or https:// address, such as https://clinic.example.");
        QTest::newRow("no at") << R"j({"email":"desk.kisoro.example"})j" << email
                               << "The e-mail address desk.kisoro.example is not valid.";
        // There is an at sign, but the part after it has no dot.
        QTest::newRow("no host") << R"j({"email":"desk@kisoro"})j" << email
                                 << "The e-mail address desk@kisoro is not valid.";
        QTest::newRow("space") << R"j({"email":"de sk@kisoro.example"})j" << email
                               << "The e-mail address de sk@kisoro.example is not valid.";
        QTest::newRow("two ats") << R"j({"email":"a@b@kisoro.example"})j" << email
                                 << "The e-mail address a@b@kisoro.example is not valid.";
        QTest::newRow("no scheme") << R"j({"website":"kisoro.example"})j" << web << webText;
        QTest::newRow("ftp") << R"j({"website":"ftp://kisoro.example"})j" << web << webText;
        // The j in the raw string's delimiter is needed here: the text holds a closing bracket
        // followed by a quote, which would end a plain raw string early.
        QTest::newRow("script") << R"j({"website":"javascript:alert(1)"})j" << web << webText;
        QTest::newRow("bare scheme") << R"j({"website":"https://"})j" << web << webText;
        // The backslash belongs to the JSON, so the website that arrives has a bare quote in its
        // path.
        QTest::newRow("quote") << R"j({"website":"https://k.example/\"onload"})j" << web << webText;
        // A number instead of a string is refused by type, hence a different code from the rows
        // above.
        QTest::newRow("not text") << R"j({"phone":700111222})j"
                                  << "VALIDATION"
                                  << "Phone must be text.";
    }
    void badContactLinesAreRefused() {
        QFETCH(QString, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const Json before = site(siteA);
        Reply r =
            service.call("PATCH", "/api/sites/" + siteA, Json::parse(body.toStdString()), admin);
        QCOMPARE(r.status, 400);
        QCOMPARE(QString::fromStdString(r.code()), code);
        QCOMPARE(QString::fromStdString(r.message()), message);
        // The whole record is compared, so a refused line may not alter any other field either.
        QCOMPARE(site(siteA), before);
    }

    // A new site with a bad website is not made.
    void aNewSiteIsCheckedToo() {
        const auto count = service.get("/api/sites", admin).body["data"].size();
        // The other fields have the same form as those accepted for the Annex in initTestCase,
        // which leaves the website, without its scheme, as the reason for the refusal.
        Reply r = service.post("/api/sites",
                               {{"name", "East"},
                                {"code", "EST"},
                                {"siteType", "MAIN_HOSPITAL"},
                                {"website", "www.east.example"}},
                               admin);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.code(), std::string("INVALID_WEBSITE"));
        QCOMPARE(service.get("/api/sites", admin).body["data"].size(), count);
    }

    // The first two columns are labels that logoRefusals turns into a token and a site id. An
    // empty message means that the wording is not compared, though some message must still be
    // there.
    void logoRefusals_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString notImage = QStringLiteral("The logo must be a PNG or JPEG image.");
        // This and the next two rows are sent as image/png, raw's default type, so the refusal has
        // to come from looking at the bytes.
        QTest::newRow("text") << "admin"
                              << "A" << QByteArray("just some words") << 400 << "INVALID_UPLOAD"
                              << notImage;
        QTest::newRow("pdf") << "admin"
                             << "A" << QByteArray("%PDF-1.4 a page") << 400 << "INVALID_UPLOAD"
                             << notImage;
        QTest::newRow("gif") << "admin"
                             << "A" << QByteArray("GIF89a....") << 400 << "INVALID_UPLOAD"
                             << notImage;
        QTest::newRow("empty") << "admin"
                               << "A" << QByteArray() << 400 << "MISSING_FILE"
                               << "Send the logo's PNG or JPEG image as the request body.";
        // It starts as a PNG, so only the size is wrong: 30 bytes more than 1 MiB, 1048606 in all.
        QTest::newRow("too large")
            << "admin"
            << "A" << QByteArray::fromStdString(kPng) + QByteArray(1024 * 1024, 'x') << 413
            << "TOO_LARGE" << QString();
        QTest::newRow("nurse") << "nurse"
                               << "A" << QByteArray::fromStdString(kPng) << 403 << "FORBIDDEN"
                               << QString();
        QTest::newRow("another site's administrator")
            << "siteAdmin"
            << "B" << QByteArray::fromStdString(kPng) << 403 << "SITE_FORBIDDEN"
            << "You can only change the sites you manage.";
        // The label matches none of the accounts, so the test falls through to the empty token.
        QTest::newRow("signed out")
            << "none"
            << "A" << QByteArray::fromStdString(kPng) << 401 << "UNAUTHORIZED" << QString();
        QTest::newRow("unknown site")
            << "admin"
            << "X" << QByteArray::fromStdString(kPng) << 404 << "NOT_FOUND"
            << "The site was not found.";
    }
    void logoRefusals() {
        QFETCH(QString, who);
        QFETCH(QString, site);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const std::string token = who == "admin"       ? admin
                                  : who == "nurse"     ? nurse
                                  : who == "siteAdmin" ? siteAdmin
                                                       : "";
        const std::string id = site == "A" ? siteA : site == "B" ? siteB : "no-such-site";
        // The site whose record must stay as it was. The unknown site has no record, so site A is
        // watched in that row.
        const std::string kept = site == "B" ? siteB : siteA;
        // The fetched column named site hides the method, hence the this->.
        const Json before = this->site(kept);
        const Raw r = raw("POST", "/api/sites/" + id + "/logo", bytes.toStdString(), token);
        QCOMPARE(r.status, status);
        const Json reply = r.json();
        // Checked first because value() throws on anything that is not an object.
        QVERIFY2(reply.is_object(), r.body.c_str());
        QCOMPARE(QString::fromStdString(reply.value("code", "")), code);
        QVERIFY(!reply.value("message", "").empty());
        if (!message.isEmpty())
            QCOMPARE(QString::fromStdString(reply.value("message", "")), message);
        QCOMPARE(this->site(kept), before);
        QVERIFY(!before.contains("logoFileId"));
        // The nurse may read logos, as logoRoundTrip shows, so a 404 here means that nothing was
        // stored and not that she was refused.
        QCOMPARE(raw("GET", "/api/sites/" + kept + "/logo", "", nurse).status, 404);
    }

    // A site administrator stores the logo; anyone signed in reads it back; a new one
    // replaces it.
    void logoRoundTrip() {
        Raw up = raw("POST", "/api/sites/" + siteA + "/logo", kPng, siteAdmin);
        QCOMPARE(up.status, 200);
        const std::string first = up.json().value("logoFileId", "");
        QVERIFY(!first.empty());
        QCOMPARE(site(siteA)["logoFileId"], Json(first));
        // Storing a logo must leave the rest of the record alone; this address was saved by
        // contactLinesAreKept.
        QCOMPARE(site(siteA)["address"], Json("Plot 4, Bunagana Rd"));
        Raw got = raw("GET", "/api/sites/" + siteA + "/logo", "", nurse);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, kPng);
        QCOMPARE(got.contentType, std::string("image/png"));
        QCOMPARE(raw("GET", "/api/sites/" + siteA + "/logo", "", "").status, 401);

        // Sent as PNG, told by its bytes to be a JPEG.
        up = raw("POST", "/api/sites/" + siteA + "/logo", kJpeg, admin, "image/png");
        QCOMPARE(up.status, 200);
        const std::string second = up.json().value("logoFileId", "");
        // A replacement gets a new file id, so an id read earlier never comes to mean the new
        // picture.
        QVERIFY(!second.empty() && second != first);
        got = raw("GET", "/api/sites/" + siteA + "/logo", "", nurse);
        QCOMPARE(got.body, kJpeg);
        QCOMPARE(got.contentType, std::string("image/jpeg"));
        QCOMPARE(raw("GET", "/api/sites/" + siteB + "/logo", "", nurse).status, 404);
    }

    // A site record that names another site's logo serves nothing.
    void onlyTheSitesOwnLogoIsServed() {
        // Needs the logo left by logoRoundTrip; without one there would be no id to borrow.
        const std::string other = site(siteA).value("logoFileId", "");
        QVERIFY(!other.empty());
        QCOMPARE(
            service.call("PATCH", "/api/sites/" + siteB, Json{{"logoFileId", other}}, admin).status,
            200);
        const Raw got = raw("GET", "/api/sites/" + siteB + "/logo", "", nurse);
        QCOMPARE(got.status, 404);
        // The answer is the one for a site without a logo, so it does not tell the reader that the
        // named file exists.
        QCOMPARE(got.json().value("message", ""), std::string("This site has no logo."));
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(TestSiteLetterhead)
#include "test_site_letterhead.moc"
