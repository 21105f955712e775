/*
 * Builds the practitioner's page behind the online gate and redraws it whole from the members of
 * PractitionerBody after each change. A request runs as a coroutine through online::attempt, which
 * gets the gate's lock and the shared message; the coroutine then checks that the widget still
 * exists, updates the members and calls rebuild. Saving, uploading and accepting share one busy
 * flag, so only one of them runs at a time, and on success each loads the page again. Typed text,
 * ticks and the picked document live in members, not in the widgets, and so outlast a redraw.
 */
#include "screens/account/my_network_profile.h"

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "platform/file_picker.h"
#include "platform/opener.h"
#include "screens/account/hospital_verification.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <memory>

namespace mynet {

// _load and _save walk this list, and _profile pairs it by position with its own list of labels. A
// key added, removed or moved here needs the same change there, or a field shows under the wrong
// label.
const QStringList& profileKeys() {
    static const QStringList keys = {QStringLiteral("phone"),
                                     QStringLiteral("regulatoryBody"),
                                     QStringLiteral("specialty"),
                                     QStringLiteral("subspecialty"),
                                     QStringLiteral("languages"),
                                     QStringLiteral("qualifications"),
                                     QStringLiteral("currentWorkplaces")};
    return keys;
}

// Null is tested first, so null and empty text both end as "-". Lower-casing comes before the
// first letter is raised: "NATIONAL_ID" becomes "national id", then "National id".
QString label(const Json& code) {
    const QString t = (code.is_null() ? QString() : jsonText(code))
                          .toLower()
                          .replace(QLatin1Char('_'), QLatin1Char(' '));
    return t.isEmpty() ? QStringLiteral("-") : online::cap(t);
}

// Order, letter case and duplicates are kept. Empty text gives an empty array, not null, so
// clearing the field sends [] when the profile is saved.
Json languages(const QString& typed) {
    Json list = Json::array();
    for (const QString& piece : typed.split(QLatin1Char(',')))
        if (!piece.trimmed().isEmpty())
            list.push_back(piece.trimmed().toStdString());
    return list;
}

// Replacing "/" and the like keeps the id inside one file name instead of letting it add folders:
// "a/b 7" becomes "a-b-7". The ending is taken from the bytes themselves. The base is not cleaned,
// so callers pass a fixed word.
QString fileName(const QString& base, const QString& id, const QByteArray& bytes) {
    QString safe = id;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.\\-]")), QStringLiteral("-"));
    return base + QLatin1Char('-') + safe + QLatin1Char('.') + verify::sniff(bytes);
}

} // namespace mynet

namespace {

// Requests go to this path or to one beneath it: the profile is read and patched here, with
// "/credentials" and "/contracts" added for the rest.
const QString kMe = QStringLiteral("/api/desktop/online/any/network/me");
const char* kRed = "color:#B91C1C;";
const char* kAmber = "color:#B45309;";

QLabel* text(const QString& t, const QString& style = {}) {
    auto* l = new QLabel(t);
    l->setWordWrap(true);
    // Labels show text from server replies. Qt's default format would render anything that looks
    // like markup, so plain text is forced.
    l->setTextFormat(Qt::PlainText);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

QLabel* heading(const QString& t) {
    return text(t, QStringLiteral("font-size:16px;font-weight:700;"));
}

// The caller receives the frame as the result and its layout through col, and adds its content to
// col. The style names the frame by its object name, so the border does not spread to the labels
// inside, which are frames too.
QFrame* card(QVBoxLayout*& col) {
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("me-card"));
    f->setStyleSheet(QStringLiteral("#me-card{border:1px solid #E2E8F0;border-radius:8px;}"));
    col = new QVBoxLayout(f);
    col->setSpacing(6);
    return f;
}

// The bytes of a download, so it runs through the gate's one request wrapper.
QCoro::Task<Json> bytesInto(QCoro::Task<QByteArray> request, std::shared_ptr<QByteArray> out) {
    *out = co_await std::move(request);
    // The empty object only marks success for a wrapper that deals in Json; the bytes travel
    // through the shared buffer. The shared pointer keeps that buffer alive for as long as either
    // coroutine needs it.
    co_return Json::object();
}

// Anything but an array gives an empty list, and elements that are not objects are dropped, so
// callers can loop and read keys without testing shapes first.
QList<Json> objects(const Json& list) {
    QList<Json> out;
    if (list.is_array())
        for (const auto& v : list)
            if (v.is_object())
                out << v;
    return out;
}

// Null and empty text are treated alike; text made only of spaces is shown as it is.
QString orDash(const Json& v) {
    const QString t = v.is_null() ? QString() : jsonText(v);
    return t.isEmpty() ? QStringLiteral("-") : t;
}

// These codes are what an upload sends as credentialType; the combo box shows them through
// mynet::label. The order here is the order of the choices.
const QStringList kTypes = {QStringLiteral("PROFESSIONAL_REGISTRATION"),
                            QStringLiteral("PRACTISING_LICENCE"), QStringLiteral("NATIONAL_ID"),
                            QStringLiteral("INDEMNITY_INSURANCE"), QStringLiteral("OTHER")};

} // namespace

