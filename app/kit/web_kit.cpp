/*
 * Turns loosely typed server JSON into text, form widgets, dialogs and files for the screens built
 * on WebKit. The short readers at the top accept missing or odd values and give defaults, so the
 * widgets and exports below can use them without checks. WebKit::dialog keeps its state in a
 * shared KitDialogState: the content builder runs again on each rebuild, and runDialogOk awaits
 * the action behind OK and either closes the dialog or shows the refusal. Coroutines hold their
 * host widget in a QPointer, because the screen may go while they wait. Exports turn records into
 * Rows, which end as CSV text or as one HTML page for both the printer and PDF.
 */
#include "kit/web_kit.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/icons.h"
#include "kit/network_kit.h"
#include "kit/table_layout.h"
#include "kit/words.h"
#include "platform/downloads.h"
#include "platform/message_box.h"
#include "platform/opener.h"
#include "platform/printing.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

// ---- Readers ----

JsonList jl(const Json& value) {
    // A value that is not an array gives an empty list, and elements that are not objects are
    // dropped. The array [1, {"a":2}, null] gives one record, so positions in the result need not
    // match positions in the JSON.
    JsonList out;
    if (!value.is_array())
        return out;
    for (const Json& element : value)
        if (element.is_object())
            out.append(element);
    return out;
}

// Anything but an object becomes an empty object, so a caller can look up keys in the result
// without testing its type first.
Json jm(const Json& value) {
    return value.is_object() ? value : Json::object();
}

double jn(const Json& value) {
    if (value.is_number())
        return value.get<double>();
    const QString text = value.is_null() ? QStringLiteral("0") : jsonText(value);
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    return ok ? number : 0.0;
}

// Keeps the typed digits as text instead of going through a double, so nothing is rounded. Once
// readAmount accepts the input, blanks at the ends and commas go: "1,200.50" becomes "1200.50".
// Refused input gives nullopt, which callers must tell apart from a zero amount.
std::optional<QString> plainAmount(const QString& typed) {
    if (!readAmount(typed).value)
        return std::nullopt;
    return typed.trimmed().remove(QLatin1Char(','));
}

std::optional<double> parseAmount(const QString& typed) {
    return readAmount(typed).value;
}

namespace {
// Indexed from 0 while QDate counts months from 1, hence the minus one in jd. The fixed English
// names keep dates the same whatever the system language is.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

// Text that parseIsoDateTime cannot read, including that of a missing value, shows as a dash
// instead of an error. Day 15 of month 3 at 14:30 reads "15 Mar"; the year option adds the year
// after it, and the time option then adds ", 14:30".
QString jd(const Json& value, JdOptions options) {
    const auto parsed = parseIsoDateTime(jsonText(value));
    if (!parsed)
        return QStringLiteral("—");
    const QDate date = parsed->date();
    QString text = _two(date.day()) + QLatin1Char(' ') + QLatin1String(kMonths[date.month() - 1]);
    if (options.year)
        text += QLatin1Char(' ') + QString::number(date.year());
    if (options.time)
        text += QStringLiteral(", ") + _two(parsed->time().hour()) + QLatin1Char(':') +
                _two(parsed->time().minute());
    return text;
}

// Rounds to a whole number and groups the digits by three, so 1234567.5 reads "1,234,568". NaN and
// infinity read "0", as they have no digits to group.
QString jfmt(double number) {
    if (!std::isfinite(number))
        return QStringLiteral("0");
    // The sign is put aside so that the loop counts digits and nothing else. With the sign left
    // in, "-123" would have length 4 and get a comma at position 1, giving "-,123".
    const bool negative = number < 0;
    const QString digits = QString::number(std::round(std::abs(number)), 'f', 0);
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the number of digits from there to the end is a
        // multiple of three. For 1234567 that holds at positions 1 and 4; the test on i keeps a
        // comma from leading a number such as 123456.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(',');
        grouped += digits[i];
    }
    return negative ? QLatin1Char('-') + grouped : grouped;
}

// The plus sign tells the reader that the count stopped at a limit: 1200 reads "1,200", or
// "1,200+" when capped.
QString jtotal(qint64 total, bool capped) {
    return jfmt(double(total)) + (capped ? QStringLiteral("+") : QString());
}

// A missing key and a record that is not an object both give a reference to one shared null, so
// lookups can be chained without throwing. Otherwise the reference points into the record: keep
// the record alive while using it, and do not pass a temporary and hold on to the result.
const Json& jv(const Json& record, std::string_view key) {
    static const Json null;
    if (!record.is_object())
        return null;
    const auto it = record.find(key);
    return it == record.end() ? null : *it;
}

// Null and a missing key both give an empty string, so the word "null" does not reach the screen.
QString js(const Json& record, std::string_view key) {
    return valueText(jv(record, key));
}

QString valueText(const Json& value) {
    return value.is_null() ? QString() : jsonText(value);
}

// Trimming the joined text covers a missing half: a record with just a last name gives that name
// without a leading blank. A null patient, or one without both names, gives an empty string.
QString pname(const Json& patient) {
    if (patient.is_null())
        return {};
    return (js(patient, "firstName") + QLatin1Char(' ') + js(patient, "lastName")).trimmed();
}

// The code sent to the server comes first in each pair and the label shown comes second. dd relies
// on that order, and methodLabel searches this same list, so a method added here appears both in
// the form and in the lists.
QList<QPair<QString, QString>> paymentMethodOptions() {
    return {{QStringLiteral("CASH"), QStringLiteral("Cash")},
            {QStringLiteral("MOMO_MANUAL"), QStringLiteral("Mobile Money")},
            {QStringLiteral("BANK"), QStringLiteral("Bank Transfer")},
            {QStringLiteral("CHEQUE"), QStringLiteral("Cheque")}};
}

// Rewrites text that is wholly in code form and leaves other text as it is apart from trimming:
// "PARTLY_PAID" becomes "Partly paid", while "Partly Paid" stays. The pattern needs at least one
// letter, so the access to out[0] cannot meet an empty string.
QString codeLabel(const QString& code) {
    static const QRegularExpression shape(QStringLiteral("^[A-Z][A-Z0-9]*(_[A-Z0-9]+)*$"));
    const QString trimmed = code.trimmed();
    if (!shape.match(trimmed).hasMatch())
        return trimmed;
    QString out = trimmed.toLower();
    out.replace(QLatin1Char('_'), QLatin1Char(' '));
    out[0] = out[0].toUpper();
    return out;
}

// The comparison is exact, and a code outside the list is returned unchanged, so a method unknown
// here still shows as something.
QString methodLabel(const QString& code) {
    for (const auto& [value, label] : paymentMethodOptions())
        if (value == code)
            return label;
    return code;
}

// Encodes a value for the query part of a URL in the form style, working on UTF-8 bytes: "a b&é"
// becomes "a+b%26%C3%A9". Since a blank turns into a plus, the result suits query values and not
// path parts, for which pathSegment exists.
QString queryValue(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        // A plain char may be signed, and bytes of 0x80 and above would then be negative and print
        // as long hex numbers instead of two digits.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~' || u == '*') {
            out += c;
        } else if (u == ' ') {
            out += '+';
        } else {
            out += '%';
            // The padding keeps two hex digits after the percent sign: a line feed is 0x0A and
            // must read "%0A", not "%A".
            out += QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        }
    }
    return QString::fromLatin1(out);
}

QString pathSegment(const QString& text) {
    return ApiBase::segment(text);
}

// ---- Toasts ----

namespace {
// One per window: shows queued texts one after another at the foot of the window.
class ToastHost : public QObject {
public:
    // The host is a child of the window and is freed with it. Its object name is what
    // Toaster::show searches for, so the two must stay the same. Plain text format keeps a message
    // that contains angle brackets from being read as markup.
    explicit ToastHost(QWidget* window) : QObject(window), _window(window) {
        setObjectName(QStringLiteral("kitToaster"));
        _label = new QLabel(window);
        _label->setObjectName(QStringLiteral("kitToast"));
        _label->setTextFormat(Qt::PlainText);
        _label->setWordWrap(true);
        _label->setAlignment(Qt::AlignCenter);
        _label->setStyleSheet(QStringLiteral("QLabel{background:#0F172A;color:white;padding:10px "
                                             "16px;border-radius:6px;font-size:13px;}"));
        _label->hide();
    }

    // The chain is started just when nothing is on screen. While a toast shows, its timer will
    // call next and pick the text up; calling next here as well would cut that toast short and
    // leave two timers running.
    void add(const QString& text) {
        _queue.append(text);
        if (!_showing)
            next();
    }

private:
    // Shows the first queued text and arms a timer that calls this again. When the queue is empty
    // the chain ends, and clearing _showing lets the next add start a new one.
    void next() {
        if (_queue.isEmpty()) {
            _showing = false;
            _label->hide();
            _label->clear();
            return;
        }
        _showing = true;
        const QString text = _queue.takeFirst();
        // Texts are recorded when they appear, not when they are queued, so one still waiting is
        // not in the list yet. Beyond 100 entries the oldest go first.
        Toaster::recent().append(text);
        while (Toaster::recent().size() > 100)
            Toaster::recent().removeFirst();
        _label->setText(text);
        // The width is the window's less 40 pixels, held between 200 and 560: a window of 500
        // gives 460, one of 1200 gives 560 and one of 180 gives 200.
        const int width = qMin(560, qMax(200, _window->width() - 40));
        _label->setFixedWidth(width);
        // The width has to be fixed before this call, because the height of wrapped text depends
        // on it, and the position below uses the resulting size. The label is placed once per
        // text, centred and 24 pixels above the foot of the window.
        _label->adjustSize();
        _label->move((_window->width() - _label->width()) / 2,
                     qMax(0, _window->height() - _label->height() - 24));
        // Widgets added to the window after the label would otherwise be drawn over it.
        _label->raise();
        _label->show();
        // A coarse timer may end a 4 s toast up to 5 % early.
        QTimer::singleShot(Toaster::duration(), Qt::PreciseTimer, this, [this] { next(); });
    }

    QWidget* _window;
    QLabel* _label;
    QStringList _queue;
    bool _showing = false;
};
} // namespace

QStringList& Toaster::recent() {
    static QStringList texts;
    return texts;
}

