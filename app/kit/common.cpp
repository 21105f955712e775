/*
 * Gives the screens their common ground: failure sentences, date reading, dialog placing and
 * waiting, pickers, a generic form and a password field. Typed text lives in a TextController that
 * input widgets are bound to, so a picker writes the controller and the widget follows. Dialogs
 * are opened without blocking; waitForDialog resumes the calling coroutine with the result, and
 * the caller then deletes the dialog. Because widgets can vanish during a wait, the dialog code
 * looks at a QPointer after a co_await before it touches them.
 */
#include "kit/common.h"

#include "agent/agent_client.h"
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/words.h"
#include "platform/message_box.h"
#include "theme.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

// ---- TextController, failures ----

TextController::TextController(QString text, QObject* parent)
    : QObject(parent), _text(std::move(text)) {}

// Equal text emits nothing, so a listener can take textChanged as a real change.
void TextController::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    Q_EMIT textChanged(_text);
}

// _utf8 is built from this->message because the parameter of the same name has been moved from by
// then. Members are initialised in the order of their declaration, so message has to be declared
// ahead of _utf8.
KitFailure::KitFailure(QString message, QString field)
    : message(std::move(message)), field(std::move(field)), _utf8(this->message.toUtf8()) {}

namespace {
// Takes out the first "Exception: " (11 characters) wherever it stands and leaves later ones:
// "Exception: Exception: x" gives "Exception: x".
QString withoutFirstException(QString text) {
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

// The failure's own text (no prefix removed), as "Something went wrong: " shows it.
QString rawFailureText(std::exception_ptr failure) {
    // Rethrowing is how the type behind an exception_ptr is found. The types with a QString
    // message are tried first; what() is the fallback and is read as UTF-8. A null pointer must
    // not get here, as rethrowing it is undefined: failureMessage tests for it, and attempt passes
    // one it has just caught.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        return e.message;
    } catch (const ApiTransportError& e) {
        return e.message;
    } catch (const ApiFormatError& e) {
        return e.message;
    } catch (const AgentFailure& e) {
        return e.message;
    } catch (const KitFailure& e) {
        return e.message;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
} // namespace

QString failureMessage(std::exception_ptr failure) {
    if (!failure)
        return {};
    return withoutFirstException(rawFailureText(failure));
}

// Asks about the window, not the screen itself, so a screen on a hidden tab of a visible window
// still counts as mounted.
bool isMounted(const QWidget* screen) {
    return screen && screen->window() && screen->window()->isVisible();
}

// ---- Dates ----

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    // A date, then optionally a time and a zone. Groups 1 to 3 are the date, 4 to 7 the time with
    // its fraction, 8 the whole zone, 9 to 11 the sign, hours and minutes of an offset. Separators
    // may be left out: in "20261227" the year group first takes six digits and backs off to four,
    // until month and day fit.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern only looks at digits; QDate refuses days the calendar does not have, such as
    // 2026-02-30.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    int ms = 0;
    if (m.hasCaptured(7)) {
        // Padding comes before the cut: "5" becomes "5000" and then "500", which is 500 ms, while
        // "123456" is cut to 123.
        const QString fraction = (m.captured(7) + QStringLiteral("000")).left(3);
        ms = fraction.toInt();
    }
    // A part that was not given counts as 0, so a date alone means midnight. An hour of 24 makes
    // the time invalid and the text is refused.
    const QTime time(m.hasCaptured(4) ? m.captured(4).toInt() : 0,
                     m.hasCaptured(5) ? m.captured(5).toInt() : 0,
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
    if (!time.isValid())
        return std::nullopt;
    // Without a zone the text is taken as local time already; with one, the time is read as UTC,
    // corrected by the offset and converted below.
    if (!m.hasCaptured(8))
        return QDateTime(date, time, Qt::LocalTime);
    QDateTime utc(date, time, Qt::UTC);
    if (m.hasCaptured(9)) {
        const int minutes =
            m.captured(10).toInt() * 60 + (m.hasCaptured(11) ? m.captured(11).toInt() : 0);
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        // An offset ahead of UTC is subtracted: 10:00+02:00 has 120 minutes and sign 1, so 7200
        // seconds come off and 08:00 UTC remains. A plain "Z" leaves group 9 empty and skips this.
        utc = utc.addSecs(-sign * minutes * 60);
    }
    return utc.toLocalTime();
}

// The set is spelled out by code point. Unlike QChar::isSpace it contains U+FEFF, the byte order
// mark.
bool isSpaceChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
           u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QString trimmedText(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isSpaceChar(text[b]))
        ++b;
    while (e > b && isSpaceChar(text[e - 1]))
        --e;
    // Text with nothing to trim is returned as it is, without a new string. A text of blanks alone
    // ends with b equal to e and gives an empty string.
    return (b == 0 && e == text.size()) ? text : text.mid(b, e - b);
}

// 7 gives "07"; a number with more than two digits is left whole.
QString _two(qint64 number) {
    return QString::number(number).rightJustified(2, QLatin1Char('0'));
}

// Keeps two cases apart: none when there is no site, an empty string when the first site has no
// id. rows has dropped entries that are not objects, so "first" means the first object in the
// list.
QCoro::Task<std::optional<QString>> firstSiteId(DesktopApi& api) {
    const Json reply = co_await api.listSites();
    const JsonList sites = rows(reply);
    if (sites.isEmpty())
        co_return std::nullopt;
    const Json& first = sites.first();
    co_return first.is_object() && first.contains("id") ? jsonText(first["id"]) : QString();
}

JsonList rows(const Json& reply, const QStringList& keys) {
    JsonList out;
    if (!reply.is_object())
        return out;
    // The order of keys matters: the first key that holds an array decides, even if that array is
    // empty, and later keys are not looked at. A key that is missing or holds something else is
    // passed over, and so are elements that are not objects.
    for (const QString& key : keys) {
        const auto it = reply.find(key.toStdString());
        if (it == reply.end() || !it->is_array())
            continue;
        for (const Json& element : *it)
            if (element.is_object())
                out.append(element);
        return out;
    }
    return out;
}

// ---- attempt, message bar ----

QCoro::Task<bool> attempt(QWidget* screen, Action action, std::function<void(QString)> onError) {
    QPointer<QWidget> self(screen);
    std::exception_ptr failure;
    try {
        // action is a parameter by value and so lives in this coroutine's frame. That keeps the
        // captures of a lambda coroutine valid until the awaited task has ended; a temporary would
        // be gone at the first suspension.
        co_await action();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The screen may have been closed or deleted during the action. Past this line it is there and
    // its window is visible, so onError may touch it. The return value is false either way.
    if (!self || !isMounted(self) || !onError)
        co_return false;
    try {
        // Only an ApiException is shown with its own sentence. Other types, KitFailure among them,
        // get the general opening and their raw text, in which an "Exception: " prefix stays.
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        onError(e.needsInternet()
                    ? QStringLiteral("This needs an internet connection: ") + e.message
                    : e.message);
    } catch (...) {
        onError(QStringLiteral("Something went wrong: ") + rawFailureText(failure));
    }
    co_return false;
}

// No text gives a widget of height 0 instead of null, so the result can go into a layout
// unchecked. The widget has no parent; whoever adds it to a layout passes on the ownership.
QWidget* messageBar(const std::optional<QString>& text) {
    if (!text) {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("messageBarEmpty"));
        empty->setFixedHeight(0);
        return empty;
    }
    auto* label = new QLabel(*text);
    label->setObjectName(QStringLiteral("messageBar"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMargin(8);
    label->setStyleSheet(QStringLiteral("color: #FF5722;"));
    return label;
}

// ---- Dialog waiting ----

namespace {
// Joins the two ways a dialog can end, finished and destroyed, into one signal, so that
// waitForDialog has a single thing to await. Q_OBJECT in a source file is why common.moc is
// included at the end.
class DialogWaiter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done(int result);
};

// Runs fn on a left mouse press on the watched widget.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> fn) : QObject(parent), _fn(std::move(fn)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Goes by the release of the button and swallows it, so the widget's own handling of the
        // release does not run; the press still reaches the widget.
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                _fn();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _fn;
};

// Takes Enter and Return from the watched input and runs fn instead.
class EnterFilter : public QObject {
public:
    EnterFilter(QObject* parent, std::function<void()> fn) : QObject(parent), _fn(std::move(fn)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // An empty fn still takes the key, so Enter does not travel on to the default
                // button of a dialog.
                if (_fn)
                    _fn();
                return true;
            }
        }
        // Nor does a shortcut of the window on Enter take it.
        if (event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress,
                // which the branch above then handles.
                event->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _fn;
};

// Dialogs belong to the top-level window, not to the widget that asked. With no widget the dialog
// has no parent, and DialogPlacement centres it on the screen.
QWidget* dialogParent(QWidget* where) {
    return where ? where->window() : nullptr;
}

QLabel* dialogTitle(const QString& title) {
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600; color: #0F172A;"));
    return label;
}

QPushButton* outlinedButton(const QString& text, const QString& name) {
    auto* b = new QPushButton(mnemonicSafe(text));
    b->setObjectName(name);
    // Buttons in a QDialog are autoDefault from the start and would answer Enter while focused.
    // With that off, Enter goes to the one button given setDefault(true).
    b->setAutoDefault(false);
    b->setStyleSheet(QStringLiteral("QPushButton{background:white;color:#0F172A;border:1px solid "
                                    "#D3DEEF;border-radius:6px;padding:8px 14px;}"));
    return b;
}

// color.name() gives #RRGGBB, so an alpha value is lost. The grey for the disabled state shows
// while runFormOk waits for its action.
QPushButton* filledButton(const QString& text, const QString& name, const QColor& color) {
    auto* b = new QPushButton(mnemonicSafe(text));
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;"
                                    "border-radius:6px;padding:8px 14px;}"
                                    "QPushButton:disabled{background:#CBD5E1;}")
                         .arg(color.name()));
    return b;
}
} // namespace

