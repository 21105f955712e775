// The console's row buttons of the marketplace, compliance and network documentation
// sections, the reason prompt they share, their header buttons (renewals, the search console's
// disconnection) and the governance actions on pattern reviews and policies. A prompt sends
// from its own confirm button, so a refusal leaves it open with what was typed.
#include "screens/platform_admin/governance_actions.h"

#include "kit/await.h"

#include "kit/common.h"
#include "screens/platform_admin/medicines_dialogs.h"
#include "screens/platform_admin/platform_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace governance {

// Accepts the boolean false and the exact text "false". Null, the number 0 or "False" compares
// unequal, so such a medicine counts as active and its row offers Suspend rather than Reinstate.
bool suspended(const Json& medicine) {
    const Json& a = jv(medicine, "active");
    return a == false || (a.is_string() && a.get<std::string>() == "false");
}

// The value of recalledAt is not parsed: whatever is there other than null marks the medicine as
// recalled, even an empty text.
bool recalled(const Json& medicine) {
    return !jv(medicine, "recalledAt").is_null();
}

// Upper-casing first lets "pending" and "Pending" pass as well. The status tests in
// netDocRowActions compare the exact spelling instead.
bool pendingImage(const Json& submission) {
    return js(submission, "status").toUpper() == QStringLiteral("PENDING");
}

// Counts characters after trimming, so spaces cannot fill up the length: "  abcd " has 4 and fails
// a minimum of 5. The floor of 1 means that a minimum of 0 or less still refuses an empty reason.
bool reasonOk(const QString& text, int minimum) {
    return text.trimmed().size() >= std::max(1, minimum);
}

namespace {

// The base must end in a slash and the suffix must begin with one, since nothing is inserted
// between the parts. With the medicines base, an id segment of 42 and "/history", the result is
// "/api/network/pharmacy/medicines/42/history".
QString path(const QString& base, const Json& row, const QString& suffix = {}) {
    return base + pathSegment(js(row, "id")) + suffix;
}

// Hands the same button back, so that it can be created, named and appended to a list in one
// expression.
QPushButton* named(QPushButton* b, const QString& name) {
    b->setObjectName(name);
    return b;
}

// Sends one request through the kit's run and reloads the tab when it succeeded.
QCoro::Task<> act(PlatformContext& ctx, QString method, QString to, std::optional<Json> body,
                  QString ok) {
    // The screen may be destroyed while the request is running. QPointer then turns null, which is
    // the sign after the await that ctx must be left alone. The other coroutines here that use ctx
    // after an await guard it in the same way.
    QPointer<QWidget> screen(ctx.screen);
    WebKit* kit = &ctx.kit;
    // The request's parts are captured by value, so the action does not depend on variables of the
    // click handler that started it.
    Action send = [kit, method, to, body]() -> QCoro::Task<> {
        co_await kit->call(method, to, body);
    };
    // The success text goes to run, so act shows no toast of its own. A false result skips the
    // reload and leaves the tab as it was.
    const bool done = co_await ctx.kit.run(std::move(send), ok);
    // The order of the tests matters: screen is checked before ctx.refresh is read, and refresh
    // may be empty.
    if (done && screen && ctx.refresh)
        ctx.refresh();
}

} // namespace

// Returns the dialog's result, true once the prompt was confirmed and its send went through. The
// caller supplies the request as send and does its toast and reload only after true, so a
// cancelled prompt changes nothing on the tab.
QCoro::Task<bool> askReason(PlatformContext& ctx, QString title, int minimum,
                            std::function<QCoro::Task<>(QString)> send) {
    // The controller is shared by the enabled test, the field and the confirm action. Each holds
    // its own reference, so the typed text lives as long as the last of them.
    auto text = std::make_shared<TextController>();
    DialogOptions options;
    options.enabled = [text, minimum] { return reasonOk(text->text(), minimum); };
    options.name = QStringLiteral("reasonDialog");
    DialogBuilder content = [text](std::function<void()> rebuild) {
        // Each edit calls rebuild, so that the confirm button's enabled state can follow the text
        // as it grows or shrinks past the minimum.
        auto* field =
            WebKit::tf(*text, {.lines = 2, .onChanged = [rebuild](const QString&) { rebuild(); }});
        field->setObjectName(QStringLiteral("reason"));
        return field;
    };
    // Trims exactly as reasonOk does, so the text that is sent is the text whose length was
    // checked. An exception from send leaves through this action and reaches the dialog, which is
    // how a refusal is told apart from a success.
    Action confirm = [text, send]() -> QCoro::Task<> { co_await send(text->text().trimmed()); };
    const bool done = co_await ctx.kit.dialog(title, std::move(content), QStringLiteral("Confirm"),
                                              std::move(confirm), options);
    co_return done;
}

