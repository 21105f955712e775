// The clinic's outgoing mail: the SMTP settings (kept with the clinic's records, the password
// sealed in the clinic's secrets), the connection test, and the outbox that sends what screens
// queue.
#include "access/central_store.h"
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/jobs.h"
#include "core/log.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/configuration/mail_outbox.h"
#include "modules/configuration/mail_smtp.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace svc {
namespace {

// saveSettings stores the password under this name and leaves it out of the JSON it writes to
// mail_settings.
const char* kPasswordSecret = "smtp-password";
// An outbox body kept sealed under the clinic's key starts with this.
const std::string kSealedBody = "sealed:";

bool isSealed(const std::string& stored) {
    return stored.rfind(kSealedBody, 0) == 0;
}

// The text of an outbox body as stored: a sealed one opened, none when it cannot be.
std::optional<std::string> openedBody(ClinicContext& clinic, const std::string& stored) {
    // A patient's mail is queued as plain text and passes through unchanged; queueMessage is what
    // adds the mark.
    if (!isSealed(stored))
        return stored;
    // None stands both for text that does not decode and for bytes the clinic's key does not open.
    // deliver treats either as a permanent failure, because a retry would meet the same stored
    // bytes.
    const auto bytes = crypto::fromBase64url(stored.substr(kSealedBody.size()));
    return bytes ? clinic.secrets.open(*bytes) : std::nullopt;
}
// Counts failed tries: the tenth turns the mail to FAILED, while an earlier one leaves it QUEUED
// with a later next_attempt_at.
constexpr int kMaxTries = 10;
// Minutes before each retry: 1, 5, 15, then every hour.
const long long kRetryMinutes[] = {1, 5, 15, 60};

// Where a computer kept the settings before they were the clinic's.
std::string computerKey(const ClinicContext& clinic) {
    return "smtp:" + clinic.organizationId;
}

// All settings live as one JSON text in the row named 'smtp', so a save replaces them as a whole;
// a field left out of the object is gone afterwards.
void putSettings(Tx& tx, const Json& s) {
    tx.exec("INSERT INTO mail_settings (name, value) VALUES ('smtp', ?) ON CONFLICT (name) DO "
            "UPDATE SET value = excluded.value",
            {s.dump()});
}

// The clinic's mail server settings, every computer of the clinic reading the same. Those a
// computer saved for itself before are taken over once, when the clinic has none yet.
Json storedSettings(ClinicContext& clinic) {
    // A missing row, or a value that does not parse to an object, reads as an empty object.
    // Callers can then ask for fields with defaults and simply see a clinic whose mail is not set
    // up.
    const auto read = [&] {
        return clinic.db.read([](Conn& c) {
            auto row = c.one("SELECT value FROM mail_settings WHERE name = 'smtp'");
            const Json s = row ? Json::parse(row->text(0), nullptr, false) : Json();
            return s.is_object() ? s : Json::object();
        });
    };
    const auto own = clinic.service.kv.get(computerKey(clinic));
    if (!own)
        return read();
    if (own->is_object() && !own->empty())
        clinic.db.write([&](Tx& tx) {
            // Asked inside the write transaction, so settings the clinic already has win over this
            // computer's older copy.
            if (!tx.one("SELECT 1 FROM mail_settings WHERE name = 'smtp'"))
                putSettings(tx, *own);
        });
    // Removed only after the write: if that throws, the copy is still here for the next call to
    // take over. Once it is gone, later calls return at the first check and only read.
    clinic.service.kv.remove(computerKey(clinic));
    return read();
}

void requireAdmin(const Request& req) {
    if (!roles::isAdminRole(req.user().role))
        throw HttpError::forbidden("Only administrators can change the mail settings.");
}

// A missing or null field counts as empty text, so each caller decides whether empty is allowed.
// The line break is looked for before trimming, so one at the very end is refused too and not
// quietly cut off.
std::string textField(const Json& body, const char* key, const char* label) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw HttpError::badRequest(std::string(label) + " must be text.", "INVALID_FIELD");
    std::string v = it->get<std::string>();
    if (mail::hasLineBreak(v))
        throw HttpError::badRequest(std::string(label) + " cannot hold a line break.",
                                    "INVALID_FIELD");
    // Trims blanks and tabs at both ends: for "  a b " the first kept index is 2 and the last is
    // 4, so substr takes 3 characters, "a b". Text of blanks alone gives an empty string.
    const auto b = v.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : v.substr(b, v.find_last_not_of(" \t") - b + 1);
}

