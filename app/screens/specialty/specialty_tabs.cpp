/*
 * Draws the specialty page's tabs for one patient (dental, assessments, antenatal and postnatal
 * care, vaccination) and the dental charge queue. A tab loads JSON through SpecialtyTab::_get,
 * keeps it in its members and redraws itself in rebuild(), which empties _root and builds the
 * widgets anew. Writes go through _send, which hands the request to the screen's _run, and after a
 * success the tab loads again, so the page shows the server's state. Because a tab or the screen
 * can be destroyed while a request or dialog is open, coroutines hold QPointers and test them
 * after a co_await before touching members.
 */
#include "screens/specialty/specialty_tabs.h"

#include "kit/icons.h"
#include "kit/network_kit.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/specialty/specialty_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The codes serve as dropdown labels and as values: DentalTab::_add() posts the chosen one
// unchanged as "finding", so rewording an entry here also changes what the server receives. The
// list is built on the first call and shared by reference afterwards.
const QStringList& findingCodes() {
    static const QStringList f = {"HEALTHY",   "CARIES",    "FILLED",     "CROWN",
                                  "MISSING",   "EXTRACTED", "ROOT_CANAL", "IMPLANT",
                                  "FRACTURED", "MOBILE",    "IMPACTED",   "OTHER"};
    return f;
}

// One line of a list: the text, then what sits at its end.
QWidget* line(QLabel* text, const QList<QWidget*>& trailing) {
    // The text has stretch 1 and the trailing widgets have none, so a long text wraps in the
    // remaining width while badges and buttons keep to the end of the row.
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 4, 0, 4);
    text->setWordWrap(true);
    h->addWidget(text, 1);
    // Null entries are skipped, which lets callers pass a button or badge that does not apply as
    // nullptr, as the treatment plan does with "Complete" for a read-only user.
    for (QWidget* t : trailing)
        if (t)
            h->addWidget(t);
    return w;
}

// Rows divided by thin lines.
void addRows(QVBoxLayout* into, const QList<QWidget*>& rows) {
    // A divider goes before each row but the first, so three rows get two dividers and an empty
    // list adds nothing to the layout.
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            into->addWidget(pui::divider());
        into->addWidget(rows[i]);
    }
}

// Rows in a list pass a name that ends in their index, such as "cqPost0", so that the same button
// in different rows can be told apart by object name.
QPushButton* compact(const QString& text, const QString& name, std::function<void()> onPressed,
                     bool primary = false) {
    auto* b = WebKit::btn(text, std::move(onPressed), {.primary = primary});
    b->setObjectName(name);
    return b;
}

QLabel* labelled(const QString& text, const QString& name) {
    return pui::text(text, {}, name);
}

// Marks antenatal contacts whose "referralAdvised" is true.
const BadgeOptions kAdvised{QColor(0xFE, 0xE2, 0xE2), QColor(0x99, 0x1B, 0x1B), false};

} // namespace

// ---- Shared ----

void clearForRedraw(QLayout* layout) {
    // takeAt() gives up the layout's ownership of the item, so each one is deleted here by hand.
    // Deleting an item does not delete the widget it wraps, which is why widgets are dealt with
    // separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A redraw can be started by a signal from one of these very widgets, such as the
            // visit dropdown, so deleting it at once would destroy an object whose handler is
            // still running. deleteLater() waits for the event loop, and hide() keeps the old
            // widget from showing over the new ones until then.
            w->hide();
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // Widgets inside a nested layout, such as the entry form's row, belong to the parent
            // widget and not to that layout. Without this step they would stay on the page after
            // their layout is deleted.
            clearForRedraw(inner);
        }
        delete item;
    }
}

// The patient is fixed for the life of the tab, so another patient needs a new tab. Subclasses add
// their content to _root, the layout inside the card, and clear only that, so the card itself
// stays in place across redraws.
SpecialtyTab::SpecialtyTab(SpecialtyScreen& screen, Json patient, bool canWrite, QWidget* parent)
    : QWidget(parent), _screen(&screen), _patient(std::move(patient)), _canWrite(canWrite) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    _root = new QVBoxLayout(inner);
    outer->addWidget(webCard(inner));
}

QString SpecialtyTab::pid() const {
    return jsonText(jv(_patient, "id"));
}

