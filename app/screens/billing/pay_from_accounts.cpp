/*
 * Charges one invoice's balance to a patient's group accounts through a single dialog.
 * payFromGroupAccounts gathers the accounts, makes one text controller per account, and picks one
 * of two form builders, which the dialog calls again whenever an amount changes. The builders and
 * the charge action share one Inputs object, so typed text outlives the widgets, which are made
 * anew on each build. Accounts and controllers are matched by index, so both lists must keep the
 * same order. Sums and limits are compared in whole cents, and a charge counts as done only once
 * the POST has returned.
 */
#include "screens/billing/pay_from_accounts.h"

#include "kit/web_kit.h"
#include "screens/patients/patient_ui.h"

#include <QPointer>
#include <QPushButton>

#include <cmath>
#include <memory>

namespace {

QString money(double v) {
    return QStringLiteral("UGX ") + jfmt(v);
}

// The typed amount, a leading minus kept; none when it is no number.
std::optional<double> typedAmount(const QString& typed) {
    const QString t = typed.trimmed();
    // The sign is taken off before parsing and put back after, so "-500" gives -500 and reaches
    // the negative checks as a negative number.
    if (t.startsWith(QLatin1Char('-'))) {
        const auto v = parseAmount(t.mid(1));
        return v ? std::optional<double>(-*v) : std::nullopt;
    }
    return parseAmount(t);
}

// Text that is no number counts as 0, so a half-typed or empty field adds nothing to the total and
// gets no allocation.
double amountOf(const TextController& c) {
    return typedAmount(c.text()).value_or(0);
}

// Rounding to whole cents before comparing removes binary fractions: 0.1 + 0.2 and 0.3 differ as
// doubles, but both become 30 here.
long long cents(double v) {
    return std::llround(v * 100);
}

// Form state shared by the builder, the charge action and the enabled test. The controllers are
// children of owner, so they live until the last shared_ptr to this object is gone.
struct Inputs {
    std::shared_ptr<QObject> owner = std::make_shared<QObject>();
    QList<TextController*> amounts;
    TextController* notes = nullptr;

