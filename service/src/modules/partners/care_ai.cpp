// The AI clinical advisory's use over the last 30 days, as counts only: the decision-support
// requests this clinic logged (how each went, its latency and tokens) and the clinicians'
// ratings of the answers. No question, answer or patient leaves this route.
#include "core/request.h"
#include "modules/partners/network_common.h"
#include "modules/staff_tools/language_model.h"

#include <cmath>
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
    for (const Json& d : clinic.records.list(collection, ListQuery{}).items)
        if (parseIso(text(d, "createdAt")).value_or(0) >= fromMs)
            f(d);
}

Json operations(Request& req) {
    network::Scope s = network::scope(req, network::Need::Read);
    ClinicContext& clinic = s.req.clinic();
    const long long now = nowEpochMs();
    const tools::ModelSetting setting = tools::modelSetting(clinic);
    long long requests = 0, lastDay = 0, succeeded = 0, failed = 0, unavailable = 0;
    long long timed = 0, latency = 0, tokens = 0;
    bool tokensKnown = false;
    std::map<std::string, long long> byPurpose;
    std::map<std::pair<std::string, std::string>, long long> byProvider;
    eachSince(clinic, tools::kRequestLog, now - 30 * kDayMs, [&](const Json& d) {
        ++requests;
        ++byPurpose[text(d, "purpose")];
        if (parseIso(text(d, "createdAt")).value_or(0) >= now - kDayMs)
            ++lastDay;
        const std::string outcome = text(d, "outcome");
        succeeded += outcome == "SUCCEEDED";
        failed += outcome == "FAILED";
        unavailable += outcome == "UNAVAILABLE";
        if (d.value("latencyMs", Json()).is_number_integer()) {
            ++timed;
            latency += d["latencyMs"].get<long long>();
        }
        if (d.value("promptTokens", Json()).is_number_integer()) {
            tokensKnown = true;
            tokens += d["promptTokens"].get<long long>();
        }
        // Requests the provider never saw are not its.
        if (outcome != "UNAVAILABLE" || !text(d, "provider").empty())
            ++byProvider[{text(d, "provider"), text(d, "model")}];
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
    for (const auto& [mode, n] : byPurpose)
        purposes.push_back({{"purpose", mode.empty() ? "OTHER" : mode}, {"requests", n}});
    Json providers = Json::array();
    for (const auto& [who, n] : byProvider)
        providers.push_back({{"provider", who.first.empty() ? std::string("none set") : who.first},
                             {"model", who.second.empty() ? std::string("default") : who.second},
                             {"requests", n}});
    Json out = {{"configured", !setting.endpoint.empty()},
                {"promptVersion", kPromptVersion},
                {"periodDays", 30},
                {"requests", requests},
                {"succeeded", succeeded},
                {"failed", failed},
                {"unavailable", unavailable},
                {"last24h", lastDay},
                {"byProvider", providers},
                {"byPurpose", purposes},
                {"feedback", feedback}};
    // A rate of nothing and the average of no answer are left out rather than shown as zero.
    if (requests > 0) {
        const double rate = std::round(succeeded * 1000.0 / requests) / 10; // one decimal
        out["successRate"] =
            rate == std::floor(rate) ? Json(static_cast<long long>(rate)) : Json(rate);
    }
    if (timed > 0)
        out["averageLatencyMs"] = (latency + timed / 2) / timed;
    if (tokensKnown)
        out["promptTokens"] = tokens;
    return out;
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
