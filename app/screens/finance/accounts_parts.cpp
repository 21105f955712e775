/*
 * Builds the small widgets that account sections share, and turns typed amounts and receipt ids
 * into the form they show or send. The functions that return a widget or layout leave it without a
 * parent, so the caller must add it to its own layout, which then takes ownership. Nothing is kept
 * between calls: clicks and typing go to the callbacks passed in, and the search text stays in the
 * caller's TextController.
 */
#include "screens/finance/accounts_parts.h"

#include "kit/icons.h"
#include "kit/web_kit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace acc_ui {

void addErrorLine(QVBoxLayout* root, const std::optional<QString>& error) {
    if (!error)
        return;
    QWidget* bar = messageBar(error);
    bar->setObjectName(QStringLiteral("accountsError"));
    root->addWidget(bar);
}

QHBoxLayout* listTools(TextController& search, const QString& hint, const QString& searchName,
                       std::function<void()> onTyped, const QList<QWidget*>& actions,
                       std::function<void()> onRefresh) {
    auto* tools = new QHBoxLayout;
    // The new text is dropped here because the caller reads it from search, the controller the
    // field is bound to.
    auto* find = WebKit::tf(search, {.hint = hint, .onChanged = [onTyped](QString) { onTyped(); }});
    find->setObjectName(searchName);
    tools->addWidget(find, 1);
    // A null action is skipped, so a caller may pass a button that applies only in some cases.
    for (QWidget* action : actions)
        if (action)
            tools->addWidget(action);
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("accountsRefresh"));
    refresh->setIcon(kitIcon(QStringLiteral("refresh")));
    QObject::connect(refresh, &QToolButton::clicked, refresh, [onRefresh] { onRefresh(); });
    tools->addWidget(refresh);
    return tools;
}

QLabel* label(const QString& text, const QString& style, const QString& name) {
    auto* l = new QLabel(text);
    // Markup inside a name or note is shown as typed, not rendered.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QWidget* trail(const QString& back, const QString& backName, const QString& name,
               std::function<void()> onBack) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(kitIcon(QStringLiteral("arrow_back")), back);
    button->setObjectName(backName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, w, [onBack] { onBack(); });
    auto* chevron = new QLabel;
    chevron->setPixmap(kitPixmap(QStringLiteral("chevron_right"), 16, kGrey));
    row->addWidget(button);
    row->addWidget(chevron);
    row->addWidget(label(name, QStringLiteral("font-weight:600;"), QStringLiteral("trailName")));
    row->addStretch();
    return w;
}

QWidget* tinted(QWidget* child, const QColor& ground, const QColor& border, const QString& name) {
    auto* box = new QFrame;
    box->setObjectName(name.isEmpty() ? QStringLiteral("tintedBox") : name);
    // The id selector keeps the ground and border off the child: a QLabel is a QFrame too, so a
    // bare QFrame rule would box it as well. The name is read back from box so that the rule also
    // matches the default one.
    box->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;"
                                      "border-radius:8px;}")
                           .arg(box->objectName(), ground.name(), border.name()));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(12, 10, 12, 10);
    col->addWidget(child);
    return box;
}

double typedAmount(const QString& typed) {
    return parseAmount(typed).value_or(0);
}

QString receiptNumber(const Json& reply) {
    const Json transaction = jm(jv(reply, "transaction"));
    const Json& id = jv(transaction, "id");
    if (id.is_null())
        return QStringLiteral("—");
    // "a1b2c3d4-e5f6" gives "A1B2C3D4"; "42" is padded to eight and trimmed back to "42".
    return jsonText(id).leftJustified(8, QLatin1Char(' '), true).toUpper().trimmed();
}

} // namespace acc_ui
