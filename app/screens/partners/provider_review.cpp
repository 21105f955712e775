/*
 * Lists the provider credentials with status PENDING and lets a permitted user verify or reject
 * one in a dialog. The panel fetches the list, stores either the rows or the error, and redraws
 * its column from that state. A row's button opens the review dialog, where the verify action and
 * the reject button share one form and one decided flag. Once the dialog ends, the panel fetches
 * again and then notifies its owner, so the list follows the server instead of being edited
 * locally. Weak pointers are tested after waits because widgets may be gone by then.
 */
#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "screens/partners/partner_ui.h"
#include "screens/partners/providers_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

// The column stays empty until the first reply, since _load draws after its request has finished.
ReviewPanel::ReviewPanel(DesktopApi& api, bool canVerify, std::function<void()> onChanged,
                         QWidget* parent)
    : QWidget(parent), _api(api), _canVerify(canVerify), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("reviewPanel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _load();
}

// The weak self pointer is taken before the wait and tested on both the success and the failure
// path, so a reply that arrives after the panel was destroyed touches no member.
QCoro::Task<> ReviewPanel::_load() {
    QPointer<ReviewPanel> self(this);
    const QString path =
        NetScope::q(QStringLiteral("/api/network/provider-credentials?status=PENDING"));
    try {
        const QByteArray bytes = co_await _api.sendBytes(path);
        if (!self)
            co_return;
        // The error must be cleared along with storing the rows: _rebuild looks at error first, so
        // a stale one would hide the fresh list.
        credentials = jl(jsonDecodeBytes(bytes));
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = err(std::current_exception());
    }
    _rebuild();
}

// Changes whether rows carry a Review button without a new request; the stored credentials are
// simply drawn again.
void ReviewPanel::setCanVerify(bool verify) {
    if (verify == _canVerify)
        return;
    _canVerify = verify;
    _rebuild();
}

// An error replaces the whole list, even when rows from an earlier load are still stored. With
// neither error nor rows the column is left empty.
void ReviewPanel::_rebuild() {
    clearLayout(_column);
    if (error) {
        _column->addWidget(errText(error));
        return;
    }
    if (!credentials)
        return;
    QList<QWidget*> lines;
    lines << strong(QStringLiteral("Credentials awaiting review (%1)").arg(credentials->size()), 14,
                    QStringLiteral("reviewHeading"));
    if (!_canVerify && !credentials->isEmpty())
        lines << grey(QStringLiteral("VELMORA platform verification staff review these. Your "
                                     "organisation cannot verify its own licences."));
    if (credentials->isEmpty())
        lines << grey(QStringLiteral("Nothing is waiting for review."));
    for (const Json& c : *credentials) {
        const QString trading = js(c, "providerTradingName");
        const QString number = js(c, "credentialNumber");
        // The trading name wins over the provider name and a missing number becomes a dash:
        // trading name "North" without a number reads "North — (type) · No. — · expires (day)".
        auto* text = new QLabel((trading.isEmpty() ? js(c, "providerName") : trading) +
                                QStringLiteral(" — ") + credentialLabel(js(c, "credentialType")) +
                                QStringLiteral(" · No. ") +
                                (number.isEmpty() ? QStringLiteral("—") : number) +
                                QStringLiteral(" · expires ") + day(jv(c, "expiryDate")));
        // QLabel guesses the text format by default, so without this a name that contains markup
        // could be rendered as rich text.
        text->setTextFormat(Qt::PlainText);
        QPushButton* review = nullptr;
        if (_canVerify) {
            // The handler keeps its own copy of the credential, because _load replaces the list
            // the loop runs over.
            review = btn(QStringLiteral("Review"), [this, c] { _review(c); });
            review->setObjectName(QStringLiteral("review_") + jsonText(jv(c, "id")));
        }
        lines << row({text, review});
    }
    _column->addWidget(webCard(column(lines), 14));
}

// The dialog's result is not used: the list is reloaded and _onChanged runs after a dismissal too.
// The credential comes by value so that it stays valid while the coroutine waits.
QCoro::Task<> ReviewPanel::_review(Json credential) {
    QPointer<ReviewPanel> self(this);
    co_await reviewCredential(*this, credential);
    if (!self)
        co_return;
    co_await _load();
    if (self && _onChanged)
        _onChanged();
}

namespace {
struct ReviewForm {
    QString method = QStringLiteral("DOCUMENT_REVIEW");
    bool replacement = true;
    TextController source, notes;
};
// Reject is sent from the dialog too: a refusal keeps the notes typed.
QCoro::Task<> rejectCredential(NetKit* kit, QPointer<QWidget> host,
                               std::shared_ptr<ReviewForm> form, QString base,
                               std::shared_ptr<bool> decided, QPointer<QDialog> dialog,
                               QPointer<QLabel> failure) {
    Json body = {{"notes", form->notes.text().toStdString()},
                 {"requestReplacement", form->replacement}};
    try {
        co_await kit->call(QStringLiteral("POST"), base + QStringLiteral("/reject"), body);
    } catch (...) {
        // A failed request leaves decided false and the dialog open. The label is tested because
        // the user may have closed the dialog while the request was running.
        if (failure) {
            failure->setText(QStringLiteral("Error: ") + NetKit::err(std::current_exception()));
            failure->setVisible(true);
        }
        co_return;
    }
    *decided = true;
    // The flag is already set here, before done() ends the dialog, because reviewCredential reads
    // it as soon as its wait on the dialog is over.
    if (host)
        kit->toast(form->replacement ? QStringLiteral("Replacement requested")
                                     : QStringLiteral("Credential rejected"));
    if (dialog)
        dialog->done(QDialog::Accepted);
}
} // namespace

