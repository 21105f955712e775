#include "core/http_server.h"

#include "core/audit.h"

#include "core/crypto.h"
#include "core/db.h"
#include "core/log.h"
#include "core/module.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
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

namespace {

using Clock = std::chrono::steady_clock;

// The worker threads, which also tell how many connections are waiting for one.
class Workers : public httplib::TaskQueue {
public:
    explicit Workers(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            threads_.emplace_back([this] { run(); });
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    std::size_t waiting() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

} // namespace

// One client connection. Reading the request head has a deadline of its own, so a client
// that trickles its head cannot hold a worker; a body is counted against its route's limit.
class Connection : public httplib::Stream {
public:
    Connection(int sock, int readTimeoutMs, int writeTimeoutMs)
        : sock_(sock), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {}

    bool is_readable() const override { return off_ < len_ || poll(POLLIN, readTimeoutMs_) > 0; }
    bool is_writable() const override { return poll(POLLOUT, writeTimeoutMs_) > 0; }

    ssize_t read(char* ptr, size_t size) override {
        if (off_ == len_) {
            int wait = readTimeoutMs_;
            if (inHead_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      headDeadline_ - Clock::now())
                                      .count();
                if (left <= 0) {
                    mustClose = true;
                    return -1;
                }
                wait = static_cast<int>(std::min<long long>(wait, left));
            }
            if (poll(POLLIN, wait) <= 0) {
                mustClose = inHead_ || mustClose;
                return -1;
            }
            ssize_t n;
            do
                n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            off_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, len_ - off_);
        if (!inHead_) {
            // Chunked bodies carry some framing beyond what the route takes.
            if (bodyRead_ + n > maxBody_ + 64 * 1024) {
                overLimit = true;
                mustClose = true;
                return -1;
            }
            bodyRead_ += n;
        }
        std::memcpy(ptr, buffer_ + off_, n);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (poll(POLLOUT, writeTimeoutMs_) <= 0)
            return -1;
        ssize_t n;
        do
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

    enum class Next { Ready, Park, Close };
    // Waits a moment for the next request in the worker; a connection that stays quiet, or
    // at once when other connections wait for a worker, is parked (its worker serves others).
    Next awaitRequest(const Workers* workers, const std::atomic<bool>& stopping) {
        if (off_ < len_)
            return Next::Ready;
        for (int slice = 0; slice < 4 && !stopping; ++slice) {
            const bool others = workers && workers->waiting() > 0;
            const int r = poll(POLLIN, others ? 0 : 5);
            if (r > 0)
                return Next::Ready;
            if (r < 0)
                return Next::Close;
            if (others)
                break;
        }
        return stopping ? Next::Close : Next::Park;
    }
    std::size_t served = 0; // requests answered on this connection

    void beginRequest(int headMs) {
        inHead_ = true;
        headDeadline_ = Clock::now() + std::chrono::milliseconds(headMs);
        bodyRead_ = 0;
        maxBody_ = kJsonBodyLimit;
        refusal.reset();
        overLimit = false;
    }
    void headRead(std::size_t maxBody) {
        inHead_ = false;
        maxBody_ = maxBody;
    }

    // Closes after a refusal: what the client still sends is read and dropped for a moment,
    // so that the refusal reaches it rather than a reset connection.
    void closeGently() {
        ::shutdown(sock_, SHUT_WR);
        const auto until = Clock::now() + std::chrono::milliseconds(200);
        char sink[4096];
        while (Clock::now() < until && poll(POLLIN, 50) > 0)
            if (::recv(sock_, sink, sizeof sink, 0) <= 0)
                break;
    }

