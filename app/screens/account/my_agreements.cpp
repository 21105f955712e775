/*
 * Lists the agreements assigned to the signed-in organisation and lets the user read one, accept
 * it, and view or print an accepted copy. The agreements functions turn JSON replies into rows,
 * stage texts, a file name and a printable HTML page, and touch no widgets. AgreementsBody keeps
 * its state in members such as assignments, reading, copy, confirmed, busy and message; its
 * coroutines change that state after a server reply and then call rebuild(), which draws the page
 * anew from it. Reading starts in _open, accepting in _accept, which then reloads the list, and
 * the accepted copy in _copy, whose result _print writes to disk and opens. MyAgreementsScreen
 * puts the body behind an OnlineGate, whose lock the body passes to every request.
 */
#include "screens/account/my_agreements.h"

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "platform/downloads.h"
#include "platform/opener.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace agreements {

// A COMPLETED status wins over the stages: a record with status COMPLETED and viewed false still
// reads "Accepted". Without that status, only a viewed value of exactly true counts, so a missing
// or null one reads "Assigned, not viewed".
Stage stageOf(const Json& a) {
    if (js(a, "status") == QStringLiteral("COMPLETED"))
        return {QStringLiteral("Accepted"), true};
    if (jv(jv(a, "stages"), "viewed") == true)
        return {QStringLiteral("Viewed, not accepted"), false};
    return {QStringLiteral("Assigned, not viewed"), false};
}

// Finds the rows in a reply whose wrapper key may vary. The first non-null one of data, items and
// rows is taken, and later keys are then not tried, even if that value is not an array; the result
// is empty in that case.
QList<Json> listOf(const Json& reply) {
    const Json* list = nullptr;
    for (const char* key : {"data", "items", "rows"})
        if (!jv(reply, key).is_null()) {
            list = &jv(reply, key);
            break;
        }
    // Reached when none of the three keys holds a value: the first array among the reply's members
    // is used, so {"total":2,"agreements":[...]} still gives its rows.
    if (!list && reply.is_object())
        for (const auto& [k, v] : reply.items())
            if (v.is_array()) {
                list = &v;
                break;
            }
    // Only objects are kept, so the row code can read fields from each entry. They are copied
    // because list points into the caller's reply.
    QList<Json> out;
    if (list && list->is_array())
        for (const auto& e : *list)
            if (e.is_object())
                out << e;
    return out;
}

// A missing or null route counts as ACCEPTANCE, so such a row gets no note about another way of
// completing it.
QString routeOf(const Json& a) {
    const Json& r = jv(a, "acceptanceRoute");
    return r.is_null() ? QStringLiteral("ACCEPTANCE") : jsonText(r);
}

// Runs of other characters in the code collapse into one dash, while in the version each such
// character gets its own dash and dots survive. Code "Data Use/Terms" with version "1.2 b" gives
// "accepted-data-use-terms-v1.2-b.html". Slashes are replaced in both parts, so the result is a
// single file name. The same code and version give the same name again.
QString fileNameOf(const Json& code, const Json& versionLabel) {
    QString c = code.is_null() ? QString() : jsonText(code);
    c = c.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"))
            .toLower();
    QString v = versionLabel.is_null() ? QString() : jsonText(versionLabel);
    v.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.\\-]")), QStringLiteral("-"));
    return QStringLiteral("accepted-") + c + QStringLiteral("-v") + v + QStringLiteral(".html");
}

// Text that does not parse as a date is returned unchanged, and null gives an empty string.
// "2024-03-05T09:07:02Z" becomes "Tue, 05 Mar 2024 09:07:02 GMT".
QString acceptedText(const Json& acceptedAt) {
    const QString raw = acceptedAt.is_null() ? QString() : jsonText(acceptedAt);
    const auto when = parseIsoDateTime(raw);
    if (!when)
        return raw;
    // Fixed English names keep the text the same whatever the system language is.
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Converted to UTC first because the text ends in a literal "GMT"; date and time must both
    // come from this converted value, since the day can change with the zone.
    const QDateTime u = when->toUTC();
    const QDate d = u.date();
    const QTime t = u.time();
    // dayOfWeek() runs from 1 for Monday to 7 and month() from 1 to 12, hence the minus one for
    // both tables.
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 GMT")
        .arg(QLatin1String(days[d.dayOfWeek() - 1]))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.year())
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

