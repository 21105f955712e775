// The admission page: its facts, running charges, clinical actions, the bar of sub-tabs and
// the cards of notes, fluid balance, care plans, the medication record, pre-authorisations
// and the imported history, with their loads and dialogs.
#include "screens/inpatient/inpatient_screen.h"
#include "screens/inpatient/inpatient_ui.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/flow_layout.h"
#include "kit/list_view.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace inpatient {

// Turns a frequency text into doses per day by trying the narrowest reading first: an exact
// pick-list text, then a product such as "2x3", then a count such as "3 times", then an
// abbreviation as a whole word. autoQty multiplies the result by the days from durDays, so
// fractions are allowed: "Weekly" gives 1/7.
double freqPerDay(const QString& frequency) {
    // The pick list's own texts, exactly as offered. The three rarer ones count whole doses
    // over a week or a month, so a weekly drug for four weeks proposes four.
    static const QList<QPair<QString, double>> table = {{QStringLiteral("1×1 (OD)"), 1},
                                                        {QStringLiteral("1×2 (BD)"), 2},
                                                        {QStringLiteral("1×3 (TID)"), 3},
                                                        {QStringLiteral("1×4 (QID)"), 4},
                                                        {QStringLiteral("Every 4 hours"), 6},
                                                        {QStringLiteral("Every 6 hours"), 4},
                                                        {QStringLiteral("Every 8 hours"), 3},
                                                        {QStringLiteral("Every 12 hours"), 2},
                                                        {QStringLiteral("Mane (Morning)"), 1},
                                                        {QStringLiteral("Nocte (Night)"), 1},
                                                        {QStringLiteral("PRN (as needed)"), 1},
                                                        {QStringLiteral("Immediately (STAT)"), 1},
                                                        {QStringLiteral("Twice weekly"), 2.0 / 7.0},
                                                        {QStringLiteral("Weekly"), 1.0 / 7.0},
                                                        {QStringLiteral("Monthly"), 1.0 / 30.0}};
    // The comparison is exact, including case and the "×" sign, and runs before any lowering of
    // the text. A listed text therefore gets its table value even where a later pattern would also
    // match it.
    for (const auto& [t, n] : table)
        if (t == frequency)
            return n;
    // From here on the text is treated as free typing. Lowering it lets "BD" and "bd" match the
    // same patterns.
    QString f = frequency.toLower();
    // The multiplication sign becomes a plain "x" so that one pattern covers both spellings: "1×3"
    // and "1x3" both give 3.
    f.replace(QChar(0x00D7), QLatin1Char('x'));
    static const QRegularExpression product(
        QStringLiteral("(\\d+(?:\\.\\d+)?)\\s*x\\s*(\\d+(?:\\.\\d+)?)"));
    // The two numbers are multiplied, so "2 x 1.5" gives 3. This test must come before the "times"
    // test: "2x3 times" means 6 here, while the next pattern would see just the 3.
    if (auto m = product.match(f); m.hasMatch())
        return m.captured(1).toDouble() * m.captured(2).toDouble();
    static const QRegularExpression times(QStringLiteral("(\\d+)\\s*times?"));
    if (auto m = times.match(f); m.hasMatch())
        return m.captured(1).toDouble();
    // Abbreviations for hand-typed text, compared in lower case because f has been lowered by now.
    static const QList<QPair<QString, double>> words = {
        {"od", 1}, {"bd", 2}, {"tds", 3}, {"tid", 3}, {"qid", 4}};
    // The word boundaries matter. Without them "od" would be found inside a word such as "food"
    // and end the search with the wrong match.
    for (const auto& [w, n] : words)
        if (QRegularExpression(QStringLiteral("\\b") + w + QStringLiteral("\\b"))
                .match(f)
                .hasMatch())
            return n;
    // Empty or unrecognised text counts as once a day, so a caller that multiplies by the result
    // still gets the plain number of days.
    return 1;
}

// Reads the first number in the text and scales it by the unit named anywhere in it. "2 weeks"
// gives 14, "1 month" gives 30, and a bare "5" or an unknown unit is taken as days. Zero means
// that no number was found, or a number that rounds to zero, and autoQty treats it as an unknown
// duration.
int durDays(const QString& duration) {
    const QString d = duration.trimmed().toLower();
    static const QRegularExpression number(QStringLiteral("(\\d+(?:\\.\\d+)?)"));
    const auto m = number.match(d);
    if (!m.hasMatch())
        return 0;
    // Kept as a double until the end so that fractions survive the scaling: "1.5 weeks" is 10.5
    // and rounds to 11 days, where cutting to 1 first would give 7.
    double n = m.captured(1).toDouble();
    if (d.contains(QStringLiteral("week")))
        n *= 7;
    else if (d.contains(QStringLiteral("month")))
        n *= 30;
    // The cap is applied before the cast, because converting a double beyond the range of int is
    // undefined. 1e9 still fits in an int.
    return static_cast<int>(std::min(std::round(n), 1e9));
}

namespace {
// Brings any computed amount into the range 1 to 1,000,000 as a whole number. The fraction is cut
// off by the cast, so callers round or ceil first, each in the direction it needs.
long long clampQty(double v) {
    // NaN has to be caught by name: it fails both range comparisons below and would reach the
    // cast, which is undefined for it. It can arise in autoQty when an infinite dose is multiplied
    // by zero days.
    if (std::isnan(v))
        return 1;
    if (v < 1)
        return 1;
    // Infinity also ends here, as it compares greater than the limit.
    if (v > 1000000)
        return 1000000;
    return static_cast<long long>(v);
}
} // namespace

// Proposes the quantity to dispense. For "ml" it works from volume: 10 ml three times a day for 5
// days is 150 ml, which is 2 bottles of 100 ml, or 150 when no bottle size is given. For other
// units it counts doses and ignores the dose text: twice a day for 7 days proposes 14. The result
// is at least 1 on each path.
long long autoQty(const QString& dose, const QString& unit, const QString& frequency,
                  const QString& duration, double bottleMl) {
    const int days = durDays(duration);
    const double perDay = freqPerDay(frequency);
    if (unit == QStringLiteral("ml")) {
        // Text that does not parse as a number becomes 0, which skips both volume branches and
        // falls back to counting doses. A value that parses but is not finite becomes infinity, so
        // that clampQty turns it into the upper limit.
        bool ok = false;
        double d = dose.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(d))
            d = ok ? std::numeric_limits<double>::infinity() : 0;
        // Bottles are rounded up, since a part of a bottle still needs a whole one: 150 ml from
        // 100 ml bottles is 1.5 and gives 2. With zero days the product is 0 and clampQty raises
        // it to 1.
        if (bottleMl > 0 && d > 0)
            return clampQty(std::ceil(d * perDay * days / bottleMl));
        // Without a bottle size the quantity is in millilitres, again rounded up. Zero days is
        // left to the test below.
        if (d > 0 && days > 0)
            return clampQty(std::ceil(d * perDay * days));
    }
    // An unknown duration proposes a single unit instead of a product with zero.
    if (days == 0)
        return 1;
    // Rounding to nearest absorbs the error of the fractional rates: 1/7 a day over 28 days comes
    // out as 4 even if the product is a hair below it. A small result, such as twice weekly for
    // one day at about 0.29, rounds to 0 and is raised to 1.
    return clampQty(std::round(perDay * days));
}

// Case-insensitive search for the text anywhere in the name. The input order is kept, so a caller
// decides which matches come first by how it sorts the rows.
JsonList pickerMatches(const JsonList& rows, const QString& search) {
    const QString needle = search.trimmed().toLower();
    JsonList out;
    // An empty search offers nothing rather than everything, because an empty needle would be
    // contained in each name.
    if (needle.isEmpty())
        return out;
    for (const Json& r : rows) {
        if (js(r, "name").toLower().contains(needle))
            out.append(r);
        // Stops at 50 matches to keep the picker short; rows after the fiftieth match are not
        // looked at.
        if (out.size() >= 50)
            break;
    }
    return out;
}

// Splits an imported item's notes at the colons. The history uses index 1 as the item's type and
// index 2 as its round, so "x:CONSUMABLE:3" is a consumable of round 3. Empty notes still give a
// list with one empty part, so callers must check the size before reading those two.
QStringList noteParts(const Json& item) {
    return js(item, "notes").split(QLatin1Char(':'));
}

// Gives the day as year-month-day text with leading zeros. In that form text order equals date
// order, which datesAndLegacyPass relies on when it compares with < and >. Null or unreadable
// values give an empty text.
QString localDay(const Json& value) {
    const auto when = parseIsoDateTime(jsonText(value).trimmed());
    if (!when || value.is_null())
        return {};
    return when->date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Reads a number that may arrive as a JSON number or as text. Whole numbers are parsed directly,
// so large ones do not lose digits through a double. Decimals are rounded, "249.6" to 250, and
// null, unreadable or non-finite values count as 0, which keeps one bad entry from spoiling a sum.
long long wholeOf(const Json& value) {
    const QString t = value.is_null() ? QStringLiteral("0") : jsonText(value).trimmed();
    bool ok = false;
    const long long n = t.toLongLong(&ok);
    if (ok)
        return n;
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return 0;
    return std::llround(d);
}

// True when at least one filter holds more than spaces. It decides whether the count and the
// "Clear filters" button are shown.
bool HistoryFilter::any() const {
    return !round.trimmed().isEmpty() || datesOrLegacy();
}
// The filters that also apply to theatre bookings. The round is left out because a booking is not
// tested for one.
bool HistoryFilter::datesOrLegacy() const {
    return !from.trimmed().isEmpty() || !to.trimmed().isEmpty() || !legacy.trimmed().isEmpty();
}

namespace {
// The part of the filter shared by items and bookings; dateKey names the field that holds the
// record's date. Both ends are inclusive. A record without a readable date has an empty day, which
// sorts before each possible From date and is dropped once one is set, while a To date alone lets
// it through.
bool datesAndLegacyPass(const Json& record, const char* dateKey, const HistoryFilter& f) {
    const QString day = localDay(jv(record, dateKey));
    const QString from = f.from.trimmed(), to = f.to.trimmed();
    if (!from.isEmpty() && day < from)
        return false;
    if (!to.isEmpty() && day > to)
        return false;
    // A part of the number is enough and case is ignored, so "a-12" finds "A-1234".
    const QString legacy = f.legacy.trimmed().toLower();
    return legacy.isEmpty() || js(record, "legacy_admission_no").toLower().contains(legacy);
}
} // namespace

// Tests the round first, then the shared date and legacy filters.
bool historyItemPasses(const Json& item, const HistoryFilter& f) {
    const QString round = f.round.trimmed().toLower();
    if (!round.isEmpty()) {
        // The round matches by containment, so typing "1" also keeps rounds 10 and 21. An item
        // whose notes have no third part counts as having an empty round and drops out as soon as
        // a round is typed.
        const QStringList parts = noteParts(item);
        if (!(parts.size() > 2 ? parts[2] : QString()).toLower().contains(round))
            return false;
    }
    return datesAndLegacyPass(item, "created_at", f);
}

// The round filter is ignored here on purpose of the shape of the data: bookings are matched by
// their scheduled day and legacy number.
bool bookingPasses(const Json& booking, const HistoryFilter& f) {
    return datesAndLegacyPass(booking, "scheduled_for", f);
}

} // namespace inpatient

using namespace inpatient;

