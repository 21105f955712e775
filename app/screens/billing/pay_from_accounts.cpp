#include "screens/billing/pay_from_accounts.h"

#include "kit/web_kit.h"
#include "screens/patients/patient_ui.h"

#include <QPointer>
#include <QPushButton>

#include <cmath>
#include <memory>

namespace {
// Amounts within a hundredth of a shilling count as equal.
constexpr double kTolerance = 0.01;

QString money(double v) {
    return QStringLiteral("UGX ") + jfmt(v);
}

double amountOf(const TextController& c) {
    return parseAmount(c.text().trimmed()).value_or(0);
}
} // namespace

QCoro::Task<bool> payFromGroupAccounts(WebKit& host, PayFromAccounts pay) {
    QPointer<QWidget> alive(host.kitWidget());
    JsonList accounts;
    try {
        auto pending =
            host.call(QStringLiteral("GET"), QStringLiteral("/api/group-accounts/by-patient/") +
                                                 pathSegment(pay.patientId));
        const Json reply = co_await std::move(pending);
        for (const Json& a : rows(reply))
            if (jv(a, "ancPackageName").is_null())
                accounts.append(a);
    } catch (...) {
    }
    if (!alive)
        co_return false;
    const double due = std::max(0.0, pay.balance);
    auto owner = std::make_shared<QObject>();
    auto amounts = std::make_shared<QList<TextController*>>();
    for (int i = 0; i < accounts.size(); ++i)
        amounts->append(new TextController({}, owner.get()));
    auto* notes = new TextController({}, owner.get());
    auto total = [amounts] {
        double sum = 0;
        for (TextController* c : *amounts)
            sum += amountOf(*c);
        return sum;
    };
    DialogBuilder build = [=, &host](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        QString head = QStringLiteral("Invoice ") + pay.invoiceNumber;
        if (!pay.patientName.isEmpty())
            head += " · " + pay.patientName;
        v->addWidget(pui::grey(head, 12));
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
        const double allocated = total();
        for (int i = 0; i < accounts.size(); ++i) {
            const Json& a = accounts[i];
            TextController* amount = (*amounts)[i];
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
            auto* fill = WebKit::btn(QStringLiteral("Fill remaining"),
                                     rest > 0 ? std::function<void()>([amount, rest] {
                                         amount->setText(QString::number(std::llround(rest)));
                                     })
                                              : std::function<void()>());
            fill->setObjectName(QStringLiteral("payFill%1").arg(i));
            lh->addWidget(fill);
            cv->addWidget(line);
            bool warn = false;
            if (own > available + kTolerance) {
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
        if (pay.withNotes) {
            v->addWidget(WebKit::lbl(QStringLiteral("Notes")));
            QWidget* nf = WebKit::tf(*notes);
            nf->setObjectName(QStringLiteral("payNotes"));
            v->addWidget(nf);
        }
        const bool over = allocated > due + kTolerance;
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
        if (!over && due - allocated > 0)
            v->addWidget(pui::grey("Remaining: " + money(due - allocated), 12));
        if (over)
            v->addWidget(pui::text("Total exceeds balance due by " + money(allocated - due),
                                   QStringLiteral("color:#DC2626;font-size:12px;"),
                                   QStringLiteral("payOver")));
        (void)host;
        return w;
    };
    auto posted = std::make_shared<bool>(false);
    Action charge = [=, &host]() -> QCoro::Task<> {
        Json allocations = Json::array();
        double sum = 0;
        for (int i = 0; i < accounts.size(); ++i) {
            const double v = amountOf(*(*amounts)[i]);
            if (v <= 0)
                continue;
            Json a = {{"accountId", jsonText(jv(accounts[i], "id")).toStdString()}, {"amount", v}};
            if (pay.withNotes)
                a["notes"] = notes->text().toStdString();
            allocations.push_back(a);
            sum += v;
        }
        if (allocations.empty())
            co_return;
        // Refused in the dialog, which stays open with what was typed.
        if (sum > due + kTolerance)
            throw KitFailure(QStringLiteral("Total exceeds balance due"));
        const Json body = {{"invoiceId", pay.invoiceId.toStdString()},
                           {"patientId", pay.patientId.toStdString()},
                           {"allocations", allocations}};
        co_await host.call(QStringLiteral("POST"),
                           QStringLiteral("/api/group-accounts/charge-split"), body);
        *posted = true;
    };
    DialogOptions options{.width = 480};
    if (pay.withNotes)
        options.enabled = [amounts, total, due] {
            for (TextController* c : *amounts)
                if (amountOf(*c) < 0)
                    return false;
            const double t = total();
            return t > 0 && t <= due + kTolerance;
        };
    auto pending =
        host.dialog(QStringLiteral("Pay from Group Account"), std::move(build),
                    QStringLiteral("Charge Accounts"), std::move(charge), std::move(options));
    const bool closed = co_await std::move(pending);
    if (!closed || !*posted || !alive)
        co_return false;
    host.toast(QStringLiteral("Payment posted"));
    co_return true;
}
