// The appointments queue: the list by site, department and status with the records it names,
// and the status steps (a pending booking counts as requested; a cancellation frees its slot).
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

// Books appointments with two doctors at two sites and checks what the list returns, which status
// steps are accepted and that a cancelled slot can be taken again. Departments, doctors, the
// second site and the patient are made once in initTestCase; book() adds appointments to them, and
// refusal() turns a thrown ApiException into a status and message to compare. The slots share one
// running service, so bookings from an earlier one are still listed in a later one.
class TestAppointmentsQueue : public QObject {
    Q_OBJECT

    ServiceSession _s;
    Json _opd, _eye, _kato, _auma, _patient;
    QString _branch, _security;
    // Hour of the next booking made by book(), which raises it each time. Hours past 23 make an
    // invalid QTime, so there is room for 16 bookings from 8 onwards.
    int _hour = 8;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    static std::string utc(const QDateTime& local) {
        return local.toUTC().toString(Qt::ISODateWithMs).toStdString();
    }
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        // The 200 only stands for "nothing was thrown"; it is not read from a reply.
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    Json book(const Json& provider, const QString& site, const std::string& status = "PENDING",
              const std::string& type = "IN_PERSON") {
        // All bookings are for the same patient on the same day, so each takes its own hour:
        // overlapping ones would be refused. The rising hour also makes booking order the same as
        // time order.
        const QDateTime at(QDate::currentDate().addDays(3), QTime(_hour++, 0));
        return _s.request("POST", "/api/appointments",
                          {{"patientId", _patient["id"]},
                           {"siteId", site.toStdString()},
                           {"providerId", provider["id"]},
                           {"scheduledFor", utc(at)},
                           {"appointmentType", type},
                           {"status", status}});
    }
    QStringList ids(const QString& query) {
        // Keeps the order of the reply, so comparing with a list of ids checks the sorting as well
        // as the filter.
        QStringList out;
        const Json reply = _s.request("GET", "/api/appointments?" + query);
        for (const auto& a : reply["data"])
            out << id(a);
        return out;
    }
    // The department is set here and book() sends none, so the department filter finds an
    // appointment through its provider.
    Json provider(const std::string& name, const Json& dep) {
        return _s.request("POST", "/api/admin/providers",
                          {{"displayName", name},
                           {"providerType", "DOCTOR"},
                           {"departmentId", dep["id"]},
                           {"specialtyId", ""},
                           {"siteId", _s.siteId.toStdString()},
                           {"organizationId", nullptr}});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _opd = _s.request("POST", "/api/departments", {{"name", "Outpatients"}, {"code", "OPD"}});
        _eye = _s.request("POST", "/api/departments", {{"name", "Eye clinic"}, {"code", "EYE"}});
        _kato = provider("Dr. Kato", _opd);
        _auma = provider("Dr. Auma", _eye);
        _branch = id(_s.request("POST", "/api/sites", {{"name", "Branch"}, {"code", "BR"}}));
        _patient =
            _s.request("POST", "/api/patients", {{"firstName", "Sara"}, {"lastName", "Apio"}});
        _security = _s.signIn("SECURITY");
    }

    void theListFiltersAndNamesItsRecords() {
        const Json here = book(_kato, _s.siteId);
        const Json eye = book(_auma, _s.siteId, "CONFIRMED");
        const Json there = book(_kato, _branch);
        const Json video = book(_kato, _s.siteId, "CONFIRMED", "VIDEO");
        const QString site = "site_id=" + _s.siteId;
        // Booked at 8, 9 and 11 o'clock; the 10 o'clock one is at the branch and must not appear.
        QCOMPARE(ids(site), QStringList({id(here), id(eye), id(video)}));
        QCOMPARE(ids("site_id=" + _branch), QStringList({id(there)}));
        QCOMPARE(ids(site + "&department_id=" + id(_eye)), QStringList({id(eye)}));
        // A pending booking is a requested one to the queue.
        QCOMPARE(ids(site + "&status=REQUESTED"), QStringList({id(here)}));
        // Either filter alone would return two rows: CONFIRMED matches eye and video, Outpatients
        // matches here and video. Only video passes both.
        QCOMPARE(ids(site + "&status=CONFIRMED&department_id=" + id(_opd)),
                 QStringList({id(video)}));

        const Json list = _s.request("GET", "/api/appointments?" + site);
        const Json first = list["data"][0];
        QCOMPARE(first["provider"]["displayName"], Json("Dr. Kato"));
        QCOMPARE(first["department"]["name"], Json("Outpatients"));
        QVERIFY(!first["site"]["name"].get<std::string>().empty());
        QCOMPARE(first["patient"]["firstName"], Json("Sara"));
        QVERIFY(!first.contains("telemedPayment"));
        // Index 2 is the video booking, the third at this site. The in-person one at index 0
        // carries no payment at all.
        QCOMPARE(list["data"][2]["telemedPayment"]["status"], Json("REQUIRED"));
        QCOMPARE(refusal("GET", "/api/appointments?" + site, nullptr, _security).first, 403);
        // The queue's page is the queue staff's too.
        QCOMPARE(refusal("GET", "/api/appointments?" + site, nullptr, _s.signIn("DOCTOR")).first,
                 200);
    }

