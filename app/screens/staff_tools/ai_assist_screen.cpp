/*
 * Draws a page of three cards: conversations with an AI summary and draft reply, a clinical
 * assessment from a patient ID and symptoms, and escalations with buttons to change their status.
 * The coroutine methods call the server, store what comes back in members and lead to rebuild(),
 * which replaces the widgets with new ones made from those members. busy and notSetUp together
 * switch the AI buttons off. Each coroutine tests a QPointer to the screen after waiting, because
 * the page may be deleted while a request runs.
 */
#include "screens/staff_tools/ai_assist_screen.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "screens/staff_tools/staff_tools_shared.h"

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

// Takes the first key whose value is not null, in the order given. A null subject falls through to
// the title and then the id, but an empty subject counts as found. Gives an empty string when all
// are null.
QString firstOf(const Json& r, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (!jv(r, k).is_null())
            return _t(jv(r, k));
    return {};
}

// Null entries are skipped, so a caller may pass optional parts. The layout makes the widgets
// children of the new one, which then owns them.
QWidget* column(QList<QWidget*> parts, const QString& name = {}) {
    auto* w = new QWidget;
    if (!name.isEmpty())
        w->setObjectName(name);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    for (QWidget* p : parts)
        if (p)
            v->addWidget(p);
    return w;
}

QLabel* plainLine(const QString& text, int px = 13) {
    auto* l = new QLabel(text);
    // Message text comes from outside; as plain text, any tags in it are shown and not rendered.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-size: %1px;").arg(px));
    return l;
}

} // namespace

AiAssistScreen::AiAssistScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("AiAssistScreen"));
    auto* col = scrollPage(this, 24);
    // A layout of its own inside the page, so rebuild() can empty it while the stretch below stays
    // in place.
    _region = new QVBoxLayout;
    _region->setSpacing(14);
    col->addLayout(_region);
    col->addStretch();
    rebuild();
    _load();
}

// Reduces each message to sender and content, in the order shown.
Json AiAssistScreen::_payload() const {
    // Made as an array explicitly, so that no messages gives [] and not null.
    Json out = Json::array();
    for (const Json& m : messages)
        out.push_back({{"sender", _t(jv(m, "sender")).toStdString()},
                       {"content", _t(jv(m, "content")).toStdString()}});
    return out;
}