namespace {
// Element content only: ampersands first, then the angle brackets.
QString e(const Json& value) {
    // Null becomes empty text rather than the word null. Quotes are left as they are, so the
    // result must not be placed inside an attribute value.
    QString t = value.is_null() ? QString() : jsonText(value);
    return t.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}
} // namespace

// Builds a self-contained page with inline style and script, so the saved file needs nothing
// beside it. Each value taken from the record passes through e() before it is joined to the
// markup; a new field must do the same, or a "<" in it would be read as a tag. The declared utf-8
// charset has to agree with the toUtf8() in _print.
QString printHtml(const Json& copy) {
    const Json& signer = jv(copy, "signatory");
    const Json& ev = jv(copy, "evidence");
    QString h =
        QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>") + e(jv(copy, "title")) +
        QStringLiteral(" v") + e(jv(copy, "versionLabel")) +
        QStringLiteral(" (accepted copy)</title><style>body{font:14px/1.5 "
                       "Georgia,serif;max-width:760px;margin:24px auto;padding:0 "
                       "16px}h1{font-size:20px}h2{font-size:16px;margin-top:20px}.ev{border:1px "
                       "solid #444;padding:10px;margin:16px 0;font:12px/1.5 "
                       "monospace;page-break-inside:avoid}@media "
                       "print{.ev{break-inside:avoid}}</style><h1>") +
        e(jv(copy, "title")) + QStringLiteral("</h1><p>") + e(jv(copy, "code")) +
        QStringLiteral(" \u00b7 version ") + e(jv(copy, "versionLabel")) +
        QStringLiteral("</p><div class=\"ev\"><strong>ACCEPTANCE "
                       "RECORD</strong><br>Accepted: ") +
        e(Json(acceptedText(jv(copy, "acceptedAt")).toStdString())) +
        QStringLiteral("<br>Signatory: ") + e(jv(signer, "name"));
    if (!jv(signer, "role").is_null())
        h += QStringLiteral(" (") + e(Json(roleWord(jsonText(jv(signer, "role"))).toStdString())) +
             QStringLiteral(")");
    if (!jv(signer, "organisation").is_null())
        h += QStringLiteral(", for ") + e(jv(signer, "organisation"));
    // The hash line says "yes" only when hashMatchesVersion is exactly true; a missing or null
    // value prints the NO text, so an absent check is not shown as a match.
    h += QStringLiteral("<br>Method: ") + e(jv(copy, "methodLabel")) +
         QStringLiteral("<br>Evidence reference: ") + e(jv(ev, "reference")) +
         QStringLiteral("<br>Content hash: ") + e(jv(ev, "contentHash")) +
         QStringLiteral("<br>Version matches record: ") +
         (jv(ev, "hashMatchesVersion") == true ? QStringLiteral("yes")
                                               : QStringLiteral("NO - contact support")) +
         QStringLiteral("</div>");
    const Json& sections = jv(copy, "sections");
    if (sections.is_array())
        for (const auto& s : sections) {
            h += QStringLiteral("<h2>") + e(jv(s, "heading")) + QStringLiteral("</h2>");
            const Json& ps = jv(s, "paragraphs");
            if (ps.is_array())
                for (const auto& p : ps)
                    h += QStringLiteral("<p>") + e(p) + QStringLiteral("</p>");
        }
    // Printing starts 300 ms after the load event, which gives the browser time to lay the page
    // out before its print dialog opens.
    h += QStringLiteral("<script>window.addEventListener(\"load\",function(){setTimeout(function()"
                        "{window.print()},300)})</script>");
    return h;
}

} // namespace agreements

