#pragma once

#include "api/json_text.h"
#include "json.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <optional>

class QApplication;
class QLineEdit;
class QToolButton;

// A list of records (JSON objects) as the readers give it.
using JsonList = QList<Json>;
// An asynchronous step with no result (a request, a save).
using Action = std::function<QCoro::Task<>()>;

// The text behind one or more inputs. Screens keep controllers as members so typed text
// survives every rebuild of the widgets that show it.
class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(QString text = {}, QObject* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    void clear() { setText(QString()); }

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    QString _text;
};

// The shortest password the service accepts for an account; every screen asks for this.
inline constexpr int kMinPasswordLength = 8;

// A failure a screen or the kit raises itself with a sentence for the user (a failed check).
// field names the input it is about (its object name): the kit's dialogs show the sentence
// under that input and move the focus there.
class KitFailure : public std::exception {
public:
    explicit KitFailure(QString message, QString field = {});
    QString message;
    QString field;
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QByteArray _utf8;
};

// The failure's text for people: the message of a service, transport, format or agent
// failure; for any other failure its text with the first "Exception: " removed.
QString failureMessage(std::exception_ptr failure);

// A screen is mounted while it exists and its window is shown.
bool isMounted(const QWidget* screen);

// Reads an ISO 8601 date or date-time ("2024-03-05", "2024-03-05T11:30:00Z",
// "2024-03-05 14:30", offsets, fractions). Without a zone it is local time; a date alone is
// local midnight. The result is in local time.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

// White space as the service's own readers take it: U+0009 to U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isSpaceChar(QChar c);
// The text without that white space at either end.
QString trimmedText(const QString& text);

// Runs the action; true when it finished. A failure hands the user's sentence to onError
// while the screen is mounted: "This needs an internet connection: <message>" for the code
// NEEDS_INTERNET, the service's message, or "Something went wrong: <text>".
QCoro::Task<bool> attempt(QWidget* screen, Action action, std::function<void(QString)> onError);

// The text in deep orange with 8 px around it; an empty box for none.
QWidget* messageBar(const std::optional<QString>& text);

struct FormDialogOptions {
    QString okLabel = QStringLiteral("Save");
    QStringList secret{};
    // When given, runs with the values before the dialog closes; a failure keeps the dialog
    // open with the failure's text, so nothing typed is lost.
    std::function<QCoro::Task<>(QMap<QString, QString>)> onOk{};
};

// One input per label; the values by label (trimmed), or none when cancelled.
QCoro::Task<std::optional<QMap<QString, QString>>>
formDialog(QWidget* where, QString title, QStringList labels, FormDialogOptions options = {});

struct PickDateIntoOptions {
    bool withTime = false;
};
// Fills the controller from the date (and time) picker; false when a picker was cancelled.
QCoro::Task<bool> pickDateInto(QWidget* where, TextController& controller,
                               PickDateIntoOptions options = {});

// The JSON-object elements of the first of the keys that holds a list.
JsonList rows(const Json& reply,
              const QStringList& keys = {QStringLiteral("data"), QStringLiteral("items"),
                                         QStringLiteral("patients")});

// The id of the first site the service returns: the site a screen without a site drop-down
// works on. None when the clinic has no site.
QCoro::Task<std::optional<QString>> firstSiteId(class DesktopApi& api);
QString _two(qint64 number);

// The date and time pickers every screen uses. Tests queue answers so no picker is shown:
// a queued none is a cancel.
class Pickers {
public:
    // Dates allowed: first to last, by default 1 January 2000 to 1 January 2100.
    static QCoro::Task<std::optional<QDate>> date(QWidget* where, QDate initial,
                                                  QDate first = QDate(2000, 1, 1),
                                                  QDate last = QDate(2100, 1, 1));
    // A date picked from first to last, or why the picked date was refused; neither when
    // the picker was cancelled.
    struct Picked {
        std::optional<QDate> date;
        QString refused;
    };
    static QCoro::Task<Picked> dateWithin(QWidget* where, QDate initial, QDate first, QDate last);
    // Why a date outside first to last is refused ("Choose a date from 25 Dec 2026 to 24 Dec
    // 2028."); empty for a date inside.
    static QString refusal(QDate date, QDate first, QDate last);
    static QCoro::Task<std::optional<QTime>> time(QWidget* where, QTime initial);

