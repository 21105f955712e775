/*
 * Sends changed local records to the central system, takes in website booking requests, and lets
 * people settle records that changed on both sides. A pass in run() compares each changed record
 * with its central copy, using the version last stored in sync_state, then pushes it, marks it as
 * sent or leaves it as a conflict. The resolve route later closes such a conflict and writes a
 * fresh mark. Settings rows decide which kinds take part and whether sensitive patient fields go
 * along. The key-value store holds the outcome of the last pass, which status() reports beside the
 * database counts.
 */
#include "modules/shell/shell_sync.h"

#include "access/central_store.h"
#include "access/people_store.h"
#include "access/record_sections.h"
#include "access/roles_matrix.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/marketplace/netdoc.h"
#include "modules/online/held.h"
#include "modules/platform_admin/platform_admin.h"
#include "modules/staff_tools/practice_bookings.h"

#include <atomic>
#include <map>
#include <mutex>
#include <regex>

namespace svc::sync {
namespace {

// Patient details shared only when the clinic allows sensitive details online.
const std::vector<std::string> kSensitive = {"nationalId",
                                             "idNumber",
                                             "address",
                                             "allergies",
                                             "nextOfKinName",
                                             "nextOfKinPhone",
                                             "nextOfKinRelationship",
                                             "nextOfKinAddress"};

// True while a pass holds its turn in run(). It is atomic because status() reads it from other
// requests without taking the pass's mutex.
std::atomic<bool> running{false};

// One row of sync_settings. includeSensitive has an effect only for patients, because shared()
// returns the other kinds whole.
struct Setting {
    std::string entity;
    bool enabled = false, includeSensitive = false;
};

// Rows come in position order with the name as tie-breaker, so a pass sends patients (1) before
// visits (2) and appointments (3), and the settings page lists them the same way.
std::vector<Setting> settings(Conn& c) {
    std::vector<Setting> out;
    c.each("SELECT entity, enabled, include_sensitive FROM sync_settings ORDER BY position, entity",
           {}, [&](const Row& r) {
               out.push_back({r.text(0), r.integer(1) != 0, r.integer(2) != 0});
           });
    return out;
}

// Records changed since they were last sent.
const char* kChanged =
    "FROM records r LEFT JOIN sync_state s ON s.entity = r.collection AND s.record_id = r.id "
    "WHERE r.collection = ? AND (s.sent_updated_at IS NULL OR r.updated_at > s.sent_updated_at)";

// Adds up one count per enabled kind, so switching a kind off removes its records from the figure
// at once. A record in an unsettled conflict still counts, because the pass leaves it without a
// new mark. The dereference needs no check: count(*) yields a row even when nothing matches.
long long pendingCount(Conn& c) {
    long long n = 0;
    for (const auto& s : settings(c))
        if (s.enabled)
            n += c.one(std::string("SELECT count(*) ") + kChanged, {s.entity})->integer(0);
    return n;
}

void log(Tx& tx, const std::string& direction, const std::string& outcome,
         const std::string& detail) {
    // Runs in the caller's transaction, so a log row is stored together with the work it reports.
    tx.exec("INSERT INTO sync_log (direction, outcome, detail, at) VALUES (?, ?, ?, ?)",
            {direction, outcome, detail, nowIso()});
    // Trims on each insert, which keeps the table at the 200 newest rows without a separate
    // clean-up job. The new row has the highest id and so survives.
    tx.exec("DELETE FROM sync_log WHERE id NOT IN (SELECT id FROM sync_log ORDER BY id DESC "
            "LIMIT 200)");
}

// The online sign-in stored for this organisation. With no sign-in the result is an empty object,
// so callers can read fields with a default: a missing expiresAtMs becomes 0 and counts as
// expired.
Json cloudSession(ClinicContext& clinic) {
    return clinic.service.kv.get("cloudSession:" + clinic.organizationId, Json::object());
}

// Holds lastSyncAt and lastError between passes. Both are written by run() outside its database
// transaction, so a failure can be noted even though the pass itself did not finish.
Json meta(ClinicContext& clinic) {
    return clinic.service.kv.get("sync:" + clinic.organizationId, Json::object());
}

// Builds the form of a record that goes online. The result is also what run() compares with the
// central copy, so the same setting must apply to both uses; comparing the full body would make
// every stripped patient look different.
Json shared(const Json& doc, bool includeSensitive, const std::string& entity) {
    if (includeSensitive || entity != "patients")
        return doc;
    // The fields are removed from a copy because the caller still needs the full body for the
    // conflict row. Erasing a key the record lacks does nothing.
    Json copy = doc;
    for (const auto& k : kSensitive)
        copy.erase(k);
    return copy;
}

// Records that the state of a record at updatedAt is known centrally as the given version.
// updatedAt must be the time read with the record, not the current time: an edit made in between
// then has a later updated_at and is found by kChanged again. The version is the base for the next
// comparison, so after a mark with 4 a central copy at 5 counts as changed online.
void markSent(Tx& tx, const std::string& entity, const std::string& id,
              const std::string& updatedAt, long long version) {
    tx.exec("INSERT INTO sync_state (entity, record_id, sent_updated_at, central_version) "
            "VALUES (?, ?, ?, ?) ON CONFLICT (entity, record_id) DO UPDATE SET "
            "sent_updated_at = excluded.sent_updated_at, central_version = "
            "excluded.central_version",
            {entity, id, updatedAt, std::int64_t(version)});
}

// Conflicts hold whole records: a caller sees those of the kinds whose section the role may
// view and settles those it may edit there; the administrators, as for the sharing
// settings, every kind.
bool mayHandle(Conn& c, const Caller& caller, const std::string& entity, bool settle) {
    // Administrators pass before the kind is looked up, so they also reach conflicts of a
    // collection that belongs to no section. Other roles get false for such a collection.
    if (roles::isAdminRole(caller.role))
        return true;
    const roles::RecordKind* kind = roles::kindOfCollection(entity);
    if (!kind)
        return false;
    const roles::Permission p = roles::permission(c, caller.role, kind->section);
    // settle picks the right that is tested: false asks for viewing, true for editing.
    return settle ? p.canEdit : p.canView;
}

// The routes below admit any signed-in user, so the settings route calls this itself before it
// reads the body.
void requireAdmin(const Request& req) {
    const std::string& role = req.user().role;
    if (!roles::isAdminRole(role))
        throw HttpError::forbidden("Only administrators can change what is shared online.");
}

} // namespace

std::vector<std::string> migrations() {
    // The three seeded rows are the kinds that can be shared, because the settings route updates
    // rows and adds none. They start enabled with include_sensitive at 0, so the fields in
    // kSensitive stay here until an administrator changes that. In sync_state the pair of entity
    // and record_id is the key that the upsert in markSent relies on; in sync_bookings the cloud
    // id is the key that stops a request from being stored twice.
    return {R"(CREATE TABLE sync_settings (
        entity TEXT PRIMARY KEY,
        enabled INTEGER NOT NULL,
        include_sensitive INTEGER NOT NULL DEFAULT 0,
        position INTEGER NOT NULL DEFAULT 100
    );
    INSERT INTO sync_settings (entity, enabled, include_sensitive, position) VALUES
        ('patients', 1, 0, 1), ('visits', 1, 0, 2), ('appointments', 1, 0, 3);
    CREATE TABLE sync_state (
        entity TEXT NOT NULL,
        record_id TEXT NOT NULL,
        sent_updated_at TEXT,
        central_version INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (entity, record_id)
    );
    CREATE TABLE sync_conflicts (
        id INTEGER PRIMARY KEY,
        entity TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        local TEXT NOT NULL,
        remote TEXT NOT NULL,
        remote_version INTEGER NOT NULL,
        status TEXT NOT NULL,
        created_at TEXT NOT NULL,
        resolved_at TEXT
    );
    CREATE TABLE sync_bookings (
        cloud_appointment_id TEXT PRIMARY KEY,
        status TEXT NOT NULL,
        payload TEXT NOT NULL,
        received_at TEXT NOT NULL
    );
    CREATE TABLE sync_log (
        id INTEGER PRIMARY KEY,
        direction TEXT NOT NULL,
        outcome TEXT NOT NULL,
        detail TEXT,
        at TEXT NOT NULL
    );)"};
}