namespace {
// Keeps a dialog centred on its window and inside the screen's free area. It grows to what
// its content asks for, so a body that arrives after the dialog opened is seen whole.
class DialogPlacement : public QObject {
public:
    // A child of the dialog, so the filter ends together with what it watches.
    explicit DialogPlacement(QDialog* dialog) : QObject(dialog), _dialog(dialog) {
        setObjectName(QStringLiteral("dialogPlacement"));
        dialog->installEventFilter(this);
    }

    // grow: to what the content asks for (on showing, and when the content changed).
    void fit(bool centre, bool grow) {
        // The screen is that of the parent's window, so the dialog appears where the user is
        // working; the dialog's own screen is used only when there is no such window.
        QWidget* window = _dialog->parentWidget() ? _dialog->parentWidget()->window() : nullptr;
        QScreen* screen = window && window->screen() ? window->screen() : _dialog->screen();
        if (!screen)
            return;
        // The thickness of the window frame on each side. Resizing and the maximum size count
        // without the frame, whereas the screen limits must hold with it, so both sizes are
        // needed.
        const QMargins frame(_dialog->geometry().left() - _dialog->frameGeometry().left(),
                             _dialog->geometry().top() - _dialog->frameGeometry().top(),
                             _dialog->frameGeometry().right() - _dialog->geometry().right(),
                             _dialog->frameGeometry().bottom() - _dialog->geometry().bottom());
        const QRect room = screen->availableGeometry();
        const QSize most = room.marginsRemoved(frame).size();
        // The resize and move below raise events of their own. While _placing is set eventFilter
        // ignores them; otherwise fit would keep queueing itself.
        _placing = true;
        if (_dialog->maximumSize() != most)
            _dialog->setMaximumSize(most);
        // Growing never makes a side smaller: a dialog of 500 x 300 whose content asks for 450 x
        // 400 becomes 500 x 400, and is then cut to what the screen allows.
        const QSize wanted =
            (grow ? _dialog->size().expandedTo(_dialog->sizeHint()) : _dialog->size())
                .boundedTo(most);
        // A size changed here would leave the dialog off centre, so it is centred again whatever
        // the caller asked.
        if (wanted != _dialog->size()) {
            _dialog->resize(wanted);
            centre = true;
        }
        QRect outer = _dialog->frameGeometry();
        outer.setSize(_dialog->size().grownBy(frame));
        if (centre)
            outer.moveCenter(window ? window->frameGeometry().center() : room.center());
        // On a screen from 0 to 1919 a dialog 500 wide may start at 1919 - 500 + 1 = 1420 at most.
        // std::max keeps the upper bound from falling below the lower one, which std::clamp does
        // not allow; a dialog that is too wide then starts at the left edge.
        outer.moveLeft(std::clamp(outer.left(), room.left(),
                                  std::max(room.left(), room.right() - outer.width() + 1)));
        outer.moveTop(std::clamp(outer.top(), room.top(),
                                 std::max(room.top(), room.bottom() - outer.height() + 1)));
        if (outer.topLeft() != _dialog->pos())
            _dialog->move(outer.topLeft());
        // Kept so that the next layout change can tell whether the dialog has been resized since.
        _placed = _dialog->size();
        _placing = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // This filter only watches: it returns false throughout, so the dialog receives its events
        // as usual.
        if (watched != _dialog || _placing)
            return false;
        if (event->type() == QEvent::Show) {
            fit(true, true);
        } else if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) {
            // After the layout has set the new minimum size; a resize by the user or by the
            // layout only keeps the dialog on the screen.
            if (event->type() == QEvent::LayoutRequest)
                _grow = true;
            // Several events in one turn of the event loop lead to a single fit. _grow collects in
            // the meantime, so a Resize that follows a LayoutRequest does not undo the wish to
            // grow.
            if (_dialog->isVisible() && !_queued) {
                _queued = true;
                // this is the timer's context, so nothing runs if the dialog and this object are
                // deleted first.
                QTimer::singleShot(0, this, [this] {
                    _queued = false;
                    // New content that changed the size is centred again.
                    const bool grow = std::exchange(_grow, false);
                    fit(grow && _dialog->size() != _placed, grow);
                });
            }
        }
        return false;
    }

private:
    QDialog* _dialog;
    bool _placing = false;
    bool _queued = false;
    bool _grow = false;
    QSize _placed;
};
} // namespace

