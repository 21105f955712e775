#include "theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace Theme {

namespace {

QString hex(const QColor& color) {
    return color.name(QColor::HexRgb).toUpper();
}

QPalette palette() {
    QPalette p;
    p.setColor(QPalette::Window, page);
    p.setColor(QPalette::WindowText, ink);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, page);
    p.setColor(QPalette::Text, ink);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, ink);
    p.setColor(QPalette::BrightText, surface);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, surface);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::ToolTipBase, ink);
    p.setColor(QPalette::ToolTipText, surface);
    p.setColor(QPalette::Mid, lines);
    p.setColor(QPalette::Dark, lines);
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    return p;
}

// Buttons: filled (the default push button's primary form), outlined and text. Inputs are
// filled white with a thin line, a thicker primary line when focused and a red one on error.
QString styleSheet() {
    QString css = QStringLiteral(R"(
QWidget {
    font-family: "Inter", "Segoe UI", "Roboto", "Helvetica Neue", "Arial";
    color: @ink;
}
QMainWindow, QDialog { background: @page; }
QDialog { border: 1px solid @lines; border-radius: 8px; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit,
QDateTimeEdit, QTimeEdit {
    background: @surface;
    border: 1px solid @lines;
    border-radius: 8px;
    padding: 6px 10px;
    font-size: 14px;
    selection-background-color: @primary;
    selection-color: @surface;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus,
QDoubleSpinBox:focus, QDateEdit:focus, QDateTimeEdit:focus, QTimeEdit:focus {
    border: 2px solid @primary;
    padding: 5px 9px;
}
QLineEdit[error="true"], QPlainTextEdit[error="true"], QComboBox[error="true"] {
    border: 1px solid @inputError;
}
QPushButton {
    min-height: 40px;
    border-radius: 8px;
    padding: 0 18px;
    font-size: 14px;
    font-weight: 500;
    background: @surface;
    color: @primary;
    border: 1px solid @lines;
}
QPushButton:hover { background: @page; }
QPushButton:disabled { color: @muted; }
QPushButton[variant="filled"] {
    background: @primary;
    color: @surface;
    border: none;
}
QPushButton[variant="filled"]:hover { background: #1E40AF; }
QPushButton[variant="filled"]:disabled { background: #93A7E8; color: @surface; }
QPushButton[variant="text"] {
    min-height: 36px;
    background: transparent;
    border: none;
    padding: 0 10px;
}
QCheckBox::indicator {
    width: 16px;
    height: 16px;
    border: 1.5px solid @primary;
    border-radius: 4px;
    background: @surface;
}
QCheckBox::indicator:checked { background: @primary; }
QFrame[card="true"] {
    background: @surface;
    border: 1px solid @lines;
    border-radius: 8px;
}
QToolTip {
    background: @ink;
    color: @surface;
    border: none;
    border-radius: 6px;
    padding: 4px 8px;
    font-size: 12px;
}
QLabel[dialogTitle="true"] { font-size: 18px; font-weight: 600; color: @ink; }
QLabel[hint="true"] { color: @muted; font-size: 14px; }
QToolBar, QMenuBar { background: @surface; border: none; }
QFrame[divider="true"] { background: @lines; max-height: 1px; border: none; }
)");
    css.replace(QStringLiteral("@inputError"), hex(inputError));
    css.replace(QStringLiteral("@primary"), hex(primary));
    css.replace(QStringLiteral("@surface"), hex(surface));
    css.replace(QStringLiteral("@muted"), hex(muted));
    css.replace(QStringLiteral("@lines"), hex(lines));
    css.replace(QStringLiteral("@page"), hex(page));
    css.replace(QStringLiteral("@ink"), hex(ink));
    return css;
}

} // namespace

void apply(QApplication& app) {
    // Only the light theme exists, whatever the system prefers.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setPalette(palette());
    QFont font = app.font();
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Segoe UI"), QStringLiteral("Roboto"),
                      QStringLiteral("Helvetica Neue"), QStringLiteral("Arial")});
    app.setFont(font);
    app.setStyleSheet(styleSheet());
}

} // namespace Theme
