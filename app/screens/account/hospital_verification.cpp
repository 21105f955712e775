/*
 * Shows a hospital's verification state and lets the viewer start it, move it on, and upload or
 * view its documents. VerificationBody keeps the last answer in record and draws the whole page
 * from it and from the form fields through rebuild(), so a change of state is followed by a
 * rebuild. Requests run as coroutines through online::attempt() with the gate's lock and the
 * shared message; a successful post or upload is followed by a fresh _load() instead of patching
 * record. busy admits one post or upload at a time. The helpers in verify turn status codes into
 * buttons, badges and file names.
 */
#include "screens/account/hospital_verification.h"

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "platform/file_picker.h"
#include "platform/opener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace verify {

// Gives the one step that can follow a profile status. _status() draws a button only when there is
// a result, so a status not listed here, compared exactly, offers no step. DRAFT and REJECTED send
// the same action and differ only in the button's words.
std::optional<Move> moveFor(const QString& s) {
    if (s == QLatin1String("DRAFT"))
        return Move{"SUBMIT", "Submit for review", "Submitted for review."};
    if (s == QLatin1String("REJECTED"))
        return Move{"SUBMIT", "Submit for review again", "Submitted for review."};
    if (s == QLatin1String("APPLICATION_SUBMITTED"))
        return Move{"START_REVIEW", "Start review", "Review started."};
    if (s == QLatin1String("UNDER_REVIEW"))
        return Move{"VERIFY", "Mark as verified", "Verified."};
    if (s == QLatin1String("VERIFIED"))
        return Move{"ACTIVATE", "Activate hospital", "Hospital activated."};
    return std::nullopt;
}

// Decides the badge, the upload button and whether a new file replaces the old one. An empty
// button text means that no upload is offered, as while an uploaded document awaits its review.
// The last value is read by _upload() to decide whether to name the old credential.
Doc docFor(const QString& s) {
    if (s == QLatin1String("MISSING"))
        return {QStringLiteral("Missing"), Tone::Red, QStringLiteral("Upload"), false};
    if (s == QLatin1String("UPLOADED"))
        return {QStringLiteral("Uploaded - awaiting review"), Tone::Amber, {}, false};
    if (s == QLatin1String("VERIFIED"))
        return {QStringLiteral("Verified"), Tone::Green, QStringLiteral("Upload replacement"),
                true};
    if (s == QLatin1String("REJECTED"))
        return {QStringLiteral("Rejected"), Tone::Red, QStringLiteral("Upload replacement"), true};
    if (s == QLatin1String("EXPIRED"))
        return {QStringLiteral("Expired"), Tone::Red, QStringLiteral("Upload replacement"), true};
    // A status not known here is shown as it came, in red and without an upload button.
    return {s, Tone::Red, {}, false};
}

// A code such as UNDER_REVIEW reads as "under review".
QString words(const Json& value) {
    return jsonText(value).replace(QLatin1Char('_'), QLatin1Char(' ')).toLower();
}

// Without an organization nothing is added to the path. The result starts with "?", so it has to
// be the last part and the path must not carry a query of its own. The id is percent-encoded:
// "a&b" becomes "?organizationId=a%26b" and stays one value.
QString query(const std::optional<QString>& org) {
    if (!org)
        return {};
    return QStringLiteral("?organizationId=") + QString::fromLatin1(QUrl::toPercentEncoding(*org));
}

// Guesses a file extension from the leading bytes. Each size test comes before the reads it
// covers, so short or empty data falls through to "bin": the two bytes FF D8 alone are not more
// than two and give "bin". The four kinds differ in their first byte, so the order of the tests
// does not matter.
QString sniff(const QByteArray& b) {
    // char may be signed, and a byte such as 0x89 would then be negative and never equal the
    // constant; the cast prevents that.
    auto at = [&b](int i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() > 4 && at(0) == 0x25 && at(1) == 0x50)
        return QStringLiteral("pdf");
    if (b.size() > 3 && at(0) == 0x89 && at(1) == 0x50)
        return QStringLiteral("png");
    if (b.size() > 2 && at(0) == 0xFF && at(1) == 0xD8)
        return QStringLiteral("jpg");
    if (b.size() > 11 && at(0) == 0x52 && at(8) == 0x57)
        return QStringLiteral("webp");
    return QStringLiteral("bin");
}

