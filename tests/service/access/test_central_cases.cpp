// The central system's operations as one table of cases, run against each form of it: the
// in-process one, and (on the suites' PostgreSQL run) the central server through its HTTPS
// client, as two of the platform's computers; and races of several services on one central
// system: a ticket is used up once, the fifth failure locks once, every write of a record copy
// gets a version of its own.
#include "access/auth_totp.h"
#include "access/central_remote.h"
#include "access/central_store.h"
#include "central_server.h"
#include "core/crypto.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using svc::Central;
using svc::CentralAccount;
using svc::Json;

namespace {

// One form of the central system. open gives a client of one central system for the computer
// named installation; two clients opened on one place share it, as two local services do.
// addBooking leaves a booking request as the website would. keysLeave: whether password hashes
// and second-factor keys come back to the computers (in-process only; a server keeps them).
struct Form {
    // Labels the form's rows in the test output. The organisations case also tells the forms apart
    // by it, so a new name here needs a look there.
    std::string name;
    bool keysLeave = true;
    // The caller owns the client. A form may ignore place: the server form does, and its clients
    // share the one running server instead.
    std::function<std::unique_ptr<Central>(const std::string& place,
                                           const std::string& installation)>
        open;
    std::function<void(Central&, const std::string& org, const std::string& id,
                       const Json& payload)>
        addBooking;
};

// Both in-process clients of a case get this same key, since each must open the sealed documents
// the other wrote.
const svc::crypto::Key kSealKey = svc::crypto::genericKey("central cases", "test seal key");

// The server form's server: a fresh one (its own schema) for each case.
constexpr const char* kPlatform = "platform-org";
// Null between cases. The server form's first open starts it, later opens of the same case join
// it, and the test resets it at the end, after its clients are gone, so that the next case finds
// an empty central system.
std::unique_ptr<harness::CentralServer> centralServer;

// The data functions number the rows by place in this list and the tests call it again to look the
// form up, so the order must be the same at each call: 0 is in-process, 1 the server. The
// functions inside a form capture nothing, so a form can be copied and returned freely.
std::vector<Form> forms() {
    Form local;
    local.name = "in-process";
    local.open = [](const std::string& place, const std::string& installation) {
        svc::LocalCentral::Options o;
        o.folder = place;
        o.sealKey = kSealKey;
        o.installationId = installation;
        // Set because two clients work on one folder at the same time.
        o.shared = true;
        return std::make_unique<svc::LocalCentral>(o);
    };
    local.addBooking = [](Central& c, const std::string& org, const std::string& id,
                          const Json& payload) {
        // The cast is to a reference, so a client of another form throws std::bad_cast instead of
        // being passed over: addBooking takes only clients that its own form opened.
        dynamic_cast<svc::LocalCentral&>(c).putBooking(org, id, payload);
    };
    // Without the server run the list has one form, and each data function makes rows for that one
    // alone.
    if (!harness::onServer())
        return {local};

    Form server;
    server.name = "server";
    server.keysLeave = false;
    server.open = [](const std::string&, const std::string& installation) {
        // Only the first open of a case comes in here; the second computer finds the server
        // running and just enrols with it.
        if (!centralServer) {
            centralServer =
                std::make_unique<harness::CentralServer>(std::vector<std::string>{kPlatform});
            // A throw, as in the other failures here: everyCase catches it, takes everything down
            // and reports the server's own error text.
            if (!centralServer->start())
                throw std::runtime_error("the central server did not start: " +
                                         centralServer->error);
        }
        // Each open enrols its installation afresh, so computer-one and computer-two hold
        // different devices and secrets, both under the platform organisation.
        const Json enrolled = centralServer->enrol(kPlatform, installation);
        if (!enrolled.is_object())
            throw std::runtime_error("enrolment failed: " + centralServer->error);
        // Shared by load and save, which both copy the pointer: a credential saved by the client
        // is the one it loads next, and the map lives as long as the client's options do, well
        // after this function has returned.
        auto held = std::make_shared<std::map<std::string, svc::RemoteCentral::Credential>>();
        (*held)[kPlatform] = {enrolled["device"]["id"].get<std::string>(),
                              enrolled["secret"].get<std::string>()};
        svc::RemoteCentral::Options o;
        o.url = centralServer->url();
        o.caPath = centralServer->caPath();
        o.installationId = installation;
        o.load = [held](const std::string& org) -> std::optional<svc::RemoteCentral::Credential> {
            auto it = held->find(org);
            // An entry without a device id counts as not enrolled, the same as no entry at all.
            if (it == held->end() || it->second.deviceId.empty())
                return std::nullopt;
            return it->second;
        };
        o.save = [held](const std::string& org, const svc::RemoteCentral::Credential& c) {
            (*held)[org] = c;
        };
        // The same organisation the computer was enrolled under above, so load finds a credential
        // for it from the start.
        o.activeOrganization = [] { return std::string(kPlatform); };
        return std::make_unique<svc::RemoteCentral>(o);
    };
    server.addBooking = [](Central& c, const std::string& org, const std::string& id,
                           const Json& payload) {
        dynamic_cast<svc::RemoteCentral&>(c).putBooking(org, id, payload);
    };
    return {local, server};
}

// For org-a and Alder Clinic this gives one site, org-a-main, named Alder Clinic Main. The extra
// braces round the site make sites an array of one object; without them it would be the object
// itself and the size check in the first case would mean something else.
Json organisation(const std::string& id, const std::string& name) {
    return {{"id", id},
            {"name", name},
            {"sites", {{{"id", id + "-main"}, {"name", name + " Main"}, {"code", "MAIN"}}}}};
}

// Every call makes a new id, so two accounts never clash even with the same email. The site id
// follows the pattern of organisation(), and the password is the one the password case signs in
// with.
CentralAccount account(const std::string& email, const std::string& org) {
    CentralAccount a;
    a.id = svc::crypto::uuid();
    a.email = email;
    a.fullName = "Person " + email;
    a.role = "NURSE";
    a.organizationId = org;
    a.siteId = org + "-main";
    a.passwordHash = svc::crypto::hashPassword("Long-enough-pass-1");
    return a;
}

// What a case sees: two clients of one central system (two computers) and the form.
struct World {
    // The references are borrowed from everyCase, which keeps both clients and the form alive
    // until run has returned or thrown.
    Central& here;
    Central& other;
    const Form& form;
};

// The name becomes part of the row's label. run reports a failure by throwing and simply returns
// when all is well.
struct Case {
    const char* name;
    std::function<void(World&)> run;
};

// The network's collections as the modules that keep them would declare them.
void declareDocuments(World& w) {
    // Declared on both clients, as each is an object of its own. The true after the name makes a
    // collection shared by all organisations. The lists that follow are the members to filter by,
    // those a search looks in, and those that name the organisations a record belongs to. The last
    // true seals the bodies.
    for (Central* c : {&w.here, &w.other}) {
        c->documents().declare({"referrals", false, {"to"}, {"to"}, {}, false});
        c->documents().declare({"partners", true, {"kind", "active"}, {"name"}, {}, false});
        c->documents().declare({"transfers", true, {"state"}, {}, {"from", "to"}, false});
        c->documents().declare({"licences", false, {"kind"}, {"holder"}, {}, true});
    }
}

// Throws where QVERIFY would only return from the lambda it stands in, so a failure deep in a case
// still reaches everyCase. The loop form makes it a single statement, fit for the body of a for.
// What it throws is a plain std::runtime_error, so the handlers for svc::HttpError in the cases
// let it through.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            throw std::runtime_error(std::string("failed: ") + #cond);                             \
    } while (false)

