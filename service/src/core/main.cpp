// velmora-service: the local service. Commands arrive as JSON lines on standard input;
// replies and events leave as JSON lines on standard output.
#include "core/log.h"
#include "core/service.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A command running on its own thread; done is set when its reply is out.
struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// Whether another service holds the data folder now (the service itself takes the lock for
// good when it starts).
bool folderInUse(const std::string& dataDir) {
    if (dataDir.empty())
        return false;
    const int fd = ::open((dataDir + "/service.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// `velmora-service --move-to-server --host H --database D --user U [--port P] [--schema S]
// [--sslmode M] [--ca-file F]` (or `--join-server ... --code C`, or `--make-join-code
// [--minutes N]`, or `--remove-computer ID-OR-NAME`, or `--list-computers`, or
// `--change-database-password`): the one command, run on the data folder of VELMORA_DATA_DIR
// with the application closed. The secrets come on standard input, never on the command line:
// one JSON line {"wrapKey": ..., "password": ...} ("newPassword" for the change). Events and the
// reply are printed as JSON lines; the exit status is 0 when it worked.
int runOnce(int argc, char** argv, const std::function<void(const svc::Json&)>& write) {
    const std::string mode = argv[1];
    svc::Json args = {{"cmd", mode == "--move-to-server"             ? "moveToServer"
                              : mode == "--join-server"              ? "joinServer"
                              : mode == "--remove-computer"          ? "removeComputer"
                              : mode == "--list-computers"           ? "listComputers"
                              : mode == "--change-database-password" ? "changeDatabasePassword"
                                                                     : "makeJoinCode"}};
    const std::map<std::string, std::string> keys =
        mode == "--make-join-code" ? std::map<std::string, std::string>{{"--minutes", "minutes"}}
        : mode == "--list-computers" || mode == "--change-database-password"
            ? std::map<std::string, std::string>{}
            : std::map<std::string, std::string>{{"--host", "host"},
                                                 {"--port", "port"},
                                                 {"--database", "database"},
                                                 {"--user", "user"},
                                                 {"--schema", "schema"},
                                                 {"--sslmode", "sslmode"},
                                                 {"--ca-file", "caFile"},
                                                 {"--code", "code"},
                                                 {"--computer-name", "computerName"}};
    if (mode == "--remove-computer") {
        if (argc != 3) {
            std::cerr << "velmora-service: --remove-computer takes the computer's id or name\n";
            return 2;
        }
        args["computer"] = argv[2];
    }
    for (int i = mode == "--remove-computer" ? argc : 2; i < argc; ++i) {
        auto it = keys.find(argv[i]);
        if (it == keys.end() || i + 1 >= argc) {
            std::cerr << "velmora-service: unknown or incomplete option " << argv[i] << "\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (it->second == "port" || it->second == "minutes") {
            try {
                std::size_t used = 0;
                args[it->second] = std::stoi(value, &used);
                if (used != value.size())
                    args[it->second] = value;
            } catch (const std::exception&) {
                args[it->second] = value; // refused by the command with its sentence
            }
        } else {
            args[it->second] = value;
        }
    }
    if (folderInUse(svc::Config::fromEnvironment().dataDir)) {
        std::cerr << svc::kFolderInUse << "\n";
        return 1;
    }
    std::string line;
    std::getline(std::cin, line);
    svc::Json secrets = svc::Json::parse(line, nullptr, false);
    if (!secrets.is_object() || !secrets.contains("wrapKey")) {
        std::cerr << "velmora-service: give {\"wrapKey\": ..., \"password\": ...} on standard "
                     "input\n";
        return 2;
    }
    if (secrets.contains("password"))
        args["password"] = secrets["password"];
    if (secrets.contains("newPassword"))
        args["newPassword"] = secrets["newPassword"];
    svc::Service service(svc::Config::fromEnvironment(), write);
    svc::Json start = {{"id", 1}, {"cmd", "start"}, {"wrapKey", secrets["wrapKey"]}};
    if (mode == "--join-server")
        start["forJoin"] = true;
    svc::Json started = service.handle(start);
    secrets = nullptr;
    write(started);
    int status = started.value("ok", false) ? 0 : 1;
    if (status == 0) {
        args["id"] = 2;
        svc::Json reply = service.handle(args);
        args = nullptr;
        write(reply);
        if (!reply.value("ok", false)) {
            std::cerr << reply.value("error", "") << "\n";
            status = 1;
        }
    } else {
        std::cerr << started.value("error", "") << "\n";
    }
    service.stop();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Everything the service makes is for this user alone.
    ::umask(077);
    // A large block (a body, a reply, a long text) is mapped on its own and given back when
    // freed: left to grow its threshold, the allocator would carve such blocks out of each
    // thread's heap, which then stays at its largest.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    std::ios::sync_with_stdio(false);
    // Standard output has one writer: nothing else may flush it behind the writer's lock.
    std::cin.tie(nullptr);
    std::cerr.tie(nullptr);
    std::mutex outMutex;
    auto write = [&](const svc::Json& line) {
        std::string text = line.dump(-1, ' ', false, svc::Json::error_handler_t::replace);
        text.push_back('\n');
        std::lock_guard<std::mutex> lock(outMutex);
        svc::writeAll(1, text);
    };
    if (argc > 1) {
        const std::string mode = argv[1];
        if (mode != "--move-to-server" && mode != "--join-server" && mode != "--make-join-code" &&
            mode != "--remove-computer" && mode != "--list-computers" &&
            mode != "--change-database-password") {
            std::cerr << "velmora-service: unknown option " << mode << "\n";
            return 2;
        }
        return runOnce(argc, argv, write);
    }
    svc::Service service(svc::Config::fromEnvironment(), write);

    // Commands run side by side (a backup must not hold up a status question); the
    // service orders those that change its state.
    std::list<Running> running;
    auto reap = [&running](std::size_t keep) {
        for (auto it = running.begin(); it != running.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        while (running.size() > keep) {
            running.front().thread.join();
            running.pop_front();
        }
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        if (!svc::nestingWithin(line)) {
            svc::logLine("ignored an input line nested too deeply");
            continue;
        }
        svc::Json command;
        try {
            command = svc::Json::parse(line);
        } catch (const std::exception&) {
            svc::logLine("ignored an input line that is not JSON");
            continue;
        }
        if (!command.is_object()) {
            svc::logLine("ignored an input line that is not a JSON object");
            continue;
        }
        if (command.value("cmd", svc::Json()) == "shutdown") {
            reap(0);
            write(service.handle(command));
            break;
        }
        if (command.value("cmd", svc::Json()) == "start") {
            // Inline, so that commands sent after it find the service started.
            write(service.handle(command));
            continue;
        }
        reap(64);
        Running r;
        try {
            r.thread = std::thread([&service, &write, command, done = r.done] {
                write(service.handle(command));
                done->store(true);
            });
            running.push_back(std::move(r));
        } catch (const std::system_error&) {
            // No thread to be had: the command still gets its one reply.
            write(service.handle(command));
        }
    }
    reap(0);
    service.stop();
    return 0;
}