// A failed request and a closed screen both give an empty result, so callers cannot tell them
// apart and no error is raised from here. The path is taken by value because a coroutine keeps its
// parameters in its own frame, where they outlive the caller's temporaries.
QCoro::Task<std::optional<Json>> SpecialtyTab::_get(QString path) {
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return std::nullopt;
    try {
        co_return co_await screen->_call(QStringLiteral("GET"), path);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Returns true when _run yields a value, whatever that value holds. A caller must still check that
// its tab exists, since this only reports on the request.
QCoro::Task<bool> SpecialtyTab::_send(QString method, QString path, std::optional<Json> body,
                                      QString ok) {
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return false;
    // The lambda is itself a coroutine, and its captures live in the lambda object and not in the
    // coroutine frame. Moving it into _run's by-value parameter keeps that object alive while the
    // request is pending. It captures copies and not `this`, so the request does not depend on the
    // tab.
    std::function<QCoro::Task<Json>()> action = [screen, method, path,
                                                 body]() -> QCoro::Task<Json> {
        co_return co_await screen->_call(method, path, body);
    };
    const auto result = co_await screen->_run(std::move(action), ok);
    co_return result.has_value();
}

// The order in the condition matters: the request finishes first, and only then is it known
// whether the tab still exists. After a failure there is no reload, so the tab keeps what it was
// showing.
QCoro::Task<> SpecialtyTab::_sendThenLoad(QString method, QString path, std::optional<Json> body,
                                          QString ok) {
    QPointer<SpecialtyTab> self(this);
    if (co_await _send(method, path, body, ok) && self)
        co_await _load();
}

// An empty result also stands for a closed screen, and the callers here treat it as a cancelled
// question and send nothing.
QCoro::Task<std::optional<QString>> SpecialtyTab::_ask(QString title) {
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return std::nullopt;
    co_return co_await screen->_ask(title);
}

// ---- Dental ----

DentalTab::DentalTab(SpecialtyScreen& screen, Json patient, bool canWrite, QWidget* parent)
    : SpecialtyTab(screen, std::move(patient), canWrite, parent) {
    setObjectName(QStringLiteral("spDental"));
    rebuild();
    // The three loads start without being awaited and may finish in whatever order the server
    // answers. Each one redraws the tab itself, so rebuild() has to cope with a state where only
    // some of the data has arrived.
    _load();
    _loadVisits();
    _loadCatalogue();
}

QCoro::Task<> DentalTab::_load() {
    QPointer<DentalTab> self(this);
    auto r = co_await _get(QStringLiteral("/api/specialty/dental/patients/") + pathSegment(pid()));
    if (!self)
        co_return;
    // A failed load empties the record, and the chart, plan and completed treatments disappear
    // from the tab. The visits and the catalogue behave differently: after a failure they keep
    // their earlier contents.
    record = r;
    rebuild();
}

QCoro::Task<> DentalTab::_loadVisits() {
    QPointer<DentalTab> self(this);
    auto r = co_await _get(QStringLiteral("/api/specialty/patients/") + pathSegment(pid()) +
                           QStringLiteral("/visits"));
    if (!self || !r)
        co_return;
    visits = rows(*r);
    // A lone visit is selected without asking. With two or more the choice stays with the user,
    // because charges requested later can depend on it.
    if (visits.size() == 1)
        chosenVisitId = jsonText(jv(visits.first(), "id"));
    rebuild();
}

QCoro::Task<> DentalTab::_loadCatalogue() {
    QPointer<DentalTab> self(this);
    auto r = co_await _get(QStringLiteral("/api/service-catalog"));
    if (!self || !r)
        co_return;
    catalogue = rows(*r, {QStringLiteral("data"), QStringLiteral("items")});
    rebuild();
}

QCoro::Task<> DentalTab::_add() {
    QPointer<DentalTab> self(this);
    const QString procedure = procedureField.text();
    // The procedure decides the kind of entry. With "Crown" typed, the body carries planStatus
    // "PLANNED" and that name; with the field empty it carries "FINDING" and a null procedureName.
    // An unchosen service or visit is likewise sent as null and not as an empty string.
    Json body = {{"patientId", pid().toStdString()},
                 {"tooth", toothField.text().toStdString()},
                 {"finding", chosenFinding.toStdString()},
                 {"planStatus", procedure.isEmpty() ? "FINDING" : "PLANNED"},
                 {"procedureName", procedure.isEmpty() ? Json() : Json(procedure.toStdString())},
                 {"serviceCatalogId",
                  chosenServiceId.isEmpty() ? Json() : Json(chosenServiceId.toStdString())},
                 {"visitId", chosenVisitId.isEmpty() ? Json() : Json(chosenVisitId.toStdString())}};
    if (!co_await _send(QStringLiteral("POST"), QStringLiteral("/api/specialty/dental/entries"),
                        body, QStringLiteral("Recorded")) ||
        !self)
        co_return;
    // Reached only after a successful save, so a refused entry keeps what was typed. Finding,
    // visit and service stay selected, ready for the next tooth in the same sitting.
    toothField.clear();
    procedureField.clear();
    co_await _load();
}

void DentalTab::rebuild() {
    clearForRedraw(_root);
    QPointer<DentalTab> self(this);
    // Makes the click handler for a button on one entry. With id "e1" and what "complete" it posts
    // to /api/specialty/dental/entries/e1/complete. The handler holds copies of its arguments
    // because it runs long after rebuild() has returned and the loop variables are gone.
    auto entryAction = [self](QString id, QString what, std::optional<Json> body, QString ok) {
        return [self, id, what, body, ok] {
            if (!self)
                return;
            self->_sendThenLoad(QStringLiteral("POST"),
                                QStringLiteral("/api/specialty/dental/entries/") + pathSegment(id) +
                                    QStringLiteral("/") + what,
                                body, ok);
        };
    };
    if (_canWrite) {
        auto* form = new QHBoxLayout;
        QWidget* tooth = WebKit::tf(toothField, {.hint = QStringLiteral("16"), .width = 96});
        tooth->setObjectName(QStringLiteral("dnTooth"));
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("Tooth (FDI)")), tooth}), 0,
                        Qt::AlignBottom);
        Options fo;
        for (const auto& f : findingCodes())
            fo.append({f, f});
        // An empty value is ignored here, so chosenFinding keeps its last real code. No redraw
        // follows, since nothing else on the tab depends on the finding.
        auto* finding = WebKit::dd(chosenFinding, fo, [self](QString v) {
            if (self && !v.isEmpty())
                self->chosenFinding = v;
        });
        finding->setObjectName(QStringLiteral("dnFinding"));
        finding->setFixedWidth(160);
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("Finding")), finding}), 0,
                        Qt::AlignBottom);
        QWidget* proc =
            WebKit::tf(procedureField, {.hint = QStringLiteral("Optional"), .width = 200});
        proc->setObjectName(QStringLiteral("dnProcedure"));
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("Planned procedure")), proc}), 0,
                        Qt::AlignBottom);
        Options vo = {{QString(), QStringLiteral("No visit selected")}};
        for (const auto& v : visits) {
            const QString id = jsonText(jv(v, "id"));
            // A visit without a code is named by the first eight characters of its id. For
            // example, id "a1b2c3d4e5", status "OPEN" and no open invoice gives "a1b2c3d4 - OPEN
            // (no open invoice)".
            QString label = js(v, "visitCode").isEmpty() ? id.left(8) : js(v, "visitCode");
            label += QStringLiteral(" - ") + js(v, "status");
            // Only a boolean true counts as an open invoice. Visits without one are marked but can
            // still be chosen.
            if (jv(v, "hasOpenInvoice") != Json(true))
                label += QStringLiteral(" (no open invoice)");
            vo.append({id, label});
        }
        // Unlike the finding, an empty value is accepted: it is the "No visit selected" entry and
        // clears the earlier choice.
        auto* visit = WebKit::dd(chosenVisitId, vo, [self](QString v) {
            if (!self)
                return;
            self->chosenVisitId = v;
            self->rebuild(); // "Request charge" follows the chosen visit
        });
        visit->setObjectName(QStringLiteral("dnVisit"));
        visit->setFixedWidth(220);
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("Visit")), visit}), 0,
                        Qt::AlignBottom);
        Options so = {{QString(), QStringLiteral("None")}};
        for (const auto& s : catalogue)
            so.append({jsonText(jv(s, "id")), jsonText(jv(s, "name"))});
        auto* service = WebKit::dd(chosenServiceId, so, [self](QString v) {
            if (self)
                self->chosenServiceId = v;
        });
        service->setObjectName(QStringLiteral("dnService"));
        service->setFixedWidth(200);
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("Catalogue service")), service}), 0,
                        Qt::AlignBottom);
        form->addWidget(compact(
                            QStringLiteral("Add"), QStringLiteral("dnAdd"),
                            [self] {
                                if (self)
                                    self->_add();
                            },
                            true),
                        0, Qt::AlignBottom);
        form->addStretch();
        _root->addLayout(form);
    }
    // Before the first answer, or after a failed load, an empty object stands in, so the sections
    // below find no entries and draw nothing.
    const Json rec = record.value_or(Json::object());
    // The chart: one box per tooth in a wrapping grid.
    auto* grid = new QGridLayout;
    // Counts the boxes drawn, not the chart's keys, so a skipped value leaves no gap in the grid.
    int n = 0;
    // Held in a named variable because items() only refers to the object it was called on;
    // iterating over the items of a temporary would read a destroyed object.
    const Json chart = jm(jv(rec, "chart"));
    for (const auto& [key, e] : chart.items()) {
        if (!e.is_object())
            continue;
        QString second = js(e, "planStatus");
        if (!js(e, "procedureName").isEmpty())
            second += QStringLiteral(" - ") + js(e, "procedureName");
        auto* head = pui::row({pui::bold(QStringLiteral("Tooth ") + jsonText(jv(e, "tooth")), 14),
                               pui::text(QStringLiteral(": ") + js(e, "finding"))},
                              0);
        auto* box = pui::box(pui::column({head, pui::grey(second)}), Theme::surface, Theme::lines,
                             8, QStringLiteral("dnTooth_") + jsonText(jv(e, "tooth")));
        box->setFixedWidth(190);
        // Five boxes to a row: the eighth box has n = 7 and goes to row 1, column 2, counting from
        // zero.
        grid->addWidget(box, n / 5, n % 5);
        ++n;
    }
    if (n > 0)
        _root->addLayout(grid);
    const JsonList plan = jl(jv(rec, "plan"));
    if (!plan.isEmpty()) {
        _root->addWidget(pui::bold(QStringLiteral("Treatment plan"), 15));
        QList<QWidget*> lines;
        for (int i = 0; i < plan.size(); ++i) {
            const Json& e = plan[i];
            // An entry without a procedure is described by its finding, so the line never lacks a
            // subject when a finding is recorded.
            const QString what =
                js(e, "procedureName").isEmpty() ? js(e, "finding") : js(e, "procedureName");
            QPushButton* complete = nullptr;
            if (_canWrite) {
                complete = compact(
                    QStringLiteral("Complete"), QStringLiteral("dnComplete%1").arg(i),
                    entryAction(jsonText(jv(e, "id")), QStringLiteral("complete"), std::nullopt,
                                QStringLiteral("Treatment completed. Request the "
                                               "charge for the cashier.")));
                // Only an entry that names a procedure can be completed. A bare finding such as
                // "CARIES" keeps its button, but disabled.
                complete->setEnabled(jv(e, "procedureName").is_string() &&
                                     !js(e, "procedureName").isEmpty());
            }
            lines.append(line(labelled(QStringLiteral("Tooth ") + jsonText(jv(e, "tooth")) +
                                           QStringLiteral(": ") + what + QStringLiteral(" (") +
                                           js(e, "planStatus") + QStringLiteral(")"),
                                       QStringLiteral("dnPlan%1").arg(i)),
                              {complete}));
        }
        addRows(_root, lines);
    }
    QList<QWidget*> done;
    // Numbers the rows that pass the filter and not the history entries, so object names run
    // without gaps. If the second of three entries is skipped, the third becomes "dnDone1".
    int shown = 0;
    for (const auto& e : jl(jv(rec, "history"))) {
        // Only completed treatments tied to a catalogue service are listed, since this section is
        // about requesting their charge.
        if (js(e, "planStatus") != QStringLiteral("COMPLETED") ||
            js(e, "serviceCatalogId").isEmpty())
            continue;
        const QString charge = js(e, "chargeStatus");
        // Every status besides NONE and REQUESTED reads as "Charged". A further server status that
        // means something else would need its own case here.
        const QString badge = charge == QStringLiteral("NONE") ? QStringLiteral("Not charged")
                              : charge == QStringLiteral("REQUESTED")
                                  ? QStringLiteral("Charge requested")
                                  : QStringLiteral("Charged");
        QPushButton* request = nullptr;
        const bool hasVisit = !js(e, "visitId").isEmpty();
        // A charge needs a visit, either the entry's own or the one chosen in the form. With
        // neither, the button is left out and only the badge shows.
        if (_canWrite && charge == QStringLiteral("NONE") && (hasVisit || !chosenVisitId.isEmpty()))
            request =
                compact(QStringLiteral("Request charge"), QStringLiteral("dnRequest%1").arg(shown),
                        entryAction(jsonText(jv(e, "id")), QStringLiteral("request-charge"),
                                    hasVisit ? std::nullopt
                                             : std::optional<Json>(
                                                   Json{{"visitId", chosenVisitId.toStdString()}}),
                                    QStringLiteral("Charge requested; a cashier will post it")));
        done.append(line(labelled(QStringLiteral("Completed: tooth ") + jsonText(jv(e, "tooth")) +
                                      QStringLiteral(" ") + js(e, "procedureName"),
                                  QStringLiteral("dnDone%1").arg(shown)),
                         {webBadge(badge), request}));
        ++shown;
    }
    addRows(_root, done);
}