// Built once, at the first call. everyCase_data numbers the rows by position and everyCase looks
// them up by the same number, so a case added to the table runs against each form with no other
// change.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"organisations with their sites",
         [](World& w) {
             // (the central server knows its platform organisation from its start)
             CHECK(w.here.anyOrganization() == (w.form.name == "server"));
             CHECK(!w.here.organization("org-a"));
             w.here.putOrganization(organisation("org-a", "Alder Clinic"));
             auto seen = w.other.organization("org-a");
             CHECK(seen && seen->value("name", "") == "Alder Clinic");
             CHECK((*seen)["sites"].size() == 1 && (*seen)["sites"][0]["code"] == "MAIN");
             // Written by the second computer, without sites, and read back by the first: a put
             // under a known id changes that organisation instead of adding another.
             w.other.putOrganization({{"id", "org-a"}, {"name", "Alder Clinic North"}});
             CHECK(w.here.organization("org-a")->value("name", "") == "Alder Clinic North");
             CHECK(w.here.anyOrganization());
         }},
        {"accounts by email and by organisation",
         [](World& w) {
             w.here.putAccount(account("b@alder.example", "org-a"));
             w.here.putAccount(account("a@alder.example", "org-a"));
             w.here.putAccount(account("c@birch.example", "org-b"));
             // The capitals differ from the stored address on purpose: the look-up ignores case
             // and gives the address back as it was stored.
             auto found = w.other.accountByEmail("A@Alder.Example");
             CHECK(found && found->email == "a@alder.example" && found->organizationId == "org-a");
             // In-process the hash may come along; from the server it must be empty.
             CHECK(w.form.keysLeave || found->passwordHash.empty());
             CHECK(w.other.account(found->id)->email == "a@alder.example");
             CHECK(!w.other.accountByEmail("nobody@alder.example"));
             CHECK(!w.other.account("no-such-id"));
             const auto list = w.other.accountsOf("org-a");
             // The account of b was put first, so a coming first shows that the list is sorted by
             // email and not by time of writing.
             CHECK(list.size() == 2 && list[0].email == "a@alder.example" &&
                   list[1].email == "b@alder.example");
             CHECK(w.other.accountsOf("org-c").empty());
         }},
        {"sign-in with the code: the second factor's key comes back to another computer",
         [](World& w) {
             CentralAccount a = account("mfa@alder.example", "org-a");
             const std::string secret = "12345678901234567890";
             a.mfaSecret = secret;
             w.here.putAccount(a);
             auto seen = w.other.accountByEmail("mfa@alder.example");
             // Both forms must show that a second factor is set, but only the in-process one has
             // to give the key itself, so for the server no more than a non-empty value is asked.
             CHECK(seen && !seen->mfaSecret.empty());
             CHECK(!w.form.keysLeave || seen->mfaSecret == secret);
             // The code is checked where the key is kept: the current one only.
             const std::int64_t now = svc::nowEpochMs() / 1000;
             CHECK(w.other.checkCode(*seen, svc::totp::codeFor(secret, now)));
             CHECK(!w.other.checkCode(*seen, svc::totp::codeFor(secret, now - 3600)));
             // The code's ticket: counted attempts, then used up by one computer only.
             const std::string t = w.here.issueTicket("mfa", a.id, 300);
             // The left side runs first, which matters because each call changes the count: 1 on
             // one computer, then 2 on the other.
             CHECK(w.other.countAttempt(t) == 1 && w.here.countAttempt(t) == 2);
             CHECK(w.other.ticket("mfa", t)->attempts == 2);
             CHECK(w.other.consumeTicket(t));
             CHECK(!w.here.consumeTicket(t));
             // Without a second factor the key stays empty.
             CentralAccount plain = *seen;
             // An empty key in a put removes the second factor. An empty password hash is treated
             // differently: the password case shows that it leaves the stored hash alone.
             plain.mfaSecret.clear();
             w.other.putAccount(plain);
             CHECK(w.here.account(a.id)->mfaSecret.empty());
         }},
        {"device registration and revocation",
         [](World& w) {
             CHECK(!w.here.device("org-a"));
             auto dev = w.here.registerDevice("org-a", "Front desk");
             CHECK(dev.status == "ACTIVE" && dev.name == "Front desk" &&
                   dev.organizationId == "org-a" && dev.installationId == w.here.installationId());
             // Another computer of the same organisation is not this one.
             CHECK(!w.other.device("org-a"));
             CHECK(!w.here.device("org-b"));
             w.here.setDeviceStatus("org-a", "REVOKED");
             CHECK(w.here.device("org-a")->status == "REVOKED");
             auto again = w.here.registerDevice("org-a", "Front desk 2");
             // Registering again keeps the id, brings a revoked device back to ACTIVE and takes
             // the new name, so a computer has one device per organisation however often it
             // registers.
             CHECK(again.id == dev.id && again.status == "ACTIVE" && again.name == "Front desk 2");
             auto theirs = w.other.registerDevice("org-a", "Back office");
             CHECK(theirs.id != dev.id);
             w.other.setDeviceStatus("org-a", "REVOKED");
             // The second computer revoked its own device; the first computer's stays active
             // although both are in org-a.
             CHECK(w.here.device("org-a")->status == "ACTIVE");
         }},
        {"single-use tickets",
         [](World& w) {
             const std::string t = w.here.issueTicket("device", "acc-1", 300, {{"why", "x"}});
             auto seen = w.other.ticket("device", t);
             CHECK(seen && seen->accountId == "acc-1" && seen->data.value("why", "") == "x");
             CHECK(!w.other.ticket("resume", t)); // a ticket of one step is not another's
             CHECK(!w.other.ticket("device", t + "x"));
             CHECK(w.other.consumeTicket(t));
             CHECK(!w.here.ticket("device", t));
             CHECK(!w.here.consumeTicket(t));
             CHECK(!w.here.consumeTicket("no-such-ticket"));
             // A lifetime of -1 is over at the moment of issue, which gives an expired ticket
             // without waiting.
             const std::string old = w.here.issueTicket("resume", "acc-1", -1);
             CHECK(!w.other.ticket("resume", old));
             CHECK(!w.other.consumeTicket(old)); // an expired ticket is not used by anyone
             const std::string a = w.here.issueTicket("change", "acc-1", 300);
             const std::string b = w.here.issueTicket("change", "acc-1", 300);
             // Two tickets of the same step and account are independent: using up b leaves a
             // valid.
             CHECK(a != b && w.other.consumeTicket(b) && w.other.ticket("change", a));
         }},
        {"the password checked where the hashes are kept",
         [](World& w) {
             using O = Central::PasswordCheck::Outcome;
             CentralAccount a = account("pw@alder.example", "org-a");
             w.here.putAccount(a);
             // The email is in other capitals again, and the second computer checks a password it
             // never stored.
             auto right = w.other.checkPassword("PW@alder.example", "Long-enough-pass-1");
             CHECK(right.outcome == O::Right && right.account && right.account->id == a.id);
             // The computer gets a hash of its own of the proven password for offline log-in.
             CHECK(svc::crypto::verifyPassword(right.account->passwordHash, "Long-enough-pass-1"));
             // An address without an account is told apart from a wrong password, so nothing is
             // counted for it.
             CHECK(w.other.checkPassword("nobody@alder.example", "x").outcome == O::Unknown);
             // Four wrong tries on one computer, for i from 1 to 4, still answer Wrong; the fifth,
             // from the other computer, answers Locked, as the failures are counted centrally.
             for (int i = 1; i < 5; ++i)
                 CHECK(w.here.checkPassword(a.email, "wrong").outcome == O::Wrong);
             auto locked = w.other.checkPassword(a.email, "wrong");
             CHECK(locked.outcome == O::Locked && locked.lockedUntilMs > svc::nowEpochMs());
             // Locked: even the right password waits.
             CHECK(w.here.checkPassword(a.email, "Long-enough-pass-1").outcome == O::Locked);
             // A change that was not shown the hash keeps the stored one.
             CentralAccount renamed = *w.here.account(a.id);
             renamed.fullName = "Renamed";
             // Clears the lock together with the new name. Otherwise the check below would still
             // answer Locked and could not show that the password survived.
             renamed.lockedUntilMs = 0;
             w.here.putAccount(renamed);
             CHECK(w.other.checkPassword(a.email, "Long-enough-pass-1").outcome == O::Right);
             CHECK(w.other.account(a.id)->fullName == "Renamed");
         }},
        {"the lock after five failures",
         [](World& w) {
             CentralAccount a = account("lock@alder.example", "org-a");
             w.here.putAccount(a);
             for (int i = 1; i <= 4; ++i) {
                 // Odd turns go to the first computer and even ones to the second, so a count kept
                 // per computer would stop at 2 instead of reaching 4.
                 Central& c = i % 2 ? w.here : w.other; // failures on two computers add up
                 CHECK(c.recordFailure(a.id) == 0);
                 CHECK(w.here.account(a.id)->failedCount == i);
             }
             const long long before = svc::nowEpochMs();
             const long long until = w.other.recordFailure(a.id);
             // The lock lasts about fifteen minutes. The upper bound reads the clock after the
             // call and the lower one allows a minute less, so a slow run or rounding does not
             // fail the case.
             CHECK(until >= before + 14 * 60 * 1000 && until <= svc::nowEpochMs() + 15 * 60 * 1000);
             auto locked = w.here.account(a.id);
             // Reaching the lock sets the count back to zero, so it takes five new failures to
             // lock again.
             CHECK(locked->lockedUntilMs == until && locked->failedCount == 0);
             w.here.clearFailures(a.id);
             CHECK(w.other.account(a.id)->lockedUntilMs == 0);
             // An unknown account gives 0, the same answer as a failure that does not lock, and no
             // error.
             CHECK(w.here.recordFailure("no-such-account") == 0);
         }},
        {"record copies with versions, each organisation its own",
         [](World& w) {
             CHECK(!w.here.record("org-a", "patients", "p1"));
             // The first write gives version 1 and the next one 2, even though it comes from the
             // other computer: the number belongs to the record, not to the writer.
             CHECK(w.here.putRecord("org-a", "patients", "p1", {{"name", "Ann"}}) == 1);
             CHECK(w.other.putRecord("org-a", "patients", "p1", {{"name", "Ann B"}}) == 2);
             auto copy = w.here.record("org-a", "patients", "p1");
             CHECK(copy && copy->version == 2 && copy->body["name"] == "Ann B");
             // The same ids under another organisation or kind are other records.
             CHECK(!w.here.record("org-b", "patients", "p1"));
             CHECK(!w.here.record("org-a", "appointments", "p1"));
             // The same kind and id under org-b starts again at version 1, though org-a's copy is
             // already at 2.
             CHECK(w.here.putRecord("org-b", "patients", "p1", {{"name", "Bo"}}) == 1);
             CHECK(w.other.record("org-a", "patients", "p1")->body["name"] == "Ann B");
             CHECK(w.other.record("org-b", "patients", "p1")->body["name"] == "Bo");
         }},
        {"booking requests, each organisation its own",
         [](World& w) {
             CHECK(w.here.bookings("org-a").empty());
             w.form.addBooking(w.here, "org-a", "bk-1", {{"patient", "Ann"}});
             w.form.addBooking(w.other, "org-b", "bk-2", {{"patient", "Bo"}});
             w.form.addBooking(w.other, "org-a", "bk-1", {{"patient", "Again"}}); // kept once
             // The website's ids are its organisation's: the same id elsewhere is another's.
             w.form.addBooking(w.other, "org-b", "bk-1", {{"patient", "Cy"}});
             const auto a = w.other.bookings("org-a");
             CHECK(a.size() == 1 && a[0]["id"] == "bk-1" && a[0]["payload"]["patient"] == "Ann");
             CHECK(a[0]["createdAt"].is_string());
             const auto b = w.here.bookings("org-b");
             // bk-2 was left first for org-b, and the list gives it first: requests come in the
             // order they were left, not in the order of their ids.
             CHECK(b.size() == 2 && b[0]["id"] == "bk-2" && b[1]["id"] == "bk-1" &&
                   b[1]["payload"]["patient"] == "Cy");
             CHECK(w.here.bookings("org-c").empty());
         }},
        {"documents: versions, and a batch applied whole or not at all",
         [](World& w) {
             declareDocuments(w);
             auto& here = w.here.documents();
             auto& other = w.other.documents();
             using K = svc::CentralChange::Kind;
             // The last member of a change is the version it builds on: 0 for a document that is
             // new, the number last seen for a known one, and -1 where the writer does not ask
             // about it. An empty id, as in the second change, has one made up, which comes back
             // in the result.
             auto made = here.apply("org-a", {{K::Put, "referrals", "r1", {{"to", "Birch"}}, 0},
                                              {K::Put, "referrals", "", {{"to", "Cedar"}}, 0}});
             CHECK(made.size() == 2 && made[0].version == 1 && !made[1].id.empty());
             auto seen = other.get("org-a", "referrals", "r1");
             CHECK(seen && seen->version == 1 && seen->body["to"] == "Birch");
             CHECK(other.apply("org-a", {{K::Put, "referrals", "r1", {{"to", "Alder"}}, 1}})[0]
                       .version == 2);
             // A stale version refuses the whole batch: the first change is not kept either.
             const auto stale = [&] {
                 // True only for a refusal with status 409 and its code. r1 is at version 2 by
                 // now, so the second change, built on version 1, is late, while r2 alone would
                 // have been accepted. A batch that goes through gives false.
                 try {
                     here.apply("org-a", {{K::Put, "referrals", "r2", {{"to", "New"}}, 0},
                                          {K::Put, "referrals", "r1", {{"to", "Stale"}}, 1}});
                 } catch (const svc::HttpError& e) {
                     return e.status == 409 && e.code == "VERSION_CHANGED";
                 }
                 return false;
             };
             CHECK(stale());
             // Read back because the refusal alone does not prove it: r2 stood before the stale
             // change in the batch and must be undone with it.
             CHECK(!here.get("org-a", "referrals", "r2"));
             CHECK(here.get("org-a", "referrals", "r1")->body["to"] == "Alder");
             // Besides the status it asks for a message, so a refusal without any text fails too.
             const auto refused = [&](const std::vector<svc::CentralChange>& batch, int status) {
                 try {
                     here.apply("org-a", batch);
                 } catch (const svc::HttpError& e) {
                     return e.status == status && !e.message().empty();
                 }
                 return false;
             };
             // A body that is not an object and an id of 201 characters are bad input, 400. A
             // collection nobody declared and a document that is not there are both 404.
             CHECK(refused({{K::Put, "referrals", "r3", Json::array(), -1}}, 400));
             CHECK(
                 refused({{K::Put, "referrals", std::string(201, 'x'), Json::object(), -1}}, 400));
             CHECK(refused({{K::Put, "nothing_declared", "r3", Json::object(), -1}}, 404));
             CHECK(refused({{K::Remove, "referrals", "no-such", Json(), -1}}, 404));
             // Removing gives the version that was removed, 2, and does not count one further.
             CHECK(here.apply("org-a", {{K::Remove, "referrals", "r1", Json(), 2}})[0].version ==
                   2);
             CHECK(!other.get("org-a", "referrals", "r1"));
         }},
        {"documents: each organisation its own, a shared collection one for all",
         [](World& w) {
             declareDocuments(w);
             using K = svc::CentralChange::Kind;
             // Both writes use the id r1 and neither touches the other, because a collection that
             // is not shared keeps its documents by organisation.
             w.here.documents().apply("org-a", {{K::Put, "referrals", "r1", {{"to", "A"}}, -1}});
             w.other.documents().apply("org-b", {{K::Put, "referrals", "r1", {{"to", "B"}}, -1}});
             CHECK(w.here.documents().get("org-a", "referrals", "r1")->body["to"] == "A");
             CHECK(w.here.documents().get("org-b", "referrals", "r1")->body["to"] == "B");
             CHECK(!w.here.documents().get("org-c", "referrals", "r1"));
             // An organisation without documents gets an empty list, not an error.
             CHECK(w.here.documents().list("org-c", "referrals", {}).items.empty());
             w.here.documents().apply("org-a", {{K::Put, "partners", "p1", {{"name", "Lab"}}, 0}});
             // Written by org-a and read by org-b: in a shared collection that names no parties,
             // every organisation sees each document.
             CHECK(w.other.documents().get("org-b", "partners", "p1")->body["name"] == "Lab");
             CHECK(w.other.documents().list("", "partners", {}).items.size() == 1);
         }},
        {"documents: a shared record only for the organisations it names",
         [](World& w) {
             declareDocuments(w);
             using K = svc::CentralChange::Kind;
             auto& a = w.here.documents();
             auto& b = w.other.documents();
             // org-b is named in t1 by to and in t3 inside an array in from; t2 names only org-a
             // and org-c. A party member may thus be one id or an array of ids, and any one of
             // them is enough.
             a.apply("org-a",
                     {{K::Put, "transfers", "t1", {{"from", "org-a"}, {"to", "org-b"}}, 0},
                      {K::Put, "transfers", "t2", {{"from", "org-a"}, {"to", "org-c"}}, 0},
                      {K::Put, "transfers", "t3", {{"from", Json::array({"org-a", "org-b"})}}, 0}});
             CHECK(b.get("org-b", "transfers", "t1") && !b.get("org-b", "transfers", "t2"));
             const auto seen = b.list("org-b", "transfers", {}).items;
             CHECK(seen.size() == 2 && seen[0].id == "t1" && seen[1].id == "t3");
             // The empty organisation reads a shared collection as a whole, so it sees all three,
             // t2 included.
             CHECK(b.list("", "transfers", {}).items.size() == 3);
             // A party's filtered pages hold only its own documents.
             svc::CentralQuery mine;
             // A null in a filter matches the documents that lack the member; none of the three
             // has a state yet.
             mine.where = {{"state", nullptr}};
             mine.limit = 1;
             std::vector<std::string> walked;
             // With one document a page, two matches need two or three turns. The bound keeps a
             // next that never empties from looping for ever.
             for (int pages = 0; pages < 5; ++pages) {
                 auto page = b.list("org-b", "transfers", mine);
                 for (const auto& d : page.items)
                     walked.push_back(d.id);
                 if (page.next.empty())
                     break;
                 mine.after = page.next;
             }
             // The second pair of parentheses is needed: the preprocessor would take the comma
             // inside the braces for the start of another macro argument.
             CHECK((walked == std::vector<std::string>{"t1", "t3"}));
             // count looks only at the filter. It gives 2 although mine has a limit of 1 and its
             // after already stands past t1.
             CHECK(b.count("org-b", "transfers", mine) == 2 && b.count("", "transfers", {}) == 3);
             const auto refused = [&](const std::string& org, const svc::CentralChange& ch,
                                      int status) {
                 try {
                     b.apply(org, {ch});
                 } catch (const svc::HttpError& e) {
                     return e.status == status;
                 }
                 return false;
             };
             // Another organisation's record can be neither overwritten nor removed, nor a record
             // written that leaves its writer out.
             CHECK(refused("org-b", {K::Put, "transfers", "t2", {{"from", "org-b"}}, -1}, 404));
             CHECK(refused("org-b", {K::Remove, "transfers", "t2", Json(), -1}, 404));
             CHECK(refused("org-b", {K::Put, "transfers", "t9", {{"from", "org-c"}}, 0}, 403));
             // The refused writes must have left t2 as org-a wrote it.
             CHECK(a.get("org-a", "transfers", "t2")->body["to"] == "org-c");
             // org-b did not make t1 but is named in it, so it may change it; the version goes
             // from 1 to 2.
             CHECK(b.apply("org-b", {{K::Put,
                                      "transfers",
                                      "t1",
                                      {{"from", "org-a"}, {"to", "org-b"}, {"state", "ACCEPTED"}},
                                      1}})[0]
                       .version == 2);
         }},
        {"documents: a sealed collection reads back whole, lists by its declared members",
         [](World& w) {
             declareDocuments(w);
             using K = svc::CentralChange::Kind;
             w.here.documents().apply(
                 "org-a",
                 {{K::Put,
                   "licences",
                   "l1",
                   {{"kind", "LICENCE"}, {"holder", "Dr Alder"}, {"data", "c2VjcmV0"}},
                   0},
                  {K::Put, "licences", "l2", {{"kind", "DEGREE"}, {"holder", "Dr Birch"}}, 0}});
             const auto one = w.other.documents().get("org-a", "licences", "l1");
             CHECK(one && one->body["data"] == "c2VjcmV0" && one->version == 1);
             // The filter works on kind, which stays readable for this purpose, and the hit still
             // comes back with its sealed data.
             svc::CentralQuery q;
             q.where["kind"] = "LICENCE";
             const auto byKind = w.other.documents().list("org-a", "licences", q).items;
             CHECK(byKind.size() == 1 && byKind[0].body["data"] == "c2VjcmV0");
             svc::CentralQuery found;
             // In small letters, to find Dr Birch; holder is the member declared for searching.
             found.search = "birch";
             const auto byHolder = w.other.documents().list("org-a", "licences", found).items;
             CHECK(byHolder.size() == 1 && byHolder[0].id == "l2");
         }},
        {"documents: filters, search and pages",
         [](World& w) {
             declareDocuments(w);
             using K = svc::CentralChange::Kind;
             std::vector<svc::CentralChange> batch;
             // For i = 3 this makes p03, Clinic 3, a lab and the only inactive one; for i = 10 it
             // makes p10, North Lab 10, a pharmacy. The zero before single digits makes the order
             // of the ids as text the same as the order of the numbers.
             for (int i = 0; i < 25; ++i) {
                 std::string id = i < 10 ? "p0" : "p";
                 id += std::to_string(i);
                 std::string name = i % 5 == 0 ? "North Lab " : "Clinic ";
                 name += std::to_string(i);
                 batch.push_back(
                     {K::Put,
                      "partners",
                      id,
                      {{"name", name}, {"kind", i % 2 ? "lab" : "pharmacy"}, {"active", i != 3}},
                      0});
             }
             w.here.documents().apply("", batch);
             auto& docs = w.other.documents();
             svc::CentralQuery labs;
             labs.where = {{"kind", "lab"}};
             labs.limit = 5;
             std::vector<std::string> ids;
             // The twelve odd numbers come in pages of 5, 5 and 2. Each turn passes next on as
             // after, and the bound of ten only stops a walk that would not end.
             for (int pages = 0; pages < 10; ++pages) {
                 auto page = docs.list("", "partners", labs);
                 for (const auto& d : page.items)
                     ids.push_back(d.id);
                 if (page.next.empty())
                     break;
                 labs.after = page.next;
             }
             CHECK(ids.size() == 12 && ids.front() == "p01" && ids.back() == "p23" &&
                   std::is_sorted(ids.begin(), ids.end()));
             svc::CentralQuery inactive;
             inactive.where = {{"active", false}};
             auto off = docs.list("", "partners", inactive);
             // One match is less than a page, so next must be empty and not point at a further,
             // empty page.
             CHECK(off.items.size() == 1 && off.items[0].id == "p03" && off.next.empty());
             svc::CentralQuery found;
             // Finds North Lab 0, 5, 10, 15 and 20: case does not count, in the text or in the
             // search.
             found.search = "NORTH lab";
             CHECK(docs.list("", "partners", found).items.size() == 5);
             found.search = "50%_"; // the search text is a text, not a pattern
             CHECK(docs.list("", "partners", found).items.empty());
             found.search = "north";
             found.where = {{"kind", "pharmacy"}};
             CHECK(docs.list("", "partners", found).items.size() == 3); // 0, 10, 20
             // Two filters and a search, page after page: every match once, in id order.
             svc::CentralQuery both;
             both.where = {{"kind", "lab"}, {"active", true}};
             both.limit = 4;
             std::vector<std::string> paged;
             for (int pages = 0; pages < 10; ++pages) {
                 auto page = docs.list("", "partners", both);
                 for (const auto& d : page.items)
                     paged.push_back(d.id);
                 if (page.next.empty())
                     break;
                 both.after = page.next;
             }
             // Twelve labs less the inactive p03 make 11. As both.after has moved on during the
             // walk, this also shows that count starts from the beginning regardless.
             CHECK(docs.count("", "partners", both) == 11);
             CHECK(docs.count("", "partners", {}) == 25);
             CHECK(paged.size() == 11 && paged.front() == "p01" &&
                   std::find(paged.begin(), paged.end(), "p03") == paged.end() &&
                   std::is_sorted(paged.begin(), paged.end()));
             // Starts afresh, because the walk has left a limit and an after in the query that
             // would cut the next list short.
             both = {};
             both.where = {{"kind", "lab"}, {"active", true}};
             both.search = "north";
             CHECK(docs.list("", "partners", both).items.size() == 2); // 5, 15
             CHECK(docs.count("", "partners", both) == 2);
             found = {};
             found.search = "north";
             CHECK(docs.count("", "partners", found) == 5);
             svc::CentralQuery undeclared;
             // name is declared for searching but not for filtering, so list and count must both
             // refuse it and not quietly give nothing.
             undeclared.where = {{"name", "Clinic 1"}};
             for (bool counting : {false, true})
                 try {
                     if (counting)
                         docs.count("", "partners", undeclared);
                     else
                         docs.list("", "partners", undeclared);
                     // Reached only when no refusal came. Its exception is not an HttpError, so it
                     // passes the handler below and fails the case.
                     CHECK(false);
                 } catch (const svc::HttpError& e) {
                     CHECK(e.status == 400 && e.code == "INVALID_FILTER");
                 }
         }},
        {"documents: every match in one read, as page after page gives them",
         [](World& w) {
             declareDocuments(w);
             using K = svc::CentralChange::Kind;
             // More than a page of 500, a third of them not org-b's, the bodies with what a
             // text passed on as stored must keep: member order, escapes, numbers.
             std::vector<svc::CentralChange> batch;
             // Each body's text by id, as it was when written, to compare with what comes back at
             // the end.
             std::map<std::string, std::string> written;
             for (int i = 0; i < 1100; ++i) {
                 // Four digits and the closing zero fit. The padding keeps the ids in number order
                 // when they are compared as text.
                 char id[8];
                 std::snprintf(id, sizeof id, "%04d", i);
                 Json body = {{"to", i % 3 ? "org-b" : "org-c"},
                              {"from", "org-a"},
                              {"note", "Zo\u00eb \"x\" \\ \u2013 " + std::to_string(i)},
                              {"n", i},
                              {"ratio", i / 8.0},
                              {"nested", {{"z", 1}, {"a", Json::array({true, nullptr})}}}};
                 // Only every fifth body has a state, so the open query has to pick from among
                 // bodies with and without the member.
                 if (i % 5 == 0)
                     body["state"] = "OPEN";
                 written[id] = body.dump();
                 batch.push_back({K::Put, "transfers", id, body, 0});
                 // Sends batches of 500, 500 and 100. The second condition flushes the last,
                 // shorter one, so 1099 has to follow the loop's bound if that changes.
                 if (batch.size() == 500 || i == 1099) {
                     w.here.documents().apply("org-a", batch);
                     batch.clear();
                 }
             }
             // And a few whose ids fall on either side of the middle of hexadecimal ids.
             for (const char* id : {"5x", "8", "80"}) {
                 const Json body = {{"to", "org-b"}, {"from", "org-a"}, {"n", id}};
                 // These three are sent one by one and name org-b, so they add three to its count;
                 // as text they sort after 1099.
                 written[id] = body.dump();
                 w.here.documents().apply("org-a", {{K::Put, "transfers", id, body, 0}});
             }
             auto& docs = w.other.documents();
             // Reads the same matches by pages, as the measure for listAll. The query is taken by
             // value, so setting limit and after here leaves the caller's query as it was and it
             // can be used for both reads.
             const auto walk = [&](svc::CentralQuery q) {
                 q.limit = 500;
                 std::vector<svc::CentralDocument> out;
                 while (true) {
                     auto page = docs.list("org-b", "transfers", q);
                     for (auto& d : page.items)
                         out.push_back(std::move(d));
                     if (page.next.empty())
                         return out;
                     q.after = page.next;
                 }
             };
             // Strict on purpose: the same order, ids, versions and times, and bodies that print
             // to the same text, so a number or an escape that changed on the way shows up.
             const auto same = [](const std::vector<svc::CentralDocument>& a,
                                  const std::vector<svc::CentralDocument>& b) {
                 return a.size() == b.size() &&
                        std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                            return x.id == y.id && x.version == y.version &&
                                   x.updatedAt == y.updatedAt && x.body.dump() == y.body.dump();
                        });
             };
             svc::CentralQuery all, open, later;
             open.where = {{"state", "OPEN"}};
             later.after = "0700";
             const auto every = docs.listAll("org-b", "transfers", all);
             // Of the numbers 0 to 1099, 367 divide by three and go to org-c. That leaves 733 for
             // org-b, and the three extra ids make 736, more than one page of 500.
             CHECK(every.size() == 736 && same(every, walk(all)));
             CHECK(same(docs.listAll("org-b", "transfers", open), walk(open)));
             const auto rest = docs.listAll("org-b", "transfers", later);
             // From 0701 to 1099 there are 399 ids, 133 of them org-c's. The 266 left and the
             // three extra ids make 269. The read starts after 0700, so 0701 is the first.
             CHECK(rest.size() == 269 && rest.front().id == "0701" && same(rest, walk(later)));
             CHECK(std::all_of(every.begin(), every.end(), [&](const svc::CentralDocument& d) {
                 // An id that was never written would get an empty text from the map and so fail
                 // the comparison as well.
                 return d.version == 1 && d.body.dump() == written[d.id];
             }));
             CHECK(docs.listAll("org-d", "transfers", all).empty());
             // A server asked for several pages in one reply: the pages it has, then where
             // the next reply starts; without the count one page, as before.
             auto* remote = dynamic_cast<svc::RemoteCentral*>(&w.other);
             // The rest speaks the server's own call, so the in-process form ends here with its
             // case passed.
             if (!remote)
                 return;
             Json args = {{"organizationId", "org-b"},
                          {"collection", "transfers"},
                          {"where", Json::object()},
                          {"search", ""},
                          {"after", ""},
                          {"limit", 2}};
             Json page = remote->call("documents/list", args, "org-b");
             // Number 0 is org-c's, so the page is 0001 and 0002. next is the last id given, and
             // the following read begins after it.
             CHECK(page["items"].size() == 2 && page["next"] == "0002");
             args["pages"] = 3;
             page = remote->call("documents/list", args, "org-b");
             // Three pages of two: 0001, 0002, 0004, 0005, 0007 and 0008, with every third number
             // left out.
             CHECK(page["items"].size() == 6 && page["next"] == "0008" &&
                   page["items"][5]["id"] == "0008");
             args["after"] = "1096";
             page = remote->call("documents/list", args, "org-b");
             // After 1096 come 1097, 1099 and the three extra ids, as 1098 is org-c's. Five are
             // fewer than the six asked for, so the read is at its end and next is empty.
             CHECK(page["items"].size() == 5 && page["next"] == "");
             // upTo ends the read at that id, the last it may give.
             args["after"] = "";
             args["upTo"] = "0005";
             page = remote->call("documents/list", args, "org-b");
             // 0001, 0002, 0004 and 0005: the bound itself is included, and next is empty though
             // more documents follow.
             CHECK(page["items"].size() == 4 && page["items"][3]["id"] == "0005" &&
                   page["next"] == "");
             // Taken out so that pages is the only thing wrong with the calls below.
             args.erase("upTo");
             // A number as text, a fraction and an array: pages must be a whole number and is
             // refused otherwise, not converted.
             for (const Json& bad : {Json("3"), Json(2.5), Json::array()}) {
                 args["pages"] = bad;
                 try {
                     remote->call("documents/list", args, "org-b");
                     CHECK(false);
                 } catch (const svc::HttpError& e) {
                     CHECK(e.status == 400 && e.code == "INVALID_FIELD");
                 }
             }
         }},
    };
    return table;
}

} // namespace

