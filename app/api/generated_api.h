/*
 * Declares the service's named operations as typed methods over the general senders of ApiBase, so
 * that callers need not know addresses or JSON keys. Each call returns a task, and the caller
 * awaits it for the reply or for the exception that tells of a failure. Replies are handed on as
 * untyped Json, so reading and checking their keys is left to the caller.
 */
#pragma once

#include "api/api_base.h"

// Named operations with a fixed request shape. Arguments: the record id first, the others in
// the order of their JSON keys, the ones that may be left out last (std::nullopt = not sent).
class GeneratedApi : public ApiBase {
public:
    using ApiBase::ApiBase;

    QCoro::Task<Json> getStatus();
    QCoro::Task<Json> cloudSignIn(QString email, QString password,
                                  std::optional<QString> mfaTicket = std::nullopt,
                                  std::optional<QString> mfaCode = std::nullopt);

    // If the service answers with a bare JSON list, it arrives wrapped: [1, 2] becomes {"data":
    // [1, 2]}. This applies to the other Json methods too, except uploadDocument, which demands an
    // object.
    QCoro::Task<Json> listStaff();
    QCoro::Task<Json> createStaff(QString email, QString fullName, QString password, QString role,
                                  QString siteId);
    // To change only the password, pass std::nullopt for isActive.
    QCoro::Task<Json> updateStaff(QString id, std::optional<bool> isActive = std::nullopt,
                                  std::optional<QString> password = std::nullopt);
    QCoro::Task<Json> changePassword(QString currentPassword, QString newPassword);

    QCoro::Task<Json> listDispenseQueue();
    // items: a JSON list.
    QCoro::Task<Json> dispense(QString id, Json items);
    QCoro::Task<Json> listInventory(std::optional<QString> siteId = std::nullopt);
    // The batch number comes before the item's id, and both are QString, so the compiler cannot
    // catch a swap.
    QCoro::Task<Json> receiveStock(QString batchNo, QString itemId, qint64 qtyOnHand,
                                   std::optional<QString> expiryDate = std::nullopt);
    QCoro::Task<Json> listItems();
    QCoro::Task<Json> createItem(QString name, QString sku, QString unit,
                                 std::optional<double> sellingPrice = std::nullopt,
                                 std::optional<QString> reorderLevel = std::nullopt);

    QCoro::Task<Json> getFinanceSummary(QString from, QString to);
    QCoro::Task<Json> listLabOrders();
    // testsJson: a JSON list.
    QCoro::Task<Json> createLabOrder(QString id, Json testsJson, QString urgency,
                                     std::optional<QString> clinicalIndication = std::nullopt);
    QCoro::Task<Json> listAppointments();
    QCoro::Task<Json> listVisits();
    QCoro::Task<Json> updateVisitStatus(QString id, QString status);

    QCoro::Task<Json> createInvoice(QString patientId);
    // unitPrice and amount: the text the user typed (sent trimmed).
    QCoro::Task<Json> addInvoiceItem(QString id, QString description, QString unitPrice);
    QCoro::Task<Json> recordPayment(QString id, QString amount);
    // The receipt page as HTML text.
    QCoro::Task<QString> getReceiptHtml(QString id);

    QCoro::Task<Json> listDocuments(QString id);
    // contentType describes the bytes and name is the document's name; neither is derived from the
    // other.
    QCoro::Task<Json> uploadDocument(QByteArray bytes, QString contentType, QString name,
                                     QString patientId);

    QCoro::Task<Json> getSmtpSettings();
    // An edit that does not touch the password should leave the last argument out instead of
    // passing an empty text.
    QCoro::Task<Json> saveSmtpSettings(QString host, qint64 port, QString username,
                                       QString fromEmail, QString fromName,
                                       std::optional<QString> password = std::nullopt);
    QCoro::Task<Json> testSmtp();

    QCoro::Task<Json> getSyncStatus();
    QCoro::Task<Json> getSyncQueue();
    QCoro::Task<Json> getSyncBookings();
    QCoro::Task<Json> getSyncConflicts();
    QCoro::Task<Json> acknowledgeSyncBooking(QString id);
    QCoro::Task<Json> resolveSyncConflict(QString id, QString choice);
    // The flags have no defaults, so a caller has to decide on both.
    QCoro::Task<Json> setSyncSharing(QString id, bool enabled, bool includeSensitive);
    QCoro::Task<Json> runSync();
};
