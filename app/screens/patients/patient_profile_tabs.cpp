/*
 * Builds one patient's profile: a header with banners, insurance and money figures above a strip
 * of tabs. The constructor and setPatient call _boot for the visits and the header's data, while
 * _ensure fetches the data of a tab when that tab is opened. Loads write into member fields and
 * then redraw, and the widgets are built afresh from those fields. _boot, _ensure and _ledgerLoad
 * copy _generation before they wait and drop their answer if setPatient has raised it since. The
 * tab loads and the ledger load share the one _loading flag.
 */
#include "screens/patients/patient_profile_tabs.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/lab_words.h"
#include "kit/roles.h"
#include "kit/words.h"
#include "platform/printing.h"
#include "screens/patients/patient_links.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

DialogOptions widthOf(int width) {
    DialogOptions o;
    o.width = width;
    return o;
}

// The shell's role groups.
const QStringList& kClinicalCareRoles = clinicalCareRoles();
// If the function returns by value, binding the result to a const reference keeps it alive as long
// as the reference itself.
const QStringList& kHospitalAdminRoles = hospitalAdminRoles();
const QStringList& kBillingRoles = billingRoles();
// The Unicode minus sign, not the keyboard hyphen. Where it is used, the amount is first made
// positive and this sign is put in front, so the sign's place in the text is chosen here and not
// by the number formatter.
const QString kMinus = QString(QChar(0x2212));

QString q(const Json& r, const char* key) {
    return js(r, key);
}
// Tells whether a field is worth showing. Null and the empty string count as absent; other values
// count as present, including 0, false and an empty object. So a stay with days = 0 still gets its
// line, while a ward name of "" falls back to the default text.
bool has(const Json& r, const char* key) {
    const Json& v = jv(r, key);
    return !v.is_null() && !(v.is_string() && v.get<std::string>().empty());
}
QString ugx(double v) {
    return QStringLiteral("UGX ") + jfmt(v);
}
QWidget* card(QWidget* content, const QString& name = {}) {
    return pui::box(content, Theme::surface, Theme::lines, 10, name);
}
// A failure's text for the profile's fallback states.
QString failureText(std::exception_ptr e) {
    return failureMessage(e);
}

} // namespace

// The api is kept by reference and must outlive this widget. The frame is drawn once from the
// record alone, then _boot fills in the rest.
PatientProfileTabs::PatientProfileTabs(DesktopApi& api, Json patient, QString role, QWidget* parent)
    : QWidget(parent), api(api), patient(std::move(patient)), role(std::move(role)) {
    setObjectName(QStringLiteral("PatientProfileTabs"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 12, 0, 0);
    // Header, tab strip and body each get a layout of their own, so that _redraw can empty the
    // last two and leave the header widgets standing.
    _headBox = new QVBoxLayout;
    _tabsBox = new QVBoxLayout;
    _bodyBox = new QVBoxLayout;
    _root->addLayout(_headBox);
    _root->addSpacing(12);
    _root->addLayout(_tabsBox);
    _root->addSpacing(10);
    _root->addLayout(_bodyBox);
    rebuild();
    // Not awaited: a QCoro task starts at once and runs on after its handle is dropped. The
    // constructor returns at the first wait, and _boot redraws when answers arrive.
    _boot();
}

// Serves both a refreshed record of the same patient and a switch to another one. The two cases
// differ in how much is thrown away; in both, running loads are cut off and _boot starts again.
void PatientProfileTabs::setPatient(Json record) {
    // Compared before the new record is moved in, since _pid() reads the id from the current one.
    const bool other = jsonText(jv(record, "id")) != _pid();
    patient = std::move(record);
    // Loads still running answer for the record as it was; they are dropped.
    ++_generation;
    // A cleared flag makes _ensure fetch that data again when its tab is opened, and takes the
    // count off labels that show one only after loading.
    _hivLoaded = _adrLoaded = _admissionsLoaded = _billingLoaded = _labsLoaded = _emailsLoaded =
        false;
    // A dropped load returns before it reaches its own reset of _loading, so the flag is cleared
    // here. Left true, it would keep a loading line or the ledger's progress bar up with nothing
    // running behind it.
    _loading = false;
    // The same patient keeps the open tab, the open ledger, the number of visits shown and the
    // header data, so a refresh does not move the user. For another patient these must go, or the
    // new profile would show the previous person's details until the answers come.
    if (other) {
        _ledgerAccountId.reset();
        _ledger.clear();
        _tab = 0;
        _visitsShown = 20;
        _visits.clear();
        _visitsError.reset();
        _admission.reset();
        _coverage.reset();
        _insuranceSummary.reset();
        _hivStatus.reset();
        // Brings back the "Checking insurance..." line until _boot has finished for the new
        // patient.
        _booted = false;
    }
    rebuild();
    _boot();
    // Tab 0 shows the visits, which _boot fetches already. For a higher tab the flags were just
    // cleared, so its data has to be asked for here.
    if (_tab != 0)
        _ensure(_tab);
}

// Static and given a QPointer, so it can be called after the widget is gone: self is tested first
// and _generation is read only if it still exists. Example: a load starts at generation 4,
// setPatient raises it to 5, and the answer compares 5 with 4 and is dropped.
bool PatientProfileTabs::_current(const QPointer<PatientProfileTabs>& self, quint64 generation) {
    return self && self->_generation == generation;
}

QString PatientProfileTabs::_pid() const {
    return jsonText(jv(patient, "id"));
}

// Fetches a list and turns any failure into an empty one, so a caller cannot tell a failed request
// from a patient with no rows. Calls that need to show the error, such as the visits in _boot, use
// call() directly instead.
QCoro::Task<JsonList> PatientProfileTabs::_list(QString path) {
    try {
        Json r = co_await call(QStringLiteral("GET"), path);
        co_return rows(r);
    } catch (...) {
        co_return JsonList{};
    }
}

// Runs its requests one after another: visits, active admission, live coverage, insurance summary.
// After each wait _current must be asked before any member is touched, because the widget may be
// deleted or showing another record by then. A failed request does not stop the ones after it.
QCoro::Task<> PatientProfileTabs::_boot() {
    QPointer<PatientProfileTabs> self(this);
    // Copied before the first wait; read later, it would match whatever record is shown by then.
    const quint64 generation = _generation;
    const QString base = QStringLiteral("/api/patients/") + pathSegment(_pid());
    try {
        Json r = co_await call(QStringLiteral("GET"), base + QStringLiteral("/visits"));
        if (!_current(self, generation))
            co_return;
        _visits = rows(r);
        _visitsError.reset();
    } catch (...) {
        if (!_current(self, generation))
            co_return;
        // The text is stored, not thrown on: _visitsTab shows it in place of the list, and the
        // remaining requests still run.
        _visitsError = failureText(std::current_exception());
    }
    // Draws the visits, their count and the active visit banner now, without waiting for the other
    // requests.
    rebuild();
    try {
        Json a = co_await call(QStringLiteral("GET"), base + QStringLiteral("/active-admission"));
        if (!_current(self, generation))
            co_return;
        // An answer without an "id", such as null or {}, means there is no running admission and
        // clears the banner. A failed request is different: it leaves _admission as it was.
        if (a.is_object() && !a.empty() && a.contains("id"))
            _admission = a;
        else
            _admission.reset();
    } catch (...) {
    }
    // The catch above is empty and can be reached after the widget has gone, so the test is made
    // again before going on. The same holds after the insurance summary below.
    if (!_current(self, generation))
        co_return;
    try {
        Json c = co_await call(QStringLiteral("GET"), base + QStringLiteral("/live-coverage"));
        if (!_current(self, generation))
            co_return;
        _coverage = c;
    } catch (...) {
        if (!_current(self, generation))
            co_return;
        // An empty object, not an unset value: _coverageBlock reads unset as still loading, so
        // this lets it move on to the patient's own billing mode.
        _coverage = Json::object();
    }
    try {
        Json s = co_await call(QStringLiteral("GET"), base + QStringLiteral("/insurance-summary"));
        if (!_current(self, generation))
            co_return;
        _insuranceSummary = s;
    } catch (...) {
    }
    if (!_current(self, generation))
        co_return;
    // Set last, after the insurance summary was answered or failed. _insuranceCard waits for it,
    // so it does not report a missing policy while the question is still open.
    _booted = true;
    rebuild();
}

// Switches to a tab and loads its data unless the matching flag says it is there. The tab is drawn
// first, so the strip reacts at once. Tab 0 has no branch, as _boot supplies its data. To force a
// reload, clear the flag and call this again, as _payFromAccount does.
QCoro::Task<> PatientProfileTabs::_ensure(int index) {
    QPointer<PatientProfileTabs> self(this);
    const quint64 generation = _generation;
    _tab = index;
    _redraw();
    const QString base = QStringLiteral("/api/patients/") + pathSegment(_pid());
    // The shared path for tabs that need one list. It captures locals by reference, which holds
    // because each use is awaited at once, so the frame of _ensure outlives it. The references
    // into and flag name members of this widget, so they may be written only after _current has
    // agreed.
    auto loadList = [&](QString path, JsonList& into, bool& flag) -> QCoro::Task<> {
        _loading = true;
        _redraw();
        JsonList got = co_await _list(path);
        if (!_current(self, generation))
            co_return;
        into = got;
        flag = true;
        _loading = false;
        _redraw();
    };
    if (index == 7 && !_emailsLoaded) {
        co_await loadList(base + QStringLiteral("/email-logs"), _emails, _emailsLoaded);
    } else if (index == 1 && !_labsLoaded) {
        co_await loadList(base + QStringLiteral("/lab-orders"), _labs, _labsLoaded);
    } else if ((index == 2 || index == 3) && !_billingLoaded) {
        // Invoices and group accounts are loaded as one unit under _billingLoaded, since the
        // Billing tab needs the accounts to decide on its pay button. Opening either tab therefore
        // fills both.
        _loading = true;
        _redraw();
        JsonList invoices = co_await _list(base + QStringLiteral("/invoices"));
        if (!_current(self, generation))
            co_return;
        // The results gather in locals and reach the members together after the last wait, so a
        // redraw in between cannot show new invoices beside old accounts.
        JsonList accounts;
        std::optional<QString> error;
        bool forbidden = false;
        try {
            Json r = co_await call(QStringLiteral("GET"),
                                   QStringLiteral("/api/group-accounts/by-patient/") +
                                       pathSegment(_pid()));
            // Accounts that carry an ancPackageName are left out, so they appear neither in the
            // Accounts tab nor among the accounts offered for payment.
            for (const Json& a : rows(r))
                if (!has(a, "ancPackageName"))
                    accounts << a;
        } catch (const ApiException& e) {
            // The service's status says whether access was refused, whatever its wording.
            if (e.status == 403)
                forbidden = true;
            else
                error = e.message;
        } catch (...) {
            error = failureText(std::current_exception());
        }
        if (!_current(self, generation))
            co_return;
        // One step with no wait inside: lists, error, refusal and flag change together before the
        // redraw. The error and the refusal are overwritten too, so those of an earlier load do
        // not linger.
        _invoices = invoices;
        _groupAccounts = accounts;
        _accountsError = error;
        _accountsForbidden = forbidden;
        _billingLoaded = true;
        _loading = false;
        _redraw();
    } else if (index == 4 && !_admissionsLoaded) {
        co_await loadList(base + QStringLiteral("/admissions"), _admissions, _admissionsLoaded);
    } else if (index == 5 && !_adrLoaded) {
        co_await loadList(QStringLiteral("/api/adverse-drug-reactions?patient_id=") +
                              queryValue(_pid()),
                          _adrs, _adrLoaded);
    } else if (index == 6 && !_hivLoaded) {
        // Does not use _loading: _hivTab shows its loading line for as long as _hivLoaded is
        // false. The flag is set after a failure as well, which takes the tab out of that state.
        try {
            Json s =
                co_await call(QStringLiteral("GET"),
                              QStringLiteral("/api/hiv/patient-status/") + pathSegment(_pid()));
            if (!_current(self, generation))
                co_return;
            _hivStatus = s;
        } catch (...) {
        }
        if (!_current(self, generation))
            co_return;
        _hivLoaded = true;
        _redraw();
    }
}

// Used by the account rows in the header. It goes to the Accounts tab and waits for its data
// first, because the ledger is drawn beneath its account's row and needs _groupAccounts to be
// filled.
QCoro::Task<> PatientProfileTabs::_openLedger(QString accountId) {
    QPointer<PatientProfileTabs> self(this);
    co_await _ensure(3);
    // The widget may have been deleted while _ensure was waiting.
    if (self)
        co_await _ledgerLoad(accountId);
}

// Loads the transactions of one group account. The type and date filters are left alone, so they
// carry over when the user opens another account's ledger.
QCoro::Task<> PatientProfileTabs::_ledgerLoad(QString accountId) {
    QPointer<PatientProfileTabs> self(this);
    const quint64 generation = _generation;
    // Set before the request, so the redraw below opens the block under its row straight away,
    // empty and with a progress bar. Clearing the old rows and error keeps another account's
    // entries from showing there meanwhile.
    _ledgerAccountId = accountId;
    _ledger.clear();
    _ledgerError.reset();
    _loading = true;
    _redraw();
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/group-accounts/") +
                                                          pathSegment(accountId) +
                                                          QStringLiteral("/transactions"));
        if (!_current(self, generation))
            co_return;
        _ledger = rows(r);
    } catch (...) {
        if (!_current(self, generation))
            co_return;
        _ledgerError = failureText(std::current_exception());
    }
    // Reached after success and after failure, so the progress bar goes away in both cases.
    _loading = false;
    _redraw();
}