// The first rebuild has neither profile nor message, so it shows the progress bar until _load has
// an answer. The task _load returns is dropped, but a QCoro task starts at once and runs on
// without it, which is why the coroutines watch the widget through a QPointer.
PractitionerBody::PractitionerBody(DesktopApi& client, OnlineGate::Lock lock, QWidget* parent)
    : QWidget(parent), api(client), lockGate(std::move(lock)) {
    setObjectName(QStringLiteral("PractitionerBody"));
    _column = scrollPage(this, 24);
    _column->setContentsMargins(24, 16, 24, 24);
    _column->setSpacing(12);
    rebuild();
    _load();
}

// Fetches the profile, then the contracts, and shows both in one redraw. If the profile cannot be
// had, the one already on the page stays, together with what was typed.
QCoro::Task<> PractitionerBody::_load() {
    QPointer<PractitionerBody> self(this);
    // Loads can overlap, for instance when a save finishes while an agreement is being viewed. If
    // load 1 is still waiting when load 2 starts, _loads becomes 2, and load 1 stops at the test
    // below because its own number is 1.
    const int mine = ++_loads;
    auto first = api.sendJson(QStringLiteral("GET"), kMe);
    const std::optional<Json> p =
        co_await online::attempt(this, lockGate, message, std::move(first));
    // The page may have been destroyed during the wait, so this test must come before any use of a
    // member, here api and message. The same holds after every co_await in this class that is
    // followed by such use.
    if (!self)
        co_return;
    auto second = api.sendJson(QStringLiteral("GET"), kMe + QStringLiteral("/contracts"));
    const std::optional<Json> c =
        co_await online::attempt(this, lockGate, message, std::move(second));
    // A later load's reply is the one the page shows.
    if (!self || mine != _loads)
        co_return;
    if (p && p->is_object()) {
        profile = *p;
        message.reset();
        for (const QString& k : mynet::profileKeys()) {
            const Json& v = jv(*p, k.toStdString());
            // The array is turned into the text that mynet::languages splits again on saving:
            // ["English", "French"] becomes "English, French". A value that is no array leaves the
            // field empty.
            if (k == QLatin1String("languages")) {
                QStringList names;
                for (const Json& n : v.is_array() ? v : Json::array())
                    names << jsonText(n);
                inputs[k] = names.join(QStringLiteral(", "));
            } else {
                inputs[k] = v.is_null() ? QString() : jsonText(v);
            }
        }
        // The contracts may come as a bare array or as an object holding it under "data"; any
        // other shape ends as an empty list.
        contracts = c ? objects(c->is_array() ? *c : jv(*c, "data")) : QList<Json>();
    }
    // Runs after a failed profile request too, so that the message replaces the progress bar or
    // appears above the old profile.
    rebuild();
}