namespace {

// A reason asked, then sent from the prompt itself; toast and reload once it went through.
QCoro::Task<> actWithReason(PlatformContext& ctx, QString title, int minimum, QString method,
                            QString to, std::function<Json(QString)> body, QString ok) {
    QPointer<QWidget> screen(ctx.screen);
    WebKit* kit = &ctx.kit;
    // The body is built only at confirmation, because it needs the reason. A second try after a
    // refusal calls body again with the text as it then stands.
    auto send = [kit, method, to, body](QString reason) -> QCoro::Task<> {
        co_await kit->call(method, to, body(reason));
    };
    const bool done = co_await askReason(ctx, title, minimum, std::move(send));
    // Unlike act, this shows the success toast itself, since the request ran inside the prompt and
    // not through run.
    if (done && screen) {
        ctx.kit.toast(ok);
        if (ctx.refresh)
            ctx.refresh();
    }
}

// Takes the row by value: the coroutine goes on after the click handler has returned, and its own
// copy stays valid across the awaits.
QCoro::Task<> history(PlatformContext& ctx, Json row) {
    QPointer<QWidget> screen(ctx.screen);
    Json reply;
    try {
        reply = co_await ctx.kit.call(QStringLiteral("GET"),
                                      path(QStringLiteral("/api/network/pharmacy/medicines/"), row,
                                           QStringLiteral("/history")));
    } catch (...) {
        // On failure no dialog is opened. The message is shown only if the screen still exists,
        // because the toast is reached through ctx.
        if (screen)
            ctx.kit.toast(failureMessage(std::current_exception()));
        co_return;
    }
    if (!screen)
        co_return;
    // The reply is shown as it came, as JSON indented by two spaces, so no field names are assumed
    // here.
    const QString text = QString::fromStdString(reply.dump(2));
    DialogBuilder content = [text](std::function<void()>) {
        auto* l = new QLabel(text);
        // Without this, QLabel guesses the format and could render text in the reply that looks
        // like markup instead of showing it literally.
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setObjectName(QStringLiteral("historyText"));
        return static_cast<QWidget*>(l);
    };
    DialogOptions options;
    options.name = QStringLiteral("historyDialog");
    // The result is ignored because the dialog only displays text; there is nothing to send or
    // reload afterwards.
    co_await confirmed(ctx.kit, QStringLiteral("History"), std::move(content),
                       QStringLiteral("Close"), options);
}

// Returns null for an empty list, so a row without actions gets no container. Otherwise the layout
// makes the buttons children of the returned box, and they are destroyed with it. The box itself
// has no parent yet.
QWidget* wrap(const QList<QWidget*>& buttons) {
    if (buttons.isEmpty())
        return nullptr;
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (auto* b : buttons)
        row->addWidget(b);
    // The stretch takes the spare width, so the buttons stay together at the start of the row.
    row->addStretch(1);
    return box;
}

} // namespace