namespace {
const QString kBase = QStringLiteral("/api/desktop/online/any/compliance/my-assignments");

// Record texts are shown as they are, never as markup.
QLabel* plain(const QString& text, const QString& style = {}, bool selectable = false) {
    auto* l = new QLabel(text);
    // QLabel's default mode guesses the format and would render text that looks like HTML, so the
    // format is fixed here.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    if (selectable)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QPushButton* button(const QString& caption, const QString& name) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    return b;
}
} // namespace

// The column must exist before rebuild(), and rebuild() comes before _load() so that the progress
// bar shows while the first list is fetched. The task that _load() returns is dropped on purpose:
// a QCoro task starts at once and runs on without being awaited.
AgreementsBody::AgreementsBody(DesktopApi& api, OnlineGate::Lock lock, QWidget* parent)
    : QWidget(parent), api(api), lockGate(std::move(lock)) {
    setObjectName(QStringLiteral("AgreementsBody"));
    _column = scrollPage(this, 24);
    _column->setContentsMargins(24, 16, 24, 24);
    _column->setSpacing(10);
    rebuild();
    _load();
}

// Fetches the list; the newest call wins. If two loads overlap, the first holds mine = 1 while
// _loads is already 2, so its reply is dropped whenever it arrives.
QCoro::Task<> AgreementsBody::_load() {
    QPointer<AgreementsBody> self(this);
    const int mine = ++_loads;
    auto request = api.getList(kBase);
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    // The page can be closed during the wait, so self is tested before any member is read;
    // swapping the two tests would read _loads from a deleted object.
    if (!self || mine != _loads)
        co_return;
    // After a failed reload the earlier list stays on screen. If there has been none, an empty
    // list is set so that the progress bar does not run forever.
    if (r)
        assignments = agreements::listOf(*r);
    else if (!assignments)
        assignments = QList<Json>();
    rebuild();
}

// Posts to the assignment's view address and keeps the reply as the document to read. Of several
// quick clicks only the last one opens, through the _opens counter. On failure an already open
// document stays open.
QCoro::Task<> AgreementsBody::_open(QString id) {
    QPointer<AgreementsBody> self(this);
    const int mine = ++_opens;
    auto request = api.postJson(
        kBase + QLatin1Char('/') + pathSegment(id) + QStringLiteral("/view"), Json::object());
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    if (!self || mine != _opens)
        co_return;
    if (r) {
        // These belong together: _row shows the panel only when readingId matches and reading is
        // set. Clearing confirmed keeps a tick made for one document from carrying over to the
        // next.
        reading = *r;
        readingId = id;
        confirmed = false;
        message.reset();
    }
    rebuild();
}

// The id is taken by value because the coroutine outlives the click, and the rebuild() before the
// wait already replaces the row whose handler supplied it.
QCoro::Task<> AgreementsBody::_accept(QString id) {
    if (busy)
        co_return;
    QPointer<AgreementsBody> self(this);
    // Set before the first wait, so a second click meets the guard above and cannot send another
    // acceptance. The rebuild then greys out the buttons that depend on busy.
    busy = true;
    rebuild();
    auto request =
        api.postJson(kBase + QLatin1Char('/') + pathSegment(id) + QStringLiteral("/accept"),
                     Json{{"confirmed", true}});
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    if (!self)
        co_return;
    busy = false;
    // On success the reading panel closes and the list is fetched again, since the row's stage
    // comes from the server's status. On failure the panel and the tick stay, so the user can try
    // again.
    if (r) {
        message = QStringLiteral("Acceptance recorded.");
        readingId.reset();
        reading.reset();
        rebuild();
        // Nothing may use this object after the wait without testing self again, as the page can
        // be closed during the reload.
        co_await _load();
        co_return;
    }
    rebuild();
}