// The toast belongs to the window that holds the given widget, so a widget inside a dialog shows
// it on that dialog. A null widget is ignored.
void Toaster::show(QWidget* anyWidgetInWindow, const QString& text) {
    if (!anyWidgetInWindow)
        return;
    QWidget* window = anyWidgetInWindow->window();
    // The search stops at direct children because dialogs are themselves children of the window. A
    // deeper search could find the host of an open dialog and show the text there.
    auto* host =
        window->findChild<ToastHost*>(QStringLiteral("kitToaster"), Qt::FindDirectChildrenOnly);
    if (!host)
        host = new ToastHost(window);
    host->add(text);
}

bool WebKit::kitMounted() {
    return isMounted(kitWidget());
}

// A toast for a widget that is no longer mounted is dropped silently, so code that finishes late
// may call this without a check of its own.
void WebKit::toast(const QString& text) {
    if (kitMounted())
        Toaster::show(kitWidget(), text);
}

// ---- Requests ----

QCoro::Task<Json> WebKit::call(QString method, QString path, std::optional<Json> body) {
    // The parameters are taken by value because the coroutine may still be suspended after the
    // caller's own variables are gone. Failures are not caught here; they reach the caller that
    // awaits, for example run.
    DesktopApi& api = kitApi();
    co_return co_await api.sendJson(std::move(method), NetScope::q(path), true, std::move(body));
}

// Runs the action and reports the outcome as a toast: okText on success, "Error: " and the message
// on failure. No exception of the action leaves this method; callers look at the returned flag,
// which tells the true outcome even when the host has gone and no toast was shown.
QCoro::Task<bool> WebKit::run(Action action, QString okText) {
    // Taken before the await, since the screen may be destroyed while the action runs. Afterwards
    // the code goes through this guarded pointer and does not ask the kit for its widget again.
    QPointer<QWidget> host = kitWidget();
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (host && isMounted(host))
        Toaster::show(host, failure ? QStringLiteral("Error: ") + failureMessage(failure) : okText);
    co_return !failure;
}

// ---- Dialog ----

