// The visit workspace's frame (loading, tabs, corrections), its header with the status
// flow, and the Summary and History tabs.
#include "screens/visits/visit_workspace.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/lab_words.h"
#include "kit/layouts.h"
#include "kit/record_correction.h"
#include "kit/roles.h"
#include "kit/words.h"
#include "screens/visits/visit_alerts.h"
#include "screens/visits/visit_extra_tabs.h"
#include "screens/visits/visit_status.h"
#include "screens/visits/visit_ui.h"

#include <QDate>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using visit_ui::bold;
using visit_ui::column;
using visit_ui::framed;
using visit_ui::grey;
using visit_ui::named;
using visit_ui::plain;
using visit_ui::present;

// Null items are skipped here, unlike in visit_ui::line, where they become a stretch; the free
// space at the end comes from the stretch flag alone. Callers that add a view to the row
// afterwards therefore place it behind that stretch, at the right edge.
QWidget* rowOf(const QList<QWidget*>& items, bool stretch = true) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    for (QWidget* i : items)
        if (i)
            h->addWidget(i);
    if (stretch)
        h->addStretch();
    return w;
}
QString dash(const QString& s) {
    return s.isEmpty() ? QStringLiteral("—") : s;
}
// "Label: value", the label small and grey.
QWidget* labelled(const QString& label, const QString& value, const QString& name = {}) {
    auto* row = rowOf({grey(label + QStringLiteral(": ")),
                       plain(dash(value), QStringLiteral("font-size:13px;"), name)});
    return row;
}

} // namespace

// ---- Tables ----

const QList<QStringList>& VisitWorkspace::vitalSignFields() {
    // Each row is label, unit and record key. The constructor makes one input controller per row
    // and files it under the third column, so the column order matters, and a row added here gets
    // its controller without further code.
    static const QList<QStringList> f{{"Temperature", "°C", "temperature"},
                                      {"Blood Pressure", "mmHg", "bloodPressure"},
                                      {"Heart Rate", "B/min", "pulse"},
                                      {"Resp. Rate", "B/min", "respiratoryRate"},
                                      {"O₂ Saturation", "%", "spO2"},
                                      {"Weight", "kg", "weight"},
                                      {"Height", "cm", "height"},
                                      {"MUAC", "cm", "muac"},
                                      {"Head Circum.", "cm", "headCircumference"}};
    return f;
}

const QMap<QString, QStringList>& VisitWorkspace::vitalLabels() {
    // Keyed by record key, with label and unit as the value. It covers more keys than the entry
    // table above, such as bmi, bsa and the GCS scores, and gives spO2 and respO2 the same label
    // because a reading can stand under either key.
    static const QMap<QString, QStringList> m{{"temperature", {"Temp", "°C"}},
                                              {"bloodPressure", {"BP", "mmHg"}},
                                              {"bpSystolic", {"BP Syst.", "mmHg"}},
                                              {"bpDiastolic", {"BP Diast.", "mmHg"}},
                                              {"pulse", {"HR", "B/min"}},
                                              {"respiratoryRate", {"RR", "B/min"}},
                                              {"spO2", {"SpO₂", "%"}},
                                              {"respO2", {"SpO₂", "%"}},
                                              {"weight", {"Weight", "kg"}},
                                              {"height", {"Height", "cm"}},
                                              {"muac", {"MUAC", "cm"}},
                                              {"headCircumference", {"Head Circ", "cm"}},
                                              {"bmi", {"BMI", "kg/m²"}},
                                              {"bsa", {"BSA", "m²"}},
                                              {"gcsEye", {"GCS Eye", ""}},
                                              {"gcsVerbal", {"GCS Verbal", ""}},
                                              {"gcsMotor", {"GCS Motor", ""}},
                                              {"gcsTotal", {"GCS Total", "/15"}}};
    return m;
}

const QList<QStringList>& VisitWorkspace::generalNoteFields() {
    // Each row is label and key. The complaints row must stay first: the closed summary and the
    // previous-visit dialog read complaints from the note itself, then use mid(1) to read the
    // remaining rows from the note's clinicalDataJson.
    static const QList<QStringList> f{{"Presenting Complaint", "complaints"},
                                      {"Clinical Notes", "clinicalNotes"},
                                      {"Review of Systems (ROS)", "ros"},
                                      {"PMH / PSH", "pmhPsh"},
                                      {"POH", "poh"},
                                      {"PGH", "pgh"},
                                      {"FSH", "fsh"}};
    return f;
}

const QList<QStringList>& VisitWorkspace::examinationFields() {
    // The read-only views look up these keys in clinicalDataJson with a plain loop, so a row added
    // here shows up in the closed summary and in the previous-visit dialog as well.
    static const QList<QStringList> f{{"General Appearance", "generalAppearance"},
                                      {"Respiratory", "respiratory"},
                                      {"CVS", "cvs"},
                                      {"ENT", "ent"},
                                      {"Abdomen & GUT", "abdomenGut"},
                                      {"CNS", "cns"},
                                      {"EYE", "eye"},
                                      {"Muscular Skeletal", "muscularSkeletal"},
                                      {"Skin & Other(s)", "skinOthers"}};
    return f;
}

const QList<QStringList>& VisitWorkspace::assessmentPlanFields() {
    // The four keys come from two places when a note is read back: pvPr and psychologicalStatus
    // from clinicalDataJson, assessment and plan from the note itself. A plain loop over this
    // table against one record would therefore leave two fields blank.
    static const QList<QStringList> f{{"PV / PR", "pvPr"},
                                      {"Psychological Status", "psychologicalStatus"},
                                      {"Provisional Diagnosis", "assessment"},
                                      {"Treatment Plan", "plan"}};
    return f;
}

// ---- Frame ----

VisitWorkspace::VisitWorkspace(DesktopApi& api, QString visitId, QString role,
                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), api(api), visitId(std::move(visitId)), role(std::move(role)),
      onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("visitWorkspace"));
    // The controllers are made once and have the workspace as parent, not a form. rebuild() throws
    // the form widgets away on each tab change and reload, and typed text survives because it is
    // held here.
    for (const QStringList& f : vitalSignFields())
        vitalControllers.insert(f[2], new TextController({}, this));
    // These tables and the extra clinical fields below share one map, so a key must be unique
    // across them; a repeated key would replace the controller stored before it.
    for (const auto* table : {&generalNoteFields(), &examinationFields(), &assessmentPlanFields()})
        for (const QStringList& f : *table)
            noteControllers.insert(f[1], new TextController({}, this));
    for (const QStringList& f : visit_fields::allClinicalExtraFields())
        noteControllers.insert(f[1], new TextController({}, this));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("workspaceScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    // rebuild() empties and refills this inner layout only. The scroll area around it is built
    // once and stays in place.
    _root = new QVBoxLayout(page);
    _root->setContentsMargins(16, 16, 16, 16);
    _root->setSpacing(10);
    scroll->setWidget(page);
    outer->addWidget(scroll);
    // The first drawing comes before the request, so the page is not blank while _load waits;
    // _load draws again once the reply or the failure is in.
    rebuild();
    _load();
}

// Turns a failed request into an empty list, so the caller cannot tell "no rows" from "request
// failed". That suits side lists, where one failing must not keep the visit from showing, but not
// data whose absence has to be reported.
QCoro::Task<JsonList> VisitWorkspace::_safe(QString path) {
    QPointer<VisitWorkspace> self(this);
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        co_return rows(reply);
    } catch (...) {
        co_return JsonList{};
    }
}

// The callback runs only if the workspace still exists after the wait, so it may use the
// workspace's members. Path and callback are taken by value because the coroutine goes on after
// the caller's own temporaries are gone.
QCoro::Task<> VisitWorkspace::_safeThen(QString path, std::function<void(JsonList)> then) {
    QPointer<VisitWorkspace> self(this);
    JsonList found = co_await _safe(path);
    if (self)
        then(std::move(found));
}