// The flag is set before the first wait, so a second click returns at once, and the rebuild that
// follows draws the buttons disabled. The body is filled from inputs, which the redraw does not
// touch.
QCoro::Task<> PractitionerBody::_save() {
    if (busy)
        co_return;
    QPointer<PractitionerBody> self(this);
    busy = true;
    rebuild();
    // All the keys are sent, changed or not, and a cleared field goes out as "" or [] instead of
    // being left out. With " 0123 " typed as the telephone and "English, , French," as languages,
    // the body holds "0123" and ["English", "French"].
    Json body = Json::object();
    for (const QString& k : mynet::profileKeys())
        body[k.toStdString()] = k == QLatin1String("languages")
                                    ? mynet::languages(inputs.value(k))
                                    : Json(inputs.value(k).trimmed().toStdString());
    auto request = api.patchJson(kMe, std::move(body));
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    if (!self)
        co_return;
    // Must be reset before the rebuild, since the buttons take their enabled state from it as they
    // are made. After a failure the typed text is still there for another try.
    busy = false;
    rebuild();
    if (r) {
        Toaster::show(this, QStringLiteral("Profile saved"));
        co_await _load();
    }
}

// Cancelling the dialog keeps the document chosen earlier. The rebuild puts the new file's name on
// the button.
void PractitionerBody::_pick() {
    auto doc = NetKit::pickDoc(this);
    if (!doc)
        return;
    picked = std::move(doc);
    rebuild();
}

// The type is sent in every case, the other three only when something is left after trimming. With
// number " 123 " and the rest blank, the fields are credentialType and credentialNumber "123".
FormFields PractitionerBody::uploadFields() const {
    FormFields fields = {{QStringLiteral("credentialType"), credentialType}};
    auto add = [&fields](const char* name, const QString& value) {
        if (!value.trimmed().isEmpty())
            fields.append({QString::fromLatin1(name), value.trimmed()});
    };
    add("credentialNumber", number);
    add("issuingAuthority", authority);
    add("expiryDate", expiry);
    return fields;
}

// Needs a picked document, and tests for it before busy so that the hint appears even while
// another request runs. Type, number, authority and expiry are read once, before the first wait,
// so later typing does not change what is sent.
QCoro::Task<> PractitionerBody::_upload() {
    if (!picked) {
        Toaster::show(this, QStringLiteral("Choose a document first"));
        co_return;
    }
    if (busy)
        co_return;
    QPointer<PractitionerBody> self(this);
    // A part can never hold the boundary: the kit picks another one when it would.
    const MultipartBody body = NetKit::multipartBody(uploadFields(), picked);
    busy = true;
    rebuild();
    // The content type names the boundary used inside the bytes, so both must come from the same
    // MultipartBody.
    auto request = api.sendRaw(kMe + QStringLiteral("/credentials"), body.bytes,
                               QString::fromLatin1(body.contentType()));
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    if (!self)
        co_return;
    busy = false;
    if (r) {
        Toaster::show(this, QStringLiteral("Credential uploaded. It is now pending verification."));
        // Only what belongs to this one document is cleared; type and authority stay for the next
        // upload. After a failure nothing is cleared, so the user can press Upload again.
        picked.reset();
        number.clear();
        expiry.clear();
        rebuild();
        co_await _load();
        co_return;
    }
    rebuild();
}

// Downloads a document into the temporary folder and hands it to the platform. It leaves busy
// alone, so viewing works during a save. The strings are taken by value because the coroutine
// frame keeps its own copies, while a reference into the clicked button's handler could dangle
// once a rebuild replaces the buttons.
QCoro::Task<> PractitionerBody::_open(QString path, QString base, QString id) {
    QPointer<PractitionerBody> self(this);
    auto holder = std::make_shared<QByteArray>();
    auto fetch = bytesInto(api.sendBytes(path), holder);
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(fetch));
    if (!self)
        co_return;
    if (!r) {
        rebuild();
        co_return;
    }
    // The name depends only on base, id and kind of content, so viewing the same document again
    // overwrites the earlier copy instead of adding files. Truncating removes the tail of a longer
    // old version.
    const QString file = QDir(QDir::tempPath()).filePath(mynet::fileName(base, id, *holder));
    QFile f(file);
    // A failed write returns -1; an empty document writes 0 bytes and passes.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(*holder) < 0) {
        message = QStringLiteral("Could not save the document: ") + f.errorString();
        rebuild();
        co_return;
    }
    // Closing first puts the buffered bytes into the file before another program reads it.
    f.close();
    // Documents open through the platform's opener, never a command interpreter.
    if (Opener::instance().open(file))
        Toaster::show(this, QStringLiteral("Saved to ") + file);
}

