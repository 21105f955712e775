/*
 * Builds a small question dialog and runs it as a coroutine. The constructor lays out the texts
 * and an empty fields area, addButtons puts the error line and buttons below, and ask waits for
 * the result. addButtons has to come before ask, because _yes works with the button and error
 * label it creates.
 */
#include "screens/network/bookings_dialogs.h"

#include "kit/web_kit.h"
#include "screens/network/network_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace bookings {

SmallDialog::SmallDialog(QWidget* host, const QString& name, const QString& title,
                         const QString& body, int width)
    : KitDialog(host ? host->window() : nullptr) {
    setObjectName(name);
    setWindowTitle(title);
    // Rejecting the dialog ends a pending ask when the host goes away.
    if (host)
        QObject::connect(host, &QObject::destroyed, this, [this] { done(QDialog::Rejected); });
    auto* layout = new QVBoxLayout(this);
    QLabel* t = network::bold(title, 18);
    t->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(t);
    QLabel* b = network::grey(body, 13);
    b->setObjectName(QStringLiteral("dialogBody"));
    b->setFixedWidth(width);
    layout->addWidget(b);
    fields = new QVBoxLayout;
    layout->addLayout(fields);
}

void SmallDialog::addButtons(const QString& noText, const QString& yesText, bool danger) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    no = WebKit::btn(noText, [this] { done(QDialog::Rejected); });
    no->setObjectName(QStringLiteral("dialogNo"));
    yes = WebKit::btn(yesText, [this] { _yes(); }, {.primary = !danger, .danger = danger});
    yes->setObjectName(QStringLiteral("dialogYes"));
    row->addWidget(no);
    row->addWidget(yes);
    _error = network::redText(QString(), QStringLiteral("dialogError"));
    _error->setVisible(false);
    // The cast holds because the constructor installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addWidget(_error);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

QCoro::Task<> SmallDialog::_yes() {
    QPointer<SmallDialog> self(this);
    if (!onYes) {
        done(QDialog::Accepted);
        co_return;
    }
    // Disabled while onYes runs, so a second click cannot send twice.
    yes->setEnabled(false);
    const bool ok = co_await onYes();
    // The dialog may have been deleted during the wait.
    if (!self)
        co_return;
    if (ok) {
        done(QDialog::Accepted);
        co_return;
    }
    yes->setEnabled(true);
    const QString why = failure ? failure() : QString();
    _error->setText(why.isEmpty() ? QStringLiteral("Not sent. What you typed is kept.") : why);
    _error->setVisible(true);
}

QCoro::Task<bool> SmallDialog::ask() {
    QPointer<SmallDialog> self(this);
    const int code = co_await waitForDialog(this);
    // deleteLater is used because the dialog may still be handling the event that closed it.
    if (self)
        deleteLater();
    co_return code == QDialog::Accepted;
}

} // namespace bookings
