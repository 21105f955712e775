/*
 * Gives the whole application one light look: apply sets the Fusion style, the palette, the font
 * and a style sheet, then turns on the focus ring. The sheet is a text template whose @names are
 * replaced by the theme's colours and by the folder holding the arrow pictures drawn from the
 * glyph hook. The focus ring has two halves: a watch on the application that reads focus events
 * and decides whether a control gets the ring, and the ring widget, which keeps itself placed
 * around that control by filtering the events of the control and its ancestors.
 */
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QSaveFile>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyleFactory>

namespace Theme {

namespace {

// The name leaves out the alpha channel, so a translucent colour would come out opaque: primary
// becomes "#1D4ED8" whatever its alpha.
QString hex(const QColor& color) {
    return color.name(QColor::HexRgb).toUpper();
}

// The palette serves what the style sheet has no rule for, and code that reads colours from the
// palette.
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
    // Tool tips are inverted, white on ink, as in the QToolTip rule of the style sheet.
    p.setColor(QPalette::ToolTipBase, ink);
    p.setColor(QPalette::ToolTipText, surface);
    p.setColor(QPalette::Mid, lines);
    p.setColor(QPalette::Dark, lines);
    // setColor without a group writes the colour for all groups, the disabled one included, so
    // these three lines have to come after the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    return p;
}

// Buttons: filled (the default push button's primary form), outlined and text. Inputs are
// filled white with a thin line, a thicker primary line when focused and a red one on error.
// The arrows of drop-downs and spin boxes are glyphs of the icon font, written once as small
// pictures the style sheet can name.
QString iconFolder(const Glyph& glyph) {
    // The folder has a fixed name, so later runs find the pictures already there. A picture that
    // exists is not drawn again, so a changed arrow colour or glyph shows on such a computer only
    // under a new folder name.
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("velmora-theme-1"));
    QDir().mkpath(folder);
    const struct {
        const char* file;
        const char* glyph;
        QColor color;
    } arrows[] = {{"expand_more", "expand_more", muted},
                  {"expand_more_off", "expand_more", lines},
                  {"arrow_drop_up", "arrow_drop_up", muted},
                  {"arrow_drop_down", "arrow_drop_down", muted}};
    // The same glyph may appear under two file names: expand_more is written once in muted and
    // once in the paler line colour for disabled drop-downs.
    for (const auto& arrow : arrows) {
        const QString path =
            QDir(folder).filePath(QLatin1String(arrow.file) + QStringLiteral(".png"));
        const QIcon icon = glyph(QLatin1String(arrow.glyph), arrow.color);
        if (icon.isNull() || QFileInfo::exists(path))
            continue;
        // Written whole under a passing name, so two programs starting together never read
        // half a picture.
        QSaveFile file(path);
        // The picture is drawn at 36 pixels, twice the 18 the style sheet gives the drop-down
        // arrow. If saving fails, commit is skipped and QSaveFile discards its temporary file, so
        // no broken picture stays behind and the next start tries again.
        if (file.open(QIODevice::WriteOnly) && icon.pixmap(QSize(36, 36)).save(&file, "PNG"))
            file.commit();
    }
    // A url() in a style sheet needs forward slashes, on Windows too.
    return QDir::fromNativeSeparators(folder);
}