QCoro::Task<> VisitWorkspace::_load() {
    QPointer<VisitWorkspace> self(this);
    // The exception is stored and dealt with below, so that success and failure both pass the
    // check that the workspace still exists before a member is written.
    std::exception_ptr failure;
    Json reply;
    try {
        reply = co_await call(QStringLiteral("GET"),
                              QStringLiteral("/api/visits/") + pathSegment(visitId));
    } catch (...) {
        failure = std::current_exception();
    }
    // The order matters: self is tested first, because isMounted(this) may only be called while
    // the object is alive.
    if (!self || !isMounted(this))
        co_return;
    loading = false;
    // The visit keeps its earlier value on failure. If the first load fails it is still empty and
    // rebuild() draws the bare error page; if a later reload fails, the old visit stays on screen
    // with the error above its tabs.
    if (failure) {
        error = failureMessage(failure);
        rebuild();
        co_return;
    }
    // A reply that is not an object becomes an empty one. With the error reset below, rebuild()
    // then takes its empty-visit path and shows the default text "Visit could not be loaded."
    visit = reply.is_object() ? reply : Json::object();
    _madeInvoiceId.clear();
    diagnoses = jl(jv(visit, "diagnoses"));
    error.reset();
    // The visit is drawn as soon as it is known. The prescriptions, orders and history follow in
    // _loadExtras, which redraws to bring their counts into the tab labels.
    rebuild();
    _loadExtras();
}

QCoro::Task<> VisitWorkspace::_loadExtras() {
    QPointer<VisitWorkspace> self(this);
    const QString id = pathSegment(visitId);
    const QString pid = js(visit, "patientId");
    // The tasks start running when they are created, so these requests are under way together
    // before the first is awaited, and the total wait is about that of the slowest. Awaiting each
    // one where it is created would run them one after the other.
    auto rx = _safe(QStringLiteral("/api/prescription-items?visit_id=") + queryValue(visitId));
    auto lab = _safe(QStringLiteral("/api/visits/") + id + QStringLiteral("/lab-orders"));
    auto rad = _safe(QStringLiteral("/api/radiology-orders?visit_id=") + queryValue(visitId));
    // Stays empty when the visit names no patient, as there is then no list to ask for.
    std::optional<QCoro::Task<JsonList>> mine;
    if (!pid.isEmpty())
        mine.emplace(
            _safe(QStringLiteral("/api/patients/") + pathSegment(pid) + QStringLiteral("/visits")));
    JsonList a = co_await std::move(rx);
    JsonList b = co_await std::move(lab);
    JsonList c = co_await std::move(rad);
    std::optional<JsonList> d;
    if (mine)
        d = co_await std::move(*mine);
    if (!self || !isMounted(this))
        co_return;
    prescriptions = a;
    labOrders = b;
    radiologyOrders = c;
    // An empty optional means that no request was made, and the history is left alone. A request
    // that failed arrives here as an empty list instead and clears it.
    if (d) {
        history.clear();
        // The current visit is left out because the History tab draws it on a line of its own and
        // the counts add it back. If the patient has 4 visits including this one, history holds 3
        // and the tab reads "History (4)".
        for (const Json& v : *d)
            if (jsonText(jv(v, "id")) != visitId)
                history << v;
    }
    rebuild();
}

// Needs the loaded visit for the patient and site ids, which is why rebuild() starts it after its
// loading and empty checks and not the constructor. flagsRequested keeps it to one run per
// workspace.
QCoro::Task<> VisitWorkspace::_loadFlags() {
    QPointer<VisitWorkspace> self(this);
    QString pid = js(visit, "patientId");
    if (pid.isEmpty())
        pid = js(_patient(), "id");
    const JsonList list =
        co_await _safe(QStringLiteral("/api/group-accounts/by-patient/") + pathSegment(pid));
    if (!self || !isMounted(this))
        co_return;
    // One account without an ancPackageName is enough. An empty list, or accounts that all name a
    // package, leave the result false.
    bool any = false;
    for (const Json& g : list)
        any = any || jv(g, "ancPackageName").is_null();
    hasGroupAccount = any;
    Json settings;
    try {
        settings = co_await call(QStringLiteral("GET"), QStringLiteral("/api/sites/") +
                                                            pathSegment(js(visit, "siteId")) +
                                                            QStringLiteral("/settings"));
    } catch (...) {
        // Without the settings siteFlags keeps its value, so no optional tab appears because of a
        // failed request. The group account result above is already stored at this point.
        co_return;
    }
    if (!self || !isMounted(this))
        co_return;
    const Json& s = jv(settings, "settings");
    // The flags are replaced as a whole, and only by an object, since _tabLabels looks keys up in
    // them. The redraw is what makes newly enabled tabs appear.
    if (s.is_object() && jv(s, "featureFlags").is_object()) {
        siteFlags = jv(s, "featureFlags");
        rebuild();
    }
}

bool VisitWorkspace::_isClinical() const {
    return prescriberRoles().contains(role) || role == QLatin1String("NURSE") ||
           role == QLatin1String("MIDWIFE") || hospitalAdminRoles().contains(role);
}
bool VisitWorkspace::_canDelete() const {
    return hospitalAdminRoles().contains(role) || role == QLatin1String("MEDICAL_DIRECTOR");
}
bool VisitWorkspace::_canCorrect() const {
    return financeAdminRoles().contains(role);
}
// A closed visit blocks note writing whatever the role. The role checks above look at the role
// alone, so their callers test the status themselves where it matters.
bool VisitWorkspace::_canWriteNote() const {
    return !_closed() && (prescriberRoles().contains(role) || hospitalAdminRoles().contains(role));
}
bool VisitWorkspace::_closed() const {
    return js(visit, "status") == QLatin1String("CLOSED");
}
Json VisitWorkspace::_patient() const {
    return jm(jv(visit, "patient"));
}
// Falls back to the id inside the embedded patient, so requests still work when the visit record
// carries the patient but no patientId of its own.
QString VisitWorkspace::_patientId() const {
    const QString pid = js(visit, "patientId");
    return pid.isEmpty() ? js(_patient(), "id") : pid;
}

// Gives an empty text for a null date or one that cannot be parsed, not zero, so an unknown age is
// not mistaken for a newborn's.
QString VisitWorkspace::_age(const Json& dob) {
    const auto born = parseIsoDateTime(jsonText(dob));
    if (dob.is_null() || !born)
        return {};
    const QDate b = born->date(), today = QDate::currentDate();
    // Counts completed years: the difference of the calendar years, less one while this year's
    // birthday is still ahead. A birth year of 2000 seen in 2024 gives 24, or 23 as long as
    // today's month and day come before those of the birth.
    int years = today.year() - b.year();
    if (today.month() < b.month() || (today.month() == b.month() && today.day() < b.day()))
        --years;
    return QString::number(years);
}

// Describes one input of the correction dialog. A null value becomes an empty text, so
// currentValue is not null for whoever reads it. This must stay a static function: the Correct
// Visit handler calls it from a lambda that does not capture this.
Json VisitWorkspace::_cf(const QString& key, const QString& label, const QString& type,
                         const Json& current) {
    return {{"key", key.toStdString()},
            {"label", label.toStdString()},
            {"type", type.toStdString()},
            {"currentValue", current.is_null() ? Json("") : current}};
}

QWidget* VisitWorkspace::corr(const QString& type, const Json& id, Json fields) {
    // A record without an id cannot be corrected. An empty widget is returned instead of null, so
    // callers can place the result in a layout without testing it.
    if (id.is_null())
        return new QWidget;
    QPointer<VisitWorkspace> self(this);
    const QString recordId = jsonText(id);
    // The handler holds copies of the type, record id and fields, so the dialog opens with the
    // values that were on screen when the button was built. After a correction the whole visit is
    // loaded again, which also rebuilds this button with the new values.
    auto* b = btn(QStringLiteral("Correct"),
                  [self, type, recordId, fields] {
                      if (!self)
                          return;
                      showRecordCorrection(self, self->api, type, recordId, fields,
                                           js(self->visit, "id"), self->_patientId(), [self] {
                                               if (self)
                                                   self->_load();
                                           });
                  },
                  {.icon = QStringLiteral("document-edit")});
    b->setObjectName(QStringLiteral("correct_") + type);
    b->setFlat(true);
    return b;
}