// Builds the strip's captions. A count appears only once its data is loaded, so an unloaded tab
// does not claim zero. Labs, billing and emails do show a zero after loading, as in "Billing (0)",
// while accounts, admissions and ADR fall back to the plain word when empty.
QStringList PatientProfileTabs::_labels() const {
    QStringList labels;
    labels << QStringLiteral("Visit History (%1)").arg(_visits.size());
    labels << (_labsLoaded ? QStringLiteral("Lab Results (%1)").arg(_labs.size())
                           : QStringLiteral("Lab Results"));
    labels << (_billingLoaded ? QStringLiteral("Billing (%1)").arg(_invoices.size())
                              : QStringLiteral("Billing"));
    labels << (_billingLoaded && !_groupAccounts.isEmpty()
                   ? QStringLiteral("Accounts (%1)").arg(_groupAccounts.size())
                   : QStringLiteral("Accounts"));
    labels << (_admissionsLoaded && !_admissions.isEmpty()
                   ? QStringLiteral("Admissions (%1)").arg(_admissions.size())
                   : QStringLiteral("Admissions"));
    labels << (_adrLoaded && !_adrs.isEmpty() ? QStringLiteral("ADR History (%1)").arg(_adrs.size())
                                              : QStringLiteral("ADR History"));
    if (kClinicalCareRoles.contains(role))
        labels << QStringLiteral("HIV Care");
    if (kHospitalAdminRoles.contains(role))
        labels << (_emailsLoaded ? QStringLiteral("Emails (%1)").arg(_emails.size())
                                 : QStringLiteral("Emails"));
    return labels;
}

// The full redraw, for changes that touch the header. Tab switches and tab loads call _redraw
// directly, which spares the header.
void PatientProfileTabs::rebuild() {
    pui::clear(_headBox);
    _headBox->addWidget(_header());
    _redraw();
}

// The tab strip and the open tab; the header stays as it is.
void PatientProfileTabs::_redraw() {
    // Both areas are emptied and built again from the fields. State that lives only in a widget,
    // such as an unfolded email, is lost here; what must survive belongs in a member.
    pui::clear(_tabsBox);
    pui::clear(_bodyBox);
    const QStringList labels = _labels();
    QPointer<PatientProfileTabs> self(this);
    // There are at least six labels, so the upper bound is never below zero. The clamp keeps a
    // stored index inside the strip: with six labels, a _tab above 5 is drawn as 5. The body below
    // uses the same clamp, so strip and content agree.
    auto* tabs = webTabs(labels, std::clamp(_tab, 0, int(labels.size()) - 1), [self](int i) {
        if (self)
            self->_ensure(i);
    });
    tabs->setObjectName(QStringLiteral("profileTabs"));
    // More tabs than the pane is wide: the strip scrolls on its own, the pane does not.
    auto* strip = new QScrollArea;
    strip->setObjectName(QStringLiteral("profileTabStrip"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setWidget(tabs);
    strip->setMinimumWidth(0);
    // Room for the horizontal scroll bar is reserved in advance, so the tabs are not covered when
    // it appears.
    strip->setFixedHeight(tabs->sizeHint().height() +
                          strip->horizontalScrollBar()->sizeHint().height());
    // Ignored tells the layout to disregard the strip's width hint. Otherwise a long row of tabs
    // could push the whole pane wider.
    strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _tabsBox->addWidget(strip);
    _bodyBox->addWidget(_body(std::clamp(_tab, 0, int(labels.size()) - 1)));
}

// ---- Header ----

QWidget* PatientProfileTabs::_banner(const QColor& bg, const QColor& border, const QColor& fg,
                                     QWidget* content, const QString& name) {
    // Set on the content widget, so the labels inside inherit the colour and size unless their own
    // style says otherwise.
    content->setStyleSheet(QStringLiteral("color:%1;font-size:13px;").arg(fg.name()));
    return pui::box(content, bg, border, 12, name);
}

// An empty value becomes a dash, so callers can pass an empty QString for a missing date without
// testing it first.
QWidget* PatientProfileTabs::_kv(const QString& label, const QString& value) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 3);
    h->addWidget(pui::grey(label + QStringLiteral(": "), 12));
    h->addWidget(
        pui::text(value.isEmpty() ? QStringLiteral("—") : value, QStringLiteral("font-size:13px;")),
        1);
    return w;
}

// Shows at most one banner: the running admission, or without one the first open visit. Below it
// come insurance, figures, balances and the allergy and emergency boxes. It reads only fields, so
// it can be drawn before _boot has any answer.
QWidget* PatientProfileTabs::_header() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    if (_admission) {
        const Json& a = *_admission;
        const Json& daysV = jv(a, "days");
        // A null count reads as "0 days", the number 1 as "1 day" and 3 as "3 days".
        const QString days = daysV.is_null() ? QStringLiteral("0") : jsonText(daysV);
        const bool one = daysV.is_number() && jn(daysV) == 1;
        QString line = QStringLiteral("CURRENTLY ADMITTED   ") +
                       (has(a, "wardName") ? q(a, "wardName") : QStringLiteral("Ward")) +
                       QStringLiteral(" · Bed ") +
                       (has(a, "bedId") ? q(a, "bedId") : QStringLiteral("—")) +
                       QStringLiteral(" · ") + days + QStringLiteral(" day") +
                       (one ? QString() : QStringLiteral("s"));
        auto* top = new QHBoxLayout;
        top->addWidget(pui::text(line, QStringLiteral("font-weight:700;")), 1);
        // A running total of zero or less is left out rather than shown as UGX 0; the daily rate
        // below follows the same rule.
        if (jn(jv(a, "runningTotal")) > 0)
            top->addWidget(pui::text(ugx(jn(jv(a, "runningTotal")))));
        auto* content = new QWidget;
        auto* cv = new QVBoxLayout(content);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->addLayout(top);
        auto* more = new QHBoxLayout;
        more->setSpacing(14);
        if (has(a, "diagnosis"))
            more->addWidget(pui::text(QStringLiteral("Diagnosis: ") + q(a, "diagnosis")));
        if (has(a, "treatingDoctorName"))
            more->addWidget(pui::text(QStringLiteral("Doctor: ") +
                                      pui::doctorName(q(a, "treatingDoctorName"))));
        if (has(a, "admissionDate"))
            more->addWidget(pui::text(QStringLiteral("Admitted: ") + jd(jv(a, "admissionDate"))));
        if (jn(jv(a, "dailyRate")) > 0)
            more->addWidget(pui::text(QStringLiteral("Daily Rate: UGX ") +
                                      jfmt(jn(jv(a, "dailyRate"))) + QStringLiteral("/day")));
        more->addStretch();
        cv->addLayout(more);
        v->addWidget(_banner(Theme::orange.background, QColor(0xFB, 0x92, 0x3C), Theme::orange.text,
                             content, QStringLiteral("admissionBanner")));
    } else {
        // Takes the first visit whose status is neither CLOSED nor DONE, in the order of the list,
        // and stops at the break. Several open visits still give one banner.
        for (const Json& visit : _visits) {
            const QString st = q(visit, "status");
            if (st == QLatin1String("CLOSED") || st == QLatin1String("DONE"))
                continue;
            QString line = QStringLiteral("ACTIVE VISIT   ") + q(visit, "visitCode") +
                           QStringLiteral(" · ") + visitStatusWord(st);
            if (has(visit, "toSeeDoctorName"))
                line += QStringLiteral(" · To See: ") + q(visit, "toSeeDoctorName");
            v->addWidget(_banner(Theme::blue.background, QColor(0x93, 0xC5, 0xFD), Theme::blue.text,
                                 pui::text(line, QStringLiteral("font-weight:600;")),
                                 QStringLiteral("visitBanner")));
            break;
        }
    }
    auto* inner = new QWidget;
    auto* iv = new QVBoxLayout(inner);
    iv->addWidget(_insuranceCard());
    auto* figures = new pui::FlowLayout(0, 0);
    // The total is counted from the loaded visits, so it reads 0 until _boot has them. The two
    // dates come from the patient record and are there from the start.
    for (const auto& [label, value] : QList<QPair<QString, QString>>{
             {"Total Visits", QString::number(_visits.size())},
             {"First Visit",
              has(patient, "firstVisitDate") ? jd(jv(patient, "firstVisitDate")) : QString()},
             {"Last Visit",
              has(patient, "lastVisitDate") ? jd(jv(patient, "lastVisitDate")) : QString()}}) {
        auto* kv = _kv(label, value);
        kv->setFixedWidth(200);
        // The spaces are removed to form the object name, so "Total Visits" becomes
        // figure_TotalVisits. Changing a label therefore changes the name the widget is found by.
        kv->setObjectName(QStringLiteral("figure_") + QString(label).remove(QLatin1Char(' ')));
        figures->addWidget(kv);
    }
    iv->addLayout(figures);
    iv->addWidget(pui::divider());
    auto* blocks = new pui::FlowLayout(40, 12);
    auto* money = new QWidget;
    money->setFixedWidth(300);
    auto* mv = new QVBoxLayout(money);
    mv->setContentsMargins(0, 0, 0, 0);
    mv->addWidget(pui::bold(QStringLiteral("Financial Overview"), 13));
    // Each row holds the label, the key in the patient record and the object name. The last key
    // and name differ: the field is "outstanding", the widget "totalOutstanding".
    for (const auto& [label, key, name] : QList<std::tuple<QString, const char*, QString>>{
             {"OPD Outstanding", "opdOutstanding", "opdOutstanding"},
             {"Extra Bill", "extraBillOutstanding", "extraBillOutstanding"},
             {"Total Outstanding", "outstanding", "totalOutstanding"}}) {
        auto* kv = _kv(label, ugx(jn(jv(patient, key))));
        kv->setObjectName(name);
        mv->addWidget(kv);
    }
    blocks->addWidget(money);
    auto* cov = _coverageBlock();
    cov->setFixedWidth(340);
    blocks->addWidget(cov);
    iv->addLayout(blocks);
    if (!q(patient, "allergies").isEmpty())
        iv->addWidget(pui::box(
            pui::column({withIcon(QStringLiteral("warning"),
                                  pui::text(QStringLiteral("Allergies"),
                                            QStringLiteral("color:#DC2626;font-weight:600;")),
                                  QColor(0xDC, 0x26, 0x26)),
                         pui::text(q(patient, "allergies"))}),
            Theme::red.background, QColor(0xFC, 0xA5, 0xA5), 10, QStringLiteral("allergiesBox")));
    if (has(patient, "emergencyContactName") || has(patient, "emergencyContactPhone"))
        iv->addWidget(pui::box(pui::column({pui::bold(QStringLiteral("Emergency Contact"), 13),
                                            pui::text((has(patient, "emergencyContactName")
                                                           ? q(patient, "emergencyContactName")
                                                           : QStringLiteral("—")) +
                                                      QStringLiteral(" · ") +
                                                      (has(patient, "emergencyContactPhone")
                                                           ? q(patient, "emergencyContactPhone")
                                                           : QStringLiteral("—")))}),
                               Theme::grey.background, Theme::lines, 10,
                               QStringLiteral("emergencyBox")));
    v->addWidget(webCard(inner, 14));
    return w;
}

