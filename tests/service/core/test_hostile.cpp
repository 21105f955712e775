// The real service program under hostile input and overlapping work: a burst of commands,
// input nested without end, clients that trickle or never finish, bodies too large to read,
// control characters in searches, refused clinics and the modes of what it writes.
#include "service_harness.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using harness::Json;

namespace {

// A plain TCP connection to the service, for requests no well-behaved client sends.
struct RawClient {
    // -1 stands for no connection: it is the value before the constructor runs and again after a
    // failed connect, and the destructor leaves it alone.
    int fd = -1;
    // Connects at once to the given port on the loopback address. A refused connection throws
    // nothing; it only leaves fd at -1, so a test sees it through fd or through a send that
    // returns false.
    explicit RawClient(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // The object owns its descriptor. Code that keeps many clients in a growing vector holds them
    // by pointer, because a copied RawClient would close the same descriptor a second time.
    ~RawClient() {
        if (fd >= 0)
            ::close(fd);
    }
    // Loops because the kernel may take only part of the bytes in one call. MSG_NOSIGNAL turns a
    // write to a closed connection into an error; without it SIGPIPE would end the whole test
    // program. An empty string sends nothing and returns true.
    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // What arrives within ms (until the reply's blank line, or the connection closes).
    std::string replyHead(int ms) {
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The
        // timeout applies to each recv, so a reply that comes in pieces can take longer in total.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string got;
        char buf[4096];
        // The whole text is searched each time, since the blank line may be split over two reads.
        // Bytes of the body that came in the same read stay in the result.
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero means the service closed the connection, a negative value means the timeout or
            // an error. Both end the wait, and what had arrived by then is returned, possibly an
            // empty string.
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
};

// Reads the number right after the nine characters of "HTTP/1.1 ". Text that does not begin that
// way gives 0, so 0 also stands for no reply at all, which the half-closed test expects for a
// client that sent nothing.
int statusOf(const std::string& head) {
    return head.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(head.c_str() + 9) : 0;
}

// Wraps inner in depth pairs of brackets: nested(2) is "[[1]]". The text is built flat, so the
// test itself does not recurse however deep the value is.
std::string nested(int depth, const std::string& inner = "1") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Reads the resident memory of a process, in kB, from the Linux /proc file system. The result is
// -1 when the file cannot be opened or has no VmRSS line.
long residentKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   5120 kB" loses its six-character label and the padding, and the
    // first word left, 5120, is the result.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

// Most tests start a service of their own, so that limits, folders and stderr belong to that test
// alone. The two members below are shared by the rows of tests that need no fresh process, and
// live until the test object goes.
class TestHostile : public QObject {
    Q_OBJECT

    std::unique_ptr<harness::Service> searched;
    std::unique_ptr<harness::Service> raw; // for requests sent byte for byte

    // Starts the shared service on first use and hands out the same one afterwards. Notes created
    // by one row are still there for the next, so tests that use it check statuses and not totals.
    harness::Service& rawService() {
        if (!raw) {
            raw = std::make_unique<harness::Service>();
            raw->start();
        }
        return *raw;
    }

private Q_SLOTS:
    // Writes 3000 commands in one go, without waiting for answers, and then checks that each id is
    // answered exactly once. Replies that were mixed together, lost or doubled would show up as a
    // broken line, a missing id or a count above one.
    void overlappingCommandsEachGetOneWholeReply() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        const char* cmds[] = {"updateStatus", "backupStatus", "updateCheck"};
        const int count = 3000;
        QByteArray burst;
        // Ids run from 100 to 3099 and the three commands take turns. That keeps the burst clear
        // of id 1, which the count below leaves out.
        for (int i = 0; i < count; ++i)
            burst += QByteArray::fromStdString(Json{{"id", 100 + i}, {"cmd", cmds[i % 3]}}.dump() +
                                               "\n");
        s.sendRaw(burst);
        // Counts replies by id, so the map's size is the number of different ids answered and each
        // value shows whether one was answered twice.
        std::map<long long, int> replies;
        QElapsedTimer t;
        t.start();
        // Kept outside the loop so that every line is looked at once, however many lines each pump
        // brings in.
        std::size_t seen = 0;
        while (static_cast<int>(replies.size()) < count && t.elapsed() < 120000) {
            s.pump(50);
            for (; seen < s.lines.size(); ++seen) {
                const Json& l = s.lines[seen];
                QVERIFY2(l.is_object(), l.dump().c_str()); // whole JSON objects only
                // Lines without a whole-number id are passed over: they are not answers to the
                // burst.
                if (l.contains("id") && l["id"].is_number_integer() && l["id"] != 1)
                    ++replies[l["id"].get<long long>()];
            }
        }
        QCOMPARE(static_cast<int>(replies.size()), count);
        // The size check alone would let a doubled reply or a foreign id through, so each entry is
        // checked for a count of one and for the range 100 to 3099.
        for (const auto& [id, n] : replies)
            QVERIFY2(n == 1 && id >= 100 && id < 100 + count, std::to_string(id).c_str());
        QVERIFY(s.shutdown());
    }

    // Two depths far beyond what a real command needs must be dropped, while 60 levels must still
    // work. The rows pin down both sides but not the exact limit.
    void inputNestedTooDeeplyIsIgnored_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("answered");
        QTest::newRow("id of 59,375 arrays")
            << QByteArray::fromStdString(R"({"id":)" + nested(59375) + R"(,"cmd":"updateStatus"})")
            << false;
        // Here the depth sits in a field beside an ordinary id and command, so the line has to be
        // dropped even though the parts needed to answer it are well formed.
        QTest::newRow("argument of 107,031 levels")
            << QByteArray::fromStdString(R"({"id":7,"cmd":"updateStatus","x":)" + nested(107031) +
                                         "}")
            << false;
        QTest::newRow("argument of 60 levels")
            << QByteArray::fromStdString(R"({"id":7,"cmd":"updateStatus","x":)" + nested(60) + "}")
            << true;
        // The 500 brackets are inside quotes, so the line is really one level deep and must be
        // answered. A depth count that ignored quotes would take it for 500 levels.
        QTest::newRow("brackets inside a text")
            << QByteArray::fromStdString(R"({"id":7,"cmd":"updateStatus","x":")" +
                                         std::string(500, '[') + R"("})")
            << true;
    }
    // Sends one raw line and then an ordinary command, and uses the second answer as proof that
    // the first line has been handled. That way a missing reply can be checked without waiting out
    // a timeout.
    void inputNestedTooDeeplyIsIgnored() {
        QFETCH(QByteArray, line);
        QFETCH(bool, answered);
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        s.sendRaw(line + "\n");
        // Lines are read in turn: once this is answered, the line before it was dealt with.
        Json after = s.command("backupStatus");
        QCOMPARE(after.value("ok", false), true);
        // An accepted line may still be answered a little after the later command, so its reply is
        // waited for. A dropped one is checked by looking at what has already arrived.
        if (answered)
            QCOMPARE(s.waitReply(7, 10000).value("ok", false), true);
        else
            QVERIFY(!s.replyTo(7));
        // The message on stderr must appear exactly when the line was dropped, so a line is
        // neither lost silently nor reported while being answered.
        QCOMPARE(s.stderrBytes.contains("nested too deeply"), !answered);
        QVERIFY(s.shutdown());
    }

    // The same limit has to hold on each route that parses a body, the sign-in and unlock ones
    // included. The row of 60 levels shows that ordinary nesting is still stored.
    void bodiesNestedTooDeeplyAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("status");
        QTest::newRow("record, 60,000 levels") << "/api/test/notes" << 60000 << 400;
        QTest::newRow("record, 60 levels") << "/api/test/notes" << 60 << 201;
        QTest::newRow("online sign-in, 100,000 levels")
            << "/api/desktop/auth/online-sign-in" << 100000 << 400;
        QTest::newRow("unlock, 100,000 levels") << "/api/desktop/auth/unlock" << 100000 << 400;
    }
    void bodiesNestedTooDeeplyAreRefused() {
        QFETCH(QString, path);
        QFETCH(int, depth);
        QFETCH(int, status);
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        // One body serves every path: the note route gets its title, the sign-in route an email.
        // The object itself adds one level to depth.
        const std::string body = R"({"title":"deep","email":"a@b.c","meta":)" + nested(depth) + "}";
        httplib::Client c("127.0.0.1", s.port);
        auto r =
            c.Post(path.toStdString(), {{"x-desktop-token", s.token}}, body, "application/json");
        // The result is empty when no reply came at all, for example because the process ended
        // while parsing, so this is checked before the status is read.
        QVERIFY(r);
        QCOMPARE(r->status, status);
        if (status == 400) {
            Json j = Json::parse(r->body);
            QCOMPARE(j.value("code", ""), std::string("BAD_JSON"));
            QCOMPARE(j.value("message", ""), std::string("The request body is nested too deeply."));
        }
        // Parsing that recurses once per level can use up the stack and take the process down, so
        // a plain request must still be answered afterwards.
        QCOMPARE(s.http("GET", "/api/test/notes").status, 200); // still serving
        QVERIFY(s.shutdown());
    }

    // 40 slow connections: some send their head a byte at a time, some one byte and then
    // nothing, some nothing at all. Meanwhile a normal request is answered at once, and each
    // slow one is closed at its limit: the head's whole time, or the time between bytes.
    void slowClientsHoldNoWorkerAndAreClosedAtTheirLimit() {
        // The trickling clients send every 200 ms, inside the 600 ms gap, so only the 1500 ms
        // limit on the whole head can close them. The quiet ones reach the gap limit first.
        const int headMs = 1500, gapMs = 600;
        harness::Service s;
        // The limits travel through the environment of the service process, so they have to be set
        // before start.
        s.extraEnv.insert("VELMORA_HTTP_HEAD_MS", QString::number(headMs));
        s.extraEnv.insert("VELMORA_HTTP_GAP_MS", QString::number(gapMs));
        QCOMPARE(s.start().value("ok", false), true);
        QCOMPARE(s.http("GET", "/api/test/notes").status, 200);
        // The client is held by pointer so that its descriptor stays open and unchanged while the
        // vector grows. closedMs stays -1 until the watching thread sees the close, and it is read
        // here only after that thread has been joined.
        struct Slow {
            std::unique_ptr<RawClient> client;
            int limitMs;
            qint64 closedMs = -1;
        };
        std::vector<Slow> slow;
        // One clock, started before the first connection, serves all 40 clients. The time taken to
        // open them is therefore part of each measured value, and the final check allows for it.
        QElapsedTimer since;
        since.start();
        for (int i = 0; i < 40; ++i) {
            // With 40 clients this gives 14 of kind 0 and 13 each of kinds 1 and 2.
            const int kind = i % 3; // trickles, one byte then quiet, silent
            slow.push_back({std::make_unique<RawClient>(s.port), kind == 0 ? headMs : gapMs});
            QVERIFY(slow.back().client->fd >= 0);
            if (kind == 1)
                QVERIFY(slow.back().client->send("P"));
        }
        // This request has a complete head but no Content-Length. It is sent while the slow
        // clients are open, and its reply is read after the timed requests.
        RawClient lengthless(s.port);
        QVERIFY(lengthless.send("POST /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: " +
                                s.token + "\r\nContent-Type: application/json\r\n\r\n"));
        // The trickling ones send a byte of their head every 200 ms (inside the gap).
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            // The text is 39 bytes long and has no closing blank line, so at one byte every 200 ms
            // it would take almost 8 seconds and still not be a finished head.
            const std::string head = "GET /api/test/notes HTTP/1.1\r\nHost: x\r\n";
            for (std::size_t at = 0; !stop; ++at) {
                // Steps of three pick exactly the clients of kind 0. The result of send is
                // ignored, because these connections are meant to be closed by the service while
                // the loop is still running.
                for (std::size_t i = 0; i < slow.size(); i += 3)
                    slow[i].client->send(head.substr(at % head.size(), 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        // Each slow one is watched for the moment the service closes it.
        std::thread watch([&] {
            // The poll list is built anew each round from the clients still open. A closed
            // descriptor stays readable, so leaving it in would make poll return at once every
            // time.
            while (!stop) {
                std::vector<pollfd> fds;
                for (auto& c : slow)
                    if (c.closedMs < 0)
                        fds.push_back({c.client->fd, POLLIN, 0});
                if (fds.empty())
                    break;
                ::poll(fds.data(), fds.size(), 20);
                for (const pollfd& p : fds)
                    if (p.revents)
                        for (auto& c : slow)
                            if (c.client->fd == p.fd) {
                                char b[64];
                                // Readable does not yet mean closed: the service may send a reply
                                // first. Bytes are read away, and only end of stream or an error
                                // sets the time. MSG_DONTWAIT keeps one client from holding up the
                                // others.
                                if (::recv(p.fd, b, sizeof b, MSG_DONTWAIT) <= 0)
                                    c.closedMs = since.elapsed();
                            }
            }
        });
        // Gives the service time to take in the slow connections, yet stays well under the 600 ms
        // gap, so the timed requests start while all of them are still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The slowest of the ten requests is what counts: a single one stuck behind a slow client
        // would be hidden by an average.
        qint64 worst = 0;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer t;
            t.start();
            const int status = s.http("GET", "/api/test/notes").status;
            worst = std::max(worst, t.elapsed());
            QCOMPARE(status, 200);
        }
        // A POST without a length has an empty body: answered, not waited on.
        QCOMPARE(statusOf(lengthless.replyHead(2000)), 400);
        // Waits 3000 ms, beyond the latest close that the check below accepts for the longer limit
        // (2500 ms), so both threads have seen everything they need before they are stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(headMs + 1500));
        // Both threads use the clients in slow, and one writes their close times, so both must
        // have ended before the results are read.
        stop = true;
        trickle.join();
        watch.join();
        QVERIFY2(worst < 100, std::to_string(worst).c_str());
        for (const Slow& c : slow) {
            const std::string seen =
                std::to_string(c.limitMs) + " ms limit, closed at " + std::to_string(c.closedMs);
            // For the 600 ms limit a close from 500 to 1599 ms passes, for 1500 ms one from 1400
            // to 2499. A client that was not closed still has -1 and fails the lower bound.
            QVERIFY2(c.closedMs >= c.limitMs - 100 && c.closedMs < c.limitMs + 1000, seen.c_str());
        }
        QCOMPARE(s.http("GET", "/api/test/notes").status, 200);
        QVERIFY(s.shutdown());
    }

    // Each row is a head whose body is not sent, apart from the size line of a first chunk, so the
    // status has to follow from the headers or that line. TOKEN is filled in by the test.
    void bodiesAreCheckedBeforeTheyAreRead_data() {
        QTest::addColumn<QString>("head");
        QTest::addColumn<int>("status");
        // This length is also over the upload limit, yet the answer is 401 and not 413: the
        // desktop token is checked before the size.
        QTest::newRow("100 MB without a desktop token")
            << "POST /api/test/files HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n"
            << 401;
        QTest::newRow("100 MB for a JSON route")
            << "POST /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n"
               "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n"
            << 413;
        QTest::newRow("100 MB for an upload route of 32 MB")
            << "POST /api/test/files HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n"
               "Content-Length: 104857600\r\n\r\n"
            << 413;
        // The chunk size is hexadecimal: 3000000 is 50331648 bytes, or 48 MB. A chunked body
        // announces no total, so the refusal has to come from the size line of the chunk.
        QTest::newRow("a chunk of 48 MB for a JSON route")
            << "POST /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n"
               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n3000000\r\n"
            << 413;
        // Only 20 bytes are announced, so no size limit applies and the refusal rests on the
        // encoding alone.
        QTest::newRow("a compressed body, which would be inflated without a bound")
            << "POST /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n"
               "Content-Type: application/json\r\nContent-Encoding: gzip\r\n"
               "Content-Length: 20\r\n\r\n"
            << 415;
        // A parser that stops at the first letter would read 12 here and wait for a body; the
        // whole value has to be a number.
        QTest::newRow("a length that is not a number")
            << "POST /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n"
               "Content-Length: 12abc\r\n\r\n"
            << 400;
    }
    void bodiesAreCheckedBeforeTheyAreRead() {
        QFETCH(QString, head);
        QFETCH(int, status);
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        RawClient c(s.port);
        // The head alone: the answer comes without the body being waited for.
        QVERIFY(c.send(head.replace("TOKEN", QString::fromStdString(s.token)).toStdString()));
        QCOMPARE(statusOf(c.replyHead(3000)), status);
        // The bound is 150 MB. It is taken after the reply, so memory set aside and filled for a
        // body of the announced size would count towards it.
        QVERIFY(residentKb(s.process.processId()) < 150 * 1024);
        QCOMPARE(s.http("GET", "/api/test/notes").status, 200);
        QVERIFY(s.shutdown());
    }

    // A chunked body sent in pieces with the next request behind it on the same connection,
    // and a body held back until the client is told to send it.
    void requestsAreFramedAsTheirBytesCome() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        // Reads until want has appeared count times and returns all that came. The count starts
        // over on the collected text each round, so a status line split between two reads is still
        // found.
        auto until = [](RawClient& c, const std::string& want, int count) {
            timeval tv{0, 100 * 1000};
            ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string got;
            char buf[4096];
            // At most 50 reads of up to 100 ms each, so a reply that does not come ends the wait
            // after about 5 seconds.
            for (int i = 0; i < 50; ++i) {
                std::size_t seen = 0;
                for (auto at = got.find(want); at != std::string::npos; at = got.find(want, at + 1))
                    ++seen;
                if (static_cast<int>(seen) >= count)
                    break;
                // A timeout gives a negative value and the loop tries again; zero means the
                // connection is closed and nothing more can come.
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n > 0)
                    got.append(buf, static_cast<std::size_t>(n));
                else if (n == 0)
                    break;
            }
            return got;
        };
        // Ends after a header line and without the blank line, so each request below can add its
        // own framing headers.
        const std::string head =
            "POST /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: " + s.token +
            "\r\nContent-Type: application/json\r\n";
        RawClient chunked(s.port);
        QVERIFY(chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n"));
        // The first chunk is announced as "a", ten bytes, which is the length of {"title":"
        // exactly. Sending byte by byte with pauses makes the service pick up in the middle of a
        // size line, a chunk and a line end.
        for (char ch : std::string("a\r\n{\"title\":\"\r\n")) {
            QVERIFY(chunked.send(std::string(1, ch)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Chunks of five and two bytes complete {"title":"chunk"} and the zero chunk ends it. The
        // GET follows in the same write, so bytes read past the end of the body must be kept for
        // the next request.
        QVERIFY(chunked.send("5\r\nchunk\r\n2\r\n\"}\r\n0\r\n\r\nGET /api/test/notes HTTP/1.1\r\n"
                             "Host: x\r\nx-desktop-token: " +
                             s.token + "\r\n\r\n"));
        const std::string replies = until(chunked, "HTTP/1.1 ", 2);
        QVERIFY2(replies.rfind("HTTP/1.1 201", 0) == 0, replies.c_str());
        // The search starts at 1 to pass the first status line, so the 200 has to belong to the
        // second request.
        QVERIFY2(replies.find("HTTP/1.1 200", 1) != std::string::npos, replies.c_str());

        RawClient held(s.port);
        QVERIFY(held.send(head + "Content-Length: 16\r\nExpect: 100-continue\r\n\r\n"));
        // The body is still held back here, so the only thing that can arrive is the interim
        // reply. replyHead stops at its blank line, which leaves the final reply for the read
        // below.
        const std::string go = held.replyHead(3000);
        QVERIFY2(go.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0) == 0, go.c_str());
        QVERIFY(held.send("{\"title\":\"held\"}"));
        const std::string created = until(held, "HTTP/1.1 ", 1);
        QVERIFY2(created.rfind("HTTP/1.1 201", 0) == 0, created.c_str());

        auto list = s.http("GET", "/api/test/notes");
        QCOMPARE(list.status, 200);
        // Two POSTs must give exactly two notes: a body split wrongly into requests would change
        // the total or lose one of the titles checked next.
        QCOMPARE(list.json().value("total", -1), 2);
        QVERIFY(list.body.find("\"chunk\"") != std::string::npos);
        QVERIFY(list.body.find("\"held\"") != std::string::npos);
        QVERIFY(s.shutdown());
    }

    // Sends a GET with a four-byte body. If those bytes were left on an open connection, the next
    // request there would begin with "null", so the reply must announce that the connection
    // closes.
    void aBodyOnAGetIsNotReadAsTheNextRequest() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        RawClient c(s.port);
        const std::string get =
            "GET /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: " + s.token +
            "\r\nContent-Type: application/json\r\n";
        QVERIFY(c.send(get + "Content-Length: 4\r\n\r\nnull"));
        const std::string head = c.replyHead(3000);
        QCOMPARE(statusOf(head), 200);
        QVERIFY(head.find("Connection: close") != std::string::npos);
        // The next request goes on a new connection, and is read as it was sent.
        QCOMPARE(s.http("GET", "/api/test/notes").status, 200);
        QVERIFY(s.shutdown());
    }

    // Lines ended by a bare LF are read as CRLF ones, the body after the empty line.
    void bareLineFeedsEndLines_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("a GET, every line bare")
            << "GET /api/test/notes HTTP/1.1\nHost: x\nx-desktop-token: TOKEN\n\n"
            << 200;
        // The length 14 is exactly {"title":"lf"}, so a body taken to start one byte early or late
        // would not parse.
        QTest::newRow("a POST with its body")
            << "POST /api/test/notes HTTP/1.1\nHost: x\nx-desktop-token: TOKEN\n"
               "Content-Type: application/json\nContent-Length: 14\n\n{\"title\":\"lf\"}"
            << 201;
        QTest::newRow("CRLF and LF mixed, the empty line bare")
            << "GET /api/test/notes HTTP/1.1\r\nHost: x\nx-desktop-token: TOKEN\r\n\n"
            << 200;
        QTest::newRow("the empty line CRLF after bare lines")
            << "GET /api/test/notes HTTP/1.1\nHost: x\nx-desktop-token: TOKEN\n\r\n"
            << 200;
        // The request line has no HTTP version. It must be refused as a bad request at once, which
        // also needs its bare line ends to be recognised.
        QTest::newRow("a broken request line, bare") << "GET /api/test/notes\nHost: x\n\n" << 400;
    }
    void bareLineFeedsEndLines() {
        QFETCH(QString, request);
        QFETCH(int, status);
        harness::Service& s = rawService();
        RawClient c(s.port);
        QVERIFY(c.send(request.replace("TOKEN", QString::fromStdString(s.token)).toStdString()));
        QElapsedTimer t;
        t.start();
        const std::string head = c.replyHead(3000);
        QVERIFY2(statusOf(head) == status, head.c_str());
        QVERIFY(t.elapsed() < 1000); // not the limit between two bytes
    }

    // A client that closes its writing side mid-request is told so before the connection
    // closes; one that closes it after nothing, or after a whole request, is not refused.
    void halfClosedRequestsAreAnswered_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("status");
        QTest::newRow("an unfinished request line") << "GET /api/test/no" << 400;
        QTest::newRow("headers that never end")
            << "GET /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n"
            << 400;
        // Only 8 of the 40 announced bytes are sent, so the missing part is known as soon as the
        // writing side closes.
        QTest::newRow("a body short of its length")
            << "POST /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n"
               "Content-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"title\""
            << 400;
        // The four-byte chunk is complete in itself; what is missing is the zero-size chunk that
        // ends a chunked body.
        QTest::newRow("a chunked body without its last chunk")
            << "POST /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n"
               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
               "4\r\n{\"a\"\r\n"
            << 400;
        QTest::newRow("a whole request")
            << "GET /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: TOKEN\r\n\r\n"
            << 200;
        // No request was begun, so none is refused: the expected 0 means that the connection
        // closes without a status line.
        QTest::newRow("nothing") << "" << 0;
    }
    void halfClosedRequestsAreAnswered() {
        QFETCH(QString, sent);
        QFETCH(int, status);
        harness::Service& s = rawService();
        RawClient c(s.port);
        QVERIFY(c.send(sent.replace("TOKEN", QString::fromStdString(s.token)).toStdString()));
        ::shutdown(c.fd, SHUT_WR);
        // The clock covers both the reply and the close that follows, and is checked once after
        // the two.
        QElapsedTimer t;
        t.start();
        const std::string head = c.replyHead(3000);
        QVERIFY2(statusOf(head) == status, head.c_str());
        if (status == 400)
            QVERIFY2(head.find("Connection: close") != std::string::npos, head.c_str());
        // Then the service closes the connection, at once.
        char byte;
        // If the service left the connection open, this recv would wait 3 seconds and the 1 second
        // check below would fail. The loop also reads away what is left of a reply body before the
        // close is seen.
        timeval tv{3, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (::recv(c.fd, &byte, 1, 0) > 0) {
        }
        QVERIFY(t.elapsed() < 1000);
        QCOMPARE(s.http("GET", "/api/test/notes").status, 200);
    }

    // The two stored titles are "abcdef" and "other". With the control characters gone, ab%00c
    // searches for abc and finds one, and a search of nothing but controls is empty and lists
    // both.
    void controlCharactersLeaveSearches_data() {
        QTest::addColumn<QString>("q");
        QTest::addColumn<int>("total");
        QTest::newRow("NUL inside three letters") << "ab%00c" << 1;
        QTest::newRow("NUL in a long search") << "abc%00def" << 1;
        QTest::newRow("controls only") << "%00%01%1F" << 2;
        QTest::newRow("tab inside two letters") << "a%09b" << 1;
    }
    void controlCharactersLeaveSearches() {
        QFETCH(QString, q);
        QFETCH(int, total);
        // The service and its two notes are made for the first row only. Later rows just search,
        // so the totals stay the same whatever the order.
        if (!searched) {
            searched = std::make_unique<harness::Service>();
            QCOMPARE(searched->start().value("ok", false), true);
            QCOMPARE(searched->http("POST", "/api/test/notes", {{"title", "abcdef"}}).status, 201);
            QCOMPARE(searched->http("POST", "/api/test/notes", {{"title", "other"}}).status, 201);
        }
        auto r = searched->http("GET", "/api/test/notes?q=" + q.toStdString());
        QCOMPARE(r.status, 200);
        // The default of -1 makes a reply without a total fail instead of passing for an empty
        // list.
        QCOMPARE(r.json().value("total", -1), total);
    }

    void refusedClinicLeavesNothingBehind() {
        QTemporaryDir dir;
        // Both services below get the same key, because the second one opens the data folder that
        // the first one wrote.
        std::string key = harness::randomWrapKey();
        {
            // The first service fills the folder and is shut down within this block, so two
            // processes do not hold the same data at once.
            harness::Service first(dir.path(), key);
            QCOMPARE(first.start().value("ok", false), true);
            QVERIFY(first.shutdown());
        }
        harness::Service s(dir.path(), key);
        s.knownClinics({"clinic-b"});
        QCOMPARE(s.start().value("ok", false), true);
        // Taken after the start, so whatever starting up creates is already in the list and any
        // difference later comes from the refused commands.
        const QStringList before =
            QDir(dir.path() + "/clinics").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The last id would climb out of the clinics folder if it were used as a path; it has to
        // be refused with the same code as a plain unknown one.
        for (const char* org : {"unknown-1", "unknown-2", "../unknown-3"}) {
            Json r = s.command("switchClinic", {{"organizationId", org}});
            // The default is true, so a reply that lacks ok fails the check as well.
            QCOMPARE(r.value("ok", true), false);
            QCOMPARE(r.value("code", ""), std::string("CLINIC_UNKNOWN"));
        }
        QCOMPARE(QDir(dir.path() + "/clinics").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 before);
        QVERIFY(QDir(dir.path() + "/tmp").isEmpty());
        // The open clinic still serves, and a known one still opens.
        QCOMPARE(s.http("GET", "/api/test/notes").status, 200);
        QCOMPARE(s.command("switchClinic", {{"organizationId", "clinic-b"}}).value("ok", false),
                 true);
        // The file that proves the clinic was opened has a different name when the tests run
        // against a database server.
        QVERIFY(QFile::exists(dir.path() + "/clinics/clinic-b/" +
                              (harness::onServer() ? "clinic.pg-test" : "clinic.db")));
        QVERIFY(s.shutdown());
    }

    void dataFolderIsPrivateAndLeftClosed() {
        QTemporaryDir dir;
        // The data goes into a subfolder, so the mode checked at the end is not the one
        // QTemporaryDir gave to its own folder.
        harness::Service s(dir.path() + "/data");
        QCOMPARE(s.start().value("ok", false), true);
        QCOMPARE(s.http("POST", "/api/test/notes", {{"title", "kept"}}).status, 201);
        // The walk below comes after the shutdown because SQLite removes a -wal file when the last
        // connection to its database closes properly.
        QVERIFY(s.shutdown());
        // Hidden entries are asked for explicitly; without that flag a dot file with wider rights
        // would go unnoticed.
        QDirIterator it(s.dataDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QStringList seen;
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
            const int mode = st.st_mode & 0777;
            // The mode must match exactly: 0700 for folders and 0600 for files. The message shows
            // it in octal, the way it is usually read.
            QVERIFY2(mode == (S_ISDIR(st.st_mode) ? 0700 : 0600),
                     qPrintable(path + " " + QString::number(mode, 8)));
            QVERIFY2(!path.endsWith("-wal"), qPrintable(path)); // every database closed
            seen << QDir(s.dataDir).relativeFilePath(path);
        }
        // Makes sure the walk really met the expected files; over an empty folder the loop above
        // would check nothing and pass.
        for (const char* expected : {"service.db", "central", "central/central.db", "clinics"})
            QVERIFY2(seen.contains(expected), expected);
        // The iterator lists what is inside the folder but not the folder itself, so its own mode
        // is checked separately.
        struct stat top {};
        QCOMPARE(::stat(s.dataDir.toLocal8Bit().constData(), &top), 0);
        QCOMPARE(top.st_mode & 0777, 0700u);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHostile)
#include "test_hostile.moc"
