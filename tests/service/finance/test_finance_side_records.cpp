// The records the finance side pages write keep their forms' keys only: an internal or
// external referral, an incident and a critical limit name stored sites, patients and
// departments, take their words from their lists and start in their first status. Their lists
// refuse counts that are no numbers.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Posts the bodies of the side pages' forms, first as they are and then with one key changed, and
// checks the stored record or the exact refusal. The body helpers give a valid form, with()
// changes, adds or drops a key, and the tables of the _data slots feed one changed key per row to
// the slot of the same name. Where a post is refused, the matching list is counted before and
// after, so a refusal that still stored a row fails. The slots share one session and the patient,
// site and department made in initTestCase, which the referral bodies read.
class TestFinanceSideRecords : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Tokens of the two roles: the nurse posts referrals and incidents, the site administrator
    // saves limits.
    QString _nurse, _siteAdmin;
    // Whole answers of the create calls, kept for their ids. They are empty until initTestCase has
    // run.
    Json _patient, _east, _department;

    // Returns 200 with an empty message when nothing was thrown, so an accepted body fails both
    // the status and the message check. The token has no default: each caller states whose role it
    // tests.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // Counts the rows the list answers with. It is meant for comparing before with after, since
    // earlier slots have already stored records in the same lists.
    size_t count(const QString& path, const QString& token) {
        return _s.request("GET", path, nullptr, token)["data"].size();
    }
    std::string here() const { return _s.siteId.toStdString(); }

    // The body of the new-referral dialog, internal scope.
    Json internalReferral() const {
        return {{"organizationId", _s.organizationId.toStdString()},
                {"createdAtSiteId", here()},
                {"referredToSiteId", here()},
                {"patientId", _patient["id"]},
                {"bookingType", "XRAY"},
                {"bookingNotes", "Chest"},
                {"status", "SENT"},
                {"departmentId", _department["id"]}};
    }
    // Leaves out status and bookingType, which the service fills in itself; a row that sends a
    // status therefore adds the key.
    Json externalReferral() const {
        return {{"organizationId", _s.organizationId.toStdString()},
                {"originSiteId", here()},
                {"destinationSiteId", _east["id"]},
                {"patientId", _patient["id"]},
                {"bookingNotes", "Scan"}};
    }
    Json incident() const {
        return {{"siteId", here()},
                {"category", "Needle Stick"},
                {"severity", "HIGH"},
                {"description", "Stuck while recapping"}};
    }
    static Json limit() {
        return {{"parameterName", "Potassium"},
                {"unit", "mmol/L"},
                {"lowLimit", "2.5"},
                {"highLimit", "6.5"}};
    }
    // Takes the body by value, so the caller's copy stays as it was. The text "<drop>" removes the
    // key, while an empty text is sent as an empty text: a missing and an empty field are
    // different cases for the forms.
    static Json with(Json body, const std::string& key, const Json& value) {
        if (value.is_string() && value.get<std::string>() == "<drop>")
            body.erase(key);
        else
            body[key] = value;
        return body;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn("NURSE");
        _siteAdmin = _s.signIn("SITE_ADMIN");
        QVERIFY2(!_nurse.isEmpty() && !_siteAdmin.isEmpty(), qPrintable(_s.error()));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Side"}, {"lastName", "Records"}, {"sex", "F"}});
        _east =
            _s.request("POST", "/api/sites",
                       {{"name", "East Wing"}, {"code", "EAST"}, {"siteType", "SATELLITE_CLINIC"}});
        _department =
            _s.request("POST", "/api/departments", {{"name", "Imaging"}, {"code", "IMG"}});
    }

    void referralsAsTheDialogSendsThem() {
        // priority is not a key of the form. The post must succeed and the answer must come back
        // without it, so an unknown key is dropped rather than refused.
        const Json in = _s.request("POST", "/api/referrals-bookings",
                                   with(internalReferral(), "priority", "URGENT"), _nurse);
        QCOMPARE(in["scope"], Json("INTERNAL"));
        QCOMPARE(in["status"], Json("SENT"));
        QCOMPARE(in["referredToSiteId"], Json(here()));
        // The body held only ids; the names in the answer are looked up from the stored department
        // and patient.
        QCOMPARE(in["departmentName"], Json("Imaging"));
        QCOMPARE(in["patientName"], Json("Side Records"));
        QVERIFY(!in.contains("priority"));
        const Json out = _s.request("POST", "/api/cross-site-bookings", externalReferral(), _nurse);
        QCOMPARE(out["scope"], Json("EXTERNAL"));
        QCOMPARE(out["referredToSiteName"], Json("East Wing"));
        // The body named no booking type, and an external referral then gets this one.
        QCOMPARE(out["bookingType"], Json("SPECIALIST"));
    }

    void referralsRefused_data() {
        QTest::addColumn<bool>("external");
        QTest::addColumn<QString>("key");
        // JSON text rather than plain text, so that a row can also send a number, a list or a
        // boolean: "7" parses to a number, "\"7\"" would be a text.
        QTest::addColumn<QString>("value"); // JSON text
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no patient") << false << "patientId"
                                    << "\"\"" << 400 << "Choose the patient.";
        // A patient that is not stored answers 404, while unknown sites and departments answer
        // 400, which is why this table has a column for the status.
        QTest::newRow("a patient not stored")
            << false << "patientId"
            << "\"no-such-patient\"" << 404 << "The patient was not found.";
        QTest::newRow("a patient id that is a number") << false << "patientId"
                                                       << "7" << 400 << "patientId must be a text.";
        QTest::newRow("a site not stored")
            << false << "createdAtSiteId"
            << "\"no-such-site\"" << 400 << "The site the referral is made at was not found.";
        // "other" is sent as it stands and is not the id of East Wing. Any difference from the
        // site of origin is enough for this message, so the rule is judged before asking whether
        // the site exists.
        QTest::newRow("an internal referral to another site")
            << false << "referredToSiteId"
            << "\"other\"" << 400
            << "An internal referral stays at its own site: send a referral to another site as "
               "an external one.";
        QTest::newRow("a department not stored")
            << false << "departmentId"
            << "\"no-such-department\"" << 400 << "The chosen department was not found.";
        QTest::newRow("a booking type off the list")
            << false << "bookingType"
            << "\"MASSAGE\"" << 400 << "The booking type \"MASSAGE\" is not known.";
        QTest::newRow("a referral already received")
            << false << "status"
            << "\"RECEIVED\"" << 400 << "A new referral starts as SENT.";
        QTest::newRow("notes that are a list")
            << false << "bookingNotes"
            << "[\"a\"]" << 400 << "bookingNotes must be a text.";
        QTest::newRow("an external referral from a site not stored")
            << true << "originSiteId"
            << "\"no-such-site\"" << 400 << "The site the referral is sent from was not found.";
        QTest::newRow("an external referral to a site not stored")
            << true << "destinationSiteId"
            << "\"no-such-site\"" << 400
            << "Choose another active site of the organisation to refer to.";
        // The external body has no status of its own, so this row adds one. Leaving it out is
        // accepted, sending anything but the first status is not.
        QTest::newRow("an external referral already closed")
            << true << "status"
            << "\"CLOSED\"" << 400 << "A new referral starts as SENT.";
    }
    void referralsRefused() {
        QFETCH(bool, external);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Applies the row to the valid body of its scope, so the changed key is the only reason
        // for a refusal.
        const Json body = with(external ? externalReferral() : internalReferral(),
                               key.toStdString(), Json::parse(value.toStdString()));
        // The home site's list holds referrals of both scopes, so one path serves both kinds of
        // row.
        const QString list = "/api/referrals-bookings?site_id=" + _s.siteId;
        const size_t before = count(list, _nurse);
        const auto [got, said] =
            refusal("POST", external ? "/api/cross-site-bookings" : "/api/referrals-bookings", body,
                    _nurse);
        QCOMPARE(got, status);
        QCOMPARE(said, message);
        QCOMPARE(count(list, _nurse), before);
    }

    void anIncidentAsTheReportFormSendsIt() {
        // assignedTo is not a key of the report form and has to vanish from the stored record, as
        // priority does for referrals.
        const Json made =
            _s.request("POST", "/api/incidents", with(incident(), "assignedTo", "x"), _nurse);
        QCOMPARE(made["status"], Json("OPEN"));
        QCOMPARE(made["category"], Json("Needle Stick"));
        QCOMPARE(made["severity"], Json("HIGH"));
        QCOMPARE(made["siteId"], Json(here()));
        QVERIFY(!made.contains("assignedTo"));
        // The report form starts on LOW.
        QCOMPARE(_s.request("POST", "/api/incidents", with(incident(), "severity", "<drop>"),
                            _nurse)["severity"],
                 Json("LOW"));
    }

    void incidentsRefused_data() {
        // No status column here: all of these rows are refused with 400.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // Two spaces, not an empty text: a description made of blanks counts as none.
        QTest::newRow("no description") << "description"
                                        << "\"  \""
                                        << "Describe the incident.";
        // Parsing turns the JSON text into <drop>, which makes with() remove the category
        // altogether.
        QTest::newRow("no category") << "category"
                                     << "\"<drop>\""
                                     << "Choose the incident's category.";
        QTest::newRow("a category off the list")
            << "category"
            << "\"Gossip\""
            << "The incident category \"Gossip\" is not known.";
        QTest::newRow("a severity off the list")
            << "severity"
            << "\"SEVERE\""
            << "The severity \"SEVERE\" is not known: choose LOW, MEDIUM, HIGH or CRITICAL.";
        // incident() sends no status, so this adds the key. The first status is the service's to
        // give, as with referrals.
        QTest::newRow("an incident already resolved") << "status"
                                                      << "\"RESOLVED\""
                                                      << "A new incident starts as OPEN.";
        QTest::newRow("a site not stored") << "siteId"
                                           << "\"no-such-site\""
                                           << "The site of the incident was not found.";
        QTest::newRow("a description that is a number") << "description"
                                                        << "12"
                                                        << "description must be a text.";
    }
    void incidentsRefused() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, message);
        const QString list = "/api/incidents?site_id=" + _s.siteId;
        const size_t before = count(list, _nurse);
        const auto [got, said] =
            refusal("POST", "/api/incidents",
                    with(incident(), key.toStdString(), Json::parse(value.toStdString())), _nurse);
        QCOMPARE(got, 400);
        QCOMPARE(said, message);
        QCOMPARE(count(list, _nurse), before);
    }

    void aLimitAsTheLimitRowSendsIt() {
        // The bounds are sent as the texts "2.5" and "6.5" and must come back as numbers. A
        // reviewer named by the sender is ignored: the limit is stored unapproved and with no
        // reviewer, so nobody can approve a limit by creating it.
        const Json made = _s.request("POST", "/api/critical-alerts/limits",
                                     with(limit(), "reviewerName", "Dr Self"), _siteAdmin);
        QCOMPARE(made["parameterName"], Json("Potassium"));
        QCOMPARE(made["lowLimit"], Json(2.5));
        QCOMPARE(made["highLimit"], Json(6.5));
        QCOMPARE(made["approved"], Json(false));
        QCOMPARE(made["isActive"], Json(true));
        QVERIFY(made["reviewerName"].is_null());
        // An empty bound is no bound.
        const Json high = _s.request("POST", "/api/critical-alerts/limits",
                                     with(limit(), "lowLimit", ""), _siteAdmin);
        QVERIFY(high["lowLimit"].is_null());
    }

    void limitsRefused_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("no parameter") << "parameterName"
                                      << "\"\""
                                      << "Name the parameter the limit is for.";
        // Drops the high bound only; the test slot takes out the low one for this row, as one row
        // can change just one key.
        QTest::newRow("no bound at all") << "highLimit"
                                         << "\"<drop>\""
                                         << "Give a critical low, a critical high or both.";
        QTest::newRow("a bound in words") << "lowLimit"
                                          << "\"low\""
                                          << "The critical low must be a number.";
        // 7 against the high bound of 6.5 that limit() sends.
        QTest::newRow("the bounds the wrong way round")
            << "lowLimit"
            << "\"7\""
            << "The critical low must be below the critical high.";
        // The values true and false are JSON booleans, not texts. Approval and retirement belong
        // to later steps, so a new limit that claims either is refused instead of being quietly
        // corrected, unlike the reviewerName above.
        QTest::newRow("a limit approved already")
            << "approved"
            << "true"
            << "A new limit waits for a clinical reviewer's approval.";
        QTest::newRow("a limit retired already")
            << "isActive"
            << "false"
            << "A new limit starts active, waiting for approval.";
    }
    void limitsRefused() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, message);
        Json body = limit();
        // Without this the low bound of 2.5 would remain and the body would be valid. It applies
        // to any row keyed highLimit, so a new row that needs the low bound kept, such as a high
        // bound in words, must change this condition.
        if (key == "highLimit")
            body.erase("lowLimit");
        body = with(body, key.toStdString(), Json::parse(value.toStdString()));
        const size_t before = count("/api/critical-alerts/limits", _siteAdmin);
        const auto [got, said] = refusal("POST", "/api/critical-alerts/limits", body, _siteAdmin);
        QCOMPARE(got, 400);
        QCOMPARE(said, message);
        QCOMPARE(count("/api/critical-alerts/limits", _siteAdmin), before);
    }

    void aLimitIsSavedByTheHospitalsAdministratorsOnly() {
        const size_t before = count("/api/critical-alerts/limits", _siteAdmin);
        // The body is the valid one, so the 403 can only be about the nurse's role.
        QCOMPARE(refusal("POST", "/api/critical-alerts/limits", limit(), _nurse).first, 403);
        QCOMPARE(count("/api/critical-alerts/limits", _siteAdmin), before);
    }

    void listsRefuseCountsThatAreNoNumbers_data() {
        QTest::addColumn<QString>("path");
        // One row per list and kind of bad count: a word, a letter, a negative number and a
        // fraction. The alerts row adds a valid status filter, so the offset is what gets refused.
        QTest::newRow("incidents") << "/api/incidents?limit=all";
        QTest::newRow("referrals") << "/api/referrals-bookings?offset=x";
        QTest::newRow("limits") << "/api/critical-alerts/limits?limit=-1";
        QTest::newRow("alerts") << "/api/critical-alerts?status=OPEN&offset=2.5";
    }
    void listsRefuseCountsThatAreNoNumbers() {
        QFETCH(QString, path);
        // The call goes out with an empty token and is still answered with 400 for the count.
        const auto [got, said] = refusal("GET", path, nullptr, QString());
        QCOMPARE(got, 400);
        // Only the end of the message is compared, as the rows differ in whether limit or offset
        // is at fault. The 0 in it is allowed; -1 is the nearest value refused.
        QVERIFY2(said.endsWith("must be a whole number of 0 or more."), qPrintable(said));
    }
};

// Gives this class a main of its own, so it is built as a separate program with its own session
// and shares no records with the other finance tests.
QTEST_GUILESS_MAIN(TestFinanceSideRecords)
#include "test_finance_side_records.moc"
