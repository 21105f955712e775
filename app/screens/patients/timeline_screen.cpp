/*
 * Searches patients as the user types and shows the chosen patient's history as a column of cards.
 * A change in the search field runs _search(), which fills the results; clicking a result runs
 * _open(), which fetches the timeline and the full record. rebuild() draws from the fields,
 * showing the results while no patient is selected and otherwise the header and entries. Searches
 * and openings are numbered by _searchSeq and _openSeq, and an answer whose number is no longer
 * current is dropped. Code that makes a running request obsolete must therefore raise its counter.
 * Sites are loaded separately and only serve to name the site on each card.
 */
#include "screens/patients/timeline_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"

#include <QDate>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <cmath>

namespace {
QString q(const Json& r, const char* key) {
    return js(r, key);
}
// Tells whether a field holds something other than null. An empty string, 0 or false still counts
// as present, so callers that want to skip empty text test the text itself.
bool has(const Json& r, const char* key) {
    return !jv(r, key).is_null();
}
// Gives the label and unit for one key of a triage note's vitalsJson.
struct Vital {
    const char* key;
    const char* label;
    const char* unit;
};
// Two keys, spO2 and respO2, lead to the same label. A key that is not in this table is still
// shown, under its own name and without a unit. The labels and units contain characters outside
// ASCII, so they are read as UTF-8.
const Vital kVitals[] = {{"temperature", "Temp", "°C"}, {"bloodPressure", "BP", "mmHg"},
                         {"pulse", "HR", "B/min"},      {"weight", "Weight", "kg"},
                         {"height", "Height", "cm"},    {"respiratoryRate", "RR", "B/min"},
                         {"spO2", "SpO₂", "%"},         {"respO2", "SpO₂", "%"},
                         {"muac", "MUAC", "cm"},        {"headCircumference", "Head Circ", "cm"},
                         {"bmi", "BMI", "kg/m²"},       {"bsa", "BSA", "m²"}};
// Puts the widgets side by side in one row that does not wrap. The stretch at the end keeps them
// at the left.
QWidget* flow(const QList<QWidget*>& items) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    for (QWidget* i : items)
        h->addWidget(i);
    h->addStretch();
    return w;
}
} // namespace

TimelineScreen::TimelineScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("TimelineScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // The outer layout and the scroll area add neither margin nor frame, so the only margin is the
    // one inside the scrolled page.
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(page);
    v->addWidget(pageHeader(QStringLiteral("Patient Timeline"),
                            QStringLiteral("Cross-site medical history view")));
    auto* searchCard = new QWidget;
    auto* sv = new QVBoxLayout(searchCard);
    auto* line = new QHBoxLayout;
    _edit = new QLineEdit;
    _edit->setObjectName(QStringLiteral("timelineSearch"));
    _edit->setPlaceholderText(QStringLiteral("Search patient by name or code…"));
    bindLineEdit(_edit, searchField);
    line->addWidget(_edit, 1);
    auto* clear = btn(QStringLiteral("Clear"), [this] { _clear(); },
                      {.icon = QStringLiteral("window-close")});
    clear->setObjectName(QStringLiteral("timelineClear"));
    line->addWidget(clear);
    sv->addLayout(line);
    // rebuild() refills this layout, inside the search card, and _content, below it. Both must
    // exist before the first rebuild(); the search field stays outside them, so typing is not
    // interrupted by a redraw.
    _results = new QVBoxLayout;
    sv->addLayout(_results);
    v->addWidget(webCard(searchCard));
    _content = new QVBoxLayout;
    v->addLayout(_content);
    v->addStretch();
    // The screen listens to the controller and not to the line edit, which is why _clear() has to
    // block the controller's signals. Each change of the text starts a search.
    connect(&searchField, &TextController::textChanged, this,
            [this](const QString& t) { _search(t); });
    rebuild();
    _loadSites();
}

