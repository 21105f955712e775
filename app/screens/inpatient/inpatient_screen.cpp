/*
 * Draws the inpatient page of a hospital site and runs the requests behind it: wards, beds,
 * admissions, discharges and transfers. Free functions at the top hold the arithmetic and role
 * rules; the screen's methods keep server replies in members, and rebuild() redraws the page from
 * those members. Loads and dialogs are QCoro coroutines, so each checks a QPointer after waiting
 * before it touches the page again. Ticket counters drop replies to requests that a newer one has
 * overtaken. A change is posted from a dialog's save action, and the affected lists are then
 * fetched afresh rather than edited in place.
 */
#include "screens/inpatient/inpatient_screen.h"

#include "kit/amounts.h"
#include "kit/await.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/inpatient/inpatient_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace inpatient {

// Numbers run upward from the typed start and are not padded: prefix "B", start "07" and count 3
// give B7, B8, B9. A start that is blank, not a number, zero or negative counts as 1. A count of
// zero or less gives an empty list.
QStringList bedCodes(const QString& prefix, const QString& startText, int count) {
    bool ok = false;
    const int typed = startText.trimmed().toInt(&ok);
    const int start = ok && typed > 0 ? typed : 1;
    QStringList out;
    // The sum is made in long long because the typed start may be the largest int; 2147483647 is
    // then followed by 2147483648 instead of overflowing.
    for (int i = 0; i < count; ++i)
        out << prefix.trimmed() + QString::number(static_cast<long long>(start) + i);
    return out;
}

// Lists the codes that bedCodes() would give, so the text agrees with what gets created from the
// same inputs. Up to six codes are shown in full; beyond that the first six are followed by the
// last one. Eight beds from B1 read "Will create 8 beds: B1, B2, B3, B4, B5, B6 … B8". A count
// below 1 gives an empty string.
QString bedPreview(const QString& prefix, const QString& startText, int count) {
    if (count < 1)
        return {};
    const QStringList codes = bedCodes(prefix, startText, count);
    QString text = QStringLiteral("Will create %1 bed%2: ").arg(count).arg(count > 1 ? "s" : "");
    text += codes.mid(0, 6).join(QStringLiteral(", "));
    if (count > 6)
        text += QStringLiteral(" … ") + codes.last();
    return text;
}

// Reads a forgiving bed count for a new ward: "12" gives 12, "60" is held to 50, and "-3", "abc"
// or an empty field give 0, which means a ward without beds. wardTotal() is the strict counterpart
// that refuses such text.
int bedCount(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? std::clamp(n, 0, 50) : 0;
}

// Rounds to the nearest whole percent and holds the result to 0–100, the range a progress bar
// takes. 7 of 8 is 87.5 and gives 88; 7 of 5 is 140 and gives 100. A total below 1 gives 0, which
// also keeps the division from running on zero.
int occupancyPercent(long long occupied, long long total) {
    if (total < 1)
        return 0;
    const double p = std::round(static_cast<double>(occupied) * 100.0 / static_cast<double>(total));
    return std::clamp(static_cast<int>(p), 0, 100);
}

QString thousands(double amount) {
    const long long whole = std::llround(amount);
    QString digits = QString::number(whole < 0 ? -whole : whole);
    // Works from the right end so that an inserted comma does not shift the positions still to
    // come. For "1234567" the inserts fall at 4 and then 1; for "500" the start index is 0 and the
    // loop does not run.
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return whole < 0 ? QStringLiteral("-") + digits : digits;
}

// Counts started 24-hour periods, not calendar days. An admission 36 hours ago gives 129600000 /
// 86400000 = 1, plus 1, so 2 days; one made an hour ago gives 1. An unreadable admission date is
// replaced by now, and the floor of 1 also covers a start that lies in the future, so a charge
// built on this has at least one day.
long long stayDays(const Json& admission, const QDateTime& now) {
    QDateTime start = QDateTime::fromString(js(admission, "admissionDate"), Qt::ISODateWithMs);
    if (!start.isValid())
        start = now;
    QDateTime end = now;
    // The discharge date ends the stay when the status says DISCHARGED and the date can be read;
    // otherwise the count runs to now. _discharge() relies on this test when it overrides the
    // status to force a count up to now.
    if (js(admission, "status") == QStringLiteral("DISCHARGED")) {
        const QDateTime d =
            QDateTime::fromString(js(admission, "dischargeDate"), Qt::ISODateWithMs);
        if (d.isValid())
            end = d;
    }
    return std::max(1LL, start.msecsTo(end) / 86400000LL + 1);
}

// The same day count for a finished stay, but with no fallback to the current time: if either date
// is missing or unreadable the result is empty, and the past list then leaves out both the stay
// and the charge. The result is held to 1–100000, so a discharge dated before its admission still
// counts as 1 day.
std::optional<long long> pastStay(const Json& admission) {
    const auto start = parseIsoDateTime(js(admission, "admissionDate"));
    const auto end = parseIsoDateTime(js(admission, "dischargeDate"));
    if (!start || !end)
        return std::nullopt;
    return std::clamp(start->msecsTo(*end) / 86400000LL + 1, 1LL, 100000LL);
}

// Zero is a valid total, while empty text, "abc" and "-2" give no value at all. That difference
// matters in the ward editor, which disables saving without a value; treating bad text as 0 there
// would ask for the removal of the beds.
std::optional<int> wardTotal(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 0)
        return std::nullopt;
    return n;
}

// Takes beds in the order given until the wanted number is reached, passing over those that are
// occupied or carry a hold. Asked for 2 from occupied, free, held, free, free, it returns the
// second and the fourth. The list can come back shorter than asked, and the caller has to compare
// sizes to notice.
JsonList removableBeds(const JsonList& beds, int count) {
    JsonList out;
    for (const Json& b : beds) {
        if (static_cast<int>(out.size()) >= count)
            break;
        const QString s = js(b, "status");
        if (s == QStringLiteral("OCCUPIED") || !js(b, "holdId").isEmpty())
            continue;
        out.append(b);
    }
    return out;
}

// A missing role fails the first test, so somebody without a known role gets no rights here. The
// same holds for the two role checks below.
bool keepsWards(const std::optional<QString>& role) {
    return role && (hospitalAdminRoles().contains(*role) || *role == Roles::MEDICAL_DIRECTOR);
}

bool writesDoctorNotes(const std::optional<QString>& role) {
    return role && (prescriberRoles().contains(*role) || hospitalAdminRoles().contains(*role));
}

// Widens writesDoctorNotes() by nurses and midwives, so a role added to the prescriber or admin
// lists gains this right too. Comparing an empty optional with a string is false, which lets the
// two extra tests run without checking for a value first.
bool keepsStays(const std::optional<QString>& role) {
    return writesDoctorNotes(role) || role == QStringLiteral("NURSE") ||
           role == QStringLiteral("MIDWIFE");
}

} // namespace inpatient

using namespace inpatient;

namespace {
// Pairs the code stored with a ward with the label shown for it. Both the new-ward and the
// edit-ward dialog use this list, and both start from GENERAL when there is no type yet, so that
// code has to stay in it.
const Options kWardTypes = {
    {"GENERAL", "General"},     {"PRIVATE", "Private"},      {"ICU", "ICU"},
    {"MATERNITY", "Maternity"}, {"PEDIATRIC", "Paediatric"}, {"SURGICAL", "Surgical"}};

// Forces plain text because a QLabel otherwise guesses the format, and a patient or ward name with
// something like a tag in it would be drawn as rich text. The optional object name is what style
// rules and widget lookups go by.
QLabel* plain(const QString& text, const QString& name = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

// Up to 50 % in the base colour (green without one), above that amber, from 81 % red.
QProgressBar* bar(int percent, long long shown = -1,
                  std::optional<QString> base = QStringLiteral("#0F172A")) {
    // The fill and the colour can follow different figures: percent sets the length and must fit
    // 0–100, while shown picks the colour and may exceed 100. Left at its default of -1, shown
    // takes the value of percent.
    if (shown < 0)
        shown = percent;
    auto* b = new QProgressBar;
    b->setRange(0, 100);
    b->setValue(percent);
    b->setTextVisible(false);
    b->setFixedHeight(10);
    const QString color = shown >= 81  ? "#EF4444"
                          : shown > 50 ? "#EAB308"
                                       : base.value_or("#22C55E");
    b->setStyleSheet(QStringLiteral("QProgressBar{background:#F3F4F6;border:none;border-radius:5px}"
                                    "QProgressBar::chunk{background:%1;border-radius:5px}")
                         .arg(color));
    b->setObjectName(QStringLiteral("occupancyBar"));
    return b;
}

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// Style sheet colours of one bed status. The tiles and the legend under them both take theirs from
// bedColours(), so a changed colour shows up in both places.
struct BedColours {
    QString background, border, text;
};
// A status outside the four is drawn as available.
BedColours bedColours(const QString& status) {
    if (status == QStringLiteral("OCCUPIED"))
        return {"#FEE2E2", "#F87171", "#B91C1C"};
    if (status == QStringLiteral("RESERVED"))
        return {"#FEF9C3", "#FACC15", "#A16207"};
    if (status == QStringLiteral("MAINTENANCE"))
        return {"#F3F4F6", "#9CA3AF", "#374151"};
    return {"#DCFCE7", "#4ADE80", "#15803D"};
}

// Nested rows go too: the header is a layout of its own, and its widgets stayed behind.
void clear(QLayout* layout) {
    clearLayout(layout);
}
} // namespace

// The scroll area and _body must exist before the first rebuild(), which fills _body. The outer
// layout has no margins of its own; the page margin sits on _body, where setEmbedded() can take it
// away.
InpatientScreen::InpatientScreen(DesktopApi& api, std::optional<QString> role,
                                 std::optional<QString> siteId, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)), _givenSite(std::move(siteId)) {
    setObjectName(QStringLiteral("InpatientScreen"));
    _fluidDate = QDate::currentDate().toString(Qt::ISODate);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner widget follow the width of the viewport, so the wrapping card layouts reflow
    // with the window instead of keeping their first size.
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    _body = new QVBoxLayout(inner);
    _body->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(inner);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    rebuild();
    // A QCoro task starts running at once and goes on after its Task object is dropped, so the
    // constructor returns while the first replies are still on their way. The page drawn just
    // before is what shows in the meantime.
    auto pending = load();
}

