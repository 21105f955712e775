// The eight clinical services of the specialty page: switched on and off per site in the
// name of an approving reviewer, and who may read and record in each.
#include "modules/specialty/specialty_rights.h"

#include "core/module.h"
#include "modules/configuration/mail_outbox.h"
#include "modules/patients/patients_common.h"

#include <map>
#include <optional>
#include <set>

namespace svc {
namespace {

// Switches and consents are kept as lists of entries: a change adds an entry, and the first
// matching one gives the current state. The status route joins the site's switches with the
// caller's rights from one fixed table, and the enable route adds a switch and answers with the
// same reply. requireService applies that table and those switches to a request, role first and
// switch second. reminderAddress reads the consents by the same rule as the consent routes, so
// both reach the same answer about a patient.
const char* kSwitches = "specialty-services";
const char* kConsents = "reminder-consents";

// Works on the connection it is given, so the POST route can call it inside its write transaction,
// once before the new entry and once after.
Json consentReply(ClinicContext& clinic, Conn& c, const std::string& patientId) {
    const Json p = pat::requirePatient(c, clinic.records, patientId);
    // Stays false when the patient has no e-mail entry: no recorded answer counts as no consent.
    bool granted = false;
    for (const auto& d : listWhere(c, clinic.records, kConsents, "patientId", patientId))
        if (text(d, "channel") == "EMAIL") {
            // The first e-mail entry decides and the loop stops: with true listed ahead of false,
            // the reply says true.
            granted = d.value("granted", false);
            break;
        }
    const bool configured = mail::configured(clinic);
    // Consent, address and mail set-up are reported apart because one can hold without the others.
    // An address of spaces alone counts as none.
    return {{"email", {{"consent", granted}, {"hasAddress", !trim(text(p, "email")).empty()}}},
            {"channels", {{"email", {{"configured", configured}}}}}};
}

// A key added here needs a row in rightsTable() too, since statusReply looks each one up with
// at(), which throws when it is absent. A key found only in the table could be switched but would
// not show in the status.
const std::vector<std::string>& serviceKeys() {
    static const std::vector<std::string> k = {"DENTAL",      "MENTAL_HEALTH", "EYE",
                                               "NUTRITION",   "SPECIALIST",    "ANC",
                                               "VACCINATION", "HOME_CARE"};
    return k;
}

// The one table of rights per service: who records (write, which includes read) and who only
// reads. The hospital's clinical management reads every service.
struct Rights {
    // A writer is not repeated in read: DENTIST stands only in the write set of DENTAL. A check
    // for reading must therefore test both sets.
    std::set<std::string> write, read;
};
const std::map<std::string, Rights>& rightsTable() {
    static const std::set<std::string> management = {"MEDICAL_DIRECTOR", "SITE_ADMIN", "ORG_ADMIN",
                                                     "INSTITUTIONAL_OWNER"};
    // Adds the management roles to the readers, so an empty read set, as for NUTRITION, ends up
    // holding those four. None of them gains the right to record.
    auto with = [&](std::set<std::string> write, std::set<std::string> read) {
        read.insert(management.begin(), management.end());
        return Rights{std::move(write), std::move(read)};
    };
    static const std::map<std::string, Rights> t = {
        {"DENTAL", with({"DENTIST", "DOCTOR", "CONSULTANT"}, {"NURSE"})},
        {"MENTAL_HEALTH", with({"DOCTOR", "CONSULTANT"}, {"NURSE"})},
        {"EYE", with({"DOCTOR", "CONSULTANT"}, {"NURSE"})},
        {"NUTRITION", with({"DOCTOR", "CONSULTANT", "NURSE"}, {})},
        {"SPECIALIST", with({"DOCTOR", "CONSULTANT"}, {"NURSE"})},
        {"ANC", with({"MIDWIFE", "DOCTOR", "CONSULTANT", "NURSE"}, {})},
        {"VACCINATION", with({"NURSE", "MIDWIFE", "DOCTOR"}, {"CONSULTANT"})},
        {"HOME_CARE", with({"NURSE", "MIDWIFE", "DOCTOR", "CONSULTANT"}, {})}};
    return t;
}

// The medical director and the hospital's owners work across sites: they switch services,
// and they may name the site they look at.
bool canManage(const Caller& u) {
    // SITE_ADMIN is left out although it reads every service: it sees the switches but cannot
    // change them.
    static const std::set<std::string> r = {"MEDICAL_DIRECTOR", "INSTITUTIONAL_OWNER", "ORG_ADMIN"};
    return r.count(u.role) > 0;
}

// The newest switch of the service at the site: the state; the older ones are the record. A
// caller without a site has none (an empty filter would read every site's).
std::optional<Json> latestSwitch(Conn& c, Records& records, const std::string& site,
                                 const std::string& key) {
    if (site.empty())
        return std::nullopt;
    ListQuery q;
    q.equals = {{"siteId", site}, {"specialty", key}};
    // Asks for a single item, so the state rests on the order of the list: the newest must come
    // first.
    auto items = listFirst(c, records, kSwitches, q, 1);
    if (items.empty())
        return std::nullopt;
    return items.front();
}

// "enabled" speaks of the site and "allowed" of the caller's role, and neither affects the other:
// a DENTIST has write true for DENTAL even while it is switched off.
Json statusReply(Request& q) {
    ClinicContext& clinic = q.clinic();
    const Caller& u = q.user();
    const std::string site = siteOf(q, canManage(q.user()));
    return clinic.db.read([&](Conn& c) {
        Json enabled = Json::object(), allowed = Json::object();
        for (const auto& key : serviceKeys()) {
            // This default stands when no switch was ever recorded or the caller has no site, so a
            // reviewer appears only where a switch exists.
            enabled[key] = {{"enabled", false}};
            if (auto d = latestSwitch(c, clinic.records, site, key))
                enabled[key] = {{"enabled", d->value("enabled", false)},
                                {"reviewer", d->value("reviewerName", Json())}};
            const Rights& r = rightsTable().at(key);
            const bool write = r.write.count(u.role) > 0;
            // A NURSE gets read true and write false for DENTAL, and both true for NUTRITION.
            allowed[key] = {{"read", write || r.read.count(u.role) > 0}, {"write", write}};
        }
        return Json{{"enabled", enabled}, {"allowed", allowed}, {"canManage", canManage(u)}};
    });
}

bool switchedOn(Conn& c, Records& records, const std::string& site, const std::string& key) {
    const auto d = latestSwitch(c, records, site, key);
    // No switch on record means off.
    return d && d->value("enabled", false);
}

class SpecialtyModule : public Module {
public:
    std::string name() const override { return "specialty"; }

