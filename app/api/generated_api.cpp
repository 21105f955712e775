/*
 * Turns typed arguments into requests: each method fixes the HTTP method and address, names the
 * JSON keys or query pairs, and returns the task of sendJson, sendRaw or sendText without awaiting
 * it. Ids placed in a path go through segment(), while values in a body are written as JSON and
 * need no such encoding. Optional arguments add their key or pair only when they are set. The
 * methods change no member of the object, and a refusal or a failed connection reaches the caller
 * through the task.
 */
#include "api/generated_api.h"

namespace {

// JSON strings are built from UTF-8 std::string values, so texts for a body pass through here.
// Query values and path segments stay QString, as ApiQuery and segment() expect.
std::string s(const QString& text) {
    return text.toStdString();
}

// desktop_api.cpp defines get, post and s() under the same names. The unnamed namespaces keep them
// apart only while the two files are compiled as separate units; joined into one, they would be
// redefinitions.
const QString get = QStringLiteral("GET");
const QString post = QStringLiteral("POST");
const QString put = QStringLiteral("PUT");
const QString patch = QStringLiteral("PATCH");

// The text of a number as the service reads it ("12.0", "12.5").
std::string numberText(double value) {
    return Json(value).dump();
}

} // namespace

// Sent unauthorised, so it needs no accessToken and can be asked before anyone has signed in.
QCoro::Task<Json> GeneratedApi::getStatus() {
    return sendJson(get, QStringLiteral("/api/desktop/status"), false);
}

// Takes the same arguments and builds the same body as DesktopApi::onlineSignIn, but posts to a
// different address, so the two are not interchangeable.
QCoro::Task<Json> GeneratedApi::cloudSignIn(QString email, QString password,
                                            std::optional<QString> mfaTicket,
                                            std::optional<QString> mfaCode) {
    Json body{{"email", s(email)}, {"password", s(password)}};
    if (mfaTicket)
        body["mfaTicket"] = s(*mfaTicket);
    if (mfaCode)
        body["mfaCode"] = s(*mfaCode);
    return sendJson(post, QStringLiteral("/api/desktop/cloud/sign-in"), false, std::move(body));
}

QCoro::Task<Json> GeneratedApi::listStaff() {
    return sendJson(get, QStringLiteral("/api/admin/users"));
}

QCoro::Task<Json> GeneratedApi::createStaff(QString email, QString fullName, QString password,
                                            QString role, QString siteId) {
    // Three of these values are required texts of the same type as their neighbours, so a swapped
    // pair of arguments would still compile. Check calls against the parameter order, which
    // differs from the order of the keys here.
    Json body{{"fullName", s(fullName)},
              {"email", s(email)},
              {"role", s(role)},
              {"password", s(password)},
              {"siteId", s(siteId)}};
    return sendJson(post, QStringLiteral("/api/admin/users"), true, std::move(body));
}

QCoro::Task<Json> GeneratedApi::updateStaff(QString id, std::optional<bool> isActive,
                                            std::optional<QString> password) {
    Json body = Json::object();
    // This tests whether a value was given, not the value itself: an isActive of false is sent as
    // {"isActive": false}, while std::nullopt leaves the key out. With neither argument set the
    // PATCH carries {}.
    if (isActive)
        body["isActive"] = *isActive;
    if (password)
        body["password"] = s(*password);
    return sendJson(patch, QStringLiteral("/api/admin/users/") + segment(id), true,
                    std::move(body));
}

// Works for a signed-in user, as the request is authorised. DesktopApi::changeTemporaryPassword is
// the unauthorised counterpart, which identifies the change by a changeId instead.
QCoro::Task<Json> GeneratedApi::changePassword(QString currentPassword, QString newPassword) {
    Json body{{"currentPassword", s(currentPassword)}, {"newPassword", s(newPassword)}};
    return sendJson(post, QStringLiteral("/api/auth/change-password"), true, std::move(body));
}

QCoro::Task<Json> GeneratedApi::listDispenseQueue() {
    return sendJson(get, QStringLiteral("/api/pharmacy/dispense-queue"));
}

QCoro::Task<Json> GeneratedApi::dispense(QString id, Json items) {
    // The list is nested under one key, giving {"items": [...]}. Its entries are not looked at
    // here, so their shape is up to the caller.
    Json body{{"items", std::move(items)}};
    return sendJson(post, QStringLiteral("/api/visits/%1/dispensations").arg(segment(id)), true,
                    std::move(body));
}