// For use inside another page: the margins go, and the redraw replaces the page header with a
// plain row of right-aligned buttons. Calling it after construction is fine, since the redraw
// starts from the current state.
void InpatientScreen::setEmbedded() {
    _embedded = true;
    _body->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Settles the site first, because the requests that follow carry its id, then loads wards,
// admissions and dashboard one after another, and the beds of a selected ward last. The page can
// be closed during any of these waits, which is why self is tested after each one. Once found,
// _siteId is kept, so a second call skips the lookup.
QCoro::Task<> InpatientScreen::load() {
    QPointer<InpatientScreen> self(this);
    if (_siteId.isEmpty()) {
        // A site handed to the constructor wins. Without one the first site in the service's reply
        // is taken, and if that request fails or the list is empty _siteId stays empty and the
        // next branch reports it.
        if (_givenSite && !_givenSite->isEmpty())
            _siteId = *_givenSite;
        else {
            // The reply may land after the page closed: nothing of it is touched then.
            Action sites = [this, self]() -> QCoro::Task<> {
                const Json reply = co_await call("GET", "/api/sites");
                const JsonList list = rows(reply);
                if (self && !list.isEmpty())
                    _siteId = js(list.first(), "id");
            };
            co_await quietly(this, std::move(sites));
            if (!self)
                co_return;
        }
    }
    // _loading has to be cleared on this early exit as well, or the page would go on showing its
    // loading text instead of settling under the message.
    if (_siteId.isEmpty()) {
        _loading = false;
        _error = QStringLiteral("No site is set up yet, so there are no wards to show.");
        rebuild();
        co_return;
    }
    // Old messages are dropped before the loads start, not after them, so that a failure reported
    // by one of the loads below is still there when the page is redrawn.
    _error.reset();
    co_await _loadWards();
    if (!self)
        co_return;
    co_await _loadAdms();
    if (!self)
        co_return;
    co_await _loadDash();
    if (!self)
        co_return;
    if (_selectedWard)
        co_await _loadBeds(js(*_selectedWard, "id"));
    if (!self)
        co_return;
    // Cleared after the last load, so the tab body switches from the loading text to content in
    // one go. The redraws made by the loads in between still refresh the tab labels, such as the
    // count of current admissions.
    _loading = false;
    rebuild();
}

// One load of the page: the reply applied while the page is shown, a failure reported in the
// message bar unless the load is a quiet one.
QCoro::Task<> InpatientScreen::_fetch(QString path, std::function<void(const Json&)> apply,
                                      bool quiet) {
    // The path and the apply function are parameters by value, so the coroutine frame owns them; a
    // string put together in the caller's expression would otherwise be gone once the first wait
    // begins. If the request fails, apply does not run and the list shown before stays.
    QPointer<InpatientScreen> self(this);
    // A reply that lands after the page closed touches nothing of it.
    Action fetch = [this, path, apply, self]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", path);
        if (self)
            apply(reply);
    };
    auto onError = [this, quiet](QString t) {
        if (!quiet)
            _error = t;
    };
    co_await attempt(this, std::move(fetch), std::move(onError));
    if (self)
        rebuild();
}

// Not a coroutine itself: it passes on the task from _fetch(), so awaiting it covers the request,
// the new list and the redraw.
QCoro::Task<> InpatientScreen::_loadWards() {
    return _fetch("/api/wards?site_id=" + queryValue(_siteId),
                  [this](const Json& r) { _wards = rows(r); });
}

// Asks for stays that are still open at this site. The result feeds the current list and the count
// in its tab label, and the dashboard looks up its tapped rows in it.
QCoro::Task<> InpatientScreen::_loadAdms() {
    return _fetch("/api/admissions?site_id=" + queryValue(_siteId) + "&status=ADMITTED",
                  [this](const Json& r) { _admissions = rows(r); });
}

// The reply is used beyond the dashboard tab: _wardCard() reads each ward's occupancy from it.
// That is why admitting, discharging, transferring and changing wards all end with this load.
QCoro::Task<> InpatientScreen::_loadDash() {
    QPointer<InpatientScreen> self(this);
    // The loading text only where it is seen: not behind the start-up's own, nor another tab.
    _dashLoading = true;
    if (!_loading && !_open && _tab == QStringLiteral("dashboard"))
        rebuild();
    Action fetch = [this, self]() -> QCoro::Task<> {
        const Json reply =
            co_await call("GET", "/api/inpatients/dashboard?siteId=" + queryValue(_siteId));
        if (self)
            _dash = jm(reply);
    };
    // A failed load is said in the message bar; the figures shown before stay.
    auto onError = [this](QString t) { _error = t; };
    co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self)
        co_return;
    // Cleared after success and failure alike, since the dashboard draws nothing but its loading
    // text while this is set.
    _dashLoading = false;
    rebuild();
}

// The filter fields are read when the request is built, so whoever changes them has to do so
// before calling this. Empty filters are left out of the address: with just "Amina" typed, the
// query ends in "&status=DISCHARGED&search=Amina".
QCoro::Task<> InpatientScreen::_loadPast() {
    QPointer<InpatientScreen> self(this);
    _pastLoading = true;
    rebuild();
    Action fetch = [this, self]() -> QCoro::Task<> {
        QString path = "/api/admissions?site_id=" + queryValue(_siteId) + "&status=DISCHARGED";
        const QString text = _pastSearch.text().trimmed();
        if (!text.isEmpty())
            path += "&search=" + queryValue(text);
        if (!_pastFrom.text().trimmed().isEmpty())
            path += "&date_from=" + queryValue(_pastFrom.text().trimmed());
        if (!_pastTo.text().trimmed().isEmpty())
            path += "&date_to=" + queryValue(_pastTo.text().trimmed());
        const Json reply = co_await call("GET", path);
        if (self)
            _past = rows(reply);
    };
    // Unlike the other lists, this one is emptied on failure: the earlier rows belonged to other
    // filters and would look like the answer to the new ones.
    auto onError = [this](QString t) {
        _error = t;
        _past.clear();
    };
    co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self)
        co_return;
    // Set after a failure too, so it means that an attempt has finished. Coming back to the tab
    // then does not ask again by itself; the Search button does.
    _pastLoaded = true;
    _pastLoading = false;
    rebuild();
}

// Opens the calendar on the date already in the field, or on today if the field is empty or
// unreadable. The choice is limited to the years from 2000 up to 365 days from now (31536000
// seconds). Picking a date fills the field and redraws; the list itself waits for Search.
// Cancelling leaves the field as it was.
QCoro::Task<> InpatientScreen::_pickPast(bool from) {
    QPointer<InpatientScreen> self(this);
    TextController& field = from ? _pastFrom : _pastTo;
    QDate start = QDate::fromString(field.text().trimmed(), Qt::ISODate);
    if (!start.isValid())
        start = QDate::currentDate();
    const std::optional<QDate> picked = co_await Pickers::date(
        this, start, QDate(2000, 1, 1), QDateTime::currentDateTime().addSecs(31536000).date());
    if (!self || !picked)
        co_return;
    field.setText(picked->toString(Qt::ISODate));
    rebuild();
}

// Each call takes a new ticket, and a reply counts if its ticket is still the newest. With ward A
// asked under ticket 1 and ward B under ticket 2, a late reply for A finds 2 and is dropped. The
// ward id is compared as well because _deleteWard() clears the selection without taking a ticket.
QCoro::Task<> InpatientScreen::_loadBeds(QString wardId) {
    QPointer<InpatientScreen> self(this);
    const quint64 ticket = ++_bedsTicket;
    JsonList got;
    // The reply goes into a local first, and the lambda may hold it by reference because this
    // coroutine waits for the fetch to end before its frame goes away. _beds is replaced after the
    // checks below have passed.
    Action fetch = [this, wardId, &got]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", "/api/wards/" + pathSegment(wardId) + "/beds");
        got = rows(reply);
    };
    auto onError = [this](QString t) { _error = t; };
    const bool ok = co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self)
        co_return;
    // A later selection wins over a slow reply for an earlier one.
    if (ok && ticket == _bedsTicket && _selectedWard && js(*_selectedWard, "id") == wardId)
        _beds = got;
    rebuild();
}

// The text fields are members shared with the ward editor, and the prefix field with the bed
// editor too, so they are reset on each opening; otherwise values from the last dialog would
// appear in the new one.
QCoro::Task<> InpatientScreen::_newWard() {
    QPointer<InpatientScreen> self(this);
    for (TextController* c : {&_wardName, &_wardLocation, &_wardRate, &_bedPrefix})
        c->clear();
    _bedNumber.setText(QStringLiteral("0"));
    _bedStart.setText(QStringLiteral("1"));
    _wardType = QStringLiteral("GENERAL");
    // The builder can run again while the dialog is open, so anything that must survive, such as
    // typed text or the chosen type, lives in members and not in the widgets. The name and the
    // three bed fields call again() on change because the button state or the preview depends on
    // them; location and rate affect nothing else on show.
    DialogBuilder build = [this](std::function<void()> again) -> QWidget* {
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        auto changed = [again](QString) { again(); };
        auto field = [&](const QString& label, TextController& c, TfOptions o, const QString& n) {
            col->addWidget(lbl(label));
            QWidget* f = tf(c, std::move(o));
            f->setObjectName(n);
            col->addWidget(f);
        };
        field("Ward Name *", _wardName, {.onChanged = changed}, "wardName");
        col->addWidget(lbl("Ward Type"));
        auto* type = dd(_wardType, kWardTypes, [this](QString v) { _wardType = v; });
        type->setObjectName("wardType");
        col->addWidget(type);
        field("Location / Block", _wardLocation, {.hint = "e.g. Block A, Ground Floor"},
              "wardLocation");
        field("Daily Rate (UGX)", _wardRate, {.hint = "e.g. 50000", .number = true}, "wardRate");
        col->addWidget(plain("Pre-set rate auto-fills when admitting patients"));
        col->addWidget(heading("Beds (optional)"));
        auto* row = new QHBoxLayout;
        auto small = [&](const QString& label, TextController& c, TfOptions o, const QString& n) {
            auto* cell = new QVBoxLayout;
            cell->addWidget(lbl(label));
            QWidget* f = tf(c, std::move(o));
            f->setObjectName(n);
            cell->addWidget(f);
            row->addLayout(cell);
        };
        small("Number of Beds", _bedNumber, {.number = true, .onChanged = changed}, "bedCount");
        small("Bed Prefix", _bedPrefix, {.hint = "e.g. B", .onChanged = changed}, "bedPrefix");
        small("Start From", _bedStart, {.number = true, .onChanged = changed}, "bedStart");
        col->addLayout(row);
        // The same two helpers, bedCount() and the code list, serve the preview and the save
        // below, so the beds announced here are the ones that get posted.
        const int n = bedCount(_bedNumber.text());
        col->addWidget(
            n > 0
                ? plain(bedPreview(_bedPrefix.text(), _bedStart.text(), n), "bedPreview")
                : plain("Set a number above to auto-create beds when ward is saved", "bedPreview"));
        return box;
    };
    // The ward has to be created first, since each bed needs the id from that reply. With prefix
    // "B", start 1 and 3 beds, one ward is posted with totalBeds 3, followed by B1, B2 and B3 in
    // turn. An empty rate or location is sent as null, not as an empty string.
    Action save = [this]() -> QCoro::Task<> {
        const int n = bedCount(_bedNumber.text());
        // Worked out before the first request, so the list of beds does not depend on what the
        // fields hold once the waiting has begun.
        const QStringList codes = bedCodes(_bedPrefix.text(), _bedStart.text(), n);
        const Json body = {{"name", _wardName.text().toStdString()},
                           {"wardType", _wardType.toStdString()},
                           {"dailyRate", _wardRate.text().isEmpty()
                                             ? Json(nullptr)
                                             : Json(amountToSend(_wardRate.text()).toStdString())},
                           {"location", _wardLocation.text().isEmpty()
                                            ? Json(nullptr)
                                            : Json(_wardLocation.text().toStdString())},
                           {"siteId", _siteId.toStdString()},
                           {"totalBeds", n}};
        const Json made = co_await call("POST", "/api/wards", body);
        for (const QString& code : codes) {
            const Json bed = {{"wardId", jv(made, "id")},
                              {"bedNumber", code.toStdString()},
                              {"status", "AVAILABLE"}};
            co_await call("POST", "/api/beds", bed);
        }
    };
    DialogOptions options{.enabled = [this] { return !_wardName.text().trimmed().isEmpty(); },
                          .width = 480};
    const bool saved = co_await dialog("Add New Ward", std::move(build), "Create Ward",
                                       std::move(save), std::move(options));
    if (!saved || !self)
        co_return;
    toast("Ward created");
    co_await _loadWards();
    if (self)
        co_await _loadDash();
}

