/*
 * Lists approval requests of one status as cards, narrows them by date and text, and sends approve
 * or reject decisions. Choosing a status asks the server again through _load, whereas dates and
 * search only filter the requests already held. There are two levels of drawing: rebuild renews
 * the whole page and the prepared search texts, then calls refreshList, which renews just the
 * cards, the count and the Clear button. Typing uses the second level alone, so the search field
 * survives each keystroke. Decision notes live in controllers outside the cards and so outlast
 * both.
 */
#include "screens/operations/approvals_screen.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Drives the switcher; the same text is sent as the status parameter and forms the button's object
// name.
const QStringList kStatuses = {QStringLiteral("PENDING"), QStringLiteral("APPROVED"),
                               QStringLiteral("REJECTED")};

// Names, notes and other record texts pass through here, so the format is fixed to plain text;
// QLabel could otherwise read them as markup.
QLabel* plain(const QString& text, const QString& name = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QLabel* grey(const QString& text, const QString& name = {}) {
    auto* l = plain(text, name);
    l->setProperty("kit", QStringLiteral("rowText"));
    return l;
}
} // namespace

ApprovalsScreen::ApprovalsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("ApprovalsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    _body = new QVBoxLayout(page);
    _body->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    _body->setSpacing(12);
    scroll->setWidget(page);
    outer->addWidget(scroll);
    // Every change of the text goes back to the first page of results. It must not call rebuild,
    // which would replace the field the user is typing in.
    QObject::connect(&search, &TextController::textChanged, this, [this](const QString&) {
        shown = kPage;
        refreshList();
    });
    rebuild();
    _init();
}

// Creates the notes of a request on first use and returns the same controller afterwards. They are
// keyed by request id, not card position, so a draft stays with its request when filtering moves
// the card. The screen is the parent and frees them.
TextController& ApprovalsScreen::notesOf(const QString& id) {
    auto it = notes.find(id);
    if (it == notes.end())
        it = notes.insert(id, new TextController(QString(), this));
    // The first star gives the stored pointer, the second the controller itself.
    return **it;
}

QCoro::Task<> ApprovalsScreen::_init() {
    // Turns null if the page is destroyed during a wait, so it is tested before members are used
    // again.
    QPointer<ApprovalsScreen> self(this);
    try {
        const Json sites = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList list = rows(sites);
        if (list.isEmpty())
            siteId.reset();
        else
            siteId = jsonText(jv(list.first(), "id"));
    } catch (...) {
        // the requests are asked for without a site
    }
    if (self)
        co_await _load();
}

QCoro::Task<> ApprovalsScreen::_load() {
    QPointer<ApprovalsScreen> self(this);
    // Marks this load as the latest. If the user switches from PENDING to APPROVED before the
    // first reply, that reply carries number 1 while _loads is 2, and its requests are ignored.
    const int load = ++_loads;
    loading = true;
    // Shows the loading text and the newly chosen status at once, before the request is sent.
    rebuild();
    QString path = QStringLiteral("/api/approvals?status=") + queryValue(status);
    // The site is left out altogether when none is known, instead of being sent empty.
    if (siteId)
        path += QStringLiteral("&siteId=") + queryValue(*siteId);
    Action fetch = [this, self, path, load]() -> QCoro::Task<> {
        const Json reply = co_await api.getList(path);
        // A reply for a status chosen before is dropped.
        if (self && load == _loads) {
            requests = rows(reply);
            message.reset();
        }
    };
    auto onError = [this](QString text) { message = text; };
    co_await attempt(this, std::move(fetch), std::move(onError));
    // An outdated load must leave here without clearing `loading`, because the newer one is still
    // waiting and will clear it itself.
    if (!self || load != _loads)
        co_return;
    loading = false;
    shown = kPage;
    rebuild();
}