// Puts a title row above the body in a card. With a name given, the card takes it and the title
// label gets the same name with "Title" added; without one both stay unnamed.
QWidget* VisitWorkspace::_card(const QString& title, QWidget* body, QWidget* trailing,
                               const QString& name) {
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(rowOf(
        {bold(title, 14, name.isEmpty() ? QString() : name + QStringLiteral("Title")), nullptr},
        true));
    if (trailing) {
        // Relies on the title row being the first item in v and on rowOf() using a QHBoxLayout;
        // the static cast does not check either. The row already ends in a stretch, so the added
        // view lands at the right edge.
        auto* head = static_cast<QHBoxLayout*>(v->itemAt(0)->widget()->layout());
        head->addWidget(trailing);
    }
    v->addWidget(body);
    auto* card = webCard(inner);
    if (!name.isEmpty())
        card->setObjectName(name);
    return card;
}

QStringList VisitWorkspace::_tabLabels() const {
    // The nine fixed tabs come first, in exactly the order of the indices 0 to 8 in _body's
    // switch. Moving or adding one here needs the same change there. Counts are part of the label
    // text, so these tabs cannot be matched by label.
    QStringList t{QStringLiteral("Summary"),
                  QStringLiteral("Triage"),
                  QStringLiteral("History (%1)").arg(history.size() + 1),
                  QStringLiteral("Doctor"),
                  diagnoses.isEmpty() ? QStringLiteral("Dx")
                                      : QStringLiteral("Dx (%1)").arg(diagnoses.size()),
                  prescriptions.isEmpty() ? QStringLiteral("Rx")
                                          : QStringLiteral("Rx (%1)").arg(prescriptions.size()),
                  QStringLiteral("Lab"),
                  QStringLiteral("Radiology"),
                  QStringLiteral("Billing")};
    // The comparison asks for the JSON value true. A missing flag, a null or the text "true"
    // leaves the tab out, and the same holds for the workflow flag below.
    if (jv(siteFlags, "configBuilderEnabled") == Json(true))
        t << QStringLiteral("Custom Forms");
    if (jv(siteFlags, "workflowBuilderEnabled") == Json(true))
        t << QStringLiteral("Workflow");
    // These last two tabs depend on the user's role and not on the site's flags, so they can be
    // present before the settings have arrived.
    if (clinicalCareRoles().contains(role))
        t << QStringLiteral("HIV Care");
    if (clinicalCareRoles().contains(role) || role == QLatin1String("THERAPIST") ||
        role == QLatin1String("MEDICAL_DIRECTOR"))
        t << QStringLiteral("Physio");
    return t;
}

QWidget* VisitWorkspace::_body(int index) {
    // The optional tabs have no fixed index: HIV Care, for example, sits at 9 when both site flags
    // are off and at 11 when both are on. They are therefore recognised by label below.
    const QString label = _tabLabels().value(index);
    switch (index) {
    case 0:
        return _summary();
    case 1:
        return _triage();
    case 2:
        return _historyTab();
    case 3:
        return _doctor();
    case 4:
        return _dxTab();
    case 5:
        return _rxTab();
    case 6:
        return _labTab();
    case 7:
        return _radTab();
    case 8:
        return _billingTab();
    default:
        break;
    }
    // The optional tabs keep their state for as long as the workspace.
    auto kept = [](QPointer<QWidget>& slot, auto make) {
        // The slot is a QPointer held by the workspace, so the tab is made when first opened and
        // handed out again afterwards. The ids passed to its constructor are those known at that
        // moment; a later reload of the visit does not renew them.
        if (!slot)
            slot = make();
        return slot.data();
    };
    if (label == QLatin1String("Custom Forms"))
        return kept(_forms, [this] {
            return new VisitCustomFormsTab(api, visitId, js(visit, "siteId"), this);
        });
    if (label == QLatin1String("Workflow"))
        return kept(_workflow, [this] { return new VisitWorkflowTab(api, visitId, this); });
    if (label == QLatin1String("HIV Care"))
        return kept(_hiv, [this] {
            return new VisitHivTab(api, _patientId(), js(visit, "siteId"), role, visitId,
                                   js(visit, "visitType"), this);
        });
    // Reached when no label above matched, which leaves Physio. A new optional tab needs its own
    // test before this line, or it would open the physiotherapy tab.
    return kept(_physio, [this] {
        return new VisitPhysioTab(api, visitId, _patientId(), js(visit, "siteId"), this);
    });
}

void VisitWorkspace::rebuild() {
    // These panels keep their own state across redraws, so they are lifted out and given back to
    // the workspace before the layout is cleared; otherwise they would go with it. A panel that
    // has not been created yet is null and is skipped. A new kept panel must be added to this
    // list.
    for (QWidget* panel : {_alerts.data(), _documentation.data(), _physio.data(), _forms.data(),
                           _workflow.data(), _hiv.data()})
        if (panel) {
            _root->removeWidget(panel);
            panel->hide();
            panel->setParent(this);
        }
    clearLayout(_root);
    // Both refer to views inside the content just cleared. Resetting them makes later code find
    // null instead of a view of the old page; the tab that uses them sets them again when it is
    // built.
    _bmiLine = nullptr;
    _matchesBox = nullptr;
    QPointer<VisitWorkspace> self(this);
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("workspaceLoading"));
        // A range from 0 to 0 makes Qt show a busy bar without a percentage, as the length of the
        // wait is unknown.
        bar->setRange(0, 0);
        _root->addWidget(bar);
        _root->addStretch();
        return;
    }
    // Without a visit there is nothing to build a header or tabs from, so the page offers only the
    // way back to the queue and the reason. Returning here also keeps _loadFlags from running
    // without a patient and a site.
    if (visit.empty()) {
        _root->addWidget(rowOf({named(btn(QStringLiteral("Queue"),
                                          [self] {
                                              if (self && self->onClose)
                                                  self->onClose();
                                          },
                                          {.icon = QStringLiteral("go-previous")}),
                                      QStringLiteral("workspaceQueue"))}));
        auto* bar = messageBar(error.value_or(QStringLiteral("Visit could not be loaded.")));
        bar->setObjectName(QStringLiteral("workspaceError"));
        _root->addWidget(bar);
        _root->addStretch();
        return;
    }
    if (!flagsRequested) {
        // Set before the call, because _loadFlags calls rebuild() itself when the settings arrive;
        // a flag set later could let that redraw start another request.
        flagsRequested = true;
        _loadFlags();
    }
    const QStringList labels = _tabLabels();
    // The number of tabs depends on the role and the site's flags. An index beyond the current
    // list is moved to the last tab, so _body is given an index that exists.
    tab = std::clamp(tab, 0, static_cast<int>(labels.size()) - 1);
    _root->addWidget(_header());
    auto* bar = messageBar(error);
    bar->setObjectName(QStringLiteral("workspaceError"));
    _root->addWidget(bar);
    // Created on the first full drawing and reused afterwards, since a new panel on each redraw
    // would lose what the old one had loaded. Its rebuild() is called explicitly below because
    // putting it back into the layout does not refresh it.
    if (!_alerts)
        _alerts = new VisitCriticalAlerts(api, visitId, this);
    _root->addWidget(_alerts);
    // The panel shows itself only while there are alerts.
    static_cast<VisitCriticalAlerts*>(_alerts.data())->rebuild();
    // The documentation panel exists only for visits of this origin. For the others its pointer
    // stays null and the lifting step at the start of the redraw passes over it.
    if (js(visit, "origin") == QLatin1String("VELMORA_NETWORK")) {
        if (!_documentation)
            _documentation = new VisitDocumentationStatus(api, visitId, this);
        _root->addWidget(_documentation);
        static_cast<VisitDocumentationStatus*>(_documentation.data())->rebuild();
    }
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("workspaceTabs"));
    auto* sv = new QVBoxLayout(strip);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->addWidget(webTabs(labels, tab, [self](int i) {
        if (!self)
            return;
        // Changing the tab redraws the whole page from the data already in memory and sends no
        // request for the visit. The body of the tab left behind is discarded unless it is one of
        // the kept ones.
        self->tab = i;
        self->rebuild();
    }));
    _root->addWidget(strip);
    QWidget* body = _body(tab);
    // Names already given by a tab, such as summaryTab, are kept; only a body without a name
    // becomes tabBody.
    body->setObjectName(body->objectName().isEmpty() ? QStringLiteral("tabBody")
                                                     : body->objectName());
    _root->addWidget(body);
    // A kept tab was hidden when it was taken out at the start of the rebuild.
    body->show();
    _root->addStretch();
}