QCoro::Task<> InpatientScreen::_newBeds() {
    QPointer<InpatientScreen> self(this);
    if (!_selectedWard)
        co_return;
    // A copy, because _selectedWard can be changed or reset while the dialog waits; the beds must
    // go to the ward the dialog was opened for.
    const Json ward = *_selectedWard;
    // These controllers live in the coroutine frame, and the builder and the save action hold them
    // by reference. That works because the frame lasts until the dialog has been awaited; work
    // that outlives this method must not capture them.
    TextController prefix, start(QStringLiteral("1")), many(QStringLiteral("1"));
    // How many: 1 when not a number, at most 20.
    const auto codes = [&prefix, &start, &many] {
        bool ok = false;
        const int n = many.text().trimmed().toInt(&ok);
        // The preview and the save both call this helper, so they agree. "30" gives 20 beds, "0"
        // gives 1, and an empty field gives 1. Starting from 1, prefix "B" with 3 gives B1, B2,
        // B3.
        return bedCodes(prefix.text(), start.text(), ok ? std::clamp(n, 1, 20) : 1);
    };
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        auto* row = new QHBoxLayout;
        const auto changed = [again](QString) { again(); };
        const auto field = [&](const QString& label, TextController& c, TfOptions o,
                               const QString& note, const QString& name) {
            auto* cell = new QVBoxLayout;
            cell->addWidget(lbl(label));
            QWidget* f = tf(c, std::move(o));
            f->setObjectName(name);
            cell->addWidget(f);
            cell->addWidget(plain(note));
            row->addLayout(cell);
        };
        field("Prefix", prefix, {.hint = "e.g. B", .onChanged = changed}, "Optional label",
              "bedsPrefix");
        field("Start From", start, {.number = true, .onChanged = changed}, "First number",
              "bedsStart");
        field("How Many", many, {.number = true, .onChanged = changed}, "Max 20", "bedsMany");
        l->addLayout(row);
        const QStringList list = codes();
        l->addWidget(plain(QStringLiteral("Will create %1 bed%2:")
                               .arg(list.size())
                               .arg(list.size() > 1 ? "s" : "")));
        auto* preview = plain(list.join(", "), "bedsPreview");
        preview->setStyleSheet("font-family:monospace");
        l->addWidget(preview);
        return w;
    };
    Action save = [this, &ward, &codes]() -> QCoro::Task<> {
        // The list is built once for the whole loop, and the beds are posted one after another in
        // the order of the preview.
        for (const QString& code : codes()) {
            const Json bed = {{"wardId", jv(ward, "id")},
                              {"bedNumber", code.toStdString()},
                              {"status", "AVAILABLE"}};
            co_await call("POST", "/api/beds", bed);
        }
    };
    DialogOptions options{.width = 480};
    const bool saved = co_await dialog("Add Beds to " + js(ward, "name"), std::move(build),
                                       "Add Bed", std::move(save), std::move(options));
    if (!saved || !self)
        co_return;
    toast("Beds added");
    // If another ward was selected meanwhile, _loadBeds() drops this reply by itself. The wards
    // are loaded as well because their cards show a bed total.
    co_await _loadBeds(js(ward, "id"));
    if (self)
        co_await _loadWards();
}

// Runs without messages: a failed search leaves the matches as they were. The ticket matters
// because a search goes out with nearly every keystroke, and the reply for "Am" may arrive after
// the one for "Amina".
QCoro::Task<> InpatientScreen::_admFind() {
    QPointer<InpatientScreen> self(this);
    const quint64 ticket = ++_admSearchTicket;
    const QString text = _admSearch.text();
    JsonList got;
    Action fetch = [this, text, &got]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", "/api/patients?q=" + queryValue(text) +
                                                    "&siteId=" + queryValue(_siteId));
        got = rows(reply);
    };
    const bool ok = co_await quietly(this, std::move(fetch));
    // Only the reply to the latest search is shown.
    if (!self || !ok || ticket != _admSearchTicket)
        co_return;
    _admFound = got;
    // Empty once the admission dialog has closed, so a reply that comes in late does not try to
    // redraw a dialog that is gone.
    if (_admRebuild)
        _admRebuild();
}

// Fills the bed list of the admission dialog, keeping beds whose status is AVAILABLE. Two checks
// guard the result: the ticket against a newer request, the ward id against a choice that has
// changed or been cleared.
QCoro::Task<> InpatientScreen::_admLoadBeds(QString wardId) {
    QPointer<InpatientScreen> self(this);
    const quint64 ticket = ++_admBedsTicket;
    JsonList got;
    Action fetch = [this, wardId, &got]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", "/api/wards/" + pathSegment(wardId) + "/beds");
        got = rows(reply);
    };
    const bool ok = co_await quietly(this, std::move(fetch));
    // Beds of a ward chosen earlier never replace those of the ward chosen now.
    if (!self || !ok || ticket != _admBedsTicket || _admWard != wardId)
        co_return;
    _admBeds.clear();
    for (const Json& b : got)
        if (js(b, "status") == QStringLiteral("AVAILABLE"))
            _admBeds.append(b);
    if (_admRebuild)
        _admRebuild();
}

// Looks for a visit the chosen patient already has open at this site, so that the admission can be
// tied to it. A reply without an id means there is none, and _admVisit then stays unset, which
// sends a null visit id on saving.
QCoro::Task<> InpatientScreen::_admFindVisit(QString patientId) {
    QPointer<InpatientScreen> self(this);
    const quint64 ticket = ++_admVisitTicket;
    Json got;
    Action fetch = [this, patientId, &got]() -> QCoro::Task<> {
        got = co_await call("GET", "/api/patients/" + pathSegment(patientId) +
                                       "/active-visit?siteId=" + queryValue(_siteId));
    };
    const bool ok = co_await quietly(this, std::move(fetch));
    // The visit of a patient chosen earlier never links to the one chosen now.
    if (!self || !ok || ticket != _admVisitTicket || _admPatient != patientId ||
        js(got, "id").isEmpty())
        co_return;
    _admVisit = got;
    if (_admRebuild)
        _admRebuild();
}

