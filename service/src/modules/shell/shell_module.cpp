// What the home shell reads: the service status, sites and their module switches, the
// role's permitted sections, the practice record, the user's own profile, and sync.
#include "access/central_store.h"
#include "access/people_store.h"
#include "access/roles_matrix.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/shell/shell_sync.h"

#include <atomic>
#include <memory>

namespace svc {
namespace {

long long queuedEmails(Conn& c, bool outboxMade) {
    // The mail outbox belongs to the mail feature; no table yet means nothing is waiting.
    if (!outboxMade)
        return 0;
    return c.one("SELECT count(*) FROM mail_outbox WHERE status = 'QUEUED'")->integer(0);
}

Json desktopStatus(Request& req) {
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    central.applyTestSeedIfChanged();
    // The patients and mail features each make the outbox in their first schema step.
    const bool outboxMade =
        clinic.db.schemaVersion("patients") > 0 || clinic.db.schemaVersion("mail") > 0;
    auto [org, dev, hasUser, queued] = clinic.db.read([&](Conn& c) {
        const bool user = c.one("SELECT 1 FROM users WHERE password_hash IS NOT NULL AND "
                                "deleted_at IS NULL LIMIT 1")
                              .has_value();
        return std::make_tuple(people::organization(c), people::device(c, central.installationId()),
                               user, queuedEmails(c, outboxMade));
    });
    const bool registered = dev && dev->status == "ACTIVE";
    return {{"firstRunRequired", !(registered && hasUser)},
            {"online", central.online()},
            {"registered", dev.has_value()},
            {"deviceStatus", dev ? Json(dev->status) : Json()},
            {"clinic", org.value("name", std::string())},
            {"organizationId", clinic.organizationId},
            {"version", req.service->config.appVersion},
            {"outbox", {{"queued", queued}}},
            {"sync", sync::status(clinic, false)}};
}

Json myRole(Request& req) {
    const Caller& caller = req.user();
    return req.clinic().db.read([&](Conn& c) {
        const auto sections = roles::permittedSections(c, caller);
        Json permissions = Json::object();
        for (const auto& key : sections) {
            const auto p = roles::permission(c, caller.role, key);
            permissions[key] = {{"canView", p.canView},
                                {"canCreate", p.canCreate},
                                {"canEdit", p.canEdit},
                                {"canDelete", p.canDelete}};
        }
        return Json{{"role", caller.role}, {"sections", sections}, {"permissions", permissions}};
    });
}

people::User me(Request& req, Conn& c) {
    auto u = people::byId(c, req.user().userId);
    if (!u || u->deleted)
        throw HttpError::notFound("Your account was not found.");
    return *u;
}

Json readMe(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) { return people::record(clinic, c, me(req, c)); });
}

Json patchMe(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    for (const auto& [k, v] : body.items()) {
        const auto& keys = people::editableProfileKeys();
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
            continue; // e-mail, role and the like are not the person's to change
        if (!v.is_string() && !v.is_null())
            throw HttpError::badRequest("Each profile value must be text.", "INVALID_FIELD");
    }
    if (body.contains("fullName")) {
        const Json& name = body["fullName"];
        if (!name.is_string() ||
            name.get<std::string>().find_first_not_of(" \t") == std::string::npos)
            throw HttpError::badRequest("Enter your full name.", "MISSING_FIELDS");
    }
    // Dates written YYYY-MM-DD compare as text: a birth date after today is refused.
    if (body.contains("dateOfBirth") && body["dateOfBirth"].is_string()) {
        const std::string dob = body["dateOfBirth"].get<std::string>();
        if (dob.substr(0, std::min<std::size_t>(dob.size(), 10)) > localDate(nowEpochMs()))
            throw HttpError::badRequest("The date of birth cannot be in the future.",
                                        "INVALID_DATE");
    }
    people::User user = clinic.db.write([&](Tx& tx) {
        people::User u = me(req, tx);
        for (const auto& key : people::editableProfileKeys())
            if (body.contains(key))
                u.profile[key] = body[key];
        if (body.contains("fullName"))
            u.fullName = body["fullName"].get<std::string>();
        people::save(tx, u);
        return u;
    });
    return clinic.db.read([&](Conn& c) { return people::record(clinic, c, user); });
}

Json siteSettings(Request& req) {
    ClinicContext& clinic = req.clinic();
    auto site = clinic.records.get("sites", req.param("id"));
    if (!site)
        throw HttpError::notFound("The site was not found.");
    Json settings = site->contains("settings") && (*site)["settings"].is_object()
                        ? (*site)["settings"]
                        : Json::object();
    return {{"siteId", req.param("id")}, {"settings", settings}};
}

class ShellModule : public Module {
public:
    std::string name() const override { return "shell"; }
    int order() const override { return 20; }
    std::vector<std::string> migrations() const override { return sync::migrations(); }

    void routes(Router& r, ServiceContext& service) override {
        // Records go out by themselves while connected, every five minutes and soon after the
        // central system is reachable again when a pass found it out of reach; the page's
        // "Sync now" does the same.
        auto missed = std::make_shared<std::atomic<bool>>(false);
        const auto pass = [missed](ServiceContext& s) {
            auto clinic = s.clinic();
            if (!clinic)
                return;
            if (!Central::of(s).online()) {
                *missed = true;
                return;
            }
            *missed = false;
            try {
                sync::run(*clinic);
            } catch (const HttpError& e) {
                // out of reach again; else not linked or signed out: the status shows it
                if (e.status == 503)
                    *missed = true;
            }
        };
        service.every("sync", std::chrono::minutes(5), pass);
        // Whether it is reachable is looked at more often: an outage between two passes is
        // followed by a pass too.
        service.every("sync-after-outage", std::chrono::seconds(15),
                      [missed, pass](ServiceContext& s) {
                          if (!s.clinic())
                              return;
                          if (!Central::of(s).online())
                              *missed = true;
                          else if (*missed)
                              pass(s);
                      });
        r.get("/api/desktop/status", RouteAccess::desktop(),
              [](Request& q) { return Response(desktopStatus(q)); });
        // The sites themselves (list, create, change, delete) are the staff module's.
        r.get("/api/sites/:id/settings", RouteAccess::user(),
              [](Request& q) { return Response(siteSettings(q)); });
        r.get("/api/role-permissions/my-role", RouteAccess::user(),
              [](Request& q) { return Response(myRole(q)); });
        // /api/practice/me is the practice module's (staff_tools/).
        r.get("/api/me", RouteAccess::user(), [](Request& q) { return Response(readMe(q)); });
        r.patch("/api/me", RouteAccess::user(), [](Request& q) { return Response(patchMe(q)); });
        sync::addRoutes(r);
    }
};

class RolesModule : public Module {
public:
    std::string name() const override { return "roles"; }
    int order() const override { return 10; }
    std::vector<std::string> migrations() const override { return roles::migrations(); }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::ShellModule)
VELMORA_SERVICE_MODULE(svc::RolesModule)