// Both arguments are taken by value, since they are used again after the wait, when the card whose
// button was clicked may be gone.
QCoro::Task<> ApprovalsScreen::_decide(QString id, QString action) {
    QPointer<ApprovalsScreen> self(this);
    // Read before sending, so the decision carries the notes as they stood at the click, whatever
    // is typed afterwards.
    const QString typed = notesOf(id).text();
    const QString path = QStringLiteral("/api/approvals/") + pathSegment(id) + QLatin1Char('/') +
                         pathSegment(action);
    Action send = [this, path, typed]() -> QCoro::Task<> {
        const Json body = {{"decisionNotes", typed.toStdString()}};
        co_await api.postJson(path, body);
    };
    auto onError = [this](QString text) {
        message = text;
        rebuild();
    };
    const bool ok = co_await attempt(this, std::move(send), std::move(onError));
    if (!ok || !self)
        co_return;
    // Cleared only after success; when the request fails the draft stays for another try.
    notesOf(id).clear();
    message = QStringLiteral("Successfully ") + (action == QLatin1String("approve")
                                                     ? QStringLiteral("approved")
                                                     : QStringLiteral("rejected"));
    rebuild();
    // Asks for the list again, so the cards reflect the decision as the server now reports it.
    co_await _load();
}

QCoro::Task<> ApprovalsScreen::_date(bool isFrom) {
    QPointer<ApprovalsScreen> self(this);
    const QDate today = QDate::currentDate();
    // Opens on today and allows days from 1 January 2020 to 365 days ahead. Closing it without a
    // choice leaves the filter as it was.
    const auto picked = co_await Pickers::date(this, today, QDate(2020, 1, 1), today.addDays(365));
    if (!picked || !self)
        co_return;
    (isFrom ? from : to) = picked->toString(Qt::ISODate);
    // ISO text, such as 2026-03-05, is what the range test compares character by character, so
    // another format would break the filter. The full redraw is needed because the date is also
    // the button's caption.
    shown = kPage;
    rebuild();
}

JsonList ApprovalsScreen::_filtered() const {
    return approvals::filtered(requests, _searchTexts, {from, to, search.text()});
}

