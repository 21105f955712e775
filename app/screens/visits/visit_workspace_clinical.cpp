// The clinical tabs of the visit workspace: triage and vitals, the doctor's note with its
// templates, diagnoses and prescriptions.
#include "screens/visits/visit_workspace.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/roles.h"
#include "kit/words.h"
#include "screens/visits/visit_status.h"
#include "screens/visits/visit_ui.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

using visit_ui::grey;
using visit_ui::line;
using visit_ui::named;
using visit_ui::plain;
using visit_ui::present;

// Makes a plain widget with a zero-margin vertical layout, hands the widget back through the
// reference and returns the layout. Callers add children to the returned layout but place the
// widget itself in a parent, and tests of state such as _matchesBox->layout() rely on this layout
// being the widget's own. Whatever pointer w held before is overwritten, not deleted.
QVBoxLayout* column(QWidget*& w, const QString& name) {
    w = new QWidget;
    w->setObjectName(name);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    return v;
}
// Keys of the note that live inside clinicalDataJson, in the order of the form.
QStringList clinicalDataKeys() {
    // Complaints, assessment and plan are left out because _saveNote sends them as fields of the
    // note itself. Every other key of the three form tables and of the extra fields is collected,
    // so a field added to one of those tables is saved without a change here.
    QStringList keys;
    for (const auto* table :
         {&VisitWorkspace::generalNoteFields(), &VisitWorkspace::examinationFields(),
          &VisitWorkspace::assessmentPlanFields()})
        for (const QStringList& f : *table)
            if (f[1] != QLatin1String("complaints") && f[1] != QLatin1String("assessment") &&
                f[1] != QLatin1String("plan"))
                keys << f[1];
    // The extra fields come from the paediatric and gynaecological side of visit_fields and are
    // appended without a filter, as none of the three top-level keys is looked for in them.
    for (const QStringList& f : visit_fields::allClinicalExtraFields())
        keys << f[1];
    return keys;
}
// Unreadable text counts as 0 rather than as an error: " 62 " gives 62, while an empty box or "62
// kg" gives 0. bmi() turns such a 0 into "no figure", so half-typed input never reaches a
// division.
double number(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

} // namespace

// ---- Triage ----

std::optional<double> VisitWorkspace::bmi(double w, double h) {
    // Weight is in kilograms and height in centimetres. Zero and negative values give no result,
    // which also keeps the division below from running on a zero height.
    if (w <= 0 || h <= 0)
        return std::nullopt;
    // Height is turned into metres first. With 62 kg and 170 cm this is 62 / (1.7 * 1.7), about
    // 21.45.
    return w / ((h / 100) * (h / 100));
}

// Each limit belongs to the band above it: 18.5 is Normal, 25 is Overweight and 30 is Obese. The
// checks run from the lowest limit up, so their order matters.
QString VisitWorkspace::bmiBand(double b) {
    if (b < 18.5)
        return QStringLiteral("Underweight");
    if (b < 25)
        return QStringLiteral("Normal");
    if (b < 30)
        return QStringLiteral("Overweight");
    return QStringLiteral("Obese");
}

// Square root by Newton's method: each step averages x with v / x. For 4 the values run 4, 2.5,
// 2.05, 2.0006 and close in on 2. It is meant for zero or positive input; the callers reach it
// only after bmi() has accepted weight and height, so the product is positive.
double VisitWorkspace::_sqrt(double v) {
    double x = v;
    // The x != 0 test makes an input of 0 return 0 at once instead of dividing 0 by 0. Thirty
    // steps are a fixed ceiling, there is no test for having converged.
    for (int steps = 0; steps < 30 && x != 0; ++steps)
        x = (x + v / x) / 2;
    return x;
}

// Recomputes the line under the vitals form from the text now in the weight and height
// controllers. It runs on each edit of a vital sign and once at the end of _triage, because a
// freshly built form has had no edit yet.
void VisitWorkspace::_updateBmiLine() {
    // The label exists only after _triage has built the form, so a call before that has nothing to
    // write to.
    if (!_bmiLine)
        return;
    const double w = number(vitalControllers.value("weight")->text());
    const double h = number(vitalControllers.value("height")->text());
    const auto b = bmi(w, h);
    // An empty line shows nothing: there is no figure without weight and height.
    _bmiLine->setText(
        !b ? QString()
           : QStringLiteral("BMI: ") + QString::number(*b, 'f', 1) + QStringLiteral(" kg/m² — ") +
                 bmiBand(*b) + QStringLiteral("    BSA: ") +
                 QString::number(_sqrt(h * w / 3600), 'f', 2) + QStringLiteral(" m²"));
}

// Read-only view of one triage note: a grid of the recorded vital signs and, below it, the nurse's
// notes if there are any. _triage puts it inside the card of that note.
QWidget* VisitWorkspace::_vitals(const Json& note) {
    QWidget* w = nullptr;
    auto* v = column(w, QStringLiteral("vitals"));
    const Json vitals = jm(jv(note, "vitalsJson"));
    auto* grid = new QWidget;
    auto* flow = new QGridLayout(grid);
    flow->setContentsMargins(0, 0, 0, 0);
    int n = 0;
    for (const auto& [key, value] : vitals.items()) {
        const QString text = jsonText(value);
        // Blank entries are skipped before the counter moves on. _saveTriage sends a key for every
        // vital sign, filled in or not, so without this test the grid would show labels with no
        // value.
        if (value.is_null() || text.isEmpty())
            continue;
        const QString k = QString::fromStdString(key);
        // A key with no entry in vitalLabels is still shown, with the key itself as its label and
        // no unit. That way a vital sign this table does not know is not lost from view.
        const QStringList look = vitalLabels().value(k, {k, QString()});
        // "150/95 mmHg", "62 kg"; "37.2°C", "98%" and "14/15" stay joined.
        const QString unit = look.value(1);
        // Only a unit that begins with a letter is set off by a space, which is why the empty-unit
        // test has to come first: at(0) needs at least one character.
        const bool spaced = !unit.isEmpty() && unit.at(0).isLetter();
        auto* item =
            line({grey(look[0] + QStringLiteral(": ")),
                  plain(text + (spaced ? QStringLiteral(" ") : QString()) + unit,
                        QStringLiteral("font-weight:700;"), QStringLiteral("vital_") + k)});
        // Four items to a row, counted over the items shown: the sixth one has n = 5 and lands in
        // row 1, column 1.
        flow->addWidget(item, n / 4, n % 4);
        ++n;
    }
    v->addWidget(grid);
    if (present(note, "notes"))
        v->addWidget(plain(QStringLiteral("Notes: ") + js(note, "notes"), {},
                           QStringLiteral("triageNotesText")));
    return w;
}