// ---- The charge queue ----

ChargeQueue::ChargeQueue(SpecialtyScreen& screen, QWidget* parent)
    : SpecialtyTab(screen, Json::object(), false, parent) {
    setObjectName(QStringLiteral("spChargeQueue"));
    rebuild();
    _load();
}

QCoro::Task<> ChargeQueue::_load() {
    QPointer<ChargeQueue> self(this);
    auto r = co_await _get(QStringLiteral("/api/specialty/dental/charges"));
    if (!self)
        co_return;
    // A failed load counts as an empty queue, which hides the widget.
    charges = r ? rows(*r) : JsonList{};
    rebuild();
}

void ChargeQueue::rebuild() {
    clearForRedraw(_root);
    // Visibility is set before the early return so that the whole card vanishes when the last
    // charge is gone and comes back when a later load finds one. In the constructor the list is
    // still empty, so the queue starts out hidden.
    setVisible(!charges.isEmpty());
    if (charges.isEmpty())
        return;
    QPointer<ChargeQueue> self(this);
    _root->addWidget(pui::bold(QStringLiteral("Dental charges waiting to be posted"), 16));
    QList<QWidget*> lines;
    for (int i = 0; i < charges.size(); ++i) {
        const Json& c = charges[i];
        const QString id = jsonText(jv(c, "id"));
        auto* post = compact(
            QStringLiteral("Post to invoice"), QStringLiteral("cqPost%1").arg(i),
            [self, id] {
                if (!self)
                    return;
                self->_sendThenLoad(QStringLiteral("POST"),
                                    QStringLiteral("/api/specialty/dental/entries/") +
                                        pathSegment(id) + QStringLiteral("/post-charge"),
                                    std::nullopt, QStringLiteral("Posted to the visit invoice"));
            },
            true);
        lines.append(
            line(labelled(js(c, "patientName") + QStringLiteral(": ") + js(c, "serviceName") +
                              QStringLiteral(" (tooth ") + jsonText(jv(c, "tooth")) +
                              QStringLiteral(") - ") + jfmt(jn(jv(c, "price"))),
                          QStringLiteral("cqRow%1").arg(i)),
                 {post}));
    }
    addRows(_root, lines);
}

