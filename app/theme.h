#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>

class QApplication;

// The application's one theme: colours with a meaning, shared by the kit, the shell and the
// screens.
namespace Theme {
inline const QColor primary{0x1D, 0x4E, 0xD8};    // #1D4ED8
inline const QColor ink{0x0F, 0x17, 0x2A};        // #0F172A: text, dialog titles, toasts
inline const QColor danger{0xDC, 0x26, 0x26};     // #DC2626
inline const QColor inputError{0xEF, 0x44, 0x44}; // #EF4444: error borders of inputs
inline const QColor muted{0x64, 0x74, 0x8B};      // #64748B: hints, secondary text
inline const QColor lines{0xD3, 0xDE, 0xEF};      // #D3DEEF: outlines, dividers, borders
inline const QColor page{0xEF, 0xF4, 0xFC};       // #EFF4FC: page background
inline const QColor surface{0xFF, 0xFF, 0xFF};    // cards, dialogs, inputs, app bars

// Status badges: pale background with dark text.
struct BadgeColors {
    QColor background;
    QColor text;
};
inline const BadgeColors green{QColor(0xDC, 0xFC, 0xE7), QColor(0x16, 0x65, 0x34)};
inline const BadgeColors red{QColor(0xFE, 0xE2, 0xE2), QColor(0x99, 0x1B, 0x1B)};
inline const BadgeColors amber{QColor(0xFE, 0xF3, 0xC7), QColor(0x92, 0x40, 0x0E)};
inline const BadgeColors orange{QColor(0xFF, 0xED, 0xD5), QColor(0x9A, 0x34, 0x12)};
inline const BadgeColors blue{QColor(0xDB, 0xEA, 0xFE), QColor(0x1E, 0x40, 0xAF)};
inline const BadgeColors grey{QColor(0xF3, 0xF4, 0xF6), QColor(0x37, 0x41, 0x51)};

// Draws a named glyph in a colour: the arrows of drop-downs and spin boxes. The kit gives its
// icon font (it stands on the theme, so the theme takes it as a hook); without one the style's
// own arrows stay.
using Glyph = std::function<QIcon(const QString& name, const QColor& color)>;

// Applies the palette, font and style sheet to the whole application (always the light theme),
// and the focus ring. The kit's applyKitTheme (kit/common.h) is what programs call.
void apply(QApplication& app, const Glyph& glyph = {});
// The ring around the control with the keyboard focus (the widget "focusRing"), whatever
// style sheet the control has; a click on a control hides it.
void installFocusRing(QApplication& app);
} // namespace Theme