Json status(ClinicContext& clinic, bool withSettings) {
    Central& central = Central::of(clinic.service);
    const Json m = meta(clinic);
    const Json session = cloudSession(clinic);
    // The device, the pending count, the open conflicts and the settings come from one read, so
    // the figures belong to the same moment.
    Json out = clinic.db.read([&](Conn& c) {
        auto dev = people::device(c, central.installationId());
        Json s = Json::object();
        s["linked"] = dev.has_value();
        // Without a local device row, linked is false and deviceStatus is null. A removed computer
        // stays linked with the status REVOKED, which run() writes.
        s["deviceStatus"] = dev ? Json(dev->status) : Json();
        s["syncing"] = running.load();
        // The key is tested first because m is const, and indexing a const JSON object with a
        // missing key is not allowed. Null means that no pass has finished yet.
        s["lastSyncAt"] = m.contains("lastSyncAt") ? m["lastSyncAt"] : Json();
        s["pending"] = pendingCount(c);
        s["failed"] = 0;
        s["conflictsOpen"] =
            c.one("SELECT count(*) FROM sync_conflicts WHERE status = 'OPEN'")->integer(0);
        if (withSettings) {
            Json list = Json::array();
            for (const auto& st : settings(c))
                list.push_back({{"entity", st.entity},
                                {"enabled", st.enabled},
                                {"includeSensitive", st.includeSensitive}});
            s["settings"] = list;
        }
        return s;
    });
    // These fields need the central system or the stored session, so they are added only for the
    // caller that asks for the settings as well.
    if (withSettings) {
        central.applyTestSeedIfChanged();
        out["online"] = central.online();
        out["email"] = session.value("email", std::string());
        // Only a linked computer is asked to sign in again. With no stored session the expiry is
        // 0, which lies before now, so the answer is true.
        out["needsSignIn"] =
            out["linked"].get<bool>() && session.value("expiresAtMs", 0LL) < nowEpochMs();
        out["lastError"] = m.contains("lastError") ? m["lastError"] : Json();
    }
    return out;
}