// ---- Assessments ----

AssessTab::AssessTab(SpecialtyScreen& screen, Json patient, bool canWrite, QString specialty,
                     QWidget* parent)
    : SpecialtyTab(screen, std::move(patient), canWrite, parent), specialty(std::move(specialty)) {
    // In this body `specialty` means the constructor's parameter, which has already been moved
    // from, and not the member of the same name. Code added here that needs the value must write
    // this->specialty; the methods called below see the member.
    setObjectName(QStringLiteral("spAssess"));
    rebuild();
    _loadTemplates();
    _load();
}

// Finds the text controller for a field, or creates it on first use. Controllers belong to the tab
// and not to the input widgets, so typed text survives a redraw. They are looked up by name alone,
// so two templates with a field of the same name share one controller.
TextController& AssessTab::_c(const QString& name) {
    for (auto& [n, c] : fieldControllers)
        if (n == name)
            return *c;
    auto* c = new TextController({}, this);
    fieldControllers.append({name, c});
    return *c;
}

QCoro::Task<> AssessTab::_loadTemplates() {
    QPointer<AssessTab> self(this);
    auto r = co_await _get(QStringLiteral("/api/specialty/templates?specialty=") + specialty);
    if (!self || !r)
        co_return;
    templates = rows(*r);
    // The first template is preselected, and with an empty list the key is empty too. Running this
    // again would replace the user's choice.
    chosenTemplateKey = templates.isEmpty() ? QString() : jsonText(jv(templates.first(), "key"));
    rebuild();
}

