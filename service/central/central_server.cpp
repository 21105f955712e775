/*
 * Answers POST calls under /v1/ for computers that share one central store of organisations,
 * accounts, tickets and documents. handle() has identify() turn the headers into a Caller, parses
 * the body and passes the operation to listDocuments() or to dispatch(), which hands the remaining
 * documents/ operations to documentsCall(). Refusals are thrown as HttpError and become replies in
 * handle(). A signed computer acts for its own organisation, or for all when that is a platform
 * one; an unregistered computer relies on expiring rows in the grants table, tied to its session.
 * Collection declarations are loaded from the database before documents are read or changed.
 */
#include "central_server.h"

#include "access/central_documents.h"
#include "core/db.h"
#include "core/json_text.h"
#include "core/log.h"

#include <algorithm>
#include <semaphore>
#include <thread>

namespace svc::central {
namespace {

// The server's own tables beside the central records: computers' secrets (sealed), the
// nonces of signatures lately seen, what a computer not yet registered has proved in its
// sign-in steps, and the collections' declarations.
const std::vector<std::string> kServerSchema = {
    R"(CREATE TABLE computer_keys (
        device_id TEXT PRIMARY KEY,
        secret BLOB NOT NULL,
        issued_at TEXT NOT NULL
    );
    CREATE TABLE seen_nonces (
        device_id TEXT NOT NULL,
        nonce TEXT NOT NULL,
        expires_at INTEGER NOT NULL,
        PRIMARY KEY (device_id, nonce)
    );
    CREATE TABLE grants (
        session TEXT NOT NULL,
        subject TEXT NOT NULL,
        kind TEXT NOT NULL,
        expires_at INTEGER NOT NULL,
        PRIMARY KEY (session, subject, kind)
    );
    CREATE TABLE collections (
        name TEXT PRIMARY KEY,
        declaration TEXT NOT NULL
    );)"};

// A proved password, code or used ticket counts for 900,000 ms, a quarter of an hour. Proving the
// same step again starts the time afresh, because grant() overwrites expires_at.
constexpr long long kGrantMs = 15LL * 60 * 1000;
// Whoever creates an organisation has 24 hours to go on editing it and to write its accounts
// without a signature.
constexpr long long kFounderMs = 24LL * 3600 * 1000;
// Each miss lapses by itself after kCodeMissMs, so the limit works over a sliding window and not
// in fixed periods.
constexpr int kCodeMisses = 10;
constexpr long long kCodeMissMs = 5LL * 60 * 1000;

HttpError notYours() {
    return HttpError::forbidden("These records belong to another organisation.",
                                "NOT_YOUR_ORGANIZATION");
}
// Shares the code COMPUTER_UNKNOWN with the header check in identify(), so a client handles both
// in one way.
HttpError signInFirst() {
    return HttpError::unauthorized("Register this computer with its organisation first.",
                                   "COMPUTER_UNKNOWN");
}

// An empty text passes; an operation that cannot use one has to test for it, as
// organizationToStore does for the id.
std::string str(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        throw HttpError::badRequest(std::string("The request needs ") + key + " as a text.",
                                    "INVALID_FIELD");
    return it->get<std::string>();
}
// The result refers into args and lives no longer than args does.
const Json& obj(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_object())
        throw HttpError::badRequest(std::string("The request needs ") + key + " as an object.",
                                    "INVALID_FIELD");
    return *it;
}
// Whole numbers alone pass: 5 does, while 5.0 and "5" are refused.
long long num(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer())
        throw HttpError::badRequest(std::string("The request needs ") + key + " as a number.",
                                    "INVALID_FIELD");
    return it->get<long long>();
}
// A missing header reads as the empty text, so identify() needs one test for both.
std::string header(const Headers& h, const char* name) {
    auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
}

// A redeclaration may narrow who sees a collection's documents, never widen it.
bool widens(const CentralCollection& before, const CentralCollection& after) {
    // A change of shared counts as widening in either direction, and so does dropping the seal.
    // Adding a seal does not.
    if (before.shared != after.shared || (before.sealed && !after.sealed))
        return true;
    // An empty party list stands for no restriction, so a shared collection without one has
    // nothing left to widen.
    if (!before.shared || before.parties.empty())
        return false;
    // The old list names some parties here, so an empty new one would open the collection beyond
    // them.
    if (after.parties.empty())
        return true;
    // From {A, B} to {A} gives false; from {A, B} to {A, C} gives true, because C is new.
    return std::any_of(after.parties.begin(), after.parties.end(), [&](const std::string& p) {
        return std::find(before.parties.begin(), before.parties.end(), p) == before.parties.end();
    });
}

// value() throws a Json exception for a field of the wrong kind, such as a text in limit, and
// handle() answers that with 400 INVALID_FIELD. Fields left out take the defaults given here.
CentralQuery queryFrom(const Json& args) {
    CentralQuery q;
    if (args.contains("where"))
        for (auto& [k, v] : obj(args, "where").items())
            q.where[k] = v;
    q.search = args.value("search", std::string());
    q.after = args.value("after", std::string());
    q.upTo = args.value("upTo", std::string());
    // The number is taken as sent; listDocuments() brings it into the range 1 to 500 itself.
    q.limit = args.value("limit", 50);
    return q;
}

// A list reply holds at most this many pages, and no more pages once its text passed this.
constexpr long long kMaxPagesAReply = 40;
// 24 << 20 is 25,165,824 bytes. The size is compared after a page was added, so a reply can exceed
// the bound by as much as its last page.
constexpr std::size_t kReplyTextBound = 24u << 20;

} // namespace