// Waits for _open to finish before loading again, so the new status is asked for after the
// document was fetched. That is how a contract moves on the page from the "SENT" hint to the
// "VIEWED" tick boxes.
QCoro::Task<> PractitionerBody::_viewAgreement(QString id) {
    QPointer<PractitionerBody> self(this);
    co_await _open(kMe + QStringLiteral("/contracts/") + pathSegment(id) +
                       QStringLiteral("/document"),
                   QStringLiteral("agreement"), id);
    // Reading it may have moved its status, whether or not it opened.
    if (self)
        co_await _load();
}

// The two declarations are sent as true without looking at the ticks. The ticks are enforced by
// the button in _contracts, which is enabled only when both are set, so any new caller must check
// them first.
QCoro::Task<> PractitionerBody::_accept(QString id) {
    if (busy)
        co_return;
    QPointer<PractitionerBody> self(this);
    busy = true;
    rebuild();
    Json body = {{"declarations", {{"readAndUnderstood", true}, {"authorisedToAccept", true}}}};
    auto request = api.postJson(kMe + QStringLiteral("/contracts/") + pathSegment(id) +
                                    QStringLiteral("/accept"),
                                std::move(body));
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    if (!self)
        co_return;
    busy = false;
    rebuild();
    if (r) {
        Toaster::show(this,
                      QStringLiteral("Agreement accepted. An administrator will activate it."));
        // The fresh status decides what the contract offers next: once it is no longer "VIEWED",
        // the tick boxes and the accept button are not drawn.
        co_await _load();
    }
}

// Binds an edit to a string owned elsewhere: each keystroke is written through the pointer, with
// no rebuild, so focus and cursor stay put. The target must stay in place while the edit exists,
// as a member does, or an entry of inputs that is not removed.
QWidget* PractitionerBody::_field(const QString& label, QString& target, const QString& name) {
    auto* box = new QWidget;
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(2);
    c->addWidget(text(label, QStringLiteral("color:#475569;font-size:12px;")));
    auto* edit = new QLineEdit(target);
    edit->setObjectName(name);
    QString* field = &target;
    connect(edit, &QLineEdit::textChanged, this, [field](const QString& t) { *field = t; });
    c->addWidget(edit);
    return box;
}

// Name, email and status come from p, but the fields show inputs, so unsaved typing survives a
// redraw caused by something else, such as picking a document.
QWidget* PractitionerBody::_profile(const Json& p) {
    QVBoxLayout* col = nullptr;
    QFrame* box = card(col);
    col->addWidget(heading(QStringLiteral("My Network Profile")));
    auto* who = text(js(p, "legalName") + QStringLiteral("  \u00B7  ") + js(p, "email"),
                     QStringLiteral("font-weight:700;"));
    who->setObjectName(QStringLiteral("me-who"));
    col->addWidget(who);
    auto* status = text(QStringLiteral("Status: ") +
                        (jv(p, "networkStatus").is_null() ? QStringLiteral("-")
                                                          : mynet::label(jv(p, "networkStatus"))) +
                        QStringLiteral(". Your status is set by the network administrators after "
                                       "they verify your credentials."));
    status->setObjectName(QStringLiteral("me-status"));
    col->addWidget(status);
    // In the same order as mynet::profileKeys, and not longer than it, since the loop below uses
    // each position here as an index there.
    static const QStringList labels = {QStringLiteral("Telephone"),
                                       QStringLiteral("Regulatory body"),
                                       QStringLiteral("Specialty"),
                                       QStringLiteral("Subspecialty"),
                                       QStringLiteral("Languages (comma separated)"),
                                       QStringLiteral("Qualifications"),
                                       QStringLiteral("Current workplaces")};
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    for (int i = 0; i < labels.size(); ++i) {
        const QString& key = mynet::profileKeys()[i];
        // Fills two columns row by row: index 3 lands in row 1, column 1, and index 6 in row 3,
        // column 0. Indexing inputs creates a missing entry, which gives the field a real string
        // to write to.
        grid->addWidget(_field(labels[i], inputs[key], QStringLiteral("me-") + key), i / 2, i % 2);
    }
    col->addLayout(grid);
    auto* save = new QPushButton(QStringLiteral("Save profile"));
    save->setObjectName(QStringLiteral("me-save"));
    save->setEnabled(!busy);
    connect(save, &QPushButton::clicked, this, [this] { _save(); });
    col->addWidget(save, 0, Qt::AlignLeft);
    return box;
}

