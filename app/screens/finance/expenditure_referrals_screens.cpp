#include "screens/finance/expenditure_referrals_screens.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/placeholder_screen.h"
#include "kit/web_ui.h"
#include "screens/finance/finance_accounts.h"
#include "screens/finance/finance_parts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace fin_ui;

namespace {

QVBoxLayout* page(QWidget* screen) {
    auto* root = new QVBoxLayout(screen);
    root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    return root;
}

} // namespace

// ---- Expenditures ----

const QStringList& ExpendituresScreen::categories() {
    static const QStringList c = {"Bio-Medical-024",
                                  "Call Centre-019",
                                  "Cardiology-023",
                                  "Cash-025",
                                  "Cleaning Dept-029",
                                  "Clinic Master-020",
                                  "Dental-003",
                                  "ENT-005",
                                  "Eye-018",
                                  "Generator-017",
                                  "DRELLIN-016",
                                  "Gyneocology-007",
                                  "HR-025",
                                  "I.T-015",
                                  "IVF-004",
                                  "Kitchen-009",
                                  "Laboratory-002",
                                  "Laundry-011",
                                  "Legal Fee and Insurance-028",
                                  "OPD-024",
                                  "Peadiatric-023",
                                  "Pharmacy-001",
                                  "Physiotherapy-021",
                                  "Professional Fee",
                                  "Radiology-014",
                                  "Reception-026",
                                  "Security-027",
                                  "Theatre-006",
                                  "Transport-010",
                                  "URA(VVH)-013",
                                  "Utilities-012",
                                  "Wound Care-022"};
    return c;
}

ExpendituresScreen::ExpendituresScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("ExpendituresScreen"));
    _root = page(this);
    rebuild();
    auto start = _init();
}

QCoro::Task<> ExpendituresScreen::_init() {
    QPointer<ExpendituresScreen> self(this);
    try {
        const Json reply1 = co_await api.listSites();
        const JsonList s = ::rows(reply1);
        if (self && !s.isEmpty())
            siteId = jsonText(jv(s.first(), "id"));
    } catch (...) {
    }
    if (!self)
        co_return;
    auto load = _load();
}

QString ExpendituresScreen::listPath() const {
    QStringList parts;
    if (!siteId.isEmpty())
        parts << QStringLiteral("site_id=") + queryValue(siteId);
    if (!dateFrom.isEmpty())
        parts << QStringLiteral("date_from=") + queryValue(dateFrom);
    if (!dateTo.isEmpty())
        parts << QStringLiteral("date_to=") + queryValue(dateTo);
    return QStringLiteral("/api/expenditures") +
           (parts.isEmpty() ? QString() : QStringLiteral("?") + parts.join(QLatin1Char('&')));
}

QCoro::Task<> ExpendituresScreen::_load() {
    QPointer<ExpendituresScreen> self(this);
    try {
        const Json reply2 = co_await call(QStringLiteral("GET"), listPath());
        JsonList r = ::rows(reply2);
        if (!self)
            co_return;
        rows = r;
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

void ExpendituresScreen::rebuild() {
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Expenditure Tracking")));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    auto pickInto = [this](QString* target) {
        [](QPointer<ExpendituresScreen> self, QString* target) -> QCoro::Task<> {
            const auto d = co_await self->pickDate(*target);
            if (!self || !d)
                co_return;
            *target = *d;
            auto load = self->_load();
        }(QPointer<ExpendituresScreen>(this), target);
    };
    auto* from = btn(dateFrom.isEmpty() ? QStringLiteral("From") : dateFrom,
                     [pickInto, this] { pickInto(&dateFrom); });
    from->setObjectName(QStringLiteral("expFrom"));
    auto* to = btn(dateTo.isEmpty() ? QStringLiteral("To") : dateTo,
                   [pickInto, this] { pickInto(&dateTo); });
    to->setObjectName(QStringLiteral("expTo"));
    Options cats = {{QStringLiteral("ALL"), QStringLiteral("All Categories")}};
    for (const QString& c : categories())
        cats.append({c, c});
    auto* category = dd(categoryFilter, cats, [this](QString v) {
        categoryFilter = v;
        rebuild();
    });
    category->setObjectName(QStringLiteral("expCategory"));
    auto* clear = btn(QStringLiteral("Clear filters"), [this] {
        dateFrom.clear();
        dateTo.clear();
        search.clear();
        categoryFilter = QStringLiteral("ALL");
        auto t = _load();
    });
    clear->setObjectName(QStringLiteral("expClear"));
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { auto t = _load(); });
    refresh->setObjectName(QStringLiteral("expRefresh"));
    auto* record = btn(QStringLiteral("Record Expenditure"), [this] { auto t = _record(); },
                       {.primary = true});
    record->setObjectName(QStringLiteral("expRecord"));
    _root->addWidget(hrow({from, to, category, clear, refresh, record}));
    JsonList shown;
    for (const Json& r : rows)
        if (categoryFilter == QStringLiteral("ALL") || js(r, "category") == categoryFilter)
            shown.append(r);
    _root->addWidget(recordsTable(shown, QStringLiteral("No expenditures recorded.")));
    _root->addStretch();
}

