/*
 * Carries the central system's operations to a remote server over HTTPS. Methods pack their
 * arguments as JSON and hand them to RemoteCentral::call, which borrows a kept connection, signs
 * the request when a credential is found, and returns the "result" member or throws an HttpError.
 * RemoteDocuments builds the document store on the same call and sends a collection's declaration
 * before its first use. Credentials, proven password hashes and the times of the last success and
 * failure are shared between threads under one mutex, which is released before a request is made.
 */
#include "access/central_remote.h"

#include "access/central_protocol.h"
#include "core/clinic_server.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/module.h"
#include "core/vault.h"
#include "json_decode.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace svc {
namespace {

// How long a hash made from a proven password is handed out with its account: fifteen minutes.
constexpr long long kProvenMs = 15LL * 60 * 1000;
// For this long after a failed request online() answers no without trying the network again.
constexpr long long kRetryAfterFailureMs = 2000;
// For this long after a reply online() answers yes without a ping.
constexpr long long kTrustSuccessMs = 10000;

// A file that cannot be read gives an empty string, which the caller's JSON parse then discards.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// libcurl calls this once for each piece of a reply, so it appends. Returning anything but the
// full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// RemoteCentral::device recognises this error by its code, so the two must change together.
HttpError revokedComputer() {
    return HttpError::unauthorized(
        "This computer was removed by your administrator. Ask them to register it again.",
        "ACCESS_REVOKED");
}

// The declarations of this service's collections, kept across openings of the form; each is
// told to the server once per run, before its first use.
struct Declarations {
    // Guards both members below; listAll reaches them from two threads.
    std::mutex mutex;
    std::map<std::string, CentralCollection> declared;
    // Names whose present declaration the server has accepted; a new declaration takes its name
    // out again.
    std::set<std::string> told;
};
// One set for the whole process, created on first use; C++ makes that first creation thread-safe.
Declarations& declarations() {
    static Declarations d;
    return d;
}

Json queryArgs(const std::string& organizationId, const std::string& collection,
               const CentralQuery& query) {
    Json where = Json::object();
    for (const auto& [k, v] : query.where)
        where[k] = v;
    Json args = {
        {"organizationId", organizationId}, {"collection", collection}, {"where", where},
        {"search", query.search},           {"after", query.after},     {"limit", query.limit}};
    // Sent only when set, so an ordinary query looks the same to a server that does not know the
    // member.
    if (!query.upTo.empty())
        args["upTo"] = query.upTo;
    return args;
}

// A page of documents as the server writes it, the bodies moved out of the decoded reply.
CentralPage pageFrom(Json& r) {
    CentralPage page;
    // A null or otherwise unexpected result reads as an empty last page.
    if (!r.is_object())
        return page;
    if (auto items = r.find("items"); items != r.end() && items->is_array()) {
        page.items.reserve(items->size());
        for (auto& d : *items)
            page.items.push_back(central::documentFrom(std::move(d)));
    }
    page.next = r.value("next", std::string());
    return page;
}

// Pages a list reply asks for, the server bounding them itself: up to 20,000 documents in one
// reply rather than a reply for each 500.
constexpr int kPagesAReply = 40;
// Splits hexadecimal ids by their first digit: "7f..." sorts before "8" and "8a..." after it. As
// upTo includes its id and after excludes it, an id of exactly "8" falls in the lower half only.
constexpr const char* kMiddleId = "8";

// Holds only a reference to the RemoteCentral that owns it. The methods that reach the server call
// tell first, so an undeclared collection fails here with NO_COLLECTION before the operation
// itself is sent.
class RemoteDocuments final : public CentralDocuments {
public:
    explicit RemoteDocuments(RemoteCentral& central) : central_(central) {}

    // Makes no request. Forgetting that the name was told makes the next use send the new
    // declaration, even when an earlier one was already accepted.
    void declare(const CentralCollection& c) override {
        auto& d = declarations();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.declared[c.name] = c;
        d.told.erase(c.name);
    }

    std::vector<std::string> perOrganisation() override {
        auto& d = declarations();
        std::lock_guard<std::mutex> lock(d.mutex);
        std::vector<std::string> out;
        for (const auto& [name, c] : d.declared)
            if (!c.shared)
                out.push_back(name);
        return out;
    }

