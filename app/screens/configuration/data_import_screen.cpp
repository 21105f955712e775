/*
 * Draws the import page and drives one import from file to result. _init loads the type list and
 * the organisations and sites; _pick turns a chosen file into text; _doPreview has the service
 * judge a sample of the rows; _commit sends the rows in batches. The steps hand over through
 * members such as fileText, previewRows, counts and result, and after a change rebuild draws the
 * page again from them. _commit needs the counts of a preview, and _reset discards file and
 * preview whenever the type, site, organisation or update choice changes.
 */
#include "screens/configuration/data_import_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "platform/file_picker.h"
#include "platform/service_bundle.h"
#include "screens/patients/patient_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTableWidget>
#include <QThread>

#include <QCoro/QCoroThread>

#include <cmath>
#include <memory>

namespace {

using data_import::Table;

// Used by _typeGroups: text and tint for a group's chip, tint and accent for the selected tile.
struct GroupColours {
    QColor text, tint, accent;
};

// A key missing from the table gets the grey set at the end, so a group added to the type file
// still draws.
GroupColours groupColours(const QString& key) {
    static const QMap<QString, GroupColours> table = {
        {QStringLiteral("patients"),
         {QColor(0x03, 0x69, 0xA1), QColor(0xE0, 0xF2, 0xFE), QColor(0x0E, 0xA5, 0xE9)}},
        {QStringLiteral("clinical_opd"),
         {QColor(0x6D, 0x28, 0xD9), QColor(0xED, 0xE9, 0xFE), QColor(0x8B, 0x5C, 0xF6)}},
        {QStringLiteral("clinical_ipd"),
         {QColor(0x7E, 0x22, 0xCE), QColor(0xF3, 0xE8, 0xFF), QColor(0xA8, 0x55, 0xF7)}},
        {QStringLiteral("lab"),
         {QColor(0xB4, 0x53, 0x09), QColor(0xFE, 0xF3, 0xC7), QColor(0xF5, 0x9E, 0x0B)}},
        {QStringLiteral("finance"),
         {QColor(0x04, 0x78, 0x57), QColor(0xD1, 0xFA, 0xE5), QColor(0x10, 0xB9, 0x81)}},
        {QStringLiteral("scheduling"),
         {QColor(0x0F, 0x76, 0x6E), QColor(0xCC, 0xFB, 0xF1), QColor(0x14, 0xB8, 0xA6)}},
        {QStringLiteral("catalogs"),
         {QColor(0xBE, 0x18, 0x5D), QColor(0xFC, 0xE7, 0xF3), QColor(0xEC, 0x48, 0x99)}}};
    return table.value(
        key, {QColor(0x37, 0x41, 0x51), QColor(0xF3, 0xF4, 0xF6), QColor(0x9C, 0xA3, 0xAF)});
}

// A missing key or a value that is not a list gives an empty list, so callers can search or join
// the result without a check.
QStringList textList(const Json& value) {
    QStringList out;
    if (!value.is_array())
        return out;
    for (const auto& v : value)
        out << jsonText(v);
    return out;
}

// Cuts any fraction off toward zero, so counts can be compared and summed as whole numbers.
qint64 whole(const Json& v) {
    return static_cast<qint64>(std::trunc(jn(v)));
}

QString plural(qint64 n, const QString& one, const QString& many) {
    return n == 1 ? one : many;
}

QFrame* tinted(QWidget* content, const QString& bg, const QString& border, const QString& name) {
    return pui::box(content, QColor(bg), QColor(border), 12, name);
}

QLabel* coloured(const QString& text, const QString& colour, const QString& name = {}, int px = 13,
                 int weight = 400) {
    return pui::text(
        text,
        QStringLiteral("color:%1;font-size:%2px;font-weight:%3;").arg(colour).arg(px).arg(weight),
        name);
}

// Runs work on a thread of its own, so reading a large file never stalls the window.
template <typename T> QCoro::Task<T> onWorker(std::function<T()> work) {
    // The result and the failure are shared with the worker's lambda, so both sides hold them for
    // as long as they need. The optional lets T go without a default value.
    auto out = std::make_shared<std::optional<T>>();
    auto failure = std::make_shared<std::exception_ptr>();
    // An exception must not leave the thread's function, as that would end the program; it is
    // caught here and carried over.
    std::unique_ptr<QThread> thread(QThread::create([work, out, failure] {
        try {
            *out = work();
        } catch (...) {
            *failure = std::current_exception();
        }
    }));
    thread->start();
    // The thread object may only be destroyed once its run is over, so the wait comes before
    // anything that can leave this function.
    co_await qCoro(thread.get()).waitForFinished();
    // Thrown again in the awaiting coroutine, so a caller's try block sees the worker's failure as
    // if the work had run in place. Without a failure, out is certain to hold a value.
    if (*failure)
        std::rethrow_exception(*failure);
    co_return std::move(**out);
}

// What _pick's worker hands back. A non-empty error means the other fields are not to be used;
// otherwise Text fills decoded, Spreadsheet fills sheet, and Binary fills neither.
struct ReadFile {
    data_import::FileKind kind = data_import::FileKind::Text;
    data_import::Decoded decoded;
    QByteArray sheet; // the bytes of a spreadsheet, read by the service
    QString error;
};

// The types that can change existing records. _build shows the update checkbox for these and
// _payload sends the flag for these, so both follow this one list.
const QStringList kUpdateTypes = {QStringLiteral("PATIENTS"), QStringLiteral("PATIENT_VISITS"),
                                  QStringLiteral("OPD_CLINICAL_FINDINGS"),
                                  QStringLiteral("IPD_CLINICAL_FINDINGS")};

// A click on the words inside a box is a click on the box: its labels take no mouse events
// (selectable text would keep the click for itself).
void clickAnywhere(QWidget* box, std::function<void()> fn) {
    // Only labels already inside the box are found, so call this after the box has its content; a
    // label added later would keep its clicks.
    for (auto* label : box->findChildren<QLabel*>()) {
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    onClick(box, std::move(fn));
}

} // namespace

// The scroll area and _root must exist before the first rebuild, which draws into them. At that
// point typeConfig is still unset, so the first drawing is the loading text.
DataImportScreen::DataImportScreen(DesktopApi& api, QString role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("DataImportScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    _scroll = scroll;
    QScrollBar* bar = scroll->verticalScrollBar();
    // After a rebuild the layout settles later, and the scroll range changes with it. Each change
    // puts the held position back; setValue limits it to the current range, so a later, larger
    // range lets it reach the full value.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        if (_keepScroll >= 0)
            bar->setValue(_keepScroll);
    });
    // This signal comes from the user's own scrolling (wheel, drag, arrows) and not from setValue,
    // so putting the position back does not release the hold.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { _keepScroll = -1; });
    auto* page = new QWidget;
    _root = new QVBoxLayout(page);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    _root->setSpacing(14);
    scroll->setWidget(page);
    rebuild();
    // Not awaited: the task runs up to its first wait and goes on from the event loop, while the
    // constructor returns.
    _init();
}

DataImportScreen::~DataImportScreen() = default;

// The override takes the place of the installed file when it is set.
QString DataImportScreen::assetPath() {
    if (!_assetPathOverride.isEmpty())
        return _assetPathOverride;
    return ServiceBundle::instance().installFolder() +
           QStringLiteral("/data/assets/data_import_types.json");
}

// Loads in three steps: the type file from disk, then the organisations for a platform admin, then
// the sites. A failed request leaves its list empty and the page usable.
QCoro::Task<> DataImportScreen::_init() {
    // The page can be closed while a coroutine waits. The pointer turns null then, so it is tested
    // after a wait and before any member is touched; the other coroutines here follow the same
    // rule.
    QPointer<DataImportScreen> self(this);
    QFile f(assetPath());
    Json parsed = Json::object();
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        // Text that does not parse, or parses to something other than an object, leaves parsed as
        // the empty object.
        try {
            Json j = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
            if (j.is_object())
                parsed = std::move(j);
        } catch (const Json::exception&) {
        }
    }
    // An unreadable asset still opens the page, with no types to choose from.
    typeConfig = std::move(parsed);
    // The types are drawn before the requests, so a slow service does not hold back the page.
    rebuild();
    if (_psa()) {
        try {
            Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/organizations"));
            if (!self)
                co_return;
            organizations = rows(r, {QStringLiteral("organizations"), QStringLiteral("data")});
        } catch (...) {
        }
        // Tested again outside the try block, because a request can also fail after the page has
        // gone, and the handler falls through to here.
        if (!self)
            co_return;
    }
    try {
        Json r = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(r);
    } catch (...) {
    }
    if (!self)
        co_return;
    rebuild();
}