QCoro::Task<> ExpendituresScreen::_record() {
    QPointer<ExpendituresScreen> self(this);
    struct Form {
        QString category = QStringLiteral("Pharmacy-001");
        TextController amount, description, givenTo, reference;
        QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    };
    auto f = std::make_shared<Form>();
    DialogBuilder body = [this, f](std::function<void()> again) -> QWidget* {
        Options cats;
        for (const QString& c : categories())
            cats.append({c, c});
        auto* category = dd(f->category, cats, [f](QString v) { f->category = v; });
        category->setObjectName(QStringLiteral("expDlgCategory"));
        QWidget* amount =
            tf(f->amount, {.number = true, .onChanged = [again](QString) { again(); }});
        amount->setObjectName(QStringLiteral("expDlgAmount"));
        QWidget* desc = tf(f->description, {.hint = QStringLiteral("Explain this expenditure"),
                                            .lines = 3,
                                            .onChanged = [again](QString) { again(); }});
        desc->setObjectName(QStringLiteral("expDlgDescription"));
        QWidget* given =
            tf(f->givenTo, {.hint = QStringLiteral("Name of person/supplier receiving funds")});
        given->setObjectName(QStringLiteral("expDlgGivenTo"));
        QWidget* ref = tf(f->reference);
        ref->setObjectName(QStringLiteral("expDlgReference"));
        QLabel* date = text(f->date);
        date->setObjectName(QStringLiteral("expDlgDate"));
        auto* pick = btn(QStringLiteral("Pick"), [this, f, again] {
            [](QPointer<ExpendituresScreen> self, std::shared_ptr<Form> f,
               std::function<void()> again) -> QCoro::Task<> {
                const auto d = co_await self->pickDate(f->date);
                if (self && d) {
                    f->date = *d;
                    again();
                }
            }(QPointer<ExpendituresScreen>(this), f, again);
        });
        pick->setObjectName(QStringLiteral("expDlgPick"));
        return vbox({text(QStringLiteral("Record an outgoing expense with a required "
                                         "description."),
                          QStringLiteral("color:#64748B;")),
                     lbl(QStringLiteral("Category")), category, lbl(QStringLiteral("Amount (UGX)")),
                     amount, lbl(QStringLiteral("Description (required)")), desc,
                     lbl(QStringLiteral("Given To")), given,
                     lbl(QStringLiteral("Reference (optional)")), ref, lbl(QStringLiteral("Date")),
                     hrow({date, pick})});
    };
    Action save = [this, f]() -> QCoro::Task<> {
        Json b = Json::object();
        b["category"] = f->category.toStdString();
        b["amount"] = amountToSend(f->amount.text()).toStdString();
        b["description"] = f->description.text().toStdString();
        b["reference"] = f->reference.text().toStdString();
        b["givenTo"] = f->givenTo.text().toStdString();
        b["expenditureDate"] = f->date.toStdString();
        if (!siteId.isEmpty())
            b["siteId"] = siteId.toStdString();
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/expenditures"), b);
    };
    DialogOptions options;
    options.enabled = [f] {
        return !f->amount.text().isEmpty() && !f->description.text().isEmpty();
    };
    const bool done = co_await dialog(QStringLiteral("Record Expenditure"), body,
                                      QStringLiteral("Save Expenditure"), save, options);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Expenditure recorded"));
    co_await _load();
}

// ---- Referrals and bookings ----

