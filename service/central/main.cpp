// velmora-central: the central system of a network of organisations.
//   velmora-central --listen ADDRESS:PORT --cert FILE --key FILE --database URL
//                   [--seal-key FILE] [--platform ORGANIZATION]... [--schema NAME]
//   velmora-central --database URL [--seal-key FILE] --enrol ORGANIZATION INSTALLATION NAME
//   velmora-central --database URL --revoke DEVICE
//   velmora-central --database URL --list-computers [ORGANIZATION]
// The seal key (32 bytes, or 64 hex digits) seals the computers' secrets and second-factor
// keys in the database; every instance on one database is given the same one.
#include "central_server.h"

#include "access/central.h"
#include "access/central_store.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/service.h"
#include "modules/network/network_referral_figures.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

svc::crypto::Key sealKeyFrom(const std::string& path) {
    std::string text = readFile(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.size() == 64)
        if (auto raw = svc::crypto::fromHex(text))
            return svc::crypto::keyFrom(*raw);
    if (text.size() == 32)
        return svc::crypto::keyFrom(text);
    throw std::runtime_error("the seal key is 32 bytes or 64 hex digits: " + path);
}

// The collections the modules built into this program declare, as a service of this version
// declares them when it starts: a throw-away service with its in-process central system, in
// a folder of its own, removed after.
std::vector<svc::CentralCollection> builtInCollections() {
    namespace fs = std::filesystem;
    // The probe's clinic and central system stay in its folder, whatever this process was given.
    for (const char* name : {"VELMORA_CENTRAL_URL", "VELMORA_CENTRAL_DIR", "VELMORA_TEST_PG_URL",
                             "VELMORA_TEST_PG_URL_FILE", "VELMORA_TEST_CENTRAL_SEED"})
        ::unsetenv(name);
    std::string dir = (fs::temp_directory_path() / "velmora-central-XXXXXX").string();
    if (!::mkdtemp(dir.data()))
        throw std::runtime_error("cannot make a folder in " + fs::temp_directory_path().string());
    svc::Config config;
    config.dataDir = dir;
    config.appVersion = VELMORA_SERVICE_VERSION;
    std::string error;
    {
        svc::Service probe(config, [](const svc::Json&) {});
        const svc::Json started =
            probe.handle({{"id", 1}, {"cmd", "start"}, {"wrapKey", svc::crypto::randomHex(32)}});
        if (!started.value("ok", false))
            error = started.value("error", std::string("it did not start"));
        else // declared on first use rather than with the routes
            svc::network::figures::declare(svc::Central::of(*probe.context()).documents());
        probe.stop();
    }
    svc::Central::close();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!error.empty())
        throw std::runtime_error("the network's collections could not be read: " + error);
    return svc::declaredCentralCollections();
}

