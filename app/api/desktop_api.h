#pragma once

#include "api/generated_api.h"

// The client that Boot builds for a session and every screen uses.
class DesktopApi : public GeneratedApi {
public:
    using GeneratedApi::GeneratedApi;

    QCoro::Task<Json> listSites();
    // The path may carry its own query.
    QCoro::Task<Json> getList(QString path);
    QCoro::Task<Json> postJson(QString path, Json body);
    QCoro::Task<Json> patchJson(QString path, Json body);
    QCoro::Task<Json> deleteJson(QString path);

    // Sign-in: sent without the user's token and without the extra headers.
    QCoro::Task<Json> validateDevice();
    QCoro::Task<Json> authStatus();
    QCoro::Task<Json> unlock(QString email, QString password);
    QCoro::Task<Json> onlineSignIn(QString email, QString password,
                                   std::optional<QString> mfaTicket = std::nullopt,
                                   std::optional<QString> mfaCode = std::nullopt);
    QCoro::Task<Json> resumeSignIn(QString accessToken, QString password);
    QCoro::Task<Json> changeTemporaryPassword(QString changeId, QString currentPassword,
                                              QString newPassword);
    QCoro::Task<Json> forgotPassword(QString email);
    QCoro::Task<Json> registerDevice(QString deviceName, QString pendingId);

    // Review of records from other desktops (needs the online session).
    QCoro::Task<Json> reviewState();
    QCoro::Task<Json> reviewUnlock(std::optional<QString> password = std::nullopt,
                                   std::optional<QString> mfaTicket = std::nullopt,
                                   std::optional<QString> mfaCode = std::nullopt);
    QCoro::Task<Json> reviewLock();
    QCoro::Task<Json> reviewList(ApiQuery query);
    QCoro::Task<Json> reviewDetail(QString id);
    QCoro::Task<Json> reviewAct(QString id, QString action, qint64 expectedVersion,
                                std::optional<QString> reason = std::nullopt);
};
