#include "screens/patients/patient_links.h"

#include "kit/common.h"
#include "screens/patients/patient_ui.h"
#include "screens/visits/visit_workspace.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace patient_links {
namespace {
// Until those features arrive: a page that says what would open, with a way back.
QCoro::Task<bool> placeholder(QWidget* from, QString name, QString title, QString line) {
    // Tracked: the window that owns the page may be closed (and the page with it) meanwhile.
    QPointer<QDialog> page = new QDialog(from ? from->window() : nullptr);
    page->setObjectName(name);
    page->setWindowTitle(title);
    page->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* v = new QVBoxLayout(page);
    v->addWidget(pui::bold(title, 18));
    v->addWidget(pui::grey(line, 13));
    auto* back = new QPushButton(QStringLiteral("Close"));
    back->setObjectName(QStringLiteral("placeholderClose"));
    QObject::connect(back, &QPushButton::clicked, page, &QDialog::reject);
    v->addWidget(back, 0, Qt::AlignRight);
    page->resize(480, 200);
    page->open();
    auto pending1 = waitForDialog(page);
    co_await std::move(pending1);
    if (page)
        page->deleteLater();
    co_return false;
}
} // namespace

QCoro::Task<> openVisit(QWidget* from, DesktopApi& api, QString visitId, QString role) {
    // A page of its own above the profile; closing it removes it and reloads nothing.
    QPointer<QDialog> page = new QDialog(from ? from->window() : nullptr);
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
    auto pending2 = waitForDialog(page);
    co_await std::move(pending2);
    if (page)
        page->deleteLater();
}

} // namespace patient_links
