#include "core/http_server.h"

#include "core/audit.h"

#include "core/crypto.h"
#include "core/db.h"
#include "core/log.h"
#include "core/module.h"
#include "json_decode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <string_view>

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
using Ms = std::chrono::milliseconds;

// The worker threads, which also tell how many requests are waiting for one.
// The worker that went idle last takes the next job: a run of requests one at a time (an
// import's batches) stays on one thread, whose allocator arena and caches are warm, instead of
// going round all of them and growing each arena to a batch's size.
class Workers {
public:
    explicit Workers(std::size_t n) : slots_(n) {
        for (std::size_t i = 0; i < n; ++i)
            threads_.emplace_back([this, i] { run(slots_[i]); });
    }
    ~Workers() { shutdown(); }
    void enqueue(std::function<void()> fn) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            Slot* slot = idle_.back();
            idle_.pop_back();
            slot->job = std::move(fn);
            lock.unlock();
            slot->wake.notify_one();
            return;
        }
        jobs_.push_back(std::move(fn));
    }
    // Runs what is queued, then ends the threads.
    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        for (auto& slot : slots_)
            slot.wake.notify_one();
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }
    std::size_t waiting() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size();
    }

private:
    struct Slot {
        std::condition_variable wake;
        std::function<void()> job;
    };
    void run(Slot& slot) {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                } else if (stop_) {
                    return;
                } else {
                    idle_.push_back(&slot);
                    slot.wake.wait(lock, [&] { return stop_ || slot.job; });
                    if (!slot.job) {
                        std::erase(idle_, &slot);
                        continue; // stopping: what is queued still runs
                    }
                    job = std::move(slot.job);
                    slot.job = nullptr;
                }
            }
            job();
        }
    }
    mutable std::mutex mutex_;
    std::deque<Slot> slots_;
    std::vector<Slot*> idle_; // the last one to go idle at the back
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const char* reason(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

constexpr std::size_t kHeadLimit = 64 * 1024;
// A request or reply past this leaves its thread's buffers to be let go.
constexpr std::size_t kLarge = 256 * 1024;
// A body past this also leaves the allocator trimmed: the pages a request of several MB made
// (its text, its JSON value, the stored text) would otherwise stay with its thread. A large
// reply alone does not: its text is mapped apart and given back when freed, and a list's
// reply (the visit queue's, 1 MB and more) trimmed each time made its next one slower.
constexpr std::size_t kHuge = 1024 * 1024;
constexpr std::size_t kBlock = 64 * 1024;
// Chunked bodies carry some framing beyond what the route takes.
constexpr std::size_t kChunkFraming = 64 * 1024;

} // namespace

