/*
 * Builds the help page from a few public fields (the SOP rows, an error, the open SOP, the tab)
 * and builds it again whenever one of them changes. The constructor shows the page at once, then
 * starts the request for the list; replies, tab clicks and the back button set a field and call
 * rebuild, which empties the root layout and fills it anew. The search box outlives those
 * rebuilds, and the training guide does while its tab stays shown. Typing in the search box
 * renders just the list of cards.
 */
#include "kit/help_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/training_guide_view.h"
#include "kit/web_ui.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Plain text format, so a title or body holding "<" or "&" shows those characters instead of being
// read as rich text.
QLabel* text(const QString& value, const QString& style) {
    auto* label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// Widgets in keep are hidden and handed to keeper, so they survive for the next fill. They are
// looked for in this layout and its nested layouts, not inside other widgets: a kept widget placed
// within a box would go with that box.
void clearLayout(QLayout* layout, const QList<QWidget*>& keep, QWidget* keeper = nullptr) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            if (keep.contains(w)) {
                w->hide();
                w->setParent(keeper);
            } else {
                w->hide();
                w->setParent(nullptr);
                w->deleteLater();
            }
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner, keep, keeper);
        }
        // takeAt hands the item over to the caller. For a widget this frees the wrapper and not
        // the widget; for a nested layout it frees the layout itself, emptied just above.
        delete item;
    }
}
} // namespace

HelpScreen::HelpScreen(DesktopApi& api, QString role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("helpScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _page = new QWidget;
    _root = new QVBoxLayout(_page);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    _root->setSpacing(12);
    scroll->setWidget(_page);
    outer->addWidget(scroll);

    // Made once and left out of the layout until the SOPs tab is built, so the typed words and the
    // cursor survive a rebuild.
    _searchEdit = new QLineEdit(_page);
    _searchEdit->hide();
    _searchEdit->setObjectName(QStringLiteral("sopSearch"));
    _searchEdit->setPlaceholderText(QStringLiteral("Search SOPs by title..."));
    bindLineEdit(_searchEdit, search);
    // textEdited fires for typing and not for text set by code. _sopList is null while no list is
    // shown, and then there is nothing to filter.
    connect(_searchEdit, &QLineEdit::textEdited, this, [this] {
        if (_sopList)
            _renderList(static_cast<QVBoxLayout*>(_sopList->layout()));
    });
    // The first build needs no data. The task starts running when called and goes on after the
    // constructor returns, so its result need not be held.
    rebuild();
    _load();
}

// Takes the heading and bold marks out for the card preview: "## Safety" over "Wear **gloves**"
// becomes "Safety" over "Wear gloves". The pattern eats blanks and tabs but no line break, so a
// line holding just "##" does not swallow the start of the next one.
QString HelpScreen::_plain(const QString& markdown) {
    static const QRegularExpression headings(QStringLiteral("^#{1,6}[ \\t]*"),
                                             QRegularExpression::MultilineOption);
    QString out = markdown;
    out.remove(headings);
    out.remove(QStringLiteral("**"));
    out.remove(QStringLiteral("__"));
    return out;
}

// A body of 120 characters stays whole; one of 121 becomes its first 120 and three dots.
QString HelpScreen::_preview(const QString& body) {
    return body.size() <= 120 ? body : body.left(120) + QStringLiteral("...");
}

// Fetches the rows for the list. The outcome is kept in locals until the screen is known to exist
// still, and only then copied into the fields.
QCoro::Task<> HelpScreen::_load() {
    QPointer<HelpScreen> self(this);
    std::optional<Json> reply;
    std::optional<QString> failure;
    try {
        reply = co_await call(QStringLiteral("GET"), QStringLiteral("/api/help/sops"));
    } catch (...) {
        failure = failureMessage(std::current_exception());
    }
    // The screen may have been closed while the request ran, so this test must come before any use
    // of a member.
    if (!self || !isMounted(self))
        co_return;
    if (reply) {
        sops = rows(*reply);
        error.reset();
    } else {
        // The rows of an earlier load stay; rebuild shows the error above the tabs.
        error = failure;
    }
    rebuild();
}

// The id is taken by value because the coroutine outlives the click: the card whose handler holds
// the string may be gone before the reply arrives.
QCoro::Task<> HelpScreen::_open(QString id) {
    QPointer<HelpScreen> self(this);
    std::optional<Json> reply;
    std::optional<QString> failure;
    try {
        reply = co_await call(QStringLiteral("GET"),
                              QStringLiteral("/api/help/sops/") + pathSegment(id));
    } catch (...) {
        failure = failureMessage(std::current_exception());
    }
    if (!self || !isMounted(self))
        co_return;
    if (!reply) {
        // A failed open leaves the page as it stands and reports in a toast, unlike _load, which
        // fills the error bar.
        toast(QStringLiteral("Error: ") + failure.value_or(QString()));
        co_return;
    }
    openSop = *reply;
    rebuild();
}

QCoro::Task<> HelpScreen::_ack(QString id) {
    QPointer<HelpScreen> self(this);
    // A lambda written inside a co_await expression is destroyed twice by GCC 12: bind it first.
    Action acknowledge = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/help/sops/") + pathSegment(id) + QStringLiteral("/ack"));
    };
    const bool done = co_await run(std::move(acknowledge), QStringLiteral("SOP acknowledged"));
    if (!self || !done)
        co_return;
    // Reads the SOP again after the POST, so that _renderSop gets the acknowledged mark and its
    // date from the server and shows them in place of the button.
    co_await _open(id);
}

