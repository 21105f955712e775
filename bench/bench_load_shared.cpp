// A hospital's computers on one PostgreSQL server: four local services open one clinic (a
// throw-away cluster started for the run), 32 clients on each (keep-alive connections) mix
// patient registrations, searches by name and profile reads for 30 s. Prints the operations a
// second of all together and of each service, the median and 99th percentile of the answers,
// those of the searches by name alone, and the processor time an operation costs the services,
// the server and the clients (so whether a rate fits the machine's cores, whatever its load).
// Run by hand: build/bench/bench_load_shared [seconds] [clients a service] [patients] [rate]
// A rate (operations a second of all together) paces the clients evenly, each answer timed from
// when its request was due, so a late one counts its wait; without it they go as fast as they can.
#include "bench_clinic.h"
#include "bench_engine.h"
#include "core/service.h"
#include "figures.h"
#include "service_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kWrapKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The clinic is filled with kFirst[i % 20] and kLast[(i / 20) % 20], so both name lists must keep
// at least twenty entries. The pairs repeat after 400 patients, and each surname goes to one
// patient in twenty: 1,000 of the default 20,000.
const char* kFirst[] = {"Amina", "Brian", "Carol", "David", "Esther", "Fred",  "Grace",
                        "Henry", "Irene", "John",  "Kevin", "Lydia",  "Moses", "Naomi",
                        "Oscar", "Peace", "Quinn", "Ruth",  "Simon",  "Teddy"};
const char* kLast[] = {"Nakato",  "Okello",     "Achieng",    "Mugisha", "Wanjiru",
                       "Kato",    "Namubiru",   "Ouma",       "Apio",    "Ssempa",
                       "Atim",    "Byaruhanga", "Kyomuhendo", "Lubega",  "Mutesi",
                       "Nsubuga", "Odongo",     "Tumusiime",  "Wasswa",  "Zawadi"};

// What a client needs to reach one service: its port and the two values sent as headers with each
// request.
struct Desk {
    int port = 0;
    std::string desktop, bearer;
};

// One thread's connection to one service. Each client thread builds its own, so the calls need no
// lock.
struct Client {
    httplib::Client http;
    httplib::Headers headers;
    explicit Client(const Desk& d) : http("127.0.0.1", d.port) {
        http.set_keep_alive(true);
        // A request's body is not held back waiting for the service's acknowledgement.
        http.set_tcp_nodelay(true);
        // A service that sends nothing for 30 s ends the request without a response, which post
        // and get report as status 0.
        http.set_read_timeout(30, 0);
        headers = {{"x-desktop-token", d.desktop}, {"authorization", "Bearer " + d.bearer}};
    }
    // Gives the HTTP status, or 0 when no response came. The id is written only for a 201 whose
    // body parses as a JSON object; otherwise the caller's string stays as it was. Parsing runs
    // with exceptions off, so a malformed body gives a discarded value, which is not an object.
    int post(const std::string& path, const svc::Json& body, std::string* id) {
        auto r = http.Post(path, headers, body.dump(), "application/json");
        if (r && r->status == 201 && id) {
            const auto j = svc::Json::parse(r->body, nullptr, false);
            if (j.is_object())
                *id = j.value("id", "");
        }
        return r ? r->status : 0;
    }
    int get(const std::string& path) {
        auto r = http.Get(path, headers);
        return r ? r->status : 0;
    }
};

// Takes its values from the caller's generator, so a given seed repeats the same patients. The
// phone number has ten digits: "07" followed by a number from 10000000 to 99999998.
svc::Json newPatient(std::mt19937& rng) {
    return {{"firstName", kFirst[rng() % std::size(kFirst)]},
            {"lastName", kLast[rng() % std::size(kLast)]},
            {"sex", rng() % 2 ? "M" : "F"},
            {"phone", "07" + std::to_string(10000000 + rng() % 89999999)}};
}

// The claims of a bearer token (its middle part), without its times.
harness::Json claimsOf(const std::string& token) {
    const QByteArray part = QByteArray::fromStdString(token).split('.').value(1);
    // The middle part of a token is URL-safe Base64, which the default decoding would not read
    // correctly where '-' or '_' occurs.
    harness::Json c = harness::Json::parse(
        QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding).toStdString(), nullptr, false);
    // The times belong to the first service's token. They are dropped so that the claims can be
    // handed to the other services' mintToken without them.
    c.erase("exp");
    c.erase("iat");
    return c;
}