namespace {
// Labels here show server text and user text, and a QLabel left on automatic format would render
// something like "<b>" as markup. The label has no parent, so the caller must put it in a layout
// or wrap it.
QLabel* plain(const QString& text, const QString& style = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

// The empty function matters: btn disables a button that is given no handler. Callers connect the
// clicked signal themselves.
QPushButton* outlined(const QString& text, const QString& name) {
    auto* b = WebKit::btn(text, [] {});
    b->setObjectName(name);
    return b;
}

QPushButton* filled(const QString& text, const QString& name, bool danger) {
    auto* b = WebKit::btn(text, [] {}, {.primary = true, .danger = danger});
    b->setObjectName(name);
    return b;
}

// Inputs a user types in or chooses from, in the order Tab visits them.
bool isDialogInput(const QWidget* w) {
    // Buttons count as inputs here because Tab stops on them too; code that wants something to
    // type in filters them out. Widgets that do not take focus by Tab are left out whatever their
    // type.
    return (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
            qobject_cast<const QTextEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
            qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractButton*>(w)) &&
           (w->focusPolicy() & Qt::TabFocus);
}

// Tests isHidden and not isVisible, because the first build runs before the dialog is shown, when
// nothing inside it is visible yet. Disabled inputs are skipped because they cannot take focus.
QList<QWidget*> dialogInputs(QWidget* content) {
    QList<QWidget*> out;
    if (!content)
        return out;
    // Creation order is the order of the form, top to bottom.
    for (QWidget* w : content->findChildren<QWidget*>())
        if (isDialogInput(w) && !w->isHidden() && w->isEnabled())
            out.append(w);
    return out;
}

QWidget* firstDialogField(QWidget* content) {
    for (QWidget* w : dialogInputs(content))
        if (!qobject_cast<QAbstractButton*>(w))
            return w;
    return nullptr;
}

// A field's key across rebuilds: its controller, else its object name.
QString dialogFieldKey(const QWidget* w) {
    // Widgets are new after a rebuild, but a controller belongs to the caller and keeps its
    // address, which makes it a steady key. An unset property reads as 0 and falls through to the
    // object name. The prefixes keep the two kinds of key apart, and an empty result means the
    // field cannot be found again.
    if (const auto id = w->property("kitController").value<quintptr>())
        return QStringLiteral("c:") + QString::number(id);
    return w->objectName().isEmpty() ? QString() : QStringLiteral("n:") + w->objectName();
}

// When two fields share a key the first one wins. An empty key would match the first input that
// has none, so callers test for empty before calling.
QWidget* dialogField(QWidget* content, const QString& key) {
    for (QWidget* w : dialogInputs(content))
        if (dialogFieldKey(w) == key)
            return w;
    return nullptr;
}

// What one open dialog shares between its coroutine, its signal handlers and its content. The
// widgets are guarded pointers because the window can take them away at any await. Most handlers
// hold this state weakly; the OK button's handler holds it strongly, which keeps it as long as
// that connection lives.
struct KitDialogState {
    QPointer<QDialog> dialog;
    QPointer<QScrollArea> scroll;
    QPointer<QPushButton> ok;
    QPointer<QPushButton> cancel;
    QPointer<QLabel> error;
    DialogBuilder content;
    std::function<bool()> enabled;
    Action onOk;
    // Set while the action behind OK is awaited; it greys the button and makes runDialogOk ignore
    // a second press.
    bool running = false;
    // Set while the content builder is on the stack. Together with queued, it turns rebuilds asked
    // for in the middle of a build into one later rebuild.
    bool building = false;
    bool queued = false;
    // Set when the action behind OK has succeeded. It is the dialog's return value, and it lets
    // the dialog close without asking about changes.
    bool accepted = false;
    bool changed = false;
    // The first build may place the focus by itself; later builds give it back only to an input
    // that had it, so a rebuild does not pull the user elsewhere.
    bool focusedOnce = false;
    bool destructive = false;
    int width = 440;
    // The refusal shown under one field (its object name), kept across rebuilds.
    QString errorField;
    QString errorText;
    // Each build's rebuild function works only while its build is the one shown.
    quint64 generation = 0;
    // The input the user was last in, found again after a rebuild by its key.
    QString lastField;

    // Without an enabled test, OK is available unless its action is running. The test is asked
    // again after each build and once the action has failed, so it should be cheap and free of
    // side effects.
    void updateOk() {
        if (ok)
            ok->setEnabled(!running && (!enabled || enabled()));
    }
};

void rebuildDialog(const std::shared_ptr<KitDialogState>& state);

// The dialog grows with what it shows (a refusal under a field, a row added), up to the
// screen's room; past that its content scrolls. It never shrinks while open.
void fitDialog(const std::shared_ptr<KitDialogState>& state) {
    if (!state->dialog || !state->scroll || !state->scroll->widget())
        return;
    QWidget* content = state->scroll->widget();
    // Activating the layout first brings its size hint up to date, so that a note or row added a
    // moment ago counts in the height measured below.
    if (content->layout())
        content->layout()->activate();
    // The content keeps the size it was given: it takes the height of what it now holds (a
    // refusal added under a field), measured at its width, so that no field is squeezed.
    const int want =
        content->hasHeightForWidth()
            ? std::max(content->heightForWidth(content->width()), content->sizeHint().height())
            : content->sizeHint().height();
    if (content->height() != want)
        content->resize(content->width(), want);
    const QScreen* screen = state->dialog->screen();
    // On a screen with 1040 pixels available the room is 820: content of 400 gets 400, and content
    // of 900 gets 820 and scrolls. The floor of 240 holds on very low screens, where the
    // subtraction would leave too little, and 560 stands in when no screen is known.
    const int room = screen ? screen->availableGeometry().height() - 220 : 560;
    const int height = std::min(want, std::max(240, room));
    // Heights that are not above the current minimum change nothing; this is what keeps the dialog
    // from shrinking when content gets shorter.
    if (height <= state->scroll->minimumHeight())
        return;
    state->scroll->setMinimumHeight(height);
    if (state->dialog->isVisible())
        state->dialog->adjustSize();
}

// Shows the kept refusal under its field, marked as in error.
QWidget* placeFieldError(const std::shared_ptr<KitDialogState>& state, QWidget* content) {
    // Returns the marked field, or null when there is no refusal to show or the content has no
    // widget of that name. runDialogOk uses the null to fall back to the error line above the
    // buttons.
    if (!content || state->errorField.isEmpty())
        return nullptr;
    QWidget* field = content->findChild<QWidget*>(state->errorField);
    if (!field)
        return nullptr;
    auto* note = plain(state->errorText, QStringLiteral("color:#DC2626;font-size:13px;"));
    note->setObjectName(QStringLiteral("dialogFieldError"));
    note->setContentsMargins(0, 4, 0, 0);
    placeUnderField(content, field, note);
    fitDialog(state);
    return field;
}

void clearFieldError(const std::shared_ptr<KitDialogState>& state) {
    QWidget* content = state->scroll ? state->scroll->widget() : nullptr;
    if (content) {
        if (QWidget* note = content->findChild<QWidget*>(QStringLiteral("dialogFieldError"))) {
            // Hidden at once because deleteLater waits for the event loop, and the note would stay
            // on screen until then.
            note->hide();
            note->deleteLater();
        }
        if (QWidget* field = state->errorField.isEmpty()
                                 ? nullptr
                                 : content->findChild<QWidget*>(state->errorField)) {
            // A style sheet rule that depends on a property is not evaluated again when the
            // property changes, so the style is removed and applied anew to drop the error look.
            field->setProperty("error", false);
            field->style()->unpolish(field);
            field->style()->polish(field);
        }
    }
    // Cleared after the lookup above, which still needs the name. From here on a rebuild no longer
    // puts the note back.
    state->errorField.clear();
    state->errorText.clear();
}

// Tab goes through the fields first, then Cancel and OK.
void orderDialogTabs(const std::shared_ptr<KitDialogState>& state, QWidget* content) {
    // Links neighbours in pairs: fields A and B give A, B, Cancel, OK. Without fields just Cancel
    // and OK are linked. Qt links only widgets of the same window, so this must run after the
    // content has been placed in the scroll area.
    QWidget* previous = nullptr;
    for (QWidget* w : dialogInputs(content)) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    if (previous && state->cancel)
        QWidget::setTabOrder(previous, state->cancel);
    if (state->cancel && state->ok)
        QWidget::setTabOrder(state->cancel, state->ok);
}

// Notes that the user changed something, so Escape asks before dropping it.
void watchDialogFields(const std::shared_ptr<KitDialogState>& state, QWidget* content) {
    // The handlers hold the state weakly, as they live in content widgets that may wait for
    // deletion after the dialog is done. This must run after the content is built, so that the
    // builder's own filling of fields does not count as a change by the user.
    std::weak_ptr<KitDialogState> weak = state;
    // A refusal shown above the buttons, far from the field it is about, goes once the user
    // changes any field: it spoke of what was there before.
    const auto mark = [weak] {
        if (auto s = weak.lock()) {
            s->changed = true;
            if (s->error && !s->running)
                s->error->setVisible(false);
        }
    };
    // A refusal shown under a field goes once the user corrects that field.
    const auto corrected = [weak, mark](QWidget* field) {
        // Editing some other field marks the dialog as changed but leaves the note in place, since
        // the refusal still applies to the field it names. The note's field is recognised by
        // object name because the widget itself may have been rebuilt.
        auto s = weak.lock();
        if (!s)
            return;
        mark();
        if (!s->errorField.isEmpty() && field->objectName() == s->errorField) {
            clearFieldError(s);
            s->updateOk();
        }
    };
    // textEdited and activated fire for the user's own input and not for values set from code. A
    // text area has no such signal, so a value written into it after the build counts as a change
    // as well.
    for (QWidget* w : content->findChildren<QWidget*>()) {
        if (auto* line = qobject_cast<QLineEdit*>(w))
            QObject::connect(line, &QLineEdit::textEdited, line,
                             [corrected, line] { corrected(line); });
        else if (auto* area = qobject_cast<QPlainTextEdit*>(w))
            QObject::connect(area, &QPlainTextEdit::textChanged, area,
                             [corrected, area] { corrected(area); });
        else if (auto* box = qobject_cast<QComboBox*>(w))
            QObject::connect(box, &QComboBox::activated, box, mark);
        else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable())
            QObject::connect(button, &QAbstractButton::clicked, button, mark);
        if (isDialogInput(w) && !qobject_cast<QAbstractButton*>(w))
            w->installEventFilter(state->dialog);
    }
}

// Requests that arrive while a build runs, or from signals of a build being replaced, are
// answered by one rebuild from the event loop.
void queueRebuild(const std::shared_ptr<KitDialogState>& state) {
    // The flag lets one pending timer answer a burst of requests. With the dialog as the timer's
    // context, a pending rebuild is dropped when the dialog is destroyed.
    if (state->queued || !state->dialog)
        return;
    state->queued = true;
    std::weak_ptr<KitDialogState> weak = state;
    QTimer::singleShot(0, state->dialog, [weak] {
        if (auto s = weak.lock()) {
            // Cleared before the rebuild, so that a request made during that build can be queued
            // in its turn.
            s->queued = false;
            rebuildDialog(s);
        }
    });
}

// Swaps the content for a fresh build while keeping what the user would miss: scroll position,
// focused input, cursor and a refusal under a field. The old content is read first, then cut off
// from its controllers, replaced, and deleted later.
void rebuildDialog(const std::shared_ptr<KitDialogState>& state) {
    if (!state->dialog || !state->scroll)
        return;
    // A builder may call its rebuild function while it is still building. Without this test the
    // call would enter the builder again, and could go on without end.
    if (state->building) {
        queueRebuild(state);
        return;
    }
    QScrollBar* bar = state->scroll->verticalScrollBar();
    const int scrolled = bar ? bar->value() : 0;
    // Keep the user's place: the focused input is found again by its key.
    QString focusedKey;
    int cursor = -1;
    // Focus on OK, Cancel or elsewhere outside the content is not recorded, as those widgets stay
    // in place across a rebuild.
    if (QWidget* focused = state->dialog->focusWidget();
        focused && state->scroll->widget() && state->scroll->widget()->isAncestorOf(focused)) {
        focusedKey = dialogFieldKey(focused);
        if (auto* line = qobject_cast<QLineEdit*>(focused))
            cursor = line->cursorPosition();
        else if (auto* area = qobject_cast<QPlainTextEdit*>(focused))
            cursor = area->textCursor().position();
    }
    // Counted up before the builder runs, so the function handed to it carries the number of the
    // new build. Once build 4 has begun, a late signal that calls the function of build 3 finds
    // another number and does nothing.
    const quint64 generation = ++state->generation;
    std::weak_ptr<KitDialogState> weak = state;
    auto rebuild = [weak, generation] {
        auto s = weak.lock();
        if (!s || s->generation != generation)
            return;
        if (s->building)
            queueRebuild(s);
        else
            rebuildDialog(s);
    };
    QWidget* old = state->scroll->widget();
    if (old) {
        // What the last build connected to the controllers goes with it, so builds never
        // pile up connections while the old content waits for deletion.
        QList<QObject*> owners{old};
        // The property holds the controller's address as a number, which is turned back into a
        // pointer here. A controller must therefore outlive the content that names it. The old
        // content widget itself is in the list too, because the property or a connection may sit
        // on it.
        for (QObject* child : old->findChildren<QObject*>())
            owners.append(child);
        QSet<QObject*> controllers;
        for (QObject* owner : owners)
            if (const auto id = owner->property("kitController").value<quintptr>())
                controllers.insert(reinterpret_cast<QObject*>(id));
        for (QObject* controller : controllers)
            for (QObject* owner : owners)
                QObject::disconnect(controller, nullptr, owner, nullptr);
    }
    state->building = true;
    QWidget* fresh = state->content ? state->content(rebuild) : new QWidget;
    state->building = false;
    // The builder is the caller's code and the dialog may be gone when it returns. The new widget
    // has no parent at that point, so nothing else would free it.
    if (!state->scroll) {
        delete fresh;
        return;
    }
    fresh->setFixedWidth(state->width);
    // setWidget deletes the widget it replaces at once. The rebuild often starts from a signal of
    // an input inside that very widget, so the old content is taken out first and deleted later,
    // when its handlers have returned.
    state->scroll->takeWidget();
    state->scroll->setWidget(fresh);
    if (old) {
        old->hide();
        old->deleteLater();
    }
    watchDialogFields(state, fresh);
    // The refusal is kept in the state and not in the widgets, so it has to be placed again under
    // the new copy of its field.
    placeFieldError(state, fresh);
    fitDialog(state);
    state->updateOk();
    if (bar)
        bar->setValue(scrolled);
    orderDialogTabs(state, fresh);
    if (!focusedKey.isEmpty()) {
        // An input that the new build no longer has leaves the focus alone. This covers, for
        // example, a field that disappears when another choice is made.
        if (QWidget* w = dialogField(fresh, focusedKey)) {
            w->setFocus();
            if (auto* line = qobject_cast<QLineEdit*>(w); line && cursor >= 0)
                line->setCursorPosition(cursor);
            else if (auto* area = qobject_cast<QPlainTextEdit*>(w); area && cursor >= 0) {
                QTextCursor c = area->textCursor();
                // The text may have become shorter in the rebuild, and a position past the end
                // would be refused, leaving the cursor at the start.
                c.setPosition(qMin(cursor, area->toPlainText().size()));
                area->setTextCursor(c);
            }
        }
    } else if (!state->focusedOnce) {
        // Reached when no input had the focus, as in the first build. The flag makes this a single
        // event, so later rebuilds do not take the focus back to the first field.
        state->focusedOnce = true;
        if (QWidget* first = firstDialogField(fresh))
            first->setFocus(Qt::TabFocusReason);
        else if (state->destructive && state->cancel) {
            // Nothing to type: Enter and the first key press keep things as they are.
            state->cancel->setDefault(true);
            state->cancel->setFocus(Qt::TabFocusReason);
        }
    }
}

// Awaits the action behind OK and then closes the dialog or shows why not. The state is taken by
// value, which keeps it alive until the action ends even if the dialog is gone by then.
QCoro::Task<> runDialogOk(std::shared_ptr<KitDialogState> state) {
    if (state->running || !state->dialog)
        co_return;
    // With Enter the focus is still in the field and is recorded here. A click on OK has already
    // moved it to the button, in which case the field noted earlier through onFieldFocus stands.
    if (QWidget* focused = state->dialog->focusWidget();
        focused && state->scroll && state->scroll->widget() &&
        state->scroll->widget()->isAncestorOf(focused))
        state->lastField = dialogFieldKey(focused);
    // Set before updateOk, which reads it to grey the button; the refusals of the last attempt are
    // removed next, so that they are not taken for the result of this one.
    state->running = true;
    state->updateOk();
    if (state->error)
        state->error->setVisible(false);
    clearFieldError(state);
    std::exception_ptr failure;
    try {
        // A dialog without an action counts as a success and simply closes.
        if (state->onOk)
            co_await state->onOk();
    } catch (...) {
        failure = std::current_exception();
    }
    state->running = false;
    // The dialog may have been closed while the action ran. There is then nothing to update, and
    // accepted stays false whatever the outcome was.
    if (!state->dialog)
        co_return;
    if (failure) {
        QString fieldName;
        try {
            // The stored exception is thrown again just to read its type. A KitFailure may name
            // the field it is about; any other kind leaves the name empty and is shown above the
            // buttons.
            std::rethrow_exception(failure);
        } catch (const KitFailure& e) {
            fieldName = e.field;
        } catch (...) {
        }
        QWidget* content = state->scroll ? state->scroll->widget() : nullptr;
        if (!fieldName.isEmpty()) {
            state->errorField = fieldName;
            state->errorText = failureMessage(failure);
            // When the field is found, its refusal is shown once, under it, and the field is
            // focused and scrolled into view. The return skips the general error line.
            if (QWidget* field = placeFieldError(state, content)) {
                state->updateOk();
                field->setFocus(Qt::OtherFocusReason);
                state->scroll->ensureWidgetVisible(field);
                co_return;
            }
            // This content has no field of that name. The kept refusal is dropped, or a later
            // rebuild that does have the field would show it a second time beside the line below.
            state->errorField.clear();
            state->errorText.clear();
        }
        if (state->error) {
            state->error->setText(QStringLiteral("Error: ") + failureMessage(failure));
            state->error->setVisible(true);
        }
        state->updateOk();
        // Back to the input the user was in, where the refusal most likely points.
        QWidget* field =
            state->lastField.isEmpty() ? nullptr : dialogField(content, state->lastField);
        if (!field)
            field = firstDialogField(content);
        if (field)
            field->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    // Must come before accept(): dialog() returns this flag when its wait ends, and mayClose reads
    // it to let an accepted dialog close without a question.
    state->accepted = true;
    state->dialog->accept();
}

// A modal dialog over the host's window with the kit's title; it closes when the host goes.
QDialog* kitDialogFrame(QWidget* host, const QString& name, const QString& title,
                        std::optional<QColor> titleColor, QVBoxLayout*& layout) {
    // Gives the dialog and, through the last parameter, its layout with the title already in it.
    // The caller adds the rest, waits, and then deletes the dialog. Ending with Rejected when the
    // host is destroyed lets a coroutine that waits on the dialog go on.
    auto* dialog = new KitDialog(host ? host->window() : nullptr);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    if (host)
        QObject::connect(host, &QObject::destroyed, dialog,
                         [dialog] { dialog->done(QDialog::Rejected); });
    layout = new QVBoxLayout(dialog);
    auto* head = plain(title, QStringLiteral("font-size:18px;font-weight:600;color:%1;")
                                  .arg(titleColor.value_or(Theme::ink).name()));
    head->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(head);
    return dialog;
}
} // namespace

// Builds the frame, the scroll area, the error line and the buttons, fills the content, then
// waits. The result is true when the action behind OK succeeded, and false for Cancel, for Escape
// and when the host goes. A failed action keeps the dialog open for another try.
QCoro::Task<bool> WebKit::dialog(QString title, DialogBuilder content, QString okLabel, Action onOk,
                                 DialogOptions options) {
    auto state = std::make_shared<KitDialogState>();
    state->content = std::move(content);
    state->enabled = options.enabled;
    state->onOk = std::move(onOk);
    state->width = options.width;
    state->destructive = options.destructive;
    QVBoxLayout* layout = nullptr;
    QPointer<QDialog> dialog = kitDialogFrame(
        kitWidget(), options.name.isEmpty() ? QStringLiteral("kitDialog") : options.name, title,
        options.titleColor, layout);
    state->dialog = dialog;

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dialogContent"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps Tab from stopping on the scroll area itself on its way between the fields.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is fixed at options.width, so the area has 20 pixels beside it that a vertical
    // scroll bar can use: 440 gives 460. The horizontal bar is off, so wider content would be cut.
    scroll->setFixedWidth(options.width + 20);
    state->scroll = scroll;
    layout->addWidget(scroll, 1);

    auto* error = plain(QString(), QStringLiteral("color:#DC2626;font-size:13px;"));
    error->setObjectName(QStringLiteral("dialogError"));
    error->setVisible(false);
    state->error = error;
    layout->addWidget(error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = outlined(QStringLiteral("Cancel"), QStringLiteral("dialogCancel"));
    auto* ok = filled(okLabel, QStringLiteral("dialogOk"), options.destructive);
    // Enter in a one-line field presses OK; a multi-line field keeps Enter for new lines. A
    // destructive OK waits for a click.
    ok->setDefault(!options.destructive);
    state->ok = ok;
    state->cancel = cancel;
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // The cast holds because kitDialogFrame creates a KitDialog whatever it is given.
    auto* frame = static_cast<KitDialog*>(dialog.data());
    // Content that sets the property kitCancelAsks (a long form) has Cancel ask, as Escape
    // does, before what was typed is dropped.
    std::weak_ptr<KitDialogState> cancelling = state;
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog, frame, cancelling] {
        auto s = cancelling.lock();
        QWidget* content = s && s->scroll ? s->scroll->widget() : nullptr;
        const bool asks = content && content->property("kitCancelAsks").toBool();
        if (asks && frame->mayClose && !frame->mayClose())
            return;
        dialog->done(QDialog::Rejected);
    });
    // This handler keeps the state alive with the connection. The task it starts is not awaited;
    // runDialogOk catches what the action throws and reports it inside the dialog.
    QObject::connect(ok, &QPushButton::clicked, dialog, [state] { runDialogOk(state); });
    std::weak_ptr<KitDialogState> weak = state;
    frame->onFieldFocus = [weak](QWidget* field) {
        if (auto s = weak.lock())
            s->lastField = dialogFieldKey(field);
    };
    // Closing needs no question while nothing was changed or once OK has succeeded. Otherwise the
    // user is asked, and the answer decides: after typing one letter, Escape leads to
    // confirmDiscard.
    frame->mayClose = [weak, dialog]() {
        auto s = weak.lock();
        if (!s || !s->changed || s->accepted)
            return true;
        return confirmDiscard(dialog);
    };