// Asks first whether the AI is set up, then fetches threads and escalations one after the other.
QCoro::Task<> AiAssistScreen::_load() {
    QPointer<AiAssistScreen> self(this);
    const std::optional<QString> why = co_await tools::aiNotSetUp(api);
    if (!self)
        co_return;
    notSetUp = why;
    try {
        const Json t = co_await call(QStringLiteral("GET"), QStringLiteral("/api/ai/threads"));
        if (!self)
            co_return;
        const Json e = co_await call(QStringLiteral("GET"), QStringLiteral("/api/escalations"));
        if (!self)
            co_return;
        // Both lists are replaced only after both replies have arrived, so a failure of either
        // keeps the old pair on the page beneath the error.
        conversations = rows(t);
        escalations = rows(e);
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// The thread is taken by value, as the conversations list may be replaced during the wait.
// Summary, draft and messages belong to the previous conversation and are cleared before the first
// redraw.
QCoro::Task<> AiAssistScreen::_open(Json thread) {
    QPointer<AiAssistScreen> self(this);
    open = thread;
    summary.reset();
    draft.reset();
    messages.clear();
    rebuild();
    try {
        const Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/ai/threads/") +
                                                                pathSegment(_t(jv(thread, "id"))) +
                                                                QStringLiteral("/messages"));
        if (!self)
            co_return;
        // A reply for a conversation no longer open is dropped.
        if (open && _t(jv(*open, "id")) == _t(jv(thread, "id")))
            messages = rows(r);
    } catch (...) {
        if (!self)
            co_return;
        // The conversation stays open with no messages, which also keeps Summarize and Draft reply
        // switched off.
        toast(failureMessage(std::current_exception()));
    }
    rebuild();
}

// busy is set before the redraw, so the AI buttons are off while the request runs, and is cleared
// afterwards whatever the outcome.
QCoro::Task<> AiAssistScreen::_summarize() {
    QPointer<AiAssistScreen> self(this);
    busy = true;
    rebuild();
    const Json body = {{"messages", _payload()}};
    Action ask = [this, self, body]() -> QCoro::Task<> {
        const Json r =
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/ai/summarize"), body);
        if (!self)
            co_return;
        // When the reply has no summary member, the whole reply is shown in its place.
        summary = _pretty(jv(r, "summary").is_null() ? r : jv(r, "summary"));
    };
    co_await run(std::move(ask), QStringLiteral("Summary ready"));
    if (!self)
        co_return;
    busy = false;
    rebuild();
}

// Works like _summarize, with a fixed goal added to the request. The draft is only stored for
// display; nothing here posts it to the conversation.
QCoro::Task<> AiAssistScreen::_reply() {
    QPointer<AiAssistScreen> self(this);
    busy = true;
    rebuild();
    const Json body = {{"messages", _payload()}, {"goal", "respond helpfully"}};
    Action ask = [this, self, body]() -> QCoro::Task<> {
        const Json r =
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/ai/draft-reply"), body);
        if (!self)
            co_return;
        draft = _t(jv(r, "draft"));
    };
    co_await run(std::move(ask), QStringLiteral("Draft ready"));
    if (!self)
        co_return;
    busy = false;
    rebuild();
}

// Sends both fields even if one is blank: symptoms "cough" without an ID goes out with an empty
// patientId. The button's check makes sure that at least one is filled.
QCoro::Task<> AiAssistScreen::_clin() {
    QPointer<AiAssistScreen> self(this);
    busy = true;
    rebuild();
    const Json body = {{"patientId", patientId.text().trimmed().toStdString()},
                       {"symptoms", symptoms.text().trimmed().toStdString()}};
    Action ask = [this, self, body]() -> QCoro::Task<> {
        const Json r =
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/ai/clinical-assist"), body);
        if (!self)
            co_return;
        clinical = _pretty(r);
    };
    co_await run(std::move(ask), QStringLiteral("Assessment ready"));
    if (!self)
        co_return;
    busy = false;
    rebuild();
}

// Reloads only after a successful change, so the new status on the page comes from the server.
// After a failure the list stays as it was.
QCoro::Task<> AiAssistScreen::_escUpdate(Json escalation, QString status) {
    QPointer<AiAssistScreen> self(this);
    const QString path =
        QStringLiteral("/api/escalations/") + pathSegment(_t(jv(escalation, "id")));
    Action send = [this, path, status]() -> QCoro::Task<> {
        const Json body = {{"status", status.toStdString()}};
        co_await call(QStringLiteral("PATCH"), path, body);
    };
    const bool ok = co_await run(std::move(send), QStringLiteral("Escalation ") + status);
    if (ok && self)
        co_await _load();
}

// Needs one of the two fields, and spaces alone do not count. It is asked both when the button is
// drawn and when it is pressed.
bool AiAssistScreen::_analyseEnabled() const {
    return !busy && !notSetUp &&
           (!patientId.text().trimmed().isEmpty() || !symptoms.text().trimmed().isEmpty());
}

// Makes every card again from the members. The typed ID and symptoms survive because they live in
// patientId and symptoms, not in the input widgets.
void AiAssistScreen::rebuild() {
    clearLayout(_region);
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("aiRefresh"));
    _region->addWidget(pageHeader(QStringLiteral("AI Assist"),
                                  QStringLiteral("Summaries, draft replies and clinical decision "
                                                 "help. Advisory only: a clinician decides."),
                                  {refresh}));
    if (notSetUp)
        _region->addWidget(tools::aiNotSetUpBar(*notSetUp));
    _region->addWidget(messageBar(error));

    // Conversations
    QList<QWidget*> conv{heading(QStringLiteral("Conversations"), QStringLiteral("forum"))};
    if (conversations.isEmpty()) {
        conv << center(QStringLiteral("No conversations"));
    } else {
        QList<CellRow> lines;
        for (const Json& t : conversations) {
            const QString status = _t(jv(t, "status"));
            // A conversation that was never updated shows its creation time.
            const Json when =
                jv(t, "updatedAt").is_null() ? jv(t, "createdAt") : jv(t, "updatedAt");
            lines << CellRow{
                cell(firstOf(t, {"subject", "title", "id"})),
                tools::left(webBadge(jv(t, "status").is_null() ? QStringLiteral("—") : status)),
                cell(jd(when, {.time = true}))};
        }
        auto* t = table(
            {QStringLiteral("Conversation"), QStringLiteral("Status"), QStringLiteral("Updated")},
            lines, {5, 2, 3}, {.onTap = [this](int i) {
                if (i >= 0 && i < conversations.size())
                    _open(conversations[i]);
            }});
        t->setObjectName(QStringLiteral("conversations"));
        conv << t;
    }
    if (open) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        conv << line << heading(QStringLiteral("Messages"));
        for (const Json& m : messages) {
            auto* l = plainLine(_t(jv(m, "sender")) + QStringLiteral(": ") + _t(jv(m, "content")));
            l->setObjectName(QStringLiteral("message"));
            conv << l;
        }
        // Without messages there is nothing to send, so the buttons are also off while a newly
        // opened conversation is loading.
        const bool can = !busy && !messages.isEmpty() && !notSetUp;
        auto* sum =
            btn(QStringLiteral("Summarize"),
                can ? std::function<void()>([this] { _summarize(); }) : std::function<void()>(),
                {.primary = true});
        sum->setObjectName(QStringLiteral("summarize"));
        auto* rep =
            btn(QStringLiteral("Draft reply"),
                can ? std::function<void()>([this] { _reply(); }) : std::function<void()>());
        rep->setObjectName(QStringLiteral("draftReply"));
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(sum);
        h->addWidget(rep);
        h->addStretch();
        conv << row;
        if (summary) {
            auto* box = tools::resultBox(*summary);
            box->setObjectName(QStringLiteral("summaryBox"));
            conv << box;
        }
        if (draft) {
            auto* box = tools::resultBox(*draft);
            box->setObjectName(QStringLiteral("draftBox"));
            conv << box;
        }
    }
    _region->addWidget(webCard(column(conv), 16));

    // Clinical assist
    // The typed text is handed over before the controller holds it: read it from the change.
    auto* pid =
        tf(patientId, {.hint = QStringLiteral("Patient ID"), .onChanged = [this](QString t) {
                           // Switches the existing button instead of calling rebuild(), which
                           // would replace the field being typed in. The new text stands for this
                           // field, while the other one is read from its member.
                           if (_analyse)
                               _analyse->setEnabled(!busy && !notSetUp &&
                                                    (!t.trimmed().isEmpty() ||
                                                     !symptoms.text().trimmed().isEmpty()));
                       }});
    pid->setObjectName(QStringLiteral("patientId"));
    auto* sym = tf(symptoms, {.hint = QStringLiteral("Describe the symptoms"),
                              .lines = 3,
                              .onChanged = [this](QString t) {
                                  // The same rule with the two fields swapped; it has to stay in
                                  // step with _analyseEnabled().
                                  if (_analyse)
                                      _analyse->setEnabled(!busy && !notSetUp &&
                                                           (!t.trimmed().isEmpty() ||
                                                            !patientId.text().trimmed().isEmpty()));
                              }});
    sym->setObjectName(QStringLiteral("symptoms"));
    _analyse = btn(QStringLiteral("Analyse"),
                   [this] {
                       // Checked again at the press, so that the request depends on the current
                       // state and not on how the button was last drawn.
                       if (_analyseEnabled())
                           _clin();
                   },
                   {.primary = true});
    _analyse->setObjectName(QStringLiteral("analyse"));
    _analyse->setEnabled(_analyseEnabled());
    QList<QWidget*> clin{
        heading(QStringLiteral("Clinical assist"), QStringLiteral("medical_information")),
        lbl(QStringLiteral("Patient ID")),
        pid,
        lbl(QStringLiteral("Symptoms")),
        sym,
        _analyse};
    if (clinical) {
        auto* box = tools::resultBox(*clinical);
        box->setObjectName(QStringLiteral("clinicalBox"));
        clin << box;
    }
    _region->addWidget(webCard(column(clin), 16));

    // Escalations
    QList<QWidget*> esc{heading(QStringLiteral("Escalations"), QStringLiteral("priority_high"))};
    if (escalations.isEmpty()) {
        esc << center(QStringLiteral("No escalations"));
    } else {
        QList<CellRow> lines;
        for (int i = 0; i < escalations.size(); ++i) {
            // A copy, which the button handlers keep, so they still refer to this escalation after
            // the list is reloaded.
            const Json e = escalations[i];
            auto* actions = new QWidget;
            auto* h = new QHBoxLayout(actions);
            h->setContentsMargins(0, 0, 0, 0);
            // A resolved escalation gets no buttons; an acknowledged one keeps both.
            if (_t(jv(e, "status")) != QLatin1String("RESOLVED")) {
                auto* ack = btn(QStringLiteral("Acknowledge"),
                                [this, e] { _escUpdate(e, QStringLiteral("ACKNOWLEDGED")); });
                // The number is the position in the whole list, resolved ones included: if entry 0
                // is resolved, the first button is acknowledge1.
                ack->setObjectName(QStringLiteral("acknowledge%1").arg(i));
                auto* res = btn(QStringLiteral("Resolve"),
                                [this, e] { _escUpdate(e, QStringLiteral("RESOLVED")); },
                                {.primary = true});
                res->setObjectName(QStringLiteral("resolve%1").arg(i));
                h->addWidget(ack);
                h->addWidget(res);
            }
            h->addStretch();
            lines << CellRow{cell(firstOf(e, {"reason", "summary", "id"})),
                             tools::left(webBadge(_t(jv(e, "status")))),
                             cell(jd(jv(e, "createdAt"), {.time = true})), actions};
        }
        auto* t = table(
            {QStringLiteral("Reason"), QStringLiteral("Status"), QStringLiteral("When"), QString()},
            lines, {5, 2, 2, 4});
        t->setObjectName(QStringLiteral("escalations"));
        esc << t;
    }
    _region->addWidget(webCard(column(esc), 16));
}
