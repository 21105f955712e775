// The practice workspace's service: the practice record, set-up and availability, the link
// image, staff within the limit, and booking requests booked once, those from the website
// brought in by the sync.
#include "api/api_base.h"
#include "service_session.h"

#include <QDateTime>
#include <QFile>
#include <QtTest>

namespace {
// Takes the second dot-separated part of a sign-in token, decodes it as unpadded base64url and
// reads the user's id from the JSON inside. "userId" wins, and "sub" is used only when it is
// absent. The signature is not looked at, as the token comes straight from signIn().
std::string userIdOf(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    const QByteArray payload = QByteArray::fromBase64(
        parts.value(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const Json claims = Json::parse(payload.toStdString(), nullptr, false);
    return claims.value("userId", claims.value("sub", std::string()));
}
// Gives 09:30 local time on the day that many days from today, written in UTC with milliseconds.
// On a machine at UTC+3, inDays(3) ends in T06:30:00.000Z. Working in whole days keeps inDays(3)
// in the future and inDays(-2) in the past at whatever hour the tests run.
std::string inDays(int days) {
    return QDateTime(QDate::currentDate().addDays(days), QTime(9, 30))
        .toUTC()
        .toString(Qt::ISODateWithMs)
        .toStdString();
}
} // namespace

// Drives one running service through its HTTP routes, as the practice's owner and as a
// receptionist, and checks both what is refused and what is stored. The slots share the session,
// the two tokens and the service's data, and Qt Test runs them in the order they are declared.
// That order matters: the practice starts unverified, the first slot verifies it at its end, and
// later slots build on that. Refusals go through refused(), and a read afterwards often shows that
// nothing was written.
class TestPracticeService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Sign-in tokens, filled once by initTestCase(). The owner signs in as a plain DOCTOR; what
    // makes this user the owner is the ownerId in the practice record.
    QString _owner, _staff;

    // Turns the outcome of a request into a number that QCOMPARE can take: the status of the
    // ApiException, or 200 for any success. The code is written only on a refusal, and is empty
    // when the exception carries none. Other kinds of exception pass through and fail the test.
    int refused(const QString& method, const QString& path, const Json& body, const QString& token,
                QString* code = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (code)
                *code = e.code.value_or(QString());
            return e.status;
        }
        return 200;
    }
    // Switches the practice between its two states, keeping the flag and the status in step. Only
    // these two fields are sent, and later checks, such as the staff limit of 4, count on the rest
    // of the record being kept.
    void verified(bool on) {
        _s.request("PUT", "/api/test/practice",
                   {{"operational", on}, {"status", on ? "VERIFIED" : "PENDING_VERIFICATION"}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Goes before start(), so the variable is already in the environment when the service
        // comes up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // A clinic that is no practice has no trading name.
        QVERIFY(!_s.request("GET", "/api/practice/me").contains("tradingName"));
        _owner = _s.signIn(QStringLiteral("DOCTOR"));
        _staff = _s.signIn(QStringLiteral("RECEPTION"));
        QVERIFY2(!_owner.isEmpty() && !_staff.isEmpty(), qPrintable(_s.error()));
        // The record starts unverified because the first slot needs it so. The ownerId is read
        // from the owner's own token, which is what later makes isOwner true for that token and
        // false for the receptionist's.
        _s.request("PUT", "/api/test/practice",
                   {{"tradingName", "Kato Family Clinic"},
                    {"ownerId", userIdOf(_owner)},
                    {"operational", false},
                    {"status", "PENDING_VERIFICATION"},
                    {"category", "GENERAL_PRACTICE"},
                    {"licenceNumber", "MC-1"},
                    {"siteId", _s.siteId.toStdString()},
                    {"providerId", ""},
                    {"staffLimit", 4},
                    {"publicEnabled", false}});
    }

    void anUnverifiedPracticeChangesNothing() {
        const Json me = _s.request("GET", "/api/practice/me", nullptr, _owner);
        QCOMPARE(me["tradingName"], Json("Kato Family Clinic"));
        QCOMPARE(me["operational"], Json(false));
        QCOMPARE(me["isOwner"], Json(true));
        QString code;
        // The code is checked as well as the status, since 409 is also the answer to a full
        // practice or a request already booked.
        QCOMPARE(refused("PATCH", "/api/practice/me", {{"publicEnabled", true}}, _owner, &code),
                 409);
        QCOMPARE(code, QStringLiteral("NOT_VERIFIED"));
        QCOMPARE(refused("PUT", "/api/practice/availability", {{"days", Json::array()}}, _owner),
                 409);
        // Reads the flag back, to show that the refused change was not stored before the refusal.
        QCOMPARE(_s.request("GET", "/api/practice/me", nullptr, _owner)["publicEnabled"],
                 Json(false));
        // Hands a verified practice to the slots that follow; without it the availability they
        // save would be refused with 409, as above.
        verified(true);
    }

    void theRecordAndItsSetUp() {
        const Json me = _s.request("GET", "/api/practice/me", nullptr, _staff);
        QCOMPARE(me["isOwner"], Json(false));
        // A lower bound, so further accounts in the session do not break the check.
        QVERIFY(me["staff"]["active"].get<int>() >= 3);
        QCOMPARE(me["staff"]["limit"], Json(4));
        // Only the presence of each key is checked, because a value may be blank: providerId was
        // stored as an empty text. publicPath was not in the record sent by initTestCase(), so the
        // service adds it. The key is also the failure message.
        for (const char* k : {"category", "licenceNumber", "siteId", "providerId", "publicPath"})
            QVERIFY2(me.contains(k), k);
        // Staff may read the practice record but not its set-up.
        QCOMPARE(refused("GET", "/api/practice/setup", nullptr, _staff), 403);
        const Json setup = _s.request("GET", "/api/practice/setup", nullptr, _owner);
        QVERIFY(setup["steps"].size() >= 3);
        QVERIFY(setup["availability"].is_array());
    }

    void availabilityIsCheckedAndReadBack() {
        // The parameters are Json rather than int and text, so a row can send a value of the wrong
        // type, such as the weekday "1" as a text.
        const auto day = [](Json dow, Json a, Json b, Json slot) {
            return Json{
                {"dayOfWeek", dow}, {"startTime", a}, {"endTime", b}, {"slotMinutes", slot}};
        };
        // Each row breaks one rule: days that are no list, weekday 7, a weekday sent as text, an
        // hour without its leading zero, an end before the start, and slots of 4 and 241 minutes.
        // The last row names the same weekday twice, which is refused even though 09:00-12:00 and
        // 13:00-17:00 do not overlap.
        const QList<Json> bad = {
            Json{{"days", "x"}},
            Json{{"days", {day(7, "09:00", "17:00", 30)}}},
            Json{{"days", {day("1", "09:00", "17:00", 30)}}},
            Json{{"days", {day(1, "9:00", "17:00", 30)}}},
            Json{{"days", {day(1, "17:00", "09:00", 30)}}},
            Json{{"days", {day(1, "09:00", "17:00", 4)}}},
            Json{{"days", {day(1, "09:00", "17:00", 241)}}},
            Json{{"days", {day(1, "09:00", "12:00", 30), day(1, "13:00", "17:00", 30)}}}};
        for (const Json& b : bad)
            QCOMPARE(refused("PUT", "/api/practice/availability", b, _owner), 400);
        const Json good = {{"days", {day(1, "09:00", "17:00", 20), day(3, "08:30", "12:00", 20)}}};
        // The receptionist sends the same body that the owner saves next, so the 403 can only come
        // from who is asking.
        QCOMPARE(refused("PUT", "/api/practice/availability", good, _staff), 403);
        _s.request("PUT", "/api/practice/availability", good, _owner);
        const Json setup = _s.request("GET", "/api/practice/setup", nullptr, _owner);
        // Compares the whole list, so the order of the days and each field must come back as they
        // were sent.
        QCOMPARE(setup["availability"], good["days"]);
    }

    void theLinkImageIsCheckedBySizeAndType() {
        // Only the eight signature bytes are real PNG; the rest is filler. That "exact" is
        // accepted below shows the type is judged by how the content begins, without decoding a
        // picture. The sizes are 921,600 bytes (900 x 1,024) and one byte more.
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QByteArray exact = png + QByteArray(921600 - 8, 'x');
        QByteArray over = exact + "x";
        const auto body = [](const QByteArray& b) {
            return Json{{"alt", "Front door"}, {"contentBase64", b.toBase64().toStdString()}};
        };
        QString code;
        // The wrong type is answered with 400 too, so the code is what shows that the size was the
        // reason here.
        QCOMPARE(refused("POST", "/api/practice/seo-image", body(over), _owner, &code), 400);
        QCOMPARE(code, QStringLiteral("IMAGE_TOO_LARGE"));
        QCOMPARE(refused("POST", "/api/practice/seo-image", body("GIF89a-----"), _owner), 400);
        QCOMPARE(refused("POST", "/api/practice/seo-image", {{"contentBase64", "@@@"}}, _owner),
                 400);
        QCOMPARE(refused("POST", "/api/practice/seo-image", body(exact), _staff), 403);
        // Still no image after all the refusals, so none of them left one behind.
        QVERIFY(_s.request("GET", "/api/practice/seo-image", nullptr, _owner)["image"].is_null());
        const Json sent = _s.request("POST", "/api/practice/seo-image", body(exact), _owner);
        QCOMPARE(sent["image"]["status"], Json("PENDING"));
        // The size is that of the decoded image. The base64 text sent for it is longer, 921,600 /
        // 3 x 4 = 1,228,800 characters, so a limit on the text would have refused this upload.
        QCOMPARE(sent["image"]["bytes"], Json(921600));
        // Staff cannot send an image but can see the one in place.
        QCOMPARE(_s.request("GET", "/api/practice/seo-image", nullptr, _staff)["image"]["status"],
                 Json("PENDING"));
    }

    void staffWithinTheLimitByTheOwnerOnly() {
        // Builds an otherwise complete new user, so each refusal below comes from the one argument
        // that differs, or from the caller.
        const auto person = [](const std::string& email, const std::string& role,
                               const std::string& password) {
            return Json{{"firstName", "Sam"},
                        {"lastName", "Odongo"},
                        {"email", email},
                        {"role", role},
                        {"password", password}};
        };
        QCOMPARE(
            refused("POST", "/api/users", person("a@p.test", "NURSE", "long-enough-1"), _staff),
            403);
        // Roles above the practice's staff cannot be given out, not even by the owner.
        for (const char* role : {"ORG_ADMIN", "INSTITUTIONAL_OWNER", "PLATFORM_SUPER_ADMIN"})
            QCOMPARE(
                refused("POST", "/api/users", person("a@p.test", role, "long-enough-1"), _owner),
                400);
        // Nine characters are too few for a password; the thirteen of "long-enough-1" are accepted
        // below.
        QCOMPARE(refused("POST", "/api/users", person("a@p.test", "NURSE", "short-9ch"), _owner),
                 400);
        // Fill the practice to its limit, then one more is refused.
        const int active =
            _s.request("GET", "/api/practice/me", nullptr, _owner)["staff"]["active"].get<int>();
        // Leaves exactly one free place whatever the count is: with 3 active the limit becomes 4.
        // The new limit stays, so the practice is full for the slots that follow, and one that
        // adds staff must raise it first.
        _s.request("PUT", "/api/test/practice", {{"staffLimit", active + 1}});
        const Json made =
            _s.request("POST", "/api/users", person("a@p.test", "NURSE", "long-enough-1"), _owner);
        QCOMPARE(made["role"], Json("NURSE"));
        QString code;
        // A new address, so the refusal cannot be put down to one already in use.
        QCOMPARE(refused("POST", "/api/users", person("b@p.test", "NURSE", "long-enough-1"), _owner,
                         &code),
                 409);
        QCOMPARE(code, QStringLiteral("STAFF_LIMIT"));
        QCOMPARE(_s.request("GET", "/api/practice/me", nullptr, _owner)["staff"]["active"],
                 Json(active + 1));
    }

    void aServicesPriceIsANumberOfZeroOrMore() {
        // A price may come as text or as a number, so the negative is tried in both forms, next to
        // a word that is no number.
        for (const Json& price : {Json("-5"), Json("free"), Json(-1)})
            QCOMPARE(
                refused("POST", "/api/service-catalog",
                        {{"name", "Consultation"}, {"category", "CONSULTATION"}, {"price", price}},
                        QString()),
                400);
        // Zero is the lowest price allowed, sent here as text.
        const Json made = _s.request("POST", "/api/service-catalog",
                                     {{"name", "Consultation"},
                                      {"category", "CONSULTATION"},
                                      {"price", "0"},
                                      {"isBookable", true}},
                                     QString());
        QCOMPARE(made["name"], Json("Consultation"));
    }

    void aBookingRequestIsBookedOnce() {
        const Json b = _s.request("POST", "/api/test/practice/booking-requests",
                                  {{"name", "Grace Auma Ndege"},
                                   {"phone", "0700000009"},
                                   {"serviceName", "Consultation"}});
        const QString id = QString::fromStdString(b["id"].get<std::string>());
        // In this two-step way the receptionist registers the patient and splits the name by hand;
        // accepting a request, tested in the next slot, does both in the service.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Grace"},
                                   {"lastName", "Auma Ndege"},
                                   {"sex", "UNKNOWN"},
                                   {"phone", "0700000009"}},
                                  _staff);
        // bookingRequestId ties the appointment to the request. The lookup below finds the
        // appointment through it.
        const Json appt = {{"patientId", p["id"]},
                           {"siteId", _s.siteId.toStdString()},
                           {"appointmentType", "IN_PERSON"},
                           {"scheduledFor", inDays(3)},
                           {"reason", "Requested: Consultation"},
                           {"bookingRequestId", id.toStdString()}};
        const Json first = _s.request("POST", "/api/appointments", appt, _staff);
        // A retry after a failed last step: the service names the first appointment.
        QString code;
        QCOMPARE(refused("POST", "/api/appointments", appt, _staff, &code), 409);
        QCOMPARE(code, QStringLiteral("ALREADY_BOOKED"));
        // After the refusal, a caller can find the first appointment by the request's id and go on
        // to the last step. A single entry with the first id also shows that the retry wrote
        // nothing.
        const Json found =
            _s.request("GET", "/api/appointments?bookingRequestId=" + id, nullptr, _staff);
        QCOMPARE(found["data"].size(), 1u);
        QCOMPARE(found["data"][0]["id"], first["id"]);

        // Making the appointment does not close the request; this second call does, which is why
        // BOOK still succeeds below.
        const QString handle = "/api/practice/booking-requests/" + id + "/handle";
        // BOOK without an appointment, an unknown action and an appointment that does not exist.
        // None of them may close the request, or the valid BOOK that follows would fail.
        QCOMPARE(refused("POST", handle, {{"action", "BOOK"}}, _staff), 400);
        QCOMPARE(refused("POST", handle, {{"action", "MAYBE"}}, _staff), 400);
        QCOMPARE(refused("POST", handle, {{"action", "BOOK"}, {"appointmentId", "none"}}, _staff),
                 400);
        const Json booked = _s.request(
            "POST", handle, {{"action", "BOOK"}, {"appointmentId", first["id"]}}, _staff);
        QCOMPARE(booked["status"], Json("BOOKED"));
        // A booked request is final: it cannot be declined afterwards.
        QCOMPARE(refused("POST", handle, {{"action", "DECLINE"}}, _staff), 409);
        QCOMPARE(refused("POST", "/api/practice/booking-requests/none/handle",
                         {{"action", "DECLINE"}}, _staff),
                 404);
    }

