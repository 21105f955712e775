// The practitioner dialog of the network page: invitation, profile, credentials and their
// upload, eligibility, contracts and the status actions.
#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "screens/network/healthcare_network_screen.h"
#include "screens/network/network_logic.h"
#include "screens/network/network_ui.h"
#include "screens/partners/partner_links.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using network::bold;
using network::grey;
using network::NetDialog;

namespace {

// What one opening of the dialog holds; dropped when it closes.
struct PractitionerForm {
    QString id;
    // The reply as loaded. The title, email, verified licence and eligibility are read from it on
    // each rebuild, while edits go to the controllers and fields below.
    Json record;
    TextController legalName, phone, regulatoryBody, registrationNumber, specialty, subspecialty,
        languages, fee, qualifications, workplaces, reason, number, authority;
    bool telemedicine = false;
    std::optional<QString> inviteMessage;
    QString uploadType = QStringLiteral("PROFESSIONAL_REGISTRATION");
    QString issued, expiry;
    std::optional<PickedDoc> file;
    JsonList credentials;
    QList<network::StatusAction> actions;
    QString accountStatus;
    // Set by a successful upload so that _open loads the record again after the dialog closes.
    bool reopen = false;
    // One flag shared by invite, save, upload and status change: while one request runs, a click
    // on another of these returns without doing anything.
    bool sending = false;
    // Outlives each single body, as it is moved from build to build. The pointer turns null if the
    // widget is destroyed elsewhere.
    QPointer<QWidget> contracts;
};

using Screen = QPointer<HealthcareNetworkScreen>;
using Dialog = QPointer<NetDialog>;
using Form = std::shared_ptr<PractitionerForm>;

QString recordText(const Json& record, const char* key) {
    const Json& v = jv(record, key);
    return v.is_null() ? QString() : jsonText(v);
}

// Copies the record into editable state once per opening. Rebuilds read the form and never call
// this again, which is why typed text survives picking a date or a file. The status actions are
// worked out here too, so they match the network status at load time; a successful status change
// closes the dialog instead of refreshing them.
void fill(PractitionerForm& f, const Json& r) {
    f.record = r;
    f.id = js(r, "id");
    f.legalName.setText(recordText(r, "legalName"));
    f.phone.setText(recordText(r, "phone"));
    f.regulatoryBody.setText(recordText(r, "regulatoryBody"));
    f.registrationNumber.setText(recordText(r, "registrationNumber"));
    f.specialty.setText(recordText(r, "specialty"));
    f.subspecialty.setText(recordText(r, "subspecialty"));
    QStringList languages;
    // Anything but an array leaves the input empty. ["English", "French"] becomes "English,
    // French", the comma form that saveProfile hands to languagesOf.
    if (jv(r, "languages").is_array())
        for (const Json& l : jv(r, "languages"))
            languages << jsonText(l);
    f.languages.setText(languages.join(QStringLiteral(", ")));
    f.fee.setText(recordText(r, "consultationFee"));
    f.qualifications.setText(recordText(r, "qualifications"));
    f.workplaces.setText(recordText(r, "currentWorkplaces"));
    // Only the JSON boolean true turns it on; null or the string "true" leaves it off.
    f.telemedicine = jv(r, "telemedicineEnabled") == Json(true);
    f.credentials = jl(jv(r, "credentials"));
    f.actions = network::statusActions(js(r, "networkStatus"));
    f.accountStatus = recordText(r, "accountStatus");
}

QString practitionerPath(const QString& id, const QString& tail = {}) {
    return QStringLiteral("/api/network/practitioners/") + pathSegment(id) + tail;
}

// The failure shown in the dialog and as a toast.
void refused(HealthcareNetworkScreen* screen, NetDialog* dialog, std::exception_ptr failure) {
    const QString text = QStringLiteral("Error: ") + NetKit::err(failure);
    if (dialog)
        dialog->setError(text);
    if (screen)
        screen->toast(text);
}

// Takes its arguments by value, like the other actions here: the copies live in the coroutine, so
// the form stays alive when a rebuild or a close destroys the button that started it. The two
// QPointers don't keep their objects alive and must be tested before use after a wait. Success and
// failure both end as a sentence under the button, not in the error line.
QCoro::Task<> invite(Screen screen, Dialog dialog, Form form) {
    if (!screen || form->sending)
        co_return;
    form->sending = true;
    QString sentence;
    try {
        const Json reply = co_await screen->call(
            QStringLiteral("POST"), practitionerPath(form->id, QStringLiteral("/invite")));
        sentence = network::inviteSentence(reply);
    } catch (...) {
        sentence = NetKit::err(std::current_exception());
    }
    form->sending = false;
    form->inviteMessage = sentence;
    if (dialog)
        dialog->rebuild();
}

// Sends the whole profile, changed or not, and keeps the dialog open either way. There is no
// rebuild, so the inputs stay as typed after a failure.
QCoro::Task<> saveProfile(Screen screen, Dialog dialog, Form form) {
    if (!screen || form->sending)
        co_return;
    const PractitionerForm& f = *form;
    Json languages = Json::array();
    for (const QString& l : network::languagesOf(f.languages.text()))
        languages.push_back(l.toStdString());
    // Built in full before the flag is set and the request waits, so later typing doesn't alter
    // what is sent. The legal name goes as a string even when empty; the other texts pass through
    // textOrNull and the fee through feeOf.
    const Json body = {{"legalName", f.legalName.text().toStdString()},
                       {"phone", network::textOrNull(f.phone.text())},
                       {"specialty", network::textOrNull(f.specialty.text())},
                       {"subspecialty", network::textOrNull(f.subspecialty.text())},
                       {"registrationNumber", network::textOrNull(f.registrationNumber.text())},
                       {"regulatoryBody", network::textOrNull(f.regulatoryBody.text())},
                       {"qualifications", network::textOrNull(f.qualifications.text())},
                       {"currentWorkplaces", network::textOrNull(f.workplaces.text())},
                       {"telemedicineEnabled", f.telemedicine},
                       {"languages", languages},
                       {"consultationFee", network::feeOf(f.fee.text())}};
    form->sending = true;
    if (dialog)
        dialog->setError(QString());
    try {
        co_await screen->call(QStringLiteral("PATCH"), practitionerPath(form->id), body);
        form->sending = false;
        if (screen)
            screen->toast(QStringLiteral("Profile saved"));
    } catch (...) {
        form->sending = false;
        refused(screen, dialog, std::current_exception());
    }
}

// Checks for a file, sends it with the form fields, then closes the dialog so that _open can show
// the new credential from a fresh record. A failure leaves the dialog open with the chosen file,
// dates and texts for another try.
QCoro::Task<> upload(Screen screen, Dialog dialog, Form form) {
    if (!screen || form->sending)
        co_return;
    if (!form->file) {
        screen->toast(QStringLiteral("Choose a document file"));
        if (dialog)
            dialog->setError(QStringLiteral("Choose a document file"));
        co_return;
    }
    FormFields fields{{QStringLiteral("credentialType"), form->uploadType}};
    // The type is sent in each upload; the other four fields are left out when empty rather than
    // sent blank. With only a number and an expiry date, the fields are credentialType,
    // credentialNumber and expiryDate.
    if (!form->number.text().isEmpty())
        fields.append({QStringLiteral("credentialNumber"), form->number.text()});
    if (!form->authority.text().isEmpty())
        fields.append({QStringLiteral("issuingAuthority"), form->authority.text()});
    if (!form->issued.isEmpty())
        fields.append({QStringLiteral("issuedDate"), form->issued});
    if (!form->expiry.isEmpty())
        fields.append({QStringLiteral("expiryDate"), form->expiry});
    form->sending = true;
    if (dialog)
        dialog->setError(QString());
    try {
        co_await screen->multipart(practitionerPath(form->id, QStringLiteral("/credentials")),
                                   fields, form->file);
    } catch (...) {
        form->sending = false;
        refused(screen, dialog, std::current_exception());
        co_return;
    }
    form->sending = false;
    if (screen)
        screen->toast(QStringLiteral("Credential uploaded — pending review"));
    // Must be set before done, because closing lets _open go on, and it reads this flag.
    form->reopen = true;
    if (dialog)
        dialog->done(QDialog::Accepted);
}

// Sends one status action, with the trimmed reason as notes. On success the dialog closes without
// asking for a reopen, so the user lands on the reloaded list.
QCoro::Task<> transition(Screen screen, Dialog dialog, Form form, network::StatusAction action) {
    if (!screen || form->sending)
        co_return;
    // Trimmed first, so a reason of spaces counts as missing. For an action that needs none, the
    // same input is an optional note and is left out of the body when blank.
    const QString reason = form->reason.text().trimmed();
    if (action.needsReason && reason.isEmpty()) {
        screen->toast(QStringLiteral("Enter a reason first"));
        if (dialog)
            dialog->setError(QStringLiteral("Enter a reason first"));
        co_return;
    }
    Json body = {{"action", action.action.toStdString()}};
    if (!reason.isEmpty())
        body["notes"] = reason.toStdString();
    form->sending = true;
    if (dialog)
        dialog->setError(QString());
    try {
        co_await screen->call(QStringLiteral("POST"),
                              practitionerPath(form->id, QStringLiteral("/transition")), body);
    } catch (...) {
        // The dialog stays open with the reason as typed.
        form->sending = false;
        refused(screen, dialog, std::current_exception());
        co_return;
    }
    form->sending = false;
    if (screen)
        screen->toast(action.label + QStringLiteral(" — done"));
    if (dialog)
        dialog->done(QDialog::Accepted);
}

// Waits for the date picker and stores the result in the slot chosen by expiry. Cancelling keeps
// the earlier date, and if the dialog is gone by then the pick is dropped.
QCoro::Task<> pickDay(Screen screen, Dialog dialog, Form form, bool expiry) {
    if (!screen)
        co_return;
    QString& slot = expiry ? form->expiry : form->issued;
    const QString initial = slot.isEmpty() ? NetKit::today() : slot;
    const std::optional<QString> picked = co_await screen->pickDate(initial);
    if (!picked || !dialog)
        co_return;
    (expiry ? form->expiry : form->issued) = *picked;
    dialog->rebuild();
}

QWidget* labelled(QVBoxLayout* v, const QString& label, QWidget* field, const QString& name) {
    v->addWidget(WebKit::lbl(label));
    field->setObjectName(name);
    v->addWidget(field);
    return field;
}

// Builds one complete body from the form. NetDialog::rebuild calls it each time, so whatever must
// outlast a build belongs in the form and not in a widget or a local. The handlers capture the
// QPointers and the shared form by value, since they run after this function has returned; f and r
// are references for use during the build only.
QWidget* content(HealthcareNetworkScreen* screen, Dialog dialog, Form form) {
    Screen self(screen);
    PractitionerForm& f = *form;
    const Json& r = f.record;
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);

