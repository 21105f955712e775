// The visit workspace's laboratory and radiology orders: the lists with their results and
// reports, the order dialogs, the charges of priced tests, deletion and cancellation.
#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/lab_words.h"
#include "kit/roles.h"
#include "kit/words.h"
#include "screens/visits/visit_ui.h"
#include "screens/visits/visit_workspace.h"

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

using visit_ui::column;
using visit_ui::grey;
using visit_ui::line;
using visit_ui::named;
using visit_ui::plain;
using visit_ui::present;

// Each new row makes its own two controllers, while a copy of a row shares them with the original.
// QList copies and moves rows as it grows or shrinks, and through the shared pointers the text
// typed in a row goes with it.
struct LabRow {
    // The price is kept as text, just as it goes into the request. It stays empty for a hand-typed
    // test and for a catalogue entry whose price is null.
    QString name, code, price;
    std::shared_ptr<TextController> notes = std::make_shared<TextController>();
    std::shared_ptr<TextController> filter = std::make_shared<TextController>();
};
struct LabForm {
    // The list starts with one blank row, so the dialog opens with a line ready to fill in.
    QList<LabRow> rows{LabRow{}};
};

// The controllers are direct members, so they live exactly as long as the form. The form is
// therefore held by shared pointer and never copied. The chosen field holds a catalogue id as text
// and is empty until something is picked.
struct RadForm {
    TextController bodyPart, indication, price;
    QString examType = QStringLiteral("XRAY"), urgency = QStringLiteral("ROUTINE"), chosen;
};

} // namespace

// A service counts as laboratory work on either of two signs: its category contains "lab" in any
// letter case, or its department is one of the listed codes. A category of "Laboratory" passes on
// the first test, and a department of "haematology" passes on the second because it is upper-cased
// before the lookup.
bool VisitWorkspace::isLabService(const Json& service) {
    static const QStringList departments{"HAEMATOLOGY", "BIOCHEMISTRY", "MICROBIOLOGY", "SEROLOGY",
                                         "URINALYSIS",  "HISTOLOGY",    "PARASITOLOGY"};
    // The older or alternative key is read only when "category" is not present, so a service
    // carrying both is judged by "category" alone.
    const QString category = jsonText(
        present(service, "category") ? jv(service, "category") : jv(service, "serviceCategory"));
    return category.toLower().contains(QLatin1String("lab")) ||
           departments.contains(js(service, "labDepartment").toUpper());
}

// ---- Laboratory ----