// What identify() learned about the sender of one request. signed_ is set after signature, status
// and nonce have all passed; until then organizationId and deviceId are empty, the installation is
// a mere claim, and rights can come from the session's grants alone.
struct CentralServer::Caller {
    std::string installation, session; // session: the digest of the computer's session key
    bool signed_ = false;
    bool platform = false;
    std::string organizationId, deviceId;

    // Whether the caller answers for this organisation's records.
    bool owns(const std::string& org) const {
        // The platform passes for any id. For others the test for an empty id keeps a request
        // without an organisation from matching.
        return platform || (signed_ && !org.empty() && org == organizationId);
    }
};

// The order matters: the server's tables are created first, the store then takes over the
// database, the seal key is tried on a stored secret, and the configured collections are written
// last. A throw at any step leaves no server behind.
CentralServer::CentralServer(Options options) : options_(std::move(options)) {
    // One database object serves both the central records and the server's own tables: it is moved
    // into store_ below and reached afterwards through store_->db().
    auto db = std::make_unique<Db>(Db::Server{options_.database, options_.schema},
                                   Db::Options{.poolSize = options_.poolSize});
    db->migrate("central-server", kServerSchema);
    LocalCentral::Options o;
    o.sealKey = options_.sealKey;
    o.shared = true;
    store_ = std::make_unique<LocalCentral>(o, std::move(db));
    // Another key than the one the computers' secrets were sealed with would refuse every
    // computer: said at start instead.
    auto sealed = store_->db().read([](Conn& c) {
        // One stored secret serves as the sample. device_id settles equal times, so the choice is
        // repeatable; a database without registered computers has no row, and then no key is
        // refused.
        return c.one("SELECT device_id, secret FROM computer_keys ORDER BY issued_at DESC, "
                     "device_id LIMIT 1");
    });
    // The label "computer:<id>" has to be the same here, in identify() and in issueSecret(), which
    // seals with it.
    if (sealed && !crypto::open(options_.sealKey, sealed->text(1), "computer:" + sealed->text(0)))
        throw std::runtime_error("the seal key does not match this database: its computers' "
                                 "secrets were sealed with another. Give the --seal-key it was "
                                 "started with.");
    // Without configured collections the rows already stored stay as they are, and documentsCall()
    // then lets any signed computer declare a new collection.
    if (options_.collections.empty())
        return;
    store_->db().write([&](Tx& tx) {
        for (const auto& c : options_.collections) {
            checkCollectionNames(c);
            // The text is written in the same toJson().dump() form that the declare operation
            // compares with, so a computer that sends an equal declaration is accepted without a
            // write.
            tx.exec("INSERT INTO collections (name, declaration) VALUES (?, ?) ON CONFLICT "
                    "(name) DO UPDATE SET declaration = excluded.declaration",
                    {c.name, toJson(c).dump()});
        }
    });
}

// The reply is the one place where the secret appears in clear; the table holds the sealed form.
// Issuing again for the same device replaces the row, so requests signed with the former secret no
// longer match.
Json CentralServer::issueSecret(const CentralDevice& device) {
    const std::string secret = crypto::randomToken(32);
    store_->db().write([&](Tx& tx) {
        tx.exec("INSERT INTO computer_keys (device_id, secret, issued_at) VALUES (?, ?, ?) "
                "ON CONFLICT (device_id) DO UPDATE SET secret = excluded.secret, "
                "issued_at = excluded.issued_at",
                {device.id, Blob{crypto::seal(options_.sealKey, secret, "computer:" + device.id)},
                 nowIso()});
    });
    return {{"device", toJson(device)}, {"secret", secret}};
}

// No right is checked here. Computers come in through registerDevice in dispatch(), which checks
// the caller before it issues a secret.
Json CentralServer::enrol(const std::string& organizationId, const std::string& installationId,
                          const std::string& name) {
    return issueSecret(store_->registerDeviceOf(organizationId, installationId, name));
}

// An empty id lists the computers of all organisations. The id is bound as a parameter and not put
// into the SQL text, so the value list must be empty exactly when the WHERE clause is left out.
std::vector<CentralDevice> CentralServer::computers(const std::string& organizationId) {
    std::vector<CentralDevice> out;
    store_->db().read([&](Conn& conn) {
        const std::string sql =
            "SELECT id, organization_id, installation_id, name, status FROM devices" +
            std::string(organizationId.empty() ? "" : " WHERE organization_id = ?") +
            " ORDER BY organization_id, name, id";
        conn.each(
            sql, organizationId.empty() ? std::vector<Value>{} : std::vector<Value>{organizationId},
            [&](const Row& r) {
                out.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)});
            });
    });
    return out;
}

// The row and its secret stay. identify() reads the status with each signed request, so the
// computer's next one is refused with COMPUTER_REVOKED.
bool CentralServer::revoke(const std::string& deviceId) {
    return store_->db().write([&](Tx& tx) {
        return tx.exec("UPDATE devices SET status = 'REVOKED' WHERE id = ?", {deviceId}) == 1;
    });
}