    // Login account.
    auto* account = new QHBoxLayout;
    account->addWidget(grey(QStringLiteral("Login account: "), 13));
    QLabel* accountBadge = WebKit::statusBadge(Json(f.accountStatus.toStdString()));
    accountBadge->setObjectName(QStringLiteral("accountStatus"));
    account->addWidget(accountBadge);
    account->addStretch();
    v->addLayout(account);
    const QString inviteText = network::inviteLabel(f.accountStatus);
    if (!inviteText.isEmpty()) {
        QPushButton* b =
            WebKit::btn(inviteText, [self, dialog, form] { invite(self, dialog, form); });
        b->setObjectName(QStringLiteral("invite"));
        v->addWidget(b, 0, Qt::AlignLeft);
        if (f.inviteMessage) {
            QLabel* said = grey(*f.inviteMessage);
            said->setObjectName(QStringLiteral("inviteMessage"));
            v->addWidget(said);
        }
    }

    // Profile.
    v->addWidget(WebKit::heading(QStringLiteral("Profile")));
    labelled(v, QStringLiteral("Legal name"), WebKit::tf(f.legalName), QStringLiteral("legalName"));
    v->addWidget(WebKit::lbl(QStringLiteral("Email")));
    v->addWidget(grey(js(r, "email"), 13));
    labelled(v, QStringLiteral("Telephone"), WebKit::tf(f.phone), QStringLiteral("phone"));
    labelled(v, QStringLiteral("Regulatory body"), WebKit::tf(f.regulatoryBody),
             QStringLiteral("regulatoryBody"));
    labelled(v, QStringLiteral("Registration number"), WebKit::tf(f.registrationNumber),
             QStringLiteral("registrationNumber"));
    labelled(v, QStringLiteral("Specialty"), WebKit::tf(f.specialty), QStringLiteral("specialty"));
    labelled(v, QStringLiteral("Subspecialty"), WebKit::tf(f.subspecialty),
             QStringLiteral("subspecialty"));
    labelled(v, QStringLiteral("Languages (comma separated)"), WebKit::tf(f.languages),
             QStringLiteral("languages"));
    labelled(v, QStringLiteral("Consultation fee"), WebKit::tf(f.fee, {.number = true}),
             QStringLiteral("consultationFee"));
    auto* tele = new QCheckBox(QStringLiteral("Telemedicine enabled"));
    tele->setObjectName(QStringLiteral("telemedicine"));
    tele->setChecked(f.telemedicine);
    // The text inputs work on their controllers; the checkbox has none, so its state is copied to
    // the form on each toggle, or the next rebuild would reset it.
    QObject::connect(tele, &QCheckBox::toggled, tele, [form](bool on) { form->telemedicine = on; });
    v->addWidget(tele);
    labelled(v, QStringLiteral("Qualifications"), WebKit::tf(f.qualifications, {.lines = 2}),
             QStringLiteral("qualifications"));
    labelled(v, QStringLiteral("Current workplaces"), WebKit::tf(f.workplaces, {.lines = 2}),
             QStringLiteral("currentWorkplaces"));
    if (!js(r, "licenceNumber").isEmpty()) {
        const QString expires = js(r, "licenceExpiryDate");
        QLabel* licence = grey(QStringLiteral("Verified licence ") + js(r, "licenceNumber") +
                               QStringLiteral(", expires ") +
                               (expires.isEmpty() ? QStringLiteral("—") : expires));
        licence->setObjectName(QStringLiteral("verifiedLicence"));
        v->addWidget(licence);
    }
    QPushButton* save =
        WebKit::btn(QStringLiteral("Save profile"),
                    [self, dialog, form] { saveProfile(self, dialog, form); }, {.primary = true});
    save->setObjectName(QStringLiteral("saveProfile"));
    v->addWidget(save, 0, Qt::AlignLeft);