QWidget* VisitWorkspace::_labTab() {
    // The button handlers can run after the workspace is gone, so they hold this guarded pointer
    // and test it instead of capturing the raw one.
    QPointer<VisitWorkspace> self(this);
    // The right to order and delete is worked out once, while the tab is being built. A change of
    // role or the closing of the visit shows only when the tab is built again.
    const bool may = _isClinical() && !_closed();
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    if (may)
        v->addWidget(line({named(btn(QStringLiteral("Order Lab Tests"),
                                     [self] {
                                         if (self)
                                             self->_orderLab();
                                     },
                                     {.primary = true, .icon = QStringLiteral("biotech")}),
                                 QStringLiteral("orderLab")),
                           nullptr}));
    if (labOrders.isEmpty())
        v->addWidget(grey(QStringLiteral("No lab tests ordered for this visit."),
                          QStringLiteral("noLabOrders")));
    for (int i = 0; i < labOrders.size(); ++i) {
        // The order is copied because the delete handler below captures it. The handler keeps its
        // own order even if the list is replaced by a reload before the click.
        const Json order = labOrders[i];
        const QString name = present(order, "testName")    ? js(order, "testName")
                             : present(order, "panelName") ? js(order, "panelName")
                                                           : QStringLiteral("Lab Test");
        // An order without a status is treated as PENDING, which also gives it the delete button
        // further down.
        const QString status =
            present(order, "status") ? js(order, "status") : QStringLiteral("PENDING");
        QList<QWidget*> left{
            plain(name, QStringLiteral("font-weight:500;"), QStringLiteral("labName%1").arg(i))};
        // This number counts results within one order, so object names stay unique across the
        // card: labResult0_1 is the second result of the first order.
        int r = 0;
        for (const Json& res : jl(jv(order, "results"))) {
            // A qualitative answer in words ("Positive"); a figure or a typed text as it is.
            const QString value = labAnswerWord(js(res, "value"));
            // The line grows only by the parts that are filled in. A parameter "Hb" with value
            // "9.1", unit "g/dL" and range "12-16" reads "Hb: 9.1 g/dL (12-16)", and without a
            // unit or range it is just "Hb: 9.1".
            QString t = js(res, "parameterName") + QStringLiteral(": ") + value;
            if (!js(res, "unit").isEmpty())
                t += QStringLiteral(" ") + js(res, "unit");
            if (present(res, "referenceRange"))
                t += QStringLiteral(" (") + js(res, "referenceRange") + QStringLiteral(")");
            // The flag's wording is chosen with the already translated value at hand, so the same
            // flag can read differently for a figure and for an answer in words.
            if (present(res, "flag"))
                t += QStringLiteral(" [") + labFlagWord(value, js(res, "flag")) +
                     QStringLiteral("]");
            left << grey(t, QStringLiteral("labResult%1_%2").arg(i).arg(r++));
        }
        // The test's lines take the row's free width rather than wrapping in a narrow column.
        QWidget* lines = column(left, 2);
        lines->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QList<QWidget*> row{
            lines, named(webBadge(statusWord(status)), QStringLiteral("labStatus%1").arg(i))};
        // Deletion is offered only while the order is still pending. Any other status leaves just
        // the badge, whatever the user's role.
        if (may && status == QLatin1String("PENDING")) {
            auto* bin = btn(QString(),
                            [self, order] {
                                if (self)
                                    self->_deleteLab(order);
                            },
                            {.danger = true, .icon = QStringLiteral("delete")});
            bin->setFlat(true);
            row << named(bin, QStringLiteral("deleteLab%1").arg(i));
        }
        v->addWidget(named(line(row), QStringLiteral("labRow%1").arg(i)));
    }
    return _card(QStringLiteral("Lab Orders (%1)").arg(labOrders.size()), w, nullptr,
                 QStringLiteral("labCard"));
}