// Runs from rebuild on a new layout and from typing on the one already shown, hence the clearing
// first. A search of nothing but blanks counts as no search.
void HelpScreen::_renderList(QVBoxLayout* into) {
    clearLayout(into, {});
    const QString q = search.text().trimmed().toLower();
    int shown = 0;
    for (const Json& sop : sops) {
        if (!q.isEmpty() && !js(sop, "title").toLower().contains(q))
            continue;
        auto* card = new QFrame;
        // Numbers the cards that are shown, not the rows: when just the third and fifth SOP match,
        // they are sopCard0 and sopCard1.
        card->setObjectName(QStringLiteral("sopCard%1").arg(shown++));
        card->setCursor(Qt::PointingHandCursor);
        card->setStyleSheet(QStringLiteral("QFrame{background:white;border:1px solid #D3DEEF;"
                                           "border-radius:10px;} QLabel{border:none;}"));
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(14, 12, 14, 12);
        auto* title = text(js(sop, "title"), QStringLiteral("font-size:15px;font-weight:600;"));
        // The labels let the mouse through, so a click on the words reaches the card's own
        // handler.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* preview = text(_preview(_plain(js(sop, "bodyMarkdown"))),
                             QStringLiteral("font-size:12px;color:#64748B;"));
        preview->setObjectName(QStringLiteral("sopPreview"));
        preview->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(title);
        column->addWidget(preview);
        const QString id = js(sop, "id");
        onClick(card, [this, id] { _open(id); });
        into->addWidget(card);
    }
    if (shown == 0)
        into->addWidget(center(q.isEmpty() ? QStringLiteral("No SOPs available for your role.")
                                           : QStringLiteral("No SOPs match your search.")));
}