// A shape check, not proof that the address exists: exactly one '@' with something on each side,
// so "a@b" passes. Blanks, quotes and angle brackets are refused because the address is later
// placed between < and >. Line breaks are not covered here; textField and deliver test for them
// separately.
bool looksLikeAddress(const std::string& a) {
    const auto at = a.find('@');
    return at != std::string::npos && at > 0 && at + 1 < a.size() &&
           a.find_first_of(" <>\"") == std::string::npos &&
           a.find('@', at + 1) == std::string::npos;
}

// The outbox's sender: one thread of its own, woken by new mail and saved settings.
class Outbox {
public:
    static Outbox& instance() {
        static Outbox o;
        return o;
    }

    void start(ServiceContext& service) {
        // A second call while the thread exists changes nothing. The service pointer and both
        // periods are set before the thread starts, which lets the loop read them without the
        // lock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable())
            return;
        service_ = &service;
        period_ = std::chrono::milliseconds(millis(service, "VELMORA_MAIL_PERIOD_MS"));
        retryUnitMs_ = millis(service, "VELMORA_MAIL_RETRY_UNIT_MS");
        stop_ = false;
        thread_ = std::thread([this] { loop(); });
    }
    // Must run before the process ends, since destroying a std::thread that is still joinable
    // terminates the program. The flag is set under the mutex so the loop cannot miss it between
    // testing its condition and going to sleep. The join happens outside the mutex because the
    // loop has to take it again to finish. A send in progress sees the same flag and breaks off.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    // Forces a run at the next pass even when no newer mail is queued; saveSettings uses it so
    // that mail held back for want of settings goes out without waiting for the period.
    void wake() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        wake_.notify_all();
    }
    long long retryUnitMs() const { return retryUnitMs_; }

