/*
 * Sends one mail, or tests a login, over SMTP with libcurl, and builds the text of the mail. check
 * and send each fill a Session and hand it to perform, which runs a single blocking transfer.
 * During it, callbacks feed the message to curl, watch the stop flag and note the server's first
 * refusal in that Session. perform turns the result into an Outcome that says whether another try
 * makes sense. render works apart from this and must come before send, which takes finished
 * message text.
 */
#include "modules/configuration/mail_smtp.h"

#include "core/request.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>

namespace svc::mail {
namespace {

struct Session {
    std::string lastVerb;    // the first word of the last command we sent, nothing more
    std::string refusal;     // the server's first 4xx or 5xx reply
    std::string refusedVerb; // the command it answered
    // Borrowed from send's caller, which outlives the blocking transfer; `sent` counts the bytes
    // already handed to curl.
    const std::string* upload = nullptr;
    std::size_t sent = 0;
    const std::atomic<bool>* stop = nullptr;
};

// curl passes the dialogue here with a length and no closing NUL. If the answer to RCPT is "550 No
// such user", refusal becomes that text and refusedVerb "RCPT". Later refusals are ignored, as the
// first one names the cause.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* s = static_cast<Session*>(user);
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (type == CURLINFO_HEADER_IN && !line.empty()) {
        if (s->refusal.empty() && (line[0] == '4' || line[0] == '5')) {
            s->refusal = line;
            s->refusedVerb = s->lastVerb;
        }
    } else if (type == CURLINFO_HEADER_OUT) {
        // Only the verb is kept: a login line carries the password.
        const auto space = line.find(' ');
        s->lastVerb = upper(line.substr(0, space));
    }
    return 0;
}

// Copies as much as fits and returns 0 at the end, which tells curl the message is complete. With
// 100,000 bytes and a buffer of 65,536, the calls return 65,536, then 34,464, then 0.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* s = static_cast<Session*>(user);
    const std::size_t n = std::min(size * count, s->upload->size() - s->sent);
    std::copy_n(s->upload->data() + s->sent, n, buffer);
    s->sent += n;
    return n;
}

// Drops what curl would otherwise print to standard output. It must report the full size, because
// a smaller number makes curl abort the transfer.
size_t onWrite(char*, size_t size, size_t count, void*) {
    return size * count;
}

// A value other than 0 makes curl break off, so a stopping service need not wait for the timeout.
// Without a stop flag the transfer runs to its end.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<Session*>(user);
    return s->stop && s->stop->load() ? 1 : 0;
}

// The outbox thread and a request's connection test can both get here first, so call_once lets one
// do the set-up while the other waits.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the handle and the recipient list on every way out of perform. It owns both, so it must
// not be copied.
struct Easy {
    CURL* c = curl_easy_init();
    curl_slist* rcpt = nullptr;
    ~Easy() {
        if (rcpt)
            curl_slist_free_all(rcpt);
        if (c)
            curl_easy_cleanup(c);
    }
};