QCoro::Task<> InpatientScreen::_admit() {
    QPointer<InpatientScreen> self(this);
    for (TextController* c : {&_admSearch, &_admDiagnosis, &_admRate})
        c->clear();
    _admPatient.reset();
    _admWard.reset();
    _admBed.reset();
    _admFound.clear();
    _admBeds.clear();
    _admVisit.reset();
    // Raising the three tickets cuts off replies still on their way from an earlier opening of
    // this dialog; without that, an old search could fill the freshly cleared form.
    ++_admVisitTicket;
    ++_admSearchTicket;
    ++_admBedsTicket;
    DialogBuilder build = [this](std::function<void()> again) -> QWidget* {
        // Stored so that the search, bed and visit loads, which are separate coroutines, can
        // redraw the dialog when their replies arrive. It is replaced on each run of the builder
        // and emptied when the dialog closes.
        _admRebuild = again;
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        col->addWidget(lbl("Search Patient *"));
        auto* row = new QHBoxLayout;
        // Editing the search drops the chosen patient; two characters or more ask the service.
        const auto typed = [this, again](QString t) {
            // The chosen id has to match the name in the field. Leaving it in place while the text
            // changes could admit the patient picked before under a different name on screen.
            _admPatient.reset();
            if (t.size() >= 2) {
                _admFind();
                return;
            }
            // Below two characters no request goes out, so the ticket is raised by hand; a search
            // still running would otherwise fill the list again after it was cleared.
            ++_admSearchTicket;
            _admFound.clear();
            again();
        };
        // Enter searches; it does not admit.
        QWidget* search = tf(_admSearch, {.hint = "Search by name or code...",
                                          .onChanged = typed,
                                          .onSubmit = [this] { _admFind(); }});
        search->setObjectName("admitSearch");
        row->addWidget(search, 1);
        auto* find = btn("Search", [this] { _admFind(); });
        find->setObjectName("admitFind");
        row->addWidget(find);
        col->addLayout(row);
        if (!_admFound.isEmpty()) {
            // The matches in a bordered list; a tap takes the patient and closes the list.
            auto* list = new QFrame;
            list->setObjectName("admitResults");
            list->setStyleSheet("QFrame#admitResults{border:1px solid #D3DEEF;border-radius:4px;"
                                "background:white}");
            auto* scroll = new QScrollArea;
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            auto* rowsBox = new QWidget;
            auto* rl = new QVBoxLayout(rowsBox);
            rl->setContentsMargins(0, 0, 0, 0);
            rl->setSpacing(0);
            for (const Json& p : _admFound) {
                const QString name = js(p, "firstName") + " " + js(p, "lastName");
                // A button takes an ampersand in its text as the mark of a keyboard shortcut,
                // hence the detour through mnemonicSafe() for names.
                auto* choice = new QPushButton(mnemonicSafe(name + " — " + js(p, "patientCode")));
                choice->setObjectName("admitResult:" + js(p, "id"));
                choice->setFlat(true);
                choice->setCursor(Qt::PointingHandCursor);
                choice->setStyleSheet("QPushButton{text-align:left;padding:6px 10px;border:none;"
                                      "font-size:14px}QPushButton:hover{background:#F1F5F9}");
                // The record and the name are captured by value because the handler clears
                // _admFound, the list they came from. The visit is reset before the lookup starts,
                // so the note for the previous patient is not shown for the new one.
                connect(choice, &QPushButton::clicked, this, [this, again, p, name] {
                    const QString id = js(p, "id");
                    _admPatient = id;
                    // Set from here, not typed: no search goes out, and none still running
                    // brings the list back.
                    ++_admSearchTicket;
                    _admSearch.setText(name);
                    _admFound.clear();
                    _admVisit.reset();
                    again();
                    _admFindVisit(id);
                });
                rl->addWidget(choice);
            }
            scroll->setWidget(rowsBox);
            auto* ll = new QVBoxLayout(list);
            ll->setContentsMargins(1, 1, 1, 1);
            ll->addWidget(scroll);
            // The list grows with its rows up to 130 pixels and scrolls beyond that. The extra 2
            // makes room for the one-pixel margins at the top and bottom, without which a short
            // list would already need to scroll.
            list->setFixedHeight(std::min(130, rowsBox->sizeHint().height() + 2));
            col->addWidget(list);
        }
        if (_admVisit) {
            auto* note =
                plain("Active visit detected: " + js(*_admVisit, "visitCode") + " (" +
                          js(*_admVisit, "status") + ") — will be linked to this admission",
                      "admitVisitNote");
            note->setStyleSheet("background:#F0F9FF;border:1px solid #BAE6FD;color:#0369A1;"
                                "font-size:12px;padding:6px");
            col->addWidget(note);
        }
        col->addWidget(lbl("Ward *"));
        Options wards;
        for (const Json& w : _wards) {
            // A rate above zero is added to the label, as in "Ward 1 (General) — 50,000 UGX/day";
            // a ward without one shows just its name and type.
            QString label = js(w, "name") + " (" + wardTypeWord(js(w, "wardType")) + ")";
            if (jn(jv(w, "dailyRate")) > 0)
                label += " — " + thousands(jn(jv(w, "dailyRate"))) + " UGX/day";
            wards.append({js(w, "id"), label});
        }
        auto* ward = dd(_admWard, wards, [this, again](QString id) {
            // The bed and the bed list belong to the ward chosen before, so both go before the
            // redraw; a bed of one ward could otherwise be sent together with the id of another. A
            // ward that has no rate leaves the rate field as it is.
            _admWard = id;
            _admBed.reset();
            _admBeds.clear();
            // The ward's own rate replaces what was typed.
            for (const Json& w : _wards)
                if (js(w, "id") == id && !js(w, "dailyRate").isEmpty())
                    _admRate.setText(js(w, "dailyRate"));
            again();
            _admLoadBeds(id);
        });
        ward->setObjectName("admitWard");
        col->addWidget(ward);
        if (_admWard) {
            col->addWidget(lbl("Bed *"));
            Options beds;
            for (const Json& b : _admBeds)
                beds.append({js(b, "id"), "Bed " + js(b, "bedNumber")});
            auto* bed = dd(_admBed, beds, [this](QString id) { _admBed = id; });
            bed->setObjectName("admitBed");
            col->addWidget(bed);
            if (_admBeds.isEmpty()) {
                auto* none = plain("No available beds in this ward", "admitNoBeds");
                none->setStyleSheet("color:#EF4444;font-size:12px");
                col->addWidget(none);
            }
        }
        col->addWidget(lbl("Admission Diagnosis"));
        QWidget* diagnosis = tf(_admDiagnosis, {.hint = "Reason for admission"});
        diagnosis->setObjectName("admitDiagnosis");
        col->addWidget(diagnosis);
        col->addWidget(lbl("Daily Rate (UGX)"));
        QWidget* rate = tf(_admRate, {.hint = "e.g. 50000", .number = true});
        rate->setObjectName("admitRate");
        col->addWidget(rate);
        return box;
    };
    Action save = [this]() -> QCoro::Task<> {
        // The dialog's button has no enabled condition here, so the required choices are checked
        // at this point, before anything is sent. The failure text tells the user what is missing.
        if (!_admPatient || !_admWard || !_admBed)
            throw KitFailure(QStringLiteral("Select patient, ward and bed"));
        Json visitId = nullptr;
        if (_admVisit)
            visitId = jv(*_admVisit, "id");
        const auto orNull = [](const QString& t) {
            return t.isEmpty() ? Json(nullptr) : Json(t.toStdString());
        };
        const Json body = {{"patientId", _admPatient->toStdString()},
                           {"siteId", _siteId.toStdString()},
                           {"wardId", _admWard->toStdString()},
                           {"bedId", _admBed->toStdString()},
                           {"diagnosis", orNull(_admDiagnosis.text())},
                           {"dailyRate", orNull(amountToSend(_admRate.text()))},
                           {"visitId", visitId},
                           {"status", "ADMITTED"}};
        co_await call("POST", "/api/admissions", body);
    };
    DialogOptions options{.width = 480};
    const bool saved = co_await dialog("Admit Patient", std::move(build), "Admit Patient",
                                       std::move(save), std::move(options));
    // The stored redraw is dropped whether or not the patient was admitted, since it belongs to a
    // dialog that has now closed. Lists are reloaded only after a save: the admission changes the
    // current list, the wards and the occupancy figures.
    if (!self)
        co_return;
    _admRebuild = nullptr;
    if (!saved)
        co_return;
    toast("Patient admitted");
    co_await _loadAdms();
    if (self)
        co_await _loadWards();
    if (self)
        co_await _loadDash();
}