// httplib listens with a backlog of 5: a burst of computers would wait for the handshake to
// be retried. Listening again on the same socket widens it.
class Listener : public httplib::SSLServer {
public:
    using httplib::SSLServer::SSLServer;
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

int usage() {
    std::cerr << "usage: velmora-central --listen ADDRESS:PORT --cert FILE --key FILE "
                 "--database URL [--seal-key FILE] [--platform ORGANIZATION]...\n"
                 "       velmora-central --database URL --seal-key FILE --enrol ORGANIZATION "
                 "INSTALLATION NAME\n"
                 "       velmora-central --database URL --seal-key FILE --revoke DEVICE\n"
                 "       velmora-central --database URL --seal-key FILE --list-computers "
                 "[ORGANIZATION]\n"
                 "       velmora-central --database URL --seal-key FILE --platform ORGANIZATION "
                 "--make-platform-admin EMAIL\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string listen, cert, key, database, sealKeyPath, revoke, platformAdmin;
    std::vector<std::string> enrol;
    bool list = false;
    std::string listOf;
    svc::central::CentralServer::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--listen")
                listen = next();
            else if (a == "--cert")
                cert = next();
            else if (a == "--key")
                key = next();
            else if (a == "--database")
                database = next();
            else if (a == "--schema")
                options.schema = next();
            else if (a == "--seal-key")
                sealKeyPath = next();
            else if (a == "--platform")
                options.platformOrganizations.insert(next());
            else if (a == "--revoke")
                revoke = next();
            else if (a == "--make-platform-admin")
                platformAdmin = next();
            else if (a == "--list-computers") {
                list = true;
                if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
                    listOf = argv[++i];
            } else if (a == "--enrol") {
                for (int k = 0; k < 3; ++k)
                    enrol.push_back(next());
            } else
                return usage();
        } catch (const std::exception& e) {
            std::cerr << "velmora-central: " << e.what() << "\n";
            return usage();
        }
    }
    if (database.empty())
        return usage();
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any thread starts
    svc::setLogName("velmora-central");
    try {
        svc::crypto::init();
        options.database = database;
        if (!sealKeyPath.empty())
            options.sealKey = sealKeyFrom(sealKeyPath);
        else if (!key.empty())
            options.sealKey = svc::crypto::genericKey(readFile(key), "velmora-central seal");
        else
            throw std::runtime_error("give --seal-key FILE");
        const bool oneOff = !enrol.empty() || !revoke.empty() || list || !platformAdmin.empty();
        if (!oneOff) {
            const auto colon = listen.rfind(':');
            if (colon == std::string::npos || cert.empty() || key.empty())
                return usage();
            options.collections = builtInCollections();
        }
        svc::central::CentralServer server(options);
        // A platform organisation this database does not know would make no computer the
        // platform's, silently.
        for (const auto& org : options.platformOrganizations)
            if (!server.store().organization(org)) {
                std::cerr << "velmora-central: no organisation has the id " << org
                          << " given with --platform. Start the platform operator's computer "
                             "pointed at this server and sign in online there once, then give "
                             "its organisation's id (--list-computers shows it).\n";
                return 1;
            }
        if (!enrol.empty()) {
            std::cout << server.enrol(enrol[0], enrol[1], enrol[2]).dump() << std::endl;
            return 0;
        }
        if (!platformAdmin.empty()) {
            // The platform's first operator: an account of the platform's own organisation
            // made its super administrator.
            auto acc = server.store().accountByEmail(platformAdmin);
            if (!acc) {
                std::cerr << "No account has the e-mail " << platformAdmin << ".\n";
                return 1;
            }
            if (!options.platformOrganizations.count(acc->organizationId)) {
                std::cerr << "The account " << platformAdmin << " belongs to the organisation "
                          << acc->organizationId
                          << ", which is not the platform's: give --platform with the platform "
                             "organisation's id.\n";
                return 1;
            }
            acc->role = "PLATFORM_SUPER_ADMIN";
            server.store().putAccount(*acc);
            std::cout << platformAdmin
                      << " is the platform's super administrator now; sign in online again to "
                         "open the platform console."
                      << std::endl;
            return 0;
        }
        if (!revoke.empty()) {
            if (server.revoke(revoke)) {
                std::cout << "The computer " << revoke << " is removed." << std::endl;
                return 0;
            }
            std::cerr << "No computer has the id " << revoke
                      << ". --list-computers shows the computers and their ids.\n";
            return 1;
        }
        if (list) {
            const auto all = server.computers(listOf);
            if (all.empty())
                std::cout << (listOf.empty() ? std::string("No computer is registered.")
                                             : "No computer is registered with " + listOf + ".")
                          << std::endl;
            for (const auto& d : all)
                std::cout << d.id << "\t" << d.organizationId << "\t" << d.status << "\t"
                          << d.installationId << "\t" << d.name << "\n";
            std::cout.flush();
            return 0;
        }
        const auto colon = listen.rfind(':');
        const std::string host = listen.substr(0, colon);
        const int port = std::stoi(listen.substr(colon + 1));

        Listener http(cert.c_str(), key.c_str());
        if (!http.is_valid())
            throw std::runtime_error("the certificate or key cannot be read");
        // Bodies bounded; a client that stalls is dropped after a few seconds.
        http.set_payload_max_length(svc::kJsonBodyLimit);
        http.set_read_timeout(5, 0);
        http.set_write_timeout(5, 0);
        // A worker serves one connection at a time: an idle one is let go soon, so that the
        // computers waiting to connect get a worker.
        http.set_keep_alive_timeout(1);
        http.set_keep_alive_max_count(1000);
        // Small replies go at once instead of waiting on the client's delayed acknowledgement
        // (about 50 ms each): a command centre home makes some forty calls.
        http.set_tcp_nodelay(true);
        http.new_task_queue = [] { return new httplib::ThreadPool(64); };
        http.Post(R"(/v1/.*)", [&](const httplib::Request& req, httplib::Response& res) {
            svc::central::Headers headers;
            for (const auto& [name, value] : req.headers) {
                std::string lower = name;
                for (auto& ch : lower)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                headers[lower] = value;
            }
            const svc::Response r = server.handle(req.method, req.path, headers, req.body);
            res.status = r.status;
            res.set_content(r.body, r.contentType);
        });
        http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.status == 413)
                res.set_content(R"({"message":"The request is too large.","code":"TOO_LARGE"})",
                                "application/json");
            else if (res.status == 404 && res.body.empty())
                res.set_content(
                    R"({"message":"The central server has nothing here.","code":"NO_ROUTE"})",
                    "application/json");
        });
        const int bound =
            port == 0 ? http.bind_to_any_port(host) : (http.bind_to_port(host, port) ? port : -1);
        if (bound < 0)
            throw std::runtime_error("cannot listen on " + listen);
        http.widenBacklog();
        // SIGTERM and SIGINT stop it: waited for on a thread of its own, not in a handler.
        std::thread stopper([&http, signals] {
            int sig = 0;
            sigwait(&signals, &sig);
            http.stop();
        });
        stopper.detach();
        std::cout << "listening on " << host << ":" << bound << std::endl;
        svc::logLine("listening on " + host + ":" + std::to_string(bound));
        http.listen_after_bind();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velmora-central: " << e.what() << "\n";
        return 1;
    }
}