// Works like _open but has its own counter, so fetching an accepted copy and opening a document do
// not cancel each other.
QCoro::Task<> AgreementsBody::_copy(QString id) {
    QPointer<AgreementsBody> self(this);
    const int mine = ++_copies;
    auto request =
        api.getList(kBase + QLatin1Char('/') + pathSegment(id) + QStringLiteral("/copy"));
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    if (!self || mine != _copies)
        co_return;
    if (r) {
        copy = *r;
        copyId = id;
        message.reset();
    }
    rebuild();
}

// Saves the copy in the downloads folder and opens it in the browser; each failure is thrown to
// the single catch, which turns it into the page message. The argument belongs to the Print
// button's click handler, and rebuild() replaces that button, so rebuild() must stay last.
void AgreementsBody::_print(const Json& accepted) {
    try {
        const QString html = agreements::printHtml(accepted);
        const QString path = QDir(Downloads::instance().folder())
                                 .filePath(agreements::fileNameOf(jv(accepted, "code"),
                                                                  jv(accepted, "versionLabel")));
        QFile f(path);
        // Truncate matters when the same agreement is printed twice: without it, a shorter new
        // page could leave the tail of the old one in the file.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(html.toUtf8()) < 0)
            throw std::runtime_error(f.errorString().toStdString());
        // Closed before opening, so that buffered text is on disk when the browser reads the file.
        f.close();
        // A returned value here means failure and carries the error text; an empty optional means
        // the file was opened.
        if (const auto failed = Opener::instance().open(path))
            throw std::runtime_error(failed->toStdString());
        message =
            QStringLiteral("Opened in your browser to print or save as PDF. A copy is saved at ") +
            path;
    } catch (...) {
        message = QStringLiteral("Could not open the print view: ") +
                  online::err(std::current_exception());
    }
    rebuild();
}

// Shared by the reading panel and the accepted copy. Entries that are not objects are skipped, and
// if none remain, or sections is not an array, the "no content" line appears. The box has no
// parent yet; the layout the caller adds it to takes it over.
QWidget* AgreementsBody::_sections(const Json& sections) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    QList<Json> list;
    if (sections.is_array())
        for (const auto& s : sections)
            if (s.is_object())
                list << s;
    if (list.isEmpty()) {
        col->addWidget(plain(QStringLiteral("This version has no content yet."),
                             QStringLiteral("color:#64748B;")));
        return box;
    }
    for (const auto& s : list) {
        col->addWidget(plain(jv(s, "heading").is_null() ? QString() : jsonText(jv(s, "heading")),
                             QStringLiteral("font-weight:600;font-size:15px;")));
        const Json& ps = jv(s, "paragraphs");
        if (ps.is_array())
            for (const auto& p : ps)
                col->addWidget(plain(jsonText(p), QStringLiteral("font-size:13px;"), true));
    }
    return box;
}

