/*
 * Shows a site's visits and asks the AI service about one of them, in four tabs. The members hold
 * the state and rebuild() draws the whole region from them, so the coroutines change members after
 * a reply and then call rebuild(). _load fills the visits, a tap on one runs _context, which sets
 * visitId, and _analyze and _fb do nothing until that is set. After a wait the coroutines test a
 * QPointer before they touch members, because the screen can be destroyed while a request runs.
 */
#include "screens/staff_tools/cds_screen.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/staff_tools/staff_tools_shared.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using tools::_pretty;
using tools::_t;

namespace {

// These are the values sent to the service. The picker shows them with spaces, so
// MEDICATION_REVIEW reads MEDICATION REVIEW while mode keeps the underscore.
const QStringList kModes = {QStringLiteral("SUMMARY"), QStringLiteral("DIFFERENTIAL"),
                            QStringLiteral("RISK"), QStringLiteral("MEDICATION_REVIEW"),
                            QStringLiteral("FOLLOW_UP")};

// Null entries are skipped, so a caller may pass an optional part as null.
QWidget* column(QList<QWidget*> parts) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    for (QWidget* p : parts)
        if (p)
            v->addWidget(p);
    return w;
}

// Tries the patient object's name, then patientName, then patientId, and gives an empty text if
// none is there. A patient object with an empty name falls through to the other two, so a record
// with just patientId still shows something that identifies it.
QString patientOf(const Json& v) {
    if (jv(v, "patient").is_object()) {
        const QString n = pname(jv(v, "patient"));
        if (!n.isEmpty())
            return n;
    }
    for (const char* k : {"patientName", "patientId"})
        if (!jv(v, k).is_null())
            return _t(jv(v, k));
    return {};
}

} // namespace

CdsScreen::CdsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("CdsScreen"));
    auto* col = scrollPage(this, 24);
    _region = new QVBoxLayout;
    _region->setSpacing(14);
    col->addLayout(_region);
    col->addStretch();
    // Drawn once with the empty state, so the page is there while _load waits; _region must exist
    // by now.
    rebuild();
    _load();
}