    std::optional<CentralDocument> get(const std::string& organizationId,
                                       const std::string& collection,
                                       const std::string& id) override {
        tell(collection, organizationId);
        Json r = central_.call(
            "documents/get",
            {{"organizationId", organizationId}, {"collection", collection}, {"id", id}},
            organizationId);
        // A null result means that there is no such document, which is not an error.
        if (r.is_null())
            return std::nullopt;
        return central::documentFrom(std::move(r));
    }

    CentralPage list(const std::string& organizationId, const std::string& collection,
                     const CentralQuery& query) override {
        tell(collection, organizationId);
        Json r = central_.call("documents/list", queryArgs(organizationId, collection, query),
                               organizationId);
        return pageFrom(r);
    }

    long long count(const std::string& organizationId, const std::string& collection,
                    const CentralQuery& query) override {
        tell(collection, organizationId);
        Json r = central_.call("documents/count", queryArgs(organizationId, collection, query),
                               organizationId);
        // A result that is not an integer counts as 0.
        return r.is_number_integer() ? r.get<long long>() : 0;
    }

    std::vector<CentralDocument> apply(const std::string& organizationId,
                                       const std::vector<CentralChange>& changes) override {
        Json list = Json::array();
        for (const auto& c : changes) {
            // Every collection is told before the batch goes out, so an undeclared one throws
            // while nothing has been written. The changes then travel in a single request, which
            // is what lets the server take or refuse them together.
            tell(c.collection, organizationId);
            list.push_back(central::toJson(c));
        }
        Json r =
            central_.call("documents/apply",
                          {{"organizationId", organizationId}, {"changes", list}}, organizationId);
        std::vector<CentralDocument> out;
        for (auto& d : r)
            out.push_back(central::documentFrom(std::move(d)));
        return out;
    }

    // The store's own ids are random hexadecimal: every match is read as the two halves of
    // their range at once, each in as few replies as it may. Reading a first page alone before
    // them made a list of 667 wait on two replies one after the other: 62 ms against 45.
    std::vector<CentralDocument> listAll(const std::string& organizationId,
                                         const std::string& collection,
                                         CentralQuery query) override {
        // A query with bounds of its own cannot be cut at the middle id without losing them, so it
        // is read in one sequence by the base class, through listPages.
        if (!query.upTo.empty() || !query.after.empty())
            return CentralDocuments::listAll(organizationId, collection, std::move(query));
        // Copied before query gets its upTo, so that the upper half stays open at its end.
        CentralQuery upper = query;
        upper.after = kMiddleId;
        query.upTo = kMiddleId;
        // Told once here; otherwise both halves could find the collection untold and each send the
        // declaration.
        tell(collection, organizationId);
        // The lambda refers to locals of this function. If the lower half throws, the future's
        // destructor waits for the thread, so those locals outlive it.
        auto later = std::async(std::launch::async, [&] {
            return CentralDocuments::listAll(organizationId, collection, upper);
        });
        std::vector<CentralDocument> out =
            CentralDocuments::listAll(organizationId, collection, query);
        // Waits for the upper half, and rethrows here whatever it threw.
        std::vector<CentralDocument> rest = later.get();
        // Each document once: a server that knows no upTo gives the upper half in the lower
        // one too.
        std::unordered_set<std::string_view> upperIds;
        // The set holds views into the ids of rest, so rest must stay unchanged until the erase
        // below is done.
        for (const auto& d : rest)
            upperIds.insert(d.id);
        std::erase_if(out, [&](const CentralDocument& d) { return upperIds.count(d.id) > 0; });
        out.reserve(out.size() + rest.size());
        // The lower half comes first, so the joined list stays ordered by id. With 1a and 9c below
        // and 9c and e0 above, the erase leaves 1a, and the result is 1a, 9c, e0.
        std::move(rest.begin(), rest.end(), std::back_inserter(out));
        return out;
    }

protected:
    // The same operation as list with a "pages" argument added, so that one reply may bring
    // several pages; the page's next then continues after the last of them.
    CentralPage listPages(const std::string& organizationId, const std::string& collection,
                          const CentralQuery& query) override {
        tell(collection, organizationId);
        Json args = queryArgs(organizationId, collection, query);
        args["pages"] = kPagesAReply;
        Json r = central_.call("documents/list", args, organizationId);
        return pageFrom(r);
    }

private:
    // Copies the declaration under the lock and sends it without, so a slow server does not hold
    // up other threads. Two threads may therefore both send the same declaration; the set takes
    // the second insert without effect.
    void tell(const std::string& collection, const std::string& organizationId) {
        auto& d = declarations();
        CentralCollection c;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            auto it = d.declared.find(collection);
            if (it == d.declared.end())
                throw HttpError::notFound("There is no collection " + collection + ".",
                                          "NO_COLLECTION");
            if (d.told.count(collection))
                return;
            c = it->second;
        }
        central_.call("documents/declare", {{"collection", central::toJson(c)}}, organizationId);
        std::lock_guard<std::mutex> lock(d.mutex);
        // Marked only after the call returned: if it throws, the next use tries again.
        d.told.insert(collection);
    }