// Fetches the sites whose names appear on the entry badges. Cards drawn before the answer show a
// shortened site id, and the redraw here replaces it with the name. If the request fails, the
// shortened ids stay and no message is shown.
QCoro::Task<> TimelineScreen::_loadSites() {
    QPointer<TimelineScreen> self(this);
    try {
        Json r = co_await api.listSites();
        if (self) {
            sites = rows(r);
            rebuild();
        }
    } catch (...) {
    }
}

// Formats a date for display. Null and empty values become a dash, so callers can pass a field
// without testing it.
QString TimelineScreen::_d(const Json& value) {
    if (value.is_null() || jsonText(value).isEmpty())
        return QStringLiteral("—");
    return jd(value);
}

// Tries the value as a birth date first and then as an ISO date and time. If neither can be read
// the result is 0, so callers must check that the date is readable before showing an age, as
// rebuild() does.
int TimelineScreen::_age(const Json& dob) {
    // Whole years: the year turns only on the birthday.
    const QDate born = pui::birthDate(Json{{"dob", dob}});
    if (born.isValid())
        return pui::ageOn(born, QDate::currentDate());
    const auto at = parseIsoDateTime(jsonText(dob));
    return at ? pui::ageOn(at->date(), QDate::currentDate()) : 0;
}

// Finds the site's name by its id. For an unknown site the id is cut or padded to exactly eight
// characters and followed by dots: "a1b2c3d4-e5f6" becomes "a1b2c3d4...". This also covers the
// time before the sites are loaded.
QString TimelineScreen::_site(const Json& siteId) const {
    const QString id = siteId.is_null() ? QString() : jsonText(siteId);
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == id)
            return q(s, "name");
    return id.leftJustified(8, QLatin1Char(' '), true) + QStringLiteral("...");
}

// Runs for each change of the search text. Several requests can be under way at once, and only the
// latest may change the screen.
QCoro::Task<> TimelineScreen::_search(QString text) {
    QPointer<TimelineScreen> self(this);
    // Typing closes an open patient. Raising _openSeq makes a running _open() drop its answer, and
    // since that call then returns before its own reset, loading must be switched off here.
    if (selected) {
        selected.reset();
        entries.clear();
        ++_openSeq;
        loading = false;
    }
    const QString t = text.trimmed();
    // Raised before the test for empty text, so emptying the field also cancels a running search.
    // Type "ann" and delete it: the late answer finds a higher number and is dropped instead of
    // filling the list again.
    const quint64 seq = ++_searchSeq;
    if (t.isEmpty()) {
        results.clear();
        rebuild();
        co_return;
    }
    rebuild();
    try {
        Json r =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/patients?q=") +
                                                     queryValue(t) + QStringLiteral("&limit=20"));
        // Answers may arrive out of order. If search 4 for "an" answers after search 5 for "ann",
        // its number no longer matches and the newer results stay.
        if (!self || seq != _searchSeq)
            co_return;
        results = rows(r, {QStringLiteral("patients")});
        message.reset();
    } catch (...) {
        // A failure of an outdated search is dropped too, so it cannot put an error over newer
        // results.
        if (!self || seq != _searchSeq)
            co_return;
        message = failureMessage(std::current_exception());
    }
    rebuild();
}

// Opens a patient in two stages. The row from the search is shown at once under a loading bar; the
// timeline and the full record follow. The row is taken by value because the coroutine outlives
// the click that passed it.
QCoro::Task<> TimelineScreen::_open(Json row) {
    QPointer<TimelineScreen> self(this);
    // Marks this opening. A later _open(), a new search that closes the patient, or _clear()
    // raises the counter and so makes the answers below obsolete.
    const quint64 seq = ++_openSeq;
    selected = row;
    entries.clear();
    loading = true;
    message.reset();
    rebuild();
    const QString id = pathSegment(q(row, "id"));
    try {
        Json t = co_await call(QStringLiteral("GET"),
                               QStringLiteral("/api/patients/") + id + QStringLiteral("/timeline"));
        // Checked after each await. Here it also saves the second request when the patient has
        // already been closed.
        if (!self || seq != _openSeq)
            co_return;
        Json p = co_await call(QStringLiteral("GET"), QStringLiteral("/api/patients/") + id);
        if (!self || seq != _openSeq)
            co_return;
        // Stored only after both requests have succeeded. If either fails, the entries stay empty,
        // the header keeps the fields of the search row and the message tells of the failure.
        entries = rows(t);
        // Lays the full record over the search row. Fields found in both take the record's value
        // and fields only in the row are kept: {a: 1, b: 2} with {b: 3} gives {a: 1, b: 3}. A null
        // in the record also replaces the row's value.
        Json merged = row;
        if (p.is_object())
            for (auto& [k, v] : p.items())
                merged[k] = v;
        selected = merged;
    } catch (...) {
        if (!self || seq != _openSeq)
            co_return;
        message = failureMessage(std::current_exception());
    }
    // Reached after success and after a current failure. Outdated calls have returned earlier and
    // leave loading to whoever raised the counter.
    loading = false;
    rebuild();
}

