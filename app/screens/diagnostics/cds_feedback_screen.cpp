/*
 * Shows how clinicians rated the decision support and lets the user manage the gap rules behind
 * it. _load asks the server for the dashboard of the chosen days and for the rules, stores both
 * and calls rebuild, which draws the page from the members. Picking a day changes a member and
 * redraws, but new figures come only with the next _load, through Apply or Refresh. The rating
 * filter works on the items already held and sends nothing. Switching, deleting or adding a rule
 * sends one request and then loads the page again.
 */
#include "screens/diagnostics/cds_feedback_screen.h"

#include "api/desktop_api.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kSlate(0x33, 0x41, 0x55), kGreen(0x16, 0xA3, 0x4A), kAmber(0xD9, 0x77, 0x06),
    kRed(0xDC, 0x26, 0x26), kDarkRed(0x7F, 0x1D, 0x1D);

// The first of each pair is compared letter for letter with an item's rating in shownItems, so it
// must match what the server sends; the second is just the wording in the list.
const QList<QPair<QString, QString>> kRatings = {{"HELPFUL", "Helpful"},
                                                 {"PARTIALLY_HELPFUL", "Partially Helpful"},
                                                 {"NOT_HELPFUL", "Not Helpful"},
                                                 {"HARMFUL", "Harmful"}};

// The first of each pair is sent as ruleType and also shown in the dialog's list; the second is
// the line of help under it.
const QList<QPair<QString, QString>> kRuleTypes = {
    {"MISSING_FIELD", "Fires when a required clinical field is absent (vitals, complaints, etc.)"},
    {"LAB_THRESHOLD", "Fires when a lab value falls outside a configured threshold range"},
    {"LAB_TREND", "Fires when a lab value trend is clinically significant"},
    {"MED_CONTRAINDICATION",
     "Fires when a medication may be contraindicated given the clinical context"},
    {"NOTE_INCONSISTENCY", "Fires when clinical notes are inconsistent with other data"}};

QColor ratingColor(const QString& r) {
    if (r == QLatin1String("HELPFUL"))
        return kGreen;
    if (r == QLatin1String("PARTIALLY_HELPFUL"))
        return kAmber;
    if (r == QLatin1String("HARMFUL"))
        return kDarkRed;
    // NOT_HELPFUL ends here, and so does a rating not named above.
    return kRed;
}

// Asks for a day and keeps it in target, one of the screen's dates.
QCoro::Task<> pickDayInto(QPointer<CdsFeedbackScreen> self, QString* target) {
    // The target points into the screen itself, so it may be written only after self has been
    // tested: once the screen is gone, so is the date. A picker that returns no day leaves the old
    // one standing.
    auto picked = co_await self->pickDate(*target);
    if (self && picked) {
        *target = *picked;
        // This redraw puts the day on its button. The figures stay those of the last load.
        self->rebuild();
    }
}

} // namespace

CdsFeedbackScreen::CdsFeedbackScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("CdsFeedbackScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(body);
    // The page is drawn in a layout of its own inside the column. Rebuild can then clear it and
    // leave the column's stretch, which holds the content at the top, where it is.
    _region = new QVBoxLayout;
    column->addLayout(_region);
    column->addStretch();
    rebuild();
    _load();
}