    // The filters are the fields the lookups use: latestSwitch asks by site and specialty
    // together, and both consent lookups by patient.
    void collections(Records& r) override {
        Collection s;
        s.name = kSwitches;
        s.label = "clinical service switch";
        s.filters = {{"siteId", "siteId"}, {"specialty", "specialty"}};
        r.declare(s);
        Collection consent;
        consent.name = kConsents;
        consent.label = "reminder consent";
        consent.filters = {{"patientId", "patientId"}};
        r.declare(consent);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto section = RouteAccess::inSection("specialty");
        r.get("/api/specialty/status", section,
              [](Request& q) { return Response(statusReply(q)); });
        r.get("/api/patients/:id/reminder-consent", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(
                clinic.db.read([&](Conn& c) { return consentReply(clinic, c, q.param("id")); }));
        });
        r.post("/api/patients/:id/reminder-consent", section, [](Request& q) {
            const Json b = q.jsonObject();
            if (text(b, "channel") != "EMAIL")
                throw HttpError::badRequest("Reminders are sent by e-mail only.", "INVALID_FIELD");
            // An absent field becomes null and fails the boolean test, so leaving it out is
            // refused and not taken as a refusal by the patient.
            const Json& granted = b.value("granted", Json());
            if (!granted.is_boolean())
                throw HttpError::badRequest("Say whether the patient agrees.", "INVALID_FIELD");
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.write([&](Tx& tx) {
                const Json now = consentReply(clinic, tx, q.param("id"));
                // Only agreeing needs an address; a patient without one can still withdraw.
                if (granted == Json(true) && now["email"]["hasAddress"] != Json(true))
                    throw HttpError::conflict("The patient has no e-mail address on file.",
                                              "NO_ADDRESS");
                clinic.records.create(tx, kConsents,
                                      {{"patientId", q.param("id")},
                                       {"channel", "EMAIL"},
                                       {"granted", granted},
                                       {"recordedBy", q.user().name}},
                                      &q.user());
                // Read again in the same transaction, so the reply includes the entry just
                // created.
                return consentReply(clinic, tx, q.param("id"));
            }));
        });
        r.post("/api/specialty/enable", section, [](Request& q) {
            const Caller& u = q.user();
            if (!canManage(u))
                throw HttpError::forbidden("Only the medical director or the hospital's owners "
                                           "switch clinical services.");
            const Json b = q.jsonObject();
            const std::string key = text(b, "specialty");
            if (!rightsTable().count(key))
                throw HttpError::badRequest("Choose one of the clinical services.",
                                            "INVALID_FIELD");
            const std::string reviewer = text(b, "reviewerName");
            const std::string reason = text(b, "reason");
            // Trimming serves the test alone; both texts are stored as they were sent. Switching
            // off needs them as much as switching on.
            if (trim(reviewer).empty() || trim(reason).empty())
                throw HttpError::badRequest(
                    "Give the approving reviewer's name and the approval reference or reason.",
                    "MISSING_FIELDS");
            const Json& on = b.value("enabled", Json());
            if (!on.is_boolean())
                throw HttpError::badRequest("Say whether the service is switched on.",
                                            "INVALID_FIELD");
            const std::string site = siteOf(q, canManage(q.user()));
            // A switch stored without a site would have no effect, as latestSwitch returns nothing
            // for an empty site.
            if (site.empty())
                throw HttpError::badRequest("Choose the site whose services you switch.",
                                            "MISSING_FIELDS");
            // Every switch is kept: the newest per service is the state, the rest the record.
            q.clinic().records.create(kSwitches,
                                      {{"siteId", site},
                                       {"specialty", key},
                                       {"enabled", on},
                                       {"reviewerName", reviewer},
                                       {"reason", reason},
                                       {"changedById", u.userId},
                                       {"changedByName", u.name}},
                                      &u);
            // Runs each time DENTAL is switched on, at any site; the catalogue is filled only
            // while it holds no dental services.
            if (key == "DENTAL" && on == Json(true))
                specialty::addDentalServices(q.clinic());
            return Response(statusReply(q));
        });
    }
};

} // namespace