namespace {

// "3 of 40 items": the filtered history's count.
QString historyCountText(qsizetype shown, qsizetype all) {
    // The plural follows the total, not the shown count: "1 of 40 items" but "1 of 1 item".
    return QStringLiteral("%1 of %2 item%3").arg(shown).arg(all).arg(all == 1 ? "" : "s");
}

QLabel* muted(const QString& text, const QString& name = {}) {
    return txt(text, name, QStringLiteral("color:#64748B;font-size:12px"));
}

// Badge colours of the page's statuses, matched exactly.
QLabel* statusPill(const QString& status) {
    static const QMap<QString, QPair<QString, QString>> colours = {
        {"SCHEDULED", {"#DBEAFE", "#1D4ED8"}},    {"GIVEN", {"#DCFCE7", "#15803D"}},
        {"MISSED", {"#FEE2E2", "#B91C1C"}},       {"HELD", {"#FEF9C3", "#A16207"}},
        {"REFUSED", {"#FFEDD5", "#C2410C"}},      {"ACTIVE", {"#DBEAFE", "#1D4ED8"}},
        {"ACHIEVED", {"#DCFCE7", "#15803D"}},     {"REVISED", {"#FEF9C3", "#A16207"}},
        {"DISCONTINUED", {"#F3F4F6", "#374151"}}, {"DISPENSED", {"#DCFCE7", "#15803D"}},
        {"PENDING", {"#FEF9C3", "#A16207"}},      {"CANCELLED", {"#FEE2E2", "#B91C1C"}}};
    // A status outside the table gets the neutral grey, so a new code still shows as a badge.
    const auto c = colours.value(status, {"#F3F4F6", "#374151"});
    auto* b =
        webBadge(statusWord(status), BadgeOptions{QColor(c.first), QColor(c.second), false});
    // The object name carries the raw code, not the displayed word, so it stays the same when the
    // wording changes.
    b->setObjectName(QStringLiteral("status:") + status);
    return b;
}
// Unlike statusPill, this shows the code as it is and leaves both the palette and the fallback
// colours to the caller.
QLabel* pill(const QString& status, const QMap<QString, QPair<QString, QString>>& colours,
             QPair<QString, QString> other) {
    const auto c = colours.value(status, other);
    return webBadge(status, BadgeOptions{QColor(c.first), QColor(c.second), false});
}

// Wraps a widget in a bordered frame, whose layout makes it the parent of inner. Passing a name
// makes the frame findable; the style rule is tied to that same name.
QWidget* boxed(QWidget* inner, const QString& bg = QStringLiteral("white"),
               const QString& border = QStringLiteral("#E5E7EB"), const QString& name = {}) {
    auto* f = new QFrame;
    if (!name.isEmpty())
        f->setObjectName(name);
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(10, 8, 10, 8);
    l->addWidget(inner);
    // The rule selects by object name because QLabel is itself a QFrame: a plain QFrame rule would
    // also draw the border and background on the labels inside.
    f->setStyleSheet(
        QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px}")
            .arg(name.isEmpty() ? QStringLiteral("box") : name, bg, border));
    // The unnamed frame must be called "box", the name the rule above was written for, or the rule
    // would match nothing.
    if (name.isEmpty())
        f->setObjectName(QStringLiteral("box"));
    return f;
}

// Stacks widgets without margins. Null entries are skipped, which lets emptyState leave out its
// subtitle inside the initialiser list.
QWidget* column(std::initializer_list<QWidget*> parts) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    for (QWidget* p : parts)
        if (p)
            l->addWidget(p);
    return w;
}

// "03 Jul 2025, 09:05" in local time; "—" when no date.
QString dtText(const Json& v) {
    return dayDateTime(v);
}
QString dateText(const Json& v) {
    return dayDate(v);
}
QString orDash(const QString& t) {
    return t.isEmpty() ? QStringLiteral("—") : t;
}
// Some records carry the creation time as createdAt and others as created_at. The first is used
// unless it is null.
QString timeOf(const Json& record) {
    return dtText(jv(record, "createdAt").is_null() ? jv(record, "created_at")
                                                    : jv(record, "createdAt"));
}

// The title takes all spare width, which pushes the optional trailing widget, such as an add
// button, to the right edge.
QWidget* cardHead(const QString& title, QWidget* trailing = nullptr, const QString& name = {}) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    auto* t = txt(title, name, QStringLiteral("font-size:14px;font-weight:600"));
    l->addWidget(t, 1);
    if (trailing)
        l->addWidget(trailing);
    return w;
}

QWidget* emptyState(const QString& title, const QString& subtitle) {
    return column({WebKit::center(title), subtitle.isEmpty() ? nullptr : muted(subtitle)});
}

// Codes sent as they are, offered as their words.
Options worded(const QStringList& codes, QString (*word)(const QString&)) {
    Options out;
    for (const QString& code : codes)
        out.append({code, word(code)});
    return out;
}
// The first entry, PROGRESS, is also the type that the dialog starts with and the one shown for a
// note that has none. GENERAL plays the same part for nursing notes.
const Options kDoctorTypes =
    worded({"PROGRESS", "ADMISSION", "CONSULT", "OPERATIVE", "DISCHARGE"}, noteTypeWord);
const Options kNursingTypes =
    worded({"GENERAL", "OBSERVATION", "MEDICATION", "PROCEDURE", "INCIDENT"}, noteTypeWord);
const Options kRoutes = worded({"ORAL", "IV", "IM", "SC", "TOPICAL", "INHALED"}, routeWord);

// Anything other than INTAKE gets the output list. Both lists must stay non-empty, because
// _newFluid takes the first entry as the new category when the type changes.
Options categories(const QString& type) {
    const QStringList c = type == QStringLiteral("INTAKE")
                              ? QStringList{"ORAL", "IV", "NG_TUBE", "OTHER"}
                              : QStringList{"URINE", "DRAIN", "VOMIT", "STOOL", "OTHER"};
    return worded(c, codeWords);
}

// A typed volume: a whole number of at least 1 mL.
bool wholeVolume(const QString& t) {
    // Rejects "", "abc", "2.5", "0" and "-3", and accepts " 250 ". The save in _newFluid trims and
    // parses in the same way, so a volume that passes here is sent with the value that was
    // checked.
    bool ok = false;
    const long long v = t.trimmed().toLongLong(&ok);
    return ok && v >= 1;
}

// Sends a missing optional value as JSON null instead of an empty text. The text is not trimmed,
// so spaces alone are still sent as text.
Json textOrNull(const QString& t) {
    return t.isEmpty() ? Json(nullptr) : Json(t.toStdString());
}

} // namespace

// ---- The page ----

bool InpatientScreen::_isOpen(const QString& admissionId) const {
    // The test that loads use to decide whether an answer still belongs on the page. It is false
    // when no admission is open.
    return _open && js(*_open, "id") == admissionId;
}

// Switches the screen to an admission: state first, then a redraw, then the loads. The loads are
// started without being awaited, and each redraws the page itself when its answer arrives.
void InpatientScreen::_openAdmission(const Json& admission) {
    _open = admission;
    _detailTab = QStringLiteral("notes");
    // Empties the lists before the redraw, so that the previous patient's records do not appear
    // under the new admission while its own are on the way. Pre-authorisations and history are
    // emptied by their own loads instead.
    for (JsonList* l : {&_nursingNotes, &_labOrders, &_radOrders, &_prescriptions, &_fluids,
                        &_plans, &_administrations})
        l->clear();
    rebuild();
    _loadNotes(js(admission, "id"));
    _loadUrgent(admission);
}

// The common path of the sub-tabs' loads: fetch, check that the asked admission is still open,
// hand the answer to apply, redraw. If A is opened and then B before A's answer arrives,
// _isOpen(A) is false and the answer is dropped. The tab is not checked, so an answer still fills
// its list after a tab change. Parameters are taken by value because the coroutine outlives the
// call that started it.
QCoro::Task<bool> InpatientScreen::_subLoad(QString asked, QString path,
                                            std::function<void(const Json&)> apply) {
    // Turns null if the screen is destroyed while the request is running. It has to be tested
    // after the wait and before any member is touched.
    QPointer<InpatientScreen> self(this);
    Json got;
    // The answer is written into got, a local of this coroutine. That holds because the coroutine
    // stays suspended here, with its locals alive, until attempt is finished.
    Action fetch = [this, path, &got]() -> QCoro::Task<> { got = co_await call("GET", path); };
    // A failure is the open admission's only: a late one for another stays silent.
    std::function<void(QString)> onError = [this, asked](QString t) {
        if (_isOpen(asked))
            _error = t;
    };
    const bool ok = co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self)
        co_return false;
    // A successful answer also clears an earlier error, but an answer for another admission leaves
    // both the lists and the error alone.
    if (ok && _isOpen(asked)) {
        apply(got);
        _error.reset();
    }
    // The redraw follows a failure too, since onError may have set a new error text.
    rebuild();
    co_return ok&& _isOpen(asked);
}

// Selects a sub-tab and fetches its data afresh on each press, even when the tab is already
// showing. The ids must match those in the tab list of _admissionPage and in _subCard.
void InpatientScreen::_pressTab(const QString& id) {
    if (!_open)
        return;
    // A copy, because the redraw and the loads started below should work from the admission as it
    // was when the tab was pressed.
    const Json a = *_open;
    const QString aid = js(a, "id");
    const QString visit = js(a, "visitId");
    // The tab is switched and drawn before its load starts, so the page reacts at once and shows
    // what is already held.
    _detailTab = id;
    rebuild();
    // Doctor notes hang on the visit, not on the admission. Without a visit the load receives no
    // id and returns at once.
    if (id == "doctor-notes")
        _loadDoctorNotes(visit.isEmpty() ? std::nullopt : std::optional<QString>(visit));
    else if (id == "notes")
        _loadNotes(aid);
    else if (id == "mar")
        _loadMar(aid);
    else if (id == "care-plans")
        _loadPlans(aid);
    else if (id == "fluid")
        _loadFluid(aid);
    else if (id == "preauth")
        _loadPre(aid);
    else if (id == "ipd-history")
        _loadHistory(aid);
    else if (id == "charges") {
        // This tab draws on two separate answers, so both loads are started. Each redraws the page
        // when it is done.
        _loadCharges(aid);
        _loadBill(aid);
    } else if (!visit.isEmpty() && id == "lab")
        _loadVisitList("lab-orders", visit);
    else if (!visit.isEmpty() && id == "radiology")
        _loadVisitList("radiology-orders", visit);
    else if (!visit.isEmpty() && id == "prescriptions")
        _loadVisitList("prescriptions", visit);
}