// Returns to the empty search page. Both counters are raised, so neither a running search nor a
// running opening can bring its answer back.
void TimelineScreen::_clear() {
    selected.reset();
    entries.clear();
    ++_openSeq;
    loading = false;
    // Keeps the controller from sending textChanged, which would start _search() in the middle of
    // the reset. It lasts until the end of the method and so covers the clearing of _edit as well.
    const QSignalBlocker block(&searchField);
    searchField.clear();
    // Cleared separately, because a blocked searchField announces no change that the line edit
    // could follow.
    _edit->clear();
    ++_searchSeq;
    results.clear();
    rebuild();
}

// Redraws the two changing areas from the fields: the result list inside the search card and the
// content below it. It is called after each change of state, and the widgets made here last only
// until the next call.
void TimelineScreen::rebuild() {
    pui::clear(_results);
    // The button is made once in the constructor, so it is found by its object name and only shown
    // or hidden. It is visible while a patient is open.
    if (auto* clear = findChild<QPushButton*>(QStringLiteral("timelineClear")))
        clear->setVisible(selected.has_value());
    if (!selected) {
        const QString t = searchField.text().trimmed();
        if (results.isEmpty())
            _results->addWidget(pui::grey(
                t.isEmpty() ? QStringLiteral("Type a patient name or code above to search their "
                                             "medical history across all sites.")
                            : QStringLiteral("No patients found for \"%1\".").arg(t),
                13, QStringLiteral("timelineHint")));
        for (int i = 0; i < results.size(); ++i) {
            // A copy, because the click handler keeps it and the next search replaces results.
            const Json r = results[i];
            // First letter of a name for the avatar, with a space in place of a missing one:
            // "mary" and "okello" give "MO", and "mary" alone gives "M" and a space.
            auto initial = [&](const char* k) {
                const QString s = q(r, k);
                return s.isEmpty() ? QStringLiteral(" ") : s.left(1);
            };
            auto* avatar = pui::text((initial("firstName") + initial("lastName")).toUpper(),
                                     QStringLiteral("background:#DBEAFE;border-radius:16px;"));
            // 32 pixels square with a corner radius of 16 makes a circle.
            avatar->setFixedSize(32, 32);
            avatar->setAlignment(Qt::AlignCenter);
            QString sub = q(r, "patientCode") + QStringLiteral(" · ") +
                          (has(r, "sex") ? q(r, "sex") : QStringLiteral("—"));
            // No readable birth date, no age (rather than "0 yrs"). The birth date and phone
            // tell apart two patients of one name.
            if (parseIsoDateTime(q(r, "dob")))
                sub += QStringLiteral(" · ") + QString::number(_age(jv(r, "dob"))) +
                       QStringLiteral(" yrs");
            // The text is empty when there is no birth date to show, and then the whole part is
            // left out along with its separator.
            if (const QString born = pui::birthDateText(r); !born.isEmpty())
                sub += QStringLiteral(" · Born ") + born;
            sub += QStringLiteral(" · ") +
                   (q(r, "phone").isEmpty() ? QStringLiteral("No phone") : q(r, "phone"));
            // The name and its line take the row's width, the chevron at its right end.
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            line->addWidget(avatar);
            line->addWidget(
                pui::column({pui::bold(q(r, "firstName") + QLatin1Char(' ') + q(r, "lastName"), 14),
                             pui::grey(sub)}),
                1);
            line->addWidget(pui::text(QStringLiteral("›")));
            auto* framed = pui::box(row, Theme::surface, Theme::lines, 8,
                                    QStringLiteral("timelineResult%1").arg(i));
            QPointer<TimelineScreen> self(this);
            onClick(framed, [self, r] {
                if (self)
                    self->_open(r);
            });
            _results->addWidget(framed);
        }
    }
    pui::clear(_content);
    // Added before the test for a selected patient, so errors from a search and from an opening
    // appear in the same place.
    _content->addWidget(messageBar(message));
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("timelineLoading"));
        // A range from 0 to 0 makes Qt show a busy indicator without a percentage, as the progress
        // of the requests is unknown.
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        _content->addWidget(bar);
    }
    // _header() and the lines below read *selected, so nothing past this point may run without a
    // patient.
    if (!selected)
        return;
    _content->addWidget(_header());
    for (const Json& e : entries)
        _content->addWidget(_entry(e));
    // Waits until loading has ended; otherwise the note would claim there are no records while
    // they are still being fetched.
    if (entries.isEmpty() && !loading) {
        const Json& total = jv(*selected, "totalVisits");
        QString line = QStringLiteral(
            "Visit records will appear here as consultations are entered in the system.");
        // The patient record can report visits although the timeline has none. The note then gives
        // their number and, if known, the last date, so an empty timeline is not taken for a
        // patient who was never seen.
        if (total.is_number() && jn(total) > 0) {
            line = QStringLiteral("This patient has ") +
                   plural(qint64(jn(total)), QStringLiteral("recorded visit")) +
                   QStringLiteral(" in ClinicMaster");
            if (has(*selected, "lastVisitDate"))
                line += QStringLiteral(" — last seen ") + _d(jv(*selected, "lastVisitDate"));
            line += QStringLiteral(
                ". Visit records will appear here as new consultations are entered.");
        }
        auto* empty =
            pui::column({pui::bold(QStringLiteral("No visit records in this system yet"), 14),
                         pui::grey(line, 13)});
        empty->setObjectName(QStringLiteral("emptyHistory"));
        _content->addWidget(webCard(empty));
    }
}