// Decides whether the organisations are requested, the organisation card is shown, a target
// organisation is demanded and orgId is sent.
bool DataImportScreen::_psa() const {
    return role == QStringLiteral("PLATFORM_SUPER_ADMIN");
}

// Reads one of the type file's lists by key. Before the file is loaded the list is empty, so the
// site rules below all answer false.
QStringList DataImportScreen::_l(const QString& key) const {
    if (!typeConfig)
        return {};
    return textList(jv(*typeConfig, key.toStdString()));
}

bool DataImportScreen::_siteRequired() const {
    return _l(QStringLiteral("siteRequired")).contains(selectedType);
}
bool DataImportScreen::_siteGlobal() const {
    return _l(QStringLiteral("siteGlobal")).contains(selectedType);
}
// True for global types as well: they take no site, but the card is where the user is told so.
bool DataImportScreen::_needsSite() const {
    return _siteRequired() || _siteGlobal() ||
           _l(QStringLiteral("siteOptional")).contains(selectedType);
}

// A type the file does not describe still gets a title, its own value, and an empty description.
Json DataImportScreen::_info() const {
    if (typeConfig)
        for (const Json& t : jl(jv(*typeConfig, "types")))
            if (jsonText(jv(t, "value")) == selectedType)
                return t;
    return {{"label", selectedType.toStdString()}, {"description", ""}};
}

// Checks what must be chosen before anything is sent, and names the first gap in a toast. An empty
// string means not chosen. Types whose site is optional pass without one.
bool DataImportScreen::_guard() {
    if (_psa() && targetOrg.isEmpty()) {
        toast(QStringLiteral(
            "Select organisation — platform admins must select a target organisation"));
        return false;
    }
    if (_siteRequired() && targetSite.isEmpty()) {
        toast(QStringLiteral("Select a site — you must select a site before importing"));
        return false;
    }
    return true;
}

// Forgets the file and everything worked out from it. The type, site, organisation, update choice
// and filter stay, since the handlers that change the first four set them just before calling
// this.
void DataImportScreen::_reset() {
    fileName.reset();
    fileText.reset();
    previewRows.reset();
    counts.reset();
    errorText.reset();
    result.reset();
    expandedRow.reset();
    notes = Json::object();
    truncated = false;
    fileMalformed = false;
    rowsDone = 0;
    rowsTotal = 0;
    rebuild();
}

