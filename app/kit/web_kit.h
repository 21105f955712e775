#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_ui.h"
#include "theme.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// ---- Readers: total functions from JSON values to what screens show ----

// The JSON-object elements of a list, in order; empty for anything else.
JsonList jl(const Json& value);
// The value when it is an object, else an empty object.
Json jm(const Json& value);
// The value's text read as a number (null reads as 0); 0 when it is no number.
double jn(const Json& value);

struct JdOptions {
    bool time = false;
    bool year = true;
};
// "05 Mar 2024" (", 14:30" with time) in local time; "—" when the value is no date.
QString jd(const Json& value, JdOptions options = {});
// The number rounded to whole units, grouped by threes: 1,234,568; -2,500.
QString jfmt(double number);
// A typed amount, with or without thousands separators: "25000", "25,000", "1,234.50",
// read by readAmount (kit/amounts.h).
// None for anything else (misplaced commas, letters, an empty text).
std::optional<double> parseAmount(const QString& typed);
// The typed amount without its separators ("25,000" gives "25000"); none as parseAmount.
std::optional<QString> plainAmount(const QString& typed);
// A list reply's count as screens show it: jfmt of total, and "+" when the service stopped
// counting there (totalCapped), as in "10,000+".
QString jtotal(qint64 total, bool capped);
// firstName and lastName joined by a blank, trimmed; empty for none (null).
QString pname(const Json& patient);
// CASH "Cash", MOMO_MANUAL "Mobile Money", BANK "Bank Transfer", CHEQUE "Cheque"; else the code.
QString methodLabel(const QString& code);
// A code as a user reads it: "IN_PERSON" "In person", "DOCTOR" "Doctor"; words of a code
// with no underscores or capitals stay as they are.
QString codeLabel(const QString& code);
// The four payment methods of the deposit form, as [code, label] pairs.
QList<QPair<QString, QString>> paymentMethodOptions();

// The value under key of a record; null when the record is no object or lacks the key.
const Json& jv(const Json& record, std::string_view key);
// The text under key: empty when missing or null, else the value's text.
QString js(const Json& record, std::string_view key);
// The value's text: empty for null, else as jsonText gives it.
QString valueText(const Json& value);

// Encodes a text as a URI query component (a blank as "+"), for query values in paths.
QString queryValue(const QString& text);
// Encodes a text as one path segment.
QString pathSegment(const QString& text);

// Rows for export and printing: a list of rows, each a list of cell texts.
using Rows = QList<QStringList>;
// Drop-down options: [value, label] pairs.
using Options = QList<QPair<QString, QString>>;
// A row of views, one per column.
using CellRow = QList<QWidget*>;

struct DialogOptions {
    // A destructive OK is filled red and never the default button: Enter does not press it,
    // and a dialog without fields starts on Cancel.
    bool destructive = false;
    std::function<bool()> enabled{}; // none: always enabled
    std::optional<QColor> titleColor{};
    int width = 440;
    QString name{}; // the dialog's object name; "kitDialog" when empty
};
// Builds a dialog's content; given the function that rebuilds the dialog.
using DialogBuilder = std::function<QWidget*(std::function<void()> rebuild)>;

struct TfOptions {
    QString hint{};
    int lines = 1;
    bool number = false;
    std::function<void(QString)> onChanged{};
    std::optional<int> width{};
    // Enter in a one-line field runs this instead of pressing the dialog's default button
    // (a search field searches).
    std::function<void()> onSubmit{};
};

struct BtnOptions {
    bool primary = false;
    bool danger = false;
    std::optional<QColor> color{};
    QString icon{}; // a theme icon name ("document-save") or a resource path
};

struct CellOptions {
    Qt::Alignment align = Qt::AlignLeft;
    bool bold = false;
    std::optional<QColor> c{};
};

struct TableOptions {
    QColor head = QColor(0xF3, 0xF4, 0xF6);
    std::function<void(int)> onTap{};
};

struct ResultBoxExtra {
    QString label{};
    QString value{};
};

// The operations most screens share. A screen inherits it beside QWidget and gives the kit
// its widget and the session's client; the kit reads both at every call, so a screen that
// gets a new DesktopApi uses it for the next request.
class WebKit {
public:
    virtual ~WebKit() = default;

    virtual QWidget* kitWidget() = 0;
    virtual DesktopApi& kitApi() = 0;

    // ---- Requests and feedback ----

    // One authorised JSON request; the path may hold a query (values encoded by the caller)
    // and passes through NetScope::q. Failures reach the caller.
    QCoro::Task<Json> call(QString method, QString path, std::optional<Json> body = std::nullopt);
    // Runs the action: toasts okText and gives true, or toasts "Error: <message>" and gives
    // false. Never rethrows.
    QCoro::Task<bool> run(Action action, QString okText);
    // A snack bar for 4 s over the window, queued behind one already showing; nothing when
    // the screen is not mounted.
    void toast(const QString& text);
    // The kit's modal form dialog. The OK action runs while the dialog stays open: when it
    // finishes the dialog closes and the result is true; when it fails the dialog stays open,
    // so nothing typed is lost: a KitFailure naming a field shows its sentence under that
    // field and focuses it, any other failure shows "Error: <message>" above the buttons.
    // false when cancelled or dismissed.
    QCoro::Task<bool> dialog(QString title, DialogBuilder content, QString okLabel, Action onOk,
                             DialogOptions options = {});