QCoro::Task<> InpatientScreen::_discharge() {
    QPointer<InpatientScreen> self(this);
    if (!_open)
        co_return;
    // The id, the rate and a copy of the record are taken up front, because _open is a member that
    // may change while the dialog waits and is reset further down.
    const QString id = js(*_open, "id");
    _disSummary.clear();
    _disInstructions.clear();
    const double rate = jn(jv(*_open, "dailyRate"));
    // Shared between the tick box and this coroutine: the box can be created anew by the builder,
    // while the choice must outlast it and be read after the dialog has closed. It starts out
    // ticked.
    auto finalise = std::make_shared<bool>(true);
    // The stay is counted to now, whatever the record says of a discharge.
    Json current = *_open;
    current["status"] = "ADMITTED";
    const long long stay = stayDays(current, QDateTime::currentDateTimeUtc());
    const Json a = *_open;
    DialogBuilder build = [this, rate, finalise, stay, a](std::function<void()>) -> QWidget* {
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        auto* summary = new QFrame;
        summary->setObjectName("dischargeFacts");
        summary->setStyleSheet(
            "QFrame#dischargeFacts{background:#F3F4F6;border-radius:8px}QLabel{background:none}");
        auto* sl = new QVBoxLayout(summary);
        auto* who = plain(js(a, "patientName").isEmpty() ? "Patient" : js(a, "patientName"));
        who->setStyleSheet("font-weight:600");
        sl->addWidget(who);
        QString line = "Ward: " + orDash(js(a, "wardName"));
        if (!js(a, "bedNumber").isEmpty())
            line += " · Bed " + js(a, "bedNumber");
        line += "   Admitted: " + jd(jv(a, "admissionDate"));
        line += QStringLiteral("   Stay: %1 day%2").arg(stay).arg(stay == 1 ? "" : "s");
        auto* facts = plain(line, "dischargeStay");
        facts->setWordWrap(true);
        facts->setStyleSheet("font-size:12px");
        sl->addWidget(facts);
        // The charge is stay times daily rate: 3 days at 50,000 read "Ward charges: UGX 150,000 (3
        // × 50,000/day)". With no rate above zero, the charge line, the invoice box and the
        // invoice request further down are all left out, and the three conditions need to stay in
        // step.
        if (rate > 0) {
            auto* charges =
                plain("Ward charges: UGX " + thousands(static_cast<double>(stay) * rate) +
                          QStringLiteral(" (%1 × %2/day)").arg(stay).arg(thousands(rate)),
                      "dischargeCharges");
            charges->setStyleSheet("font-size:12px;font-weight:600");
            sl->addWidget(charges);
        }
        col->addWidget(summary);
        col->addWidget(lbl("Discharge Summary"));
        QWidget* s =
            tf(_disSummary, {.hint = "Clinical summary, treatment given, outcome...", .lines = 3});
        s->setObjectName("dischargeSummary");
        col->addWidget(s);
        col->addWidget(lbl("Discharge Instructions"));
        QWidget* i = tf(_disInstructions,
                        {.hint = "Medications, follow-up, activity restrictions...", .lines = 2});
        i->setObjectName("dischargeInstructions");
        col->addWidget(i);
        if (rate > 0) {
            auto* amber = new QFrame;
            amber->setObjectName("dischargeInvoice");
            amber->setStyleSheet("QFrame#dischargeInvoice{background:#FFFBEB;border:1px solid "
                                 "#FDE68A;border-radius:8px}");
            auto* al = new QVBoxLayout(amber);
            auto* tick = new QCheckBox("Finalize IPD invoice on discharge");
            tick->setObjectName("dischargeFinalize");
            tick->setChecked(*finalise);
            QObject::connect(tick, &QCheckBox::toggled, tick,
                             [finalise](bool on) { *finalise = on; });
            al->addWidget(tick);
            auto* note = plain("Automatically creates the billing invoice from ward charges");
            note->setStyleSheet("font-size:12px;color:#64748B");
            al->addWidget(note);
            col->addWidget(amber);
        }
        return box;
    };
    // The discharge moment is the UTC clock at the time of confirming, not at the time the dialog
    // was opened, so the recorded time can lie later than the one the stay on display was counted
    // to.
    Action save = [this, id]() -> QCoro::Task<> {
        const Json body = {
            {"status", "DISCHARGED"},
            {"dischargeDate",
             QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
            {"dischargeSummary", _disSummary.text().toStdString()},
            {"dischargeInstructions", _disInstructions.text().toStdString()}};
        co_await call("PATCH", "/api/admissions/" + pathSegment(id), body);
    };
    DialogOptions options{.destructive = true, .width = 480};
    const bool done = co_await dialog("Discharge Patient", std::move(build), "Confirm Discharge",
                                      std::move(save), std::move(options));
    if (!done || !self)
        co_return;
    // The discharge stands whatever the invoice does; a failed invoice is said, not hidden.
    QString note, failure;
    // Sent after the discharge has gone through, as a request of its own. attempt() catches a
    // failure into the local text, so the method carries on to the messages and reloads below.
    if (rate > 0 && *finalise) {
        Action invoice = [this, id, &note]() -> QCoro::Task<> {
            const Json r =
                co_await call("POST", "/api/inpatients/" + pathSegment(id) + "/finalize-invoice");
            // The note is added to the discharge message when the reply names an invoice number;
            // otherwise that message stays at "Patient discharged."
            if (!js(r, "invoiceNumber").isEmpty())
                note = " Invoice " + js(r, "invoiceNumber") + " created — UGX " +
                       thousands(jn(jv(r, "totalAmount")));
        };
        std::function<void(QString)> onError = [&failure](QString t) { failure = t; };
        co_await attempt(this, std::move(invoice), std::move(onError));
        if (!self)
            co_return;
    }
    toast("Patient discharged." + note);
    if (!failure.isEmpty())
        toast("The inpatient invoice was not created: " + failure);
    // Closing the record before the loads matters, because each load redraws the page and would
    // otherwise draw the admission page of a patient who has just left.
    _open.reset();
    co_await _loadAdms();
    if (self)
        co_await _loadWards();
    if (self)
        co_await _loadDash();
}

QCoro::Task<> InpatientScreen::_transfer() {
    QPointer<InpatientScreen> self(this);
    if (!_open)
        co_return;
    // Kept apart from _open so that the transfer goes to the admission the dialog was opened for.
    const QString id = js(*_open, "id");
    _trNotes.clear();
    _trWard.reset();
    _trBed.reset();
    _trBeds.clear();
    // Drops bed replies still on their way from an earlier transfer dialog, whose ward and bed
    // choices have just been cleared.
    ++_trTicket;
    // Holds the latest redraw function of the dialog. A bed request can end after the builder has
    // run again, so it goes through this shared holder, which is emptied when the dialog closes;
    // the request then finds nothing to call.
    auto rebuildRef = std::make_shared<std::function<void()>>();
    DialogBuilder build = [this, rebuildRef](std::function<void()> again) -> QWidget* {
        *rebuildRef = again;
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        col->addWidget(lbl("New Ward"));
        Options wards;
        for (const Json& w : _wards)
            wards.append(
                {js(w, "id"), js(w, "name") + " (" + wardTypeWord(js(w, "wardType")) + ")"});
        // Clears the bed choice and redraws first, then fetches the beds of the new ward. The
        // ticket is taken for each choice, so with two quick changes only the second reply fills
        // the list. Beds that are not AVAILABLE are left out.
        auto* ward = dd(_trWard, wards, [this, again, rebuildRef](QString wid) -> void {
            _trWard = wid;
            _trBed.reset();
            _trBeds.clear();
            again();
            const quint64 ticket = ++_trTicket;
            QPointer<InpatientScreen> self(this);
            Action fetch = [this, wid, ticket, rebuildRef]() -> QCoro::Task<> {
                const Json reply = co_await call("GET", "/api/wards/" + pathSegment(wid) + "/beds");
                // Beds of a ward chosen earlier never replace those of the one chosen now.
                if (ticket != _trTicket || _trWard != wid)
                    co_return;
                _trBeds.clear();
                for (const Json& b : rows(reply))
                    if (js(b, "status") == QStringLiteral("AVAILABLE"))
                        _trBeds.append(b);
                if (*rebuildRef)
                    (*rebuildRef)();
            };
            auto pending = quietly(this, std::move(fetch));
        });
        ward->setObjectName("transferWard");
        col->addWidget(ward);
        if (_trWard) {
            col->addWidget(lbl("New Bed"));
            if (_trBeds.isEmpty()) {
                auto* none = plain("No available beds in this ward", "transferNoBeds");
                none->setStyleSheet("color:#64748B");
                col->addWidget(none);
            } else {
                Options beds;
                for (const Json& b : _trBeds)
                    beds.append({js(b, "id"), "Bed " + js(b, "bedNumber")});
                // Redraws after the choice because the Transfer button depends on both a ward and
                // a bed being set. The admission dialog has no such condition, and its bed picker
                // does not redraw.
                auto* bed = dd(_trBed, beds, [this, again](QString bid) {
                    _trBed = bid;
                    again();
                });
                bed->setObjectName("transferBed");
                col->addWidget(bed);
            }
        }
        col->addWidget(lbl("Transfer Notes"));
        QWidget* notes = tf(_trNotes, {.hint = "Reason for transfer...", .lines = 3});
        notes->setObjectName("transferNotes");
        col->addWidget(notes);
        return box;
    };
    Action save = [this, id]() -> QCoro::Task<> {
        // Repeats the button's condition, so the two optionals hold values before they are read
        // below.
        if (!_trWard || !_trBed)
            throw KitFailure(QStringLiteral("Select ward and bed"));
        const Json body = {{"admissionId", id.toStdString()},
                           {"newWardId", _trWard->toStdString()},
                           {"newBedId", _trBed->toStdString()},
                           {"notes", _trNotes.text().toStdString()}};
        co_await call("POST", "/api/inpatients/transfer", body);
    };
    DialogOptions options{.enabled = [this] { return _trWard && _trBed; }, .width = 480};
    const bool done = co_await dialog("Transfer Patient", std::move(build), "Transfer",
                                      std::move(save), std::move(options));
    *rebuildRef = nullptr;
    if (!done || !self)
        co_return;
    toast("Patient transferred");
    // The open record still names the old ward and bed, so its page is closed and the lists are
    // fetched again.
    _open.reset();
    co_await _loadAdms();
    if (self)
        co_await _loadWards();
    if (self)
        co_await _loadDash();
}

// Uses the same text fields as the new-ward dialog, filled from the record. The bed total is
// handled as a difference: the count on opening is kept as the baseline, and saving adds or
// deletes as many beds as the typed total differs from it.
QCoro::Task<> InpatientScreen::_editWard(Json ward) {
    QPointer<InpatientScreen> self(this);
    const QString id = js(ward, "id");
    const int current = static_cast<int>(jn(jv(ward, "totalBeds")));
    _wardName.setText(js(ward, "name"));
    _wardLocation.setText(js(ward, "location"));
    _wardRate.setText(js(ward, "dailyRate"));
    _wardType = js(ward, "wardType").isEmpty() ? QStringLiteral("GENERAL") : js(ward, "wardType");
    _bedNumber.setText(QString::number(current));
    DialogBuilder build = [this, current](std::function<void()> again) -> QWidget* {
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        auto changed = [again](QString) { again(); };
        col->addWidget(lbl("Ward Name *"));
        QWidget* name = tf(_wardName);
        name->setObjectName("wardName");
        col->addWidget(name);
        col->addWidget(lbl("Ward Type"));
        auto* type = dd(_wardType, kWardTypes, [this](QString v) { _wardType = v; });
        type->setObjectName("wardType");
        col->addWidget(type);
        col->addWidget(lbl("Location / Block"));
        col->addWidget(tf(_wardLocation, {.hint = "e.g. Block A, Ground Floor"}));
        col->addWidget(lbl("Daily Rate (UGX)"));
        col->addWidget(tf(_wardRate, {.hint = "e.g. 50000", .number = true}));
        col->addWidget(heading("Total Beds"));
        QWidget* total = tf(_bedNumber, {.number = true, .onChanged = changed, .width = 110});
        total->setObjectName("wardTotal");
        col->addWidget(total);
        // Announces the effect of the typed total. With 10 beds now, 12 gives "+2 beds will be
        // added", 8 gives "2 available beds will be removed", and 10 says there is no change.
        // Unreadable text asks for a number, and saving is disabled for it.
        const auto typed = wardTotal(_bedNumber.text());
        QString line;
        if (!typed)
            line = QStringLiteral("Enter a whole number of beds, 0 or more");
        else if (*typed == current)
            line = QStringLiteral("Currently %1 bed%2 — no change")
                       .arg(current)
                       .arg(current == 1 ? "" : "s");
        else if (*typed < current)
            line = QStringLiteral("%1 available bed%2 will be removed")
                       .arg(current - *typed)
                       .arg(current - *typed == 1 ? "" : "s");
        else
            line = QStringLiteral("+%1 bed%2 will be added")
                       .arg(*typed - current)
                       .arg(*typed - current == 1 ? "" : "s");
        col->addWidget(plain(line, "wardTotalLine"));
        col->addWidget(plain("Occupied beds cannot be removed automatically"));
        return box;
    };
    // Carries the outcome from the save action to the messages after the dialog. It stays empty
    // when the removal went as asked or none was needed, and holds the number actually deleted
    // when that fell short.
    auto removed = std::make_shared<std::optional<int>>();
    Action save = [this, id, current, removed]() -> QCoro::Task<> {
        const int wanted = wardTotal(_bedNumber.text()).value_or(current);
        // The request carries no bed total; the number of beds changes through the separate bed
        // requests that follow.
        const Json body = {{"name", _wardName.text().toStdString()},
                           {"wardType", _wardType.toStdString()},
                           {"dailyRate", _wardRate.text().isEmpty()
                                             ? Json(nullptr)
                                             : Json(amountToSend(_wardRate.text()).toStdString())},
                           {"location", _wardLocation.text().isEmpty()
                                            ? Json(nullptr)
                                            : Json(_wardLocation.text().toStdString())}};
        co_await call("PATCH", "/api/wards/" + pathSegment(id), body);
        // New beds are numbered on from the old total, without a prefix: from 10 to 12 posts "11"
        // and "12". The loop does not run when the total stays the same or falls.
        for (int k = current + 1; k <= wanted; ++k) {
            const Json bed = {{"wardId", id.toStdString()},
                              {"bedNumber", QString::number(k).toStdString()},
                              {"status", "AVAILABLE"}};
            co_await call("POST", "/api/beds", bed);
        }
        if (wanted < current) {
            // Asks for the beds afresh instead of using _beds, which belongs to the selected ward
            // and need not be the one edited. Going from 10 to 6 wants 4 beds gone; if 3 qualify,
            // those 3 are deleted and the number is kept for the message.
            const Json reply = co_await call("GET", "/api/wards/" + pathSegment(id) + "/beds");
            const JsonList gone = removableBeds(rows(reply), current - wanted);
            for (const Json& b : gone)
                co_await call("DELETE", "/api/beds/" + pathSegment(js(b, "id")));
            if (static_cast<int>(gone.size()) < current - wanted)
                *removed = static_cast<int>(gone.size());
        }
    };
    DialogOptions options{.enabled = [this] { return wardTotal(_bedNumber.text()).has_value(); },
                          .width = 480};
    const bool saved = co_await dialog("Edit Ward — " + js(ward, "name"), std::move(build),
                                       "Save Changes", std::move(save), std::move(options));
    if (!saved || !self)
        co_return;
    if (*removed)
        toast(QStringLiteral("Could only remove %1 beds — some are occupied.").arg(**removed));
    toast("Ward updated");
    co_await _loadWards();
    // _beds holds the beds of the selected ward, so they are loaded again only if that is the ward
    // just edited.
    if (self && _selectedWard && js(*_selectedWard, "id") == id)
        co_await _loadBeds(id);
    if (self)
        co_await _loadDash();
}

QCoro::Task<> InpatientScreen::_deleteWard(Json ward) {
    QPointer<InpatientScreen> self(this);
    const QString id = js(ward, "id");
    DialogBuilder build = [](std::function<void()>) -> QWidget* {
        return plain("Delete this ward? This will also remove all beds in it. Occupied beds will "
                     "prevent deletion.");
    };
    Action remove = [this, id]() -> QCoro::Task<> {
        co_await call("DELETE", "/api/wards/" + pathSegment(id));
    };
    DialogOptions options{.destructive = true, .width = 480};
    const bool done = co_await dialog("Delete Ward", std::move(build), "OK", std::move(remove),
                                      std::move(options));
    if (!done || !self)
        co_return;
    toast("Ward deleted");
    // A deleted ward must not stay selected, or the wards tab would go on showing its bed panel,
    // and later refreshes would ask for the beds of a ward that no longer exists.
    if (_selectedWard && js(*_selectedWard, "id") == id) {
        _selectedWard.reset();
        _beds.clear();
    }
    co_await _loadWards();
    if (self)
        co_await _loadDash();
}

QCoro::Task<> InpatientScreen::_editBed(Json bed) {
    QPointer<InpatientScreen> self(this);
    const QString id = js(bed, "id");
    // An occupied or held bed keeps its status: admissions and holds own it.
    const bool fixed =
        js(bed, "status") == QStringLiteral("OCCUPIED") || !js(bed, "holdId").isEmpty();
    // Borrows the prefix field of the new-ward dialog for the bed number; _newWard() clears it on
    // opening, so nothing carries over.
    _bedPrefix.setText(js(bed, "bedNumber"));
    _bedStatus = js(bed, "status");
    DialogBuilder build = [this, fixed](std::function<void()> again) -> QWidget* {
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        col->addWidget(lbl("Bed Number *"));
        QWidget* n =
            tf(_bedPrefix, {.hint = "e.g. B01", .onChanged = [again](QString) { again(); }});
        n->setObjectName("bedNumber");
        col->addWidget(n);
        col->addWidget(lbl("Status"));
        if (fixed) {
            col->addWidget(plain(_bedStatus, "bedStatusFixed"));
        } else {
            // OCCUPIED is missing from the choices on purpose of the rule stated in the note
            // below: that status comes from admitting a patient, not from this dialog.
            const Options statuses = {{"AVAILABLE", "Available"},
                                      {"MAINTENANCE", "Maintenance"},
                                      {"RESERVED", "Reserved"}};
            auto* st = dd(_bedStatus, statuses, [this](QString v) { _bedStatus = v; });
            st->setObjectName("bedStatusPick");
            col->addWidget(st);
        }
        col->addWidget(
            plain("Note: \"Occupied\" status is set automatically when a patient is admitted."));
        return box;
    };
    Action save = [this, id, fixed]() -> QCoro::Task<> {
        Json body = {{"bedNumber", _bedPrefix.text().trimmed().toStdString()}};
        // For an occupied or held bed the status is left out of the request altogether, so
        // renaming such a bed cannot write back a status that was read earlier.
        if (!fixed)
            body["status"] = _bedStatus.toStdString();
        co_await call("PATCH", "/api/beds/" + pathSegment(id), body);
    };
    DialogOptions options{.enabled = [this] { return !_bedPrefix.text().trimmed().isEmpty(); },
                          .width = 480};
    const bool saved = co_await dialog("Edit Bed — " + js(bed, "bedNumber"), std::move(build),
                                       "Save Changes", std::move(save), std::move(options));
    if (!saved || !self)
        co_return;
    toast("Bed updated");
    if (_selectedWard)
        co_await _loadBeds(js(*_selectedWard, "id"));
}

QCoro::Task<> InpatientScreen::_deleteBed(Json bed) {
    QPointer<InpatientScreen> self(this);
    // Turns an occupied bed away before asking for confirmation, going by the status in the record
    // it was handed. The bed tile disables its delete button under the same condition.
    if (js(bed, "status") == QStringLiteral("OCCUPIED")) {
        toast("Cannot delete: this bed is currently occupied by a patient.");
        co_return;
    }
    DialogBuilder build = [](std::function<void()>) -> QWidget* {
        return plain("Delete this bed? This cannot be undone.", "deleteBedQuestion");
    };
    Action remove = [this, bed]() -> QCoro::Task<> {
        co_await call("DELETE", "/api/beds/" + pathSegment(js(bed, "id")));
    };
    DialogOptions options{.destructive = true, .width = 480};
    const bool ok = co_await dialog("Delete Bed", std::move(build), "OK", std::move(remove),
                                    std::move(options));
    if (!ok || !self)
        co_return;
    toast("Bed deleted");
    // The tiles come from the bed list and the totals on the cards from the ward list, so both are
    // loaded again.
    if (_selectedWard)
        co_await _loadBeds(js(*_selectedWard, "id"));
    if (self)
        co_await _loadWards();
}

QWidget* InpatientScreen::_stat(const QString& value, const QString& label, const QColor& color) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    auto* v = plain(value);
    v->setAlignment(Qt::AlignCenter);
    v->setStyleSheet(QStringLiteral("font-size:24px;font-weight:bold;color:%1").arg(color.name()));
    v->setAccessibleName(label);
    auto* l = plain(label);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("font-size:12px;color:#6B7280"));
    col->addWidget(v);
    col->addWidget(l);
    return webCard(box);
}