    // Credentials.
    v->addWidget(WebKit::heading(QStringLiteral("Credentials")));
    if (f.credentials.isEmpty())
        v->addWidget(grey(QStringLiteral("No credentials uploaded yet."), 13));
    // Numbers the object names: the first credential gets credentialLine0 and openDocument0. The
    // increment sits in the second name, so both names of a row must be set in this order.
    int i = 0;
    for (const Json& c : f.credentials) {
        auto* line = new QHBoxLayout;
        auto* words = new QVBoxLayout;
        auto* top = new QHBoxLayout;
        top->addWidget(bold(network::codeWord(jv(c, "credentialType"))));
        top->addWidget(WebKit::statusBadge(jv(c, "verificationStatus")));
        top->addStretch();
        words->addLayout(top);
        const QString number = js(c, "credentialNumber");
        const QString expiry = js(c, "expiryDate");
        QString detail = (number.isEmpty() ? QStringLiteral("—") : number) +
                         QStringLiteral(" · expires ") +
                         (expiry.isEmpty() ? QStringLiteral("—") : expiry);
        if (!js(c, "verificationNotes").isEmpty())
            detail += QStringLiteral(" · ") + js(c, "verificationNotes");
        QLabel* d = grey(detail);
        d->setObjectName(QStringLiteral("credentialLine%1").arg(i));
        words->addWidget(d);
        line->addLayout(words, 1);
        const QString cid = js(c, "id");
        QPushButton* open = WebKit::btn(QStringLiteral("Open document"), [self, cid] {
            if (self)
                self->openDoc(QStringLiteral("/api/network/credentials/") + pathSegment(cid) +
                                  QStringLiteral("/document"),
                              QStringLiteral("credential"));
        });
        open->setObjectName(QStringLiteral("openDocument%1").arg(i++));
        line->addWidget(open);
        v->addLayout(line);
    }

