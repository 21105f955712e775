/*
 * Shows the records the service keeps for one site, category by category: an overview of cards
 * with counts and exports, a paged table with search, and the recent reports of rows an export
 * skipped. The static category list drives it all, as its keys go into the requests and widget
 * names and its columns choose what a table shows. State lives in the screen's members; a method
 * changes them and calls rebuild, which draws the page again from nothing. Requests are coroutines
 * that check after each wait that the screen still exists, and page and count replies are dropped
 * once a newer choice has replaced them.
 */
#include "screens/reports/data_browser_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/network_kit.h"
#include "kit/web_ui.h"
#include "screens/configuration/page_frame.h"
#include "screens/reports/report_widgets.h"
#include "theme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace databrowser {

// The order here is the order of the cards and of the count requests. Each column is a pair of the
// JSON field to read and the heading to show. The field name also picks the formatting in fmt, so
// renaming one can change how its values look as well as where they come from.
const QList<Cat>& cats() {
    using P = QList<QPair<QString, QString>>;
    // Drugs and consumables share these columns, so an edit here changes both tables.
    static const P stock = {{"sku", "SKU"},
                            {"name", "Name"},
                            {"unit", "Unit"},
                            {"costPrice", "Cost (UGX)"},
                            {"sellingPrice", "Price (UGX)"},
                            {"stockQuantity", "Stock"}};
    // Extra charges, radiology exams and dental services all use this set.
    static const P fee = {
        {"code", "Code"}, {"name", "Name"}, {"category", "Category"}, {"price", "Price (UGX)"}};
    // Built once and never changed afterwards, so pointers and references into it stay valid while
    // a coroutine waits. The last value of each entry is the card's background colour.
    static const QList<Cat> c = {
        {"patients",
         "Patients",
         "Patient records with demographics",
         {{"patientNumber", "No."},
          {"name", "Name"},
          {"gender", "Gender"},
          {"dob", "Date of Birth"},
          {"phone", "Phone"}},
         "#F0F9FF"},
        {"visits",
         "Patient Visits",
         "Historical visit records with clinical notes",
         {{"visitNumber", "Visit No."},
          {"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"visitType", "Type"},
          {"status", "Status"},
          {"createdAt", "Date"}},
         "#F5F3FF"},
        {"drugs", "Drugs / Medicines", "Pharmaceutical inventory items", stock, "#F0FDF4"},
        {"consumables", "Consumables", "Medical consumables & supplies", stock, "#FFF7ED"},
        {"extra-charges", "Extra Charges", "Additional fee catalog items", fee, "#FEFCE8"},
        {"lab-tests",
         "Lab Tests",
         "Laboratory test catalog",
         {{"code", "Code"},
          {"name", "Name"},
          {"category", "Category"},
          {"labDepartment", "Department"},
          {"price", "Price (UGX)"}},
         "#ECFEFF"},
        {"procedures",
         "Procedures",
         "Surgical & clinical procedures",
         {{"code", "Code"},
          {"name", "Name"},
          {"shortName", "Short Name"},
          {"price", "Price (UGX)"}},
         "#FEF2F2"},
        {"radiology", "Radiology Exams", "Radiology & imaging catalog", fee, "#EEF2FF"},
        {"diseases",
         "Diseases",
         "Disease / diagnosis catalog entries",
         {{"icdCode", "ICD Code"},
          {"diseaseCode", "Disease Code"},
          {"name", "Name"},
          {"category", "Category"}},
         "#FFF1F2"},
        {"dental", "Dental Services", "Dental procedures & treatment catalog", fee, "#F0FDFA"},
        {"invoices",
         "Invoices",
         "Billing invoices linked to patient visits",
         {{"invoiceNumber", "Invoice No."},
          {"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"visitCode", "Visit No."},
          {"totalAmount", "Amount (UGX)"},
          {"status", "Status"},
          {"createdAt", "Date"}},
         "#F0F9FF"},
        {"payments",
         "Payment Receipts",
         "Payment transactions and receipt records",
         {{"reference", "Receipt No."},
          {"invoiceNumber", "Invoice No."},
          {"patientName", "Patient"},
          {"method", "Method"},
          {"amount", "Amount (UGX)"},
          {"receivedAt", "Date"}},
         "#F0FDF4"},
        {"lab-orders",
         "Lab Orders",
         "Laboratory test orders from patient visits",
         {{"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"visitCode", "Visit No."},
          {"urgency", "Urgency"},
          {"status", "Status"},
          {"createdAt", "Date"}},
         "#ECFEFF"},
        {"admissions",
         "Admissions (IPD)",
         "Inpatient admissions and ward stays",
         {{"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"visitCode", "Visit No."},
          {"diagnosis", "Diagnosis"},
          {"status", "Status"},
          {"admissionDate", "Admitted"},
          {"dischargeDate", "Discharged"}},
         "#F5F3FF"},
        {"radiology-orders",
         "Radiology Orders (History)",
         "Completed radiology & imaging orders",
         {{"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"visitCode", "Visit No."},
          {"examName", "Exam / Body Part"},
          {"examType", "Type"},
          {"examDate", "Exam Date"},
          {"status", "Status"}},
         "#EEF2FF"},
        {"theatre-bookings",
         "IPD Doctor Procedures (History)",
         "Completed inpatient doctor procedures and theatre operations",
         {{"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"visitCode", "Visit No."},
          {"procedureName", "Procedure"},
          {"scheduledFor", "Date"},
          {"status", "Status"}},
         "#FEF2F2"},
        {"prescriptions",
         "Prescriptions",
         "Medication prescriptions issued during visits",
         {{"drugName", "Drug"},
          {"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"visitCode", "Visit No."},
          {"dosage", "Dosage"},
          {"quantity", "Qty"},
          {"unitPrice", "Unit Price (UGX)"},
          {"status", "Status"},
          {"createdAt", "Date"}},
         "#F0FDF4"},
        {"appointments",
         "Appointments",
         "Scheduled and completed patient appointments",
         {{"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"providerName", "Provider"},
          {"appointmentType", "Type"},
          {"status", "Status"},
          {"scheduledFor", "Scheduled"},
          {"reason", "Reason"}},
         "#FFF7ED"},
        {"expenditures",
         "Expenditures",
         "Operational expenditure and expense records",
         {{"category", "Category"},
          {"description", "Description"},
          {"givenTo", "Given To"},
          {"amount", "Amount (UGX)"},
          {"reference", "Reference"},
          {"expenditureDate", "Date"}},
         "#FEFCE8"},
        {"diagnoses",
         "Diagnoses",
         "Clinical diagnoses recorded during patient visits",
         {{"patientName", "Patient"},
          {"patientNumber", "Patient No."},
          {"visitCode", "Visit No."},
          {"icdCode", "ICD Code"},
          {"diseaseCode", "Disease Code"},
          {"description", "Description"},
          {"isPrimary", "Primary"},
          {"createdAt", "Date"}},
         "#FFF1F2"},
    };
    return c;
}

// The pointer leads into the static list, so the caller must not delete it and may keep it. An
// unknown key gives nullptr, which callers have to check.
const Cat* catOf(const QString& key) {
    for (const Cat& c : cats())
        if (c.key == key)
            return &c;
    return nullptr;
}

// No key gives a dash, and a key that is not in the list is shown as it stands, so a report on an
// unlisted category still has a name.
QString catLabel(const std::optional<QString>& key) {
    if (!key)
        return QStringLiteral("—");
    const Cat* c = catOf(*key);
    return c ? c->label : *key;
}

namespace {
// Decides by the field's name alone: "examDate" matches on "date", "createdAt" on its ending and
// "scheduledFor" on "For". The two endings are case-sensitive, so a field that merely ends in "at"
// or "for" in small letters does not count as a date.
bool dateColumn(const QString& key) {
    return key == QLatin1String("dob") ||
           key.contains(QLatin1String("date"), Qt::CaseInsensitive) ||
           key.endsWith(QLatin1String("At")) || key.endsWith(QLatin1String("For"));
}
// "costPrice" and "unitPrice" match on "price" in either case, "totalAmount" on "Amount", and the
// bare "amount" needs its own test because of its small letter.
bool moneyColumn(const QString& key) {
    return key.contains(QLatin1String("price"), Qt::CaseInsensitive) ||
           key.contains(QLatin1String("Amount")) || key == QLatin1String("amount");
}
// A string comes back without its JSON quotes and null as empty text. Anything else is written as
// JSON, so 12 gives "12" and true gives "true"; this lets an id be compared as text whether it is
// sent as a number or a string.
QString plainText(const Json& v) {
    if (v.is_null())
        return {};
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}
} // namespace

// Turns one field into its cell text, using the column's name and the JSON type together. The
// checks run from the special case to the general one, and the first that fits returns.
QString fmt(const Cat& cat, const QString& key, const Json& value) {
    // Only a JSON true is marked. False, null, the text "true" and the number 1 all leave the cell
    // empty.
    if (key == QLatin1String("isPrimary"))
        return value == Json(true) ? QStringLiteral("Primary") : QString();
    const QString t = plainText(value);
    if (!t.isEmpty()) {
        // Only the start of the text is tested, so a full timestamp such as "2024-03-05T10:00:00Z"
        // passes as well as a plain day. The column must be a date column too, or a description
        // that opens with a date would be reformatted.
        static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}"));
        if (value.is_string() && day.match(t).hasMatch() && dateColumn(key))
            return jd(value);
        // Text that is not a date leaves here unchanged, even in a money column: a price sent as
        // the string "12500" is not grouped or rounded. From here on the value is a number.
        if (!value.is_number())
            return t;
        if (moneyColumn(key))
            return jfmt(value.get<double>());
        return t;
    }
    // Reached only for null or empty text. Every empty drugs field gets a dash, as do money, stock
    // and date columns in any category; other empty cells stay blank.
    if (cat.key == QLatin1String("drugs") || moneyColumn(key) ||
        key == QLatin1String("stockQuantity") || dateColumn(key))
        return QStringLiteral("—");
    return {};
}

// The page comes in counted from 0 and is written counted from 1: "drugs", "KLA", 5 March 2024 and
// page 0 give "drugs-KLA-2024-03-05-page1.csv". Without a page the name ends after the date.
QString exportName(const QString& key, const QString& siteCode, const QDate& day,
                   std::optional<int> page) {
    QString name = key + QLatin1Char('-') + siteCode + QLatin1Char('-') + day.toString(Qt::ISODate);
    if (page)
        name += QStringLiteral("-page%1").arg(*page + 1);
    return name + QStringLiteral(".csv");
}

// Keeps ASCII letters, digits and underscores, and turns each run of other characters into one
// hyphen, so "Main / East" becomes "Main-East". Accented letters count as other characters.
QString safeCode(const QString& code) {
    QString out;
    for (const QChar c : code) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
        // The hyphen is added only when the result does not already end in one, which is what
        // folds a run into a single hyphen.
        if (keep)
            out += c;
        else if (!out.endsWith(QLatin1Char('-')))
            out += QLatin1Char('-');
    }
    // Hyphens left at either end are trimmed, so "(KLA)" gives "KLA". A code with nothing to keep,
    // or an empty one, becomes "site", so the file name never has a gap there.
    while (out.startsWith(QLatin1Char('-')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('-')))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("site") : out;
}

// Page counts from 0. Page 2 with 13 rows of 113 reads "Showing 101–113 of 113"; the upper end
// comes from the rows really received, not from the page size. A total of 0 gives no text.
QString showing(int page, int rowsOnPage, qint64 total) {
    if (total == 0)
        return {};
    return QStringLiteral("Showing %1–%2 of %3")
        .arg(page * 50 + 1)
        .arg(page * 50 + rowsOnPage)
        .arg(jfmt(double(total)));
}

// Rounds up to pages of 50: 50 rows give 1 page and 51 give 2. An empty result still counts as one
// page, so the label reads "Page 1 of 1" and not "of 0".
int pagesOf(qint64 total) {
    return std::max<int>(1, static_cast<int>((total + 49) / 50));
}

} // namespace databrowser

using namespace databrowser;

namespace {

using reports_ui::showNow;
QLabel* plain(const QString& text, int px = 13, bool bold = false, QColor color = Theme::ink) {
    return reports_ui::plainText(text, {px, bold, color, false});
}
} // namespace

DataBrowserScreen::DataBrowserScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("DataBrowserScreen"));
    auto* column = cfgpage::scrollingColumn(this);
    // Must exist before the first rebuild, which clears and fills it. The stretch added after it
    // keeps the content at the top of the column.
    _body = new QVBoxLayout;
    column->addLayout(_body);
    column->addStretch();
    // Each change of the text starts a load at once; _load drops the replies that a later one has
    // overtaken. The page goes back to 0 because the old offset may lie past the end of the new
    // result.
    QObject::connect(&searchText, &TextController::textChanged, this, [this](const QString&) {
        if (!openCat)
            return;
        page = 0;
        _load();
    });
    // Draws the frame before any reply is in, so the screen is not blank while _boot waits for the
    // sites.
    rebuild();
    _boot();
}

// Gives the code for file names, not the id used in requests. When no listed site has the current
// id, as before the sites are loaded, the answer is "all".
QString DataBrowserScreen::_siteCode() const {
    for (const Json& s : sites)
        if (plainText(jv(s, "id")) == siteId) {
            return safeCode(js(s, "code"));
        }
    return QStringLiteral("all");
}

QCoro::Task<> DataBrowserScreen::_boot() {
    QPointer<DataBrowserScreen> self(this);
    // The exception is kept and handled after the try block. No co_await is allowed inside a catch
    // handler, and the check that the screen still exists has to come before its members are
    // touched.
    std::exception_ptr failure;
    std::optional<Json> reply;
    try {
        reply = co_await api.listSites();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!reply) {
        error = failureMessage(failure);
        rebuild();
        co_return;
    }
    // The leading colons pick the free function; inside this class a plain "rows" is the member
    // that holds the table's records.
    sites = ::rows(*reply);
    // The first site becomes the chosen one. With no sites siteId stays empty, and _loadCounts
    // then returns without asking for anything.
    if (!sites.isEmpty())
        siteId = plainText(jv(sites.first(), "id"));
    rebuild();
    co_await _loadCounts();
}

// Asks for one category at a time and redraws after each reply, so the numbers fill in card by
// card. Any earlier sequence stops by itself once it sees that the site has changed.
QCoro::Task<> DataBrowserScreen::_loadCounts() {
    if (siteId.isEmpty())
        co_return;
    QPointer<DataBrowserScreen> self(this);
    counts.clear();
    rebuild();
    // A copy, because siteId can change during any of the waits below; it is both the site asked
    // for and the mark the check compares against.
    const QString forSite = siteId;
    for (const Cat& c : cats()) {
        // This card shows a prompt to search instead of a number, so no count is requested for it.
        if (c.key == QLatin1String("diseases"))
            continue;
        // Only the total is wanted, so a single row is requested.
        const QString path =
            NetScope::q(QStringLiteral("/api/admin/data-browser?category=") + c.key +
                        QStringLiteral("&siteId=") + forSite + QStringLiteral("&limit=1&offset=0"));
        std::optional<Json> reply;
        try {
            reply = co_await api.sendJson(QStringLiteral("GET"), path, true);
        } catch (...) {
        }
        if (!self || siteId != forSite)
            co_return; // the site changed: this sequence's counts belong to the old one
        const Json& t = reply ? jv(*reply, "total") : jv(Json(), "total");
        counts[c.key] = t.is_number() ? std::optional<qint64>(static_cast<qint64>(t.get<double>()))
                                      : std::nullopt;
        rebuild();
    }
}

void DataBrowserScreen::_open(const QString& key) {
    openCat = key;
    page = 0;
    rows.clear();
    total = 0;
    // openCat is already set, so clearing the text with signals on would run the textChanged
    // handler and start a second load of the same page. The explicit _load below is the only one.
    const QSignalBlocker quiet(&searchText);
    searchText.clear();
    _load();
}

void DataBrowserScreen::_changeSite(const QString& id) {
    // Choosing the current site again does nothing, which spares a full round of count requests.
    if (id.isEmpty() || id == siteId)
        return;
    // Has to be set before _loadCounts, which copies it, and it is also what ends a count sequence
    // still running for the old site. The search text is kept, so an open category is searched
    // again in the new site.
    siteId = id;
    page = 0;
    _loadCounts();
    if (openCat)
        _load();
}

QCoro::Task<> DataBrowserScreen::_load() {
    if (!openCat)
        co_return;
    QPointer<DataBrowserScreen> self(this);
    loading = true;
    hint.reset();
    // Each load takes a new number before it waits. If a search for "ma" is number 4 and "mal"
    // number 5, the reply to 4 finds _pageSeq at 5 and is dropped, whichever arrives first.
    const quint64 mine = ++_pageSeq;
    rebuild();
    // Built in full before the wait, so later changes to the members cannot alter this request.
    // The search text is encoded so that "a&b" stays one value instead of starting a new
    // parameter. Page 3 asks for offset 150.
    const QString path = QStringLiteral("/api/admin/data-browser?category=") + *openCat +
                         QStringLiteral("&siteId=") + siteId + QStringLiteral("&search=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(searchText.text(), "!~*'()")) +
                         QStringLiteral("&limit=50&offset=%1").arg(page * 50);
    std::optional<Json> reply;
    std::exception_ptr failure;
    try {
        reply = co_await call(QStringLiteral("GET"), path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || mine != _pageSeq)
        co_return; // a later search, page or category owns the table
    if (reply) {
        rows = jl(jv(*reply, "rows"));
        const Json& t = jv(*reply, "total");
        total = t.is_number() ? static_cast<qint64>(t.get<double>()) : 0;
        const Json& h = jv(*reply, "hint");
        hint = h.is_string() ? std::optional<QString>(plainText(h)) : std::nullopt;
        error.reset();
    } else {
        // The rows and total of the last good reply are kept, so after a failure the message
        // stands above the earlier table.
        error = failureMessage(failure);
    }
    loading = false;
    rebuild();
}

// With a page number, exports those 50 rows under the current search; without one, the whole
// category with an empty search. The key is taken by value because the coroutine still needs it
// after the caller's copy may be gone.
QCoro::Task<> DataBrowserScreen::_export(QString key, std::optional<int> pageNo) {
    QPointer<DataBrowserScreen> self(this);
    // Holds the key of the export under way, which makes the rebuild draw that category's button
    // without a handler until the download ends.
    exporting = key;
    rebuild();
    QString path = QStringLiteral("/api/admin/data-browser/export?category=") + key +
                   QStringLiteral("&siteId=") + siteId + QStringLiteral("&search=") +
                   QString::fromLatin1(
                       QUrl::toPercentEncoding(pageNo ? searchText.text() : QString(), "!~*'()"));
    // The offset counts rows, not pages: page 2 gives exportOffset=100.
    if (pageNo)
        path += QStringLiteral("&exportOffset=%1&exportLimit=50").arg(*pageNo * 50);
    // The site's code passes the kit's safe names before it names a file.
    const QString name =
        WebKit::safeFileName(exportName(key, _siteCode(), QDate::currentDate(), pageNo));
    co_await downloadServerFile(path, name);
    if (!self)
        co_return;
    exporting.reset();
    rebuild();
    // The list is read again after the export, so rows it skipped can show up without a manual
    // refresh.
    co_await _loadReports();
}

QCoro::Task<> DataBrowserScreen::_loadReports() {
    QPointer<DataBrowserScreen> self(this);
    // Set before the first wait, because _reportsPanel reads it: a rebuild in the meantime would
    // otherwise start another request. There is no rebuild here, as the panel can call this method
    // while a rebuild is still laying out the page.
    reportsLoading = true;
    reportsFailed = false;
    std::optional<Json> reply;
    try {
        reply = co_await call(QStringLiteral("GET"),
                              QStringLiteral("/api/admin/data-browser/export/errors/list"));
    } catch (...) {
    }
    if (!self)
        co_return;
    // Once filled, even with an empty list, reports has a value, and that stops the panel from
    // fetching on every redraw.
    if (reply)
        reports = jl(jv(*reply, "reports"));
    else
        reportsFailed = true;
    reportsLoading = false;
    rebuild();
}

// Shared by the view and the download. No value means the screen is gone or the user has already
// been told, so callers just return; an empty list is a real answer that they handle themselves.
QCoro::Task<std::optional<JsonList>> DataBrowserScreen::_reportRows(QString key) {
    QPointer<DataBrowserScreen> self(this);
    std::optional<Json> reply;
    int status = 0;
    try {
        reply = co_await call(QStringLiteral("GET"),
                              QStringLiteral("/api/admin/data-browser/export/errors?key=") +
                                  QString::fromLatin1(QUrl::toPercentEncoding(key, "!~*'()")));
    } catch (const ApiException& e) {
        // Stays 0 for failures that are not an ApiException, such as one with no HTTP status, and
        // these get the general message.
        status = e.status;
    } catch (...) {
    }
    if (!self)
        co_return std::nullopt;
    if (!reply) {
        // Told by the status, whatever the sentence says.
        toast(status == 404 || status == 410
                  ? QStringLiteral("This error report has expired.")
                  : QStringLiteral("Error report unavailable. Please try again."));
        co_return std::nullopt;
    }
    co_return jl(jv(*reply, "errors"));
}

// The report is passed by value: a redraw can delete the button whose handler holds the original
// while this coroutine waits.
QCoro::Task<> DataBrowserScreen::_viewReport(Json report) {
    QPointer<DataBrowserScreen> self(this);
    const std::optional<JsonList> got = co_await _reportRows(js(report, "key"));
    if (!self || !got)
        co_return;
    const Json& cat = jv(report, "category");
    const QString title =
        QStringLiteral("Skipped rows — ") +
        catLabel(cat.is_null() ? std::nullopt : std::optional<QString>(plainText(cat)));
    QWidget* body = nullptr;
    if (got->isEmpty()) {
        body = plain(QStringLiteral("No skipped-row details in this report."));
    } else {
        QList<CellRow> lines;
        for (const Json& r : *got) {
            const QString label = js(r, "label");
            lines.append({cell(plainText(jv(r, "rowIndex"))), cell(js(r, "id")),
                          cell(label.isEmpty() ? QStringLiteral("—") : label),
                          cell(js(r, "reason"))});
        }
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(360);
        scroll->setWidget(table({"Row", "Record ID", "Record", "Reason"}, lines, {1, 3, 3, 4}));
        body = scroll;
    }
    co_await info(title, body);
}

QCoro::Task<> DataBrowserScreen::_downloadReport(Json report) {
    QPointer<DataBrowserScreen> self(this);
    const std::optional<JsonList> got = co_await _reportRows(js(report, "key"));
    if (!self || !got)
        co_return;
    if (got->isEmpty()) {
        toast(QStringLiteral("This report contains no skipped-row details to download."));
        co_return;
    }
    // The first row is the heading line of the CSV. An empty record name stays empty here, while
    // the on-screen table shows a dash.
    Rows out{{"Row Index", "Record ID", "Record Name", "Reason"}};
    for (const Json& r : *got)
        out.append({plainText(jv(r, "rowIndex")), js(r, "id"), js(r, "label"), js(r, "reason")});
    const Json& cat = jv(report, "category");
    exportCsvFile(catLabel(cat.is_null() ? std::nullopt : std::optional<QString>(plainText(cat))) +
                      QStringLiteral("-skipped-rows"),
                  out);
}

QWidget* DataBrowserScreen::_reportsPanel() {
    // The first draw starts the fetch. A failed one is not retried on later redraws, since
    // reportsFailed stays set until Refresh or an export loads the list again.
    if (!reports && !reportsFailed && !reportsLoading)
        _loadReports();
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    auto* head = new QHBoxLayout;
    auto* warn = new QLabel;
    warn->setPixmap(kitPixmap(QStringLiteral("warning"), 18, QColor(0xD9, 0x77, 0x06)));
    head->addWidget(warn);
    head->addWidget(plain(QStringLiteral("Recent Export Error Reports"), 16, true));
    head->addWidget(webBadge(QStringLiteral("Last 24 hours")));
    head->addStretch();
    auto* refresh = btn(QStringLiteral("Refresh"),
                        reportsLoading ? std::function<void()>()
                                       : std::function<void()>([this] { _loadReports(); }),
                        {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("reportsRefresh"));
    head->addWidget(refresh);
    v->addLayout(head);
    // The order matters: the progress bar comes before the failure message, and both come before
    // the list, because an earlier list may still be held in either state.
    if (reportsLoading) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        v->addWidget(bar);
    } else if (reportsFailed) {
        v->addWidget(plain(QStringLiteral("Could not load error reports. Try refreshing."), 13,
                           false, Theme::danger));
    } else if (!reports || reports->isEmpty()) {
        v->addWidget(plain(QStringLiteral("No export error reports in the last 24 hours."), 13,
                           false, Theme::muted));
    } else {
        QList<CellRow> lines;
        int i = 0;
        for (const Json& r : *reports) {
            const Json& cat = jv(r, "category");
            auto* actions = new QWidget;
            auto* ah = new QHBoxLayout(actions);
            ah->setContentsMargins(0, 0, 0, 0);
            // The handlers copy r, since the loop variable refers into reports, which the next
            // load replaces.
            auto* view = btn(QStringLiteral("View"), [this, r] { _viewReport(r); });
            view->setObjectName(QStringLiteral("reportView%1").arg(i));
            auto* down = btn(QStringLiteral("Download CSV"), [this, r] { _downloadReport(r); },
                             {.icon = QStringLiteral("download")});
            down->setObjectName(QStringLiteral("reportDownload%1").arg(i));
            ah->addWidget(view);
            ah->addWidget(down);
            const Json& skipped = jv(r, "skippedCount");
            const Json& by = jv(r, "triggeredByEmail");
            lines.append({cell(js(r, "key")),
                          webBadge(catLabel(cat.is_null() ? std::nullopt
                                                          : std::optional<QString>(plainText(cat))),
                                   Theme::grey),
                          cell(jfmt(skipped.is_number() ? skipped.get<double>() : 0)),
                          cell(by.is_null() || plainText(by).isEmpty() ? QStringLiteral("—")
                                                                       : plainText(by)),
                          cell(jd(jv(r, "createdAt"), {.time = true})), actions});
            ++i;
        }
        v->addWidget(
            table({"Report Key", "Category", "Skipped Rows", "Exported By", "Created At", ""},
                  lines, {3, 2, 1, 3, 2, 3}));
    }
    return webCard(inner);
}

QWidget* DataBrowserScreen::_overview() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* cards = new QWidget;
    auto* flow = new FlowLayout(cards, 12, 12);
    for (const Cat& c : cats()) {
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("cat-") + c.key);
        card->setFixedWidth(230);
        // The selector names this one card. QLabel is a QFrame too, so a plain "QFrame" rule would
        // draw the border and background around every label inside it.
        card->setStyleSheet(QStringLiteral("QFrame#cat-%1{background:%2;border:2px solid #E5E7EB;"
                                           "border-radius:10px;}")
                                .arg(c.key, c.colour));
        auto* cv = new QVBoxLayout(card);
        auto* open = new QPushButton;
        open->setObjectName(QStringLiteral("open-") + c.key);
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        open->setStyleSheet(
            QStringLiteral("QPushButton{border:none;text-align:left;background:transparent;}"));
        auto* ov = new QVBoxLayout(open);
        ov->setContentsMargins(0, 0, 0, 0);
        auto* name = plain(c.label, 14, true);
        name->setWordWrap(true);
        ov->addWidget(name);
        QLabel* value = nullptr;
        if (c.key == QLatin1String("diseases"))
            value = plain(QStringLiteral("Search to browse"), 13, false, Theme::muted);
        else if (counts.contains(c.key) && counts[c.key])
            value = plain(jfmt(double(*counts[c.key])), 22, true);
        else
            value = plain(QStringLiteral("…"), 13, false, Theme::muted);
        value->setObjectName(QStringLiteral("count-") + c.key);
        ov->addWidget(value);
        // A QPushButton takes its size from its own text and icon, both absent here, and not from
        // a layout placed inside it. Without a minimum height the labels could be cut off.
        open->setMinimumHeight(60);
        const QString key = c.key;
        QObject::connect(open, &QPushButton::clicked, this, [this, key] { _open(key); });
        cv->addWidget(open);
        const bool busy = exporting && *exporting == c.key;
        auto* exp = btn(busy ? QStringLiteral("Exporting…") : QStringLiteral("Export"),
                        busy ? std::function<void()>()
                             : std::function<void()>([this, key] { _export(key, std::nullopt); }),
                        {.icon = QStringLiteral("download")});
        exp->setObjectName(QStringLiteral("export-") + c.key);
        cv->addWidget(exp);
        flow->addWidget(card);
    }
    v->addWidget(cards);
    v->addWidget(_reportsPanel());
    return w;
}

QWidget* DataBrowserScreen::_category(const Cat& cat) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    auto* back = btn(QStringLiteral("Back"),
                     [this] {
                         openCat.reset();
                         rows.clear();
                         total = 0;
                         page = 0;
                         // Makes a page request still under way out of date, so its reply cannot
                         // fill the rows again after the user has left the category.
                         ++_pageSeq;
                         rebuild();
                     },
                     {.icon = QStringLiteral("arrow_back")});
    back->setObjectName(QStringLiteral("browserBack"));
    head->addWidget(back);
    auto* titles = new QVBoxLayout;
    titles->addWidget(plain(cat.label, 18, true));
    titles->addWidget(plain(cat.description, 12, false, Theme::muted));
    head->addLayout(titles, 1);
    auto* search = tf(searchText, {.hint = QStringLiteral("Search…"), .width = 240});
    search->setObjectName(QStringLiteral("browserSearch"));
    head->addWidget(search);
    const bool busy = exporting && *exporting == cat.key;
    const QString key = cat.key;
    auto* exp = btn(QStringLiteral("Export this page"),
                    busy ? std::function<void()>()
                         : std::function<void()>([this, key] { _export(key, page); }),
                    {.icon = QStringLiteral("download")});
    exp->setObjectName(QStringLiteral("exportPage"));
    head->addWidget(exp);
    v->addLayout(head);
    if (hint)
        v->addWidget(plain(*hint, 12, false, Theme::muted));
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        v->addWidget(bar);
    } else if (!rows.isEmpty()) {
        QStringList headers;
        QList<int> flex;
        for (const auto& [k, h] : cat.columns) {
            headers << h;
            flex << 1;
        }
        QList<CellRow> lines;
        for (const Json& r : rows) {
            CellRow row;
            for (const auto& [k, h] : cat.columns) {
                const Json& value = jv(r, k.toStdString());
                // The status column is drawn as a badge and skips fmt. The value is turned into
                // text first, so null reaches the badge as an empty string.
                if (k == QLatin1String("status"))
                    row.append(statusBadge(Json(plainText(value).toStdString())));
                else
                    row.append(cell(fmt(cat, k, value)));
            }
            lines.append(row);
        }
        v->addWidget(table(headers, lines, flex));
    } else {
        v->addWidget(center(QStringLiteral("No records found.")));
    }
    auto* foot = new QHBoxLayout;
    auto* shown = plain(showing(page, rows.size(), total), 12, false, Theme::muted);
    shown->setObjectName(QStringLiteral("browserShowing"));
    foot->addWidget(shown);
    foot->addStretch();
    // Unlike pagesOf this gives 0 for an empty result. With 113 rows it gives 3, so Next works on
    // pages 0 and 1 and is off on page 2.
    const int pages = static_cast<int>((total + 49) / 50);
    auto* prev = btn(QStringLiteral("Previous"),
                     page > 0 ? std::function<void()>([this] {
                         // The page has to change before _load, which works out the offset from
                         // it. The button has a handler only above page 0, so the offset cannot go
                         // negative.
                         --page;
                         _load();
                     })
                              : std::function<void()>(),
                     {.icon = QStringLiteral("chevron_left")});
    prev->setObjectName(QStringLiteral("browserPrev"));
    auto* label = plain(QStringLiteral("Page %1 of %2").arg(page + 1).arg(pagesOf(total)), 12);
    label->setObjectName(QStringLiteral("browserPage"));
    auto* next = btn(QStringLiteral("Next"),
                     page + 1 < pages ? std::function<void()>([this] {
                         ++page;
                         _load();
                     })
                                      : std::function<void()>(),
                     {.icon = QStringLiteral("chevron_right")});
    next->setObjectName(QStringLiteral("browserNext"));
    foot->addWidget(prev);
    foot->addWidget(label);
    foot->addWidget(next);
    v->addLayout(foot);
    return w;
}

// Draws the whole page again from the members, so anything that must outlast a redraw has to be
// kept there, as searchText does for the search field.
void DataBrowserScreen::rebuild() {
    clearLayout(_body);
    QList<QWidget*> actions;
    actions << plain(QStringLiteral("Site: "));
    Options opts;
    for (const Json& s : sites)
        opts.append({plainText(jv(s, "id")), js(s, "name")});
    auto* box = dd(siteId, opts, [this](QString id) { _changeSite(id); });
    box->setObjectName(QStringLiteral("browserSite"));
    box->setFixedWidth(240);
    actions << box;
    _body->addWidget(pageHeader(QStringLiteral("Data Browser"),
                                QStringLiteral("Preview all hospital data by site and category"),
                                actions));
    if (QWidget* bar = messageBar(error))
        _body->addWidget(bar);
    // A key that is not in the list falls back to the overview instead of following a null
    // pointer.
    const Cat* cat = openCat ? catOf(*openCat) : nullptr;
    _body->addWidget(cat ? _category(*cat) : _overview());
    showNow(this, _body);
}