QWidget* AgreementsBody::_row(const Json& a) {
    const QString id = js(a, "id");
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("agreement-") + id);
    // The selector names this one card because QLabel is itself a QFrame: a plain QFrame rule
    // would draw the border around every label inside as well.
    card->setStyleSheet(
        QStringLiteral(
            "QFrame#agreement-%1{background:white;border:1px solid #E2E8F0;border-radius:8px;}")
            .arg(id));
    auto* col = new QVBoxLayout(card);
    auto* line = new QHBoxLayout;
    auto* title = plain(js(a, "title"), QStringLiteral("font-weight:700;"));
    title->setWordWrap(false);
    line->addWidget(title);
    line->addWidget(plain(QStringLiteral("version ") + js(a, "versionLabel")));
    const auto stage = agreements::stageOf(a);
    auto* badge = plain(stage.text, stage.done ? QStringLiteral("color:#15803D;font-weight:600;")
                                               : QStringLiteral("color:#B45309;font-weight:600;"));
    badge->setObjectName(QStringLiteral("stage"));
    line->addWidget(badge);
    line->addWidget(
        plain(jv(a, "required") == true ? QStringLiteral("Required") : QStringLiteral("Optional")));
    // The contains() test has to come first, since operator[] on a const object requires the key
    // to exist.
    if (a.is_object() && a.contains("dueAt") && !a["dueAt"].is_null())
        line->addWidget(plain(QStringLiteral("Due ") + online::day(jv(a, "dueAt"))));
    line->addStretch(1);
    col->addLayout(line);

    auto* buttons = new QHBoxLayout;
    // An empty readingId differs from every id, so the button shows when nothing is being read. It
    // disappears from the row whose document is open.
    if (jv(a, "canAct") == true && readingId != id) {
        auto* b = button(QStringLiteral("Open and read"), QStringLiteral("open-") + id);
        b->setEnabled(!busy);
        QObject::connect(b, &QPushButton::clicked, this, [this, id] { _open(id); });
        buttons->addWidget(b);
    }
    if (js(a, "status") == QStringLiteral("COMPLETED")) {
        auto* b = button(QStringLiteral("View accepted agreement"), QStringLiteral("copy-") + id);
        b->setEnabled(!busy);
        QObject::connect(b, &QPushButton::clicked, this, [this, id] { _copy(id); });
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    col->addLayout(buttons);

    const QString route = agreements::routeOf(a);
    if (route != QStringLiteral("ACCEPTANCE"))
        col->addWidget(plain(QStringLiteral("This document is completed through ") +
                                 (route == QStringLiteral("CARE_CONSENT")
                                      ? QStringLiteral("the consent form shown at the time of care")
                                      : QStringLiteral("the signature process")) +
                                 QStringLiteral(", not by ticking a box here."),
                             QStringLiteral("color:#64748B;")));

    if (copyId == id && copy) {
        // A copy of its own, which the Print handler then captures by value; the member may be
        // reset or replaced by another _copy without affecting it.
        const Json c = *copy;
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("copy-panel"));
        auto* p = new QVBoxLayout(panel);
        auto* rule = new QFrame;
        rule->setFrameShape(QFrame::HLine);
        p->addWidget(rule);
        p->addWidget(plain(js(c, "methodLabel"), QStringLiteral("font-weight:600;")));
        const Json& signer = jv(c, "signatory");
        QString who = QStringLiteral("Accepted ") + online::day(jv(c, "acceptedAt")) +
                      QStringLiteral(" by ") + js(signer, "name");
        if (!jv(signer, "organisation").is_null())
            who += QStringLiteral(" for ") + js(signer, "organisation");
        who += QStringLiteral(" \u00b7 ") + js(c, "code") + QStringLiteral(" version ") +
               js(c, "versionLabel");
        p->addWidget(plain(who));
        const Json& ev = jv(c, "evidence");
        auto* evidence = plain(QStringLiteral("Evidence reference ") + js(ev, "reference") +
                                   QStringLiteral(" \u00b7 hash ") + js(ev, "contentHash") +
                                   QStringLiteral(" \u00b7 ") +
                                   (jv(ev, "hashMatchesVersion") == true
                                        ? QStringLiteral("matches the stored version")
                                        : QStringLiteral("DOES NOT MATCH the stored version")),
                               QStringLiteral("color:#64748B;font-size:11px;"), true);
        evidence->setObjectName(QStringLiteral("evidence"));
        p->addWidget(evidence);
        p->addWidget(_sections(jv(c, "sections")));
        auto* row = new QHBoxLayout;
        auto* print = button(QStringLiteral("Print / save as PDF"), QStringLiteral("print"));
        QObject::connect(print, &QPushButton::clicked, this, [this, c] { _print(c); });
        auto* close = button(QStringLiteral("Close"), QStringLiteral("close-copy"));
        QObject::connect(close, &QPushButton::clicked, this, [this] {
            copyId.reset();
            copy.reset();
            rebuild();
        });
        row->addWidget(print);
        row->addWidget(close);
        row->addStretch(1);
        p->addLayout(row);
        col->addWidget(panel);
    }

    if (readingId == id && reading) {
        const Json doc = *reading;
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("reading-panel"));
        auto* p = new QVBoxLayout(panel);
        auto* rule = new QFrame;
        rule->setFrameShape(QFrame::HLine);
        p->addWidget(rule);
        p->addWidget(_sections(jv(doc, "sections")));
        // Stricter than routeOf: here a missing or null route does not count as ACCEPTANCE, so the
        // tick box and Accept appear only if the opened document names that route itself.
        // Otherwise the panel can just be read and closed.
        if (js(doc, "acceptanceRoute") == QStringLiteral("ACCEPTANCE") &&
            jv(doc, "acceptanceRoute").is_string()) {
            auto* tick = new QCheckBox(
                QStringLiteral("I have read this document and accept it on behalf of the person "
                               "or organisation I am authorised to represent."));
            tick->setObjectName(QStringLiteral("confirm"));
            // Must come before the connect below. With confirmed true, setChecked would otherwise
            // emit toggled, whose handler calls rebuild(), which would build this box again and
            // loop without end.
            tick->setChecked(confirmed);
            QObject::connect(tick, &QCheckBox::toggled, this, [this](bool on) {
                // The choice is kept in the member because rebuild() throws this check box away;
                // the new one takes its state from confirmed, and Accept is enabled or disabled to
                // match.
                confirmed = on;
                rebuild();
            });
            p->addWidget(tick);
            auto* row = new QHBoxLayout;
            auto* accept = button(QStringLiteral("Accept"), QStringLiteral("accept"));
            accept->setEnabled(confirmed && !busy);
            QObject::connect(accept, &QPushButton::clicked, this, [this, id] { _accept(id); });
            auto* close = button(QStringLiteral("Close"), QStringLiteral("close-reading"));
            QObject::connect(close, &QPushButton::clicked, this, [this] {
                readingId.reset();
                reading.reset();
                rebuild();
            });
            row->addWidget(accept);
            row->addWidget(close);
            row->addStretch(1);
            p->addLayout(row);
        } else {
            auto* close = button(QStringLiteral("Close"), QStringLiteral("close-reading"));
            QObject::connect(close, &QPushButton::clicked, this, [this] {
                readingId.reset();
                reading.reset();
                rebuild();
            });
            p->addWidget(close, 0, Qt::AlignLeft);
        }
        col->addWidget(panel);
    }
    return card;
}