QCoro::Task<> CdsScreen::_load() {
    QPointer<CdsScreen> self(this);
    const std::optional<QString> why = co_await tools::aiNotSetUp(api);
    if (!self)
        co_return;
    // Kept apart from error: without the AI service the visits still load and can be opened, and
    // just the analysis is held back.
    notSetUp = why;
    try {
        const QString site = co_await tools::_siteId(api);
        if (!self)
            co_return;
        const Json r = co_await call(QStringLiteral("GET"),
                                     QStringLiteral("/api/visits?siteId=") + queryValue(site));
        if (!self)
            co_return;
        visits = rows(r);
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        // A failed load leaves the former visits in place and adds the message; a later success
        // clears it.
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

QCoro::Task<> CdsScreen::_context(QString id) {
    QPointer<CdsScreen> self(this);
    // The members change only after the reply, so a failed request keeps the former visit with its
    // own context. The result is dropped because it belongs to the visit chosen before.
    Action load = [this, self, id]() -> QCoro::Task<> {
        const Json r =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/cds/visits/") +
                                                     pathSegment(id) + QStringLiteral("/context"));
        if (!self)
            co_return;
        visitId = id;
        context = _pretty(r);
        result.reset();
        tab = 1;
    };
    co_await run(std::move(load), QStringLiteral("Visit context loaded"));
    if (self)
        rebuild();
}

QCoro::Task<> CdsScreen::_analyze() {
    QPointer<CdsScreen> self(this);
    const QString q = question.text().trimmed();
    if (!visitId || q.isEmpty())
        co_return;
    // Redrawn at once so that the button shows Analysing… and has no handler, which blocks a
    // second request. The former result stays until a new one replaces it, while its feedback note
    // goes.
    busy = true;
    feedback.reset();
    rebuild();
    const QString path =
        QStringLiteral("/api/cds/visits/") + pathSegment(*visitId) + QStringLiteral("/analyze");
    const Json body = {{"question", q.toStdString()}, {"mode", mode.toStdString()}};
    Action ask = [this, self, path, body]() -> QCoro::Task<> {
        const Json r = co_await call(QStringLiteral("POST"), path, body);
        if (!self)
            co_return;
        result = _pretty(r);
    };
    co_await run(std::move(ask), QStringLiteral("Analysis ready"));
    if (!self)
        co_return;
    // Cleared outside ask, so a request that gave no result frees the button as well.
    busy = false;
    rebuild();
}

QCoro::Task<> CdsScreen::_fb(QString rating) {
    QPointer<CdsScreen> self(this);
    if (!visitId)
        co_return;
    const Json body = {{"visitId", visitId->toStdString()}, {"rating", rating.toStdString()}};
    // Captures no self, as nothing of the screen is used after its wait; the note is set below,
    // after self is tested.
    Action send = [this, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/cds/feedback"), body);
    };
    const bool ok = co_await run(std::move(send), QStringLiteral("Feedback sent"));
    if (ok && self) {
        feedback = QStringLiteral("Feedback sent");
        rebuild();
    }
}

QCoro::Task<> CdsScreen::_history() {
    QPointer<CdsScreen> self(this);
    try {
        const Json r =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/cds/audit-history"));
        if (!self)
            co_return;
        history = rows(r);
        // The tab changes only once the rows are here; on failure the current tab stays and a
        // toast tells why.
        tab = 3;
        rebuild();
    } catch (...) {
        if (self)
            toast(failureMessage(std::current_exception()));
    }
}

// Builds the content of the current tab from the members. The numbers 0 to 3 follow the order of
// the titles in rebuild(), and what is not 0, 1 or 2 falls through to the history.
QWidget* CdsScreen::_body() {
    if (tab == 0) {
        if (visits.isEmpty())
            return center(QStringLiteral("No visits at this site"));
        QList<CellRow> lines;
        for (const Json& v : visits) {
            const QString type =
                jv(v, "visitType").is_null() ? _t(jv(v, "type")) : _t(jv(v, "visitType"));
            // A visit without startedAt shows the time it was created, under the same Started
            // heading.
            const Json when =
                jv(v, "startedAt").is_null() ? jv(v, "createdAt") : jv(v, "startedAt");
            lines << CellRow{cell(patientOf(v)), cell(visitTypeWord(type)),
                             tools::left(webBadge(visitStatusWord(_t(jv(v, "status"))))),
                             cell(jd(when, {.time = true}))};
        }
        auto* t = table({QStringLiteral("Patient"), QStringLiteral("Visit"),
                         QStringLiteral("Status"), QStringLiteral("Started")},
                        lines, {4, 2, 2, 3}, {.onTap = [this](int i) {
                            // Lines are added one per visit in order, so the row number is also
                            // the index in visits.
                            if (i >= 0 && i < visits.size())
                                _context(_t(jv(visits[i], "id")));
                        }});
        t->setObjectName(QStringLiteral("visits"));
        return t;
    }
    if (tab == 1) {
        if (!context)
            return center(QStringLiteral("Choose a visit first"));
        auto* box = tools::resultBox(*context, true);
        box->setObjectName(QStringLiteral("contextBox"));
        return box;
    }
    if (tab == 2) {
        if (!visitId)
            return center(QStringLiteral("Choose a visit first"));
        Options modes;
        for (const QString& m : kModes)
            modes << QPair<QString, QString>{
                m, QString(m).replace(QLatin1Char('_'), QLatin1Char(' '))};
        auto* pick = dd(mode, modes, [this](QString m) {
            mode = m;
            rebuild();
        });
        pick->setObjectName(QStringLiteral("mode"));
        auto* q =
            tf(question,
               {.hint = QStringLiteral("What do you want to know about this visit?"), .lines = 3});
        q->setObjectName(QStringLiteral("question"));
        // An empty function means no handler: while a request runs or the service is not set up, a
        // click starts nothing.
        auto* go = btn(busy ? QStringLiteral("Analysing…") : QStringLiteral("Run analysis"),
                       busy || notSetUp ? std::function<void()>()
                                        : std::function<void()>([this] { _analyze(); }),
                       {.primary = true});
        go->setObjectName(QStringLiteral("runAnalysis"));
        QList<QWidget*> parts{lbl(QStringLiteral("Mode")), pick, lbl(QStringLiteral("Question")), q,
                              go};
        // Rating buttons come with a result, so there is something to rate.
        if (result) {
            auto* box = tools::resultBox(*result, true);
            box->setObjectName(QStringLiteral("resultBox"));
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto* yes = btn(QStringLiteral("Helpful"), [this] { _fb(QStringLiteral("HELPFUL")); });
            yes->setObjectName(QStringLiteral("helpful"));
            auto* no =
                btn(QStringLiteral("Not helpful"), [this] { _fb(QStringLiteral("NOT_HELPFUL")); });
            no->setObjectName(QStringLiteral("notHelpful"));
            h->addWidget(yes);
            h->addWidget(no);
            if (feedback) {
                auto* note = new QLabel(*feedback);
                note->setObjectName(QStringLiteral("feedbackNote"));
                note->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px;"));
                h->addWidget(note);
            }
            h->addStretch();
            parts << box << row;
        }
        return column(parts);
    }
    if (history.isEmpty())
        return center(QStringLiteral("No analyses recorded yet"));
    QList<CellRow> lines;
    for (const Json& a : history)
        lines << CellRow{cell(jd(jv(a, "createdAt"), {.time = true})), cell(_t(jv(a, "mode"))),
                         cell(_t(jv(a, "question")))};
    auto* t = table({QStringLiteral("When"), QStringLiteral("Mode"), QStringLiteral("Question")},
                    lines, {3, 2, 6});
    t->setObjectName(QStringLiteral("history"));
    return t;
}

void CdsScreen::rebuild() {
    clearLayout(_region);
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("cdsRefresh"));
    _region->addWidget(pageHeader(
        QStringLiteral("Clinical Decision Support"),
        QStringLiteral("Advisory only: the clinician decides. Needs the AI service (internet)."),
        {refresh}));
    if (notSetUp)
        _region->addWidget(tools::aiNotSetUpBar(*notSetUp));
    _region->addWidget(messageBar(error));
    _region->addWidget(webTabs({QStringLiteral("Select visit"), QStringLiteral("Visit context"),
                                QStringLiteral("Analyse"), QStringLiteral("History")},
                               tab, [this](int i) {
                                   // History goes through _history(), which fetches the rows anew
                                   // on each click and sets tab itself; the other tabs are drawn
                                   // from what is already loaded.
                                   if (i == 3) {
                                       _history();
                                       return;
                                   }
                                   tab = i;
                                   rebuild();
                               }));
    _region->addWidget(_body());
}
