/*
 * Draws a column of contract cards and sends the moves made from them, for the whole network or,
 * when a practitioner id was given, for that practitioner alone. _load fetches the list into
 * contracts, and _rebuild throws the old widgets away and draws everything again from the members.
 * The buttons follow the raw status through contractButtons, and _card ties each label to its
 * request. A move that succeeds ends in another _load, so the cards show the status the server now
 * holds instead of a local guess. The coroutines keep a QPointer to the tab and test it after a
 * wait, because the tab may be closed meanwhile.
 */
#include "screens/partners/contracts_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/words.h"
#include "screens/partners/partner_ui.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {

// The filter's codes, in the order shown. _load puts the picked one into the query string without
// encoding, so a code added here must stay plain letters, digits or underscores.
const QStringList kStatuses = {QStringLiteral("DRAFT"),      QStringLiteral("SENT"),
                               QStringLiteral("VIEWED"),     QStringLiteral("ACCEPTED"),
                               QStringLiteral("SIGNED"),     QStringLiteral("ACTIVE"),
                               QStringLiteral("EXPIRING"),   QStringLiteral("EXPIRED"),
                               QStringLiteral("TERMINATED"), QStringLiteral("CANCELLED")};
const QStringList kTypes = {
    QStringLiteral("INDEPENDENT_PRACTITIONER_AGREEMENT"),
    QStringLiteral("TELEMEDICINE_PRACTITIONER_AGREEMENT"), QStringLiteral("CONSULTANT_AGREEMENT"),
    QStringLiteral("FACILITY_AFFILIATED_PRACTITIONER_AGREEMENT"), QStringLiteral("OTHER")};
const QStringList kModels = {QStringLiteral("PER_CONSULTATION"), QStringLiteral("REVENUE_SHARE"),
                             QStringLiteral("SESSION_RATE"), QStringLiteral("RETAINER"),
                             QStringLiteral("CUSTOM")};

// Pairs each code with its readable label and keeps the list's order; the code is what the
// dropdown hands back, the label is only shown.
Options codes(const QStringList& list) {
    Options out;
    for (const QString& c : list)
        out << qMakePair(c, NetKit::friendly(Json(c.toStdString())));
    return out;
}

// A picked date written into the form, then the dialog redrawn; a cancelled pick keeps it.
QCoro::Task<> pickInto(QPointer<ContractsTab> tab, std::shared_ptr<QString> target, QString initial,
                       std::function<void()> rebuild) {
    // The tab hosts the date picker, so with the tab gone there is nothing to open it on.
    if (!tab)
        co_return;
    const std::optional<QString> picked = co_await tab->pickDate(initial);
    // Tested again because the tab can be destroyed while the picker is open; rebuild must not run
    // after that.
    if (!tab || !picked)
        co_return;
    *target = *picked;
    // The button's caption was made from the old date when the content was built, so only a redraw
    // shows the new one.
    rebuild();
}

} // namespace

// The labels double as keys: _card compares them by text and treats a label it doesn't know as
// Cancel, so a new or renamed label needs its branch there too. A DRAFT with a document gives
// Document, Send, Upload signed copy, Cancel; ACCEPTED without one gives Activate, Cancel; EXPIRED
// gives Document at most.
QStringList contractButtons(const QString& status, bool hasDocument) {
    QStringList out;
    if (hasDocument)
        out << QStringLiteral("Document");
    // Before agreement a signed copy can still be uploaded; once ACCEPTED or SIGNED the next step
    // is Activate. Cancel spans both groups, and from ACTIVE on it gives way to Terminate.
    const bool early = status == QLatin1String("DRAFT") || status == QLatin1String("SENT") ||
                       status == QLatin1String("VIEWED");
    const bool agreed = status == QLatin1String("ACCEPTED") || status == QLatin1String("SIGNED");
    if (status == QLatin1String("DRAFT"))
        out << QStringLiteral("Send");
    if (early)
        out << QStringLiteral("Upload signed copy");
    if (agreed)
        out << QStringLiteral("Activate");
    if (status == QLatin1String("ACTIVE"))
        out << QStringLiteral("Terminate");
    if (early || agreed)
        out << QStringLiteral("Cancel");
    return out;
}

