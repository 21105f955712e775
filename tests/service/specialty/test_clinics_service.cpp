// The specialty clinics' records in the real service: dental charges to a visit's invoice,
// assessments, pregnancies and vaccinations.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QDateTime>
#include <QtTest>

// Takes each specialty clinic's records through their life in the real service: a dental entry
// from plan to invoice, scored assessments, a pregnancy from registration to postnatal contacts,
// and a child's vaccine doses. Each slot switches on the services it needs as the administrator,
// makes its own patients, then acts with the tokens signed in at the start. In these checks 400
// marks bad input, 403 a role without the right, and 409 a step the present state does not allow.
// Dates are counted from today, so the expected schedules move with the clock.
class TestClinicsService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _dentist, _cashier, _doctor, _midwife, _nurse;

    // Returns the status of the refusal, or 200 when the request went through. The message is
    // written only on a refusal, so a string used twice keeps its older text after a success.
    int refused(const QString& method, const QString& path, const Json& body,
                const QString& token = {}, QString* message = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }

    // Acts as the administrator. Switching on a service that is already on is accepted, which lets
    // several slots ask for the same one.
    void enable(const char* key) {
        _s.request("POST", "/api/specialty/enable",
                   {{"specialty", key},
                    {"enabled", true},
                    {"reviewerName", "Dr. Okello"},
                    {"reason", "Minute 9"}});
    }

    // Fields in extra are merged over the two names and win where a key repeats; passing an email,
    // for example, simply adds it.
    Json patient(const std::string& first, Json extra = Json::object()) {
        Json body = {{"firstName", first}, {"lastName", "Achieng"}};
        body.update(extra);
        return _s.request("POST", "/api/patients", body);
    }

    // Expects the id to be a JSON string; a missing or numeric one throws instead of giving an
    // empty id.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Gives a calendar day relative to today in ISO form: day(0) is today, day(-1) yesterday and
    // day(1) tomorrow.
    static std::string day(int offset) {
        return QDate::currentDate().addDays(offset).toString(Qt::ISODate).toStdString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _dentist = _s.signIn(QStringLiteral("DENTIST"));
        _cashier = _s.signIn(QStringLiteral("CASHIER"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _midwife = _s.signIn(QStringLiteral("MIDWIFE"));
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY(!_dentist.isEmpty() && !_cashier.isEmpty() && !_doctor.isEmpty() &&
                !_midwife.isEmpty() && !_nurse.isEmpty());
    }

    // An entry moves from planned to completed, then its charge is requested and at last posted. A
    // step taken early or repeated gives 409, and the slot tries such steps between the valid
    // ones.
    void dentalTreatmentIsChargedToTheVisitsInvoice() {
        const Json p = patient("Dental");
        const QString pid = id(p);
        const Json entry = {{"patientId", p["id"]},       {"tooth", "16"},
                            {"finding", "CARIES"},        {"planStatus", "PLANNED"},
                            {"procedureName", "Filling"}, {"serviceCatalogId", nullptr},
                            {"visitId", nullptr}};
        // Expects DENTAL to be still off, so this slot must run before any other that switches it
        // on. The same body is then refused to the nurse with 403, once the switch no longer
        // stands in the way.
        QCOMPARE(refused("POST", "/api/specialty/dental/entries", entry, _dentist), 409);
        enable("DENTAL");
        QCOMPARE(refused("POST", "/api/specialty/dental/entries", entry, _nurse), 403);

        const Json catalogue = _s.request("GET", "/api/service-catalog");
        Json filling;
        for (const auto& s : catalogue["data"])
            if (s["name"] == Json("Tooth filling"))
                filling = s;
        // If the catalogue has no service of that name, filling is still null and the test stops
        // here, rather than later on an entry without a price.
        QCOMPARE(filling["price"], Json(60000.0));

        // Tooth 19 is refused as well as an empty one, so the number is checked against valid
        // teeth and not just for being there.
        for (const auto& [key, value] : std::vector<std::pair<const char*, Json>>{
                 {"tooth", "19"}, {"tooth", ""}, {"finding", "ROTTEN"}, {"procedureName", " "}}) {
            Json bad = entry;
            bad[key] = value;
            QCOMPARE(refused("POST", "/api/specialty/dental/entries", bad, _dentist), 400);
        }
        const Json visit = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        // The visit is left null on purpose in this entry, so that the charge request further down
        // has to name it.
        Json planned = entry;
        planned["serviceCatalogId"] = filling["id"];
        const Json e = _s.request("POST", "/api/specialty/dental/entries", planned, _dentist);
        Json finding = entry;
        finding["tooth"] = "21";
        finding["planStatus"] = "FINDING";
        // A mere finding needs no procedure, whereas a blank procedure name on a planned entry was
        // refused above.
        finding["procedureName"] = nullptr;
        const Json f = _s.request("POST", "/api/specialty/dental/entries", finding, _dentist);
        const QString ep = "/api/specialty/dental/entries/" + id(e);
        // A finding holds no planned treatment, so there is nothing to complete.
        QCOMPARE(refused("POST", "/api/specialty/dental/entries/" + id(f) + "/complete", nullptr,
                         _dentist),
                 409);
        QCOMPARE(refused("POST", ep + "/request-charge", {{"visitId", visit["id"]}}, _dentist),
                 409); // not completed yet
        _s.request("POST", ep + "/complete", nullptr, _dentist);
        // Read with the nurse's token: she may see the dental record although she could not add to
        // it.
        const Json rec =
            _s.request("GET", "/api/specialty/dental/patients/" + pid, nullptr, _nurse);
        QCOMPARE(rec["chart"]["16"]["planStatus"], Json("COMPLETED"));
        QCOMPARE(rec["plan"].size(), 1u);
        QCOMPARE(rec["history"].size(), 1u);

        const Json visits =
            _s.request("GET", "/api/specialty/patients/" + pid + "/visits", nullptr, _dentist);
        QCOMPARE(visits["data"][0]["hasOpenInvoice"], Json(false));
        // Neither the body nor the entry names a visit, so the charge has nowhere to go. In the
        // next slot the entry was saved with its visit, and the same empty body is enough.
        QCOMPARE(refused("POST", ep + "/request-charge", Json::object(), _dentist), 400);
        _s.request("POST", ep + "/request-charge", {{"visitId", visit["id"]}}, _dentist);
        // The first request already put the charge in the queue; a second must not bill the
        // treatment twice.
        QCOMPARE(refused("POST", ep + "/request-charge", {{"visitId", visit["id"]}}, _dentist),
                 409);

        // The dentist asks for a charge but may neither see the queue nor post from it; both
        // belong to the cashier.
        QCOMPARE(refused("GET", "/api/specialty/dental/charges", nullptr, _dentist), 403);
        QCOMPARE(refused("POST", ep + "/post-charge", nullptr, _dentist), 403);
        const Json queue = _s.request("GET", "/api/specialty/dental/charges", nullptr, _cashier);
        QCOMPARE(queue["data"].size(), 1u);
        QCOMPARE(queue["data"][0]["serviceName"], Json("Tooth filling"));
        QCOMPARE(queue["data"][0]["price"], Json(60000.0));
        QString why;
        // A charge that cannot be posted stays in the queue: once the invoice exists, posting
        // succeeds without a new request.
        QCOMPARE(refused("POST", ep + "/post-charge", nullptr, _cashier, &why), 409);
        QCOMPARE(why, QStringLiteral("The visit has no open invoice to post the charge to."));

        const Json inv =
            _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", visit["id"]}});
        // The flag the dentist reads follows the invoice opened on this very visit.
        QCOMPARE(_s.request("GET", "/api/specialty/patients/" + pid + "/visits", nullptr,
                            _dentist)["data"][0]["hasOpenInvoice"],
                 Json(true));
        _s.request("POST", ep + "/post-charge", nullptr, _cashier);
        // Posting again is refused, and the total below stays at 60000, the price of one filling.
        QCOMPARE(refused("POST", ep + "/post-charge", nullptr, _cashier), 409);
        const Json billed = _s.request("GET", "/api/invoices/" + id(inv));
        QCOMPARE(billed["totalAmount"], Json(60000.0));
        // The invoice line is put together from the service's name and the entry's tooth number.
        QCOMPARE(billed["items"][0]["description"], Json("Tooth filling (tooth 16)"));
        QCOMPARE(
            _s.request("GET", "/api/specialty/dental/charges", nullptr, _cashier)["data"].size(),
            0u);
        QCOMPARE(_s.request("GET", "/api/specialty/dental/patients/" + pid, nullptr,
                            _dentist)["history"][0]["chargeStatus"],
                 Json("POSTED"));
    }

    // The queue is the cashier's own site's: a query names no other, and another site's charge
    // is not posted from this desk.
    void theChargeQueueIsTheCashiersSites() {
        enable("DENTAL");
        const QString b =
            id(_s.request("POST", "/api/sites", {{"name", "Branch"}, {"code", "BR"}}));
        const QString cashierB = _s.signIn(QStringLiteral("CASHIER"), {}, b);
        QVERIFY(!cashierB.isEmpty());
        const Json catalogue = _s.request("GET", "/api/service-catalog");
        // Stays null if the catalogue has no such service, and the entry below would then carry no
        // priced service.
        Json filling;
        for (const auto& s : catalogue["data"])
            if (s["name"] == Json("Tooth filling"))
                filling = s;
        const Json p = patient("Queue");
        const Json visit = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        // The invoice is opened ahead of the charge, so that the branch cashier's refusal below
        // cannot be put down to a missing one.
        _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", visit["id"]}});
        const Json e = _s.request("POST", "/api/specialty/dental/entries",
                                  {{"patientId", p["id"]},
                                   {"tooth", "36"},
                                   {"finding", "CARIES"},
                                   {"planStatus", "PLANNED"},
                                   {"procedureName", "Filling"},
                                   {"serviceCatalogId", filling["id"]},
                                   {"visitId", visit["id"]}},
                                  _dentist);
        const QString ep = "/api/specialty/dental/entries/" + id(e);
        _s.request("POST", ep + "/complete", nullptr, _dentist);
        // The body may be empty because the entry already names its visit.
        _s.request("POST", ep + "/request-charge", Json::object(), _dentist);

        // Counts the rows a token sees in the queue, with an optional query that brings its own
        // question mark.
        auto queued = [&](const QString& token, const QString& query = {}) {
            return _s
                .request("GET", "/api/specialty/dental/charges" + query, nullptr, token)["data"]
                .size();
        };
        struct Case {
            const char* who;
            QString token, query;
            std::size_t rows;
        };
        // The only waiting charge is at A; the one from the slot before has left the queue by
        // being posted. The token's site decides in each case: the cashier at A sees 1 even when
        // naming B, the cashier at B sees 0 even when naming A. The administrator's query is
        // ignored too, or naming B would give 0.
        for (const auto& c :
             std::vector<Case>{{"cashier at A", _cashier, {}, 1},
                               {"cashier at A naming B", _cashier, "?siteId=" + b, 1},
                               {"cashier at B", cashierB, {}, 0},
                               {"cashier at B naming A", cashierB, "?siteId=" + _s.siteId, 0},
                               {"administrator naming B", _s.adminToken, "?siteId=" + b, 1}})
            QVERIFY2(queued(c.token, c.query) == c.rows, c.who);
        QString why;
        QCOMPARE(refused("POST", ep + "/post-charge", nullptr, cashierB, &why), 409);
        QCOMPARE(why, QStringLiteral("This charge waits at another site's cashier desk."));
        const Json still =
            _s.request("GET", "/api/specialty/dental/patients/" + id(p), nullptr, _dentist);
        // The refused posting must leave the charge as requested, so that the cashier at A can
        // still post it.
        QCOMPARE(still["history"][0]["chargeStatus"], Json("REQUESTED"));
        _s.request("POST", ep + "/post-charge", nullptr, _cashier);
        QCOMPARE(queued(_cashier), 0u);
    }

    // Saves one template's data after another and checks the risk level and the number of flags
    // that come back.
    void assessmentsCheckRequiredFieldsAndFlagRisk() {
        enable("MENTAL_HEALTH");
        enable("NUTRITION");
        const Json p = patient("Assess");
        const Json tpl =
            _s.request("GET", "/api/specialty/templates?specialty=MENTAL_HEALTH", nullptr, _doctor);
        QCOMPARE(tpl["data"][0]["key"], Json("phq9"));
        // This slot does not switch EYE on, so its templates are refused by the switch and not by
        // the doctor's rights.
        QCOMPARE(refused("GET", "/api/specialty/templates?specialty=EYE", nullptr, _doctor), 409);
        QString why;
        // A final record needs the score, and the one field sent here is not it. The message names
        // the missing field by its label, not by its key.
        QCOMPARE(refused("POST", "/api/specialty/records",
                         {{"patientId", p["id"]},
                          {"templateKey", "phq9"},
                          {"data", {{"notes", "x"}}},
                          {"status", "FINAL"}},
                         _doctor, &why),
                 400);
        QCOMPARE(why, QStringLiteral("Fill in the required fields: PHQ-9 score (0-27)."));
        struct Case {
            const char* tpl;
            Json data;
            const char* risk;
            std::size_t flags;
        };
        // Numbers are sent as text. A phq9 score of 22 gives HIGH, and with the self-harm answer
        // it raises two flags; 12 gives MODERATE with one flag, and 3 gives LOW with none. For
        // muac the scale runs the other way: 11 is HIGH and 12 is only MODERATE.
        const std::vector<Case> cases = {
            {"phq9", {{"score", "22"}, {"selfHarm", true}}, "HIGH", 2},
            {"phq9", {{"score", "12"}}, "MODERATE", 1},
            {"phq9", {{"score", "3"}, {"selfHarm", false}}, "LOW", 0},
            {"muac", {{"muac", "11"}}, "HIGH", 1},
            {"muac", {{"muac", "12"}, {"appetite", "Passed"}}, "MODERATE", 1},
        };
        for (const auto& c : cases) {
            const Json saved = _s.request("POST", "/api/specialty/records",
                                          {{"patientId", p["id"]},
                                           {"templateKey", c.tpl},
                                           {"data", c.data},
                                           {"status", "FINAL"}},
                                          _doctor);
            QCOMPARE(saved["riskLevel"], Json(c.risk));
            QCOMPARE(saved["flags"].size(), c.flags);
        }
        // A value that is not a number is refused even though this record is not marked final.
        QCOMPARE(
            refused("POST", "/api/specialty/records",
                    {{"patientId", p["id"]}, {"templateKey", "muac"}, {"data", {{"muac", "x"}}}},
                    _doctor),
            400);
        // Scores as typed only: strtod read "0x16" as 22, a high-risk score.
        for (const char* typed : {"0x16", "2.2e1", "+22", "inf", "2 2"})
            QCOMPARE(
                refused(
                    "POST", "/api/specialty/records",
                    {{"patientId", p["id"]}, {"templateKey", "phq9"}, {"data", {{"score", typed}}}},
                    _doctor),
                400);
        // A nurse reads nutrition and mental health; the list holds both services' records.
        const Json listed =
            _s.request("GET", "/api/specialty/patients/" + id(p) + "/records", nullptr, _nurse);
        // The patient is new, so five saved cases must give exactly five records; a refused one
        // that had been stored would show up here.
        QCOMPARE(listed["records"].size(), cases.size());
        QCOMPARE(refused("GET", "/api/specialty/patients/" + id(p) + "/records", nullptr, _cashier),
                 403);
    }

    // Follows one pregnancy from registration through its contacts to delivery, which closes what
    // is left of the old schedule and opens the postnatal one.
    void pregnancyContactsAndDelivery() {
        enable("ANC");
        const Json p = patient("Mother", {{"email", "mother@example.org"}});
        const QString base = "/api/specialty/anc/";
        // Four days that cannot start a pregnancy: none at all, tomorrow, one day more than 42
        // weeks ago (42 * 7 + 1 = 295 days), and a date the calendar does not have.
        for (const auto& lmp : {std::string(), day(1), day(-42 * 7 - 1), std::string("2025-02-30")})
            QCOMPARE(refused("POST", base + "pregnancies", {{"patientId", p["id"]}, {"lmp", lmp}},
                             _midwife),
                     400);
        const std::string lmp = day(-100);
        const Json preg = _s.request("POST", base + "pregnancies",
                                     {{"patientId", p["id"]}, {"lmp", lmp}}, _midwife);
        // The due date lies 280 days after the last period: 100 days ago plus 280 is 180 days from
        // today.
        QCOMPARE(preg["edd"], Json(day(180)));
        // A patient has one open pregnancy at a time; the last request of this slot shows that
        // delivery lifts the bar.
        QCOMPARE(
            refused("POST", base + "pregnancies", {{"patientId", p["id"]}, {"lmp", lmp}}, _midwife),
            409);
        Json rec = _s.request("GET", base + "patients/" + id(p), nullptr, _midwife);
        QCOMPARE(rec["visits"].size(), 8u);
        // The second contact falls 140 days after the last period, so 40 days from now. It is set
        // for nine in the morning local time and stored as UTC with milliseconds, hence the
        // conversion.
        QCOMPARE(QString::fromStdString(rec["visits"][1]["scheduledFor"].get<std::string>()),
                 QDateTime(QDate::currentDate().addDays(40), QTime(9, 0))
                     .toUTC()
                     .toString("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        // Booking a contact: the appointment, and a reminder only with the patient's consent.
        _s.request("POST", "/api/patients/" + id(p) + "/reminder-consent",
                   {{"channel", "EMAIL"}, {"granted", true}});
        const QString second = base + "visits/" + id(rec["visits"][1]);
        QCOMPARE(refused("POST", base + "visits/" + id(rec["visits"][0]) + "/book", Json::object(),
                         _midwife),
                 409); // its day has passed
        const Json booked = _s.request("POST", second + "/book", Json::object(), _midwife);
        // The reminder is queued because consent was given just before; the vaccination slot books
        // without consent and gets false.
        QCOMPARE(booked["reminderQueued"], Json(true));
        QCOMPARE(refused("POST", second + "/book", Json::object(), _midwife), 409);
        const Json appts = _s.request("GET", "/api/appointments?patientId=" + id(p));
        // The second booking was refused, so only one appointment may exist for this patient, who
        // had none before.
        QCOMPARE(appts["data"].size(), 1u);
        QCOMPARE(appts["data"][0]["id"], booked["appointmentId"]);

        // A normal reading with no danger signs advises no referral; attending also uses the
        // contact up, so the next attempt gives 409.
        const Json normal = _s.request(
            "POST", second + "/attend",
            {{"findings", {{"systolic", 118}, {"diastolic", 76}}}, {"dangerSigns", Json::array()}},
            _midwife);
        QCOMPARE(normal["referralAdvised"], Json(false));
        QCOMPARE(refused("POST", second + "/attend", {{"findings", Json::object()}}, _midwife),
                 409);
        const QString third = base + "visits/" + id(rec["visits"][2]);
        // Pressures sent as text must be plain digits: hexadecimal, exponent and comma forms are
        // refused along with words. None of these attempts marks the contact as attended, since
        // the valid one after them goes through.
        for (const char* typed : {"high", "0x96", "1.5e2", "150,0"})
            QCOMPARE(
                refused("POST", third + "/attend", {{"findings", {{"systolic", typed}}}}, _midwife),
                400);
        // The pressure alone is enough to advise a referral, as the list of danger signs is empty.
        // This contact was never booked, so attending does not depend on a booking.
        const Json high = _s.request(
            "POST", third + "/attend",
            {{"findings", {{"systolic", 150}, {"diastolic", 95}}}, {"dangerSigns", Json::array()}},
            _midwife);
        QCOMPARE(high["referralAdvised"], Json(true));

        const QString deliver = base + "pregnancies/" + id(preg) + "/deliver";
        // Tomorrow is refused and today accepted, so a delivery can be recorded on its own day but
        // not in advance.
        QCOMPARE(refused("POST", deliver, {{"deliveredOn", day(1)}}, _midwife), 400);
        _s.request("POST", deliver, {{"deliveredOn", day(0)}}, _midwife);
        QCOMPARE(refused("POST", deliver, {{"deliveredOn", day(0)}}, _midwife), 409);
        // The record is read again, because the earlier copy still shows the state before the
        // delivery.
        rec = _s.request("GET", base + "patients/" + id(p), nullptr, _midwife);
        QCOMPARE(rec["pregnancies"][0]["status"], Json("DELIVERED"));
        QStringList postnatal;
        int closed = 0;
        for (const auto& v : rec["visits"]) {
            // Keeps only the first ten characters, the date part of the stored UTC time.
            if (v["visitType"] == Json("POSTNATAL"))
                postnatal << QString::fromStdString(v["scheduledFor"].get<std::string>()).left(10);
            // The comparison counts as 1 or 0, so the sum is the number of closed contacts.
            closed += v["status"] == Json("CLOSED");
        }
        QCOMPARE(closed, 6); // the eight less the two attended
        QStringList expected;
        // Postnatal contacts come 1, 3, 7 and 42 days after delivery, in that order. The expected
        // day is cut out after the change to UTC, because nine in the morning local time can still
        // be the day before in UTC: at ten hours ahead it is 23:00.
        for (int d : {1, 3, 7, 42})
            expected << QDateTime(QDate::currentDate().addDays(d), QTime(9, 0))
                            .toUTC()
                            .toString(Qt::ISODate)
                            .left(10);
        QCOMPARE(postnatal, expected);
        // A new pregnancy may be registered once the last one is closed.
        _s.request("POST", base + "pregnancies", {{"patientId", p["id"]}, {"lmp", day(-10)}},
                   _midwife);
    }

    // Checks the due list worked out from the date of birth, then records and books doses against
    // it.
    void childsScheduleAndDoses() {
        enable("VACCINATION");
        const Json child = patient("Child", {{"dob", day(-50)}});
        const QString path = "/api/specialty/vaccinations/patients/" + id(child);
        Json rec = _s.request("GET", path, nullptr, _nurse);
        // The note appears when there is no date of birth to reckon from, as the last patient in
        // this slot shows.
        QVERIFY(!rec.contains("note"));
        // Holds rec by reference, so after rec is loaded again the same call reads the new list. A
        // dose that is not listed gives a null value, and the comparison on its fields then fails.
        auto row = [&](const char* code, int dose) {
            for (const auto& r : rec["due"])
                if (r["vaccineCode"] == Json(code) && r["dose"] == Json(dose))
                    return r;
            return Json();
        };
        // BCG falls due on the day of birth, 50 days ago for this child, and is therefore overdue
        // by now.
        QCOMPARE(row("BCG", 1)["dueOn"], Json(day(-50)));
        QCOMPARE(row("BCG", 1)["status"], Json("OVERDUE"));
        QCOMPARE(row("MR", 1)["status"], Json("DUE"));
        const Json dose = {{"patientId", child["id"]},
                           {"vaccineCode", "BCG"},
                           {"dose", 1},
                           {"batchNumber", "B-77"},
                           {"administeredOn", day(0)}};
        // Each pass spoils one field of a valid dose: a batch number of blanks, a day that has not
        // come yet, and a dose number the schedule does not have.
        for (const auto& [key, value] : std::vector<std::pair<const char*, Json>>{
                 {"batchNumber", "  "}, {"administeredOn", day(1)}, {"dose", 9}}) {
            Json bad = dose;
            bad[key] = value;
            QCOMPARE(refused("POST", "/api/specialty/vaccinations", bad, _nurse), 400);
        }
        QCOMPARE(refused("POST", "/api/specialty/vaccinations", dose,
                         _s.signIn(QStringLiteral("CONSULTANT"))),
                 403); // reads only
        _s.request("POST", "/api/specialty/vaccinations", dose, _nurse);
        // The same dose of the same vaccine is recorded once per patient.
        QCOMPARE(refused("POST", "/api/specialty/vaccinations", dose, _nurse), 409);
        // A booking takes a full UTC time, whereas a given dose takes only a day.
        const std::string tomorrow =
            QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODateWithMs).toStdString();
        const Json booked = _s.request("POST", "/api/specialty/vaccinations/book",
                                       {{"patientId", child["id"]},
                                        {"vaccineCode", "MR"},
                                        {"dose", 1},
                                        {"scheduledFor", tomorrow}},
                                       _nurse);
        QCOMPARE(booked["reminderQueued"], Json(false)); // no consent
        // Loaded again so that row sees the dose just given and the appointment just booked.
        rec = _s.request("GET", path, nullptr, _nurse);
        QCOMPARE(row("BCG", 1)["status"], Json("GIVEN"));
        QCOMPARE(row("BCG", 1)["batchNumber"], Json("B-77"));
        // The booked dose carries its appointment's id in the due list, which ties the schedule to
        // the calendar.
        QCOMPARE(row("MR", 1)["appointmentId"], booked["appointmentId"]);

        // A dose is not dated before the patient was born; the birth day itself is a day.
        const Json baby = patient("Baby", {{"dob", day(-10)}});
        // Leaves the day out; each case below adds its own.
        const Json first = {
            {"patientId", baby["id"]}, {"vaccineCode", "OPV"}, {"dose", 1}, {"batchNumber", "P-1"}};
        // The first date is one day before the birth and marks the exact limit; the other lies
        // years earlier. Both messages must name the patient's own date of birth.
        for (const std::string& on : {day(-11), std::string("2001-01-01")}) {
            Json bad = first;
            bad["administeredOn"] = on;
            QString why;
            QCOMPARE(refused("POST", "/api/specialty/vaccinations", bad, _nurse, &why), 400);
            QCOMPARE(why, "The day of the dose cannot be before the patient's date of birth (" +
                              QString::fromStdString(day(-10)) + ").");
        }
        const QString babyPath = "/api/specialty/vaccinations/patients/" + id(baby);
        const Json unchanged = _s.request("GET", babyPath, nullptr, _nurse);
        // None of the refused doses may have been stored, so no row counts as given.
        for (const auto& r : unchanged["due"])
            QVERIFY(r["status"] != Json("GIVEN"));
        // The limit includes the day of birth itself: a dose on day(-10) is accepted where
        // day(-11) was not.
        Json onBirthDay = first;
        onBirthDay["administeredOn"] = day(-10);
        QCOMPARE(_s.request("POST", "/api/specialty/vaccinations", onBirthDay, _nurse)["status"],
                 Json("GIVEN"));

        // Without a date of birth the vaccines are still listed, but with no due date, and the
        // note is there.
        const Json noDob = patient("Nodate");
        const Json none =
            _s.request("GET", "/api/specialty/vaccinations/patients/" + id(noDob), nullptr, _nurse);
        QVERIFY(none.contains("note"));
        QVERIFY(none["due"][0]["dueOn"].is_null());
    }
};

QTEST_MAIN(TestClinicsService)
#include "test_clinics_service.moc"
