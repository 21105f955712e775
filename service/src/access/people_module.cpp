// People, sites and sign-in: the clinic's accounts, its sites, the first administrator of a
// new installation, and the access checks every authorised request passes.
#include "access/auth_routes.h"
#include "access/central_store.h"
#include "access/online_session.h"
#include "access/people_admin.h"
#include "access/people_store.h"
#include "access/roles_matrix.h"
#include "access/step_up.h"
#include "core/crypto.h"
#include "core/module.h"

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace svc {
namespace {

// Used twice: for a site created without settings, and for a site imported from the central store
// that brings none.
Json defaultSiteSettings() {
    return {{"featureFlags",
             {{"inpatientsEnabled", true},
              {"radiologyEnabled", true},
              {"theatreEnabled", true},
              {"telemedEnabled", true},
              {"workflowBuilderEnabled", true},
              {"staffShiftsEnabled", true},
              {"slaEngineEnabled", true},
              {"configBuilderEnabled", true}}}};
}

// Readable and unambiguous: no 0/O, 1/l/I.
std::string temporaryPassword() {
    // 57 characters: 24 capitals, 25 small letters and 8 digits. Sixteen independent, even draws
    // from them give about 93 bits.
    static const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Puts a hyphen before characters 4, 8 and 12, counted from 0, so the result is four
        // groups of four, 19 characters long.
        if (i > 0 && i % 4 == 0)
            out.push_back('-');
        out.push_back(alphabet[crypto::randomBelow(static_cast<std::uint32_t>(alphabet.size()))]);
    }
    return out;
}

// Written once, readable by this user only; the password is never logged.
void writeInitialAdminFile(const std::string& dataDir, const std::string& email,
                           std::string password) {
    const std::string path = dataDir + "/initial-admin.txt";
    const std::string text = email + "\n" + password + "\n";
#ifndef _WIN32
    // The mode given to open counts only when the file is created, so the fchmod below sets it for
    // a file that was already there. Both come before the first byte of the password is written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("The first administrator's password file could not be written.");
    ::fchmod(fd, 0600);
    // write may take fewer bytes than it is offered, so the loop goes on from where it stopped:
    // with 40 bytes to write and 25 taken, the next call offers the last 15.
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
#else
    // Binary mode keeps the line ends as written; text mode on Windows would turn each into two
    // characters.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
#endif
    crypto::wipe(password);
}

// Ties the access code to the service's life cycle: it declares the sites, fills a clinic's
// database from the central store, records computers that join or leave, and installs the checks
// on callers. The central store is the shared piece: seed, joined and routes reach it through
// Central::of, and stop closes it.
class PeopleModule : public Module {
public:
    std::string name() const override { return "people"; }
    int order() const override { return 10; }
    std::vector<std::string> migrations() const override { return people::migrations(); }

    void collections(Records& r) override {
        Collection sites;
        sites.name = "sites";
        FieldRule name;
        name.name = "name";
        name.kind = FieldRule::Kind::Text;
        name.required = true;
        name.label = "Site name";
        FieldRule code;
        code.name = "code";
        code.kind = FieldRule::Kind::Text;
        FieldRule settings;
        settings.name = "settings";
        settings.kind = FieldRule::Kind::Object;
        sites.fields = {name, code, settings};
        sites.filters = {{"code", "code"}};
        sites.search = {"name", "code"};
        sites.newestFirst = false;
        // before is null when a site is being created. The defaults are filled in only then, so an
        // update that leaves settings out does not put the flags back.
        sites.prepare = [](Json& doc, const Json* before) {
            if (!before && !doc.contains("settings"))
                doc["settings"] = defaultSiteSettings();
        };
        sites.label = "site";
        r.declare(sites);
    }

    // Finds the clinic's organisation in the central store or creates it, then copies its sites
    // and accounts here. Running it again is harmless to sites already stored, since
    // importOrganization skips them.
    void seed(ClinicContext& clinic) override {
        Central& central = Central::of(clinic.service);
        auto org = central.organization(clinic.organizationId);
        if (!org) {
            // A shared central system knows other services' clinics: this installation's own
            // first clinic still starts an organisation of its own.
            const bool firstHere =
                central.welcomesNewOrganizations() &&
                clinic.service.kv.get("activeClinic", Json("")) == Json(clinic.organizationId);
            // An empty central store leads to bootstrap. One that already has organisations does
            // so only if it welcomes new ones and this is the installation's active clinic;
            // otherwise an unknown clinic is refused instead of being created by mistake.
            if (central.anyOrganization() && !firstHere)
                throw HttpError::notFound("This clinic is not known to the central system.",
                                          "CLINIC_UNKNOWN");
            org = bootstrap(clinic, central);
        }
        importOrganization(clinic, central, *org);
    }

    void stop(ServiceContext&) override { Central::close(); }

    // The join code was an administrator's act: the computer is the clinic's from now on, so
    // its people log in with the passwords the clinic keeps, as on the first computer.
    void joined(ClinicContext& clinic, const std::string& computerId,
                const std::string& computerName) override {
        // The computer is stored under this service's installation id, the same key vetCaller uses
        // to look up its status.
        const std::string installation = Central::of(clinic.service).installationId();
        clinic.db.write([&](Tx& tx) {
            people::putDevice(tx, installation, {computerId, computerName, "ACTIVE"});
        });
    }

    // Its requests and its people's log-ins are refused from the next one on.
    void computerRemoved(Tx& tx, const std::string& computerId,
                         const std::string& installation) override {
        // Uses the transaction it is handed, so the computer's revocation is committed or rolled
        // back with the caller's other changes.
        people::revokeComputer(tx, computerId, installation);
    }

    void routes(Router& router, ServiceContext& service) override {
        Central::of(service); // opened at start, so a test seed applies before requests
        // Checks the sign-in against the clinic's database as it is now, so deletion, switching
        // off, a removed computer or a changed role take effect while someone is still signed in.
        // The order decides which message a person sees when several apply.
        router.policy.vetCaller = [](Caller& caller, const Request& req) {
            ClinicContext& clinic = req.clinic();
            // Comes before any lookup, because the user id would otherwise be searched for in
            // another clinic's database.
            if (caller.organizationId != clinic.organizationId)
                throw HttpError::unauthorized("Your sign-in belongs to another clinic. Sign in "
                                              "again.",
                                              "TOKEN_INVALID");
            bool roleKnown = true;
            auto state = clinic.db.read([&](Conn& c) {
                auto found = people::byId(c, caller.userId);
                // A missing account counts as having a known role, so the person is told that the
                // account is gone. This has to run before found is moved into the pair below,
                // which takes its contents away.
                roleKnown = !found || roles::isKnownRole(c, found->role);
                return std::make_pair(
                    std::move(found),
                    people::device(c, Central::of(clinic.service).installationId()));
            });
            const auto& user = state.first;
            if (!user || user->deleted)
                throw HttpError::unauthorized("This account no longer exists. Sign in again.",
                                              "TOKEN_INVALID");
            if (!user->isActive)
                throw HttpError::unauthorized(
                    "This account has been switched off. Ask your administrator.",
                    "ACCOUNT_INACTIVE");
            // Only a stored REVOKED status refuses; a computer with no entry passes.
            if (state.second && state.second->status == "REVOKED")
                throw HttpError::unauthorized("This computer was removed by your administrator. "
                                              "Ask them to register it again.",
                                              "ACCESS_REVOKED");
            if (!roleKnown)
                throw people::roleRemoved();
            // Role and site changes apply at once, not at the next sign-in.
            caller.role = user->role;
            caller.siteId = user->siteId;
            // Runs last, so it works with the role and site just taken from the database and not
            // those of the sign-in.
            stepup::vetActingFor(caller, req);
        };
        router.policy.allow = [](const Caller& caller, const RouteAccess& access,
                                 const Request& req) { return roles::allow(caller, access, req); };
        addAuthRoutes(router, service);
        online::addSessionRoutes(router, service);
        addStaffRoutes(router, service);
    }

private:
    // Creates the organisation with one site and its first administrator in the central store.
    // Nothing goes into the clinic's database here: the returned organisation is passed to
    // importOrganization, which does that.
    Json bootstrap(ClinicContext& clinic, Central& central) {
        const Config& config = clinic.service.config;
        Json site = {{"id", crypto::uuid()}, {"name", "Main site"}, {"code", "MAIN"}};
        Json org = {{"id", clinic.organizationId},
                    {"name", config.env("VELMORA_CLINIC_NAME", "Velmora Clinic")},
                    {"sites", Json::array({site})}};
        central.putOrganization(org);

        CentralAccount admin;
        admin.id = crypto::uuid();
        admin.email = config.env("VELMORA_ADMIN_EMAIL", "admin@clinic.local");
        // Another service's clinic on a shared central system may have that address already.
        if (central.welcomesNewOrganizations() && central.accountByEmail(admin.email)) {
            // Makes the address distinct by adding a plus sign and the first eight characters of
            // the organisation's id before the @: "admin" becomes "admin+1234abcd" for an id that
            // starts with 1234abcd. Without an @ the addition goes at the end.
            const auto at = admin.email.find('@');
            admin.email.insert(at == std::string::npos ? admin.email.size() : at,
                               "+" + clinic.organizationId.substr(0, 8));
        }
        admin.fullName = "Clinic Administrator";
        admin.role = "ORG_ADMIN";
        admin.organizationId = clinic.organizationId;
        // The same id as in the organisation's sites list, so the administrator's site exists once
        // the import has created it.
        admin.siteId = site["id"].get<std::string>();
        std::string password = temporaryPassword();
        // The account keeps the hash; the password itself goes to the file written below, from
        // which the administrator takes it for the first sign-in.
        admin.passwordHash = crypto::hashPassword(password);
        admin.mustChangePassword = true;
        central.putAccount(admin);
        writeInitialAdminFile(config.dataDir, admin.email, std::move(password));
        return org;
    }

    void importOrganization(ClinicContext& clinic, Central& central, const Json& org) {
        // Fetched before the write begins, so the local transaction does not wait for the central
        // store.
        const auto accounts = central.accountsOf(clinic.organizationId);
        clinic.db.write([&](Tx& tx) {
            people::putOrganization(tx, clinic.organizationId, org.value("name", std::string()));
            for (const auto& s : org.value("sites", Json::array())) {
                // A site already stored is left alone, so changes made to it in the clinic
                // survive. The lookup uses the open transaction and therefore also sees sites
                // created earlier in this loop, so an id listed twice is created once.
                if (!s.is_object() || !s.contains("id") ||
                    clinic.records.get(tx, "sites", s["id"].get<std::string>()))
                    continue;
                Json doc = {{"id", s["id"]},
                            {"name", s.value("name", std::string("Main site"))},
                            {"code", s.value("code", std::string())},
                            {"settings", s.value("settings", defaultSiteSettings())}};
                clinic.records.create(tx, "sites", doc);
            }
            // Comes after the sites, so the sites the accounts refer to are already in place.
            // Unlike sites, accounts are passed to adoptCentral on each run, known or not.
            for (const auto& a : accounts)
                people::adoptCentral(tx, a, false, 0);
        });
    }
};

} // namespace
} // namespace svc

// The class sits in an unnamed namespace and cannot be named from another source file, so it has
// to be registered here.
VELMORA_SERVICE_MODULE(svc::PeopleModule)