// The handlers keep a pointer to ctx and a copy of the row, so ctx must outlive the buttons while
// the caller's row need not. Tabs other than the two tested here, and images already decided, end
// up with null from wrap.
QWidget* marketplaceRowActions(PlatformContext& ctx, const Json& row) {
    const QString base = QStringLiteral("/api/network/pharmacy/medicines/");
    QList<QWidget*> out;
    PlatformContext* c = &ctx;
    if (ctx.tab == QStringLiteral("Medicines")) {
        out << named(WebKit::btn(QStringLiteral("Edit"),
                                 [c, row] { PlatformMore::medicineDialog(*c, row); }),
                     QStringLiteral("editMedicine"));
        // Suspension and recall are independent, and each contributes one button of its pair. A
        // medicine that is both suspended and recalled shows Edit, Reinstate, Clear recall and
        // History.
        if (!suspended(row))
            out << named(
                WebKit::btn(
                    QStringLiteral("Suspend"),
                    [c, row, base] {
                        // The returned task is dropped on purpose in these click handlers: a QCoro
                        // task starts at the call and carries on without its handle.
                        actWithReason(
                            *c,
                            QStringLiteral("Reason for suspending this medicine "
                                           "(shown in its history)"),
                            1, QStringLiteral("PATCH"), path(base, row),
                            [](QString r) {
                                // The flag and its reason travel in one PATCH, so a suspension is
                                // not sent without the reason typed for it.
                                return Json{{"active", false}, {"statusReason", r.toStdString()}};
                            },
                            QStringLiteral("Medicine suspended."));
                    }),
                QStringLiteral("suspend"));
        else
            out << named(WebKit::btn(QStringLiteral("Reinstate"),
                                     [c, row, base] {
                                         // Sends only the flag and asks for no reason;
                                         // statusReason is not part of this request.
                                         act(*c, QStringLiteral("PATCH"), path(base, row),
                                             Json{{"active", true}},
                                             QStringLiteral("Medicine reinstated."));
                                     }),
                         QStringLiteral("reinstate"));
        if (!recalled(row))
            out << named(WebKit::btn(QStringLiteral("Recall"),
                                     [c, row, base] {
                                         actWithReason(
                                             *c, QStringLiteral("Recall reason"), 1,
                                             QStringLiteral("POST"),
                                             path(base, row, QStringLiteral("/recall")),
                                             [](QString r) {
                                                 return Json{{"reason", r.toStdString()}};
                                             },
                                             QStringLiteral("Medicine recalled."));
                                     },
                                     {.danger = true}),
                         QStringLiteral("recall"));
        else
            out << named(WebKit::btn(QStringLiteral("Clear recall"),
                                     [c, row, base] {
                                         // Uses the same address and method as Recall. The body
                                         // makes the difference: "recalled": false here, a reason
                                         // there.
                                         act(*c, QStringLiteral("POST"),
                                             path(base, row, QStringLiteral("/recall")),
                                             Json{{"recalled", false}},
                                             QStringLiteral("Recall cleared."));
                                     }),
                         QStringLiteral("clearRecall"));
        out << named(WebKit::btn(QStringLiteral("History"), [c, row] { history(*c, row); }),
                     QStringLiteral("history"));
    } else if (ctx.tab == QStringLiteral("Image submissions") && pendingImage(row)) {
        // Approve and Reject share this address and differ in the approve flag. Only a rejection
        // asks for a reason.
        const QString to = path(QStringLiteral("/api/network/pharmacy/image-submissions/"), row,
                                QStringLiteral("/decision"));
        out << named(WebKit::btn(QStringLiteral("Approve"),
                                 [c, to] {
                                     act(*c, QStringLiteral("POST"), to, Json{{"approve", true}},
                                         QStringLiteral("Image approved."));
                                 }),
                     QStringLiteral("approve"));
        out << named(
            WebKit::btn(QStringLiteral("Reject"),
                        [c, to] {
                            actWithReason(
                                *c, QStringLiteral("Reason for rejecting the image"), 1,
                                QStringLiteral("POST"), to,
                                [](QString r) {
                                    return Json{{"approve", false}, {"reason", r.toStdString()}};
                                },
                                QStringLiteral("Image rejected."));
                        },
                        {.danger = true}),
            QStringLiteral("reject"));
    }
    return wrap(out);
}

