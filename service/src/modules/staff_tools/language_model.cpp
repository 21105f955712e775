/*
 * Keeps a clinic's setting for an outside language model and puts questions to it. The address and
 * model name lie in one record and the key among the clinic's secrets; modelSetting joins them but
 * tells only whether a key is set. askModel reads the setting on each call, checks the address
 * again, posts the texts and returns the answer or throws. It logs nothing itself: a caller can
 * pass a ModelUse to be filled and hand it to logRequest afterwards.
 */
#include "modules/staff_tools/language_model.h"

#include "access/role_groups.h"
#include "core/module.h"
#include "core/outside_call.h"
#include "core/request.h"
#include "core/vault.h"

#include <algorithm>
#include <cctype>

namespace svc::tools {
namespace {

const char* kKeySecret = "ai.apiKey";
const char* kSettings = "ai-settings";
const char* kNotSetUp = "The AI service is not set up for this clinic. An administrator sets "
                        "its address, model and key on the Email page, under AI service.";
const char* kSettingsId = "language-model";

// Builds the error without throwing it. Its 502 means the service failed, as opposed to the 503
// for one that is not set up.
HttpError failed(const std::string& why) {
    return HttpError(502, "AI_FAILED", "The AI service did not answer: " + why);
}

} // namespace

std::string hostOf(const std::string& address) {
    const auto scheme = address.find("://");
    if (scheme == std::string::npos)
        return {};
    std::string rest = address.substr(scheme + 3);
    // The path is cut off first, so an @ or a colon further along is not mistaken for part of the
    // host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Whatever stands before the last @ is user information. If it were kept, localhost@other
    // would not give the real host, other, and the check for plain http would judge the wrong
    // name.
    if (const auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    // An IPv6 address has colons of its own, so it is read up to its bracket: [::1]:8080 gives
    // ::1. Without a closing bracket the result is empty, which checkEndpoint refuses.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find(':'));
}

bool isLocalHost(const std::string& host) {
    std::string h = host;
    h = lower(h);
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

void checkEndpoint(const std::string& endpoint) {
    const bool https = endpoint.rfind("https://", 0) == 0;
    const bool http = endpoint.rfind("http://", 0) == 0;
    if ((!https && !http) || hostOf(endpoint).empty() ||
        endpoint.find_first_of(" \t\r\n") != std::string::npos)
        throw HttpError::badRequest("Give the address of the AI service, such as "
                                    "https://ai.example.org/v1/chat/completions.",
                                    "INVALID_FIELD");
    // Over plain http the key and the texts would cross the network readable. On this computer
    // they do not leave it.
    if (http && !isLocalHost(hostOf(endpoint)))
        throw HttpError::badRequest("The AI service must be reached over https unless it runs "
                                    "on this computer.",
                                    "AI_TLS");
}

ModelSetting modelSetting(ClinicContext& clinic) {
    ModelSetting s;
    if (auto doc = clinic.records.get(kSettings, kSettingsId)) {
        s.endpoint = text(*doc, "endpoint");
        s.model = text(*doc, "model");
    }
    s.keySet = clinic.secrets.get(kKeySecret).has_value();
    return s;
}

std::string askModel(ClinicContext& clinic, const std::string& instruction,
                     const std::string& content, ModelUse* use) {
    const ModelSetting s = modelSetting(clinic);
    if (s.endpoint.empty())
        throw HttpError(503, "NEEDS_INTERNET", kNotSetUp);
    checkEndpoint(s.endpoint); // settings from an older copy are held to the same rule
    // A missing key is no error here, so a service that needs none can be used.
    const std::string key = clinic.secrets.get(kKeySecret).value_or("");
    Json body = {{"messages",
                  {{{"role", "system"}, {"content", instruction}},
                   {{"role", "user"}, {"content", content}}}}};
    if (!s.model.empty())
        body["model"] = s.model;
    const OutsideReply answered = postJson(s.endpoint, body.dump(), key, 50, 4 * 1024 * 1024);
    // Filled in before any of the failures below throws, so a caller that catches the error can
    // still log whether the service was reached.
    if (use)
        use->reached = answered.reached;
    if (!answered.reached)
        throw failed(answered.error + ".");
    if (answered.status < 200 || answered.status > 299)
        throw failed("it answered with status " + std::to_string(answered.status) + ".");
    // With exceptions turned off, a malformed reply becomes a value that is no object. It passes
    // the checks below unharmed and ends as "held no answer".
    const Json reply = Json::parse(answered.body, nullptr, false);
    if (use && reply.is_object() && reply.contains("usage") && reply["usage"].is_object())
        use->promptTokens = reply["usage"].value("prompt_tokens", -1LL);
    const Json* text = nullptr;
    if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() &&
        !reply["choices"].empty()) {
        const Json& first = reply["choices"][0];
        if (first.is_object() && first.contains("message") && first["message"].is_object() &&
            first["message"].contains("content"))
            text = &first["message"]["content"];
    }
    if (!text || !text->is_string())
        throw failed("its reply held no answer.");
    return text->get<std::string>();
}

// A latency without contact and an unknown token count, marked by a negative number, are stored as
// null and not as misleading figures. Only the host of the address is logged.
void logRequest(ClinicContext& clinic, const std::string& purpose, const std::string& outcome,
                const ModelUse& use, long long latencyMs) {
    const ModelSetting s = modelSetting(clinic);
    clinic.records.create(
        kRequestLog, {{"purpose", purpose},
                      {"outcome", outcome},
                      {"latencyMs", use.reached ? Json(latencyMs) : Json()},
                      {"promptTokens", use.promptTokens >= 0 ? Json(use.promptTokens) : Json()},
                      {"provider", hostOf(s.endpoint)},
                      {"model", s.model}});
}

void addModelSettingRoutes(Router& r) {
    // Whether the pages that ask the model can work, for everyone who opens them; what is set
    // stays the administrators'.
    r.get("/api/ai/status", RouteAccess::user(), [](Request& req) -> Response {
        const bool set = !modelSetting(req.clinic()).endpoint.empty();
        Json out = {{"configured", set}};
        if (!set)
            out["message"] = kNotSetUp;
        return out;
    });
    const auto admins = RouteAccess::onlyRoles(groups::administrators());
    r.get("/api/ai/settings", admins, [](Request& req) -> Response {
        const ModelSetting s = modelSetting(req.clinic());
        return Json{{"endpoint", s.endpoint}, {"model", s.model}, {"keySet", s.keySet}};
    });
    r.put("/api/ai/settings", admins, [](Request& req) -> Response {
        const Json body = req.jsonObject();
        ClinicContext& clinic = req.clinic();
        const std::string endpoint = trim(optionalText(body, "endpoint").value_or(""));
        const std::string model = trim(optionalText(body, "model").value_or(""));
        const auto key = optionalText(body, "apiKey");
        // An empty address is accepted and turns the service off: status then reports it as not
        // configured and askModel throws the 503.
        if (!endpoint.empty())
            checkEndpoint(endpoint);
        clinic.db.write([&](Tx& tx) {
            const Json doc = {{"endpoint", endpoint}, {"model", model}};
            if (clinic.records.get(tx, kSettings, kSettingsId))
                clinic.records.update(tx, kSettings, kSettingsId, doc);
            else
                clinic.records.create(
                    tx, kSettings, {{"id", kSettingsId}, {"endpoint", endpoint}, {"model", model}},
                    &req.user());
        });
        // Without apiKey in the body the stored key stays, a blank one removes it and any other
        // replaces it, so the address can be changed without typing the key again. This runs after
        // the write, so a write that throws leaves the key alone.
        if (key) {
            if (trim(*key).empty())
                clinic.secrets.remove(kKeySecret);
            else
                clinic.secrets.put(kKeySecret, trim(*key));
        }
        const ModelSetting s = modelSetting(clinic);
        return Json{{"endpoint", s.endpoint}, {"model", s.model}, {"keySet", s.keySet}};
    });
}

} // namespace svc::tools