private:
    // A period the tests shorten; a minute unless a whole positive number is set.
    static long long millis(ServiceContext& service, const char* name) {
        const long long v = wholeFromText(service.config.env(name, "60000")).value_or(0);
        return v > 0 ? v : 60000;
    }

    void loop() {
        // Set one period back, so the first pass counts as due and looks at mail left from an
        // earlier run of the service.
        auto lastRun = std::chrono::steady_clock::now() - period_;
        std::string seen; // the newest queued mail the last run saw
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            // queueMessage and queueToPatient do not call wake(), so the loop looks for itself at
            // least once a second. The full outbox run still happens only on a wake, on newer mail
            // or after a whole period.
            const auto tick = std::min<std::chrono::milliseconds>(period_, std::chrono::seconds(1));
            wake_.wait_for(lock, tick, [this] { return stop_.load() || woken_; });
            if (stop_)
                break;
            const bool woken = woken_;
            woken_ = false;
            // The work runs without the mutex; otherwise wake() and stop() would block for as long
            // as a mail takes to send.
            lock.unlock();
            try {
                const std::string newest = newestQueued();
                // The timestamps are compared as text. An empty queue gives '', which is never
                // greater than `seen`. Retries keep their old created_at and so do not trigger a
                // run here; the period picks them up.
                if (woken || newest > seen ||
                    std::chrono::steady_clock::now() - lastRun >= period_) {
                    // Both marks are set before the run. Mail queued while it is going on is
                    // therefore newer than `seen` and starts another run, and a run that throws is
                    // not repeated on every tick.
                    lastRun = std::chrono::steady_clock::now();
                    seen = newest;
                    runOnce();
                }
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the process, so it is
                // logged and the loop goes on.
                logLine(std::string("mail outbox: ") + e.what());
            }
            lock.lock();
        }
    }

    // Without an open clinic the answer is empty, as for an empty queue. max() without GROUP BY
    // always yields one row and coalesce turns its NULL into '', so the row can be used without a
    // check.
    std::string newestQueued() {
        std::shared_lock<std::shared_mutex> gate(service_->gate());
        auto clinic = service_->clinic();
        if (!clinic)
            return {};
        return clinic->db.read([](Conn& c) {
            return c
                .one("SELECT coalesce(max(created_at), '') FROM mail_outbox WHERE status = "
                     "'QUEUED'")
                ->text(0);
        });
    }

    // Sends what is due, oldest first, one mail at a time so that a switch or restore waits
    // for one mail at most.
    void runOnce() {
        for (;;) {
            if (stop_)
                return;
            // Taken anew for each mail and released at the end of each turn, which gives a waiting
            // switch or restore its chance between two mails. The clinic is asked for again after
            // that, as it may be another one by then.
            std::shared_lock<std::shared_mutex> gate(service_->gate());
            auto clinic = service_->clinic();
            // Being offline or not set up leaves the mail QUEUED and does not use up one of its
            // tries.
            if (!clinic || !Central::of(*service_).online())
                return;
            const Json settings = storedSettings(*clinic);
            if (settings.value("host", "").empty() || settings.value("fromEmail", "").empty())
                return;
            // One computer of a shared clinic sends at a time: a mail goes out once.
            bool sent = false;
            // The svc:: is needed: inside this class a plain runOnce would name this method. The
            // row is chosen inside the guarded call, so a computer that gets its turn later sees
            // the status the one before it wrote.
            const bool mine = svc::runOnce(clinic->db, "mail-outbox", -1, [&] {
                const std::string now = nowIso();
                auto row = clinic->db.read([&](Conn& c) {
                    return c.one("SELECT id, recipient, subject, body, attempts, created_at FROM "
                                 "mail_outbox WHERE status = 'QUEUED' AND (next_attempt_at IS "
                                 "NULL OR next_attempt_at <= ?) ORDER BY created_at, id LIMIT 1",
                                 {now});
                });
                if (row) {
                    deliver(*clinic, settings, *row);
                    sent = true;
                }
            });
            // Ends the run when another computer has the turn or when nothing is due. A failed
            // delivery also counts as `sent` here: its next_attempt_at has moved on, so the next
            // turn takes a different mail.
            if (!mine || !sent)
                return;
        }
    }

    void deliver(ClinicContext& clinic, const Json& settings, const Row& row) {
        const std::string id = row.text(0), to = row.text(1), subject = row.text(2);
        mail::Outcome outcome;
        // Checked again on the stored row, since queueing tests only for line breaks and not for
        // the form of the address. The failure is permanent, because a retry would send the same
        // text.
        if (mail::hasLineBreak(to) || mail::hasLineBreak(subject) || !looksLikeAddress(to)) {
            outcome = {false, true, "The recipient or subject cannot be sent as it is."};
        } else {
            mail::Message m;
            m.fromName = settings.value("fromName", "");
            m.fromEmail = settings.value("fromEmail", "");
            m.to = to;
            m.subject = subject;
            const auto plain = openedBody(clinic, row.text(3));
            m.body = plain.value_or("");
            // The error set here is what keeps the send below from running with an empty body.
            if (!plain)
                outcome = {false, true, "The message cannot be opened with this key."};
            m.dateEpochMs = nowEpochMs();
            const std::string from = m.fromEmail;
            const auto at = from.find('@');
            m.messageId = crypto::uuid() + "@" +
                          (at == std::string::npos ? "velmora.local" : from.substr(at + 1));
            if (outcome.error.empty())
                outcome = mail::send(serverOf(clinic, settings), from, to, mail::render(m), &stop_);
        }
        // The try just made is counted in, so the first failure gives 1.
        const long long attempts = row.integer(4) + 1;
        std::string status = "QUEUED";
        if (outcome.ok)
            status = "SENT";
        else if (outcome.permanent || attempts >= kMaxTries)
            status = "FAILED";
        // After the 2nd failure the index is 1, so the wait is 5 units, or 300,000 ms with the
        // usual unit of a minute. From the 4th on the index stays at 3, which is 60 units.
        const long long wait =
            kRetryMinutes[std::min<long long>(attempts - 1, std::size(kRetryMinutes) - 1)] *
            retryUnitMs_;
        const std::string when = nowIso();
        // The outbox row and the patient's log entry change in one transaction, so the patient's
        // page does not show a status the outbox lacks. The sending is over by now, so no
        // transaction is held open while the server answers.
        clinic.db.write([&](Tx& tx) {
            // A sealed message's secret is needed no longer once it was sent.
            if (outcome.ok && isSealed(row.text(3)))
                tx.exec("UPDATE mail_outbox SET body = '' WHERE id = ?", {id});
            // next_attempt_at is filled only while the mail stays QUEUED. A success also clears
            // the error an earlier try left.
            tx.exec("UPDATE mail_outbox SET status = ?, attempts = ?, error = ?, sent_at = ?, "
                    "next_attempt_at = ? WHERE id = ?",
                    {status, std::int64_t(attempts), outcome.ok ? Value() : Value(outcome.error),
                     outcome.ok ? Value(when) : Value(),
                     status == "QUEUED" ? Value(isoFromEpochMs(nowEpochMs() + wait)) : Value(),
                     id});
            // The patient's e-mail log follows the outbox.
            auto log = tx.one("SELECT id FROM records WHERE collection = 'email-logs' AND " +
                                  tx.dialect().text(tx.dialect().doc(), "outboxId") + " = ?",
                              {id});
            // Mail from queueMessage belongs to no patient and has no log entry, so there is
            // nothing to update for it.
            if (log) {
                Json patch = {{"status", status}};
                if (outcome.ok)
                    patch["sentAt"] = when;
                patch["error"] = outcome.ok ? Json() : Json(outcome.error);
                clinic.records.update(tx, "email-logs", log->text(0), patch);
            }
        });
        if (!outcome.ok && status == "QUEUED")
            logLine("mail to the outbox's recipient was not sent yet: " + outcome.error);
    }