// The checks run from cheap to costly: online, linked here, known centrally, still active, signed
// in. Missing links throw a conflict with NOT_LINKED, while a removed computer, an expired sign-in
// and a busy pass return ok false with a message for the page.
Json run(ClinicContext& clinic) {
    Central& central = Central::of(clinic.service);
    central.requireOnline();
    auto dev = clinic.db.read([&](Conn& c) { return people::device(c, central.installationId()); });
    if (!dev)
        throw HttpError::conflict("This computer is not linked to the central system yet. Choose "
                                  "\"Sign in online\" on the first screen.",
                                  "NOT_LINKED");
    auto centralDev = central.device(clinic.organizationId);
    if (!centralDev)
        throw HttpError::conflict("This computer is not linked to the central system yet. Choose "
                                  "\"Sign in online\" on the first screen.",
                                  "NOT_LINKED");
    if (centralDev->status != "ACTIVE") {
        // The refusal is copied to the local device row so that status() can show REVOKED. This is
        // its own write, since the pass's transaction has not begun.
        clinic.db.write([&](Tx& tx) {
            people::putDevice(tx, central.installationId(), {dev->deviceId, dev->name, "REVOKED"});
            log(tx, "push", "REFUSED", "This computer was removed by your administrator.");
        });
        return {{"ok", false},
                {"message", "This computer was removed by your administrator. Records stay here "
                            "but are no longer sent."}};
    }
    if (cloudSession(clinic).value("expiresAtMs", 0LL) < nowEpochMs())
        return {{"ok", false},
                {"message", "The online sign-in expired. Sign in online again to continue "
                            "syncing."}};
    // One pass at a time: a second one (the page's "Sync now" during a background pass) waits
    // for the first, then sends what is left.
    static std::timed_mutex passes;
    // The lock is deferred so that the wait can be limited to 60 seconds; locking in the
    // constructor would block for as long as the other pass takes. The mutex is static, so passes
    // of different clinics in this process also take turns.
    std::unique_lock<std::timed_mutex> turn(passes, std::defer_lock);
    if (!turn.try_lock_for(std::chrono::seconds(60)))
        return {{"ok", false}, {"message", "A synchronisation is already running."}};
    // Set only once the turn is won, so a caller that is still waiting or gives up does not touch
    // the flag.
    running = true;
    // Clears the flag on every way out, exceptions included. It is declared after the lock and
    // therefore destroyed before it, so the flag is down before a waiting pass can start and raise
    // it again.
    struct Done {
        ~Done() { running = false; }
    } done;

    long long sent = 0, conflicts = 0, bookings = 0;
    const std::string& org = clinic.organizationId;
    try {
        // Marks, conflict rows, bookings and log rows of the whole pass share this one write.
        // Central writes are not part of it, so a pass that breaks off can leave a record stored
        // centrally without its mark here; the comparison of bodies further down recovers from
        // that.
        clinic.db.write([&](Tx& tx) {
            for (const auto& st : settings(tx)) {
                if (!st.enabled)
                    continue;
                // The version defaults to 0 for a record that was never sent, so a central copy at
                // version 1 already counts as newer than the base.
                auto rows = tx.query(
                    std::string("SELECT r.id, r.updated_at, r.body, coalesce(s.central_version, "
                                "0) ") +
                        kChanged,
                    {st.entity});
                for (const auto& r : rows) {
                    const std::string id = r.text(0);
                    // Parsing reports bad text through is_discarded() instead of throwing, so one
                    // unreadable body is skipped without ending the pass. It gets no mark and
                    // stays pending.
                    Json body = Json::parse(r.text(2), nullptr, false);
                    if (body.is_discarded())
                        continue;
                    auto copy = central.record(org, st.entity, id);
                    const Json out = shared(body, st.includeSensitive, st.entity);
                    // This computer's own write whose mark a cut-off run lost: no conflict.
                    if (copy && copy->version > r.integer(3) && copy->body == out) {
                        // Taking over the central version is enough here, as both sides already
                        // hold the same content. With a base of 0 and an equal copy at version 1,
                        // the mark becomes 1 and the next edit is sent normally.
                        markSent(tx, st.entity, id, r.text(1), copy->version);
                        continue;
                    }
                    // With a base of 3 and a central copy at 5, someone else wrote versions this
                    // computer has not seen, so sending would overwrite them. A copy at 3 is this
                    // computer's own last write and falls through to the push.
                    if (copy && copy->version > r.integer(3)) {
                        // Changed online since this computer last sent it: a person decides.
                        if (!tx.one("SELECT 1 FROM sync_conflicts WHERE entity = ? AND "
                                    "entity_id = ? AND status = 'OPEN'",
                                    {st.entity, id})) {
                            // The record keeps no new mark and comes back on each pass; the test
                            // for an open row stops a second conflict from being stored and
                            // counted. The local side is saved as the full body and not the shared
                            // form.
                            tx.exec("INSERT INTO sync_conflicts (entity, entity_id, local, "
                                    "remote, remote_version, status, created_at) VALUES (?, ?, "
                                    "?, ?, ?, 'OPEN', ?)",
                                    {st.entity, id, body.dump(), copy->body.dump(),
                                     std::int64_t(copy->version), nowIso()});
                            ++conflicts;
                        }
                        online::holdConflict(clinic, st.entity, id, body, out, r.integer(3));
                        continue;
                    }
                    // Held online for a person: not sent again until it changes here.
                    if (online::holdBack(clinic, st.entity, id, body, out, r.integer(3))) {
                        // The mark takes the new time but keeps the old version. The record thus
                        // leaves the pending list until it is edited here, while the base for
                        // spotting online changes stays as it was.
                        markSent(tx, st.entity, id, r.text(1), r.integer(3));
                        continue;
                    }
                    // Checked and written at once: a copy written online since the check
                    // above is a conflict too.
                    const auto version = central.putRecordIf(org, st.entity, id, out, r.integer(3));
                    // An empty result means that the version was no longer the expected one. The
                    // record is counted as a conflict but not marked, so it stays pending and the
                    // next pass compares it afresh.
                    if (!version) {
                        online::holdConflict(clinic, st.entity, id, body, out, r.integer(3));
                        ++conflicts;
                        continue;
                    }
                    // The returned version becomes the new base; keeping the old one would make
                    // this computer's own write look like a change from elsewhere next time.
                    markSent(tx, st.entity, id, r.text(1), *version);
                    online::arrived(clinic, st.entity, id, body);
                    ++sent;
                }
            }
            for (const auto& b : central.bookings(org)) {
                const auto changed =
                    tx.exec("INSERT INTO sync_bookings (cloud_appointment_id, status, payload, "
                            "received_at) VALUES (?, 'NEW', ?, ?) ON CONFLICT DO NOTHING",
                            {b["id"].get<std::string>(), b["payload"].dump(), nowIso()});
                // A request that is already stored adds 0, because the insert leaves the existing
                // row and its status alone. Only a first arrival is counted and passed on as a
                // booking, so repeated passes do not create it again.
                bookings += changed;
                // An independent practice's website requests are its booking requests.
                if (changed > 0)
                    practice::bookingFromWebsite(tx, clinic, b["id"].get<std::string>(),
                                                 b.value("payload", Json::object()));
            }
            // Documentation exceptions go up and their decisions come back.
            sent += netdoc::sync(clinic, tx).value("sent", 0);
            // The sent figure includes the documentation exceptions added just above, not only
            // records.
            log(tx, "push", "OK", std::to_string(sent) + " sent");
            log(tx, "pull", "OK", std::to_string(bookings) + " booking request(s)");
        });
    } catch (const HttpError&) {
        // These carry an answer meant for the user and pass through without being kept as
        // lastError.
        throw;
    } catch (const std::exception& e) {
        // The text stays visible in status() until a pass succeeds. It goes to the key-value store
        // after the write has ended.
        clinic.service.kv.update("sync:" + org, [&](Json& m) { m["lastError"] = e.what(); });
        throw;
    }
    // Reached only when the pass went through, so lastSyncAt is the time of the last success and
    // an older error is dropped with it.
    clinic.service.kv.update("sync:" + org, [&](Json& m) {
        m["lastSyncAt"] = nowIso();
        m.erase("lastError");
    });
    // The platform's list of hospitals and the role defaults follow each sync.
    platform::noteClinic(clinic);
    // ok stays true when conflicts were found: the pass finished, and the count tells the page
    // that someone has to decide.
    return {{"ok", true},
            {"sent", sent},
            {"conflicts", conflicts},
            {"bookings", bookings},
            {"message", "Sync finished."}};
}