// Builds the whole page anew from the admission and the screen's members. The widgets keep nothing
// between redraws; what must survive one, such as the chosen tab, is held in the screen.
QWidget* InpatientScreen::_admissionPage(const Json& a) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    const bool admitted = js(a, "status") == QStringLiteral("ADMITTED");
    const bool hasVisit = !js(a, "visitId").isEmpty();

    auto* head = new QHBoxLayout;
    auto* back = btn("Back",
                     [this] {
                         // Closing the admission first makes _isOpen false, so answers still on
                         // their way for it are dropped instead of filling the lists emptied here.
                         _open.reset();
                         _nursingNotes.clear();
                         _doctorNotes.clear();
                         _charges.clear();
                         _bill.reset();
                         rebuild();
                     },
                     {.icon = "go-previous"});
    back->setObjectName("admissionBack");
    head->addWidget(back);
    head->addWidget(txt("Admission Details", {}, "font-size:18px;font-weight:600"));
    auto* badge = webBadge(statusWord(js(a, "status")),
                           admitted ? BadgeOptions{QColor("#0F172A"), QColor("white"), false}
                                    : BadgeOptions{QColor("#F3F4F6"), QColor("#111827"), false});
    badge->setObjectName("admissionStatus");
    head->addWidget(badge);
    head->addStretch();
    col->addLayout(head);

    // Facts beside the running charges.
    auto* facts = new QWidget;
    auto* fl = new QVBoxLayout(facts);
    fl->addWidget(heading("Admission Info"));
    // The label doubles as the object name, with its trailing space removed: "Ward: " is found as
    // "fact:Ward:".
    const auto fact = [&](const QString& k, const QString& v) {
        fl->addWidget(txt(k + v, "fact:" + k.trimmed()));
    };
    if (!js(a, "patientName").isEmpty() || !js(a, "patientCode").isEmpty())
        fl->addWidget(txt(js(a, "patientName") + (js(a, "patientCode").isEmpty()
                                                      ? QString()
                                                      : "  (" + js(a, "patientCode") + ")"),
                          "fact:patient", "font-weight:600"));
    // The ward's name is looked for in three places: on the admission, then in the loaded ward
    // list by id, and finally the bare id is shown so that the line is not blank.
    QString ward = js(a, "wardName");
    if (ward.isEmpty()) {
        for (const Json& w : _wards)
            if (js(w, "id") == js(a, "wardId")) {
                ward = js(w, "name");
                break;
            }
        if (ward.isEmpty())
            ward = js(a, "wardId");
    }
    fact("Ward: ", ward);
    // The type is looked up apart from the name, since the name may come from the admission itself
    // and end the search above. It stays empty while the ward is not in the list.
    QString wardType;
    for (const Json& w : _wards)
        if (js(w, "id") == js(a, "wardId"))
            wardType = js(w, "wardType");
    // otherSexWard gives the warning's text, and an empty text means that there is nothing to warn
    // about.
    if (const QString why = otherSexWard(js(a, "gender"), ward, wardType); !why.isEmpty())
        fl->addWidget(txt(why, "otherSexWard", "color:#B45309;font-weight:600"));
    fact("Bed: ", js(a, "bedNumber").isEmpty() ? js(a, "bedId") : js(a, "bedNumber"));
    fact("Admitted: ", dtText(jv(a, "admissionDate")));
    if (!js(a, "doctorName").isEmpty())
        fact("Admitting Doctor: ", js(a, "doctorName"));
    // "NA" is treated like no diagnosis, so the line is left out rather than showing a filler.
    if (!js(a, "diagnosis").isEmpty() && js(a, "diagnosis") != QStringLiteral("NA"))
        fact("Diagnosis: ", js(a, "diagnosis"));
    // A rate of zero still gets its "Daily Rate" line, as that depends on the value being present.
    // The charges box further down needs a rate above zero.
    const double rate = jn(jv(a, "dailyRate"));
    if (!jv(a, "dailyRate").is_null())
        fact("Daily Rate: ", thousands(rate) + " UGX/day");
    auto* row = new QHBoxLayout;
    row->addWidget(webCard(facts), 1);
    if (rate > 0) {
        // The running charge is days times rate, worked out for display at each redraw: 3 days at
        // 50,000 show as UGX 150,000. It is not stored or sent from here.
        const long long d = stayDays(a, QDateTime::currentDateTimeUtc());
        auto* charges = new QWidget;
        auto* cl = new QVBoxLayout(charges);
        cl->addWidget(heading("Running Ward Charges"));
        cl->addWidget(txt(QStringLiteral("%1 day%2 admitted").arg(d).arg(d == 1 ? "" : "s")));
        cl->addWidget(txt("Rate: UGX " + thousands(rate) + " / day"));
        cl->addWidget(txt("UGX " + thousands(static_cast<double>(d) * rate), "runningCharges",
                          "font-size:20px;font-weight:700"));
        if (admitted)
            cl->addWidget(txt("Accruing daily until discharge"));
        row->addWidget(boxed(charges, "#FFFBEB", "#FDE68A", "runningBox"), 1);
    }
    col->addLayout(row);

    // Both conditions are needed: the patient is still admitted and the user's role may care for a
    // stay. After discharge the whole block of actions disappears while the tabs remain.
    if (admitted && _cares()) {
        auto* actions = new QWidget;
        auto* al = new QVBoxLayout(actions);
        al->addWidget(heading("Clinical Actions"));
        auto* first = new FlowLayout;
        // Adds one button to either row and names it after its label. It captures by reference,
        // which is fine as it is used just while the page is being built.
        const auto action = [&](QLayout* l, const QString& label, std::function<void()> fn,
                                BtnOptions o = {}) {
            auto* b = btn(label, std::move(fn), std::move(o));
            b->setObjectName("action:" + label);
            l->addWidget(b);
        };
        // The press switches the tab first, which starts the load of the orders, and then asks for
        // the catalogue.
        action(first, "Lab Order",
               [this] {
                   _pressTab("lab");
                   _loadLabCat();
               },
               {.color = QColor("#7C3AED"), .icon = "applications-science"});
        action(first, "Radiology",
               [this] {
                   _pressTab("radiology");
                   _loadRadCat();
               },
               {.color = QColor("#0891B2"), .icon = "camera-photo"});
        action(first, "Prescribe Drug",
               [this] {
                   _pressTab("prescriptions");
                   _prescribe();
               },
               {.color = QColor("#16A34A"), .icon = "list-add"});
        action(first, "Monitoring", [this] { _pressTab("fluid"); },
               {.color = QColor("#0891B2"), .icon = "weather-showers"});
        action(first, "Doctor Notes", [this] { _pressTab("doctor-notes"); },
               {.primary = true, .icon = "document-edit"});
        // This button and the two after it share one dialog; the code passed in tells which kind
        // of charge is being added.
        action(first, "Add Consumable", [this] { _addChargeDialog("CONSUMABLE"); },
               {.color = QColor("#C2410C"), .icon = "list-add"});
        action(first, "Extra Charge", [this] { _addChargeDialog("OTHER"); },
               {.color = QColor("#047857"), .icon = "list-add"});
        action(first, "Procedure", [this] { _addChargeDialog("PROCEDURE"); },
               {.color = QColor("#1D4ED8"), .icon = "list-add"});
        al->addLayout(first);
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        al->addWidget(line);
        auto* second = new QHBoxLayout;
        action(second, "Nursing Note", [this] { _addNursingNote(); }, {.icon = "list-add"});
        action(second, "Transfer", [this] { _transfer(); }, {.icon = "go-next"});
        action(second, "Discharge", [this] { _discharge(); },
               {.danger = true, .icon = "system-log-out"});
        // The urgent flag is offered just for an admission with a visit, as the pharmacy's records
        // on this page are fetched by visit.
        if (hasVisit) {
            const QString label = _pharmacyUrgent ? QStringLiteral("Urgent (remove)")
                                                  : QStringLiteral("Mark Pharmacy Urgent");
            // While a toggle is running the handler stays empty, so a second press cannot start
            // another one that undoes the first. The admission is captured by value because the
            // reference passed to this function does not outlast the redraw.
            std::function<void()> toggle;
            if (!_urgentBusy)
                toggle = [this, a] { _toggleUrgent(a); };
            auto* urgent = btn(label, toggle,
                               {.color = QColor(_pharmacyUrgent ? "#DC2626" : "#D97706"),
                                .icon = "emblem-important"});
            urgent->setObjectName("urgentFlag");
            second->addWidget(urgent);
        }
        second->addStretch();
        al->addLayout(second);
        col->addWidget(webCard(actions));
    }

    // Each entry is an id and its label, in display order. An id added here also needs a branch in
    // _pressTab for its load and one in _subCard for its card.
    static const QList<QPair<QString, QString>> tabs = {{"doctor-notes", "Doctor Notes"},
                                                        {"notes", "Nursing"},
                                                        {"lab", "Lab"},
                                                        {"radiology", "Radiology"},
                                                        {"prescriptions", "Pharmacy"},
                                                        {"mar", "MAR"},
                                                        {"care-plans", "Care Plans"},
                                                        {"fluid", "Monitoring"},
                                                        {"charges", "Charges & Bill"},
                                                        {"preauth", "Pre-authorisation"},
                                                        {"ipd-history", "IPD History"}};
    auto* bar = new FlowLayout;
    for (const auto& [id, label] : tabs) {
        // The kit's button keeps "&" as written.
        auto* b = btn(label, [this, id = id] { _pressTab(id); }, {.primary = _detailTab == id});
        b->setObjectName("subTab:" + id);
        bar->addWidget(b);
    }
    col->addLayout(bar);
    // _subCard gives null for an id it does not know, and the page then ends with the bar of tabs.
    if (QWidget* card = _subCard(a))
        col->addWidget(webCard(card));
    return box;
}

// Picks the card of the chosen tab. Cards that receive the flag offer their changes by it. The
// others receive the admission, or nothing, and decide for themselves.
QWidget* InpatientScreen::_subCard(const Json& a) {
    // The cards offer their changes only to the roles that keep a stay.
    const bool admitted = js(a, "status") == QStringLiteral("ADMITTED") && _cares();
    if (_detailTab == "doctor-notes")
        return _doctorNotesCard(a);
    if (_detailTab == "notes")
        return _nursingCard();
    if (_detailTab == "mar")
        return _marCard(admitted);
    if (_detailTab == "care-plans")
        return _plansCard(admitted);
    if (_detailTab == "fluid")
        return _fluidCard(admitted);
    if (_detailTab == "preauth")
        return _preCard(a);
    if (_detailTab == "ipd-history")
        return _historyCard(a);
    if (_detailTab == "lab")
        return _labCard(a);
    if (_detailTab == "radiology")
        return _radCard(a);
    if (_detailTab == "prescriptions")
        return _rxCard(a);
    if (_detailTab == "charges")
        return _chargesCard(a, admitted);
    return nullptr;
}

// ---- Doctor and nursing notes ----

QCoro::Task<> InpatientScreen::_loadDoctorNotes(std::optional<QString> visitId) {
    // An admission without a visit has nowhere to fetch doctor notes from, so the list is left as
    // it is and no request is sent.
    if (!visitId)
        co_return;
    // The notes belong to the open admission only while it is still the one of that visit.
    const QString asked = _open && js(*_open, "visitId") == *visitId ? js(*_open, "id") : QString();
    std::function<void(const Json&)> apply = [this](const Json& r) { _doctorNotes = rows(r); };
    // If the visit is no longer the open admission's, asked is empty and matches no admission that
    // has an id. The answer is then discarded by _subLoad.
    co_await _subLoad(asked, "/api/visits/" + pathSegment(*visitId) + "/clinical-notes",
                      std::move(apply));
}

QCoro::Task<> InpatientScreen::_loadNotes(QString admissionId) {
    std::function<void(const Json&)> apply = [this](const Json& r) { _nursingNotes = rows(r); };
    co_await _subLoad(admissionId, "/api/nursing-notes?admission_id=" + queryValue(admissionId),
                      std::move(apply));
}

