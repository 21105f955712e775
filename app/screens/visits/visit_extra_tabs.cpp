/*
 * Builds four tabs of a visit: a physiotherapy referral, configurable forms, the workflow with its
 * stages, and HIV care. The last three keep service replies in members, and their rebuild()
 * empties the layout and draws it again from those members, so a change goes into a member first
 * and is drawn second. Actions send their request through run() or dialog(), and those three tabs
 * load again after a success. Coroutines and click handlers hold a QPointer to the tab and test
 * it, because the tab can be deleted while a request is under way.
 */
#include "screens/visits/visit_extra_tabs.h"

#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/roles.h"
#include "screens/visits/visit_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <memory>

using visit_ui::bold;
using visit_ui::column;
using visit_ui::framed;
using visit_ui::grey;
using visit_ui::line;
using visit_ui::named;
using visit_ui::plain;
using visit_ui::present;

namespace {} // namespace

// ---- Physiotherapy ----

VisitPhysioTab::VisitPhysioTab(DesktopApi& api, QString visitId, QString patientId, QString siteId,
                               QWidget* parent)
    : QWidget(parent), api(api), visitId(std::move(visitId)), patientId(std::move(patientId)),
      siteId(std::move(siteId)) {
    setObjectName(QStringLiteral("physioTab"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    QPointer<VisitPhysioTab> self(this);
    auto* b = btn(QStringLiteral("Refer to Physio"),
                  [self] {
                      if (self)
                          self->_refer();
                  },
                  {.color = QColor(0x15, 0x80, 0x3D), .icon = QStringLiteral("directions_run")});
    b->setObjectName(QStringLiteral("referPhysio"));
    v->addWidget(line({b, nullptr}));
    v->addStretch();
}

// Asks for diagnosis and goal in a dialog and posts the referral on confirmation. Nothing is
// loaded afterwards, since the tab shows no referrals; the toast is the sign that it worked.
QCoro::Task<> VisitPhysioTab::_refer() {
    QPointer<VisitPhysioTab> self(this);
    // The builder can run again while the dialog is open, so the controllers live outside it in
    // shared pointers. The body and the condition read the same objects, and the typed text
    // survives a redraw.
    auto diagnosis = std::make_shared<TextController>();
    auto goal = std::make_shared<TextController>();
    DialogBuilder build = [diagnosis, goal](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Diagnosis / Indication")));
        v->addWidget(
            named(tf(*diagnosis, {.hint = QStringLiteral("e.g. Low back pain, post-op knee rehab"),
                                  .lines = 2,
                                  .onChanged = [rebuild](QString) { rebuild(); }}),
                  QStringLiteral("physioDiagnosis")));
        v->addWidget(lbl(QStringLiteral("Treatment Goal (optional)")));
        v->addWidget(
            named(tf(*goal, {.hint = QStringLiteral("e.g. Restore full ROM, pain management")}),
                  QStringLiteral("physioGoal")));
        return box;
    };
    // A function and not a ready value: it runs inside the send action and so picks up the text as
    // it stands at that moment. Built here directly, the body would carry two empty fields.
    auto body = [this, diagnosis, goal] {
        return Json{{"patientId", patientId.toStdString()},
                    {"visitId", visitId.toStdString()},
                    {"siteId", siteId.toStdString()},
                    {"diagnosis", diagnosis->text().toStdString()},
                    {"treatmentGoal", goal->text().toStdString()}};
    };
    Action refer = [this, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/physio/referrals"), body());
    };
    DialogOptions options;
    // A diagnosis of spaces alone counts as empty and keeps the referral blocked. The goal has no
    // such condition and may go out as an empty text.
    options.enabled = [diagnosis] { return !diagnosis->text().trimmed().isEmpty(); };
    const bool ok = co_await dialog(QStringLiteral("Refer to Physiotherapy"), std::move(build),
                                    QStringLiteral("Refer to Physio"), std::move(refer), options);
    if (ok && self)
        self->toast(QStringLiteral("Physio referral created"));
}

// ---- Custom forms ----

VisitCustomFormsTab::VisitCustomFormsTab(DesktopApi& api, QString visitId, QString siteId,
                                         QWidget* parent)
    : QWidget(parent), api(api), visitId(std::move(visitId)), siteId(std::move(siteId)) {
    setObjectName(QStringLiteral("customFormsTab"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The task isn't awaited; QCoro starts it at once, and it goes on after the constructor has
    // returned. The rebuild before it gives the tab a first drawing while the requests run.
    _load();
}

// Works for a form and for a submitted response, as both carry a schema_json. A schema that is not
// a JSON object gives an empty list, so callers can loop over the result without a test of their
// own.
JsonList VisitCustomFormsTab::fieldsOf(const Json& record) {
    const Json& schema = jv(record, "schema_json");
    return schema.is_object() ? jl(jv(schema, "fields")) : JsonList{};
}

// Makes two requests one after the other, each with its own catch: if the forms can't be loaded,
// the responses are still asked for. A failure leaves the earlier list in place, and the redraw
// after the first reply shows the forms without waiting for the second.
QCoro::Task<> VisitCustomFormsTab::_load() {
    QPointer<VisitCustomFormsTab> self(this);
    try {
        const Json reply = co_await call(
            QStringLiteral("GET"), QStringLiteral("/api/config/forms/applicable?entityType=VISIT"
                                                  "&siteId=") +
                                       queryValue(siteId));
        if (!self)
            co_return;
        forms = rows(reply);
        rebuild();
    } catch (...) {
    }
    // The test is needed again here, because a failed first request arrives from the catch block
    // without having checked whether the tab still exists.
    if (!self)
        co_return;
    try {
        const Json reply = co_await call(QStringLiteral("GET"),
                                         QStringLiteral("/api/config/entities/VISIT/") +
                                             pathSegment(visitId) + QStringLiteral("/forms"));
        if (!self)
            co_return;
        responses = rows(reply);
        rebuild();
    } catch (...) {
    }
}

// Shows the form at once, then fetches the picklists its fields refer to, one at a time. The form
// comes in by value and so lives in the coroutine's frame; the loop over its fields goes on
// undisturbed if openForm is reset during a request.
QCoro::Task<> VisitCustomFormsTab::_open(Json form) {
    QPointer<VisitCustomFormsTab> self(this);
    openForm = form;
    // The answers are keyed by field name, so those of a form opened earlier would turn up in
    // fields of the same name if they weren't cleared here.
    answers = Json::object();
    rebuild();
    for (const Json& f : fieldsOf(form)) {
        const Json& key = jv(f, "picklistKey");
        if (key.is_null())
            continue;
        const QString k = jsonText(key);
        // A list that was fetched before is kept, so two fields with the same picklistKey cause
        // one request. If that request failed, nothing was stored and the second field tries it
        // again.
        if (!self || picklists.contains(k))
            continue;
        try {
            const Json reply =
                co_await call(QStringLiteral("GET"), QStringLiteral("/api/config/picklists/") +
                                                         pathSegment(k) + QStringLiteral("/items"));
            if (!self)
                co_return;
            picklists.insert(k, rows(reply));
            // The list is stored in either case and only the drawing depends on isMounted, so it
            // is there the next time the tab is drawn.
            if (isMounted(self))
                rebuild();
        } catch (...) {
            // The field keeps its own options.
        }
    }
}

// Sends the open form's answers. On success the form closes and both lists load again; on failure
// openForm and answers stay as they are, so the user can correct and send again.
QCoro::Task<> VisitCustomFormsTab::_submit() {
    QPointer<VisitCustomFormsTab> self(this);
    if (!openForm)
        co_return;
    // With the flag set, rebuild() gives the Submit button no handler, so a second click during
    // the request doesn't send the form twice.
    submitting = true;
    rebuild();
    const QString formId = jsonText(jv(*openForm, "id"));
    // The answers are copied into the body before the first await, so typing that goes on while
    // the request runs doesn't alter what is sent.
    const Json body = {
        {"entityType", "VISIT"}, {"entityId", visitId.toStdString()}, {"responseJson", answers}};
    Action send = [this, formId, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/config/forms/") + pathSegment(formId) +
                          QStringLiteral("/responses"),
                      body);
    };
    const bool ok = co_await run(std::move(send), QStringLiteral("Form submitted"));
    if (ok && self) {
        // Reset before the load, because _load() redraws as replies come in and would otherwise
        // draw the submitted form once more.
        openForm.reset();
        co_await self->_load();
    }
    // Reached after success and failure alike. Without it a failed request would leave the button
    // at "Submitting..." with no handler.
    if (self && isMounted(self)) {
        submitting = false;
        rebuild();
    }
}

// Makes the input for one schema field, filled from answers. Checkbox, select and multiselect have
// widgets of their own; another type, even an unknown one, becomes a text input, with small
// changes for textarea, number and date. The inputs hold no lasting state, since their handlers
// write to answers and the next rebuild reads from there.
QWidget* VisitCustomFormsTab::_field(const Json& field) {
    QPointer<VisitCustomFormsTab> self(this);
    const std::string name = jsonText(jv(field, "name")).toStdString();
    const QString type = valueText(jv(field, "type"));
    const QString objectName = QStringLiteral("formField_") + QString::fromStdString(name);
    // contains() comes first because operator[] on a non-const Json object adds a null entry for a
    // key it lacks, and that entry would then be sent with the form.
    const Json current = answers.contains(name) ? answers[name] : Json();
    Options choices;
    const QString key = valueText(jv(field, "picklistKey"));
    // A loaded picklist with items wins over the field's own options. While it is still loading,
    // has failed or is empty, the options are used instead, with the same text as value and
    // caption.
    if (!key.isEmpty() && !picklists.value(key).isEmpty()) {
        for (const Json& item : picklists.value(key))
            choices << qMakePair(valueText(jv(item, "value")), valueText(jv(item, "label")));
    } else if (jv(field, "options").is_array()) {
        for (const Json& o : jv(field, "options"))
            choices << qMakePair(valueText(o), valueText(o));
    }
    if (type == QLatin1String("checkbox")) {
        auto* box = new QCheckBox;
        box->setObjectName(objectName);
        // Compares with a JSON true, so a field without an answer is unchecked, and so is one that
        // holds the text "true".
        box->setChecked(current == Json(true));
        connect(box, &QCheckBox::toggled, this, [self, name](bool on) {
            if (!self)
                return;
            self->answers[name] = on;
            self->rebuild();
        });
        return box;
    }
    if (type == QLatin1String("select")) {
        std::optional<QString> value;
        // An answer that isn't a text leaves value without a choice, so get<std::string>() is not
        // called on a null, where it would throw.
        if (current.is_string())
            value = QString::fromStdString(current.get<std::string>());
        return named(dd(value, choices,
                        [self, name](QString v) {
                            if (!self)
                                return;
                            self->answers[name] = v.toStdString();
                            self->rebuild();
                        }),
                     objectName);
    }
    if (type == QLatin1String("multiselect")) {
        auto* w = new QWidget;
        w->setObjectName(objectName);
        auto* flow = new FlowLayout(w);
        const Json chosen = current.is_array() ? current : Json::array();
        for (int i = 0; i < choices.size(); ++i) {
            const auto [value, caption] = choices[i];
            auto* chip = new QPushButton(caption);
            chip->setObjectName(objectName + QStringLiteral("_chip%1").arg(i));
            chip->setCheckable(true);
            const Json v(value.toStdString());
            // The option's value is compared as a JSON text, the same form in which the handler
            // below stores it; a different type would never compare equal.
            chip->setChecked(std::find(chosen.begin(), chosen.end(), v) != chosen.end());
            connect(chip, &QPushButton::toggled, this, [self, name, v](bool on) {
                if (!self)
                    return;
                const Json& old = self->answers.contains(name) && self->answers[name].is_array()
                                      ? self->answers[name]
                                      : Json::array();
                // The new list is built apart and then stored. Switching C on with [A, B] stored
                // gives [A, B, C]; switching A off after that gives [B, C]. The order is thus that
                // of the clicks and not that of the chips.
                Json next = Json::array();
                for (const Json& e : old)
                    if (on || e != v)
                        next.push_back(e);
                if (on)
                    next.push_back(v);
                self->answers[name] = next;
                self->rebuild();
            });
            flow->addWidget(chip);
        }
        return w;
    }
    auto* controller = new TextController(current.is_null() ? QString() : jsonText(current));
    // Stores the text but doesn't redraw, unlike the choice fields above: a rebuild at each
    // keystroke would replace the input the user is typing in. The value is stored as text for a
    // number field too, so a typed 42 is sent as "42".
    TfOptions options{.onChanged = [self, name](QString t) {
        if (self)
            self->answers[name] = t.toStdString();
    }};
    if (type == QLatin1String("textarea"))
        options.lines = 3;
    if (type == QLatin1String("number"))
        options.number = true;
    if (type == QLatin1String("date"))
        options.hint = QStringLiteral("YYYY-MM-DD");
    QWidget* input = tf(*controller, options);
    // The controller has no owner until this line. As a child of the input it is deleted together
    // with it, which matters because a rebuild makes a new pair for the field.
    controller->setParent(input);
    input->setObjectName(objectName);
    // A redraw replaces the text area with a new one, so the cursor is put behind the stored text,
    // where typing can go on.
    if (auto* area = qobject_cast<QPlainTextEdit*>(input))
        area->moveCursor(QTextCursor::End);
    return input;
}

// Draws the form cards while no form is open, the open form in their place otherwise, and the
// submitted responses below in both cases. Handlers are given copies of what they need, because
// forms, openForm and responses can be replaced before a click comes.
void VisitCustomFormsTab::rebuild() {
    clearLayout(_box);
    QPointer<VisitCustomFormsTab> self(this);
    // A field called weight with the label Weight and required set to true gives "Weight *";
    // without a label its name is used.
    auto caption = [](const Json& f) {
        QString c = present(f, "label") ? js(f, "label") : js(f, "name");
        if (jv(f, "required") == Json(true))
            c += QStringLiteral(" *");
        return c;
    };
    if (!forms.isEmpty() && !openForm) {
        _box->addWidget(bold(QStringLiteral("Available Forms")));
        auto* holder = new QWidget;
        auto* flow = new FlowLayout(holder, 10, 10);
        for (int i = 0; i < forms.size(); ++i) {
            const Json form = forms[i];
            auto* card = framed(
                column({bold(js(form, "title"), 13),
                        present(form, "description") ? grey(js(form, "description")) : nullptr,
                        grey(QString::number(fieldsOf(form).size()) + QStringLiteral(" fields"))}),
                QStringLiteral("white"), QStringLiteral("#E2E8F0"),
                QStringLiteral("formCard%1").arg(i));
            card->setCursor(Qt::PointingHandCursor);
            onClick(card, [self, form] {
                if (self)
                    self->_open(form);
            });
            flow->addWidget(card);
        }
        _box->addWidget(holder);
    }
    if (openForm) {
        auto* body = new QWidget;
        auto* v = new QVBoxLayout(body);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(
            line({bold(js(*openForm, "title"), 15, QStringLiteral("openFormTitle")), nullptr,
                  named(btn(QStringLiteral("Cancel"),
                            [self] {
                                if (!self)
                                    return;
                                // Cancel closes the form but leaves answers alone; _open() empties
                                // them before the next form is shown.
                                self->openForm.reset();
                                self->rebuild();
                            }),
                        QStringLiteral("formCancel"))}));
        for (const Json& f : fieldsOf(*openForm)) {
            v->addWidget(lbl(caption(f)));
            v->addWidget(_field(f));
        }
        auto* submit = btn(submitting ? QStringLiteral("Submitting...") : QStringLiteral("Submit"),
                           submitting ? std::function<void()>() : std::function<void()>([self] {
                               if (self)
                                   self->_submit();
                           }),
                           {.primary = true});
        submit->setObjectName(QStringLiteral("formSubmit"));
        v->addWidget(line({submit, nullptr}));
        _box->addWidget(webCard(body));
    }
    if (!responses.isEmpty()) {
        _box->addWidget(bold(QStringLiteral("Submitted Responses")));
        for (int i = 0; i < responses.size(); ++i) {
            const Json& r = responses[i];
            QList<QWidget*> lines{line({bold(js(r, "form_title"), 13),
                                        grey(jd(jv(r, "created_at"), {.time = true})), nullptr})};
            // This local name hides the member answers: the values shown come from the stored
            // response and not from the form being filled in.
            const Json& answers = jv(r, "response_json");
            int j = 0;
            // The fields come from the response's own schema_json and not from forms, so a
            // response can be drawn even if its form isn't in the list of available ones. A field
            // without a value shows a dash.
            for (const Json& f : fieldsOf(r)) {
                const std::string name = jsonText(jv(f, "name")).toStdString();
                const Json& a = jv(answers, name);
                lines << plain((present(f, "label") ? js(f, "label") : js(f, "name")) +
                                   QStringLiteral(": ") +
                                   (a.is_null() ? QStringLiteral("—") : jsonText(a)),
                               QStringLiteral("font-size:13px;"),
                               QStringLiteral("response%1_%2").arg(i).arg(j++));
            }
            auto* card = webCard(column(lines));
            card->setObjectName(QStringLiteral("responseCard%1").arg(i));
            _box->addWidget(card);
        }
    }
    // Both lists have to be empty. A visit with old responses but no form to fill in shows the
    // responses without this message.
    if (forms.isEmpty() && responses.isEmpty())
        _box->addWidget(
            named(center(QStringLiteral("No custom forms are configured for this context.")),
                  QStringLiteral("noForms")));
    _box->addStretch();
}

// ---- Workflow ----

VisitWorkflowTab::VisitWorkflowTab(DesktopApi& api, QString visitId, QWidget* parent)
    : QWidget(parent), api(api), visitId(std::move(visitId)) {
    setObjectName(QStringLiteral("workflowTab"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    rebuild();
    _load();
}

// Finds the current stage's sort_order, then takes the first two stages with a higher one, in the
// order of the list. With orders 1, 2, 3, 4 and the current stage at 2 it returns the stages at 3
// and 4; at 4 it returns none. If the current stage isn't in the list, order stays 0 and the first
// two stages with a positive order are returned.
JsonList VisitWorkflowTab::nextStages(const Json& instance) {
    const JsonList stages = jl(jv(instance, "stages"));
    const QString current = js(instance, "current_stage_id");
    double order = 0;
    for (const Json& s : stages)
        if (jsonText(jv(s, "id")) == current) {
            order = jn(jv(s, "sort_order"));
            break;
        }
    JsonList next;
    for (const Json& s : stages)
        if (jn(jv(s, "sort_order")) > order && next.size() < 2)
            next << s;
    return next;
}

// Looks up the visit's workflow instances, then fetches the first one in full, because stages and
// events are read from that second reply. The tab shows its loading text meanwhile.
QCoro::Task<> VisitWorkflowTab::_load() {
    QPointer<VisitWorkflowTab> self(this);
    loading = true;
    rebuild();
    try {
        const Json list =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/workflows/instances?entityType=VISIT&entityId=") +
                              queryValue(visitId));
        const JsonList found = rows(list);
        // Stays empty when the visit has no instance, and storing it then clears an earlier one,
        // so the tab offers to start a workflow. If a request throws, the assignment is skipped
        // and the old instance stays.
        std::optional<Json> next;
        if (!found.isEmpty())
            next = co_await call(QStringLiteral("GET"),
                                 QStringLiteral("/api/workflows/instances/") +
                                     pathSegment(jsonText(jv(found.first(), "id"))));
        if (self)
            instance = next;
    } catch (...) {
        // toast() belongs to the tab, so it may be called only while the tab exists.
        if (self)
            toast(QStringLiteral("Error: ") + failureMessage(std::current_exception()));
    }
    // Runs after success and failure alike; rebuild() draws nothing but the loading text as long
    // as the flag is set.
    if (self && isMounted(self)) {
        loading = false;
        rebuild();
    }
}

// Moves the instance to the given stage with the typed notes as comment. The notes are cleared and
// the tab loaded again after a success; a failed move keeps the text.
QCoro::Task<> VisitWorkflowTab::_move(QString stageId) {
    QPointer<VisitWorkflowTab> self(this);
    if (!instance)
        co_return;
    // Path and body are made before the first await, while instance is known to hold a value; a
    // reload may replace it later.
    const QString path = QStringLiteral("/api/workflows/instances/") +
                         pathSegment(jsonText(jv(*instance, "id"))) + QStringLiteral("/move");
    const Json body = {{"toStageId", stageId.toStdString()},
                       {"comment", notes.text().toStdString()}};
    Action move = [this, path, body]() -> QCoro::Task<> {
        const Json reply = co_await call(QStringLiteral("PATCH"), path, body);
        // A move that needs approval is no failure: nothing is thrown, so the method goes on as
        // after a plain move, and the stage shown is the one the reload brings.
        if (jv(reply, "requiresApproval") == Json(true))
            toast(QStringLiteral("Approval Requested: this transition requires approval."));
    };
    const bool ok = co_await run(std::move(move), QStringLiteral("Stage Moved"));
    if (ok && self) {
        notes.setText(QString());
        co_await self->_load();
    }
}

QCoro::Task<> VisitWorkflowTab::_start() {
    QPointer<VisitWorkflowTab> self(this);
    // The id is passed on as Json, so it goes back to the service in the type in which it came,
    // number or text.
    auto body = [this](const Json& workflowId) {
        return Json{{"entityType", "VISIT"},
                    {"entityId", visitId.toStdString()},
                    {"workflowId", workflowId}};
    };
    // The search for a workflow is part of the action, so run() deals with a failure there in the
    // same way as with one of the POST.
    Action start = [this, body]() -> QCoro::Task<> {
        const Json list =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/admin/workflows?entityType=VISIT&isActive=true"));
        const JsonList workflows = rows(list);
        // Throwing ends the action before the POST and makes run() report a failure. The test also
        // protects the call of first() below, which needs a list that isn't empty.
        if (workflows.isEmpty())
            throw KitFailure(QStringLiteral("No active VISIT workflows found."));
        // If several workflows are active, the first one in the service's order is started.
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/workflows/instances"),
                      body(jv(workflows.first(), "id")));
    };
    const bool ok = co_await run(std::move(start), QStringLiteral("Workflow Started"));
    if (ok && self)
        co_await self->_load();
}

// Draws one of three states: the loading text, the offer to start a workflow, or the instance with
// its stages, move card and history. The first two return early, so the code below them can rely
// on instance holding a value.
void VisitWorkflowTab::rebuild() {
    clearLayout(_box);
    QPointer<VisitWorkflowTab> self(this);
    if (loading) {
        _box->addWidget(named(center(QStringLiteral("Loading workflow...")),
                              QStringLiteral("workflowLoading")));
        _box->addStretch();
        return;
    }
    if (!instance) {
        _box->addWidget(
            named(center(QStringLiteral("No Workflow Active\nThis visit doesn't have an "
                                        "active workflow instance assigned yet.")),
                  QStringLiteral("noWorkflow")));
        _box->addWidget(line({nullptr,
                              named(btn(QStringLiteral("Initialize Visit Workflow"),
                                        [self] {
                                            if (self)
                                                self->_start();
                                        },
                                        {.primary = true}),
                                    QStringLiteral("startWorkflow")),
                              nullptr}));
        _box->addStretch();
        return;
    }
    // A reference into instance, good for the length of this drawing. The move handlers below
    // therefore keep a copy of the stage id and not a reference to the stage.
    const Json& in = *instance;
    const QString status = js(in, "status");
    auto* badge = webBadge(status, Theme::green);
    badge->setObjectName(QStringLiteral("workflowStatus"));
    _box->addWidget(line(
        {bold(present(in, "workflow_name") ? js(in, "workflow_name") : QStringLiteral("Workflow"),
              20, QStringLiteral("workflowName")),
         badge, nullptr}));
    _box->addWidget(grey(QStringLiteral("Instance ID: ") + js(in, "id")));
    const JsonList stages = jl(jv(in, "stages"));
    const QString current = js(in, "current_stage_id");
    // The same search as in nextStages(), here used to colour the strip. With orders 1, 2, 3 and
    // the current stage at 2, the chips become passed, current and ahead. If the current stage
    // isn't found, order is 0 and stages with a positive order count as ahead.
    double order = 0;
    for (const Json& s : stages)
        if (jsonText(jv(s, "id")) == current) {
            order = jn(jv(s, "sort_order"));
            break;
        }
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("workflowStages"));
    auto* flow = new FlowLayout(strip, 8, 8);
    for (int i = 0; i < stages.size(); ++i) {
        const Json& s = stages[i];
        const bool isCurrent = jsonText(jv(s, "id")) == current;
        const bool passed = !isCurrent && jn(jv(s, "sort_order")) < order;
        auto* chip = framed(
            plain(js(s, "stage_name").toUpper(), QStringLiteral("font-size:11px;font-weight:700;")),
            isCurrent ? QStringLiteral("#EFF6FF")
            : passed  ? QStringLiteral("#F0FDF4")
                      : QStringLiteral("#F8FAFC"),
            isCurrent ? QStringLiteral("#1D4ED8")
            : passed  ? QStringLiteral("#BBF7D0")
                      : QStringLiteral("#CBD5E1"),
            QStringLiteral("stage%1").arg(i));
        chip->setProperty("stageState", isCurrent ? QStringLiteral("current")
                                        : passed  ? QStringLiteral("passed")
                                                  : QStringLiteral("ahead"));
        flow->addWidget(chip);
    }
    _box->addWidget(strip);
    QList<QWidget*> card{
        grey(QStringLiteral("STAGE TRANSITION")),
        line({plain(QStringLiteral("Currently at: ")),
              bold(js(in, "current_stage_name"), 13, QStringLiteral("currentStage")), nullptr}),
        grey(QStringLiteral("Last updated ") + jd(jv(in, "updated_at"), {.time = true}))};
    // A completed workflow gets neither notes nor move buttons; its card ends with the time of the
    // last update.
    if (status != QLatin1String("COMPLETED")) {
        card << lbl(QStringLiteral("Notes for transition"));
        // The text lives in the member notes, so a redraw before the move doesn't lose it.
        card << named(tf(notes, {.hint = QStringLiteral("Describe what was done in this stage..."),
                                 .lines = 3}),
                      QStringLiteral("workflowNotes"));
        QList<QWidget*> moves;
        const JsonList next = nextStages(in);
        for (int i = 0; i < next.size(); ++i) {
            const QString id = jsonText(jv(next[i], "id"));
            moves << named(
                btn(QStringLiteral("Move to ") + js(next[i], "stage_name"),
                    [self, id] {
                        if (self)
                            self->_move(id);
                    },
                    {.color = QColor(0x02, 0x84, 0xC7), .icon = QStringLiteral("go-next")}),
                QStringLiteral("moveStage%1").arg(i));
        }
        moves << nullptr;
        card << line(moves);
    }
    _box->addWidget(webCard(column(card)));
    _box->addWidget(bold(QStringLiteral("Workflow History")));
    const JsonList events = jl(jv(in, "events"));
    for (int i = 0; i < events.size(); ++i) {
        const Json& e = events[i];
        QString type = js(e, "event_type");
        const int under = type.indexOf(QLatin1Char('_'));
        // The first underscore becomes a space, so STAGE_MOVED reads "STAGE MOVED". The test above
        // is needed because indexOf() gives -1 for a type without one.
        if (under >= 0)
            type[under] = QLatin1Char(' ');
        QStringList sub;
        // The event holds a stage id, and its name is looked up among the instance's stages. An id
        // that isn't among them leaves the text after "Target: " empty.
        if (!jv(e, "to_stage_id").is_null()) {
            QString target;
            for (const Json& s : stages)
                if (jsonText(jv(s, "id")) == jsonText(jv(e, "to_stage_id")))
                    target = js(s, "stage_name");
            sub << QStringLiteral("Target: ") + target;
        }
        const Json meta = jm(jv(e, "meta_json"));
        const Json& comment = jv(meta, "comment");
        if (!comment.is_null())
            sub << QLatin1Char('"') + jsonText(comment) + QLatin1Char('"');
        _box->addWidget(
            named(line({iconLabel(QStringLiteral("circle"), 8, QColor(0x1D, 0x4E, 0xD8)),
                        column({plain(type, QStringLiteral("font-weight:600;")),
                                grey(sub.join(QStringLiteral("  ·  ")),
                                     QStringLiteral("eventDetail%1").arg(i))},
                               0),
                        nullptr, grey(jd(jv(e, "created_at"), {.time = true, .year = false}))}),
                  QStringLiteral("workflowEvent%1").arg(i)));
    }
    _box->addStretch();
}

// ---- HIV care ----

namespace {
// The local date as text, in the form in which the dialogs show it and send it.
QString today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}
// Reads a whole number, or gives nullopt if the text isn't one: " 350 " gives 350, while an empty
// text, "3.5" and a number too big for long long give nullopt. The dialogs use it both to allow
// saving and to build the body.
std::optional<long long> whole(const QString& typed) {
    bool ok = false;
    const long long n = typed.trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(n) : std::nullopt;
}
QWidget* tile(const QString& label, const QString& value, const QString& name) {
    auto* card = webCard(column(
        {grey(label), plain(value, QStringLiteral("font-size:18px;font-weight:700;"), name)}));
    return card;
}
// The text is both the caption and the value sent as oiName, so rewording an entry changes what
// gets recorded from then on.
const QStringList& infections() {
    static const QStringList l{"Tuberculosis (TB)",
                               "Pneumocystis pneumonia (PCP)",
                               "Cryptococcal meningitis",
                               "Oesophageal candidiasis",
                               "Toxoplasmosis",
                               "CMV retinitis",
                               "Kaposi's sarcoma",
                               "Non-Hodgkin lymphoma",
                               "Herpes zoster",
                               "Chronic herpes simplex",
                               "Other"};
    return l;
}
} // namespace

VisitHivTab::VisitHivTab(DesktopApi& api, QString patientId, QString siteId, QString role,
                         QString visitId, QString visitType, QWidget* parent)
    : QWidget(parent), api(api), patientId(std::move(patientId)), siteId(std::move(siteId)),
      role(std::move(role)), visitId(std::move(visitId)), visitType(std::move(visitType)) {
    setObjectName(QStringLiteral("hivTab"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    rebuild();
    _load();
}

// Gives an empty text while no status has been loaded. The buttons that use it are drawn for an
// enrolled patient, so hivStatus holds a value by then.
QString VisitHivTab::_eid() const {
    return hivStatus ? jsonText(jv(jm(jv(*hivStatus, "enrollment")), "id")) : QString();
}

// The loading flag is cleared here but not set, so a reload after a saved record leaves the panel
// on screen until the new status arrives. A failed request keeps the status that was there.
QCoro::Task<> VisitHivTab::_load() {
    QPointer<VisitHivTab> self(this);
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/hiv/patient-status/") + pathSegment(patientId));
        if (self && isMounted(self))
            hivStatus = reply;
    } catch (...) {
    }
    if (self && isMounted(self)) {
        loading = false;
        rebuild();
    }
}

// The path shared by the HIV dialogs: show the form, send the body, then toast and load again. The
// body is a function, called when the request is sent, so it sees the final input. An empty
// enabled function means the dialog has no condition, as for the viral load.
QCoro::Task<> VisitHivTab::_record(QString title, QString confirm, DialogBuilder build,
                                   std::function<bool()> enabled, QString method, QString path,
                                   std::function<Json()> body, QString okText) {
    QPointer<VisitHivTab> self(this);
    Action send = [this, method, path, body]() -> QCoro::Task<> {
        co_await call(method, path, body());
    };
    DialogOptions options;
    options.enabled = std::move(enabled);
    const bool ok = co_await dialog(title, std::move(build), confirm, std::move(send), options);
    // Covers a dialog that ended without a successful request as well as a tab deleted while it
    // was open; neither gives a toast or a reload.
    if (!ok || !self)
        co_return;
    self->toast(okText);
    co_await self->_load();
}

namespace {
// Input state for the six dialogs, which use the same members for different things: number is the
// CD4 count, the copies or the pills dispensed, second is the pills returned, and notes is also
// the treatment or the reason for stopping. Each dialog makes its own, so nothing carries over
// from one to the next.
struct HivForm {
    TextController date{today()}, number, second, notes;
    bool ticked = false;
    // An empty choice means that nothing has been selected, and the dialogs with a choice refuse
    // to save until that changes.
    QString choice, line = QStringLiteral("FIRST");
};
QWidget* fields(const QList<QWidget*>& items) {
    return column(items);
}
} // namespace

// Records a CD4 count. Saving needs a whole number, and each edit of the count calls rebuild
// because the condition depends on that text.
QCoro::Task<> VisitHivTab::_cd4() {
    auto f = std::make_shared<HivForm>();
    // Kept as Json so that the id is sent in the type in which it was received. It is copied into
    // a value because value_or() returns a temporary that ends with this statement.
    const Json eid = jv(jm(jv(hivStatus.value_or(Json::object()), "enrollment")), "id");
    auto task = _record(
        QStringLiteral("Record CD4"), QStringLiteral("Save"),
        [f](std::function<void()> rebuild) -> QWidget* {
            return fields(
                {lbl(QStringLiteral("Test date")), named(tf(f->date), QStringLiteral("hivDate")),
                 lbl(QStringLiteral("CD4 count")),
                 named(tf(f->number,
                          {.number = true, .onChanged = [rebuild](QString) { rebuild(); }}),
                       QStringLiteral("hivCd4"))});
        },
        [f] { return whole(f->number.text()).has_value(); }, QStringLiteral("POST"),
        QStringLiteral("/api/hiv/cd4"),
        [this, f, eid] {
            // Dereferencing the parsed count relies on the dialog's condition, which asked for the
            // same whole number. Loosening that condition means handling nullopt here.
            return Json{{"enrollmentId", eid},
                        {"siteId", siteId.toStdString()},
                        {"testDate", f->date.text().toStdString()},
                        {"cd4Count", *whole(f->number.text())}};
        },
        QStringLiteral("CD4 recorded"));
    // _record() has been running since it was called above, with its arguments moved into its own
    // coroutine frame, so the temporaries passed to it need not live until this await.
    co_await std::move(task);
}

// Records a viral load. It passes no condition, since an undetectable result has no number to ask
// for, and thus its text field doesn't need to call rebuild.
QCoro::Task<> VisitHivTab::_vl() {
    auto f = std::make_shared<HivForm>();
    const Json eid = jv(jm(jv(hivStatus.value_or(Json::object()), "enrollment")), "id");
    auto task = _record(
        QStringLiteral("Record Viral Load"), QStringLiteral("Save"),
        [f](std::function<void()>) -> QWidget* {
            auto* box = new QCheckBox(QStringLiteral("Undetectable"));
            box->setObjectName(QStringLiteral("hivUndetectable"));
            box->setChecked(f->ticked);
            // The handler holds a weak pointer, so the checkbox doesn't keep the form alive; a
            // toggle after the form is gone does nothing.
            std::weak_ptr<HivForm> weak = f;
            QObject::connect(box, &QCheckBox::toggled, box, [weak](bool on) {
                if (auto form = weak.lock())
                    form->ticked = on;
            });
            return fields(
                {lbl(QStringLiteral("Test date")), named(tf(f->date), QStringLiteral("hivDate")),
                 lbl(QStringLiteral("Copies/mL")),
                 named(tf(f->number, {.number = true}), QStringLiteral("hivCopies")), box});
        },
        {}, QStringLiteral("POST"), QStringLiteral("/api/hiv/viral-load"),
        [this, f, eid] {
            // Ticked wins over a typed number: 40 with the box ticked is sent as null, 40 without
            // the tick as 40. A blank or unreadable number is sent as null as well.
            const auto copies = whole(f->number.text());
            return Json{{"enrollmentId", eid},
                        {"siteId", siteId.toStdString()},
                        {"testDate", f->date.text().toStdString()},
                        {"undetectable", f->ticked},
                        {"vlCopies", f->ticked || !copies ? Json() : Json(*copies)}};
        },
        QStringLiteral("Viral load recorded"));
    co_await std::move(task);
}

// Records pills dispensed and returned. Dispensed has to be a whole number before saving, which is
// what makes the dereference in the body valid.
QCoro::Task<> VisitHivTab::_adherence() {
    auto f = std::make_shared<HivForm>();
    const QString eid = _eid();
    auto task = _record(
        QStringLiteral("Record Adherence"), QStringLiteral("Save"),
        [f](std::function<void()> rebuild) -> QWidget* {
            return fields(
                {lbl(QStringLiteral("Visit date")), named(tf(f->date), QStringLiteral("hivDate")),
                 lbl(QStringLiteral("Pills dispensed")),
                 named(tf(f->number,
                          {.number = true, .onChanged = [rebuild](QString) { rebuild(); }}),
                       QStringLiteral("hivDispensed")),
                 lbl(QStringLiteral("Pills returned")),
                 named(tf(f->second, {.number = true}), QStringLiteral("hivReturned")),
                 lbl(QStringLiteral("Notes")),
                 named(tf(f->notes, {.lines = 2}), QStringLiteral("hivNotes"))});
        },
        [f] { return whole(f->number.text()).has_value(); }, QStringLiteral("POST"),
        QStringLiteral("/api/hiv/adherence"),
        [this, f, eid] {
            // Returned pills are optional: 60 dispensed with the second field blank is sent as 60
            // and 0.
            return Json{{"enrollmentId", eid.toStdString()},
                        {"siteId", siteId.toStdString()},
                        {"visitDate", f->date.text().toStdString()},
                        {"pillsDispensed", *whole(f->number.text())},
                        {"pillsReturned", whole(f->second.text()).value_or(0)},
                        {"notes", f->notes.text().toStdString()}};
        },
        QStringLiteral("Adherence recorded"));
    co_await std::move(task);
}

// Records an infection picked from the fixed list, with the treatment held in the form's notes.
QCoro::Task<> VisitHivTab::_oi() {
    auto f = std::make_shared<HivForm>();
    const QString eid = _eid();
    auto task = _record(
        QStringLiteral("Record Opportunistic Infection"), QStringLiteral("Save"),
        [f](std::function<void()> rebuild) -> QWidget* {
            // The first entry has an empty value and matches the form's empty starting choice, so
            // the list opens on "Select…" and saving stays blocked.
            Options options{{QString(), QStringLiteral("Select…")}};
            for (const QString& i : infections())
                options << qMakePair(i, i);
            std::weak_ptr<HivForm> weak = f;
            return fields({lbl(QStringLiteral("Visit date")),
                           named(tf(f->date), QStringLiteral("hivDate")),
                           lbl(QStringLiteral("Opportunistic infection")),
                           named(dd(f->choice, options,
                                    [weak, rebuild](QString v) {
                                        if (auto form = weak.lock()) {
                                            // The choice is stored before rebuild() because the
                                            // builder reads it to draw the list; the other way
                                            // round the old entry would show.
                                            form->choice = v;
                                            rebuild();
                                        }
                                    }),
                                 QStringLiteral("hivInfection")),
                           lbl(QStringLiteral("Treatment")),
                           named(tf(f->notes, {.lines = 2}), QStringLiteral("hivTreatment"))});
        },
        [f] { return !f->choice.isEmpty(); }, QStringLiteral("POST"), QStringLiteral("/api/hiv/oi"),
        [this, f, eid] {
            return Json{{"enrollmentId", eid.toStdString()},
                        {"siteId", siteId.toStdString()},
                        {"visitDate", f->date.text().toStdString()},
                        {"oiName", f->choice.toStdString()},
                        {"treatment", f->notes.text().toStdString()}};
        },
        QStringLiteral("OI recorded"));
    co_await std::move(task);
}

// Changes the enrollment's status. The path takes the enrollment id when the dialog opens, and the
// body holds nothing but the status.
QCoro::Task<> VisitHivTab::_status() {
    auto f = std::make_shared<HivForm>();
    auto task = _record(
        QStringLiteral("Update Enrollment Status"), QStringLiteral("Update"),
        [f](std::function<void()> rebuild) -> QWidget* {
            std::weak_ptr<HivForm> weak = f;
            return fields(
                {lbl(QStringLiteral("Status")),
                 named(dd(f->choice,
                          {{QString(), QStringLiteral("Select…")},
                           {QStringLiteral("ACTIVE"), QStringLiteral("Active")},
                           {QStringLiteral("LTFU"), QStringLiteral("Lost to follow-up")},
                           {QStringLiteral("DEAD"), QStringLiteral("Dead")},
                           {QStringLiteral("TRANSFERRED_OUT"), QStringLiteral("Transferred out")}},
                          [weak, rebuild](QString v) {
                              if (auto form = weak.lock()) {
                                  form->choice = v;
                                  rebuild();
                              }
                          }),
                       QStringLiteral("hivStatus"))});
        },
        [f] { return !f->choice.isEmpty(); }, QStringLiteral("PATCH"),
        QStringLiteral("/api/hiv/enrollments/") + pathSegment(_eid()),
        [f] {
            return Json{{"status", f->choice.toStdString()}};
        },
        QStringLiteral("Status updated"));
    co_await std::move(task);
}

// Starts a regimen or switches the running one with the same dialog. The formulary is fetched
// first, since the list of regimens and their drugs come from it; if that fails, a toast tells why
// and no dialog opens.
QCoro::Task<> VisitHivTab::_regimen() {
    QPointer<VisitHivTab> self(this);
    JsonList formulary;
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/hiv/formulary"));
        formulary = rows(reply);
    } catch (...) {
        if (self)
            toast(QStringLiteral("Could not load formulary: ") +
                  failureMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // One regimen without an end date means a treatment is still running. Two regimens, one ended
    // and one with a null endDate, give true; two ended ones give false. The result picks the
    // titles, the field names and the address of the request.
    bool switching = false;
    for (const Json& r : jl(jv(hivStatus.value_or(Json::object()), "regimens")))
        switching = switching || jv(r, "endDate").is_null();
    auto f = std::make_shared<HivForm>();
    const QString eid = _eid();
    DialogBuilder build = [f, formulary, switching](std::function<void()> rebuild) -> QWidget* {
        std::weak_ptr<HivForm> weak = f;
        // The list is made anew on each run of the builder and offers the formulary entries of the
        // chosen line, which is why a change of line has to call rebuild.
        Options regimens{{QString(), QStringLiteral("Select…")}};
        for (const Json& r : formulary)
            if (valueText(jv(r, "line")) == f->line)
                regimens << qMakePair(js(r, "name"),
                                      js(r, "name") + (jv(r, "preferred") == Json(true)
                                                           ? QStringLiteral(" (preferred)")
                                                           : QString()));
        QList<QWidget*> items{lbl(QStringLiteral("Regimen line")),
                              named(dd(f->line,
                                       {{QStringLiteral("FIRST"), QStringLiteral("First line")},
                                        {QStringLiteral("SECOND"), QStringLiteral("Second line")},
                                        {QStringLiteral("THIRD"), QStringLiteral("Third line")}},
                                       [weak, rebuild](QString v) {
                                           if (auto form = weak.lock()) {
                                               // The line falls back to FIRST, so the body has a
                                               // line even if the list reports an empty value.
                                               form->line =
                                                   v.isEmpty() ? QStringLiteral("FIRST") : v;
                                               // The chosen regimen belongs to the line just left.
                                               // Clearing it avoids sending a name that doesn't fit
                                               // the line, and blocks saving until a new one is
                                               // picked.
                                               form->choice.clear();
                                               rebuild();
                                           }
                                       }),
                                    QStringLiteral("hivLine")),
                              lbl(QStringLiteral("Regimen")),
                              named(dd(f->choice, regimens,
                                       [weak, rebuild](QString v) {
                                           if (auto form = weak.lock()) {
                                               form->choice = v;
                                               rebuild();
                                           }
                                       }),
                                    QStringLiteral("hivRegimen")),
                              lbl(QStringLiteral("Start date")),
                              named(tf(f->date), QStringLiteral("hivDate"))};
        if (switching) {
            items << lbl(QStringLiteral("Reason for stopping the current regimen"));
            items << named(tf(f->notes, {.lines = 2}), QStringLiteral("hivStopReason"));
        }
        return fields(items);
    };
    auto body = [this, f, formulary, switching, eid] {
        // The drugs are taken from the first formulary entry with the chosen name. If it has no
        // array of drugs, the empty array goes out.
        Json drugs = Json::array();
        for (const Json& r : formulary)
            if (js(r, "name") == f->choice) {
                if (jv(r, "drugs").is_array())
                    drugs = jv(r, "drugs");
                break;
            }
        // The keys for line and name differ between the two requests: a switch sends
        // newRegimenLine and newRegimenName, a start regimenLine and regimenName. They have to
        // change together with the path chosen below.
        Json b = {{"enrollmentId", eid.toStdString()},
                  {"siteId", siteId.toStdString()},
                  {switching ? "newRegimenLine" : "regimenLine", f->line.toStdString()},
                  {switching ? "newRegimenName" : "regimenName", f->choice.toStdString()},
                  {"startDate", f->date.text().toStdString()},
                  {"drugsJson", drugs}};
        const QString reason = f->notes.text().trimmed();
        if (!switching)
            b["stopReason"] = "";
        else if (!reason.isEmpty())
            b["stopReason"] = reason.toStdString();
        return b;
    };
    auto task = _record(
        switching ? QStringLiteral("Switch ARV Regimen") : QStringLiteral("Start ARV Regimen"),
        switching ? QStringLiteral("Switch") : QStringLiteral("Save"), std::move(build),
        [f] { return !f->choice.isEmpty(); }, QStringLiteral("POST"),
        switching ? QStringLiteral("/api/hiv/regimens/switch")
                  : QStringLiteral("/api/hiv/regimens"),
        body, switching ? QStringLiteral("Regimen switched") : QStringLiteral("Regimen saved"));
    co_await std::move(task);
}

// Links the visit to the enrollment straight from the button, without a dialog. Without a visit id
// it shows a toast and sends nothing.
QCoro::Task<> VisitHivTab::_linkAnc() {
    QPointer<VisitHivTab> self(this);
    if (visitId.isEmpty()) {
        toast(QStringLiteral("Visit ID unavailable, cannot link ANC visit"));
        co_return;
    }
    const QString path =
        QStringLiteral("/api/hiv/enrollments/") + pathSegment(_eid()) + QStringLiteral("/link-anc");
    const Json body = {{"ancEnrollmentId", visitId.toStdString()}};
    Action link = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), path, body);
    };
    const bool ok = co_await run(std::move(link),
                                 QStringLiteral("PMTCT: ANC visit linked to HIV Care enrollment"));
    if (ok && self)
        co_await self->_load();
}

