// The HTTP API on 127.0.0.1: desktop token, bearer tokens, access checks and routing.
#pragma once

#include "core/core.h"

#include <memory>
#include <mutex>
#include <string>

namespace svc {

class ServiceContext;

class HttpServer {
public:
    explicit HttpServer(ServiceContext& context);
    ~HttpServer();

    // Binds a free port on 127.0.0.1 and serves on a thread pool; gives the port.
    int start();
    void stop();
    int port() const { return port_; }
    std::string token() const;
    // A new desktop token: requests with the old one are refused from now on.
    std::string rotateToken();

    // The whole pipeline for one request (also used by tests without sockets).
    Response handle(Request& request, const std::string& rawTarget);

    struct Head;
    struct Verdict;
    // Checks a request's head before its body is read: desktop token, route, length.
    Verdict vet(const Head& head) const;

private:
    ServiceContext& context_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    mutable std::mutex tokenMutex_;
    std::string token_;
};

} // namespace svc
