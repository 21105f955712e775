#include "screens/staff/staff_ui.h"

#include "kit/common.h"
#include "kit/icons.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace sui {

QString amp(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once, so nothing finds the old rows; deleted when idle, as a
            // button's own click may be what rebuilds.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clear(inner);
        }
        delete item;
    }
}

QWidget* recordRow(const QString& name, const QString& title, const QString& titleName,
                   const QString& line, const QString& lineName, QWidget* badge, QPushButton* edit,
                   QPushButton* remove) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* h = new QHBoxLayout(w);
    h->addWidget(column({bold(title, 14, 700, titleName), grey(line, 12, lineName)}), 1);
    h->addWidget(badge);
    h->addWidget(edit);
    h->addWidget(remove);
    return w;
}

QLabel* pill(const QString& value, const QColor& bg, const QColor& fg, const QString& name) {
    QColor edge = fg;
    edge.setAlphaF(0.25);
    auto* label = text(value,
                       QStringLiteral("background:%1;color:%2;border:1px solid rgba(%3,%4,%5,%6);"
                                      "border-radius:10px;padding:2px 8px;font-size:12px;"
                                      "font-weight:600;")
                           .arg(bg.name(), fg.name())
                           .arg(edge.red())
                           .arg(edge.green())
                           .arg(edge.blue())
                           .arg(edge.alphaF()),
                       name);
    label->setWordWrap(false);
    return label;
}

namespace {
QPushButton* make(const QString& label, const QString& style, std::function<void()> onPress,
                  const QString& name, const QString& icon, const QColor& ink = QColor()) {
    auto* b = new QPushButton(label);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    if (!name.isEmpty())
        b->setObjectName(name);
    if (!icon.isEmpty()) {
        b->setIcon(kitIcon(icon, ink.isValid() ? ink : QColor(0x33, 0x41, 0x55)));
        b->setIconSize(QSize(14, 14));
    }
    if (onPress)
        QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(onPress)] { fn(); });
    else
        b->setEnabled(false);
    return b;
}
} // namespace

QPushButton* outlined(const QString& label, const QColor& color, std::function<void()> onPress,
                      const QString& name, const QString& icon) {
    QColor edge = color;
    edge.setAlphaF(0.35);
    return make(
        label,
        QStringLiteral("QPushButton{background:white;color:%1;border:1px solid "
                       "rgba(%2,%3,%4,%5);border-radius:6px;padding:4px 10px;min-height:0px;"
                       "font-size:13px;}QPushButton:disabled{color:#94A3B8;}")
            .arg(color.name())
            .arg(edge.red())
            .arg(edge.green())
            .arg(edge.blue())
            .arg(edge.alphaF()),
        std::move(onPress), name, icon, color);
}

QPushButton* filled(const QString& label, const QColor& color, std::function<void()> onPress,
                    const QString& name) {
    return make(label,
                QStringLiteral("QPushButton{background:%1;color:white;border:1px solid %1;"
                               "border-radius:6px;padding:8px 14px;font-size:13px;}"
                               "QPushButton:disabled{background:#E2E8F0;color:#94A3B8;"
                               "border:1px solid #E2E8F0;}")
                    .arg(color.name()),
                std::move(onPress), name, {});
}

QPushButton* link(const QString& label, const QColor& color, std::function<void()> onPress,
                  const QString& name) {
    return make(label,
                QStringLiteral("QPushButton{background:transparent;color:%1;border:none;"
                               "padding:2px 4px;font-size:12px;}"
                               "QPushButton:disabled{color:#94A3B8;}")
                    .arg(color.name()),
                std::move(onPress), name, {});
}

QCoro::Task<int> ask(QWidget* where, QString name, QString title, QWidget* content,
                     QList<DialogButton> buttons, int width) {
    QPointer<QDialog> dialog = new QDialog(where ? where->window() : nullptr);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    if (where)
        QObject::connect(where, &QObject::destroyed, dialog, &QDialog::reject);
    auto* v = new QVBoxLayout(dialog);
    if (!title.isEmpty())
        v->addWidget(text(title, QStringLiteral("font-size:18px;font-weight:600;color:#0F172A;"),
                          QStringLiteral("dialogTitle")));
    content->setFixedWidth(width);
    v->addWidget(content);
    auto* h = new QHBoxLayout;
    h->addStretch();
    for (int i = 0; i < buttons.size(); ++i) {
        const DialogButton& button = buttons[i];
        QDialog* d = dialog;
        auto close = [d, i] { d->done(i + 1); };
        QPushButton* b = button.kind == DialogButton::Filled
                             ? filled(button.label, button.color, close, button.name)
                             : outlined(button.label, button.color, close, button.name);
        if (button.isDefault) {
            b->setDefault(true);
            b->setFocus(Qt::OtherFocusReason);
        }
        h->addWidget(b);
    }
    v->addLayout(h);
    const int result = co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return result - 1;
}

QCoro::Task<bool> confirm(QWidget* where, QString title, QString message, QString action,
                          QString name) {
    auto* body = text(message, QStringLiteral("font-size:14px;"), QStringLiteral("confirmText"));
    const QList<DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel"), DialogButton::Outline,
         QColor(0x0F, 0x17, 0x2A), true},
        {action, QStringLiteral("dialogOk"), DialogButton::Filled, QColor(0xDC, 0x26, 0x26)}};
    const int pressed = co_await ask(where, name, title, body, buttons, 380);
    co_return pressed == 1;
}

} // namespace sui