    // Upload.
    auto* box = new QFrame;
    box->setProperty("kit", QStringLiteral("card"));
    auto* u = new QVBoxLayout(box);
    u->addWidget(bold(QStringLiteral("Upload credential")));
    Options types;
    for (const QString& t : network::credentialTypes())
        types.append({t, network::codeWord(Json(t.toStdString()))});
    labelled(u, QStringLiteral("Type"),
             WebKit::dd(f.uploadType, types, [form](QString value) { form->uploadType = value; }),
             QStringLiteral("uploadType"));
    labelled(u, QStringLiteral("Number"), WebKit::tf(f.number), QStringLiteral("uploadNumber"));
    labelled(u, QStringLiteral("Issuing authority"), WebKit::tf(f.authority),
             QStringLiteral("uploadAuthority"));
    // Captures by reference because it runs just within this build, while the click handler inside
    // copies what it needs, expiry included.
    const auto dayButton = [&](const QString& label, const QString& value, bool expiry,
                               const QString& name) {
        u->addWidget(WebKit::lbl(label));
        QPushButton* b =
            WebKit::btn(value.isEmpty() ? QStringLiteral("Pick date") : value,
                        [self, dialog, form, expiry] { pickDay(self, dialog, form, expiry); });
        b->setObjectName(name);
        u->addWidget(b, 0, Qt::AlignLeft);
    };
    dayButton(QStringLiteral("Issued"), f.issued, false, QStringLiteral("uploadIssued"));
    dayButton(QStringLiteral("Expiry"), f.expiry, true, QStringLiteral("uploadExpiry"));
    u->addWidget(WebKit::lbl(QStringLiteral("Document (PDF/image, max 10MB)")));
    QPushButton* choose =
        WebKit::btn(f.file ? f.file->name : QStringLiteral("Choose file"), [self, dialog, form] {
            if (!self)
                return;
            // A cancelled pick keeps the file chosen before. The dialog is tested after the picker
            // because it may have gone meanwhile; the rebuild puts the file's name on the button.
            std::optional<PickedDoc> doc = self->pickDoc();
            if (!doc || !dialog)
                return;
            form->file = std::move(doc);
            dialog->rebuild();
        });
    choose->setObjectName(QStringLiteral("chooseFile"));
    u->addWidget(choose, 0, Qt::AlignLeft);
    QPushButton* send =
        WebKit::btn(QStringLiteral("Upload"), [self, dialog, form] { upload(self, dialog, form); },
                    {.primary = true});
    send->setObjectName(QStringLiteral("upload"));
    u->addWidget(send, 0, Qt::AlignLeft);
    v->addWidget(box);

