#include "core/http_server.h"

#include "core/crypto.h"
#include "core/db.h"
#include "core/log.h"
#include "core/module.h"

#include <httplib.h>

#include <algorithm>
#include <shared_mutex>

namespace svc {

namespace {

std::map<std::string, std::string> parseQuery(const std::string& target) {
    std::map<std::string, std::string> out;
    auto q = target.find('?');
    if (q == std::string::npos)
        return out;
    std::string query = target.substr(q + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string::npos)
            amp = query.size();
        std::string pair = query.substr(start, amp - start);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            std::string name = percentDecode(pair.substr(0, eq), true);
            std::string value =
                eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
            out[name] = value; // a later pair of the same name wins
        }
        start = amp + 1;
    }
    return out;
}

std::string bearerOf(const Request& req) {
    std::string h = req.header("authorization");
    if (h.size() < 7)
        return {};
    std::string scheme = h.substr(0, 7);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    if (scheme != "bearer ")
        return {};
    std::string t = h.substr(7);
    t.erase(0, t.find_first_not_of(' '));
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

} // namespace

struct HttpServer::Impl {
    httplib::Server server;
};

HttpServer::HttpServer(ServiceContext& context)
    : context_(context), impl_(std::make_unique<Impl>()), token_(crypto::randomToken(32)) {}

HttpServer::~HttpServer() {
    stop();
}

std::string HttpServer::token() const {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    return token_;
}

std::string HttpServer::rotateToken() {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    token_ = crypto::randomToken(32);
    return token_;
}

Response HttpServer::handle(Request& req, const std::string& rawTarget) {
    if (!crypto::equal(req.header("x-desktop-token"), token()))
        return Response::error(401, "DESKTOP_TOKEN",
                               "This request did not come from the Velmora Vuvove application. "
                               "Restart the application and try again.");
    std::shared_lock<std::shared_mutex> gate(context_.gate());
    req.service = &context_;
    req.clinicRef = context_.clinic();
    std::vector<std::string> segments = splitPath(rawTarget);
    const Router::Route* route = context_.router.match(req.method, segments, req.params);
    if (!route)
        return Response::error(404, "NO_ROUTE",
                               "This version of the service has nothing at " + req.method + " " +
                                   req.path +
                                   ". Update Velmora Vuvove or tell your "
                                   "administrator.");
    try {
        if (route->access.kind == RouteAccess::Kind::User) {
            std::string bearer = bearerOf(req);
            if (bearer.empty())
                return Response::error(401, "UNAUTHORIZED", "Sign in to continue.");
            auto verified = context_.vault.verifyJwt(bearer);
            if (auto* err = std::get_if<JwtError>(&verified))
                return Response::error(401, err->code, err->message);
            Caller caller = Caller::fromClaims(std::get<Json>(verified));
            if (!caller.organizationId.empty() && req.clinicRef &&
                caller.organizationId != req.clinicRef->organizationId)
                return Response::error(401, "TOKEN_INVALID",
                                       "Your session belongs to another clinic. Sign in again.");
            if (context_.router.policy.vetCaller)
                context_.router.policy.vetCaller(caller, req);
            const auto& roles = route->access.roles;
            bool allowed =
                roles.empty() || std::find(roles.begin(), roles.end(), caller.role) != roles.end();
            if (allowed && context_.router.policy.allow)
                allowed = context_.router.policy.allow(caller, route->access, req);
            if (!allowed)
                return Response::error(403, "FORBIDDEN",
                                       "Your role does not allow this. Ask an administrator "
                                       "for access.");
            req.caller = std::move(caller);
        }
        return route->handler(req);
    } catch (const HttpError& e) {
        return Response::error(e.status, e.code, e.message());
    } catch (const DbError& e) {
        logLine("request " + req.method + " " + req.path + " failed: " + e.what());
        if ((e.code & 0xff) == 5 || (e.code & 0xff) == 6) // SQLITE_BUSY, SQLITE_LOCKED
            return Response::error(503, "BUSY", "The service is busy. Try again in a moment.");
        return Response::error(500, "INTERNAL",
                               "The service could not complete the request. Try again; if it "
                               "keeps failing, restart Velmora Vuvove.");
    } catch (const std::exception& e) {
        logLine("request " + req.method + " " + req.path + " failed: " + e.what());
        return Response::error(500, "INTERNAL",
                               "The service could not complete the request. Try again; if it "
                               "keeps failing, restart Velmora Vuvove.");
    }
}

int HttpServer::start() {
    auto& s = impl_->server;
    s.new_task_queue = [] { return new httplib::ThreadPool(16); };
    s.set_payload_max_length(256ull * 1024 * 1024);
    // Small replies go out at once, not held back waiting for the client's acknowledgement.
    s.set_tcp_nodelay(true);
    // Short, so stopping never waits long on an idle keep-alive connection.
    s.set_keep_alive_timeout(2);
    s.set_read_timeout(120);
    s.set_write_timeout(120);
    auto serve = [this](const httplib::Request& hreq, httplib::Response& hres) {
        Request req;
        req.method = hreq.method;
        req.path = hreq.path;
        for (const auto& [k, v] : hreq.headers) {
            std::string name = k;
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            req.headers[name] = v;
        }
        req.query = parseQuery(hreq.target);
        req.body = hreq.body;
        Response res = handle(req, hreq.target.empty() ? hreq.path : hreq.target);
        hres.status = res.status;
        for (const auto& [k, v] : res.headers)
            hres.set_header(k, v);
        hres.set_content(res.body, res.contentType);
    };
    // Failures that httplib answers itself (too large, unreadable) get a JSON reply too.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        Response r = res.status == 413
                         ? Response::error(413, "TOO_LARGE", "The upload is too large.")
                         : Response::error(res.status, "BAD_REQUEST",
                                           "The service could not read the request.");
        res.set_content(r.body, r.contentType);
    });
    const char* all = R"(.*)";
    s.Get(all, serve);
    s.Post(all, serve);
    s.Put(all, serve);
    s.Patch(all, serve);
    s.Delete(all, serve);
    s.Options(all, serve);
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("The service could not open a local port.");
    thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
    return port_;
}

void HttpServer::stop() {
    if (thread_.joinable()) {
        impl_->server.stop();
        thread_.join();
    }
}

} // namespace svc