// A request's head as it arrived: what is checked before its body is read.
struct HttpServer::Head {
    std::string method, target, path;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of the name, as httplib takes it.
    const std::string* header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (equalsNoCase(k, name))
                return &v;
        return nullptr;
    }

    // The request line and the header lines, split as httplib splits them; false when the
    // request line is not one.
    bool parse(std::string_view text) {
        const auto eol = text.find('\n');
        if (eol == std::string_view::npos || eol == 0 || text[eol - 1] != '\r')
            return false;
        std::string_view line = text.substr(0, eol - 1);
        const auto a = line.find(' ');
        const auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
            return false;
        method = std::string(line.substr(0, a));
        target = std::string(line.substr(a + 1, b - a - 1));
        const std::string_view version = line.substr(b + 1);
        if (method.empty() || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0"))
            return false;
        path = percentDecode(target.substr(0, target.find('?')), false);
        std::size_t at = eol + 1;
        while (at < text.size()) {
            auto end = text.find('\n', at);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view l = text.substr(at, end - at);
            at = end + 1;
            if (l.empty() || l.back() != '\r')
                continue; // a line without CRLF is skipped
            l.remove_suffix(1);
            while (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
                l.remove_suffix(1);
            const auto colon = l.find(':');
            if (colon == std::string_view::npos)
                continue;
            std::string_view v = l.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                v.remove_prefix(1);
            if (!v.empty())
                headers.emplace_back(std::string(l.substr(0, colon)), std::string(v));
        }
        return true;
    }
};

// What the head allows: refused at once, or the body to wait for.
struct HttpServer::Verdict {
    std::optional<Response> refusal;
    enum class Body { None, Length, Chunked } body = Body::None;
    std::uint64_t length = 0;
    std::size_t maxBody = kJsonBodyLimit;
    bool closeAfter = false; // a body on a GET or HEAD
};

namespace {

// When a connection's next request must have come, or be whole.
struct Limits {
    int headMs = 5000; // the whole head
    int gapMs = 2000;  // between two bytes of a head or body
    int bodyMs = 120000;
    int idleMs = 2000; // keep-alive, between requests
};

using Vet = std::function<HttpServer::Verdict(const HttpServer::Head&)>;

// One client connection. Its requests are collected away from the workers, byte by byte as
// they come (a head, then the body its head announces); a worker is given only a request
// that is whole, and reads it from memory.
class Connection : public httplib::Stream {
public:
    Connection(int sock, const Limits& limits, int writeTimeoutMs)
        : sock_(sock), limits_(limits), writeTimeoutMs_(writeTimeoutMs) {
        headStart_ = lastByte_ = Clock::now();
    }

    enum class State { Idle, Head, Body, Whole, Refused, Closed };
    State state() const { return state_; }

    // Reads what has arrived without waiting, and takes it into the request.
    State collect(const Vet& vet) {
        thread_local char buf[kBlock];
        while (state_ == State::Idle || state_ == State::Head || state_ == State::Body) {
            ssize_t n;
            do
                n = ::recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            if (n == 0 && (state_ == State::Body || (state_ == State::Head && !head_.empty()))) {
                // The client stopped sending mid-request: it still reads its answer.
                refuse(
                    Response::error(400, "BAD_REQUEST", "The request ended before it was whole."));
                break;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                state_ = State::Closed;
                break;
            }
            if (n < 0)
                break;
            feed(buf, static_cast<std::size_t>(n), vet);
        }
        // A request is half here: acknowledge it now. A client with Nagle's algorithm on (the
        // application's) sends a body only once its head is acknowledged, and an acknowledgement
        // left to the system's delay costs each such request 40 ms.
        if (state_ == State::Head || state_ == State::Body) {
            int one = 1;
            ::setsockopt(sock_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        return state_;
    }

    // When the connection is closed if nothing more arrives.
    Clock::time_point deadline() const {
        switch (state_) {
        case State::Idle:
            return lastByte_ + Ms(limits_.idleMs);
        case State::Head:
            return std::min(headStart_ + Ms(limits_.headMs), lastByte_ + Ms(limits_.gapMs));
        case State::Body:
            return std::min(bodyStart_ + Ms(limits_.bodyMs), lastByte_ + Ms(limits_.gapMs));
        default:
            return Clock::now();
        }
    }

    // The refusal of a head, written without waiting (it is small), the connection then
    // closed for writing.
    void sendRefusal() {
        const Response& r = verdict_.refusal ? *verdict_.refusal : Response();
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
                          "\r\nConnection: close\r\nContent-Type: " + r.contentType +
                          "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" +
                          r.body;
        (void)!::send(sock_, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(sock_, SHUT_WR);
    }

    // The request is answered: the next one begins with what came after it.
    void nextRequest(const Vet& vet) {
        ready_.clear();
        readAt_ = 0;
        head_.clear();
        if (head_.capacity() > 16 * 1024)
            head_.shrink_to_fit();
        verdict_ = {};
        state_ = State::Idle;
        lastByte_ = Clock::now();
        std::string rest = std::move(carry_);
        carry_.clear();
        if (!rest.empty())
            feed(rest.data(), rest.size(), vet);
    }

    const HttpServer::Verdict& verdict() const { return verdict_; }

    // Stream, for httplib: the whole request is in memory.
    bool is_readable() const override { return !ready_.empty(); }
    bool is_writable() const override { return poll(POLLOUT, writeTimeoutMs_) > 0; }
    ssize_t read(char* ptr, size_t size) override {
        if (ready_.empty())
            return 0;
        const std::string& front = ready_.front();
        const std::size_t n = std::min(size, front.size() - readAt_);
        std::memcpy(ptr, front.data() + readAt_, n);
        readAt_ += n;
        if (readAt_ == front.size()) {
            ready_.pop_front(); // a large body is let go block by block as it is read
            readAt_ = 0;
        }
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

    // Waits up to ms for bytes; 0 when none came.
    int poll(short events, int timeoutMs) const {
        pollfd p{sock_, events, 0};
        int r;
        do
            r = ::poll(&p, 1, timeoutMs);
        while (r < 0 && errno == EINTR);
        return r;
    }

    std::size_t served = 0; // requests answered on this connection
    bool mustClose = false; // answered, then closed after what the client still sends is read
    bool large = false;     // this request or its reply was large
    bool huge = false;      // its body was past kHuge

private:
    void feed(const char* p, std::size_t n, const Vet& vet) {
        if (n == 0)
            return;
        lastByte_ = Clock::now();
        if (state_ == State::Idle) {
            state_ = State::Head;
            headStart_ = lastByte_;
        }
        if (state_ == State::Head) {
            const std::size_t before = head_.size();
            head_.append(p, n);
            const std::size_t end = headEnd(head_, before < 2 ? 0 : before - 2);
            if (end == std::string::npos) {
                if (head_.size() > kHeadLimit)
                    refuse(Response::error(431, "HEAD_TOO_LARGE",
                                           "The request's headers are too long."));
                return;
            }
            std::string rest = head_.substr(end);
            head_.resize(end);
            withCrLf(head_);
            beginBody(vet);
            p = rest.data();
            n = rest.size();
            if (state_ == State::Body)
                takeBody(p, n);
            else if (state_ == State::Whole)
                carry_.append(p, n);
            return;
        }
        if (state_ == State::Body)
            takeBody(p, n);
        else if (state_ == State::Whole)
            carry_.append(p, n);
    }

    // Where the head ends (past its empty line), its lines ended by CRLF or a bare LF as
    // HTTP/1.1 readers take them; npos while it has not come.
    static std::size_t headEnd(const std::string& text, std::size_t from) {
        for (auto at = text.find('\n', from); at != std::string::npos;
             at = text.find('\n', at + 1)) {
            if (at + 1 < text.size() && text[at + 1] == '\n')
                return at + 2;
            if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n')
                return at + 3;
        }
        return std::string::npos;
    }

    // A head's bare LF line ends made CRLF, as httplib reads them.
    static void withCrLf(std::string& head) {
        bool bare = false;
        for (std::size_t i = 0; i < head.size() && !bare; ++i)
            bare = head[i] == '\n' && (i == 0 || head[i - 1] != '\r');
        if (!bare)
            return;
        std::string out;
        out.reserve(head.size() + 64);
        for (std::size_t i = 0; i < head.size(); ++i) {
            if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
                out.push_back('\r');
            out.push_back(head[i]);
        }
        head = std::move(out);
    }

    void refuse(Response r) {
        verdict_.refusal = std::move(r);
        state_ = State::Refused;
        ready_.clear();
        head_.clear();
        carry_.clear();
    }

    void beginBody(const Vet& vet) {
        HttpServer::Head head;
        if (!head.parse(head_)) {
            refuse(Response::error(400, "BAD_REQUEST", "The service could not read the request."));
            return;
        }
        verdict_ = vet(head);
        if (verdict_.refusal) {
            auto r = std::move(*verdict_.refusal);
            refuse(std::move(r));
            return;
        }
        ready_.push_back(std::move(head_));
        head_.clear();
        using Body = HttpServer::Verdict::Body;
        if (verdict_.body == Body::None ||
            (verdict_.body == Body::Length && verdict_.length == 0)) {
            state_ = State::Whole;
            return;
        }
        state_ = State::Body;
        bodyStart_ = Clock::now();
        bodyLeft_ = verdict_.length;
        bodyRead_ = 0;
        chunk_ = ChunkAt::Size;
        line_.clear();
        large = verdict_.length > kLarge;
        huge = verdict_.length > kHuge;
        // The client waits to be told to send its body.
        const std::string* expect = head.header("Expect");
        if (expect && *expect == "100-continue") {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            (void)!::send(sock_, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }

    void append(const char* p, std::size_t n) {
        while (n > 0) {
            if (ready_.size() < 2 || ready_.back().size() >= kBlock) {
                ready_.emplace_back();
                ready_.back().reserve(kBlock);
            }
            std::string& b = ready_.back();
            const std::size_t take = std::min(n, kBlock - b.size());
            b.append(p, take);
            p += take;
            n -= take;
        }
    }

    void takeBody(const char* p, std::size_t n) {
        if (verdict_.body == HttpServer::Verdict::Body::Length) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, bodyLeft_));
            append(p, take);
            bodyLeft_ -= take;
            if (bodyLeft_ == 0) {
                state_ = State::Whole;
                carry_.append(p + take, n - take);
            }
            return;
        }
        // Chunked: sizes, data and the closing line, framed as httplib reads them.
        std::size_t i = 0;
        while (i < n && state_ == State::Body) {
            if (chunk_ == ChunkAt::Data) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(n - i, bodyLeft_));
                i += take;
                bodyLeft_ -= take;
                if (bodyLeft_ == 0)
                    chunk_ = ChunkAt::DataEnd;
                continue;
            }
            const char c = p[i++];
            line_.push_back(c);
            if (line_.size() > 1024) {
                refuse(Response::error(400, "BAD_REQUEST", "The request's chunks are malformed."));
                return;
            }
            if (c != '\n')
                continue;
            if (chunk_ == ChunkAt::Size) {
                char* endp = nullptr;
                errno = 0;
                const unsigned long long size = std::strtoull(line_.c_str(), &endp, 16);
                if (endp == line_.c_str() || errno == ERANGE) {
                    refuse(
                        Response::error(400, "BAD_REQUEST", "The request's chunks are malformed."));
                    return;
                }
                bodyLeft_ = size;
                chunk_ = size == 0 ? ChunkAt::Last : ChunkAt::Data;
                if (bodyRead_ + size > verdict_.maxBody + kChunkFraming) {
                    refuse(tooLarge());
                    return;
                }
                bodyRead_ += size;
                large = large || bodyRead_ > kLarge;
                huge = huge || bodyRead_ > kHuge;
            } else if (line_ != "\r\n") {
                refuse(Response::error(400, "BAD_REQUEST", "The request's chunks are malformed."));
                return;
            } else if (chunk_ == ChunkAt::DataEnd) {
                chunk_ = ChunkAt::Size;
            } else { // the empty line after the last chunk
                append(p, i);
                state_ = State::Whole;
                carry_.append(p + i, n - i);
                line_.clear();
                return;
            }
            line_.clear();
        }
        append(p, i);
        if (state_ == State::Body && bodyRead_ + line_.size() > verdict_.maxBody + kChunkFraming)
            refuse(tooLarge());
    }

    static Response tooLarge() {
        return Response::error(413, "TOO_LARGE", "The request is too large.");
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

    enum class ChunkAt { Size, Data, DataEnd, Last };

    int sock_;
    const Limits limits_;
    int writeTimeoutMs_;
    State state_ = State::Head; // a new connection's first request has begun
    Clock::time_point headStart_, lastByte_, bodyStart_;
    std::string head_;
    HttpServer::Verdict verdict_;
    std::deque<std::string> ready_; // the whole request: its head, then its body in blocks
    std::size_t readAt_ = 0;
    std::string carry_; // what came after the request: the start of the next
    std::uint64_t bodyLeft_ = 0, bodyRead_ = 0;
    ChunkAt chunk_ = ChunkAt::Size;
    std::string line_;
};

// One thread waits on every connection that has no whole request yet: it accepts new ones,
// collects their requests as the bytes come and hands a worker each request that is whole.
// A connection that keeps a limit waiting is closed; a refused one is answered here, and
// what its client still sends is read and dropped for a moment, so that the refusal reaches
// it rather than a reset connection.
class Loop {
public:
    using Ready = std::function<void(std::shared_ptr<Connection>)>;

    Loop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC)) {
        add(wake_);
    }
    ~Loop() {
        stop();
        if (epoll_ >= 0)
            ::close(epoll_);
        if (wake_ >= 0)
            ::close(wake_);
    }

    // quiet: run on the loop's thread once requests stop coming for a second.
    void start(int listenFd, Limits limits, int writeTimeoutMs, Vet vet, Ready ready,
               std::function<void()> quiet) {
        quiet_ = std::move(quiet);
        listen_ = listenFd;
        limits_ = limits;
        writeTimeoutMs_ = writeTimeoutMs;
        vet_ = std::move(vet);
        ready_ = std::move(ready);
        ::fcntl(listen_, F_SETFL, ::fcntl(listen_, F_GETFL) | O_NONBLOCK);
        add(listen_);
        thread_ = std::thread([this] { run(); });
    }

    const Vet& vet() const { return vet_; }
    const Limits& limits() const { return limits_; }

    // Takes a connection back from a worker: to wait for its next request, to answer its
    // refusal, or to read what its client still sends before it is closed. False once
    // stopped (the caller closes it).
    bool adopt(std::shared_ptr<Connection> c) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return false;
        incoming_.push_back(std::move(c));
        wakeUp();
        return true;
    }

    // Closes every connection here and the listening socket; nothing is handed on after.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_)
                return;
            stopped_ = true;
        }
        wakeUp();
        if (thread_.joinable())
            thread_.join();
        for (auto& [fd, e] : conns_)
            closeSocket(fd);
        conns_.clear();
        for (auto& c : incoming_)
            closeSocket(c->socket());
        incoming_.clear();
        if (listen_ >= 0) {
            ::shutdown(listen_, SHUT_RDWR);
            ::close(listen_);
            listen_ = -1;
        }
    }

    static void closeSocket(int fd) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