// The steps depend on one another: both lists are loaded and merged into one catalogue, the dialog
// edits a shared form, the submit action places the order and then charges for it, and only after
// the dialog has closed are the messages shown and the visit reloaded.
QCoro::Task<> VisitWorkspace::_orderLab() {
    QPointer<VisitWorkspace> self(this);
    const QString site = js(visit, "siteId");
    // A visit without a site asks for the catalogue with no site filter at all, rather than with
    // an empty one.
    auto loading =
        _safe(QStringLiteral("/api/service-catalog") +
              (site.isEmpty() ? QString() : QStringLiteral("?site_id=") + queryValue(site)));
    const JsonList services = co_await std::move(loading);
    // The workspace may be destroyed while a request is under way, and this coroutine still
    // resumes afterwards. The guarded pointer has to be tested after a wait before the workspace
    // is used again.
    if (!self)
        co_return;
    // The laboratory's own tests (seeded and imported) with their ranges, beside its priced
    // services; a test of a service's name adds its range to that service.
    auto testsLoading =
        _safe(QStringLiteral("/api/lab-tests") +
              (site.isEmpty() ? QString() : QStringLiteral("?site_id=") + queryValue(site)));
    const JsonList tests = co_await std::move(testsLoading);
    JsonList catalogue;
    for (const Json& s : services)
        if (isLabService(s))
            catalogue << s;
    for (const Json& t : tests) {
        const QString name = js(t, "name").trimmed();
        // Only an explicit false hides a test. A null isActive is not equal to false, so such a
        // test is still offered.
        if (name.isEmpty() || jv(t, "isActive") == Json(false))
            continue;
        bool merged = false;
        // Names are compared trimmed and without regard to case, and the loop runs over the
        // entries added by earlier tests too. A service "Malaria RDT" and a test " malaria rdt "
        // end up as one entry, with the service's code and price and the test's range. Two tests
        // of the same name also share one entry, which holds the range of the later one.
        for (Json& s : catalogue)
            if (js(s, "name").trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                s["normalRange"] = jv(t, "normalRange");
                s["unitMeasure"] = jv(t, "unitMeasure");
                merged = true;
            }
        // A test with no matching service is given the field names of a service, its code becoming
        // serviceCode, so the chooser can read both kinds in the same way.
        if (!merged)
            catalogue << Json{{"name", name.toStdString()},
                              {"serviceCode", jv(t, "code")},
                              {"price", jv(t, "price")},
                              {"normalRange", jv(t, "normalRange")},
                              {"unitMeasure", jv(t, "unitMeasure")}};
    }
    if (!self)
        co_return;
    // The builder, the submit action and the enabled check all share this one form. The widgets
    // are made anew on each rebuild, so whatever must outlast a rebuild has to be kept here.
    auto form = std::make_shared<LabForm>();
    DialogBuilder build = [form, catalogue](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        if (catalogue.isEmpty())
            v->addWidget(grey(
                QStringLiteral("No lab tests found in the service catalogue. Type the test name "
                               "instead."),
                QStringLiteral("labNoCatalogue")));
        // The handlers hold the form weakly, so they do not keep it alive by themselves, and one
        // that runs after the form is gone does nothing.
        std::weak_ptr<LabForm> weak = form;
        for (int i = 0; i < form->rows.size(); ++i) {
            // This reference is good only while the builder runs. The handlers capture the row's
            // index instead and check it against the current size, since rows can be added or
            // removed in the meantime.
            LabRow& row = form->rows[i];
            const QString n = QString::number(i);
            QWidget* chooser = nullptr;
            if (catalogue.isEmpty()) {
                // Without a catalogue the filter field serves as the name field. It is filled from
                // the name only when it is empty, and since the name follows each edit, a field
                // the user clears stays cleared.
                if (row.filter->text().isEmpty() && !row.name.isEmpty())
                    row.filter->setText(row.name);
                chooser = named(tf(*row.filter, {.hint = QStringLiteral("Test name"),
                                                 .onChanged =
                                                     [weak, i, rebuild](QString t) {
                                                         if (auto f = weak.lock();
                                                             f && i < f->rows.size()) {
                                                             f->rows[i].name = t;
                                                             rebuild();
                                                         }
                                                     }}),
                                QStringLiteral("labTestName") + n);
            } else {
                const QString typed = row.filter->text().trimmed().toLower();
                // The first option has an empty key and shows the name already picked. The row's
                // test therefore stays visible even when the filter text no longer matches it.
                Options options{
                    {QString(), row.name.isEmpty() ? QStringLiteral("Select…") : row.name}};
                int shown = 0;
                // The index runs over the whole catalogue while the second counter counts only
                // matches, so at most 30 options are listed. Tests beyond the thirtieth match are
                // reached by typing more of the name or code.
                for (int k = 0; k < catalogue.size() && shown < 30; ++k) {
                    const Json& s = catalogue[k];
                    // Name and code are searched as one lower-case text, so typing "fbc" finds a
                    // test by the code "FBC" even if its name is written out in full.
                    const QString hay =
                        (js(s, "name") + QStringLiteral(" ") + js(s, "serviceCode")).toLower();
                    if (!typed.isEmpty() && !hay.contains(typed))
                        continue;
                    ++shown;
                    QString label = js(s, "name");
                    if (present(s, "serviceCode"))
                        label += QStringLiteral(" · ") + js(s, "serviceCode");
                    if (present(s, "normalRange"))
                        label +=
                            QStringLiteral(" · ") + js(s, "normalRange") +
                            (present(s, "unitMeasure") ? QLatin1Char(' ') + js(s, "unitMeasure")
                                                       : QString());
                    // The key is the place in the full catalogue, not in the filtered list. If the
                    // filter leaves entries 4 and 17, their keys are "4" and "17", and the handler
                    // finds the right test whatever was typed.
                    options << qMakePair(QString::number(k), label);
                }
                auto* pick = dd(QString(), options, [weak, i, catalogue, rebuild](QString k) {
                    auto f = weak.lock();
                    // The empty key belongs to the placeholder, so choosing it leaves the row as
                    // it is and does not clear the test.
                    if (!f || k.isEmpty() || i >= f->rows.size())
                        return;
                    // The lookup returns a value, which the const reference keeps alive to the end
                    // of the handler. The handler has its own copy of the catalogue, so the index
                    // still fits.
                    const Json& s = catalogue.value(k.toInt());
                    LabRow& r = f->rows[i];
                    r.name = js(s, "name");
                    r.code = present(s, "serviceCode") ? js(s, "serviceCode") : js(s, "code");
                    // A null price becomes empty text, which is shown as a dash and later keeps
                    // the test out of the charges.
                    r.price = jv(s, "price").is_null() ? QString() : jsonText(jv(s, "price"));
                    rebuild();
                });
                pick->setObjectName(QStringLiteral("labPick") + n);
                // Typing here only narrows the list below and does not set the row's name. A row
                // where text was typed but nothing picked still counts as blank.
                chooser =
                    column({named(tf(*row.filter,
                                     {.hint = QStringLiteral("Select from catalog… type to filter"),
                                      .onChanged = [rebuild](QString) { rebuild(); }}),
                                  QStringLiteral("labFilter") + n),
                            pick});
            }
            auto* price = plain(row.price.isEmpty() ? QStringLiteral("—")
                                                    : moneyText(Json(row.price.toStdString())),
                                {}, QStringLiteral("labPrice") + n);
            price->setFixedWidth(100);
            QWidget* notes = tf(*row.notes, {.hint = QStringLiteral("Notes")});
            notes->setObjectName(QStringLiteral("labNotes") + n);
            notes->setFixedWidth(140);
            // The remove button gets a handler only while there is more than one row, so the list
            // cannot drop to none and there is always a line to type in.
            auto* remove = btn(QString(),
                               form->rows.size() > 1 ? std::function<void()>([weak, i, rebuild] {
                                   if (auto f = weak.lock(); f && i < f->rows.size()) {
                                       f->rows.removeAt(i);
                                       // The rows after the removed one move up by one, so the
                                       // widgets must be rebuilt for their handlers to carry the
                                       // new indexes.
                                       rebuild();
                                   }
                               })
                                                     : std::function<void()>(),
                               {.icon = QStringLiteral("window-close")});
            remove->setObjectName(QStringLiteral("labRemove") + n);
            auto* lineRow = line({chooser, price, notes, remove});
            // The cast relies on the row helper using a horizontal layout. Price and notes have
            // fixed widths, so the stretch gives the free width to the chooser.
            static_cast<QHBoxLayout*>(lineRow->layout())->setStretch(0, 1);
            v->addWidget(lineRow);
            if (!row.code.isEmpty())
                v->addWidget(grey(row.code, QStringLiteral("labCode") + n));
        }
        v->addWidget(line({named(btn(QStringLiteral("Add Test"),
                                     [weak, rebuild] {
                                         if (auto f = weak.lock()) {
                                             f->rows.append(LabRow{});
                                             rebuild();
                                         }
                                     },
                                     {.icon = QStringLiteral("list-add")}),
                                 QStringLiteral("labAddTest")),
                           nullptr}));
        return box;
    };
    // The submit action writes the names of uncharged tests here and the code after the dialog
    // reads them, so the list is shared between the two.
    auto uncharged = std::make_shared<QStringList>();
    Action submit = [this, form, uncharged]() -> QCoro::Task<> {
        Json tests = Json::array();
        for (const LabRow& r : form->rows) {
            // Blank rows are skipped rather than refused: with three rows of which the second has
            // no name, two tests are sent.
            if (r.name.trimmed().isEmpty())
                continue;
            Json t = {{"name", r.name.trimmed().toStdString()},
                      {"code", r.code.toStdString()},
                      {"price", r.price.toStdString()}};
            if (!r.notes->text().trimmed().isEmpty())
                t["notes"] = r.notes->text().trimmed().toStdString();
            tests.push_back(t);
        }
        const Json body = {{"testsJson", tests}};
        // The order is placed before any charge. If this request throws, the exception leaves the
        // action here, so no invoice is looked up and nothing is charged for an order that was not
        // accepted.
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/visits/") + pathSegment(visitId) +
                          QStringLiteral("/lab-orders"),
                      body);
        QList<Json> priced;
        for (const Json& t : tests) {
            bool ok = false;
            // Only text that reads as a number above zero is charged. "5000" passes, while an
            // empty price fails the conversion and "0" fails the comparison.
            const double p = QString::fromStdString(t["price"].get<std::string>()).toDouble(&ok);
            if (ok && p > 0)
                priced << t;
        }
        // The action ends before asking for an invoice when no test has a price to charge.
        if (priced.isEmpty())
            co_return;
        // The order stands whatever happens to its charges; what was not charged is reported.
        try {
            const QString invoiceId = co_await _invoiceId();
            for (int k = 0; k < priced.size(); ++k) {
                const Json& t = priced[k];
                // Each row becomes an item of its own with quantity 1, so the same test ordered on
                // two rows is charged as two items.
                const Json item = {{"description", t["name"]},
                                   {"quantity", 1},
                                   {"unitPrice", t["price"]},
                                   {"revenueSiteId", jv(visit, "siteId")}};
                // Each item has its own handler, so one failure does not stop the rest. With three
                // priced tests and a failure on the second, the first and third are charged and
                // only the second is reported.
                try {
                    co_await call(QStringLiteral("POST"),
                                  QStringLiteral("/api/invoices/") + pathSegment(invoiceId) +
                                      QStringLiteral("/items"),
                                  item);
                } catch (...) {
                    *uncharged << QString::fromStdString(t["name"].get<std::string>());
                }
            }
        } catch (...) {
            // Failed items are caught inside the loop, so this handler serves the case where the
            // invoice itself could not be obtained. Nothing has been charged then, and all priced
            // tests are reported.
            for (const Json& t : priced)
                *uncharged << QString::fromStdString(t["name"].get<std::string>());
        }
    };
    DialogOptions options;
    options.width = 700;
    // This is the same test the submit action uses to skip rows, so an order with an empty list of
    // tests cannot be submitted.
    options.enabled = [form] {
        for (const LabRow& r : form->rows)
            if (!r.name.trimmed().isEmpty())
                return true;
        return false;
    };
    const bool ok = co_await dialog(QStringLiteral("New Lab Order"), std::move(build),
                                    QStringLiteral("Submit Order"), std::move(submit), options);
    if (!ok || !self)
        co_return;
    self->toast(QStringLiteral("Lab order submitted — visit set to Lab Requested"));
    // The warning follows the success message because the order was placed either way. The reload
    // comes last, so that the tab picks up the new order.
    if (!uncharged->isEmpty())
        self->toast(QStringLiteral("Warning: these tests were not charged to the invoice: ") +
                    uncharged->join(QStringLiteral(", ")));
    co_await self->_load();
}