// Draws one of three states: a progress bar while loading, a message for a patient who isn't
// enrolled, or the full panel. The first two return early, so the figures and buttons below are
// drawn for an enrolled patient.
void VisitHivTab::rebuild() {
    clearLayout(_box);
    QPointer<VisitHivTab> self(this);
    if (loading) {
        auto* bar = new QProgressBar;
        // An equal minimum and maximum of 0 makes Qt show a moving busy bar instead of a
        // percentage.
        bar->setRange(0, 0);
        bar->setObjectName(QStringLiteral("hivLoading"));
        _box->addWidget(bar);
        _box->addStretch();
        return;
    }
    const Json s = hivStatus.value_or(Json::object());
    // Only a JSON true counts, so a status without the enrolled key is treated like one where it
    // is false.
    if (jv(s, "enrolled") != Json(true)) {
        _box->addWidget(named(
            center(QStringLiteral("Not enrolled in HIV Care\nThis patient has no active HIV Care "
                                  "enrollment. Enrol from the patient profile (HIV tab).")),
            QStringLiteral("hivNotEnrolled")));
        _box->addStretch();
        return;
    }
    const Json e = jm(jv(s, "enrollment"));
    if (jv(e, "tbCoinfection") == Json(true))
        _box->addWidget(framed(
            plain(QStringLiteral("TB / HIV Co-management — Patient is on TB treatment"),
                  QStringLiteral("color:#9A3412;font-weight:600;")),
            QStringLiteral("#FFEDD5"), QStringLiteral("#FB923C"), QStringLiteral("hivTbBanner")));
    const Json cd4 = jm(jv(s, "latestCd4")), vl = jm(jv(s, "latestVl"));
    const QString cd4Text = cd4.empty() ? QStringLiteral("—")
                                        : js(cd4, "cd4Count") + QStringLiteral(" (") +
                                              jd(jv(cd4, "testDate")) + QStringLiteral(")");
    // Undetectable wins over a stored number. Otherwise 40 copies read "40 copies" followed by the
    // test date in brackets, a test without a number reads "— copies", and without any test the
    // dash stands alone.
    QString vlText = QStringLiteral("—");
    if (!vl.empty())
        vlText = (jv(vl, "undetectable") == Json(true)
                      ? QStringLiteral("Undetectable")
                      : (present(vl, "vlCopies") ? js(vl, "vlCopies") : QStringLiteral("—")) +
                            QStringLiteral(" copies")) +
                 QStringLiteral(" (") + jd(jv(vl, "testDate")) + QStringLiteral(")");
    _box->addWidget(line(
        {tile(QStringLiteral("ART Number"),
              present(e, "artNumber") ? js(e, "artNumber") : QStringLiteral("—"),
              QStringLiteral("hivArt")),
         tile(QStringLiteral("WHO Stage"),
              QStringLiteral("Stage ") +
                  (present(e, "whoStage") ? js(e, "whoStage") : QStringLiteral("—")),
              QStringLiteral("hivStage")),
         tile(QStringLiteral("Last CD4"), cd4Text, QStringLiteral("hivLastCd4")),
         tile(QStringLiteral("Viral Load"), vlText, QStringLiteral("hivViralLoad")), nullptr}));
    const Json regimen = jm(jv(s, "currentRegimen"));
    _box->addWidget(
        plain(QStringLiteral("Current regimen: ") +
                  (regimen.empty() ? QStringLiteral("none recorded")
                                   : js(regimen, "regimenName") + QStringLiteral(" (") +
                                         js(regimen, "regimenLine") + QStringLiteral(")")),
              {}, QStringLiteral("hivRegimenLine")));
    // Other roles see the same figures, but neither the record buttons nor the link button.
    const bool clinical = clinicalCareRoles().contains(role);
    if (clinical) {
        // Takes a pointer to a member coroutine, so one helper serves the six actions. They must
        // keep the same shape: no parameters and a QCoro::Task<> as result.
        auto button = [self](const QString& text, const QString& name,
                             QCoro::Task<> (VisitHivTab::*action)()) {
            return named(btn(text,
                             [self, action] {
                                 // The pointer is dereferenced first because QPointer offers no
                                 // ->* operator. The task isn't awaited and runs on by itself.
                                 if (self)
                                     ((*self).*action)();
                             }),
                         name);
        };
        _box->addWidget(line(
            {button(QStringLiteral("Record CD4"), QStringLiteral("hivRecordCd4"),
                    &VisitHivTab::_cd4),
             button(QStringLiteral("Record Viral Load"), QStringLiteral("hivRecordVl"),
                    &VisitHivTab::_vl),
             button(QStringLiteral("Record Adherence"), QStringLiteral("hivRecordAdherence"),
                    &VisitHivTab::_adherence),
             button(QStringLiteral("Record OI"), QStringLiteral("hivRecordOi"), &VisitHivTab::_oi),
             button(regimen.empty() ? QStringLiteral("Start Regimen")
                                    : QStringLiteral("Switch Regimen"),
                    QStringLiteral("hivRegimenButton"), &VisitHivTab::_regimen),
             button(QStringLiteral("Update Status"), QStringLiteral("hivUpdateStatus"),
                    &VisitHivTab::_status),
             nullptr}));
    }
    // Compiled once and shared by later redraws. It matches regardless of case, so both "ANC" and
    // "Antenatal visit" bring up the PMTCT row.
    static const QRegularExpression anc(QStringLiteral("anc|antenatal"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (anc.match(visitType).hasMatch()) {
        const bool linked = !jv(e, "ancEnrollmentId").is_null();
        QList<QWidget*> items{plain(
            linked ? QStringLiteral("PMTCT Active: this ANC visit is linked to the patient's HIV "
                                    "Care enrollment.")
                   : QStringLiteral("PMTCT: this ANC visit has not been linked to the HIV Care "
                                    "enrollment yet."),
            {}, QStringLiteral("hivPmtctText"))};
        // The link button is offered to clinical roles while the enrollment has no
        // ancEnrollmentId; the reload after linking takes it away.
        if (!linked && clinical)
            items << named(btn(QStringLiteral("Link Now"),
                               [self] {
                                   if (self)
                                       self->_linkAnc();
                               }),
                           QStringLiteral("hivLinkAnc"));
        items << nullptr;
        _box->addWidget(framed(line(items),
                               linked ? QStringLiteral("#F0FDF4") : QStringLiteral("#FDF2F8"),
                               linked ? QStringLiteral("#86EFAC") : QStringLiteral("#F9A8D4"),
                               QStringLiteral("hivPmtct")));
    }
    const JsonList adherence = jl(jv(s, "adherence"));
    if (!adherence.isEmpty()) {
        _box->addWidget(bold(QStringLiteral("Adherence (last 6)")));
        // Takes the first six entries in the order received, without sorting, so the heading
        // relies on the service sending the newest first. A shorter list ends the loop early.
        for (int i = 0; i < adherence.size() && i < 6; ++i)
            _box->addWidget(
                grey(jd(jv(adherence[i], "visitDate")) + QStringLiteral("  ·  ") +
                         (present(adherence[i], "adherencePct") ? js(adherence[i], "adherencePct")
                                                                : QStringLiteral("—")) +
                         QStringLiteral("%"),
                     QStringLiteral("hivAdherence%1").arg(i)));
    }
    _box->addStretch();
}