// Builds the card with the patient's details. selected must hold a patient, which rebuild()
// ensures by returning earlier when it does not. While an opening is under way it shows what the
// search row contains.
QWidget* TimelineScreen::_header() {
    const Json& p = *selected;
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("timelineHeader"));
    auto* v = new QVBoxLayout(w);
    auto* tiles = new QHBoxLayout;
    // Adds one label and value of equal width, with a dash for an empty value. The object name
    // comes from the label without its spaces, so "Blood Group" gives "tile_BloodGroup"; rewording
    // a label therefore renames the widget.
    auto tile = [&](const QString& label, const QString& value) {
        tiles->addWidget(
            pui::column({pui::grey(label), pui::text(value.isEmpty() ? QStringLiteral("—") : value,
                                                     QStringLiteral("font-size:13px;"),
                                                     QStringLiteral("tile_") +
                                                         QString(label).remove(QLatin1Char(' ')))}),
            1);
    };
    tile(QStringLiteral("Full Name"), q(p, "firstName") + QLatin1Char(' ') + q(p, "otherName") +
                                          QLatin1Char(' ') + q(p, "lastName"));
    tile(QStringLiteral("Patient Code"), q(p, "patientCode"));
    tile(QStringLiteral("Date of Birth"), _d(jv(p, "dob")));
    tile(QStringLiteral("Gender"), q(p, "sex"));
    tile(QStringLiteral("Phone"), q(p, "phone"));
    tile(QStringLiteral("Blood Group"), q(p, "bloodGroup"));
    // The insurer of an insured patient (the service's one rule); a bill mode is no insurer.
    tile(QStringLiteral("Insurance"), q(p, "insuranceProvider"));
    // A patient without a bill mode is shown as CASH, where the other tiles show a dash.
    tile(QStringLiteral("Bill Mode"),
         q(p, "defaultBillMode").isEmpty() ? QStringLiteral("CASH") : q(p, "defaultBillMode"));
    v->addLayout(tiles);
    const Json& total = jv(p, "totalVisits");
    // A total that is zero or not a number is treated as unknown and gets no line.
    const bool counted = total.is_number() && jn(total) > 0;
    if (counted || has(p, "firstVisitDate") || has(p, "lastVisitDate")) {
        v->addWidget(pui::divider());
        QList<QWidget*> lines;
        if (counted)
            lines << pui::text(QStringLiteral("Total Visits (ClinicMaster): ") + jsonText(total));
        if (has(p, "firstVisitDate"))
            lines << pui::text(QStringLiteral("First Visit: ") + _d(jv(p, "firstVisitDate")));
        if (has(p, "lastVisitDate"))
            lines << pui::text(QStringLiteral("Last Visit: ") + _d(jv(p, "lastVisitDate")));
        // Shown only for an amount above zero, so a settled account adds no line.
        if (jn(jv(p, "opdOutstanding")) > 0)
            lines << pui::text(QStringLiteral("Outstanding: UGX ") +
                               jfmt(jn(jv(p, "opdOutstanding"))));
        v->addWidget(flow(lines));
    }
    return webCard(w);
}