// Every character of the id outside letters, digits, dot and hyphen becomes a hyphen, so a slash
// cannot turn into a folder. The id "12/a b" with PDF bytes gives "hospital-document-12-a-b.pdf".
QString fileNameFor(const QString& id, const QByteArray& bytes) {
    QString safe = id;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.\\-]")), QStringLiteral("-"));
    return QStringLiteral("hospital-document-") + safe + QLatin1Char('.') + sniff(bytes);
}

} // namespace verify

namespace {

// Ends in a slash, so the parts joined to it start without one.
const QString kBase = QStringLiteral("/api/desktop/online/any/network/");

// Plain text keeps names, reasons and notes from the service from being read as markup.
QLabel* text(const QString& t, const QString& style = {}) {
    auto* l = new QLabel(t);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

QLabel* badge(const QString& t, verify::Tone tone) {
    // Indexed by the number of the tone, so the entries must stand in the order in which Tone
    // declares its values; a new tone needs an entry here as well.
    static const char* styles[] = {"background:#FEE2E2;color:#991B1B;",
                                   "background:#FEF3C7;color:#92400E;",
                                   "background:#DCFCE7;color:#166534;"};
    auto* l = text(t, QString::fromLatin1(styles[static_cast<int>(tone)]) +
                          QStringLiteral("border-radius:8px;padding:2px 8px;font-size:12px;"));
    l->setWordWrap(false);
    l->setObjectName(QStringLiteral("verify-badge"));
    return l;
}

// The style is bound to the object name so that the border and background do not spread to the
// labels and buttons inside the box.
QWidget* frame(const QString& style) {
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("verify-box"));
    f->setStyleSheet(QStringLiteral("#verify-box{") + style + QStringLiteral("}"));
    return f;
}

// The bytes of a download, so it runs through the gate's one request wrapper.
QCoro::Task<Json> bytesInto(QCoro::Task<QByteArray> request, std::shared_ptr<QByteArray> out) {
    *out = co_await std::move(request);
    // The wrapper deals in Json, so the bytes travel through out and the empty object only says
    // that they have arrived. If the request throws, this line is not reached and out stays empty.
    co_return Json::object();
}

bool blank(const QString& s) {
    return s.trimmed().isEmpty();
}

// Lets callers chain lookups without testing each level: a missing or wrongly typed value reads as
// an empty object. The result is a reference, either into parent, which must outlive it, or to the
// static empty object, which is why that one is static.
const Json& object(const Json& parent, std::string_view key) {
    static const Json empty = Json::object();
    const Json& v = jv(parent, key);
    return v.is_object() ? v : empty;
}

} // namespace

VerificationBody::VerificationBody(DesktopApi& client, OnlineGate::Lock lock,
                                   std::optional<QString> org, QWidget* parent)
    : QWidget(parent), api(client), lockGate(std::move(lock)), organizationId(std::move(org)) {
    setObjectName(QStringLiteral("VerificationBody"));
    _column = scrollPage(this, 24);
    _column->setContentsMargins(24, 16, 24, 24);
    _column->setSpacing(10);
    // Drawn before the load, when there is neither a record nor a message, so the page opens with
    // the busy bar.
    rebuild();
    _load();
}