// Draws from the last dashboard reply. The bed figures at the top are sums over the wards in that
// reply, so two wards with 3 and 5 free beds show 8; the admitted and discharged figures come from
// its stats. The patient table is left out when nobody is admitted.
QWidget* InpatientScreen::_dashboard() {
    if (_dashLoading)
        return center("Loading dashboard...");
    if (!_dash.is_object() || _dash.empty())
        return center("No dashboard data available.");
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    long long available = 0, occupied = 0;
    const JsonList wards = jl(jv(_dash, "wards"));
    for (const Json& w : wards) {
        available += wholeOf(jv(w, "available_beds"));
        occupied += wholeOf(jv(w, "occupied_beds"));
    }
    const Json stats = jm(jv(_dash, "stats"));
    auto* figures = new QHBoxLayout;
    figures->addWidget(_stat(QString::number(wholeOf(jv(stats, "currently_admitted"))),
                             "Currently Admitted", QColor("#1D4ED8")),
                       1);
    figures->addWidget(_stat(QString::number(available), "Available Beds", QColor("#15803D")), 1);
    figures->addWidget(_stat(QString::number(occupied), "Occupied Beds", QColor("#B91C1C")), 1);
    figures->addWidget(_stat(QString::number(wholeOf(jv(stats, "total_discharged"))),
                             "Total Discharged", QColor("#111827")),
                       1);
    col->addLayout(figures);
    col->addWidget(heading("Ward Occupancy"));
    auto* cards = new FlowLayout(nullptr, 12, 12);
    for (const Json& w : wards)
        cards->addWidget(_occupancyCard(w));
    col->addLayout(cards);
    // Hundreds of current patients: only the rows on screen are painted.
    const JsonList current = jl(jv(_dash, "currentAdmissions"));
    if (current.isEmpty())
        return box;
    col->addWidget(heading(QStringLiteral("Current Patients (%1)").arg(current.size())));
    // Dashboard rows use keys such as patient_name, while admission records use patientName. A
    // tapped row can therefore not be opened as an admission directly; the handler below finds the
    // matching record by id in _admissions.
    const auto cellsOf = [](const Json& a) {
        QString patient = js(a, "patient_name");
        if (!js(a, "patient_code").isEmpty())
            patient += " (" + js(a, "patient_code") + ")";
        return QList<TableCell>{
            {.text = patient, .bold = true},       {.text = js(a, "ward_name")},
            {.text = js(a, "bed_number")},         {.text = orDash(js(a, "doctor_name"))},
            {.text = jd(jv(a, "admission_date"))}, {.text = orDash(js(a, "diagnosis"))}};
    };
    auto* list =
        new ListView(TableColumns{{"Patient", "Ward", "Bed", "Doctor", "Admitted", "Diagnosis"},
                                  {3, 2, 1, 2, 2, 3}},
                     cellsOf, QStringLiteral("No patients currently admitted"));
    list->setObjectName(QStringLiteral("dashboardCurrent"));
    list->setRecords(current);
    // The current admission behind the row opens; without one, the current list does.
    list->onTap = [this](int, const Json& row) {
        for (const Json& a : _admissions)
            if (jv(a, "id") == jv(row, "id")) {
                _openAdmission(a);
                return;
            }
        _tabTo(QStringLiteral("admissions"));
    };
    // 48 pixels plus 40 for each row, held between 120 and 640: one patient gives 88 and is raised
    // to 120, five give 248, twenty give 848 and are cut to 640. The current and past lists use
    // the same sum.
    list->setFixedHeight(std::clamp(48 + 40 * static_cast<int>(current.size()), 120, 640));
    col->addWidget(list);
    return box;
}

QWidget* InpatientScreen::_occupancyCard(const Json& w) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    const long long actual = wholeOf(jv(w, "actual_beds"));
    const long long occ = wholeOf(jv(w, "occupied_beds"));
    const long long available = wholeOf(jv(w, "available_beds"));
    // Not held to 100: more occupied than actual beds says so.
    const long long pct =
        actual < 1 ? 0
                   : std::llround(static_cast<double>(occ) * 100.0 / static_cast<double>(actual));
    auto* head = new QHBoxLayout;
    auto* name = plain(js(w, "name"));
    name->setStyleSheet("font-size:14px;font-weight:600");
    head->addWidget(name, 1);
    head->addWidget(webBadge(wardTypeWord(js(w, "ward_type"))));
    col->addLayout(head);
    // The bar's length stops at 100 while its colour and the text below follow the real figure: 6
    // patients on 5 beds fill the bar, colour it red and read "6 / 5 occupied (120%)". Passing no
    // base colour makes the low range green.
    col->addWidget(bar(static_cast<int>(std::min(pct, 100LL)), pct, std::nullopt));
    auto* counts = new QHBoxLayout;
    auto* left = plain(QStringLiteral("%1 available").arg(available), "available:" + js(w, "name"));
    auto* right = plain(QStringLiteral("%1 / %2 occupied (%3%)").arg(occ).arg(actual).arg(pct),
                        "occupied:" + js(w, "name"));
    for (QLabel* l : {left, right})
        l->setStyleSheet("font-size:12px;color:#64748B");
    counts->addWidget(left);
    counts->addStretch();
    counts->addWidget(right);
    col->addLayout(counts);
    if (wholeOf(jv(w, "maintenance_beds")) > 0) {
        auto* m =
            plain(js(w, "maintenance_beds") + " under maintenance", "maintenance:" + js(w, "name"));
        m->setStyleSheet("font-size:12px;color:#D97706");
        col->addWidget(m);
    }
    QFrame* card = webCard(box);
    card->setFixedWidth(300);
    return card;
}

