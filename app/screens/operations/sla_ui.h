// Small building blocks of the service-level and task pages.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace opsui {

// A scrolling page filling the screen; the column to fill.
QVBoxLayout* scrollPage(QWidget* screen, int margin = 20);
// A plain-text label (record text is never read as markup).
QLabel* text(const QString& text, int px = 13, int weight = 400, QColor color = QColor(),
             const QString& name = {});
QLabel* grey(const QString& text, int px = 12, const QString& name = {});
// The widgets side by side; stretch gives the index of the one that takes the room (-1 none).
QWidget* row(const QList<QWidget*>& widgets, int spacing = 8, int stretch = -1);
QWidget* column(const QList<QWidget*>& widgets, int spacing = 4);
// A switch: a check box named name; onToggled gets the new state.
QCheckBox* toggle(bool on, const QString& name, std::function<void(bool)> onToggled,
                  const QString& label = {});
// A thin bar of the value 0 to 1 in the colour on a light grey track.
QWidget* progress(double value, const QColor& color, int height = 8, const QString& name = {});

} // namespace opsui