// Processor milliseconds a process has spent, with those of its children that ended
// (a server's backends that closed); {} when it cannot be read.
struct Cpu {
    double ms = 0;
    int parent = 0;
};
// Reads /proc/<pid>/stat, where pid may also be "self" for this whole process with its threads. A
// process that has ended gives zero time and parent 0.
Cpu cpuOf(const std::string& pid) {
    std::ifstream f("/proc/" + pid + "/stat");
    std::string line;
    std::getline(f, line);
    // The second field is the program's name in brackets, and the name may itself hold spaces or
    // brackets. Splitting is only reliable after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    // Fields from the state on: state ppid ... utime(14) stime cutime cstime.
    std::vector<std::string> fields;
    std::string field;
    // close + 2 steps over the bracket and the space after it. A field is stored when the space
    // behind it is met, so the last one on the line is left out; it lies well beyond those used
    // here.
    for (char ch : line.substr(close + 2))
        if (ch == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(ch);
        }
    if (fields.size() < 15)
        return {};
    // The kernel counts these times in clock ticks. At 100 ticks a second a tick is 10 ms, so 250
    // ticks give 2,500 ms.
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    double t = 0;
    // The state is field 3 of the line and index 0 here, so field 14 (utime) is index 11 and field
    // 17 (cstime) is index 14. The parent's id, field 4, is index 1.
    for (std::size_t i = 11; i <= 14; ++i)
        t += std::atof(fields[i].c_str());
    return {t * tick, std::atoi(fields[1].c_str())};
}

// The server's processor time: the postmaster's and its children's, live or ended.
double serverCpu(int postmaster) {
    double t = cpuOf(std::to_string(postmaster)).ms;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') {
                const Cpu c = cpuOf(e->d_name);
                if (c.parent == postmaster)
                    t += c.ms;
            }
        closedir(d);
    }
    return t;
}