void placeDialog(QDialog* dialog) {
    if (!dialog)
        return;
    // Looks for an earlier placement so that repeated calls do not stack up filters.
    // DialogPlacement has no Q_OBJECT of its own, so the object name is what identifies it; it
    // must equal the one set in the constructor.
    auto* placement = dialog->findChild<DialogPlacement*>(QStringLiteral("dialogPlacement"),
                                                          Qt::FindDirectChildrenOnly);
    if (!placement)
        placement = new DialogPlacement(dialog);
    // A dialog already on screen has had its Show event, so it is fitted here directly.
    if (dialog->isVisible())
        placement->fit(true, true);
}

// Does not delete the dialog. Callers hold it in a QPointer, read their fields once this returns
// and then call deleteLater.
QCoro::Task<int> waitForDialog(QDialog* dialog) {
    if (!dialog)
        co_return 0;
    placeDialog(dialog);
    DialogWaiter waiter;
    QObject::connect(dialog, &QDialog::finished, &waiter, &DialogWaiter::done);
    // A dialog deleted while open, for instance together with its parent window, may never emit
    // finished; without this the caller would wait for good. 0 equals QDialog::Rejected, so it
    // reads as a cancel. waiter is also the context object, so the connection ends with this
    // coroutine's frame.
    QObject::connect(dialog, &QObject::destroyed, &waiter, [&waiter] { Q_EMIT waiter.done(0); });
    // open() returns at once and blocks only the parent window, which leaves the event loop free
    // to resume the coroutine.
    dialog->open();
    const int result = co_await qCoro(&waiter, &DialogWaiter::done);
    co_return result;
}