QWidget* PractitionerBody::_licensing(const Json& e) {
    QVBoxLayout* col = nullptr;
    QFrame* box = card(col);
    box->setProperty("block", QStringLiteral("licensing"));
    col->addWidget(heading(QStringLiteral("My Licensing Status")));
    col->addWidget(text(QStringLiteral("Whether you can currently receive new bookings through the "
                                       "network. Status: ") +
                        orDash(jv(e, "status"))));
    // Only a JSON true counts as eligible; false, null or a missing key gives red. The one colour
    // serves reasons and warnings alike, so a warning is red too while the practitioner is not
    // eligible.
    const QString tone = QString::fromLatin1(jv(e, "eligible") == true ? kAmber : kRed);
    for (const char* key : {"reasons", "warnings"})
        for (const Json& r : objects(jv(e, key))) {
            auto* l = text(js(r, "message"), tone);
            l->setObjectName(QStringLiteral("me-reason"));
            col->addWidget(l);
        }
    // The type code is made readable, while the state is shown just as it came. Without an expiry
    // date that part of the line is left out.
    for (const Json& c : objects(jv(e, "credentials"))) {
        QString line =
            mynet::label(jv(c, "credentialType")) + QStringLiteral(": ") + js(c, "state");
        if (!js(c, "expiryDate").isEmpty())
            line += QStringLiteral(" \u00B7 expires ") + js(c, "expiryDate");
        col->addWidget(text(line));
    }
    return box;
}