QCoro::Task<> CdsFeedbackScreen::_load() {
    QPointer<CdsFeedbackScreen> self(this);
    // While this is set, rebuild draws the progress bar and nothing else, so the page's buttons
    // are gone until the replies are in.
    loading = true;
    rebuild();
    QStringList query;
    if (!fromDate.isEmpty())
        query << QStringLiteral("dateFrom=") + queryValue(fromDate);
    if (!toDate.isEmpty())
        query << QStringLiteral("dateTo=") + queryValue(toDate);
    // The question mark comes only with at least one date. Both dates give "?dateFrom=A&dateTo=B",
    // and none leaves the plain path, which sets no limit on the days.
    const QString path =
        QStringLiteral("/api/cds/feedback/dashboard") +
        (query.isEmpty() ? QString() : QStringLiteral("?") + query.join(QLatin1Char('&')));
    try {
        // Both replies are held in locals until the second has come. If the rules request fails,
        // the former dashboard and rules stay on the page together, under the error.
        const Json d = co_await call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        const Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/cds/gap-rules"));
        if (!self)
            co_return;
        dashboard = d;
        rules = rows(r);
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    // Success and failure both pass here. Without this line a failed load would leave the bar
    // running and the message unseen.
    loading = false;
    rebuild();
}

JsonList CdsFeedbackScreen::shownItems() const {
    JsonList out;
    if (!dashboard)
        return out;
    // Keeps the server's order. The filter "all" lets each item through; another value must equal
    // the item's rating exactly.
    for (const Json& f : jl(jv(*dashboard, "feedbackItems")))
        if (ratingFilter == QLatin1String("all") || js(f, "rating") == ratingFilter)
            out << f;
    return out;
}

QWidget* CdsFeedbackScreen::_kpi(const QString& label, const Json& value, const QColor& color,
                                 const QColor& border) {
    auto* tile =
        stat(label, value.is_null() ? QStringLiteral("0") : jsonText(value), color, border);
    // The label is copied first because remove changes the string in place. "Partially Helpful"
    // gives the name "kpi_PartiallyHelpful".
    tile->setObjectName(QStringLiteral("kpi_") + QString(label).remove(QLatin1Char(' ')));
    return tile;
}

QCoro::Task<> CdsFeedbackScreen::_toggle(Json rule) {
    QPointer<CdsFeedbackScreen> self(this);
    // The request sends the reverse of the state the button was drawn with. Only a JSON true
    // counts as active, so a rule with a null flag is switched on.
    const bool active = jv(rule, "isActive") == Json(true);
    const QString id = pathSegment(jsonText(jv(rule, "id")));
    Action send = [this, id, active]() -> QCoro::Task<> {
        const Json body = {{"isActive", !active}};
        co_await call(QStringLiteral("PATCH"), QStringLiteral("/api/cds/gap-rules/") + id, body);
    };
    // A conditional inside co_await is destroyed twice by GCC 12: made first.
    const QString done =
        active ? QStringLiteral("Rule deactivated") : QStringLiteral("Rule activated");
    const bool ok = co_await run(std::move(send), done);
    if (ok && self)
        co_await _load();
}

QCoro::Task<> CdsFeedbackScreen::_delete(Json rule) {
    QPointer<CdsFeedbackScreen> self(this);
    const QString id = pathSegment(jsonText(jv(rule, "id")));
    DialogBuilder build = [rule](std::function<void()>) -> QWidget* {
        return pui::text(QStringLiteral("Delete gap rule \"") + js(rule, "name") +
                         QStringLiteral("\"?"));
    };
    // The flag is set by the dialog's OK action, and the rule is deleted only if the dialog
    // reports success and the flag is set. It is shared because the action is moved into the
    // dialog while this coroutine reads the flag afterwards.
    auto confirmed = std::make_shared<bool>(false);
    Action yes = [confirmed]() -> QCoro::Task<> {
        *confirmed = true;
        co_return;
    };
    const bool ok = co_await dialog(QStringLiteral("Confirm"), std::move(build),
                                    QStringLiteral("OK"), std::move(yes));
    if (!ok || !*confirmed || !self)
        co_return;
    // The id was taken out and escaped before the dialog opened, so the request names the rule
    // that was clicked even if the list has changed meanwhile.
    Action send = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), QStringLiteral("/api/cds/gap-rules/") + id);
    };
    const bool done = co_await run(std::move(send), QStringLiteral("Rule deleted"));
    if (done && self)
        co_await _load();
}

