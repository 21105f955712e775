// Mail to the clinic's SMTP server through libcurl: TLS from the first byte on 465, STARTTLS
// before the login on any other port, certificates checked.
#pragma once

#include <atomic>
#include <string>

namespace svc::mail {

struct Server {
    std::string host;
    long port = 587;
    std::string username;
    std::string password;
    bool implicitTls = false; // TLS from the first byte (port 465)
    std::string caFile;       // extra trusted certificates (tests); empty: the system's
    long connectSeconds = 15;
    long totalSeconds = 60;
};

struct Outcome {
    bool ok = false;
    // The server refused the recipient (5xx): trying again will not help.
    bool permanent = false;
    // What went wrong, with the server's own reply when it gave one.
    std::string error;
};

// Logs in and sends NOOP.
Outcome check(const Server& server, const std::atomic<bool>* stop = nullptr);
// Sends one message (headers and body, CRLF lines) from one address to another.
Outcome send(const Server& server, const std::string& from, const std::string& to,
             const std::string& message, const std::atomic<bool>* stop = nullptr);

struct Message {
    std::string fromName, fromEmail, to, subject, body;
    long long dateEpochMs = 0;
    std::string messageId; // without the angle brackets
};
// A text/plain UTF-8 message; non-ASCII names and subjects as RFC 2047 words.
std::string render(const Message& m);
// An RFC 2047 encoded word sequence, or the text itself when it is printable ASCII.
std::string headerWord(const std::string& text);
bool hasLineBreak(const std::string& text);

} // namespace svc::mail