// ---- Header ----

QWidget* VisitWorkspace::_strip() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("progressStrip"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    const QStringList& stages = visit_status::stages();
    // LAB_REQUESTED is not one of the stages, so for it, as for an unknown word, c is -1 and the
    // whole strip is drawn as still ahead. With IN_TRIAGE c is 2: chips 0 and 1 are passed, 2 is
    // current and 3 to 6 are ahead.
    const int c = stages.indexOf(js(visit, "status"));
    for (int i = 0; i < stages.size(); ++i) {
        QString bg, fg;
        if (c >= 0 && i == c) {
            bg = QStringLiteral("#1D4ED8");
            fg = QStringLiteral("white");
        } else if (c >= 0 && i < c) {
            bg = QStringLiteral("rgba(29,78,216,51)");
            fg = QStringLiteral("#1D4ED8");
        } else {
            bg = QStringLiteral("#F1F5F9");
            fg = QStringLiteral("#64748B");
        }
        auto* chip = plain(visit_status::text(stages[i]),
                           QStringLiteral("background:%1;color:%2;border-radius:10px;"
                                          "padding:3px 8px;font-size:11px;")
                               .arg(bg, fg),
                           QStringLiteral("stage%1").arg(i));
        // plain() turns word wrap on. Here it is turned off so that a chip keeps to one line; a
        // strip too wide for the window scrolls sideways instead.
        chip->setWordWrap(false);
        // Repeats the three colour cases above as a readable word, with the same conditions. If
        // one of the two is changed, the other must follow.
        chip->setProperty("stageState", c >= 0 && i == c  ? QStringLiteral("current")
                                        : c >= 0 && i < c ? QStringLiteral("passed")
                                                          : QStringLiteral("ahead"));
        h->addWidget(chip);
        // The bars stand between chips, so there is none after the last. A bar is coloured while i
        // <= c, which includes the one leading out of the current stage: with c at 2, the bars
        // after chips 0, 1 and 2 are coloured.
        if (i < stages.size() - 1) {
            auto* bar = new QFrame;
            bar->setFixedSize(16, 2);
            bar->setStyleSheet(QStringLiteral("background:%1;")
                                   .arg(c >= 0 && i <= c ? QStringLiteral("rgba(29,78,216,102)")
                                                         : QStringLiteral("#F1F5F9")));
            h->addWidget(bar);
        }
    }
    h->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The strip has a fixed height for one line of chips, so vertical scrolling is switched off
    // and only sideways scrolling remains.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(34);
    scroll->setWidget(row);
    return scroll;
}