// The add button depends on a linked visit and on a role that writes doctor notes. The status of
// the stay is not part of the test, so a note can still be added after discharge.
QWidget* InpatientScreen::_doctorNotesCard(const Json& a) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    const bool hasVisit = !js(a, "visitId").isEmpty();
    QPushButton* add = nullptr;
    if (hasVisit && inpatient::writesDoctorNotes(role)) {
        add = btn("Add Note", [this] { _addDoctorNote(); }, {.primary = true, .icon = "list-add"});
        add->setObjectName("addDoctorNote");
    }
    col->addWidget(
        cardHead(QStringLiteral("Doctor Notes (%1)").arg(_doctorNotes.size()), add, "cardTitle"));
    // This return comes before the list is read, so the reason for the missing notes is given
    // instead of "No doctor notes yet".
    if (!hasVisit) {
        col->addWidget(center("No visit linked to this admission. Doctor notes require a linked "
                              "visit."));
        return box;
    }
    if (_doctorNotes.isEmpty()) {
        col->addWidget(emptyState("No doctor notes yet",
                                  "Use \"Add Note\" to record clinical progress notes."));
        return box;
    }
    // One box for each note, in the order the service sent them. Author and complaint are skipped
    // when empty, and assessment and plan when null.
    for (const Json& n : _doctorNotes) {
        auto* inner = new QWidget;
        auto* il = new QVBoxLayout(inner);
        auto* top = new QHBoxLayout;
        top->addWidget(
            webBadge(noteTypeWord(js(n, "noteType").isEmpty() ? "PROGRESS" : js(n, "noteType")),
                     BadgeOptions{QColor("#DBEAFE"), QColor("#1D4ED8"), false}));
        if (!js(n, "authorName").isEmpty())
            top->addWidget(
                txt(doctorName(js(n, "authorName")), {}, "font-weight:600;font-size:12px"));
        top->addStretch();
        top->addWidget(muted(timeOf(n)));
        il->addLayout(top);
        if (!js(n, "complaint").isEmpty())
            il->addWidget(
                txt("Complaint: " + js(n, "complaint"), {}, "color:#64748B;font-style:italic"));
        il->addWidget(txt(js(n, "content")));
        if (!jv(n, "assessment").is_null())
            il->addWidget(boxed(txt("Assessment: " + js(n, "assessment")), "#FFFBEB", "#FDE68A"));
        if (!jv(n, "plan").is_null())
            il->addWidget(boxed(txt("Plan: " + js(n, "plan")), "#F0FDF4", "#BBF7D0"));
        col->addWidget(boxed(inner));
    }
    return box;
}

// A list to read and nothing more: new notes are written through the "Nursing Note" button among
// the clinical actions, which reloads this list afterwards.
QWidget* InpatientScreen::_nursingCard() {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->addWidget(cardHead(QStringLiteral("Nursing Notes (%1)").arg(_nursingNotes.size()), nullptr,
                            "cardTitle"));
    if (_nursingNotes.isEmpty()) {
        col->addWidget(center("No nursing notes yet"));
        return box;
    }
    for (const Json& n : _nursingNotes) {
        auto* inner = new QWidget;
        auto* il = new QVBoxLayout(inner);
        auto* top = new QHBoxLayout;
        top->addWidget(
            webBadge(noteTypeWord(js(n, "noteType").isEmpty() ? "GENERAL" : js(n, "noteType"))));
        top->addStretch();
        top->addWidget(muted(timeOf(n)));
        il->addLayout(top);
        il->addWidget(txt(js(n, "content")));
        if (!js(n, "authorName").isEmpty())
            il->addWidget(muted("— " + js(n, "authorName")));
        col->addWidget(boxed(inner));
    }
    return box;
}

// Runs the dialog, posts the note and reloads the list. The fields live in this coroutine, and the
// builder and the save action hold references to them, which stay valid because the coroutine
// waits until the dialog is done.
QCoro::Task<> InpatientScreen::_addDoctorNote() {
    QPointer<InpatientScreen> self(this);
    if (!_open || js(*_open, "visitId").isEmpty())
        co_return;
    // Taken before the dialog opens, so the note goes to the visit it was started for even if
    // another admission is open by the time it is saved.
    const QString visit = js(*_open, "visitId");
    QString type = QStringLiteral("PROGRESS");
    TextController note, assessment, plan;
    // The builder can run again whenever again() is called. What the user has entered is therefore
    // kept outside it, in the controllers and in type, or each redraw would reset the form.
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(lbl("Note Type"));
        auto* t = dd(type, kDoctorTypes, [&](QString v) {
            if (!v.isEmpty())
                type = v;
        });
        t->setObjectName("noteType");
        l->addWidget(t);
        l->addWidget(lbl("Note *"));
        // Each keystroke calls again(), so that the enabled test is made anew for the save button.
        // The assessment and plan fields need no such call, as they do not affect that test.
        QWidget* n = tf(note, {.lines = 3, .onChanged = [again](QString) { again(); }});
        n->setObjectName("noteText");
        l->addWidget(n);
        l->addWidget(lbl("Assessment"));
        QWidget* as = tf(assessment, {.lines = 2});
        as->setObjectName("noteAssessment");
        l->addWidget(as);
        l->addWidget(lbl("Plan"));
        QWidget* p = tf(plan, {.lines = 2});
        p->setObjectName("notePlan");
        l->addWidget(p);
        return w;
    };
    Action save = [this, &visit, &type, &note, &assessment, &plan]() -> QCoro::Task<> {
        const Json body = [&] {
            return Json{{"noteType", type.toStdString()},
                        {"content", note.text().toStdString()},
                        {"assessment", assessment.text().toStdString()},
                        {"plan", plan.text().toStdString()}};
        }();
        co_await call("POST", "/api/visits/" + pathSegment(visit) + "/clinical-notes", body);
    };
    // Spaces alone do not count as a note. The trimming is for the test; the content is sent as
    // typed.
    DialogOptions o{.enabled = [&] { return !note.text().trimmed().isEmpty(); }, .width = 480};
    const bool saved =
        co_await dialog("Add Doctor Note", std::move(build), "Save Note", std::move(save), o);
    // The screen may have been destroyed while the dialog was open, so self is checked before the
    // message and the reload.
    if (!saved || !self)
        co_return;
    toast("Doctor note saved");
    co_await _loadDoctorNotes(visit);
}

// Works like _addDoctorNote, but posts against the admission, so no visit is needed.
QCoro::Task<> InpatientScreen::_addNursingNote() {
    QPointer<InpatientScreen> self(this);
    if (!_open)
        co_return;
    // The whole admission is copied, because the save and the final reload must use the one the
    // dialog was opened for.
    const Json a = *_open;
    QString type = QStringLiteral("GENERAL");
    TextController note;
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(lbl("Note Type"));
        auto* t = dd(type, kNursingTypes, [&](QString v) {
            if (!v.isEmpty())
                type = v;
        });
        t->setObjectName("noteType");
        l->addWidget(t);
        l->addWidget(lbl("Note"));
        QWidget* n = tf(note, {.lines = 4, .onChanged = [again](QString) { again(); }});
        n->setObjectName("noteText");
        l->addWidget(n);
        return w;
    };
    Action save = [this, &a, &type, &note]() -> QCoro::Task<> {
        const Json body = [&] {
            return Json{{"admissionId", jv(a, "id")},
                        {"noteType", type.toStdString()},
                        {"content", note.text().toStdString()}};
        }();
        co_await call("POST", "/api/nursing-notes", body);
    };
    // The save button stays disabled until the note holds something other than spaces.
    DialogOptions o{.enabled = [&] { return !note.text().trimmed().isEmpty(); }, .width = 480};
    const bool saved =
        co_await dialog("Add Nursing Note", std::move(build), "Save Note", std::move(save), o);
    if (!saved || !self)
        co_return;
    toast("Note added");
    co_await _loadNotes(js(a, "id"));
}

// ---- Fluid balance ----

QCoro::Task<> InpatientScreen::_loadFluid(QString admissionId) {
    // The entries are fetched for one day, _fluidDate. The totals on the card are therefore those
    // of the chosen day and not of the whole stay.
    std::function<void(const Json&)> apply = [this](const Json& r) { _fluids = rows(r); };
    co_await _subLoad(admissionId,
                      "/api/fluid-balance?admission_id=" + queryValue(admissionId) +
                          "&date=" + queryValue(_fluidDate),
                      std::move(apply));
}

// Sums the day's entries into intake and output, shows the two with their difference, and lists
// the entries below. The date can be changed after discharge too; adding an entry needs the flag.
QWidget* InpatientScreen::_fluidCard(bool admitted) {
    long long intake = 0, output = 0;
    // The conditional picks which of the two totals is added to. Everything that is not INTAKE
    // counts as output, and wholeOf makes a missing volume 0.
    for (const Json& e : _fluids)
        (js(e, "entryType") == QStringLiteral("INTAKE") ? intake : output) +=
            wholeOf(jv(e, "volumeMl"));
    const long long net = intake - output;
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    auto* tools = new QWidget;
    auto* tl = new QHBoxLayout(tools);
    tl->setContentsMargins(0, 0, 0, 0);
    auto* day = btn(dayDateOf(_fluidDate), [this] { _pickFluidDate(); });
    day->setObjectName("fluidDate");
    tl->addWidget(day);
    if (admitted) {
        auto* add =
            btn("Add Entry", [this] { _newFluid(); }, {.primary = true, .icon = "list-add"});
        add->setObjectName("addFluid");
        tl->addWidget(add);
    }
    col->addWidget(cardHead("Fluid Balance", tools, "cardTitle"));
    auto* stats = new QHBoxLayout;
    const auto statBox = [&](const QString& label, const QString& value, const QString& bg,
                             const QString& border, const QString& fg, const QString& name) {
        auto* v = txt(value, name, "font-size:18px;font-weight:700;color:" + fg);
        stats->addWidget(boxed(column({muted(label), v}), bg, border, name + "Box"), 1);
    };
    statBox("Total Intake", QString::number(intake) + " mL", "#EFF6FF", "#BFDBFE", "#1D4ED8",
            "fluidIntake");
    statBox("Total Output", QString::number(output) + " mL", "#FFF7ED", "#FED7AA", "#C2410C",
            "fluidOutput");
    // A difference of more than 1000 mL either way turns the box red; exactly 1000 does not. The
    // figure's own colour follows the sign alone, so +1200 is a green figure in a red box and
    // -1200 a red one.
    const bool wide = std::llabs(net) > 1000;
    // The plus is added by hand, since a number carries a sign of its own just when negative. A
    // balanced day reads "+0 mL".
    statBox("Net Balance", (net >= 0 ? "+" : "") + QString::number(net) + " mL",
            wide ? "#FEF2F2" : "#F0FDF4", wide ? "#FECACA" : "#BBF7D0",
            net < 0 ? "#B91C1C" : "#15803D", "fluidNet");
    col->addLayout(stats);
    if (_fluids.isEmpty()) {
        col->addWidget(emptyState("No fluid entries for this date",
                                  "Use \"Add Entry\" to record intake and output."));
        return box;
    }
    QList<CellRow> lines;
    for (const Json& e : _fluids) {
        const bool in = js(e, "entryType") == QStringLiteral("INTAKE");
        const QString t = dtText(jv(e, "recordedAt"));
        // The date is already in the card's head, so just the part after the comma is shown: "03
        // Jul 2025, 09:05" becomes "09:05". The dash for a missing time has no comma and would
        // come out empty, hence the test.
        lines.append({cell(t == "—" ? t : t.section(", ", 1)),
                      webBadge(codeWords(js(e, "entryType")),
                               in ? BadgeOptions{QColor("#DBEAFE"), QColor("#1D4ED8"), false}
                                  : BadgeOptions{QColor("#FFEDD5"), QColor("#C2410C"), false}),
                      cell(orDash(codeWords(js(e, "category")))), cell(js(e, "volumeMl") + " mL"),
                      cell(orDash(js(e, "notes")), {.c = QColor("#64748B")})});
    }
    col->addWidget(table({"Time", "Type", "Category", "Volume", "Notes"}, lines, {1, 1, 1, 1, 3}));
    return box;
}

