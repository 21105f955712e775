/*
 * Opens two views of other features for the patient screens: a visit workspace in a dialog, and
 * the group account payment, for which an invoice's JSON is turned into a PayFromAccounts. Both
 * are coroutines that end once the view they wait for has finished.
 */
#include "screens/patients/patient_links.h"

#include "kit/common.h"
#include "kit/web_kit.h"
#include "screens/billing/pay_from_accounts.h"
#include "screens/patients/patient_ui.h"
#include "screens/visits/visit_workspace.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace patient_links {

QCoro::Task<> openVisit(QWidget* from, DesktopApi& api, QString visitId, QString role) {
    // A page of its own above the profile; closing it removes it and reloads nothing.
    QPointer<QDialog> page = new QDialog(from ? from->window() : nullptr);
    // With this attribute off, closing merely hides the dialog; it is deleted at the end of the
    // coroutine.
    page->setObjectName(QStringLiteral("visitWorkspacePage"));
    page->setWindowTitle(QStringLiteral("Visit"));
    page->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    QPointer<QDialog> closing = page;
    v->addWidget(new VisitWorkspace(api, visitId, role, [closing] {
        if (closing)
            closing->accept();
    }));
    page->resize(1180, 760);
    page->open();
    co_await waitForDialog(page);
    // The parent window may have deleted the page during the wait, which leaves the QPointer null.
    if (page)
        page->deleteLater();
}

QCoro::Task<bool> payFromGroupAccounts(WebKit& host, Json invoice, JsonList accounts) {
    PayFromAccounts pay{.form = PayFromAccounts::Form::Profile,
                        .invoiceId = jsonText(jv(invoice, "id")),
                        .patientId = jsonText(jv(invoice, "patientId")),
                        .invoiceNumber = js(invoice, "invoiceNumber"),
                        .balance = jn(jv(invoice, "balance")),
                        .accounts = std::move(accounts)};
    // The leading :: picks the global function; the bare name would find this one first.
    co_return co_await ::payFromGroupAccounts(host, std::move(pay));
}

} // namespace patient_links