// Picks one card, and the order of the tests decides which. A confirmed policy wins over anything
// in the patient record, then account billing, then the warning for a patient marked as insured
// without a confirmed policy.
QWidget* PatientProfileTabs::_insuranceCard() {
    const QString mode = q(patient, "defaultBillMode").toUpper();
    // Until every request of _boot has ended, the later cases cannot be told apart, so nothing is
    // claimed yet.
    if (!_booted)
        return pui::grey(QStringLiteral("Checking insurance..."), 12,
                         QStringLiteral("insuranceCard"));
    // Compared with a JSON true, so a missing value, a number or the text "true" does not count as
    // insured.
    if (_insuranceSummary && jv(*_insuranceSummary, "hasInsurance") == Json(true)) {
        const Json& s = *_insuranceSummary;
        const Json policy = jm(jv(s, "policy"));
        auto* top = new QHBoxLayout;
        top->addWidget(pui::text(QStringLiteral("Insured — ") + q(s, "insurerName"),
                                 QStringLiteral("font-weight:600;")),
                       1);
        // No share recorded: no share claimed.
        const Json& cov = jv(s, "coveragePercentage");
        if (!cov.is_null())
            top->addWidget(webBadge(jsonText(cov) + QStringLiteral("% Coverage")));
        auto* content = new QWidget;
        auto* cv = new QVBoxLayout(content);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->addLayout(top);
        cv->addWidget(pui::text(
            QStringLiteral("Policy: ") +
                (has(policy, "policyNumber") ? q(policy, "policyNumber") : QStringLiteral("—")) +
                QStringLiteral("    Expires: ") +
                (has(policy, "expiryDate") ? jd(jv(policy, "expiryDate")) : QStringLiteral("—")),
            QStringLiteral("font-size:12px;")));
        return _banner(Theme::green.background, QColor(0x86, 0xEF, 0xAC), Theme::green.text,
                       content, QStringLiteral("insuranceCard"));
    }
    // Billing to a customer counts as an account even if the mode says otherwise, as long as no
    // insurer is named. Example: mode CASH with a toBillCustomer gives this card, but with an
    // insuranceName as well it does not.
    if (mode == QLatin1String("ACCOUNT") ||
        (has(patient, "toBillCustomer") && !has(patient, "insuranceName"))) {
        auto* c = pui::column({pui::text(QStringLiteral("Corporate / Account Billing"),
                                         QStringLiteral("font-weight:600;"))});
        if (has(patient, "toBillCustomer"))
            c->layout()->addWidget(pui::text(q(patient, "toBillCustomer")));
        if (has(patient, "defaultBillNo"))
            c->layout()->addWidget(
                pui::text(QStringLiteral("Bill No: ") + q(patient, "defaultBillNo")));
        return _banner(Theme::blue.background, QColor(0x93, 0xC5, 0xFD), Theme::blue.text, c,
                       QStringLiteral("insuranceCard"));
    }
    // Reached when the summary confirmed no insurance, be it answered otherwise or never received.
    // The patient's own mode still says insured, hence the request to verify.
    if (mode == QLatin1String("INSURANCE")) {
        QString line = QStringLiteral("Patient is marked as insured");
        if (has(patient, "insuranceName"))
            line += QStringLiteral(" (") + q(patient, "insuranceName") + QStringLiteral(")");
        line += QStringLiteral(" but no active policy was found. Verify before billing.");
        return _banner(Theme::amber.background, QColor(0xFC, 0xD3, 0x4D), Theme::amber.text,
                       pui::column({pui::text(QStringLiteral("No Active Insurance Policy Found"),
                                              QStringLiteral("font-weight:600;")),
                                    pui::text(line)}),
                       QStringLiteral("insuranceCard"));
    }
    // An empty widget and not null, so that _header can add the result without a test.
    return new QWidget;
}

// Shows who pays, then the linked group accounts with a warning if one of them needs attention.
// The insurer in the coverage answer comes first, then the patient's billing mode, then cash.
QWidget* PatientProfileTabs::_coverageBlock() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("coverageBlock"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(pui::bold(QStringLiteral("Coverage & Billing"), 13));
    // Unset means that the request is still running. A failed one leaves an empty object, which
    // passes this test and ends in the billing mode or cash text.
    if (!_coverage) {
        v->addWidget(pui::grey(QStringLiteral("Loading..."), 12));
        return w;
    }
    const Json& c = *_coverage;
    const QString mode = q(patient, "defaultBillMode").toUpper();
    const Json insurer = jm(jv(c, "insurer"));
    if (!insurer.empty()) {
        v->addWidget(pui::bold(q(insurer, "name"), 13, 500));
        if (has(c, "cardNo"))
            v->addWidget(pui::grey(QStringLiteral("Card: ") + q(c, "cardNo")));
        if (has(c, "mainMember"))
            v->addWidget(pui::grey(QStringLiteral("Main: ") + q(c, "mainMember")));
        if (has(insurer, "contactPhone"))
            v->addWidget(pui::grey(q(insurer, "contactPhone")));
    } else if (!mode.isEmpty() && mode != QLatin1String("CASH")) {
        // Modes other than INSURANCE and ACCOUNT are shown as they were recorded, since the
        // upper-case copy serves only for comparing.
        const bool ins = mode == QLatin1String("INSURANCE"), acc = mode == QLatin1String("ACCOUNT");
        const QString line = (ins   ? QStringLiteral("Insurance")
                              : acc ? QStringLiteral("Account")
                                    : q(patient, "defaultBillMode")) +
                             QStringLiteral("  ") +
                             (ins   ? q(patient, "insuranceName")
                              : acc ? q(patient, "toBillCustomer")
                                    : QString());
        // Trimming removes the two spaces left over when no name follows: "Insurance" plus two
        // spaces plus an empty name is shown as just "Insurance".
        v->addWidget(pui::text(line.trimmed(), {}, QStringLiteral("coverageMode")));
        if (ins && has(patient, "insuranceCardNo"))
            v->addWidget(pui::grey(QStringLiteral("Card No: ") + q(patient, "insuranceCardNo")));
        if (acc && has(patient, "defaultBillNo"))
            v->addWidget(pui::grey(QStringLiteral("Acct No: ") + q(patient, "defaultBillNo")));
    } else {
        v->addWidget(
            pui::text(QStringLiteral("Cash / Self-pay"), {}, QStringLiteral("coverageMode")));
    }
    // Accounts of type ANC are taken out before the warning is worked out, so an overdue one among
    // them neither warns nor gets a row.
    JsonList accounts;
    for (const Json& g : jl(jv(c, "groupAccounts")))
        if (q(g, "type") != QLatin1String("ANC"))
            accounts << g;
    // One account that is OVERDUE or below zero is enough for the warning. The loop below repeats
    // the same test for each account to colour its frame, so the two conditions must be kept
    // alike.
    bool warn = false;
    for (const Json& g : accounts)
        warn = warn || q(g, "status") == QLatin1String("OVERDUE") || jn(jv(g, "balance")) < 0;
    if (warn)
        v->addWidget(withIcon(
            QStringLiteral("warning"),
            pui::text(QStringLiteral("Account overdue or in the red — verify before proceeding"),
                      QStringLiteral("color:#DC2626;font-size:12px;"),
                      QStringLiteral("overdueWarning")),
            QColor(0xDC, 0x26, 0x26), 14));
    QPointer<PatientProfileTabs> self(this);
    for (int i = 0; i < accounts.size(); ++i) {
        const Json g = accounts[i];
        const double bal = jn(jv(g, "balance"));
        const bool red = q(g, "status") == QLatin1String("OVERDUE") || bal < 0;
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(pui::column({pui::bold(q(g, "name"), 13, 500), pui::grey(q(g, "type"))}), 1);
        // For a balance of -5000 the amount passed to ugx is 5000 and the minus goes before the
        // whole text, ahead of "UGX". The Accounts tab puts it after the currency instead.
        auto* right = pui::column({pui::text(bal < 0 ? kMinus + ugx(-bal) : ugx(bal), {},
                                             QStringLiteral("accountBalance")),
                                   pui::grey(q(g, "status"))});
        h->addWidget(right);
        auto* framed = pui::box(row, Theme::surface, red ? Theme::danger : Theme::lines, 8,
                                QStringLiteral("coverageAccount%1").arg(i));
        framed->setCursor(Qt::PointingHandCursor);
        // The click happens long after this method has returned, so the handler holds a copy of
        // the id and a QPointer, not references to the local list.
        const QString id = jsonText(jv(g, "id"));
        onClick(framed, [self, id] {
            if (!self)
                return;
            self->_openLedger(id);
        });
        v->addWidget(framed);
    }
    // A bill number of CASH stands for no account, so it gets no line.
    if (has(c, "defaultBillNo") && q(c, "defaultBillNo") != QLatin1String("CASH"))
        v->addWidget(pui::grey(QStringLiteral("Bill No: ") + q(c, "defaultBillNo")));
    return w;
}

// ---- Tab bodies ----

QWidget* PatientProfileTabs::_body(int index) {
    // Chooses the builder for a tab. No request is started here; the builders draw what the fields
    // hold, and _ensure does the fetching.
    switch (index) {
    case 0:
        return _visitsTab();
    case 1:
        return _labTab();
    case 2:
        return _billingTab();
    case 3:
        return _accountsTab();
    case 4:
        return _admissionsTab();
    case 5:
        return _adrTab();
    case 6:
        return _hivTab();
    default:
        return _emailsTab();
    }
}

// Takes the id by value so that it stays valid in the coroutine while the page is open. No refresh
// follows when the page closes.
QCoro::Task<> PatientProfileTabs::_openVisit(QString visitId) {
    co_await patient_links::openVisit(this, api, visitId, role);
}