void ApprovalsScreen::rebuild() {
    // Prepared once here and matched to the requests by index, so that a keystroke need not join
    // and lower-case every record again. Whatever changes `requests` must therefore be followed by
    // a rebuild before the list is filtered.
    _searchTexts.clear();
    for (const Json& r : requests)
        _searchTexts << approvals::searchText(r);
    clearLayout(_body);
    // These point into the content just cleared. A null _list also tells refreshList that there is
    // nothing to draw into yet.
    _list = nullptr;
    _count = nullptr;

    auto* switcher = new QFrame;
    switcher->setStyleSheet(QStringLiteral("QFrame{background:#E2E8F0;border-radius:8px;}"));
    auto* sw = new QHBoxLayout(switcher);
    sw->setContentsMargins(3, 3, 3, 3);
    for (const QString& s : kStatuses) {
        auto* b = new QPushButton(approvals::statusLabel(s));
        b->setObjectName(QStringLiteral("status_") + s);
        b->setFlat(true);
        b->setStyleSheet(s == status
                             ? QStringLiteral("QPushButton{background:white;color:#0F172A;"
                                              "border-radius:6px;padding:4px 12px;}")
                             : QStringLiteral("QPushButton{color:#64748B;padding:4px 12px;}"));
        QObject::connect(b, &QPushButton::clicked, this, [this, s] {
            status = s;
            _load();
        });
        sw->addWidget(b);
    }
    _body->addWidget(pageHeader(QStringLiteral("Pending Approvals"), std::nullopt, {switcher}));
    _body->addWidget(messageBar(message));

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("approvalFilters"));
    // Limited to the bar by its object name: QLabel derives from QFrame, so a plain QFrame rule
    // would draw the border round the labels inside as well.
    bar->setStyleSheet(QStringLiteral("QFrame#approvalFilters{background:#F8FAFC;"
                                      "border:1px solid #D3DEEF;border-radius:8px;}"));
    auto* b = new QHBoxLayout(bar);
    const auto dateBtn = [this](const QString& label, const QString& value, bool isFrom) {
        auto* col = new QWidget;
        auto* v = new QVBoxLayout(col);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(grey(label));
        auto* button =
            new QPushButton(value.isEmpty() ? QStringLiteral("dd/mm/yyyy") : dayDateOf(value));
        button->setObjectName(isFrom ? QStringLiteral("fromDate") : QStringLiteral("toDate"));
        button->setFixedSize(144, 32);
        QObject::connect(button, &QPushButton::clicked, this, [this, isFrom] { _date(isFrom); });
        v->addWidget(button);
        return col;
    };
    b->addWidget(dateBtn(QStringLiteral("From"), from, true));
    b->addWidget(dateBtn(QStringLiteral("To"), to, false));
    auto* searchCol = new QWidget;
    auto* sv = new QVBoxLayout(searchCol);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->addWidget(grey(QStringLiteral("Search type / requester / notes")));
    auto* field = WebKit::tf(search, {.hint = QStringLiteral("Search…")});
    field->setObjectName(QStringLiteral("approvalSearch"));
    sv->addWidget(field);
    b->addWidget(searchCol, 1);
    _clear = WebKit::btn(QStringLiteral("Clear"), [this] {
        // The dates are emptied first, so a list refresh set off by clearing the search already
        // sees them blank. The rebuild then resets the date captions.
        from.clear();
        to.clear();
        search.clear();
        rebuild();
    });
    _clear->setObjectName(QStringLiteral("clearFilters"));
    b->addWidget(_clear);
    _count = grey(QString(), QStringLiteral("approvalCount"));
    // Labels made by grey wrap by default; the count should stay on one line beside the search
    // field.
    _count->setWordWrap(false);
    b->addWidget(_count);
    _body->addWidget(bar);

    auto* region = new QWidget;
    _list = new QVBoxLayout(region);
    _list->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(region);
    _body->addStretch();
    // Must come last, as it uses _clear, _count and _list, all set above.
    refreshList();
}

void ApprovalsScreen::refreshList() {
    if (!_list)
        return;
    clearLayout(_list);
    // Offered only while at least one of the three filters is set.
    _clear->setVisible(!search.text().isEmpty() || !from.isEmpty() || !to.isEmpty());
    const JsonList passing = _filtered();
    // Hidden during a load, when the held requests may still belong to the former status, and when
    // there is nothing to count.
    _count->setVisible(!loading && !requests.isEmpty());
    _count->setText(approvals::countText(passing.size(), requests.size()));
    if (loading) {
        _list->addWidget(grey(QStringLiteral("Loading approvals..."), QStringLiteral("loading")));
        return;
    }
    if (passing.isEmpty()) {
        auto* empty = new QFrame;
        empty->setStyleSheet(QStringLiteral("QFrame{background:#F1F5F9;border-radius:8px;}"));
        auto* e = new QVBoxLayout(empty);
        // Tells two cases apart: nothing came from the server, as in "No pending approvals found",
        // or requests are held but none passes the filters.
        e->addWidget(grey(requests.isEmpty() ? QStringLiteral("No ") + status.toLower() +
                                                   QStringLiteral(" approvals found")
                                             : QStringLiteral("No approvals match your filters"),
                          QStringLiteral("approvalsEmpty")));
        _list->addWidget(empty);
        return;
    }
    auto* cards = new QWidget;
    auto* flow = new FlowLayout(cards, 16, 16);
    // Limits how many cards are built at once. With 30 passing requests and `shown` at 20, 20
    // cards appear and the button reads "Show more (10 not shown)".
    const int count = std::min<int>(passing.size(), shown);
    for (int i = 0; i < count; ++i)
        flow->addWidget(_card(passing[i], i));
    _list->addWidget(cards);
    if (passing.size() > count) {
        auto* more = WebKit::btn(
            QStringLiteral("Show more (%1 not shown)").arg(passing.size() - count), [this] {
                // Raises the limit and redraws from the requests in memory; no request is sent.
                shown += kPage;
                refreshList();
            });
        more->setObjectName(QStringLiteral("showMore"));
        _list->addWidget(more, 0, Qt::AlignLeft);
    }
}