    RemoteCentral& central_;
};

} // namespace

// A connection lent to one request at a time and kept open between requests, whichever thread
// makes the next: a list reads its two directions on threads of their own, and a connection
// per thread was a new TLS handshake for each.
struct RemoteCentral::Connections {
    // Guards the idle list alone. A handle that was taken belongs to one request until it is given
    // back, as a curl handle must not be used by two threads at once.
    std::mutex mutex;
    std::vector<CURL*> idle;
    ~Connections() {
        for (CURL* c : idle)
            curl_easy_cleanup(c);
    }
    CURL* take() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty()) {
                // The handle given back last is taken first, as its connection is the likeliest to
                // be still open.
                CURL* c = idle.back();
                idle.pop_back();
                return c;
            }
        }
        static std::once_flag once;
        // libcurl's global set-up has to come before the first handle and is run once, whichever
        // thread gets here first.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        // May be null when libcurl cannot make a handle; call checks for that.
        return curl_easy_init();
    }
    // Up to 16 handles stay idle; when a 17th comes back it is closed, and its connection with it.
    void giveBack(CURL* c) {
        std::lock_guard<std::mutex> lock(mutex);
        if (idle.size() < kKeptConnections)
            idle.push_back(c);
        else
            curl_easy_cleanup(c);
    }
    static constexpr std::size_t kKeptConnections = 16;
};

RemoteCentral::Options RemoteCentral::optionsFor(ServiceContext& service) {
    Options o;
    const CentralAddress address = centralAddress(service.config);
    o.url = address.url;
    o.caPath = address.caFile;
    o.settingPath = service.config.dataDir + "/central.json";
    o.forcedOffline = service.config.flag("VELMORA_CENTRAL_OFFLINE");
    const Json stored = service.kv.get("installationId", Json());
    o.installationId = stored.is_string() ? stored.get<std::string>() : std::string();
    // Made on the first run and stored, so the computer keeps the same id over restarts. It is
    // part of the signed text.
    if (o.installationId.empty()) {
        o.installationId = crypto::uuid();
        service.kv.put("installationId", o.installationId);
    }
    // The functions below keep this pointer, so the service must outlive the options and the
    // RemoteCentral built from them.
    ServiceContext* s = &service;
    o.load = [s](const std::string& org) -> std::optional<Credential> {
        auto text = s->vault.secrets().get("central-computer:" + org);
        if (!text)
            return std::nullopt;
        // With exceptions turned off, text that is not JSON gives a discarded value, which the
        // next check treats as no credential.
        Json j = Json::parse(*text, nullptr, false);
        if (!j.is_object())
            return std::nullopt;
        return Credential{j.value("deviceId", std::string()), j.value("secret", std::string())};
    };
    o.save = [s](const std::string& org, const Credential& c) {
        s->vault.secrets().put("central-computer:" + org,
                               Json{{"deviceId", c.deviceId}, {"secret", c.secret}}.dump());
    };
    o.activeOrganization = [s] { return s->activeOrganizationId(); };
    return o;
}

// The session key is drawn anew for each object, so reopening the form begins another session.
// RemoteDocuments gets *this before construction has finished, which works because its constructor
// only stores the reference.
RemoteCentral::RemoteCentral(Options options)
    : options_(std::move(options)), sessionKey_(crypto::randomToken(32)),
      documents_(std::make_unique<RemoteDocuments>(*this)),
      connections_(std::make_unique<Connections>()) {}