// An empty expiry date means an open-ended contract and reads "expires no end date". The
// acceptance and the termination reason are added only when present, so a fresh draft shows just
// the two dates.
QString contractTermsLine(const Json& c) {
    const QString expiry = js(c, "expiryDate");
    QString line = QStringLiteral("Effective ") + dayDateOf(js(c, "effectiveDate")) +
                   QStringLiteral(" · expires ") +
                   (expiry.isEmpty() ? QStringLiteral("no end date") : dayDateOf(expiry));
    if (!js(c, "acceptedAt").isEmpty())
        line += QStringLiteral(" · accepted ") + jd(jv(c, "acceptedAt"));
    if (!js(c, "terminationReason").isEmpty())
        line += QStringLiteral(" · ") + js(c, "terminationReason");
    return line;
}

// Whether an id was given fixes the view for the tab's life: it chooses the request path, the
// title, the control at the right and whether cards carry the practitioner's name.
ContractsTab::ContractsTab(DesktopApi& api, std::optional<QString> practitionerId, QWidget* parent)
    : QWidget(parent), _api(api), _practitionerId(std::move(practitionerId)) {
    setObjectName(QStringLiteral("contractsTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    // Drawn once before the request so that "Loading…" shows while contracts is still empty. The
    // task of _load is dropped on purpose: a QCoro task starts at once and goes on without being
    // awaited.
    _rebuild();
    _load();
}

QCoro::Task<> ContractsTab::_load() {
    QPointer<ContractsTab> self(this);
    // Numbers this request; the constructor's load is 1. Picking SENT and then ACTIVE starts loads
    // 2 and 3, and if the reply to 2 comes last, 2 no longer equals _loads and it is dropped, so
    // the list can't disagree with the filter.
    const int mine = ++_loads;
    QString path;
    if (_practitionerId)
        path = QStringLiteral("/api/network/practitioners/") + pathSegment(*_practitionerId) +
               QStringLiteral("/contracts");
    else
        path = QStringLiteral("/api/network/contracts") +
               (statusFilter.isEmpty() ? QString() : QStringLiteral("?status=") + statusFilter);
    // Decoding sits inside the try as well, so an unreadable reply ends up as error text in the
    // same way as a failed request.
    try {
        const QByteArray bytes = co_await _api.sendBytes(path);
        if (!self || mine != _loads)
            co_return;
        contracts = jl(jsonDecodeBytes(bytes));
        error.clear();
    } catch (...) {
        // A failure of an overtaken load is dropped too, or it would put an error above the newer
        // list.
        if (!self || mine != _loads)
            co_return;
        // Only error changes here; contracts keeps the last good list, which is drawn below the
        // message.
        error = err(std::current_exception());
    }
    _rebuild();
}

// The old list stays on screen until the reply arrives, because only _load redraws. In a
// practitioner's view the filter has no effect on the path.
void ContractsTab::setStatusFilter(const QString& status) {
    statusFilter = status;
    _load();
}

void ContractsTab::_rebuild() {
    // The dropdown and the buttons go as well, so whatever must survive a redraw, such as the
    // chosen filter, has to live in a member.
    clearLayout(_column);
    QList<QWidget*> items;
    QWidget* right = nullptr;
    if (_practitionerId) {
        auto* add = btn(
            QStringLiteral("New contract"), [this] { _create(); },
            BtnOptions{true, false, std::nullopt, QStringLiteral("list-add")});
        add->setObjectName(QStringLiteral("newContract"));
        right = add;
    } else {
        // The empty code stands for no filter: it matches the initial statusFilter and makes _load
        // leave out the query.
        Options statuses = {{QString(), QStringLiteral("All statuses")}};
        statuses << codes(kStatuses);
        QComboBox* filter = dd(statusFilter, statuses, [this](QString v) { setStatusFilter(v); });
        filter->setObjectName(QStringLiteral("contractStatusFilter"));
        right = filter;
    }
    const QString title = _practitionerId ? QStringLiteral("Eligibility & contracts")
                                          : QStringLiteral("PRACTITIONER CONTRACTS");
    items << spread(grey(title, QStringLiteral("contractsTitle")), right);
    if (!error.isEmpty())
        items << errText(error);
    // No value means that no load has succeeded yet; an empty list is a real answer. The two must
    // stay apart, or "No contracts." would flash up before the first reply.
    if (!contracts) {
        items << center(QStringLiteral("Loading…"));
    } else if (contracts->isEmpty()) {
        items << grey(QStringLiteral("No contracts."), QStringLiteral("noContracts"));
    } else {
        int i = 0;
        // The index is the card's place in the current list and goes into the object names, so it
        // belongs to a position and not to a contract: after a reload the same name can mean
        // another one.
        for (const Json& c : *contracts)
            items << _card(c, !_practitionerId, i++);
    }
    _column->addWidget(column(items, 10));
    _column->addStretch(1);
}

QWidget* ContractsTab::_card(const Json& c, bool withName, int index) {
    // Two statuses are in play: the badge prefers displayStatus, while the buttons go by the raw
    // status, so a card may be labelled one way and offer the moves of another.
    const QString status = js(c, "status");
    const Json& shown = js(c, "displayStatus").isEmpty() ? jv(c, "status") : jv(c, "displayStatus");
    QList<QWidget*> head = {strong(js(c, "contractReference")), nbadge(shown)};
    if (withName)
        head << grey(js(c, "practitionerName"));
    QWidget* first =
        spread(row(head), grey(friendly(jv(c, "contractType")) + QStringLiteral(" · ") +
                               friendly(jv(c, "remunerationModel"))));
    QList<QWidget*> buttons;
    const QString id = jsonText(jv(c, "id"));
    // Only a JSON true counts as having a document; a missing or null field gives no Document
    // button.
    for (const QString& label : contractButtons(status, jv(c, "hasDocument") == Json(true))) {
        std::function<void()> press;
        BtnOptions options;
        if (label == QLatin1String("Document")) {
            press = [this, id] {
                openDoc(QStringLiteral("/api/network/contracts/") + pathSegment(id) +
                            QStringLiteral("/document"),
                        QStringLiteral("contract"));
            };
        } else if (label == QLatin1String("Send")) {
            options.primary = true;
            // The contract is captured by value, since a later _load replaces the list that c
            // refers to while the button may still be pressed.
            press = [this, c] {
                _post(c, QStringLiteral("send"), QStringLiteral("Contract sent"));
            };
        } else if (label == QLatin1String("Upload signed copy")) {
            press = [this, c] { _signed(c); };
        } else if (label == QLatin1String("Activate")) {
            options.primary = true;
            press = [this, c] {
                _post(c, QStringLiteral("activate"), QStringLiteral("Contract activated"));
            };
        } else if (label == QLatin1String("Terminate")) {
            options.danger = true;
            press = [this, c] { _terminate(c); };
        } else {
            // The branch for Cancel, reached by every label not matched above.
            press = [this, c] {
                _post(c, QStringLiteral("cancel"), QStringLiteral("Contract cancelled"));
            };
        }
        QPushButton* b = btn(label, press, options);
        // Spaces are removed from the label, so the first card's upload button is named
        // contract0_Uploadsignedcopy.
        b->setObjectName(QStringLiteral("contract%1_%2")
                             .arg(index)
                             .arg(QString(label).remove(QLatin1Char(' '))));
        buttons << b;
    }
    QWidget* card = box({first, grey(contractTermsLine(c)), row(buttons)},
                        QStringLiteral("contractCard%1").arg(index));
    return card;
}

// The shared route for send, activate and cancel: action becomes the last part of the path. The
// parameters are taken by value because the coroutine outlives the click that started it.
QCoro::Task<> ContractsTab::_post(Json contract, QString action, QString okText,
                                  std::optional<Json> body) {
    QPointer<ContractsTab> self(this);
    const QString path = QStringLiteral("/api/network/contracts/") +
                         pathSegment(jsonText(jv(contract, "id"))) + QLatin1Char('/') + action;
    // Without a body an empty JSON object is posted.
    const Json payload = body ? *body : Json::object();
    Action post = [this, path, payload]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), path, payload);
    };
    const bool done = co_await run(post, okText);
    // The reload brings the new status and with it the new set of buttons; after a failure the
    // list is left as it was.
    if (self && done)
        co_await _load();
}