QCoro::Task<> CdsFeedbackScreen::_addRule() {
    QPointer<CdsFeedbackScreen> self(this);
    // The builder, the enabled test and the request each hold a share of the name and the type, so
    // both last as long as any of them does.
    auto name = std::make_shared<TextController>();
    auto type = std::make_shared<QString>(QStringLiteral("MISSING_FIELD"));
    DialogBuilder build = [name, type](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(
            pui::grey(QStringLiteral("Define a quality gap rule to run on each CDS analysis.")));
        v->addWidget(lbl(QStringLiteral("Rule Name")));
        auto* field = tf(*name, {.hint = QStringLiteral("e.g. Missing Allergy Status"),
                                 .onChanged = [redraw](QString) { redraw(); }});
        field->setObjectName(QStringLiteral("ruleName"));
        v->addWidget(field);
        v->addWidget(lbl(QStringLiteral("Rule Type")));
        Options options;
        QString description;
        for (const auto& [code, text] : kRuleTypes) {
            options << QPair<QString, QString>{code, code};
            // The help text is read from the chosen type as the content is built, so it follows a
            // new choice only when the content is built again.
            if (code == *type)
                description = text;
        }
        // An empty choice is ignored and the former type stays, so the request does not go out
        // without a ruleType.
        auto* pick = dd(*type, options, [type, redraw](QString t) {
            if (!t.isEmpty())
                *type = t;
            redraw();
        });
        pick->setObjectName(QStringLiteral("ruleType"));
        v->addWidget(pick);
        v->addWidget(pui::grey(description, 12, QStringLiteral("ruleDescription")));
        return w;
    };
    Action send = [this, name, type]() -> QCoro::Task<> {
        // The name is trimmed just as in the enabled test, so the name that is sent is the one
        // that was checked. A new rule starts as active.
        const Json body = {{"name", name->text().trimmed().toStdString()},
                           {"ruleType", type->toStdString()},
                           {"isActive", true}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/cds/gap-rules"), body);
    };
    DialogOptions options{.enabled = [name] { return !name->text().trimmed().isEmpty(); }};
    const bool ok =
        co_await dialog(QStringLiteral("Add Gap Rule"), std::move(build),
                        QStringLiteral("Add Rule"), std::move(send), std::move(options));
    if (!ok || !self)
        co_return;
    toast(QStringLiteral("Gap rule added"));
    co_await _load();
}

void CdsFeedbackScreen::rebuild() {
    pui::clear(_region);
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("cdsLoading"));
        // A range from 0 to 0 makes Qt show a busy bar without a percentage, as the length of the
        // wait is not known.
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        bar->setTextVisible(false);
        _region->addWidget(bar);
        return;
    }
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("cdsRefresh"));
    _region->addWidget(pageHeader(
        QStringLiteral("CDS Feedback Dashboard"),
        QStringLiteral("Monitor clinician feedback on Clinical Decision Support analysis quality"),
        {refresh}));
    _region->addWidget(messageBar(error));

    // Before the first successful load there is no dashboard, and an empty object stands in for it
    // so that the tiles can still be drawn.
    const Json d = dashboard.value_or(Json::object());
    auto* tiles = new QHBoxLayout;
    tiles->addWidget(_kpi(QStringLiteral("Total Feedback"), jv(d, "total"), kSlate, Theme::lines),
                     1);
    tiles->addWidget(_kpi(QStringLiteral("Helpful"), jv(d, "helpful"), kGreen, kGreen), 1);
    tiles->addWidget(
        _kpi(QStringLiteral("Partially Helpful"), jv(d, "partiallyHelpful"), kAmber, kAmber), 1);
    tiles->addWidget(_kpi(QStringLiteral("Not Helpful"), jv(d, "notHelpful"), kRed, kRed), 1);
    tiles->addWidget(_kpi(QStringLiteral("Harmful"), jv(d, "harmful"), kDarkRed, kDarkRed), 1);
    _region->addLayout(tiles);

    const double total = jn(jv(d, "total"));
    // The shares below are divided by the total, so the bar is left out when there is no feedback.
    if (dashboard && total > 0) {
        auto* card = new QWidget;
        auto* ch = new QHBoxLayout(card);
        auto* left = new QVBoxLayout;
        auto* bar = new QWidget;
        bar->setObjectName(QStringLiteral("proportionBar"));
        bar->setFixedHeight(12);
        auto* bh = new QHBoxLayout(bar);
        bh->setContentsMargins(0, 0, 0, 0);
        bh->setSpacing(0);
        const QList<QPair<const char*, QColor>> parts = {{"helpful", kGreen},
                                                         {"partiallyHelpful", kAmber},
                                                         {"notHelpful", kRed},
                                                         {"harmful", kDarkRed}};
        for (const auto& [key, colour] : parts) {
            // Each share is turned into thousandths and used as a stretch factor: 5 helpful out of
            // 8 give 625. A share that rounds to 0 is left out, such as 1 in 3000. Layouts compare
            // the factors with one another, so they need not add up to 1000: three equal thirds
            // make 999 and still fill the bar.
            const int weight = int(std::lround(jn(jv(d, key)) / total * 1000));
            if (weight <= 0)
                continue;
            auto* seg = new QFrame;
            seg->setObjectName(QStringLiteral("segment_") + QLatin1String(key));
            seg->setProperty("weight", weight);
            seg->setStyleSheet(QStringLiteral("background:%1;").arg(colour.name()));
            bh->addWidget(seg, weight);
        }
        left->addWidget(bar);
        left->addWidget(pui::grey(QStringLiteral("Helpful   Partial   Not Helpful   Harmful")));
        ch->addLayout(left, 1);
        auto* rate = pui::text(js(d, "helpfulRate") + QStringLiteral("%"),
                               QStringLiteral("color:#16A34A;font-size:28px;font-weight:700;"),
                               QStringLiteral("helpfulRate"));
        ch->addWidget(pui::column({rate, pui::grey(QStringLiteral("helpful rate"))}));
        _region->addWidget(webCard(card));
    }

    // The feedback card.
    const JsonList items = shownItems();
    auto* fcard = new QWidget;
    auto* fv = new QVBoxLayout(fcard);
    fv->addWidget(pui::bold(QStringLiteral("Recent Feedback (%1)").arg(items.size()), 16, 700,
                            QStringLiteral("feedbackHeading")));
    // Makes the click handler for one of the two date buttons. It gets the address of the member
    // and not its text, so the picker opens on the current day and can write the new one back.
    auto pickInto = [this](QString* target) {
        return [this, target] { pickDayInto(this, target); };
    };
    auto* from = btn(fromDate.isEmpty() ? QStringLiteral("From") : fromDate, pickInto(&fromDate),
                     {.icon = QStringLiteral("calendar_today")});
    from->setObjectName(QStringLiteral("cdsFrom"));
    auto* to = btn(toDate.isEmpty() ? QStringLiteral("To") : toDate, pickInto(&toDate),
                   {.icon = QStringLiteral("calendar_today")});
    to->setObjectName(QStringLiteral("cdsTo"));
    Options ratingOptions{{"all", "All Ratings"}};
    for (const auto& r : kRatings)
        ratingOptions << r;
    // The choice takes effect at once, since the redraw filters the items already loaded. An empty
    // choice falls back to "all".
    auto* rating = dd(ratingFilter, ratingOptions, [this](QString r) {
        ratingFilter = r.isEmpty() ? QStringLiteral("all") : r;
        rebuild();
    });
    rating->setObjectName(QStringLiteral("ratingFilter"));
    rating->setFixedWidth(180);
    auto* apply = btn(QStringLiteral("Apply"), [this] { _load(); });
    apply->setObjectName(QStringLiteral("cdsApply"));
    fv->addWidget(pui::row({from, to, rating, apply}));
    if (items.isEmpty()) {
        fv->addWidget(pui::grey(
            QStringLiteral(
                "No feedback recorded yet. Clinicians can rate CDS analyses from the CDS tab."),
            12, QStringLiteral("feedbackEmpty")));
    } else {
        QList<QWidget*> lines;
        for (int i = 0; i < std::min<int>(100, items.size()); ++i) {
            const Json& f = items[i];
            const QColor c = ratingColor(js(f, "rating"));
            QColor faint = c;
            // An alpha of 31 out of 255 is about 12 percent, so the badge pairs a pale tint with
            // the full colour of the same rating.
            faint.setAlpha(31);
            auto* badge = webBadge(codeWords(js(f, "rating")), BadgeOptions{faint, c, false});
            auto* left = pui::column({badge});
            // An item without notes shows its badge alone and no empty line.
            if (!js(f, "clinicianNotes").isEmpty())
                left->layout()->addWidget(pui::text(js(f, "clinicianNotes")));
            auto* line = new QWidget;
            line->setObjectName(QStringLiteral("feedbackLine%1").arg(i));
            auto* lh = new QHBoxLayout(line);
            lh->setContentsMargins(0, 4, 0, 4);
            lh->addWidget(left, 1);
            lh->addWidget(pui::grey(jd(jv(f, "createdAt"), {.time = true})));
            lines << line;
        }
        for (QWidget* l : lines)
            fv->addWidget(l);
    }
    _region->addWidget(webCard(fcard));

    // The gap rules card.
    int active = 0;
    // Only a JSON true counts as active, and the rest are taken as inactive, so the two numbers
    // add up to the length of the list. Five rules with three active read "Gap Rules (3 active, 2
    // inactive)"; with all five active the second part is left out.
    for (const Json& r : rules)
        active += jv(r, "isActive") == Json(true) ? 1 : 0;
    const int inactive = int(rules.size()) - active;
    auto* rcard = new QWidget;
    auto* rv = new QVBoxLayout(rcard);
    auto* add = btn(QStringLiteral("Add Rule"), [this] { _addRule(); },
                    {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("addRule"));
    auto* rh = new QHBoxLayout;
    rh->addWidget(
        pui::column(
            {pui::bold(
                 QStringLiteral("Gap Rules (%1 active").arg(active) +
                     (inactive > 0 ? QStringLiteral(", %1 inactive").arg(inactive) : QString()) +
                     QStringLiteral(")"),
                 16, 700, QStringLiteral("rulesHeading")),
             pui::grey(QStringLiteral("Deterministic quality checks run on every CDS analysis"))}),
        1);
    rh->addWidget(add);
    rv->addLayout(rh);
    if (rules.isEmpty())
        rv->addWidget(pui::grey(
            QStringLiteral("No gap rules configured. Add one to start quality gap detection."), 12,
            QStringLiteral("rulesEmpty")));
    for (int i = 0; i < rules.size(); ++i) {
        const Json rule = rules[i];
        // This is the same test as in _toggle, so the word on the button and the state the click
        // reverses agree.
        const bool on = jv(rule, "isActive") == Json(true);
        auto* toggle = btn(on ? QStringLiteral("Active") : QStringLiteral("Inactive"),
                           [this, rule] { _toggle(rule); }, {.color = on ? kGreen : Theme::muted});
        toggle->setObjectName(QStringLiteral("toggleRule%1").arg(i));
        auto* del = btn(QStringLiteral("Delete"), [this, rule] { _delete(rule); },
                        {.color = Theme::danger, .icon = QStringLiteral("delete")});
        del->setObjectName(QStringLiteral("deleteRule%1").arg(i));
        auto* name = on ? pui::text(js(rule, "name")) : pui::grey(js(rule, "name"), 13);
        rv->addWidget(
            pui::box(pui::row({webBadge(codeWords(js(rule, "ruleType"))), name, toggle, del}),
                     on ? Theme::surface : QColor(0xF3, 0xF4, 0xF6), Theme::lines, 8,
                     QStringLiteral("rule%1").arg(i)));
    }
    _region->addWidget(webCard(rcard));
}