// Follows two files: "home", beside the URL file, names the cluster's directory, and the first
// line of data/postmaster.pid in it holds the process id. Gives 0 when either cannot be opened,
// and main then counts the server's time as 0.
int postmasterOf(const QString& urlFile) {
    QFile home(QFileInfo(urlFile).path() + "/home");
    if (!home.open(QIODevice::ReadOnly))
        return 0;
    QFile pid(QString::fromUtf8(home.readAll()).trimmed() + "/data/postmaster.pid");
    if (!pid.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(pid.readLine()).trimmed().toInt();
}

// Counts the calling thread alone, so both readings of a difference must be taken inside the
// thread being measured.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    BenchEngine engine(argc, argv);
    engine.requirePostgres();
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int perService = argc > 2 ? std::atoi(argv[2]) : 32;
    const int count = argc > 3 ? std::atoi(argv[3]) : 20000;
    const double rate = argc > 4 ? std::atof(argv[4]) : 0;
    if (!engine.start())
        return 1;

    // The first computer (this process) makes the clinic and fills it.
    BenchClinic first;
    if (!first.start())
        return 1;
    auto clinic = first.service().context()->clinic();
    // Writes the patients in transactions of 5,000, the last one cut short by std::min: 12,000
    // patients make two of 5,000 and one of 2,000. These ids are not collected, so the profile
    // reads below never ask for these patients by id.
    for (int start = 0; start < count; start += 5000)
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                char code[32], phone[32];
                std::snprintf(code, sizeof code, "PT-%06d", i + 1);
                std::snprintf(phone, sizeof phone, "07%08d", 10000000 + i);
                clinic->records.create(tx, "patients",
                                       {{"patientCode", code},
                                        {"firstName", kFirst[i % 20]},
                                        {"lastName", kLast[(i / 20) % 20]},
                                        {"sex", i % 2 ? "M" : "F"},
                                        {"phone", phone}});
            }
        });
    // Desk 0 is the service inside this process; the three started below take places 1 to 3. Later
    // code relies on this order, both for the claims of desks[0] and for done[0].
    std::vector<Desk> desks = {
        {first.port, first.token, first.api->accessToken.value_or(QString()).toStdString()}};

    // Three more computers open the same clinic on the server.
    const std::string org = clinic->organizationId;
    const QString mark = QString::fromStdString(clinic->folder) + "/clinic.pg-test";
    std::vector<std::unique_ptr<harness::Service>> others;
    for (int k = 0; k < 3; ++k) {
        auto s = std::make_unique<harness::Service>(QString(), kWrapKey);
        if (!s->start().value("ok", false)) {
            std::fprintf(stderr, "service %d did not start\n", k + 2);
            return 1;
        }
        // The other service gets a folder for the clinic under its own data directory, with a copy
        // of the first one's mark file, before switchClinic names the clinic.
        const QString folder = s->dataDir + "/clinics/" + QString::fromStdString(org);
        QDir().mkpath(folder);
        // QFile::copy does not overwrite, so a mark already there has to go first.
        QFile::remove(folder + "/clinic.pg-test");
        QFile::copy(mark, folder + "/clinic.pg-test");
        const harness::Json r = s->command("switchClinic", {{"organizationId", org}});
        if (!r.value("ok", false)) {
            std::fprintf(stderr, "service %d did not open the clinic: %s\n", k + 2,
                         r.dump().c_str());
            return 1;
        }
        // The desktop token may change with the clinic. When the reply carries none, the one from
        // the start is kept.
        s->token = r["result"].value("token", s->token);
        // The bearer token is minted by the service that will receive it, from the first desk's
        // claims, so the clients of the four services act under the same claims.
        desks.push_back({s->port, s->token, s->mintToken(claimsOf(desks[0].bearer))});
        // The Service objects stay owned here for the whole run, because their process ids are
        // read before and after it and they are shut down at the end. Desk holds only copies of
        // the port and tokens.
        others.push_back(std::move(s));
    }

    std::mutex idsMutex;
    // Ids that profile reads choose from, shared by the client threads under idsMutex. The list
    // only grows. It must not be empty when they start, since a read takes rng() % ids.size(). An
    // id registered through one service may be read through another.
    std::vector<std::string> ids;
    {
        // Registers up to 200 patients before the clock starts. The inner scope closes this extra
        // connection before the load begins.
        Client seed(desks[0]);
        std::mt19937 rng(7);
        for (int i = 0; i < 200; ++i) {
            std::string id;
            if (seed.post("/api/patients", newPatient(rng), &id) == 201)
                ids.push_back(id);
        }
    }
    if (ids.empty()) {
        std::fprintf(stderr, "no patient could be registered\n");
        return 1;
    }

    // With the defaults, 32 clients on each of four services make 128 threads.
    const int clients = perService * int(desks.size());
    std::atomic<bool> stop{false};
    std::atomic<long long> errors{0};
    // The per-client lists get their full number of slots before a thread starts, and each thread
    // writes only to its own slot. That is why they need no lock; growing the outer vectors during
    // the run would break this.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::vector<std::vector<double>> searches(static_cast<std::size_t>(clients));
    std::vector<std::vector<double>> registrations(static_cast<std::size_t>(clients));
    std::vector<long long> done(desks.size(), 0);
    std::vector<double> clientCpu(static_cast<std::size_t>(clients), 0.0);
    std::mutex doneMutex;
    const int postmaster = postmasterOf(engine.urlFile());
    // Covers the three services that run as processes of their own. The first one's time is part
    // of this process's figure and is separated from the clients' further down.
    const auto servicesCpu = [&] {
        double t = 0;
        for (auto& s : others)
            t += cpuOf(std::to_string(s->process.processId())).ms;
        return t;
    };
    // The starting readings are taken after the filling and the 200 registrations, so that work
    // does not enter the cost of an operation.
    const double selfBefore = cpuOf("self").ms, othersBefore = servicesCpu(),
                 serverBefore = postmaster ? serverCpu(postmaster) : 0;
    using Clock = std::chrono::steady_clock;
    // The time between two requests of one client. At 640 operations a second, 128 clients each
    // send one every 0.2 s. Without a rate it is zero and the due times are not used.
    const auto every = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(rate > 0 ? clients / rate : 0));
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // Clients are dealt out in turn: client 0 goes to service 0, client 5 to service 1.
            // Each service thus gets exactly perService of them.
            const std::size_t service = std::size_t(c) % desks.size();
            const double cpu0 = threadCpuMs();
            Client client(desks[service]);
            // A seed per client gives each its own sequence of names and choices.
            std::mt19937 rng(static_cast<unsigned>(c + 1));
            auto& mine = latencies[std::size_t(c)];
            auto& found = searches[std::size_t(c)];
            auto& made = registrations[std::size_t(c)];
            long long n = 0;
            // First requests are spread over one interval instead of coming together: with 128
            // clients and 0.2 s between requests, client 64 begins 0.1 s after the start.
            auto due = started + every * c / clients;
            for (; !stop; ++n) {
                if (rate > 0) {
                    std::this_thread::sleep_until(due);
                    // The run may have ended while this client slept. Leaving here also skips ++n,
                    // so an operation that was never sent is not counted.
                    if (stop)
                        break;
                }
                const auto t0 = rate > 0 ? due : Clock::now();
                // The schedule moves on by a fixed step, whatever the answer takes. With 0.2 s
                // between requests, an answer taking 0.5 s leaves the next request 0.3 s overdue:
                // it is sent at once, and those 0.3 s count in its time.
                due += every;
                int status = 0;
                const bool search = n % 3 == 1;
                // Operations rotate by n: 0 registers, 1 searches, 2 reads a profile, 3 registers
                // again, so each kind is about a third of the load.
                if (n % 3 == 0) {
                    std::string id;
                    status = client.post("/api/patients", newPatient(rng), &id);
                    if (status == 201) {
                        std::lock_guard<std::mutex> lock(idsMutex);
                        ids.push_back(id);
                    }
                } else if (search) {
                    const std::string name = kLast[rng() % std::size(kLast)];
                    status = client.get("/api/patients?limit=50&q=" + name);
                } else {
                    std::string id;
                    {
                        std::lock_guard<std::mutex> lock(idsMutex);
                        // The id is copied under the lock, as a push_back from another thread may
                        // move the strings. The request itself runs outside the lock, so clients
                        // do not wait for each other's answers.
                        id = ids[rng() % ids.size()];
                    }
                    status = client.get("/api/patients/" + id);
                }
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
                // Failed requests are timed as well; they stay in the percentiles and also count
                // as errors below.
                mine.push_back(ms);
                if (search)
                    found.push_back(ms);
                else if (n % 3 == 0)
                    made.push_back(ms);
                // Status 0, meaning no response, counts as an error along with anything outside
                // 200 to 299.
                if (status < 200 || status >= 300)
                    ++errors;
            }
            clientCpu[std::size_t(c)] = threadCpuMs() - cpu0;
            std::lock_guard<std::mutex> lock(doneMutex);
            // Clients of the same service add to the same element, hence the lock here but not for
            // the per-client lists.
            done[service] += n;
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The flag is looked at between operations, so a request already sent is still finished and
    // counted before join returns.
    stop = true;
    for (auto& th : threads)
        th.join();
    // Read after the joins, so the clients' work is complete, and before the services are shut
    // down, while their /proc entries still exist.
    const double selfMs = cpuOf("self").ms - selfBefore, othersMs = servicesCpu() - othersBefore,
                 serverMs = postmaster ? serverCpu(postmaster) - serverBefore : 0;
    double clientsMs = 0;
    for (double t : clientCpu)
        clientsMs += t;

    std::vector<double> all, byName, registered;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    for (const auto& l : searches)
        byName.insert(byName.end(), l.begin(), l.end());
    for (const auto& l : registrations)
        registered.insert(registered.end(), l.begin(), l.end());
    // sortedAt expects its list in ascending order, so the three merged lists are sorted before a
    // figure is taken.
    std::sort(registered.begin(), registered.end());
    std::sort(all.begin(), all.end());
    std::sort(byName.begin(), byName.end());
    std::printf("%zu services of %d clients on one PostgreSQL server, %d patients, %d s",
                desks.size(), perService, count, seconds);
    if (rate > 0)
        std::printf(", paced at %.0f operations a second", rate);
    std::printf("\n");
    std::printf("all: %zu operations, %.0f a second, %lld errors; p50 %.1f ms, p99 %.1f ms, "
                "worst %.1f ms\n",
                all.size(), double(all.size()) / seconds, errors.load(), sortedAt(all, 0.5),
                sortedAt(all, 0.99), sortedAt(all, 1.0));
    std::printf("search by name: %zu, median %.1f ms, p99 %.1f ms\n", byName.size(),
                sortedAt(byName, 0.5), sortedAt(byName, 0.99));
    std::printf("registration: %zu, median %.1f ms, p99 %.1f ms\n", registered.size(),
                sortedAt(registered, 0.5), sortedAt(registered, 0.99));
    for (std::size_t k = 0; k < done.size(); ++k)
        std::printf("service %zu: %.0f operations a second\n", k + 1, double(done[k]) / seconds);
    // The first service runs in this process beside the clients: its share is the rest.
    const double ops = double(std::max<std::size_t>(all.size(), 1));
    // The total cost gives the rate the cores could carry: at 2 ms an operation, 8 cores have
    // 8,000 ms a second to spend, so 4,000 operations a second.
    const double perOp = (selfMs + othersMs + serverMs) / ops;
    std::printf("processor per operation: services %.2f ms (the first %.2f, the others %.2f), "
                "server %.2f ms, clients %.2f ms; all %.2f ms, so %.0f a second on %ld cores\n",
                (selfMs - clientsMs + othersMs) / ops,
                (selfMs - clientsMs) / std::max(1.0, double(done[0])),
                othersMs / std::max(1.0, double(all.size()) - double(done[0])), serverMs / ops,
                clientsMs / ops, perOp,
                perOp > 0 ? 1000.0 * double(sysconf(_SC_NPROCESSORS_ONLN)) / perOp : 0.0,
                sysconf(_SC_NPROCESSORS_ONLN));
    for (auto& s : others)
        s->shutdown();
    // Exit code 2 marks a run that finished with failed requests; 1 is used above for a setup that
    // failed.
    return errors.load() == 0 ? 0 : 2;
}
