/*
 * Carries the plumbing between the service core and its modules: settings from the environment,
 * JSON values and sealed files kept in databases, outgoing events, the clinic now open, periodic
 * jobs and the module registry. Registrars add factories during static initialization, and
 * modules() later builds and sorts the modules. Jobs registered through every() are wrapped so
 * that each run looks up the current clinic and goes through runOnce, then wait in a list until
 * takeJobs hands them over. One mutex guards both that list and the clinic pointer.
 */
#include "core/module.h"

#include "core/jobs.h"

#include <algorithm>
#include <cstdlib>

namespace svc {

// The fallback stands in for an unset variable only; one set to nothing gives an empty string.
std::string Config::env(const std::string& name, const std::string& fallback) const {
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : fallback;
}

bool Config::flag(const std::string& name, bool fallback) const {
    std::string v = env(name);
    // Unlike env, a variable set to nothing counts as unset here. Other words outside the list
    // below, such as "0" or "off", give false even when the fallback is true.
    if (v.empty())
        return fallback;
    std::transform(v.begin(), v.end(), v.begin(), ::tolower);
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

Config Config::fromEnvironment() {
    Config c;
    c.dataDir = c.env("VELMORA_DATA_DIR");
    c.appVersion = c.env("VELMORA_APP_VERSION", VELMORA_SERVICE_VERSION);
    return c;
}

std::optional<Json> KeyValue::get(const std::string& key) {
    auto row =
        db_.read([&](Conn& c) { return c.one("SELECT value FROM kv WHERE key = ?", {key}); });
    if (!row)
        return std::nullopt;
    return Json::parse(row->text(0));
}

Json KeyValue::get(const std::string& key, const Json& fallback) {
    auto v = get(key);
    return v ? *v : fallback;
}

void KeyValue::put(const std::string& key, const Json& value) {
    db_.write([&](Tx& tx) {
        tx.exec("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                "value = excluded.value",
                {key, value.dump()});
    });
}

void KeyValue::remove(const std::string& key) {
    db_.write([&](Tx& tx) { tx.exec("DELETE FROM kv WHERE key = ?", {key}); });
}

Json KeyValue::update(const std::string& key, const std::function<void(Json&)>& change,
                      const Json& fallback) {
    return db_.write([&](Tx& tx) {
        auto row = tx.one("SELECT value FROM kv WHERE key = ?", {key});
        Json v = row ? Json::parse(row->text(0)) : fallback;
        // Runs between the read and the write of one transaction; if it throws, the new value is
        // not written.
        change(v);
        tx.exec("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                "value = excluded.value",
                {key, v.dump()});
        return v;
    });
}

void Events::send(const std::string& event, Json keys) {
    Json line = Json::object();
    line["event"] = event;
    // Copied after the name, so a key called "event" would replace it.
    for (auto& [k, v] : keys.items())
        line[k] = v;
    if (sink_)
        sink_(line);
}

std::string ClinicContext::putFile(Tx& tx, const std::string& name, const std::string& contentType,
                                   const std::string& bytes, Json meta) {
    std::string id = crypto::uuid();
    // Part of the caller's transaction, so the file is stored together with the rows that refer to
    // it. size is the length before sealing.
    tx.exec("INSERT INTO files (id, name, content_type, size, created_at, meta, sealed) VALUES "
            "(?, ?, ?, ?, ?, ?, ?)",
            {id, name, contentType, static_cast<std::int64_t>(bytes.size()), nowIso(), meta.dump(),
             Blob{secrets.seal(bytes)}});
    return id;
}

std::optional<ClinicContext::File> ClinicContext::getFile(const std::string& id) {
    auto row = db.read([&](Conn& c) {
        return c.one("SELECT id, name, content_type, meta, sealed FROM files WHERE id = ?", {id});
    });
    if (!row)
        return std::nullopt;
    auto plain = secrets.open(row->text(4));
    if (!plain)
        throw HttpError(500, "FILE_UNREADABLE", "The stored file could not be unlocked.");
    return File{row->text(0), row->text(1), row->text(2), *plain, Json::parse(row->text(3))};
}

bool ClinicContext::removeFile(Tx& tx, const std::string& id) {
    return tx.exec("DELETE FROM files WHERE id = ?", {id}) > 0;
}

std::shared_ptr<ClinicContext> ServiceContext::clinic() const {
    std::lock_guard<std::mutex> lock(clinicMutex_);
    // The copy shares ownership: a caller's context outlives a later setClinic for as long as the
    // caller holds it.
    return clinic_;
}

std::string ServiceContext::activeOrganizationId() const {
    auto c = clinic();
    return c ? c->organizationId : std::string();
}

void ServiceContext::setClinic(std::shared_ptr<ClinicContext> clinic) {
    std::lock_guard<std::mutex> lock(clinicMutex_);
    clinic_ = std::move(clinic);
}

void ServiceContext::every(std::string name, std::chrono::seconds period,
                           std::function<void(ServiceContext&)> job) {
    auto pass = [name = std::move(name), period, job = std::move(job)](ServiceContext& s) {
        auto clinic = s.clinic();
        // Without a clinic there is no shared database to coordinate through, so the job runs
        // directly.
        if (!clinic)
            return job(s);
        // The pass number is worked out at each run: with a 60 s period, clock times from 120000
        // to 179999 ms are all pass 2.
        runOnce(clinic->db, name, passOf(period), [&] { job(s); });
    };
    std::lock_guard<std::mutex> lock(clinicMutex_);
    jobs_.push_back({period, std::move(pass)});
}

void ServiceContext::every(std::chrono::seconds period, std::function<void(ServiceContext&)> job) {
    // Unnamed: keyed by its place among the jobs, the same in every copy of this program.
    std::size_t place;
    {
        std::lock_guard<std::mutex> lock(clinicMutex_);
        place = jobs_.size();
    }
    every("job-" + std::to_string(place), period, std::move(job));
}

std::vector<ServiceContext::Job> ServiceContext::takeJobs() {
    std::lock_guard<std::mutex> lock(clinicMutex_);
    // Moving leaves the list empty, so a second call gives only jobs registered since.
    return std::move(jobs_);
}

ModuleRegistry& ModuleRegistry::instance() {
    // Made on first use, so registrars in other source files can call it whatever order their
    // static objects are initialized in.
    static ModuleRegistry r;
    return r;
}

void ModuleRegistry::add(std::function<std::unique_ptr<Module>()> factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    factories_.push_back(std::move(factory));
}

std::vector<Module*> ModuleRegistry::modules() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A changed count rebuilds every module and destroys the former ones, so pointers given out
    // earlier would dangle: factories belong in before the first call.
    if (made_.size() != factories_.size()) {
        made_.clear();
        for (auto& f : factories_)
            made_.push_back(f());
        std::stable_sort(made_.begin(), made_.end(), [](const auto& a, const auto& b) {
            if (a->order() != b->order())
                return a->order() < b->order();
            // The name settles ties, so the result does not hang on the order in which source
            // files registered.
            return a->name() < b->name();
        });
    }
    std::vector<Module*> out;
    for (auto& m : made_)
        out.push_back(m.get());
    return out;
}

} // namespace svc