// Draws the whole page from the members, so widgets hold no state worth keeping and every state
// change must be followed by a call. An unset assignments means still loading, an empty list means
// nothing is assigned, and otherwise each entry gets a card.
void AgreementsBody::rebuild() {
    clearLayout(_column);
    _column->addWidget(plain(
        QStringLiteral("Agreements assigned to your organisation. Reading and accepting is your "
                       "decision as an authorised representative; assignment alone changes "
                       "nothing."),
        QStringLiteral("color:#64748B;")));
    if (message) {
        auto* m = plain(*message, QStringLiteral("color:#B45309;"));
        m->setObjectName(QStringLiteral("agreements-message"));
        _column->addWidget(m);
    }
    if (!assignments) {
        auto* bar = new QProgressBar;
        // A range of 0 to 0 makes the bar show activity without a percentage.
        bar->setRange(0, 0);
        _column->addWidget(bar);
    } else if (assignments->isEmpty()) {
        _column->addWidget(plain(QStringLiteral("No documents are waiting for you."),
                                 QStringLiteral("color:#64748B;")));
    } else {
        for (const auto& a : *assignments)
            _column->addWidget(_row(a));
    }
    _column->addStretch(1);
}

MyAgreementsScreen::MyAgreementsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MyAgreementsScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DesktopApi* client = &api; // the session's client outlives every page
    // The gate calls the function below to make the body, handing it the lock. The lambda holds
    // the client as a pointer copied by value, so it does not depend on this constructor's
    // parameter.
    gate = new OnlineGate(
        api, QStringLiteral("My Agreements"),
        [client](OnlineGate::Lock lock) -> QWidget* { return new AgreementsBody(*client, lock); },
        this);
    layout->addWidget(gate);
}