QWidget* VisitWorkspace::_header() {
    QPointer<VisitWorkspace> self(this);
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("visitHeader"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    const QString status = js(visit, "status");
    const Json patient = _patient();

    QList<QWidget*> top;
    top << named(btn(QStringLiteral("Queue"),
                     [self] {
                         if (self && self->onClose)
                             self->onClose();
                     },
                     {.icon = QStringLiteral("go-previous")}),
                 QStringLiteral("workspaceQueue"));
    QList<QWidget*> who{bold(js(visit, "visitCode"), 20, QStringLiteral("headerVisitCode"))};
    if (!patient.empty())
        who << plain(pname(patient) + QStringLiteral(" · ") + js(patient, "patientCode"),
                     QStringLiteral("font-size:13px;"), QStringLiteral("headerPatient"));
    if (js(visit, "origin") == QLatin1String("VELMORA_NETWORK")) {
        QString line = QStringLiteral("Velmora Network patient");
        if (present(visit, "networkBookingReference"))
            line += QStringLiteral(" · Booking ") + js(visit, "networkBookingReference");
        who << plain(line, QStringLiteral("color:#7E22CE;font-size:12px;"),
                     QStringLiteral("headerNetwork"));
    }
    if (present(visit, "toSeeDoctorName"))
        who << plain(QStringLiteral("To See: ") + js(visit, "toSeeDoctorName"),
                     QStringLiteral("color:#1D4ED8;font-size:12px;"),
                     QStringLiteral("headerToSee"));
    top << column(who, 2);
    auto* badge = webBadge(visit_status::text(status), visit_status::colors(status));
    badge->setObjectName(QStringLiteral("headerStatus"));
    top << badge;
    top << named(
        btn(QStringLiteral("Correct Visit"),
            [self] {
                if (!self)
                    return;
                // The visit is read when the button is pressed, not when it was built, so the
                // dialog starts from the data the workspace holds at that moment.
                const Json& v = self->visit;
                QString day = js(v, "visitDate");
                // Keeps what stands before the T of an ISO date-time, as the field takes a date
                // only. A value that is already a plain date has no T and passes through
                // unchanged.
                day = day.section(QLatin1Char('T'), 0, 0);
                Json typeField = _cf("visitType", "Visit Type", "select",
                                     present(v, "visitType") ? jv(v, "visitType") : Json("OPD"));
                // Each option is a pair of the stored value and the text shown for it. A visit
                // without a type starts at OPD, set in the call above.
                typeField["options"] = Json::array(
                    {Json::array({"OPD", "OPD"}), Json::array({"EMERGENCY", "Emergency"}),
                     Json::array({"PHARMACY_ONLY", "Pharmacy Only"}),
                     Json::array({"LAB_ONLY", "Lab Only"}),
                     Json::array({"RADIOLOGY_ONLY", "Radiology Only"})});
                // The raw doctor name is preferred, and the displayed name stands in when it is
                // missing. Either way the correction is filed under toSeeDoctorNameRaw, so the
                // fallback only fills in the starting text.
                const Json doctor = present(v, "toSeeDoctorNameRaw") ? jv(v, "toSeeDoctorNameRaw")
                                                                     : jv(v, "toSeeDoctorName");
                Json fields = Json::array(
                    {_cf("visitDate", "Visit Date", "date", Json(day.toStdString())), typeField,
                     _cf("category", "Category / Dept", "text", jv(v, "category")),
                     _cf("toSeeDoctorNameRaw", "Doctor Name", "text", doctor),
                     _cf("toSeeDoctorSpecialty", "Specialty", "text",
                         jv(v, "toSeeDoctorSpecialty")),
                     _cf("notes", "Visit Notes", "textarea", jv(v, "notes"))});
                showRecordCorrection(self, self->api, QStringLiteral("visit"), js(v, "id"), fields,
                                     js(v, "id"), self->_patientId(), [self] {
                                         if (self)
                                             self->_load();
                                     });
            },
            {.icon = QStringLiteral("document-edit")}),
        QStringLiteral("correctVisit"));
    const bool noTriage = jl(jv(visit, "triageNotes")).isEmpty();
    // The missing triage is pointed out only from IN_CONSULT onwards, and at LAB_REQUESTED,
    // WAITING_BILLING and CLOSED. Earlier than that, including WAITING_DOCTOR, no badge is shown.
    if (noTriage && visit_status::isLate(status)) {
        auto* skipped = webBadge(QStringLiteral("Triage skipped"),
                                 BadgeOptions{Theme::surface, QColor(0xB4, 0x53, 0x09)});
        skipped->setObjectName(QStringLiteral("triageSkippedBadge"));
        top << skipped;
    }
    if (status == QLatin1String("CLOSED")) {
        QString done = QStringLiteral("Visit complete");
        if (present(visit, "closedAt"))
            done += QStringLiteral(" · ") + jd(jv(visit, "closedAt"), {.time = true});
        top << plain(done, QStringLiteral("color:#15803D;font-weight:600;"),
                     QStringLiteral("visitComplete"));
    } else {
        // One button for each move allowed from the current status: IN_CONSULT gives three,
        // REGISTERED one, and an unknown status none. The target is copied into the handler
        // because the loop variable is gone by the time of the click.
        for (const QString& next : visit_status::movesFrom(status))
            top << named(btn(visit_status::text(next),
                             [self, next] {
                                 if (self)
                                     self->_setStatus(next);
                             },
                             {.icon = QStringLiteral("go-next")}),
                         QStringLiteral("move_") + next);
    }
    // Asks for the visit's own patientId and does not accept the id of the embedded patient,
    // unlike _patientId().
    if (!_closed() && present(visit, "patientId"))
        top << named(btn(QStringLiteral("Admit Patient"),
                         [self] {
                             if (self)
                                 self->_admit();
                         },
                         {.color = QColor(0x7E, 0x22, 0xCE), .icon = QStringLiteral("bed")}),
                     QStringLiteral("admitPatient"));
    // This action and the deletion below depend on the role alone, so they are offered on closed
    // visits too.
    if (_canCorrect())
        top << named(btn(QStringLiteral("Correct Billing"),
                         [self] {
                             if (self)
                                 self->_correctBilling();
                         },
                         {.color = QColor(0xB4, 0x53, 0x09)}),
                     QStringLiteral("correctBilling"));
    if (_canDelete())
        top << named(btn(QStringLiteral("Delete Visit"),
                         [self] {
                             if (self)
                                 self->_deleteVisit();
                         },
                         {.danger = true}),
                     QStringLiteral("deleteVisit"));
    // Wraps: with every action shown the row is wider than a small window.
    v->addWidget(visit_ui::flow(top, 8));
    v->addWidget(_strip());

    if (!patient.empty()) {
        QList<QWidget*> items{bold(pname(patient), 14)};
        const QString sex = js(patient, "sex");
        if (!sex.isEmpty()) {
            // M and F have their own words; another value that is not empty reads "Other". An
            // empty sex gets no badge at all, because of the test above.
            const QString word = sex == QLatin1String("M")   ? QStringLiteral("Male")
                                 : sex == QLatin1String("F") ? QStringLiteral("Female")
                                                             : QStringLiteral("Other");
            auto* b = webBadge(word);
            b->setObjectName(QStringLiteral("sexBadge"));
            items << b;
        }
        if (present(patient, "dob"))
            items << plain(_age(jv(patient, "dob")) + QStringLiteral(" yrs"), {},
                           QStringLiteral("patientAge"));
        if (present(patient, "bloodGroup"))
            items << webBadge(js(patient, "bloodGroup"), Theme::red);
        if (present(patient, "allergies"))
            items << withIcon(QStringLiteral("warning"),
                              plain(js(patient, "allergies"), QStringLiteral("color:#DC2626;"),
                                    QStringLiteral("patientAllergies")),
                              QColor(0xDC, 0x26, 0x26), 14);
        auto* card = webCard(rowOf(items));
        card->setObjectName(QStringLiteral("patientCard"));
        v->addWidget(card);
    }
    // An inpatient visit keeps its quick actions after it is closed, so drugs and charges can
    // still be added to it. A closed visit that is not an inpatient one loses them.
    if (_isClinical() && (!_closed() || jv(visit, "isIPD") == Json(true))) {
        // Makes one click handler per kind of charge. The kind is copied into the inner lambda,
        // which outlives this function; capturing it by reference would leave the handler with a
        // dead string.
        auto charge = [self](const QString& kind) {
            return [self, kind] {
                if (self)
                    self->_addCharge(kind);
            };
        };
        auto* actions = rowOf(
            {named(btn(QStringLiteral("Prescribe Drug"),
                       [self] {
                           if (self)
                               self->_prescribe();
                       },
                       {.primary = true}),
                   QStringLiteral("quickPrescribe")),
             named(btn(QStringLiteral("Add Consumable"), charge(QStringLiteral("Consumable"))),
                   QStringLiteral("quickConsumable")),
             named(btn(QStringLiteral("Procedure"), charge(QStringLiteral("Procedure"))),
                   QStringLiteral("quickProcedure")),
             named(btn(QStringLiteral("Extra Charge"), charge(QStringLiteral("Extra Charge"))),
                   QStringLiteral("quickExtra"))});
        auto* card = webCard(column({grey(QStringLiteral("QUICK ACTIONS")), actions}));
        card->setObjectName(QStringLiteral("quickActions"));
        v->addWidget(card);
    }
    return w;
}

QCoro::Task<> VisitWorkspace::_setStatus(QString status) {
    QPointer<VisitWorkspace> self(this);
    // The target status is copied into the action because the request runs after this statement
    // has passed.
    Action move = [this, status]() -> QCoro::Task<> {
        co_await api.updateVisitStatus(visitId, status);
    };
    const bool ok = co_await run(std::move(move),
                                 QStringLiteral("Status updated to ") + visit_status::text(status));
    // The new status is not written into the local record. A full reload follows success, so the
    // badge, the strip and the next moves come from the service's answer. When run() reports false
    // nothing is reloaded and the old status stays on screen.
    if (ok && self)
        co_await self->_load();
}

QCoro::Task<> VisitWorkspace::_deleteVisit() {
    QPointer<VisitWorkspace> self(this);
    // One controller is shared by the input, the test for the confirm button and the request body.
    // It has no parent widget, so the shared pointer keeps it alive until the last of these lets
    // go of it.
    auto reason = std::make_shared<TextController>();
    // Both texts are copied into the dialog's builder, so a redraw of the warning does not read
    // the visit again and keeps naming the one the dialog was opened for.
    const QString code = js(visit, "visitCode"), who = pname(_patient());
    DialogBuilder build = [code, who, reason](std::function<void()> redraw) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(plain(QStringLiteral("This will permanently delete ") + code +
                               QStringLiteral(" for ") + who +
                               QStringLiteral(" and all associated clinical data — triage, doctor "
                                              "notes, lab orders, radiology orders, prescriptions, "
                                              "and any unpaid invoices. This action cannot be "
                                              "undone."),
                           {}, QStringLiteral("deleteWarning")));
        v->addWidget(plain(QStringLiteral("Note: Visits with recorded payments cannot be deleted. "
                                          "Void the payments first."),
                           QStringLiteral("color:#C2410C;")));
        v->addWidget(lbl(QStringLiteral("Reason for deletion *")));
        // Each change of the text calls redraw, so that the enabled test below is evaluated again
        // while the reason is being typed.
        auto* input =
            tf(*reason, {.hint = QStringLiteral("Explain why this visit is being deleted…"),
                         .lines = 3,
                         .onChanged = [redraw](QString) { redraw(); }});
        input->setObjectName(QStringLiteral("deleteReason"));
        v->addWidget(input);
        return box;
    };
    Action confirm = [this, reason]() -> QCoro::Task<> {
        const Json body = {{"reason", reason->text().trimmed().toStdString()}};
        co_await call(QStringLiteral("DELETE"),
                      QStringLiteral("/api/visits/") + pathSegment(visitId), body);
    };
    DialogOptions options;
    options.destructive = true;
    options.titleColor = Theme::danger;
    // Uses the same trimmed text that the request sends, so a reason of blanks alone cannot be
    // confirmed.
    options.enabled = [reason] { return !reason->text().trimmed().isEmpty(); };
    const bool done =
        co_await dialog(QStringLiteral("Delete Visit"), std::move(build),
                        QStringLiteral("Yes, Delete Visit"), std::move(confirm), options);
    // A cancelled dialog ends here with nothing changed, and the workspace stays open.
    if (!done || !self)
        co_return;
    // There is no reload after a deletion, since the visit no longer exists; the workspace closes
    // instead. onClose comes last because it may take the workspace down with it.
    self->toast(QStringLiteral("Visit deleted"));
    if (self->onClose)
        self->onClose();
}

// ---- Summary ----