// Fetches the record and redraws. On failure the old record stays, so a page that was already
// filled remains readable under the message.
QCoro::Task<> VerificationBody::_load() {
    QPointer<VerificationBody> self(this);
    // Numbers the loads so that an older reply arriving late cannot overwrite a newer one.
    const int mine = ++_loads;
    auto request =
        api.sendJson(QStringLiteral("GET"), kBase + QStringLiteral("hospital-verification") +
                                                verify::query(organizationId));
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    // The page may have been closed during the wait, so self is tested before _loads or any other
    // member is read.
    if (!self || mine != _loads)
        co_return;
    if (r) {
        record = *r;
        // Only a load that succeeded clears the message; after a failed one rebuild() shows what
        // message holds.
        message.reset();
    }
    rebuild();
}

// Takes its arguments by value because the coroutine outlives the click that started it, and the
// rebuild() below clears the button whose handler held the originals.
QCoro::Task<> VerificationBody::_post(QString path, Json body, QString okText) {
    if (busy)
        co_return;
    QPointer<VerificationBody> self(this);
    // Set before the rebuild, which draws the start and move buttons disabled from this flag.
    busy = true;
    rebuild();
    auto request = api.sendJson(QStringLiteral("POST"), path + verify::query(organizationId), true,
                                std::move(body));
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    if (!self)
        co_return;
    // Cleared before the rebuild, or the buttons would be drawn disabled again. That rebuild also
    // brings up the message after a failure.
    busy = false;
    rebuild();
    if (r) {
        Toaster::show(this, okText);
        // The new status and checklist are read back from the service, since the reply to the post
        // is not used to change record.
        co_await _load();
    }
}

// Must be called only while record is set, since it is dereferenced here; the form is drawn only
// from a record, which ensures that. A file is always needed. A platform viewer must also name who
// handed the document over, and an item that needs an expiry wants both number and date.
bool VerificationBody::canSend(const Json& item) const {
    // Comparing with true accepts only a JSON true; a missing value, a 1 or the text "true" counts
    // as no.
    const bool platform = jv(object(*record, "viewer"), "platform") == true;
    const bool needsExpiry = jv(item, "needsExpiry") == true;
    return !busy && chosen && (!platform || !blank(receivedFrom)) &&
           (!needsExpiry || (!blank(number) && !blank(expiry)));
}

// Only one form is open at a time. Everything typed or chosen before is dropped, so that the
// number, date or file of one document cannot be sent with another.
void VerificationBody::_open(const QString& credentialType) {
    openForm = credentialType;
    chosen.reset();
    number.clear();
    expiry.clear();
    receivedFrom.clear();
    receivedAt.clear();
    note.clear();
    rebuild();
}

// Cancelling the picker keeps the file chosen earlier. The rebuild shows the new file's name and
// loses no typed text, because the inputs are filled again from the fields they write to.
void VerificationBody::_choose() {
    auto doc = NetKit::pickDoc(this);
    if (!doc)
        return;
    chosen = std::move(doc);
    rebuild();
}

// Works on its own copy of the item, since the rebuild and a reload can replace what the form was
// drawn from. The form stays open with its entries when the upload fails.
QCoro::Task<> VerificationBody::_upload(Json item) {
    if (!chosen || busy)
        co_return;
    QPointer<VerificationBody> self(this);
    FormFields fields = {{QStringLiteral("credentialType"), js(item, "credentialType")}};
    // Fields left blank are not sent at all, and the others are sent trimmed.
    auto add = [&fields](const char* name, const QString& value) {
        if (!blank(value))
            fields.append({QString::fromLatin1(name), value.trimmed()});
    };
    add("credentialNumber", number);
    add("expiryDate", expiry);
    add("receivedFrom", receivedFrom);
    add("receivedAt", receivedAt);
    add("receivedNote", note);
    const Json& credential = jv(item, "credential");
    // The old credential is named only if there is one and its status allows a replacement: for an
    // EXPIRED document with id 7 the field carries 7, for a MISSING one it is left out.
    if (credential.is_object() && verify::docFor(js(item, "status")).replaces)
        fields.append({QStringLiteral("replacesCredentialId"), jsonText(jv(credential, "id"))});
    // A part can never hold the boundary: the kit picks another one when it would.
    const MultipartBody body = NetKit::multipartBody(fields, chosen);
    // Set once the body is built; from here until the reply, canSend() is false and the Upload
    // button stays disabled.
    busy = true;
    rebuild();
    auto request = api.sendRaw(kBase + QStringLiteral("hospital-verification/documents") +
                                   verify::query(organizationId),
                               body.bytes, QString::fromLatin1(body.contentType()));
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(request));
    if (!self)
        co_return;
    busy = false;
    if (r) {
        Toaster::show(this, QStringLiteral("Document uploaded - awaiting review by a VELMORA "
                                           "reviewer"));
        // The form closes and the file is dropped before the reload, so the page is already right
        // while the new record is on its way.
        openForm.reset();
        chosen.reset();
        rebuild();
        co_await _load();
        co_return;
    }
    rebuild();
}