    // The first build needs the scroll area, error line and buttons recorded in the state, so it
    // comes after they are made. It runs before the dialog is shown, so the dialog opens at the
    // size of its content.
    rebuildDialog(state);
    // A dialog that only shows a record (content with the property kitCloseOnly) has its one
    // button, the OK named "Close"; a Cancel beside it would do the same.
    if (QWidget* content = state->scroll ? state->scroll->widget() : nullptr;
        content && content->property("kitCloseOnly").toBool())
        cancel->hide();
    co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return state->accepted;
}

// ---- Fields and blocks ----

QLabel* WebKit::lbl(const QString& text) {
    auto* label = plain(text, QStringLiteral("font-size:14px;font-weight:500;"));
    label->setContentsMargins(0, 10, 0, 4);
    return label;
}

QWidget* WebKit::tf(TextController& controller, TfOptions options) {
    const QString style = QStringLiteral("border:1px solid #D3DEEF;border-radius:4px;"
                                         "padding:6px 8px;font-size:14px;background:white;");
    // Up to one line gives a QLineEdit, more gives a QPlainTextEdit; either way the text lives in
    // the controller and the widget mirrors it. That is how typed text survives a rebuild, which
    // throws the widget away. onSubmit applies to the one-line form alone, as Enter adds a line in
    // the other.
    QWidget* field = nullptr;
    if (options.lines <= 1) {
        auto* edit = new QLineEdit;
        edit->setStyleSheet(QStringLiteral("QLineEdit{%1}").arg(style));
        edit->setPlaceholderText(options.hint);
        bindLineEdit(edit, controller);
        if (options.onChanged)
            QObject::connect(edit, &QLineEdit::textEdited, edit,
                             [fn = options.onChanged](const QString& t) { fn(t); });
        if (options.onSubmit)
            submitOnEnter(edit, options.onSubmit);
        field = edit;
    } else {
        auto* area = new QPlainTextEdit;
        area->setStyleSheet(QStringLiteral("QPlainTextEdit{%1}").arg(style));
        // Tab moves on to the next field, as in every other input.
        area->setTabChangesFocus(true);
        area->setPlaceholderText(options.hint);
        area->setPlainText(controller.text());
        const int lineHeight = area->fontMetrics().lineSpacing();
        // Two lines with a spacing of 17 pixels make 52: 34 for the text and 18 on top.
        area->setFixedHeight(lineHeight * options.lines + 18);
        // Shared by the two handlers below. Setting the area's text from the controller emits
        // textChanged at once, and without the flag that would run onChanged as if the user had
        // typed.
        auto syncing = std::make_shared<bool>(false);
        QObject::connect(area, &QPlainTextEdit::textChanged, &controller,
                         [area, c = &controller, syncing, fn = options.onChanged] {
                             if (*syncing)
                                 return;
                             c->setText(area->toPlainText());
                             if (fn)
                                 fn(area->toPlainText());
                         });
        QObject::connect(&controller, &TextController::textChanged, area,
                         [area, syncing](const QString& text) {
                             // Typing sets the controller, which reports back to the area with the
                             // text it already has. Stopping here ends that circle and also spares
                             // the cursor, which setPlainText would move to the start.
                             if (area->toPlainText() == text)
                                 return;
                             *syncing = true;
                             area->setPlainText(text);
                             *syncing = false;
                         });
        field = area;
    }
    // A hint for on-screen keyboards; it does not stop letters typed on a real one. The text still
    // has to go through parseAmount or plainAmount.
    if (options.number)
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    if (options.width)
        field->setFixedWidth(*options.width);
    // rebuildDialog reads this property to find the same input after a rebuild and to disconnect
    // the controller from old content. A field made without it can be found again just by its
    // object name.
    field->setProperty("kitController",
                       QVariant::fromValue(reinterpret_cast<quintptr>(&controller)));
    return field;
}

QComboBox* WebKit::dd(const std::optional<QString>& value, const Options& options,
                      std::function<void(QString)> onChanged) {
    auto* box = new QComboBox;
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    guardWheel(box);
    box->setMaxVisibleItems(kDropDownVisibleItems);
    box->setProperty("kit", QStringLiteral("dd")); // styled by the theme
    // Stays at -1 when no value is given or the value is not among the options. If a code is
    // listed twice, its first entry is the one selected.
    int current = -1;
    for (int i = 0; i < options.size(); ++i) {
        box->addItem(options[i].second, options[i].first);
        if (value && options[i].first == *value && current < 0)
            current = i;
    }
    // Needed even for -1: a combo box selects its first item by itself when it is filled, which
    // would show a choice nobody made.
    box->setCurrentIndex(current);
    // activated reports the user's choice and not the index set above, so building the box does
    // not call onChanged. The callback gets the code kept as item data, not the label.
    QObject::connect(box, &QComboBox::activated, box, [box, onChanged](int index) {
        if (onChanged && index >= 0)
            onChanged(box->itemData(index).toString());
    });
    return box;
}