public:
    // Shared by the delivery and the connection test, so a test uses the same login and TLS choice
    // as real mail. Without a stored password the field stays empty.
    static mail::Server serverOf(ClinicContext& clinic, const Json& settings) {
        mail::Server s;
        s.host = settings.value("host", "");
        s.port = settings.value("port", 587L);
        s.username = settings.value("username", "");
        s.password = clinic.secrets.get(kPasswordSecret).value_or("");
        // Tests run their servers on free ports: one of them may stand for 465.
        const std::string tlsPort = clinic.service.config.env("VELMORA_TEST_SMTP_TLS_PORT");
        // Port 465 speaks TLS from the first byte. Any other port, such as 587, starts in the
        // clear and must be raised to TLS before the login.
        s.implicitTls = s.port == 465 || (!tlsPort.empty() && std::to_string(s.port) == tlsPort);
        s.caFile = clinic.service.config.env("VELMORA_TEST_SMTP_CA_FILE");
        return s;
    }

private:
    ServiceContext* service_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Atomic because runOnce and the transfer's progress callback read it without the mutex.
    // woken_ is touched only under the mutex and can be a plain bool.
    std::atomic<bool> stop_{false};
    bool woken_ = false;
    std::chrono::milliseconds period_{60000};
    long long retryUnitMs_ = 60000;
};

// What the settings page may see: the password itself is never returned, only whether there is
// one. `configured` needs a server and a sender's address, but no login, as a server may accept
// mail without one.
Json readSettings(ClinicContext& clinic) {
    const Json s = storedSettings(clinic);
    Json out = Json::object();
    out["configured"] = !s.value("host", "").empty() && !s.value("fromEmail", "").empty();
    out["passwordSet"] = clinic.secrets.get(kPasswordSecret).has_value();
    out["host"] = s.value("host", "");
    out["port"] = s.value("port", 587);
    out["username"] = s.value("username", "");
    out["fromEmail"] = s.value("fromEmail", "");
    out["fromName"] = s.value("fromName", "");
    return out;
}