private:
    struct Entry {
        std::shared_ptr<Connection> conn;
        bool draining = false;
        Clock::time_point until{}; // draining: closed then
    };

    void add(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (epoll_ >= 0 && fd >= 0)
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    void wakeUp() {
        const std::uint64_t one = 1;
        if (wake_ >= 0)
            (void)!::write(wake_, &one, sizeof one);
    }
    void forget(int fd) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        conns_.erase(fd);
    }
    static void drain(Entry& e) {
        e.draining = true;
        e.until = Clock::now() + Ms(200);
    }

    // Acts on what the connection's state now is.
    void settle(int fd, Entry& e) {
        switch (e.conn->state()) {
        case Connection::State::Whole: {
            auto c = std::move(e.conn);
            forget(fd);
            worked_ = true;
            lastWork_ = Clock::now();
            ready_(std::move(c));
            return;
        }
        case Connection::State::Refused:
            e.conn->sendRefusal();
            drain(e);
            return;
        case Connection::State::Closed:
            forget(fd);
            closeSocket(fd);
            return;
        default:
            return;
        }
    }

    void accept() {
        for (;;) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return; // EAGAIN, or out of descriptors: tried again on the next wake
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            conns_[fd] = {std::make_shared<Connection>(fd, limits_, writeTimeoutMs_)};
            add(fd);
        }
    }

    void run() {
        epoll_event events[128];
        int timeout = -1;
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 128, timeout);
            std::vector<std::shared_ptr<Connection>> adopted;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopped_)
                    return;
                adopted.swap(incoming_);
            }
            if (!adopted.empty())
                lastWork_ = Clock::now();
            for (auto& c : adopted) {
                const int fd = c->socket();
                Entry& e = conns_[fd];
                e.conn = std::move(c);
                add(fd);
                if (e.conn->mustClose) { // answered: read what still comes, then close
                    ::shutdown(fd, SHUT_WR);
                    drain(e);
                } else {
                    settle(fd, e);
                }
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_) {
                    std::uint64_t count;
                    (void)!::read(wake_, &count, sizeof count);
                    continue;
                }
                if (fd == listen_) {
                    accept();
                    continue;
                }
                auto it = conns_.find(fd);
                if (it == conns_.end())
                    continue;
                Entry& e = it->second;
                if (e.draining) {
                    thread_local char sink[kBlock];
                    const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                        forget(fd);
                        closeSocket(fd);
                    }
                    continue;
                }
                e.conn->collect(vet_);
                settle(fd, e);
            }
            // Limits: the connections past theirs are closed; the wait lasts until the next.
            const auto now = Clock::now();
            auto next = Clock::time_point::max();
            for (auto it = conns_.begin(); it != conns_.end();) {
                const auto until =
                    it->second.draining ? it->second.until : it->second.conn->deadline();
                if (until <= now) {
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
                    closeSocket(it->first);
                    it = conns_.erase(it);
                } else {
                    next = std::min(next, until);
                    ++it;
                }
            }
            if (worked_ && now - lastWork_ >= Ms(kQuietMs)) {
                worked_ = false;
                if (quiet_)
                    quiet_();
            } else if (worked_) {
                next = std::min(next, lastWork_ + Ms(kQuietMs));
            }
            timeout = next == Clock::time_point::max()
                          ? -1
                          : static_cast<int>(std::clamp<long long>(
                                std::chrono::duration_cast<Ms>(next - now).count() + 1, 1, 60000));
        }
    }

    int epoll_;
    int wake_; // new work from the workers, or stopping
    int listen_ = -1;
    Limits limits_;
    int writeTimeoutMs_ = 120000;
    Vet vet_;
    Ready ready_;
    std::function<void()> quiet_;
    static constexpr int kQuietMs = 1000;
    bool worked_ = false; // a request was handed on since the last quiet moment
    Clock::time_point lastWork_{};
    std::map<int, Entry> conns_; // the loop thread's alone
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> incoming_;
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