    // The owner, a clinician, accepts a request in one step: one patient, one appointment,
    // the request booked; a refused acceptance leaves none of them.
    void theOwnerAcceptsARequestInOneStep() {
        // Sets the state it needs itself, so it does not depend on how an earlier slot left the
        // practice.
        verified(true);
        const Json b = _s.request("POST", "/api/test/practice/booking-requests",
                                  {{"name", "Okello Brian"},
                                   {"phone", "0772 111 222"},
                                   {"email", "brian@example.org"},
                                   {"serviceName", "Dental check"}});
        const QString id = QString::fromStdString(b["id"].get<std::string>());
        const QString path = "/api/practice/booking-requests/" + id + "/accept";
        // Counts the patients made from this request. The search has no spaces while the request's
        // phone is "0772 111 222", so it also relies on the service matching numbers whatever
        // their spacing. The first word of "Okello Brian" is expected as the first name.
        const auto patientsNamed = [&] {
            const Json found = _s.request("GET", "/api/patients?q=0772111222", nullptr, _staff);
            int n = 0;
            for (const auto& p : found["patients"])
                n += p["firstName"] == "Okello";
            return n;
        };
        struct Case {
            const char* what;
            Json body;
            int status;
        };
        const std::vector<Case> cases = {
            {"no time", Json::object(), 400},
            {"a time in the past", {{"scheduledFor", inDays(-2)}}, 400},
            {"not a time", {{"scheduledFor", "soon"}}, 400}};
        for (const auto& c : cases)
            QVERIFY2(refused("POST", path, c.body, _owner) == c.status, c.what);
        // No patient is left by the refusals, which also makes the count of 1 below the work of
        // the acceptance alone.
        QCOMPARE(patientsNamed(), 0);

        const Json accepted = _s.request("POST", path, {{"scheduledFor", inDays(4)}}, _owner);
        QCOMPARE(accepted["request"]["status"], "BOOKED");
        QCOMPARE(patientsNamed(), 1);
        const Json appts =
            _s.request("GET", "/api/appointments?bookingRequestId=" + id, nullptr, _staff);
        QCOMPARE(appts["data"].size(), 1u);
        QCOMPARE(appts["data"][0]["id"], accepted["appointmentId"]);
        QCOMPARE(appts["data"][0]["patientId"], accepted["patientId"]);
        // The service builds this text from the requested service's name; the acceptance sent only
        // a time.
        QCOMPARE(appts["data"][0]["reason"], "Requested: Dental check");
        QString code;
        // A different day from the first acceptance, so a clash of times cannot be the reason for
        // the 409.
        QCOMPARE(refused("POST", path, {{"scheduledFor", inDays(5)}}, _owner, &code), 409);
        QCOMPARE(code, QStringLiteral("ALREADY_HANDLED"));
        QCOMPARE(patientsNamed(), 1);
        QCOMPARE(refused("POST", "/api/practice/booking-requests/none/accept",
                         {{"scheduledFor", inDays(4)}}, _owner),
                 404);
    }