// The order is taken by value, since a reference could outlive its source while the coroutine is
// suspended. Nothing of the workspace is used after the final wait, so no guarded pointer is
// needed here.
QCoro::Task<> VisitWorkspace::_deleteLab(Json order) {
    auto reason = std::make_shared<TextController>();
    DialogBuilder build = [reason](std::function<void()> rebuild) -> QWidget* {
        return column(
            {grey(QStringLiteral("This will permanently delete the lab order and remove any "
                                 "matching charge from the invoice.")),
             lbl(QStringLiteral("Reason for deletion *")),
             named(tf(*reason,
                      {.hint = QStringLiteral("Explain why this lab order is being deleted…"),
                       .lines = 3,
                       .onChanged = [rebuild](QString) { rebuild(); }}),
                   QStringLiteral("labDeleteReason"))},
            6);
    };
    const QString path =
        QStringLiteral("/api/lab-orders/") + pathSegment(jsonText(jv(order, "id")));
    Action remove = [this, path, reason]() -> QCoro::Task<> {
        const Json body = {{"reason", reason->text().trimmed().toStdString()}};
        // The reason travels in the body of the DELETE. This method makes no invoice request of
        // its own, so the removal of the charge that the dialog speaks of depends on this one
        // call.
        co_await call(QStringLiteral("DELETE"), path, body);
    };
    DialogOptions options;
    options.destructive = true;
    // A reason made only of spaces does not count, and the trimmed text is also what is sent.
    options.enabled = [reason] { return !reason->text().trimmed().isEmpty(); };
    co_await _changeForm(QStringLiteral("Delete Lab Order"), std::move(build),
                         QStringLiteral("Delete Lab Order"), std::move(remove), options,
                         QStringLiteral("Lab order deleted"));
}