// Defined here because the unique_ptr needs the complete Connections type to destroy it.
RemoteCentral::~RemoteCentral() = default;

// An empty organisation id is skipped, so a call made without one is signed with the open clinic's
// credential when there is one. Finding none is not an error: the request then goes out unsigned.
std::optional<RemoteCentral::Credential>
RemoteCentral::credentialFor(const std::string& organizationId) {
    // The organisation's own credential, else the open clinic's (a platform computer's).
    std::vector<std::string> orgs = {organizationId};
    if (options_.activeOrganization)
        orgs.push_back(options_.activeOrganization());
    // Held while options_.load runs, so load must not call back into this object.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& org : orgs) {
        if (org.empty())
            continue;
        auto it = credentials_.find(org);
        if (it != credentials_.end())
            return it->second;
        if (options_.load)
            if (auto c = options_.load(org); c && !c->deviceId.empty()) {
                // Only a credential that was found is cached; a missing one is looked up again at
                // the next call. The empty one saved after a revocation fails the deviceId check
                // above.
                credentials_[org] = *c;
                return c;
            }
    }
    return std::nullopt;
}

// Sends one request and sorts its end three ways: the result, an HttpError with the server's own
// code, or needsInternet when no usable answer came. It blocks up to the configured timeouts, so
// callers must not hold mutex_, which it locks itself.
Json RemoteCentral::call(const std::string& op, const Json& args,
                         const std::string& organizationId) {
    CURL* c = connections_->take();
    if (!c)
        throw needsInternet();
    // Gives the handle back on each way out of this function, the throwing ones included.
    struct Lent {
        Connections& to;
        CURL* c;
        ~Lent() { to.giveBack(c); }
    } lent{*connections_, c};
    const std::string path = "/v1/" + op;
    // Serialised once: the signature covers these exact bytes, and libcurl reads them from this
    // string without copying, so it must live until the transfer ends.
    const std::string body = args.dump();
    std::vector<std::string> lines = {std::string(central::kInstallationHeader) + ": " +
                                          options_.installationId,
                                      std::string(central::kSessionHeader) + ": " + sessionKey_,
                                      "Content-Type: application/json"};
    // Kept until after the reply, to know which credential to forget if the server calls it
    // revoked.
    const auto signedWith = credentialFor(organizationId);
    if (const auto& cred = signedWith) {
        const std::string time = std::to_string(nowEpochMs());
        // A fresh nonce makes two otherwise equal requests carry different signatures.
        const std::string nonce = crypto::randomToken(18);
        lines.push_back(std::string(central::kComputerHeader) + ": " + cred->deviceId);
        lines.push_back(std::string(central::kTimeHeader) + ": " + time);
        lines.push_back(std::string(central::kNonceHeader) + ": " + nonce);
        lines.push_back(
            std::string(central::kSignatureHeader) + ": " +
            central::signature(cred->secret,
                               central::signedText("POST", path, time, nonce, body,
                                                   options_.installationId, sessionKey_)));
    }
    curl_slist* headers = nullptr;
    // libcurl copies each line into the list; the list itself must last until the transfer is over
    // and is freed after it.
    for (const auto& l : lines)
        headers = curl_slist_append(headers, l.c_str());
    std::string reply;
    // Clears the options left by the previous request but keeps the handle's open connections,
    // which is what makes lending handles worthwhile.
    curl_easy_reset(c);
    const std::string url = options_.url + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    // With the size given, libcurl does not look for a terminating zero to find the end of the
    // body.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options_.timeoutMs);
    // Requests run on several threads, and libcurl's timeouts must not use signals there.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // Checks the certificate chain, and the next option that the certificate names the host being
    // asked.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caPath.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options_.caPath.c_str());
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    // 502, 503 and 504 are what a gateway answers when the server behind it does not, so they
    // count as unreachable like a failed transfer and start the pause that online() keeps.
    if (rc != CURLE_OK || status == 0 || status == 502 || status == 503 || status == 504) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastFailureMs_ = nowEpochMs();
        }
        if (rc != CURLE_OK)
            logLine(std::string("central server unreachable: ") + curl_easy_strerror(rc));
        throw needsInternet();
    }
    {
        // Any other status, a refusal too, shows that the server was reached, so an earlier
        // failure is cleared.
        std::lock_guard<std::mutex> lock(mutex_);
        lastSuccessMs_ = nowEpochMs();
        lastFailureMs_ = 0;
    }
    Json j = json_decode::parseOrDiscard(reply);
    if (status != 200) {
        const std::string code = j.is_object() ? j.value("code", std::string()) : std::string();
        if (code == "COMPUTER_REVOKED") {
            // Its secret is dead: forget it, so that the computer asks as one not registered
            // (and may be registered again through an administrator).
            if (signedWith) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The same device id may be cached under more than one organisation, so the whole
                // map is searched. Saving an empty credential keeps the old secret from being
                // loaded again.
                for (auto it = credentials_.begin(); it != credentials_.end();)
                    if (it->second.deviceId == signedWith->deviceId) {
                        if (options_.save)
                            options_.save(it->first, Credential{});
                        // erase gives the next element, so the loop steps forward itself only when
                        // nothing was removed.
                        it = credentials_.erase(it);
                    } else {
                        ++it;
                    }
            }
            throw revokedComputer();
        }
        const std::string message =
            j.is_object() ? j.value("message", std::string()) : std::string();
        // The server's own failures are no fault of the request: as good as unreachable.
        if (status >= 500)
            throw needsInternet();
        throw HttpError(static_cast<int>(status), code.empty() ? "CENTRAL_REFUSED" : code,
                        message.empty() ? "The central system refused the request." : message);
    }
    auto result = j.is_object() ? j.find("result") : j.end();
    // A 200 without a "result" member is not a usable answer. A result that is present but null is
    // one, and callers read it as "none".
    if (result == j.end())
        throw needsInternet();
    return std::move(*result);
}