// httplib parses and answers each whole request on a worker; the event loop above feeds it.
class GuardedServer : public httplib::Server {
public:
    Loop loop;
    std::unique_ptr<Workers> workers;
    std::atomic<bool> stopping{false};

    // httplib listens with a backlog of 5: a burst of clients would wait a second for the
    // handshake to be retried. Listening again on the same socket widens it.
    int listenSocket() {
        ::listen(svr_sock_, SOMAXCONN);
        return svr_sock_.exchange(INVALID_SOCKET); // the loop owns it from now
    }
    int keepAliveMs() const { return static_cast<int>(keep_alive_timeout_sec_ * 1000); }
    int writeTimeoutMs() const { return static_cast<int>(write_timeout_sec_ * 1000); }

    std::function<void()> onQuiet; // run on a worker

    void quiet() {
        if (!stopping && workers && onQuiet)
            workers->enqueue(onQuiet);
    }

    void hand(std::shared_ptr<Connection> c) {
        if (stopping || !workers) {
            Loop::closeSocket(c->socket());
            return;
        }
        workers->enqueue([this, c = std::move(c)] { serve(c); });
    }

private:
    // Answers the connection's whole requests; between them it waits a moment for the next
    // (unless others wait for a worker) and then goes back to the loop.
    void serve(const std::shared_ptr<Connection>& c) {
        Connection& conn = *c;
        const Vet& vet = loop.vet();
        for (;;) {
            current = &conn;
            bool closed = false;
            const bool last = ++conn.served >= keep_alive_max_count_;
            const bool ok = process_request(conn, last, closed,
                                            [&](httplib::Request& req) { prepare(conn, req); });
            current = nullptr;
            if (conn.large) {
                conn.large = false;
                // What a large body or reply took goes back to the system, not kept for this
                // thread alone (by its decoder, or by the allocator). The allocator is trimmed
                // after a body of more than 1 MB only: trimmed after each one of 256 KB, a
                // run of them (an import's batches) took their pages back from the system each
                // time, most of its system time.
                json_decode::releaseKept();
                if (conn.huge)
                    ::malloc_trim(0);
                conn.huge = false;
            }
            if (!ok || closed || last || stopping) {
                if (!conn.mustClose) {
                    Loop::closeSocket(conn.socket());
                    return;
                }
                break;
            }
            if (conn.mustClose)
                break;
            conn.nextRequest(vet);
            for (int slice = 0; slice < 4 && conn.state() == Connection::State::Idle && !stopping;
                 ++slice) {
                const bool others = workers->waiting() > 0;
                if (conn.poll(POLLIN, others ? 0 : 5) != 0)
                    conn.collect(vet);
                else if (others)
                    break;
            }
            if (conn.state() != Connection::State::Whole)
                break;
        }
        if (!loop.adopt(c))
            Loop::closeSocket(conn.socket());
    }

