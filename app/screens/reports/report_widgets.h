// Small builders the report, audit and data-browser pages share: a label of plain text in a
// size and colour that the application's style sheet leaves as set, and the showing of a
// region rebuilt while the page is on screen.
#pragma once

#include "theme.h"

#include <QColor>
#include <QString>

class QLabel;
class QLayout;
class QWidget;

namespace reports_ui {

// Widgets added to a page that is already shown appear only once a posted event shows and
// lays them out; this does both at once, so a picture or a check right after a reply sees the
// new page.
void showNow(QWidget* screen, QLayout* layout);

struct TextLook {
    int px = 13;
    bool bold = false;
    QColor color = Theme::ink;
    bool wrap = false;
};
// Text from records or the service, never read as markup. The colour is set in the label's
// own style sheet: the application's sheet colours every widget and would hide a palette.
QLabel* plainText(const QString& text, const TextLook& look);

} // namespace reports_ui