Json saveSettings(Request& req) {
    requireAdmin(req);
    const Json body = req.jsonObject();
    Json s = Json::object();
    s["host"] = textField(body, "host", "The mail server");
    // A name or an address only: the host goes into the server's URL.
    const std::string host = s["host"].get<std::string>();
    // A character such as '/', '@' or ':' would change what the URL means, so only letters,
    // digits, dots and hyphens pass. The parameter is unsigned char because isalnum is undefined
    // for negative values.
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-';
        }))
        throw HttpError::badRequest("Enter the mail server's name, such as smtp.example.com.",
                                    "INVALID_FIELD");
    const Json port = body.value("port", Json());
    // The type is tested first, so get() is reached only for whole numbers; "587" as text and
    // 587.5 are both refused.
    if (!port.is_number_integer() || port.get<long long>() < 1 || port.get<long long>() > 65535)
        throw HttpError::badRequest("The port must be a whole number from 1 to 65535.",
                                    "INVALID_FIELD");
    s["port"] = port;
    s["username"] = textField(body, "username", "The user name");
    s["fromEmail"] = textField(body, "fromEmail", "The sender's address");
    if (!looksLikeAddress(s["fromEmail"].get<std::string>()))
        throw HttpError::badRequest("Enter the address the e-mails are sent from.",
                                    "INVALID_FIELD");
    s["fromName"] = textField(body, "fromName", "The sender's name");
    ClinicContext& clinic = req.clinic();
    // The page never receives the password, so a missing, null or empty one means keep what is
    // stored. This comes after the other fields are checked, so a refused form leaves the password
    // as it was.
    if (auto it = body.find("password"); it != body.end() && !it->is_null()) {
        if (!it->is_string())
            throw HttpError::badRequest("The password must be text.", "INVALID_FIELD");
        if (!it->get<std::string>().empty())
            clinic.secrets.put(kPasswordSecret, it->get<std::string>());
    }
    s["updatedAt"] = nowIso();
    clinic.db.write([&](Tx& tx) { putSettings(tx, s); });
    // The clinic has its own settings now, so a copy left on this computer has no further use.
    clinic.service.kv.remove(computerKey(clinic));
    Outbox::instance().wake();
    return readSettings(clinic);
}

Json testSettings(Request& req) {
    requireAdmin(req);
    ClinicContext& clinic = req.clinic();
    // Tests what is saved, not what the form holds, so changes must be saved first.
    const Json settings = storedSettings(clinic);
    if (settings.value("host", "").empty())
        throw HttpError::conflict(
            "Outgoing mail is not set up: save the mail server settings first.", "NOT_CONFIGURED");
    Central& central = Central::of(clinic.service);
    if (!central.online())
        throw needsInternet();
    mail::Server server = Outbox::serverOf(clinic, settings);
    // The administrator's request waits for this call, so the whole exchange is limited to 30
    // seconds.
    server.totalSeconds = 30;
    const mail::Outcome out = mail::check(server);
    // A failed connection is still a normal answer, with ok false and the server's or client's
    // text in `error`.
    return {{"ok", out.ok}, {"error", out.error}};
}

// An administrator's message to a patient, queued to the address on the patient's record.
Json emailPatient(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string subject = trim(text(body, "subject"));
    const std::string message = trim(text(body, "body"));
    if (subject.empty() || message.empty())
        throw HttpError::badRequest("Subject and message are required", "MISSING_FIELDS");
    // The limits count bytes, not characters: 200 letters of two bytes each make 400 and are too
    // long for a subject.
    if (subject.size() > 300 || message.size() > 20000)
        throw HttpError::badRequest("The e-mail is too long.", "TOO_LONG");
    // Looking up the patient, queueing the mail and writing the log share one transaction. The id
    // returned is the log entry's, not the outbox row's.
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        const std::string to = trim(text(p, "email"));
        if (to.empty())
            throw HttpError::badRequest("This patient has no email address.", "NO_EMAIL");
        Json extra = Json::object();
        if (!isBlank(body, "template"))
            extra["template"] = text(body, "template");
        const Json made =
            mail::queueToPatient(tx, clinic.records, p, to, subject, message, req.user(), extra);
        return Json{{"ok", true}, {"queued", true}, {"id", made["id"]}};
    });
}

class MailModule : public Module {
public:
    std::string name() const override { return "mail"; }
    // After the patients module, which made the outbox first.
    int order() const override { return 110; }
    std::vector<std::string> migrations() const override {
        // The table may already exist, so it is created only if absent, and without the two retry
        // columns: ALTER TABLE adds them in both cases and would fail if CREATE had made them. The
        // index serves the search for queued mail in order of creation.
        return {R"sql(
CREATE TABLE IF NOT EXISTS mail_outbox (
    id TEXT PRIMARY KEY,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    sent_at TEXT,
    error TEXT
);
ALTER TABLE mail_outbox ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE mail_outbox ADD COLUMN next_attempt_at TEXT;
CREATE INDEX IF NOT EXISTS mail_outbox_due ON mail_outbox (status, created_at);
)sql",
                R"sql(
CREATE TABLE mail_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql"};
    }

    void collections(Records& r) override {
        // The patients' mail log: what was queued to whom, read on the patient's page.
        Collection logs;
        logs.name = "email-logs";
        logs.filters = {{"patientId", "patientId"}};
        logs.label = "e-mail";
        r.declare(logs);
    }