// Changes the day and reloads. The screen is checked after the picker closes, and a cancelled
// picker leaves the day as it was.
QCoro::Task<> InpatientScreen::_pickFluidDate() {
    QPointer<InpatientScreen> self(this);
    // If the stored text is not a valid date, the picker starts at today instead.
    QDate initial = QDate::fromString(_fluidDate, Qt::ISODate);
    if (!initial.isValid())
        initial = QDate::currentDate();
    // The choice runs from the year 2000 up to and including tomorrow.
    const auto picked =
        co_await Pickers::date(this, initial, QDate(2000, 1, 1), QDate::currentDate().addDays(1));
    if (!self || !picked)
        co_return;
    // Kept as ISO text, the form that _loadFluid puts into its query and that the parse above
    // expects.
    _fluidDate = picked->toString(Qt::ISODate);
    // The redraw puts the new date on the button at once; the entries follow when the load
    // answers.
    rebuild();
    // The admission may have been closed while the picker was open, in which case there is nothing
    // to load.
    if (_open)
        co_await _loadFluid(js(*_open, "id"));
}

QCoro::Task<> InpatientScreen::_newFluid() {
    QPointer<InpatientScreen> self(this);
    if (!_open)
        co_return;
    const Json a = *_open;
    // The two starting values belong together: ORAL is the first category of INTAKE. If one
    // changes, the other must still be in its list.
    QString type = QStringLiteral("INTAKE"), category = QStringLiteral("ORAL");
    TextController volume, notes;
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(lbl("Type *"));
        // A change of type replaces the category, because the two lists differ: from INTAKE with
        // NG_TUBE to OUTPUT the category becomes URINE. Reporting the same type again does
        // nothing, so the chosen category is kept and no needless redraw is started.
        auto* t = dd(type, {{"INTAKE", "Intake"}, {"OUTPUT", "Output"}}, [&, again](QString v) {
            if (v.isEmpty() || v == type)
                return;
            type = v;
            category = categories(v).first().first;
            again();
        });
        t->setObjectName("fluidType");
        l->addWidget(t);
        l->addWidget(lbl("Category"));
        // The list is made from the current type on each run of the builder, which is why the
        // type's handler has to call again().
        auto* c = dd(category, categories(type), [&](QString v) {
            if (!v.isEmpty())
                category = v;
        });
        c->setObjectName("fluidCategory");
        l->addWidget(c);
        l->addWidget(lbl("Volume (mL) *"));
        QWidget* v =
            tf(volume,
               {.hint = "e.g. 250", .number = true, .onChanged = [again](QString) { again(); }});
        v->setObjectName("fluidVolume");
        l->addWidget(v);
        l->addWidget(lbl("Notes"));
        QWidget* n = tf(notes, {.lines = 2});
        n->setObjectName("fluidNotes");
        l->addWidget(n);
        return w;
    };
    Action save = [this, &a, &type, &category, &volume, &notes]() -> QCoro::Task<> {
        // The body is put together when the user saves, so it holds the final values. An empty
        // note goes out as null.
        const Json body = [&] {
            return Json{{"admissionId", jv(a, "id")},
                        {"patientId", jv(a, "patientId")},
                        {"siteId", _siteId.toStdString()},
                        {"entryType", type.toStdString()},
                        {"category", category.toStdString()},
                        {"volumeMl", volume.text().trimmed().toLongLong()},
                        {"notes", textOrNull(notes.text())}};
        }();
        co_await call("POST", "/api/fluid-balance", body);
    };
    // Because the button is enabled just for a whole number of at least 1, the conversion in the
    // save needs no check of its own.
    DialogOptions o{.enabled = [&] { return wholeVolume(volume.text()); }, .width = 480};
    const bool saved =
        co_await dialog("Record Fluid Entry", std::move(build), "Record", std::move(save), o);
    if (!saved || !self)
        co_return;
    toast("Fluid entry recorded");
    co_await _loadFluid(js(a, "id"));
}

// ---- Care plans ----

QCoro::Task<> InpatientScreen::_loadPlans(QString admissionId) {
    std::function<void(const Json&)> apply = [this](const Json& r) { _plans = rows(r); };
    co_await _subLoad(admissionId,
                      "/api/nursing-care-plans?admission_id=" + queryValue(admissionId),
                      std::move(apply));
}

// Shows the plans with their status and, for an active one, the buttons that end it.
QWidget* InpatientScreen::_plansCard(bool admitted) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    QPushButton* add = nullptr;
    if (admitted) {
        add = btn("New Care Plan", [this] { _newPlan(); }, {.primary = true, .icon = "list-add"});
        add->setObjectName("newPlan");
    }
    col->addWidget(
        cardHead(QStringLiteral("Nursing Care Plans (%1)").arg(_plans.size()), add, "cardTitle"));
    if (_plans.isEmpty()) {
        col->addWidget(emptyState("No care plans yet", "Use \"New Care Plan\" to define problems, "
                                                       "goals, and interventions"));
        return box;
    }
    for (const Json& p : _plans) {
        auto* inner = new QWidget;
        auto* il = new QVBoxLayout(inner);
        auto* top = new QHBoxLayout;
        top->addWidget(statusPill(js(p, "status")));
        top->addStretch();
        top->addWidget(muted(dateText(jv(p, "createdAt"))));
        il->addLayout(top);
        il->addWidget(txt("Problem: " + js(p, "problem"), "planProblem"));
        il->addWidget(txt("Goal: " + js(p, "goal")));
        if (!js(p, "interventions").isEmpty())
            il->addWidget(txt("Interventions: " + js(p, "interventions")));
        if (!jv(p, "evaluationDate").is_null())
            il->addWidget(muted("Evaluate by: " + dateText(jv(p, "evaluationDate"))));
        if (!jv(p, "evaluationNotes").is_null())
            il->addWidget(txt("Evaluation: " + js(p, "evaluationNotes"), {}, "font-size:12px"));
        // Just an ACTIVE plan can be changed. Once it is achieved, revised or discontinued it
        // offers no buttons, so there is no way back from this card.
        if (admitted && js(p, "status") == QStringLiteral("ACTIVE")) {
            auto* acts = new QHBoxLayout;
            for (const auto& [label, status] :
                 QList<QPair<QString, QString>>{{"Achieved", "ACHIEVED"},
                                                {"Revised", "REVISED"},
                                                {"Discontinue", "DISCONTINUED"}}) {
                BtnOptions o;
                if (status == "DISCONTINUED")
                    o.color = QColor("#DC2626");
                // The handler holds its own copy of the plan, since a reload replaces _plans while
                // the button may still be there.
                auto* b = btn(
                    label, [this, p, status = status] { _planStatus(p, status); }, o);
                b->setObjectName("plan" + label + ":" + js(p, "problem"));
                acts->addWidget(b);
            }
            acts->addStretch();
            il->addLayout(acts);
        }
        col->addWidget(boxed(inner));
    }
    return box;
}

// Sends the new status and reloads the plans as one action under run. The arguments are copies
// because the button and its list may be gone before the request ends.
QCoro::Task<> InpatientScreen::_planStatus(Json plan, QString status) {
    // The id comes from the plan and not from the open admission. If the user has moved on
    // meanwhile, the reload asks for the plan's own admission and _subLoad drops the answer.
    const QString aid = js(plan, "admissionId");
    const QString okText = "Care plan " + status.toLower();
    Action act = [this, self = QPointer<InpatientScreen>(this), plan, status,
                  aid]() -> QCoro::Task<> {
        const Json body = [&] { return Json{{"status", status.toStdString()}}; }();
        co_await call("PATCH", "/api/nursing-care-plans/" + pathSegment(js(plan, "id")), body);
        // The reload touches the screen, so it is skipped if the screen was destroyed while the
        // request was running.
        if (!self)
            co_return;
        co_await _loadPlans(aid);
    };
    co_await run(std::move(act), okText);
}

// A new plan is posted as ACTIVE, which is the status that gives it its buttons on the card.
QCoro::Task<> InpatientScreen::_newPlan() {
    QPointer<InpatientScreen> self(this);
    if (!_open)
        co_return;
    const Json a = *_open;
    TextController problem, goal, interventions, evaluation;
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        // Shared by the two required fields, whose text decides whether the plan can be created.
        // The interventions field goes without it.
        const auto changed = [again](QString) { again(); };
        l->addWidget(lbl("Nursing Problem *"));
        QWidget* p = tf(problem, {.hint = "e.g. Risk of infection related to surgical wound",
                                  .lines = 2,
                                  .onChanged = changed});
        p->setObjectName("planProblem");
        l->addWidget(p);
        l->addWidget(lbl("Goal *"));
        QWidget* g = tf(goal, {.hint = "e.g. Patient will remain free of infection during "
                                       "hospital stay",
                               .lines = 2,
                               .onChanged = changed});
        g->setObjectName("planGoal");
        l->addWidget(g);
        l->addWidget(lbl("Interventions"));
        QWidget* i = tf(interventions, {.hint = "e.g. Monitor vitals Q4H, wound care BID, hand "
                                                "hygiene",
                                        .lines = 3});
        i->setObjectName("planInterventions");
        l->addWidget(i);
        l->addWidget(lbl("Evaluation Date"));
        // The button's label is worked out when the builder runs, so picking a date has to end
        // with again() or the button would go on showing "Pick a date".
        auto* pick =
            btn(evaluation.text().isEmpty() ? "Pick a date" : pickedText(evaluation.text()),
                [this, &evaluation, again] { pickIntoThen(this, evaluation, again); },
                {.icon = "view-calendar"});
        pick->setObjectName("planEvaluation");
        l->addWidget(pick);
        return w;
    };
    Action save = [this, &a, &problem, &goal, &interventions, &evaluation]() -> QCoro::Task<> {
        // The evaluation date is optional and goes out as null when none was picked; _plansCard
        // then leaves out its line.
        const Json body = [&] {
            return Json{{"admissionId", jv(a, "id")},
                        {"patientId", jv(a, "patientId")},
                        {"siteId", _siteId.toStdString()},
                        {"problem", problem.text().toStdString()},
                        {"goal", goal.text().toStdString()},
                        {"interventions", interventions.text().toStdString()},
                        {"evaluationDate", textOrNull(evaluation.text())},
                        {"status", "ACTIVE"}};
        }();
        co_await call("POST", "/api/nursing-care-plans", body);
    };
    DialogOptions o{
        .enabled =
            [&] { return !problem.text().trimmed().isEmpty() && !goal.text().trimmed().isEmpty(); },
        .width = 480};
    const bool saved = co_await dialog("New Nursing Care Plan", std::move(build), "Create Plan",
                                       std::move(save), o);
    if (!saved || !self)
        co_return;
    toast("Care plan created");
    co_await _loadPlans(js(a, "id"));
}

// ---- Medication administration record ----