// Goes from cheap tests to costly ones: header lengths, the clock, then the database for secret,
// signature and status, and the nonce at the end. The body is part of the signed text, so it must
// arrive here as received, before any parsing. Throws for a request it refuses; an unsigned caller
// is a valid result.
CentralServer::Caller CentralServer::identify(const Headers& headers, const std::string& method,
                                              const std::string& path, const std::string& body) {
    Caller c;
    c.installation = header(headers, kInstallationHeader);
    const std::string sessionKey = header(headers, kSessionHeader);
    if (c.installation.empty() || c.installation.size() > 100 || sessionKey.size() < 32 ||
        sessionKey.size() > 200)
        throw HttpError::unauthorized("The request does not say which computer sends it.",
                                      "COMPUTER_UNKNOWN");
    // Grants are kept under this digest, so the session key itself is not in the table. The raw
    // key is needed once more below for the signed text.
    c.session = crypto::toHex(crypto::sha256(sessionKey));
    const std::string deviceId = header(headers, kComputerHeader);
    // A computer without credentials sends no id and goes on unsigned; the sign-in steps before
    // registration depend on this.
    if (deviceId.empty())
        return c;
    const std::string time = header(headers, kTimeHeader);
    const std::string nonce = header(headers, kNonceHeader);
    const std::string given = header(headers, kSignatureHeader);
    long long sentMs = 0;
    try {
        // A missing or unreadable time becomes 0, the epoch, and then fails the window test below
        // like any old request.
        sentMs = std::stoll(time);
    } catch (const std::exception&) {
        sentMs = 0;
    }
    const long long now = nowEpochMs();
    // The sender's clock may differ by kSignatureWindowMs in either direction.
    if (nonce.size() < 16 || nonce.size() > 100 || std::llabs(now - sentMs) > kSignatureWindowMs)
        throw HttpError::unauthorized("The request's signature is out of date. Check the "
                                      "computer's clock.",
                                      "SIGNATURE_INVALID");
    auto row = store_->db().read([&](Conn& conn) {
        // The inner join makes a device without a stored secret look like an unknown one, and both
        // end in the same refusal.
        return conn.one("SELECT d.organization_id, d.installation_id, d.status, k.secret FROM "
                        "devices d JOIN computer_keys k ON k.device_id = d.id WHERE d.id = ?",
                        {deviceId});
    });
    const auto secret =
        row ? crypto::open(options_.sealKey, row->text(3), "computer:" + deviceId) : std::nullopt;
    // An unknown computer, a secret that does not open, another installation and a wrong signature
    // share one reply, so the sender is not told which it was. The order of the tests also guards
    // the later ones: row and secret are used after they are known to exist.
    if (!row || !secret || row->text(1) != c.installation ||
        !crypto::equal(given, signature(*secret, signedText(method, path, time, nonce, body,
                                                            c.installation, sessionKey))))
        throw HttpError::unauthorized("The request's signature is not right.", "SIGNATURE_INVALID");
    // Tested after the signature, so this message goes to a sender that holds the computer's
    // secret.
    if (row->text(2) != "ACTIVE")
        throw HttpError::unauthorized("This computer was removed by its administrator.",
                                      "COMPUTER_REVOKED");
    // A signature is good once: a copy sent again is refused.
    const bool fresh = store_->db().write([&](Tx& tx) {
        // The nonce is recorded after all other tests, so a request refused above does not use it
        // up. Lapsed rows go first, which keeps the table to recent requests.
        tx.exec("DELETE FROM seen_nonces WHERE expires_at < ?", {std::int64_t(now)});
        // The row must outlive the window on both sides. With a window of 5 s, a request received
        // at 100 s and stamped 105 s would pass the clock test until 110 s, which is the expiry
        // stored here. Insert and test are one statement, so of two copies arriving together a
        // single one gets the count 1.
        return tx.exec("INSERT INTO seen_nonces (device_id, nonce, expires_at) VALUES (?, ?, ?) "
                       "ON CONFLICT (device_id, nonce) DO NOTHING",
                       {deviceId, nonce, std::int64_t(now + 2 * kSignatureWindowMs)}) == 1;
    });
    if (!fresh)
        throw HttpError::unauthorized("This request was already answered.", "SIGNATURE_REPLAYED");
    c.signed_ = true;
    c.deviceId = deviceId;
    // The organisation comes from the stored row and not from the request, since owns() decides by
    // it.
    c.organizationId = row->text(0);
    c.platform = options_.platformOrganizations.count(c.organizationId) > 0;
    return c;
}

// A grant still counts at the very millisecond of expires_at. Later rows are ignored here, even
// while they wait for the next grant() to delete them.
bool CentralServer::granted(const Caller& caller, const std::string& subject,
                            const std::string& kind) {
    return store_->db()
        .read([&](Conn& conn) {
            return conn.one("SELECT 1 FROM grants WHERE session = ? AND subject = ? AND kind = ? "
                            "AND expires_at >= ?",
                            {caller.session, subject, kind, std::int64_t(nowEpochMs())});
        })
        .has_value();
}

// Clears the lapsed rows of all sessions, counted code misses among them, then adds or renews this
// one. Renewing sets a new end and does not add up: a grant with 3 minutes left, given again for
// 15, ends in 15 minutes and not in 18.
void CentralServer::grant(const Caller& caller, const std::string& subject, const std::string& kind,
                          long long ttlMs) {
    const long long now = nowEpochMs();
    store_->db().write([&](Tx& tx) {
        tx.exec("DELETE FROM grants WHERE expires_at < ?", {std::int64_t(now)});
        tx.exec("INSERT INTO grants (session, subject, kind, expires_at) VALUES (?, ?, ?, ?) "
                "ON CONFLICT (session, subject, kind) DO UPDATE SET expires_at = "
                "excluded.expires_at",
                {caller.session, subject, kind, std::int64_t(now + ttlMs)});
    });
}