// Returns true once a verification or a rejection has gone through, otherwise false. Form and flag
// are shared pointers because the dialog callbacks and a running rejection hold them as well as
// this coroutine.
QCoro::Task<bool> reviewCredential(NetKit& host, Json credential) {
    auto form = std::make_shared<ReviewForm>();
    const QString id = jsonText(jv(credential, "id"));
    const QString base = QStringLiteral("/api/network/provider-credentials/") + pathSegment(id);
    auto decided = std::make_shared<bool>(false);
    QPointer<QWidget> where(host.kitWidget());
    NetKit* kit = &host;
    const QString number = js(credential, "credentialNumber");
    const QString providerName = js(credential, "providerName");
    const QString trading = js(credential, "providerTradingName");
    // An empty providerName drops the name part altogether, even if a trading name exists; the
    // line then starts with "No. ".
    QString line = providerName.isEmpty()
                       ? QString()
                       : (trading.isEmpty() ? providerName : trading) + QStringLiteral(" · ");
    line += QStringLiteral("No. ") + (number.isEmpty() ? QStringLiteral("—") : number) +
            QStringLiteral(" · expires ") + day(jv(credential, "expiryDate"));
    DialogBuilder content = [kit, where, form, base, line,
                             decided](std::function<void()>) -> QWidget* {
        auto* view = WebKit::btn(
            QStringLiteral("View document"),
            [kit, base] {
                kit->openDoc(base + QStringLiteral("/document"), QStringLiteral("credential"));
            },
            BtnOptions{false, false, std::nullopt, QStringLiteral("description")});
        view->setObjectName(QStringLiteral("viewDocument"));
        Options methods;
        for (const char* m :
             {"DOCUMENT_REVIEW", "REGULATOR_REGISTER_CHECK", "PHONE_CONFIRMATION", "OTHER"})
            methods << qMakePair(QString::fromLatin1(m), NetKit::friendly(Json(m)));
        // An empty choice is ignored, so form->method keeps its last value and the verify request
        // has a method to send.
        auto* method = WebKit::dd(form->method, methods, [form](QString v) {
            if (!v.isEmpty())
                form->method = v;
        });
        method->setObjectName(QStringLiteral("reviewMethod"));
        auto* source =
            WebKit::tf(form->source, TfOptions{QStringLiteral("e.g. public register, phone call "
                                                              "to registry")});
        source->setObjectName(QStringLiteral("reviewSource"));
        auto* notes = WebKit::tf(form->notes, TfOptions{QString(), 3});
        notes->setObjectName(QStringLiteral("reviewNotes"));
        auto* replacement = tick(QStringLiteral("Ask the provider to upload a replacement if "
                                                "rejecting"),
                                 form->replacement, QStringLiteral("reviewReplacement"));
        QObject::connect(replacement, &QCheckBox::toggled,
                         [form](bool on) { form->replacement = on; });
        auto* failure =
            coloured(QString(), QStringLiteral("#DC2626"), QStringLiteral("reviewFailure"));
        failure->setVisible(false);
        // The built-in handler is empty because the real one needs the button itself, to find the
        // dialog through window(); it is connected below once the button exists.
        auto* rejectButton = WebKit::btn(
            QStringLiteral("Reject"), [] {}, BtnOptions{false, true});
        rejectButton->setObjectName(QStringLiteral("reviewReject"));
        // The initial state comes from the form, which is created outside this builder and so may
        // already hold text. Notes of three spaces trim to nothing and keep the button disabled.
        rejectButton->setEnabled(!form->notes.text().trimmed().isEmpty());
        QPointer<QLabel> failureRef(failure);
        QObject::connect(rejectButton, &QPushButton::clicked, rejectButton,
                         [kit, where, form, base, decided, rejectButton, failureRef] {
                             QPointer<QDialog> dialog =
                                 qobject_cast<QDialog*>(rejectButton->window());
                             rejectCredential(kit, where, form, base, decided, dialog, failureRef);
                         });
        // The notes field keeps its focus while typing: only the button follows the text.
        QObject::connect(
            &form->notes, &TextController::textChanged, rejectButton,
            [rejectButton](const QString& t) { rejectButton->setEnabled(!t.trimmed().isEmpty()); });
        return column({grey(line, QStringLiteral("reviewLine")), row({view}),
                       WebKit::lbl(QStringLiteral("Verification method")), method,
                       WebKit::lbl(QStringLiteral("Verification source (optional)")), source,
                       WebKit::lbl(QStringLiteral("Notes (required to reject)")), notes,
                       replacement,
                       grey(QStringLiteral("“Verified” means this network's reviewers checked "
                                           "the document and recorded how. It is not an "
                                           "endorsement by any regulator.")),
                       failure, row({rejectButton})});
    };
    // Optional fields are left out of the body when empty: an untouched form sends just {"method":
    // "DOCUMENT_REVIEW"}. If the call throws, decided is not set and no toast appears.
    Action verify = [kit, where, form, base, decided]() -> QCoro::Task<> {
        Json body = {{"method", form->method.toStdString()}};
        if (!form->source.text().isEmpty())
            body["source"] = form->source.text().toStdString();
        if (!form->notes.text().isEmpty())
            body["notes"] = form->notes.text().toStdString();
        co_await kit->call(QStringLiteral("POST"), base + QStringLiteral("/verify"), body);
        *decided = true;
        if (where)
            kit->toast(QStringLiteral("Credential verified"));
    };
    const QString title =
        QStringLiteral("Review ") + credentialLabel(js(credential, "credentialType"));
    DialogOptions options;
    options.name = QStringLiteral("reviewDialog");
    // The answer is taken from the flag and not from the dialog's own result, since a rejection
    // also closes the dialog as Accepted.
    co_await host.dialog(title, content, QStringLiteral("Verify"), verify, options);
    co_return *decided;
}

} // namespace partners
