// The command centre's sections: the activity feed, finance, compliance, the attention list
// and one exception with its management. Each reads through the frame's cached loader, so a
// refresh or a filter change reads it again.
#include "screens/network/command_sections.h"

#include "kit/web_ui.h"
#include "screens/network/command_sections_logic.h"
#include "screens/network/finance_logic.h"
#include "screens/network/network_command_tab.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_ui.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using network::bold;
using network::grey;

namespace network::sections {

QWidget* title(const QString& text) {
    return bold(text, 15);
}

QWidget* subTitle(const QString& text) {
    return bold(text, 13);
}

// A null QString counts as empty too, so a value that was never set also shows the dash. A text of
// spaces is not empty and stays as it is.
QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// The layout sits on the new widget, so each item added becomes its child and is destroyed with
// it. The result has no parent yet; whoever places it takes it over. Because nulls are skipped, a
// caller can put an optional part straight into the list.
QWidget* column(const QList<QWidget*>& items, const QString& name) {
    auto* w = new QWidget;
    if (!name.isEmpty())
        w->setObjectName(name);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    for (QWidget* item : items)
        if (item)
            v->addWidget(item);
    return w;
}

namespace {

// Takes a label already built and hands the same pointer back, so it can wrap a grey, bold or
// badge call inside a list. It also turns on word wrap, which lets long notes and details break
// instead of widening the section.
QLabel* named(QLabel* label, const QString& name) {
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// The one place where the sections' filter boxes get their width and object name. The width is
// fixed, so a box keeps its size whichever entry is chosen; onChanged is moved on, not copied.
QComboBox* drop(const QString& value, const Options& options, int width, const QString& name,
                std::function<void(QString)> onChanged) {
    QComboBox* box = CommandCentreTab::dd(value, options, std::move(onChanged));
    box->setFixedWidth(width);
    box->setObjectName(name);
    return box;
}

// Unlike column, this has no null test, so each item must be a real widget. The stretch at the end
// takes the spare width and keeps the items packed at the left at their own size.
QWidget* row(const QList<QWidget*>& items) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    for (QWidget* item : items)
        h->addWidget(item);
    h->addStretch(1);
    return w;
}

// A jump through the tab's navigate, when there is somewhere to go.
std::function<void()> jumper(CommandCentreTab& c, const std::optional<Jump>& jump) {
    // With no target the result is still a callable that does nothing. That differs from the empty
    // std::function passed to btn elsewhere in these sections when a button has no action to
    // offer.
    if (!jump)
        return [] {};
    // The handler can outlive the tab, so it holds a QPointer, which turns null when the tab is
    // destroyed. The jump is copied in, so a temporary such as the one finance passes is fine.
    // Whether navigate is set is tested at the press, not when the button is built.
    QPointer<CommandCentreTab> self(&c);
    return [self, jump] {
        if (self && self->navigate)
            self->navigate(jump->tab, jump->id);
    };
}

QPushButton* openButton(QPushButton* b, const QString& name) {
    b->setObjectName(name);
    b->setFlat(true);
    return b;
}

// ---- Activity ----

const QStringList& areas() {
    // Each word is used twice: as the area value sent in the query and, through _pretty, as the
    // text in the box. Changing a word here therefore changes the request as well as the label.
    static const QStringList a = {QStringLiteral("REFERRAL"),       QStringLiteral("RESULT"),
                                  QStringLiteral("RESPONSIBILITY"), QStringLiteral("COMPLIANCE"),
                                  QStringLiteral("FINANCE"),        QStringLiteral("MANAGEMENT")};
    return a;
}

// The first entry carries an empty value, which stands for no filter. For example, "All areas"
// with the single word REFERRAL gives two entries: an empty value shown as "All areas", then
// REFERRAL shown as its _pretty text. The values stay the raw words.
Options wordOptions(const QString& emptyLabel, const QStringList& words) {
    Options out{{QString(), emptyLabel}};
    for (const QString& w : words)
        out.append({w, _pretty(Json(w.toStdString()))});
    return out;
}

} // namespace

// Reads the area and page from the tab's state, builds the request from them, and lets the
// loader's callback draw the reply. The controls never touch the table directly: they write the
// new area or page into the state and call rebuild, which brings control back here with the new
// values.
QWidget* activity(CommandCentreTab& c) {
    QPointer<CommandCentreTab> self(&c);
    // Before a choice has been made the key is missing and value() gives an empty string, which is
    // the value of the "All areas" entry.
    const QString area = c.local.value(QStringLiteral("area"));
    const int page = c._pg(QStringLiteral("act"));
    const QString path = QStringLiteral("/api/network/command/activity") +
                         c._qs({{QStringLiteral("area"), Json(area.toStdString())},
                                {QStringLiteral("page"), Json(page)},
                                {QStringLiteral("limit"), Json(25)}});
    QComboBox* areaBox = drop(area, wordOptions(QStringLiteral("All areas"), areas()), 240,
                              QStringLiteral("activityArea"), [self](QString v) {
                                  if (!self)
                                      return;
                                  self->local.insert(QStringLiteral("area"), v);
                                  // The page must go back to 1 along with the area, since a page
                                  // number from the old list may lie past the end of the new one.
                                  // Someone on page 4 of all areas who picks one area would
                                  // otherwise ask for page 4 of a shorter list. Both writes come
                                  // before rebuild, which reads them.
                                  self->pages.insert(QStringLiteral("act"), 1);
                                  self->rebuild();
                              });
    // The tab reference is used while the reply is being drawn; the handlers left behind in
    // buttons go through self or through jumper's own QPointer instead. Page is captured by value,
    // so Previous and Next count from the page this request asked for.
    QWidget* loaded = c._ld(path, [&c, self, page](const Json& reply) -> QWidget* {
        QList<CellRow> rows;
        int index = 0;
        for (const Json& e : jl(jv(reply, "rows"))) {
            QWidget* open = new QWidget;
            if (!jv(e, "linkId").is_null())
                open = openButton(CommandCentreTab::btn(
                                      QStringLiteral("Open"),
                                      jumper(c, activityJump(jv(e, "linkType"), jv(e, "linkId")))),
                                  QStringLiteral("activityOpen%1").arg(index));
            // The index advances for every event, linked or not, so a button's name tells its row.
            // If the first and third events have links and the second has none, the buttons are
            // activityOpen0 and activityOpen2.
            ++index;
            rows.append(CellRow{CommandCentreTab::cell(_when(jv(e, "at"))),
                                CommandCentreTab::cell(js(e, "label")),
                                CommandCentreTab::cell(orDash(js(e, "reference"))),
                                CommandCentreTab::cell(orDash(js(e, "providerName"))), open});
        }
        QWidget* body =
            rows.isEmpty()
                ? static_cast<QWidget*>(
                      named(grey(QStringLiteral("No activity in this period."), 13),
                            QStringLiteral("activityEmpty")))
                : CommandCentreTab::table({QStringLiteral("When"), QStringLiteral("Event"),
                                           QStringLiteral("Reference"), QStringLiteral("Provider"),
                                           QString()},
                                          rows, {3, 4, 2, 3, 1});
        // Builds a handler for a page number worked out now, not at the press. From page 3,
        // Previous carries 2 and Next carries 4, so pressing one twice before the rebuild still
        // asks for the same page.
        const auto go = [self](int to) -> std::function<void()> {
            return [self, to] {
                if (!self)
                    return;
                self->pages.insert(QStringLiteral("act"), to);
                self->rebuild();
            };
        };
        // On page 1 there is nothing before, so the button gets an empty function and no request
        // for page 0 can arise. Next works the same way and has a handler only when hasMore is
        // exactly true.
        QPushButton* previous = CommandCentreTab::btn(
            QStringLiteral("Previous"), page > 1 ? go(page - 1) : std::function<void()>());
        previous->setObjectName(QStringLiteral("activityPrevious"));
        QPushButton* next = CommandCentreTab::btn(
            QStringLiteral("Next"),
            jv(reply, "hasMore") == Json(true) ? go(page + 1) : std::function<void()>());
        next->setObjectName(QStringLiteral("activityNext"));
        return column({body, row({previous, next})}, QStringLiteral("activityFeed"));
    });
    // The heading and the area box are made outside the loader's callback, so they do not depend
    // on the reply and the area can be changed whatever state the list is in.
    return column({title(QStringLiteral("Recent activity")), areaBox, loaded});
}

// ---- Finance ----

QWidget* finance(CommandCentreTab& c) {
    // Stacks two independent loads under the shared filter boxes: the totals and the paged list of
    // exceptions. The boxes write to the frame's filters through _setF, not to the section's local
    // state as the activity and compliance boxes do.
    QPointer<CommandCentreTab> self(&c);
    // The options are only looked up in the cache here, not requested. The count test comes first
    // because at() needs the key to be present. Without the options an empty object stands in, and
    // the scheme box then offers just "All insurers".
    const Json options = c.cache.count(CommandCentreTab::optionsPath)
                             ? c.cache.at(CommandCentreTab::optionsPath)
                             : Json::object();
    // Adds no empty entry, unlike wordOptions, because the loop below puts each filter's own "All
    // ..." entry in front. The labels come from NetKit::friendly rather than _pretty.
    const auto friendlyOptions = [](const QStringList& words) {
        Options out;
        for (const QString& w : words)
            out.append({w, NetKit::friendly(Json(w.toStdString()))});
        return out;
    };
    Options schemes;
    for (const Json& s : jl(jv(options, "schemes")))
        schemes.append({js(s, "id"), js(s, "name")});
    // One filter box: label is the caption above it, key names the frame's filter and ends the
    // box's object name, and first is the text of the entry with the empty value that lifts the
    // filter.
    struct Filter {
        QString label, key, first;
        Options entries;
    };
    const QList<Filter> filters = {
        {QStringLiteral("Payor"), QStringLiteral("payorType"), QStringLiteral("All payors"),
         friendlyOptions(wordsOf(c.labels, "payorTypes"))},
        {QStringLiteral("Insurer / scheme"), QStringLiteral("schemeId"),
         QStringLiteral("All insurers"), schemes},
        {QStringLiteral("Financial status"), QStringLiteral("paymentStatus"),
         QStringLiteral("All statuses"),
         friendlyOptions({QStringLiteral("UNBILLED"), QStringLiteral("INVOICED"),
                          QStringLiteral("PARTIALLY_PAID"), QStringLiteral("PAID"),
                          QStringLiteral("REFUNDED"), QStringLiteral("VOIDED")})},
        {QStringLiteral("Claim status"), QStringLiteral("claimStatus"),
         QStringLiteral("All claim statuses"),
         friendlyOptions({QStringLiteral("DRAFT"), QStringLiteral("SUBMITTED"),
                          QStringLiteral("QUERIED"), QStringLiteral("APPROVED"),
                          QStringLiteral("PAID"), QStringLiteral("REJECTED")})},
    };
    QList<QWidget*> boxes;
    for (const Filter& f : filters) {
        Options all{{QString(), f.first}};
        all.append(f.entries);
        // The handler copies the key because the filter list is local to this call and gone by the
        // time a choice is made. For payorType the box is named financeFilter_payorType and a
        // choice calls _setF with payorType and the value picked.
        QComboBox* box =
            drop(filterValue(c.filters, f.key), all, 190, QStringLiteral("financeFilter_") + f.key,
                 [self, key = f.key](QString v) {
                     if (self)
                         self->_setF(key, v);
                 });
        auto* holder = column({grey(f.label, 12), box});
        holder->setFixedWidth(190);
        boxes << holder;
    }
    QWidget* summary =
        c._ld(QStringLiteral("/api/network/command/finance") + c._qs(), [](const Json& s) {
            QList<CellRow> rows;
            // The order of these twelve keys must match the twelve headings and the twelve widths
            // below, since cells are placed by position alone. Swapping two keys without their
            // headings would show, for instance, the settled amount under "Unsettled".
            static const char* keys[] = {"currency",    "services",       "gross",
                                         "patient",     "thirdParty",     "collected",
                                         "outstanding", "partnerPayable", "settled",
                                         "unsettled",   "claimsPending",  "claimsRejected"};
            // Each entry of totals becomes one row with its own currency cell. Nothing is added up
            // across rows, so amounts in different currencies are not mixed.
            for (const Json& t : jl(jv(s, "totals"))) {
                CellRow r;
                // A null value gives a blank cell, which keeps the later cells of the row under
                // their headings. Leaving the cell out would shift them all one to the left.
                for (const char* k : keys)
                    r.append(CommandCentreTab::cell(jv(t, k).is_null() ? QString()
                                                                       : jsonText(jv(t, k))));
                rows.append(r);
            }
            QWidget* totals =
                rows.isEmpty()
                    ? static_cast<QWidget*>(
                          named(grey(QStringLiteral("No financial activity in this period."), 13),
                                QStringLiteral("financeEmpty")))
                    : CommandCentreTab::table(
                          {QStringLiteral("Currency"), QStringLiteral("Services"),
                           QStringLiteral("Gross"), QStringLiteral("Patient"),
                           QStringLiteral("Third party"), QStringLiteral("Collected"),
                           QStringLiteral("Outstanding"), QStringLiteral("Partner payable"),
                           QStringLiteral("Settled"), QStringLiteral("Unsettled"),
                           QStringLiteral("Claims pending"), QStringLiteral("Claims rejected")},
                          rows, {1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1});
            // Holds the reply by reference, which is fine only because it is used before this
            // callback returns. It must not be captured by a handler that runs later.
            const auto n = [&s](const char* k) { return jsonText(jv(s, k)); };
            return column({named(grey(js(s, "timestampNote"), 12), QStringLiteral("financeNote")),
                           totals,
                           named(grey(QStringLiteral("Open disputes ") + n("openDisputes") +
                                          QStringLiteral(" · Settlements awaiting approval ") +
                                          n("settlementsAwaitingApproval") +
                                          QStringLiteral(" · Completed without financial record ") +
                                          n("unattributedCompleted"),
                                      13),
                                 QStringLiteral("financeCounts"))},
                          QStringLiteral("financeSummary"));
        });
    // The page is kept under "fin", the same key handed to the pager below. The two must agree, or
    // the pager would move a page number that this request does not read.
    const QString exceptionsPath =
        QStringLiteral("/api/network/command/finance/exceptions") +
        c._qs({{QStringLiteral("page"), Json(c._pg(QStringLiteral("fin")))},
               {QStringLiteral("limit"), Json(25)}});
    QWidget* exceptions = c._ld(exceptionsPath, [&c](const Json& reply) {
        QList<CellRow> rows;
        for (const Json& e : jl(jv(reply, "rows")))
            rows.append(CellRow{CommandCentreTab::cell(js(e, "reference")),
                                CommandCentreTab::cell(orDash(js(e, "providerName"))),
                                CommandCentreTab::cell(js(e, "label"))});
        QWidget* body =
            rows.isEmpty()
                ? static_cast<QWidget*>(named(grey(QStringLiteral("No finance exceptions."), 13),
                                              QStringLiteral("financeExceptionsEmpty")))
                : CommandCentreTab::table({QStringLiteral("Reference"), QStringLiteral("Provider"),
                                           QStringLiteral("Issue")},
                                          rows, {3, 3, 5});
        return column({body, c._pager(QStringLiteral("fin"), reply)});
    });
    // This jump names only a tab, with an empty id, so it leads to the finance tab as a whole and
    // not to one record there.
    QPushButton* open =
        CommandCentreTab::btn(QStringLiteral("Open network finance"),
                              jumper(c, Jump{QStringLiteral("finance"), {}}), {.primary = true});
    open->setObjectName(QStringLiteral("openNetworkFinance"));
    return column({title(QStringLiteral("Finance")), wrapRow(boxes, 10), summary,
                   subTitle(QStringLiteral("Finance exceptions")), exceptions, row({open})});
}

// ---- Compliance ----

QWidget* compliance(CommandCentreTab& c, const QString& argument) {
    QPointer<CommandCentreTab> self(&c);
    // This list serves both as the words presetChoice may accept and as the entries of the
    // severity box, so the two cannot drift apart.
    static const QStringList severities = {
        QStringLiteral("ACTION_NOW"), QStringLiteral("EXPIRING_SOON"), QStringLiteral("WARNING"),
        QStringLiteral("INFORMATION")};
    static const QStringList subjects = {QStringLiteral("PROVIDER"),
                                         QStringLiteral("PRACTITIONER")};
    // The same argument goes to both calls, each with its own word list. The lists share no word,
    // so an argument such as EXPIRING_SOON or PROVIDER belongs to one of the two filters at most.
    const QString severity = presetChoice(c.local, QStringLiteral("cSev"), argument, severities);
    const QString subject = presetChoice(c.local, QStringLiteral("cSub"), argument, subjects);
    // Makes the change handler for a given state key. Both filters share the page key "comp", so
    // changing either one starts the list again at page 1, for the reason the activity feed does.
    const auto choose = [self](const QString& key) {
        return [self, key](QString v) {
            if (!self)
                return;
            self->local.insert(key, v);
            self->pages.insert(QStringLiteral("comp"), 1);
            self->rebuild();
        };
    };
    QComboBox* sevBox =
        drop(severity, wordOptions(QStringLiteral("All severities"), severities), 220,
             QStringLiteral("complianceSeverity"), choose(QStringLiteral("cSev")));
    // The entries are written out because the labels are plurals that wordOptions would not
    // produce. Their values must stay equal to the words in subjects, since that list is what
    // presetChoice is given.
    QComboBox* subBox =
        drop(subject,
             {{QString(), QStringLiteral("Providers and practitioners")},
              {QStringLiteral("PROVIDER"), QStringLiteral("Providers")},
              {QStringLiteral("PRACTITIONER"), QStringLiteral("Practitioners")}},
             240, QStringLiteral("complianceSubject"), choose(QStringLiteral("cSub")));
    const QString path = QStringLiteral("/api/network/command/compliance") +
                         c._qs({{QStringLiteral("severity"), Json(severity.toStdString())},
                                {QStringLiteral("subjectType"), Json(subject.toStdString())},
                                {QStringLiteral("page"), Json(c._pg(QStringLiteral("comp")))},
                                {QStringLiteral("limit"), Json(25)}},
                               false);
    QWidget* loaded = c._ld(path, [&c](const Json& reply) {
        const Json counts = jm(jv(reply, "counts"));
        // Reads from the counts object, not from the rows. The rows are one page of at most 25
        // requested items, so the line above the table must not be worked out by counting them.
        const auto n = [&counts](const char* k) { return jsonText(jv(counts, k)); };
        QLabel* line = named(grey(QStringLiteral("Action now ") + n("actionNow") +
                                      QStringLiteral(" · Expiring soon ") + n("expiringSoon") +
                                      QStringLiteral(" · Warning ") + n("warning") +
                                      QStringLiteral(" · Information ") + n("information"),
                                  13),
                             QStringLiteral("complianceCounts"));
        QList<CellRow> rows;
        int index = 0;
        // Every row gets an Open button here, so the index grows inside the name itself: the first
        // row is complianceOpen0, the second complianceOpen1. Each row needs six cells to match
        // the six headings, the last of which is blank above the buttons.
        for (const Json& r : jl(jv(reply, "rows")))
            rows.append(
                CellRow{CommandCentreTab::cell(_pretty(jv(r, "severity"))),
                        CommandCentreTab::cell(js(r, "name")),
                        CommandCentreTab::cell(_pretty(jv(r, "kind"))),
                        CommandCentreTab::cell(js(r, "detail")),
                        CommandCentreTab::cell(dayText(jv(r, "date"))),
                        openButton(CommandCentreTab::btn(QStringLiteral("Open"),
                                                         jumper(c, linkJump(jv(r, "link")))),
                                   QStringLiteral("complianceOpen%1").arg(index++))});
        QWidget* body =
            rows.isEmpty()
                ? static_cast<QWidget*>(named(grey(QStringLiteral("No compliance items."), 13),
                                              QStringLiteral("complianceEmpty")))
                : CommandCentreTab::table({QStringLiteral("Severity"), QStringLiteral("Subject"),
                                           QStringLiteral("Item"), QStringLiteral("Detail"),
                                           QStringLiteral("Date"), QString()},
                                          rows, {2, 3, 2, 4, 2, 1});
        return column({line, body, c._pager(QStringLiteral("comp"), reply)});
    });
    return column({title(QStringLiteral("Compliance")), row({sevBox, subBox}), loaded});
}

// ---- Attention ----

QWidget* attention(CommandCentreTab& c, const QString& argument) {
    QPointer<CommandCentreTab> self(&c);
    // The query is worked out from the argument and the tab's local state together. The request
    // and the boxes below both read this one result, so the boxes show the filters that the list
    // was asked for.
    const AttentionQuery q = attentionQuery(argument, c.local);
    // The page is stored under "attn:" followed by the argument, so each variant of the list keeps
    // its own place: paging through one leaves the page of another alone.
    QList<QPair<QString, Json>> extra = {
        {QStringLiteral("status"), Json(q.status.toStdString())},
        {QStringLiteral("page"), Json(c._pg(QStringLiteral("attn:") + argument))},
        {QStringLiteral("limit"), Json(25)},
        {QStringLiteral("type"), Json(q.type.toStdString())},
        {QStringLiteral("priority"), Json(q.priority.toStdString())}};
    // The parameter is added only when the query is for escalated items; otherwise it is left out
    // altogether instead of being sent as an empty or false value.
    if (q.escalated)
        extra.append({QStringLiteral("escalated"), Json("1")});
    const QString path = QStringLiteral("/api/network/command/exceptions") + c._qs(extra, false);
    // A handler factory in two steps: the outer call fixes the state key and the value that stands
    // for no choice, the inner one receives the pick. For type and priority an empty pick stays
    // empty; for status it would be stored as UNRESOLVED. The argument goes along to sf so the
    // choice is filed for this variant of the list.
    const auto choose = [self, argument](const QString& key, const QString& none) {
        return [self, argument, key, none](QString v) {
            if (self)
                self->sf(argument, key, v.isEmpty() ? none : v);
        };
    };
    Options types{{QString(), QStringLiteral("All types")}};
    for (const QString& t : wordsOf(c.labels, "exceptionTypes"))
        types.append({t, labelOf(c.labels, "exceptionLabels", Json(t.toStdString()))});
    // This list has no empty entry, unlike the other two boxes. Seeing everything is a choice of
    // its own, ALL, and the fallback is UNRESOLVED, so the status box names a real word for each
    // of its entries.
    static const QStringList statuses = {QStringLiteral("UNRESOLVED"),   QStringLiteral("OPEN"),
                                         QStringLiteral("ACKNOWLEDGED"), QStringLiteral("ASSIGNED"),
                                         QStringLiteral("DISMISSED"),    QStringLiteral("RESOLVED"),
                                         QStringLiteral("ALL")};
    Options statusOptions;
    for (const QString& s : statuses)
        statusOptions.append({s, _pretty(Json(s.toStdString()))});
    QList<QWidget*> boxes = {
        drop(q.type, types, 240, QStringLiteral("attentionType"),
             choose(QStringLiteral("aType"), QString())),
        drop(q.priority,
             wordOptions(QStringLiteral("All priorities"), wordsOf(c.labels, "priorities")), 180,
             QStringLiteral("attentionPriority"), choose(QStringLiteral("aPriority"), QString())),
        drop(q.status, statusOptions, 180, QStringLiteral("attentionStatus"),
             choose(QStringLiteral("aStatus"), QStringLiteral("UNRESOLVED")))};
    QWidget* loaded = c._ld(
        path, [&c, argument](const Json& reply) { return c._exceptionTable(argument, reply); });
    QList<QWidget*> rules;
    // Only an array is walked. If the labels hold no such list, no rule lines are made and the
    // subtitle below stands alone. The rule labels all share one object name, so they are found as
    // a group.
    const Json& ruleTexts = jv(c.labels, "priorityRules");
    if (ruleTexts.is_array())
        for (const Json& rule : ruleTexts)
            rules << named(grey(QStringLiteral("• ") + jsonText(rule), 12),
                           QStringLiteral("priorityRule"));
    QList<QWidget*> parts = {title(QStringLiteral("Attention required")), wrapRow(boxes, 10),
                             loaded, subTitle(QStringLiteral("How priority is decided"))};
    parts.append(rules);
    return column(parts);
}

// ---- One exception ----

namespace {

// The caption's fixed 140 px makes the values of successive facts start at the same place, while
// the value takes the rest of the width. The value is set to plain text because QLabel otherwise
// guesses the format, and a detail that looks like markup would be rendered instead of shown as
// written.
QWidget* fact(const QString& label, const QString& value, const QString& name) {
    QLabel* l = grey(label, 13);
    l->setFixedWidth(140);
    QLabel* v = named(new QLabel(orDash(value)), name);
    v->setTextFormat(Qt::PlainText);
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(l);
    h->addWidget(v, 1);
    return w;
}

// Time and event are always written; actor and detail are added only when not null. A full entry
// reads "time · event by actor · detail", and one without an actor reads "time · event · detail",
// with no stray separator.
QString historyLine(const Json& h) {
    QString line = _when(jv(h, "at")) + QStringLiteral(" · ") + _pretty(jv(h, "event"));
    if (!jv(h, "actor").is_null())
        line += QStringLiteral(" by ") + jsonText(jv(h, "actor"));
    if (!jv(h, "detail").is_null())
        line += QStringLiteral(" · ") + jsonText(jv(h, "detail"));
    return line;
}

// Builds the controls for acting on one exception. The manager's id and the reason live in the
// tab, not in the widgets made here, so they are still there after a rebuild and the handlers read
// them from the tab when pressed.
QWidget* management(CommandCentreTab& c, const QString& key, const ExceptionOffer& offer) {
    QPointer<CommandCentreTab> self(&c);
    // Runs the action with the manager chosen and the reason typed when it is pressed.
    const auto run = [self, key](const char* action) {
        return [self, key, action] {
            if (!self)
                return;
            const auto a = exceptionAction(QString::fromLatin1(action),
                                           self->local.value(QStringLiteral("assignee")),
                                           self->_in(QStringLiteral("dismiss")).text());
            if (a)
                self->act(key, a->action, a->body, a->toast);
        };
    };
    QPushButton* ack = CommandCentreTab::btn(QStringLiteral("Acknowledge"), run("acknowledge"));
    ack->setObjectName(QStringLiteral("exceptionAcknowledge"));
    // Acknowledge has a handler whenever this block is shown, but Escalate gets one only if the
    // offer allows it; otherwise it is passed an empty function.
    QPushButton* escalate = CommandCentreTab::btn(
        QStringLiteral("Escalate"),
        offer.escalate ? std::function<void()>(run("escalate")) : std::function<void()>(),
        {.danger = true});
    escalate->setObjectName(QStringLiteral("exceptionEscalate"));
    // The managers are loaded separately, so the other controls do not wait for them. The callback
    // copies run and self because it may be called after this function has returned.
    QWidget* picker =
        c._ld(QStringLiteral("/api/network/command/managers"), [&c, self, run](const Json& reply) {
            Options managers{{QString(), QStringLiteral("Choose a manager")}};
            for (const Json& m : jl(jv(reply, "rows")))
                managers.append({js(m, "id"), js(m, "name")});
            const QString assignee = c.local.value(QStringLiteral("assignee"));
            QComboBox* box = drop(assignee, managers, 260, QStringLiteral("exceptionManager"),
                                  [self](QString v) {
                                      if (!self)
                                          return;
                                      // The rebuild is what brings Assign to life. At first
                                      // assignee is empty and the button has an empty function;
                                      // picking a manager stores the id, the section is built
                                      // again, and Assign now gets run("assign"), which reads that
                                      // id from the same key. Picking the first entry stores an
                                      // empty id and takes the action away again.
                                      self->local.insert(QStringLiteral("assignee"), v);
                                      self->rebuild();
                                  });
            QPushButton* assign =
                CommandCentreTab::btn(QStringLiteral("Assign"),
                                      assignee.isEmpty() ? std::function<void()>()
                                                         : std::function<void()>(run("assign")));
            assign->setObjectName(QStringLiteral("exceptionAssign"));
            return row({box, assign});
        });
    QWidget* reason =
        CommandCentreTab::tf(c._in(QStringLiteral("dismiss")),
                             {.hint = QStringLiteral("Reason for dismissing"), .width = 320});
    reason->setObjectName(QStringLiteral("exceptionReason"));
    // The width is set here only if the field came back without a minimum width of its own, so a
    // width already applied is kept.
    if (!reason->minimumWidth())
        reason->setFixedWidth(320);
    // The reason is checked before run's handler is called because that handler gives no message
    // when it has nothing to send. Here a reason that dismissReason turns down produces a toast
    // and stops. Otherwise go reads the same input again itself, so no text needs to be passed on.
    QPushButton* dismiss =
        CommandCentreTab::btn(QStringLiteral("Dismiss"), [self, go = run("dismiss")] {
            if (!self)
                return;
            if (!dismissReason(self->_in(QStringLiteral("dismiss")).text())) {
                self->toast(QStringLiteral("Enter a reason (at least 3 characters)"));
                return;
            }
            go();
        });
    dismiss->setObjectName(QStringLiteral("exceptionDismiss"));
    return column({named(grey(QStringLiteral("Acknowledging only records that this was seen. The "
                                             "exception stays open until it is resolved in the "
                                             "source workflow."),
                              12),
                         QStringLiteral("exceptionNote")),
                   row({ack, escalate}), picker, row({reason, dismiss})},
                  QStringLiteral("exceptionManagement"));
}

} // namespace

QWidget* exception(CommandCentreTab& c, const QString& key) {
    const QString path = QStringLiteral("/api/network/command/exceptions/") + pathSegment(key);
    // Built outside the loader's callback, so the way back to the attention list does not depend
    // on the exception's own reply.
    QWidget* back = c._back(QStringLiteral("attention"));
    back->setObjectName(QStringLiteral("exceptionBack"));
    QWidget* loaded = c._ld(path, [&c, key](const Json& e) {
        const Json home = c.home();
        // The right to manage comes from the home reply, not from the exception. While home is
        // null, or when canManage is anything but true, this is false, and exceptionOffer decides
        // on that basis what to show.
        const bool canManage = !home.is_null() && jv(home, "canManage") == Json(true);
        const ExceptionOffer offer = exceptionOffer(e, canManage);
        // The title and the management status are always in the head. The priority badge is added
        // only for a non-null priority, and the escalated badge only when escalation is exactly
        // ESCALATED. The order of these statements is the order on screen.
        QList<QWidget*> head = {named(bold(js(e, "title"), 15), QStringLiteral("exceptionTitle"))};
        if (!jv(e, "priority").is_null())
            head << CommandCentreTab::_prio(jv(e, "priority"));
        if (js(e, "escalation") == QLatin1String("ESCALATED"))
            head << named(
                webBadge(QStringLiteral("Escalated"),
                         BadgeOptions{QColor(0xFE, 0xE2, 0xE2), QColor(0x99, 0x1B, 0x1B)}),
                QStringLiteral("exceptionEscalated"));
        head << named(webBadge(_pretty(jv(e, "managementStatus"))),
                      QStringLiteral("exceptionStatus"));
        QList<QWidget*> parts = {wrapRow(head, 8)};
        // This tells the state at the source, which is separate from the managementStatus in the
        // badge: an exception can be acknowledged and still be active. Any value other than true
        // is shown as resolved at the source.
        const bool active = jv(e, "active") == Json(true);
        parts << fact(QStringLiteral("Reference"), js(e, "reference"),
                      QStringLiteral("exceptionReference"))
              << fact(QStringLiteral("Provider / name"), js(e, "providerName"),
                      QStringLiteral("exceptionProvider"))
              << fact(QStringLiteral("Detail"), js(e, "detail"), QStringLiteral("exceptionDetail"))
              << fact(QStringLiteral("Since"), _when(jv(e, "since")),
                      QStringLiteral("exceptionSince"))
              << fact(QStringLiteral("Source state"),
                      active ? QStringLiteral("Still unresolved at the source")
                             : QStringLiteral("Resolved at the source"),
                      QStringLiteral("exceptionSource"));
        if (offer.sourceButton) {
            QPushButton* source =
                CommandCentreTab::btn(QStringLiteral("Open in source workflow"),
                                      jumper(c, linkJump(jv(e, "link"))), {.primary = true});
            source->setObjectName(QStringLiteral("exceptionOpenSource"));
            parts << row({source});
        }
        if (offer.management)
            parts << management(c, key, offer);
        parts << subTitle(QStringLiteral("History"));
        const JsonList history = jl(jv(e, "history"));
        if (history.isEmpty())
            parts << named(grey(QStringLiteral("No management actions yet."), 13),
                           QStringLiteral("exceptionNoHistory"));
        // Each line is plain text for the same reason as in fact, since the actor and detail come
        // from the reply. All lines share the name exceptionHistory, so a lookup by that name must
        // expect several labels.
        for (const Json& h : history) {
            QLabel* l = named(new QLabel(historyLine(h)), QStringLiteral("exceptionHistory"));
            l->setTextFormat(Qt::PlainText);
            l->setStyleSheet(QStringLiteral("font-size:13px;"));
            parts << l;
        }
        return column(parts, QStringLiteral("exceptionView"));
    });
    return column({back, loaded});
}

} // namespace network::sections

// Turns a section name into its widget. The argument reaches only compliance, attention and
// exception, for which it is respectively a preset filter, the list variant and the exception's
// key. The three performance names share one function, which gets the name itself as its kind. An
// unknown name gives nullptr, so the caller must test the result before placing it.
QWidget* commandSection(CommandCentreTab& c, const QString& section, const QString& argument) {
    using namespace network::sections;
    if (section == QLatin1String("activity"))
        return activity(c);
    if (section == QLatin1String("finance"))
        return finance(c);
    if (section == QLatin1String("compliance"))
        return compliance(c, argument);
    if (section == QLatin1String("attention"))
        return attention(c, argument);
    if (section == QLatin1String("exception"))
        return exception(c, argument);
    if (section == QLatin1String("metrics"))
        return metrics(c);
    if (section == QLatin1String("flow"))
        return flow(c);
    if (section == QLatin1String("providers") || section == QLatin1String("practitioners") ||
        section == QLatin1String("services"))
        return performance(c, section);
    return nullptr;
}