QPushButton* WebKit::btn(const QString& text, std::function<void()> onPressed, BtnOptions options) {
    auto* button = new QPushButton(mnemonicSafe(text));
    // Inside a dialog Qt would let Enter press such a button by default. With this off, Enter goes
    // to the button a dialog names with setDefault.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    const bool filledButton = options.danger || options.primary;
    if (!options.icon.isEmpty()) {
        const QColor ink = filledButton ? QColor(Qt::white) : options.color.value_or(Theme::ink);
        // A name that starts with a colon or slash is a resource or file path and is loaded in its
        // own colours. Other names go to kitIcon, drawn in white on a filled button and in the
        // text colour on an outlined one.
        const QIcon icon =
            options.icon.startsWith(QLatin1Char(':')) || options.icon.startsWith(QLatin1Char('/'))
                ? QIcon(options.icon)
                : kitIcon(options.icon, ink);
        button->setIcon(icon);
        button->setIconSize(QSize(16, 16));
    }
    const QString box = QStringLiteral("font-size:13px;padding:6px 12px;border-radius:6px;");
    // The focus border is one pixel thicker and the padding one pixel smaller, so the button keeps
    // its size: 1 + 12 and 2 + 11 both make 13 at the sides, 1 + 6 and 2 + 5 both make 7 above and
    // below.
    const QString disabled = QStringLiteral("QPushButton:disabled{background:#E2E8F0;color:#94A3B8;"
                                            "border:1px solid #E2E8F0;}"
                                            "QPushButton:focus{border:2px solid #93C5FD;"
                                            "padding:5px 11px;}");
    if (filledButton) {
        // The danger colour wins over a colour from the caller, so destructive buttons look alike.
        const QColor fill = options.danger ? Theme::danger : options.color.value_or(Theme::primary);
        button->setStyleSheet(QStringLiteral("QPushButton{%1background:%2;color:white;border:1px "
                                             "solid %2;}%3")
                                  .arg(box, fill.name(), disabled));
    } else {
        const QColor ink = options.color.value_or(Theme::ink);
        QColor outline = options.color ? *options.color : Theme::lines;
        // A caller's colour is used at full strength for the text and at 40 percent for the
        // outline.
        if (options.color)
            outline.setAlphaF(0.4);
        button->setStyleSheet(
            QStringLiteral("QPushButton{%1background:white;color:%2;border:1px solid "
                           "rgba(%3,%4,%5,%6);}%7")
                .arg(box, ink.name())
                .arg(outline.red())
                .arg(outline.green())
                .arg(outline.blue())
                .arg(outline.alphaF())
                .arg(disabled));
    }
    // A button without a handler is shown disabled, so callers pass an empty function to switch an
    // action off.
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    else
        button->setEnabled(false);
    return button;
}

QCoro::Task<std::optional<QString>> WebKit::pickDate(QString initial) {
    // Text that is not a date opens the picker on today. Closing the picker without a choice gives
    // nullopt, and a picked date comes back as text in the order year, month, day.
    const auto parsed = parseIsoDateTime(initial);
    const QDate start = parsed ? parsed->date() : QDate::currentDate();
    const auto picked = co_await Pickers::date(kitWidget(), start);
    if (!picked)
        co_return std::nullopt;
    co_return QStringLiteral("%1-%2-%3")
        .arg(picked->year())
        .arg(_two(picked->month()), _two(picked->day()));
}

namespace {
// Shared by the patient picker, its searches and its rows. The kit is a plain pointer, so
// searchPatients checks that the host still exists before it calls through it. chosen is set by a
// click on a row and nowhere else.
struct PickState {
    WebKit* kit = nullptr;
    QPointer<QWidget> host;
    QPointer<QDialog> dialog;
    QPointer<QLineEdit> search;
    QPointer<QLabel> searching;
    QPointer<QLabel> none;
    QPointer<QWidget> results;
    JsonList found;
    bool running = false;
    std::optional<Json> chosen;
};

void renderPick(const std::shared_ptr<PickState>& state) {
    // Searches can finish after the dialog has closed, so this check comes before any widget is
    // touched. The two labels tested below live in the same dialog and need no check of their own.
    if (!state->dialog || !state->results)
        return;
    const QString text = state->search ? state->search->text() : QString();
    state->searching->setVisible(state->running);
    // "No patients found." shows just when it is true of a finished search: not for fewer than two
    // characters, for which none is made, and not while one is running.
    state->none->setVisible(text.size() >= 2 && !state->running && state->found.isEmpty());
    auto* layout = static_cast<QVBoxLayout*>(state->results->layout());
    // takeAt hands over the layout item, which must be deleted here, and deleting the item does
    // not delete its widget. The old row is hidden and detached at once, so it cannot show among
    // the new ones before its deletion.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < state->found.size(); ++i) {
        const Json& patient = state->found[i];
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("patientRow%1").arg(i));
        row->setCursor(Qt::PointingHandCursor);
        row->setProperty("kit", QStringLiteral("pickRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 8, 4, 8);
        auto* name = plain(pname(patient));
        name->setProperty("kit", QStringLiteral("pickName"));
        name->setWordWrap(false);
        QString number;
        // The first of the three keys that is not null gives the number shown, so the order of the
        // list is the order of preference.
        for (const char* key : {"patientNumber", "patientCode", "patientId"}) {
            if (!jv(patient, key).is_null()) {
                number = jsonText(jv(patient, key));
                break;
            }
        }
        const Json& phone = jv(patient, "phone");
        auto* meta = plain(QStringLiteral("  #") + number + QStringLiteral(" · ") +
                           (phone.is_null() ? QStringLiteral("—") : jsonText(phone)));
        meta->setProperty("kit", QStringLiteral("rowText"));
        meta->setWordWrap(false);
        // Lets clicks on the two labels fall through to the row, which carries the click handler.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        meta->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(name);
        line->addWidget(meta);
        line->addStretch();
        std::weak_ptr<PickState> weak = state;
        // The patient is copied into the handler, so a row keeps its own record even if a later
        // search replaces the list it came from.
        onClick(row, [weak, patient] {
            if (auto s = weak.lock(); s && s->dialog) {
                s->chosen = patient;
                s->dialog->accept();
            }
        });
        layout->addWidget(row);
    }
}

// Started for each edit of the search box, so several searches may be under way together. It
// handles its own failures, since the text handler that starts it does not wait for it.
QCoro::Task<> searchPatients(std::shared_ptr<PickState> state, QString text) {
    state->running = true;
    renderPick(state);
    try {
        if (!state->host)
            throw KitFailure(QStringLiteral("The screen was closed."));
        const Json reply = co_await state->kit->call(
            QStringLiteral("GET"), QStringLiteral("/api/patients?search=") + queryValue(text) +
                                       QStringLiteral("&limit=8"));
        // Replies can arrive out of order. If the user typed "ann" and then "anna", a late reply
        // for "ann" no longer matches the box and is dropped instead of replacing the newer
        // results.
        if (state->search && state->search->text() == text)
            state->found = rows(reply, {QStringLiteral("patients"), QStringLiteral("data"),
                                        QStringLiteral("items")});
    } catch (...) {
        // A failed search keeps the previous results; the user can type again.
    }
    state->running = false;
    renderPick(state);
}
} // namespace

QCoro::Task<std::optional<Json>> WebKit::pickPatient(QString title) {
    auto state = std::make_shared<PickState>();
    state->kit = this;
    state->host = kitWidget();
    QVBoxLayout* layout = nullptr;
    QPointer<QDialog> dialog =
        kitDialogFrame(kitWidget(), QStringLiteral("pickPatient"), title, std::nullopt, layout);
    state->dialog = dialog;
    auto* content = new QWidget;
    content->setFixedWidth(420);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(lbl(QStringLiteral("Search Patient")));
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("patientSearch"));
    search->setPlaceholderText(QStringLiteral("Name or phone number…"));
    state->search = search;
    column->addWidget(search);
    auto* searching =
        plain(QStringLiteral("Searching…"), QStringLiteral("font-size:12px;color:#64748B;"));
    searching->setObjectName(QStringLiteral("patientSearching"));
    state->searching = searching;
    column->addWidget(searching);
    auto* results = new QWidget;
    results->setObjectName(QStringLiteral("patientResults"));
    auto* resultsLayout = new QVBoxLayout(results);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->setSpacing(0);
    state->results = results;
    column->addWidget(results);
    auto* none = plain(QStringLiteral("No patients found."),
                       QStringLiteral("font-size:12px;color:#64748B;"));
    none->setObjectName(QStringLiteral("patientNone"));
    state->none = none;
    column->addWidget(none);
    column->addStretch();
    layout->addWidget(content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = outlined(QStringLiteral("Cancel"), QStringLiteral("dialogCancel"));
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    std::weak_ptr<PickState> weak = state;
    QObject::connect(search, &QLineEdit::textEdited, dialog, [weak](const QString& text) {
        auto s = weak.lock();
        if (!s)
            return;
        // Short text clears the list without asking the server. A reply still on its way for
        // longer text is then dropped by the comparison in searchPatients.
        if (text.size() < 2) {
            s->found.clear();
            renderPick(s);
            return;
        }
        searchPatients(s, text);
    });
    // Run once before the dialog shows, to hide the "Searching…" and "No patients found." labels,
    // which are visible when created.
    renderPick(state);
    const int result = co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    // Cancel, Escape and a host that goes away end here with nullopt; a row click sets the patient
    // before it accepts, so the value below is filled.
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return state->chosen;
}

QWidget* WebKit::depositForm(TextController& amount, TextController& reference,
                             TextController& notes, const QString& method,
                             std::function<void(QString)> onMethod, std::function<void()> rebuild) {
    // The three controllers belong to the caller and must outlive the form. The object names given
    // to the fields are fixed keys: a KitFailure that names one of them, such as "depositAmount",
    // is shown under that field when the form is in a kit dialog.
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("depositForm"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(lbl(QStringLiteral("Amount (UGX) *")));
    // Each edit of the amount asks for a rebuild, so that content depending on it stays current.
    // In a kit dialog the focus and cursor survive this, as rebuildDialog finds the field by its
    // controller.
    auto* amountField =
        tf(amount,
           {.hint = QStringLiteral("0"), .number = true, .onChanged = [rebuild](const QString&) {
                if (rebuild)
                    rebuild();
            }});
    amountField->setObjectName(QStringLiteral("depositAmount"));
    column->addWidget(amountField);
    column->addWidget(lbl(QStringLiteral("Payment Method")));
    // The method is the one chosen when the form was built. The form does not keep a new choice
    // itself; the caller stores it in onMethod and passes it in at the next build.
    auto* methods = dd(method, paymentMethodOptions(), [onMethod, method](const QString& code) {
        if (onMethod)
            onMethod(code.isEmpty() ? method : code);
    });
    methods->setObjectName(QStringLiteral("depositMethod"));
    column->addWidget(methods);
    column->addWidget(lbl(QStringLiteral("Reference / Receipt No.")));
    auto* referenceField = tf(reference, {.hint = QStringLiteral("Optional")});
    referenceField->setObjectName(QStringLiteral("depositReference"));
    column->addWidget(referenceField);
    column->addWidget(lbl(QStringLiteral("Notes")));
    auto* notesField = tf(notes, {.hint = QStringLiteral("Optional"), .lines = 2});
    notesField->setObjectName(QStringLiteral("depositNotes"));
    column->addWidget(notesField);
    return box;
}

QLabel* WebKit::center(const QString& text) {
    auto* label = plain(text, QStringLiteral("font-size:14px;color:#64748B;"));
    label->setObjectName(QStringLiteral("center"));
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(24);
    return label;
}

QWidget* WebKit::heading(const QString& text, const QString& icon) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(4);
    if (!icon.isEmpty()) {
        auto* image = new QLabel;
        image->setObjectName(QStringLiteral("headingIcon"));
        image->setPixmap(kitPixmap(icon, 16, Theme::muted));
        row->addWidget(image);
    }
    auto* label = plain(text, QStringLiteral("font-size:14px;font-weight:600;"));
    label->setObjectName(QStringLiteral("heading"));
    row->addWidget(label, 1);
    return box;
}