QCoro::Task<Json> GeneratedApi::listInventory(std::optional<QString> siteId) {
    ApiQuery query;
    // Without a site the request has no query at all. The query key is written site_id, unlike the
    // siteId used in the body of createStaff.
    if (siteId)
        query.emplace_back(QStringLiteral("site_id"), *siteId);
    return sendJson(get, QStringLiteral("/api/inventory"), true, std::nullopt, std::move(query));
}

QCoro::Task<Json> GeneratedApi::receiveStock(QString batchNo, QString itemId, qint64 qtyOnHand,
                                             std::optional<QString> expiryDate) {
    // The quantity is sent as a JSON number, unlike the price in createItem, which is sent as
    // text.
    Json body{{"itemId", s(itemId)}, {"batchNo", s(batchNo)}, {"qtyOnHand", qtyOnHand}};
    if (expiryDate)
        body["expiryDate"] = s(*expiryDate);
    return sendJson(post, QStringLiteral("/api/inventory"), true, std::move(body));
}

QCoro::Task<Json> GeneratedApi::listItems() {
    return sendJson(get, QStringLiteral("/api/items"), true, std::nullopt, ApiQuery{});
}

QCoro::Task<Json> GeneratedApi::createItem(QString name, QString sku, QString unit,
                                           std::optional<double> sellingPrice,
                                           std::optional<QString> reorderLevel) {
    // itemType is fixed, so every item created through this method is a DRUG.
    Json body{{"name", s(name)}, {"sku", s(sku)}, {"unit", s(unit)}, {"itemType", "DRUG"}};
    // The price is a number here but a string in the JSON: 12.5 is sent as "12.5" and 12 as
    // "12.0". Assigning the double directly would change the type the service receives.
    if (sellingPrice)
        body["sellingPrice"] = numberText(*sellingPrice);
    if (reorderLevel)
        body["reorderLevel"] = s(*reorderLevel);
    return sendJson(post, QStringLiteral("/api/items"), true, std::move(body));
}

QCoro::Task<Json> GeneratedApi::getFinanceSummary(QString from, QString to) {
    // Both ends of the range are sent as the caller wrote them, with no parsing and no check that
    // from comes before to.
    return sendJson(get, QStringLiteral("/api/reports/finance-summary"), true, std::nullopt,
                    ApiQuery{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}});
}

QCoro::Task<Json> GeneratedApi::listLabOrders() {
    return sendJson(get, QStringLiteral("/api/lab-orders"));
}

QCoro::Task<Json> GeneratedApi::createLabOrder(QString id, Json testsJson, QString urgency,
                                               std::optional<QString> clinicalIndication) {
    // testsJson is embedded as a JSON value, so the service receives a nested list and not a
    // string holding JSON text.
    Json body{{"testsJson", std::move(testsJson)}, {"urgency", s(urgency)}};
    if (clinicalIndication)
        body["clinicalIndication"] = s(*clinicalIndication);
    return sendJson(post, QStringLiteral("/api/visits/%1/lab-orders").arg(segment(id)), true,
                    std::move(body));
}

QCoro::Task<Json> GeneratedApi::listAppointments() {
    return sendJson(get, QStringLiteral("/api/appointments"), true, std::nullopt, ApiQuery{});
}

QCoro::Task<Json> GeneratedApi::listVisits() {
    return sendJson(get, QStringLiteral("/api/visits"), true, std::nullopt, ApiQuery{});
}

QCoro::Task<Json> GeneratedApi::updateVisitStatus(QString id, QString status) {
    // The new status goes in the body, so unlike the id it must not be passed through segment().
    Json body{{"status", s(status)}};
    return sendJson(patch, QStringLiteral("/api/visits/%1/status").arg(segment(id)), true,
                    std::move(body));
}

// Creates the invoice from the patient alone. Lines and payments follow through addInvoiceItem and
// recordPayment, which need the invoice's id, not the patient's.
QCoro::Task<Json> GeneratedApi::createInvoice(QString patientId) {
    Json body{{"patientId", s(patientId)}};
    return sendJson(post, QStringLiteral("/api/invoices"), true, std::move(body));
}

QCoro::Task<Json> GeneratedApi::addInvoiceItem(QString id, QString description, QString unitPrice) {
    // The price stays text, so no rounding through double can alter it: " 12.50 " is sent as
    // "12.50". Only outer spaces go; "1 200" keeps its inner one. The quantity is always the
    // number 1.
    Json body{
        {"description", s(description)}, {"unitPrice", s(unitPrice.trimmed())}, {"quantity", 1}};
    return sendJson(post, QStringLiteral("/api/invoices/%1/items").arg(segment(id)), true,
                    std::move(body));
}