QCoro::Task<> ContractsTab::_signed(Json contract) {
    QPointer<ContractsTab> self(this);
    // No value means the picker was cancelled, and nothing is sent.
    std::optional<PickedDoc> doc = pickDoc();
    if (!doc || !self)
        co_return;
    const QString path = QStringLiteral("/api/network/contracts/") +
                         pathSegment(jsonText(jv(contract, "id"))) +
                         QStringLiteral("/signed-document");
    Action send = [this, path, doc]() -> QCoro::Task<> {
        // The file is the whole content here; no form fields go with it.
        co_await multipart(path, FormFields(), doc);
    };
    const bool done = co_await run(send, QStringLiteral("Signed copy recorded"));
    if (self && done)
        co_await _load();
}

QCoro::Task<> ContractsTab::_terminate(Json contract) {
    QPointer<ContractsTab> self(this);
    // Date and reason are shared between the content builder, the enabled test and the send
    // action, so they outlive each redraw of the dialog.
    auto date = std::make_shared<QString>(NetKit::today());
    auto reason = std::make_shared<TextController>();
    QPointer<ContractsTab> tab(this);
    DialogBuilder content = [tab, date, reason](std::function<void()> rebuild) -> QWidget* {
        auto* pick = btn(*date, [tab, date, rebuild] { pickInto(tab, date, *date, rebuild); });
        pick->setObjectName(QStringLiteral("terminationDate"));
        // Redraws as the reason is edited; the text itself sits in the shared controller, so a
        // redraw doesn't lose it.
        auto* field =
            tf(*reason, TfOptions{QString(), 3, false, [rebuild](QString) { rebuild(); }});
        field->setObjectName(QStringLiteral("terminationReason"));
        return column({lbl(QStringLiteral("Termination date")), pick,
                       lbl(QStringLiteral("Reason (required)")), field});
    };
    const QString path = QStringLiteral("/api/network/contracts/") +
                         pathSegment(jsonText(jv(contract, "id"))) + QStringLiteral("/terminate");
    // Sent from the dialog, so a refusal keeps the reason typed.
    Action send = [this, path, date, reason]() -> QCoro::Task<> {
        const Json body = {{"terminationDate", date->toStdString()},
                           {"reason", reason->text().toStdString()}};
        co_await call(QStringLiteral("POST"), path, body);
    };
    DialogOptions options;
    options.destructive = true;
    // At least three characters must remain after trimming: "ok" is too short, " left " passes.
    // Trimming is for this test only; the body carries the text as typed.
    options.enabled = [reason] { return reason->text().trimmed().size() > 2; };
    options.name = QStringLiteral("terminateContractDialog");
    const bool ok = co_await dialog(QStringLiteral("Terminate contract"), content,
                                    QStringLiteral("Terminate"), send, options);
    if (!self || !ok)
        co_return;
    toast(QStringLiteral("Contract terminated"));
    co_await _load();
}

