// velmora-service: the local service. Commands arrive as JSON lines on standard input;
// replies and events leave as JSON lines on standard output.
#include "core/log.h"
#include "core/service.h"

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A command running on its own thread; done is set when its reply is out.
struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    // Everything the service makes is for this user alone.
    ::umask(077);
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