QWidget* VisitWorkspace::_summary() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("summaryTab"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    const Json p = _patient();
    QWidget* patientBody = nullptr;
    if (p.empty()) {
        patientBody = grey(QStringLiteral("No patient data"), QStringLiteral("noPatientData"));
    } else {
        QString name = pname(p);
        if (present(p, "otherName"))
            name += QStringLiteral(" (") + js(p, "otherName") + QStringLiteral(")");
        QString dob;
        if (present(p, "dob"))
            dob = jd(jv(p, "dob")) + QStringLiteral(" (") + _age(jv(p, "dob")) +
                  QStringLiteral(" yrs)");
        // labelled() shows a dash for an empty value, so these lines are present for every patient
        // and a gap in the record is visible. The insurance box below differs: it is added only
        // when an insurer is named.
        QList<QWidget*> lines{
            labelled(QStringLiteral("Name"), name.trimmed(), QStringLiteral("sumName")),
            labelled(QStringLiteral("Code"), js(p, "patientCode")),
            labelled(QStringLiteral("Sex"), js(p, "sex")),
            labelled(QStringLiteral("DOB"), dob),
            labelled(QStringLiteral("Phone"), js(p, "phone")),
            labelled(QStringLiteral("Email"), js(p, "email")),
            labelled(QStringLiteral("Marital Status"), js(p, "maritalStatus")),
            labelled(QStringLiteral("Occupation"), js(p, "occupation")),
            labelled(QStringLiteral("Birth Place"), js(p, "birthPlace")),
            labelled(QStringLiteral("Country"), js(p, "country")),
            labelled(QStringLiteral("Bill Mode"), js(p, "defaultBillMode")),
            labelled(QStringLiteral("Balance"),
                     QStringLiteral("UGX ") + jfmt(jn(jv(p, "accountBalance"))),
                     QStringLiteral("sumBalance"))};
        if (present(p, "insuranceName"))
            lines << framed(
                column({plain(QStringLiteral("Insurance: ") + js(p, "insuranceName")),
                        plain(QStringLiteral("Card: ") + dash(js(p, "insuranceCardNo")) +
                              QStringLiteral(" · Member: ") + dash(js(p, "insuranceMainMember")))}),
                QStringLiteral("#F0FDF4"), QStringLiteral("#86EFAC"),
                QStringLiteral("sumInsurance"));
        patientBody = column(lines, 2);
    }
    auto* patientCard =
        _card(QStringLiteral("Patient Info"), patientBody, nullptr, QStringLiteral("patientInfo"));
    // Both cards get the same fixed width, so they stand side by side as equal columns whatever
    // the length of their values.
    patientCard->setFixedWidth(460);

    const QString status = js(visit, "status");
    auto* codeBox = framed(
        rowOf({column({grey(QStringLiteral("VISIT CODE")), bold(js(visit, "visitCode"), 15)}),
               nullptr}),
        QStringLiteral("#F8FAFC"), QStringLiteral("#E2E8F0"), QStringLiteral("sumCodeBox"));
    // Reaches the row through the layouts: framed() puts its content in as the first item, and
    // that content is a rowOf() with a horizontal layout. The unchecked cast depends on both. The
    // badge lands behind the row's stretch, at the right edge of the box.
    static_cast<QHBoxLayout*>(codeBox->layout()->itemAt(0)->widget()->layout())
        ->addWidget(webBadge(visit_status::text(status), visit_status::colors(status)));
    QString service = dash(js(visit, "toSeeServiceName"));
    // A fee of zero adds nothing to the service name. A fee without a service name is still shown,
    // after the dash.
    if (jn(jv(visit, "toSeeServiceFee")) > 0)
        service += QStringLiteral(" · UGX ") + jfmt(jn(jv(visit, "toSeeServiceFee")));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#E2E8F0;"));
    // Several values can stand under two keys, and the first that is present is shown: visitDate
    // before createdAt, departmentName before department, toSeeDoctorName before providerName.
    QList<QWidget*> info{
        codeBox,
        labelled(QStringLiteral("Visit Type"), visitTypeWord(js(visit, "visitType")),
                 QStringLiteral("sumType")),
        labelled(QStringLiteral("Category"), js(visit, "consultationType")),
        labelled(
            QStringLiteral("Date & Time"),
            present(visit, "visitDate") || present(visit, "createdAt")
                ? jd(present(visit, "visitDate") ? jv(visit, "visitDate") : jv(visit, "createdAt"),
                     {.time = true})
                : QString()),
        divider,
        labelled(QStringLiteral("Department"), present(visit, "departmentName")
                                                   ? js(visit, "departmentName")
                                                   : js(visit, "department")),
        labelled(QStringLiteral("Doctor / Provider"), present(visit, "toSeeDoctorName")
                                                          ? js(visit, "toSeeDoctorName")
                                                          : js(visit, "providerName")),
        labelled(QStringLiteral("Specialty"), js(visit, "toSeeDoctorSpecialty")),
        labelled(QStringLiteral("Service"), service, QStringLiteral("sumService"))};
    // contains() asks only whether the key is there. A record that has the key with a null value
    // still gets the line, here and for the closing time, while a record without the key gets
    // none.
    if (visit.contains("siteName"))
        info << labelled(QStringLiteral("Site"), js(visit, "siteName"));
    if (visit.contains("closedAt"))
        info << labelled(QStringLiteral("Closed"), jd(jv(visit, "closedAt"), {.time = true}),
                         QStringLiteral("sumClosed"));
    auto* visitCard =
        _card(QStringLiteral("Visit Info"), column(info, 2), nullptr, QStringLiteral("visitInfo"));
    visitCard->setFixedWidth(460);
    v->addWidget(rowOf({patientCard, visitCard}));

    const JsonList triage = jl(jv(visit, "triageNotes"));
    // The last entry is taken as the latest, here and for the doctor notes below, so both cards
    // depend on the service listing the oldest first.
    if (!triage.isEmpty())
        v->addWidget(_card(QStringLiteral("Latest Triage"), _vitals(triage.last()), nullptr,
                           QStringLiteral("latestTriage")));
    const JsonList notes = jl(jv(visit, "doctorNotes"));
    const bool ipd = jv(visit, "isIPD") == Json(true);
    // This condition and the one for the closed summary below are exact opposites on status and
    // inpatient flag. A visit gets either the short latest note or the full read-only summary, not
    // both; an inpatient visit keeps the short form even when closed.
    if (!notes.isEmpty() && (!_closed() || ipd)) {
        const Json& n = notes.last();
        v->addWidget(_card(QStringLiteral("Latest Doctor Note"),
                           column({labelled(QStringLiteral("Complaints"), js(n, "complaints")),
                                   labelled(QStringLiteral("Assessment"), js(n, "assessment")),
                                   labelled(QStringLiteral("Plan"), js(n, "plan"))},
                                  2),
                           nullptr, QStringLiteral("latestNote")));
    }
    if (_closed() && !ipd)
        v->addWidget(_closedSummary());
    return w;
}