// The role is checked before the switch, so a caller without the right gets 403 even when the
// service is off. The key must be one of the table's, or at() throws.
void specialty::requireService(Request& q, const std::string& key, bool write) {
    const Rights& r = rightsTable().at(key);
    const std::string& role = q.user().role;
    // When write is asked, the read set does not count: a NURSE passes for DENTAL with write false
    // and is refused with write true.
    if (!r.write.count(role) && (write || !r.read.count(role)))
        throw HttpError::forbidden("Your role does not allow this in this clinical service.");
    ClinicContext& clinic = q.clinic();
    const std::string site = siteOf(q, canManage(q.user()));
    const bool on =
        clinic.db.read([&](Conn& c) { return switchedOn(c, clinic.records, site, key); });
    if (!on)
        throw HttpError::conflict("This clinical service is switched off.", "SERVICE_OFF");
}

// An empty result can mean an unknown patient, no recorded answer, a refusal or a blank address;
// the caller cannot tell which.
std::string specialty::reminderAddress(Conn& c, Records& records, const std::string& patientId) {
    auto p = records.get(c, "patients", patientId);
    if (!p)
        return {};
    // The first e-mail entry settles it, so a refusal listed ahead of an earlier consent gives no
    // address. The address comes from the patient's record at the time of the call, not from the
    // consent.
    for (const auto& d : listWhere(c, records, kConsents, "patientId", patientId))
        if (text(d, "channel") == "EMAIL")
            return d.value("granted", false) ? trim(text(*p, "email")) : std::string();
    return {};
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::SpecialtyModule)