QWidget* PatientProfileTabs::_visitsTab() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("visitsTab"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    // A failed load replaces the whole tab, so it is not mistaken for a patient without visits.
    if (_visitsError) {
        v->addWidget(pui::text(QStringLiteral("Could not load the visits: ") + *_visitsError,
                               QStringLiteral("color:#DC2626;"), QStringLiteral("visitsError")));
        return w;
    }
    if (_visits.isEmpty()) {
        v->addWidget(pui::grey(QStringLiteral("No visits found."), 12, QStringLiteral("noVisits")));
        return w;
    }
    QPointer<PatientProfileTabs> self(this);
    // Limits the cards to _visitsShown, or to the list if that is shorter.
    const int shown = std::min<int>(_visitsShown, _visits.size());
    for (int i = 0; i < shown; ++i) {
        const Json& visit = _visits[i];
        const QString st = q(visit, "status");
        auto* c = new QWidget;
        auto* cv = new QVBoxLayout(c);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->addWidget(
            pui::row({pui::bold(q(visit, "visitCode"), 13), webBadge(visitStatusWord(st))}));
        cv->addWidget(pui::grey(visitTypeWord(q(visit, "visitType")) + QStringLiteral(" · ") +
                                jd(jv(visit, "createdAt"), {.time = true})));
        // Whoever has seen the patient is named first. The doctor still to be seen is shown only
        // while the visit is open, as after CLOSED or DONE nobody is being waited for.
        if (has(visit, "seenByDoctorName"))
            cv->addWidget(pui::grey(pui::doctorName(q(visit, "seenByDoctorName"))));
        else if (has(visit, "toSeeDoctorName") && st != QLatin1String("CLOSED") &&
                 st != QLatin1String("DONE"))
            cv->addWidget(pui::grey(QStringLiteral("→ ") + q(visit, "toSeeDoctorName")));
        // Preview and diagnosis are for CLOSED visits; a DONE visit does not get them.
        if (st == QLatin1String("CLOSED") &&
            (has(visit, "clinicalPreview") || has(visit, "primaryDx"))) {
            auto* extra = new QHBoxLayout;
            if (has(visit, "clinicalPreview")) {
                const QString preview = q(visit, "clinicalPreview");
                // A preview of 80 characters or more is taken to be cut off and gets an ellipsis;
                // one of 79 is shown as it stands.
                extra->addWidget(
                    pui::grey(QStringLiteral("\"") + preview +
                              (preview.size() >= 80 ? QStringLiteral("…") : QString()) +
                              QStringLiteral("\"")));
            }
            const Json& dx = jv(visit, "primaryDx");
            // The outer test also lets through a primaryDx that is not an object; such a value has
            // no fields to read and is skipped here.
            if (dx.is_object())
                extra->addWidget(pui::text(
                    (has(dx, "icdCode") ? q(dx, "icdCode") + QStringLiteral(" · ") : QString()) +
                        q(dx, "description"),
                    QStringLiteral("color:#1D4ED8;font-size:12px;")));
            extra->addStretch();
            cv->addLayout(extra);
        }
        auto* framed = card(c, QStringLiteral("visitCard%1").arg(i));
        framed->setCursor(Qt::PointingHandCursor);
        const QString id = jsonText(jv(visit, "id"));
        onClick(framed, [self, id] {
            if (self)
                self->_openVisit(id);
        });
        v->addWidget(framed);
    }
    // With 45 visits and 20 shown, 25 remain and the button offers "20 more of 25". One press
    // shows 40 and offers "5 more of 5"; the next raises the limit to 60, the minimum above gives
    // 45, and the button is gone.
    const int remaining = int(_visits.size()) - shown;
    if (remaining > 0) {
        auto* more = btn(QStringLiteral("Show %1 more of %2 remaining visits")
                             .arg(std::min(20, remaining))
                             .arg(remaining),
                         [self] {
                             if (!self)
                                 return;
                             self->_visitsShown += 20;
                             // Only the tab is redrawn: the visits are all loaded already, so no
                             // request is needed.
                             self->_redraw();
                         });
        more->setObjectName(QStringLiteral("moreVisits"));
        v->addWidget(more, 0, Qt::AlignLeft);
    }
    return w;
}

// Every list tab opens alike: a column, holding only the loading line while its lists load.
// Gives the column, or null when the loading line is all the tab shows.
QVBoxLayout* PatientProfileTabs::_tabColumn(QWidget*& w, const QString& name, bool loaded,
                                            const QString& loadingText) {
    // w is set in both cases, so a caller that gets null back can return w as the finished tab.
    w = new QWidget;
    w->setObjectName(name);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    // Both conditions matter. While a ledger loads, _loading is true but _billingLoaded is too, so
    // the Accounts tab stays up and the progress bar inside the ledger block shows the wait.
    if (_loading && !loaded) {
        v->addWidget(center(loadingText));
        return nullptr;
    }
    return v;
}

// Gives each order a card with its status, payment state, ordered tests and results. The print
// button above hands over to _printLabs.
QWidget* PatientProfileTabs::_labTab() {
    QWidget* w = nullptr;
    QVBoxLayout* v = _tabColumn(w, QStringLiteral("labTab"), _labsLoaded,
                                QStringLiteral("Loading lab history…"));
    if (!v)
        return w;
    if (_labs.isEmpty()) {
        v->addWidget(pui::grey(QStringLiteral("No lab orders found for this patient."), 12));
        return w;
    }
    QPointer<PatientProfileTabs> self(this);
    auto* print = btn(QStringLiteral("Select Tests to Print"),
                      [self] {
                          if (self)
                              self->_printLabs();
                      },
                      {.icon = QStringLiteral("document-print")});
    print->setObjectName(QStringLiteral("selectTestsToPrint"));
    v->addWidget(print, 0, Qt::AlignRight);
    for (const Json& o : _labs) {
        auto* c = new QWidget;
        auto* cv = new QVBoxLayout(c);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->addWidget(
            pui::row({webBadge(_st(q(o, "status"))),
                      webBadge(jv(o, "invoicePaid") == Json(true) ? QStringLiteral("Paid")
                                                                  : QStringLiteral("Unpaid")),
                      pui::grey(jd(jv(o, "createdAt"), {.time = true}))}));
        if (jv(o, "testsJson").is_array()) {
            auto* tests = new QHBoxLayout;
            for (const Json& t : jv(o, "testsJson"))
                tests->addWidget(webBadge(has(t, "testName") ? q(t, "testName") : q(t, "name")));
            tests->addStretch();
            cv->addLayout(tests);
        }
        // The card is drawn from the first entry of "results" and that entry's notes. _labHtml,
        // for paper, goes through all the entries.
        const JsonList results = jl(jv(o, "results"));
        JsonList resultRows;
        if (!results.isEmpty()) {
            const Json& rj = jv(results.first(), "resultJson");
            // "resultJson" may be an array of rows or a single object, and both become a list
            // here. Anything else gives one empty row, which the table fills with dashes for test,
            // unit and range.
            if (rj.is_array())
                resultRows = jl(rj);
            else
                resultRows << (rj.is_object() ? rj : Json::object());
        }
        if (!resultRows.isEmpty()) {
            QList<CellRow> cells;
            for (const Json& r : resultRows)
                cells << CellRow{
                    cell(has(r, "testName") ? q(r, "testName") : QStringLiteral("—")),
                    resultCell(r, jv(results.first(), "additionalNotes")),
                    cell(has(r, "unit") ? q(r, "unit") : QStringLiteral("—")),
                    cell(has(r, "referenceRange") ? q(r, "referenceRange") : QStringLiteral("—")),
                    cell(labFlagWord(q(r, "result"),
                                     has(r, "flag") ? q(r, "flag") : QStringLiteral("NORMAL")))};
            cv->addWidget(
                table({"Test", "Result", "Unit", "Ref. Range", "Flag"}, cells, {3, 3, 1, 2, 1}));
        }
        // The notes may hold markup, so everything from a < to the next > is cut out for this
        // plain line: "<b>Low</b>" leaves "Low".
        if (!results.isEmpty() && has(results.first(), "additionalNotes"))
            cv->addWidget(pui::grey(q(results.first(), "additionalNotes")
                                        .remove(QRegularExpression(QStringLiteral("<[^>]*>")))));
        // An order without results, or with an empty result array, says so, unless its status is
        // already COMPLETED.
        if (resultRows.isEmpty() && q(o, "status") != QLatin1String("COMPLETED"))
            cv->addWidget(pui::grey(QStringLiteral("Results not yet entered."), 12));
        v->addWidget(card(c));
    }
    return w;
}

// Makes a JSON value fit for HTML text; null becomes a dash, while an empty string stays empty.
// Both print documents use it for values that come from records.
QString PatientProfileTabs::_esc(const Json& value) {
    if (value.is_null())
        return QStringLiteral("—");
    QString t = jsonText(value);
    // The ampersand has to be replaced first. Done last, it would also hit the entities made by
    // the other steps, so that < would turn into &lt; and then into &amp;lt;.
    t.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    t.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    t.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    t.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return t;
}

// Builds the printed page: a heading with the patient, then one table per order with its date
// above. An order without results would still get a table with headings alone; _printLabs passes
// only orders that have some.
QString PatientProfileTabs::_labHtml(const JsonList& orders) const {
    // _esc takes JSON, so text already made into a QString, such as the name or a date, is wrapped
    // first.
    auto esc = [](const QString& s) { return _esc(Json(s.toStdString())); };
    QString h =
        QStringLiteral(
            "<html><body style=\"font-family:sans-serif\"><h2>Laboratory Results</h2><h3>") +
        esc(pname(patient)) + QStringLiteral(" · ") + _esc(jv(patient, "patientCode")) +
        QStringLiteral("</h3>");
    for (const Json& o : orders) {
        h += QStringLiteral("<p style=\"margin-bottom:2px\"><b>") +
             esc(jd(jv(o, "createdAt"), {.time = true})) +
             QStringLiteral("</b></p><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                            "style=\"border-collapse:collapse;width:100%\">"
                            "<tr><th>Test</th><th>Result</th><th>Unit</th><th>Reference</"
                            "th><th>Flag</th></tr>");
        for (const Json& res : jl(jv(o, "results"))) {
            const Json& rj = jv(res, "resultJson");
            // A value that is neither array nor object adds no row, so a null result leaves no
            // trace on paper.
            JsonList list = rj.is_array() ? jl(rj) : rj.is_object() ? JsonList{rj} : JsonList{};
            for (const Json& r : list) {
                // A panel gets one row per parameter, named "test — parameter", because its values
                // sit in the parameters. If it is marked as a panel but has no parameter array, it
                // is printed as a single row from its own fields.
                if (jv(r, "isPanel") == Json(true) && jv(r, "parameters").is_array()) {
                    for (const Json& prm : jl(jv(r, "parameters")))
                        h += QStringLiteral("<tr><td>") + _esc(jv(r, "testName")) +
                             QStringLiteral(" — ") + _esc(jv(prm, "name")) +
                             QStringLiteral("</td><td>") + _esc(jv(prm, "result")) +
                             QStringLiteral("</td><td>") + _esc(jv(prm, "unit")) +
                             QStringLiteral("</td><td>") + _esc(jv(prm, "referenceRange")) +
                             QStringLiteral("</td><td>") +
                             _esc(Json(
                                 labFlagWord(js(prm, "result"), js(prm, "flag")).toStdString())) +
                             QStringLiteral("</td></tr>");
                } else {
                    h += QStringLiteral("<tr><td>") + _esc(jv(r, "testName")) +
                         QStringLiteral("</td><td>") + _esc(jv(r, "result")) +
                         QStringLiteral("</td><td>") + _esc(jv(r, "unit")) +
                         QStringLiteral("</td><td>") + _esc(jv(r, "referenceRange")) +
                         QStringLiteral("</td><td>") +
                         _esc(Json(labFlagWord(js(r, "result"), js(r, "flag")).toStdString())) +
                         QStringLiteral("</td></tr>");
                }
            }
        }
        h += QStringLiteral("</table>");
    }
    return h + QStringLiteral("</body></html>");
}