    static void setNextDate(std::optional<QDate> answer) { _dates.push_back(answer); }
    static void setNextTime(std::optional<QTime> answer) { _times.push_back(answer); }
    static void clearAnswers() {
        _dates.clear();
        _times.clear();
    }

private:
    static inline std::deque<std::optional<QDate>> _dates;
    static inline std::deque<std::optional<QTime>> _times;
};

// What sits around an input: its label above it, the hint inside it, a note below it.
struct FieldDecoration {
    QString label{};
    QString hint{};
    QString helper{};
};

// The password input with a show/hide button; starts hidden.
class PasswordField : public QWidget {
    Q_OBJECT
public:
    PasswordField(TextController& controller, FieldDecoration decoration,
                  std::function<void()> onSubmit = {}, std::function<void(QString)> onChanged = {},
                  QWidget* parent = nullptr);

    bool hidden() const { return _hidden; }
    void toggle();
    QLineEdit* input() const { return _input; }
    QToolButton* eye() const { return _eye; }

private:
    void _show();
    QPointer<TextController> _controller;
    QLineEdit* _input = nullptr;
    QToolButton* _eye = nullptr;
    bool _hidden = true;
};

// Waits until the dialog has finished (or was destroyed); its result code, 0 when destroyed.
// The dialog is placed by placeDialog.
QCoro::Task<int> waitForDialog(class QDialog* dialog);

// Centres the dialog on its window, wholly on the screen, no larger than the screen (a taller
// body scrolls under the buttons), and keeps it so while its content grows.
void placeDialog(class QDialog* dialog);

// Runs fn when the widget is clicked (left button released over it).
void onClick(QWidget* widget, std::function<void()> fn);

// Binds a line edit to a controller both ways (typing updates it, setText updates the edit).
void bindLineEdit(QLineEdit* edit, TextController& controller);

// Binds a read-only date field to a controller holding the ISO date (or "date HH:mm") the
// service takes; the field shows it day first (dayDateOf).
void bindDateEdit(QLineEdit* edit, TextController& controller);

// Puts the note under the field (in the nearest column holding it, else at the end of
// content) and marks the field as in error; content holds the field.
void placeUnderField(QWidget* content, QWidget* field, QWidget* note);

// Enter in the input runs fn and goes no further: a search field searches rather than
// pressing the dialog's default button.
void submitOnEnter(QWidget* input, std::function<void()> fn);

// A drop-down shows up to this many items without scrolling, so a short list is seen whole.
inline constexpr int kDropDownVisibleItems = 20;

// Combo boxes and spin boxes take the mouse wheel only while focused: a wheel turned over
// one while scrolling a form scrolls the form instead of changing the choice. Watching the
// application it also makes every label that did not choose a text format plain, so that
// markup typed into a record is shown as typed.
class WheelGuard : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
// Guards one input (also sets its focus policy so the wheel no longer focuses it); a guarded
// drop-down, and any drop-down while the guard watches the application, shows
// kDropDownVisibleItems items.
void guardWheel(QWidget* input);

// The theme (theme.h) with the kit's parts: the icon font's arrows and the wheel guard watching
// the application. What a program applies once at its start.
void applyKitTheme(QApplication& app);

// The kit's dialogs: the user's Escape and the window's close button ask mayClose first (a
// changed form asks before it is dropped; reject() called by the program does not ask);
// fields that install it as their event filter report when they take the focus.
class KitDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    std::function<bool()> mayClose;
    std::function<void(QWidget*)> onFieldFocus;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The question a changed form asks before Escape drops it; true to drop it. "Keep editing"
// is the default answer.
bool confirmDiscard(QWidget* dialog);