// The filter is a child of the widget and goes with it. fn is called unchecked, so it must not be
// empty; what it captures has to live as long as the widget.
void onClick(QWidget* widget, std::function<void()> fn) {
    widget->installEventFilter(new ClickFilter(widget, std::move(fn)));
}

void bindLineEdit(QLineEdit* edit, TextController& controller) {
    edit->setText(controller.text());
    // textEdited fires for the user's typing only, not for setText, so text set by the controller
    // is not sent back to it. The controller is the context object: once it is destroyed the field
    // stops writing to it.
    QObject::connect(edit, &QLineEdit::textEdited, &controller,
                     [c = &controller](const QString& text) { c->setText(text); });
    QObject::connect(&controller, &TextController::textChanged, edit, [edit](const QString& text) {
        // setText moves the cursor to the end. Without this test each key typed in the middle of a
        // text would throw the cursor there.
        if (edit->text() != text)
            edit->setText(text);
    });
}

// Bound in one direction: the field shows the date through dayDateOf, while the controller keeps
// the text it was given. Being read-only, the field changes only when the controller does, for
// example through pickDateInto.
void bindDateEdit(QLineEdit* edit, TextController& controller) {
    edit->setReadOnly(true);
    edit->setText(dayDateOf(controller.text()));
    QObject::connect(&controller, &TextController::textChanged, edit,
                     [edit](const QString& text) { edit->setText(dayDateOf(text)); });
}

// A null input is ignored. The filter is owned by the input, and it keeps Enter from the input
// even when fn is empty.
void submitOnEnter(QWidget* input, std::function<void()> fn) {
    if (input)
        input->installEventFilter(new EnterFilter(input, std::move(fn)));
}

namespace {
// Follows nested layouts only. A target inside a child widget that has its own layout is not found
// here, which is why placeUnderField climbs from parent to parent.
bool layoutHolds(QLayout* layout, QWidget* target) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == target || (item->layout() && layoutHolds(item->layout(), target)))
            return true;
    }
    return false;
}

// The deepest column layout under layout that holds target, and target's row in it.
bool columnHolding(QLayout* layout, QWidget* target, QBoxLayout*& column, int& index) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        const bool holds =
            item->widget() == target || (item->layout() && layoutHolds(item->layout(), target));
        if (!holds)
            continue;
        if (item->layout() && columnHolding(item->layout(), target, column, index))
            return true;
        auto* box = qobject_cast<QBoxLayout*>(layout);
        if (box && (box->direction() == QBoxLayout::TopToBottom ||
                    box->direction() == QBoxLayout::BottomToTop)) {
            column = box;
            index = i;
            return true;
        }
        // The target is here but the layout is no column, for example a grid. False tells the
        // caller to try further out; column and index are left as they were.
        return false;
    }
    return false;
}

} // namespace

void placeUnderField(QWidget* content, QWidget* field, QWidget* note) {
    // Style sheet rules that depend on a property are not applied again when the property changes;
    // unpolish and polish force it. runFormOk clears the mark in the same way.
    field->setProperty("error", true);
    field->style()->unpolish(field);
    field->style()->polish(field);
    // Climbs from the field towards content, asking each parent's layout for the widget reached so
    // far. The nearest column wins, so the note stands as close to the field as possible.
    for (QWidget* w = field; w && w != content->parentWidget(); w = w->parentWidget()) {
        QWidget* host = w->parentWidget();
        if (!host || !host->layout())
            continue;
        QBoxLayout* column = nullptr;
        int index = -1;
        if (columnHolding(host->layout(), w, column, index)) {
            column->insertWidget(index + 1, note);
            // A widget added to a parent that is already visible stays hidden until it is shown.
            note->show();
            return;
        }
    }
    // No column around it: the note goes to the end of the form.
    if (content->layout())
        content->layout()->addWidget(note);
    note->show();
}

// ---- Kit dialogs ----

void KitDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog rejects itself on Escape, so mayClose has to be asked first. Accepting the event
    // ends it here and the dialog stays open. Without a mayClose the dialog closes as usual.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && mayClose &&
        !mayClose()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void KitDialog::closeEvent(QCloseEvent* event) {
    // spontaneous() is true for a close that comes from the window system, such as the title bar's
    // button. A close() called by the program goes through without asking.
    if (event->spontaneous() && mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool KitDialog::eventFilter(QObject* watched, QEvent* event) {
    // Sees only widgets on which this dialog was installed as a filter. It reports the focus and
    // lets the event go on.
    if (event->type() == QEvent::FocusIn && onFieldFocus)
        if (auto* w = qobject_cast<QWidget*>(watched))
            onFieldFocus(w);
    return QDialog::eventFilter(watched, event);
}

// Used as the answer of mayClose: true lets the dialog close and the typed text go.
bool confirmDiscard(QWidget* dialog) {
    return MessageBox::confirmDestructive(
        dialog, QStringLiteral("Discard changes?"),
        QStringLiteral("What you typed in this form will be lost."), QStringLiteral("Discard"),
        QStringLiteral("Keep editing"));
}

// ---- Wheel guard ----

void applyKitTheme(QApplication& app) {
    Theme::apply(app,
                 [](const QString& name, const QColor& color) { return kitIcon(name, color); });
    // Combo boxes and spin boxes anywhere take the wheel only while focused.
    app.installEventFilter(new WheelGuard(&app));
}

// Installed on the application it sees the events of all widgets; through guardWheel it sees those
// of one input. It adjusts widgets on Polish, which Qt sends before a widget is first shown, and
// redirects the wheel from unfocused inputs.
bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Polish) {
        if (auto* combo = qobject_cast<QComboBox*>(watched))
            combo->setMaxVisibleItems(kDropDownVisibleItems);
        // A record's text is shown as typed: only a label that asks for rich text (the
        // Markdown of an SOP) reads markup.
        if (auto* label = qobject_cast<QLabel*>(watched);
            label && label->textFormat() == Qt::AutoText)
            label->setTextFormat(Qt::PlainText);
    }
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->hasFocus() || !(qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)))
        return QObject::eventFilter(watched, event);
    // WheelFocus would let a turn of the wheel give the input the focus, after which the wheel
    // would change its value. StrongFocus keeps Tab and click only.
    if (w->focusPolicy() == Qt::WheelFocus)
        w->setFocusPolicy(Qt::StrongFocus);
    // The form around it scrolls instead.
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
            // The nearest scroll area outwards takes the wheel, and only that one.
            QCoreApplication::sendEvent(area->verticalScrollBar(), event);
            break;
        }
    // Swallowed even when no scroll area was found, so an unfocused input keeps its value.
    return true;
}

void guardWheel(QWidget* input) {
    // One guard serves all inputs; it is made on the first call and belongs to the application
    // object.
    static WheelGuard* guard = new WheelGuard(QCoreApplication::instance());
    input->setFocusPolicy(Qt::StrongFocus);
    input->installEventFilter(guard);
}

// ---- Pickers ----

QCoro::Task<std::optional<QDate>> Pickers::date(QWidget* where, QDate initial, QDate first,
                                                QDate last) {
    // Queued answers are used up in order, one per call, and no dialog opens. They are not
    // compared with first and last here; dateWithin does that.
    if (!_dates.empty()) {
        const auto answer = _dates.front();
        _dates.pop_front();
        co_return answer;
    }
    QPointer<QDialog> dialog = new QDialog(dialogParent(where));
    dialog->setObjectName(QStringLiteral("datePicker"));
    dialog->setWindowTitle(QStringLiteral("Select date"));
    auto* layout = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("calendar"));
    calendar->setDateRange(first, last);
    // Opens on today when initial is invalid, and on the nearest end when the day is out of range:
    // today after last gives last. first may not lie after last, as std::clamp requires.
    calendar->setSelectedDate(
        std::clamp(initial.isValid() ? initial : QDate::currentDate(), first, last));
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    // These are the object names Qt gives its own arrow buttons. If a name is not found, that
    // arrow keeps its standard icon and the calendar still works.
    for (const auto& [name, icon] : {std::pair{"qt_calendar_prevmonth", "chevron_left"},
                                     std::pair{"qt_calendar_nextmonth", "chevron_right"}})
        if (auto* arrow = calendar->findChild<QToolButton*>(QLatin1String(name))) {
            arrow->setIcon(kitIcon(QLatin1String(icon), Theme::ink));
            arrow->setIconSize(QSize(20, 20));
        }
    layout->addWidget(calendar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = outlinedButton(QStringLiteral("Cancel"), QStringLiteral("dialogCancel"));
    auto* ok = filledButton(QStringLiteral("OK"), QStringLiteral("dialogOk"), Theme::primary);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // activated comes with a double click or Enter on a day, which picks it without the OK button.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    ok->setDefault(true);
    const int result = co_await waitForDialog(dialog);
    // calendar is a child of the dialog, so a dialog destroyed during the wait must be caught
    // before the selected day is read.
    if (!dialog)
        co_return std::nullopt;
    const QDate picked = calendar->selectedDate();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return picked;
}

// Both ends are allowed, and an empty string means accepted. The C locale keeps the month names
// English on any system: "Choose a date from 01 Jan 2026 to 27 Dec 2026."
QString Pickers::refusal(QDate date, QDate first, QDate last) {
    if (date >= first && date <= last)
        return {};
    const auto shown = [](QDate d) {
        return QLocale::c().toString(d, QStringLiteral("dd MMM yyyy"));
    };
    return QStringLiteral("Choose a date from %1 to %2.").arg(shown(first), shown(last));
}

// Three outcomes: a cancel gives an empty Picked, a day out of range gives no day but the reason,
// and a good day comes with an empty reason. The check also covers queued answers, which skip the
// calendar's own limits.
QCoro::Task<Pickers::Picked> Pickers::dateWithin(QWidget* where, QDate initial, QDate first,
                                                 QDate last) {
    const auto picked = co_await date(where, initial, first, last);
    if (!picked)
        co_return Picked{};
    const QString why = refusal(*picked, first, last);
    if (!why.isEmpty())
        co_return Picked{std::nullopt, why};
    co_return Picked{picked, {}};
}