    // ---- Fields, pickers and blocks ----

    static QLabel* lbl(const QString& text);
    // A QLineEdit (lines 1) or QPlainTextEdit (lines > 1) bound to the controller.
    static QWidget* tf(TextController& controller, TfOptions options = {});
    // Shows value only when an option has it; choosing calls onChanged with the option's value.
    static QComboBox* dd(const std::optional<QString>& value, const Options& options,
                         std::function<void(QString)> onChanged);
    // No press action: disabled.
    static QPushButton* btn(const QString& text, std::function<void()> onPressed,
                            BtnOptions options = {});
    QCoro::Task<std::optional<QString>> pickDate(QString initial);
    // The patient chosen in the "Search Patient" dialog (all its keys), or none.
    QCoro::Task<std::optional<Json>> pickPatient(QString title = QStringLiteral("Search Patient"));
    static QWidget* depositForm(TextController& amount, TextController& reference,
                                TextController& notes, const QString& method,
                                std::function<void(QString)> onMethod,
                                std::function<void()> rebuild);
    static QLabel* center(const QString& text);
    static QWidget* heading(const QString& text, const QString& icon = {});
    // A read-only dialog with "Close"; finishes when closed.
    QCoro::Task<> info(QString title, QWidget* body);
    QCoro::Task<> info(QString title, QString body);
    static QWidget* stat(const QString& label, const QString& value, const QColor& color,
                         std::optional<QColor> border = std::nullopt);
    // ACTIVE green, SUSPENDED red, OVERDUE orange, anything else grey; shown in words.
    static QLabel* statusBadge(const Json& status);
    static QLabel* cell(const QString& text, CellOptions options = {});
    // A bordered table; rows named "tableRow<index>" react to taps when onTap is given.
    static QWidget* table(const QStringList& headers, const QList<CellRow>& rows,
                          const QList<int>& flex, TableOptions options = {});
    QWidget* resultCell(const Json& record, const Json& notes);
    QCoro::Task<> seeReport(QString title, Json notes);
    static QString _reportText(const Json& notes);
    static QWidget* resultBox(const QString& title, const QList<QPair<QString, QString>>& rows,
                              const QString& totalLabel, const QString& totalValue,
                              const std::optional<ResultBoxExtra>& extra = std::nullopt);

    // ---- CSV export, printable pages and files ----

    // "Export CSV (Excel)", "Export PDF", "Print"; rows are built when a button is pressed.
    QWidget* exportButtons(const QString& title, const QString& subtitle,
                           std::function<Rows()> rows);
    // The same buttons for a paged list: each press reads every page of path (see
    // callAllPages) and builds the rows from them all, so an export is never just the page shown.
    QWidget* exportAllButtons(const QString& title, const QString& subtitle, QString path,
                              std::function<Rows(const JsonList&)> rows);
    // Every page of a paged list (its rows under the first of keys that holds a list), read
    // 200 at a time until the reply's total.
    QCoro::Task<JsonList> callAllPages(QString path, QStringList keys);
    QCoro::Task<> _exportAllAs(int kind, QString title, QString subtitle, QString path,
                               std::function<Rows(const JsonList&)> rows);
    // Writes the CSV into the Downloads folder and opens it; the path, or empty on failure.
    QString exportCsvFile(const QString& title, const Rows& rows);
    // Prints the rows' page through the printing layer's dialog, as receipts are; gives the
    // page, or empty on failure.
    QString printRows(const QString& title, const QString& subtitle, const Rows& rows);
    // The rows' page as a PDF file in the Downloads folder (see savePdf); the path or empty.
    QString pdfRows(const QString& title, const QString& subtitle, const Rows& rows);
    // Lays the page out as a PDF through the printing layer into the Downloads folder, readable
    // by this user only, says where it went and opens it; the path, or empty on failure.
    QString savePdf(const QString& fileName, const QString& html);
    // Saves a file the service prepares into the Downloads folder and opens it (files of
    // executable types are only saved). The path, or empty on failure.
    QCoro::Task<QString> downloadServerFile(QString path, QString fileName);
    // Opens a file, or an http/https address, with its default program.
    void openFile(const QString& path);

    static Rows autoRows(const JsonList& records);
    static QString _csvEsc(const QString& cell);
    static QString _htmlEsc(const QString& text);
    static QString _fileSafe(const QString& text);
    // The CSV text: BOM, rows joined by CR LF, cells by ",".
    static QString csvText(const Rows& rows);
    static QString printPage(const QString& title, const QString& subtitle, const Rows& rows,
                             const QDateTime& generated);
    // A file name's base name with anything unsafe taken out; empty when nothing is left.
    static QString safeFileName(const QString& name);
    static bool isExecutableName(const QString& name);

protected:
    bool kitMounted();
};

// Shows toasts over a window, one after another. Tests may shorten the time.
class Toaster {
public:
    static void show(QWidget* anyWidgetInWindow, const QString& text);
    static void setDuration(int ms) { _durationMs = ms; }
    static int duration() { return _durationMs; }
    // The texts shown lately, oldest first (at most 100).
    static QStringList& recent();

private:
    static inline int _durationMs = 4000;
};