ReferralsScreen::ReferralsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("ReferralsScreen"));
    _root = page(this);
    rebuild();
    auto start = _init();
}

QCoro::Task<> ReferralsScreen::_init() {
    QPointer<ReferralsScreen> self(this);
    try {
        const Json reply3 = co_await api.listSites();
        const JsonList s = ::rows(reply3);
        if (!self)
            co_return;
        sites = s;
        if (!s.isEmpty()) {
            siteId = jsonText(jv(s.first(), "id"));
            orgId = js(s.first(), "organizationId");
        }
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        const Json reply4 =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/departments"));
        JsonList d = ::rows(reply4);
        if (self)
            departments = d;
    } catch (...) {
    }
    if (!self)
        co_return;
    auto load = _load();
}

QCoro::Task<> ReferralsScreen::_load() {
    QPointer<ReferralsScreen> self(this);
    try {
        const Json reply5 =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/referrals-bookings?site_id=") + queryValue(siteId));
        JsonList r = ::rows(reply5);
        if (!self)
            co_return;
        rows = r;
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

void ReferralsScreen::rebuild() {
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Referrals & Bookings")));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { auto t = _load(); });
    refresh->setObjectName(QStringLiteral("refRefresh"));
    auto* add = btn(QStringLiteral("New Referral"), [this] { auto t = _new(); }, {.primary = true});
    add->setObjectName(QStringLiteral("refNew"));
    _root->addWidget(hrow({refresh, add}));
    _root->addWidget(recordsTable(rows, QStringLiteral("No referrals or bookings yet.")));
    _root->addStretch();
}

namespace {
const Options& bookingTypes() {
    static const Options t = {{"CONSULTATION", "Consultation"},
                              {"SPECIALIST", "Specialist"},
                              {"XRAY", "X-Ray"},
                              {"ULTRASOUND", "Ultrasound"},
                              {"CT_SCAN", "CT Scan"},
                              {"MRI", "MRI"},
                              {"SCAN", "Scan (Other)"},
                              {"ECG", "ECG"},
                              {"MAMMOGRAPHY", "Mammography"},
                              {"ENDOSCOPY", "Endoscopy"},
                              {"LAB_TEST", "Lab Test"},
                              {"SURGERY", "Surgery"},
                              {"PROCEDURE", "Procedure"},
                              {"DENTAL", "Dental"},
                              {"EYE_EXAM", "Eye Exam"},
                              {"ENT", "ENT"},
                              {"PHYSIOTHERAPY", "Physiotherapy"},
                              {"MENTAL_HEALTH", "Mental Health"},
                              {"MATERNITY", "Maternity"},
                              {"VACCINATION", "Vaccination"},
                              {"FOLLOW_UP", "Follow-up"},
                              {"OTHER", "Other"}};
    return t;
}
} // namespace

QCoro::Task<> ReferralsScreen::_new() {
    QPointer<ReferralsScreen> self(this);
    struct Form {
        QString scope = QStringLiteral("INTERNAL"), destination, department,
                type = QStringLiteral("SPECIALIST");
        std::optional<Json> patient;
        TextController notes;
        std::function<void()> relabel;
    };
    auto f = std::make_shared<Form>();
    DialogBuilder body = [this, f](std::function<void()> again) -> QWidget* {
        QList<QWidget*> parts = {
            text(QStringLiteral("Refer a patient internally (same site) or to another site."),
                 QStringLiteral("color:#64748B;")),
            lbl(QStringLiteral("Referral Scope")),
            webTabs({QStringLiteral("Internal"), QStringLiteral("External")},
                    f->scope == QStringLiteral("INTERNAL") ? 0 : 1, [f, again](int i) {
                        f->scope = i == 0 ? QStringLiteral("INTERNAL") : QStringLiteral("EXTERNAL");
                        again();
                        if (f->relabel)
                            f->relabel();
                    })};
        if (f->scope == QStringLiteral("EXTERNAL")) {
            Options dest = {{QString(), QStringLiteral("Select site...")}};
            for (const Json& s : sites) {
                if (jv(s, "isActive") == Json(false) || jsonText(jv(s, "id")) == siteId)
                    continue;
                dest.append({jsonText(jv(s, "id")),
                             js(s, "name") + QStringLiteral(" (") +
                                 js(s, "siteType").replace(QLatin1Char('_'), QLatin1Char(' ')) +
                                 QStringLiteral(")")});
            }
            auto* box = dd(f->destination, dest, [f, again](QString v) {
                f->destination = v;
                again();
            });
            box->setObjectName(QStringLiteral("refDestination"));
            parts << lbl(QStringLiteral("Refer To Site")) << box;
        } else if (!departments.isEmpty()) {
            Options deps = {{QString(), QStringLiteral("— No specific department —")}};
            for (const Json& d : departments)
                if (jv(d, "isActive") != Json(false))
                    deps.append({jsonText(jv(d, "id")), js(d, "name")});
            auto* box = dd(f->department, deps, [f](QString v) { f->department = v; });
            box->setObjectName(QStringLiteral("refDepartment"));
            parts << lbl(QStringLiteral("Department (optional)")) << box;
        }
        QLabel* who = text(f->patient ? pname(*f->patient) + QStringLiteral("  #") +
                                            js(*f->patient, "patientNumber")
                                      : QStringLiteral("No patient chosen"));
        who->setObjectName(QStringLiteral("refPatient"));
        auto* search = btn(QStringLiteral("Search"), [this, f, again] {
            [](QPointer<ReferralsScreen> self, std::shared_ptr<Form> f,
               std::function<void()> again) -> QCoro::Task<> {
                const auto chosen = co_await self->pickPatient();
                if (self && chosen) {
                    f->patient = chosen;
                    again();
                }
            }(QPointer<ReferralsScreen>(this), f, again);
        });
        search->setObjectName(QStringLiteral("refSearch"));
        auto* type = dd(f->type, bookingTypes(), [f](QString v) { f->type = v; });
        type->setObjectName(QStringLiteral("refType"));
        QWidget* notes = tf(f->notes, {.lines = 3});
        notes->setObjectName(QStringLiteral("refNotes"));
        parts << lbl(QStringLiteral("Search Patient")) << hrow({who, search})
              << lbl(QStringLiteral("Booking Type")) << type << lbl(QStringLiteral("Notes"))
              << notes;
        // The action's label follows the scope.
        QPointer<QWidget> content = vbox(parts);
        f->relabel = [content, f] {
            if (!content)
                return;
            QWidget* top = content->window();
            if (auto* ok = top->findChild<QPushButton*>(QStringLiteral("dialogOk")))
                ok->setText(f->scope == QStringLiteral("INTERNAL")
                                ? QStringLiteral("Create Internal Referral")
                                : QStringLiteral("Send External Referral"));
        };
        QTimer::singleShot(0, content, [f] {
            if (f->relabel)
                f->relabel();
        });
        return content.data();
    };
    Action send = [this, f]() -> QCoro::Task<> {
        const bool internal = f->scope == QStringLiteral("INTERNAL");
        Json b = Json::object();
        b["organizationId"] = orgId.toStdString();
        if (internal) {
            b["createdAtSiteId"] = siteId.toStdString();
            b["referredToSiteId"] = siteId.toStdString();
            b["patientId"] = jv(*f->patient, "id");
            b["bookingType"] = f->type.toStdString();
            b["bookingNotes"] = f->notes.text().toStdString();
            b["status"] = "SENT";
            if (!f->department.isEmpty())
                b["departmentId"] = f->department.toStdString();
        } else {
            b["originSiteId"] = siteId.toStdString();
            b["destinationSiteId"] = f->destination.toStdString();
            b["patientId"] = jv(*f->patient, "id");
            b["bookingNotes"] = f->notes.text().toStdString();
        }
        auto p = call(QStringLiteral("POST"),
                      internal ? QStringLiteral("/api/referrals-bookings")
                               : QStringLiteral("/api/cross-site-bookings"),
                      b);
        co_await std::move(p);
    };
    DialogOptions options;
    options.enabled = [f] {
        return f->patient && (f->scope == QStringLiteral("INTERNAL") || !f->destination.isEmpty());
    };
    const bool done = co_await dialog(QStringLiteral("Create Referral"), body,
                                      QStringLiteral("Create Internal Referral"), send, options);
    if (!self || !done)
        co_return;
    toast(f->scope == QStringLiteral("INTERNAL") ? QStringLiteral("Internal referral created")
                                                 : QStringLiteral("Referral sent"));
    co_await _load();
}