QWidget* PractitionerBody::_credentials(const Json& p) {
    QVBoxLayout* col = nullptr;
    QFrame* box = card(col);
    col->addWidget(heading(QStringLiteral("My Credentials")));
    col->addWidget(text(QStringLiteral("Upload your registration and licence documents for "
                                       "verification."),
                        QStringLiteral("color:#64748B;")));
    const QList<Json> creds = objects(jv(p, "credentials"));
    if (creds.isEmpty())
        col->addWidget(text(QStringLiteral("No credentials uploaded yet.")));
    for (const Json& c : creds) {
        const QString id = js(c, "id");
        // Having a successor outranks the verification status in the title. The reason below is
        // tested on its own, so a rejected credential that was replaced reads "REPLACED" and still
        // gives its reason.
        const bool replaced = !js(c, "replacedById").isEmpty();
        auto* row = new QHBoxLayout;
        auto* lines = new QVBoxLayout;
        auto* title =
            text(mynet::label(jv(c, "credentialType")) + QStringLiteral(" \u00B7 ") +
                     (replaced ? QStringLiteral("REPLACED") : js(c, "verificationStatus")),
                 QStringLiteral("font-weight:600;"));
        title->setObjectName(QStringLiteral("me-credential"));
        lines->addWidget(title);
        QString second = orDash(jv(c, "credentialNumber")) + QStringLiteral(" \u00B7 expires ") +
                         orDash(jv(c, "expiryDate"));
        if (js(c, "verificationStatus") == QLatin1String("REJECTED") &&
            !js(c, "verificationNotes").isEmpty())
            second += QStringLiteral("\nReason: ") + js(c, "verificationNotes");
        lines->addWidget(text(second, QStringLiteral("color:#475569;")));
        row->addLayout(lines, 1);
        auto* view = new QPushButton(QStringLiteral("View"));
        view->setObjectName(QStringLiteral("me-credential-view-") + id);
        // The id is captured by value because it is a local of this loop pass, while the click
        // comes much later.
        connect(view, &QPushButton::clicked, this, [this, id] {
            _open(kMe + QStringLiteral("/credentials/") + pathSegment(id) +
                      QStringLiteral("/document"),
                  QStringLiteral("credential"), id);
        });
        row->addWidget(view, 0, Qt::AlignTop);
        col->addLayout(row);
    }
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#E2E8F0;"));
    col->addWidget(line);
    auto* form = new QGridLayout;
    form->setHorizontalSpacing(12);
    auto* typeBox = new QWidget;
    auto* tc = new QVBoxLayout(typeBox);
    tc->setContentsMargins(0, 0, 0, 0);
    tc->setSpacing(2);
    tc->addWidget(text(QStringLiteral("Type"), QStringLiteral("color:#475569;font-size:12px;")));
    auto* types = new QComboBox;
    types->setObjectName(QStringLiteral("me-type"));
    // Each entry shows the readable label and carries the raw code as its data; the handler below
    // reads the data, so labels can change without changing what is sent.
    for (const QString& t : kTypes)
        types->addItem(mynet::label(Json(t.toStdString())), t);
    // Restores the choice after a redraw: "NATIONAL_ID" is at index 2. A code not in the list
    // gives -1, which becomes 0, the first entry. This comes before the connect, so restoring does
    // not run the handler.
    types->setCurrentIndex(std::max(0, static_cast<int>(kTypes.indexOf(credentialType))));
    connect(types, &QComboBox::currentIndexChanged, this,
            [this, types](int) { credentialType = types->currentData().toString(); });
    tc->addWidget(types);
    form->addWidget(typeBox, 0, 0);
    form->addWidget(_field(QStringLiteral("Number"), number, QStringLiteral("me-number")), 0, 1);
    form->addWidget(
        _field(QStringLiteral("Issuing authority"), authority, QStringLiteral("me-authority")), 1,
        0);
    form->addWidget(
        _field(QStringLiteral("Expiry (YYYY-MM-DD)"), expiry, QStringLiteral("me-expiry")), 1, 1);
    col->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* choose = new QPushButton(picked ? picked->name : QStringLiteral("Choose document"));
    choose->setObjectName(QStringLiteral("me-choose"));
    connect(choose, &QPushButton::clicked, this, [this] { _pick(); });
    auto* upload = new QPushButton(QStringLiteral("Upload"));
    upload->setObjectName(QStringLiteral("me-upload"));
    upload->setEnabled(!busy);
    connect(upload, &QPushButton::clicked, this, [this] { _upload(); });
    buttons->addWidget(choose);
    buttons->addWidget(upload);
    buttons->addStretch(1);
    col->addLayout(buttons);
    return box;
}