QCoro::Task<> AssessTab::_load() {
    QPointer<AssessTab> self(this);
    auto r = co_await _get(QStringLiteral("/api/specialty/patients/") + pathSegment(pid()) +
                           QStringLiteral("/records"));
    if (!self || !r)
        co_return;
    // The reply covers the patient's records across specialties, so only those matching this tab's
    // own are kept. The old list is cleared only after a successful answer, so a failed reload
    // leaves it on show.
    patientRecords.clear();
    for (const auto& rec : jl(jv(*r, "records")))
        if (js(rec, "specialty") == specialty)
            patientRecords.append(rec);
    rebuild();
}

QCoro::Task<> AssessTab::_pickDate(QString name) {
    QPointer<AssessTab> self(this);
    if (co_await pickDateInto(self, _c(name)) && self)
        rebuild();
}

QCoro::Task<> AssessTab::_save() {
    QPointer<AssessTab> self(this);
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return;
    // Checkbox and select answers are already in `values`; text, number and date fields are laid
    // over them as strings, and empty ones are left out. With values {"smoker": true} and "62"
    // typed for "weight", data becomes {"smoker": true, "weight": "62"}.
    Json data = values;
    // This walks over controllers of earlier templates as well as the current one. Their fields
    // stay out of the record only because switching templates clears the controllers.
    for (const auto& [name, c] : fieldControllers)
        if (!c->text().isEmpty())
            data[name.toStdString()] = c->text().toStdString();
    const Json body = {{"patientId", jv(_patient, "id")},
                       {"templateKey", chosenTemplateKey.toStdString()},
                       {"data", data},
                       {"status", "FINAL"}};
    // The form is reset inside the action, after the call has returned. If the call throws, these
    // steps are skipped and the user's answers stay in the form. The body was built beforehand, so
    // edits made while the request runs do not change what is sent.
    std::function<QCoro::Task<Json>()> action = [self, screen, body]() -> QCoro::Task<Json> {
        Json r = co_await screen->_call(QStringLiteral("POST"),
                                        QStringLiteral("/api/specialty/records"), body);
        if (self) {
            self->lastResult = r;
            self->values = Json::object();
            for (auto& [n, c] : self->fieldControllers)
                c->clear();
            self->rebuild();
            // Awaited within the action, so the record list is fetched again before _run receives
            // the result. The reply itself is returned even if the tab has gone.
            co_await self->_load();
        }
        co_return r;
    };
    co_await screen->_run(std::move(action), QStringLiteral("Saved and finalised"));
}