// Common frame for all kinds of entry: icon, title, site and status in one line, then the
// subtitle, then the body from top to bottom. The layout makes the body widgets children of the
// card, so each call needs newly created ones.
QWidget* TimelineScreen::_card(const QString& title, const QPixmap& icon, const Json& siteId,
                               const Json& status, const QString& subtitle,
                               const QList<QWidget*>& body) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    auto* mark = new QLabel;
    mark->setPixmap(icon);
    head->addWidget(mark);
    // The stretch on the title pushes the site and status badges to the right end.
    head->addWidget(pui::bold(title, 14, 600, QStringLiteral("entryTitle")), 1);
    auto* site = webBadge(_site(siteId));
    site->setObjectName(QStringLiteral("entrySite"));
    head->addWidget(site);
    head->addWidget(statusBadge(status));
    v->addLayout(head);
    v->addWidget(pui::grey(subtitle));
    for (QWidget* b : body)
        v->addWidget(b);
    return pui::box(w, Theme::surface, Theme::lines, 12, QStringLiteral("timelineEntry"));
}

// Builds one titled block inside a visit card and takes over the given widgets as its children.
// With no lines only the heading appears, for example for a doctor's note in which no known field
// is filled.
QWidget* TimelineScreen::_sec(const QString& title, const QPixmap& icon,
                              const QList<QWidget*>& lines) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 4, 0, 0);
    auto* mark = new QLabel;
    mark->setPixmap(icon);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(mark);
    heading->addWidget(pui::bold(title, 13), 1);
    v->addLayout(heading);
    for (QWidget* l : lines)
        v->addWidget(l);
    return w;
}