// Asks the cheapest sources first: the settings, the file, the recent outcomes, and only then the
// network. The last step may block for the length of a request.
bool RemoteCentral::online() {
    if (options_.forcedOffline || options_.url.empty())
        return false;
    std::error_code ec;
    if (!options_.settingPath.empty() && std::filesystem::exists(options_.settingPath, ec)) {
        // Read at each call, so {"offline": true} in the file takes effect without a restart. A
        // file that is not a JSON object is ignored.
        Json j = Json::parse(readFile(options_.settingPath), nullptr, false);
        if (j.is_object() && j.value("offline", false))
            return false;
    }
    const long long now = nowEpochMs();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Failure is asked first because it leaves lastSuccessMs_ as it was. With a success at
        // 100,000 and a failure at 104,000, the answer at 105,000 is no, though the success is
        // only 5,000 ms old. A 0 means none recorded.
        if (lastFailureMs_ && now - lastFailureMs_ < kRetryAfterFailureMs)
            return false;
        if (lastSuccessMs_ && now - lastSuccessMs_ < kTrustSuccessMs)
            return true;
    }
    try {
        call("ping", Json::object());
        return true;
    } catch (const HttpError& e) {
        // An error with a status other than 503 came from a server that answered, so it counts as
        // online.
        return e.status != 503;
    }
}

std::optional<Json> RemoteCentral::organization(const std::string& id) {
    Json r = call("organization", {{"id", id}});
    if (r.is_null())
        return std::nullopt;
    return r;
}

bool RemoteCentral::anyOrganization() {
    return call("anyOrganization", Json::object()).get<bool>();
}

void RemoteCentral::putOrganization(const Json& org) {
    call("putOrganization", {{"organization", org}}, org.value("id", std::string()));
}

// Fills in the hash that checkPassword made, within its fifteen minutes and only when the server
// sent none. Without it, an account read just after a log-in would come without the hash the local
// copy needs.
CentralAccount RemoteCentral::withProvenHash(CentralAccount a) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = proven_.find(a.id);
    if (it != proven_.end() && it->second.untilMs > nowEpochMs() && a.passwordHash.empty())
        a.passwordHash = it->second.hash;
    return a;
}

std::optional<CentralAccount> RemoteCentral::accountByEmail(const std::string& email) {
    Json r = call("accountByEmail", {{"email", email}});
    if (r.is_null())
        return std::nullopt;
    return withProvenHash(central::accountFrom(r));
}

std::optional<CentralAccount> RemoteCentral::account(const std::string& id) {
    Json r = call("account", {{"id", id}});
    if (r.is_null())
        return std::nullopt;
    return withProvenHash(central::accountFrom(r));
}