// everyCase runs the table, each row on a central system of its own; the two other tests need
// something the table's two clients cannot give, a look into the stored file and six services at
// once. All of them open clients through a place in a temporary folder and let go of them before
// that folder or the server goes.
class TestCentralCases : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyCase_data() {
        QTest::addColumn<int>("form");
        QTest::addColumn<int>("index");
        const auto all = forms();
        // One row for each pair of form and case, so a failure names both and a single pair can be
        // run alone.
        for (int f = 0; f < int(all.size()); ++f)
            for (int i = 0; i < int(cases().size()); ++i)
                QTest::newRow((all[f].name + ": " + cases()[i].name).c_str()) << f << i;
    }

    void everyCase() {
        QFETCH(int, form);
        QFETCH(int, index);
        const Form f = forms()[form];
        QTemporaryDir dir;
        // Both clients get this one place, which is what makes them share a central system in the
        // in-process form.
        const std::string place = dir.path().toStdString() + "/central";
        // Declared outside the try so that they outlive a failure and are closed in a fixed order
        // below, whichever way the case ended.
        std::unique_ptr<Central> here, other;
        std::string failure;
        try {
            here = f.open(place, "computer-one");
            other = f.open(place, "computer-two");
            World w{*here, *other, f};
            cases()[index].run(w);
        } catch (const std::exception& e) {
            // Kept and reported later: QFAIL returns at once, and the clients and the server would
            // then not be taken down here, leaving the next case a used server.
            failure = e.what();
        }
        here.reset();
        other.reset();
        // After both clients, which speak to it until they are closed. With the in-process form
        // the pointer is null and this does nothing.
        centralServer.reset();
        if (!failure.empty())
            QFAIL(failure.c_str());
    }

    // At rest a sealed document keeps only its declared members readable, and another key
    // cannot open it.
    void sealedDocumentsAtRest() {
        QTemporaryDir dir;
        const std::string place = dir.path().toStdString() + "/central";
        // Gives a new client on the same folder with the key asked for. Here kind is the only
        // member declared, so it is the only one that may stay readable.
        auto open = [&](const svc::crypto::Key& key) {
            svc::LocalCentral::Options o;
            o.folder = place;
            o.sealKey = key;
            o.installationId = "computer-one";
            o.shared = true;
            auto c = std::make_unique<svc::LocalCentral>(o);
            c->documents().declare({"licences", false, {"kind"}, {}, {}, true});
            return c;
        };
        {
            // The block closes the client before the database file is opened directly below.
            auto c = open(kSealKey);
            c->documents().apply("org-a", {{svc::CentralChange::Kind::Put,
                                            "licences",
                                            "l1",
                                            {{"kind", "LICENCE"}, {"data", "PRIVATE-BYTES"}},
                                            0}});
        }
        {
            // Goes past the central system to the file itself, because a read through the client
            // would open the seal and show nothing about what is stored.
            svc::Db db(place + "/central.db");
            const auto row = db.read([](svc::Conn& c) {
                return c.one("SELECT body, sealed FROM documents WHERE id = 'l1'", {});
            });
            // The row must exist and have a sealed part; without this the searches below could
            // pass on a document that was stored some other way.
            QVERIFY(row && !row->isNull(1));
            QVERIFY(row->text(0).find("PRIVATE") == std::string::npos);
            QVERIFY(row->text(1).find("PRIVATE") == std::string::npos);
            // The readable member has to be in the plain body, since filters work on it.
            QVERIFY(row->text(0).find("LICENCE") != std::string::npos);
        }
        auto wrong = open(svc::crypto::genericKey("central cases", "another key"));
        try {
            // The document is there and the organisation is right, so only the key stands in the
            // way: that is an error with status 503, not an empty answer.
            wrong->documents().get("org-a", "licences", "l1");
            QFAIL("a sealed document opened with another key");
        } catch (const svc::HttpError& e) {
            QCOMPARE(e.status, 503);
        }
    }

    // Several services at once on one central system, each with its own connection.
    void racesOfSeveralServices_data() {
        QTest::addColumn<int>("form");
        const auto all = forms();
        for (int f = 0; f < int(all.size()); ++f)
            QTest::newRow(all[f].name.c_str()) << f;
    }

    void racesOfSeveralServices() {
        QFETCH(int, form);
        const Form f = forms()[form];
        QTemporaryDir dir;
        const std::string place = dir.path().toStdString() + "/central";
        // One more than the five failures that lock an account; the lock race leaves one service
        // out.
        constexpr int kServices = 6;
        std::vector<std::unique_ptr<Central>> services;
        for (int i = 0; i < kServices; ++i)
            services.push_back(f.open(place, "computer-" + std::to_string(i)));

        // Every service at once; gives what each call answered.
        auto race = [&](const std::function<long long(Central&)>& call) {
            // Sized before the threads start, so each writes only its own element and no lock is
            // needed.
            std::vector<long long> answers(kServices);
            std::latch go(kServices);
            std::vector<std::thread> threads;
            // Each thread has a client of its own. An exception that leaves a thread ends the
            // whole program, so call should answer with a value and not throw.
            for (int i = 0; i < kServices; ++i)
                threads.emplace_back([&, i] {
                    // Holds each thread until all six have arrived, so the calls really overlap
                    // and do not run one after another as the threads start.
                    go.arrive_and_wait();
                    answers[i] = call(*services[i]);
                });
            // Joined before returning, as the threads refer to answers, go and call.
            for (auto& t : threads)
                t.join();
            return answers;
        };

        // Repeated with a new ticket each time, because one round may by chance not overlap where
        // it matters.
        for (int round = 0; round < 20; ++round) {
            const std::string t = services[0]->issueTicket("resume", "acc", 300);
            const auto used = race([&](Central& c) { return c.consumeTicket(t) ? 1 : 0; });
            // Exactly one: none would mean a lost ticket, two a ticket used twice.
            QCOMPARE(std::count(used.begin(), used.end(), 1), 1);
        }

        CentralAccount a = account("race@alder.example", "org-a");
        services[0]->putAccount(a);
        for (int round = 0; round < 5; ++round) {
            // Removes the lock and count of the round before, so that five failures are again just
            // enough.
            services[0]->clearFailures(a.id);
            // Five wrong passwords at once, on five services: exactly one reaches the lock.
            auto failures = race([&](Central& c) {
                // The last service sits out and answers 0, which counts as no lock.
                return &c == services.back().get() ? 0 : c.recordFailure(a.id);
            });
            QCOMPARE(std::count_if(failures.begin(), failures.end(),
                                   [](long long until) { return until > 0; }),
                     1);
            QVERIFY(services[1]->account(a.id)->lockedUntilMs > svc::nowEpochMs());
        }

        const auto versions = race([&](Central& c) {
            return c.putRecord("org-a", "patients", "p1", {{"by", c.installationId()}});
        });
        // Six writes with six different answers mean no two services were given the same version.
        // The final version of 6 below adds that none was skipped or lost.
        QCOMPARE(std::set<long long>(versions.begin(), versions.end()).size(),
                 std::size_t(kServices));
        QCOMPARE(services[0]->record("org-a", "patients", "p1")->version,
                 static_cast<long long>(kServices));
        // The clients go before the server, in the same order as in everyCase.
        services.clear();
        centralServer.reset();
    }
};

// No test here needs a window, so the program runs without a GUI application.
QTEST_GUILESS_MAIN(TestCentralCases)
#include "test_central_cases.moc"