// Lets the user choose among the orders that have results and prints the chosen ones. The orders
// are copied into printable first, so a reload of _labs while the dialog is open does not change
// what is on offer.
QCoro::Task<> PatientProfileTabs::_printLabs() {
    QPointer<PatientProfileTabs> self(this);
    JsonList printable;
    for (const Json& o : _labs)
        if (!jl(jv(o, "results")).isEmpty())
            printable << o;
    if (printable.isEmpty()) {
        toast(QStringLiteral("No completed lab results to print."));
        co_return;
    }
    // Shared by the checkboxes, the test that enables the button and the code after the dialog, so
    // all of them see the same choice. It begins with every printable order ticked.
    auto selection = std::make_shared<QSet<QString>>();
    for (const Json& o : printable)
        selection->insert(jsonText(jv(o, "id")));
    // May be run again for a redraw. The boxes take their ticks from selection and not from the
    // old widgets, so a rebuild loses nothing.
    DialogBuilder build = [printable, selection](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        for (int i = 0; i < printable.size(); ++i) {
            const Json& o = printable[i];
            QStringList names;
            for (const Json& t : jv(o, "testsJson").is_array() ? jv(o, "testsJson") : Json::array())
                names << (has(t, "testName") ? q(t, "testName") : q(t, "name"));
            const QString title = jv(o, "testsJson").is_array() ? names.join(QStringLiteral(", "))
                                                                : QStringLiteral("Lab order");
            auto* box = new QCheckBox(title);
            box->setObjectName(QStringLiteral("printOrder%1").arg(i));
            const QString id = jsonText(jv(o, "id"));
            // Set before the signal is connected. The other way round, ticking the box here would
            // emit toggled and ask for a redraw while the body is still being built.
            box->setChecked(selection->contains(id));
            QObject::connect(box, &QCheckBox::toggled, box, [selection, id, redraw](bool on) {
                if (on)
                    selection->insert(id);
                else
                    selection->remove(id);
                // Asked for after selection has changed, so that whatever is drawn or tested next
                // sees the new choice.
                redraw();
            });
            v->addWidget(box);
            v->addWidget(pui::grey(jd(jv(o, "createdAt"), {.time = true})));
        }
        return w;
    };
    auto chosen = std::make_shared<bool>(false);
    DialogOptions printOptions = widthOf(440);
    // With no order ticked there is nothing to print, and the dialog's confirm action is not
    // enabled.
    printOptions.enabled = [selection] { return !selection->isEmpty(); };
    auto pending1b = dialog(
        QStringLiteral("Select Tests to Print"), build, QStringLiteral("Print selected"),
        [chosen]() -> QCoro::Task<> {
            *chosen = true;
            co_return;
        },
        printOptions);
    const bool ok = co_await std::move(pending1b);
    // self is needed from here on: _labHtml reads the patient, and printing uses this widget as
    // its parent.
    if (!ok || !self)
        co_return;
    // Goes through printable instead of the set, because a QSet has no order; the pages come out
    // in the order of the list.
    JsonList picked;
    for (const Json& o : printable)
        if (selection->contains(jsonText(jv(o, "id"))))
            picked << o;
    const QString html = _labHtml(picked);
    auto pending13 = run(
        [this, html]() -> QCoro::Task<> {
            Printing::instance().printHtml(this, html, QStringLiteral("Laboratory Results"));
            co_return;
        },
        QStringLiteral("Print ready"));
    co_await std::move(pending13);
}

// Lists the invoices and offers payment from a group account where that is possible. With no
// invoices the message is shown and the loop below simply has nothing to do.
QWidget* PatientProfileTabs::_billingTab() {
    QWidget* w = nullptr;
    QVBoxLayout* v = _tabColumn(w, QStringLiteral("billingTab"), _billingLoaded,
                                QStringLiteral("Loading billing history…"));
    if (!v)
        return w;
    if (_invoices.isEmpty())
        v->addWidget(pui::grey(QStringLiteral("No invoices found for this patient."), 12));
    QPointer<PatientProfileTabs> self(this);
    for (const Json& inv : _invoices) {
        const QString st = q(inv, "status");
        const double balance = jn(jv(inv, "balance"));
        auto* left = new QWidget;
        auto* lv = new QVBoxLayout(left);
        lv->setContentsMargins(0, 0, 0, 0);
        // An invoice without a number is named by the first eight characters of its id, so the
        // card still has a heading to tell it by.
        const QString number =
            has(inv, "invoiceNumber") ? q(inv, "invoiceNumber") : jsonText(jv(inv, "id")).left(8);
        lv->addWidget(pui::row({pui::bold(number, 13), webBadge(st),
                                has(inv, "visitCode") ? pui::grey(q(inv, "visitCode")) : nullptr}));
        QString totals = QStringLiteral("Total: UGX ") + jfmt(jn(jv(inv, "totalAmount"))) +
                         QStringLiteral("   Paid: UGX ") + jfmt(jn(jv(inv, "totalPaid")));
        if (balance > 0)
            totals += QStringLiteral("   Balance: UGX ") + jfmt(balance);
        lv->addWidget(
            pui::text(totals, QStringLiteral("font-size:13px;"), QStringLiteral("invoiceTotals")));
        lv->addWidget(pui::grey(jd(jv(inv, "createdAt"), {.time = true})));
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(left, 1);
        // Only these statuses count as payable; an invoice in another status gets no pay button
        // even if a balance is left.
        const bool open = st == QLatin1String("DRAFT") || st == QLatin1String("ISSUED") ||
                          st == QLatin1String("PART_PAID");
        // Payment also needs an amount due, a billing role and at least one account in
        // _groupAccounts. That list comes with the invoices in _ensure, so it is already filled
        // when this is drawn.
        if (open && balance > 0 && kBillingRoles.contains(role) && !_groupAccounts.isEmpty()) {
            // The invoice is captured by value: a reload replaces _invoices, and a reference into
            // it would then be left dangling.
            auto* pay = btn(QStringLiteral("Pay from Account"),
                            [self, inv] {
                                if (self)
                                    self->_payFromAccount(inv);
                            },
                            {.icon = QStringLiteral("wallet-open")});
            pay->setObjectName(QStringLiteral("payFromAccount"));
            h->addWidget(pay);
        }
        v->addWidget(card(row));
    }
    return w;
}

QCoro::Task<> PatientProfileTabs::_payFromAccount(Json invoice) {
    QPointer<PatientProfileTabs> self(this);
    // Asked again at the time of the click, because the accounts may have changed since the button
    // was drawn.
    if (_groupAccounts.isEmpty())
        co_return;
    const bool paid = co_await patient_links::payFromGroupAccounts(*this, invoice, _groupAccounts);
    if (!paid || !self)
        co_return;
    // A payment changes the invoice and the account balance. Clearing the flag makes _ensure fetch
    // both again; without it the call would find the data loaded and do no more than redraw.
    _billingLoaded = false;
    co_await _ensure(2);
}

// Applies the type and date filters to the rows already loaded, so changing a filter needs no
// request. Both ends of the date range are included, and an empty bound leaves that side open.
JsonList PatientProfileTabs::_filteredLedger() const {
    JsonList out;
    for (const Json& t : _ledger) {
        if (_ledgerType != QLatin1String("ALL") && q(t, "type") != _ledgerType)
            continue;
        if (!_ledgerFrom.isEmpty() || !_ledgerTo.isEmpty()) {
            // The time stamp is read only if a date bound is set. An entry whose time cannot be
            // read is then left out, since it cannot be placed in the range; without a bound it
            // stays in the list.
            const auto at = parseIsoDateTime(q(t, "createdAt"));
            if (!at)
                continue;
            // Cutting the time off lets an entry from the evening of the last day still match. In
            // this year-first form with padded zeros, comparing the text gives the order of the
            // days: month 09 sorts before month 10.
            const QString day = at->date().toString(QStringLiteral("yyyy-MM-dd"));
            if (!_ledgerFrom.isEmpty() && day < _ledgerFrom)
                continue;
            if (!_ledgerTo.isEmpty() && day > _ledgerTo)
                continue;
        }
        out << t;
    }
    return out;
}

// Lists the group accounts, with the ledger of the chosen one opened beneath its row. A refusal
// and an error are handled before the empty list, because in both cases the list is empty too and
// "No group accounts" would be wrong.
QWidget* PatientProfileTabs::_accountsTab() {
    QWidget* w = nullptr;
    QVBoxLayout* v = _tabColumn(w, QStringLiteral("accountsTab"), _billingLoaded,
                                QStringLiteral("Loading accounts…"));
    if (!v)
        return w;
    if (_accountsForbidden) {
        v->addWidget(pui::grey(
            QStringLiteral(
                "You don't have permission to view group account details for this patient."),
            13, QStringLiteral("accountsForbidden")));
        return w;
    }
    if (_accountsError) {
        v->addWidget(pui::text(*_accountsError, QStringLiteral("color:#DC2626;"),
                               QStringLiteral("accountsError")));
        return w;
    }
    if (_groupAccounts.isEmpty())
        v->addWidget(pui::grey(QStringLiteral("No group accounts linked to this patient."), 13));
    QPointer<PatientProfileTabs> self(this);
    for (int i = 0; i < _groupAccounts.size(); ++i) {
        const Json& g = _groupAccounts[i];
        const double bal = jn(jv(g, "balance")), limit = jn(jv(g, "creditLimit"));
        auto* left =
            pui::column({pui::row({pui::bold(q(g, "name"), 13), webBadge(codeWords(q(g, "type"))),
                                   webBadge(statusWord(q(g, "status")))})});
        if (has(g, "ownerName"))
            left->layout()->addWidget(pui::grey(QStringLiteral("Owner: ") + q(g, "ownerName")));
        // The amount is made positive and the sign set by hand, so -5000 shows the minus between
        // "UGX" and the number.
        auto* right = pui::column({pui::text(
            QStringLiteral("UGX ") + (bal < 0 ? kMinus : QString()) + jfmt(std::fabs(bal)),
            QStringLiteral("font-weight:600;"), QStringLiteral("groupBalance"))});
        if (limit > 0)
            right->layout()->addWidget(pui::grey(QStringLiteral("Limit: UGX ") + jfmt(limit), 12,
                                                 QStringLiteral("groupLimit")));
        // What can still be spent is the balance plus the credit limit: a balance of -20000 with a
        // limit of 50000 leaves 30000. Without a limit it equals the balance.
        right->layout()->addWidget(pui::grey(QStringLiteral("Avail: UGX ") + jfmt(bal + limit), 12,
                                             QStringLiteral("groupAvail")));
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(left, 1);
        h->addWidget(right);
        auto* more = new QLabel;
        more->setPixmap(kitPixmap(QStringLiteral("expand_more"), 18, Theme::muted));
        h->addWidget(more);
        auto* framed = card(row, QStringLiteral("groupAccount%1").arg(i));
        framed->setCursor(Qt::PointingHandCursor);
        const QString id = jsonText(jv(g, "id"));
        onClick(framed, [self, id] {
            if (!self)
                return;
            // A click on the open account closes its ledger, and a click on another one loads that
            // instead. There is one _ledgerAccountId, so at most one account is open.
            if (self->_ledgerAccountId == id) {
                self->_ledgerAccountId.reset();
                self->_ledger.clear();
                self->_redraw();
            } else {
                self->_ledgerLoad(id);
            }
        });
        v->addWidget(framed);
        // An unset _ledgerAccountId is unequal to every id, so no block is drawn while no account
        // is open.
        if (_ledgerAccountId == id)
            v->addWidget(_ledgerBlock());
    }
    return w;
}