std::vector<CentralAccount> RemoteCentral::accountsOf(const std::string& organizationId) {
    std::vector<CentralAccount> out;
    for (const auto& a : call("accountsOf", {{"organizationId", organizationId}}, organizationId))
        out.push_back(withProvenHash(central::accountFrom(a)));
    return out;
}

// One request for organisations and accounts together, signed for the first organisation, or for
// the open clinic when the list is empty.
void RemoteCentral::putTogether(const std::vector<Json>& organizations,
                                const std::vector<CentralAccount>& accounts) {
    Json orgs = Json::array(), written = Json::array();
    for (const auto& o : organizations)
        orgs.push_back(o);
    for (const auto& a : accounts)
        written.push_back(accountJson(a));
    call("putTogether", {{"organizations", orgs}, {"accounts", written}},
         organizations.empty() ? std::string() : organizations.front().value("id", std::string()));
}

Json RemoteCentral::accountJson(const CentralAccount& a) {
    Json j = central::toJson(a);
    // Only a new key is sent, as base64url because a JSON string cannot carry arbitrary bytes. The
    // mark means that the key is already on the server, so it is left out.
    if (!a.mfaSecret.empty() && a.mfaSecret != central::kKeptSecret)
        j["mfaKey"] = crypto::base64url(a.mfaSecret);
    {
        // The hash this form made itself is the local copy's; the server keeps its own.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = proven_.find(a.id);
        // An empty hash tells the server to keep its own, while a hash set by a password change
        // differs from the proven one and goes through. The expiry is not looked at, so the form's
        // own hash is still recognised after the fifteen minutes.
        if (it != proven_.end() && it->second.hash == a.passwordHash)
            j["passwordHash"] = "";
    }
    return j;
}

void RemoteCentral::putAccount(const CentralAccount& a) {
    call("putAccount", {{"account", accountJson(a)}}, a.organizationId);
}

long long RemoteCentral::recordFailure(const std::string& accountId) {
    return call("recordFailure", {{"accountId", accountId}}).get<long long>();
}

void RemoteCentral::clearFailures(const std::string& accountId) {
    call("clearFailures", {{"accountId", accountId}});
}

Central::PasswordCheck RemoteCentral::checkPassword(const std::string& email,
                                                    const std::string& password) {
    Json r = call("checkPassword", {{"email", email}, {"password", password}});
    PasswordCheck out;
    // The outcome travels as the enum's number, so the order of Outcome's values is part of the
    // protocol. A missing one reads as 0.
    out.outcome = static_cast<PasswordCheck::Outcome>(r.value("outcome", 0));
    out.lockedUntilMs = r.value("lockedUntilMs", 0LL);
    if (out.outcome == PasswordCheck::Outcome::Right && r.contains("account")) {
        CentralAccount a = central::accountFrom(r["account"]);
        // The local copy's offline log-in gets a hash of its own of the proven password.
        a.passwordHash = crypto::hashPassword(password);
        std::lock_guard<std::mutex> lock(mutex_);
        proven_[a.id] = {a.passwordHash, nowEpochMs() + kProvenMs};
        out.account = std::move(a);
    } else if (out.outcome == PasswordCheck::Outcome::Right) {
        // A right password without its account is of no use to the caller, so it becomes Wrong; a
        // Right outcome thus comes with an account set.
        out.outcome = PasswordCheck::Outcome::Wrong;
    }
    return out;
}

bool RemoteCentral::checkCode(const CentralAccount& account, const std::string& code) {
    return call("checkCode", {{"accountId", account.id}, {"code", code}}).get<bool>();
}

std::optional<CentralDevice> RemoteCentral::device(const std::string& organizationId) {
    try {
        Json r = call("device", {{"organizationId", organizationId}}, organizationId);
        if (r.is_null())
            return std::nullopt;
        return central::deviceFrom(r);
    } catch (const HttpError& e) {
        // Only the revocation is turned into an answer, a device with status REVOKED; other
        // errors, such as no connection, pass through so that they are not taken for a removal.
        if (e.code != "ACCESS_REVOKED")
            throw;
        // Removed: its credential is refused, so ask as a computer not registered.
        std::lock_guard<std::mutex> lock(mutex_);
        auto cred = credentials_.find(organizationId);
        // The id is empty when call has already dropped this organisation's credential.
        CentralDevice d{cred != credentials_.end() ? cred->second.deviceId : std::string(),
                        organizationId, options_.installationId, "", "REVOKED"};
        return d;
    }
}