// An empty glyph is allowed: the sheet then carries no picture rules.
QString styleSheet(const Glyph& glyph) {
    // Borders and padding are balanced so that text does not jump on focus: a line edit has 1 + 6
    // pixels above its text at rest and 2 + 5 when focused, and 1 + 10 against 2 + 9 at the side.
    // Change one of a pair and the other has to follow. The bracketed rules, such as [kit="cell"],
    // match dynamic properties that the widgets have to set themselves.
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
    border-radius: 8px;
    padding: 7px 16px;
    font-size: 14px;
    font-weight: 500;
    background: @surface;
    color: @primary;
    border: 1px solid @lines;
}
QPushButton:hover { background: @page; }
QPushButton:focus, QToolButton:focus { border: 2px solid @focus; }
QPushButton:disabled { color: @muted; }
QPushButton[variant="filled"] {
    background: @primary;
    color: @surface;
    border: none;
}
QPushButton[variant="filled"]:hover { background: #1E40AF; }
QPushButton[variant="filled"]:disabled { background: #93A7E8; color: @surface; }
QPushButton[variant="text"] {
    background: transparent;
    border: none;
    padding: 0 10px;
}
/* The list drops under (or over) the field, sized to its rows up to the visible count, then
   scrolls; the style's own popup mode put arrows in place of a short list's last row. */
QComboBox { padding-right: 28px; combobox-popup: 0; }
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 24px;
    border: none;
    background: transparent;
}
QComboBox::down-arrow { image: url(@icons/expand_more.png); width: 18px; height: 18px; }
QComboBox::down-arrow:disabled { image: url(@icons/expand_more_off.png); }
QAbstractSpinBox::up-arrow { image: url(@icons/arrow_drop_up.png); width: 16px; height: 16px; }
QAbstractSpinBox::down-arrow { image: url(@icons/arrow_drop_down.png); width: 16px; height: 16px; }
QComboBox QAbstractItemView::item { min-height: 22px; }
QComboBox QAbstractItemView {
    background: @surface;
    border: 1px solid @lines;
    selection-background-color: #DBEAFE;
    selection-color: @ink;
    outline: none;
}
QSpinBox, QDoubleSpinBox, QDateEdit, QDateTimeEdit, QTimeEdit { padding-right: 22px; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    subcontrol-origin: border;
    width: 20px;
    border: none;
    background: transparent;
}
QAbstractSpinBox::up-button { subcontrol-position: top right; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: #B6C2D6; border-radius: 3px; min-height: 28px; }
QScrollBar::handle:horizontal { background: #B6C2D6; border-radius: 3px; min-width: 28px; }
QScrollBar::handle:hover { background: @muted; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QCalendarWidget QWidget#qt_calendar_navigationbar { background: @surface; }
QCalendarWidget QToolButton {
    color: @ink;
    background: transparent;
    border: none;
    font-size: 14px;
    font-weight: 600;
    padding: 4px 8px;
}
QCalendarWidget QToolButton:hover { background: @page; border-radius: 6px; }
QCalendarWidget QAbstractItemView {
    background: @surface;
    selection-background-color: @primary;
    selection-color: @surface;
    outline: none;
}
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
QFrame[kit="tableHead"] {
    background: rgba(228, 236, 248, 0.5);
    border: none;
    border-top-left-radius: 10px;
    border-top-right-radius: 10px;
}
QFrame[kit="tableRow"] { border: none; border-top: 1px solid @lines; background: transparent; }
QFrame[kit="cardRow"] { background: @surface; border: 1px solid @lines; border-radius: 8px; }
QFrame[kit="pickRow"] { border: none; border-bottom: 1px solid #E2E8F0; }
QLabel[kit="pickName"] { font-weight: 500; }
QLabel[kit="pageTitle"] { font-size: 24px; font-weight: 700; color: @ink; letter-spacing: -0.4px; }
QLabel[kit="pageSubtitle"] { font-size: 14px; color: @muted; }
QLabel[kit="tableHeadText"] { font-size: 14px; font-weight: 500; background: transparent; border: none; }
QLabel[kit="tableEmpty"] { color: @muted; background: transparent; border: none; }
QLabel[kit="rowTitle"] { font-size: 14px; font-weight: 600; background: transparent; border: none; }
QLabel[kit="rowText"] { font-size: 12px; color: @muted; background: transparent; border: none; }
QLabel[kit="chevron"] { font-size: 18px; color: @muted; background: transparent; border: none; }
QLabel[kit="avatar"] {
    background: @avatarBackground;
    color: @avatarText;
    border: none;
    border-radius: 18px;
    font-weight: 600;
}
QListView[kit="cardList"] { background: transparent; border: none; }
QListView[kit="tableList"] { background: @surface; border: 1px solid @lines; border-radius: 10px; }
QComboBox[kit="dd"] {
    border: 1px solid @lines;
    border-radius: 4px;
    padding: 5px 8px;
    font-size: 14px;
    background: @surface;
}
QLabel[kit="cell"] { font-size: 13px; background: transparent; border: none; }
QLabel[kit="cell"][bold="true"] { font-weight: 600; }
QLabel[kit="tableHeadCell"] { font-size: 12px; font-weight: 600; background: transparent; }
QFrame[kit="table"] { border: 1px solid @lines; border-radius: 6px; background: @surface; }
QFrame[kit="plainTableRow"] { border: none; border-top: 1px solid @lines; background: transparent; }
)");
    // Without a glyph, each line that mentions @icons is cut out whole. A rule that uses @icons
    // must therefore stand on one line of its own; spread over several, it would lose its middle
    // and leave a stray brace.
    if (glyph)
        css.replace(QStringLiteral("@icons"), iconFolder(glyph));
    else // the style's own arrows
        css.remove(QRegularExpression(QStringLiteral("[^\\n]*@icons[^\\n]*\\n")));
    // These are plain text replacements, so a name that begins with another name would be damaged
    // if the shorter went first. None does at present; a new @inkSoft, for instance, would have to
    // be replaced ahead of @ink.
    css.replace(QStringLiteral("@avatarBackground"), hex(blue.background));
    css.replace(QStringLiteral("@avatarText"), hex(blue.text));
    css.replace(QStringLiteral("@inputError"), hex(inputError));
    css.replace(QStringLiteral("@focus"), QStringLiteral("#93C5FD"));
    css.replace(QStringLiteral("@primary"), hex(primary));
    css.replace(QStringLiteral("@surface"), hex(surface));
    css.replace(QStringLiteral("@muted"), hex(muted));
    css.replace(QStringLiteral("@lines"), hex(lines));
    css.replace(QStringLiteral("@page"), hex(page));
    css.replace(QStringLiteral("@ink"), hex(ink));
    return css;
}

// A ring around the control that has the keyboard focus, drawn over whatever style sheet the
// control carries, so that every focusable control shows where the keys go. It lives in the
// control's window (or the viewport of the scroll area around it) and follows the control's
// moves; a click hides it, as a pointer needs no ring.
class FocusRing : public QWidget {
public:
    // Distance in pixels from the control's edge to the ring's outer edge. The line takes the
    // outer 2 of these 3 pixels, which leaves 1 pixel free next to the control.
    static constexpr int gap = 3;

    // The ring starts without a parent and hidden; follow gives it a host before it is shown.
    // Letting the mouse through keeps the control beneath clickable, and the object name is what
    // FocusRingWatch uses to pass over the ring's own events.
    FocusRing() {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    QWidget* target() const { return _target; }

    // Climbs from the control to the widget that will hold the ring. For a field on a page in a
    // scroll area, the climb passes the page and the viewport and stops at the area, and the
    // viewport becomes the host, so the ring is clipped along with the scrolled content.
    void follow(QWidget* target) {
        unwatch();
        _target = target;
        QWidget* host = target->parentWidget();
        QWidget* below = target;
        // Above the control's row and card, so nothing around it clips the ring.
        while (host && !host->isWindow()) {
            // When the control is itself a direct child of the scroll area, such as a scroll bar,
            // there is no viewport in between, and the climb goes on past the area.
            if (qobject_cast<QAbstractScrollArea*>(host) && below != target)
                break;
            below = host;
            host = host->parentWidget();
        }
        if (host && !host->isWindow())
            host = below; // the scroll area's viewport
        // Reached only by a control without a parent, as a parentless widget counts as a window;
        // window() then gives the control itself.
        if (!host)
            host = target->window();
        // A row or card that moves shifts the control within the host without sending the control
        // a move event, so the widgets in between are watched too. The host needs no watching,
        // because it carries the ring along as its child.
        for (QWidget* w = target; w && w != host; w = w->parentWidget()) {
            w->installEventFilter(this);
            _watched.append(w);
        }
        // Changing the parent hides a widget, so place has to come afterwards to show the ring
        // again.
        if (parentWidget() != host)
            setParent(host);
        place();
    }

    // The hidden ring stays a child of its last host and is destroyed with it.
    void drop() {
        unwatch();
        _target = nullptr;
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(primary);
        pen.setWidthF(2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A 2 pixel pen is centred on its path, so the path runs 1 pixel inside the edge to keep
        // the whole line within the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }

    // Runs for the watched chain, not for the ring itself, so the raise in place does not lead
    // back here.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            place();
            break;
        case QEvent::ParentChange:
            // The old chain of ancestors no longer holds after a change of parent, so the host and
            // the watched widgets are worked out anew.
            if (_target)
                follow(_target);
            break;
        default:
            break;
        }
        // The base class returns false, so the watched widget still receives its event.
        return QWidget::eventFilter(watched, event);
    }

private:
    // Watched widgets can be destroyed in the meantime; their pointers are then null and are
    // skipped.
    void unwatch() {
        for (const QPointer<QWidget>& w : _watched)
            if (w)
                w->removeEventFilter(this);
        _watched.clear();
    }

    // Puts the ring around the control or hides it if the control is gone or not visible, which
    // includes a hidden ancestor. mapTo needs the ring's parent to be the control's ancestor or
    // the control itself, which follow sees to.
    void place() {
        if (!_target || !parentWidget() || !_target->isVisible()) {
            hide();
            return;
        }
        const QPoint at = _target->mapTo(parentWidget(), QPoint(0, 0));
        // A control of 100 by 30 at (20, 40) gets a ring of 106 by 36 at (17, 37).
        setGeometry(QRect(at, _target->size()).adjusted(-gap, -gap, gap, gap));
        raise();
        show();
    }

    QPointer<QWidget> _target;
    QList<QPointer<QWidget>> _watched;
};

// Moves the ring to each control that takes the focus from the keyboard or the program.
class FocusRingWatch : public QObject {
public:
    using QObject::QObject;

    // Sits on the application and so sees the events of all its objects; whatever is not a focus
    // change leaves at the first test. Each path hands the event on, so focus handling itself is
    // unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
            return QObject::eventFilter(watched, event);
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->objectName() == QLatin1String("focusRing"))
            return QObject::eventFilter(watched, event);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (event->type() == QEvent::FocusIn) {
            // A drop-down's list opening or closing: the ring stays where it was, never
            // inside the list.
            if (reason == Qt::PopupFocusReason)
                return QObject::eventFilter(watched, event);
            if (reason == Qt::MouseFocusReason || !ringed(w)) {
                if (_ring)
                    _ring->drop();
            } else {
                // The ring is made on first need, and again after the previous one was destroyed
                // with its host.
                if (!_ring)
                    _ring = new FocusRing;
                _ring->follow(w);
            }
        } else if (_ring && _ring->target() == w && reason != Qt::PopupFocusReason &&
                   reason != Qt::ActiveWindowFocusReason) {
            // Only the ringed control's own loss of focus removes the ring. Opening a popup or
            // switching to another window keeps it, since the focus is expected back.
            _ring->drop();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Controls a user works with; a page's scroll area and windows have no ring.
    static bool ringed(const QWidget* w) {
        // Tab focus is a bit that StrongFocus includes and ClickFocus lacks, so controls reached
        // by click alone get no ring. The class name is compared exactly, so a text edit, though
        // also a scrolling widget, keeps its ring.
        return !w->isWindow() && (w->focusPolicy() & Qt::TabFocus) &&
               QLatin1String(w->metaObject()->className()) != QLatin1String("QScrollArea");
    }

    // Becomes null when the ring is destroyed with its host, which the tests above rely on.
    QPointer<FocusRing> _ring;
};

} // namespace

// A second call does nothing while the watch lives. The watch belongs to the application object
// and goes with it, so a later application in the same process gets a new one.
void installFocusRing(QApplication& app) {
    static QPointer<FocusRingWatch> watch;
    if (watch)
        return;
    watch = new FocusRingWatch(&app);
    app.installEventFilter(watch);
}

void apply(QApplication& app, const Glyph& glyph) {
    // Only the light theme exists, whatever the system prefers.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    // Set after the style, because a change of application style can put the palette back to its
    // defaults.
    app.setPalette(palette());
    // The first installed family is used. The style sheet's QWidget rule repeats this list, so the
    // two have to be changed together.
    QFont font = app.font();
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Segoe UI"), QStringLiteral("Roboto"),
                      QStringLiteral("Helvetica Neue"), QStringLiteral("Arial")});
    app.setFont(font);
    app.setStyleSheet(styleSheet(glyph));
    installFocusRing(app);
}

} // namespace Theme