    void routes(Router& r, ServiceContext& service) override {
        // The route admits signed-in users and the handler then checks the role; the PUT and test
        // handlers do the same in the functions they call.
        r.get("/api/desktop/smtp", RouteAccess::user(), [](Request& req) {
            requireAdmin(req);
            return Response(readSettings(req.clinic()));
        });
        r.put("/api/desktop/smtp", RouteAccess::user(),
              [](Request& req) { return Response(saveSettings(req)); });
        r.post("/api/desktop/smtp/test", RouteAccess::user(),
               [](Request& req) { return Response(testSettings(req)); });
        r.post("/api/admin/email-patient", RouteAccess::onlyRoles(groups::siteAdministrators()),
               [](Request& q) { return Response(emailPatient(q)); });
        // The sender starts with the routes, and stop() below ends it.
        Outbox::instance().start(service);
        if (!service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            return;
        // Suites read what a message says as its recipient would, and whether it is sealed.
        r.get("/api/test/mail/outbox", RouteAccess::desktop(), [](Request& req) {
            ClinicContext& clinic = req.clinic();
            Json data = Json::array();
            clinic.db.read([&](Conn& c) {
                c.each("SELECT recipient, subject, body, status FROM mail_outbox ORDER BY "
                       "created_at, id",
                       {}, [&](const Row& row) {
                           data.push_back({{"recipient", row.text(0)},
                                           {"subject", row.text(1)},
                                           {"body", openedBody(clinic, row.text(2)).value_or("")},
                                           {"sealed", isSealed(row.text(2))},
                                           {"status", row.text(3)}});
                       });
            });
            return Response(Json{{"data", data}});
        });
    }

    void stop(ServiceContext&) override { Outbox::instance().stop(); }
};

} // namespace

// Goes through readSettings, so a computer's older settings are taken over here too before the
// answer is given.
bool mail::configured(ClinicContext& clinic) {
    return readSettings(clinic).value("configured", false) == true;
}

// Runs in the caller's transaction, so the message is queued only if the caller's own change is
// committed. A new row has 0 attempts and no next_attempt_at, which makes it due at once. Mail
// queued before the settings exist simply waits.
std::string mail::queueMessage(ClinicContext& clinic, Tx& tx, const std::string& to,
                               const std::string& subject, const std::string& body) {
    if ((subject + to).find_first_of("\r\n") != std::string::npos)
        throw HttpError::badRequest("The subject and address cannot hold a line break.",
                                    "INVALID_FIELD");
    const std::string id = crypto::uuid();
    tx.exec(
        "INSERT INTO mail_outbox (id, recipient, subject, body, status, created_at) "
        "VALUES (?, ?, ?, ?, 'QUEUED', ?)",
        {id, to, subject, kSealedBody + crypto::base64url(clinic.secrets.seal(body)), nowIso()});
    return id;
}

Json mail::queueToPatient(Tx& tx, Records& records, const Json& patient, const std::string& to,
                          const std::string& subject, const std::string& body, const Caller& by,
                          const Json& extra) {
    if ((subject + to).find_first_of("\r\n") != std::string::npos)
        throw HttpError::badRequest("The subject and address cannot hold a line break.",
                                    "INVALID_FIELD");
    const std::string id = crypto::uuid();
    const std::string now = nowIso();
    tx.exec("INSERT INTO mail_outbox (id, recipient, subject, body, status, created_at) "
            "VALUES (?, ?, ?, ?, 'QUEUED', ?)",
            {id, to, subject, body, now});
    // The log keeps its own readable copy of the body for the patient's page. sentAt holds the
    // time of queueing until deliver replaces it, and outboxId is how deliver finds this entry.
    Json log = {{"patientId", patient["id"]},
                {"recipient", to},
                {"subject", subject},
                {"body", body},
                {"sentAt", now},
                {"senderName", by.name},
                {"senderId", by.userId},
                {"status", "QUEUED"},
                {"outboxId", id}};
    // Merged last, so a key in `extra` that matches one above replaces it; overriding outboxId or
    // status would break the link to the outbox.
    if (extra.is_object())
        log.update(extra);
    return records.create(tx, "email-logs", log, &by);
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::MailModule)