// ---- Radiology ----

bool VisitWorkspace::_canOrderRad() const {
    // Radiology has a narrower rule than the laboratory tab: the role must be DOCTOR or one of the
    // hospital administrator roles, and a closed visit refuses them all.
    return !_closed() && (role == QLatin1String("DOCTOR") || hospitalAdminRoles().contains(role));
}

QWidget* VisitWorkspace::_radTab() {
    QPointer<VisitWorkspace> self(this);
    const bool may = _canOrderRad();
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    if (may)
        v->addWidget(
            line({nullptr, named(btn(QStringLiteral("New Order"),
                                     [self] {
                                         if (self)
                                             self->_newRadOrder();
                                     },
                                     {.primary = true, .icon = QStringLiteral("list-add")}),
                                 QStringLiteral("newRadOrder"))}));
    if (radiologyOrders.isEmpty())
        v->addWidget(grey(QStringLiteral("No scans / imaging ordered for this visit."),
                          QStringLiteral("noRadOrders")));
    for (int i = 0; i < radiologyOrders.size(); ++i) {
        const Json order = radiologyOrders[i];
        const QString n = QString::number(i);
        // The title takes the first field that is filled in: body part, then exam name, then the
        // exam type in words, and a general wording if none is there.
        QString title = present(order, "bodyPart")   ? js(order, "bodyPart")
                        : present(order, "examName") ? js(order, "examName")
                        : present(order, "examType") ? examTypeWord(js(order, "examType"))
                                                     : QStringLiteral("Imaging study");
        // The exam type is added only when it is not already the title. An order with body part
        // "Chest" gets the type after it, while one titled by its type alone does not show it
        // twice.
        if (present(order, "examType") && title != examTypeWord(js(order, "examType")))
            title += QStringLiteral(" · ") + examTypeWord(js(order, "examType"));
        const QString status =
            present(order, "status") ? js(order, "status") : QStringLiteral("ORDERED");
        QList<QWidget*> head{
            plain(title, QStringLiteral("font-weight:500;"), QStringLiteral("radTitle") + n)};
        // Routine urgency is left unmarked, so a red badge appears only on orders that differ from
        // it.
        if (present(order, "urgency") && js(order, "urgency") != QLatin1String("ROUTINE"))
            head << named(webBadge(codeWords(js(order, "urgency")), Theme::red),
                          QStringLiteral("radUrgency") + n);
        if (present(order, "price"))
            head << grey(moneyText(jv(order, "price")), QStringLiteral("radPrice") + n);
        head << named(webBadge(statusWord(status)), QStringLiteral("radStatus") + n) << nullptr;
        QList<QWidget*> lines{line(head)};
        if (present(order, "clinicalIndication"))
            lines << grey(QStringLiteral("Indication: ") + js(order, "clinicalIndication"));
        // The report's parts keep this fixed order, and a part that is not filled in leaves no
        // empty label behind.
        for (const auto& [key, label] :
             {std::pair{"findings", "Findings: "}, std::pair{"impression", "Impression: "},
              std::pair{"conclusion", "Conclusion: "}})
            if (present(order, key))
                lines << plain(QString::fromLatin1(label) + js(order, key),
                               QStringLiteral("font-size:13px;"));
        // Completed and cancelled orders offer no further action. Any other status keeps the
        // buttons, including a missing one, which was read as ORDERED above.
        if (may && status != QLatin1String("COMPLETED") && status != QLatin1String("CANCELLED")) {
            QList<QWidget*> buttons;
            // The invoice button depends on a price, so an unpriced order can only be cancelled
            // from here.
            if (present(order, "price"))
                buttons << named(btn(QStringLiteral("Add to invoice"),
                                     [self, order] {
                                         if (self)
                                             self->_radToInvoice(order);
                                     }),
                                 QStringLiteral("radToInvoice") + n);
            buttons << named(btn(QStringLiteral("Cancel order"),
                                 [self, order] {
                                     if (self)
                                         self->_cancelRad(order);
                                 },
                                 {.danger = true}),
                             QStringLiteral("radCancel") + n)
                    << nullptr;
            lines << line(buttons);
        }
        v->addWidget(named(column(lines, 4), QStringLiteral("radRow") + n));
    }
    return _card(QStringLiteral("Radiology Orders (%1)").arg(radiologyOrders.size()), w, nullptr,
                 QStringLiteral("radCard"));
}

