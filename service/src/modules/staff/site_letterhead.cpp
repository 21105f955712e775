// A site's letterhead: its address, phone, e-mail and website as the site's record keeps them,
// and its logo, a stored file of the clinic that every printed invoice and receipt carries.
#include "access/people_admin.h"
#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/kit/kit_documents.h"
#include "modules/staff/staff_routes.h"

#include <string>

namespace svc::staff {
namespace {

constexpr std::size_t kMaxLogoBytes = 1024u * 1024;
constexpr const char* kLogoPurpose = "siteLogo";

bool hasSpaceOrControl(const std::string& s) {
    for (const unsigned char c : s)
        if (c <= 0x20 || c == 0x7F)
            return true;
    return false;
}

// name@host.tld, one "@", no spaces; the mail server is the judge of the rest.
bool isEmail(const std::string& s) {
    const auto at = s.find('@');
    if (s.size() > 254 || at == std::string::npos || at == 0 || s.find('@', at + 1) != s.npos ||
        hasSpaceOrControl(s))
        return false;
    const std::string host = s.substr(at + 1);
    const auto dot = host.rfind('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < host.size() && host.front() != '.' &&
           host.find("..") == std::string::npos;
}

// http:// or https:// followed by a host; the printed pages show it as written.
bool isWebAddress(const std::string& s) {
    if (s.size() > 2048 || hasSpaceOrControl(s) || s.find('"') != s.npos || s.find('<') != s.npos ||
        s.find('>') != s.npos)
        return false;
    const std::string lowered = lower(s);
    std::size_t rest = 0;
    if (lowered.rfind("https://", 0) == 0)
        rest = 8;
    else if (lowered.rfind("http://", 0) == 0)
        rest = 7;
    else
        return false;
    const std::string host = s.substr(rest, s.find_first_of("/?#", rest) - rest);
    return !host.empty() && host.front() != '.' && host.front() != ':' &&
           host.find('@') == std::string::npos;
}

bool changed(const Json& doc, const Json* before, const char* key) {
    return !before || before->value(key, Json()) != doc.value(key, Json());
}

// The e-mail and website are checked when they change, so a site stored before keeps taking
// its other edits.
void checkContact(const Json& doc, const Json* before) {
    if (changed(doc, before, "email") && doc.contains("email") && doc["email"].is_string()) {
        const std::string email = doc["email"].get<std::string>();
        if (!email.empty() && !isEmail(email))
            throw HttpError::badRequest("The e-mail address " + email + " is not valid.",
                                        "INVALID_EMAIL");
    }
    if (changed(doc, before, "website") && doc.contains("website") && doc["website"].is_string()) {
        const std::string site = doc["website"].get<std::string>();
        if (!site.empty() && !isWebAddress(site))
            throw HttpError::badRequest(
                "The website must be an http:// or https:// address, such as "
                "https://clinic.example.",
                "INVALID_WEBSITE");
    }
}

std::string imageType(const std::string& bytes) {
    const auto type = kit::documentType(bytes);
    return type && (*type == "image/png" || *type == "image/jpeg") ? *type : std::string();
}

Json requireSite(Conn& c, Records& records, const std::string& id) {
    auto site = records.get(c, "sites", id);
    if (!site)
        throw HttpError::notFound("The site was not found.");
    return *site;
}

// A file is this site's logo only when it was stored as one; any other id a site record may
// name is not served.
bool isLogoOf(const ClinicContext::File& file, const std::string& siteId) {
    return file.meta.is_object() && file.meta.value("purpose", Json()) == Json(kLogoPurpose) &&
           file.meta.value("siteId", Json()) == Json(siteId);
}

Json uploadLogo(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    const std::string& bytes = req.body;
    clinic.db.read([&](Conn& c) { requireSite(c, clinic.records, id); });
    // As for the site's other details: a site administrator changes only the sites they manage.
    people::requireManagedSite(clinic, req.user(), id, "You can only change the sites you manage.");
    if (bytes.empty())
        throw HttpError::badRequest("Send the logo's PNG or JPEG image as the request body.",
                                    "MISSING_FILE");
    if (bytes.size() > kMaxLogoBytes)
        throw HttpError(413, "TOO_LARGE", "The logo is larger than 1 MB. Choose a smaller image.");
    const std::string type = imageType(bytes);
    if (type.empty())
        throw HttpError::badRequest("The logo must be a PNG or JPEG image.", "INVALID_UPLOAD");
    const std::string name = type == "image/png" ? "logo.png" : "logo.jpg";
    return clinic.db.write([&](Tx& tx) {
        const Json site = requireSite(tx, clinic.records, id);
        const std::string old = site.value("logoFileId", Json("")).is_string()
                                    ? site.value("logoFileId", std::string())
                                    : std::string();
        const std::string fileId =
            clinic.putFile(tx, name, type, bytes,
                           {{"purpose", kLogoPurpose}, {"siteId", id}, {"by", req.user().userId}});
        Json updated = clinic.records.update(tx, "sites", id, {{"logoFileId", fileId}});
        // The logo it replaces goes with it, when it was this site's own.
        if (!old.empty())
            if (const auto prior = clinic.getFile(old); prior && isLogoOf(*prior, id))
                clinic.removeFile(tx, old);
        return updated;
    });
}

Response downloadLogo(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    const Json site = clinic.db.read([&](Conn& c) { return requireSite(c, clinic.records, id); });
    const Json ref = site.value("logoFileId", Json());
    const auto file = ref.is_string() && !ref.get<std::string>().empty()
                          ? clinic.getFile(ref.get<std::string>())
                          : std::nullopt;
    if (!file || !isLogoOf(*file, id))
        throw HttpError::notFound("This site has no logo.", "NO_LOGO");
    Response r = Response::raw(file->bytes, file->contentType);
    r.headers["x-content-type-options"] = "nosniff";
    return r;
}

class SiteLetterheadModule : public Module {
public:
    std::string name() const override { return "site_letterhead"; }

    // Runs after the people module (order 10) has declared the sites: the same collection with
    // the letterhead's fields, so creating and editing a site both check them.
    void collections(Records& r) override {
        Collection sites = r.collection("sites");
        for (const auto& [key, label] :
             {std::pair{"address", "Address"}, std::pair{"phone", "Phone"},
              std::pair{"email", "E-mail"}, std::pair{"website", "Website"},
              std::pair{"logoFileId", "Logo"}})
            sites.fields.push_back({.name = key, .kind = FieldRule::Kind::Text, .label = label});
        auto prepare = sites.prepare;
        sites.prepare = [prepare](Json& doc, const Json* before) {
            if (prepare)
                prepare(doc, before);
            for (const char* key : {"address", "phone", "email", "website"})
                if (doc.contains(key) && doc[key].is_string())
                    doc[key] = trim(doc[key].get<std::string>());
        };
        auto validate = sites.validate;
        sites.validate = [validate](const Json& doc, const Json* before) {
            if (validate)
                validate(doc, before);
            checkContact(doc, before);
        };
        r.declare(std::move(sites));
    }

    void routes(Router& r, ServiceContext&) override {
        const auto admins = RouteAccess::onlyRoles(groups::administrators());
        r.post("/api/sites/:id/logo", admins, [](Request& q) { return Response(uploadLogo(q)); });
        r.allowBody("POST", "/api/sites/:id/logo", kMaxLogoBytes);
        r.get("/api/sites/:id/logo", RouteAccess::user(),
              [](Request& q) { return downloadLogo(q); });
    }
};

} // namespace
} // namespace svc::staff

VELMORA_SERVICE_MODULE(svc::staff::SiteLetterheadModule)