    std::optional<Response> refusal; // answered without reading the body
    bool mustClose = false;
    bool overLimit = false;

private:
    int poll(short events, int timeoutMs) const {
        pollfd p{sock_, events, 0};
        int r;
        do
            r = ::poll(&p, 1, timeoutMs);
        while (r < 0 && errno == EINTR);
        return r;
    }
    template <typename F> void address(F get, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (get(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int sock_;
    int readTimeoutMs_, writeTimeoutMs_;
    char buffer_[4096];
    std::size_t off_ = 0, len_ = 0;
    bool inHead_ = true;
    Clock::time_point headDeadline_{};
    std::size_t bodyRead_ = 0;
    std::size_t maxBody_ = kJsonBodyLimit;
};

namespace {

// Keep-alive connections between two requests: one thread waits for all of them, so that a
// worker serves whichever connection has a request and the clients take turns request by
// request. A connection quiet for the keep-alive time is closed.
class Parking {
public:
    using Resume = std::function<void(std::shared_ptr<Connection>)>;
    Parking() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake_;
        if (epoll_ >= 0 && wake_ >= 0)
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    }
    ~Parking() {
        stop();
        if (epoll_ >= 0)
            ::close(epoll_);
        if (wake_ >= 0)
            ::close(wake_);
    }
    void start(Resume resume, int idleMs) {
        resume_ = std::move(resume);
        idleMs_ = idleMs;
        thread_ = std::thread([this] { run(); });
    }
    // False when stopped: the caller closes the connection.
    bool park(std::shared_ptr<Connection> c) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || epoll_ < 0 || !thread_.joinable())
            return false;
        const int fd = c->socket();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
            return false;
        // The thread sleeps without a deadline while nothing is parked.
        if (parked_.empty())
            wake();
        parked_[fd] = {std::move(c), Clock::now() + std::chrono::milliseconds(idleMs_)};
        return true;
    }
    // Closes what is parked; nothing is parked or resumed after.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        wake();
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [fd, p] : parked_)
            closeSocket(fd);
        parked_.clear();
    }

private:
    struct Parked {
        std::shared_ptr<Connection> conn;
        Clock::time_point until;
    };
    void wake() {
        const std::uint64_t one = 1;
        if (wake_ >= 0)
            (void)!::write(wake_, &one, sizeof one);
    }
    // Until the first parked connection's keep-alive time ends; none when nothing is parked.
    int timeoutMs() const {
        if (parked_.empty())
            return -1;
        auto first = parked_.begin()->second.until;
        for (const auto& [fd, p] : parked_)
            first = std::min(first, p.until);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
    }
    static void closeSocket(int fd) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    void run() {
        epoll_event events[64];
        int timeout = -1;
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 64, timeout);
            std::vector<std::shared_ptr<Connection>> ready;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopped_)
                    return;
                for (int i = 0; i < n; ++i) {
                    const int fd = events[i].data.fd;
                    if (fd == wake_) {
                        std::uint64_t count;
                        (void)!::read(wake_, &count, sizeof count);
                        continue;
                    }
                    auto it = parked_.find(fd);
                    if (it == parked_.end())
                        continue;
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    ready.push_back(std::move(it->second.conn));
                    parked_.erase(it);
                }
                const auto now = Clock::now();
                for (auto it = parked_.begin(); it != parked_.end();)
                    if (it->second.until <= now) {
                        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
                        closeSocket(it->first);
                        it = parked_.erase(it);
                    } else {
                        ++it;
                    }
                timeout = timeoutMs();
            }
            for (auto& c : ready)
                resume_(std::move(c));
        }
    }
    int epoll_;
    int wake_; // wakes the thread: a first connection parked, or stopping
    int idleMs_ = 2000;
    Resume resume_;
    std::mutex mutex_;
    std::map<int, Parked> parked_;
    bool stopped_ = false;
    std::thread thread_;
};

// The connection the current worker serves (httplib's hooks do not name it).
thread_local Connection* current = nullptr;

Response desktopTokenRefusal() {
    return Response::error(401, "DESKTOP_TOKEN",
                           "This request did not come from the Velmora Vuvove application. "
                           "Restart the application and try again.");
}

Response noRoute(const std::string& method, const std::string& path) {
    return Response::error(404, "NO_ROUTE",
                           "This version of the service has nothing at " + method + " " + path +
                               ". Update Velmora Vuvove or tell your administrator.");
}

Response tooLarge() {
    return Response::error(413, "TOO_LARGE", "The request is too large.");
}

void fill(httplib::Response& res, const Response& r) {
    res.status = r.status;
    res.set_content(r.body, r.contentType);
}

} // namespace

// httplib's server with our own connection loop: a deadline for each request head, and the
// desktop token, route and declared length checked before any body is read.
class GuardedServer : public httplib::Server {
public:
    std::function<void(Connection&, httplib::Request&)> vet;
    std::atomic<Workers*> workers{nullptr};
    std::atomic<bool> stopping{false};
    int headMs = 5000;