QWidget* InpatientScreen::_currentTab() {
    if (_admissions.isEmpty())
        return webCard(center("No current admissions"));
    // Taken once for the whole list, so the rows count their stay to the same moment. The cell
    // function holds a copy, because the list may call it after this method has returned.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto cellsOf = [this, now](const Json& a) {
        QString patient =
            js(a, "patientName").isEmpty() ? js(a, "patientId") : js(a, "patientName");
        if (!js(a, "patientCode").isEmpty())
            patient += " (" + js(a, "patientCode") + ")";
        QString ward = js(a, "wardName");
        // When the record lacks a ward name, the name is looked up by id in the loaded wards; if
        // that finds nothing either, a dash is shown.
        if (ward.isEmpty()) {
            for (const Json& w : _wards)
                if (jv(w, "id") == jv(a, "wardId")) {
                    ward = js(w, "name");
                    break;
                }
        }
        QString place = "Ward: " + orDash(ward);
        if (!js(a, "bedNumber").isEmpty())
            place += " · Bed " + js(a, "bedNumber");
        const double rate = jn(jv(a, "dailyRate"));
        QString charge;
        // A stay of 3 days at 50,000 reads "3 days · UGX 150,000 @ 50,000/day". Without a rate
        // above zero the cell stays empty instead of showing a charge of nothing.
        if (rate > 0) {
            const long long d = stayDays(a, now);
            charge = QStringLiteral("%1 day%2 · UGX %3 @ %4/day")
                         .arg(d)
                         .arg(d == 1 ? "" : "s")
                         .arg(thousands(static_cast<double>(d) * rate))
                         .arg(thousands(rate));
        }
        return QList<TableCell>{
            {.text = patient, .bold = true},
            {.text = place},
            {.text = "Admitted: " + jd(jv(a, "admissionDate"))},
            {.text = js(a, "doctorName").isEmpty() ? QString() : doctorName(js(a, "doctorName"))},
            {.text = js(a, "diagnosis").isEmpty() ? QString() : "Dx: " + js(a, "diagnosis")},
            {.text = statusWord(js(a, "status")),
             .badge = BadgeOptions{QColor("#0F172A"), QColor("white"), false}},
            {.text = charge, .bold = true, .color = QColor("#B45309")}};
    };
    auto* list = new ListView(TableColumns{{"Patient", "Ward", "Admitted", "Doctor", "Diagnosis",
                                            "Status", "Ward charges"},
                                           {3, 3, 2, 2, 3, 2, 3}},
                              cellsOf, QStringLiteral("No current admissions"));
    list->setObjectName(QStringLiteral("currentAdmissions"));
    list->setRecords(_admissions);
    list->onTap = [this](int, const Json& a) { _openAdmission(a); };
    list->setFixedHeight(std::clamp(48 + 40 * static_cast<int>(_admissions.size()), 120, 640));
    return list;
}

// Looks at the fields as they stand now, not at the filters of the last search. It decides whether
// the Clear button is there and how the message for an empty list is worded.
bool InpatientScreen::_pastFiltered() const {
    return !_pastSearch.text().isEmpty() || !_pastFrom.text().trimmed().isEmpty() ||
           !_pastTo.text().trimmed().isEmpty();
}

QWidget* InpatientScreen::_pastTab() {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    auto* filters = new QWidget;
    auto* row = new FlowLayout(filters, 12, 8);
    const auto labelled = [&](const QString& label, QWidget* control) {
        auto* cell = new QWidget;
        auto* l = new QVBoxLayout(cell);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(lbl(label));
        l->addWidget(control);
        row->addWidget(cell);
    };
    QWidget* search =
        tf(_pastSearch, {.hint = "e.g. Amina, 25-1535, Malaria", .width = 280, .onSubmit = [this] {
                             _loadPast();
                         }});
    search->setObjectName("pastSearch");
    labelled("Search patient name, code, diagnosis", search);
    // The field keeps the date in ISO form for the request, while the button shows it in day form,
    // or a placeholder when nothing is chosen.
    const auto dateButton = [this](TextController& c, bool from, const QString& name) {
        const QString shown =
            c.text().trimmed().isEmpty() ? QStringLiteral("dd/mm/yyyy") : dayDateOf(c.text());
        auto* b = btn(shown, [this, from] { _pickPast(from); });
        b->setObjectName(name);
        return b;
    };
    labelled("From", dateButton(_pastFrom, true, "pastFrom"));
    labelled("To", dateButton(_pastTo, false, "pastTo"));
    auto* go = btn("Search", [this] { _loadPast(); }, {.primary = true, .icon = "view-refresh"});
    go->setObjectName("pastGo");
    row->addWidget(go);
    if (_pastFiltered()) {
        // The three fields have to be empty before _loadPast() runs, because it reads them to
        // build its request.
        auto* clearAll = btn("Clear", [this] {
            _pastSearch.clear();
            _pastFrom.clear();
            _pastTo.clear();
            rebuild();
            _loadPast();
        });
        clearAll->setObjectName("pastClear");
        row->addWidget(clearAll);
    }
    col->addWidget(webCard(filters));
    // The second condition covers the first visit to the tab: _tabTo() redraws before it starts
    // the load, and without it the page would briefly claim that no patients were found.
    if (_pastLoading || !_pastLoaded) {
        col->addWidget(webCard(center("Loading past admissions…")));
        return box;
    }
    if (_past.isEmpty()) {
        auto* empty = new QWidget;
        auto* el = new QVBoxLayout(empty);
        auto* title = center(QStringLiteral("No discharged patients found") +
                             (_pastFiltered() ? " for the selected filters" : "") + ".");
        title->setObjectName("pastEmpty");
        el->addWidget(title);
        auto* note = center(
            "Past admissions appear here after a patient is formally discharged from the ward "
            "using the Discharge button. To view a specific patient's full admission history, "
            "open their patient profile and click the Admissions tab.");
        note->setWordWrap(true);
        note->setFixedWidth(320);
        note->setStyleSheet("font-size:12px;color:#64748B");
        el->addWidget(note, 0, Qt::AlignHCenter);
        col->addWidget(webCard(empty));
        return box;
    }
    auto* count = plain(QStringLiteral("%1 past admission%2 found")
                            .arg(_past.size())
                            .arg(_past.size() == 1 ? "" : "s"),
                        "pastCount");
    count->setStyleSheet("font-size:12px;color:#64748B");
    col->addWidget(count);
    const auto cellsOf = [](const Json& a) {
        QString patient =
            js(a, "patientName").isEmpty() ? js(a, "patientId") : js(a, "patientName");
        if (!js(a, "patientCode").isEmpty())
            patient += "  (" + js(a, "patientCode") + ")";
        if (!js(a, "gender").isEmpty())
            patient += "  " + js(a, "gender").toLower();
        // Known facts are collected and then joined, so a missing ward, doctor or date leaves no
        // gap or empty label in the line.
        QStringList parts;
        if (!js(a, "wardName").isEmpty())
            parts << "Ward: " + js(a, "wardName") +
                         (js(a, "bedNumber").isEmpty() ? QString()
                                                       : " · Bed " + js(a, "bedNumber"));
        if (!js(a, "doctorName").isEmpty())
            parts << doctorName(js(a, "doctorName"));
        const bool admittedKnown = parseIsoDateTime(js(a, "admissionDate")).has_value();
        const bool dischargedKnown = parseIsoDateTime(js(a, "dischargeDate")).has_value();
        if (admittedKnown)
            parts << "Admitted: " + jd(jv(a, "admissionDate"));
        if (dischargedKnown)
            parts << "Discharged: " + jd(jv(a, "dischargeDate"));
        // Empty unless both dates can be read. The charge cell tests it before using it and also
        // needs a rate above zero: 4 days at 50,000 give "UGX 200,000".
        const std::optional<long long> d = pastStay(a);
        if (d)
            parts << QStringLiteral("Stay: %1 day%2").arg(*d).arg(*d == 1 ? "" : "s");
        const double rate = jn(jv(a, "dailyRate"));
        return QList<TableCell>{
            {.text = patient, .bold = true},
            {.text = parts.join("   ")},
            {.text = js(a, "diagnosis").isEmpty() ? QString() : "Dx: " + js(a, "diagnosis"),
             .color = QColor("#475569")},
            {.text = "DISCHARGED",
             .badge = BadgeOptions{QColor("#DCFCE7"), QColor("#15803D"), false}},
            {.text = d && rate > 0 ? "UGX " + thousands(static_cast<double>(*d) * rate) : QString(),
             .color = QColor("#64748B")}};
    };
    auto* list = new ListView(
        TableColumns{{"Patient", "Stay", "Diagnosis", "Status", "Ward charges"}, {3, 6, 3, 2, 2}},
        cellsOf, QStringLiteral("No discharged patients found."));
    list->setObjectName(QStringLiteral("pastAdmissions"));
    list->setRecords(_past);
    list->onTap = [this](int, const Json& a) { _openAdmission(a); };
    list->setFixedHeight(std::clamp(48 + 40 * static_cast<int>(_past.size()), 120, 640));
    col->addWidget(list);
    return box;
}

// Draws one ward with its occupancy and makes the card a selector for the bed panel. The handlers
// hold their own copy of the record, since a reload replaces _wards while the card is still on
// screen.
QWidget* InpatientScreen::_wardCard(const Json& ward) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    head->addWidget(plain(js(ward, "name")));
    head->addWidget(webBadge(wardTypeWord(js(ward, "wardType"))));
    head->addStretch();
    if (_admin()) {
        auto* edit = described(btn(QString(), [this, ward] { _editWard(ward); },
                                   {.icon = QStringLiteral("document-edit")}),
                               QStringLiteral("Edit ward"));
        edit->setObjectName("editWard:" + js(ward, "name"));
        head->addWidget(edit);
        auto* del = described(btn(QString(), [this, ward] { _deleteWard(ward); },
                                  {.danger = true, .icon = QStringLiteral("delete")}),
                              QStringLiteral("Delete ward"));
        del->setObjectName("deleteWard:" + js(ward, "name"));
        head->addWidget(del);
    }
    col->addLayout(head);
    QString line = QStringLiteral("%1 beds").arg(static_cast<long long>(jn(jv(ward, "totalBeds"))));
    if (!js(ward, "location").isEmpty())
        line += " · " + js(ward, "location");
    if (jn(jv(ward, "dailyRate")) > 0)
        line += " · UGX " + thousands(jn(jv(ward, "dailyRate"))) + "/day";
    col->addWidget(plain(line));
    // Starts from the ward's own total with nobody in it, and takes the dashboard's figures when
    // that reply lists the ward. With a total of 10 on the record but 4 of 8 actual beds occupied
    // on the dashboard, the bar shows 50 percent.
    long long occ = 0, total = static_cast<long long>(jn(jv(ward, "totalBeds")));
    for (const Json& w : jl(jv(_dash, "wards")))
        if (js(w, "id") == js(ward, "id")) {
            occ = static_cast<long long>(jn(jv(w, "occupied_beds")));
            total = static_cast<long long>(jn(jv(w, "actual_beds")));
        }
    col->addWidget(bar(occupancyPercent(occ, total)));
    // The outline is the card's own (by name), so the labels inside stay unboxed.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("wardCard"));
    box->setObjectName("ward:" + js(ward, "name"));
    const bool chosen = _selectedWard && js(*_selectedWard, "id") == js(ward, "id");
    card->setProperty("chosen", chosen);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(
        QStringLiteral("QFrame#wardCard{background:white;border:%1;border-radius:10px}")
            .arg(chosen ? "2px solid #0F172A" : "1px solid #D3DEEF"));
    // A tap anywhere on the card selects its ward; its icon buttons keep their own clicks.
    onClick(card, [this, ward] {
        _selectedWard = ward;
        // The old beds go before the redraw, so that they do not appear under the name of the
        // newly selected ward while its own are being fetched.
        _beds.clear();
        rebuild();
        _loadBeds(js(ward, "id"));
    });
    auto* cl = new QVBoxLayout(card);
    cl->setContentsMargins(4, 4, 4, 4);
    cl->addWidget(box);
    card->setFixedWidth(300);
    return card;
}

