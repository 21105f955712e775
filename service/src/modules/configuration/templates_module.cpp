// Site templates: named starting points from which administrators open satellite clinics
// under one of the organisation's main hospitals.
#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"

#include <cctype>

namespace svc {
namespace {

// A template belongs to the clinic's own organisation; any other is refused.
void requireOwnOrganisation(const Request& req, const Json& body) {
    // A missing or null organisation passes, because the routes settle it themselves: creating
    // overwrites the field with the clinic's own id and updating removes it.
    auto it = body.find("organizationId");
    if (it == body.end() || it->is_null())
        return;
    // A value that is not a string is replaced by "?" so that it goes through the comparison below
    // and is refused rather than ignored.
    const std::string org = it->is_string() ? it->get<std::string>() : std::string("?");
    if (!org.empty() && org != req.clinic().organizationId)
        throw HttpError::forbidden("Templates can only be kept for your own organisation.");
}

// An upper-case code from the name, unique among every site's code whatever its letter case
// (site codes are told apart without it).
std::string uniqueCode(Tx& tx, const std::string& name) {
    // Only letters and digits count, up to eight: "St. Mary's North" gives STMARYSN.
    std::string base;
    for (unsigned char c : name)
        if (std::isalnum(c) && base.size() < 8)
            base.push_back(static_cast<char>(std::toupper(c)));
    if (base.empty())
        base = "SAT";
    // The lookup runs in the caller's transaction, the same one that creates the site afterwards.
    // It compares with upper(trim(...)), so the code passed in has to be upper case, as base is.
    auto taken = [&](const std::string& code) {
        return tx
            .one("SELECT 1 FROM records WHERE collection = 'sites' AND upper(trim(coalesce(" +
                     tx.dialect().text(tx.dialect().doc(), "code") + ", ''))) = ? LIMIT 1",
                 {code})
            .has_value();
    };
    std::string code = base;
    // The first code tried is the bare one, then STMARYSN-2, STMARYSN-3 and so on. The suffix
    // comes on top of the eight characters.
    for (int n = 2; taken(code); ++n)
        code = base + "-" + std::to_string(n);
    return code;
}

// Opens a satellite clinic from a template. Reading the template and the parent, choosing the
// code, creating the site and merging its settings all happen in one write transaction.
Json apply(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json body = req.jsonObject();
    const std::string name = trim(text(body, "name"));
    const std::string parentId = text(body, "parentSiteId");
    if (name.empty())
        throw HttpError::badRequest("Enter the clinic's name.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        auto tpl = clinic.records.get(tx, "site-templates", req.param("id"));
        if (!tpl)
            throw HttpError::notFound("The template was not found.");
        // A template without the flag counts as active; any value other than true, null included,
        // counts as switched off.
        if (tpl->value("isActive", Json(true)) != Json(true))
            throw HttpError::conflict("This template is switched off. Switch it on first.",
                                      "TEMPLATE_INACTIVE");
        // An empty parentId skips the lookup and ends in the same INVALID_PARENT error as an
        // unknown one. A parent without an organisation is taken as the clinic's own.
        auto parent = parentId.empty() ? std::nullopt : clinic.records.get(tx, "sites", parentId);
        if (!parent || parent->value("siteType", std::string()) != "MAIN_HOSPITAL" ||
            parent->value("organizationId", clinic.organizationId) != clinic.organizationId)
            throw HttpError::badRequest("Choose one of your organisation's main hospitals.",
                                        "INVALID_PARENT");
        Json site = {{"name", name},
                     {"code", uniqueCode(tx, name)},
                     {"siteType", "SATELLITE_CLINIC"},
                     {"parentSiteId", parentId},
                     {"organizationId", clinic.organizationId},
                     {"templateId", (*tpl)["id"]},
                     {"defaultRoles", tpl->value("defaultRoles", Json::array())}};
        // The site is created first so that its settings hold whatever defaults creation gave it;
        // only then can the template's be laid over them.
        Json made = clinic.records.create(tx, "sites", site, &req.user());
        // The site's own defaults, with the template's settings over them.
        Json settings = made.value("settings", Json::object());
        if (!settings.is_object())
            settings = Json::object();
        const Json extra = tpl->value("defaultSettings", Json::object());
        // Settings are merged by top-level key: {a: 1, b: 2} with a template's {b: 3} gives {a: 1,
        // b: 3}. A nested object is replaced as a whole, not merged.
        if (extra.is_object())
            for (auto& [k, v] : extra.items())
                settings[k] = v;
        return clinic.records.update(tx, "sites", made["id"].get<std::string>(),
                                     {{"settings", settings}});
    });
}

class TemplatesModule : public Module {
public:
    std::string name() const override { return "site-templates"; }

