/*
 * Signs people in on a clinic computer, offline against the clinic's own copy of the account and
 * online against the central system. An online sign-in runs in steps: each reply either finishes
 * or carries a short-lived ticket that the next request brings back. Tickets are looked up first,
 * the other checks follow, and the ticket is consumed last, so a failed check leaves it usable. A
 * finished online sign-in copies the account into the clinic database, which is what later offline
 * log-ins read. Refusals are thrown as HttpError, while further steps are ordinary replies.
 */
#include "access/auth_routes.h"

#include "access/auth_totp.h"
#include "access/central_store.h"
#include "access/people_store.h"
#include "access/roles_matrix.h"
#include "access/step_up.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"

namespace svc {
namespace {

// Ticket lifetimes are in seconds (300 and 900), as issueTicket takes them. The cloud session
// length below is in milliseconds, because it is added to nowEpochMs().
constexpr long long kMfaTicketSeconds = 5 * 60;
constexpr long long kStepTicketSeconds = 15 * 60;
// Wrong codes counted against one mfa ticket before secondFactor consumes it.
constexpr int kMfaAttempts = 5;
constexpr long long kCloudSessionMs = 12LL * 3600 * 1000;

// Reads a body value as text. A missing key and an explicit null both give an empty string, so
// callers test only empty(). Other types are dumped as JSON: a code sent as the number 123456
// becomes "123456", and true becomes "true".
std::string field(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

HttpError invalidCredentials() {
    return HttpError::unauthorized("The email or password is not correct.", "INVALID_CREDENTIALS");
}
HttpError locked(long long until) {
    return HttpError(429, "ACCOUNT_LOCKED", people::lockedSentence(until));
}
HttpError inactive() {
    return HttpError::forbidden("This account has been switched off. Ask your administrator.",
                                "ACCOUNT_INACTIVE");
}
HttpError revoked() {
    return HttpError::forbidden(
        "This computer was removed by your administrator. Ask them to register it again.",
        "ACCESS_REVOKED");
}

// Keeps unknown e-mails as slow as wrong passwords.
void burnPasswordCheck(const std::string& password) {
    // Hashed once, on the first call, and reused after that. The value is random and the result of
    // the check below is dropped, because only the time spent matters.
    static const std::string dummy = crypto::hashPassword(crypto::randomHex(16));
    crypto::verifyPassword(dummy, password);
}

// The central account for an e-mail and password: counts wrong passwords and holds the
// account back after five in a row.
CentralAccount checkCentralPassword(Central& central, const std::string& email,
                                    const std::string& password) {
    // Stops here so that a blank form never reaches checkPassword.
    if (email.empty() || password.empty())
        throw HttpError::badRequest("Enter your email and password.", "MISSING_FIELDS");
    // Checked where the hashes are kept (a central server keeps them to itself).
    auto check = central.checkPassword(email, password);
    using O = Central::PasswordCheck::Outcome;
    // Locked comes before the wrong-password test, since that test would otherwise swallow it and
    // the person would not learn when to try again.
    if (check.outcome == O::Locked)
        throw locked(check.lockedUntilMs);
    // Each outcome other than Locked and Right gets the same answer. The test on account also
    // guards the dereferences below.
    if (check.outcome != O::Right || !check.account)
        throw invalidCredentials();
    // Told only once the password has proved right, so a wrong password never reveals that the
    // account is switched off.
    if (!check.account->isActive)
        throw inactive();
    return *check.account;
}

// An unknown organization still gets a name, the empty string, so proceed can read the name as a
// string without a test of its own.
Json orgRef(Central& central, const std::string& id) {
    auto org = central.organization(id);
    return {{"id", id}, {"name", org ? org->value("name", std::string()) : std::string()}};
}

// Keeps who signed in online last for this clinic. The key holds only the organization, so a
// second person's sign-in goes to the same entry as the first. The expiry is 12 hours after the
// call.
void noteCloudSession(ServiceContext& service, const std::string& organizationId,
                      const CentralAccount& acc) {
    service.kv.put("cloudSession:" + organizationId,
                   {{"email", acc.email},
                    {"accountId", acc.id},
                    {"signedInAt", nowIso()},
                    {"expiresAtMs", nowEpochMs() + kCloudSessionMs}});
}

// The person proved the online password here: the local copy takes it for offline log-in.
people::User adoptSignedIn(ClinicContext& clinic, const CentralAccount& acc) {
    // Sets the end of offline use: unlock refuses this person from that moment until another
    // online sign-in moves it forward.
    const long long offlineUntil = nowEpochMs() + people::offlineGraceMs(clinic.service);
    auto user =
        clinic.db.write([&](Tx& tx) { return people::adoptCentral(tx, acc, true, offlineUntil); });
    // Runs after the write above has returned, so a failed adoption leaves no session noted.
    noteCloudSession(clinic.service, clinic.organizationId, acc);
    roles::refreshPlatformDefaults(clinic);
    return user;
}

// Mirrors the central registration of this computer into the clinic.
std::optional<CentralDevice> refreshDevice(ClinicContext& clinic, Central& central) {
    // When the central system has no record of this computer, nothing is written and the clinic
    // keeps its own row. Callers get the central answer, not the local one, and must handle
    // nullopt.
    auto dev = central.device(clinic.organizationId);
    if (dev)
        clinic.db.write([&](Tx& tx) {
            people::putDevice(tx, central.installationId(), {dev->id, dev->name, dev->status});
        });
    return dev;
}

// After the password (and code, and any change) are settled: the other clinic, the
// registration of this computer, or the signed-in reply.
Json proceed(ClinicContext& clinic, Central& central, const CentralAccount& acc) {
    // Comes before the device check, because this computer's registration is looked up for the
    // clinic now open, which says nothing about the account's own clinic. The resume ticket lets
    // the sign-in carry on once that clinic is open.
    if (acc.organizationId != clinic.organizationId) {
        const Json org = orgRef(central, acc.organizationId);
        return {{"step", "OTHER_CLINIC"},
                {"organization", org},
                {"accessToken", central.issueTicket("resume", acc.id, kStepTicketSeconds)},
                {"message", "This account belongs to " + org["name"].get<std::string>() +
                                ". Opening that clinic on this computer."}};
    }
    // Read afresh from the central system, so a removal made there takes effect at this sign-in
    // even if the local row still says ACTIVE.
    auto dev = refreshDevice(clinic, central);
    // Two cases meet here: no registration at all, and one that is not ACTIVE. Anyone may go on to
    // confirm a computer that was never registered. With a REVOKED one, an admin portal or
    // platform role gets CONFIRM_DEVICE and the others get revoked().
    if (!dev || dev->status != "ACTIVE") {
        // A removed computer comes back only through an administrator.
        if (dev && !roles::isAdminPortalRole(acc.role) && !roles::isPlatformRole(acc.role))
            throw revoked();
        const Json org = orgRef(central, clinic.organizationId);
        return {{"step", "CONFIRM_DEVICE"},
                {"pendingId", central.issueTicket("device", acc.id, kStepTicketSeconds)},
                {"organization", org},
                {"message", "Register this computer with " + org["name"].get<std::string>() +
                                " to finish signing in."}};
    }
    // The account is adopted only on this path, so the two step replies above leave no local copy
    // of it behind.
    return people::signInReply(clinic, adoptSignedIn(clinic, acc));
}

// The second factor, when the account has one: nullopt once the code is right, else the
// reply that asks for it.
std::optional<Json> secondFactor(Central& central, const CentralAccount& acc, const Json& body) {
    // An account without a secret has no second factor and passes straight through.
    if (acc.mfaSecret.empty())
        return std::nullopt;
    // The first request has no ticket and is answered with one. The client then sends the email
    // and password again together with mfaTicket and mfaCode, as both callers check the password
    // before coming here.
    const std::string ticketId = field(body, "mfaTicket");
    if (ticketId.empty())
        return Json{{"mfaRequired", true},
                    {"mfaTicket", central.issueTicket("mfa", acc.id, kMfaTicketSeconds)},
                    {"message", "Enter the 6-digit code from your authenticator app."}};
    auto t = central.ticket("mfa", ticketId);
    // The account must match too, so a ticket issued to one person cannot carry another person's
    // code. The reply holds a fresh ticket, so the client can go on without starting over.
    if (!t || t->accountId != acc.id)
        return Json{{"mfaRequired", true},
                    {"mfaTicket", central.issueTicket("mfa", acc.id, kMfaTicketSeconds)},
                    {"message", "The code request expired. Enter a new code."}};
    const std::string code = trim(field(body, "mfaCode"));
    if (!central.checkCode(acc, code)) {
        // With a limit of 5, the ticket survives while countAttempt reports 1 to 4 and is consumed
        // at 5. A later request with the same id then falls into the expired reply above.
        if (central.countAttempt(t->id) >= kMfaAttempts)
            central.consumeTicket(t->id);
        throw HttpError::unauthorized(
            "The code is not correct. Check your authenticator app and try again.",
            "MFA_CODE_INVALID");
    }
    // Another computer may have used the same ticket a moment before: only one goes on.
    if (!central.consumeTicket(t->id))
        return Json{{"mfaRequired", true},
                    {"mfaTicket", central.issueTicket("mfa", acc.id, kMfaTicketSeconds)},
                    {"message", "The code request expired. Enter a new code."}};
    return std::nullopt;
}

// Both callers reach this only after the password has been checked. The ticket issued here is the
// one changeTemporaryPassword looks for under "change".
Json askForNewPassword(Central& central, const CentralAccount& acc) {
    return {{"step", "CHANGE_PASSWORD"},
            {"changeId", central.issueTicket("change", acc.id, kStepTicketSeconds)},
            {"message", "Your password was set by an administrator. Choose your own to continue."}};
}

// Gives a usable name of 2 to 100 characters. Lengths count UTF-8 characters, not bytes:
// continuation bytes have the form 10xxxxxx and are skipped, so "é" takes two bytes but counts as
// one. A blank name or a single letter becomes "This computer".
std::string deviceNameFrom(const std::string& raw) {
    std::string name = trim(raw);
    std::size_t chars = 0;
    for (unsigned char ch : name)
        if ((ch & 0xC0) != 0x80)
            ++chars;
    if (chars < 2)
        return "This computer";
    if (chars > 100) {
        // Stops at the first byte of character 101, so the cut never splits a character. For 101
        // two-byte characters, i ends at 200 and exactly 100 of them remain.
        std::size_t count = 0, i = 0;
        for (; i < name.size(); ++i) {
            if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++count > 100)
                break;
        }
        name.resize(i);
    }
    return name;
}

// Answers from the clinic's own database, so it works offline as well. The central object supplies
// just the installation id and the online flag. Device fields are null when this computer has no
// row.
Json authStatus(Request& req) {
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    auto [org, dev] = clinic.db.read([&](Conn& c) {
        return std::make_pair(people::organization(c), people::device(c, central.installationId()));
    });
    return {{"registered", dev.has_value()},
            {"deviceStatus", dev ? Json(dev->status) : Json()},
            {"deviceName", dev ? Json(dev->name) : Json()},
            {"clinic", org.value("name", std::string())},
            {"organizationId", clinic.organizationId},
            {"online", central.online()}};
}

// Tells whether this computer may still be used. The "checked" flag separates an answer confirmed
// by the central system from one that rests on the local row alone, as when offline.
Json validate(Request& req) {
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    auto local =
        clinic.db.read([&](Conn& c) { return people::device(c, central.installationId()); });
    if (!local)
        return {{"registered", false}, {"valid", false}, {"checked", false}};
    central.applyTestSeedIfChanged();
    if (!central.online())
        return {{"registered", true},
                {"valid", local->status == "ACTIVE"},
                {"checked", false},
                {"deviceStatus", local->status}};
    // A computer that joined the clinic with a join code is registered in the clinic before
    // the central system knows it: only a removal there changes its status here.
    auto dev = central.device(clinic.organizationId);
    const std::string status = dev ? dev->status : local->status;
    // Keeps the local id and name and replaces only the status. If the local row says ACTIVE and
    // the central one REVOKED, the reply is valid=false and the saved status makes unlock refuse
    // later, even offline.
    if (dev)
        clinic.db.write([&](Tx& tx) {
            people::putDevice(tx, central.installationId(), {local->deviceId, local->name, status});
        });
    return {{"registered", true},
            {"valid", status == "ACTIVE"},
            {"checked", dev.has_value()},
            {"deviceStatus", status}};
}

// Offline log-in, decided wholly from the clinic's database. The computer is judged first, then
// the lock, then the password. Account state such as switched off, temporary password or expired
// offline access is told only to someone who gave the right password.
Json unlock(Request& req) {
    const Json body = req.jsonObject();
    const std::string email = trim(field(body, "email"));
    const std::string password = field(body, "password");
    if (email.empty() || password.empty())
        throw HttpError::badRequest("Enter your email and password.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();

    auto [dev, found] = clinic.db.read([&](Conn& c) {
        return std::make_pair(people::device(c, Central::of(*req.service).installationId()),
                              people::byEmail(c, email));
    });
    if (dev && dev->status == "REVOKED")
        throw revoked();
    if (!dev)
        throw HttpError::conflict("This computer is not registered with your clinic yet. Sign in "
                                  "online once (internet needed).",
                                  "NEEDS_ONLINE_SIGN_IN");
    // Such a row has nothing to compare a password with: the person is unknown here, deleted, or
    // was never given a local hash.
    if (!found || found->deleted || found->passwordHash.empty()) {
        burnPasswordCheck(password);
        throw HttpError::conflict("This account has not signed in on this computer yet. Sign in "
                                  "online once (internet needed).",
                                  "NEEDS_ONLINE_SIGN_IN");
    }
    people::User user = *found;
    // Tested before the password, so even the right one is refused while the lock lasts, and no
    // further failure is recorded.
    if (user.lockedUntilMs > nowEpochMs())
        throw locked(user.lockedUntilMs);
    if (!crypto::verifyPassword(user.passwordHash, password)) {
        // The result is zero while the account may still try again. Otherwise it is the end of the
        // lock, which the failing request itself then reports.
        const long long until =
            clinic.db.write([&](Tx& tx) { return people::recordFailure(tx, user.id); });
        if (until)
            throw locked(until);
        throw invalidCredentials();
    }
    // The password was right, so the run of failures ends here, even if one of the checks below
    // still refuses the log-in.
    clinic.db.write([&](Tx& tx) { people::clearFailures(tx, user.id); });
    if (!user.isActive)
        throw inactive();
    if (user.mustChangePassword)
        throw HttpError::conflict("Your password was set by an administrator. Sign in online to "
                                  "choose your own.",
                                  "NEEDS_ONLINE_SIGN_IN");
    // The limit itself counts as expired. It was set by the last online sign-in, in adoptSignedIn.
    if (user.offlineUntilMs <= nowEpochMs())
        throw HttpError::unauthorized("Your offline access has expired. Sign in online to renew "
                                      "it (internet needed).",
                                      "OFFLINE_EXPIRED");
    return people::signInReply(clinic, user);
}

// The order matters: the code is asked for before a password change is offered, so a change ticket
// goes only to someone who passed both factors. The client may call this twice, first without a
// code and then with the mfa ticket and code.
Json onlineSignIn(Request& req) {
    const Json body = req.jsonObject();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    CentralAccount acc =
        checkCentralPassword(central, trim(field(body, "email")), field(body, "password"));
    if (auto ask = secondFactor(central, acc, body))
        return *ask;
    if (acc.mustChangePassword)
        return askForNewPassword(central, acc);
    return proceed(req.clinic(), central, acc);
}

Json changeTemporaryPassword(Request& req) {
    const Json body = req.jsonObject();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    const std::string changeId = field(body, "changeId");
    const std::string current = field(body, "currentPassword");
    const std::string next = field(body, "newPassword");
    // An empty id is not looked up and counts as expired. The ticket is only read here, and is
    // consumed once both passwords have passed.
    auto t = changeId.empty() ? std::nullopt : central.ticket("change", changeId);
    if (!t)
        throw HttpError::badRequest("This password change has expired. Sign in online again.",
                                    "CHANGE_EXPIRED");
    auto acc = central.account(t->accountId);
    if (!acc)
        throw HttpError::badRequest("This password change has expired. Sign in online again.",
                                    "CHANGE_EXPIRED");
    // The ticket alone is not enough: the temporary password must be given again, and a wrong one
    // goes through the same central check as at sign-in, lock included.
    auto check = central.checkPassword(acc->email, current);
    if (check.outcome == Central::PasswordCheck::Outcome::Locked)
        throw locked(check.lockedUntilMs);
    if (check.outcome != Central::PasswordCheck::Outcome::Right)
        throw HttpError::unauthorized("The current password is not correct.",
                                      "INVALID_CREDENTIALS");
    // Refuses by throwing, since no result is read. The ticket is still unused then, so the person
    // can try another password with the same changeId.
    people::checkNewPassword(next);
    if (next == current)
        throw HttpError::badRequest("Choose a new password, not the one the administrator set.",
                                    "PASSWORD_UNCHANGED");
    // Consumed before anything is saved. If two requests bring the same ticket, the one that fails
    // to consume it changes nothing.
    if (!central.consumeTicket(t->id))
        throw HttpError::badRequest("This password change has expired. Sign in online again.",
                                    "CHANGE_EXPIRED");
    acc->passwordHash = crypto::hashPassword(next);
    acc->mustChangePassword = false;
    // The whole account record is written back, so the failure count and lock are cleared along
    // with the new hash.
    acc->failedCount = 0;
    acc->lockedUntilMs = 0;
    central.putAccount(*acc);
    if (!acc->isActive)
        throw inactive();
    return proceed(req.clinic(), central, *acc);
}

// Carries on after an OTHER_CLINIC reply, with the account's own clinic now expected to be open.
// The password is asked for again, and a wrong one leaves the ticket usable. If the open clinic is
// still a different one, proceed answers OTHER_CLINIC again with a new ticket.
Json resume(Request& req) {
    const Json body = req.jsonObject();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    const std::string ticketId = field(body, "accessToken");
    auto t = ticketId.empty() ? std::nullopt : central.ticket("resume", ticketId);
    auto acc = t ? central.account(t->accountId) : std::nullopt;
    // An account is found only through a ticket, so this one test covers both and t can be read
    // below.
    if (!acc)
        throw HttpError::unauthorized("This sign-in has expired. Sign in online again.",
                                      "RESUME_EXPIRED");
    CentralAccount checked = checkCentralPassword(central, acc->email, field(body, "password"));
    if (!central.consumeTicket(t->id))
        throw HttpError::unauthorized("This sign-in has expired. Sign in online again.",
                                      "RESUME_EXPIRED");
    if (checked.mustChangePassword)
        return askForNewPassword(central, checked);
    return proceed(req.clinic(), central, checked);
}

// Finishes the CONFIRM_DEVICE step. No password is sent here: the pending ticket stands for the
// one proved earlier, so the account's clinic and active state are checked again before it is
// used.
Json registerDevice(Request& req) {
    const Json body = req.jsonObject();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    // Needs the JSON value true; the string "true" is refused. The contains() test must come
    // first, because operator[] on a const Json may not be given a missing key.
    if (!body.contains("confirmClinic") || body["confirmClinic"] != true)
        throw HttpError::badRequest("Confirm the clinic to register this computer.",
                                    "CONFIRM_CLINIC");
    const std::string pendingId = field(body, "pendingId");
    auto t = pendingId.empty() ? std::nullopt : central.ticket("device", pendingId);
    auto acc = t ? central.account(t->accountId) : std::nullopt;
    if (!acc)
        throw HttpError::badRequest("This registration has expired. Sign in online again.",
                                    "DEVICE_PENDING_EXPIRED");
    ClinicContext& clinic = req.clinic();
    if (acc->organizationId != clinic.organizationId)
        throw HttpError::conflict("This account belongs to another clinic. Sign in again.",
                                  "OTHER_CLINIC");
    if (!acc->isActive)
        throw inactive();
    // Consumed before registering, so a repeated click with the same ticket cannot register this
    // computer a second time.
    if (!central.consumeTicket(t->id))
        throw HttpError::badRequest("This registration has expired. Sign in online again.",
                                    "DEVICE_PENDING_EXPIRED");
    const CentralDevice dev =
        central.registerDevice(clinic.organizationId, deviceNameFrom(field(body, "deviceName")));
    // Stored locally at once, so that unlock finds the computer registered on the next offline
    // log-in.
    clinic.db.write([&](Tx& tx) {
        people::putDevice(tx, central.installationId(), {dev.id, dev.name, dev.status});
    });
    return people::signInReply(clinic, adoptSignedIn(clinic, *acc));
}

Json forgotPassword(Request& req) {
    const Json body = req.jsonObject();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    const std::string email = trim(field(body, "email"));
    // Only the presence of an @ is tested. This answer depends on what was typed, not on whether
    // an account exists.
    if (email.empty() || email.find('@') == std::string::npos)
        throw HttpError::badRequest("Enter your Velmora Vuvove email.", "MISSING_FIELDS");
    if (central.accountByEmail(email))
        central.recordResetRequest(email);
    // The same answer whether or not the account exists.
    return {{"ok", true},
            {"message", "If an account exists for " + email +
                            ", a reset link is on its way. Open it, set a new password, then "
                            "sign in here."}};
}

// Renews the online session from within an already set up clinic. Unlike onlineSignIn, it does not
// lead through the password change, clinic switch or registration steps: those cases are refused
// with a message that points to the full sign-in. Only the second factor is still asked for here.
Json cloudSignIn(Request& req) {
    const Json body = req.jsonObject();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    CentralAccount acc =
        checkCentralPassword(central, trim(field(body, "email")), field(body, "password"));
    if (auto ask = secondFactor(central, acc, body))
        return *ask;
    ClinicContext& clinic = req.clinic();
    if (acc.mustChangePassword)
        throw HttpError::conflict("Your password was set by an administrator. Choose \"Log in\", "
                                  "then \"Sign in online\", to choose your own.",
                                  "NEEDS_ONLINE_SIGN_IN");
    if (acc.organizationId != clinic.organizationId)
        throw HttpError::conflict("This account belongs to another clinic. Choose \"Log in\", "
                                  "then \"Sign in online\", to open it.",
                                  "OTHER_CLINIC");
    auto dev = refreshDevice(clinic, central);
    if (dev && dev->status == "REVOKED")
        throw revoked();
    if (!dev)
        throw HttpError::conflict("This computer is not registered with your clinic yet. Choose "
                                  "\"Log in\", then \"Sign in online\".",
                                  "NEEDS_ONLINE_SIGN_IN");
    // Adopting the account also renews its offline period and the noted cloud session. Only the
    // user part of the sign-in reply is passed on.
    const people::User user = adoptSignedIn(clinic, acc);
    return {{"ok", true},
            {"message", "Signed in online."},
            {"user", people::signInReply(clinic, user)["user"]}};
}

// The signed-in person's own password: checked here, then the website's too when online.
Json changeOwnPassword(Request& req) {
    const Json body = req.jsonObject();
    const std::string current = field(body, "currentPassword");
    const std::string next = field(body, "newPassword");
    ClinicContext& clinic = req.clinic();
    // The id comes from the signed-in session, never from the body, so a person can change only
    // their own password here.
    auto user = clinic.db.read([&](Conn& c) { return people::byId(c, req.user().userId); });
    if (!user)
        throw HttpError::unauthorized("Sign in to continue.");
    if (current.empty() || !crypto::verifyPassword(user->passwordHash, current))
        throw HttpError::badRequest("The current password is not correct.", "INVALID_PASSWORD");
    people::checkNewPassword(next);
    user->passwordHash = crypto::hashPassword(next);
    user->mustChangePassword = false;
    Central& central = Central::of(*req.service);
    central.applyTestSeedIfChanged();
    const bool online = central.online();
    // The central account goes first: if saving it throws, the local password stays as it was too.
    // Both sides get the same hash, and a local user is matched to the central account by id.
    if (online) {
        if (auto acc = central.account(user->id)) {
            acc->passwordHash = user->passwordHash;
            acc->mustChangePassword = false;
            central.putAccount(*acc);
        }
    }
    // Reached offline as well. The message then says that the website password is unchanged, so
    // the two may differ until the next change made online.
    clinic.db.write([&](Tx& tx) { people::save(tx, *user); });
    return {{"ok", true},
            {"message", online ? "Password changed."
                               : "Password changed on this computer. Your website password "
                                 "stays as it was until you change it online."}};
}

} // namespace

// Desktop routes serve people who are not signed in yet. The two change-password routes need a
// signed-in user, because changeOwnPassword reads req.user(); both paths run the same handler.
void addAuthRoutes(Router& r, ServiceContext& service) {
    stepup::addRoutes(r, service);
    const auto desktop = RouteAccess::desktop();
    r.get("/api/desktop/auth/status", desktop, [](Request& q) { return Response(authStatus(q)); });
    r.post("/api/desktop/auth/validate", desktop, [](Request& q) { return Response(validate(q)); });
    r.post("/api/desktop/auth/unlock", desktop, [](Request& q) { return Response(unlock(q)); });
    r.post("/api/desktop/auth/online-sign-in", desktop,
           [](Request& q) { return Response(onlineSignIn(q)); });
    r.post("/api/desktop/auth/change-password", desktop,
           [](Request& q) { return Response(changeTemporaryPassword(q)); });
    r.post("/api/desktop/auth/resume", desktop, [](Request& q) { return Response(resume(q)); });
    r.post("/api/desktop/auth/forgot-password", desktop,
           [](Request& q) { return Response(forgotPassword(q)); });
    r.post("/api/desktop/device/register", desktop,
           [](Request& q) { return Response(registerDevice(q)); });
    r.post("/api/desktop/cloud/sign-in", desktop,
           [](Request& q) { return Response(cloudSignIn(q)); });
    r.post("/api/auth/change-password", RouteAccess::user(),
           [](Request& q) { return Response(changeOwnPassword(q)); });
    r.post("/api/me/change-password", RouteAccess::user(),
           [](Request& q) { return Response(changeOwnPassword(q)); });
}

} // namespace svc