// Shows the ward cards and, once a ward is selected, a panel with its beds. Buttons to add, edit
// or delete appear under _admin(); others see the same wards and beds without them, and the text
// for an empty list differs to match.
QWidget* InpatientScreen::_wardsTab() {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    head->addWidget(heading("Wards"));
    head->addStretch();
    if (_admin()) {
        auto* add = btn("Add Ward", [this] { _newWard(); }, {.primary = true, .icon = "list-add"});
        add->setObjectName("addWard");
        head->addWidget(add);
    }
    col->addLayout(head);
    if (_wards.isEmpty()) {
        col->addWidget(webCard(
            plain(QStringLiteral("No wards configured. ") +
                  (_admin() ? "Add a ward to get started." : "Contact admin to set up wards."))));
        return box;
    }
    auto* grid = new FlowLayout(nullptr, 12, 12);
    for (const Json& w : _wards)
        grid->addWidget(_wardCard(w));
    col->addLayout(grid);
    if (_selectedWard) {
        auto* beds = new QWidget;
        auto* bl = new QVBoxLayout(beds);
        auto* bh = new QHBoxLayout;
        bh->addWidget(heading(js(*_selectedWard, "name") + " — Beds"), 1);
        if (_admin()) {
            auto* add = btn("Add Bed", [this] { _newBeds(); }, {.icon = "list-add"});
            add->setObjectName("addBeds");
            bh->addWidget(add);
        }
        bl->addLayout(bh);
        if (_beds.isEmpty())
            bl->addWidget(plain("No beds in this ward yet"));
        auto* tiles = new QGridLayout;
        for (int i = 0; i < _beds.size(); ++i) {
            // Each tile works on its own copy of the bed, which the edit and delete handlers
            // capture; _beds can be replaced by a reload before they are clicked.
            const Json bed = _beds[i];
            auto* tile = new QFrame;
            tile->setObjectName("bed:" + js(bed, "bedNumber"));
            const BedColours c = bedColours(js(bed, "status"));
            // QLabel is itself a QFrame, so the frame rule would draw a border around each text in
            // the tile; the QLabel rule takes it off again.
            tile->setStyleSheet(QStringLiteral("QFrame{background:%1;border:2px solid %2;"
                                               "border-radius:8px}QLabel{border:none;color:%3}")
                                    .arg(c.background, c.border, c.text));
            tile->setMinimumSize(110, 60);
            auto* tl = new QVBoxLayout(tile);
            tl->setContentsMargins(8, 4, 4, 6);
            tl->setSpacing(2);
            if (_admin()) {
                // Two small icons at the top right; an occupied bed's delete is grey and
                // does nothing, since its patient holds it.
                auto* actions = new QHBoxLayout;
                actions->setSpacing(2);
                actions->addStretch();
                auto* edit = described(btn(QString(), [this, bed] { _editBed(bed); },
                                           {.icon = QStringLiteral("document-edit")}),
                                       QStringLiteral("Edit bed"));
                edit->setObjectName("editBed:" + js(bed, "bedNumber"));
                actions->addWidget(edit);
                const bool occupied = js(bed, "status") == QLatin1String("OCCUPIED");
                QPushButton* del =
                    occupied ? described(btn(QString(), {},
                                             {.color = QColor(0x9E, 0x9E, 0x9E),
                                              .icon = QStringLiteral("delete")}),
                                         QStringLiteral("An occupied bed cannot be deleted"))
                             : described(btn(QString(), [this, bed] { _deleteBed(bed); },
                                             {.danger = true, .icon = QStringLiteral("delete")}),
                                         QStringLiteral("Delete bed"));
                del->setObjectName("deleteBed:" + js(bed, "bedNumber"));
                del->setEnabled(!occupied);
                actions->addWidget(del);
                tl->addLayout(actions);
            }
            auto* icon = new QLabel;
            icon->setPixmap(kitPixmap(QStringLiteral("bed"), 18, QColor(c.text)));
            tl->addWidget(icon);
            tl->addWidget(plain(js(bed, "bedNumber")));
            tl->addWidget(plain(js(bed, "status"), "bedStatus"));
            // Six tiles to a row: the bed at index 7 lands in row 1, column 1, counting from zero.
            tiles->addWidget(tile, i / 6, i % 6);
        }
        bl->addLayout(tiles);
        auto* legend = new QHBoxLayout;
        // Colours come from the same function as the tiles. A status added to bedColours() needs
        // an entry here too, or its colour goes unexplained.
        for (const auto& [status, label] :
             QList<QPair<QString, QString>>{{"AVAILABLE", "Available"},
                                            {"OCCUPIED", "Occupied"},
                                            {"RESERVED", "Reserved"},
                                            {"MAINTENANCE", "Maintenance"}}) {
            const BedColours c = bedColours(status);
            auto* square = new QFrame;
            square->setFixedSize(12, 12);
            square->setStyleSheet(
                QStringLiteral("background:%1;border:1px solid %2").arg(c.background, c.border));
            legend->addWidget(square);
            legend->addWidget(plain(label, "legend:" + status));
        }
        legend->addStretch();
        bl->addLayout(legend);
        col->addWidget(webCard(beds));
    }
    return box;
}

// The wards and admissions again, the selected ward's beds, and the dashboard only while it is
// the open tab; past admissions, transfers and an open admission keep what they show.
QCoro::Task<> InpatientScreen::_refresh() {
    // A refresh already running makes a second one return at once. The flag is set before the
    // redraw, which disables the button, and cleared before the last redraw, which enables it
    // again.
    if (_refreshing)
        co_return;
    QPointer<InpatientScreen> self(this);
    _refreshing = true;
    rebuild();
    if (_siteId.isEmpty()) {
        // The site list failed at start: ask for everything again.
        co_await load();
    } else {
        co_await _loadWards();
        if (self)
            co_await _loadAdms();
        if (self && _selectedWard)
            co_await _loadBeds(js(*_selectedWard, "id"));
        if (self && _tab == QStringLiteral("dashboard"))
            co_await _loadDash();
    }
    if (!self)
        co_return;
    _refreshing = false;
    rebuild();
}

// Redraws before loading, so the tab changes at once. _tab must be set first, because _loadDash()
// checks it before showing its loading text. The dashboard and transfers are fetched on each
// visit; past admissions are fetched on opening until a first attempt has finished.
void InpatientScreen::_tabTo(const QString& id) {
    _tab = id;
    rebuild();
    if (_tab == QStringLiteral("dashboard"))
        _loadDash();
    if (_tab == QStringLiteral("past-admissions") && !_pastLoaded)
        _loadPast();
    if (_tab == QStringLiteral("transfers"))
        _loadTransfers();
}

// Takes the whole page down and builds it again from the members, so anything worth keeping has to
// live in a member and no widget pointer may be kept from one call to the next. Loads and handlers
// change state first and then call this.
void InpatientScreen::rebuild() {
    // The field being typed in keeps the focus and its place across the redraw.
    QString focused;
    int cursor = -1;
    // Focus can be restored for a line edit inside this page that has an object name, as the name
    // is how its successor is found. A field in a separate dialog window is not a descendant in
    // the sense of isAncestorOf(), so it is left alone. This must be read before the layout is
    // cleared.
    if (auto* f = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        f && isAncestorOf(f) && !f->objectName().isEmpty()) {
        focused = f->objectName();
        cursor = f->cursorPosition();
    }
    clear(_body);
    const auto refocus = [&] {
        if (!focused.isEmpty())
            if (auto* f = findChild<QLineEdit*>(focused)) {
                f->setFocus();
                f->setCursorPosition(cursor);
            }
    };
    if (_open) {
        // The admission's page stands in for the header and the tabs; it has its own Back.
        _body->addWidget(messageBar(_error));
        _body->addWidget(_admissionPage(*_open));
        _body->addStretch();
        refocus();
        return;
    }
    QList<QWidget*> actions;
    if (_cares()) {
        auto* admit = btn("Admit Patient", [this] { _admit(); }, {.primary = true});
        admit->setObjectName("admitPatientButton");
        actions << admit;
    }
    auto* refresh = btn("Refresh", [this] { _refresh(); }, {.icon = "view-refresh"});
    refresh->setObjectName("refresh");
    refresh->setEnabled(!_refreshing);
    actions << refresh;
    if (_embedded) {
        auto* row = new QHBoxLayout;
        row->addStretch();
        for (QWidget* action : actions)
            row->addWidget(action);
        _body->addLayout(row);
    } else {
        _body->addWidget(pageHeader("Inpatient Management", std::nullopt, actions));
    }
    _body->addWidget(messageBar(_error));
    // The position in this list ties a tab to its label and to the index the tab bar reports:
    // index 2 is "admissions" here and "Current Admissions" in the labels, so both lists must be
    // changed together. Being static, the list is still there when a tab is clicked later.
    static const QStringList keys = {"dashboard", "wards", "admissions", "past-admissions",
                                     "transfers"};
    const QStringList labels = {"Dashboard", "Wards & Beds",
                                QStringLiteral("Current Admissions (%1)").arg(_admissions.size()),
                                "Past Admissions", "Incoming transfers"};
    // An unknown tab id gives -1, which is raised to 0, the dashboard; the last branch below draws
    // the dashboard for such an id too, so the marked tab and the content agree.
    _body->addWidget(webTabs(labels, std::max(0, static_cast<int>(keys.indexOf(_tab))),
                             [this](int i) { _tabTo(keys[i]); }));
    // While the first load runs, the header and tabs are already in place and the body alone shows
    // the loading text, whichever tab is chosen.
    if (_loading) {
        _body->addWidget(center("Loading…"));
    } else if (_tab == QStringLiteral("admissions")) {
        _body->addWidget(_currentTab());
    } else if (_tab == QStringLiteral("past-admissions")) {
        _body->addWidget(_pastTab());
    } else if (_tab == QStringLiteral("transfers")) {
        _body->addWidget(_transfersTab());
    } else if (_tab == QStringLiteral("wards")) {
        _body->addWidget(_wardsTab());
    } else {
        _body->addWidget(_dashboard());
    }
    _body->addStretch();
    refocus();
}