QCoro::Task<> VisitWorkspace::_newRadOrder() {
    QPointer<VisitWorkspace> self(this);
    const JsonList catalogue = co_await _safe(QStringLiteral("/api/radiology-catalog?site_id=") +
                                              queryValue(js(visit, "siteId")));
    if (!self)
        co_return;
    auto form = std::make_shared<RadForm>();
    DialogBuilder build = [form, catalogue](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        std::weak_ptr<RadForm> weak = form;
        // With an empty catalogue the picker is left out and the exam is typed by hand in the
        // fields below, which are there in both cases.
        if (!catalogue.isEmpty()) {
            v->addWidget(lbl(QStringLiteral("Choose from the catalogue")));
            Options options;
            for (const Json& c : catalogue)
                options << qMakePair(jsonText(jv(c, "id")),
                                     js(c, "name") +
                                         (present(c, "price")
                                              ? QStringLiteral(" · ") + moneyText(jv(c, "price"))
                                              : QString()));
            v->addWidget(named(dd(form->chosen, options,
                                  [weak, catalogue, rebuild](QString id) {
                                      auto f = weak.lock();
                                      if (!f)
                                          return;
                                      // A pick overwrites the body part and price, including
                                      // anything typed before, but both remain ordinary fields
                                      // that can still be edited.
                                      f->chosen = id;
                                      for (const Json& c : catalogue)
                                          if (jsonText(jv(c, "id")) == id) {
                                              f->bodyPart.setText(js(c, "name"));
                                              // A null price clears the field, so the price of an
                                              // earlier pick does not stay behind on the new exam.
                                              f->price.setText(jv(c, "price").is_null()
                                                                   ? QString()
                                                                   : jsonText(jv(c, "price")));
                                              // The exam type is taken from the category only
                                              // where it can be recognised: "Ultrasound" gives
                                              // ULTRASOUND, and "X-Ray" gives XRAY. Any other
                                              // category leaves the type that was already
                                              // selected.
                                              const QString cat =
                                                  jsonText(jv(c, "category")).toLower();
                                              if (cat.contains(QLatin1String("ultra")))
                                                  f->examType = QStringLiteral("ULTRASOUND");
                                              else if (cat.contains(QLatin1String("xray")) ||
                                                       cat.contains(QLatin1String("x-ray")))
                                                  f->examType = QStringLiteral("XRAY");
                                              break;
                                          }
                                      // The exam type list was built with the old value, so the
                                      // form has to be rebuilt to show the type just set.
                                      rebuild();
                                  }),
                               QStringLiteral("radCatalogue")));
        }
        Options types;
        for (const char* t : {"XRAY", "ULTRASOUND", "CT", "MRI", "FLUOROSCOPY", "OTHER"})
            types << qMakePair(QString::fromLatin1(t), examTypeWord(QString::fromLatin1(t)));
        v->addWidget(lbl(QStringLiteral("Exam type")));
        // The list shows words but stores the code. No rebuild follows the choice, because nothing
        // else in the form depends on the exam type.
        v->addWidget(named(dd(form->examType, types,
                              [weak](QString t) {
                                  if (auto f = weak.lock())
                                      f->examType = t;
                              }),
                           QStringLiteral("radExamType")));
        v->addWidget(lbl(QStringLiteral("Body part / exam *")));
        v->addWidget(named(tf(form->bodyPart, {.hint = QStringLiteral("e.g. Chest PA"),
                                               .onChanged = [rebuild](QString) { rebuild(); }}),
                           QStringLiteral("radBodyPart")));
        v->addWidget(lbl(QStringLiteral("Clinical indication")));
        v->addWidget(named(
            tf(form->indication, {.hint = QStringLiteral("Why is this scan needed?"), .lines = 2}),
            QStringLiteral("radIndication")));
        Options urgencies;
        for (const char* u : {"ROUTINE", "URGENT", "EMERGENCY"})
            urgencies << qMakePair(QString::fromLatin1(u), codeWords(QString::fromLatin1(u)));
        v->addWidget(lbl(QStringLiteral("Urgency")));
        v->addWidget(named(dd(form->urgency, urgencies,
                              [weak](QString u) {
                                  if (auto f = weak.lock())
                                      f->urgency = u;
                              }),
                           QStringLiteral("radUrgency")));
        v->addWidget(lbl(QStringLiteral("Price (UGX)")));
        v->addWidget(named(tf(form->price, {.hint = QStringLiteral("0"), .number = true}),
                           QStringLiteral("radPriceInput")));
        return box;
    };
    // The ordering doctor is the signed-in user named by the access token, read once before the
    // dialog opens. If the token yields no id, the field is sent as null.
    const auto doctor = userIdFromToken(api.accessToken);
    Action place = [this, form, doctor]() -> QCoro::Task<> {
        const Json patient = _patient();
        const QString indication = form->indication.text().trimmed();
        // An empty price is sent as null rather than as zero, which keeps "no price given" apart
        // from a price of 0.
        const QString price = amountToSend(form->price.text());
        const Json body = {
            {"visitId", visitId.toStdString()},
            {"patientId", _patientId().toStdString()},
            {"siteId", jv(visit, "siteId")},
            {"organizationId", present(visit, "organizationId") ? jv(visit, "organizationId")
                                                                : jv(patient, "organizationId")},
            {"orderingDoctorId", doctor ? Json(doctor->toStdString()) : Json()},
            {"examType", form->examType.toStdString()},
            {"bodyPart", form->bodyPart.text().trimmed().toStdString()},
            {"clinicalIndication", indication.isEmpty() ? Json() : Json(indication.toStdString())},
            {"urgency", form->urgency.toStdString()},
            {"price", price.isEmpty() ? Json() : Json(price.toStdString())}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/radiology-orders"), body);
    };
    DialogOptions options;
    // The body part is the only field the user must fill in, and it is checked trimmed, just as it
    // is sent. A pick from the catalogue fills it too.
    options.enabled = [form] { return !form->bodyPart.text().trimmed().isEmpty(); };
    co_await _changeForm(QStringLiteral("New Radiology Order"), std::move(build),
                         QStringLiteral("Place order"), std::move(place), options,
                         QStringLiteral("Radiology order placed"));
}

// Cancelling asks for no reason and opens no form of its own here, unlike deleting a lab order.
// The path is built first, so the action carries only the text it needs and not the whole order.
QCoro::Task<> VisitWorkspace::_cancelRad(Json order) {
    const QString path =
        QStringLiteral("/api/radiology-orders/") + pathSegment(jsonText(jv(order, "id")));
    Action cancel = [this, path]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), path);
    };
    co_await _change(std::move(cancel), QStringLiteral("Radiology order cancelled"));
}

// Only the order's id is sent, in the path, with neither price nor description. This differs from
// lab tests, where the submit action obtains the invoice and posts each item itself.
QCoro::Task<> VisitWorkspace::_radToInvoice(Json order) {
    const QString path = QStringLiteral("/api/radiology-orders/") +
                         pathSegment(jsonText(jv(order, "id"))) + QStringLiteral("/add-to-invoice");
    Action charge = [this, path]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), path);
    };
    co_await _change(std::move(charge), QStringLiteral("Added to invoice"));
}
