// The command centre's home data (its counts, their names, the period and which sections the
// caller sees) and the routes of the drill-down lists.
#include "access/roles_matrix.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/network/network_command_lists.h"
#include "modules/network/network_command_sections.h"

#include <mutex>

namespace svc::network::command {
namespace {

bool readsFinance(const std::string& role) {
    return role == "ACCOUNTANT";
}

std::mutex financeMutex;
FinanceSummarySource& financeSource() {
    static FinanceSummarySource source;
    return source;
}

FinanceSummarySource finance() {
    std::lock_guard lock(financeMutex);
    return financeSource();
}

Json home(Request& req) {
    const std::string role = req.user().role;
    const bool accountant = readsFinance(role);
    Scope s = accountant ? sectionScope(req) : scope(req, Need::Read);
    const Filters f = filtersOf(req);
    const bool full = !accountant;
    Json out = {
        {"generatedAt", nowIso()},
        {"reviewTargetHours", kReviewTargetHours},
        {"window",
         {{"preset", f.window.preset},
          {"from", f.window.from},
          {"to", f.window.to},
          {"label", f.window.label},
          {"description", f.window.description}}},
        {"sections",
         {{"operations", full}, {"clinical", full}, {"compliance", full}, {"finance", true}}},
        {"canManage", canManage(s.caller.role)},
        {"counts", Json::object()},
        {"labels", labels()}};
    if (full) {
        const Source src = load(s, f.practitionerId.empty() ? Load::Home : Load::All);
        Json c = counts(src, f);
        // The period's referrals under the name the list of referrals has always used.
        c["total"] = c["referralsInPeriod"];
        out["counts"] = std::move(c);
        out["attention"] = attentionSummary(s, src.kept.get());
        out["compliance"] = complianceSummary(s);
    }
    if (const FinanceSummarySource source = finance())
        out["finance"] = source(s);
    return out;
}

// The home's counts as kept beside the same counts made from every record.
Json testRecount(Request& req) {
    Scope s = scope(req, Need::Read);
    const Filters f = filtersOf(req);
    return {{"kept", counts(load(s), f)}, {"counted", counts(load(s, Load::Recount), f)}};
}

// Forgets the referral figures, as a service kept before they existed would have none.
Json testForget(Request& req) {
    Scope s = scope(req, Need::Read);
    figures::forget(s.docs, s.org);
    return {{"forgotten", true}};
}

} // namespace

void setFinanceSummarySource(FinanceSummarySource source) {
    std::lock_guard lock(financeMutex);
    financeSource() = std::move(source);
}

namespace {

class NetworkCommandListsModule : public Module {
public:
    std::string name() const override { return "network-command-lists"; }

    void routes(Router& r, ServiceContext& service) override {
        declareCollections(service);
        const RouteAccess user = RouteAccess::user();
        r.get("/api/network/command", user, [](Request& q) { return Response(home(q)); });
        r.get("/api/network/command/lists/:key", user,
              [](Request& q) { return Response(list(q)); });
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.get("/api/test/network/command/recount", user,
                  [](Request& q) { return Response(testRecount(q)); });
            r.post("/api/test/network/command/figures/forget", user,
                   [](Request& q) { return Response(testForget(q)); });
        }
    }
};

} // namespace
} // namespace svc::network::command

VELMORA_SERVICE_MODULE(svc::network::command::NetworkCommandListsModule)