    // "Add your services and prices": the owner and the staff add the practice's services.
    void theOwnerAndStaffAddServices() {
        // The body below is complete, so the 409 comes from the practice's state. The state is put
        // back right after, as the rest of the slot needs a verified practice.
        verified(false);
        QCOMPARE(
            refused("POST", "/api/practice/services", {{"name", "X-ray"}, {"price", "1"}}, _owner),
            409);
        verified(true);
        // Nothing at all, no price, a blank name, a negative price and a price in words.
        for (const Json& bad :
             {Json::object(), Json{{"name", "X-ray"}}, Json{{"name", " "}, {"price", "100"}},
              Json{{"name", "X-ray"}, {"price", "-5"}}, Json{{"name", "X-ray"}, {"price", "free"}}})
            QCOMPARE(refused("POST", "/api/practice/services", bad, _owner), 400);
        for (const auto& [token, name] :
             {std::pair{_owner, "Dental check"}, std::pair{_staff, "Scaling"}}) {
            // Only a name and a price are sent, and the price has a thousands comma as people
            // write it. The category and the bookable flag checked below are the service's own
            // defaults.
            const Json made = _s.request("POST", "/api/practice/services",
                                         {{"name", name}, {"price", "50,000"}}, token);
            QCOMPARE(made["name"], name);
            QCOMPARE(made["category"], "CONSULTATION");
            QCOMPARE(made["isBookable"], true);
        }
        const Json setup = _s.request("GET", "/api/practice/setup", nullptr, _owner);
        // The step is found by its position, so adding or moving a set-up step before it breaks
        // this check.
        QCOMPARE(setup["steps"][1]["done"], true);
    }