// Builds the triage tab: a banner if triage was skipped, one card per stored note, and the entry
// form when there is something to record or edit. The form writes into the member controllers, so
// what was typed survives a rebuild, and _saveTriage reads it from there.
QWidget* VisitWorkspace::_triage() {
    // Handlers below hold this guarded pointer and test it first, since QPointer turns null when
    // the workspace widget is destroyed.
    QPointer<VisitWorkspace> self(this);
    QWidget* w = nullptr;
    auto* v = column(w, QStringLiteral("triageTab"));
    const JsonList notes = jl(jv(visit, "triageNotes"));
    // An empty list alone does not mean triage was skipped, since the patient may still be waiting
    // for it. The banner needs the visit's status to count as late as well.
    if (notes.isEmpty() && visit_status::isLate(js(visit, "status")))
        v->addWidget(plain(QStringLiteral("Triage skipped — This patient went directly to the "
                                          "doctor without a nurse triage assessment."),
                           QStringLiteral("background:#FEF3C7;color:#B45309;padding:8px;"
                                          "border-radius:6px;"),
                           QStringLiteral("triageSkippedBanner")));
    for (int i = 0; i < notes.size(); ++i) {
        const Json note = notes[i];
        const Json vitals = jm(jv(note, "vitalsJson"));
        // A note whose vitalsJson is empty is read as if the vital signs were fields of the note
        // itself, so the correction fields show values in either layout.
        const Json& chosen = vitals.empty() ? note : vitals;
        auto pick = [&](const char* key) { return jv(chosen, key); };
        // Weight gets a second look: if vitalsJson is filled but has no weight, the one stored on
        // the note is used.
        const Json weight =
            jv(chosen, "weight").is_null() ? jv(note, "weight") : jv(chosen, "weight");
        // Each entry gives the correction dialog a key, a label, an input type and the present
        // value. The whole array goes to corr() together with the note's id.
        Json fields = Json::array(
            {_cf("bloodPressure", "Blood Pressure (mmHg)", "text", pick("bloodPressure")),
             _cf("temperature", "Temperature (°C)", "number", pick("temperature")),
             _cf("pulse", "Pulse (bpm)", "number", pick("pulse")),
             _cf("respiratoryRate", "Respiratory Rate", "number", pick("respiratoryRate")),
             _cf("spO2", "SpO₂ (%)", "number", pick("spO2")),
             _cf("weight", "Weight (kg)", "number", weight),
             _cf("notes", "Triage Notes", "textarea", jv(note, "notes"))});
        QWidget* edit = nullptr;
        // Editing is offered for the latest note only, and not on a closed visit. On the other
        // cards edit stays null.
        if (i == notes.size() - 1 && !_closed())
            edit = named(btn(QStringLiteral("Edit"),
                             [self, note] {
                                 if (!self)
                                     return;
                                 // Setting the id is what switches the tab into edit mode: after
                                 // the rebuild the form appears, its title and buttons change, and
                                 // _saveTriage sends a PATCH to this note instead of a POST.
                                 self->editingTriageId = jsonText(jv(note, "id"));
                                 const Json vit = jm(jv(note, "vitalsJson"));
                                 // Every vital sign is overwritten, with an empty text where the
                                 // note has none. Otherwise a value left in a controller from
                                 // earlier input would be saved into this note.
                                 for (const QStringList& f : vitalSignFields()) {
                                     const Json& value = jv(vit, f[2].toStdString());
                                     self->vitalControllers.value(f[2])->setText(
                                         value.is_null() ? QString() : jsonText(value));
                                 }
                                 self->triageNoteController.setText(js(note, "notes"));
                                 // The rebuild comes last, so that the form is built with the id
                                 // and the loaded texts already in place.
                                 self->rebuild();
                             }),
                         QStringLiteral("editTriage"));
        QWidget* body = nullptr;
        auto* bv = column(body, QStringLiteral("triageBody%1").arg(i));
        bv->addWidget(line({plain(QStringLiteral("Triaged by ") + (present(note, "nurseName")
                                                                       ? js(note, "nurseName")
                                                                       : QStringLiteral("Nurse")),
                                  {}, QStringLiteral("triagedBy")),
                            nullptr, corr(QStringLiteral("triage"), jv(note, "id"), fields)}));
        bv->addWidget(_vitals(note));
        v->addWidget(_card(QStringLiteral("Triage #%1 — ").arg(i + 1) +
                               jd(jv(note, "createdAt"), {.time = true}),
                           body, edit, QStringLiteral("triageCard%1").arg(i)));
    }
    // A visit without notes opens with the form ready for the first one. Once a note exists, the
    // form appears only through the Edit button above.
    if (!_closed() && (notes.isEmpty() || editingTriageId)) {
        QWidget* form = nullptr;
        auto* fv = column(form, QStringLiteral("triageForm"));
        auto* grid = new QWidget;
        auto* g = new QGridLayout(grid);
        g->setContentsMargins(0, 0, 0, 0);
        int n = 0;
        for (const QStringList& f : vitalSignFields()) {
            // Blood pressure is the one vital sign taken as text, because "120/80" is not a
            // number. It also is the only one with a hint.
            const bool isBp = f[2] == QLatin1String("bloodPressure");
            // The input works on the shared controller rather than on a copy of its text. Every
            // field triggers the BMI update, although only weight and height change its result.
            auto* input = tf(*vitalControllers.value(f[2]),
                             {.hint = isBp ? QStringLiteral("120/80") : QString(),
                              .number = !isBp,
                              .onChanged = [self](QString) {
                                  if (self)
                                      self->_updateBmiLine();
                              }});
            input->setObjectName(QStringLiteral("vitalInput_") + f[2]);
            QWidget* cellBox = nullptr;
            auto* cv = column(cellBox, QString());
            cv->addWidget(lbl(f[0]));
            cv->addWidget(line({input, grey(f[1])}));
            // Three cells to a row: the seventh field has n = 6 and starts row 2.
            g->addWidget(cellBox, n / 3, n % 3);
            ++n;
        }
        fv->addWidget(grid);
        auto* result = plain(QString(), QStringLiteral("color:#1D4ED8;font-weight:600;"),
                             QStringLiteral("bmiLine"));
        // Each build of the form makes a new label, so the member is pointed at it again here.
        // This must happen before _updateBmiLine is called below.
        _bmiLine = result;
        fv->addWidget(result);
        fv->addWidget(lbl(QStringLiteral("Notes")));
        fv->addWidget(named(tf(triageNoteController, {.lines = 3}), QStringLiteral("triageNotes")));
        QList<QWidget*> buttons{nullptr};
        if (editingTriageId)
            buttons << named(btn(QStringLiteral("Cancel"),
                                 [self] {
                                     if (!self)
                                         return;
                                     // Clearing the id is enough to leave edit mode. The
                                     // controllers keep their text, and the next press of Edit
                                     // overwrites every vital sign and the notes.
                                     self->editingTriageId.reset();
                                     self->rebuild();
                                 }),
                             QStringLiteral("cancelTriage"));
        buttons << named(
            btn(editingTriageId ? QStringLiteral("Update Triage") : QStringLiteral("Save Triage"),
                [self] {
                    if (self)
                        self->_saveTriage();
                },
                {.primary = true}),
            QStringLiteral("saveTriage"));
        fv->addWidget(line(buttons));
        v->addWidget(
            _card(editingTriageId ? QStringLiteral("Edit Triage") : QStringLiteral("Record Triage"),
                  form, nullptr, QStringLiteral("triageFormCard")));
        // Fills the line for values already in the controllers, such as those Edit has just
        // loaded. The input's onChanged covers later changes.
        _updateBmiLine();
    }
    return w;
}