    // Eligibility.
    const Json& eligibility = jv(r, "eligibility");
    if (eligibility.is_object()) {
        QList<QWidget*> items{grey(QStringLiteral("Network eligibility:"), 13),
                              NetKit::nbadge(jv(eligibility, "status"))};
        // Reasons come before warnings, all in the same grey: a status with one reason and two
        // warnings gives five items, the heading and badge included.
        for (const char* list : {"reasons", "warnings"})
            for (const Json& item : jl(jv(eligibility, list)))
                items << grey(js(item, "message"), 13);
        QWidget* row = network::wrapRow(items);
        row->setObjectName(QStringLiteral("eligibility"));
        v->addWidget(row);
    }

    // Contracts, under their own heading: one view per opening, moved into each new build.
    if (!f.contracts && self) {
        // Runs on the first build, and again only if the view was destroyed. Adding it to the new
        // layout below takes it out of the old body, and NetDialog::rebuild asks for the new body
        // before it discards the old one, so the view isn't deleted with it.
        partners::PartnerTabArgs args;
        args.id = f.id;
        f.contracts = partners::openPartnerTab(partners::PartnerTab::Contracts, self->api, args);
    }
    if (f.contracts)
        v->addWidget(f.contracts);

    // Network status.
    v->addWidget(WebKit::heading(QStringLiteral("Network status")));
    if (f.actions.isEmpty()) {
        QLabel* none = grey(QStringLiteral("No actions available in this status."), 13);
        none->setObjectName(QStringLiteral("noActions"));
        v->addWidget(none);
    } else {
        QWidget* reason = WebKit::tf(
            f.reason,
            {.hint = QStringLiteral("Reason / notes (required for reject, suspend, terminate)")});
        reason->setObjectName(QStringLiteral("statusReason"));
        v->addWidget(reason);
        QList<QWidget*> buttons;
        for (const network::StatusAction& a : f.actions) {
            // needsReason also picks the look: such an action is drawn as danger, any other as
            // primary. The handler copies a, which is a reference into the form's action list.
            QPushButton* b =
                WebKit::btn(a.label, [self, dialog, form, a] { transition(self, dialog, form, a); },
                            {.primary = !a.needsReason, .danger = a.needsReason});
            b->setObjectName(QStringLiteral("action_") + a.action);
            buttons << b;
        }
        v->addWidget(network::wrapRow(buttons));
    }
    return w;
}

} // namespace