// Draws the filters and the transactions for the account in _ledgerAccountId. All its state is
// held in members, because the block is thrown away and rebuilt at each redraw.
QWidget* PatientProfileTabs::_ledgerBlock() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("ledgerBlock"));
    auto* v = new QVBoxLayout(w);
    v->addWidget(pui::bold(QStringLiteral("Transaction History"), 13));
    QPointer<PatientProfileTabs> self(this);
    // Makes the click handler for either date button. target points to the member the date belongs
    // in, _ledgerFrom or _ledgerTo, so the chosen day goes straight into the filter and the redraw
    // applies it.
    auto picker = [self](QString* target) {
        return [self, target] {
            if (self)
                pickDateThen(*self, *target, [self, target](QString day) {
                    *target = std::move(day);
                    self->_redraw();
                });
        };
    };
    auto* from = btn(_ledgerFrom.isEmpty() ? QStringLiteral("Pick") : dayDateOf(_ledgerFrom),
                     picker(&_ledgerFrom));
    from->setObjectName(QStringLiteral("ledgerFrom"));
    auto* to = btn(_ledgerTo.isEmpty() ? QStringLiteral("Pick") : dayDateOf(_ledgerTo),
                   picker(&_ledgerTo));
    to->setObjectName(QStringLiteral("ledgerTo"));
    auto* type =
        dd(_ledgerType, {{"ALL", "All"}, {"CHARGE", "Charges only"}, {"DEPOSIT", "Deposits only"}},
           [self](QString t) {
               if (!self)
                   return;
               self->_ledgerType = t;
               self->_redraw();
           });
    type->setObjectName(QStringLiteral("ledgerType"));
    type->setFixedWidth(160);
    QPushButton* clearBtn = nullptr;
    // The button exists only while a filter is active; otherwise the pointer stays null and the
    // row is given null in its place. "ALL" is the neutral value for the type, while the dates are
    // neutral when empty.
    if (!_ledgerFrom.isEmpty() || !_ledgerTo.isEmpty() || _ledgerType != QLatin1String("ALL")) {
        clearBtn = btn(QStringLiteral("Clear filters"), [self] {
            if (!self)
                return;
            self->_ledgerFrom.clear();
            self->_ledgerTo.clear();
            self->_ledgerType = QStringLiteral("ALL");
            self->_redraw();
        });
        clearBtn->setObjectName(QStringLiteral("clearLedgerFilters"));
    }
    v->addWidget(pui::row({pui::grey(QStringLiteral("From")), from, pui::grey(QStringLiteral("To")),
                           to, type, clearBtn}));
    if (_loading) {
        auto* bar = new QProgressBar;
        // A range from 0 to 0 makes Qt show a busy bar, as there is no known amount of work to
        // measure.
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        v->addWidget(bar);
    }
    if (_ledgerError)
        v->addWidget(pui::text(*_ledgerError, QStringLiteral("color:#DC2626;"),
                               QStringLiteral("ledgerError")));
    const JsonList shown = _filteredLedger();
    if (!_loading && !_ledgerError && _ledger.isEmpty())
        v->addWidget(
            pui::grey(QStringLiteral("No transactions yet."), 13, QStringLiteral("ledgerEmpty")));
    else if (!_loading && shown.isEmpty())
        v->addWidget(pui::grey(QStringLiteral("No transactions match the selected filters."), 13,
                               QStringLiteral("ledgerEmpty")));
    else if (!shown.isEmpty()) {
        QList<CellRow> cells;
        for (const Json& t : shown) {
            const bool charge = q(t, "type") == QLatin1String("CHARGE");
            // The invoice number is preferred to the free reference, and a dash shows if neither
            // is there.
            const QString ref = has(t, "invoiceNumber")
                                    ? QStringLiteral("Inv: ") + q(t, "invoiceNumber")
                                : has(t, "reference") ? q(t, "reference")
                                                      : QStringLiteral("—");
            // The sign and colour of the amount follow the type, not the stored sign: a CHARGE of
            // 5000 and one of -5000 both read as minus 5000. Every other type is shown with a
            // plus.
            cells << CellRow{
                cell(jd(jv(t, "createdAt"))),
                cell(q(t, "type")),
                cell(ref),
                cell(has(t, "patientName") ? q(t, "patientName") : QStringLiteral("—")),
                cell((charge ? kMinus : QStringLiteral("+")) + QStringLiteral("UGX ") +
                         jfmt(std::fabs(jn(jv(t, "amount")))),
                     {.c = charge ? Theme::danger : QColor(0x16, 0xA3, 0x4A)}),
                cell(QStringLiteral("UGX ") + jfmt(jn(jv(t, "balanceAfter")))),
                cell(has(t, "performerName") ? q(t, "performerName") : QStringLiteral("—"))};
        }
        v->addWidget(
            table({"Date", "Type", "Reference", "Patient", "Amount", "Balance After", "By"}, cells,
                  {2, 2, 3, 3, 3, 3, 2}));
    }
    auto* boxed =
        pui::box(w, QColor(0xF8, 0xFA, 0xFC), Theme::lines, 8, QStringLiteral("ledgerBox"));
    // The left margin sets the ledger in from the account rows, so it reads as part of the row
    // above.
    boxed->setContentsMargins(16, 0, 0, 0);
    return boxed;
}

// One card per admission. Most lines depend on has(), so an older or sparse record gives a shorter
// card instead of empty labels.
QWidget* PatientProfileTabs::_admissionsTab() {
    QWidget* w = nullptr;
    QVBoxLayout* v = _tabColumn(w, QStringLiteral("admissionsTab"), _admissionsLoaded,
                                QStringLiteral("Loading admission history…"));
    if (!v)
        return w;
    if (_admissions.isEmpty()) {
        v->addWidget(center(QStringLiteral("No admissions on record\nThis patient has not been "
                                           "admitted through the system yet.")));
        return w;
    }
    for (const Json& a : _admissions) {
        const QString st = q(a, "status");
        QString title = has(a, "wardName") ? q(a, "wardName") : QStringLiteral("Unknown Ward");
        if (has(a, "bedNumber"))
            title += QStringLiteral(" — Bed ") + q(a, "bedNumber");
        // ADMITTED and TRANSFERRED have their own badge; any other status, an empty one included,
        // is shown as Discharged.
        QLabel* badge = st == QLatin1String("ADMITTED")
                            ? webBadge(QStringLiteral("Currently Admitted"), Theme::orange)
                        : st == QLatin1String("TRANSFERRED")
                            ? webBadge(QStringLiteral("Transferred"), Theme::grey)
                            : webBadge(QStringLiteral("Discharged"), Theme::grey);
        auto* c = new QWidget;
        auto* cv = new QVBoxLayout(c);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->addWidget(pui::row({pui::bold(title, 13), badge}));
        auto* items = new QHBoxLayout;
        if (has(a, "admissionDate"))
            items->addWidget(pui::grey(QStringLiteral("Admitted: ") + jd(jv(a, "admissionDate"))));
        if (has(a, "dischargeDate"))
            items->addWidget(
                pui::grey(QStringLiteral("Discharged: ") + jd(jv(a, "dischargeDate"))));
        // A length of 0 is still printed, as "0 days", because has() counts the number 0 as
        // present. Only exactly 1 drops the s.
        if (has(a, "days"))
            items->addWidget(pui::grey(QStringLiteral("Length of stay: ") + q(a, "days") +
                                       QStringLiteral(" day") +
                                       (jn(jv(a, "days")) == 1 ? QString() : QStringLiteral("s"))));
        if (has(a, "doctorName"))
            items->addWidget(pui::grey(QStringLiteral("Admitting doctor: ") + q(a, "doctorName")));
        if (has(a, "legacyAdmissionNo"))
            items->addWidget(
                pui::grey(QStringLiteral("Admission No: ") + q(a, "legacyAdmissionNo")));
        items->addStretch();
        cv->addLayout(items);
        if (has(a, "diagnosis"))
            cv->addWidget(pui::text(QStringLiteral("Diagnosis: ") + q(a, "diagnosis")));
        if (has(a, "dischargeSummary"))
            cv->addWidget(
                pui::grey(QStringLiteral("Discharge Summary: ") + q(a, "dischargeSummary")));
        if (has(a, "dischargeInstructions"))
            cv->addWidget(
                pui::grey(QStringLiteral("Instructions: ") + q(a, "dischargeInstructions")));
        v->addWidget(card(c));
    }
    return w;
}

// One card per reported reaction, coloured by how severe it is; the warning icon takes the text
// colour of the badge, so the two match.
QWidget* PatientProfileTabs::_adrTab() {
    QWidget* w = nullptr;
    QVBoxLayout* v =
        _tabColumn(w, QStringLiteral("adrTab"), _adrLoaded, QStringLiteral("Loading ADR history…"));
    if (!v)
        return w;
    if (_adrs.isEmpty()) {
        v->addWidget(center(QStringLiteral("No adverse drug reactions on record\nADRs can be "
                                           "reported from the pharmacy dispensation history.")));
        return w;
    }
    for (const Json& r : _adrs) {
        const QString sev = q(r, "severity");
        // Orange is the starting point and stays for a severity that none of the tests below
        // names, including a missing one.
        Theme::BadgeColors colors = Theme::orange;
        if (sev == QLatin1String("MILD"))
            colors = {QColor(0xFE, 0xF9, 0xC3), QColor(0x85, 0x4D, 0x0E)};
        else if (sev == QLatin1String("SEVERE"))
            colors = Theme::red;
        else if (sev == QLatin1String("LIFE_THREATENING"))
            colors = {QColor(0xFE, 0xCA, 0xCA), QColor(0x7F, 0x1D, 0x1D)};
        auto* c = new QWidget;
        auto* cv = new QVBoxLayout(c);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->addWidget(pui::row(
            {withIcon(QStringLiteral("warning"), pui::bold(q(r, "drugName"), 13), colors.text, 14),
             webBadge(_st(sev), colors)}));
        cv->addWidget(pui::text(q(r, "reactionDescription")));
        if (has(r, "actionTaken"))
            cv->addWidget(pui::grey(QStringLiteral("Action taken: ") + q(r, "actionTaken")));
        cv->addWidget(pui::row(
            {pui::grey(QStringLiteral("Reported by: ") +
                       (has(r, "reporterName") ? q(r, "reporterName") : QStringLiteral("Staff"))),
             pui::grey(jd(jv(r, "createdAt"), {.time = true})),
             jv(r, "flaggedOnPatient") == Json(true)
                 ? webBadge(QStringLiteral("Flagged on patient"), Theme::red)
                 : nullptr}));
        v->addWidget(card(c));
    }
    return w;
}

// One card per sent email, with the message folded away until it is asked for.
QWidget* PatientProfileTabs::_emailsTab() {
    QWidget* w = nullptr;
    QVBoxLayout* v = _tabColumn(w, QStringLiteral("emailsTab"), _emailsLoaded,
                                QStringLiteral("Loading emails…"));
    if (!v)
        return w;
    if (_emails.isEmpty()) {
        v->addWidget(center(QStringLiteral("No emails sent to this patient yet.")));
        return w;
    }
    for (const Json& e : _emails) {
        auto* c = new QWidget;
        auto* cv = new QVBoxLayout(c);
        cv->setContentsMargins(0, 0, 0, 0);
        auto* top = new QHBoxLayout;
        top->addWidget(pui::bold(q(e, "subject"), 13, 600, QStringLiteral("emailSubjectLine")), 1);
        top->addWidget(pui::grey(jd(jv(e, "sentAt"), {.time = true})));
        cv->addLayout(top);
        QString by = QStringLiteral("Sent by: ") + q(e, "senderName");
        if (has(e, "template"))
            by += QStringLiteral(" · Template: ") + codeWords(q(e, "template"));
        cv->addWidget(pui::grey(by));
        auto* toggle = new QToolButton;
        toggle->setText(QStringLiteral("View message"));
        toggle->setCheckable(true);
        auto* body = pui::text(q(e, "body"), QStringLiteral("font-size:12px;"));
        // Matches the unchecked button at the start. From then on toggled carries the new state
        // straight to setVisible. A redraw builds new cards, so opened messages are folded again.
        body->setVisible(false);
        connect(toggle, &QToolButton::toggled, body, &QWidget::setVisible);
        cv->addWidget(toggle);
        cv->addWidget(body);
        v->addWidget(card(c));
    }
    return w;
}