QCoro::Task<> WebKit::info(QString title, QWidget* body) {
    QVBoxLayout* layout = nullptr;
    QPointer<QDialog> dialog =
        kitDialogFrame(kitWidget(), QStringLiteral("infoDialog"), title, std::nullopt, layout);
    // Adding the body to the layout makes the dialog its owner, so the caller must not use it
    // after the wait. A null body leaves a dialog with the title and Close.
    if (body) {
        body->setFixedWidth(380);
        layout->addWidget(body);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = outlined(QStringLiteral("Close"), QStringLiteral("dialogClose"));
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<> WebKit::info(QString title, QString body) {
    co_await info(std::move(title), plain(body));
}

QWidget* WebKit::stat(const QString& label, const QString& value, const QColor& color,
                      std::optional<QColor> border) {
    auto* outer = new QWidget;
    outer->setObjectName(QStringLiteral("stat"));
    outer->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    // The transparent outer widget holds the 8 pixel gap to the next tile, so tiles can stand in a
    // row without spacing of their own. The style is bound to the inner frame's name, as a rule
    // without it would also put the border on the labels, which are frames too.
    auto* outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 8, 0);
    auto* tile = new QFrame;
    tile->setObjectName(QStringLiteral("statTile"));
    tile->setStyleSheet(QStringLiteral("QFrame#statTile{background:white;border-radius:10px;"
                                       "border:%1px solid %2;}")
                            .arg(border ? 2 : 1)
                            .arg(border.value_or(Theme::lines).name()));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* caption = plain(label, QStringLiteral("font-size:12px;color:#64748B;border:none;"));
    caption->setObjectName(QStringLiteral("statLabel"));
    auto* figure = plain(
        value,
        QStringLiteral("font-size:20px;font-weight:700;color:%1;border:none;").arg(color.name()));
    figure->setObjectName(QStringLiteral("statValue"));
    column->addWidget(caption);
    column->addWidget(figure);
    outerLayout->addWidget(tile);
    return outer;
}

QLabel* WebKit::statusBadge(const Json& status) {
    const QString text = status.is_null() ? QString() : jsonText(status);
    // The match is exact and in capitals; null and other statuses stay grey. The colour is chosen
    // from the code, while the text goes through statusWord.
    Theme::BadgeColors colors = Theme::grey;
    if (text == QLatin1String("ACTIVE"))
        colors = Theme::green;
    else if (text == QLatin1String("SUSPENDED"))
        colors = Theme::red;
    else if (text == QLatin1String("OVERDUE"))
        colors = Theme::orange;
    return webBadge(statusWord(text), colors);
}

QLabel* WebKit::cell(const QString& text, CellOptions options) {
    // Styled by the theme; only a colour of the caller's needs a style sheet of its own.
    auto* label = plain(text);
    label->setProperty("kit", QStringLiteral("cell"));
    label->setProperty("bold", options.bold);
    if (options.c)
        label->setStyleSheet(QStringLiteral("color:%1;").arg(options.c->name()));
    label->setAlignment(options.align | Qt::AlignVCenter);
    return label;
}

QWidget* WebKit::table(const QStringList& headers, const QList<CellRow>& rows,
                       const QList<int>& flex, TableOptions options) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("kitTable"));
    frame->setProperty("kit", QStringLiteral("table"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QFrame;
    head->setObjectName(QStringLiteral("kitTableHead"));
    head->setStyleSheet(
        QStringLiteral("QFrame#kitTableHead{border:none;background:rgba(%1,%2,%3,0.7);}")
            .arg(options.head.red())
            .arg(options.head.green())
            .arg(options.head.blue()));
    // The header and every row are laid out on the same columns.
    QList<int> weights;
    // Columns without a given weight get 1: four headers with weights 2 and 3 give 2, 3, 1, 1.
    // Weights beyond the number of headers are ignored.
    for (int i = 0; i < headers.size(); ++i)
        weights << (i < flex.size() ? flex[i] : 1);
    const auto columns = std::make_shared<SharedColumns>(weights, 8);
    auto* headRow = new TableRowLayout(columns, head);
    headRow->setContentsMargins(8, 8, 8, 8);
    for (int i = 0; i < headers.size(); ++i) {
        auto* text = plain(headers[i]);
        text->setProperty("kit", QStringLiteral("tableHeadCell"));
        headRow->addWidget(text);
    }
    column->addWidget(head);
    for (int r = 0; r < rows.size(); ++r) {
        auto* line = new QFrame;
        line->setObjectName(QStringLiteral("tableRow%1").arg(r));
        line->setProperty("kit", QStringLiteral("plainTableRow"));
        auto* cells = new TableRowLayout(columns, line);
        cells->setContentsMargins(8, 8, 8, 8);
        // A null cell becomes an empty widget; skipping it would move the cells after it one
        // column to the left. The cells given become children of their row and are deleted with
        // the table.
        for (int c = 0; c < rows[r].size(); ++c)
            cells->addWidget(rows[r][c] ? rows[r][c] : new QWidget);
        if (options.onTap) {
            line->setCursor(Qt::PointingHandCursor);
            onClick(line, [fn = options.onTap, r] { fn(r); });
        }
        column->addWidget(line);
    }
    return frame;
}

QWidget* WebKit::resultCell(const Json& record, const Json& notes) {
    // Blanks and letter case do not matter in the test for "see report". Any other result is shown
    // as it is, or as a dash when empty, and just the button form opens the notes.
    const QString result = js(record, "result").trimmed();
    if (result.toLower() != QLatin1String("see report"))
        return cell(result.isEmpty() ? QStringLiteral("—") : result);
    auto* chip = new QPushButton(QStringLiteral("See report"));
    chip->setObjectName(QStringLiteral("seeReportChip"));
    chip->setAutoDefault(false);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setStyleSheet(QStringLiteral("QPushButton{font-size:11px;font-weight:500;color:#1D4ED8;"
                                       "background:#EFF6FF;border:1px solid #BFDBFE;"
                                       "border-radius:4px;padding:2px 8px;}"));
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    const QString title =
        jv(record, "testName").is_null() ? QStringLiteral("Lab result") : js(record, "testName");
    // The handler copies the title and notes, so the record may go after the cell is made. The kit
    // itself is held by plain pointer and has to outlive the button.
    QObject::connect(chip, &QPushButton::clicked, chip,
                     [this, title, notes] { seeReport(title, notes); });
    return chip;
}

QString WebKit::_reportText(const Json& notes) {
    // Turns stored HTML notes into plain text: "<p>Hb 12</p><p>Normal</p>" gives two lines. The
    // tags that end a line become line breaks before the rest are removed, or the two paragraphs
    // would run together.
    QString text = notes.is_null() ? QString() : jsonText(notes);
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression closings(QStringLiteral("</(p|div|li)>"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    text.replace(breaks, QStringLiteral("\n"));
    text.replace(closings, QStringLiteral("\n"));
    text.remove(tags);
    // Entities are decoded after the tags are gone. Done earlier, an escaped "&lt;5&gt;" would
    // turn into "<5>" and be removed as a tag.
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    return text.trimmed();
}

QCoro::Task<> WebKit::seeReport(QString title, Json notes) {
    const QString shownTitle = title.isEmpty() ? QStringLiteral("Lab Report") : title;
    QVBoxLayout* layout = nullptr;
    QPointer<QDialog> dialog =
        kitDialogFrame(kitWidget(), QStringLiteral("seeReport"), shownTitle, std::nullopt, layout);
    // The title label is taken out of the layout, not deleted, and put back beside an icon in a
    // row at the same place. It remains a child of the dialog in between.
    if (auto* head = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))) {
        head->setStyleSheet(QStringLiteral("font-size:17px;font-weight:600;color:#0F172A;"));
        layout->removeWidget(head);
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("dialogIcon"));
        icon->setPixmap(kitPixmap(QStringLiteral("description"), 20, Theme::primary));
        row->addWidget(icon);
        row->addWidget(head, 1);
        layout->insertLayout(0, row);
    }
    auto* content = new QWidget;
    content->setFixedWidth(440);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plain(QStringLiteral("Free-text result notes entered by the lab technician"),
                            QStringLiteral("font-size:12px;color:#64748B;")));
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("reportBox"));
    box->setStyleSheet(
        QStringLiteral("QFrame#reportBox{border:1px solid #D3DEEF;border-radius:6px;}"));
    auto* boxLayout = new QVBoxLayout(box);
    const QString text = _reportText(notes);
    // The test is made on the stripped text, so notes that hold nothing but tags, such as
    // "<p></p>", also lead to the paper report message.
    if (!text.isEmpty()) {
        auto* body = plain(text, QStringLiteral("font-size:14px;border:none;"));
        body->setObjectName(QStringLiteral("reportText"));
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        boxLayout->addWidget(body);
    } else {
        auto* head = plain(QStringLiteral("No digital notes available"),
                           QStringLiteral("font-weight:600;border:none;"));
        head->setObjectName(QStringLiteral("reportText"));
        head->setAlignment(Qt::AlignCenter);
        boxLayout->addWidget(head);
        auto* note =
            plain(QStringLiteral("This result was recorded on a paper report. Please refer "
                                 "to the physical lab report file."),
                  QStringLiteral("font-size:12px;color:#64748B;border:none;"));
        note->setAlignment(Qt::AlignCenter);
        boxLayout->addWidget(note);
    }
    column->addWidget(box);
    layout->addWidget(content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = outlined(QStringLiteral("Close"), QStringLiteral("dialogClose"));
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

QWidget* WebKit::resultBox(const QString& title, const QList<QPair<QString, QString>>& rows,
                           const QString& totalLabel, const QString& totalValue,
                           const std::optional<ResultBoxExtra>& extra) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("resultBox"));
    box->setStyleSheet(
        QStringLiteral("QFrame#resultBox{background:#F0FDF4;border:1px solid #BBF7D0;"
                       "border-radius:8px;} QLabel{border:none;background:transparent;}"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 14, 14, 14);
    column->addWidget(
        plain(title, QStringLiteral("font-size:14px;font-weight:600;color:#15803D;")));
    // One helper lays out the detail rows, the total and the extra line, so that their values
    // stand at the same right edge. The extra line comes below the total and is not part of it.
    auto line = [column](const QString& label, const QString& value, const QString& labelStyle,
                         const QString& valueStyle) {
        auto* row = new QHBoxLayout;
        row->addWidget(plain(label, labelStyle), 1);
        auto* v = plain(value, valueStyle);
        v->setAlignment(Qt::AlignRight);
        row->addWidget(v);
        column->addLayout(row);
    };
    for (const auto& [label, value] : rows)
        line(label, value, QStringLiteral("font-size:12px;color:#64748B;"),
             QStringLiteral("font-size:12px;font-weight:500;"));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#BBF7D0;"));
    column->addWidget(divider);
    line(totalLabel, totalValue, QStringLiteral("font-size:14px;font-weight:700;color:#166534;"),
         QStringLiteral("font-size:14px;font-weight:700;color:#166534;"));
    if (extra)
        line(extra->label, extra->value, QStringLiteral("font-size:14px;font-weight:600;"),
             QStringLiteral("font-size:14px;font-weight:600;color:#15803D;"));
    return box;
}