// `from` and `to` may be null only when `noop` is set; otherwise session.upload must be set as
// well.
Outcome perform(const Server& server, Session& session, const std::string* from,
                const std::string* to, bool noop) {
    globalInit();
    Easy e;
    if (!e.c)
        return {false, false, "The mail client could not start."};
    char errors[CURL_ERROR_SIZE] = {0};
    const bool implicitTls = server.implicitTls;
    const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + server.host + ":" +
                            std::to_string(server.port);
    curl_easy_setopt(e.c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e.c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Never a password in the clear: without TLS the server is not logged in to.
    if (!implicitTls)
        curl_easy_setopt(e.c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // Both checks are needed: the first asks for a certificate from a known authority, the second,
    // with 2, that it was issued for this host.
    curl_easy_setopt(e.c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e.c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!server.caFile.empty())
        curl_easy_setopt(e.c, CURLOPT_CAINFO, server.caFile.c_str());
    curl_easy_setopt(e.c, CURLOPT_CONNECTTIMEOUT, server.connectSeconds);
    curl_easy_setopt(e.c, CURLOPT_TIMEOUT, server.totalSeconds);
    // Keeps curl from using signals for timeouts, which do not work well in a program with several
    // threads.
    curl_easy_setopt(e.c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e.c, CURLOPT_ERRORBUFFER, errors);
    // The debug callback runs only in verbose mode; without this no refusal would be recorded and
    // every failure would look temporary.
    curl_easy_setopt(e.c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e.c, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(e.c, CURLOPT_DEBUGDATA, &session);
    curl_easy_setopt(e.c, CURLOPT_WRITEFUNCTION, onWrite);
    // Progress reports are off by default, and onProgress would then never be asked about the stop
    // flag.
    curl_easy_setopt(e.c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e.c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e.c, CURLOPT_XFERINFODATA, &session);
    if (!server.username.empty()) {
        curl_easy_setopt(e.c, CURLOPT_USERNAME, server.username.c_str());
        curl_easy_setopt(e.c, CURLOPT_PASSWORD, server.password.c_str());
    }
    std::string fromAddr, toAddr;
    if (noop) {
        // Connects, logs in if there is a user name and sends a command without effect, so the
        // settings are tried and no mail goes out.
        curl_easy_setopt(e.c, CURLOPT_CUSTOMREQUEST, "NOOP");
    } else {
        fromAddr = "<" + *from + ">";
        toAddr = "<" + *to + ">";
        curl_easy_setopt(e.c, CURLOPT_MAIL_FROM, fromAddr.c_str());
        e.rcpt = curl_slist_append(nullptr, toAddr.c_str());
        curl_easy_setopt(e.c, CURLOPT_MAIL_RCPT, e.rcpt);
        curl_easy_setopt(e.c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e.c, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e.c, CURLOPT_READDATA, &session);
        curl_easy_setopt(e.c, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(session.upload->size()));
    }
    const CURLcode res = curl_easy_perform(e.c);
    if (res == CURLE_OK)
        return {true, false, {}};
    Outcome out;
    // Only a 5xx answer to RCPT is final, since it concerns the address itself. A 450 there, or a
    // refused login, can clear up later and stays open for a retry. refusedVerb is set only
    // together with a refusal, so reading its first character is valid.
    out.permanent =
        res != CURLE_LOGIN_DENIED && session.refusedVerb == "RCPT" && session.refusal[0] == '5';
    const std::string what = errors[0] ? std::string(errors) : curl_easy_strerror(res);
    // The server's own reply says most; a failure before any reply has only the client's text.
    out.error = !session.refusal.empty() ? session.refusal : what;
    return out;
}

std::string base64(const std::string& bytes) {
    // The length libsodium gives includes the closing NUL: 3 bytes need 5, of which 4 remain after
    // the resize.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the closing NUL
    return out;
}

} // namespace

Outcome check(const Server& server, const std::atomic<bool>* stop) {
    Session s;
    s.stop = stop;
    return perform(server, s, nullptr, nullptr, true);
}

Outcome send(const Server& server, const std::string& from, const std::string& to,
             const std::string& message, const std::atomic<bool>* stop) {
    Session s;
    s.stop = stop;
    s.upload = &message;
    return perform(server, s, &from, &to, false);
}

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// Printable ASCII stays as it is. Other text, line breaks included, becomes encoded words of at
// most 60 + 12 = 72 characters, within the 75 the mail standard allows. If a two-byte letter
// covers bytes 44 and 45, the first word ends after 44 bytes and the letter opens the next.
std::string headerWord(const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    if (plain)
        return text;
    // Words of at most 45 bytes (60 in base64), cut between UTF-8 characters.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t n = std::min<std::size_t>(45, text.size() - at);
        while (at + n < text.size() && n > 0 &&
               (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
            --n;
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64(text.substr(at, n)) + "?=";
        at += n;
    }
    return out;
}

// The addresses and the message id go in as given, so callers must have ruled out line breaks in
// them.
std::string render(const Message& m) {
    std::string name = m.fromName;
    std::string from;
    const bool plainName = std::all_of(name.begin(), name.end(),
                                       [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    if (name.empty()) {
        from = "<" + m.fromEmail + ">";
    } else if (plainName) {
        std::string quoted;
        for (char c : name) {
            // Quotes and backslashes would end or alter the quoted name, so Dr "Bo" is written as
            // "Dr \"Bo\"".
            if (c == '"' || c == '\\')
                quoted.push_back('\\');
            quoted.push_back(c);
        }
        from = "\"" + quoted + "\" <" + m.fromEmail + ">";
    } else {
        from = headerWord(name) + " <" + m.fromEmail + ">";
    }
    char date[64];
    const std::time_t t = static_cast<std::time_t>(m.dateEpochMs / 1000);
    std::tm tm{};
    // UTC, to match the fixed +0000 below. The names come from the tables because the header needs
    // English ones in any locale.
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    // The body in CRLF lines, then base64 in lines of 76.
    std::string body;
    for (std::size_t i = 0; i < m.body.size(); ++i) {
        // Adds a CR only where it is missing: "a\nb" becomes "a\r\nb", while an existing "\r\n" is
        // left alone.
        if (m.body[i] == '\n' && (i == 0 || m.body[i - 1] != '\r'))
            body += '\r';
        body += m.body[i];
    }
    const std::string encoded = base64(body);
    std::string lines;
    // 100 encoded characters make a line of 76 and one of 24; an empty body makes none.
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        lines += encoded.substr(i, 76) + "\r\n";
    return "From: " + from + "\r\nTo: <" + m.to + ">\r\nSubject: " + headerWord(m.subject) +
           "\r\nDate: " + date + "\r\nMessage-ID: <" + m.messageId +
           ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           lines;
}

} // namespace svc::mail