// The tab and the row's status together choose the buttons. At most one branch applies, and a row
// that fits none, such as a closed case, yields null.
QWidget* netDocRowActions(PlatformContext& ctx, const Json& row) {
    PlatformContext* c = &ctx;
    const QString status = js(row, "status");
    const QString note = QStringLiteral("Review note (at least 5 characters)");
    QList<QWidget*> out;
    // Builds a button whose request needs a note of at least 5 characters. The caller gives the
    // fixed part of the body, and the prompt adds the note. The arguments are taken by value
    // because they are captured for a click that comes later.
    auto reviewed = [c, note](QString to, Json body, QString ok, QString caption, QString name,
                              bool danger) {
        return named(WebKit::btn(caption,
                                 [c, note, to, body, ok] {
                                     actWithReason(
                                         *c, note, 5, QStringLiteral("POST"), to,
                                         [body](QString r) {
                                             // Works on a copy, so the captured body stays as
                                             // given for a further try. With {"decision":
                                             // "REJECT"} and the typed text " wrong visit ", the
                                             // request carries decision "REJECT" and note "wrong
                                             // visit".
                                             Json b = body;
                                             b["note"] = r.toStdString();
                                             return b;
                                         },
                                         ok);
                                 },
                                 {.danger = danger}),
                     name);
    };
    if (ctx.tab == QStringLiteral("Exceptions") && status == QStringLiteral("PENDING")) {
        const QString to = path(QStringLiteral("/api/network-documentation/exceptions/"), row,
                                QStringLiteral("/review"));
        out << reviewed(to, {{"decision", "APPROVE"}}, QStringLiteral("Exception approved"),
                        QStringLiteral("Approve"), QStringLiteral("approve"), false);
        out << reviewed(to, {{"decision", "REJECT"}}, QStringLiteral("Exception rejected"),
                        QStringLiteral("Reject"), QStringLiteral("reject"), true);
    } else if (ctx.tab == QStringLiteral("Cases") &&
               (status == QStringLiteral("OPEN") || status == QStringLiteral("UNDER_REVIEW"))) {
        const QString to = path(QStringLiteral("/api/network-documentation/cases/"), row,
                                QStringLiteral("/review"));
        // Open cases and those under review get the same two buttons, so a case already under
        // review can be given a further note without closing it.
        out << reviewed(to, {{"status", "UNDER_REVIEW"}},
                        QStringLiteral("Case marked under review"), QStringLiteral("Under review"),
                        QStringLiteral("underReview"), false);
        out << reviewed(to, {{"status", "CLOSED_REVIEWED"}}, QStringLiteral("Case closed"),
                        QStringLiteral("Close"), QStringLiteral("closeCase"), false);
    } else if (ctx.tab == QStringLiteral("Pattern reviews") && status == QStringLiteral("OPEN")) {
        const QString to = path(QStringLiteral("/api/network-documentation/pattern-reviews/"), row,
                                QStringLiteral("/review"));
        out << named(WebKit::btn(QStringLiteral("Mark reviewed"),
                                 [c, to] {
                                     // No prompt here: the note is a fixed sentence, so one click
                                     // sends the request.
                                     act(*c, QStringLiteral("POST"), to,
                                         Json{{"note", "Reviewed by management"}},
                                         QStringLiteral("Pattern review recorded"));
                                 }),
                     QStringLiteral("markReviewed"));
    } else if (ctx.tab == QStringLiteral("Policy") && jv(row, "governanceApproved") != true &&
               ctx.isSuperAdmin()) {
        // Policies are addressed by serviceType, not by the row's id, so path does not fit. The
        // button is limited to super admins, and any governanceApproved value other than the
        // boolean true counts as not yet approved.
        const QString to = QStringLiteral("/api/network-documentation/config/") +
                           pathSegment(js(row, "serviceType")) + QStringLiteral("/approve");
        out << named(WebKit::btn(QStringLiteral("Record governance approval"),
                                 [c, to] {
                                     actWithReason(
                                         *c,
                                         QStringLiteral("Clinical governance approval reference"),
                                         1, QStringLiteral("POST"), to,
                                         [](QString r) {
                                             return Json{{"reference", r.toStdString()}};
                                         },
                                         QStringLiteral("Approval recorded"));
                                 }),
                     QStringLiteral("recordApproval"));
    }
    return wrap(out);
}

QWidget* complianceRuleActions(PlatformContext& ctx, const Json& row) {
    if (ctx.tab != QStringLiteral("Assignment rules"))
        return nullptr;
    PlatformContext* c = &ctx;
    // The bare rule address is what Delete uses; Activate and Deactivate append their own ending
    // to it.
    const QString base = path(QStringLiteral("/api/compliance/assignment-rules/"), row);
    QList<QWidget*> out;
    // Delete is offered only in the other branch, so an active rule has to be deactivated before
    // this row lets it be deleted. A missing or unknown activation is treated as not active.
    if (js(row, "activation") == QStringLiteral("ACTIVE")) {
        out << named(WebKit::btn(QStringLiteral("Deactivate"),
                                 [c, base] {
                                     // Json::object() sends an empty object, {}. A default Json
                                     // would be null, and std::nullopt, as used for Delete, means
                                     // no body at all.
                                     act(*c, QStringLiteral("POST"),
                                         base + QStringLiteral("/deactivate"), Json::object(),
                                         QStringLiteral("Rule deactivated."));
                                 }),
                     QStringLiteral("deactivate"));
    } else {
        out << named(
            WebKit::btn(QStringLiteral("Activate"),
                        [c, base] {
                            act(*c, QStringLiteral("POST"), base + QStringLiteral("/activate"),
                                Json::object(),
                                QStringLiteral("Rule activated for new registrations only."));
                        }),
            QStringLiteral("activate"));
        out << named(WebKit::btn(QStringLiteral("Delete"),
                                 [c, base] {
                                     act(*c, QStringLiteral("DELETE"), base, std::nullopt,
                                         QStringLiteral("Rule deleted."));
                                 },
                                 {.danger = true}),
                     QStringLiteral("deleteRule"));
    }
    return wrap(out);
}

