/*
 * Holds a dialog whose title and body are rebuilt from two callbacks that its owner sets, while
 * the error line and the button row are made once and stay. showAndWait does the first build, so
 * the callbacks must be set before it is called; later state changes reach the screen only through
 * another rebuild. The free functions return widgets without a parent, for the caller to place in
 * a layout.
 */
#include "screens/network/network_ui.h"

#include "kit/flow_layout.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace network {

NetDialog::NetDialog(QWidget* host, const QString& name, int width)
    : KitDialog(host ? host->window() : nullptr), _width(width) {
    setObjectName(name);
    // The dialog is the connection's context, so the link goes away if the dialog is deleted
    // first. With a null host there is neither a parent nor this link.
    if (host)
        QObject::connect(host, &QObject::destroyed, this, [this] { done(QDialog::Rejected); });
    auto* layout = new QVBoxLayout(this);
    _titleBox = new QVBoxLayout;
    layout->addLayout(_titleBox);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("dialogContent"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(false);
    // The body is fixed at width and the scroll area is 20 pixels wider, which leaves room for the
    // vertical bar beside it: 640 gives 660.
    _scroll->setFixedWidth(width + 20);
    // A record's dialog is long; it opens tall (placeDialog keeps it on the screen).
    _scroll->setMinimumHeight(520);
    layout->addWidget(_scroll, 1);
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("dialogError"));
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color:#DC2626;font-size:13px;"));
    _error->setVisible(false);
    layout->addWidget(_error);
    _buttons = new QHBoxLayout;
    _buttons->addStretch();
    layout->addLayout(_buttons);
    addButton(QStringLiteral("Close"), QStringLiteral("dialogClose"), false,
              [this] { done(QDialog::Accepted); });
}

void NetDialog::rebuild() {
    clearLayout(_titleBox);
    if (title)
        _titleBox->addWidget(title());
    QScrollBar* bar = _scroll->verticalScrollBar();
    // Read before the swap, which changes the bar's range; setting it back clamps to the new range
    // when the body got shorter.
    const int at = bar ? bar->value() : 0;
    QWidget* fresh = content ? content() : new QWidget;
    fresh->setFixedWidth(_width);
    fresh->adjustSize();
    // takeWidget hands the old body back; setWidget alone would delete it at once. A rebuild can
    // start from a click on a button inside that body, so its deletion waits for the event loop.
    QWidget* old = _scroll->takeWidget();
    _scroll->setWidget(fresh);
    if (old) {
        old->hide();
        old->deleteLater();
    }
    if (bar)
        bar->setValue(at);
}

void NetDialog::setError(const QString& text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

QPushButton* NetDialog::addButton(const QString& text, const QString& name, bool primary,
                                  std::function<void()> onPress) {
    QPushButton* b = WebKit::btn(text, std::move(onPress), {.primary = primary});
    b->setObjectName(name);
    _buttons->addWidget(b);
    return b;
}

QCoro::Task<int> NetDialog::showAndWait() {
    QPointer<NetDialog> self(this);
    rebuild();
    const int code = co_await waitForDialog(this);
    // The dialog may have been destroyed with its parent window during the wait, so the member
    // call needs this check.
    if (self)
        deleteLater();
    co_return code;
}

QWidget* spinner(const QString& name) {
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    return bar;
}

namespace {
QLabel* plainLabel(const QString& text, const QString& style) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(style);
    return l;
}
} // namespace

QLabel* grey(const QString& text, int px) {
    return plainLabel(text, QStringLiteral("color:#64748B;font-size:%1px;").arg(px));
}

QLabel* bold(const QString& text, int px) {
    return plainLabel(text, QStringLiteral("font-weight:600;font-size:%1px;").arg(px));
}

QLabel* redText(const QString& text, const QString& name) {
    QLabel* l = plainLabel(text, QStringLiteral("color:#DC2626;font-size:13px;"));
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QWidget* wrapRow(const QList<QWidget*>& items, int spacing) {
    auto* w = new QWidget;
    auto* flow = new FlowLayout(w, spacing, spacing);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QWidget* item : items)
        flow->addWidget(item);
    return w;
}

} // namespace network