    // httplib listens with a backlog of 5: a burst of clients would wait a second for the
    // handshake to be retried. Listening again on the same socket widens it.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

    void startParking() {
        parking.start(
            [this](std::shared_ptr<Connection> c) {
                Workers* w = workers.load();
                if (!w) {
                    finish(*c);
                    return;
                }
                w->enqueue([this, c] { serve(c); });
            },
            static_cast<int>(keep_alive_timeout_sec_ * 1000));
    }
    Parking parking;

private:
    bool process_and_close_socket(socket_t sock) override {
        return serve(std::make_shared<Connection>(sock, static_cast<int>(read_timeout_sec_ * 1000),
                                                  static_cast<int>(write_timeout_sec_ * 1000)));
    }

    // Answers the connection's requests while they come; parks it between them.
    bool serve(const std::shared_ptr<Connection>& c) {
        Connection& conn = *c;
        current = &conn;
        bool ok = true;
        while (svr_sock_ != INVALID_SOCKET) {
            const Connection::Next next = conn.awaitRequest(workers.load(), stopping);
            if (next == Connection::Next::Park && parking.park(c)) {
                current = nullptr;
                return true;
            }
            if (next != Connection::Next::Ready)
                break;
            conn.beginRequest(headMs);
            bool closed = false;
            const bool last = ++conn.served >= keep_alive_max_count_;
            ok =
                process_request(conn, last, closed, [&](httplib::Request& req) { vet(conn, req); });
            if (!ok || closed || conn.mustClose || last)
                break;
        }
        finish(conn);
        return ok;
    }

    static void finish(Connection& conn) {
        if (conn.mustClose)
            conn.closeGently();
        current = nullptr;
        ::shutdown(conn.socket(), SHUT_RDWR);
        ::close(conn.socket());
    }
};