    // The head's verdict, told to httplib before it reads the body from memory.
    static void prepare(Connection& conn, httplib::Request& req) {
        const HttpServer::Verdict& v = conn.verdict();
        using Body = HttpServer::Verdict::Body;
        if (v.body == Body::None && !req.has_header("Content-Length"))
            req.set_header("Content-Length", "0");
        // httplib reads no body of a GET or HEAD: the connection is closed after the reply.
        if (v.closeAfter) {
            conn.mustClose = true;
            req.set_header("Connection", "close");
        }
        // The body is here already: the client was told to send it.
        req.headers.erase("Expect");
        if (v.body == Body::Length && !req.is_multipart_form_data())
            req.body.reserve(static_cast<std::size_t>(v.length));
    }
};

struct HttpServer::Impl {
    GuardedServer server;
    bool started = false;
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

HttpServer::Verdict HttpServer::vet(const Head& head) const {
    Verdict v;
    auto refuse = [&v](Response r) {
        v.refusal = std::move(r);
        return v;
    };
    const std::string* desktop = head.header("x-desktop-token");
    if (!crypto::equal(desktop ? *desktop : std::string(), token()))
        return refuse(desktopTokenRefusal());
    std::map<std::string, std::string> params;
    const Router::Route* route = context_.router.match(head.method, splitPath(head.target), params);
    if (!route)
        return refuse(noRoute(head.method, head.path));
    v.maxBody = route->maxBody;
    // httplib would inflate a compressed body with no bound of its own.
    if (const std::string* e = head.header("Content-Encoding"); e && !equalsNoCase(*e, "identity"))
        return refuse(
            Response::error(415, "BAD_REQUEST", "The service takes request bodies uncompressed."));
    if (const std::string* t = head.header("Transfer-Encoding")) {
        if (!equalsNoCase(*t, "chunked"))
            return refuse(Response::error(400, "BAD_REQUEST",
                                          "The request's Transfer-Encoding is not supported."));
        v.body = Verdict::Body::Chunked;
    }
    if (const std::string* length = head.header("Content-Length")) {
        if (length->empty() || length->size() > 18 ||
            length->find_first_not_of("0123456789") != std::string::npos)
            return refuse(Response::error(400, "BAD_REQUEST",
                                          "The request's Content-Length is not a number."));
        const std::uint64_t n = std::stoull(*length);
        if (n > route->maxBody)
            return refuse(tooLarge());
        if (v.body != Verdict::Body::Chunked) { // chunks win over a length, as httplib reads
            v.body = Verdict::Body::Length;
            v.length = n;
        }
    }
    // Without a length or chunks a request has no body: nothing is waited for.
    v.closeAfter = (head.method == "GET" || head.method == "HEAD") &&
                   (v.body == Verdict::Body::Chunked || v.length != 0);
    return v;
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
    Limits limits;
    auto ms = [this](const char* name, const char* fallback, int least) {
        return std::max(least, std::atoi(context_.config.env(name, fallback).c_str()));
    };
    limits.headMs = ms("VELMORA_HTTP_HEAD_MS", "5000", 50);
    limits.gapMs = ms("VELMORA_HTTP_GAP_MS", "2000", 20);
    std::size_t largest = kJsonBodyLimit;
    for (const auto& r : context_.router.all())
        largest = std::max(largest, r.maxBody);
    s.set_payload_max_length(largest);
    // Short, so stopping never waits long on an idle keep-alive connection.
    s.set_keep_alive_timeout(2);
    limits.idleMs = s.keepAliveMs();
    // Connections take turns request by request (back in the loop between them), so one may
    // serve many requests without keeping others waiting.
    s.set_keep_alive_max_count(10000);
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
        // httplib's request is done with its body: it moves, not copied.
        req.body = std::move(const_cast<std::string&>(hreq.body));
        req.remoteAddr = hreq.remote_addr;
        if (req.body.empty() && !hreq.files.empty())
            joinForm(req, hreq.files);
        Response res = handle(req, hreq.target.empty() ? hreq.path : hreq.target);
        if (current && (req.body.size() > kLarge || res.body.size() > kLarge))
            current->large = true;
        if (current && req.body.size() > kHuge)
            current->huge = true;
        hres.status = res.status;
        for (const auto& [k, v] : res.headers)
            hres.set_header(k, v);
        // The body moves into the reply (set_content would copy it): as set_content does, the
        // one Content-Type is the reply's own.
        hres.headers.erase("Content-Type");
        hres.set_header("Content-Type", res.contentType);
        hres.body = std::move(res.body);
    };
    // Failures that httplib answers itself (unreadable) get a JSON reply too.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        if (current)
            current->mustClose = true; // the request may be half read
        fill(res, res.status == 413 ? tooLarge()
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
    s.workers = std::make_unique<Workers>(16);
    // After work, what the page caches and the allocator keep goes back to the system.
    s.onQuiet = [this] {
        {
            std::shared_lock<std::shared_mutex> gate(context_.gate());
            if (auto clinic = context_.clinic())
                clinic->db.releaseIdleMemory();
            context_.serviceDb.releaseIdleMemory();
        }
        ::malloc_trim(0);
    };
    s.loop.start(
        s.listenSocket(), limits, s.writeTimeoutMs(), [this](const Head& h) { return vet(h); },
        [&s](std::shared_ptr<Connection> c) { s.hand(std::move(c)); }, [&s] { s.quiet(); });
    impl_->started = true;
    return port_;
}

void HttpServer::stop() {
    auto& s = impl_->server;
    if (!impl_->started)
        return;
    impl_->started = false;
    s.stopping = true;
    s.loop.stop();
    s.workers->shutdown();
}

} // namespace svc