    void collections(Records& r) override {
        Collection c;
        c.name = "site-templates";
        c.label = "template";
        c.fields = {{.name = "name",
                     .kind = FieldRule::Kind::Text,
                     .required = true,
                     .label = "Template name"},
                    {.name = "description", .kind = FieldRule::Kind::Text},
                    {.name = "defaultSettings", .kind = FieldRule::Kind::Object},
                    {.name = "defaultRoles", .kind = FieldRule::Kind::List},
                    {.name = "isActive", .kind = FieldRule::Kind::Flag}};
        // A name made up of blanks is refused as well, since it is trimmed before the test.
        c.validate = [](const Json& doc, const Json*) {
            if (trim(text(doc, "name")).empty())
                throw HttpError::badRequest("Template name is required.", "VALIDATION");
        };
        // The default applies to new templates only. On an update, where before is set, a missing
        // flag is not filled in, so an edit does not switch a template on by itself.
        c.prepare = [](Json& doc, const Json* before) {
            if (!before && !doc.contains("isActive"))
                doc["isActive"] = true;
        };
        r.declare(c);
    }

    // Sites from before templates carry no type or organisation: the clinic's own sites
    // without a parent are its main hospitals.
    void open(ClinicContext& clinic) override {
        // Only absent fields are filled, so opening the clinic again changes nothing that is
        // already set. A site that has a parent but no type keeps lacking the type, as it is no
        // main hospital.
        clinic.db.write([&](Tx& tx) {
            for (const auto& s : clinic.records.list(tx, "sites", ListQuery{}).items) {
                Json patch = Json::object();
                if (!s.contains("organizationId"))
                    patch["organizationId"] = clinic.organizationId;
                if (!s.contains("siteType") && !s.contains("parentSiteId"))
                    patch["siteType"] = "MAIN_HOSPITAL";
                if (!patch.empty())
                    clinic.records.update(tx, "sites", s["id"].get<std::string>(), patch);
            }
        });
    }
    int order() const override { return 30; }

    void routes(Router& r, ServiceContext&) override {
        const auto admins = RouteAccess::onlyRoles(groups::administrators());
        // The generic create and update are turned off because the handlers below replace them
        // with versions that check the organisation.
        serveCrud(r, "/api/site-templates", "site-templates",
                  {.writeAccess = admins, .create = false, .update = false});
        r.post("/api/site-templates", admins, [](Request& req) {
            Json body = req.jsonObject();
            requireOwnOrganisation(req, body);
            // Set after the check, so a new template carries the clinic's organisation even when
            // the body named none.
            body["organizationId"] = req.clinic().organizationId;
            return Response(req.clinic().records.create("site-templates", body, &req.user()), 201);
        });
        r.patch("/api/site-templates/:id", admins, [](Request& req) {
            Json body = req.jsonObject();
            requireOwnOrganisation(req, body);
            // The field is dropped so that an update cannot blank it: an empty or null value
            // passes the check above.
            body.erase("organizationId");
            return Response(req.clinic().records.update("site-templates", req.param("id"), body));
        });
        r.post("/api/site-templates/:id/apply", admins,
               [](Request& req) { return Response(apply(req), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::TemplatesModule)