// The raw status decides what each contract offers: "SENT" brings a hint to open it, "VIEWED" the
// two ticks and the accept button, any other status neither. Viewing depends only on whether there
// is a document.
QWidget* PractitionerBody::_contracts() {
    QVBoxLayout* col = nullptr;
    QFrame* box = card(col);
    col->addWidget(heading(QStringLiteral("My Contracts")));
    col->addWidget(text(QStringLiteral("Agreements sent to you by the network administrators."),
                        QStringLiteral("color:#64748B;")));
    if (contracts.isEmpty())
        col->addWidget(text(QStringLiteral("No contracts yet.")));
    for (const Json& c : contracts) {
        const QString id = js(c, "id");
        const QString status = js(c, "status");
        // Used for the title only, with the raw status as the fallback. The tests below must stay
        // on the raw status, as the display text may differ from it.
        const QString shown = js(c, "displayStatus");
        auto* title = text(js(c, "contractReference") + QStringLiteral(" \u00B7 ") +
                               (shown.isEmpty() ? status : shown),
                           QStringLiteral("font-weight:700;"));
        title->setObjectName(QStringLiteral("me-contract-") + id);
        col->addWidget(title);
        const QString until = js(c, "expiryDate");
        col->addWidget(text(QStringLiteral("Effective ") + orDash(jv(c, "effectiveDate")) +
                            QStringLiteral(" \u00B7 expires ") +
                            (until.isEmpty() ? QStringLiteral("no end date") : until)));
        if (jv(c, "hasDocument") == true) {
            auto* view = new QPushButton(QStringLiteral("View agreement"));
            view->setObjectName(QStringLiteral("me-agreement-") + id);
            connect(view, &QPushButton::clicked, this, [this, id] { _viewAgreement(id); });
            col->addWidget(view, 0, Qt::AlignLeft);
        }
        if (status == QLatin1String("SENT"))
            col->addWidget(text(QStringLiteral("Open the agreement to review it before accepting."),
                                QStringLiteral("color:#64748B;")));
        if (status == QLatin1String("VIEWED")) {
            auto* accept = new QPushButton(QStringLiteral("Accept agreement"));
            accept->setObjectName(QStringLiteral("me-accept-") + id);
            // Captures copies of the button pointer and the id, because the tick handlers keep
            // this lambda after the loop pass that made it has ended.
            auto enable = [this, accept, id] {
                accept->setEnabled(!busy && readTicks.value(id) && authorisedTicks.value(id));
            };
            // Capturing by reference is fine here only because tick is called within this loop
            // pass. The handler it connects outlives the pass and so copies what it needs; ticks
            // refers to a member map, whose address stays valid.
            auto tick = [&](const QString& label, const QString& name, QMap<QString, bool>& ticks) {
                auto* box = new QCheckBox(label);
                box->setObjectName(name + id);
                box->setChecked(ticks.value(id));
                QMap<QString, bool>* held = &ticks;
                connect(box, &QCheckBox::toggled, this, [held, id, enable](bool on) {
                    (*held)[id] = on;
                    enable();
                });
                col->addWidget(box);
            };
            tick(QStringLiteral("I have read and understood this agreement."),
                 QStringLiteral("me-read-"), readTicks);
            tick(QStringLiteral("I am authorised to accept it."), QStringLiteral("me-authorised-"),
                 authorisedTicks);
            // Sets the button's first state, as restoring the boxes above sends no signal to the
            // handlers. After a redraw with both ticks stored it is enabled, unless busy; a
            // contract not ticked yet reads as false and leaves it disabled.
            enable();
            connect(accept, &QPushButton::clicked, this, [this, id] { _accept(id); });
            col->addWidget(accept, 0, Qt::AlignLeft);
        }
    }
    return box;
}

// Throws away all widgets and makes them again from the members, so state kept only in a widget is
// lost. Without a profile the page is a centred message or, when there is none, the progress bar;
// with one, the message sits above the cards.
void PractitionerBody::rebuild() {
    clearLayout(_column);
    if (!profile) {
        if (message) {
            auto* m = text(*message, QString::fromLatin1(kRed));
            m->setObjectName(QStringLiteral("me-message"));
            m->setAlignment(Qt::AlignCenter);
            _column->addWidget(m);
        } else {
            auto* bar = new QProgressBar;
            // An empty range makes Qt draw a moving bar with no percentage.
            bar->setRange(0, 0);
            _column->addWidget(bar);
        }
        _column->addStretch(1);
        return;
    }
    if (message) {
        auto* m = text(*message, QString::fromLatin1(kRed));
        m->setObjectName(QStringLiteral("me-message"));
        _column->addWidget(m);
    }
    _column->addWidget(_profile(*profile));
    // The licensing card is left out altogether when the profile carries no eligibility object.
    if (jv(*profile, "eligibility").is_object())
        _column->addWidget(_licensing(jv(*profile, "eligibility")));
    _column->addWidget(_credentials(*profile));
    _column->addWidget(_contracts());
    _column->addStretch(1);
}

// The screen itself loads nothing. The gate gets a function that makes the body from a lock, and
// requests start in the body's constructor, so no profile is asked for until the gate calls that
// function.
MyNetworkProfileScreen::MyNetworkProfileScreen(DesktopApi& api, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MyNetworkProfileScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DesktopApi* client = &api; // the session's client outlives every page
    gate = new OnlineGate(
        api, QStringLiteral("My network profile"),
        [client](OnlineGate::Lock lock) -> QWidget* { return new PractitionerBody(*client, lock); },
        this);
    layout->addWidget(gate);
}
