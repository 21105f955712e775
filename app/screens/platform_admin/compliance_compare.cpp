// The comparison view. Each "Compare" numbers its request; a reply that is not the latest one's
// is dropped, so a slow earlier comparison never replaces a newer result.
#include "screens/platform_admin/compliance_compare.h"

#include "kit/network_kit.h"
#include "kit/web_kit.h"
#include "screens/platform_admin/compliance_parts.h"
#include "screens/platform_admin/platform_context.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>

#include <memory>

namespace PlatformMore {

using namespace parts;

// The prefix keeps the two kinds of id apart in one list, so version 3 and review 3 stay different
// choices. compareDefaults must build its values the same way or the preselection will not match
// an entry.
Options compareChoices(const JsonList& versions, const JsonList& reviews) {
    Options out;
    for (const Json& v : versions)
        out.append({QStringLiteral("version:") + s(jv(v, "id")),
                    QStringLiteral("Version ") + s(jv(v, "versionLabel")) + QStringLiteral(" (") +
                        friendlyText(jv(v, "status")) + QStringLiteral(")")});
    for (const Json& r : reviews)
        if (s(jv(r, "status")) != QStringLiteral("REQUESTED"))
            out.append({QStringLiteral("review:") + s(jv(r, "id")),
                        QStringLiteral("Wording put to counsel: v") + s(jv(r, "versionLabel"))});
    return out;
}

// Treats the list as newest first: ids 7 and 5 give "version:5" as the earlier side and
// "version:7" as the later. With one version the earlier side stays empty and the Compare button
// waits for a choice.
QPair<QString, QString> compareDefaults(const JsonList& versions) {
    QPair<QString, QString> out;
    if (!versions.isEmpty())
        out.second = QStringLiteral("version:") + s(jv(versions[0], "id"));
    if (versions.size() >= 2)
        out.first = QStringLiteral("version:") + s(jv(versions[1], "id"));
    return out;
}

// The order matters: a is the earlier wording and b the later, which decides what counts as added
// or removed.
QString compareQuery(const QString& a, const QString& b) {
    return QStringLiteral("/api/compliance/compare?a=") + queryValue(a) + QStringLiteral("&b=") +
           queryValue(b);
}

QString compareSummaryLine(const Json& reply) {
    // Only a literal true counts. A null or any other value goes on to the counts, such as "2
    // modified, 1 added, 0 removed, 14 unchanged clauses."
    if (jv(reply, "identical") == true)
        return QStringLiteral("The two wordings are identical.");
    const Json& sum = jv(reply, "summary");
    return s(jv(sum, "modified")) + QStringLiteral(" modified, ") + s(jv(sum, "added")) +
           QStringLiteral(" added, ") + s(jv(sum, "removed")) + QStringLiteral(" removed, ") +
           s(jv(sum, "unchanged")) + QStringLiteral(" unchanged clauses.");
}

namespace {
// Anything that is not a list gives an empty result, so callers need one isEmpty() test for both
// missing and empty topics.
QStringList texts(const Json& list) {
    QStringList out;
    if (list.is_array())
        for (const Json& t : list)
            out << s(t);
    return out;
}
} // namespace

QString compareTopicsLine(const Json& reply) {
    const QStringList topics = texts(jv(jv(reply, "summary"), "topics"));
    if (topics.isEmpty())
        return {};
    return QStringLiteral("Changes touch: ") + topics.join(QStringLiteral(", ")) +
           QStringLiteral(" (detected from wording; read the clauses to confirm).");
}

// Drops just the rows marked UNCHANGED, so a row with an unfamiliar kind is still shown.
JsonList shownClauses(const Json& reply, bool changedOnly) {
    JsonList out;
    for (const Json& row : jl(jv(reply, "rows")))
        if (!changedOnly || s(jv(row, "kind")) != QStringLiteral("UNCHANGED"))
            out.append(row);
    return out;
}

QString clauseBackground(const QString& kind) {
    if (kind == QStringLiteral("ADDED"))
        return QStringLiteral("#F0FDF4");
    if (kind == QStringLiteral("REMOVED"))
        return QStringLiteral("#FEF2F2");
    if (kind == QStringLiteral("MODIFIED"))
        return QStringLiteral("#FFFBEB");
    // Unchanged clauses and unfamiliar kinds both get plain white.
    return QStringLiteral("#FFFFFF");
}

// Joins heading, kind and topics with middle dots. The last part is left out when there are no
// topics, so the title never ends in a separator.
QString clauseTitle(const Json& clause) {
    QString title =
        s(jv(clause, "heading")) + QStringLiteral(" \u00B7 ") + friendlyText(jv(clause, "kind"));
    const QStringList topics = texts(jv(clause, "topics"));
    if (!topics.isEmpty())
        title += QStringLiteral(" \u00B7 ") + topics.join(QStringLiteral(", "));
    return title;
}

namespace {
// The state lives outside the widgets because each redraw builds new ones. It is shared by the
// dialog, the button handlers and any running request, so a late reply can still read it after the
// dialog has closed.
struct CompareState {
    QString documentId;
    Options choices;
    // Option values such as "version:7"; empty means nothing is chosen yet.
    QString a, b;
    // At most one of reply and error is set, as runCompare resets one whenever it stores the
    // other.
    std::optional<Json> reply;
    std::optional<QString> error;
    bool changedOnly = true, sideBySide = false, open = true;
    int asked = 0; // the latest comparison's number
    std::function<void()> rebuild;
    // Does nothing once the dialog has closed or before it has supplied its rebuild function.
    void redraw() {
        if (open && rebuild)
            rebuild();
    }
};

QCoro::Task<> runCompare(PlatformContext& ctx, std::shared_ptr<CompareState> st) {
    // Taken before the request is sent. After two quick presses the requests hold 1 and 2 while
    // asked is 2, so reply 1 fails the test below whether it arrives first or last.
    const int mine = ++st->asked;
    WebKit* kit = &ctx.kit;
    // Built before the wait, so changing a choice while the request runs does not affect it.
    const QString path = compareQuery(st->a, st->b);
    try {
        Json reply = co_await kit->call(QStringLiteral("GET"), path);
        if (!st->open || mine != st->asked)
            co_return;
        st->reply = std::move(reply);
        st->error.reset();
    } catch (...) {
        // The same test applies to failures, so an outdated request cannot put its error over a
        // newer result.
        if (!st->open || mine != st->asked)
            co_return;
        st->error = NetKit::err(std::current_exception());
        // Removes the previous result, which would otherwise stay on view beneath the error.
        st->reply.reset();
    }
    st->redraw();
}

QLabel* paragraphLabel(const QString& text, const QString& style) {
    auto* l = plainLabel(text, style);
    l->setObjectName(QStringLiteral("paragraph"));
    return l;
}

// Draws one clause in one of two ways. The summary lists changed paragraphs with a plus or minus
// sign; side by side gives two columns with unchanged paragraphs in both, to keep the context.
QWidget* clauseCard(const Json& clause, bool sideBySide) {
    const QString kind = s(jv(clause, "kind"));
    QFrame* card = borderedBox(QStringLiteral("clauseCard"), clauseBackground(kind));
    add(card, plainLabel(clauseTitle(clause), QStringLiteral("font-weight:600;")));
    const JsonList paragraphs = jl(jv(clause, "paragraphs"));
    if (!sideBySide) {
        for (const Json& p : paragraphs) {
            const QString pk = s(jv(p, "kind"));
            // Every kind other than SAME and ADDED is drawn as removed text, struck through.
            if (pk == QStringLiteral("SAME"))
                continue;
            if (pk == QStringLiteral("ADDED"))
                add(card, paragraphLabel(QStringLiteral("+ ") + s(jv(p, "text")),
                                         QStringLiteral("color:#14532D;")));
            else
                add(card, paragraphLabel(QStringLiteral("\u2212 ") + s(jv(p, "text")),
                                         QStringLiteral("color:#7F1D1D;"
                                                        "text-decoration:line-through;")));
        }
        return card;
    }
    auto* columns = new QWidget;
    auto* h = new QHBoxLayout(columns);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    // Fills one column: paragraphs of the skip kind belong to the other wording and are left out,
    // and the marked kind is coloured. For paragraphs SAME, REMOVED, ADDED the earlier column
    // shows the first two and the later column the first and third.
    auto side = [&](const QString& title, const QString& skip, const QString& marked,
                    const QString& background, const QString& name) {
        QWidget* col = column(new QWidget, 4);
        col->setObjectName(name);
        add(col, plainLabel(title, QStringLiteral("font-weight:600;")));
        for (const Json& p : paragraphs) {
            const QString pk = s(jv(p, "kind"));
            if (pk == skip)
                continue;
            add(col, paragraphLabel(s(jv(p, "text")),
                                    pk == marked ? QStringLiteral("background:%1;").arg(background)
                                                 : QString()));
        }
        // Holds the paragraphs at the top when the other column is longer. The cast needs column()
        // to have installed a QVBoxLayout.
        qobject_cast<QVBoxLayout*>(col->layout())->addStretch(1);
        h->addWidget(col, 1);
    };
    side(QStringLiteral("Earlier"), QStringLiteral("ADDED"), QStringLiteral("REMOVED"),
         QStringLiteral("#FEE2E2"), QStringLiteral("earlierColumn"));
    side(QStringLiteral("Later"), QStringLiteral("REMOVED"), QStringLiteral("ADDED"),
         QStringLiteral("#DCFCE7"), QStringLiteral("laterColumn"));
    add(card, columns);
    return card;
}

// Builds the dialog's content afresh from the state on each redraw, so handlers change the state
// and call redraw() instead of editing widgets.
QWidget* compareBody(PlatformContext& ctx, std::shared_ptr<CompareState> st) {
    QWidget* box = column(new QWidget);
    Options choices = st->choices;
    // Gives the empty value an entry of its own, which a side without a default then selects. It
    // is added to a copy, so redraws do not pile up entries.
    choices.prepend({QString(), QStringLiteral("Choose\u2026")});
    std::function<void()> rebuild = st->rebuild;
    add(box, WebKit::lbl(QStringLiteral("Earlier / baseline")));
    auto* a = WebKit::dd(st->a, choices, [st](QString v) {
        st->a = v;
        st->redraw();
    });
    a->setObjectName(QStringLiteral("compareA"));
    add(box, a);
    add(box, WebKit::lbl(QStringLiteral("Later / proposed")));
    auto* b = WebKit::dd(st->b, choices, [st](QString v) {
        st->b = v;
        st->redraw();
    });
    b->setObjectName(QStringLiteral("compareB"));
    add(box, b);
    PlatformContext* c = &ctx;
    auto* go = named(
        WebKit::btn(QStringLiteral("Compare"), [c, st] { runCompare(*c, st); }, {.primary = true}),
        QStringLiteral("compare"));
    // Evaluated on each build, which is why both dropdowns redraw after a change.
    go->setEnabled(!st->a.isEmpty() && !st->b.isEmpty());
    auto* goRow = new QWidget;
    auto* gh = new QHBoxLayout(goRow);
    gh->setContentsMargins(0, 0, 0, 0);
    gh->addWidget(go);
    gh->addStretch(1);
    add(box, goRow);
    if (st->error) {
        auto* e = plainLabel(*st->error, QStringLiteral("color:#DC2626;"));
        e->setObjectName(QStringLiteral("compareError"));
        add(box, e);
    }
    // Until a comparison has succeeded, and after a failed one, the body ends here without the
    // summary and view switches.
    if (!st->reply)
        return box;
    const Json& reply = *st->reply;
    auto* summary = plainLabel(compareSummaryLine(reply), QStringLiteral("font-weight:600;"));
    summary->setObjectName(QStringLiteral("compareSummary"));
    add(box, summary);
    const QString topics = compareTopicsLine(reply);
    if (!topics.isEmpty())
        add(box, greyNote(topics));
    auto* switches = new QWidget;
    auto* sh = new QHBoxLayout(switches);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->addWidget(named(WebKit::btn(st->sideBySide ? QStringLiteral("Change summary")
                                                   : QStringLiteral("Side by side"),
                                    [st] {
                                        st->sideBySide = !st->sideBySide;
                                        st->redraw();
                                    }),
                        QStringLiteral("switchView")));
    auto* changed = new QCheckBox(QStringLiteral("Changed clauses only"));
    changed->setObjectName(QStringLiteral("changedOnly"));
    // Set before the signal is connected; the other way round, building the box would trigger a
    // redraw of its own.
    changed->setChecked(st->changedOnly);
    QObject::connect(changed, &QCheckBox::toggled, changed, [st](bool on) {
        st->changedOnly = on;
        st->redraw();
    });
    sh->addWidget(changed);
    sh->addStretch(1);
    add(box, switches);
    // Filters the stored reply, so the checkbox and the view button need no new request.
    const JsonList clauses = shownClauses(reply, st->changedOnly);
    if (clauses.isEmpty())
        add(box, greyNote(QStringLiteral("Nothing to show.")));
    for (const Json& clause : clauses)
        add(box, clauseCard(clause, st->sideBySide));
    return box;
}
} // namespace

// Fetches the reviews, prepares the choices and runs the dialog until it closes. The id and
// versions are taken by value because they are used after the first wait.
QCoro::Task<> compareDialog(PlatformContext& ctx, QString documentId, JsonList versions) {
    QPointer<QWidget> screen(ctx.screen);
    auto st = std::make_shared<CompareState>();
    st->documentId = documentId;
    JsonList reviews;
    try {
        const Json listed = co_await ctx.kit.call(
            QStringLiteral("GET"), QStringLiteral("/api/compliance/documents/") +
                                       pathSegment(documentId) + QStringLiteral("/reviews"));
        reviews = rowsOf(listed);
    } catch (...) {
        // Without the reviews only the versions are offered.
    }
    // The page may have closed while the reviews were loading, and the dialog needs it as its
    // parent.
    if (!screen)
        co_return;
    st->choices = compareChoices(versions, reviews);
    const auto defaults = compareDefaults(versions);
    st->a = defaults.first;
    st->b = defaults.second;
    PlatformContext* c = &ctx;
    WorkbenchBuilder builder = [c, st](std::function<void()> rebuild) {
        // Kept on every build, so handlers and finished requests can redraw through the state.
        st->rebuild = rebuild;
        return compareBody(*c, st);
    };
    co_await workbench(ctx.screen, QStringLiteral("Compare wordings"), std::move(builder), 860);
    // Set as soon as the dialog ends, so a comparison still running drops its reply and draws
    // nothing.
    st->open = false;
    st->rebuild = nullptr;
}

} // namespace PlatformMore