// ---- HIV care ----

QString PatientProfileTabs::_entryPoint(const QString& code) {
    // Abbreviations stay in capitals, whereas codeWords handles the other codes. The code is
    // trimmed and raised for the lookup, so " vct " gives "VCT", while INDEX_TESTING is passed to
    // codeWords.
    static const QSet<QString> acronyms{QStringLiteral("VCT"), QStringLiteral("PMTCT"),
                                        QStringLiteral("TB"), QStringLiteral("PITC")};
    return acronyms.contains(code.trimmed().toUpper()) ? code.trimmed().toUpper() : codeWords(code);
}

// Sorts a CD4 count into a band: 199 is Low, 200 and 499 are Fair, 500 is Good. The value goes
// through text, so a number sent as a string works as well. A null or unreadable count is taken as
// 0 and lands in Low.
QString PatientProfileTabs::_cd4Band(const Json& count) {
    bool ok = false;
    double n = jsonText(count).toDouble(&ok);
    if (!ok || count.is_null())
        n = 0;
    return n < 200   ? QStringLiteral("Low")
           : n < 500 ? QStringLiteral("Fair")
                     : QStringLiteral("Good");
}

// Shows the enrolment with its summary button, or the offer to enrol. It does not use _tabColumn,
// because its loading line depends on _hivLoaded alone.
QWidget* PatientProfileTabs::_hivTab() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("hivTab"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    // Comes before anything is read from _hivStatus, so a role outside the clinical group gets
    // this notice whatever has been loaded.
    if (!kClinicalCareRoles.contains(role)) {
        v->addWidget(center(QStringLiteral("HIV data is restricted to clinical staff.")));
        return w;
    }
    if (!_hivLoaded) {
        v->addWidget(center(QStringLiteral("Loading…")));
        return w;
    }
    v->addWidget(pui::grey(
        QStringLiteral("HIV/ART care is confidential and restricted to clinical staff."), 12));
    QPointer<PatientProfileTabs> self(this);
    if (_hivStatus && jv(*_hivStatus, "enrolled") == Json(true)) {
        // A copy, since a redraw or reload can replace _hivStatus. The button below likewise keeps
        // its own copy of the enrolment id.
        const Json e = jm(jv(*_hivStatus, "enrollment"));
        auto* inner = new QWidget;
        auto* iv = new QVBoxLayout(inner);
        auto* top = new QHBoxLayout;
        top->addWidget(pui::bold(QStringLiteral("Enrolled in HIV Care"), 14), 1);
        const QString id = jsonText(jv(e, "id"));
        auto* summary = btn(QStringLiteral("HIV Summary Card"),
                            [self, id] {
                                if (self)
                                    self->_hivSummary(id);
                            },
                            {.icon = QStringLiteral("text-x-generic")});
        summary->setObjectName(QStringLiteral("hivSummaryCard"));
        top->addWidget(summary);
        iv->addLayout(top);
        // Lists whatever simple fields the service sends, with the key as the label, so a new
        // field appears without a change here.
        for (const auto& [key, value] : e.items()) {
            const QString k = QString::fromStdString(key);
            // Keys that end in "id" in any case are skipped, for example patientId or site_id, as
            // are nulls and nested values, which do not fit on one line.
            if (k.toLower().endsWith(QLatin1String("id")) || value.is_null() || value.is_object() ||
                value.is_array())
                continue;
            iv->addWidget(_kv(k, jsonText(value)));
        }
        v->addWidget(webCard(inner, 12));
    } else {
        auto* enrol = btn(QStringLiteral("Enrol in HIV Care"),
                          [self] {
                              if (self)
                                  self->_enrolHiv();
                          },
                          {.primary = true, .icon = QStringLiteral("security-high")});
        enrol->setObjectName(QStringLiteral("enrolHiv"));
        auto* line = new QHBoxLayout;
        line->addWidget(
            pui::grey(QStringLiteral("This patient has no active HIV Care enrollment."), 13), 1);
        line->addWidget(enrol);
        v->addLayout(line);
    }
    return w;
}