struct HttpServer::Impl {
    GuardedServer server;
    std::atomic<bool> listenDone{false};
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
        return desktopTokenRefusal();
    std::shared_lock<std::shared_mutex> gate(context_.gate());
    req.service = &context_;
    req.clinicRef = context_.clinic();
    std::vector<std::string> segments = splitPath(rawTarget);
    const Router::Route* route = context_.router.match(req.method, segments, req.params);
    if (!route)
        return noRoute(req.method, req.path);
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
        audit::Scope acting(req.caller ? &*req.caller : nullptr, req.remoteAddr);
        return route->handler(req);
    } catch (const HttpError& e) {
        return Response::error(e.status, e.code, e.message());
    } catch (const Json::type_error& e) {
        // A field of the request of another kind than the handler reads.
        logLine("request " + req.method + " " + req.path + " refused: " + e.what());
        return Response::error(400, "INVALID_FIELD",
                               "A field of the request holds the wrong kind of value.");
    } catch (const DbError& e) {
        logLine("request " + req.method + " " + req.path + " failed: " + e.what());
        // The transaction went with the connection: nothing of this request is written.
        if (e.unreachable())
            return Response::error(503, "DATABASE_UNREACHABLE", kUnreachableSentence);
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

void HttpServer::vet(Connection& conn, httplib::Request& hreq) const {
    auto refuse = [&](Response r) {
        conn.refusal = std::move(r);
        conn.mustClose = true; // the body, if any, stays unread
        hreq.set_header("Connection", "close");
    };
    conn.headRead(kJsonBodyLimit);
    if (!crypto::equal(hreq.get_header_value("x-desktop-token"), token()))
        return refuse(desktopTokenRefusal());
    std::map<std::string, std::string> params;
    const Router::Route* route = context_.router.match(
        hreq.method, splitPath(hreq.target.empty() ? hreq.path : hreq.target), params);
    if (!route)
        return refuse(noRoute(hreq.method, hreq.path));
    const std::string length = hreq.get_header_value("Content-Length");
    const bool chunked =
        hreq.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    if (hreq.has_header("Content-Length")) {
        if (length.empty() || length.size() > 18 ||
            length.find_first_not_of("0123456789") != std::string::npos)
            return refuse(Response::error(400, "BAD_REQUEST",
                                          "The request's Content-Length is not a number."));
        if (std::stoull(length) > route->maxBody)
            return refuse(tooLarge());
    } else if (!chunked) {
        // Without a length or chunks a request has no body: nothing is waited for.
        hreq.set_header("Content-Length", "0");
    }
    // httplib reads no body of a GET or HEAD: bytes sent after such a head would be taken for
    // the next request on the connection. It is answered, and the connection then closed.
    if ((hreq.method == "GET" || hreq.method == "HEAD") &&
        (chunked || hreq.get_header_value("Content-Length") != "0")) {
        conn.mustClose = true;
        hreq.set_header("Connection", "close");
    }
    conn.headRead(route->maxBody);
}

// httplib splits a multipart form into its parts and keeps no body: the parts are joined
// again, so that a handler reads the form it was sent.
static void joinForm(Request& req, const httplib::MultipartFormDataMap& parts) {
    std::string boundary;
    auto clashes = [&] {
        for (const auto& [name, part] : parts)
            if (part.content.find(boundary) != std::string::npos)
                return true;
        return false;
    };
    do
        boundary = "velmora-form-" + crypto::randomHex(16);
    while (clashes());
    std::string body;
    for (const auto& [name, part] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (!part.filename.empty())
            body += "; filename=\"" + part.filename + "\"";
        body += "\r\n";
        if (!part.content_type.empty())
            body += "Content-Type: " + part.content_type + "\r\n";
        body += "\r\n" + part.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    req.body = std::move(body);
    req.headers["content-type"] = "multipart/form-data; boundary=" + boundary;
}

int HttpServer::start() {
    auto& s = impl_->server;
    s.new_task_queue = [&s] {
        auto* w = new Workers(16);
        s.workers = w;
        return w;
    };
    s.headMs = std::max(50, std::atoi(context_.config.env("VELMORA_HTTP_HEAD_MS", "5000").c_str()));
    s.vet = [this](Connection& conn, httplib::Request& req) { vet(conn, req); };
    std::size_t largest = kJsonBodyLimit;
    for (const auto& r : context_.router.all())
        largest = std::max(largest, r.maxBody);
    s.set_payload_max_length(largest);
    // Small replies go out at once, not held back waiting for the client's acknowledgement.
    s.set_tcp_nodelay(true);
    // Short, so stopping never waits long on an idle keep-alive connection.
    s.set_keep_alive_timeout(2);
    // Connections take turns request by request (parked between them), so one may serve
    // many requests without keeping others waiting.
    s.set_keep_alive_max_count(10000);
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
        req.remoteAddr = hreq.remote_addr;
        if (req.body.empty() && !hreq.files.empty())
            joinForm(req, hreq.files);
        Response res = handle(req, hreq.target.empty() ? hreq.path : hreq.target);
        hres.status = res.status;
        for (const auto& [k, v] : res.headers)
            hres.set_header(k, v);
        // The body moves into the reply (set_content would copy it): as set_content does, the
        // one Content-Type is the reply's own.
        hres.headers.erase("Content-Type");
        hres.set_header("Content-Type", res.contentType);
        hres.body = std::move(res.body);
    };
    // A request refused on its head is answered before its body is read.
    s.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (!current || !current->refusal)
            return httplib::Server::HandlerResponse::Unhandled;
        fill(res, *current->refusal);
        return httplib::Server::HandlerResponse::Handled;
    });
    s.set_expect_100_continue_handler([](const httplib::Request&, httplib::Response& res) {
        if (!current || !current->refusal)
            return 100;
        fill(res, *current->refusal);
        return res.status;
    });
    // Failures that httplib answers itself (too large, unreadable) get a JSON reply too.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        if (current)
            current->mustClose = true; // the request may be half read
        const bool large = res.status == 413 || (current && current->overLimit);
        fill(res, large ? tooLarge()
                        : Response::error(res.status, "BAD_REQUEST",
                                          "The service could not read the request."));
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
    s.widenBacklog();
    s.startParking();
    thread_ = std::thread([this] {
        impl_->server.listen_after_bind();
        impl_->listenDone = true;
    });
    return port_;
}

void HttpServer::stop() {
    if (thread_.joinable()) {
        impl_->server.stopping = true;
        impl_->server.parking.stop();
        // httplib drops a stop that comes before its loop has begun: ask until it ends.
        while (!impl_->listenDone) {
            impl_->server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread_.join();
    }
}

} // namespace svc
