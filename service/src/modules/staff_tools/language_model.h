// The clinic's language-model service: the address of an HTTP chat-completion endpoint, the
// model name and a key sealed in the clinic's secrets. Nothing leaves the computer until an
// administrator names one.
#pragma once

#include "core/core.h"
#include "core/outside_call.h"

#include <optional>
#include <string>

namespace svc {
class ClinicContext;
}

namespace svc::tools {

struct ModelSetting {
    std::string endpoint, model;
    bool keySet = false;
};

// What the settings hold; endpoint empty when none is set.
ModelSetting modelSetting(ClinicContext& clinic);
using svc::hostOf;
using svc::isLocalHost;
// 400 unless the address is https://..., or http://... of this computer.
void checkEndpoint(const std::string& endpoint);

// What one call came to, for the request log.
struct ModelUse {
    bool reached = false;        // the service answered at all
    long long promptTokens = -1; // as the service counted them; -1 when it did not say
};

// Sends one instruction and the text it is about, gives the model's answer. 409
// NOT_CONFIGURED when no service is set (nothing is sent), 503 NEEDS_INTERNET when its name
// cannot be looked up, 502 AI_FAILED when it fails.
std::string askModel(ClinicContext& clinic, const std::string& instruction,
                     const std::string& content, ModelUse* use = nullptr);

// The decision-support request log: purpose, outcome (SUCCEEDED, FAILED, UNAVAILABLE),
// latency and tokens of each request, and nothing of what was asked or answered.
inline constexpr const char* kRequestLog = "cds-requests";
void logRequest(ClinicContext& clinic, const std::string& purpose, const std::string& outcome,
                const ModelUse& use, long long latencyMs);

// The settings routes: GET and PUT /api/ai/settings.
void addModelSettingRoutes(Router& r);

} // namespace svc::tools