// Takes a file from the dialog to fileText in stages: size check, reading on a worker, then a turn
// through the service for a workbook. The members change only at the very end, so a cancelled or
// failed choice leaves the earlier file in place.
QCoro::Task<> DataImportScreen::_pick() {
    QPointer<DataImportScreen> self(this);
    const auto chosen =
        FilePicker::instance().openFile(this, QStringLiteral("Choose a CSV or Excel file"),
                                        {QStringLiteral("csv"), QStringLiteral("txt"),
                                         QStringLiteral("tsv"), QStringLiteral("xlsx")});
    // A cancelled dialog gives no path or an empty one, and nothing changes.
    if (!chosen || chosen->isEmpty())
        co_return;
    const QString path = *chosen;
    // The size is tested on disk, before the whole file is taken into memory.
    if (QFileInfo(path).size() > maxFileBytes) {
        toast(QStringLiteral("File too large — maximum 80 MB per file"));
        co_return;
    }
    // Runs on the worker, so it captures a copy of the path and touches no widget or member.
    std::function<ReadFile()> job = [path] {
        ReadFile out;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            out.error = f.errorString();
            return out;
        }
        const QByteArray bytes = f.readAll();
        // readAll returns what it got before an error, so without this test a file cut short would
        // pass as a complete one.
        if (f.error() != QFileDevice::NoError) {
            out.error = f.errorString();
            return out;
        }
        out.kind = data_import::sniff(bytes);
        if (out.kind == data_import::FileKind::Text)
            out.decoded = data_import::decode(bytes);
        else if (out.kind == data_import::FileKind::Spreadsheet)
            out.sheet = bytes;
        return out;
    };
    ReadFile read = co_await onWorker(std::move(job));
    if (!self)
        co_return;
    if (!read.error.isEmpty()) {
        toast(QStringLiteral("Could not read the file: ") + read.error);
        co_return;
    }
    if (read.kind == data_import::FileKind::Spreadsheet) {
        // sniff reports both workbook formats as Spreadsheet; the old one is turned away here,
        // before any upload.
        if (data_import::isOldWorkbook(read.sheet)) {
            toast(QStringLiteral("This is an Excel 97–2003 workbook (.xls), which is not read. "
                                 "Save the sheet as .xlsx or .csv and import that."));
            co_return;
        }
        // The service reads the first sheet, with the reader the knowledge base uses.
        try {
            // The service returns the sheet as a list of rows. csvOf writes them as CSV text, and
            // from there a workbook takes the same path as a text file.
            Json sheet = co_await api.sendRaw(
                QStringLiteral("/api/admin/data-import/sheet"), read.sheet,
                QStringLiteral(
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
            if (!self)
                co_return;
            read.decoded.text = data_import::csvOf(jv(sheet, "rows"));
            read.decoded.malformed = false;
        } catch (const ApiException& e) {
            // The service's own message is shown when there is one; any other failure gets the
            // general text below.
            if (self)
                toast(e.message);
            co_return;
        } catch (...) {
            if (self)
                toast(QStringLiteral("The spreadsheet could not be read."));
            co_return;
        }
    }
    // A zero byte is enough for this kind, so UTF-16 text with plain Latin letters ends up here
    // too.
    if (read.kind == data_import::FileKind::Binary) {
        toast(QStringLiteral("This file is not text."));
        co_return;
    }
    // Results of an earlier file go together with its text; otherwise an old preview would stand
    // beside the new name.
    fileName = QFileInfo(path).fileName();
    fileText = std::move(read.decoded.text);
    fileMalformed = read.decoded.malformed;
    previewRows.reset();
    counts.reset();
    errorText.reset();
    result.reset();
    rebuild();
}

// Fetches the template first and asks for a place afterwards, so a failed download does not open
// the save dialog. The several ways to fail after that share one toast.
QCoro::Task<> DataImportScreen::_template() {
    QPointer<DataImportScreen> self(this);
    // Copied before the wait: the user may choose another type meanwhile, and the suggested file
    // name must match the template that was requested.
    const QString type = selectedType;
    try {
        ApiQuery query = {{QStringLiteral("type"), type}};
        const QByteArray bytes = co_await api.sendBytes(
            QStringLiteral("/api/admin/data-import/template"), std::move(query));
        if (!self)
            co_return;
        const auto path = FilePicker::instance().saveFile(
            this, QStringLiteral("Save template"),
            QStringLiteral("template_") + type.toLower() + QStringLiteral(".csv"),
            {QStringLiteral("csv")});
        if (!path || path->isEmpty())
            co_return;
        QFile out(*path);
        // A short write, such as on a full disk, counts as a failure just as a file that will not
        // open does; both go to the handler below.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(bytes) != bytes.size())
            throw std::runtime_error("write");
        out.close();
        toast(QStringLiteral("Template saved to ") + *path);
    } catch (...) {
        if (self)
            toast(QStringLiteral("Download failed: Could not download template"));
    }
}

// Builds the request body that preview and commit have in common, so both describe the same
// import. Optional keys are left out, not sent empty: PATIENTS with a site chosen and the update
// box off gives type, rows and siteId, plus orgId for a platform admin.
Json DataImportScreen::_payload(const Json& batch) const {
    Json body = {{"type", selectedType.toStdString()}, {"rows", batch}};
    if (_psa() && !targetOrg.isEmpty())
        body["orgId"] = targetOrg.toStdString();
    if (!targetSite.isEmpty())
        body["siteId"] = targetSite.toStdString();
    // The type is tested along with the flag, so the key goes out only for types that offer the
    // choice.
    if (updateExisting && kUpdateTypes.contains(selectedType))
        body["updateExisting"] = true;
    return body;
}

// The arguments are taken by value because a coroutine can outlive the caller's temporaries; by
// reference they could dangle during the wait.
QCoro::Task<Json> DataImportScreen::_post(QString path, Json body) {
    const std::string text = body.dump();
    co_return co_await api.sendRaw(path, QByteArray::fromStdString(text),
                                   QStringLiteral("application/json"));
}

// Parses the text on a worker, sends at most previewLimit rows to the service and stores its
// verdict for _previewCard. What was noticed on the way is gathered in found and becomes notes
// only when the whole preview has succeeded.
QCoro::Task<> DataImportScreen::_doPreview() {
    if (!fileText)
        co_return;
    if (!_guard())
        co_return;
    QPointer<DataImportScreen> self(this);
    // Old results go before the redraw, so the page shows the file with its busy bar and not the
    // former preview.
    analysing = true;
    errorText.reset();
    previewRows.reset();
    counts.reset();
    result.reset();
    notes = Json::object();
    rebuild();
    try {
        // The worker gets copies, so a _reset during the parse cannot pull the text from under it.
        const QString text = *fileText;
        const bool malformed = fileMalformed;
        std::function<Table()> job = [text, malformed] {
            // The cells are searched for replacement characters only when decoding met damage; a
            // file that rightly holds that character gives no warning.
            Table t = data_import::parse(text);
            if (malformed)
                data_import::markBadCells(t);
            return t;
        };
        Table table = co_await onWorker(std::move(job));
        if (!self)
            co_return;
        // Thrown to the handler below, so an empty file shows in the same error box as a failed
        // request.
        if (table.size() == 0)
            throw KitFailure(QStringLiteral("CSV is empty or has no data rows"));
        // Only the batch is cut to the limit. The bad cells and long rows noted below were counted
        // over the whole table, so their row numbers may lie beyond the sample.
        const qsizetype n = std::min<qsizetype>(table.size(), previewLimit);
        Json batch = Json::array();
        for (qsizetype i = 0; i < n; ++i)
            batch.push_back(table.row(i));
        Json found = Json::object();
        if (table.size() > previewLimit)
            found["sampled"] = {{"sampled", previewLimit}, {"total", table.size()}};
        if (table.badCells > 0)
            found["badText"] = {{"cells", table.badCells},
                                {"row", table.firstBadRow},
                                {"column", table.firstBadColumn.toStdString()}};
        if (table.longRows > 0)
            found["longRows"] = {{"rows", table.longRows}, {"row", table.firstLongRow}};
        Json reply =
            co_await _post(QStringLiteral("/api/admin/data-import/preview"), _payload(batch));
        if (!self)
            co_return;
        previewRows = jl(jv(reply, "rows"));
        counts = jm(jv(reply, "counts"));
        // Anything but a JSON true, a missing key included, counts as false.
        truncated = jv(reply, "truncated") == Json(true);
        // Opens the preview on the first group that has rows, in the order new, updates, invalid.
        // With 0 new, 12 updates and 3 invalid it starts on UPDATE; when all rows exist already it
        // shows ALL.
        if (whole(jv(*counts, "new")) > 0)
            previewFilter = QStringLiteral("NEW");
        else if (whole(jv(*counts, "updates")) > 0)
            previewFilter = QStringLiteral("UPDATE");
        else if (whole(jv(*counts, "invalid")) > 0)
            previewFilter = QStringLiteral("INVALID");
        else
            previewFilter = QStringLiteral("ALL");
        // Noted only when rows really fell away: 120 and 118 give a note, 120 and 120 do not. Both
        // keys must be present for the comparison.
        if (reply.contains("patientOriginalCount") && reply.contains("patientDedupedCount") &&
            jn(reply["patientOriginalCount"]) > jn(reply["patientDedupedCount"]))
            found["dedup"] = {{"o", reply["patientOriginalCount"]},
                              {"d", reply["patientDedupedCount"]}};
        // One of the two found counts is enough for the note; a count the reply lacks is shown as
        // 0.
        if (reply.contains("dvVisitsFound") || reply.contains("dvItemsFound"))
            found["dv"] = {{"v", reply.value("dvVisitsFound", Json(0))},
                           {"i", reply.value("dvItemsFound", Json(0))},
                           {"a", reply.value("dvAlreadyImported", Json(0))}};
        const QStringList unknown = textList(jv(reply, "unknownColumns"));
        if (!unknown.isEmpty())
            found["unknown"] = unknown.join(QStringLiteral(", ")).toStdString();
        notes = std::move(found);
    } catch (...) {
        if (!self)
            co_return;
        // previewRows is cleared as well, since a failure after the reply came may find it filled,
        // and _build offers the file area only while it is unset.
        errorText = failureMessage(std::current_exception());
        previewRows.reset();
    }
    if (!self)
        co_return;
    // Success and failure both arrive here, so the busy state ends either way.
    analysing = false;
    rebuild();
}

// Returns the positions of the rows to send, in file order, keeping the first row of each patient
// code. Rows without a code are kept, as nothing shows them to be duplicates.
QList<qsizetype> DataImportScreen::_dedupPatients(const Table& table) {
    // The order is the priority. Header names are compared exactly, letter case included, which is
    // why several spellings are listed.
    static const QStringList names = {QStringLiteral("Patient Code"),
                                      QStringLiteral("Patient No"),
                                      QStringLiteral("Patient Number"),
                                      QStringLiteral("patient code"),
                                      QStringLiteral("patient no"),
                                      QStringLiteral("PatientCode"),
                                      QStringLiteral("PatientNo"),
                                      QStringLiteral("MRN"),
                                      QStringLiteral("Code")};
    QList<qsizetype> columns;
    for (const QString& n : names)
        if (const qsizetype j = table.headers.indexOf(n); j >= 0)
            columns << j;
    QList<qsizetype> keep;
    QSet<QString> seen;
    for (qsizetype i = 0; i < table.rows.size(); ++i) {
        // The code is the first non-empty cell among the candidate columns: with Patient Code
        // blank and MRN holding P7, the row is known by P7.
        QString code;
        for (qsizetype j : columns)
            if (!table.rows[i][j].isEmpty()) {
                code = table.rows[i][j];
                break;
            }
        // Letter case is ignored, so rows coded AB-1 and ab-1 count as one patient and the second
        // is passed over.
        code = trimmedText(code).toLower();
        if (!code.isEmpty()) {
            if (seen.contains(code))
                continue;
            seen.insert(code);
        }
        keep << i;
    }
    return keep;
}

// Sends the whole file, not just the previewed sample, one batch after another. While one batch is
// with the service a worker prepares the next, so the two costs overlap but the batches still
// arrive in order. A failed batch ends the run; the ones before it stay saved.
QCoro::Task<> DataImportScreen::_commit() {
    // counts is set by a finished preview, so nothing can be sent without one.
    if (!fileText || !counts)
        co_return;
    // A preview with nothing new and nothing to update has nothing to commit.
    if (whole(jv(*counts, "new")) <= 0 && whole(jv(*counts, "updates")) <= 0)
        co_return;
    if (!_guard())
        co_return;
    QPointer<DataImportScreen> self(this);
    // The redraw after this takes away or disables the controls that would change the choices
    // during the import.
    importing = true;
    rowsDone = 0;
    rebuild();
    double ins = 0, upd = 0, skip = 0, dvV = 0, dvI = 0, dvD = 0;
    try {
        // The text is parsed again because the preview kept only the service's reply, not the
        // table.
        const QString text = *fileText;
        std::function<Table()> job = [text] { return data_import::parse(text); };
        Table table = co_await onWorker(std::move(job));
        if (!self)
            co_return;
        if (table.size() == 0)
            throw KitFailure(QStringLiteral("CSV is empty or has no data rows"));
        QList<qsizetype> order;
        // order lists positions in table, so leaving rows out needs no copy of the table.
        if (selectedType == QStringLiteral("PATIENTS")) {
            order = _dedupPatients(table);
        } else {
            for (qsizetype i = 0; i < table.size(); ++i)
                order << i;
        }
        // Counted after the duplicates are gone, so the progress bar can reach its end.
        rowsTotal = order.size();
        rebuild();
        // Rounds up: with batches of 500, 1250 rows give (1250 + 499) / 500 = 3. There is at least
        // one, because the table is not empty and its first row is always kept.
        const qsizetype batches = (order.size() + batchSize - 1) / batchSize;
        // A batch's request, made on a worker while the service stores the batch before it.
        const Json frame = _payload(Json::array());
        // The frame is built here, on the window's thread, since _payload reads members; the
        // workers get copies of it. table and order are only referenced, so a worker must have
        // finished before this coroutine ends.
        const auto bodyOf = [&table, &order, frame](qsizetype b) -> std::function<QByteArray()> {
            return [&table, &order, frame, b] {
                Json body = frame;
                Json& rows = body["rows"];
                // The last batch may be short: with 1250 rows and batches of 500, batch 2 runs
                // from 1000 to 1250.
                const qsizetype end = std::min<qsizetype>((b + 1) * batchSize, order.size());
                for (qsizetype i = b * batchSize; i < end; ++i)
                    rows.push_back(table.row(order[i]));
                return QByteArray::fromStdString(body.dump());
            };
        };
        // The first body has no earlier request to overlap with, so it is simply waited for.
        QByteArray body = co_await onWorker(bodyOf(0));
        if (!self)
            co_return;
        for (qsizetype b = 0; b < batches; ++b) {
            // Counts the rows of the batches already stored; the batch about to be sent is not
            // included.
            rowsDone = b * batchSize;
            rebuild();
            // The request is under way from here, before it is awaited. The body is moved into it,
            // which frees the variable for the next batch.
            QCoro::Task<Json> sending =
                api.sendRaw(QStringLiteral("/api/admin/data-import/commit"), std::move(body),
                            QStringLiteral("application/json"));
            // Empty for the last batch, which has no successor to prepare.
            std::optional<QCoro::Task<QByteArray>> making;
            if (b + 1 < batches)
                making.emplace(onWorker(bodyOf(b + 1)));
            Json reply;
            std::optional<QString> failed;
            // The failure is only recorded here. A handler may not contain co_await, and the
            // worker still has to be waited for before an exception leaves this block.
            try {
                reply = co_await std::move(sending);
            } catch (...) {
                // ins and upd hold the totals of the batches before this one, as this batch has
                // not been added.
                const qint64 saved = static_cast<qint64>(ins + upd);
                QString message =
                    QStringLiteral("Batch %1 of %2 failed: ").arg(b + 1).arg(batches) +
                    failureMessage(std::current_exception());
                // With the first batch nothing was saved before, so the addition is left out. A
                // failure in the third of five reads "Batch 3 of 5 failed:", the cause, and how
                // many records the first two saved.
                if (b > 0)
                    message += QStringLiteral(" — ") + jfmt(double(saved)) +
                               plural(saved, QStringLiteral(" record was"),
                                      QStringLiteral(" records were")) +
                               QStringLiteral(" saved by the batches before it; pressing Import "
                                              "again skips rows already saved.");
                failed = message;
            }
            // The worker reads this coroutine's table: it is waited for whatever happened.
            if (making)
                body = co_await std::move(*making);
            if (failed)
                throw KitFailure(*failed);
            // Comes after the wait for the worker. When the page has been closed, the batch in
            // flight is completed and no further one is sent.
            if (!self)
                co_return;
            // Each reply counts its own batch, so the totals are summed here.
            ins += whole(jv(reply, "insertedCount"));
            upd += whole(jv(reply, "updatedCount"));
            skip += whole(jv(reply, "skippedCount"));
            dvV += whole(jv(reply, "dvUnmatchedVisits"));
            dvI += whole(jv(reply, "dvUnmatchedItems"));
            dvD += whole(jv(reply, "dvDupSkipped"));
        }
        rowsDone = rowsTotal;
        // Setting the result and clearing the preview and the file switches the page: _build shows
        // the completion box and no longer the file area or the preview card.
        result =
            QMap<QString, double>{{QStringLiteral("ins"), ins},   {QStringLiteral("upd"), upd},
                                  {QStringLiteral("skip"), skip}, {QStringLiteral("dvV"), dvV},
                                  {QStringLiteral("dvI"), dvI},   {QStringLiteral("dvD"), dvD}};
        previewRows.reset();
        counts.reset();
        fileName.reset();
        fileText.reset();
        truncated = false;
        rebuild();
        // Only the counts above zero are named: 5 new and 1 updated give "5 new records imported,
        // 1 record updated".
        QStringList parts;
        if (ins > 0)
            parts << jfmt(ins) +
                         plural(qint64(ins), QStringLiteral(" new record"),
                                QStringLiteral(" new records")) +
                         QStringLiteral(" imported");
        if (upd > 0)
            parts << jfmt(upd) +
                         plural(qint64(upd), QStringLiteral(" record"),
                                QStringLiteral(" records")) +
                         QStringLiteral(" updated");
        toast(QStringLiteral("Import complete: ") + (parts.isEmpty()
                                                         ? QStringLiteral("No changes made")
                                                         : parts.join(QStringLiteral(", "))));
    } catch (...) {
        if (!self)
            co_return;
        // The file, preview and counts are left as they are, so Import can be pressed again
        // without choosing the file anew.
        toast(QStringLiteral("Import failed: ") + failureMessage(std::current_exception()));
    }
    if (!self)
        co_return;
    importing = false;
    rebuild();
}

// The label for a row's status; one that is not listed reads as Invalid.
QString DataImportScreen::_sl(const QString& status) {
    if (status == QStringLiteral("NEW"))
        return QStringLiteral("New");
    if (status == QStringLiteral("UPDATE"))
        return QStringLiteral("Will Update");
    if (status == QStringLiteral("EXISTS"))
        return QStringLiteral("Already Exists");
    return QStringLiteral("Invalid");
}

// which picks from a status's three colours: 0 for the background, 1 for the border, 2 for the
// text. The clamp keeps other numbers inside the list.
QColor DataImportScreen::_sc(const QString& status, int which) {
    static const QMap<QString, QList<QColor>> table = {
        {QStringLiteral("NEW"),
         {QColor(0xF0, 0xFD, 0xF4), QColor(0xBB, 0xF7, 0xD0), QColor(0x16, 0x65, 0x34)}},
        {QStringLiteral("UPDATE"),
         {QColor(0xEF, 0xF6, 0xFF), QColor(0xBF, 0xDB, 0xFE), QColor(0x1E, 0x40, 0xAF)}},
        {QStringLiteral("EXISTS"),
         {QColor(0xFF, 0xFB, 0xEB), QColor(0xFD, 0xE6, 0x8A), QColor(0x92, 0x40, 0x0E)}},
        {QStringLiteral("INVALID"),
         {QColor(0xFE, 0xF2, 0xF2), QColor(0xFC, 0xA5, 0xA5), QColor(0x99, 0x1B, 0x1B)}}};
    const auto colours = table.value(status, table.value(QStringLiteral("NEW")));
    return colours[std::clamp(which, 0, 2)];
}

// Draws the site choice for the selected type and, for a type that needs a site, may also set
// targetSite while doing so. The tint tells the cases apart: blue for required, amber for global,
// grey for optional.
QWidget* DataImportScreen::_siteCard() {
    QPointer<DataImportScreen> self(this);
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    QString bg = QStringLiteral("#F8FAFC"), border = QStringLiteral("#CBD5E1");
    if (_siteRequired()) {
        bg = QStringLiteral("#F0F9FF");
        border = QStringLiteral("#7DD3FC");
    } else if (_siteGlobal()) {
        bg = QStringLiteral("#FFFBEB");
        border = QStringLiteral("#FCD34D");
    }
    // A global type gets the explanation alone, without a drop-down, and the rest of the card is
    // skipped.
    if (_siteGlobal()) {
        v->addWidget(pui::bold(QStringLiteral("Disease Catalog — Global"), 14));
        v->addWidget(pui::grey(
            QStringLiteral("The disease catalog is shared across all sites and organisations. "
                           "Imported diseases will be available everywhere — no site filter "
                           "applies."),
            13, QStringLiteral("siteGlobalText")));
        return tinted(box, bg, border, QStringLiteral("siteCard"));
    }
    v->addWidget(pui::bold(
        QStringLiteral("Target Site") + (_siteRequired() ? QStringLiteral(" *") : QString()), 14));
    // A type that needs a site, in a clinic of one site, takes that site: also after the type
    // changed.
    if (_siteRequired() && targetSite.isEmpty() && sites.size() == 1)
        targetSite = jsonText(jv(sites.first(), "id"));
    // The org-wide entry, with its empty id, is offered only where a site is optional; for a
    // required site there must be no way to choose none.
    Options options;
    if (!_siteRequired())
        options.append({QString(), QStringLiteral("No specific site (org-wide)")});
    for (const Json& s : sites)
        options.append({jsonText(jv(s, "id")), js(s, "name") + QStringLiteral(" (") +
                                                   js(s, "code") + QStringLiteral(")")});
    // Another site makes the preview out of date, so _reset clears it together with the file.
    auto* select = dd(targetSite, options, [self](QString value) {
        if (!self)
            return;
        self->targetSite = value;
        self->_reset();
    });
    select->setObjectName(QStringLiteral("importSite"));
    select->setEnabled(!analysing && !importing);
    v->addWidget(select);
    // These two types also open stock at the site, so the note below is worded differently for
    // them.
    const bool stock =
        selectedType == QStringLiteral("DRUGS") || selectedType == QStringLiteral("CONSUMABLES");
    QString siteName;
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == targetSite) {
            siteName = js(s, "name");
            break;
        }
    // The note depends on whether a site is chosen, whether it is required and whether the type
    // carries stock. Only a required site still missing turns it orange.
    QString line;
    bool orange = false;
    if (targetSite.isEmpty() && _siteRequired()) {
        orange = true;
        line = selectedType == QStringLiteral("PATIENTS")
                   ? QStringLiteral("Patients must be linked to a site — they will only appear in "
                                    "that site's patient list and queue.")
                   : QStringLiteral(
                         "Records must be assigned to a site — they appear in that site's queue.");
    } else if (targetSite.isEmpty()) {
        line = stock ? QStringLiteral("Leave blank to add to org-wide catalog without opening "
                                      "stock, or select a site to set opening stock for that "
                                      "location.")
                     : QStringLiteral("Leave blank to add to the shared org-wide catalog, or "
                                      "select a site to scope these items to that site only.");
    } else {
        line = stock ? QStringLiteral("Stock will be created for site: ") + siteName +
                           QStringLiteral(". Items already in the catalog will have opening stock "
                                          "added for this site.")
                     : QStringLiteral("Items will be scoped to: ") + siteName +
                           QStringLiteral(". They will appear in that site's catalog and billing "
                                          "search.");
    }
    v->addWidget(coloured(line, orange ? QStringLiteral("#EA580C") : QStringLiteral("#64748B"),
                          QStringLiteral("siteNote"), 12));
    return tinted(box, bg, border, QStringLiteral("siteCard"));
}