// Downloads a document to the temporary folder and opens it there. The id is a copy because the
// button that held it may be gone when the reply comes.
QCoro::Task<> VerificationBody::_view(QString id) {
    QPointer<VerificationBody> self(this);
    auto request = api.sendBytes(kBase + QStringLiteral("provider-credentials/") + pathSegment(id) +
                                 QStringLiteral("/document") + verify::query(organizationId));
    // attempt() returns only Json, so the bytes come back through this buffer, which the fetching
    // coroutine and this one share.
    auto holder = std::make_shared<QByteArray>();
    auto fetch = bytesInto(std::move(request), holder);
    const std::optional<Json> r =
        co_await online::attempt(this, lockGate, message, std::move(fetch));
    if (!self)
        co_return;
    if (!r) {
        // Nothing on the page has changed except possibly the message, which the rebuild brings
        // up.
        rebuild();
        co_return;
    }
    const QByteArray& bytes = *holder;
    // The name depends only on the id and the kind of file, so viewing the same document again
    // overwrites the earlier copy instead of adding another.
    const QString path = QDir(QDir::tempPath()).filePath(verify::fileNameFor(id, bytes));
    QFile f(path);
    // write() returns -1 on an error, so a failed write is reported in the same way as a file that
    // cannot be opened.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) < 0) {
        message = QStringLiteral("Could not save the document: ") + f.errorString();
        rebuild();
        co_return;
    }
    // Closing writes out what is still buffered, so the program that opens the file finds all of
    // it.
    f.close();
    // Documents open through the platform's opener, never a command interpreter.
    if (Opener::instance().open(path))
        Toaster::show(this, QStringLiteral("Saved to ") + path);
}