QCoro::Task<Json> GeneratedApi::recordPayment(QString id, QString amount) {
    // The amount is treated like the unit price above, and blank input is sent as "". The method
    // is fixed to CASH, so another kind of payment needs a new parameter.
    Json body{{"amount", s(amount.trimmed())}, {"method", "CASH"}};
    return sendJson(post, QStringLiteral("/api/invoices/%1/payments").arg(segment(id)), true,
                    std::move(body));
}

QCoro::Task<QString> GeneratedApi::getReceiptHtml(QString id) {
    // sendText is used because the reply is HTML; sendJson would reject a successful reply that is
    // not JSON.
    return sendText(QStringLiteral("/api/invoices/%1/receipt").arg(segment(id)));
}

QCoro::Task<Json> GeneratedApi::listDocuments(QString id) {
    return sendJson(get, QStringLiteral("/api/desktop/patients/%1/documents").arg(segment(id)));
}

QCoro::Task<Json> GeneratedApi::uploadDocument(QByteArray bytes, QString contentType, QString name,
                                               QString patientId) {
    // The body holds nothing but the file's bytes, so the patient and the file name have to travel
    // in the query.
    return sendRaw(
        QStringLiteral("/api/desktop/documents"), std::move(bytes), std::move(contentType),
        ApiQuery{{QStringLiteral("patientId"), patientId}, {QStringLiteral("name"), name}});
}

QCoro::Task<Json> GeneratedApi::getSmtpSettings() {
    return sendJson(get, QStringLiteral("/api/desktop/smtp"));
}

QCoro::Task<Json> GeneratedApi::saveSmtpSettings(QString host, qint64 port, QString username,
                                                 QString fromEmail, QString fromName,
                                                 std::optional<QString> password) {
    // port is the mail server's port here; the parameter hides ApiBase::port, the member of the
    // same name.
    Json body{{"host", s(host)}, {"port", port}, {"username", s(username)}};
    // Leaving the password out and sending an empty one are different requests: std::nullopt omits
    // the key, while a set but empty text sends "password": "".
    if (password)
        body["password"] = s(*password);
    body["fromEmail"] = s(fromEmail);
    body["fromName"] = s(fromName);
    return sendJson(put, QStringLiteral("/api/desktop/smtp"), true, std::move(body));
}

QCoro::Task<Json> GeneratedApi::testSmtp() {
    // The request carries no settings, so values a caller has not yet saved with saveSmtpSettings
    // play no part in it.
    return sendJson(post, QStringLiteral("/api/desktop/smtp/test"));
}

QCoro::Task<Json> GeneratedApi::getSyncStatus() {
    return sendJson(get, QStringLiteral("/api/desktop/sync/status"));
}

QCoro::Task<Json> GeneratedApi::getSyncQueue() {
    return sendJson(get, QStringLiteral("/api/desktop/sync/queue"));
}

QCoro::Task<Json> GeneratedApi::getSyncBookings() {
    return sendJson(get, QStringLiteral("/api/desktop/sync/bookings"));
}

QCoro::Task<Json> GeneratedApi::getSyncConflicts() {
    return sendJson(get, QStringLiteral("/api/desktop/sync/conflicts"));
}

QCoro::Task<Json> GeneratedApi::acknowledgeSyncBooking(QString id) {
    // The id in the path says everything, so this POST has no body, not even {}.
    return sendJson(post,
                    QStringLiteral("/api/desktop/sync/bookings/%1/acknowledge").arg(segment(id)));
}

QCoro::Task<Json> GeneratedApi::resolveSyncConflict(QString id, QString choice) {
    Json body{{"choice", s(choice)}};
    return sendJson(post, QStringLiteral("/api/desktop/sync/conflicts/%1/resolve").arg(segment(id)),
                    true, std::move(body));
}

QCoro::Task<Json> GeneratedApi::setSyncSharing(QString id, bool enabled, bool includeSensitive) {
    // Both flags are sent on each call. To change one, the caller must pass the current value of
    // the other as well.
    Json body{{"enabled", enabled}, {"includeSensitive", includeSensitive}};
    return sendJson(put, QStringLiteral("/api/desktop/sync/settings/%1").arg(segment(id)), true,
                    std::move(body));
}

QCoro::Task<Json> GeneratedApi::runSync() {
    return sendJson(post, QStringLiteral("/api/desktop/sync/run"));
}