void AssessTab::rebuild() {
    clearForRedraw(_root);
    QPointer<AssessTab> self(this);
    std::optional<Json> chosen;
    // Looks the template up by key on each redraw and keeps a copy. With no match, `chosen` stays
    // empty and neither the review notice nor form fields are drawn.
    for (const auto& t : templates)
        if (jsonText(jv(t, "key")) == chosenTemplateKey) {
            chosen = t;
            break;
        }
    if (chosen && !js(*chosen, "clinicalReview").isEmpty())
        _root->addWidget(
            pui::text(QStringLiteral("Clinical review needed: ") + js(*chosen, "clinicalReview"),
                      QStringLiteral("color:#B45309;font-size:12px;"), QStringLiteral("asReview")));
    if (_canWrite) {
        Options to;
        for (const auto& t : templates)
            to.append({jsonText(jv(t, "key")), jsonText(jv(t, "title"))});
        auto* tpl = WebKit::dd(chosenTemplateKey, to, [self](QString v) {
            if (!self || v.isEmpty())
                return;
            // Answers belong to one template, so a switch discards both stores, `values` and the
            // text controllers, before redrawing. Leaving either out would carry old answers into
            // the next template's record.
            self->chosenTemplateKey = v;
            self->values = Json::object();
            for (auto& [n, c] : self->fieldControllers)
                c->clear();
            self->rebuild();
        });
        tpl->setObjectName(QStringLiteral("asTemplate"));
        tpl->setFixedWidth(320);
        _root->addWidget(tpl);
        for (const auto& f : chosen ? jl(jv(*chosen, "fields")) : JsonList{}) {
            const QString name = js(f, "name");
            const std::string key = name.toStdString();
            const QString type = js(f, "type");
            const QString label =
                js(f, "label") +
                (jv(f, "required") == Json(true) ? QStringLiteral(" *") : QString());
            if (type == QStringLiteral("checkbox")) {
                auto* box = new QCheckBox;
                box->setObjectName(QStringLiteral("asField_") + name);
                // The saved state is set before the signal is connected, so restoring it on a
                // redraw does not run the handler.
                box->setChecked(jv(values, key) == Json(true));
                // A box that was never toggled has no key in `values`, so it is absent from the
                // saved data and not sent as false.
                connect(box, &QCheckBox::toggled, this, [self, key](bool on) {
                    if (self)
                        self->values[key] = on;
                });
                _root->addWidget(pui::row({pui::bold(label, 14, 500), box}));
            } else if (type == QStringLiteral("select")) {
                // The dash stands for no choice and has an empty value; picking it stores an empty
                // string under the field's key.
                Options so = {{QString(), QStringLiteral("-")}};
                for (const auto& o : jv(f, "options").is_array() ? jv(f, "options") : Json::array())
                    so.append({jsonText(o), jsonText(o)});
                auto* dd = WebKit::dd(jsonText(jv(values, key)), so, [self, key](QString v) {
                    if (self)
                        self->values[key] = v.toStdString();
                });
                dd->setObjectName(QStringLiteral("asField_") + name);
                _root->addWidget(pui::column({WebKit::lbl(label), dd}));
            } else if (type == QStringLiteral("date")) {
                TextController& c = _c(name);
                QWidget* field = WebKit::tf(c, {.hint = QStringLiteral("Pick a date")});
                field->setObjectName(QStringLiteral("asField_") + name);
                // The date can only come from the picker button, which keeps free text out of the
                // field. The cast is needed because tf() hands back a plain QWidget.
                if (auto* edit = qobject_cast<QLineEdit*>(field))
                    edit->setReadOnly(true);
                auto* pick = WebKit::btn(QString(),
                                         [self, name] {
                                             if (!self)
                                                 return;
                                             self->_pickDate(name);
                                         },
                                         {.icon = QStringLiteral("event")});
                describeButton(pick, QStringLiteral("Pick a date"));
                pick->setObjectName(QStringLiteral("asPick_") + name);
                _root->addWidget(
                    pui::column({WebKit::lbl(label), pui::row({field, pick}, 4, false)}));
            } else {
                // This branch also catches types not named above, so an unfamiliar field type
                // appears as a one-line text box.
                const bool area = type == QStringLiteral("textarea");
                QWidget* field = WebKit::tf(
                    _c(name), {.lines = area ? 3 : 1, .number = type == QStringLiteral("number")});
                field->setObjectName(QStringLiteral("asField_") + name);
                _root->addWidget(pui::column({WebKit::lbl(label), field}));
            }
        }
        auto* save = compact(
            QStringLiteral("Save and finalise"), QStringLiteral("asSave"),
            [self] {
                if (self)
                    self->_save();
            },
            true);
        _root->addWidget(save, 0, Qt::AlignLeft);
    }
    // Shows the flags returned by the last save. The result is replaced only by another successful
    // save, so the box outlives redraws and a change of template, and it does not depend on write
    // permission.
    if (lastResult) {
        const Json flags = jv(*lastResult, "flags");
        if (flags.is_array() && !flags.empty()) {
            auto* list = new QWidget;
            auto* v = new QVBoxLayout(list);
            v->setContentsMargins(0, 0, 0, 0);
            for (int i = 0; i < int(flags.size()); ++i)
                v->addWidget(pui::text(jsonText(flags[i]), {}, QStringLiteral("asFlag%1").arg(i)));
            _root->addWidget(pui::box(list, QColor(0xFF, 0xFB, 0xEB), QColor(0xF5, 0x9E, 0x0B), 12,
                                      QStringLiteral("asFlags")));
        }
    }
    QList<QWidget*> lines;
    for (int i = 0; i < patientRecords.size(); ++i) {
        const Json& r = patientRecords[i];
        // A record without a risk level passes a null badge, which line() leaves out.
        lines.append(line(labelled(jsonText(jv(r, "templateKey")) + QStringLiteral(" - ") +
                                       SpecialtyScreen::_loc(jv(r, "createdAt")),
                                   QStringLiteral("asRecord%1").arg(i)),
                          {js(r, "riskLevel").isEmpty() ? nullptr : webBadge(js(r, "riskLevel"))}));
    }
    addRows(_root, lines);
}

// ---- Antenatal and postnatal ----

AncTab::AncTab(SpecialtyScreen& screen, Json patient, bool canWrite, QWidget* parent)
    : SpecialtyTab(screen, std::move(patient), canWrite, parent) {
    setObjectName(QStringLiteral("spAnc"));
    rebuild();
    _load();
}

QCoro::Task<> AncTab::_load() {
    QPointer<AncTab> self(this);
    auto r = co_await _get(QStringLiteral("/api/specialty/anc/patients/") + pathSegment(pid()));
    if (!self)
        co_return;
    record = r;
    rebuild();
}

QCoro::Task<> AncTab::_pickLmp() {
    QPointer<AncTab> self(this);
    // The dialog opens on the date chosen before. Dismissing it returns nothing and leaves lmpDate
    // as it was.
    const auto day = co_await _date(lmpDate);
    if (!day || !self)
        co_return;
    lmpDate = *day;
    rebuild();
}

QCoro::Task<std::optional<QString>> AncTab::_date(QString initial) {
    // An empty or unreadable start date falls back to today. The user may pick from 1 January 2015
    // up to 365 days ahead, and the answer is returned as ISO text in the form yyyy-MM-dd, which
    // is also what this function expects as input.
    const QDate start = QDate::fromString(initial, Qt::ISODate);
    auto pending = Pickers::date(this, start.isValid() ? start : QDate::currentDate(),
                                 QDate(2015, 1, 1), QDate::currentDate().addDays(365));
    const auto day = co_await std::move(pending);
    if (!day)
        co_return std::nullopt;
    co_return day->toString(Qt::ISODate);
}

// A typed blood pressure as a number, or null when it is none.
static Json pressure(const QString& typed) {
    bool ok = false;
    const double v = typed.trimmed().toDouble(&ok);
    return ok ? Json(v) : Json();
}

