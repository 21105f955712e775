/*
 * Builds the address, query and JSON body of a request and hands them to ApiBase::sendJson, whose
 * task goes straight back to the caller. Nothing here awaits or reads a reply, so a failed request
 * shows itself when the caller awaits the task. The general methods near the top take whatever
 * path the caller gives, while the others fix the path and encode an inserted id or action. The
 * sign-in methods pass false for authorised and store nothing from the reply in this object.
 */
#include "api/desktop_api.h"

namespace {

// Gives UTF-8, the encoding JSON text uses: "é" becomes two bytes. A null QString gives an empty
// string, so it is sent as "" and not as JSON null.
std::string s(const QString& text) {
    return text.toStdString();
}

// A class member named get or post would hide these constants inside the methods below, because
// class scope is searched first.
const QString get = QStringLiteral("GET");
const QString post = QStringLiteral("POST");

} // namespace

QCoro::Task<Json> DesktopApi::listSites() {
    return sendJson(get, QStringLiteral("/api/sites"));
}

// The path is passed on unchanged, so a caller that builds an id into it must encode the id with
// segment() first. The same holds for postJson, patchJson and deleteJson.
QCoro::Task<Json> DesktopApi::getList(QString path) {
    return sendJson(get, std::move(path));
}

QCoro::Task<Json> DesktopApi::postJson(QString path, Json body) {
    return sendJson(post, std::move(path), true, std::move(body));
}

QCoro::Task<Json> DesktopApi::patchJson(QString path, Json body) {
    return sendJson(QStringLiteral("PATCH"), std::move(path), true, std::move(body));
}

QCoro::Task<Json> DesktopApi::deleteJson(QString path) {
    return sendJson(QStringLiteral("DELETE"), std::move(path));
}

QCoro::Task<Json> DesktopApi::validateDevice() {
    // An empty object is passed, not std::nullopt, so the POST has {} as its body.
    return sendJson(post, QStringLiteral("/api/desktop/auth/validate"), false, Json::object());
}

QCoro::Task<Json> DesktopApi::authStatus() {
    return sendJson(get, QStringLiteral("/api/desktop/auth/status"), false);
}

QCoro::Task<Json> DesktopApi::unlock(QString email, QString password) {
    Json body{{"email", s(email)}, {"password", s(password)}};
    return sendJson(post, QStringLiteral("/api/desktop/auth/unlock"), false, std::move(body));
}

QCoro::Task<Json> DesktopApi::onlineSignIn(QString email, QString password,
                                           std::optional<QString> mfaTicket,
                                           std::optional<QString> mfaCode) {
    Json body{{"email", s(email)}, {"password", s(password)}};
    // Presence is tested, not content: a ticket that is set but empty still goes out as "". Each
    // key is added independently, so a ticket may be sent without a code.
    if (mfaTicket)
        body["mfaTicket"] = s(*mfaTicket);
    if (mfaCode)
        body["mfaCode"] = s(*mfaCode);
    return sendJson(post, QStringLiteral("/api/desktop/auth/online-sign-in"), false,
                    std::move(body));
}

// The parameter hides the accessToken member. The token travels in the body, and the member is
// neither read nor set here.
QCoro::Task<Json> DesktopApi::resumeSignIn(QString accessToken, QString password) {
    Json body{{"accessToken", s(accessToken)}, {"password", s(password)}};
    return sendJson(post, QStringLiteral("/api/desktop/auth/resume"), false, std::move(body));
}

QCoro::Task<Json> DesktopApi::changeTemporaryPassword(QString changeId, QString currentPassword,
                                                      QString newPassword) {
    Json body{{"changeId", s(changeId)},
              {"currentPassword", s(currentPassword)},
              {"newPassword", s(newPassword)}};
    return sendJson(post, QStringLiteral("/api/desktop/auth/change-password"), false,
                    std::move(body));
}

QCoro::Task<Json> DesktopApi::forgotPassword(QString email) {
    Json body{{"email", s(email)}};
    return sendJson(post, QStringLiteral("/api/desktop/auth/forgot-password"), false,
                    std::move(body));
}

QCoro::Task<Json> DesktopApi::registerDevice(QString deviceName, QString pendingId) {
    // confirmClinic is fixed to true, so the caller has to settle that question before calling.
    Json body{{"pendingId", s(pendingId)}, {"deviceName", s(deviceName)}, {"confirmClinic", true}};
    return sendJson(post, QStringLiteral("/api/desktop/device/register"), false, std::move(body));
}

QCoro::Task<Json> DesktopApi::reviewState() {
    return sendJson(get, QStringLiteral("/api/desktop/review/state"));
}

QCoro::Task<Json> DesktopApi::reviewUnlock(std::optional<QString> password,
                                           std::optional<QString> mfaTicket,
                                           std::optional<QString> mfaCode) {
    // Starting from an empty object means that a call without arguments still sends {}.
    Json body = Json::object();
    if (password)
        body["password"] = s(*password);
    if (mfaTicket)
        body["mfaTicket"] = s(*mfaTicket);
    if (mfaCode)
        body["mfaCode"] = s(*mfaCode);
    return sendJson(post, QStringLiteral("/api/desktop/review/unlock"), true, std::move(body));
}

QCoro::Task<Json> DesktopApi::reviewLock() {
    return sendJson(post, QStringLiteral("/api/desktop/review/lock"), true, Json::object());
}

QCoro::Task<Json> DesktopApi::reviewList(ApiQuery query) {
    // std::nullopt fills the body's position, because the query is the last parameter of sendJson.
    // The pairs keep the caller's order.
    return sendJson(get, QStringLiteral("/api/desktop/review/records"), true, std::nullopt,
                    std::move(query));
}

// The id and the action are encoded: a "/" or "?" in them would otherwise change the address.
QCoro::Task<Json> DesktopApi::reviewDetail(QString id) {
    return sendJson(get, QStringLiteral("/api/desktop/review/records/") + segment(id));
}

QCoro::Task<Json> DesktopApi::reviewAct(QString id, QString action, qint64 expectedVersion,
                                        std::optional<QString> reason) {
    Json body{{"expectedVersion", expectedVersion}};
    if (reason)
        body["reason"] = s(*reason);
    // Both values must go into one arg() call. An id "a/b" is encoded as "a%2Fb", and a second,
    // chained arg() would take its "%2" for a place marker and put the action there.
    return sendJson(
        post, QStringLiteral("/api/desktop/review/records/%1/%2").arg(segment(id), segment(action)),
        true, std::move(body));
}