// What a computer not yet registered proved in its sign-in steps, by its session: an
// account's ("account:<id>") password, code or used ticket, and an organisation it made
// ("org:<id>"), which it sets up until it registers.
bool CentralServer::founded(const Caller& caller, const std::string& organizationId) {
    return granted(caller, "org:" + organizationId, "founder");
}

// The kind is not asked for, so any proved step on one of the organisation's accounts will do. The
// join rebuilds the subject from the account's id and relies on the form "account:<id>". Counted
// code misses do not match, being stored under the session '*', which no hex digest equals.
bool CentralServer::provedAccountOf(const Caller& caller, const std::string& organizationId) {
    return store_->db()
        .read([&](Conn& conn) {
            return conn.one("SELECT 1 FROM grants g JOIN accounts a ON g.subject = 'account:' || "
                            "a.id WHERE g.session = ? AND a.organization_id = ? AND "
                            "g.expires_at >= ? LIMIT 1",
                            {caller.session, organizationId, std::int64_t(nowEpochMs())});
        })
        .has_value();
}

// Reads the row afresh at each call, so the declaration in force is the one stored now. An unknown
// collection ends here, before its documents are touched.
void CentralServer::declareFromStore(const std::string& collection) {
    auto row = store_->db().read([&](Conn& conn) {
        return conn.one("SELECT declaration FROM collections WHERE name = ?", {collection});
    });
    if (!row)
        throw HttpError::notFound("There is no collection " + collection + ".", "NO_COLLECTION");
    store_->documents().declare(collectionFrom(Json::parse(row->text(0))));
}

// The one place where exceptions become replies. The sender is identified before the body is
// parsed, so an unidentified sender with a broken body is told about the identification. An
// exception of a kind not listed here goes on to the caller.
Response CentralServer::handle(const std::string& method, const std::string& path,
                               const Headers& headers, const std::string& body) {
    try {
        if (method != "POST" || path.rfind("/v1/", 0) != 0)
            return Response::error(404, "NO_ROUTE", "The central server has nothing here.");
        Caller caller = identify(headers, method, path, body);
        // Broken JSON gives a discarded value instead of a throw, fails is_object() and gets the
        // same INVALID_BODY as a list or a number. An empty body counts as {}, which is enough for
        // ping.
        Json args = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
        if (!args.is_object())
            throw HttpError::badRequest("The request's body is a JSON object.", "INVALID_BODY");
        // Drops the four characters of "/v1/": "/v1/documents/list" becomes "documents/list".
        const std::string op = path.substr(4);
        // Lists bypass dispatch() because their reply is finished text: stored bodies are copied
        // into it without being parsed and written out again.
        if (op == "documents/list")
            return Response::rawJson(listDocuments(caller, args));
        return Response::json({{"result", dispatch(op, caller, args)}});
    } catch (const HttpError& e) {
        return Response::error(e.status, e.code, e.message());
    } catch (const Json::exception&) {
        return Response::error(400, "INVALID_FIELD",
                               "A field of the request holds the wrong kind of value.");
    } catch (const DbError& e) {
        if (e.unreachable())
            return Response::error(503, "DATABASE_UNREACHABLE",
                                   "The central database cannot be reached.");
        if (e.code == 19 || e.code == 2067)
            return Response::error(409, "CONFLICT", "The record clashes with one stored.");
        // The database's own message goes to the log; the reply carries a general text.
        logLine(std::string("central: database error: ") + e.what());
        return Response::error(500, "INTERNAL", "The central server could not answer.");
    } catch (const std::invalid_argument& e) {
        return Response::error(400, "INVALID_DECLARATION", e.what());
    }
}