QCoro::Task<> ContractsTab::_create() {
    QPointer<ContractsTab> self(this);
    // A draft needs a practitioner for its path, so the network view, which has no New contract
    // button, stops here; the id is dereferenced below.
    if (!_practitionerId)
        co_return;
    struct Form {
        // The starting codes must be among kTypes and kModels, from which the dropdowns are
        // filled.
        QString type = QStringLiteral("INDEPENDENT_PRACTITIONER_AGREEMENT"),
                model = QStringLiteral("PER_CONSULTATION");
        std::shared_ptr<QString> effective = std::make_shared<QString>(NetKit::today());
        // Empty means no end date.
        std::shared_ptr<QString> expiry = std::make_shared<QString>();
        TextController details;
        std::optional<PickedDoc> doc;
    };
    auto f = std::make_shared<Form>();
    QPointer<ContractsTab> tab(this);
    DialogBuilder content = [tab, f](std::function<void()> rebuild) -> QWidget* {
        // The dropdowns write straight into the form without a redraw, as nothing else in the
        // dialog depends on them.
        QComboBox* type = dd(f->type, codes(kTypes), [f](QString v) { f->type = v; });
        type->setObjectName(QStringLiteral("contractType"));
        QComboBox* model = dd(f->model, codes(kModels), [f](QString v) { f->model = v; });
        model->setObjectName(QStringLiteral("remunerationModel"));
        auto* effective = btn(dayDateOf(*f->effective), [tab, f, rebuild] {
            pickInto(tab, f->effective, *f->effective, rebuild);
        });
        effective->setObjectName(QStringLiteral("effectiveDate"));
        auto* expiry =
            btn(f->expiry->isEmpty() ? QStringLiteral("No end date") : dayDateOf(*f->expiry),
                [tab, f, rebuild] {
                    // With no end date yet the picker opens on today; otherwise it opens on the
                    // date already chosen.
                    const QString start = f->expiry->isEmpty() ? NetKit::today() : *f->expiry;
                    pickInto(tab, f->expiry, start, rebuild);
                });
        expiry->setObjectName(QStringLiteral("expiryDate"));
        QWidget* details = tf(f->details, TfOptions{QString(), 2});
        details->setObjectName(QStringLiteral("remunerationDetails"));
        auto* file = btn(f->doc ? f->doc->name : QStringLiteral("Choose file"), [tab, f, rebuild] {
            if (!tab)
                return;
            // A cancelled picker leaves the file chosen before in place.
            if (std::optional<PickedDoc> picked = tab->pickDoc()) {
                f->doc = picked;
                rebuild();
            }
        });
        file->setObjectName(QStringLiteral("contractFile"));
        return column({lbl(QStringLiteral("Type")), type, lbl(QStringLiteral("Remuneration model")),
                       model, lbl(QStringLiteral("Effective date")), effective,
                       lbl(QStringLiteral("Expiry date")), expiry,
                       lbl(QStringLiteral("Remuneration details")), details,
                       lbl(QStringLiteral("Contract document (PDF or image)")), file});
    };
    const QString path = QStringLiteral("/api/network/practitioners/") +
                         pathSegment(*_practitionerId) + QStringLiteral("/contracts");
    // Sent from the dialog, so a refusal keeps what was chosen and typed.
    Action send = [this, path, f]() -> QCoro::Task<> {
        FormFields fields = {{QStringLiteral("contractType"), f->type},
                             {QStringLiteral("remunerationModel"), f->model},
                             {QStringLiteral("remunerationDetails"), f->details.text()},
                             {QStringLiteral("effectiveDate"), *f->effective}};
        // For an open-ended contract the field is left out altogether, not sent as an empty
        // string.
        if (!f->expiry->isEmpty())
            fields.append({QStringLiteral("expiryDate"), *f->expiry});
        co_await multipart(path, fields, f->doc);
    };
    DialogOptions options;
    options.name = QStringLiteral("newContractDialog");
    const bool ok = co_await dialog(QStringLiteral("New practitioner contract"), content,
                                    QStringLiteral("Create draft"), send, options);
    if (!self || !ok)
        co_return;
    toast(QStringLiteral("Contract draft created"));
    co_await _load();
}

} // namespace partners