// Sends the form as a new triage or as a change to the one being edited, then clears the form and
// reloads the visit. If the request fails, the texts and the edit mode stay as they are, so the
// user can try again.
QCoro::Task<> VisitWorkspace::_saveTriage() {
    QPointer<VisitWorkspace> self(this);
    Json vitals = Json::object();
    // Vital signs travel as the text that was typed, blanks included, under the keys _vitals later
    // reads. An emptied field is therefore sent as an empty string and not left out.
    for (const QStringList& f : vitalSignFields())
        vitals[f[2].toStdString()] = vitalControllers.value(f[2])->text().toStdString();
    // The id is copied before the first wait. The request and its success text then refer to the
    // same note, even if Cancel or another Edit changes the member meanwhile.
    const std::optional<QString> editing = editingTriageId;
    // BMI and BSA are added only when an existing triage is updated; a first save sends just the
    // typed values. Without a usable weight and height both keys are left out.
    if (editing) {
        const double w = number(vitalControllers.value("weight")->text());
        const double h = number(vitalControllers.value("height")->text());
        if (const auto b = bmi(w, h)) {
            // Going through text rounds the number as the BMI line shows it. For 62 kg and 170 cm,
            // 21.453 becomes "21.5" and is sent as the number 21.5, and the BSA, 1.711, is sent as
            // 1.71.
            vitals["bmi"] = QString::number(*b, 'f', 1).toDouble();
            vitals["bsa"] = QString::number(_sqrt(h * w / 3600), 'f', 2).toDouble();
        }
    }
    const Json body = {{"vitalsJson", vitals},
                       {"notes", triageNoteController.text().toStdString()}};
    // A lambda that is a coroutine reads its captures from the lambda object, not from its own
    // frame. The Action must therefore stay alive until the request has finished.
    Action save = [this, editing, body]() -> QCoro::Task<> {
        if (editing)
            co_await call(QStringLiteral("PATCH"),
                          QStringLiteral("/api/triage-notes/") + pathSegment(*editing), body);
        else
            co_await call(QStringLiteral("POST"),
                          QStringLiteral("/api/visits/") + pathSegment(visitId) +
                              QStringLiteral("/triage"),
                          body);
    };
    const QString okText =
        editing ? QStringLiteral("Triage updated") : QStringLiteral("Triage saved");
    const bool ok = co_await run(std::move(save), okText);
    // The wait may have outlasted the workspace, so self is tested before any member is touched.
    if (!ok || !self)
        co_return;
    // Clearing comes before the reload, so the tab is next drawn with an empty form and out of
    // edit mode.
    for (TextController* c : self->vitalControllers)
        c->clear();
    self->triageNoteController.clear();
    self->editingTriageId.reset();
    co_await self->_load();
}

// ---- Doctor's note ----

QWidget* VisitWorkspace::_field(const QString& label, const Json& value) {
    // One labelled value of a stored note. A missing or empty value gives a null widget, so
    // callers have to test the result before adding it to a layout.
    if (value.is_null() || jsonText(value).isEmpty())
        return nullptr;
    QWidget* w = nullptr;
    auto* v = column(w, QString());
    v->setSpacing(1);
    v->addWidget(plain(label.toUpper(), QStringLiteral("color:#64748B;font-size:11px;"
                                                       "font-weight:700;")));
    v->addWidget(plain(jsonText(value), QStringLiteral("font-size:13px;")));
    return w;
}

// One input of the paediatric and gynaecological templates, bound to the note controller of the
// same key. Kind "s" becomes a drop-down, "t" a text box of two lines, and anything else a single
// line.
QWidget* VisitWorkspace::_cfField(const visit_fields::ExtraField& f) {
    QPointer<VisitWorkspace> self(this);
    QWidget* w = nullptr;
    auto* v = column(w, QString());
    v->setSpacing(2);
    v->addWidget(lbl(f.label));
    TextController* c = noteControllers.value(f.key);
    if (f.kind == QLatin1String("s")) {
        // The choices come as one string separated by bars, and a blank choice is put in front so
        // that an answer can be taken back: "Yes|No" gives a dash, Yes and No.
        Options options{{QString(), QStringLiteral("—")}};
        for (const QString& o : f.options.split(QLatin1Char('|')))
            options << qMakePair(o, o);
        // The drop-down shows the controller's text, so the pick is stored there before the
        // rebuild. In the opposite order the new box would still show the old choice.
        auto* box = dd(c->text(), options, [self, c](QString value) {
            c->setText(value);
            if (self)
                self->rebuild();
        });
        box->setObjectName(QStringLiteral("note_") + f.key);
        v->addWidget(box);
    } else {
        v->addWidget(named(tf(*c, {.lines = f.kind == QLatin1String("t") ? 2 : 1}),
                           QStringLiteral("note_") + f.key));
    }
    return w;
}

// Shows one stored doctor's note, leaving out whatever was not filled in. Complaint, assessment
// and plan are read from the note, the rest from its clinicalDataJson, which is the same split
// _saveNote makes.
QWidget* VisitWorkspace::_noteCard(const Json& note, int number, bool last) {
    QPointer<VisitWorkspace> self(this);
    const Json data = jm(jv(note, "clinicalDataJson"));
    QWidget* body = nullptr;
    auto* v = column(body, QStringLiteral("noteBody%1").arg(number));
    // _field returns null for an empty value, so the test here is what keeps blank headings out of
    // the card.
    auto add = [&](QWidget* f) {
        if (f)
            v->addWidget(f);
    };
    add(_field(QStringLiteral("Presenting Complaint"), jv(note, "complaints")));
    // mid(1) skips the first row of the general table. The complaint, read from the note itself,
    // has been added in its place just above, so the order of that table matters.
    for (const QStringList& f : generalNoteFields().mid(1))
        add(_field(f[0], jv(data, f[1].toStdString())));
    for (const QStringList& f : examinationFields())
        add(_field(f[0], jv(data, f[1].toStdString())));
    for (const QStringList& f : visit_fields::allClinicalExtraFields())
        add(_field(f[0], jv(data, f[1].toStdString())));
    add(_field(QStringLiteral("PV / PR"), jv(data, "pvPr")));
    add(_field(QStringLiteral("Psychological Status"), jv(data, "psychologicalStatus")));
    add(_field(QStringLiteral("Provisional Diagnosis"), jv(note, "assessment")));
    add(_field(QStringLiteral("Treatment Plan"), jv(note, "plan")));
    QWidget* edit = nullptr;
    // Edit appears on the last note alone, since _saveNote patches the last one. It goes away
    // while the form is already open.
    if (last && _canWriteNote() && !editingNote)
        edit = named(btn(QStringLiteral("Edit"),
                         [self, note] {
                             if (!self)
                                 return;
                             self->editingNote = true;
                             const Json d = jm(jv(note, "clinicalDataJson"));
                             // Walks all note controllers, not just those of the template on
                             // screen, because saving collects the fields of every template.
                             // Values the note lacks are set to empty text, which removes
                             // leftovers of earlier typing.
                             for (auto it = self->noteControllers.begin();
                                  it != self->noteControllers.end(); ++it) {
                                 const std::string key = it.key().toStdString();
                                 const bool top =
                                     key == "complaints" || key == "assessment" || key == "plan";
                                 const Json& value = top ? jv(note, key) : jv(d, key);
                                 it.value()->setText(value.is_null() ? QString() : jsonText(value));
                             }
                             self->rebuild();
                         }),
                     QStringLiteral("editNote"));
    return _card(QStringLiteral("Doctor Note #%1 — ").arg(number) +
                     jd(jv(note, "createdAt"), {.time = true}),
                 body, edit, QStringLiteral("noteCard%1").arg(number));
}