// Tries the operation names one after the other, with shared helpers defined where they are first
// needed. Unsigned callers get this far, so each new operation has to make its own test of the
// caller's rights. A null result can mean "nothing found" as well as "written", depending on the
// operation.
Json CentralServer::dispatch(const std::string& op, Caller& caller, const Json& args) {
    LocalCentral& s = *store_;
    // An account as its caller may see it: hashes and keys stay here.
    const auto shown = [](CentralAccount a) {
        // The account was passed by value, so clearing the hash leaves the caller's copy whole, as
        // accountToStore and checkPassword need it.
        a.passwordHash.clear();
        return toJson(a);
    };
    // A password proved in this session opens that one account, while owning or founding the
    // organisation opens all of its accounts.
    const auto mayReadAccount = [&](const CentralAccount& a) {
        return caller.owns(a.organizationId) || granted(caller, "account:" + a.id, "password") ||
               founded(caller, a.organizationId);
    };
    const auto ownRecords = [&](const std::string& org) {
        if (!caller.owns(org))
            throw notYours();
    };

    // signed is false just when no computer id was sent: a wrong signature was already refused in
    // identify().
    if (op == "ping")
        return {{"time", nowEpochMs()}, {"signed", caller.signed_}};
    if (op == "organization") {
        const std::string id = str(args, "id");
        auto org = s.organization(id);
        // Null for an organisation that does not exist; the whole record for its own computers,
        // the platform and the session that founded it.
        if (!org || caller.owns(id) || founded(caller, id))
            return org ? *org : Json();
        // Another organisation's computer: its name, as the network's pages name partners. A
        // computer not registered: that it exists, and its name once one of its people proved
        // a password here (the sign-in's "this account belongs to ...").
        if (caller.signed_ || provedAccountOf(caller, id))
            return {{"id", id}, {"name", org->value("name", std::string())}};
        return {{"id", id}};
    }
    if (op == "anyOrganization")
        return s.anyOrganization();
    // An organisation as this caller may write it: its own, or a new one it then founds.
    const auto organizationToStore = [&](const Json& org, bool mayFound) {
        const std::string id = str(org, "id");
        if (id.empty() || id.size() > 100)
            throw HttpError::badRequest("An organisation has an id.", "INVALID_FIELD");
        // Existence decides which test applies: a stored organisation must be owned or founded by
        // the caller, while a new id depends on mayFound.
        if (s.organization(id)) {
            if (!caller.owns(id) && !founded(caller, id))
                throw notYours();
        } else if (mayFound) {
            // From here on this session passes the founded() tests for the new id, so it can write
            // the organisation again and add its accounts.
            grant(caller, "org:" + id, "founder", kFounderMs);
        } else {
            throw HttpError::notFound("No organisation has the id " + id + ".", "NOT_FOUND");
        }
        return org;
    };
    if (op == "putOrganization") {
        // Founding is possible through this operation alone; putTogether passes false, and an
        // unknown id there ends in NOT_FOUND.
        s.putOrganization(organizationToStore(obj(args, "organization"), true));
        return nullptr;
    }
    if (op == "accountByEmail" || op == "account") {
        auto a =
            op == "account" ? s.account(str(args, "id")) : s.accountByEmail(str(args, "email"));
        if (!a)
            return nullptr;
        // Past this test an account asked for by id looks like a missing one, null, while one
        // asked for by e-mail comes back with an empty id.
        if (mayReadAccount(*a))
            return shown(*a);
        // Another organisation's account: that the address is taken, nothing more.
        return op == "account" ? Json() : Json{{"id", ""}, {"email", a->email}};
    }
    if (op == "accountsOf") {
        const std::string org = str(args, "organizationId");
        if (!caller.owns(org) && !founded(caller, org))
            throw notYours();
        Json out = Json::array();
        for (auto& a : s.accountsOf(org))
            out.push_back(shown(a));
        return out;
    }
    // An account as this caller may write it, with what it was not shown kept as stored.
    const auto accountToStore = [&](const Json& raw) {
        if (!raw.is_object())
            throw HttpError::badRequest("An account is an object.", "INVALID_FIELD");
        CentralAccount a = accountFrom(raw);
        if (a.id.empty() || a.email.empty() || a.organizationId.empty() || a.role.empty())
            throw HttpError::badRequest("An account has an id, e-mail, role and organisation.",
                                        "INVALID_FIELD");
        auto stored = s.account(a.id);
        // A stored account is judged by its stored organisation and not by the one sent. A
        // computer of A that sends an account stored under B is refused, even if the text sent
        // names A. Moving an account needs ownership of the target organisation as well. A new
        // account has no stored side, so the organisation sent decides.
        const bool allowed =
            stored
                ? (caller.owns(stored->organizationId) ||
                   granted(caller, "account:" + a.id, "change") ||
                   founded(caller, stored->organizationId)) &&
                      (caller.owns(a.organizationId) || a.organizationId == stored->organizationId)
                : caller.owns(a.organizationId) || founded(caller, a.organizationId);
        if (!allowed)
            throw notYours();
        // A person changing their own password on a computer not yet registered changes that
        // and nothing else of the account.
        if (stored && !caller.owns(stored->organizationId) &&
            !founded(caller, stored->organizationId)) {
            // Starts from the stored account and takes over two fields, so another role, e-mail or
            // organisation in the request has no effect. An empty hash keeps the present password.
            CentralAccount changed = *stored;
            changed.passwordHash = a.passwordHash.empty() ? stored->passwordHash : a.passwordHash;
            changed.mustChangePassword = a.mustChangePassword;
            return changed;
        }
        // shown() blanks the hash, so an account that was read, edited and sent back arrives
        // without one. Without this line such an edit would lose the password.
        if (a.passwordHash.empty() && stored)
            a.passwordHash = stored->passwordHash;
        if (a.passwordHash.empty())
            throw HttpError::badRequest("A new account has a password.", "INVALID_FIELD");
        // A new second-factor key comes as base64url; the mark keeps the stored one.
        const std::string key =
            crypto::fromBase64url(raw.value("mfaKey", std::string())).value_or(std::string());
        // Three cases: the mark without a key keeps the stored secret, neither mark nor key
        // removes it, and a key sent replaces it whatever the mark says. Text that fromBase64url()
        // does not accept counts as no key.
        a.mfaSecret = raw.value("hasSecondFactor", false)
                          ? (stored ? stored->mfaSecret : std::string())
                          : std::string();
        if (!key.empty())
            a.mfaSecret = key;
        return a;
    };
    if (op == "putAccount") {
        s.putAccount(accountToStore(obj(args, "account")));
        return nullptr;
    }
    // Stored organisations and accounts written in one transaction: all or none.
    if (op == "putTogether") {
        // A list left out becomes null and fails is_array(), so both must be sent, though either
        // may be empty.
        const Json& orgs = args.contains("organizations") ? args["organizations"] : Json();
        const Json& accounts = args.contains("accounts") ? args["accounts"] : Json();
        if (!orgs.is_array() || !accounts.is_array())
            throw HttpError::badRequest("Give the organisations and the accounts as lists.",
                                        "INVALID_FIELD");
        std::vector<Json> o;
        std::vector<CentralAccount> a;
        // All entries pass their checks before putTogether() is called, so a refusal of the last
        // one leaves nothing written.
        for (const auto& org : orgs)
            o.push_back(organizationToStore(org, false));
        for (const auto& acc : accounts)
            a.push_back(accountToStore(acc));
        s.putTogether(o, a);
        return nullptr;
    }
    if (op == "recordFailure" || op == "clearFailures") {
        auto a = s.account(str(args, "accountId"));
        // An unknown account is answered like one without failures, 0 or null, and not with an
        // error.
        if (!a)
            return op == "recordFailure" ? Json(0) : Json();
        if (!caller.owns(a->organizationId))
            throw notYours();
        if (op == "recordFailure")
            return s.recordFailure(a->id);
        s.clearFailures(a->id);
        return nullptr;
    }
    if (op == "checkPassword") {
        // Each check takes a slow hash's memory: a burst of sign-ins takes turns for the cores.
        static std::counting_semaphore<1024> hashing(
            std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency(), 2, 1024));
        // Waits while all slots are taken. There is one slot per core and at least two, which also
        // covers hardware_concurrency() returning 0. The Release object gives the slot back on
        // each way out, including a throw from str() or checkPassword().
        hashing.acquire();
        struct Release {
            ~Release() { hashing.release(); }
        } release;
        auto check = s.checkPassword(str(args, "email"), str(args, "password"));
        // The outcome travels as its number, so the order of the enumerators is part of the
        // protocol with the computers.
        Json out = {{"outcome", static_cast<int>(check.outcome)},
                    {"lockedUntilMs", check.lockedUntilMs}};
        if (check.account) {
            // This grant is what checkCode, issueTicket and reading the account ask for afterwards
            // from an unregistered computer. It proves the password and not the second factor,
            // which has a grant of its own.
            grant(caller, "account:" + check.account->id, "password", kGrantMs);
            out["account"] = shown(*check.account);
        }
        return out;
    }
    if (op == "checkCode") {
        // The code is checked for the account's own organisation or after its password was proved
        // in this session. Any other caller gets the same false as for a wrong code.
        auto a = s.account(str(args, "accountId"));
        if (!a ||
            (!caller.owns(a->organizationId) && !granted(caller, "account:" + a->id, "password")))
            return false;
        // Wrong codes of an account are counted whichever computer sends them: past ten in
        // five minutes none is checked, so the six digits cannot be tried through.
        const std::string subject = "account:" + a->id;
        const long long now = nowEpochMs();
        const auto misses = store_->db().read([&](Conn& conn) {
            // Misses are grants rows under the session '*', apart from any caller's, and lapse
            // through expires_at like the rest. count(*) gives a row even when nothing matches, so
            // the result is used without a test.
            return conn
                .one("SELECT count(*) FROM grants WHERE session = '*' AND subject = ? AND kind "
                     "LIKE 'code-miss:%' AND expires_at >= ?",
                     {subject, std::int64_t(now)})
                ->integer(0);
        });
        // While ten misses are live even a right code gets false, and no new miss is added, so the
        // wait is not prolonged. With misses at seconds 0 to 9 the first lapses after second 300,
        // nine remain, and a code is checked again.
        if (misses >= kCodeMisses)
            return false;
        // The qualified name selects Central's own checkCode, whatever LocalCentral may define.
        const bool right = s.Central::checkCode(*a, str(args, "code"));
        if (right)
            grant(caller, subject, "code", kGrantMs);
        else
            store_->db().write([&](Tx& tx) {
                // The random ending gives each miss its own primary key; with one fixed kind a
                // second miss would clash with the first and could not be counted.
                tx.exec("INSERT INTO grants (session, subject, kind, expires_at) VALUES ('*', ?, "
                        "?, ?)",
                        {subject, "code-miss:" + crypto::randomHex(8),
                         std::int64_t(now + kCodeMissMs)});
            });
        return right;
    }
    if (op == "device") {
        const std::string org = str(args, "organizationId");
        auto d = s.deviceOf(org, caller.installation);
        if (d && caller.owns(org))
            return toJson(*d);
        // The installation id is only claimed here: a computer that cannot sign for it learns
        // that such a computer was removed, nothing of the record.
        if (d && d->status != "ACTIVE")
            return {{"status", d->status}};
        // Null covers two cases: no such computer, and an active one asked about by a caller that
        // does not own the organisation.
        return nullptr;
    }
    if (op == "registerDevice") {
        const std::string org = str(args, "organizationId");
        // The computer registers after one of the organisation's people used a registration
        // ticket on it, or registers again with its own credentials.
        bool allowed =
            caller.platform || (caller.owns(org) && s.deviceOf(org, caller.installation));
        // The "device" grant comes from using a ticket of that kind in consumeTicket. One such
        // grant, on any account of the organisation and in this same session, is enough.
        if (!allowed)
            for (const auto& a : s.accountsOf(org))
                if (granted(caller, "account:" + a.id, "device")) {
                    allowed = true;
                    break;
                }
        if (!allowed)
            throw HttpError::forbidden("Sign in as one of the organisation's people to register "
                                       "this computer.",
                                       "REGISTRATION_REFUSED");
        // The installation registered is the one from the request's header; the body cannot name
        // another.
        return issueSecret(s.registerDeviceOf(org, caller.installation, str(args, "name")));
    }
    if (op == "setDeviceStatus") {
        const std::string org = str(args, "organizationId");
        if (!caller.owns(org))
            throw signInFirst();
        const std::string status = str(args, "status");
        if (status != "ACTIVE" && status != "REVOKED")
            throw HttpError::badRequest("A computer is ACTIVE or REVOKED.", "INVALID_FIELD");
        // Acts on the installation that sends the request, so a computer changes its own status
        // here and no other's.
        s.setDeviceStatusOf(org, caller.installation, status);
        return nullptr;
    }
    if (op == "issueTicket") {
        const std::string kind = str(args, "kind");
        const std::string accountId = str(args, "accountId");
        // Only the sign-in's own steps: using a ticket proves that step, nothing else.
        static const std::set<std::string> kSteps = {"mfa", "change", "device", "resume"};
        // The kind matters beyond the ticket: consumeTicket turns it into a grant of the same
        // name. Were "password" or "code" let through, using such a ticket would count as having
        // proved that step.
        if (!kSteps.count(kind))
            throw HttpError::badRequest("There is no sign-in step " + kind + ".", "INVALID_FIELD");
        auto a = s.account(accountId);
        bool allowed = caller.platform || (a && caller.owns(a->organizationId));
        // With the password alone the "mfa" ticket is given, or any step when the account has no
        // second factor. With a second factor the steps "change", "device" and "resume" wait for
        // the "code" grant from checkCode.
        if (!allowed && a && granted(caller, "account:" + a->id, "password"))
            allowed = kind == "mfa" || a->mfaSecret.empty() ||
                      granted(caller, "account:" + a->id, "code");
        if (!allowed)
            throw HttpError::forbidden("Sign in with the account's password first.",
                                       "SIGN_IN_FIRST");
        const long long ttl = num(args, "ttlSeconds");
        // Lifetimes are cut to an hour: 7200 seconds become 3600, while 600 stay 600.
        return s.issueTicket(kind, accountId, std::min(ttl, 3600LL),
                             args.value("data", Json::object()));
    }
    if (op == "ticket") {
        auto t = s.ticket(str(args, "kind"), str(args, "id"));
        if (!t)
            return nullptr;
        return {{"id", t->id},
                {"kind", t->kind},
                {"accountId", t->accountId},
                {"data", t->data},
                {"attempts", t->attempts}};
    }
    if (op == "countAttempt")
        return s.countAttempt(str(args, "id"));
    if (op == "consumeTicket") {
        // Who holds a ticket may use it; using it proves that step of the sign-in here.
        const std::string id = str(args, "id");
        // Kind and account are read before the ticket is used, because the grant needs them and
        // consumeTicket() tells no more than whether it worked.
        auto t = store_->db().read([&](Conn& conn) {
            return conn.one("SELECT kind, account_id FROM tickets WHERE id = ?", {id});
        });
        const bool used = s.consumeTicket(id);
        // A "device" ticket thus yields the grant that registerDevice looks for, and a "change"
        // ticket the one in accountToStore. A failed use grants nothing.
        if (used && t)
            grant(caller, "account:" + t->text(1), t->text(0), kGrantMs);
        return used;
    }
    if (op == "recordResetRequest") {
        s.recordResetRequest(str(args, "email"));
        return nullptr;
    }
    if (op == "record") {
        const std::string org = str(args, "organizationId");
        ownRecords(org);
        auto r = s.record(org, str(args, "entity"), str(args, "id"));
        return r ? Json{{"body", r->body}, {"version", r->version}} : Json();
    }
    if (op == "putRecord" || op == "putRecordIf") {
        const std::string org = str(args, "organizationId");
        ownRecords(org);
        const Json& body = obj(args, "body");
        if (op == "putRecord")
            return s.putRecord(org, str(args, "entity"), str(args, "id"), body);
        auto v = s.putRecordIf(org, str(args, "entity"), str(args, "id"), body,
                               num(args, "baseVersion"));
        // No version from the store is sent as null and not as an error, so the computer must test
        // the result before taking it as the new version.
        return v ? Json(*v) : Json();
    }
    if (op == "bookings") {
        const std::string org = str(args, "organizationId");
        ownRecords(org);
        return s.bookings(org);
    }
    if (op == "addBooking") {
        // Bookings are written by the platform, for whichever organisation it names; the
        // organisation's own computers read them through bookings.
        if (!caller.platform)
            throw notYours();
        s.putBooking(str(args, "organizationId"), str(args, "id"), obj(args, "payload"));
        return nullptr;
    }
    // Drops the ten characters of "documents/", so "documents/get" arrives as "get".
    // "documents/list" does not come here, as handle() has already answered it.
    if (op.rfind("documents/", 0) == 0)
        return documentsCall(op.substr(10), caller, args);
    throw HttpError::notFound("The central server has no operation " + op + ".", "NO_ROUTE");
}