// openSop must hold a value here. The reference points into it, so the handlers below copy what
// they need instead of capturing sop.
void HelpScreen::_renderSop(QVBoxLayout* into) {
    const Json& sop = *openSop;
    into->addWidget(
        pageHeader(QStringLiteral("Help & Training"),
                   QStringLiteral("Standard Operating Procedures relevant to your role")));
    auto* back = btn(QStringLiteral("Back to all SOPs"),
                     [this] {
                         // tab is left alone, so the reader comes back to the SOPs tab.
                         openSop.reset();
                         rebuild();
                     },
                     {.icon = QStringLiteral("go-previous")});
    back->setObjectName(QStringLiteral("sopBack"));
    into->addWidget(back, 0, Qt::AlignLeft);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("sopOpen"));
    // The rule names this one frame, since the divider inside is a QFrame too and would otherwise
    // get the white box and border.
    card->setStyleSheet(QStringLiteral("QFrame#sopOpen{background:white;border:1px solid #D3DEEF;"
                                       "border-radius:10px;} QLabel{border:none;}"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    auto* title = text(js(sop, "title"), QStringLiteral("font-size:18px;font-weight:600;"));
    title->setObjectName(QStringLiteral("sopTitle"));
    column->addWidget(title);
    column->addWidget(text(QStringLiteral("Last updated: ") + jd(jv(sop, "updatedAt")),
                           QStringLiteral("font-size:12px;color:#64748B;")));
    auto* body = markdownLabel(js(sop, "bodyMarkdown"));
    body->setStyleSheet(QStringLiteral("font-size:14px;"));
    body->setObjectName(QStringLiteral("sopBody"));
    column->addWidget(body);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#D3DEEF;"));
    column->addWidget(divider);
    // Anything other than a JSON true gives the button.
    if (jv(sop, "acknowledged") == Json(true)) {
        auto* ack = text(QStringLiteral("Acknowledged on ") + jd(jv(sop, "acknowledgedAt")),
                         QStringLiteral("color:#15803D;font-weight:600;"));
        ack->setObjectName(QStringLiteral("sopAcknowledged"));
        column->addWidget(withIcon(QStringLiteral("check_circle"), ack, QColor(0x15, 0x80, 0x3D)));
    } else {
        const QString id = js(sop, "id");
        auto* ack = btn(QStringLiteral("I have read and understood this SOP"),
                        [this, id] { _ack(id); }, {.primary = true});
        ack->setObjectName(QStringLiteral("sopAck"));
        column->addWidget(ack, 0, Qt::AlignLeft);
    }
    into->addWidget(card);
}

void HelpScreen::rebuild() {
    // Read before the clearing, which hides the box and so takes the focus from it.
    const bool searchFocused = _searchEdit->hasFocus();
    QPointer<TrainingGuideView> guide = findChild<TrainingGuideView*>();
    // The guide view lives while its tab stays shown; it starts over when shown again.
    const bool keepGuide = guide && tab == 0 && !openSop;
    QList<QWidget*> keep{_searchEdit};
    if (keepGuide)
        keep.append(guide);
    clearLayout(_root, keep, _page);
    // The old list is now waiting for its deletion; without this a key typed later would render
    // into it.
    _sopList = nullptr;
    if (guide && !keepGuide)
        guide->deleteLater();

    // An open SOP takes the whole page, whichever tab is set.
    if (openSop) {
        _renderSop(_root);
        _root->addStretch();
        return;
    }
    _root->addWidget(pageHeader(QStringLiteral("Help & Training"),
                                QStringLiteral("Step-by-step guides, SOPs, and reference material "
                                               "for your role")));
    _root->addWidget(messageBar(error));
    _root->addWidget(
        webTabs({QStringLiteral("Training Guide"), QStringLiteral("SOPs")}, tab, [this](int index) {
            tab = index;
            rebuild();
        }));
    if (tab == 0) {
        QWidget* view = keepGuide ? guide.data() : new TrainingGuideView(role);
        _root->addWidget(view);
        // A kept guide was hidden by clearLayout and would stay so without this.
        view->show();
    } else {
        _root->addWidget(_searchEdit);
        _searchEdit->show();
        if (searchFocused)
            _searchEdit->setFocus();
        _sopList = new QWidget;
        _sopList->setObjectName(QStringLiteral("sopList"));
        auto* list = new QVBoxLayout(_sopList);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(8);
        _renderList(list);
        _root->addWidget(_sopList);
    }
    _root->addStretch();
}