// ---- CSV, printable pages and files ----

QCoro::Task<JsonList> WebKit::callAllPages(QString path, QStringList keys) {
    // Lets the path carry filters of its own: "/x?a=1" goes on with an ampersand and "/x" with a
    // question mark.
    const QChar joiner = path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    JsonList all;
    for (;;) {
        // The offset is the number of records received so far, not a page number times 200. With a
        // total of 450 it goes 0, 200, 400; if the server gives 100 at a time it goes 0, 100, 200
        // and still misses nothing.
        const Json r =
            co_await call(QStringLiteral("GET"),
                          path + joiner + QStringLiteral("limit=200&offset=%1").arg(all.size()));
        const JsonList page = rows(r, keys);
        all += page;
        const Json& t = jv(r, "total");
        // An empty page ends the loop even if the total promises more, which would otherwise
        // repeat the same request for ever. A reply without a numeric total is taken as complete
        // after one page.
        if (page.isEmpty() || !t.is_number() || all.size() >= t.get<qint64>())
            break;
    }
    co_return all;
}

namespace {
// "Export CSV (Excel)", "Export PDF" and "Print"; press gets 0, 1 or 2.
QWidget* exportRow(const std::function<void(int)>& press) {
    // The three buttons differ in the number they pass on, and writeRows gives those numbers their
    // meaning, so the two must be changed together.
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("exportButtons"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* csv =
        WebKit::btn(QStringLiteral("Export CSV (Excel)"), [press] { press(0); },
                    {.color = QColor(0x15, 0x80, 0x3D), .icon = QStringLiteral("document-save")});
    csv->setObjectName(QStringLiteral("exportCsv"));
    auto* pdf =
        WebKit::btn(QStringLiteral("Export PDF"), [press] { press(1); },
                    {.color = QColor(0x02, 0x84, 0xC7), .icon = QStringLiteral("application-pdf")});
    pdf->setObjectName(QStringLiteral("exportPdf"));
    auto* print = WebKit::btn(QStringLiteral("Print"), [press] { press(2); },
                              {.icon = QStringLiteral("document-print")});
    print->setObjectName(QStringLiteral("exportPrint"));
    row->addWidget(csv);
    row->addWidget(pdf);
    row->addWidget(print);
    row->addStretch();
    return box;
}

// The rows as the pressed button asks: 0 a CSV file, 1 a PDF, 2 the printer.
void writeRows(WebKit& kit, int kind, const QString& title, const QString& subtitle,
               const Rows& rows) {
    if (kind == 0)
        kit.exportCsvFile(title, rows);
    else if (kind == 1)
        kit.pdfRows(title, subtitle, rows);
    else
        kit.printRows(title, subtitle, rows);
}
} // namespace

QCoro::Task<> WebKit::_exportAllAs(int kind, QString title, QString subtitle, QString path,
                                   std::function<Rows(const JsonList&)> rows) {
    QPointer<QWidget> host = kitWidget();
    JsonList all;
    std::optional<QString> failure;
    const QStringList keys{QStringLiteral("data"), QStringLiteral("items"), QStringLiteral("rows")};
    // The lambda writes to a local by reference, which holds because this coroutine waits for
    // attempt to finish before it goes on, and its locals live in the coroutine frame until then.
    Action fetch = [this, &all, path, keys]() -> QCoro::Task<> {
        all = co_await callAllPages(path, keys);
    };
    auto onError = [&failure](QString text) { failure = text; };
    co_await attempt(host, std::move(fetch), std::move(onError));
    // The screen went away during the download. Nothing of the kit may be used after that, so the
    // records fetched are dropped without a message.
    if (!host)
        co_return;
    if (failure) {
        toast(QStringLiteral("Export failed: ") + *failure);
        co_return;
    }
    writeRows(*this, kind, title, subtitle, rows(all));
}

QWidget* WebKit::exportAllButtons(const QString& title, const QString& subtitle, QString path,
                                  std::function<Rows(const JsonList&)> rows) {
    return exportRow([this, title, subtitle, path, rows](int kind) {
        _exportAllAs(kind, title, subtitle, path, rows);
    });
}

QWidget* WebKit::exportButtons(const QString& title, const QString& subtitle,
                               std::function<Rows()> rows) {
    // The rows are asked for at the press and not when the buttons are made, so the file holds
    // what the screen has at that time. A missing function gives an empty export.
    return exportRow([this, title, subtitle, rows](int kind) {
        writeRows(*this, kind, title, subtitle, rows ? rows() : Rows{});
    });
}

namespace {
void writeFile(const QString& path, const QByteArray& bytes) {
    // Replaces a file of the same name. Each failing step throws a KitFailure with the system's
    // text, which callers turn into a toast.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw KitFailure(file.errorString());
    if (file.write(bytes) != bytes.size())
        throw KitFailure(file.errorString());
    // Written bytes may still be in the buffer, so an error such as a full disk may appear just at
    // the flush. Without this check it would pass unnoticed when the file closes.
    if (!file.flush())
        throw KitFailure(file.errorString());
}

QString joinPath(const QString& folder, const QString& name) {
    return QDir::toNativeSeparators(QDir(folder).filePath(name));
}
} // namespace

QString WebKit::csvText(const Rows& rows) {
    QStringList lines;
    lines.reserve(rows.size());
    for (const QStringList& row : rows) {
        QStringList cells;
        cells.reserve(row.size());
        for (const QString& c : row)
            cells.append(_csvEsc(c));
        lines.append(cells.join(QLatin1Char(',')));
    }
    // The mark at the start tells Excel that the file is UTF-8; without it accented letters may
    // come out wrong. Lines are joined by CR LF, with none after the last one.
    return QChar(0xFEFF) + lines.join(QStringLiteral("\r\n"));
}

QString WebKit::exportCsvFile(const QString& title, const Rows& rows) {
    // The name is made from the title and the current day, so a second export of the same title on
    // one day replaces the first. An empty result means that nothing was saved; failing to open
    // the saved file just adds a toast and still returns the path.
    try {
        const QString name = _fileSafe(title) + QLatin1Char('-') +
                             QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                             QStringLiteral(".csv");
        const QString path = joinPath(Downloads::instance().folder(), name);
        writeFile(path, csvText(rows).toUtf8());
        toast(QStringLiteral("Saved to ") + path);
        openFile(path);
        return path;
    } catch (...) {
        toast(QStringLiteral("Export failed: ") + failureMessage(std::current_exception()));
        return {};
    }
}

QString WebKit::printPage(const QString& title, const QString& subtitle, const Rows& rows,
                          const QDateTime& generated) {
    QString html;
    html += QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>");
    html += _htmlEsc(title);
    html += QStringLiteral(
        "</title><style>body{font-family:Arial,sans-serif;margin:20px;font-size:12px}h1{margin:0 0 "
        "4px;font-size:18px;color:#0e7490}p{margin:0 0 "
        "12px;color:#555}table{width:100%;border-collapse:collapse;margin-bottom:14px}th,td{border:"
        "1px solid #ccc;padding:4px "
        "8px;text-align:left}th{background:#0e7490;color:#fff}tr:nth-child(even) "
        "td{background:#f0f9ff}h2{font-size:14px;margin:14px 0 6px}</style></head><body>");
    html += QStringLiteral("<h1>") + _htmlEsc(title) + QStringLiteral("</h1><p>") +
            _htmlEsc(subtitle) + QStringLiteral(" &nbsp;|&nbsp; Generated: ") +
            dayDateTime(generated) + QStringLiteral("</p>");
    // Tells whether a table is open. The length of a row steers the page: two or more cells make a
    // table row, one cell makes a heading and an empty row just ends the table.
    bool open = false;
    for (const QStringList& row : rows) {
        if (row.size() >= 2) {
            // The first row of a table is its header, so this is read before open changes. The
            // rows [Name, Paid], [A, 5], [Totals], [Item, Sum] give one header, one data row, a
            // heading and then a new header.
            const bool header = !open;
            if (!open) {
                html += QStringLiteral("<table>");
                open = true;
            }
            html += QStringLiteral("<tr>");
            for (const QString& c : row)
                html += (header ? QStringLiteral("<th>") : QStringLiteral("<td>")) + _htmlEsc(c) +
                        (header ? QStringLiteral("</th>") : QStringLiteral("</td>"));
            html += QStringLiteral("</tr>");
        } else if (row.size() == 1) {
            if (open)
                html += QStringLiteral("</table>");
            open = false;
            html += QStringLiteral("<h2>") + _htmlEsc(row.first()) + QStringLiteral("</h2>");
        } else {
            if (open)
                html += QStringLiteral("</table>");
            open = false;
        }
    }
    // Closes a table that ran to the last row, for which no heading or empty row did so.
    if (open)
        html += QStringLiteral("</table>");
    html += QStringLiteral("</body></html>");
    return html;
}

QString WebKit::printRows(const QString& title, const QString& subtitle, const Rows& rows) {
    try {
        const QString html = printPage(title, subtitle, rows, QDateTime::currentDateTime());
        // The toast appears just when printHtml reports true. The page is returned in either case,
        // and an empty result means that an exception was caught.
        if (Printing::instance().printHtml(kitWidget(), html, title))
            toast(QStringLiteral("Sent to the printer"));
        return html;
    } catch (...) {
        toast(QStringLiteral("Print failed: ") + failureMessage(std::current_exception()));
        return {};
    }
}

QString WebKit::pdfRows(const QString& title, const QString& subtitle, const Rows& rows) {
    // Unlike the CSV name, this one carries no day, so a later PDF of the same title goes to the
    // same path.
    return savePdf(_fileSafe(title) + QStringLiteral(".pdf"),
                   printPage(title, subtitle, rows, QDateTime::currentDateTime()));
}

QString WebKit::savePdf(const QString& fileName, const QString& html) {
    const QString path = joinPath(Downloads::instance().folder(), fileName);
    // The result is a failure text, so a filled value means that no PDF can be offered and the
    // empty path says so to the caller.
    if (const auto failure = Printing::instance().htmlToPdf(html, path)) {
        toast(QStringLiteral("PDF failed: ") + *failure);
        return {};
    }
    // Limits the file to reading and writing by its owner, where the system supports it, and does
    // so before another program is asked to open it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (const auto failure = Opener::instance().open(path))
        toast(QStringLiteral("Saved to ") + path + QStringLiteral(". It could not be opened: ") +
              *failure);
    else
        toast(QStringLiteral("Saved to ") + path);
    return path;
}

QString WebKit::safeFileName(const QString& name) {
    // Makes one file name out of a name from elsewhere. The result may be empty, for example for
    // "..", and callers must test for that as downloadServerFile does.
    QString base = name;
    // Both kinds of slash count on every system, and what stands before the last one is cut:
    // "a/b\c.pdf" becomes "c.pdf". Without a slash both searches give -1 and the name stays whole.
    const qsizetype cut =
        qMax(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        base = base.mid(cut + 1);
    QString out;
    for (const QChar ch : base) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || QStringLiteral("<>:\"|?*").contains(ch))
            continue;
        out += ch;
    }
    // Windows ignores blanks and dots at the end; a leading dot would hide the file.
    while (!out.isEmpty() && (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('.'))))
        out.chop(1);
    while (!out.isEmpty() && (out.startsWith(QLatin1Char(' ')) || out.startsWith(QLatin1Char('.'))))
        out.remove(0, 1);
    static const QRegularExpression device(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    // Windows keeps these names for devices even with an extension, so "con.txt" becomes
    // "_con.txt", while "console.txt" is left alone. The test follows the trimming because "con."
    // turns into "con" there.
    if (device.match(out).hasMatch())
        out.prepend(QLatin1Char('_'));
    return out.left(200);
}