// Reads typeConfig without a test, so it may be called only once that is set; _build returns early
// until then.
QWidget* DataImportScreen::_typeGroups() {
    QPointer<DataImportScreen> self(this);
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    const JsonList types = jl(jv(*typeConfig, "types"));
    for (const Json& g : jl(jv(*typeConfig, "groups"))) {
        const QString key = jsonText(jv(g, "key"));
        const GroupColours c = groupColours(key);
        // Types join a group by key. One whose group is not in the list of groups gets no tile.
        JsonList members;
        for (const Json& t : types)
            if (jsonText(jv(t, "group")) == key)
                members << t;
        QColor accent = c.accent;
        accent.setAlphaF(0.4f);
        auto* chip = pui::text(js(g, "label"), QStringLiteral("color:%1;background:%2;border:1px "
                                                              "solid rgba(%3,%4,%5,0.4);"
                                                              "border-radius:10px;padding:2px "
                                                              "10px;font-weight:600;")
                                                   .arg(c.text.name(), c.tint.name())
                                                   .arg(c.accent.red())
                                                   .arg(c.accent.green())
                                                   .arg(c.accent.blue()));
        chip->setWordWrap(false);
        const qsizetype n = members.size();
        v->addWidget(
            pui::row({chip, pui::grey(QString::number(n) + plural(n, QStringLiteral(" type"),
                                                                  QStringLiteral(" types")),
                                      12)}));
        auto* grid = new QWidget;
        auto* gl = new QGridLayout(grid);
        gl->setContentsMargins(0, 0, 0, 0);
        gl->setSpacing(10);
        for (qsizetype i = 0; i < n; ++i) {
            const Json t = members[i];
            const QString value = jsonText(jv(t, "value"));
            const bool selected = value == selectedType;
            auto* tile = new QFrame;
            tile->setObjectName(QStringLiteral("typeTile_") + value);
            // The rule names the tile's own id because labels are frames too: a plain QFrame rule
            // would draw the border around each text as well.
            tile->setStyleSheet(QStringLiteral("QFrame#typeTile_%1{background:%2;border:2px solid "
                                               "%3;border-radius:8px;}")
                                    .arg(value, selected ? c.tint.name() : QStringLiteral("white"),
                                         selected ? c.accent.name() : QStringLiteral("#E5E7EB")));
            tile->setCursor(Qt::PointingHandCursor);
            auto* tv = new QVBoxLayout(tile);
            tv->addWidget(pui::bold(js(t, "label"), 13));
            auto* desc = pui::grey(js(t, "description"), 12);
            // Limits the description to three lines plus 4 pixels; with a line spacing of 16 that
            // is 52 pixels. It keeps long texts from stretching a tile.
            desc->setMaximumHeight(desc->fontMetrics().lineSpacing() * 3 + 4);
            tv->addWidget(desc);
            // During a preview or import the tiles take no clicks, since a new type would reset
            // the state in use.
            if (!analysing && !importing)
                clickAnywhere(tile, [self, value] {
                    if (!self)
                        return;
                    // Site and update choice belong to the former type, so they go with it. _reset
                    // comes last because it redraws from these members, and _siteCard may then
                    // fill in the only site again.
                    self->selectedType = value;
                    self->targetSite.clear();
                    self->updateExisting = false;
                    self->_reset();
                });
            gl->addWidget(tile, static_cast<int>(i / 3), static_cast<int>(i % 3));
        }
        // All three columns get the same stretch even when a group fills only one or two, so the
        // tiles line up from group to group.
        for (int col = 0; col < 3; ++col)
            gl->setColumnStretch(col, 1);
        v->addWidget(grid);
    }
    return box;
}