// Calls the service directly instead of through act, because the toast needs a number from the
// reply and act knows only a fixed text. It therefore catches failures itself.
QCoro::Task<> processRenewals(PlatformContext& ctx) {
    QPointer<QWidget> screen(ctx.screen);
    try {
        const Json r = co_await ctx.kit.call(
            QStringLiteral("POST"), QStringLiteral("/api/compliance/assignment-renewals/process"),
            Json::object());
        if (!screen)
            co_return;
        // This is a reference that may point into r, so r has to stay alive until the text is
        // built. A null count reads "Reminders sent: 0", and a count of 3 reads "Reminders sent:
        // 3".
        const Json& n = jv(r, "reminded");
        ctx.kit.toast(QStringLiteral("Reminders sent: ") +
                      (n.is_null() ? QStringLiteral("0") : jsonText(n)));
        // Still inside the try, so an exception thrown by the reload would also be shown as a
        // failure message, after the reminders toast.
        if (ctx.refresh)
            ctx.refresh();
    } catch (...) {
        if (screen)
            ctx.kit.toast(failureMessage(std::current_exception()));
    }
}

// Asks for confirmation without a reason. The request runs from the dialog's own button, and the
// toast and reload follow only when the dialog reports success and the screen still exists.
QCoro::Task<> disconnectSearchConsole(PlatformContext& ctx) {
    QPointer<QWidget> screen(ctx.screen);
    WebKit* kit = &ctx.kit;
    DialogBuilder content = [](std::function<void()>) {
        auto* l = new QLabel(QStringLiteral("Connecting again is done on the website, which sends "
                                            "you to the search console and back."));
        l->setWordWrap(true);
        return static_cast<QWidget*>(l);
    };
    // Captures the kit alone, so the action does not touch ctx while the dialog is open.
    Action send = [kit]() -> QCoro::Task<> {
        co_await kit->call(QStringLiteral("DELETE"),
                           QStringLiteral("/api/platform/seo/gsc/connection"));
    };
    DialogOptions options;
    options.destructive = true;
    options.name = QStringLiteral("disconnectDialog");
    const bool done = co_await ctx.kit.dialog(QStringLiteral("Disconnect the search console?"),
                                              std::move(content), QStringLiteral("Disconnect"),
                                              std::move(send), options);
    if (done && screen) {
        ctx.kit.toast(QStringLiteral("Disconnected"));
        if (ctx.refresh)
            ctx.refresh();
    }
}

namespace {
PlatformSectionHooks searchHooks() {
    PlatformSectionHooks h;
    // The button keeps the address of the ctx passed in, not a copy, so that context must live as
    // long as the header does.
    h.headerButtons = [](PlatformContext& ctx) {
        PlatformContext* c = &ctx;
        return QList<QWidget*>{named(WebKit::btn(QStringLiteral("Disconnect Search Console"),
                                                 [c] { disconnectSearchConsole(*c); }),
                                     QStringLiteral("disconnectSearchConsole"))};
    };
    return h;
}
PlatformSectionHooks marketplaceHooks() {
    PlatformSectionHooks h;
    h.rowActions = [](PlatformContext& ctx, const Json& row) {
        return marketplaceRowActions(ctx, row);
    };
    return h;
}
PlatformSectionHooks complianceHooks() {
    PlatformSectionHooks h;
    h.headerButtons = [](PlatformContext& ctx) {
        // Outside the Assignment rules tab the list stays empty and the header gets no extra
        // button. complianceRuleActions draws the same line for the rows.
        QList<QWidget*> out;
        if (ctx.tab == QStringLiteral("Assignment rules")) {
            PlatformContext* c = &ctx;
            out << named(
                WebKit::btn(QStringLiteral("Process renewals"), [c] { processRenewals(*c); }),
                QStringLiteral("processRenewals"));
        }
        return out;
    };
    h.rowActions = [](PlatformContext& ctx, const Json& row) {
        return complianceRuleActions(ctx, row);
    };
    return h;
}
PlatformSectionHooks documentationHooks() {
    PlatformSectionHooks h;
    h.rowActions = [](PlatformContext& ctx, const Json& row) { return netDocRowActions(ctx, row); };
    // Answers from the tab alone, without a row. A true result does not promise buttons on every
    // row, since netDocRowActions can still return null, for example for an approved policy.
    h.hasRowActions = [](const PlatformContext& ctx) {
        return ctx.tab == QStringLiteral("Pattern reviews") || ctx.tab == QStringLiteral("Policy");
    };
    return h;
}
// These objects exist for their constructors, which run during static initialisation and hand over
// the hooks. No code here calls them by name, and the hooks must not rely on the application
// already running when they are built; they only store functions.
const PlatformSectionRegistrar search(108, searchHooks());
const PlatformSectionRegistrar marketplace(110, marketplaceHooks());
const PlatformSectionRegistrar compliance(111, complianceHooks());
const PlatformSectionRegistrar documentation(112, documentationHooks());
} // namespace

} // namespace governance