// Draws the eligibility, the participation and the profile status, and then at most one action.
// Starting needs that there is no profile yet, moving on needs that there is one, so the two
// buttons never appear together.
QWidget* VerificationBody::_status(const Json& r) {
    auto* box = frame(QStringLiteral("border:1px solid #E2E8F0;border-radius:8px;"));
    auto* col = new QVBoxLayout(box);
    auto line = [col](const QString& label, QWidget* value) {
        auto* row = new QHBoxLayout;
        auto* name = text(label + QStringLiteral(": "));
        // Label and value share a row with a stretch behind them, so wrapping is turned off to
        // keep each on one line.
        name->setWordWrap(false);
        if (auto* l = qobject_cast<QLabel*>(value))
            l->setWordWrap(false);
        row->addWidget(name);
        row->addWidget(value);
        row->addStretch(1);
        col->addLayout(row);
    };
    const Json& v = object(r, "verification");
    const bool eligible = jv(v, "eligible") == true;
    line(QStringLiteral("Booking eligibility"),
         badge(eligible ? QStringLiteral("Verified") : QStringLiteral("Not yet eligible"),
               eligible ? verify::Tone::Green : verify::Tone::Red));
    // The reason is shown only while the hospital is not eligible and the service gave one.
    if (!eligible && !jv(v, "reason").is_null())
        col->addWidget(text(jsonText(jv(v, "reason")), QStringLiteral("color:#C2410C;")));
    line(QStringLiteral("Network participation"),
         text(verify::words(jv(r, "participation")), QStringLiteral("font-weight:700;")));
    const Json& profile = jv(r, "profile");
    const bool hasProfile = profile.is_object();
    line(QStringLiteral("Verification profile"),
         text(hasProfile ? verify::words(jv(profile, "networkStatus")) : QStringLiteral("none yet"),
              QStringLiteral("font-weight:700;")));
    const Json& viewer = object(r, "viewer");
    if (!hasProfile && jv(viewer, "canUpload") == true) {
        auto* start = new QPushButton(QStringLiteral("Start verification"));
        start->setObjectName(QStringLiteral("verify-start"));
        start->setEnabled(!busy);
        connect(start, &QPushButton::clicked, this, [this] {
            _post(kBase + QStringLiteral("hospital-verification/profile"), Json::object(),
                  QStringLiteral("Verification started."));
        });
        col->addWidget(start, 0, Qt::AlignLeft);
    }
    // Both the right to verify and a status that moveFor() knows are needed before the button
    // appears.
    if (hasProfile && jv(viewer, "canVerify") == true)
        if (const auto m = verify::moveFor(js(profile, "networkStatus"))) {
            auto* row = new QHBoxLayout;
            auto* b = new QPushButton(m->button);
            b->setObjectName(QStringLiteral("verify-move"));
            b->setEnabled(!busy);
            // The path and the step are copied into the click handler, because r refers to a
            // record that a later load replaces.
            const QString path = kBase + QStringLiteral("providers/") +
                                 pathSegment(js(profile, "id")) + QStringLiteral("/transition");
            const verify::Move move = *m;
            connect(b, &QPushButton::clicked, this, [this, path, move] {
                _post(path, Json{{"action", move.action.toStdString()}}, move.toast);
            });
            row->addWidget(b);
            row->addWidget(text(QStringLiteral("Documents must be verified first. A hospital needs "
                                               "at least one location before it can be submitted."),
                                QStringLiteral("color:#64748B;")),
                           1);
            col->addLayout(row);
        }
    if (hasProfile)
        col->addWidget(text(QStringLiteral("Next: upload the documents below, review and sign the "
                                           "agreement, and add your services under Healthcare "
                                           "Network, Providers. A VELMORA reviewer then verifies "
                                           "and activates the facility.")));
    return box;
}