// Call this after testing signed_: an unsigned caller has an empty organizationId, which an empty
// text in the request would match.
std::string CentralServer::documentsOf(const Caller& caller, const Json& args) {
    std::string org = str(args, "organizationId");
    // The platform's view of all is the platform's; others answer for their own.
    if (!caller.platform && org != caller.organizationId)
        throw notYours();
    return org;
}

// The reply to a list: a page of documents, or with "pages" that many pages one after the other
// (the store's pages being at most 500 documents), with the stored bodies' text as it is.
std::string CentralServer::listDocuments(const Caller& caller, const Json& args) {
    if (!caller.signed_)
        throw signInFirst();
    const std::string org = documentsOf(caller, args);
    const std::string collection = str(args, "collection");
    declareFromStore(collection);
    CentralQuery q = queryFrom(args);
    // The pages asked for, read as few longer pages.
    const long long pages =
        std::clamp(args.contains("pages") ? num(args, "pages") : 1LL, 1LL, kMaxPagesAReply);
    // Three pages of 200 make 600 documents, read in one go. The most is 40 * 500 = 20,000, which
    // takes at least four reads of up to 5000.
    long long wanted = pages * std::clamp(q.limit, 1, 500);
    std::string out = "{\"result\":{\"items\":[";
    std::string next;
    bool first = true;
    while (wanted > 0) {
        q.limit = static_cast<int>(std::min<long long>(wanted, 5000));
        CentralTextPage page = store_->documents().listText(org, collection, q);
        wanted -= static_cast<long long>(page.items.size());
        // Estimates the page's text to spare repeated growth of the string. An item's names,
        // quotes and separators take 44 characters, which leaves 20 of the 64 for the version.
        // Escaped characters can exceed the estimate, and then the string simply grows.
        std::size_t size = out.size();
        for (const auto& d : page.items)
            size += d.body.size() + d.id.size() + d.updatedAt.size() + 64;
        out.reserve(size);
        for (const auto& d : page.items) {
            if (!first)
                out += ',';
            first = false;
            out += "{\"id\":";
            appendJsonString(out, d.id);
            out += ",\"body\":";
            // The body is JSON text already and goes in without quotes, while id and updatedAt are
            // plain texts that need quoting and escaping.
            out += d.body;
            out += ",\"version\":";
            out += std::to_string(d.version);
            out += ",\"updatedAt\":";
            appendJsonString(out, d.updatedAt);
            out += '}';
        }
        next = std::move(page.next);
        // Stopping at the size bound leaves the position in next, so a reply can hold fewer
        // documents than asked for and still be continued. A reader must go by next and not by the
        // number of items.
        if (next.empty() || out.size() > kReplyTextBound)
            break;
        // The next read goes on where this page ended; without it the loop would fetch the same
        // page again.
        q.after = next;
    }
    out += "],\"next\":";
    appendJsonString(out, next);
    out += "}}";
    return out;
}