// The reply brings the secret that later requests are signed with. It is saved before it is
// cached, so if saving throws, this run does not go on with a credential that a restart would
// lose.
CentralDevice RemoteCentral::registerDevice(const std::string& organizationId,
                                            const std::string& name) {
    Json r = call("registerDevice", {{"organizationId", organizationId}, {"name", name}},
                  organizationId);
    const CentralDevice d = central::deviceFrom(r.value("device", Json::object()));
    Credential cred{d.id, r.value("secret", std::string())};
    if (options_.save)
        options_.save(organizationId, cred);
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier credential; the next call for this organisation is signed with the new
    // one.
    credentials_[organizationId] = cred;
    return d;
}

void RemoteCentral::setDeviceStatus(const std::string& organizationId, const std::string& status) {
    call("setDeviceStatus", {{"organizationId", organizationId}, {"status", status}},
         organizationId);
}

std::string RemoteCentral::issueTicket(const std::string& kind, const std::string& accountId,
                                       long long ttlSeconds, const Json& data) {
    return call("issueTicket", {{"kind", kind},
                                {"accountId", accountId},
                                {"ttlSeconds", ttlSeconds},
                                {"data", data}})
        .get<std::string>();
}

// A null result gives no ticket; members absent from the reply get empty or zero defaults.
std::optional<CentralTicket> RemoteCentral::ticket(const std::string& kind, const std::string& id) {
    Json r = call("ticket", {{"kind", kind}, {"id", id}});
    if (r.is_null())
        return std::nullopt;
    return CentralTicket{r.value("id", std::string()), r.value("kind", std::string()),
                         r.value("accountId", std::string()), r.value("data", Json::object()),
                         r.value("attempts", 0)};
}

int RemoteCentral::countAttempt(const std::string& id) {
    return call("countAttempt", {{"id", id}}).get<int>();
}

bool RemoteCentral::consumeTicket(const std::string& id) {
    return call("consumeTicket", {{"id", id}}).get<bool>();
}

void RemoteCentral::recordResetRequest(const std::string& email) {
    call("recordResetRequest", {{"email", email}});
}

std::optional<Central::RecordCopy> RemoteCentral::record(const std::string& organizationId,
                                                         const std::string& entity,
                                                         const std::string& id) {
    Json r = call("record", {{"organizationId", organizationId}, {"entity", entity}, {"id", id}},
                  organizationId);
    if (r.is_null())
        return std::nullopt;
    return RecordCopy{r.value("body", Json::object()), r.value("version", 0LL)};
}

long long RemoteCentral::putRecord(const std::string& organizationId, const std::string& entity,
                                   const std::string& id, const Json& body) {
    return call(
               "putRecord",
               {{"organizationId", organizationId}, {"entity", entity}, {"id", id}, {"body", body}},
               organizationId)
        .get<long long>();
}

std::optional<long long> RemoteCentral::putRecordIf(const std::string& organizationId,
                                                    const std::string& entity,
                                                    const std::string& id, const Json& body,
                                                    long long baseVersion) {
    Json r = call("putRecordIf",
                  {{"organizationId", organizationId},
                   {"entity", entity},
                   {"id", id},
                   {"body", body},
                   {"baseVersion", baseVersion}},
                  organizationId);
    // Null is kept apart from any number, so a caller must check for nullopt before using the
    // result.
    if (r.is_null())
        return std::nullopt;
    return r.get<long long>();
}

std::vector<Json> RemoteCentral::bookings(const std::string& organizationId) {
    std::vector<Json> out;
    for (const auto& b : call("bookings", {{"organizationId", organizationId}}, organizationId))
        out.push_back(b);
    return out;
}

void RemoteCentral::putBooking(const std::string& organizationId, const std::string& id,
                               const Json& payload) {
    // The operation's name differs from the method's. It becomes the request path, so renaming it
    // here would ask the server for another operation.
    call("addBooking", {{"organizationId", organizationId}, {"id", id}, {"payload", payload}},
         organizationId);
}

} // namespace svc
