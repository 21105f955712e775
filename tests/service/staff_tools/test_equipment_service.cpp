// The equipment register, maintenance, shift reports and requests as managers and as a nurse.
#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

// Sends equipment, maintenance, shift report and request calls through one session as a manager, a
// nurse and a medical director, and checks who may write and which values are accepted. The
// maintenance test uses the monitor that the register test creates, so the declaration order
// matters. Refused requests go through refused(), which turns an ApiException into its status;
// accepted ones are sent directly, so that an unexpected refusal surfaces as an exception.
class TestEquipmentService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _manager, _nurse, _director;

    // Returns 200 for any request that does not throw, so it tells success from refusal but not
    // one success code from another. The message is left untouched on success.
    int refused(const QString& method, const QString& path, const Json& body, const QString& token,
                QString* message = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }
    // Counts with the nurse's token, so it also relies on the register being readable to someone
    // who may not write to it.
    std::size_t count(const QString& path) {
        return _s.request("GET", path + "?site_id=" + _s.siteId, nullptr, _nurse)["data"].size();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _manager = _s.signIn(QStringLiteral("SITE_ADMIN"));
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        _director = _s.signIn(QStringLiteral("MEDICAL_DIRECTOR"));
        QVERIFY2(!_manager.isEmpty() && !_nurse.isEmpty() && !_director.isEmpty(),
                 qPrintable(_s.error()));
    }

    void onlyManagersKeepTheRegister() {
        const Json eq = {{"name", "Monitor"},
                         {"model", "M3"},
                         {"serialNumber", "S-1"},
                         {"department", "Ward"},
                         {"location", "Bed 4"},
                         {"notes", ""},
                         {"siteId", _s.siteId.toStdString()}};
        for (const QString& token : {_nurse, _director})
            QCOMPARE(refused("POST", "/api/equipment", eq, token), 403);
        // Zero shows that the two refused posts stored nothing. It holds only while no earlier
        // slot has registered equipment.
        QCOMPARE(count("/api/equipment"), 0u);
        const Json made = _s.request("POST", "/api/equipment", eq, _manager);
        QCOMPARE(made["name"], Json("Monitor"));
        // A name of nothing but a space counts as missing, and the count after it stays at the one
        // monitor.
        QCOMPARE(refused("POST", "/api/equipment", {{"name", " "}}, _manager), 400);
        QCOMPARE(count("/api/equipment"), 1u);
    }

    void maintenanceNeedsTheEquipmentAndCompletesOnce() {
        // Takes the monitor left by the previous test; with an empty register there would be no
        // first entry to read.
        const std::string eqId =
            _s.request("GET", "/api/equipment", nullptr, _nurse)["data"][0]["id"];
        // The type and the date are empty on purpose: both are accepted, and the empty type comes
        // back as ROUTINE.
        const Json m = {{"equipmentId", eqId},
                        {"maintenanceType", ""},
                        {"scheduledDate", ""},
                        {"frequency", "Monthly"},
                        {"notes", ""}};
        QCOMPARE(refused("POST", "/api/equipment-maintenance", m, _nurse), 403);
        QString message;
        // A copy of the valid body with one field changed, so the refusal can only be due to that
        // field. The bad date below is built the same way.
        Json unknown = m;
        unknown["equipmentId"] = "missing";
        QCOMPARE(refused("POST", "/api/equipment-maintenance", unknown, _manager, &message), 400);
        QCOMPARE(message, QStringLiteral("The equipment was not found."));
        Json badDate = m;
        badDate["scheduledDate"] = "12/01/2026";
        QCOMPARE(refused("POST", "/api/equipment-maintenance", badDate, _manager), 400);
        const Json made = _s.request("POST", "/api/equipment-maintenance", m, _manager);
        QCOMPARE(made["maintenanceType"], Json("ROUTINE"));
        const QString path =
            "/api/equipment-maintenance/" + QString::fromStdString(made["id"].get<std::string>());
        const Json done = {{"status", "COMPLETED"}, {"completedDate", "2026-12-27"}};
        // The nurse has to try before the manager completes the record, while the change itself
        // would still be allowed.
        QCOMPARE(refused("PATCH", path, done, _nurse), 403);
        QCOMPARE(_s.request("PATCH", path, done, _manager)["status"], Json("COMPLETED"));
        // Completing twice is a conflict with the record's state, hence 409. Going back to PENDING
        // on the same record gets 400 instead, as a value that is not accepted there.
        QCOMPARE(refused("PATCH", path, done, _manager), 409);
        QCOMPARE(refused("PATCH", path, {{"status", "PENDING"}}, _manager), 400);
    }

    void reportsAndRequestsFromAnyoneDecidedOnce() {
        // An empty date and an empty array are accepted for a report; the two refusals below show
        // that a word is neither a date nor report data.
        const Json report = _s.request("POST", "/api/shift-reports",
                                       {{"shiftType", "night"},
                                        {"shiftDate", ""},
                                        {"reportData", Json::array()},
                                        {"notes", "Quiet"},
                                        {"siteId", _s.siteId.toStdString()}},
                                       _nurse);
        QCOMPARE(report["shiftType"], Json("night")); // as typed
        QCOMPARE(report["submittedByName"].is_string(), true);
        QCOMPARE(refused("POST", "/api/shift-reports", {{"shiftDate", "tomorrow"}}, _nurse), 400);
        QCOMPARE(refused("POST", "/api/shift-reports", {{"reportData", "x"}}, _nurse), 400);

        const Json req = _s.request("POST", "/api/equipment-requests",
                                    {{"equipmentName", "Oximeter"},
                                     {"requestType", ""},
                                     {"priority", ""},
                                     {"justification", "Broken"}},
                                    _nurse);
        // Both fields were sent empty, so these are the service's defaults and not echoes of the
        // input.
        QCOMPARE(req["requestType"], Json("REPAIR"));
        QCOMPARE(req["priority"], Json("MEDIUM"));
        QCOMPARE(req["status"], Json("PENDING"));
        const QString path =
            "/api/equipment-requests/" + QString::fromStdString(req["id"].get<std::string>());
        QCOMPARE(refused("PATCH", path, {{"status", "APPROVED"}}, _nurse), 403);
        // Read back after the refusal to show that the nurse's attempt left the request undecided.
        QCOMPARE(_s.request("GET", path, nullptr, _nurse)["status"], Json("PENDING"));
        QCOMPARE(_s.request("PATCH", path, {{"status", "APPROVED"}}, _manager)["status"],
                 Json("APPROVED"));
        // A decision is final: rejecting after approval gets 409, and the last read confirms that
        // the approval stands.
        QCOMPARE(refused("PATCH", path, {{"status", "REJECTED"}}, _manager), 409);
        QCOMPARE(_s.request("GET", path, nullptr, _nurse)["status"], Json("APPROVED"));
    }
};

QTEST_MAIN(TestEquipmentService)
#include "test_equipment_service.moc"