// Each operation here needs a signed computer; a sign-in grant is not enough. declare comes before
// the organisation is read from the request, because a declaration belongs to no single
// organisation.
Json CentralServer::documentsCall(const std::string& op, Caller& caller, const Json& args) {
    if (!caller.signed_)
        throw signInFirst();
    CentralDocuments& docs = store_->documents();
    if (op == "declare") {
        CentralCollection c = collectionFrom(obj(args, "collection"));
        checkCollectionNames(c);
        const std::string text = toJson(c).dump();
        store_->db().write([&](Tx& tx) {
            // The lock goes by name because a new collection has no row to lock yet. It makes
            // comparison and write one step, so two computers declaring the same collection take
            // turns and the second one meets the first one's row.
            tx.lock("central-collection:" + c.name);
            auto row = tx.one("SELECT declaration FROM collections WHERE name = ?", {c.name});
            // Repeating the known declaration is open to any signed computer and writes nothing.
            // The request was read into a collection and written out again before this test, so
            // its spacing does not count.
            if (row && row->text(0) == text)
                return;
            // The network's collections are those the server knows; another comes from the
            // platform alone.
            if (!row && !caller.platform && !options_.collections.empty())
                throw HttpError::forbidden(
                    "The central server does not know the collection " + c.name +
                        ". Update Velmora Vuvove on this computer to the network's version.",
                    "COLLECTION_UNKNOWN");
            // A collection the server knows keeps its declaration against the computers of the
            // organisations: only the platform's may change it, and never to wider access.
            if (row && !caller.platform)
                throw HttpError::conflict(
                    "The central server keeps another declaration of the collection " + c.name +
                        ". Update Velmora Vuvove on this computer to the network's version.",
                    "COLLECTION_DECLARED");
            // A stored row with another text gets this far for the platform alone, and even then
            // access may become narrower but not wider.
            if (row && widens(collectionFrom(Json::parse(row->text(0))), c))
                throw HttpError::conflict("The collection " + c.name +
                                              " is declared already with narrower access.",
                                          "COLLECTION_WIDENED");
            tx.exec("INSERT INTO collections (name, declaration) VALUES (?, ?) ON CONFLICT "
                    "(name) DO UPDATE SET declaration = excluded.declaration",
                    {c.name, toJson(c).dump()});
        });
        return nullptr;
    }
    const std::string org = documentsOf(caller, args);
    if (op == "get") {
        const std::string collection = str(args, "collection");
        declareFromStore(collection);
        auto d = docs.get(org, collection, str(args, "id"));
        return d ? toJson(*d) : Json();
    }
    if (op == "count") {
        const std::string collection = str(args, "collection");
        declareFromStore(collection);
        return docs.count(org, collection, queryFrom(args));
    }
    if (op == "apply") {
        auto it = args.find("changes");
        if (it == args.end() || !it->is_array())
            throw HttpError::badRequest("The request needs changes as a list.", "INVALID_FIELD");
        std::vector<CentralChange> changes;
        // All changes are read and their collections declared before apply() runs, so a bad entry
        // or an unknown collection at the end of the list stops the request with no change
        // applied.
        for (const auto& c : *it) {
            if (!c.is_object())
                throw HttpError::badRequest("A change is an object.", "INVALID_FIELD");
            changes.push_back(changeFrom(c));
            declareFromStore(changes.back().collection);
        }
        Json out = Json::array();
        for (const auto& d : docs.apply(org, changes))
            out.push_back(toJson(d));
        return out;
    }
    throw HttpError::notFound("The central server has no operation documents/" + op + ".",
                              "NO_ROUTE");
}

} // namespace svc::central