// Builds the doctor's tab: the stored notes in order, then the form if the user may write and
// either no note exists or one is being edited. All three templates write into the same
// noteControllers, so switching between them loses no text.
QWidget* VisitWorkspace::_doctor() {
    QPointer<VisitWorkspace> self(this);
    QWidget* w = nullptr;
    auto* v = column(w, QStringLiteral("doctorTab"));
    const JsonList notes = jl(jv(visit, "doctorNotes"));
    const bool write = _canWriteNote();
    if (notes.isEmpty() && !write)
        v->addWidget(grey(QStringLiteral("No doctor note recorded."), QStringLiteral("noNote")));
    for (int i = 0; i < notes.size(); ++i)
        v->addWidget(_noteCard(notes[i], i + 1, i == notes.size() - 1));
    // Leaves with the cards alone. A second note cannot be started here: once one exists, the form
    // opens only for editing it.
    if (!write || (!notes.isEmpty() && !editingNote))
        return w;
    QWidget* form = nullptr;
    auto* fv = column(form, QStringLiteral("noteForm"));
    // These strings are both the tab captions and the values kept in noteTemplate, and the
    // branches below compare against them. A renamed caption must be changed in both places.
    const QStringList templates{QStringLiteral("General"), QStringLiteral("Paediatrics"),
                                QStringLiteral("Gyn")};
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("noteTemplates"));
    auto* sv = new QVBoxLayout(strip);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->addWidget(webTabs(templates, templates.indexOf(noteTemplate), [self, templates](int i) {
        if (!self)
            return;
        self->noteTemplate = templates.value(i);
        self->rebuild();
    }));
    fv->addWidget(strip);
    if (noteTemplate == QLatin1String("General")) {
        // The blocks hold pointers to the field tables, not copies. Row entry 0 is the label and
        // entry 1 the controller key.
        const QList<QPair<QString, const QList<QStringList>*>> blocks{
            {QStringLiteral("History"), &generalNoteFields()},
            {QStringLiteral("Physical Examination"), &examinationFields()},
            {QStringLiteral("Assessment & Plan"), &assessmentPlanFields()}};
        // Fields meant for longer prose get three lines, the others two.
        static const QStringList tall{"complaints", "clinicalNotes", "assessment", "plan"};
        for (const auto& [title, table] : blocks) {
            fv->addWidget(plain(title, QStringLiteral("font-weight:700;font-size:14px;")));
            for (const QStringList& f : *table) {
                fv->addWidget(lbl(f[0]));
                fv->addWidget(
                    named(tf(*noteControllers.value(f[1]), {.lines = tall.contains(f[1]) ? 3 : 2}),
                          QStringLiteral("note_") + f[1]));
            }
        }
    } else if (noteTemplate == QLatin1String("Paediatrics")) {
        for (const visit_fields::Section& s : visit_fields::paediatricSections()) {
            fv->addWidget(plain(s.title, QStringLiteral("font-weight:700;font-size:14px;")));
            for (const visit_fields::ExtraField& f : s.fields)
                fv->addWidget(_cfField(f));
        }
    } else {
        // Any template other than General and Paediatrics ends up here. The sections are shown one
        // at a time, chosen by the second row of tabs, unlike the paediatric ones, which are all
        // listed below each other.
        QStringList titles;
        for (const visit_fields::Section& s : visit_fields::obstetricSections())
            titles << s.title;
        auto* sections = new QWidget;
        sections->setObjectName(QStringLiteral("gynSections"));
        auto* gv = new QVBoxLayout(sections);
        gv->setContentsMargins(0, 0, 0, 0);
        gv->addWidget(webTabs(titles, obstetricSection, [self](int i) {
            if (!self)
                return;
            self->obstetricSection = i;
            self->rebuild();
        }));
        fv->addWidget(sections);
        const auto& all = visit_fields::obstetricSections();
        // The section index is held within the list, so with five sections an index of 9 would
        // show the last one, index 4. value() returns a copy of the section, and the loop keeps
        // that copy alive because fields is a direct member of it.
        for (const visit_fields::ExtraField& f :
             all.value(std::clamp(obstetricSection, 0, static_cast<int>(all.size()) - 1)).fields)
            fv->addWidget(_cfField(f));
    }
    QList<QWidget*> buttons{nullptr};
    if (editingNote)
        buttons << named(btn(QStringLiteral("Cancel"),
                             [self] {
                                 if (!self)
                                     return;
                                 self->editingNote = false;
                                 self->rebuild();
                             }),
                         QStringLiteral("cancelNote"));
    buttons << named(btn(editingNote ? QStringLiteral("Update Note") : QStringLiteral("Save Note"),
                         [self] {
                             if (self)
                                 self->_saveNote();
                         },
                         {.primary = true}),
                     QStringLiteral("saveNote"));
    fv->addWidget(line(buttons));
    v->addWidget(
        _card(editingNote ? QStringLiteral("Edit Doctor Note") : QStringLiteral("Doctor Note"),
              form, nullptr, QStringLiteral("noteFormCard")));
    return w;
}