QCoro::Task<> AncTab::_record(QString contactId) {
    QPointer<AncTab> self(this);
    // The two questions come one after the other, and cancelling either ends the action before
    // anything is sent. An answer that is not a number does not end it; pressure() turns it into
    // null.
    const auto sys = co_await _ask(QStringLiteral("Systolic BP"));
    if (!sys || !self)
        co_return;
    const auto dia = co_await _ask(QStringLiteral("Diastolic BP"));
    if (!dia || !self)
        co_return;
    // The inner braces form a list of name and value pairs, which the JSON type reads as an
    // object: 120 and 80 give {"systolic": 120, "diastolic": 80}. "dangerSigns" is always sent as
    // an empty array, since this dialog does not ask for them.
    const Json body = {{"findings", {{"systolic", pressure(*sys)}, {"diastolic", pressure(*dia)}}},
                       {"dangerSigns", Json::array()}};
    if (!co_await _send(QStringLiteral("POST"),
                        QStringLiteral("/api/specialty/anc/visits/") + pathSegment(contactId) +
                            QStringLiteral("/attend"),
                        body, QStringLiteral("Contact recorded")) ||
        !self)
        co_return;
    co_await _load();
}

QCoro::Task<> AncTab::_deliver(QString pregnancyId) {
    QPointer<AncTab> self(this);
    // The picker starts on today and doubles as the confirmation: dismissing it records no
    // delivery.
    const auto day = co_await _date(NetKit::today());
    if (!day || !self)
        co_return;
    // A QCoro task starts running as soon as it is created, so the request is already under way
    // here, and the co_await below only waits for its outcome.
    auto send = _send(QStringLiteral("POST"),
                      QStringLiteral("/api/specialty/anc/pregnancies/") + pathSegment(pregnancyId) +
                          QStringLiteral("/deliver"),
                      Json{{"deliveredOn", day->toStdString()}},
                      QStringLiteral("Delivery recorded; postnatal contacts scheduled"));
    if (!co_await std::move(send) || !self)
        co_return;
    co_await _load();
}

void AncTab::rebuild() {
    clearForRedraw(_root);
    QPointer<AncTab> self(this);
    const Json rec = record.value_or(Json::object());
    // The first pregnancy with status ACTIVE steers the whole tab: with one, the expected delivery
    // date and "Record delivery" can appear; without one, a user who may write gets the
    // registration form instead.
    std::optional<Json> active;
    for (const auto& p : jl(jv(rec, "pregnancies")))
        if (js(p, "status") == QStringLiteral("ACTIVE")) {
            active = p;
            break;
        }
    if (_canWrite && !active) {
        auto* lmp = WebKit::btn(
            lmpDate.isEmpty() ? QStringLiteral("dd/mm/yyyy") : dayDateOf(lmpDate), [self] {
                if (!self)
                    return;
                self->_pickLmp();
            });
        lmp->setObjectName(QStringLiteral("ancLmp"));
        auto* reg = compact(
            QStringLiteral("Register pregnancy"), QStringLiteral("ancRegister"),
            [self] {
                if (!self)
                    return;
                // The body is built at the moment of the click from the tab's current lmpDate, not
                // from the date shown when the button was made.
                const Json body = {{"patientId", self->pid().toStdString()},
                                   {"lmp", self->lmpDate.toStdString()}};
                self->_sendThenLoad(QStringLiteral("POST"),
                                    QStringLiteral("/api/specialty/anc/pregnancies"), body,
                                    QStringLiteral("Pregnancy registered with contact schedule"));
            },
            true);
        auto* form = new QHBoxLayout;
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("Last menstrual period")), lmp}));
        form->addWidget(reg, 0, Qt::AlignBottom);
        form->addStretch();
        _root->addLayout(form);
    }
    if (active)
        _root->addWidget(pui::text(QStringLiteral("Active pregnancy. Expected delivery ") +
                                       dayDate(jv(*active, "edd")) + QStringLiteral("."),
                                   {}, QStringLiteral("ancActive")));
    QList<QWidget*> lines;
    const JsonList contacts = jl(jv(rec, "visits"));
    for (int i = 0; i < contacts.size(); ++i) {
        const Json& v = contacts[i];
        const QString id = jsonText(jv(v, "id"));
        // Only the exact type ANTENATAL reads as antenatal; other values are labelled postnatal.
        const QString kind = js(v, "visitType") == QStringLiteral("ANTENATAL")
                                 ? QStringLiteral("Antenatal")
                                 : QStringLiteral("Postnatal");
        QList<QWidget*> end = {webBadge(js(v, "status"))};
        if (jv(v, "referralAdvised") == Json(true))
            end.append(webBadge(QStringLiteral("Review advised"), kAdvised));
        // Only contacts still SCHEDULED offer actions. Whether one is booked is told by its
        // appointmentId, and "Record" is offered either way, so a contact can be recorded without
        // an appointment.
        if (_canWrite && js(v, "status") == QStringLiteral("SCHEDULED")) {
            if (js(v, "appointmentId").isEmpty())
                end.append(compact(QStringLiteral("Book appointment"),
                                   QStringLiteral("ancBook%1").arg(i), [self, id] {
                                       if (!self)
                                           return;
                                       self->_sendThenLoad(
                                           QStringLiteral("POST"),
                                           QStringLiteral("/api/specialty/anc/visits/") +
                                               pathSegment(id) + QStringLiteral("/book"),
                                           Json::object(),
                                           QStringLiteral("Appointment booked with reminder"));
                                   }));
            else
                end.append(webBadge(QStringLiteral("Booked")));
            end.append(
                compact(QStringLiteral("Record"), QStringLiteral("ancRecord%1").arg(i), [self, id] {
                    if (self)
                        self->_record(id);
                }));
        }
        lines.append(
            line(labelled(kind + QStringLiteral(" contact ") + jsonText(jv(v, "contactNumber")) +
                              QStringLiteral(" - ") + dayDate(jv(v, "scheduledFor")),
                          QStringLiteral("ancContact%1").arg(i)),
                 end));
    }
    addRows(_root, lines);
    // Placed after the contact rows, and only while a pregnancy is active, because the request
    // needs that pregnancy's id.
    if (_canWrite && active) {
        const QString id = jsonText(jv(*active, "id"));
        _root->addWidget(compact(QStringLiteral("Record delivery"), QStringLiteral("ancDeliver"),
                                 [self, id] {
                                     if (self)
                                         self->_deliver(id);
                                 }),
                         0, Qt::AlignLeft);
    }
}

