// Small widgets of the shift, handover and shift-summary pages: plain-text labels, rows and
// columns, the framed card, a scrolling page column.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QLabel;
class QLayout;
class QVBoxLayout;
class QWidget;
class QFrame;

namespace shiftui {

// A plain-text label (markup in record text shows as typed).
QLabel* text(const QString& text, int px = 13, int weight = 400, const QColor& color = {},
             const QString& name = {});
QLabel* grey(const QString& text, int px = 12, const QString& name = {});
QWidget* row(const QList<QWidget*>& items, int spacing = 8, bool stretchAtEnd = true);
QWidget* column(const QList<QWidget*>& items, int spacing = 4);
// Items side by side sharing the width equally.
QWidget* equalRow(const QList<QWidget*>& items, int spacing = 10);
// The kit's card with room inside.
QFrame* card(QWidget* content);
// The card framing the sections: white, a light border, radius 10, 14 inside.
QFrame* cardBox(QWidget* content, const QString& name = {});
// A filled tile of a colour's light tint with the content.
QFrame* tinted(QWidget* content, const QColor& color, const QString& name = {});
// A horizontal bar 6 high, filled to fill (0 to 1) in colour on a light grey track.
QWidget* bar(double fill, const QColor& color, const QString& name = {});
// The screen's one scrolling column with the page margin around it.
QVBoxLayout* scrollPage(QWidget* screen);
// Empties a layout now, deleting its widgets later.
void clear(QLayout* layout);
// A widget that stretches.
QWidget* spacer();

} // namespace shiftui