// Draws the state of the checklist, the documents asked for, and one block for each item. Without
// a profile it ends after the requests, with a sentence in place of the items.
QWidget* VerificationBody::_documents(const Json& r) {
    auto* box = frame(QStringLiteral("border:1px solid #E2E8F0;border-radius:8px;"));
    auto* col = new QVBoxLayout(box);
    const bool hasProfile = jv(r, "profile").is_object();
    const Json& checklist = object(r, "checklist");
    const Json& summary = object(checklist, "summary");
    const bool complete = jv(summary, "complete") == true;
    const Json& missing = jv(summary, "requiredMissing");
    // The type is tested first because get() throws on a value that is not a number; anything else
    // counts as none missing.
    const long long count = missing.is_number() ? missing.get<long long>() : 0;
    QString state;
    // With a profile and 2 required documents missing this reads "Documents missing (2)". With
    // none missing it depends on complete: "All required documents verified" if so, otherwise
    // "Awaiting review".
    if (!hasProfile)
        state = QStringLiteral("Documents missing - start verification first");
    else if (count == 0)
        state = complete ? QStringLiteral("All required documents verified")
                         : QStringLiteral("Awaiting review");
    else
        state =
            QStringLiteral("Documents missing (") + QString::number(count) + QStringLiteral(")");
    auto* head = new QHBoxLayout;
    head->addWidget(text(QStringLiteral("Documents"), QStringLiteral("font-weight:600;")));
    auto* st =
        text(state, complete ? QStringLiteral("color:#15803D;") : QStringLiteral("color:#C2410C;"));
    st->setObjectName(QStringLiteral("verify-state"));
    st->setWordWrap(false);
    head->addWidget(st);
    head->addStretch(1);
    col->addLayout(head);
    const Json& items = jv(checklist, "items");
    const Json& requests = jv(checklist, "requests");
    // Entries that are not objects are dropped first, so the yellow box is not drawn for a list
    // that holds nothing usable.
    QList<Json> asks;
    if (requests.is_array())
        for (const auto& q : requests)
            if (q.is_object())
                asks << q;
    if (!asks.isEmpty()) {
        auto* ask = frame(QStringLiteral("background:#FEF9C3;border-radius:6px;"));
        auto* a = new QVBoxLayout(ask);
        a->addWidget(text(QStringLiteral("VELMORA has asked for more documents"),
                          QStringLiteral("font-weight:600;")));
        for (const auto& q : asks) {
            // Starts from the bare code and takes the label of the checklist item of the same type
            // if there is one, so a request for a type outside the checklist still has a name.
            QString label = js(q, "credentialType");
            if (items.is_array())
                for (const auto& i : items)
                    if (i.is_object() && jv(i, "credentialType") == jv(q, "credentialType")) {
                        label = js(i, "label");
                        break;
                    }
            a->addWidget(text(online::cap(label) + QStringLiteral(": ") + js(q, "reason")));
        }
        col->addWidget(ask);
    }
    if (!hasProfile) {
        col->addWidget(text(QStringLiteral("The checklist opens once verification has been "
                                           "started."),
                            QStringLiteral("color:#64748B;")));
        return box;
    }
    // Puts a rule between items and not above the first: three items get two rules. An entry that
    // is skipped does not change the flag and so leaves no stray rule.
    bool first = true;
    if (items.is_array())
        for (const auto& i : items) {
            if (!i.is_object())
                continue;
            if (!first) {
                auto* rule = new QFrame;
                rule->setFrameShape(QFrame::HLine);
                rule->setStyleSheet(QStringLiteral("color:#E2E8F0;"));
                col->addWidget(rule);
            }
            first = false;
            col->addWidget(_item(i, object(r, "viewer")));
        }
    return box;
}

// Draws one document: its badge, the details of the last upload, the buttons its status allows,
// and the form if it is the open one. The type is part of the object names, so that each item's
// widgets can be told apart.
QWidget* VerificationBody::_item(const Json& item, const Json& viewer) {
    const QString type = js(item, "credentialType");
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("verify-item-") + type);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 4, 0, 4);
    const verify::Doc doc = verify::docFor(js(item, "status"));
    auto* head = new QHBoxLayout;
    head->addWidget(text(online::cap(js(item, "label")), QStringLiteral("font-weight:600;")));
    head->addWidget(text(jv(item, "required") == true ? QStringLiteral("  (required)")
                                                      : QStringLiteral("  (requested)"),
                         QStringLiteral("color:#64748B;font-size:12px;")));
    head->addWidget(badge(doc.badge, doc.tone));
    head->addStretch(1);
    col->addLayout(head);
    const Json& c = jv(item, "credential");
    if (c.is_object()) {
        QString t = QStringLiteral("Uploaded ") + online::day(jv(c, "createdAt")) +
                    QStringLiteral(" by ") +
                    (jv(c, "uploadedByName").is_null() ? QStringLiteral("unknown")
                                                       : js(c, "uploadedByName")) +
                    QStringLiteral(" - ") +
                    (jv(c, "uploadedOnBehalf") == true
                         ? QStringLiteral("VELMORA platform, on the hospital's behalf")
                         : QStringLiteral("the hospital"));
        if (!jv(c, "expiryDate").is_null())
            t += QStringLiteral("\nExpires ") + online::day(jv(c, "expiryDate"));
        // The reviewer's notes are shown only for a rejected credential, though it may carry notes
        // in another state.
        if (js(c, "verificationStatus") == QLatin1String("REJECTED") &&
            !jv(c, "verificationNotes").is_null())
            t += QStringLiteral("\nRejected: ") + js(c, "verificationNotes") +
                 QStringLiteral(". Upload a replacement.");
        col->addWidget(text(t, QStringLiteral("color:#64748B;font-size:12px;")));
    }
    // The form is tied to the document type and not to a widget, so it opens again in the right
    // place after every rebuild.
    const bool formOpen = openForm && *openForm == type;
    auto* buttons = new QHBoxLayout;
    if (c.is_object()) {
        auto* view = new QPushButton(QStringLiteral("View"));
        view->setObjectName(QStringLiteral("verify-view-") + type);
        view->setEnabled(!busy);
        // Copied out as text, because the handler may run after the record behind item has been
        // replaced.
        const QString id = jsonText(jv(c, "id"));
        connect(view, &QPushButton::clicked, this, [this, id] { _view(id); });
        buttons->addWidget(view);
    }
    // Three things must agree: the status offers an upload, the viewer may upload, and the form is
    // not open already.
    if (!doc.button.isEmpty() && jv(viewer, "canUpload") == true && !formOpen) {
        auto* up = new QPushButton(doc.button);
        up->setObjectName(QStringLiteral("verify-upload-") + type);
        connect(up, &QPushButton::clicked, this, [this, type] { _open(type); });
        buttons->addWidget(up);
    }
    buttons->addStretch(1);
    col->addLayout(buttons);
    if (formOpen)
        col->addWidget(_form(item, viewer));
    return w;
}

