// Admitting the visit's patient to an available bed of the visit's site.
#include "kit/amounts.h"
#include "kit/words.h"
#include "screens/visits/visit_ui.h"
#include "screens/visits/visit_workspace.h"

#include <QComboBox>
#include <QVBoxLayout>

#include <memory>

namespace {
// One instance is shared by the dialog's builder, its confirm action and its enabled check, so
// what the user enters survives each redraw. An empty wardId or bedId means nothing is chosen yet.
struct AdmitForm {
    QString wardId, bedId;
    TextController diagnosis, rate;
};
} // namespace

QCoro::Task<> VisitWorkspace::_admit() {
    // The workspace can be destroyed during any of the awaits below, so self is tested after each
    // one before a member is touched.
    QPointer<VisitWorkspace> self(this);
    auto form = std::make_shared<AdmitForm>();
    // The proposed diagnosis is the assessment typed in this workspace, saved or not. If that is
    // empty, it is the assessment of the last doctor's note, and the visit's own notes are used
    // only when there are no doctor's notes at all.
    QString proposed = noteControllers.value(QStringLiteral("assessment"))
                           ? noteControllers.value(QStringLiteral("assessment"))->text()
                           : QString();
    const JsonList notes = jl(jv(visit, "doctorNotes"));
    if (proposed.isEmpty())
        proposed = notes.isEmpty() ? js(visit, "notes") : js(notes.last(), "assessment");
    form->diagnosis.setText(proposed);
    const QString site = js(visit, "siteId");
    // Without a site on the visit the filter is empty, and both lists are requested without a site
    // restriction.
    const QString filter =
        site.isEmpty() ? QString() : QStringLiteral("?site_id=") + queryValue(site);
    const JsonList wards = co_await _safe(QStringLiteral("/api/wards") + filter);
    if (!self)
        co_return;
    const JsonList allBeds = co_await _safe(QStringLiteral("/api/beds") + filter);
    if (!self)
        co_return;
    // Beds are narrowed to AVAILABLE here, once. The dialog works on this snapshot, so a bed taken
    // while it is open still shows.
    JsonList beds;
    for (const Json& b : allBeds)
        if (js(b, "status") == QLatin1String("AVAILABLE"))
            beds << b;
    const QString heading = pname(_patient()) + QStringLiteral(" — ") + js(visit, "visitCode");
    DialogBuilder build = [form, wards, beds, heading](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(visit_ui::grey(heading, QStringLiteral("admitHeading")));
        v->addWidget(lbl(QStringLiteral("Ward")));
        Options wardOptions{{QString(), QStringLiteral("Select ward...")}};
        for (const Json& w : wards)
            wardOptions << qMakePair(jsonText(jv(w, "id")),
                                     js(w, "name") + (visit_ui::present(w, "wardType")
                                                          ? QStringLiteral(" (") +
                                                                wardTypeWord(js(w, "wardType")) +
                                                                QStringLiteral(")")
                                                          : QString()));
        // The widget handlers hold the form weakly, so they do not prolong its life and do nothing
        // once it is gone.
        std::weak_ptr<AdmitForm> weak = form;
        v->addWidget(visit_ui::named(dd(form->wardId, wardOptions,
                                        [weak, wards, rebuild](QString id) {
                                            auto f = weak.lock();
                                            if (!f)
                                                return;
                                            f->wardId = id;
                                            // A bed picked earlier may belong to another ward, so
                                            // changing the ward drops it. This also disables the
                                            // confirm button until a bed is chosen again.
                                            f->bedId.clear();
                                            QString rate;
                                            for (const Json& w : wards)
                                                if (jsonText(jv(w, "id")) == id) {
                                                    rate = jv(w, "dailyRate").is_null()
                                                               ? QString()
                                                               : jsonText(jv(w, "dailyRate"));
                                                    break;
                                                }
                                            // The ward's rate replaces whatever was typed. A ward
                                            // without a dailyRate, or the "Select ward..." entry,
                                            // leaves the field blank.
                                            f->rate.setText(rate);
                                            // The redraw is what narrows the bed list to the new
                                            // ward.
                                            rebuild();
                                        }),
                                     QStringLiteral("admitWard")));
        v->addWidget(lbl(QStringLiteral("Bed")));
        // The placeholder looks at the available beds of all listed wards, so a full ward still
        // reads "Select available bed..." while another ward has a free one.
        Options bedOptions{{QString(), beds.isEmpty() ? QStringLiteral("No available beds")
                                                      : QStringLiteral("Select available bed...")}};
        // Until a ward is chosen, every available bed is listed.
        for (const Json& b : beds)
            if (form->wardId.isEmpty() || jsonText(jv(b, "wardId")) == form->wardId)
                bedOptions << qMakePair(jsonText(jv(b, "id")), jsonText(jv(b, "bedNumber")));
        v->addWidget(visit_ui::named(dd(form->bedId, bedOptions,
                                        [weak, rebuild](QString id) {
                                            if (auto f = weak.lock()) {
                                                f->bedId = id;
                                                rebuild();
                                            }
                                        }),
                                     QStringLiteral("admitBed")));
        v->addWidget(lbl(QStringLiteral("Admitting Diagnosis")));
        // Each keystroke asks for a redraw because the confirm button depends on this text.
        v->addWidget(visit_ui::named(
            tf(form->diagnosis, {.hint = QStringLiteral("Primary diagnosis for admission..."),
                                 .lines = 3,
                                 .onChanged = [rebuild](QString) { rebuild(); }}),
            QStringLiteral("admitDiagnosis")));
        v->addWidget(lbl(QStringLiteral("Daily Rate (UGX) — auto-filled from ward")));
        v->addWidget(
            visit_ui::named(tf(form->rate, {.number = true}), QStringLiteral("admitRate")));
        return box;
    };
    Action confirm = [this, form]() -> QCoro::Task<> {
        Json body = {{"patientId", jv(visit, "patientId")},
                     {"visitId", visitId.toStdString()},
                     {"siteId", jv(visit, "siteId")},
                     {"wardId", form->wardId.toStdString()},
                     {"bedId", form->bedId.toStdString()},
                     {"diagnosis", form->diagnosis.text().toStdString()}};
        // A blank rate is left out of the request altogether instead of being sent as zero or as
        // empty text.
        if (!form->rate.text().isEmpty())
            body["dailyRate"] = amountToSend(form->rate.text()).toStdString();
        body["status"] = "ADMITTED";
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/admissions"), body);
    };
    DialogOptions options;
    // The diagnosis is trimmed first, so spaces alone do not enable the button. The rate is
    // optional and is not checked here.
    options.enabled = [form] {
        return !form->bedId.isEmpty() && !form->diagnosis.text().trimmed().isEmpty();
    };
    const bool ok =
        co_await dialog(QStringLiteral("Admit Patient"), std::move(build),
                        QStringLiteral("Confirm Admission"), std::move(confirm), options);
    if (ok && self)
        self->toast(QStringLiteral("Patient admitted"));
}