QCoro::Task<> InpatientScreen::_loadMar(QString admissionId) {
    std::function<void(const Json&)> apply = [this](const Json& r) { _administrations = rows(r); };
    co_await _subLoad(admissionId,
                      "/api/medication-administrations?admission_id=" + queryValue(admissionId),
                      std::move(apply));
}

// Shows the scheduled doses in a list and, below it, the actions for the chosen one. Choosing a
// row refills just that lower part, so the list is not rebuilt and keeps its place.
QWidget* InpatientScreen::_marCard(bool admitted) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    QPushButton* add = nullptr;
    if (admitted) {
        add =
            btn("Schedule Med", [this] { _scheduleMed(); }, {.primary = true, .icon = "list-add"});
        add->setObjectName("scheduleMed");
    }
    col->addWidget(cardHead(
        QStringLiteral("Medication Administration Record (%1)").arg(_administrations.size()), add,
        "cardTitle"));
    if (_administrations.isEmpty()) {
        col->addWidget(
            emptyState("No medications scheduled",
                       "Use \"Schedule Med\" to add a medication administration record"));
        return box;
    }
    // Hundreds of doses: the rows are painted by the list view; the chosen dose's actions show
    // under it.
    const auto cellsOf = [](const Json& e) {
        static const QMap<QString, QPair<QString, QString>> colours = {
            {"SCHEDULED", {"#DBEAFE", "#1D4ED8"}},
            {"GIVEN", {"#DCFCE7", "#15803D"}},
            {"MISSED", {"#FEE2E2", "#B91C1C"}},
            {"HELD", {"#FEF9C3", "#A16207"}},
            {"REFUSED", {"#FFEDD5", "#C2410C"}}};
        const QString status = js(e, "status");
        const auto c = colours.value(status, {"#F3F4F6", "#374151"});
        // The time stays empty unless the dose is GIVEN and has a time; taking the last part after
        // the comma leaves just the clock time.
        QString given;
        if (status == QStringLiteral("GIVEN") && !jv(e, "administeredAt").is_null())
            given = "Given at " + dtText(jv(e, "administeredAt")).section(", ", -1);
        return QList<TableCell>{
            {.text = orDash(js(e, "medicationName"))},
            {.text = orDash(js(e, "dosage"))},
            {.text = routeWord(js(e, "route")), .badge = BadgeOptions{}},
            {.text = dtText(jv(e, "scheduledTime"))},
            {.text = status, .badge = BadgeOptions{QColor(c.first), QColor(c.second), false}},
            {.text = given, .color = QColor("#64748B")}};
    };
    auto* list =
        new ListView(TableColumns{{"Medication", "Dosage", "Route", "Scheduled", "Status", "Given"},
                                  {3, 2, 1, 2, 2, 3}},
                     cellsOf, QString());
    list->setObjectName(QStringLiteral("marTable"));
    list->setRecords(_administrations);
    // Grows with the number of rows but stays between 120 and 640: one dose gives 88 and is raised
    // to 120, five give 248, and fifteen give 648 and are cut to 640, from where the list scrolls.
    list->setFixedHeight(std::clamp(48 + 40 * static_cast<int>(_administrations.size()), 120, 640));
    // The dose's id is stored rather than its row number, because a reload may change the order.
    list->onTap = [this](int, const Json& e) {
        _marChosen = js(e, "id");
        _fillMarActions();
    };
    // A redraw makes a new list without a selection, so the row of the remembered dose is looked
    // up again by its id.
    for (int i = 0; i < _administrations.size(); ++i)
        if (js(_administrations[i], "id") == _marChosen)
            list->setCurrentIndex(list->model()->index(i, 0));
    col->addWidget(list);
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("marActions"));
    auto* hl = new QHBoxLayout(host);
    hl->setContentsMargins(0, 0, 0, 0);
    // Must be set before the call below, as _fillMarActions finds the place to fill through this
    // member.
    _marActionsHost = host;
    _fillMarActions();
    col->addWidget(host);
    return box;
}