    double total() const {
        // Each amount is rounded to cents before it is added, so the total is the sum of the
        // rounded amounts: 0.1 and 0.2 add up as 10 + 20 = 30 and come back as 0.3.
        long long sum = 0;
        for (TextController* c : amounts)
            sum += cents(amountOf(*c));
        return static_cast<double>(sum) / 100;
    }
    // The total alone can hide a negative entry: 150 and -50 against a balance of 100 add up to
    // exactly 100, so the sign has to be tested per field.
    bool anyNegative() const {
        for (TextController* c : amounts)
            if (amountOf(*c) < 0)
                return true;
        return false;
    }
};

// Builds one account's line for the visit and profile forms. The profile shows balance plus credit
// limit as what is available, the visit form only the balance.
QWidget* amountRow(const Json& account, int i, TextController* amount, double due, double allocated,
                   const PayFromAccounts& pay, std::function<void()> rebuild) {
    const bool profile = pay.form == PayFromAccounts::Form::Profile;
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    const QString under =
        profile ? js(account, "type") + QStringLiteral(" · Available: ") +
                      money(jn(jv(account, "balance")) + jn(jv(account, "creditLimit")))
                : js(account, "type") + QStringLiteral(" · Balance: ") +
                      money(jn(jv(account, "balance")));
    h->addWidget(pui::column({pui::text(js(account, "name"), QStringLiteral("font-size:13px;")),
                              pui::grey(under, 12, QStringLiteral("payAccountLine%1").arg(i))}),
                 1);
    const int width = profile ? 110 : 120;
    QWidget* field =
        WebKit::tf(*amount, {.hint = profile ? QStringLiteral("0") : QStringLiteral("Amount"),
                             .number = true});
    field->setObjectName(QStringLiteral("payAmount%1").arg(i));
    field->setFixedWidth(width);
    // The field is the connection's context, so the connection ends with the field. The controller
    // lives on across builds and would otherwise gather one more handler each time.
    QObject::connect(amount, &TextController::textChanged, field, [rebuild] { rebuild(); });
    h->addWidget(field);
    // What the other accounts cover is taken from the total of the last build.
    auto* fill = WebKit::btn(QStringLiteral("Fill remaining"), [amount, due, allocated, rebuild] {
        // This account's own amount is taken out of the total first. With 100,000 due and 70,000
        // allocated, 20,000 of it here, the others cover 50,000 and this field is filled with
        // 50,000.
        const double rest = due - (allocated - amountOf(*amount));
        if (rest > 0)
            amount->setText(QString::number(std::llround(rest)));
        rebuild();
    });
    fill->setObjectName(QStringLiteral("payFill%1").arg(i));
    h->addWidget(fill);
    return row;
}

// The visit workspace's and the profile's form.
DialogBuilder twinForm(const JsonList& accounts, std::shared_ptr<Inputs> in, double due,
                       const PayFromAccounts& pay) {
    // Capturing by value copies accounts and pay, which arrive as references, so the builder can
    // still run after this function has returned.
    return [=](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(
            pui::grey(QStringLiteral("Charge payment to linked group accounts for invoice ") +
                          pay.invoiceNumber,
                      13, QStringLiteral("payInvoiceLine")));
        v->addWidget(pui::bold(QStringLiteral("Balance due: ") + money(due), 14, 600,
                               QStringLiteral("payBalanceDue")));
        // Summed afresh on each build, then handed to every row as the figure its fill button
        // works from.
        const double allocated = in->total();
        for (int i = 0; i < accounts.size(); ++i)
            v->addWidget(amountRow(accounts[i], i, in->amounts[i], due, allocated, pay, rebuild));
        v->addWidget(WebKit::lbl(QStringLiteral("Note")));
        QWidget* note = WebKit::tf(*in->notes);
        note->setObjectName(QStringLiteral("payNote"));
        v->addWidget(note);
        const bool over = !withinBalance(allocated, due);
        v->addWidget(pui::text(QStringLiteral("Total allocated: ") + money(allocated) +
                                   (over ? QStringLiteral("  — exceeds balance due") : QString()),
                               over ? QStringLiteral("color:#DC2626;font-weight:600;")
                                    : QStringLiteral("color:#4F46E5;font-weight:600;"),
                               QStringLiteral("payTotal")));
        return w;
    };
}

// The billing screen's form.
DialogBuilder billingForm(const JsonList& accounts, std::shared_ptr<Inputs> in, double due,
                          const PayFromAccounts& pay) {
    return [=](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        QString head = QStringLiteral("Invoice ") + pay.invoiceNumber;
        if (!pay.patientName.isEmpty())
            head += " · " + pay.patientName;
        v->addWidget(pui::grey(head, 12));
        // Only the billing form can open without accounts; the other two are turned away with a
        // toast before any dialog is made.
        if (accounts.isEmpty()) {
            v->addWidget(
                WebKit::center(QStringLiteral("No linked group accounts found for this patient.")));
            return w;
        }
        auto* dueRow = new QWidget;
        auto* dh = new QHBoxLayout(dueRow);
        dh->setContentsMargins(0, 0, 0, 0);
        dh->addWidget(pui::text(QStringLiteral("Balance due:")));
        dh->addStretch();
        dh->addWidget(pui::bold(money(due), 14, 600, QStringLiteral("payBalanceDue")));
        v->addWidget(dueRow);
        const double allocated = in->total();
        for (int i = 0; i < accounts.size(); ++i) {
            const Json& a = accounts[i];
            TextController* amount = in->amounts[i];
            // An account may be drawn below its balance down to its credit limit: a balance of
            // 20,000 with a limit of 50,000 gives 70,000 available.
            const double available = jn(jv(a, "balance")) + jn(jv(a, "creditLimit"));
            const double own = amountOf(*amount);
            auto* card = new QWidget;
            auto* cv = new QVBoxLayout(card);
            cv->setContentsMargins(0, 0, 0, 0);
            cv->addWidget(pui::bold(js(a, "name"), 13));
            cv->addWidget(pui::grey(js(a, "type") + " · Available: " + money(available), 12));
            auto* line = new QWidget;
            auto* lh = new QHBoxLayout(line);
            lh->setContentsMargins(0, 0, 0, 0);
            QWidget* field = WebKit::tf(*amount, {.hint = QStringLiteral("0"), .number = true});
            field->setObjectName(QStringLiteral("payAmount%1").arg(i));
            QObject::connect(amount, &TextController::textChanged, field, [rebuild] { rebuild(); });
            lh->addWidget(field, 1);
            const double rest = due - (allocated - own);
            // When the other accounts already cover the balance there is nothing to fill, and the
            // button gets an empty handler.
            auto* fill = WebKit::btn(QStringLiteral("Fill remaining"),
                                     rest > 0 ? std::function<void()>([amount, rest] {
                                         amount->setText(QString::number(std::llround(rest)));
                                     })
                                              : std::function<void()>());
            fill->setObjectName(QStringLiteral("payFill%1").arg(i));
            lh->addWidget(fill);
            cv->addWidget(line);
            bool warn = false;
            // One cent over is tolerated, as for the total: with 50,000 available, 50,000.01
            // passes and 50,000.02 shows the warning. This marks the card; the charge action
            // itself tests the total and the sign.
            if (cents(own) > cents(available) + 1) {
                cv->addWidget(pui::text("Exceeds available balance by " + money(own - available),
                                        QStringLiteral("color:#DC2626;font-size:12px;")));
                warn = true;
            }
            if (own < 0) {
                cv->addWidget(pui::text(QStringLiteral("Amount cannot be negative"),
                                        QStringLiteral("color:#DC2626;font-size:12px;")));
                warn = true;
            }
            v->addWidget(warn ? pui::box(card, QColor(0xFE, 0xF2, 0xF2), Theme::danger, 8)
                              : pui::box(card, Qt::white, QColor(0xC7, 0xD2, 0xFE), 8));
        }
        const bool over = !withinBalance(allocated, due);
        auto* totalRow = new QWidget;
        auto* th = new QHBoxLayout(totalRow);
        th->setContentsMargins(0, 0, 0, 0);
        th->addWidget(
            pui::text(QStringLiteral("Total allocated:"),
                      over ? QStringLiteral("color:#DC2626;") : QStringLiteral("color:#4F46E5;")));
        th->addStretch();
        th->addWidget(pui::bold(money(allocated), 14, 600, QStringLiteral("payTotal")));
        v->addWidget(over ? pui::box(totalRow, QColor(0xFE, 0xF2, 0xF2), Theme::danger, 8)
                          : pui::box(totalRow, QColor(0xEF, 0xF6, 0xFF), Theme::lines, 8));
        // Left out when the total meets the balance or passes it by the tolerated cent, since the
        // remainder would be zero or negative.
        if (!over && due - allocated > 0)
            v->addWidget(pui::grey("Remaining: " + money(due - allocated), 12));
        if (over)
            v->addWidget(pui::text("Total exceeds balance due by " + money(allocated - due),
                                   QStringLiteral("color:#DC2626;font-size:12px;"),
                                   QStringLiteral("payOver")));
        return w;
    };
}

} // namespace