void addRoutes(Router& r) {
    const auto user = RouteAccess::user();
    r.get("/api/desktop/sync/status", user,
          [](Request& q) { return Response(status(q.clinic(), true)); });
    r.post("/api/desktop/sync/run", user, [](Request& q) { return Response(run(q.clinic())); });
    r.get("/api/desktop/sync/queue", user, [](Request& q) {
        return Response(q.clinic().db.read([](Conn& c) {
            Json log = Json::array();
            // Shows the 50 newest of the at most 200 rows that log() keeps.
            c.each("SELECT direction, outcome, detail, at FROM sync_log ORDER BY id DESC LIMIT 50",
                   {}, [&](const Row& row) {
                       log.push_back({{"direction", row.text(0)},
                                      {"outcome", row.text(1)},
                                      {"detail", row.text(2)},
                                      {"at", row.text(3)}});
                   });
            return Json{{"log", log}, {"pending", pendingCount(c)}};
        }));
    });
    r.get("/api/desktop/sync/conflicts", user, [](Request& q) {
        return Response(q.clinic().db.read([&](Conn& c) {
            Json list = Json::array();
            // Remembers the answer per kind, so the role's permission is looked up once for each
            // kind and not for each of up to 200 rows.
            std::map<std::string, bool> visible;
            c.each("SELECT id, entity, entity_id, local, remote, status, created_at FROM "
                   "sync_conflicts ORDER BY id DESC LIMIT 200",
                   {}, [&](const Row& row) {
                       const std::string entity = row.text(1);
                       if (!visible.count(entity))
                           visible[entity] = mayHandle(c, q.user(), entity, false);
                       if (!visible[entity])
                           return;
                       list.push_back({{"id", row.integer(0)},
                                       {"entity", row.text(1)},
                                       {"entityId", row.text(2)},
                                       {"local", Json::parse(row.text(3), nullptr, false)},
                                       {"remote", Json::parse(row.text(4), nullptr, false)},
                                       {"status", row.text(5)},
                                       {"createdAt", row.text(6)}});
                   });
            return Json{{"conflicts", list}};
        }));
    });
    r.get("/api/desktop/sync/bookings", user, [](Request& q) {
        return Response(q.clinic().db.read([](Conn& c) {
            Json list = Json::array();
            c.each("SELECT cloud_appointment_id, status, payload, received_at FROM sync_bookings "
                   "ORDER BY received_at DESC, cloud_appointment_id",
                   {}, [&](const Row& row) {
                       list.push_back({{"cloudAppointmentId", row.text(0)},
                                       {"status", row.text(1)},
                                       {"payload", Json::parse(row.text(2), nullptr, false)},
                                       {"receivedAt", row.text(3)}});
                   });
            return Json{{"bookings", list}};
        }));
    });
    r.post("/api/desktop/sync/bookings/:id/acknowledge", user, [](Request& q) {
        const auto n = q.clinic().db.write([&](Tx& tx) {
            // Matches on the id alone, so acknowledging the same request twice succeeds both
            // times. Zero rows can only mean an unknown id.
            return tx.exec("UPDATE sync_bookings SET status = 'SEEN' WHERE "
                           "cloud_appointment_id = ?",
                           {q.param("id")});
        });
        if (n == 0)
            throw HttpError::notFound("The booking request was not found.");
        return Response(Json{{"ok", true}});
    });
    r.post("/api/desktop/sync/conflicts/:id/resolve", user, [](Request& q) {
        const Json body = q.jsonObject();
        const std::string choice = fieldText(body, "choice");
        // The accepted words are stored unchanged as the conflict's final status, so they must
        // stay different from OPEN.
        if (choice != "KEEP_LOCAL" && choice != "ACCEPTED_ONLINE")
            throw HttpError::badRequest("Choose KEEP_LOCAL or ACCEPTED_ONLINE.", "INVALID_CHOICE");
        ClinicContext& clinic = q.clinic();
        Central& central = Central::of(*q.service);
        // Both choices talk to the central system, so this comes before anything is changed
        // locally.
        central.requireOnline();
        // An id that is not a whole number gets the same answer as one that does not exist.
        const auto number = wholeFromText(q.param("id"));
        if (!number)
            throw HttpError::notFound("The conflict was not found.");
        const std::int64_t id = *number;
        clinic.db.write([&](Tx& tx) {
            auto row = tx.one("SELECT entity, entity_id, remote, status FROM sync_conflicts "
                              "WHERE id = ?",
                              {id});
            // A caller who may not view this kind gets the same 404 as for a missing or settled
            // conflict, so the answer does not reveal that it exists. Only someone who may view it
            // reaches the 403 below.
            if (!row || row->text(3) != "OPEN" || !mayHandle(tx, q.user(), row->text(0), false))
                throw HttpError::notFound("The conflict was not found.");
            const std::string entity = row->text(0), entityId = row->text(1);
            if (!mayHandle(tx, q.user(), entity, true))
                throw HttpError::forbidden("Your role may not change these records.");
            if (choice == "KEEP_LOCAL") {
                auto doc = clinic.records.get(tx, entity, entityId);
                if (doc) {
                    const long long v =
                        central.putRecord(clinic.organizationId, entity, entityId, *doc);
                    markSent(tx, entity, entityId, doc->value("updatedAt", std::string()), v);
                }
            } else {
                Json remote = Json::parse(row->text(2), nullptr, false);
                auto copy = central.record(clinic.organizationId, entity, entityId);
                if (clinic.records.has(entity) && remote.is_object()) {
                    Json doc = clinic.records.replace(tx, entity, entityId, remote);
                    // The mark uses the updatedAt of the record as just replaced. With the earlier
                    // time, the replacement itself would count as a local change waiting to be
                    // sent.
                    markSent(tx, entity, entityId, doc.value("updatedAt", std::string()),
                             copy ? copy->version : 0);
                }
            }
            // Leaving OPEN takes the row out of the open count and allows a new conflict row if
            // the record diverges again later.
            tx.exec("UPDATE sync_conflicts SET status = ?, resolved_at = ? WHERE id = ?",
                    {choice, nowIso(), id});
            log(tx, choice == "KEEP_LOCAL" ? "push" : "pull", "RESOLVED", entity + " " + entityId);
        });
        return Response(Json{{"ok", true}});
    });
    r.put("/api/desktop/sync/settings/:id", user, [](Request& q) {
        requireAdmin(q);
        const Json body = q.jsonObject();
        static const std::regex word("^[a-z][a-z0-9_-]{0,63}$");
        const std::string entity = q.param("id");
        if (!std::regex_match(entity, word))
            throw HttpError::badRequest("Unknown kind of record.", "INVALID_ENTITY");
        // A missing field reads as null and is refused too, so a kind is never switched on or off
        // by omission.
        if (!body.value("enabled", Json()).is_boolean())
            throw HttpError::badRequest("enabled must be true or false.", "INVALID_FIELD");
        const bool enabled = body["enabled"].get<bool>();
        // Only the JSON value true turns this on. A request that leaves the field out, or sends
        // the text "true", stores false and thereby withdraws an earlier permission.
        const bool sensitive =
            body.contains("includeSensitive") && body["includeSensitive"] == true;
        // Only the kinds the status lists can change; any other word would share a whole
        // collection online.
        const auto changed = q.clinic().db.write([&](Tx& tx) {
            return tx.exec("UPDATE sync_settings SET enabled = ?, include_sensitive = ? WHERE "
                           "entity = ?",
                           {std::int64_t(enabled), std::int64_t(sensitive), entity});
        });
        if (changed == 0)
            throw HttpError::notFound("This kind of record is not shared online.");
        return Response(
            Json{{"entity", entity}, {"enabled", enabled}, {"includeSensitive", sensitive}});
    });
}

} // namespace svc::sync