namespace {
// The time as typed: "16:00", "1600", "930", "9.30" or "16" (on the hour); none while the
// digits read as no time of day.
std::optional<QTime> typedTime(const QString& typed) {
    static const QRegularExpression split(QStringLiteral("^(\\d{1,2})[:.h](\\d{0,2})$"));
    // An hour of -1 makes QTime invalid, so text that fits neither form ends as none.
    int hour = -1, minute = 0;
    if (const auto m = split.match(typed); m.hasMatch()) {
        hour = m.captured(1).toInt();
        minute = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    } else if (typed.size() <= 4 && !typed.isEmpty() &&
               std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isDigit(); })) {
        // Up to two digits are the hour; beyond that the last two are the minutes: "930" gives 9
        // and 30, "1600" gives 16 and 00. "160" would be 1:60 and is refused.
        hour = typed.size() <= 2 ? typed.toInt() : typed.left(typed.size() - 2).toInt();
        minute = typed.size() <= 2 ? 0 : typed.right(2).toInt();
    }
    const QTime t(hour, minute);
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

// Lets the time field take a time typed whole, whichever of its sections the cursor is in:
// the keys typed since the field was focused are read together as one time.
class TypedTimeFilter : public QObject {
public:
    explicit TypedTimeFilter(QTimeEdit* edit) : QObject(edit), _edit(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A fresh focus starts a fresh time, so keys from an earlier visit are not mixed in.
        if (event->type() == QEvent::FocusIn)
            _typed.clear();
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Takes back the last key typed. Once the collected text is empty, Backspace goes to the
        // field itself.
        if (key->key() == Qt::Key_Backspace && !_typed.isEmpty()) {
            _typed.chop(1);
            _show();
            return true;
        }
        if (text.size() == 1 &&
            (text.at(0).isDigit() || text == QLatin1String(":") || text == QLatin1String("."))) {
            // Five characters hold the longest form, "16:00"; further digits are swallowed without
            // effect.
            if (_typed.size() < 5)
                _typed += text;
            _show();
            return true;
        }
        if (!text.isEmpty() && text.at(0).isPrint())
            return true; // letters make no time
        // Arrows, Tab, Enter and the like end the collected text and work in the field as usual.
        _typed.clear();
        return QObject::eventFilter(watched, event);
    }

private:
    void _show() {
        // An incomplete text leaves the last good time standing. Typing "1600" shows 01:00, 16:00,
        // still 16:00 at "160", and 16:00 at the end.
        if (const auto t = typedTime(_typed))
            _edit->setTime(*t);
    }
    QTimeEdit* _edit;
    QString _typed;
};
} // namespace

