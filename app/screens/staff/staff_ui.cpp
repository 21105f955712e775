#include "screens/staff/staff_ui.h"

#include "kit/common.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace sui {

QLabel* text(const QString& value, const QString& style, const QString& name) {
    auto* label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QLabel* grey(const QString& value, int px, const QString& name) {
    return text(value, QStringLiteral("color:#64748B;font-size:%1px;").arg(px), name);
}

QLabel* bold(const QString& value, int px, int weight, const QString& name) {
    return text(value, QStringLiteral("font-size:%1px;font-weight:%2;").arg(px).arg(weight), name);
}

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

QWidget* row(std::initializer_list<QWidget*> items, int spacing, bool stretch) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* i : items)
        if (i)
            h->addWidget(i);
    if (stretch)
        h->addStretch();
    return w;
}

QWidget* column(std::initializer_list<QWidget*> items, int spacing) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* i : items)
        if (i)
            v->addWidget(i);
    return w;
}

QFrame* box(QWidget* content, const QColor& bg, const QColor& border, int padding,
            const QString& name) {
    auto* frame = new QFrame;
    const QString id = name.isEmpty() ? QStringLiteral("suiBox") : name;
    frame->setObjectName(id);
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px;}")
            .arg(id, bg.name(), border.name()));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(padding, padding, padding, padding);
    v->addWidget(content);
    return frame;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#E2E8F0;"));
    return line;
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
                  const QString& name, const QString& icon) {
    auto* b = new QPushButton(label);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    if (!name.isEmpty())
        b->setObjectName(name);
    if (!icon.isEmpty()) {
        b->setIcon(QIcon::fromTheme(icon));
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
    return make(label,
                QStringLiteral("QPushButton{background:white;color:%1;border:1px solid "
                               "rgba(%2,%3,%4,%5);border-radius:6px;padding:4px 10px;"
                               "font-size:13px;}QPushButton:disabled{color:#94A3B8;}")
                    .arg(color.name())
                    .arg(edge.red())
                    .arg(edge.green())
                    .arg(edge.blue())
                    .arg(edge.alphaF()),
                std::move(onPress), name, icon);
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
        const DialogButton& spec = buttons[i];
        QDialog* d = dialog;
        auto close = [d, i] { d->done(i + 1); };
        h->addWidget(spec.kind == DialogButton::Filled
                         ? filled(spec.label, spec.color, close, spec.name)
                         : outlined(spec.label, spec.color, close, spec.name));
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
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {action, QStringLiteral("dialogOk"), DialogButton::Filled, QColor(0xDC, 0x26, 0x26)}};
    const int pressed = co_await ask(where, name, title, body, buttons, 380);
    co_return pressed == 1;
}

} // namespace sui