// Collects the note from all controllers, whichever template is showing, and sends it as a new
// note or as a change to the last one. On failure nothing is cleared, so the typed text is still
// there.
QCoro::Task<> VisitWorkspace::_saveNote() {
    QPointer<VisitWorkspace> self(this);
    Json data = Json::object();
    bool any = false;
    for (const QString& key : clinicalDataKeys()) {
        const QString t = noteControllers.value(key)->text();
        data[key.toStdString()] = t.toStdString();
        // Remembers whether at least one clinical field holds more than spaces. If none does,
        // clinicalDataJson is sent as null instead of an object full of empty strings.
        any = any || !t.trimmed().isEmpty();
    }
    const Json body = {{"complaints", noteControllers.value("complaints")->text().toStdString()},
                       {"assessment", noteControllers.value("assessment")->text().toStdString()},
                       {"plan", noteControllers.value("plan")->text().toStdString()},
                       {"clinicalDataJson", any ? data : Json()}};
    const JsonList notes = jl(jv(visit, "doctorNotes"));
    // Editing needs a note to change. With an empty list this falls back to creating one, and
    // lastId is then left unused.
    const bool patch = editingNote && !notes.isEmpty();
    const QString lastId = notes.isEmpty() ? QString() : jsonText(jv(notes.last(), "id"));
    Action save = [this, patch, lastId, body]() -> QCoro::Task<> {
        if (patch)
            co_await call(QStringLiteral("PATCH"),
                          QStringLiteral("/api/doctor-notes/") + pathSegment(lastId), body);
        else
            co_await call(QStringLiteral("POST"),
                          QStringLiteral("/api/visits/") + pathSegment(visitId) +
                              QStringLiteral("/doctor-note"),
                          body);
    };
    const QString okText = patch ? QStringLiteral("Doctor note updated")
                                 : QStringLiteral("Doctor note saved — visit moved to "
                                                  "Awaiting Billing");
    const bool ok = co_await run(std::move(save), okText);
    if (!ok || !self)
        co_return;
    // Controllers and edit flag are reset before the reload, so the tab comes back with the saved
    // note as a card and no stale text behind it.
    for (TextController* c : self->noteControllers)
        c->clear();
    self->editingNote = false;
    co_await self->_load();
}

// ---- Diagnoses ----

void VisitWorkspace::_fillMatches() {
    // Redraws just the result list under the diagnosis search. The rest of the tab is left alone,
    // so the search box keeps its focus and cursor while the user types.
    if (!_matchesBox)
        return;
    QPointer<VisitWorkspace> self(this);
    // The old rows go first, as the loop below adds to the same layout and would otherwise pile up
    // results from each search.
    clearLayout(_matchesBox->layout());
    for (int i = 0; i < diagnosisMatches.size(); ++i) {
        const Json m = diagnosisMatches[i];
        QWidget* row = nullptr;
        auto* rv = column(row, QStringLiteral("dxMatch%1").arg(i));
        rv->setSpacing(0);
        rv->addWidget(plain(present(m, "description") ? js(m, "description") : js(m, "name"),
                            QStringLiteral("font-size:13px;font-weight:500;")));
        rv->addWidget(grey(js(m, "icdCode") + QStringLiteral(" ") + js(m, "category")));
        row->setCursor(Qt::PointingHandCursor);
        // The entry is captured by value, so a click still adds the row that was shown even if
        // diagnosisMatches has been replaced since.
        onClick(row, [self, m] {
            if (self)
                self->_addDx(m);
        });
        _matchesBox->layout()->addWidget(row);
    }
    // A search the catalogue has no entry for says so, and how the entry comes.
    if (diagnosisMatches.isEmpty() && !diagnosisSearched.isEmpty() &&
        diagnosisSearched == diagnosisSearch.text().trimmed())
        _matchesBox->layout()->addWidget(
            grey(QStringLiteral("No entry for \"") + diagnosisSearched +
                     QStringLiteral("\" in the disease catalogue. Add it as a free-text diagnosis "
                                    "below, or ask an administrator to import the catalogue "
                                    "(Data Import → Diseases)."),
                 QStringLiteral("dxNoMatch")));
}

void VisitWorkspace::_searchDx(const QString& text) {
    QPointer<VisitWorkspace> self(this);
    const QString t = text.trimmed();
    // The number is raised for every edit, also for one too short to search. A reply still under
    // way for the earlier text then no longer matches and is dropped instead of refilling the
    // cleared list.
    const quint64 ticket = ++_dxTicket;
    // Fewer than two characters empty the list. diagnosisSearched is cleared too, so that no "No
    // entry" message is shown for a search that was not made.
    if (t.size() < 2) {
        diagnosisMatches.clear();
        diagnosisSearched.clear();
        _fillMatches();
        return;
    }
    // Started without waiting for it; the result arrives through _fillMatches.
    _findDiagnoses(t, ticket);
}

// text is taken by value because the coroutine still needs it after the wait, when a reference to
// the caller's string could already be dead.
QCoro::Task<> VisitWorkspace::_findDiagnoses(QString text, quint64 ticket) {
    QPointer<VisitWorkspace> self(this);
    const JsonList found = co_await _safe(QStringLiteral("/api/disease-catalog?q=") +
                                          queryValue(text) + QStringLiteral("&limit=20"));
    // Only the reply to the latest keystroke is shown.
    if (!self || !isMounted(self) || ticket != _dxTicket)
        co_return;
    diagnosisMatches = found;
    // Recorded along with the matches so that _fillMatches can tell an empty result from no
    // search. It compares this text with the box, which keeps the message from showing once the
    // user has typed on.
    diagnosisSearched = text;
    _fillMatches();
}

// Builds the diagnoses tab: on an open visit a search box with its results and the free-text
// button, and below it the recorded diagnoses. On a closed visit only the list remains, without
// remove buttons.
QWidget* VisitWorkspace::_dxTab() {
    QPointer<VisitWorkspace> self(this);
    QWidget* w = nullptr;
    auto* v = column(w, QStringLiteral("dxTab"));
    if (!_closed()) {
        QWidget* add = nullptr;
        auto* av = column(add, QStringLiteral("dxAdd"));
        av->addWidget(named(
            tf(diagnosisSearch, {.hint = QStringLiteral("Search diagnosis by name or ICD code…"),
                                 .onChanged =
                                     [self](QString t) {
                                         if (self)
                                             self->_searchDx(t);
                                     }}),
            QStringLiteral("dxSearch")));
        QWidget* matches = nullptr;
        column(matches, QStringLiteral("dxMatches"));
        // _fillMatches writes into this box, so it must be set before the call that follows the
        // card. That call brings back the last matches, which are kept in a member and would
        // otherwise vanish with each rebuild.
        _matchesBox = matches;
        av->addWidget(matches);
        av->addWidget(line(
            {named(btn(QStringLiteral("Add free-text diagnosis"),
                       [self] {
                           if (!self)
                               return;
                           // A free-text diagnosis is an entry with nothing but a description, so
                           // it takes the same path as a catalogue match. Blank text is turned
                           // away in _addDx.
                           self->_addDx({{"description",
                                          self->diagnosisSearch.text().trimmed().toStdString()}});
                       },
                       {.icon = QStringLiteral("list-add")}),
                   QStringLiteral("dxFreeText")),
             nullptr}));
        v->addWidget(
            _card(QStringLiteral("Add Diagnosis"), add, nullptr, QStringLiteral("dxAddCard")));
        _fillMatches();
    }
    QWidget* list = nullptr;
    auto* lv = column(list, QStringLiteral("dxList"));
    if (diagnoses.isEmpty())
        lv->addWidget(grey(QStringLiteral("No diagnoses recorded for this visit."),
                           QStringLiteral("noDiagnoses")));
    for (int i = 0; i < diagnoses.size(); ++i) {
        const Json d = diagnoses[i];
        // The second line is put together from the parts there are: a code "J45", a category
        // "Respiratory" and a note "mild" read "J45 · Respiratory — mild". Without a code it
        // starts with the category.
        QString sub = present(d, "icdCode") ? js(d, "icdCode") + QStringLiteral(" · ") : QString();
        sub += js(d, "category");
        if (jv(d, "notes").is_string() && !js(d, "notes").isEmpty())
            sub += QStringLiteral(" — ") + js(d, "notes");
        QWidget* text = nullptr;
        auto* tv = column(text, QString());
        tv->setSpacing(0);
        tv->addWidget(plain(js(d, "description"), QStringLiteral("font-weight:500;"),
                            QStringLiteral("dxDescription")));
        tv->addWidget(grey(sub, QStringLiteral("dxSubtitle")));
        QWidget* remove = nullptr;
        if (!_closed()) {
            // The id is taken out as text and captured, rather than the row's index, because
            // indexes shift when a diagnosis is added or removed.
            const QString id = jsonText(jv(d, "id"));
            remove = named(described(btn(QString(),
                                         [self, id] {
                                             if (self)
                                                 self->_removeDx(id);
                                         },
                                         {.color = Theme::danger, .icon = QStringLiteral("close")}),
                                     QStringLiteral("Remove diagnosis")),
                           QStringLiteral("dxRemove%1").arg(i));
        }
        lv->addWidget(named(line({text, nullptr, remove}), QStringLiteral("dxRow%1").arg(i)));
    }
    v->addWidget(_card(QStringLiteral("Diagnoses (%1)").arg(diagnoses.size()), list, nullptr,
                       QStringLiteral("dxListCard")));
    return w;
}

