#include "screens/staff_tools/staff_comms.h"

#include "kit/common.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Staff chat lands with the staff tools; until then the dialog says so.
QCoro::Task<> showStaffComms(QWidget* where, DesktopApi&) {
    QPointer<QDialog> dialog = new QDialog(where ? where->window() : nullptr);
    dialog->setObjectName(QStringLiteral("staffCommsDialog"));
    dialog->setWindowTitle(QStringLiteral("Staff Comms"));
    dialog->setFixedSize(460, 620);
    auto* v = new QVBoxLayout(dialog);
    auto* text = new QLabel(QStringLiteral("Staff chat is not available yet."));
    text->setAlignment(Qt::AlignCenter);
    v->addWidget(text, 1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("dialogClose"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    v->addWidget(close, 0, Qt::AlignRight);
    co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}