// Asks for the enrolment details, posts them and reloads the status. The form's values live
// outside its widgets, in text controllers and shared pointers, so they are still there after a
// redraw and when the request is built.
QCoro::Task<> PatientProfileTabs::_enrolHiv() {
    QPointer<PatientProfileTabs> self(this);
    // Parent of the text controllers. It lives in the coroutine's frame, so the controllers last
    // until the dialog has ended and are then deleted together, on every way out.
    auto owner = std::make_shared<QObject>();
    auto* art = new TextController({}, owner.get());
    auto* since = new TextController(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
                                     owner.get());
    auto* diagnosed = new TextController({}, owner.get());
    auto* transfer = new TextController({}, owner.get());
    auto* notes = new TextController({}, owner.get());
    // Shared pointers, because the form, its handlers and the request must all see the latest
    // choice. Plain locals would be copied into each lambda and drift apart.
    auto stage = std::make_shared<QString>(QStringLiteral("1"));
    auto entry = std::make_shared<QString>(QStringLiteral("VCT"));
    auto tb = std::make_shared<bool>(false);
    // Captures by copy, which here means copies of pointers: every rebuild of the form reads and
    // writes the same values.
    DialogBuilder build = [=](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        auto field = [&](const QString& label, TextController* c, const QString& name,
                         int lines = 1) {
            v->addWidget(lbl(label));
            QWidget* input = tf(*c, {.lines = lines});
            input->setObjectName(name);
            v->addWidget(input);
        };
        field(QStringLiteral("ART number *"), art, QStringLiteral("hivArt"));
        field(QStringLiteral("Enrolment date * (YYYY-MM-DD)"), since, QStringLiteral("hivDate"));
        field(QStringLiteral("HIV diagnosis date (YYYY-MM-DD)"), diagnosed,
              QStringLiteral("hivDiagnosis"));
        v->addWidget(lbl(QStringLiteral("WHO stage")));
        auto* s =
            dd(*stage, {{"1", "Stage 1"}, {"2", "Stage 2"}, {"3", "Stage 3"}, {"4", "Stage 4"}},
               [stage](QString x) { *stage = x; });
        s->setObjectName(QStringLiteral("hivStage"));
        v->addWidget(s);
        v->addWidget(lbl(QStringLiteral("Entry point")));
        Options points;
        // The code is what gets stored and sent; _entryPoint only makes the wording shown for it.
        for (const char* p : {"VCT", "PMTCT", "TB", "PITC", "INDEX_TESTING", "OTHER"})
            points.append({QString::fromLatin1(p), _entryPoint(QString::fromLatin1(p))});
        auto* e = dd(*entry, points, [entry](QString x) { *entry = x; });
        e->setObjectName(QStringLiteral("hivEntry"));
        v->addWidget(e);
        field(QStringLiteral("Transferred in from"), transfer, QStringLiteral("hivTransfer"));
        auto* box = new QCheckBox(QStringLiteral("TB co-infection"));
        box->setObjectName(QStringLiteral("hivTb"));
        box->setChecked(*tb);
        QObject::connect(box, &QCheckBox::toggled, box, [tb](bool on) { *tb = on; });
        v->addWidget(box);
        field(QStringLiteral("Notes"), notes, QStringLiteral("hivNotes"), 2);
        // The form widget is the context of the connection, so when a rebuild deletes the old form
        // its connection goes too and redraws do not pile up. These two fields are watched because
        // the enabled test below depends on them.
        QObject::connect(art, &TextController::textChanged, w, [redraw] { redraw(); });
        QObject::connect(since, &TextController::textChanged, w, [redraw] { redraw(); });
        return w;
    };
    DialogOptions enrolOptions = widthOf(440);
    // ART number and enrolment date are required, and blanks alone do not count as filled in.
    enrolOptions.enabled = [art, since] {
        return !art->text().trimmed().isEmpty() && !since->text().trimmed().isEmpty();
    };
    // Site and patient id are copied before the dialog opens, so the enrolment goes to the patient
    // it was opened for even if the profile is given another record meanwhile.
    const Json siteId = jv(patient, "siteId");
    const QString pid = _pid();
    Action onOk = [=, this]() -> QCoro::Task<> {
        // An optional field left blank is sent as null and not as an empty string, so "not given"
        // stays distinct from a value.
        auto orNull = [](TextController* c) {
            return c->text().trimmed().isEmpty() ? Json() : Json(c->text().trimmed().toStdString());
        };
        Json body = {{"patientId", pid.toStdString()},
                     {"siteId", siteId},
                     {"artNumber", art->text().trimmed().toStdString()},
                     {"enrollmentDate", since->text().trimmed().toStdString()},
                     {"hivDiagnosisDate", orNull(diagnosed)},
                     {"whoStage", stage->toInt()},
                     {"entryPoint", entry->toStdString()},
                     {"tbCoinfection", *tb},
                     {"transferInFrom", orNull(transfer)},
                     {"notes", orNull(notes)}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/hiv/enrollments"), body);
    };
    const bool done = co_await dialog(QStringLiteral("Enrol in HIV Care"), build,
                                      QStringLiteral("Enrol patient"), onOk, enrolOptions);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Patient enrolled in HIV Care"));
    // Puts the tab back to its loading line until the new status is in.
    _hivLoaded = false;
    _redraw();
    try {
        Json s = co_await call(QStringLiteral("GET"),
                               QStringLiteral("/api/hiv/patient-status/") + pathSegment(pid));
        if (!self)
            co_return;
        _hivStatus = s;
    } catch (...) {
    }
    if (!self)
        co_return;
    // Set after a failed reload as well, in which case _hivStatus keeps its earlier value. Without
    // this the tab would stay on its loading line.
    _hivLoaded = true;
    _redraw();
}

// Builds the printable card from one enrolment answer. _hivSummary shows the same data in a
// dialog, with the same choice of regimen and the same limits, so a change to either rule belongs
// in both places.
QString PatientProfileTabs::_hivHtml(const Json& e) {
    const Json pat = jm(jv(e, "patient"));
    // Cells are escaped here, so callers pass raw JSON values. Headings are inserted as they are
    // and must therefore be fixed text.
    auto tableOf = [](const QStringList& heads, const QList<QList<Json>>& rowsOf) {
        QString t = QStringLiteral("<table><tr>");
        for (const QString& h : heads)
            t += QStringLiteral("<th>") + h + QStringLiteral("</th>");
        t += QStringLiteral("</tr>");
        for (const auto& r : rowsOf) {
            t += QStringLiteral("<tr>");
            for (const Json& c : r)
                t += QStringLiteral("<td>") + _esc(c) + QStringLiteral("</td>");
            t += QStringLiteral("</tr>");
        }
        return t + QStringLiteral("</table>");
    };
    JsonList regimens = jl(jv(e, "regimens"));
    std::optional<Json> current;
    // The current regimen is the first one without an end date. If all have ended, the first of
    // the list is used instead, and with no regimens the section is left out.
    for (const Json& r : regimens)
        if (jv(r, "endDate").is_null()) {
            current = r;
            break;
        }
    if (!current && !regimens.isEmpty())
        current = regimens.first();
    QList<QList<Json>> cd4, vl, adherence, ois;
    // Takes the first five entries and walks them backwards: entry 5 is printed first and entry 1
    // last, and with two entries the order is 2, 1. A list that comes newest first thus reads from
    // old to new. With fewer than five, mid() gives what there is.
    const JsonList cd4List = jl(jv(e, "cd4")).mid(0, 5), vlList = jl(jv(e, "vl")).mid(0, 5);
    for (auto it = cd4List.rbegin(); it != cd4List.rend(); ++it)
        cd4 << QList<Json>{jv(*it, "testDate"), jv(*it, "cd4Count"),
                           Json(_cd4Band(jv(*it, "cd4Count")).toStdString())};
    for (auto it = vlList.rbegin(); it != vlList.rend(); ++it) {
        // "Undetectable" goes before any copy number, and it also counts as suppressed below, even
        // if the suppressed field is not set.
        const bool und = jv(*it, "undetectable") == Json(true);
        const QString result = und ? QStringLiteral("Undetectable")
                               : !jv(*it, "vlCopies").is_null()
                                   ? jsonText(jv(*it, "vlCopies")) + QStringLiteral(" c/mL")
                                   : QStringLiteral("—");
        vl << QList<Json>{
            jv(*it, "testDate"), Json(result.toStdString()),
            Json(und || jv(*it, "suppressed") == Json(true) ? "Suppressed" : "Not suppressed")};
    }
    // The first six visits, in the order received; unlike the two trends they are not reversed. A
    // missing count of returned pills is printed as 0.
    for (const Json& a : jl(jv(e, "adherence")).mid(0, 6))
        adherence << QList<Json>{
            jv(a, "visitDate"), jv(a, "pillsDispensed"),
            jv(a, "pillsReturned").is_null() ? Json(0) : jv(a, "pillsReturned"),
            Json(((jv(a, "adherencePct").is_null() ? QStringLiteral("—")
                                                   : jsonText(jv(a, "adherencePct"))) +
                  QStringLiteral("%"))
                     .toStdString())};
    for (const Json& o : jl(jv(e, "ois")))
        ois << QList<Json>{jv(o, "visitDate"), jv(o, "oiName"), jv(o, "treatment")};
    QString h = QStringLiteral(
        "<html><head><title>HIV Summary "
        "Card</"
        "title><style>body{font-family:Arial,sans-serif;font-size:12px;margin:20px;color:#111}"
        "h1{color:#b91c1c;font-size:16px}h2{font-size:13px;border-bottom:1px solid "
        "#ddd;padding-bottom:4px;margin-top:16px}"
        "table{width:100%;border-collapse:collapse}th{background:#f3f4f6;text-align:left;padding:"
        "4px 6px;font-size:11px}"
        "td{padding:4px 6px;border-bottom:1px solid "
        "#f3f4f6;font-size:11px}</style></head><body><h1>HIV Summary Card — "
        "CONFIDENTIAL</h1><p>Generated ");
    h += dayDate(QDate::currentDate());
    // An enrolment without a status is printed as ACTIVE; the dialog does the same.
    h += QStringLiteral(" · Status ") +
         (jv(e, "status").is_null() ? QStringLiteral("ACTIVE") : _esc(jv(e, "status")));
    h += QStringLiteral("</p><h2>Patient Demographics</h2><p>Name: ") + _esc(jv(pat, "fullName"));
    h += QStringLiteral(" · Patient code: ") + _esc(jv(pat, "patientCode"));
    h += QStringLiteral(" · ART number: <b>") + _esc(jv(e, "artNumber"));
    h += QStringLiteral("</b> · WHO stage: ") + _esc(jv(e, "whoStage"));
    h += QStringLiteral(" · Entry point: ") +
         _esc(Json(_entryPoint(q(e, "entryPoint")).toStdString()));
    h += QStringLiteral(" · ART start: ") + _esc(jv(e, "enrollmentDate"));
    h += QStringLiteral(" · TB co-infection: ") +
         (jv(e, "tbCoinfection") == Json(true) ? QStringLiteral("Yes") : QStringLiteral("No"));
    h += QStringLiteral("</p>");
    if (current)
        h += QStringLiteral("<h2>Current ARV Regimen</h2><p>") + _esc(jv(*current, "regimenName")) +
             QStringLiteral(" · Line ") + _esc(jv(*current, "regimenLine")) +
             QStringLiteral(" · Since ") + _esc(jv(*current, "startDate")) + QStringLiteral("</p>");
    h += QStringLiteral("<h2>CD4 Trend (Last 5 Results)</h2>") +
         tableOf({"Date", "CD4 Count", "Status"}, cd4);
    h += QStringLiteral("<h2>Viral Load Trend (Last 5 Results)</h2>") +
         tableOf({"Date", "Result", "Status"}, vl);
    h += QStringLiteral("<h2>Adherence (Last 6 Visits)</h2>") +
         tableOf({"Visit Date", "Dispensed", "Returned", "Adherence %"}, adherence);
    // This section is dropped when empty, whereas the CD4, viral load and adherence tables are
    // printed with their headings even without rows.
    if (!ois.isEmpty())
        h += QStringLiteral("<h2>Opportunistic Infections</h2>") +
             tableOf({"Date", "OI", "Treatment"}, ois);
    h += QStringLiteral("<p style=\"margin-top:24px;font-size:10px;color:#9ca3af\">CONFIDENTIAL — "
                        "HIV data protected under Uganda HIV "
                        "and AIDS Prevention and Control Act 2014. Restricted to authorised "
                        "clinical staff only.</p></body></html>");
    return h;
}

// Fetches the enrolment, shows it in a dialog and prints it on request. The page for the printer
// is made once before the dialog opens, so it comes from the same answer as the text on screen.
QCoro::Task<> PatientProfileTabs::_hivSummary(QString enrollmentId) {
    QPointer<PatientProfileTabs> self(this);
    Json e;
    try {
        e = co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/hiv/enrollments/") + pathSegment(enrollmentId));
    } catch (...) {
        // The toast is shown only if the profile still exists; the coroutine ends either way.
        if (self)
            toast(QStringLiteral("Could not load summary: ") +
                  failureMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    const QString html = _hivHtml(e);
    // A copy of the nested patient object, used for the name in the title and the heading.
    const Json pat = jm(jv(e, "patient"));
    // Tracked: closing the profile deletes the dialog before this resumes.
    QPointer<QDialog> dlg = new QDialog(window());
    dlg->setObjectName(QStringLiteral("hivSummaryDialog"));
    dlg->setWindowTitle(QStringLiteral("HIV Summary Card — ") + q(pat, "fullName"));
    auto* v = new QVBoxLayout(dlg);
    v->addWidget(pui::bold(QStringLiteral("HIV Summary Card — ") + q(pat, "fullName"), 18));
    auto* content = new QWidget;
    content->setFixedWidth(560);
    auto* cv = new QVBoxLayout(content);
    // Differs from _esc in that an empty string also becomes a dash. No escaping is done, as this
    // text goes into labels and not into the page.
    auto orDash = [](const Json& r, const char* k) {
        return has(r, k) ? q(r, k) : QStringLiteral("—");
    };
    cv->addWidget(pui::text(QStringLiteral("ART: ") + orDash(e, "artNumber") +
                                QStringLiteral(" · WHO stage ") + orDash(e, "whoStage") +
                                QStringLiteral(" · ") +
                                (has(e, "status") ? q(e, "status") : QStringLiteral("ACTIVE")),
                            {}, QStringLiteral("hivLine")));
    JsonList regimens = jl(jv(e, "regimens"));
    std::optional<Json> current;
    // The same rule as in _hivHtml: the first regimen without an end date, or else the first in
    // the list.
    for (const Json& r : regimens)
        if (jv(r, "endDate").is_null()) {
            current = r;
            break;
        }
    if (!current && !regimens.isEmpty())
        current = regimens.first();
    if (current)
        cv->addWidget(pui::text(QStringLiteral("Regimen: ") + q(*current, "regimenName") +
                                QStringLiteral(" (") + q(*current, "regimenLine") +
                                QStringLiteral(") since ") + q(*current, "startDate")));
    cv->addSpacing(8);
    cv->addWidget(pui::bold(QStringLiteral("CD4 (last 5)"), 13));
    const JsonList cd4 = jl(jv(e, "cd4")).mid(0, 5);
    // Reversed as on paper, so the dialog and the print list the results in the same order.
    for (auto it = cd4.rbegin(); it != cd4.rend(); ++it)
        cv->addWidget(pui::text(q(*it, "testDate") + QStringLiteral("  ·  ") + q(*it, "cd4Count") +
                                QStringLiteral("  ·  ") + _cd4Band(jv(*it, "cd4Count"))));
    cv->addSpacing(8);
    cv->addWidget(pui::bold(QStringLiteral("Viral load (last 5)"), 13));
    const JsonList vl = jl(jv(e, "vl")).mid(0, 5);
    for (auto it = vl.rbegin(); it != vl.rend(); ++it) {
        // As in the print, undetectable hides the copy number and implies suppressed.
        const bool und = jv(*it, "undetectable") == Json(true);
        cv->addWidget(pui::text(
            q(*it, "testDate") + QStringLiteral("  ·  ") +
            (und                    ? QStringLiteral("Undetectable")
             : has(*it, "vlCopies") ? q(*it, "vlCopies") + QStringLiteral(" c/mL")
                                    : QStringLiteral("—")) +
            QStringLiteral("  ·  ") +
            (und || jv(*it, "suppressed") == Json(true) ? QStringLiteral("Suppressed")
                                                        : QStringLiteral("Not suppressed"))));
    }
    cv->addSpacing(8);
    cv->addWidget(pui::bold(QStringLiteral("Adherence (last 6 visits)"), 13));
    for (const Json& a : jl(jv(e, "adherence")).mid(0, 6))
        cv->addWidget(
            pui::text(q(a, "visitDate") + QStringLiteral("  ·  dispensed ") +
                      q(a, "pillsDispensed") + QStringLiteral(", returned ") +
                      (has(a, "pillsReturned") ? q(a, "pillsReturned") : QStringLiteral("0")) +
                      QStringLiteral("  ·  ") +
                      (has(a, "adherencePct") ? q(a, "adherencePct") : QStringLiteral("—")) +
                      QStringLiteral("%")));
    const JsonList ois = jl(jv(e, "ois"));
    if (!ois.isEmpty()) {
        cv->addSpacing(8);
        cv->addWidget(pui::bold(QStringLiteral("Opportunistic infections"), 13));
        for (const Json& o : ois)
            cv->addWidget(pui::text(q(o, "visitDate") + QStringLiteral("  ·  ") + q(o, "oiName") +
                                    QStringLiteral("  ·  ") + q(o, "treatment")));
    }
    auto* scroll = new QScrollArea;
    // The content is filled before it is handed over; Qt does not show a layout that is added to
    // the widget after setWidget. The scroll area takes ownership of it.
    scroll->setWidget(content);
    scroll->setFrameShape(QFrame::NoFrame);
    // Wider than the content's fixed 560, which leaves 20 pixels for a vertical scroll bar and the
    // frame.
    scroll->setMinimumWidth(580);
    v->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("hivClose"));
    auto* print = new QPushButton(kitIcon(QStringLiteral("print")), QStringLiteral("Print"));
    print->setObjectName(QStringLiteral("hivPrint"));
    buttons->addWidget(close);
    buttons->addWidget(print);
    v->addLayout(buttons);
    // accept() hides the dialog and ends the wait below; the deletion happens there.
    connect(close, &QPushButton::clicked, dlg, &QDialog::accept);
    // Holds its own copy of the page, and the connection ends with the dialog. Printing leaves the
    // dialog open, so it can be repeated.
    connect(print, &QPushButton::clicked, dlg, [dlg, html] {
        Printing::instance().printHtml(dlg, html, QStringLiteral("HIV Summary Card"));
    });
    // open() returns at once, unlike exec(), so the wait is done by the coroutine and no nested
    // event loop is started here.
    dlg->open();
    co_await waitForDialog(dlg);
    // Null if the window took the dialog with it during the wait. No member is touched after this
    // point, so self needs no further test.
    if (dlg)
        dlg->deleteLater();
}
