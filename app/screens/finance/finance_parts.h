// Small building blocks the finance pages share: plain-text labels, rows and columns of views,
// a caption over a field, and a page's typed fields above its redrawn results.
#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace fin_ui {

// The text as plain text, wrapped, with an optional style sheet.
QLabel* text(const QString& t, const QString& style = {});
QLabel* named(QLabel* label, const QString& name);
// The views in a row (a stretch after them unless told) or a column; null entries are skipped.
QWidget* hrow(const QList<QWidget*>& items, bool stretch = true);
QWidget* vbox(const QList<QWidget*>& items, int spacing = 8);
// A small grey caption over the field.
QWidget* labelled(const QString& caption, QWidget* field);
// "UGX 1,234".
QString ugx(double value);
// "1 record", "2 records".
QString plural(qint64 n, const QString& word, const QString& suffix = QStringLiteral("s"));
// A page's typed fields on top and its results below (redrawn without touching the fields).
QWidget* tabFrame(QWidget* fields, QPointer<QVBoxLayout>& results);
// One scrolling column with the page's margins over the screen; gives the column to fill.
QVBoxLayout* scrollingPage(QWidget* screen);

} // namespace fin_ui