bool WebKit::isExecutableName(const QString& name) {
    static const QStringList kinds = {
        QStringLiteral("exe"),         QStringLiteral("com"),       QStringLiteral("bat"),
        QStringLiteral("cmd"),         QStringLiteral("msi"),       QStringLiteral("msp"),
        QStringLiteral("ps1"),         QStringLiteral("psm1"),      QStringLiteral("vbs"),
        QStringLiteral("vbe"),         QStringLiteral("js"),        QStringLiteral("jse"),
        QStringLiteral("wsf"),         QStringLiteral("wsh"),       QStringLiteral("ws"),
        QStringLiteral("scr"),         QStringLiteral("pif"),       QStringLiteral("lnk"),
        QStringLiteral("hta"),         QStringLiteral("cpl"),       QStringLiteral("reg"),
        QStringLiteral("jar"),         QStringLiteral("sh"),        QStringLiteral("app"),
        QStringLiteral("dll"),         QStringLiteral("url"),       QStringLiteral("scf"),
        QStringLiteral("inf"),         QStringLiteral("msc"),       QStringLiteral("gadget"),
        QStringLiteral("application"), QStringLiteral("appref-ms"), QStringLiteral("desktop"),
        QStringLiteral("run"),         QStringLiteral("bin"),       QStringLiteral("command"),
        QStringLiteral("appimage")};
    // The last extension decides, in any letter case: "scan.pdf.EXE" counts as a program and
    // "exe.pdf" does not. A name without a dot gives false.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return kinds.contains(name.mid(dot + 1).toLower());
}

QCoro::Task<QString> WebKit::downloadServerFile(QString path, QString fileName) {
    QPointer<QWidget> host = kitWidget();
    DesktopApi& api = kitApi();
    // Holds the guarded host instead of the kit, so it can be called after the download even if
    // the screen has gone; the message is then dropped while the file is still saved.
    auto report = [host](const QString& text) {
        if (host && isMounted(host))
            Toaster::show(host, text);
    };
    QString full;
    try {
        // The name is checked before the request, so an unusable one costs no download. The
        // exception goes to the handler below like a network or disk failure, and an empty path is
        // returned.
        const QString safe = safeFileName(fileName);
        if (safe.isEmpty())
            throw KitFailure(QStringLiteral("The file has no usable name."));
        const QByteArray bytes = co_await api.sendBytes(NetScope::q(path));
        full = joinPath(Downloads::instance().folder(), safe);
        writeFile(full, bytes);
    } catch (...) {
        report(QStringLiteral("Export failed: ") + failureMessage(std::current_exception()));
        co_return QString();
    }
    report(QStringLiteral("Saved to ") + full);
    // Files of the listed program kinds are saved but not started; the user has to open them by
    // hand. For the others a failed open is reported, and the path is still returned because the
    // file is there.
    if (!isExecutableName(full)) {
        if (const auto failure = Opener::instance().open(full))
            report(QStringLiteral("Saved, but could not open it: ") + *failure);
    }
    co_return full;
}

void WebKit::openFile(const QString& path) {
    if (const auto failure = Opener::instance().open(path))
        toast(QStringLiteral("Saved, but could not open it: ") + *failure);
}

Rows WebKit::autoRows(const JsonList& records) {
    // Builds a header and one line per record for lists without a layout of their own. The columns
    // come from the first record, so a field that appears first in a later record is not shown.
    if (records.isEmpty())
        return {};
    const Json& first = records.first();
    std::vector<std::string> keys;
    if (first.is_object()) {
        // Stops at 14 columns, counting just those kept. Nested values have no place in a cell and
        // are passed over.
        for (auto it = first.begin(); it != first.end() && keys.size() < 14; ++it) {
            const std::string& key = it.key();
            if (it->is_object() || it->is_array())
                continue;
            const QString k = QString::fromStdString(key);
            // Drops record keys such as "id", "patientId" and "patient_id". The endings are
            // matched with their letter case, so "paid" keeps its column.
            if (k == QLatin1String("id") || k.endsWith(QLatin1String("Id")) ||
                k.endsWith(QLatin1String("_id")))
                continue;
            keys.push_back(key);
        }
    }
    static const QRegularExpression camel(QStringLiteral("([a-z])([A-Z])"));
    static const QRegularExpression isoStart(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T"));
    Rows out;
    QStringList header;
    for (const std::string& key : keys) {
        QString label = QString::fromStdString(key);
        // Puts a blank where a small letter meets a capital, so "firstName" becomes "First Name"
        // and "created_at" becomes "Created at".
        label.replace(camel, QStringLiteral("\\1 \\2"));
        label.replace(QLatin1Char('_'), QLatin1Char(' '));
        if (!label.isEmpty())
            label[0] = label[0].toUpper();
        header.append(label);
    }
    out.append(header);
    for (const Json& record : records) {
        QStringList line;
        for (const std::string& key : keys) {
            // A key missing from this record gives an empty cell, which keeps the later values
            // under their own headers. Text that starts as a date with a "T" after it is shown
            // through jd with its time; a date alone stays as it is.
            const Json& value = jv(record, key);
            if (value.is_null())
                line.append(QString());
            else if (value.is_string() && isoStart.match(jsonText(value)).hasMatch())
                line.append(jd(value, {.time = true}));
            else
                line.append(jsonText(value));
        }
        out.append(line);
    }
    return out;
}

QString WebKit::_csvEsc(const QString& cell) {
    // Plain, signed and grouped numbers match, such as "-1,200.50" and "1e5". Every part of the
    // pattern is optional, so "-" alone matches too; the tests on length and on a digit below rule
    // that out.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d{1,3}(,\\d{3})+|\\d+)?(\\.\\d+)?([eE][+-]?\\d+)?$"));
    QString text = cell;
    if (!text.isEmpty()) {
        const QChar lead = text.front();
        // These first characters can make a spreadsheet treat the cell as a formula. "=A1" becomes
        // "'=A1", while "-50" and "+256 700" keep their form because they read as a number or a
        // phone number.
        const bool risky = lead == QLatin1Char('=') || lead == QLatin1Char('+') ||
                           lead == QLatin1Char('-') || lead == QLatin1Char('@') ||
                           lead == QLatin1Char('\t') || lead == QLatin1Char('\r');
        // Phone numbers ("+256 700 000 000") hold nothing a spreadsheet could compute.
        static const QRegularExpression phone(QStringLiteral("^[+\\-]?[0-9][0-9 +\\-]*$"));
        const bool numeric = text.size() > 1 &&
                             (number.match(text).hasMatch() || phone.match(text).hasMatch()) &&
                             text.contains(QRegularExpression(QStringLiteral("\\d")));
        // A spreadsheet would run such a cell as a formula.
        if (risky && !numeric)
            text.prepend(QLatin1Char('\''));
    }
    // Checked after the apostrophe is added, so that it ends up inside the quotes. Quotes in the
    // text are doubled: 5" pipe becomes "5"" pipe", and a comma or line feed inside a quoted cell
    // no longer splits it.
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n'))) {
        text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString WebKit::_htmlEsc(const QString& text) {
    // The ampersand must be replaced first; otherwise the one in a fresh "&lt;" would be escaped
    // again. Quotes stay as they are, so the result suits text between tags and not attribute
    // values.
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

QString WebKit::_fileSafe(const QString& text) {
    QString out;
    // Remembers that the last character written was a dash, so a run of other characters gives a
    // single one: "Lab Results (May)" becomes "lab-results-may-". Letters outside plain A to Z
    // count as other characters as well.
    bool inRun = false;
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        const bool keep =
            (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        if (keep) {
            out += ch;
            inRun = false;
        } else if (!inRun) {
            out += QLatin1Char('-');
            inRun = true;
        }
    }
    return out.toLower();
}