// The index is the position in the filtered list and serves only for object names. Actions use the
// request's id, because positions shift with every filter change.
QWidget* ApprovalsScreen::_card(const Json& r, int index) {
    const QString id = jsonText(jv(r, "id"));
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("approvalCard%1").arg(index));
    card->setFixedWidth(340);
    card->setProperty("kit", QStringLiteral("cardRow"));
    auto* v = new QVBoxLayout(card);
    auto* top = new QHBoxLayout;
    top->addWidget(webBadge(js(r, "entity_type")));
    top->addStretch();
    // Prefers created_at and falls back to createdAt, the same order as dayOf, so the date on the
    // card agrees with the date filter.
    const Json& created = jv(r, "created_at").is_null() ? jv(r, "createdAt") : jv(r, "created_at");
    top->addWidget(grey(approvals::cardDate(created)));
    v->addLayout(top);
    v->addWidget(plain(QStringLiteral("Request for ") + js(r, "entity_id"),
                       QStringLiteral("requestFor%1").arg(index)));
    v->addWidget(grey(QStringLiteral("From: ") + js(r, "requested_by_email")));
    // Goes by the request's own status, not the chosen tab, so a request that is already decided
    // gets no buttons even in the pending list.
    if (js(r, "status") == QLatin1String("PENDING")) {
        // Binds the field to the lasting controller, so a half-written note reappears when the
        // card is drawn again.
        auto* field = WebKit::tf(
            notesOf(id), {.hint = QStringLiteral("Add decision notes (optional)"), .lines = 3});
        field->setObjectName(QStringLiteral("notes%1").arg(index));
        v->addWidget(field);
        auto* row = new QHBoxLayout;
        auto* approve =
            WebKit::btn(QStringLiteral("Approve"), [this, id] { _decide(id, "approve"); },
                        {.color = QColor(0x16, 0xA3, 0x4A), .icon = QStringLiteral("check")});
        approve->setObjectName(QStringLiteral("approve%1").arg(index));
        auto* reject = WebKit::btn(QStringLiteral("Reject"), [this, id] { _decide(id, "reject"); },
                                   {.danger = true, .icon = QStringLiteral("close")});
        reject->setObjectName(QStringLiteral("reject%1").arg(index));
        row->addWidget(approve, 1);
        row->addWidget(reject, 1);
        v->addLayout(row);
    } else {
        const QString word = js(r, "status");
        auto* line = new QHBoxLayout;
        // Any status other than APPROVED takes the danger colour, not just REJECTED.
        auto* badge = webBadge(word, word == QLatin1String("APPROVED")
                                         ? BadgeOptions{Theme::primary, Qt::white, false}
                                         : BadgeOptions{Theme::danger, Qt::white, false});
        badge->setObjectName(QStringLiteral("decided%1").arg(index));
        line->addWidget(badge);
        line->addWidget(grey(QStringLiteral("by ") + js(r, "approved_by_email")), 1);
        v->addLayout(line);
        const QString said = js(r, "decision_notes");
        if (!said.isEmpty()) {
            auto* n = plain(QLatin1Char('"') + said + QLatin1Char('"'),
                            QStringLiteral("decisionNotes%1").arg(index));
            QFont f = n->font();
            f.setItalic(true);
            n->setFont(f);
            n->setStyleSheet(QStringLiteral("background:#F1F5F9;padding:6px;border-radius:6px;"));
            v->addWidget(n);
        }
    }
    return card;
}