// Empties the strip under the list and fills it for the chosen dose. It is called for a fresh page
// and after each choice of a row, so it cannot assume that the strip is empty.
void InpatientScreen::_fillMarActions() {
    QWidget* host = _marActionsHost;
    if (!host)
        return;
    auto* al = host->layout();
    // takeAt hands over the layout item, which must be deleted here. Its widget is a separate
    // object and goes later, through the event loop. The stretch at the end is an item without a
    // widget, hence the test.
    while (QLayoutItem* item = al->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Looked up afresh each time, since the remembered id may belong to a dose that is no longer
    // in the list. The hint is then shown in place of the actions.
    const Json* chosen = nullptr;
    for (const Json& e : _administrations)
        if (js(e, "id") == _marChosen)
            chosen = &e;
    if (!chosen) {
        al->addWidget(muted("Choose a dose to mark it given, held or missed."));
        return;
    }
    // A copy, because chosen points into _administrations, which a reload replaces while the
    // buttons are still in use.
    const Json e = *chosen;
    const QString status = js(e, "status");
    al->addWidget(
        txt(orDash(js(e, "medicationName")) + " · " + orDash(js(e, "dosage")), "marChosen"));
    al->addWidget(statusPill(status));
    // A dose can be marked once: after it is given, held or missed its status is no longer
    // SCHEDULED and the buttons are gone. The role is what counts here, and the stay's status is
    // not consulted.
    if (status == QStringLiteral("SCHEDULED") && _cares()) {
        for (const auto& [label, to, colour] :
             QList<std::tuple<QString, QString, QString>>{{"Given", "GIVEN", "#16A34A"},
                                                          {"Held", "HELD", "#CA8A04"},
                                                          {"Missed", "MISSED", "#DC2626"}}) {
            auto* b =
                btn(label, [this, e, to = to] { _medStatus(e, to); }, {.color = QColor(colour)});
            b->setObjectName("dose" + label + ":" + js(e, "medicationName"));
            al->addWidget(b);
        }
    } else if (status == QStringLiteral("GIVEN") && !jv(e, "administeredAt").is_null()) {
        const QString t = dtText(jv(e, "administeredAt"));
        al->addWidget(muted("Given at " + t.section(", ", -1), "givenAt"));
    }
    // addStretch belongs to the box layout and not to the general layout type, so the pointer is
    // cast first. The stretch keeps the buttons to the left.
    if (auto* box = qobject_cast<QHBoxLayout*>(al))
        box->addStretch();
}

// Patches the dose and reloads the record of its own admission. GIVEN also records when and by
// whom; the other statuses send nothing but the status.
QCoro::Task<> InpatientScreen::_medStatus(Json entry, QString status) {
    const QString aid = js(entry, "admissionId");
    Action act = [this, self = QPointer<InpatientScreen>(this), entry, status,
                  aid]() -> QCoro::Task<> {
        Json body = [&] { return Json{{"status", status.toStdString()}}; }();
        // The moment of giving is the moment of the press, sent in UTC. The user comes from the id
        // in the access token and is null when none can be read.
        if (status == QStringLiteral("GIVEN")) {
            body["administeredAt"] =
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
            const std::optional<QString> me = userIdFromToken(api.accessToken);
            body["administeredByUserId"] = me ? Json(me->toStdString()) : Json(nullptr);
        }
        co_await call("PATCH", "/api/medication-administrations/" + pathSegment(js(entry, "id")),
                      body);
        // After the wait the screen may be gone; the dose has been sent by then, so just the
        // reload is skipped.
        if (!self)
            co_return;
        co_await _loadMar(aid);
    };
    const QString okText = "Medication marked as " + status;
    co_await run(std::move(act), okText);
}

// Collects one dose and posts it as SCHEDULED. The medication can be picked from the suggestions
// or typed freely, as what is sent is the text of the field.
QCoro::Task<> InpatientScreen::_scheduleMed() {
    QPointer<InpatientScreen> self(this);
    if (!_open)
        co_return;
    const Json a = *_open;
    TextController med, dosage, frequency, notes;
    // Starts at the present minute, so a dose that is due now needs no pick.
    TextController when(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    QString route = QStringLiteral("ORAL");
    // The drug suggestions; shared with searches that may answer after the dialog closed.
    struct Suggestions {
        // The drugs now offered under the field; empty hides the list.
        JsonList rows;
        // Cleared as soon as the dialog is over. Answers test it before calling again(), which
        // belongs to a dialog that no longer exists by then.
        bool open = true;
        // The latest redraw function, kept here so that an answer arriving between two runs of the
        // builder redraws the dialog as it is now.
        std::function<void()> again;
    };
    auto found = std::make_shared<Suggestions>();
    // found is captured by value, as a shared pointer, while the fields are captured by reference.
    // The searches may outlast this coroutine and must not hold references to its locals.
    DialogBuilder build = [&, found](std::function<void()> again) -> QWidget* {
        found->again = again;
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        const auto changed = [again](QString) { again(); };
        l->addWidget(lbl("Medication *"));
        // One character or none clears the suggestions; from the second on, a search is started at
        // each change. So "a" offers nothing and "am" searches.
        const auto search = [this, found, again](QString t) {
            if (t.size() <= 1) {
                found->rows.clear();
                again();
                return;
            }
            // Redraws at once for the sake of the save button, without waiting for the search. The
            // earlier suggestions stay until the new ones come.
            again();
            _suggestDrugs(t, [found](JsonList rows) {
                if (!found->open)
                    return;
                found->rows = std::move(rows);
                found->again();
            });
        };
        QWidget* m = tf(med, {.hint = "Search medication by name…", .onChanged = search});
        m->setObjectName("marMedication");
        l->addWidget(m);
        if (!found->rows.isEmpty()) {
            auto* inner = new QWidget;
            auto* il = new QVBoxLayout(inner);
            for (const Json& row : found->rows) {
                QString label = js(row, "name");
                if (!jv(row, "sellingPrice").is_null())
                    label += "  UGX " + thousands(jn(jv(row, "sellingPrice")));
                // The row is copied into the handler because the next line but one empties the
                // list it came from. Clearing the list closes the suggestions after the pick.
                auto* b = btn(label, [&med, found, row, again] {
                    med.setText(js(row, "name"));
                    found->rows.clear();
                    again();
                });
                b->setObjectName("marPick:" + js(row, "name"));
                b->setStyleSheet("text-align:left;color:#475569");
                il->addWidget(b);
            }
            auto* scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setWidget(inner);
            scroll->setMaximumHeight(160);
            l->addWidget(scroll);
        }
        l->addWidget(lbl("Dosage *"));
        QWidget* d = tf(dosage, {.hint = "e.g. 500mg", .onChanged = changed});
        d->setObjectName("marDosage");
        l->addWidget(d);
        l->addWidget(lbl("Route"));
        auto* r = dd(route, kRoutes, [&](QString v) {
            if (!v.isEmpty())
                route = v;
        });
        r->setObjectName("marRoute");
        l->addWidget(r);
        l->addWidget(lbl("Frequency"));
        QWidget* f = tf(frequency, {.hint = "e.g. TDS, BD, QID"});
        f->setObjectName("marFrequency");
        l->addWidget(f);
        l->addWidget(lbl("Scheduled Time"));
        // Both the label and the value come from the same text, so the redraw after a pick shows
        // exactly the time that will be read on saving.
        auto* pick =
            btn(pickedText(when.text()),
                [this, &when, again] { pickIntoThen(this, when, again, {.withTime = true}); },
                {.icon = "view-calendar"});
        pick->setObjectName("marTime");
        l->addWidget(pick);
        l->addWidget(lbl("Notes"));
        QWidget* n = tf(notes, {.lines = 2});
        n->setObjectName("marNotes");
        l->addWidget(n);
        return w;
    };
    // Turns the field's text into a time and posts the dose. The first space is replaced by a "T"
    // to make it ISO text, so "2025-07-03 09:05" is parsed as "2025-07-03T09:05".
    Action save = [this, &a, &med, &dosage, &route, &frequency, &when, &notes]() -> QCoro::Task<> {
        QString t = when.text().trimmed();
        t.replace(t.indexOf(QLatin1Char(' ')), t.indexOf(QLatin1Char(' ')) >= 0 ? 1 : 0, "T");
        auto local = parseIsoDateTime(t);
        // A time that cannot be read falls back to the present moment.
        const QDateTime at = local ? *local : QDateTime::currentDateTime();
        // The time is converted to UTC for sending, while frequency and notes become null when
        // left empty.
        const Json body = [&] {
            return Json{{"admissionId", jv(a, "id")},
                        {"patientId", jv(a, "patientId")},
                        {"siteId", _siteId.toStdString()},
                        {"medicationName", med.text().toStdString()},
                        {"dosage", dosage.text().toStdString()},
                        {"route", route.toStdString()},
                        {"frequency", textOrNull(frequency.text())},
                        {"scheduledTime", at.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                        {"status", "SCHEDULED"},
                        {"notes", textOrNull(notes.text())}};
        }();
        co_await call("POST", "/api/medication-administrations", body);
    };
    // Medication and dosage are both required. The route has a starting value and the time has a
    // default, so neither needs a test.
    DialogOptions o{
        .enabled =
            [&] { return !med.text().trimmed().isEmpty() && !dosage.text().trimmed().isEmpty(); },
        .width = 480};
    const bool saved =
        co_await dialog("Schedule Medication", std::move(build), "Schedule", std::move(save), o);
    // Comes before the early return, so that it also covers a cancelled dialog. Otherwise a late
    // search would call the redraw of a closed one.
    found->open = false;
    if (!saved || !self)
        co_return;
    toast("Medication scheduled");
    co_await _loadMar(js(a, "id"));
}

// ---- Pre-authorisation ----

QCoro::Task<> InpatientScreen::_loadPre(QString admissionId) {
    // Empties the list before asking, so the card does not show another admission's requests
    // meanwhile. If this admission is no longer open the list belongs to someone else and is left
    // alone.
    if (_isOpen(admissionId)) {
        _preauths.clear();
        rebuild();
    }
    std::function<void(const Json&)> apply = [this](const Json& r) { _preauths = rows(r); };
    co_await _subLoad(admissionId,
                      "/api/inpatients/" + pathSegment(admissionId) + "/preauthorisations",
                      std::move(apply));
}

// Posts the form under the card. The path is the collection's address as built by _preCard, and
// _preAct does the sending and the reload.
QCoro::Task<> InpatientScreen::_requestPreAuth(QString admissionId, QString path) {
    QPointer<InpatientScreen> self(this);
    // Both texts are copied into the body before the wait, so later typing does not change what is
    // sent.
    const Json body = {{"insurerName", _preInsurer.text().toStdString()},
                       {"notes", _preNotes.text().toStdString()}};
    co_await _preAct(admissionId, "POST", path, body, "Pre-authorisation requested");
    if (self) {
        _preInsurer.clear();
        _preNotes.clear();
    }
}

// Used for a new request, with POST, and for a decision on an existing one, with PATCH. The reload
// that follows brings the new status and with it the buttons that fit.
QCoro::Task<> InpatientScreen::_preAct(QString admissionId, QString method, QString path, Json body,
                                       QString okText) {
    Action act = [this, self = QPointer<InpatientScreen>(this), admissionId, method, path,
                  body]() -> QCoro::Task<> {
        co_await call(method, path, body);
        if (!self)
            co_return;
        co_await _loadPre(admissionId);
    };
    co_await run(std::move(act), okText);
}

// Lists the requests with the decisions open to the user's role, then the form for a new one.
// Neither part looks at the status of the stay.
QWidget* InpatientScreen::_preCard(const Json& a) {
    const QString aid = js(a, "id");
    const QString base = "/api/inpatients/" + pathSegment(aid) + "/preauthorisations";
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->addWidget(cardHead("Insurance pre-authorisation", nullptr, "cardTitle"));
    if (_preauths.isEmpty())
        col->addWidget(muted("No pre-authorisation recorded for this admission."));
    static const QMap<QString, QPair<QString, QString>> colours = {
        {"REQUESTED", {"#DBEAFE", "#1E40AF"}},
        {"APPROVED", {"#DCFCE7", "#166534"}},
        {"DECLINED", {"#FEE2E2", "#991B1B"}},
        {"EXPIRED", {"#F3F4F6", "#374151"}},
        {"CANCELLED", {"#F3F4F6", "#374151"}}};
    for (const Json& p : _preauths) {
        const QString pid = js(p, "id");
        const QString status = js(p, "status");
        auto* inner = new QWidget;
        auto* il = new QVBoxLayout(inner);
        auto* line = new FlowLayout;
        line->addWidget(txt(js(p, "insurer_name"), {}, "font-weight:600"));
        auto* badge = pill(status, colours, {"#F3F4F6", "#374151"});
        badge->setObjectName("preStatus:" + js(p, "insurer_name"));
        line->addWidget(badge);
        if (!jv(p, "reference").is_null())
            line->addWidget(txt("Ref " + js(p, "reference")));
        // The first ten characters are the date of an ISO text: "2025-07-31T00:00:00" shows as
        // "2025-07-31".
        if (!jv(p, "valid_until").is_null())
            line->addWidget(muted("valid until " + js(p, "valid_until").left(10)));
        il->addLayout(line);
        if (!jv(p, "notes").is_null())
            il->addWidget(muted(js(p, "notes")));
        const QString path = base + "/" + pathSegment(pid);
        const QString who = js(p, "insurer_name");
        auto* acts = new QHBoxLayout;
        // Adds one decision button. The inner handler captures by value, since it runs long after
        // this loop has ended.
        const auto act = [&](const QString& label, const QString& to, const QString& ok,
                             BtnOptions o, bool withRef) {
            auto* b = btn(
                label,
                [this, aid, path, to, ok, withRef, pid] {
                    Json body = {{"status", to.toStdString()}};
                    // The reference is read when the button is pressed and not when it is built,
                    // so it holds what was typed last. The controller is there because the
                    // REQUESTED branch below makes it before its buttons.
                    if (withRef)
                        body["reference"] = _preCtl[pid]->text().toStdString();
                    _preAct(aid, "PATCH", path, body, ok);
                },
                o);
            // Spaces are removed from the label for the name, so "Cancel request" is found under
            // "preCancelrequest:" followed by the insurer.
            b->setObjectName("pre" + QString(label).remove(' ') + ":" + who);
            acts->addWidget(b);
        };
        // The request's decisions belong to the ward's clinical roles; others only read.
        if (_cares() && status == QStringLiteral("REQUESTED")) {
            // One controller for each request, kept in the screen and made on first use. A typed
            // reference therefore survives a redraw, and two open requests do not share their
            // text.
            auto& ctl = _preCtl[pid];
            if (!ctl)
                ctl = std::make_unique<TextController>();
            QWidget* ref = tf(*ctl, {.hint = "Insurer's approval reference", .width = 200});
            ref->setObjectName("preRef:" + who);
            acts->addWidget(ref);
            act("Approved", "APPROVED", "Marked approved", {.primary = true}, true);
            act("Declined", "DECLINED", "Marked declined", {}, false);
            act("Cancel request", "CANCELLED", "Cancelled", {}, false);
        } else if (_cares() && status == QStringLiteral("APPROVED")) {
            // An approved request can do nothing but expire here. Declined, expired and cancelled
            // ones get no buttons.
            act("Mark expired", "EXPIRED", "Marked expired", {}, false);
        }
        acts->addStretch();
        il->addLayout(acts);
        col->addWidget(boxed(inner));
    }
    // Without the clinical role the card ends here, with the list but no form.
    if (!_cares())
        return box;
    auto* form = new QHBoxLayout;
    QWidget* insurer = tf(_preInsurer, {.hint = "Insurer", .width = 200});
    insurer->setObjectName("preInsurer");
    form->addWidget(insurer);
    QWidget* notes = tf(_preNotes, {.hint = "Notes (optional)", .width = 280});
    notes->setObjectName("preNotes");
    form->addWidget(notes);
    // The service refuses a request without an insurer, so the form does too.
    auto* record =
        btn("Record request", [this, aid, base] { _requestPreAuth(aid, base); }, {.primary = true});
    record->setObjectName("preRecord");
    // The starting state has to be set by hand, because the signal below is sent on a change and
    // the field may already hold text from before the redraw.
    record->setEnabled(!_preInsurer.text().trimmed().isEmpty());
    // The button is the connection's context, so Qt drops the connection when the button is
    // destroyed. The field lives on in the screen and would otherwise call into a deleted button
    // after a redraw.
    QObject::connect(&_preInsurer, &TextController::textChanged, record,
                     [record](const QString& t) { record->setEnabled(!t.trimmed().isEmpty()); });
    form->addWidget(record);
    form->addStretch();
    col->addLayout(form);
    return box;
}

// ---- IPD history ----

QCoro::Task<> InpatientScreen::_loadHistory(QString admissionId) {
    // The shared history members are reset below, which must not happen on behalf of an admission
    // that is no longer open.
    if (!_isOpen(admissionId))
        co_return;
    // Emptied and marked as loading before the redraw, so the card says "Loading..." instead of
    // claiming that there are no records.
    _historyItems.clear();
    _historyTheatre.clear();
    _legacyNo.reset();
    _historyLoading = true;
    rebuild();
    QPointer<InpatientScreen> self(this);
    // One answer fills both tables and the legacy number. A null number leaves _legacyNo unset,
    // and the card's title then uses the short internal id.
    std::function<void(const Json&)> apply = [this](const Json& r) {
        _historyItems = jl(jv(r, "items"));
        _historyTheatre = jl(jv(r, "theatreBookings"));
        const Json& legacy = jv(r, "legacyAdmissionNo");
        if (!legacy.is_null())
            _legacyNo = jsonText(legacy);
        // Must be done here and not just after the load, because _subLoad redraws straight after
        // apply and would otherwise draw "Loading..." over the new data.
        _historyLoading = false;
    };
    co_await _subLoad(admissionId, "/api/inpatients/" + pathSegment(admissionId) + "/ipd-history",
                      std::move(apply));
    // Still loading at this point means that apply did not run, for example after a failure. The
    // flag is taken back and the card drawn once more so that it does not wait for ever.
    if (self && _historyLoading) {
        _historyLoading = false;
        rebuild();
    }
}

QWidget* InpatientScreen::_historyCard(const Json& a) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    // The first eight characters of the id in capitals serve as a short admission number.
    const QString shortId = js(a, "id").left(8).toUpper();
    QString title = "Clinical Timeline — Admission No: " + (_legacyNo ? *_legacyNo : shortId);
    auto* head = new QHBoxLayout;
    head->addWidget(txt(title, "historyTitle", "font-size:14px;font-weight:600"));
    // The internal number is added just when the legacy number has taken its place in the title.
    if (_legacyNo)
        head->addWidget(muted("  (internal: " + shortId + ")", "historyInternal"));
    head->addStretch();
    col->addLayout(head);
    col->addWidget(muted("IPD medications and consumables imported for this admission's visit"));
    auto* filters = new FlowLayout;
    // Builds one labelled filter. The handler's reference to the controller stays valid after this
    // lambda returns, because the controllers passed in are members of the screen.
    const auto field = [&](const QString& label, TextController& c, const QString& hint,
                           const QString& name, bool date) {
        auto* cellBox = new QWidget;
        cellBox->setFixedWidth(150);
        auto* cl = new QVBoxLayout(cellBox);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->addWidget(muted(label));
        if (date) {
            // A picked date redraws the whole page, since the button's own label changes with it.
            // The typed filters avoid that through the connection further down.
            auto* pick = btn(c.text().isEmpty() ? "Pick a date" : pickedText(c.text()),
                             [this, &c] { pickIntoThen(this, c, [this] { rebuild(); }); },
                             {.icon = "view-calendar"});
            pick->setObjectName(name);
            cl->addWidget(pick);
        } else {
            QWidget* f = tf(c, {.hint = hint});
            f->setObjectName(name);
            cl->addWidget(f);
        }
        filters->addWidget(cellBox);
    };
    field("Round No", _histRound, "e.g. 3", "histRound", false);
    field("From Date", _histFrom, {}, "histFrom", true);
    field("To Date", _histTo, {}, "histTo", true);
    field("Legacy Adm No", _histLegacy, "e.g. A-1234", "histLegacy", false);
    col->addLayout(filters);
    // The tables redraw on their own while a filter is typed, so the field keeps its focus.
    auto* host = new QWidget;
    host->setObjectName("historyHost");
    auto* hl = new QVBoxLayout(host);
    hl->setContentsMargins(0, 0, 0, 0);
    _historyHost = host;
    hl->addWidget(_historyTables());
    col->addWidget(host);
    // The host is the context, so these connections end with it and a redraw does not pile up
    // handlers on controllers that live on. A legacy number filters items and bookings alike and
    // needs both tables redrawn.
    for (TextController* c : {&_histRound, &_histLegacy})
        QObject::connect(c, &TextController::textChanged, host, [this, host, c] {
            // The round filters the items only: their rows are refilled, nothing redrawn.
            if (c == &_histRound && _refreshHistoryRows())
                return;
            auto* layout = host->layout();
            while (QLayoutItem* item = layout->takeAt(0)) {
                // deleteLater and not delete, because "Clear filters" sits in this host and
                // empties these same controllers from its own click handler. The button must
                // outlast that call.
                if (QWidget* w = item->widget())
                    w->deleteLater();
                delete item;
            }
            layout->addWidget(_historyTables());
        });
    return box;
}

// Tries to apply a new round by refilling the list in place. It gives false when the layout itself
// would have to change, and the caller then redraws the tables.
bool InpatientScreen::_refreshHistoryRows() {
    const HistoryFilter f{_histRound.text(), _histFrom.text(), _histTo.text(), _histLegacy.text()};
    // Without a list or a count label there is nothing to refill. If no filter is left, the row
    // with the count and "Clear filters" has to go, which takes a redraw.
    if (!_historyList || !_historyCount || !f.any() || _historyLoading)
        return false;
    JsonList items;
    for (const Json& i : _historyItems)
        if (historyItemPasses(i, f))
            items.append(i);
    // With no match a message takes the place of the table, so this too is left to the redraw.
    if (items.isEmpty())
        return false;
    _historyList->setRecords(items);
    // The same sum as in _historyTables, and the two must agree: 3 rows give 180, and 12 or more
    // give 540.
    _historyList->setMinimumHeight(static_cast<int>(std::min<qsizetype>(items.size(), 12)) * 40 +
                                   60);
    _historyCount->setText(historyCountText(items.size(), _historyItems.size()));
    return true;
}

// Draws both tables from the loaded history and the present filters. It makes no request, so
// filtering costs nothing but the redraw.
QWidget* InpatientScreen::_historyTables() {
    const HistoryFilter f{_histRound.text(), _histFrom.text(), _histTo.text(), _histLegacy.text()};
    // Reset first, as not each run makes a list and a count label. _refreshHistoryRows would
    // otherwise use pointers to widgets that have been removed.
    _historyList = nullptr;
    _historyCount = nullptr;
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    JsonList items, bookings;
    for (const Json& i : _historyItems)
        if (historyItemPasses(i, f))
            items.append(i);
    for (const Json& b : _historyTheatre)
        if (bookingPasses(b, f))
            bookings.append(b);
    if (f.any()) {
        auto* row = new QHBoxLayout;
        // All four filters are emptied before the page is redrawn, which also returns the date
        // buttons to "Pick a date".
        auto* clearAll = btn("Clear filters", [this] {
            for (TextController* c : {&_histRound, &_histFrom, &_histTo, &_histLegacy})
                c->clear();
            rebuild();
        });
        clearAll->setObjectName("histClear");
        row->addWidget(clearAll);
        _historyCount = muted(historyCountText(items.size(), _historyItems.size()), "historyCount");
        row->addWidget(_historyCount);
        row->addStretch();
        col->addLayout(row);
    }
    // Tells whether at least one record has a legacy number. It is asked of the full lists and not
    // of the filtered ones, so the column does not come and go while a filter is typed.
    const auto hasLegacy = [](const JsonList& l) {
        return std::any_of(l.begin(), l.end(),
                           [](const Json& r) { return !jv(r, "legacy_admission_no").is_null(); });
    };
    const auto badgeOf = [](const QString& s, const QMap<QString, QPair<QString, QString>>& m) {
        return pill(s, m, {"#DBEAFE", "#1D4ED8"});
    };
    // The order matters: still loading, nothing imported, nothing left by the filters. Each
    // message is true just when the earlier ones do not apply.
    if (_historyLoading)
        col->addWidget(center("Loading..."));
    else if (_historyItems.isEmpty())
        col->addWidget(center("No imported IPD medication or consumable records found for this "
                              "admission"));
    else if (items.isEmpty())
        col->addWidget(center("No items match the current filters"));
    else {
        // The heads and the widths are two parallel lists, so the optional column is added to
        // both, and cellsOf adds its cell under the same flag.
        const bool legacy = hasLegacy(_historyItems);
        QStringList heads = {"Round", "Type",       "Item",   "Dosage",
                             "Qty",   "Unit Price", "Status", "Date"};
        QList<int> flex = {1, 2, 3, 2, 1, 2, 2, 2};
        if (legacy) {
            heads << "Legacy Adm No";
            flex << 2;
        }
        // Thousands of imported rows: only the rows on screen are painted.
        const auto cellsOf = [legacy](const Json& i) {
            static const QMap<QString, QPair<QString, QString>> colours = {
                {"DISPENSED", {"#DCFCE7", "#15803D"}}, {"CANCELLED", {"#FEE2E2", "#B91C1C"}}};
            // Type and round both come out of the notes. Either may be missing, so each index is
            // checked against the size. A type without a word of its own is shown as it stands.
            const QStringList parts = noteParts(i);
            const QString type = parts.size() > 1 ? parts[1] : QString();
            const QString label = type == "CONSUMABLE"     ? QStringLiteral("Consumable")
                                  : type == "PRESCRIPTION" ? QStringLiteral("Prescription")
                                                           : type;
            const auto c = colours.value(js(i, "status"), {"#DBEAFE", "#1D4ED8"});
            QList<TableCell> r = {
                {.text = orDash(parts.size() > 2 ? parts[2] : QString())},
                {.text = label, .badge = BadgeOptions{}},
                {.text = orDash(js(i, "drug_name")), .bold = true},
                {.text = orDash(js(i, "dosage")), .color = QColor("#64748B")},
                {.text = orDash(js(i, "quantity"))},
                {.text = jv(i, "unit_price").is_null() ? "—" : thousands(jn(jv(i, "unit_price")))},
                {.text = statusWord(js(i, "status")),
                 .badge = BadgeOptions{QColor(c.first), QColor(c.second), false}},
                {.text = dateText(jv(i, "created_at"))}};
            // The flag was captured by value, since the list view calls this function after
            // _historyTables has returned.
            if (legacy)
                r.append({.text = orDash(js(i, "legacy_admission_no"))});
            return r;
        };
        auto* t = new ListView(TableColumns{heads, flex}, cellsOf, QString());
        t->setObjectName("historyTable");
        // Remembered so that _refreshHistoryRows can refill this list while a round is typed.
        _historyList = t;
        t->setRecords(items);
        t->setMinimumHeight(static_cast<int>(std::min<qsizetype>(items.size(), 12)) * 40 + 60);
        col->addWidget(t);
    }
    // The filtered bookings are a part of all of them, so equal counts mean that none was left out
    // and the short title is enough.
    const bool allPass = bookings.size() == _historyTheatre.size();
    col->addWidget(
        txt(allPass ? QStringLiteral("Theatre / Procedure Bookings (%1)").arg(bookings.size())
                    : QStringLiteral("Theatre / Procedure Bookings (%1 of %2)")
                          .arg(bookings.size())
                          .arg(_historyTheatre.size()),
            "theatreTitle", "font-size:14px;font-weight:600"));
    // Says "filters applied" by datesOrLegacy and not by any, because a round alone has no effect
    // on the bookings.
    col->addWidget(muted(QStringLiteral("Procedures and theatre operations linked to this "
                                        "admission's visit") +
                             (f.datesOrLegacy() ? QStringLiteral(" — filters applied") : QString()),
                         "theatreNote"));
    if (_historyLoading)
        col->addWidget(center("Loading..."));
    else if (_historyTheatre.isEmpty())
        col->addWidget(center("No theatre or procedure records linked to this admission"));
    else if (bookings.isEmpty())
        col->addWidget(center("No theatre bookings match the current filters"));
    else {
        // As with the items, the column depends on all bookings, and its width, head and cell must
        // be added together.
        const bool legacy = hasLegacy(_historyTheatre);
        QStringList heads = {"Procedure", "Theatre", "Surgeon", "Date", "Status"};
        QList<int> flex = {3, 2, 2, 2, 2};
        if (legacy) {
            heads << "Legacy Adm No";
            flex << 2;
        }
        static const QMap<QString, QPair<QString, QString>> colours = {
            {"COMPLETED", {"#DCFCE7", "#15803D"}},
            {"CANCELLED", {"#FEE2E2", "#B91C1C"}},
            {"IN_PROGRESS", {"#FEF9C3", "#A16207"}}};
        QList<CellRow> lines;
        for (const Json& b : bookings) {
            // A booking without a procedure name gets a general one, so that its bold first cell
            // is not blank.
            CellRow r = {cell(js(b, "procedure_name").isEmpty() ? "Imported Procedure"
                                                                : js(b, "procedure_name"),
                              {.bold = true}),
                         cell(orDash(js(b, "theatre_name")), {.c = QColor("#64748B")}),
                         cell(orDash(js(b, "surgeon_name"))),
                         cell(dateText(jv(b, "scheduled_for"))), badgeOf(js(b, "status"), colours)};
            if (legacy)
                r << cell(orDash(js(b, "legacy_admission_no")));
            lines.append(r);
        }
        auto* t = table(heads, lines, flex);
        t->setObjectName("theatreTable");
        col->addWidget(t);
    }
    return box;
}