QWidget* VisitWorkspace::_closedSummary() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("closedSummary"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    const JsonList notes = jl(jv(visit, "doctorNotes"));
    // A visit without a doctor note gets an empty record. Both the correction button and the notes
    // card are then skipped, while the lists of diagnoses, orders, dispensed medicines and
    // invoices are still drawn.
    const Json last = notes.isEmpty() ? Json::object() : notes.last();
    const Json data = jm(jv(last, "clinicalDataJson"));
    // The correction covers the three texts stored on the note itself. The values from
    // clinicalDataJson are shown below but are not part of it.
    if (present(last, "id"))
        v->addWidget(rowOf(
            {nullptr,
             corr(QStringLiteral("clinical_note"), jv(last, "id"),
                  Json::array({_cf("complaints", "Presenting Complaint", "textarea",
                                   jv(last, "complaints")),
                               _cf("assessment", "Provisional Diagnosis / Assessment", "textarea",
                                   jv(last, "assessment")),
                               _cf("plan", "Treatment Plan", "textarea", jv(last, "plan"))}))},
            false));
    if (!last.empty()) {
        // Builds one titled column. The list is taken by value, so the heading is put in front of
        // a copy and the caller's list is unchanged. The fixed width keeps the three columns
        // equal.
        auto titled = [&](const QString& title, QList<QWidget*> fields) {
            fields.prepend(bold(title, 13));
            auto* c = column(fields, 4);
            c->setFixedWidth(280);
            return static_cast<QWidget*>(c);
        };
        QList<QWidget*> history{
            _field(QStringLiteral("Presenting Complaint"), jv(last, "complaints"))};
        for (const QStringList& f : generalNoteFields().mid(1))
            history << _field(f[0], jv(data, f[1].toStdString()));
        QList<QWidget*> exam;
        for (const QStringList& f : examinationFields())
            exam << _field(f[0], jv(data, f[1].toStdString()));
        // Written out one by one and not looped over assessmentPlanFields(), because the first two
        // values come from clinicalDataJson and the last two from the note.
        QList<QWidget*> plan{
            _field(QStringLiteral("PV / PR"), jv(data, "pvPr")),
            _field(QStringLiteral("Psychological Status"), jv(data, "psychologicalStatus")),
            _field(QStringLiteral("Provisional Diagnosis"), jv(last, "assessment")),
            _field(QStringLiteral("Treatment Plan"), jv(last, "plan"))};
        v->addWidget(_card(QStringLiteral("Clinical Notes — read only"),
                           rowOf({titled(QStringLiteral("History"), history),
                                  titled(QStringLiteral("Physical Examination"), exam),
                                  titled(QStringLiteral("Assessment & Plan"), plan)}),
                           nullptr, QStringLiteral("closedNotes")));
    }
    // An empty list draws no card, so the summary shows just the sections that have content.
    auto listCard = [&](const QString& title, const QStringList& lines, const QString& name) {
        if (lines.isEmpty())
            return;
        QList<QWidget*> labels;
        for (const QString& l : lines)
            labels << plain(l, QStringLiteral("font-size:13px;"));
        // The count is filled in only where the title has a place for it. The invoice card's title
        // has none, and QString::arg() without a placeholder prints a warning at run time.
        const QString heading =
            title.contains(QLatin1String("%1")) ? title.arg(lines.size()) : title;
        v->addWidget(_card(heading, column(labels, 2), nullptr, name));
    };
    QStringList dx, lab, disp, inv;
    for (const Json& d : jl(jv(visit, "diagnoses")))
        dx << (present(d, "icdCode") ? js(d, "icdCode") + QStringLiteral(" · ") : QString()) +
                  js(d, "description");
    for (const Json& o : jl(jv(visit, "labOrders"))) {
        // A test's own name is preferred, then the name of its panel, then a general word, so no
        // order is listed without a name.
        const QString name = present(o, "testName")    ? js(o, "testName")
                             : present(o, "panelName") ? js(o, "panelName")
                                                       : QStringLiteral("Lab Test");
        lab << name + QStringLiteral(" — ") + js(o, "status");
    }
    // One line per medicine a dispensation handed over.
    for (const Json& d : jl(jv(visit, "dispensations")))
        for (const Json& l : jl(jv(d, "lines")))
            disp << js(l, "name") + QStringLiteral(" × ") + js(l, "qty");
    // An invoice can carry its number as invoiceNo or invoiceNumber and its amount as total or
    // totalAmount. Each is chosen separately, so a record that mixes the two forms still shows
    // both values.
    for (const Json& i : jl(jv(visit, "invoices")))
        inv << (present(i, "invoiceNo") ? js(i, "invoiceNo") : js(i, "invoiceNumber")) +
                   QStringLiteral(" — UGX ") +
                   jfmt(jn(present(i, "total") ? jv(i, "total") : jv(i, "totalAmount"))) +
                   QStringLiteral(" — ") + statusWord(js(i, "status"));
    listCard(QStringLiteral("Diagnoses (%1)"), dx, QStringLiteral("closedDx"));
    listCard(QStringLiteral("Lab Orders (%1)"), lab, QStringLiteral("closedLab"));
    listCard(QStringLiteral("Dispensed (%1)"), disp, QStringLiteral("closedDispensed"));
    if (!inv.isEmpty())
        listCard(QStringLiteral("Invoice"), inv, QStringLiteral("closedInvoice"));
    return w;
}

// ---- History ----

