/*
 * Builds the plain labels, rows, columns and text snippets that the finance pages are put together
 * from. The row and column builders hand back a fresh widget whose layout adopts the views passed
 * in, so a caller has one widget to place. tabFrame also gives out the layout under the fields,
 * which a page can refill on its own.
 */
#include "screens/finance/finance_parts.h"

#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "screens/finance/finance_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace fin_ui {

QLabel* text(const QString& t, const QString& style) {
    auto* l = new QLabel(t);
    // Forced to plain text, since Qt's default of guessing the format would render record text
    // that looks like HTML as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

QLabel* named(QLabel* label, const QString& name) {
    label->setObjectName(name);
    return label;
}

QWidget* hrow(const QList<QWidget*>& items, bool stretch) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (QWidget* i : items)
        if (i)
            row->addWidget(i);
    if (stretch)
        row->addStretch();
    return w;
}

QWidget* vbox(const QList<QWidget*>& items, int spacing) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    for (QWidget* i : items)
        if (i)
            col->addWidget(i);
    return w;
}

QWidget* labelled(const QString& caption, QWidget* field) {
    return vbox({FinanceScreen::_lab(caption), field}, 2);
}

QString ugx(double value) {
    return QStringLiteral("UGX ") + jfmt(value);
}

// Just 1 goes without the suffix: 0 and "record" give "0 records".
QString plural(qint64 n, const QString& word, const QString& suffix) {
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : suffix);
}

QWidget* tabFrame(QWidget* fields, QPointer<QVBoxLayout>& results) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    if (fields)
        col->addWidget(fields);
    auto* box = new QVBoxLayout;
    box->setSpacing(10);
    col->addLayout(box);
    // A QPointer goes null once the layout is destroyed, so a page can tell that its results are
    // gone.
    results = box;
    return w;
}

QVBoxLayout* scrollingPage(QWidget* screen) {
    QVBoxLayout* column = scrollPage(screen, kPageMargin);
    column->setSpacing(10);
    return column;
}

} // namespace fin_ui
