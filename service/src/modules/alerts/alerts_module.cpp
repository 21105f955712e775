// Critical result alerts of a visit: the alerts raised for it, their acknowledgement by the
// signed-in user with a note, and the periodic pass that marks open alerts escalated once
// they have waited past the clinic's escalation minutes.
#include "core/module.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <chrono>

namespace svc {
namespace {

constexpr int kDefaultEscalationMinutes = 30;

// The clinic's escalation minutes, kept by the critical results settings; 30 when unset.
int escalationMinutes(Conn& c, Records& records) {
    if (!records.has("clinic-settings"))
        return kDefaultEscalationMinutes;
    ListQuery q;
    q.equals = {{"key", "critical-alerts-settings"}};
    q.limit = 1;
    const auto found = records.list(c, "clinic-settings", q).items;
    if (found.empty())
        return kDefaultEscalationMinutes;
    const Json& value = found.front().contains("value") ? found.front()["value"] : found.front();
    const auto minutes = amountOf(value.value("escalationMinutes", Json()));
    return minutes && *minutes > 0 ? static_cast<int>(*minutes) : kDefaultEscalationMinutes;
}

// Marks every open alert raised (raisedAt, else createdAt) before now − the escalation
// minutes; gives how many.
int escalate(ClinicContext& clinic, long long nowMs) {
    return clinic.db.write([&](Tx& tx) {
        const long long limitMs =
            nowMs - static_cast<long long>(escalationMinutes(tx, clinic.records)) * 60000;
        ListQuery open;
        open.equals = {{"status", "OPEN"}};
        open.limit = 1000000;
        int marked = 0;
        for (const auto& a : clinic.records.list(tx, "critical-alerts", open).items) {
            if (!isBlank(a, "escalatedAt"))
                continue;
            const auto raised =
                parseIso(text(a, isBlank(a, "raisedAt") ? "createdAt" : "raisedAt"));
            if (!raised || *raised > limitMs)
                continue;
            clinic.records.update(tx, "critical-alerts", text(a, "id"),
                                  {{"escalatedAt", nowIso()}, {"escalatedTo", "MEDICAL_DIRECTOR"}});
            ++marked;
        }
        return marked;
    });
}

Json byVisit(Request& req) {
    ListQuery q;
    q.equals = {{"visitId", req.param("id")}};
    q.limit = 500;
    const auto found = req.clinic().records.list("critical-alerts", q);
    Json data = Json::array();
    for (const auto& a : found.items)
        data.push_back(a);
    return {{"data", data}};
}

Json acknowledge(Request& req) {
    const Json body = req.jsonObject();
    const std::string note = fieldText(body, "note");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        auto a = clinic.records.get(tx, "critical-alerts", req.param("id"));
        if (!a)
            throw HttpError::notFound("The alert was not found.");
        if (text(*a, "status") != "OPEN")
            throw HttpError::conflict("This alert is no longer open.", "NOT_OPEN");
        return clinic.records.update(tx, "critical-alerts", text(*a, "id"),
                                     {{"status", "ACKNOWLEDGED"},
                                      {"acknowledgementNote", note},
                                      {"acknowledgedById", caller.userId},
                                      {"acknowledgedByName", caller.name},
                                      {"acknowledgedAt", nowIso()}});
    });
}

// Test only: raises an alert for a visit as a result would.
Json raise(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json doc = {{"status", "OPEN"},
                    {"parameter", text(body, "parameter")},
                    {"detail", text(body, "detail")},
                    {"visitId", text(body, "visitId")}};
        if (auto v = clinic.records.get(tx, "visits", text(body, "visitId"))) {
            doc["patientId"] = v->value("patientId", Json());
            doc["siteId"] = v->value("siteId", Json());
        }
        if (!isBlank(body, "status"))
            doc["status"] = text(body, "status");
        // An alert raised in the past, to try the escalation.
        doc["raisedAt"] = isBlank(body, "raisedAt") ? nowIso() : text(body, "raisedAt");
        return clinic.records.create(tx, "critical-alerts", doc, &req.user());
    });
}

class AlertsModule : public Module {
public:
    std::string name() const override { return "critical-alerts"; }

    void collections(Records& r) override {
        Collection c;
        c.name = "critical-alerts";
        c.label = "critical alert";
        c.filters = {{"visitId", "visitId"},
                     {"patientId", "patientId"},
                     {"siteId", "siteId"},
                     {"status", "status"}};
        c.newestFirst = false;
        r.declare(c);
    }

    void routes(Router& r, ServiceContext& service) override {
        const long long seconds = std::max(
            1LL, std::atoll(service.config.env("VELMORA_ALERT_ESCALATION_SECONDS", "60").c_str()));
        service.every("alert-escalation", std::chrono::seconds(seconds), [](ServiceContext& s) {
            if (auto clinic = s.clinic())
                escalate(*clinic, nowEpochMs());
        });
        const auto visits = RouteAccess::inSection("visits");
        r.get("/api/critical-alerts/by-visit/:id", visits,
              [](Request& q) { return Response(byVisit(q)); });
        r.post("/api/critical-alerts/:id/acknowledge", visits,
               [](Request& q) { return Response(acknowledge(q)); });
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/critical-alerts", RouteAccess::user(),
                   [](Request& q) { return Response(raise(q), 201); });
            // The escalation pass at a given time (epoch milliseconds), as the job runs it.
            r.post("/api/test/critical-alerts/escalate", RouteAccess::user(), [](Request& q) {
                const Json body = q.jsonObject();
                const long long now = body.value("nowMs", nowEpochMs());
                return Response(Json{{"escalated", escalate(q.clinic(), now)}});
            });
        }
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::AlertsModule)