// Asks for optional notes in a dialog, posts the diagnosis and puts the server's reply at the top
// of the list. It serves both catalogue matches and free text; the two differ only in which fields
// the entry has.
QCoro::Task<> VisitWorkspace::_addDx(Json entry) {
    QPointer<VisitWorkspace> self(this);
    const QString description =
        present(entry, "description") ? js(entry, "description") : js(entry, "name");
    if (description.trimmed().isEmpty())
        co_return;
    // Both objects are shared between this coroutine and the dialog's callbacks. notes carries the
    // typed text from the dialog to the request, and stored carries the server's reply back out,
    // since the Action itself returns nothing.
    auto notes = std::make_shared<TextController>();
    auto stored = std::make_shared<Json>();
    DialogBuilder build = [description, entry, notes](std::function<void()>) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(
            plain(description, QStringLiteral("font-weight:600;"), QStringLiteral("dxDialogText")));
        if (present(entry, "icdCode"))
            v->addWidget(grey(js(entry, "icdCode")));
        v->addWidget(lbl(QStringLiteral("Notes")));
        v->addWidget(named(tf(*notes, {.lines = 2}), QStringLiteral("dxNotes")));
        return box;
    };
    // A catalogue entry without a description is sent with its name in that field, matching the
    // text shown in the dialog.
    Json body = {{"description",
                  present(entry, "description") ? jv(entry, "description") : jv(entry, "name")},
                 {"icdCode", jv(entry, "icdCode")},
                 {"diseaseCode", jv(entry, "diseaseCode")},
                 {"category", jv(entry, "category")}};
    Action confirm = [this, body, notes, stored]() -> QCoro::Task<> {
        // The captured body is const inside the lambda, so the notes are added to a copy. They are
        // read when the user confirms, not when the dialog opens.
        Json sent = body;
        sent["notes"] = notes->text().toStdString();
        *stored = co_await call(QStringLiteral("POST"),
                                QStringLiteral("/api/visits/") + pathSegment(visitId) +
                                    QStringLiteral("/diagnoses"),
                                sent);
    };
    const bool ok = co_await dialog(QStringLiteral("Add Diagnosis"), std::move(build),
                                    QStringLiteral("Add Diagnosis"), std::move(confirm));
    if (!ok || !self)
        co_return;
    // The reply is shown rather than the data sent, because it carries the id that _removeDx
    // needs. This also saves a reload of the visit.
    self->diagnoses.prepend(*stored);
    self->diagnosisSearch.clear();
    self->diagnosisMatches.clear();
    // Makes a search reply still under way out of date, so it cannot refill the list that was just
    // cleared.
    ++self->_dxTicket;
    self->rebuild();
    self->toast(QStringLiteral("Diagnosis added"));
}

// Deletes one diagnosis on the server and, only if that succeeds, drops it from the local list. A
// failed request leaves the row where it was.
QCoro::Task<> VisitWorkspace::_removeDx(QString id) {
    QPointer<VisitWorkspace> self(this);
    Action remove = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"),
                      QStringLiteral("/api/diagnoses/") + pathSegment(id));
    };
    const bool ok = co_await run(std::move(remove), QStringLiteral("Diagnosis removed"));
    if (!ok || !self)
        co_return;
    // Ids are compared as text, the same form in which the remove button captured its id. The rows
    // kept stay in their order.
    JsonList kept;
    for (const Json& d : self->diagnoses)
        if (jsonText(jv(d, "id")) != id)
            kept << d;
    self->diagnoses = kept;
    self->rebuild();
}

// ---- Prescriptions ----

QWidget* VisitWorkspace::_rxTab() {
    // Lists the visit's prescriptions with their status. The button to prescribe is for clinical
    // roles on an open visit; other users see the same list without it.
    QPointer<VisitWorkspace> self(this);
    QWidget* w = nullptr;
    auto* v = column(w, QStringLiteral("rxTab"));
    if (_isClinical() && !_closed())
        v->addWidget(line({named(btn(QStringLiteral("Prescribe Drug"),
                                     [self] {
                                         if (self)
                                             self->_prescribe();
                                     },
                                     {.primary = true}),
                                 QStringLiteral("prescribeDrug")),
                           nullptr}));
    if (prescriptions.isEmpty())
        v->addWidget(grey(QStringLiteral("No prescriptions for this visit."),
                          QStringLiteral("noPrescriptions")));
    for (int i = 0; i < prescriptions.size(); ++i) {
        const Json item = prescriptions[i];
        // The title takes the first name available and then adds dosage, frequency and duration
        // where present, for example "Amoxicillin · 500 mg · 1×3 (TID) · 5 days".
        QString title = present(item, "drugName")   ? js(item, "drugName")
                        : present(item, "itemName") ? js(item, "itemName")
                                                    : QStringLiteral("Drug");
        for (const char* k : {"dosage", "frequency", "duration"})
            if (present(item, k))
                title += QStringLiteral(" · ") + js(item, k);
        // A row without a status counts as PENDING, and the checks below work on that filled-in
        // value.
        const QString status =
            present(item, "status") ? js(item, "status") : QStringLiteral("PENDING");
        QWidget* text = nullptr;
        auto* tv = column(text, QString());
        tv->setSpacing(0);
        tv->addWidget(plain(title, QStringLiteral("font-weight:500;"), QStringLiteral("rxTitle")));
        // No empty line under the title: it would lift the title above the row's badges.
        const QString note = present(item, "notes") ? js(item, "notes") : js(item, "instructions");
        if (!note.isEmpty())
            tv->addWidget(grey(note));
        QWidget* correct = nullptr;
        // A dispensed drug can no longer be corrected, and neither can a row without an id to
        // address it by. In both cases correct stays null.
        if (status != QLatin1String("DISPENSED") && present(item, "id"))
            correct =
                corr(QStringLiteral("prescription"), jv(item, "id"),
                     Json::array(
                         {_cf("dosage", "Dosage", "text", jv(item, "dosage")),
                          _cf("frequency", "Frequency", "text", jv(item, "frequency")),
                          _cf("duration", "Duration", "text", jv(item, "duration")),
                          _cf("quantity", "Quantity", "number",
                              present(item, "quantity") ? jv(item, "quantity") : jv(item, "qty")),
                          _cf("notes", "Instructions / Notes", "textarea", jv(item, "notes"))}));
        // A drug the pharmacy does not stock is bought elsewhere: said beside its status.
        // The drug's lines take the row's free width rather than wrapping in a narrow column.
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QList<QWidget*> parts{
            text, plain(QStringLiteral("Qty: ") + js(item, "quantity") + QStringLiteral("  "))};
        // The advice to buy elsewhere is shown only while the prescription is pending, and only if
        // outsideStock is the JSON value true.
        if (jv(item, "outsideStock") == Json(true) && status == QLatin1String("PENDING"))
            parts << named(webBadge(QStringLiteral("Outside stock, buy elsewhere"), Theme::amber),
                           QStringLiteral("rxOutside%1").arg(i));
        parts << named(webBadge(statusWord(status)), QStringLiteral("rxStatus%1").arg(i))
              << correct;
        v->addWidget(named(line(parts), QStringLiteral("rxRow%1").arg(i)));
    }
    return _card(QStringLiteral("Prescriptions (%1)").arg(prescriptions.size()), w, nullptr,
                 QStringLiteral("rxCard"));
}