QWidget* VisitWorkspace::_historyTab() {
    QPointer<VisitWorkspace> self(this);
    // Visits without a visitDate are shown by the time they were created. The current visit and
    // the earlier ones go through the same choice, so their lines can be compared.
    auto dateOf = [](const Json& r) {
        return jd(present(r, "visitDate") ? jv(r, "visitDate") : jv(r, "createdAt"),
                  {.time = true});
    };
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    auto* current = framed(rowOf({plain(dateOf(visit)),
                                  webBadge(visit_status::text(js(visit, "status")),
                                           visit_status::colors(js(visit, "status"))),
                                  plain(visitTypeWord(js(visit, "visitType"))),
                                  bold(QStringLiteral("Current visit"), 13), nullptr}),
                           QStringLiteral("#EFF6FF"), QStringLiteral("#BFDBFE"),
                           QStringLiteral("currentVisitLine"));
    // Goes through the frame's layout to its first item, which is the rowOf() row, and adds the
    // text behind the row's stretch. The unchecked cast holds only while framed() and rowOf() are
    // built that way.
    static_cast<QHBoxLayout*>(current->layout()->itemAt(0)->widget()->layout())
        ->addWidget(grey(QStringLiteral("Open above ↑")));
    v->addWidget(current);
    if (history.isEmpty())
        v->addWidget(grey(QStringLiteral("No prior visits — this is the patient's first visit."),
                          QStringLiteral("firstVisit")));
    // Removes a leading "Dr" or "Dr." in upper or lower case, so that the "Dr. " put in front
    // below is not doubled. White space must follow, so a name that merely begins with these
    // letters stays whole. Being static, the pattern is built once.
    static const QRegularExpression title(QStringLiteral("^Dr\\.?\\s+"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (int i = 0; i < history.size(); ++i) {
        const Json r = history[i];
        QStringList parts;
        // The doctor who saw the patient comes first. Only when none is recorded is the requested
        // doctor shown, marked with an arrow in place of the title.
        if (present(r, "seenByDoctorName"))
            parts << QStringLiteral("Dr. ") + js(r, "seenByDoctorName").remove(title);
        else if (present(r, "toSeeDoctorName"))
            parts << QStringLiteral("→ ") + js(r, "toSeeDoctorName");
        const Json& dx = jv(r, "primaryDx");
        if (dx.is_object())
            parts << (present(dx, "icdCode") ? js(dx, "icdCode") + QStringLiteral(" · ")
                                             : QString()) +
                         js(dx, "description");
        auto* line = rowOf({column({rowOf({plain(dateOf(r)),
                                           webBadge(visit_status::text(js(r, "status")),
                                                    visit_status::colors(js(r, "status"))),
                                           plain(visitTypeWord(js(r, "visitType")))}),
                                    grey(parts.join(QStringLiteral("   ")),
                                         QStringLiteral("historyDetail%1").arg(i))}),
                            nullptr, iconLabel(QStringLiteral("chevron_right"), 18, Theme::muted)},
                           false);
        auto* row = framed(line, QStringLiteral("white"), QStringLiteral("#E2E8F0"),
                           QStringLiteral("historyRow%1").arg(i));
        row->setCursor(Qt::PointingHandCursor);
        // The handler keeps its own copy of the record, because the history list can be replaced
        // by a reload while this row can still be clicked.
        onClick(row, [self, r] {
            if (self)
                self->_openPrev(r);
        });
        v->addWidget(row);
    }
    return _card(QStringLiteral("Visit History (%1 total)").arg(history.size() + 1), body, nullptr,
                 QStringLiteral("historyCard"));
}

QCoro::Task<> VisitWorkspace::_openPrev(Json record) {
    QPointer<VisitWorkspace> self(this);
    const QString id = jsonText(jv(record, "id"));
    // The lists of the earlier visit are requested together and awaited afterwards, as in
    // _loadExtras. They are local to this call, so the lists of the current visit are not touched.
    auto rxTask = _safe(QStringLiteral("/api/prescription-items?visit_id=") + queryValue(id));
    auto labTask =
        _safe(QStringLiteral("/api/visits/") + pathSegment(id) + QStringLiteral("/lab-orders"));
    auto radTask = _safe(QStringLiteral("/api/radiology-orders?visit_id=") + queryValue(id));
    const JsonList rx = co_await std::move(rxTask);
    const JsonList lab = co_await std::move(labTask);
    const JsonList rad = co_await std::move(radTask);
    if (!self)
        co_return;
    // The full record is needed for its doctor notes, which the dialog reads from here. If the
    // request fails the dialog still opens: the note is then empty and the first tab falls back to
    // the notes in the history record.
    Json full = Json::object();
    try {
        full =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/visits/") + pathSegment(id));
    } catch (...) {
        full = Json::object();
    }
    if (!self || !isMounted(this))
        co_return;
    const JsonList notes = jl(jv(full, "doctorNotes"));
    const Json note = notes.isEmpty() ? Json::object() : notes.last();
    const Json data = jm(jv(note, "clinicalDataJson"));
    // The chosen tab is held outside the drawing function, because each redraw destroys the tab
    // strip. The shared pointer lets the strip's handler write it and the next redraw read it.
    auto selected = std::make_shared<int>(0);

    // The dialog belongs to the window, not to the workspace. It is held by a QPointer because the
    // window can destroy it while this coroutine is waiting for it to close.
    QPointer<QDialog> box = new QDialog(window());
    box->setObjectName(QStringLiteral("previousVisitDialog"));
    box->setWindowTitle(
        (present(record, "visitCode") ? js(record, "visitCode") : QStringLiteral("Visit")) +
        QStringLiteral(" — ") +
        jd(present(record, "visitDate") ? jv(record, "visitDate") : jv(record, "createdAt")));
    auto* layout = new QVBoxLayout(box);
    auto* title = bold(box->windowTitle(), 18, QStringLiteral("dialogTitle"));
    layout->addWidget(title);
    auto* holder = new QWidget;
    auto* hv = new QVBoxLayout(holder);
    hv->setContentsMargins(0, 0, 0, 0);
    // The fixed size keeps the dialog from changing its shape between a tab with one line and a
    // tab with many; longer content scrolls inside.
    holder->setFixedSize(640, 420);
    layout->addWidget(holder);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("previousClose"));
    QObject::connect(close, &QPushButton::clicked, box.data(), &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);

    // The drawing function clears the holder and builds the tab strip and the chosen page from the
    // lists it captured. Changing the tab calls it again and sends no request.
    auto draw = std::make_shared<std::function<void()>>();
    *draw = [=, this]() {
        clearLayout(hv);
        const QStringList labels{QStringLiteral("Clinical Notes"),
                                 QStringLiteral("Prescriptions (%1)").arg(rx.size()),
                                 QStringLiteral("Lab Tests (%1)").arg(lab.size()),
                                 QStringLiteral("Scans / Imaging (%1)").arg(rad.size())};
        std::weak_ptr<std::function<void()>> again = draw;
        hv->addWidget(webTabs(labels, *selected, [selected, again](int i) {
            *selected = i;
            if (auto d = again.lock())
                (*d)();
        }));
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("previousContent"));
        auto* cv = new QVBoxLayout(content);
        auto line = [](const QString& t, bool strong = false) {
            return plain(t, strong ? QStringLiteral("font-weight:600;font-size:13px;")
                                   : QStringLiteral("font-size:13px;"));
        };
        if (*selected == 0) {
            // There are three cases: a doctor note is shown field by field, a visit without one
            // shows the free notes of its history record, and a visit with neither shows a
            // message. A doctor note takes precedence, so free notes beside it are not shown.
            if (note.empty() && !present(record, "notes")) {
                cv->addWidget(grey(QStringLiteral("No doctor note recorded for this visit.")));
            } else if (note.empty()) {
                cv->addWidget(bold(QStringLiteral("Imported Clinical Notes"), 13));
                cv->addWidget(line(js(record, "notes")));
            } else {
                cv->addWidget(
                    _field(QStringLiteral("Presenting Complaint"), jv(note, "complaints")));
                for (const QStringList& f : generalNoteFields().mid(1))
                    cv->addWidget(_field(f[0], jv(data, f[1].toStdString())));
                for (const QStringList& f : examinationFields())
                    cv->addWidget(_field(f[0], jv(data, f[1].toStdString())));
                cv->addWidget(
                    _field(QStringLiteral("Provisional Diagnosis"), jv(note, "assessment")));
                cv->addWidget(_field(QStringLiteral("Treatment Plan"), jv(note, "plan")));
            }
        } else if (*selected == 1) {
            if (rx.isEmpty())
                cv->addWidget(grey(QStringLiteral("No prescriptions recorded for this visit.")));
            for (const Json& i : rx) {
                QString t = present(i, "drugName")   ? js(i, "drugName")
                            : present(i, "itemName") ? js(i, "itemName")
                                                     : QStringLiteral("Unknown drug");
                // Parts that are missing are skipped together with their separator. With a dosage
                // of "1 tab", no frequency and a duration of "5 days", the line gets " · 1 tab · 5
                // days".
                for (const char* k : {"dosage", "frequency", "duration"})
                    if (present(i, k))
                        t += QStringLiteral(" · ") + js(i, k);
                // An item without a status is shown as PENDING; the lab and radiology pages use
                // the same default.
                t += QStringLiteral("   Qty: ") + js(i, "quantity") + QStringLiteral("   ") +
                     (present(i, "status") ? js(i, "status") : QStringLiteral("PENDING"));
                cv->addWidget(line(t));
            }
        } else if (*selected == 2) {
            if (lab.isEmpty())
                cv->addWidget(grey(QStringLiteral("No lab tests ordered for this visit.")));
            for (const Json& o : lab) {
                const QString name = present(o, "testName")    ? js(o, "testName")
                                     : present(o, "panelName") ? js(o, "panelName")
                                                               : QStringLiteral("Lab Test");
                cv->addWidget(line(name + QStringLiteral(" — ") +
                                       statusWord(present(o, "status") ? js(o, "status")
                                                                       : QStringLiteral("PENDING")),
                                   true));
                // An order whose results are not a list shows its heading line alone, which is the
                // state of an order without results yet.
                if (jv(o, "results").is_array())
                    for (const Json& r : jl(jv(o, "results"))) {
                        // The value is turned into its display word first, and that word is also
                        // what labFlagWord() receives with the flag. A result reads as name, value
                        // and unit, followed by the range in round and the flag in square brackets
                        // where they are present.
                        const QString value = labAnswerWord(js(r, "value"));
                        QString t = js(r, "parameterName") + QStringLiteral(": ") + value +
                                    QStringLiteral(" ") + js(r, "unit");
                        if (present(r, "referenceRange"))
                            t += QStringLiteral(" (") + js(r, "referenceRange") +
                                 QStringLiteral(")");
                        if (present(r, "flag"))
                            t += QStringLiteral(" [") + labFlagWord(value, js(r, "flag")) +
                                 QStringLiteral("]");
                        cv->addWidget(grey(t));
                    }
            }
        } else {
            if (rad.isEmpty())
                cv->addWidget(grey(QStringLiteral("No scans / imaging ordered for this visit.")));
            for (const Json& o : rad) {
                // The study type is preferred, then the exam name, then a general word, in the
                // same manner as the names on the other pages.
                QString t = present(o, "studyType")  ? js(o, "studyType")
                            : present(o, "examName") ? js(o, "examName")
                                                     : QStringLiteral("Imaging study");
                if (present(o, "bodyPart"))
                    t += QStringLiteral(" · ") + js(o, "bodyPart");
                t += QStringLiteral(" — ") +
                     (present(o, "status") ? js(o, "status") : QStringLiteral("PENDING"));
                cv->addWidget(line(t, true));
                if (present(o, "clinicalIndication"))
                    cv->addWidget(
                        line(QStringLiteral("Indication: ") + js(o, "clinicalIndication")));
                if (present(o, "findings"))
                    cv->addWidget(line(QStringLiteral("Report: ") + js(o, "findings")));
            }
        }
        // Takes up the free height, so a short page keeps its lines at the top instead of
        // spreading them out.
        cv->addStretch();
        // The content is handed over once it has its layout and its lines; QScrollArea expects the
        // layout to be set before setWidget().
        scroll->setWidget(content);
        hv->addWidget(scroll);
    };
    (*draw)();
    // open() returns at once, unlike exec(), so no nested event loop runs; the coroutine waits on
    // the next line until the dialog is closed.
    box->open();
    co_await waitForDialog(box);
    // Closing a dialog only hides it, and its parent is the window, so without this each earlier
    // visit looked at would leave a hidden dialog behind. The test covers a dialog that is already
    // gone.
    if (box)
        box->deleteLater();
}
