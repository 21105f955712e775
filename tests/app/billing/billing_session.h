/*
 * Sets up billing data through requests to the service and drives the supervisor dialog through
 * its widgets. The requests go through one shared ServiceSession, each step using the id from the
 * reply before it. A test calls supervisor first, then passes the e-mail to approve once the
 * screen has opened the dialog.
 */
#pragma once
// What the billing suites share: a session's patients with visits and invoices, a supervisor,
// and the steps of the supervisor dialog.
#include "api/desktop_api.h"
#include "screens/billing/billing_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace billing_test {
// The record must be an object with a string "id".
inline QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
// Types into the supervisor's password field as a user would.
inline bool typePassword(QWidget* dialog, const QString& text) {
    auto* field = dialog ? dialog->findChild<PasswordField*>("supervisorPassword") : nullptr;
    if (!field)
        return false;
    // setText doesn't emit textEdited, so code listening for typing would miss the change without
    // the emit below.
    field->input()->setText(text);
    Q_EMIT field->input()->textEdited(text);
    return true;
}
inline bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
inline QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    // A missing label and an empty one both give an empty string.
    return l ? l->text() : QString();
}
} // namespace billing_test

using namespace billing_test;

// The clinic's session with a cashier signed in.
class BillingSession {
public:
    ServiceSession _s;
    QString _cashier;

    Json patientWithVisit(const char* first) {
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", first}, {"lastName", "Kato"}, {"sex", "F"}});
        // Gives the visit, not the patient.
        return _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
    }
    Json invoiceFor(const char* first, double price) {
        const Json v = patientWithVisit(first);
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        // Gives the reply to adding the item, not the invoice as first created.
        return _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                          {{"description", "Consultation"}, {"unitPrice", price}});
    }
    // A site administrator marked supervisor; gives the e-mail.
    QString supervisor(const QString& email) {
        const QString token = _s.signIn("SITE_ADMIN", email);
        // The token's second dot-separated part holds the claims as unpadded base64url JSON: a.b.c
        // gives b.
        const Json claims = Json::parse(
            QByteArray::fromBase64(token.section('.', 1, 1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString());
        // userId wins over sub.
        const QString id = QString::fromStdString(claims.value("userId", claims.value("sub", "")));
        _s.request("PATCH", "/api/admin/users/" + id + "/supervisor", {{"isSupervisor", true}});
        return email;
    }
    // Verifies in the supervisor dialog and presses Continue.
    static void approve(const QString& email) {
        QDialog* sup = nullptr;
        // Looks the dialog up again on each try. A failed check returns from approve only, and the
        // calling test goes on.
        QTRY_VERIFY((sup = visibleDialog("kitDialog")) &&
                    sup->findChild<QWidget*>("verifySupervisor"));
        typeInto(sup, "supervisorEmail", email);
        QVERIFY(typePassword(sup, "Staff-Passw0rd!9"));
        TRY_CLICK(sup, "verifySupervisor");
        // Continue is pressed only once the verified label exists.
        QTRY_VERIFY(sup->findChild<QLabel*>("supervisorVerified"));
        clickOn(buttonNamed(sup, "dialogOk"));
    }
    static QWidget* card(BillingScreen& screen, const QString& number) {
        for (int i = 0; i < BillingScreen::pageSize; ++i) {
            auto* c = screen.findChild<QWidget*>(QStringLiteral("invoiceCard%1").arg(i));
            // Null when no card on the current page shows the number.
            if (c && showsText(c, number))
                return c;
        }
        return nullptr;
    }
};