namespace {
// Everything the prescription dialog has to remember. Its widgets are thrown away and built again
// on each redraw, so typed text, results and the link to the stock item live here. The defaults
// agree with each other: three a day for 5 days makes a quantity of 15.
struct RxForm {
    TextController drug, dose, frequency{QStringLiteral("1×3 (TID)")},
        duration{QStringLiteral("5 days")}, quantity{QStringLiteral("15")}, price, notes;
    QString unit = QStringLiteral("mg");
    // Id of the stock item the drug is linked to, sent as inventoryItemId. Empty means the drug is
    // prescribed by name alone.
    std::optional<QString> chosen;
    QString chosenName;    // the stock item's name as picked
    bool keepLink = false; // the name was edited and the prescriber kept the stock item
    // Results of the latest drug search, drawn as rows under the search box.
    JsonList matches;
    // Quantity on hand by item id, summed once when the dialog opens and not refreshed while it is
    // open.
    QMap<QString, double> stock;
    // Number of the latest search; a reply that carries an older one is dropped.
    quint64 ticket = 0;
};
} // namespace

// Loads the stock of the visit's site, runs the dialog and posts the prescription. The drug may be
// picked from the inventory or typed freely, and most of the code below keeps the typed name and
// the picked stock item from drifting apart unnoticed.
QCoro::Task<> VisitWorkspace::_prescribe() {
    QPointer<VisitWorkspace> self(this);
    const QString site = js(visit, "siteId");
    const JsonList stockRows =
        co_await _safe(QStringLiteral("/api/inventory?site_id=") + queryValue(site));
    if (!self)
        co_return;
    auto form = std::make_shared<RxForm>();
    for (const Json& r : stockRows) {
        const QString t = jsonText(jv(r, "qtyOnHand")).trimmed();
        bool ok = false;
        // Quantities are read as whole numbers first and as decimals if that fails, so "12" and
        // "12.5" both work. Text that is neither adds 0.
        double q = t.toLongLong(&ok);
        if (!ok)
            q = t.toDouble(&ok);
        // An item can have several stock rows, and they are added up: rows of 10 and 5.5 give
        // 15.5. operator[] starts a new item at 0.
        form->stock[jsonText(jv(r, "itemId"))] += ok ? q : 0;
    }
    auto redrawRef = std::make_shared<std::function<void()>>();
    // Runs again on each redraw and draws whatever the form holds at that moment. Handlers
    // therefore change the form first and call redraw afterwards.
    DialogBuilder build = [this, self, form, site,
                           redrawRef](std::function<void()> redraw) -> QWidget* {
        *redrawRef = redraw;
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Drug")));
        // The input handlers hold the form weakly and do nothing if it is gone, which covers a
        // search reply that arrives after the dialog has ended.
        std::weak_ptr<RxForm> weak = form;
        v->addWidget(
            named(tf(form->drug,
                     {.hint = QStringLiteral("Search inventory or type a drug name"),
                      .onChanged =
                          [self, weak, site, redraw](QString text) {
                              auto f = weak.lock();
                              if (!f || !self)
                                  return;
                              const QString t = text.trimmed();
                              // An edited name keeps its stock item until the
                              // prescriber says otherwise (asked below).
                              if (f->chosen && t.compare(f->chosenName, Qt::CaseInsensitive) == 0)
                                  f->keepLink = false;
                              // Raised before the length check, so shortening the text to one
                              // character also discards a reply still on its way.
                              const quint64 mine = ++f->ticket;
                              if (t.size() < 2) {
                                  f->matches.clear();
                                  redraw();
                                  return;
                              }
                              self->_safeThen(QStringLiteral("/api/items?q=") + queryValue(t) +
                                                  QStringLiteral("&site_id=") + queryValue(site) +
                                                  QStringLiteral("&limit=8"),
                                              [weak, mine, redraw](JsonList found) {
                                                  auto f2 = weak.lock();
                                                  // Only the reply to the latest keystroke is
                                                  // shown.
                                                  if (!f2 || mine != f2->ticket)
                                                      return;
                                                  f2->matches = std::move(found);
                                                  redraw();
                                              });
                          }}),
                  QStringLiteral("rxDrug")));
        for (int i = 0; i < form->matches.size(); ++i) {
            const Json m = form->matches[i];
            const QString name = present(m, "name") ? js(m, "name") : js(m, "itemName");
            const QString price =
                present(m, "unitPrice") ? js(m, "unitPrice") : js(m, "sellingPrice");
            // An item with no stock row counts as 0 and is shown as out of stock. It can still be
            // picked.
            const double qty = form->stock.value(jsonText(jv(m, "id")), 0);
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("rxMatch%1").arg(i));
            auto* rv = new QVBoxLayout(row);
            rv->setContentsMargins(0, 2, 0, 2);
            rv->addWidget(plain(name, QStringLiteral("font-weight:500;")));
            auto* sub = new QWidget;
            auto* sh = new QHBoxLayout(sub);
            sh->setContentsMargins(0, 0, 0, 0);
            sh->addWidget(grey(moneyText(Json(price.toStdString())) + QStringLiteral(" · ")));
            sh->addWidget(qty > 0 ? grey(QStringLiteral("In stock: ") + QString::number(qty),
                                         QStringLiteral("rxStock"))
                                  : plain(QStringLiteral("Out of stock"),
                                          QStringLiteral("color:#DC2626;font-size:12px;"),
                                          QStringLiteral("rxStock")));
            sh->addStretch();
            rv->addWidget(sub);
            row->setCursor(Qt::PointingHandCursor);
            onClick(row, [weak, m, name, price, redraw] {
                auto f = weak.lock();
                if (!f)
                    return;
                // Id, name and visible text are set together, so the name matches the stock item
                // and no question is asked. keepLink is reset because an earlier answer was about
                // another item.
                f->chosen = jsonText(jv(m, "id"));
                f->chosenName = name;
                f->keepLink = false;
                f->drug.setText(name);
                f->price.setText(price);
                f->matches.clear();
                // Any search still running was for the text typed before the pick; raising the
                // number stops its reply from opening the list again.
                ++f->ticket;
                redraw();
            });
            v->addWidget(row);
        }
        // Asks what to do when a stock item was picked but the name has since been changed. Case
        // and outer spaces do not count: with "Paracetamol 500mg" picked, "paracetamol 500MG "
        // passes, while "Paracetamol syrup" brings up the question.
        if (form->chosen && !form->keepLink &&
            form->drug.text().trimmed().compare(form->chosenName, Qt::CaseInsensitive) != 0) {
            auto* keep = btn(QStringLiteral("Keep stock item"), [weak, redraw] {
                if (auto f = weak.lock()) {
                    // The edited name is sent along with the id of the stock item. Typing the
                    // item's own name again clears this answer, so a later change is asked about
                    // anew.
                    f->keepLink = true;
                    redraw();
                }
            });
            keep->setObjectName(QStringLiteral("rxKeepLink"));
            auto* unlink = btn(QStringLiteral("Prescribe outside stock"), [weak, redraw] {
                if (auto f = weak.lock()) {
                    // Removes the link but leaves the typed name, so the prescription goes out
                    // without an inventoryItemId.
                    f->chosen.reset();
                    f->chosenName.clear();
                    redraw();
                }
            });
            unlink->setObjectName(QStringLiteral("rxUnlink"));
            auto* ask = new QWidget;
            ask->setObjectName(QStringLiteral("rxLinkQuestion"));
            auto* av = new QVBoxLayout(ask);
            av->setContentsMargins(0, 0, 0, 0);
            av->addWidget(plain(QStringLiteral("The name no longer reads as the stock item ") +
                                    form->chosenName +
                                    QStringLiteral(". Dispense it from that item's stock, or "
                                                   "hand it over outside stock?"),
                                QStringLiteral("color:#92400E;")));
            av->addWidget(line({keep, unlink, nullptr}));
            v->addWidget(ask);
        } else if (form->chosen) {
            // Shown while the link holds, either because the name still matches or because the
            // prescriber chose to keep it. After an edit it tells which stock item is really
            // meant.
            v->addWidget(
                named(grey(QStringLiteral("Dispensed from the stock of ") + form->chosenName),
                      QStringLiteral("rxLinked")));
        }
        v->addWidget(lbl(QStringLiteral("Dose")));
        Options units;
        for (const char* u : {"mg", "g", "ml", "mcg", "IU", "tab"})
            units << qMakePair(QString::fromLatin1(u), QString::fromLatin1(u));
        // No redraw is needed here, as nothing else in the dialog depends on the unit.
        auto* unit = dd(form->unit, units, [weak](QString u) {
            if (auto f = weak.lock())
                f->unit = u;
        });
        unit->setObjectName(QStringLiteral("rxUnit"));
        unit->setFixedWidth(110);
        v->addWidget(
            line({named(tf(form->dose, {.number = true}), QStringLiteral("rxDose")), unit}));
        // The remaining inputs as rows of label, controller, object name, numeric flag and hint.
        // The pointers lead into the form, which outlives the widgets of any one redraw.
        const QList<std::tuple<QString, TextController*, QString, bool, QString>> rest{
            {QStringLiteral("Frequency"),
             &form->frequency,
             QStringLiteral("rxFrequency"),
             false,
             {}},
            {QStringLiteral("Duration"), &form->duration, QStringLiteral("rxDuration"), false, {}},
            {QStringLiteral("Quantity"), &form->quantity, QStringLiteral("rxQuantity"), true, {}},
            {QStringLiteral("Unit Price"), &form->price, QStringLiteral("rxPrice"), true, {}},
            {QStringLiteral("Notes / Instructions"), &form->notes, QStringLiteral("rxNotes"), false,
             QStringLiteral("e.g. Take with food")}};
        for (const auto& [label, controller, name, numeric, hint] : rest) {
            v->addWidget(lbl(label));
            v->addWidget(named(tf(*controller, {.hint = hint, .number = numeric}), name));
        }
        return box;
    };
    // Turns the form into the request when the user confirms. Optional values are left out of the
    // body rather than sent empty, except dosage, frequency and duration, which are always
    // present.
    Action confirm = [this, form]() -> QCoro::Task<> {
        Json body = {{"visitId", visitId.toStdString()},
                     {"patientId", jv(visit, "patientId")},
                     {"siteId", jv(visit, "siteId")},
                     {"drugName", form->drug.text().toStdString()}};
        const QString dose = form->dose.text();
        // The unit is added only to a dose that was entered: "500" becomes "500 mg", and an empty
        // dose stays empty instead of reading " mg".
        body["dosage"] =
            dose.isEmpty() ? std::string() : (dose + QLatin1Char(' ') + form->unit).toStdString();
        body["frequency"] = form->frequency.text().toStdString();
        body["duration"] = form->duration.text().toStdString();
        // Only a whole number is taken over. "15" is sent as 15, whereas an empty box or "2.5"
        // fails to parse and is sent as 1.
        bool whole = false;
        const int qty = form->quantity.text().toInt(&whole);
        body["quantity"] = whole ? qty : 1;
        if (!form->price.text().isEmpty())
            body["unitPrice"] = amountToSend(form->price.text()).toStdString();
        if (!form->notes.text().isEmpty())
            body["notes"] = form->notes.text().toStdString();
        if (form->chosen)
            body["inventoryItemId"] = form->chosen->toStdString();
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/prescription-items"), body);
    };
    DialogOptions options;
    options.width = 480;
    // Not sent while the question about the stock item is open.
    options.enabled = [form] {
        // Sending needs a name and a settled link: no stock item, an answer to keep it, or a name
        // that still matches. This is the reverse of the condition that shows the question in the
        // dialog, so the two have to be changed together.
        const QString t = form->drug.text().trimmed();
        return !t.isEmpty() && (!form->chosen || form->keepLink ||
                                t.compare(form->chosenName, Qt::CaseInsensitive) == 0);
    };
    const bool ok =
        co_await dialog(QStringLiteral("Prescribe Drug"), std::move(build),
                        QStringLiteral("Send to Pharmacy"), std::move(confirm), options);
    if (!ok || !self)
        co_return;
    self->toast(QStringLiteral("Prescription sent to pharmacy"));
    // Unlike _addDx, nothing is inserted into the list here; the new prescription comes in through
    // _loadExtras.
    co_await self->_loadExtras();
}