// The box with one row's details, under the table: number and status, the reason if there is one,
// then the values by column.
QWidget* DataImportScreen::_row(const Json& row, const QStringList& columns) {
    const QString status = js(row, "status");
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(pui::bold(QStringLiteral("#") + jsonText(jv(row, "rowNumber")) +
                               QStringLiteral(" · ") + _sl(status),
                           12));
    const QString reason = js(row, "reason");
    if (!reason.isEmpty())
        v->addWidget(pui::bold(reason, 12, 600, QStringLiteral("detailReason")));
    auto* grid = new QWidget;
    auto* gl = new QGridLayout(grid);
    gl->setContentsMargins(0, 4, 0, 0);
    const Json data = jm(jv(row, "data"));
    for (qsizetype i = 0; i < columns.size(); ++i) {
        // The column names come from the first preview row, so this row may lack one; a missing or
        // empty value shows as a dash.
        QString value = js(data, columns[i].toStdString());
        if (value.isEmpty())
            value = QStringLiteral("—");
        gl->addWidget(pui::column({pui::grey(columns[i], 11), pui::text(value)}),
                      static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    v->addWidget(grid);
    return pui::box(content, _sc(status, 0), _sc(status, 1), 10, QStringLiteral("rowDetails"));
}

// The rows of the filter as one table: hundreds of rows stay quick to draw.
QWidget* DataImportScreen::_rowsTable(const JsonList& shown) {
    QPointer<DataImportScreen> self(this);
    auto* table = new QTableWidget(static_cast<int>(shown.size()), 4);
    table->setObjectName(QStringLiteral("previewTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Status"),
                                      QStringLiteral("Record"), QStringLiteral("Reason")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setWordWrap(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    table->setCursor(Qt::PointingHandCursor);
    // The click handler knows only the table's line, so it keeps its own list of row numbers;
    // shown belongs to the caller and is gone by then.
    QStringList numbers;
    for (int i = 0; i < shown.size(); ++i) {
        const Json& r = shown[i];
        const QString status = js(r, "status");
        const QString number = jsonText(jv(r, "rowNumber"));
        numbers << number;
        // A new row has nothing to explain, so a reason sent with it is not shown.
        const QString reason = status == QStringLiteral("NEW") ? QString() : js(r, "reason");
        // The minus marks the row whose details are open, the plus one that can be opened.
        const QStringList cells = {
            QStringLiteral("#") + number,
            (expandedRow && *expandedRow == number ? QStringLiteral("- ") : QStringLiteral("+ ")) +
                _sl(status),
            js(r, "displayName"), reason};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setBackground(_sc(status, 0));
            // Number and record keep the normal ink; status and reason take the status colour.
            item->setForeground(c == 0 || c == 2 ? Theme::ink : _sc(status, 2));
            table->setItem(i, c, item);
        }
    }
    // 30 pixels for the header and 26 a row: 5 rows give 160, and 15 rows reach the limit of 420.
    // Beyond that the table scrolls by itself.
    table->setFixedHeight(std::min<int>(420, 30 + 26 * static_cast<int>(shown.size())));
    // A click opens a row's details, and a second click on the same row closes them. One number is
    // remembered, so opening a row closes the one before.
    connect(table, &QTableWidget::cellClicked, this, [self, numbers](int row, int) {
        if (!self || row < 0 || row >= numbers.size())
            return;
        const QString number = numbers[row];
        if (self->expandedRow && *self->expandedRow == number)
            self->expandedRow.reset();
        else
            self->expandedRow = number;
        self->rebuild();
    });
    return table;
}

// Needs both counts and previewRows to be set, which _build tests before calling. From top to
// bottom it draws the notes, the totals, the filters, the progress, the buttons and the rows.
QWidget* DataImportScreen::_previewCard() {
    QPointer<DataImportScreen> self(this);
    const Json& c = *counts;
    const qint64 total = whole(jv(c, "total")), fresh = whole(jv(c, "new")),
                 updates = whole(jv(c, "updates")), exists = whole(jv(c, "exists")),
                 invalid = whole(jv(c, "invalid"));
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    // A note is present only if _doPreview found its cause, so each key is tested before it is
    // read.
    if (notes.contains("dedup"))
        v->addWidget(coloured(QStringLiteral("Duplicate rows removed: your CSV had ") +
                                  jfmt(jn(notes["dedup"]["o"])) +
                                  QStringLiteral(" rows — deduplicated to ") +
                                  jfmt(jn(notes["dedup"]["d"])) + QStringLiteral("."),
                              QStringLiteral("#EA580C"), QStringLiteral("noteDedup")));
    if (notes.contains("dv"))
        v->addWidget(coloured(
            QStringLiteral("Match summary: ") + jsonText(notes["dv"]["v"]) + QLatin1Char(' ') +
                plural(qint64(jn(notes["dv"]["v"])), QStringLiteral("visit"),
                       QStringLiteral("visits")) +
                QStringLiteral(" found, ") + jsonText(notes["dv"]["i"]) + QLatin1Char(' ') +
                plural(qint64(jn(notes["dv"]["i"])), QStringLiteral("item"),
                       QStringLiteral("items")) +
                QStringLiteral(" matched, ") + jsonText(notes["dv"]["a"]) +
                QStringLiteral(" already imported."),
            QStringLiteral("#0284C7"), QStringLiteral("noteDv")));
    // Tells the user that the totals below come from a sample, while _commit reads the whole text.
    if (notes.contains("sampled"))
        v->addWidget(coloured(QStringLiteral("Large file — previewing the first ") +
                                  jfmt(jn(notes["sampled"]["sampled"])) + QStringLiteral(" of ") +
                                  jfmt(jn(notes["sampled"]["total"])) +
                                  QStringLiteral(" rows; the import still processes every row."),
                              QStringLiteral("#EA580C"), QStringLiteral("noteSampled")));
    // Names the first damaged cell so it can be found in the file; its row is counted without the
    // header line.
    if (notes.contains("badText")) {
        const Json& b = notes["badText"];
        const qint64 cells = whole(b["cells"]);
        v->addWidget(coloured(
            QStringLiteral("This file is not all UTF-8: ") + jfmt(double(cells)) +
                plural(cells, QStringLiteral(" cell shows"), QStringLiteral(" cells show")) +
                QStringLiteral(" � in place of characters it could not read (first in row ") +
                jsonText(b["row"]) + QStringLiteral(", column ") + jsonText(b["column"]) +
                QStringLiteral("). Save the file as CSV UTF-8 to keep them."),
            QStringLiteral("#EA580C"), QStringLiteral("noteBadText")));
    }
    if (notes.contains("longRows")) {
        const qint64 n = whole(notes["longRows"]["rows"]);
        v->addWidget(coloured(
            jfmt(double(n)) + plural(n, QStringLiteral(" row has"), QStringLiteral(" rows have")) +
                QStringLiteral(" more cells than the header; the extra cells are ignored (first "
                               "in row ") +
                jsonText(notes["longRows"]["row"]) + QStringLiteral(")."),
            QStringLiteral("#EA580C"), QStringLiteral("noteLongRows")));
    }
    if (notes.contains("unknown"))
        v->addWidget(coloured(QStringLiteral("Columns this import does not use (ignored): ") +
                                  jsonText(notes["unknown"]),
                              QStringLiteral("#EA580C"), QStringLiteral("noteUnknown")));
    v->addWidget(pui::bold(QStringLiteral("Preview Results — ") + jfmt(double(total)) +
                               plural(total, QStringLiteral(" row"), QStringLiteral(" rows")) +
                               QStringLiteral(" analysed"),
                           16, 600, QStringLiteral("previewHeading")));
    v->addWidget(pui::grey(
        updates > 0 ? QStringLiteral("New rows will be inserted; blue rows will be updated.")
                    : QStringLiteral("Only New rows will be imported."),
        13, QStringLiteral("previewHint")));
    auto* stats = new QHBoxLayout;
    stats->addWidget(stat(QStringLiteral("New"), jfmt(double(fresh)), QColor(0x15, 0x80, 0x3D)));
    stats->addWidget(
        stat(QStringLiteral("Will Update"), jfmt(double(updates)), QColor(0x02, 0x84, 0xC7)));
    stats->addWidget(
        stat(QStringLiteral("Already Exist"), jfmt(double(exists)), QColor(0xEA, 0x58, 0x0C)));
    stats->addWidget(
        stat(QStringLiteral("Errors"), jfmt(double(invalid)), QColor(0xDC, 0x26, 0x26)));
    v->addLayout(stats);
    if (invalid > 0)
        v->addWidget(
            coloured(jfmt(double(invalid)) + QStringLiteral(" row") +
                         (invalid == 1 ? QStringLiteral(" has") : QStringLiteral("s have")) +
                         QStringLiteral(" errors"),
                     QStringLiteral("#DC2626"), QStringLiteral("invalidLine")));
    if (truncated)
        v->addWidget(pui::grey(QStringLiteral("Large file — showing a sample of 300 rows."), 12));
    // All, New, Already Exist and Errors are offered even at zero; Will Update appears only when
    // there are updates.
    QList<std::pair<QString, QString>> filters = {
        {QStringLiteral("ALL"), QStringLiteral("All (%1)").arg(jfmt(double(total)))},
        {QStringLiteral("NEW"), QStringLiteral("New (%1)").arg(jfmt(double(fresh)))}};
    if (updates > 0)
        filters.append({QStringLiteral("UPDATE"),
                        QStringLiteral("Will Update (%1)").arg(jfmt(double(updates)))});
    filters.append(
        {QStringLiteral("EXISTS"), QStringLiteral("Already Exist (%1)").arg(jfmt(double(exists)))});
    filters.append(
        {QStringLiteral("INVALID"), QStringLiteral("Errors (%1)").arg(jfmt(double(invalid)))});
    auto* filterRow = new QHBoxLayout;
    for (const auto& [value, label] : filters) {
        // The handler runs long after this loop and its list have ended, so it captures its own
        // copy of the value.
        const QString f = value;
        auto* b = btn(label,
                      [self, f] {
                          if (!self)
                              return;
                          // The filter only selects among rows already here, so a redraw is enough
                          // and the preview is kept.
                          self->previewFilter = f;
                          self->rebuild();
                      },
                      {.primary = previewFilter == value});
        b->setObjectName(QStringLiteral("filter_") + value);
        filterRow->addWidget(b);
    }
    filterRow->addStretch();
    v->addLayout(filterRow);
    if (importing) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("importProgress"));
        bar->setTextVisible(false);
        // While rowsTotal is still 0 the file is being parsed and no share can be given; the range
        // 0 to 0 makes the bar show plain activity.
        if (rowsTotal > 0) {
            bar->setRange(0, static_cast<int>(rowsTotal));
            bar->setValue(static_cast<int>(rowsDone));
        } else {
            bar->setRange(0, 0);
        }
        v->addWidget(bar);
        v->addWidget(pui::grey(QStringLiteral("Importing rows… ") + jfmt(double(rowsDone)) +
                                   QStringLiteral(" / ") + jfmt(double(rowsTotal)),
                               13, QStringLiteral("importProgressText")));
    }
    auto* actions = new QHBoxLayout;
    // Cancel has no action during an import, because _reset would clear the file and preview while
    // batches are being sent.
    auto* cancel = btn(
        QStringLiteral("Cancel"), importing ? std::function<void()>() : [self] {
            if (self)
                self->_reset();
        });
    cancel->setObjectName(QStringLiteral("cancelPreview"));
    const qint64 sum = fresh + updates;
    // The same condition _commit tests for itself, plus no import already running.
    const bool can = (fresh > 0 || updates > 0) && !importing;
    auto* go =
        btn(importing ? QStringLiteral("Importing…")
                      : QStringLiteral("Import ") + jfmt(double(sum)) +
                            (sum == 1 ? QStringLiteral(" Record") : QStringLiteral(" Records")),
            can ? std::function<void()>([self] {
                if (self)
                    self->_commit();
            })
                : std::function<void()>(),
            {.primary = true, .icon = QStringLiteral("go-up")});
    go->setObjectName(QStringLiteral("commitImport"));
    actions->addStretch();
    actions->addWidget(cancel);
    actions->addWidget(go);
    v->addLayout(actions);

    // Taken from the first row alone, whatever the filter; _row uses these names for any row that
    // is opened.
    QStringList columns;
    if (!previewRows->isEmpty()) {
        const Json first = jm(jv(previewRows->first(), "data"));
        for (const auto& [k, val] : first.items())
            columns << QString::fromStdString(k);
    }
    // passing goes on counting after the table is full, so the note below can say how many rows
    // the filter holds in all.
    qsizetype passing = 0;
    JsonList shown;
    // Filled only if the opened row is among those shown. A filter that hides the row hides its
    // details too, and they return with it, since expandedRow is kept.
    std::optional<Json> open;
    for (const Json& r : *previewRows) {
        if (previewFilter != QStringLiteral("ALL") && js(r, "status") != previewFilter)
            continue;
        if (++passing <= shownRows) {
            shown << r;
            if (expandedRow && jsonText(jv(r, "rowNumber")) == *expandedRow)
                open = r;
        }
    }
    if (!shown.isEmpty())
        v->addWidget(_rowsTable(shown));
    if (open)
        v->addWidget(_row(*open, columns));
    if (passing == 0) {
        auto* none = center(QStringLiteral("No rows match this filter"));
        none->setObjectName(QStringLiteral("noRows"));
        v->addWidget(none);
    } else if (passing > shownRows) {
        v->addWidget(pui::grey(QStringLiteral("Showing the first 300 of ") + jfmt(double(passing)) +
                                   QStringLiteral(" rows in this filter."),
                               12, QStringLiteral("shownNote")));
    }
    return webCard(box, 16);
}

// The page is drawn anew at every change; the user's scroll position stays where it was, also
// while the new content is laid out (for a moment it is shorter and the scroll area goes to the
// top). The position is held from the first rebuild until the user scrolls.
void DataImportScreen::rebuild() {
    QScrollBar* bar = _scroll ? _scroll->verticalScrollBar() : nullptr;
    // A position already held is not read again: between two rebuilds the bar may briefly stand at
    // a wrong place, and that would be remembered.
    if (bar && _keepScroll < 0)
        _keepScroll = bar->value();
    // A focused control that goes with the old content would hand its focus on as it is
    // deleted, and the scroll area would scroll to wherever that lands.
    QWidget* focused = QApplication::focusWidget();
    if (_scroll && focused && _scroll->widget()->isAncestorOf(focused))
        _scroll->setFocus(Qt::OtherFocusReason);
    _build();
    // This covers a layout whose range stays the same; when the range changes later, the handler
    // from the constructor applies the position again.
    if (bar)
        bar->setValue(_keepScroll);
}

// Draws the whole page from the members, so the widgets hold nothing that must be saved. Which
// parts appear follows from what is set: typeConfig for everything below the header, the lack of
// previewRows and result for the file area, result for the completion box.
void DataImportScreen::_build() {
    pui::clear(_root);
    QPointer<DataImportScreen> self(this);
    _root->addWidget(pageHeader(
        QStringLiteral("Data Import (CSV / Excel)"),
        QStringLiteral(
            "Import bulk data using standardised CSV templates. Preview every row before "
            "committing — duplicates and errors are flagged automatically.")));
    // Unset means _init has not read the type file yet. An unreadable file sets an empty object,
    // so the page does not stay here.
    if (!typeConfig) {
        _root->addWidget(center(QStringLiteral("Loading…")));
        _root->addStretch();
        return;
    }
    // Locks the choices that would call _reset while a preview or an import is using the state.
    const bool busy = analysing || importing;
    if (_psa()) {
        Options options = {{QString(), QStringLiteral("Select organisation to import into...")}};
        for (const Json& o : organizations)
            options.append({jsonText(jv(o, "id")), js(o, "name")});
        auto* org = dd(targetOrg, options, [self](QString value) {
            if (!self)
                return;
            self->targetOrg = value;
            self->_reset();
        });
        org->setObjectName(QStringLiteral("importOrg"));
        org->setEnabled(!busy);
        _root->addWidget(tinted(pui::column({pui::bold(QStringLiteral("Target Organisation "
                                                                      "(Platform Admin)"),
                                                       14),
                                             org}),
                                QStringLiteral("#F5F3FF"), QStringLiteral("#C4B5FD"),
                                QStringLiteral("orgCard")));
    }
    // Without sites there is nothing to choose, so the card waits until the list has arrived and
    // _init draws again.
    if (_needsSite() && !sites.isEmpty())
        _root->addWidget(_siteCard());
    _root->addWidget(_typeGroups());

    // The wording follows the type, because the same flag means different things: patient fields
    // are overwritten, clinical findings are replaced, and for visits only missing notes are
    // filled in.
    if (kUpdateTypes.contains(selectedType)) {
        QString title, text;
        if (selectedType == QStringLiteral("PATIENTS")) {
            title = QStringLiteral("Update existing patient records");
            text = QStringLiteral(
                "When enabled, patients already in the system (matched by Patient Code or "
                "National ID) will have their fields overwritten with the CSV values. Empty CSV "
                "columns are ignored — existing data is kept if the CSV cell is blank.");
        } else if (selectedType.endsWith(QStringLiteral("CLINICAL_FINDINGS"))) {
            title = QStringLiteral("Overwrite existing clinical findings");
            text = QStringLiteral(
                "When enabled, visits that already have clinical findings in the system will "
                "have them replaced with the data from the CSV. Leave this off to only import "
                "visits with no findings yet.");
        } else {
            title = QStringLiteral("Fill in missing clinical notes");
            text = QStringLiteral(
                "When enabled, visits that already exist in the system but have no clinical "
                "notes will receive their full notes from the CSV. Visits that already have "
                "notes are never overwritten.");
        }
        auto* toggle = new QCheckBox(title);
        toggle->setObjectName(QStringLiteral("updateExisting"));
        // Set before the signal is connected; the other way round, drawing a ticked box would
        // itself call _reset, which clears the file and draws again.
        toggle->setChecked(updateExisting);
        toggle->setEnabled(!busy);
        connect(toggle, &QCheckBox::toggled, this, [self](bool on) {
            if (!self)
                return;
            self->updateExisting = on;
            self->_reset();
        });
        _root->addWidget(tinted(pui::column({toggle, pui::grey(text, 12)}),
                                QStringLiteral("#FFFFFF"), QStringLiteral("#D3DEEF"),
                                QStringLiteral("updateCard")));
    }

    // The import card.
    auto* card = new QWidget;
    auto* cv = new QVBoxLayout(card);
    const Json info = _info();
    auto* download = btn(QStringLiteral("Download Template"),
                         [self] {
                             if (self)
                                 self->_template();
                         },
                         {.icon = QStringLiteral("document-save")});
    download->setObjectName(QStringLiteral("downloadTemplate"));
    auto* header = new QHBoxLayout;
    auto* about = pui::column({pui::bold(QStringLiteral("Import: ") + js(info, "label"), 16, 600,
                                         QStringLiteral("importTitle")),
                               pui::grey(js(info, "description"), 12)});
    // The values a column takes, in the words the import reads.
    if (!js(info, "allowed").isEmpty()) {
        auto* allowed = pui::grey(js(info, "allowed"), 12, QStringLiteral("importAllowed"));
        allowed->setWordWrap(true);
        about->layout()->addWidget(allowed);
    }
    header->addWidget(about, 1);
    header->addWidget(download, 0, Qt::AlignTop);
    cv->addLayout(header);
    cv->addWidget(tinted(
        pui::text(QStringLiteral(
                      "Download the CSV template, fill in your data using the exact column headers "
                      "shown, then choose the file for preview. You will see every row — new, "
                      "duplicate, and any errors — before anything is saved. (The desktop app "
                      "reads CSV files and the first sheet of Excel .xlsx workbooks; save an older "
                      ".xls sheet as .xlsx or CSV first.)"),
                  QStringLiteral("color:#1E40AF;font-size:12px;")),
        QStringLiteral("#EFF6FF"), QStringLiteral("#BFDBFE"), QStringLiteral("importNote")));
    // Stays in place during the analysis as well, because _doPreview clears both members first; a
    // finished preview or import replaces it.
    if (!previewRows && !result) {
        auto* area = new QWidget;
        auto* av = new QVBoxLayout(area);
        // The texts take the box's width and centre their lines, so they wrap, never clip.
        auto centred = [](QLabel* text) {
            text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            return text;
        };
        if (!fileName) {
            av->addWidget(iconLabel(QStringLiteral("upload_file"), 28, Theme::muted), 0,
                          Qt::AlignHCenter);
            av->addWidget(
                centred(pui::bold(QStringLiteral("Click to choose a CSV or Excel file"), 14)));
            av->addWidget(
                centred(pui::grey(QStringLiteral("CSV or .xlsx · Max 80 MB per file"), 12)));
        } else {
            av->addWidget(iconLabel(QStringLiteral("description"), 28, Theme::muted), 0,
                          Qt::AlignHCenter);
            av->addWidget(centred(pui::bold(*fileName, 14, 600, QStringLiteral("fileName"))));
            av->addWidget(centred(pui::grey(QStringLiteral("Click to change"), 12)));
        }
        auto* fileBox = fileName ? tinted(area, QStringLiteral("#F0FDF4"),
                                          QStringLiteral("#86EFAC"), QStringLiteral("fileArea"))
                                 : tinted(area, QStringLiteral("#F8FAFC"),
                                          QStringLiteral("#CBD5E1"), QStringLiteral("fileArea"));
        fileBox->setCursor(Qt::PointingHandCursor);
        // While busy the box takes no click, so the file cannot be exchanged under a running
        // preview or import.
        if (!busy)
            clickAnywhere(fileBox, [self] {
                if (self)
                    self->_pick();
            });
        cv->addWidget(fileBox);
        if (fileName) {
            auto* row = new QHBoxLayout;
            // During the analysis the button changes its text and has no action, so a second
            // preview cannot be started beside the first.
            auto* preview =
                btn(analysing ? QStringLiteral("Analysing…") : QStringLiteral("Preview Import"),
                    analysing ? std::function<void()>() : [self] {
                        if (self)
                            self->_doPreview();
                    },
                    {.primary = true});
            preview->setObjectName(QStringLiteral("previewImport"));
            auto* clear = btn(QStringLiteral("Clear"), [self] {
                if (self)
                    self->_reset();
            });
            clear->setObjectName(QStringLiteral("clearFile"));
            row->addWidget(preview);
            row->addWidget(clear);
            row->addStretch();
            cv->addLayout(row);
            if (analysing) {
                auto* bar = new QProgressBar;
                // The range 0 to 0 shows plain activity, as parsing and the one request report no
                // progress.
                bar->setRange(0, 0);
                bar->setTextVisible(false);
                bar->setObjectName(QStringLiteral("analysingBar"));
                cv->addWidget(bar);
            }
        }
    }
    if (errorText) {
        // Goes through _reset, so the file is forgotten along with the error and has to be chosen
        // again.
        auto* again = btn(QStringLiteral("Try again"), [self] {
            if (self)
                self->_reset();
        });
        again->setObjectName(QStringLiteral("tryAgain"));
        cv->addWidget(tinted(
            pui::column(
                {coloured(QStringLiteral("Upload Error"), QStringLiteral("#991B1B"), {}, 14, 600),
                 coloured(*errorText, QStringLiteral("#991B1B"), QStringLiteral("errorText")),
                 again}),
            QStringLiteral("#FEF2F2"), QStringLiteral("#FCA5A5"), QStringLiteral("uploadError")));
    }
    // Set by _commit after the last batch and cleared by _reset, so the box stays until another
    // file, type or other choice is taken up.
    if (result) {
        const double ins = result->value(QStringLiteral("ins")),
                     upd = result->value(QStringLiteral("upd")),
                     skip = result->value(QStringLiteral("skip")),
                     dvV = result->value(QStringLiteral("dvV")),
                     dvI = result->value(QStringLiteral("dvI")),
                     dvD = result->value(QStringLiteral("dvD"));
        // Built from the counts above zero, each with a space at its end; the last one is trimmed
        // where the line is shown.
        QString line;
        if (ins > 0)
            line +=
                jfmt(ins) +
                plural(qint64(ins), QStringLiteral(" new record"), QStringLiteral(" new records")) +
                QStringLiteral(" imported. ");
        if (upd > 0)
            line += jfmt(upd) +
                    plural(qint64(upd), QStringLiteral(" existing record"),
                           QStringLiteral(" existing records")) +
                    QStringLiteral(" updated. ");
        if (skip > 0)
            line += jfmt(skip) +
                    plural(qint64(skip), QStringLiteral(" row"), QStringLiteral(" rows")) +
                    QStringLiteral(" skipped (duplicates or invalid). ");
        // Can follow the skipped part: 0 new, 0 updated and 12 skipped give "12 rows skipped
        // (duplicates or invalid). No changes were made."
        if (ins <= 0 && upd <= 0)
            line += QStringLiteral("No changes were made.");
        auto* another = btn(QStringLiteral("Import Another File"), [self] {
            if (self)
                self->_reset();
        });
        another->setObjectName(QStringLiteral("importAnother"));
        auto* inner = pui::column(
            {coloured(QStringLiteral("Import Complete"), QStringLiteral("#166534"), {}, 15, 600),
             coloured(line.trimmed(), QStringLiteral("#166534"), QStringLiteral("resultLine"))});
        // These three counts get a line of their own, and only if at least one is above zero.
        if (dvV > 0 || dvI > 0 || dvD > 0)
            inner->layout()->addWidget(
                pui::grey(QStringLiteral("Unmatched visits: ") + jfmt(dvV) +
                              QStringLiteral(" · unmatched items: ") + jfmt(dvI) +
                              QStringLiteral(" · duplicates skipped: ") + jfmt(dvD),
                          12, QStringLiteral("resultDv")));
        inner->layout()->addWidget(another);
        cv->addWidget(tinted(inner, QStringLiteral("#F0FDF4"), QStringLiteral("#86EFAC"),
                             QStringLiteral("importComplete")));
    }
    _root->addWidget(webCard(card, 16));
    // Both are tested because _previewCard reads both without a check.
    if (previewRows && counts)
        _root->addWidget(_previewCard());
    _root->addStretch();
}