    // What people ask for on the practice's page reaches the booking list with the sync,
    // once, and is accepted as any other request.
    void websiteRequestsArriveWithTheSync() {
        verified(true);
        // The sync takes the website's bookings from this file. Truncating it leaves just the one
        // booking below, for this session's own organization.
        QFile seed(_s.seedPath());
        QVERIFY(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seed.write(QByteArray::fromStdString(Json{
            {"bookings",
             {{{"organizationId", _s.organizationId.toStdString()},
               {"id", "web-501"},
               {"payload",
                {{"patientName", "Joy Ade"},
                 {"phone", "0700111222"},
                 {"scheduledFor", "2030-01-02"},
                 {"reason", "Dental check"}}}}}}}.dump()));
        // Closing writes out what is still buffered; the sync must find the whole JSON.
        seed.close();
        // Picks out the website's booking by its id, as the list also holds the requests that
        // earlier slots made. Those without such an id fall back to an empty text and are passed
        // over.
        const auto fromWebsite = [&] {
            Json found = Json::array();
            const Json list = _s.request("GET", "/api/practice/booking-requests", nullptr, _staff);
            for (const Json& b : list["data"])
                if (b.value("cloudAppointmentId", "") == "web-501")
                    found.push_back(b);
            return found;
        };
        // Nothing arrives before the sync is run.
        QCOMPARE(fromWebsite().size(), 0u);
        QCOMPARE(_s.request("POST", "/api/desktop/sync/run")["bookings"], Json(1));
        Json found = fromWebsite();
        QCOMPARE(found.size(), 1u);
        // The website's fields come out under the booking list's names: patientName as name,
        // reason as serviceName, scheduledFor as preferredDate. The date is only a wish, so
        // accepting the request still sends its own time.
        QCOMPARE(found[0]["name"], Json("Joy Ade"));
        QCOMPARE(found[0]["phone"], Json("0700111222"));
        QCOMPARE(found[0]["serviceName"], Json("Dental check"));
        QCOMPARE(found[0]["preferredDate"], Json("2030-01-02"));
        QCOMPARE(found[0]["status"], Json("NEW"));
        // The file is unchanged, so the second run meets the same booking again and must not add
        // it twice.
        _s.request("POST", "/api/desktop/sync/run");
        QCOMPARE(fromWebsite().size(), 1u);
        // Accepted by the receptionist this time, so this step is not the owner's alone.
        const Json accepted = _s.request("POST",
                                         "/api/practice/booking-requests/" +
                                             QString::fromStdString(found[0]["id"]) + "/accept",
                                         {{"scheduledFor", inDays(6)}}, _staff);
        QCOMPARE(accepted["request"]["status"], Json("BOOKED"));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below for Q_OBJECT to
// link.
QTEST_MAIN(TestPracticeService)
#include "test_practice_service.moc"
