/*
 * Keeps a process-wide table of hooks per section number and supplies helpers for admin screens.
 * Hooks go in through add and are read back through of, both working on one shared table without a
 * lock. The helpers turn Json replies into text and rows, build labelled inputs, and run a modal
 * dialog whose content can be rebuilt in place while a coroutine waits for it to close.
 */
#include "screens/platform_admin/platform_context.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// A function-local static is built on first use, so add works even when called during static
// initialisation elsewhere.
QMap<int, QList<PlatformSectionHooks>>& sectionTable() {
    static QMap<int, QList<PlatformSectionHooks>> table;
    return table;
}
} // namespace

void PlatformSections::add(int section, PlatformSectionHooks hooks) {
    // Hooks stay in the order they were added, and duplicates are kept.
    sectionTable()[section].append(std::move(hooks));
}

const QList<PlatformSectionHooks>& PlatformSections::of(int section) {
    static const QList<PlatformSectionHooks> none;
    // constFind leaves the table unchanged for an unknown section, where operator[] would insert
    // an empty list.
    auto it = sectionTable().constFind(section);
    return it == sectionTable().constEnd() ? none : *it;
}

namespace PlatformMore {

QString s(const Json& value) {
    return value.is_null() ? QString() : jsonText(value);
}

QString friendlyText(const Json& value) {
    // For example, "PAST_due" becomes "past due" here and "Past due" below; null gives an empty
    // string, which must not be indexed.
    QString text = s(value).replace(QLatin1Char('_'), QLatin1Char(' ')).toLower();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

JsonList rowsOf(const Json& reply) {
    if (reply.is_array())
        return jl(reply);
    if (!reply.is_object())
        return {};
    // The first key holding an array wins, so a reply whose "data" is an object and "items" an
    // array yields the items.
    for (const char* key : {"data", "items", "rows", "results"}) {
        auto it = reply.find(key);
        if (it != reply.end() && it->is_array())
            return jl(*it);
    }
    return {};
}

QWidget* field(const QString& label, TextController& controller, FieldOptions options) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(WebKit::lbl(label));
    TfOptions tf;
    tf.lines = options.lines;
    tf.number = options.number;
    if (options.set)
        tf.onChanged = [set = options.set](const QString&) { set(); };
    column->addWidget(WebKit::tf(controller, tf));
    return box;
}

QCoro::Task<> workbench(QWidget* over, QString title, WorkbenchBuilder builder, double width) {
    // The dialog can be destroyed during the wait, so a QPointer is held and tested again
    // afterwards.
    QPointer<QDialog> dialog = new QDialog(over ? over->window() : nullptr);
    dialog->setObjectName(QStringLiteral("workbench"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    // Closes the dialog if the widget it was opened over goes away first, which also ends the
    // wait.
    if (over)
        QObject::connect(over, &QObject::destroyed, dialog,
                         [d = dialog.data()] { d->done(QDialog::Rejected); });
    auto* layout = new QVBoxLayout(dialog);
    auto* head = new QLabel(title);
    head->setObjectName(QStringLiteral("dialogTitle"));
    head->setStyleSheet(QStringLiteral("font-size:18px;font-weight:600;"));
    layout->addWidget(head);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("workbenchContent"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedSize(int(width) + 20, 560);
    layout->addWidget(scroll, 1);
    // The content is built again on every rebuild; the old one goes once the new one shows.
    auto rebuild = std::make_shared<std::function<void()>>();
    *rebuild = [scroll = QPointer<QScrollArea>(scroll), builder, width, rebuild] {
        if (!scroll)
            return;
        // The callback given to the builder holds only a weak reference, so widgets that store it
        // cannot keep the rebuild function alive.
        std::weak_ptr<std::function<void()>> weak = rebuild;
        QWidget* content = builder([weak] {
            if (auto again = weak.lock())
                (*again)();
        });
        if (!content)
            content = new QWidget;
        content->setFixedWidth(int(width));
        // Taking the old widget out first matters: setWidget would delete it at once, perhaps
        // while one of its own signal handlers is requesting this rebuild. deleteLater waits for
        // the event loop.
        if (QWidget* old = scroll->takeWidget())
            old->deleteLater();
        scroll->setWidget(content);
    };
    (*rebuild)();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("dialogClose"));
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    co_await waitForDialog(dialog);
    // Breaks the rebuild's hold on itself once the dialog is gone.
    *rebuild = {};
    if (dialog)
        dialog->deleteLater();
}

} // namespace PlatformMore