QCoro::Task<std::optional<QTime>> Pickers::time(QWidget* where, QTime initial) {
    if (!_times.empty()) {
        const auto answer = _times.front();
        _times.pop_front();
        co_return answer;
    }
    QPointer<QDialog> dialog = new QDialog(dialogParent(where));
    dialog->setObjectName(QStringLiteral("timePicker"));
    dialog->setWindowTitle(QStringLiteral("Select time"));
    auto* layout = new QVBoxLayout(dialog);
    // A given time is cut to the minute. The fallback keeps the seconds of the clock, which the
    // field does not show; pickMomentThen and pickDateInto use hour and minute only.
    auto* edit = new QTimeEdit(initial.isValid() ? QTime(initial.hour(), initial.minute())
                                                 : QTime::currentTime());
    edit->setObjectName(QStringLiteral("timeEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->installEventFilter(new TypedTimeFilter(edit));
    layout->addWidget(edit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = outlinedButton(QStringLiteral("Cancel"), QStringLiteral("dialogCancel"));
    auto* ok = filledButton(QStringLiteral("OK"), QStringLiteral("dialogOk"), Theme::primary);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // Enter in the time field confirms the time shown.
    ok->setDefault(true);
    edit->setFocus(Qt::OtherFocusReason);
    const int result = co_await waitForDialog(dialog);
    if (!dialog)
        co_return std::nullopt;
    // Read before deleteLater and after the check above, because edit belongs to the dialog.
    const QTime picked = edit->time();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return picked;
}

QCoro::Task<bool> pickDateInto(QWidget* where, TextController& controller,
                               PickDateIntoOptions options) {
    QPointer<QWidget> self(where);
    // The controller is not owned here and may be destroyed while a picker is open, so it is
    // checked after each wait before it is written.
    QPointer<TextController> target(&controller);
    QString current = controller.text();
    const qsizetype blank = current.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        current[blank] = QLatin1Char('T');
    // "2026-12-27 14:30" opens the pickers on that day and time; an empty or unreadable text opens
    // them on the present moment.
    const QDateTime initial = parseIsoDateTime(current).value_or(QDateTime::currentDateTime());

    const auto date = co_await Pickers::date(where, initial.date());
    if (!date || !target)
        co_return false;
    QString text =
        QStringLiteral("%1-%2-%3").arg(date->year()).arg(_two(date->month()), _two(date->day()));
    if (options.withTime) {
        // The time dialog needs a screen to belong to; if it was closed after the date was picked,
        // the pick is dropped.
        if (!self || !isMounted(self))
            co_return false;
        const auto time = co_await Pickers::time(self, initial.time());
        if (!time || !target)
            co_return false;
        text += QStringLiteral(" %1:%2").arg(_two(time->hour()), _two(time->minute()));
    }
    // Written once, at the end: cancelling the time leaves the old text, not a date without its
    // time. The result looks like "2026-12-27 14:30", or "2026-12-27" without a time.
    target->setText(text);
    co_return true;
}

// ---- formDialog ----

namespace {
// Shared by formDialog, the OK button and a running runFormOk, so the controllers live as long as
// any of them needs them. Widgets are held by QPointer because the dialog owns them. result stays
// empty until a submission has succeeded, and that is how a cancel is told from an OK.
struct FormState {
    QPointer<QDialog> dialog;
    std::map<QString, std::unique_ptr<TextController>> controllers;
    QStringList labels;
    QPointer<QLabel> error;
    QPointer<QPushButton> ok;
    QPointer<QWidget> content;
    std::function<QCoro::Task<>(QMap<QString, QString>)> onOk;
    std::optional<QMap<QString, QString>> result;

    QMap<QString, QString> values() const {
        QMap<QString, QString> out;
        for (const QString& label : labels)
            out.insert(label, controllers.at(label)->text().trimmed());
        return out;
    }
};

QCoro::Task<> runFormOk(std::shared_ptr<FormState> state) {
    // Taken before the wait: the result is what onOk was given, even if a field is edited
    // meanwhile.
    const auto values = state->values();
    if (!state->onOk) {
        // Set before accept(), since the waiting formDialog reads it once the dialog has finished.
        state->result = values;
        if (state->dialog)
            state->dialog->accept();
        co_return;
    }
    // A disabled button prevents a second submission, by click or Enter, while the first is
    // running.
    if (state->ok)
        state->ok->setEnabled(false);
    if (state->content) {
        if (QWidget* note =
                state->content->findChild<QWidget*>(QStringLiteral("dialogFieldError"))) {
            // deleteLater acts only when control returns to the event loop, so the note is hidden
            // at once.
            note->hide();
            note->deleteLater();
        }
        for (QWidget* w : state->content->findChildren<QWidget*>())
            if (w->property("error").toBool()) {
                w->setProperty("error", false);
                w->style()->unpolish(w);
                w->style()->polish(w);
            }
    }
    std::exception_ptr failure;
    try {
        co_await state->onOk(values);
    } catch (...) {
        failure = std::current_exception();
    }
    // The dialog can be closed and deleted while onOk runs; its outcome is then dropped.
    if (!state->dialog)
        co_return;
    if (state->ok)
        state->ok->setEnabled(true);
    if (failure) {
        QString fieldName;
        try {
            std::rethrow_exception(failure);
        } catch (const KitFailure& e) {
            // A KitFailure may name the field at fault by object name. In formDialog that is the
            // full label, so the two must match to the letter. Without a match the sentence goes
            // to the line above the buttons.
            fieldName = e.field;
        } catch (...) {
        }
        QWidget* field =
            fieldName.isEmpty() ? nullptr : state->dialog->findChild<QWidget*>(fieldName);
        if (field && state->content) {
            auto* note = new QLabel(failureMessage(failure));
            note->setObjectName(QStringLiteral("dialogFieldError"));
            note->setTextFormat(Qt::PlainText);
            note->setWordWrap(true);
            note->setStyleSheet(QStringLiteral("color: #DC2626; font-size: 13px;"));
            placeUnderField(state->content, field, note);
            field->setFocus(Qt::OtherFocusReason);
            co_return;
        }
        if (state->error) {
            state->error->setText(failureMessage(failure));
            state->error->setVisible(true);
        }
        co_return;
    }
    state->result = values;
    state->dialog->accept();
}

void pickInto(QPointer<QWidget> where, TextController* controller, bool withTime) {
    if (!where || !controller)
        return;
    // The returned task is not awaited; a QCoro task runs on by itself, and pickDateInto checks
    // its own targets after each wait.
    pickDateInto(where, *controller, {.withTime = withTime});
}
} // namespace

QCoro::Task<std::optional<QMap<QString, QString>>>
formDialog(QWidget* where, QString title, QStringList labels, FormDialogOptions options) {
    auto state = std::make_shared<FormState>();
    state->labels = labels;
    state->onOk = options.onOk;
    auto* frame = new KitDialog(dialogParent(where));
    QPointer<QDialog> dialog = frame;
    state->dialog = dialog;
    dialog->setObjectName(QStringLiteral("formDialog"));
    std::weak_ptr<FormState> weak = state;
    // Asks only when a field holds text, as all fields start empty, and never once a result is
    // set. The weak pointer keeps the dialog from holding the state alive through this function.
    frame->mayClose = [weak, frame] {
        auto s = weak.lock();
        if (!s || s->result)
            return true;
        bool changed = false;
        for (const auto& [label, controller] : s->controllers)
            changed = changed || !controller->text().isEmpty();
        return !changed || confirmDiscard(frame);
    };
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogTitle(title));

    auto* content = new QWidget;
    content->setFixedWidth(420);
    state->content = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // A label is the key of its controller, the object name of its input and the key in the
    // result, so labels must differ from each other. Its wording also chooses the kind of field.
    for (const QString& label : labels) {
        auto& controller = state->controllers[label];
        controller = std::make_unique<TextController>();
        if (label.contains(QLatin1String("YYYY-MM-DD"))) {
            QString shown = label;
            // "Due date (YYYY-MM-DD)" is shown as "Due date"; the object name and the result keep
            // the full label.
            shown.remove(QStringLiteral(" (YYYY-MM-DD)"));
            const bool withTime = label.contains(QLatin1String("HH:MM"));
            auto* caption = new QLabel(shown);
            caption->setTextFormat(Qt::PlainText);
            column->addWidget(caption);
            auto* edit = new QLineEdit;
            edit->setObjectName(label);
            edit->setPlaceholderText(withTime ? QStringLiteral("Pick a date and time")
                                              : QStringLiteral("Pick a date"));
            bindDateEdit(edit, *controller);
            QPointer<QWidget> self(edit);
            TextController* target = controller.get();
            auto* calendarAction =
                edit->addAction(kitIcon(QStringLiteral("calendar_today"), Theme::muted),
                                QLineEdit::TrailingPosition);
            calendarAction->setToolTip(QStringLiteral("Pick a date"));
            QObject::connect(calendarAction, &QAction::triggered, edit,
                             [self, target, withTime] { pickInto(self, target, withTime); });
            // The field is read-only, so a click anywhere in it opens the picker, as the calendar
            // icon does.
            edit->installEventFilter(new ClickFilter(
                edit, [self, target, withTime] { pickInto(self, target, withTime); }));
            column->addWidget(edit);
        } else if (options.secret.contains(label)) {
            auto* field = new PasswordField(*controller, {.label = label});
            // Replaces the name PasswordField gave its input, so that a KitFailure can find this
            // field by its label too.
            field->input()->setObjectName(label);
            column->addWidget(field);
        } else {
            auto* caption = new QLabel(label);
            caption->setTextFormat(Qt::PlainText);
            column->addWidget(caption);
            auto* edit = new QLineEdit;
            edit->setObjectName(label);
            bindLineEdit(edit, *controller);
            column->addWidget(edit);
        }
        column->addSpacing(8);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // DialogPlacement limits the dialog to the screen; a form that is longer scrolls in here while
    // the buttons stay in view.
    scroll->setWidget(content);
    scroll->setMinimumWidth(440);
    layout->addWidget(scroll);

    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("dialogError"));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #DC2626;"));
    error->setVisible(false);
    layout->addWidget(error);
    state->error = error;

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = outlinedButton(QStringLiteral("Cancel"), QStringLiteral("dialogCancel"));
    auto* ok = filledButton(options.okLabel, QStringLiteral("dialogOk"), Theme::primary);
    state->ok = ok;
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // Goes straight to done(), past mayClose, so Cancel does not ask about typed text; Escape and
    // the title bar do.
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [dialog] { dialog->done(QDialog::Rejected); });
    // The connection holds the state, which keeps the controllers alive for the fields as long as
    // the button exists.
    QObject::connect(ok, &QPushButton::clicked, dialog, [state] { runFormOk(state); });
    // Enter in a field submits; the first field takes the focus.
    ok->setDefault(true);
    if (auto* first = content->findChild<QLineEdit*>())
        first->setFocus(Qt::TabFocusReason);

    // The dialog's own result is not needed: state->result is filled only by a successful
    // runFormOk, so every other ending returns none.
    co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return state->result;
}

// ---- PasswordField ----

PasswordField::PasswordField(TextController& controller, FieldDecoration decoration,
                             std::function<void()> onSubmit, std::function<void(QString)> onChanged,
                             QWidget* parent)
    : QWidget(parent), _controller(&controller) {
    setObjectName(QStringLiteral("passwordField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (!decoration.label.isEmpty()) {
        auto* label = new QLabel(decoration.label);
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label);
    }
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    _input = new QLineEdit;
    _input->setObjectName(QStringLiteral("passwordInput"));
    _input->setPlaceholderText(decoration.hint);
    _input->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    // Connected before onChanged below. Qt runs slots in the order of connection, so the
    // controller already has the new text when onChanged is called.
    bindLineEdit(_input, controller);
    _eye = new QToolButton;
    _eye->setObjectName(QStringLiteral("passwordEye"));
    _eye->setIconSize(QSize(18, 18));
    _eye->setCursor(Qt::PointingHandCursor);
    line->addWidget(_input, 1);
    line->addWidget(_eye);
    column->addLayout(line);
    if (!decoration.helper.isEmpty()) {
        auto* helper = new QLabel(decoration.helper);
        helper->setTextFormat(Qt::PlainText);
        helper->setWordWrap(true);
        helper->setStyleSheet(QStringLiteral("color: #64748B; font-size: 12px;"));
        column->addWidget(helper);
    }
    connect(_eye, &QToolButton::clicked, this, &PasswordField::toggle);
    if (onSubmit)
        connect(_input, &QLineEdit::returnPressed, this, [onSubmit] { onSubmit(); });
    if (onChanged)
        connect(_input, &QLineEdit::textEdited, this,
                [onChanged](const QString& t) { onChanged(t); });
    // Comes last because it needs both _input and _eye; it sets the first echo mode and icon.
    _show();
}

void PasswordField::toggle() {
    _hidden = !_hidden;
    _show();
}

// The single place that turns _hidden into what is seen: the icon and tip name what a click will
// do, not the present state. The text is not drawn in the icon-only style but gives the button a
// name for screen readers.
void PasswordField::_show() {
    _input->setEchoMode(_hidden ? QLineEdit::Password : QLineEdit::Normal);
    _eye->setIcon(kitIcon(_hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                          Theme::muted));
    _eye->setToolTip(_hidden ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    _eye->setText(_eye->toolTip());
    _eye->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

#include "common.moc"
