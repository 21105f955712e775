// The AI clinical advisory's use over the last 30 days, as counts only: the decision-support
// analyses this clinic kept and the clinicians' ratings of them. No question, answer or patient
// leaves this route.
#include "core/request.h"
#include "modules/network/network_common.h"
#include "modules/staff_tools/language_model.h"

#include <map>

namespace svc {
namespace {

constexpr long long kDayMs = 24LL * 3600 * 1000;
// The version of the decision-support instructions the analyses are asked with.
constexpr const char* kPromptVersion = "cds-1";

// Each stored document of the collection made at or after fromMs, as the reader sees it.
template <typename F>
void eachSince(ClinicContext& clinic, const char* collection, long long fromMs, F&& f) {
    if (!clinic.records.has(collection))
        return;
    ListQuery q;
    q.limit = 10000;
    for (q.offset = 0;; q.offset += q.limit) {
        auto page = clinic.records.list(collection, q);
        for (const Json& d : page.items)
            if (parseIso(text(d, "createdAt")).value_or(0) >= fromMs)
                f(d);
        if (page.items.size() < q.limit)
            return;
    }
}

Json operations(Request& req) {
    network::Scope s = network::scope(req, network::Need::Read);
    ClinicContext& clinic = s.req.clinic();
    const long long now = nowEpochMs();
    const tools::ModelSetting setting = tools::modelSetting(clinic);
    long long requests = 0, lastDay = 0;
    std::map<std::string, long long> byMode;
    eachSince(clinic, "cds-analyses", now - 30 * kDayMs, [&](const Json& d) {
        ++requests;
        ++byMode[text(d, "mode")];
        if (parseIso(text(d, "createdAt")).value_or(0) >= now - kDayMs)
            ++lastDay;
    });
    Json feedback = Json::object();
    for (const char* r : {"HELPFUL", "PARTIALLY_HELPFUL", "NOT_HELPFUL", "HARMFUL"})
        feedback[r] = 0;
    eachSince(clinic, "cds-feedback", now - 30 * kDayMs, [&](const Json& d) {
        const std::string r = text(d, "rating");
        if (feedback.contains(r))
            feedback[r] = feedback[r].get<long long>() + 1;
    });
    Json purposes = Json::array();
    for (const auto& [mode, n] : byMode)
        purposes.push_back({{"purpose", mode.empty() ? "OTHER" : mode}, {"requests", n}});
    Json providers = Json::array();
    if (requests > 0)
        providers.push_back(
            {{"provider", setting.endpoint.empty() ? std::string("none set now")
                                                   : tools::hostOf(setting.endpoint)},
             {"model", setting.model.empty() ? std::string("default") : setting.model},
             {"requests", requests}});
    // Only answered analyses are kept: failures, waiting for the provider, latency and tokens
    // are not recorded here, so those figures are left out rather than shown as zero.
    return {{"configured", !setting.endpoint.empty()},
            {"promptVersion", kPromptVersion},
            {"periodDays", 30},
            {"requests", requests},
            {"succeeded", requests},
            {"last24h", lastDay},
            {"byProvider", providers},
            {"byPurpose", purposes},
            {"feedback", feedback}};
}

class CareAiModule : public Module {
public:
    std::string name() const override { return "partners-care-ai"; }

    void routes(Router& r, ServiceContext&) override {
        r.get("/api/network/ai/operations", RouteAccess::user(),
              [](Request& q) { return Response(operations(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::CareAiModule)