// ---- Vaccination ----

VaccTab::VaccTab(SpecialtyScreen& screen, Json patient, bool canWrite, QWidget* parent)
    : SpecialtyTab(screen, std::move(patient), canWrite, parent) {
    setObjectName(QStringLiteral("spVacc"));
    rebuild();
    _load();
}

QCoro::Task<> VaccTab::_load() {
    QPointer<VaccTab> self(this);
    auto r =
        co_await _get(QStringLiteral("/api/specialty/vaccinations/patients/") + pathSegment(pid()));
    if (!self)
        co_return;
    record = r;
    rebuild();
}

// The dose is taken by value, since the row it came from may be redrawn or replaced while the user
// is typing the batch number.
QCoro::Task<> VaccTab::_give(Json dose) {
    QPointer<VaccTab> self(this);
    const auto batch = co_await _ask(QStringLiteral("Batch number"));
    if (!batch || !self)
        co_return;
    // Vaccine code and dose go back exactly as the schedule row supplied them, and the date given
    // is today's, read after the batch number has been entered.
    const Json body = {{"patientId", pid().toStdString()},
                       {"vaccineCode", jv(dose, "vaccineCode")},
                       {"dose", jv(dose, "dose")},
                       {"batchNumber", batch->toStdString()},
                       {"administeredOn", NetKit::today().toStdString()}};
    if (!co_await _send(QStringLiteral("POST"), QStringLiteral("/api/specialty/vaccinations"), body,
                        QStringLiteral("Dose recorded")) ||
        !self)
        co_return;
    co_await _load();
}

void VaccTab::rebuild() {
    clearForRedraw(_root);
    // Unlike the other patient tabs, this one draws nothing at all until a record has arrived, and
    // is blank again after a failed load.
    if (!record)
        return;
    QPointer<VaccTab> self(this);
    if (!js(*record, "note").isEmpty())
        _root->addWidget(pui::text(js(*record, "note"),
                                   QStringLiteral("color:#B45309;font-size:14px;"),
                                   QStringLiteral("vcNote")));
    QList<QWidget*> lines;
    const JsonList due = jl(jv(*record, "due"));
    for (int i = 0; i < due.size(); ++i) {
        // A copy, because the buttons' handlers keep using this row after a reload has replaced
        // the record it came from.
        const Json d = due[i];
        const QString status = js(d, "status");
        // An overdue dose is set apart by its red colour; the other statuses share one dark
        // colour.
        QList<QWidget*> end = {webBadge(status, BadgeOptions{Theme::surface,
                                                             status == QStringLiteral("OVERDUE")
                                                                 ? QColor(0xDC, 0x26, 0x26)
                                                                 : QColor(0x0F, 0x17, 0x2A),
                                                             true})};
        // A dose already GIVEN shows only its badge. The rest can be given whether or not they are
        // booked.
        if (_canWrite && status != QStringLiteral("GIVEN")) {
            if (js(d, "appointmentId").isEmpty())
                end.append(compact(
                    QStringLiteral("Book appointment"), QStringLiteral("vcBook%1").arg(i),
                    [self, d] {
                        if (!self)
                            return;
                        // The appointment is set 24 hours (86,400 seconds) after the click and
                        // sent in UTC. A click at 09:05 in a zone two hours ahead of UTC gives a
                        // time on the next day ending in 07:05 plus the seconds and a "Z". Because
                        // elapsed time is added, the local hour shifts if the clocks change in
                        // between.
                        const Json body = {{"patientId", self->pid().toStdString()},
                                           {"vaccineCode", jv(d, "vaccineCode")},
                                           {"dose", jv(d, "dose")},
                                           {"scheduledFor", QDateTime::currentDateTime()
                                                                .addSecs(24 * 3600)
                                                                .toUTC()
                                                                .toString(Qt::ISODateWithMs)
                                                                .toStdString()}};
                        self->_sendThenLoad(QStringLiteral("POST"),
                                            QStringLiteral("/api/specialty/vaccinations/book"),
                                            body,
                                            QStringLiteral("Appointment booked with reminder"));
                    }));
            else
                end.append(webBadge(QStringLiteral("Booked")));
            end.append(
                compact(QStringLiteral("Give"), QStringLiteral("vcGive%1").arg(i), [self, d] {
                    if (self)
                        self->_give(d);
                }));
        }
        lines.append(
            line(labelled(js(d, "name") + QStringLiteral(" dose ") + jsonText(jv(d, "dose")) +
                              QStringLiteral(" - due ") + dayDate(jv(d, "dueOn")),
                          QStringLiteral("vcRow%1").arg(i)),
                 end));
    }
    addRows(_root, lines);
}