// Zero and negative totals pass as well, so callers test for those separately.
bool withinBalance(double total, double due) {
    return cents(total) <= cents(due) + 1;
}

QCoro::Task<bool> payFromGroupAccounts(WebKit& host, PayFromAccounts pay) {
    // The widget can be destroyed while a request or the dialog is awaited. host refers to the
    // same object, so it may be used after a wait only when this pointer is still set.
    QPointer<QWidget> alive(host.kitWidget());
    JsonList accounts;
    if (pay.accounts) {
        accounts = *pay.accounts;
    } else {
        // A failed request is swallowed and leaves the list empty, so it goes on as for a patient
        // without accounts.
        try {
            const Json reply = co_await host.call(
                QStringLiteral("GET"),
                QStringLiteral("/api/group-accounts/by-patient/") + pathSegment(pay.patientId));
            for (const Json& a : rows(reply))
                if (jv(a, "ancPackageName").is_null())
                    accounts.append(a);
        } catch (...) {
        }
    }
    if (!alive)
        co_return false;
    const bool twin = pay.form != PayFromAccounts::Form::Billing;
    if (twin && accounts.isEmpty()) {
        host.toast(QStringLiteral("This patient has no linked group accounts."));
        co_return false;
    }
    // The billing form treats an overpaid invoice as having nothing due: a balance of -500 becomes
    // 0. The other forms keep the figure they were given.
    const double due = twin ? pay.balance : std::max(0.0, pay.balance);
    auto in = std::make_shared<Inputs>();
    for (int i = 0; i < accounts.size(); ++i)
        in->amounts.append(new TextController({}, in->owner.get()));
    in->notes = new TextController({}, in->owner.get());
    // Set only after the POST has returned, so the early return for a form without amounts is not
    // reported as a payment.
    auto posted = std::make_shared<bool>(false);
    Action charge = [=, &host]() -> QCoro::Task<> {
        Json allocations = Json::array();
        for (int i = 0; i < accounts.size(); ++i) {
            // Zero and negative amounts are left out of the request, yet the total tested further
            // down still includes the negative ones, which is why that test looks for them by
            // itself.
            const double v = amountOf(*in->amounts[i]);
            if (v <= 0)
                continue;
            // The form has one note, which is repeated on each allocation.
            Json a = {{"accountId", jsonText(jv(accounts[i], "id")).toStdString()}, {"amount", v}};
            if (twin && !in->notes->text().isEmpty())
                a["notes"] = in->notes->text().toStdString();
            allocations.push_back(a);
        }
        if (allocations.empty())
            co_return;
        // Refused in the dialog, which stays open with what was typed.
        if (!withinBalance(in->total(), due) || in->anyNegative())
            throw KitFailure(QStringLiteral("Total exceeds balance due"));
        const Json body = {{"invoiceId", pay.invoiceId.toStdString()},
                           {"patientId", pay.patientId.toStdString()},
                           {"allocations", allocations}};
        co_await host.call(QStringLiteral("POST"),
                           QStringLiteral("/api/group-accounts/charge-split"), body);
        *posted = true;
    };
    DialogOptions options{.width = pay.form == PayFromAccounts::Form::Visit     ? 560
                                   : pay.form == PayFromAccounts::Form::Profile ? 520
                                                                                : 480};
    // The billing form sets no such condition and relies on the checks inside the charge action,
    // which the other forms run too.
    if (twin)
        options.enabled = [in, due] {
            const double t = in->total();
            return t > 0 && withinBalance(t, due) && !in->anyNegative();
        };
    DialogBuilder build =
        twin ? twinForm(accounts, in, due, pay) : billingForm(accounts, in, due, pay);
    const bool closed = co_await host.dialog(QStringLiteral("Pay from Group Account"),
                                             std::move(build), QStringLiteral("Charge Accounts"),
                                             std::move(charge), std::move(options));
    // All three must hold before host is touched again: the dialog was confirmed, a charge went
    // out, and the widget still exists.
    if (!closed || !*posted || !alive)
        co_return false;
    host.toast(QStringLiteral("Payment posted"));
    co_return true;
}