// Loads the record, runs the dialog until it closes, then reloads the list. The dialog's result
// code isn't looked at, so the Close button and a finished action take the same path. id is taken
// by value because it is needed again after the waits.
QCoro::Task<> HealthcareNetworkScreen::_open(QString id) {
    QPointer<HealthcareNetworkScreen> self(this);
    Json record;
    try {
        record = co_await call(QStringLiteral("GET"),
                               QStringLiteral("/api/network/practitioners/") + pathSegment(id));
    } catch (...) {
        if (self)
            toast(QStringLiteral("Error: ") + err(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    auto form = std::make_shared<PractitionerForm>();
    fill(*form, record);
    auto* dialog = new NetDialog(this, QStringLiteral("practitionerDialog"), 640);
    // The body and the actions get this guarded pointer, as a reply can arrive after showAndWait
    // has scheduled the dialog for deletion.
    Dialog guard(dialog);
    dialog->title = [form] {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        QLabel* name = bold(js(form->record, "legalName"), 18);
        name->setObjectName(QStringLiteral("dialogTitle"));
        h->addWidget(name);
        h->addWidget(statusBadge(jv(form->record, "networkStatus")));
        h->addStretch();
        return row;
    };
    dialog->content = [this, guard, form] { return content(this, guard, form); };
    co_await dialog->showAndWait();
    // Destroying the screen also closes the dialog, which ends the wait above; its members can't
    // be touched then.
    if (!self)
        co_return;
    // The last body normally holds the view by now; the QPointer makes this step do nothing if the
    // view is already gone.
    if (form->contracts)
        form->contracts->deleteLater();
    co_await _load();
    // The screen is checked again since _load waits too. The second opening starts with a new
    // form, so the upload inputs are blank and the credentials come from the newly loaded record.
    if (self && form->reopen)
        co_await _open(id);
}