// Builds the upload form from the body's fields. The widgets hold nothing of their own that
// matters: each input writes back at once, so a rebuild in the middle of typing a form loses no
// text.
QWidget* VerificationBody::_form(const Json& item, const Json& viewer) {
    auto* panel = frame(QStringLiteral("border:1px solid #CBD5E1;border-radius:6px;"));
    auto* col = new QVBoxLayout(panel);
    const QString star = jv(item, "needsExpiry") == true ? QStringLiteral(" *") : QString();
    // The handlers below need the item after this call has returned, when the reference may no
    // longer hold, so they capture this copy.
    const Json it = item;
    // target must be a member of the body, since its address is kept in the handler and written to
    // on every change.
    auto input = [this, it](const QString& label, QString& target, const QString& hint,
                            const QString& name) {
        auto* box = new QWidget;
        auto* c = new QVBoxLayout(box);
        c->setContentsMargins(0, 0, 0, 0);
        c->addWidget(text(label));
        // The text is set before the signal is connected, so filling the input again does not
        // count as typing.
        auto* edit = new QLineEdit(target);
        edit->setObjectName(name);
        edit->setPlaceholderText(hint);
        QString* field = &target;
        // Only the Upload button depends on what is typed; the page keeps its focus.
        connect(edit, &QLineEdit::textChanged, this, [this, field, it](const QString& t) {
            *field = t;
            // The button is looked up by name at each change because it is created after the
            // inputs.
            if (auto* send = findChild<QPushButton*>(QStringLiteral("verify-send")))
                send->setEnabled(canSend(it));
        });
        c->addWidget(edit);
        return box;
    };
    auto* row1 = new QHBoxLayout;
    row1->addWidget(input(QStringLiteral("Document number") + star, number, {},
                          QStringLiteral("verify-number")));
    row1->addWidget(input(QStringLiteral("Expiry date (YYYY-MM-DD)") + star, expiry, {},
                          QStringLiteral("verify-expiry")));
    col->addLayout(row1);
    // Only a platform viewer records how the document was received, and canSend() requires the
    // name alone. For others these fields stay blank since _open() cleared them, so _upload()
    // leaves them out.
    if (jv(viewer, "platform") == true) {
        auto* row2 = new QHBoxLayout;
        row2->addWidget(input(QStringLiteral("Received from *"), receivedFrom,
                              QStringLiteral("Name of the person who handed it over"),
                              QStringLiteral("verify-from")));
        row2->addWidget(input(QStringLiteral("Date received (YYYY-MM-DD)"), receivedAt, {},
                              QStringLiteral("verify-received")));
        col->addLayout(row2);
        col->addWidget(input(QStringLiteral("Note (how it was received, offline)"), note, {},
                             QStringLiteral("verify-note")));
    }
    auto* pick = new QHBoxLayout;
    auto* choose = new QPushButton(QStringLiteral("Choose file (PDF, JPG, PNG or WebP)"));
    choose->setObjectName(QStringLiteral("verify-choose"));
    connect(choose, &QPushButton::clicked, this, [this] { _choose(); });
    pick->addWidget(choose);
    pick->addWidget(text(chosen ? chosen->name : QStringLiteral("No file chosen")), 1);
    col->addLayout(pick);
    auto* actions = new QHBoxLayout;
    auto* send = new QPushButton(QStringLiteral("Upload"));
    send->setObjectName(QStringLiteral("verify-send"));
    // A rebuild makes a new button, so its state is worked out here again; the text handlers only
    // follow later changes.
    send->setEnabled(canSend(item));
    connect(send, &QPushButton::clicked, this, [this, it] { _upload(it); });
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("verify-cancel"));
    // Closing the form is enough here, since _open() clears the fields before the next one is
    // shown.
    connect(cancel, &QPushButton::clicked, this, [this] {
        openForm.reset();
        rebuild();
    });
    actions->addWidget(send);
    actions->addWidget(cancel);
    actions->addStretch(1);
    col->addLayout(actions);
    col->addWidget(text(QStringLiteral("The file is scanned, stored privately and reviewed by a "
                                       "separate VELMORA reviewer before it counts."),
                        QStringLiteral("color:#64748B;font-size:12px;")));
    return panel;
}