    void statusStepsAndTheirRefusals() {
        const Json a = book(_kato, _s.siteId);
        const QString path = "/api/appointments/" + id(a) + "/status";
        QCOMPARE(_s.request("PATCH", path, {{"status", "CONFIRMED"}})["status"], Json("CONFIRMED"));
        QCOMPARE(_s.request("PATCH", path, {{"status", "NO_SHOW"}})["status"], Json("NO_SHOW"));
        // NO_SHOW is final for this step, and the message names the status that blocks it.
        const auto [status, message] = refusal("PATCH", path, {{"status", "COMPLETED"}});
        QCOMPARE(status, 409);
        QVERIFY(message.contains("NO_SHOW"));
        // This booking has the latest hour at the site so far, so back() is the same appointment,
        // and its status survived the refusal.
        QCOMPARE(
            _s.request("GET", "/api/appointments?site_id=" + _s.siteId)["data"].back()["status"],
            Json("NO_SHOW"));

        const Json b = book(_kato, _s.siteId);
        const QString other = "/api/appointments/" + id(b) + "/status";
        // A requested appointment is never a no-show.
        QCOMPARE(refusal("PATCH", other, {{"status", "NO_SHOW"}}).first, 409);
        // These bodies are wrong in themselves and get 400, whereas a known status that the
        // current one does not allow gets 409. REQUESTED works as a filter but cannot be set.
        const QList<std::pair<const char*, Json>> bad{
            {"no body", nullptr},
            {"no status", Json::object()},
            {"unknown", {{"status", "LOST"}}},
            {"a number", {{"status", 3}}},
            {"back to requested", {{"status", "REQUESTED"}}}};
        for (const auto& [what, body] : bad)
            QVERIFY2(refusal("PATCH", other, body).first == 400, what);
        QCOMPARE(refusal("PATCH", "/api/appointments/nope/status", {{"status", "CONFIRMED"}}).first,
                 404);
        QCOMPARE(refusal("PATCH", other, {{"status", "CONFIRMED"}}, _security).first, 403);
        // A pending booking may go straight to COMPLETED. It also shows that none of the refusals
        // above moved it.
        QCOMPARE(_s.request("PATCH", other, {{"status", "COMPLETED"}})["status"],
                 Json("COMPLETED"));
    }

    void aCancellationFreesTheSlot() {
        const QString pid = id(_kato);
        // Five days ahead keeps clear of book(), which fills the day three days ahead for the same
        // patient.
        const QDateTime day(QDate::currentDate().addDays(5), QTime(0, 0));
        // Qt numbers Monday 1 to Sunday 7, while the service counts from 0, so % 7 turns Sunday
        // into 0 and leaves the other days alone.
        _s.request("POST", "/api/admin/providers/" + pid + "/schedules",
                   {{"dayOfWeek", day.date().dayOfWeek() % 7},
                    {"startTime", "08:00"},
                    {"endTime", "09:00"},
                    {"slotMinutes", 30}});
        _s.request("POST", "/api/admin/providers/" + pid + "/generate-slots",
                   {{"startDate", utc(day)}, {"endDate", utc(day.addDays(1))}});
        // 8 * 3600 seconds after midnight is 08:00, the first of the two half-hour slots generated
        // for that day.
        const Json body = {{"patientId", _patient["id"]},
                           {"siteId", _s.siteId.toStdString()},
                           {"providerId", _kato["id"]},
                           {"scheduledFor", utc(day.addSecs(8 * 3600))},
                           {"appointmentType", "IN_PERSON"}};
        const Json a = _s.request("POST", "/api/appointments", body);
        QVERIFY(a.contains("slotId"));
        QCOMPARE(refusal("POST", "/api/appointments", body).first, 409);
        _s.request("PATCH", "/api/appointments/" + id(a) + "/status", {{"status", "CANCELLED"}});
        // The same slotId shows that the freed slot was reused, not that the booking went through
        // without one.
        QCOMPARE(_s.request("POST", "/api/appointments", body)["slotId"], a["slotId"]);
    }
};

QTEST_GUILESS_MAIN(TestAppointmentsQueue)
#include "test_appointments_queue.moc"
