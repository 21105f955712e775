// velmora-service: the local service. Commands arrive as JSON lines on standard input;
// replies and events leave as JSON lines on standard output.
#include "core/log.h"
#include "core/service.h"

#include <csignal>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    std::mutex outMutex;
    auto write = [&](const svc::Json& line) {
        std::string text = line.dump(-1, ' ', false, svc::Json::error_handler_t::replace);
        std::lock_guard<std::mutex> lock(outMutex);
        std::cout << text << '\n' << std::flush;
    };
    svc::Service service(svc::Config::fromEnvironment(), write);

    // Commands run side by side (a backup must not hold up a status question); the
    // service orders those that change its state.
    std::list<std::thread> running;
    std::string line;
    bool shutdown = false;
    while (!shutdown && std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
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
            for (auto& t : running)
                t.join();
            running.clear();
            write(service.handle(command));
            shutdown = true;
            break;
        }
        if (command.value("cmd", svc::Json()) == "start") {
            // Inline, so that commands sent after it find the service started.
            write(service.handle(command));
            continue;
        }
        running.emplace_back([&service, &write, command] { write(service.handle(command)); });
        // Reap finished threads now and then; a few idle handles cost nothing.
        if (running.size() > 64) {
            running.front().join();
            running.pop_front();
        }
    }
    for (auto& t : running)
        t.join();
    service.stop();
    return 0;
}