// Chooses the layout by the entry's _type. "physio" and "mortuary" have their own cards and return
// early; any other value, or none, is drawn as a visit. A new kind of entry needs its branch
// before the visit part.
QWidget* TimelineScreen::_entry(const Json& e) {
    const QString type = q(e, "_type");
    const Json& site = jv(e, "siteId");
    const Json& status = jv(e, "status");
    if (type == QLatin1String("physio")) {
        QList<QWidget*> body;
        body << pui::text(QStringLiteral("Diagnosis: ") + q(e, "diagnosis"));
        if (has(e, "treatmentGoal"))
            body << pui::text(QStringLiteral("Goal: ") + q(e, "treatmentGoal"));
        const JsonList sessions = jl(jv(e, "sessions"));
        // The count sent with the entry is preferred, because the list may hold fewer sessions
        // than took place. Without a numeric count the length of the list is used.
        const int n = jv(e, "sessionCount").is_number() ? int(std::trunc(jn(jv(e, "sessionCount"))))
                                                        : int(sessions.size());
        body << pui::text(QStringLiteral("Sessions completed: ") + QString::number(n));
        // Shows at most the first three sessions in the order received; mid() copes with a shorter
        // list.
        for (const Json& s : sessions.mid(0, 3)) {
            QString line = q(s, "sessionDate");
            if (has(s, "durationMins"))
                line += QStringLiteral("  ") + q(s, "durationMins") + QStringLiteral(" min");
            if (has(s, "painScore"))
                line += QStringLiteral("  Pain: ") + q(s, "painScore") + QStringLiteral("/10");
            body << pui::grey(line);
        }
        // With a count of 5, three sessions are listed and this line speaks of the 2 others. With
        // 3 or fewer it is left out.
        if (n > 3)
            body << pui::grey(QStringLiteral("…and ") +
                              plural(n - 3, QStringLiteral("more session")));
        // The outcome and the summary belong to the discharge, so they are shown only once the
        // status says DISCHARGED.
        if (q(e, "status") == QLatin1String("DISCHARGED")) {
            body << pui::text(QStringLiteral("Discharged"),
                              QStringLiteral("color:#16A34A;font-weight:600;"));
            if (has(e, "dischargeOutcome"))
                body << pui::text(QStringLiteral("Outcome: ") + q(e, "dischargeOutcome"));
            if (has(e, "dischargeSummary"))
                body << pui::text(q(e, "dischargeSummary"));
        }
        return _card(QStringLiteral("Physiotherapy Referral"),
                     kitPixmap(QStringLiteral("accessibility_new"), 18, Theme::muted), site, status,
                     _d(jv(e, "createdAt")), body);
    }
    if (type == QLatin1String("mortuary")) {
        QList<QWidget*> body;
        if (has(e, "timeOfDeath"))
            body << pui::text(QStringLiteral("Time of death: ") +
                              jd(jv(e, "timeOfDeath"), {.time = true}));
        if (has(e, "causeOfDeathProvisional"))
            body << pui::text(QStringLiteral("Provisional cause: ") +
                              q(e, "causeOfDeathProvisional"));
        // The phone number is shown only together with a name, so a number never stands there
        // without its owner.
        if (has(e, "nextOfKinName"))
            body << pui::text(QStringLiteral("Next of kin: ") + q(e, "nextOfKinName") +
                              (has(e, "nextOfKinPhone")
                                   ? QStringLiteral(" · ") + q(e, "nextOfKinPhone")
                                   : QString()));
        if (has(e, "notes"))
            body << pui::text(q(e, "notes"));
        return _card(QStringLiteral("Mortuary Admission"),
                     kitPixmap(QStringLiteral("warning"), 18, Theme::muted), site, status,
                     _d(jv(e, "createdAt")) + QStringLiteral(" · Ref: ") + q(e, "referenceNo"),
                     body);
    }
    // From here on the entry is a visit. Each section below is added only if its list has rows, in
    // a fixed order from triage to invoices, so the card holds just what was recorded.
    QList<QWidget*> body;
    const JsonList triage = jl(jv(e, "triageNotes"));
    if (!triage.isEmpty()) {
        QList<QWidget*> lines;
        for (const Json& t : triage) {
            const Json& vitals = jv(t, "vitalsJson");
            // Vitals that are not an object are passed over, but the notes of the same triage are
            // still shown.
            if (vitals.is_object()) {
                QList<QWidget*> signs;
                for (const auto& [key, value] : vitals.items()) {
                    // Null, false, 0 and empty text are taken as not measured and skipped, so a
                    // blank form does not show a pulse of 0. The text "0" is not caught by this
                    // and would be shown.
                    if (value.is_null() || value == Json(false) ||
                        (value.is_number() && value.get<double>() == 0) ||
                        (value.is_string() && value.get<std::string>().empty()))
                        continue;
                    // Starts with the raw key and no unit, which is what remains when the table
                    // has no match.
                    QString label = QString::fromStdString(key), unit;
                    for (const Vital& vt : kVitals)
                        if (key == vt.key) {
                            label = QString::fromUtf8(vt.label);
                            unit = QString::fromUtf8(vt.unit);
                        }
                    // "62 kg", "37.2°C": a unit of letters stands apart from its value.
                    if (!unit.isEmpty() && unit.at(0).isLetter())
                        unit.prepend(QLatin1Char(' '));
                    signs << pui::text(label + QStringLiteral(": ") + jsonText(value) + unit,
                                       QStringLiteral("font-size:12px;"), QStringLiteral("vital"));
                }
                // One row for each triage, so readings taken at different times do not mix.
                lines << flow(signs);
            }
            if (has(t, "notes"))
                lines << pui::grey(q(t, "notes"));
        }
        body << _sec(QStringLiteral("Triage"),
                     kitPixmap(QStringLiteral("thermostat"), 16, Theme::muted), lines);
    }
    const JsonList notes = jl(jv(e, "doctorNotes"));
    if (!notes.isEmpty()) {
        // Lines follow the fixed order complaints, assessment, plan within each note, whatever
        // order the fields arrive in. Null fields are left out.
        QList<QWidget*> lines;
        for (const Json& n : notes)
            for (const auto& [key, label] :
                 QList<QPair<const char*, QString>>{{"complaints", "Complaints: "},
                                                    {"assessment", "Assessment: "},
                                                    {"plan", "Plan: "}})
                if (has(n, key))
                    lines << pui::text(label + q(n, key));
        body << _sec(QStringLiteral("Doctor Notes"),
                     kitPixmap(QStringLiteral("medical_services"), 16, Theme::muted), lines);
    }
    const JsonList dx = jl(jv(e, "diagnoses"));
    if (!dx.isEmpty()) {
        // A diagnosis gets the Primary badge only if isPrimary is the boolean true; a 1 or the
        // text "true" does not count. The code badge appears only when there is an icdCode.
        QList<QWidget*> lines;
        for (const Json& d : dx)
            lines << pui::row({has(d, "icdCode") ? webBadge(q(d, "icdCode")) : nullptr,
                               pui::text(q(d, "description")),
                               jv(d, "isPrimary") == Json(true)
                                   ? webBadge(QStringLiteral("Primary"),
                                              BadgeOptions{Theme::ink, Theme::surface, false})
                                   : nullptr});
        body << _sec(QStringLiteral("Diagnoses"),
                     kitPixmap(QStringLiteral("description"), 16, Theme::muted), lines);
    }
    const JsonList plans = jl(jv(e, "treatmentPlans"));
    if (!plans.isEmpty()) {
        // A follow-up date goes on a second line of the same text, so it stays with its own plan
        // when a visit has several.
        QList<QWidget*> lines;
        for (const Json& p : plans)
            lines << pui::text(q(p, "plan") +
                               (has(p, "followUpDate")
                                    ? QStringLiteral("\nFollow-up: ") + q(p, "followUpDate")
                                    : QString()));
        body << _sec(QStringLiteral("Treatment Plan"),
                     kitPixmap(QStringLiteral("check_box"), 16, Theme::muted), lines);
    }
    const JsonList labs = jl(jv(e, "labOrders"));
    if (!labs.isEmpty()) {
        QList<QWidget*> lines;
        for (const Json& l : labs) {
            // Each order is one row that begins with its status, followed by a badge for each
            // test.
            QList<QWidget*> badges{webBadge(statusWord(q(l, "status")))};
            if (jv(l, "testsJson").is_array())
                for (const Json& t : jv(l, "testsJson")) {
                    // A test may be an object or a plain value. {"name": "CBC", "code": "L1"}
                    // gives "CBC (L1)", and without a code just "CBC". An object with no name is
                    // shown as its JSON text, so the test does not vanish from the list.
                    QString label;
                    if (t.is_object())
                        label = has(t, "name")
                                    ? q(t, "name") + (has(t, "code")
                                                          ? QStringLiteral(" (") + q(t, "code") +
                                                                QStringLiteral(")")
                                                          : QString())
                                    : QString::fromStdString(t.dump());
                    else
                        label = jsonText(t);
                    badges << webBadge(label);
                }
            lines << flow(badges);
        }
        body << _sec(QStringLiteral("Lab Orders"),
                     kitPixmap(QStringLiteral("science"), 16, Theme::muted), lines);
    }
    const JsonList disp = jl(jv(e, "dispensations"));
    if (!disp.isEmpty()) {
        QList<QWidget*> lines;
        for (const Json& d : disp) {
            QList<QWidget*> badges;
            for (const Json& item : jl(jv(d, "lines"))) {
                // Takes the first field that is not null: the name, then the item's id, then the
                // word "Item".
                const QString name = has(item, "name")     ? q(item, "name")
                                     : has(item, "itemId") ? q(item, "itemId")
                                                           : QStringLiteral("Item");
                // The quantity may come under either of two keys, and 1 is assumed if both are
                // null. {"itemId": "A7", "quantity": 10} therefore reads "A7 x10".
                const QString qty = has(item, "qty")        ? q(item, "qty")
                                    : has(item, "quantity") ? q(item, "quantity")
                                                            : QStringLiteral("1");
                badges << webBadge(name + QStringLiteral(" x") + qty);
            }
            lines << flow(badges);
        }
        body << _sec(QStringLiteral("Dispensations"),
                     kitPixmap(QStringLiteral("medication"), 16, Theme::muted), lines);
    }
    const JsonList prescribed = jl(jv(e, "prescriptions"));
    if (!prescribed.isEmpty()) {
        QList<QWidget*> lines;
        for (const Json& p : prescribed) {
            QStringList parts{q(p, "drugName")};
            // Tests the text and not just for null, so an empty field leaves no doubled separator.
            // A drug with a dosage and a duration but no frequency reads "drug · dosage ·
            // duration".
            for (const char* key : {"dosage", "frequency", "duration"})
                if (!q(p, key).isEmpty())
                    parts << q(p, key);
            // A missing or zero quantity is left out instead of being shown as x0.
            if (jn(jv(p, "quantity")) > 0)
                parts << QStringLiteral("x") + jfmt(jn(jv(p, "quantity")));
            lines << pui::row(
                {pui::text(parts.join(QStringLiteral(" · ")), QStringLiteral("font-size:12px;"),
                           QStringLiteral("prescriptionLine")),
                 has(p, "status") ? statusBadge(jv(p, "status")) : nullptr});
        }
        body << _sec(QStringLiteral("Prescriptions"),
                     kitPixmap(QStringLiteral("medication"), 16, Theme::muted), lines);
    }
    const JsonList billed = jl(jv(e, "invoices"));
    if (!billed.isEmpty()) {
        QList<QWidget*> lines;
        for (const Json& i : billed) {
            QString line =
                q(i, "invoiceNumber") + QStringLiteral(" · UGX ") + jfmt(jn(jv(i, "totalAmount")));
            // The balance is added only while something is owed, so a fully paid invoice shows
            // just its total.
            if (jn(jv(i, "balance")) > 0)
                line += QStringLiteral(" · balance UGX ") + jfmt(jn(jv(i, "balance")));
            lines << pui::row(
                {pui::text(line, QStringLiteral("font-size:12px;"), QStringLiteral("invoiceLine")),
                 has(i, "status") ? statusBadge(jv(i, "status")) : nullptr});
        }
        body << _sec(QStringLiteral("Invoices"),
                     kitPixmap(QStringLiteral("receipt"), 16, Theme::muted), lines);
    }
    // An open visit shows only its start; a closed one shows both dates with an arrow between
    // them.
    QString sub = _d(jv(e, "createdAt"));
    if (has(e, "closedAt"))
        sub += QStringLiteral(" → ") + _d(jv(e, "closedAt"));
    return _card(q(e, "visitCode") + QStringLiteral(" — ") + q(e, "visitType"),
                 kitPixmap(QStringLiteral("edit_note"), 18, Theme::muted), site, status, sub, body);
}
