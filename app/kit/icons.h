#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

// Every icon of the program comes from one icon font shipped beside it (Material Icons,
// data/assets/MaterialIcons-Regular.ttf), drawn by its name, so no icon depends on the
// desktop's icon theme or on a colour emoji font.

// The family of the icon font once loaded; empty when the font file is missing.
QString iconFontFamily();

// The font's name for an icon: blanks and hyphens become underscores, and the few names
// the font spells differently are mapped ("person-check" is "how_to_reg"). The old desktop
// names some screens used ("document-print", "edit-find") map onto the font's names too.
QString iconGlyphName(const QString& name);

// True when the font draws the name as one icon.
bool hasIcon(const QString& name);

// The icon drawn in the colour (a muted shade when disabled) at any size; null when the font
// is missing or has no such icon. An empty name gives a small dot, for entries whose icon
// does not matter.
QIcon kitIcon(const QString& name, const QColor& color = QColor(0x0F, 0x17, 0x2A));

// The icon as a label-sized pixmap of size px (device-pixel aware).
QPixmap kitPixmap(const QString& name, int px, const QColor& color = QColor(0x0F, 0x17, 0x2A));

// Escapes "&" so a button, tab or tile shows it instead of reading it as a keyboard mnemonic.
QString mnemonicSafe(const QString& text);

// A label showing only the icon at px, for marks beside words.
QLabel* iconLabel(const QString& name, int px, const QColor& color = QColor(0x0F, 0x17, 0x2A));

// The icon of the font, then the widget (words, a heading), in one row; for headings and marks
// that read better with an icon.
QWidget* withIcon(const QString& name, QWidget* words,
                  const QColor& color = QColor(0x0F, 0x17, 0x2A), int px = 16);

// Names an icon-only button for its tooltip and for screen readers; gives the button.
void describeButton(QAbstractButton* button, const QString& what);
template <class Button> Button* described(Button* button, const QString& what) {
    describeButton(button, what);
    return button;
}