// Throws the page away and draws it from the fields, so it can be called after any change and in
// any state: before the first answer, after a failure, or with a record.
void VerificationBody::rebuild() {
    clearLayout(_column);
    // Until a record has arrived the viewer is not known, and the text for a hospital is shown.
    const bool platform = record && jv(object(*record, "viewer"), "platform") == true;
    _column->addWidget(text(
        platform ? QStringLiteral("Upload the documents this hospital handed over, and start its "
                                  "verification profile. A different VELMORA reviewer must verify "
                                  "them and activate the hospital.")
                 : QStringLiteral("Your facility becomes bookable by VELMORA patients only after "
                                  "VELMORA reviewers verify it. You cannot approve your own "
                                  "licence, agreement or services."),
        QStringLiteral("color:#64748B;")));
    // Stands above the record and does not replace it, so a failed action leaves the page usable.
    if (message) {
        auto* m = text(*message, QStringLiteral("background:#FEE2E2;color:#991B1B;padding:8px;"
                                                "border-radius:6px;"));
        m->setObjectName(QStringLiteral("verify-message"));
        _column->addWidget(m);
    }
    // The busy bar belongs only to the time before the first outcome; a reload with a record on
    // the page shows none.
    if (!record && !message) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        _column->addWidget(bar);
    }
    if (record) {
        _column->addWidget(_status(*record));
        _column->addWidget(_documents(*record));
    }
    _column->addStretch(1);
}

HospitalVerificationScreen::HospitalVerificationScreen(DesktopApi& api,
                                                       std::optional<QString> organizationId,
                                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("HospitalVerificationScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DesktopApi* client = &api; // the session's client outlives every page
    // The body is made through a function because it needs the lock that the gate passes in, which
    // it later hands to each attempt(). The function keeps its own copy of the organization id and
    // a pointer to the client, as the constructor's parameters are gone once it returns.
    gate = new OnlineGate(
        api, QStringLiteral("Hospital verification"),
        [client, organizationId](OnlineGate::Lock lock) -> QWidget* {
            return new VerificationBody(*client, lock, organizationId);
        },
        this);
    layout->addWidget(gate);
}
