/*
 * Draws the signed-in user's profile as one scrolling column that is emptied and built again from
 * the members whenever something changes. The constructor shows a loading line and starts _load,
 * which fills _profile from the service or, failing that, from the access token. Button and tab
 * handlers change _editing, _tab, _edit or _passwordError and then call _rebuild, which picks the
 * body to show from them. Editing works on text copied into controllers, and _save sends that text
 * and replaces _profile with the reply. The coroutines hold a QPointer to the screen and test it
 * after each wait, before they touch a member.
 */
#include "shell/profile_screen.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Shown in place of a value the profile does not give.
const QString dash = QStringLiteral("\u2014");
// The name shown when neither the profile nor the token has one.
const QString signedIn = QStringLiteral("Signed in");

// Profile values are data, so the label is fixed to plain text: a name holding "<b>" appears as
// typed and is not read as markup. The object name is set only when one is given.
QLabel* plain(const QString& text, const QString& name = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QLabel* greyLabel(const QString& text) {
    auto* label = plain(text);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(Theme::muted.name()));
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::lines.name()));
    return line;
}

QLabel* sectionHeading(const QString& text) {
    auto* label = plain(text);
    label->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 14px;"));
    return label;
}

// Items laid out in rows of a fixed width each.
class Flow {
public:
    // The grid belongs to _box, and Flow holds bare pointers only. A Flow can therefore be a local
    // variable, provided widget() is put into a layout, which then takes ownership of the box and
    // its items.
    Flow() : _box(new QWidget), _grid(new QGridLayout(_box)) {
        _grid->setContentsMargins(0, 0, 0, 0);
        _grid->setHorizontalSpacing(16);
        _grid->setVerticalSpacing(12);
    }
    // Fills two columns from left to right. Adding narrow A, wide B and narrow C puts A at row 0,
    // column 0, B across both columns of row 1, and C at row 2, column 0.
    void add(QWidget* item, bool wide = false) {
        // A wide item cannot begin in the second column, so a half-filled row is closed first and
        // its right cell stays empty.
        if (wide && _column != 0) {
            ++_row;
            _column = 0;
        }
        _grid->addWidget(item, _row, _column, 1, wide ? 2 : 1);
        _column += wide ? 2 : 1;
        // Leaves _row and _column at the next free cell, so _column is 0 or 1 whenever add starts.
        if (_column >= 2) {
            ++_row;
            _column = 0;
        }
    }
    QWidget* widget() { return _box; }

private:
    // Declared before _grid because members are initialised in this order and the grid is created
    // on the box.
    QWidget* _box;
    QGridLayout* _grid;
    int _row = 0;
    int _column = 0;
};

} // namespace

// This list decides which controllers _startEdit makes and which keys _save sends. A field in
// _editBody must use a key from here, since it dereferences the controller found under that key. A
// key listed here without a field would still be sent, with the value it was loaded with.
const QStringList& ProfileScreen::editableKeys() {
    static const QStringList keys{
        QStringLiteral("fullName"),
        QStringLiteral("phone"),
        QStringLiteral("dateOfBirth"),
        QStringLiteral("gender"),
        QStringLiteral("nationalId"),
        QStringLiteral("address"),
        QStringLiteral("department"),
        QStringLiteral("specialization"),
        QStringLiteral("licenseNumber"),
        QStringLiteral("shiftPattern"),
        QStringLiteral("emergencyContactName"),
        QStringLiteral("emergencyContactPhone"),
        QStringLiteral("emergencyContactRelationship"),
        QStringLiteral("nextOfKinName"),
        QStringLiteral("nextOfKinPhone"),
        QStringLiteral("nextOfKinRelationship"),
        QStringLiteral("nextOfKinAddress"),
        QStringLiteral("qualifications"),
        QStringLiteral("bankName"),
        QStringLiteral("bankAccountNumber"),
    };
    return keys;
}

// Takes the first letters of the first two words, not of the first and last: "mary jane ann smith"
// gives "MJAS" and then "MJ". One word gives one letter and an empty name gives an empty string.
QString ProfileScreen::initials(const QString& fullName) {
    QString out;
    // Skipping empty parts matters for doubled or leading spaces: without it word.at(0) would be
    // called on an empty string.
    for (const QString& word : fullName.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out += word.at(0);
    // Upper-casing can lengthen text, as "ß" becomes "SS", so the cut to two characters comes
    // afterwards.
    out = out.toUpper();
    return out.size() > 2 ? out.left(2) : out;
}

// _column has to exist before _rebuild, which clears it. The first _rebuild runs while _loaded is
// false and so draws the loading line; _load is started without being waited for and draws the
// real page when it ends.
ProfileScreen::ProfileScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), _api(api) {
    setObjectName(QStringLiteral("profileScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    _column->setSpacing(16);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    _rebuild();
    _load();
}

// A failure is not reported to the user here: any exception leads to a reduced profile read from
// the access token. Both ways end with _loaded set and a rebuild.
QCoro::Task<> ProfileScreen::_load() {
    QPointer<ProfileScreen> self(this);
    try {
        Json me = co_await call(QStringLiteral("GET"), QStringLiteral("/api/me"));
        // The screen may have been destroyed during the request. The coroutine's own locals
        // survive that, but the members do not, so nothing of the object may be used before this
        // test.
        if (!self)
            co_return;
        // A reply that is not an object becomes an empty one, because the rest of the class looks
        // up keys in _profile.
        _profile = me.is_object() ? std::move(me) : Json::object();
        _fromToken = false;
    } catch (...) {
        if (!self)
            co_return;
        // The token yields at most a name and a role; every other field will show as a dash or be
        // left out.
        const auto name = userNameFromToken(_api.accessToken);
        const auto role = roleFromToken(_api.accessToken);
        _profile = Json::object();
        _profile["fullName"] = name.value_or(signedIn).toStdString();
        // An unknown role is stored as null, not as empty text.
        _profile["role"] = role ? Json(role->toStdString()) : Json();
        _profile["isActive"] = true;
        // Hides the Edit button and makes _startEdit and _save return at once.
        _fromToken = true;
    }
    _loaded = true;
    _rebuild();
}

// For display only: the dash must not reach the edit form, which is why _startEdit reads _profile
// directly.
QString ProfileScreen::_v(const char* key) const {
    const QString text = js(_profile, key);
    return text.isEmpty() ? dash : text;
}

// Copies each editable value into a fresh controller. Typing changes the controllers and not
// _profile, so Cancel has nothing to undo.
void ProfileScreen::_startEdit() {
    // A profile read from the token lacks the stored fields: saving it would blank them.
    if (_fromToken)
        return;
    // Save and Cancel both leave their controllers in _edit, so those of the previous edit are
    // released here. deleteLater puts the deletion off until control is back in the event loop.
    for (TextController* controller : std::as_const(_edit))
        controller->deleteLater();
    _edit.clear();
    for (const QString& key : editableKeys()) {
        // A null value opens as an empty field.
        const Json& value = jv(_profile, key.toStdString());
        _edit.insert(key, new TextController(value.is_null() ? QString() : jsonText(value), this));
    }
    _editing = true;
    _rebuild();
}

// Sends every editable key, changed or not, with outer spaces trimmed; an emptied field goes out
// as "" and not as null. On failure _editing stays true and nothing is rebuilt, so the form keeps
// what was typed and the user can try again.
QCoro::Task<> ProfileScreen::_save() {
    if (_fromToken || !_editing)
        co_return;
    QPointer<ProfileScreen> self(this);
    Json body = Json::object();
    for (const QString& key : editableKeys())
        body[key.toStdString()] = _edit.value(key)->text().trimmed().toStdString();
    try {
        Json saved = co_await call(QStringLiteral("PATCH"), QStringLiteral("/api/me"), body);
        if (!self)
            co_return;
        // The reply, not the typed text, becomes the new profile, so the page shows what the
        // service returned.
        _profile = saved.is_object() ? std::move(saved) : Json::object();
        _editing = false;
        _rebuild();
        toast(QStringLiteral("Profile updated successfully"));
    } catch (...) {
        // current_exception() holds the failure only inside the handler, so the message is made
        // here.
        if (self)
            toast(failureMessage(std::current_exception()));
    }
}

// Checks the match first and the length second, and shows only the first problem found. Neither
// failure sends a request. Each outcome redraws the page, and the typed text survives because it
// lives in the three member controllers.
QCoro::Task<> ProfileScreen::_changePw() {
    QPointer<ProfileScreen> self(this);
    // Passwords are compared and sent exactly as typed, without the trimming _save does, since a
    // space may be part of one.
    if (_newPw.text() != _confirmPw.text()) {
        _passwordError = QStringLiteral("Passwords do not match");
        _rebuild();
        co_return;
    }
    // The service's own minimum, as every password form asks.
    if (_newPw.text().size() < kMinPasswordLength) {
        _passwordError =
            QStringLiteral("New password must be at least %1 characters").arg(kMinPasswordLength);
        _rebuild();
        co_return;
    }
    Json body = Json::object();
    body["currentPassword"] = _currentPw.text().toStdString();
    body["newPassword"] = _newPw.text().toStdString();
    try {
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/me/change-password"), body);
        if (!self)
            co_return;
        // Cleared only after success, so a refused attempt leaves the fields filled for another
        // try.
        _currentPw.clear();
        _newPw.clear();
        _confirmPw.clear();
        // Without this the message of an earlier attempt would stay under the form after a
        // successful change.
        _passwordError.reset();
        _rebuild();
        toast(QStringLiteral("Password changed successfully"));
    } catch (...) {
        if (!self)
            co_return;
        // Failures appear under the form, in the same place as the two local checks, and stay
        // until the next attempt changes them.
        _passwordError = failureMessage(std::current_exception());
        _rebuild();
    }
}

// The single place where the page is drawn: set the state first, then call this. Several callers
// are click handlers of buttons inside this same column, so such a handler must not use its button
// or other widgets of the page after the call.
void ProfileScreen::_rebuild() {
    clearLayout(_column);
    _column->addWidget(pageHeader(QStringLiteral("My Profile")));
    // Until _load has finished there is no profile to show, so the page ends after this line.
    if (!_loaded) {
        auto* loading = WebKit::center(QStringLiteral("Loading\u2026"));
        loading->setObjectName(QStringLiteral("profileLoading"));
        _column->addWidget(loading);
        return;
    }
    _column->addWidget(_header());
    // The tabs are left out while editing because the edit form holds all its fields on one page.
    // _tab is kept, so Save and Cancel return to the tab the user left.
    if (!_editing)
        _column->addWidget(
            webTabs({QStringLiteral("Personal Info"), QStringLiteral("Employment"),
                     QStringLiteral("Emergency & Next of Kin"), QStringLiteral("Security")},
                    _tab, [this](int index) {
                        _tab = index;
                        _rebuild();
                    }));
    _column->addWidget(webCard(_body()));
    // Takes up spare height, so that a short page stays at the top.
    _column->addStretch(1);
}

QWidget* ProfileScreen::_header() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 16, 16, 16);
    // Only a missing key gives "Signed in"; a key that is present is used as it reads, even when
    // that is empty.
    const QString name = _profile.contains("fullName") ? js(_profile, "fullName") : signedIn;
    auto* avatar = plain(initials(name), QStringLiteral("profileInitials"));
    // The radius of 28 in the style below is half of this side, which turns the square into a
    // circle. Change the two together.
    avatar->setFixedSize(56, 56);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 28px;"
                                         " font-weight: 600; font-size: 18px;")
                              .arg(Theme::primary.name()));
    row->addWidget(avatar);
    auto* who = new QVBoxLayout;
    auto* nameLabel = plain(name, QStringLiteral("profileName"));
    nameLabel->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    who->addWidget(nameLabel);
    auto* email = greyLabel(js(_profile, "email"));
    email->setObjectName(QStringLiteral("profileEmail"));
    who->addWidget(email);
    auto* badges = new QHBoxLayout;
    // _v turns a missing role into the dash before roleWord sees it.
    auto* roleBadge = webBadge(roleWord(_v("role")), Theme::blue);
    roleBadge->setObjectName(QStringLiteral("profileRoleBadge"));
    badges->addWidget(roleBadge);
    // Only the JSON value false counts as inactive. Null, or a value of another type, shows the
    // Active badge.
    const bool inactive = jv(_profile, "isActive") == Json(false);
    auto* active = webBadge(inactive ? QStringLiteral("Inactive") : QStringLiteral("Active"),
                            inactive ? Theme::red : Theme::green);
    active->setObjectName(QStringLiteral("profileActiveBadge"));
    badges->addWidget(active);
    // A person without a code gets no badge here, although the Employment tab shows a dash for it.
    if (!js(_profile, "employeeCode").isEmpty()) {
        auto* code = webBadge(js(_profile, "employeeCode"), Theme::grey);
        code->setObjectName(QStringLiteral("profileCodeBadge"));
        badges->addWidget(code);
    }
    badges->addStretch(1);
    who->addLayout(badges);
    row->addLayout(who, 1);
    // A profile made from the token cannot be edited, so no button is offered for it.
    if (!_editing && !_fromToken) {
        auto* edit = WebKit::btn(QStringLiteral("Edit"), [this] { _startEdit(); },
                                 {.icon = QStringLiteral("document-edit")});
        edit->setObjectName(QStringLiteral("profileEdit"));
        row->addWidget(edit, 0, Qt::AlignTop);
    }
    return webCard(box);
}

// Editing comes before the tab. The 3 is the position of "Security" in the list _rebuild passes to
// webTabs; a tab added or moved there changes the numbers here and in _viewBody.
QWidget* ProfileScreen::_body() {
    if (_editing)
        return _editBody();
    if (_tab == 3)
        return _securityBody();
    return _viewBody();
}

// Builds the read-only tabs: 0 is personal, 1 is employment, and any other number falls to the
// contacts. Tab 3 does not get here because _body takes it first.
QWidget* ProfileScreen::_viewBody() {
    // The value is passed apart from the key so that it can be reworded, as the role is, while the
    // label keeps a name made from the key: "phone" gives "kv_phone".
    const auto kv = [this](const QString& label, const QString& value, const char* key) {
        auto* item = new QWidget;
        item->setFixedWidth(300);
        auto* column = new QVBoxLayout(item);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(greyLabel(label + QStringLiteral(":")));
        column->addWidget(plain(value, QStringLiteral("kv_") + QLatin1String(key)));
        return item;
    };
    // The usual case, where the stored text is shown unchanged or as a dash.
    const auto field = [&](const QString& label, const char* key) {
        return kv(label, _v(key), key);
    };
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    if (_tab == 0) {
        Flow flow;
        flow.add(field(QStringLiteral("Full Name"), "fullName"));
        flow.add(field(QStringLiteral("Email"), "email"));
        flow.add(field(QStringLiteral("Phone"), "phone"));
        flow.add(field(QStringLiteral("Date of Birth"), "dateOfBirth"));
        flow.add(field(QStringLiteral("Gender"), "gender"));
        flow.add(field(QStringLiteral("National ID"), "nationalId"));
        flow.add(field(QStringLiteral("Address"), "address"));
        column->addWidget(flow.widget());
    } else if (_tab == 1) {
        Flow flow;
        flow.add(field(QStringLiteral("Employee Code"), "employeeCode"));
        flow.add(kv(QStringLiteral("Role"), roleWord(_v("role")), "role"));
        flow.add(field(QStringLiteral("Site"), "siteName"));
        flow.add(field(QStringLiteral("Department"), "department"));
        flow.add(field(QStringLiteral("Specialization"), "specialization"));
        flow.add(field(QStringLiteral("License Number"), "licenseNumber"));
        flow.add(field(QStringLiteral("Date Joined"), "dateJoined"));
        flow.add(field(QStringLiteral("Contract Type"), "contractType"));
        flow.add(field(QStringLiteral("Shift Pattern"), "shiftPattern"));
        flow.add(field(QStringLiteral("Qualifications"), "qualifications"));
        column->addWidget(flow.widget());
        column->addWidget(divider());
        column->addWidget(sectionHeading(QStringLiteral("Bank Details")));
        // A second Flow starts again at row 0, column 0, so the bank fields line up under their
        // own heading whatever the count above.
        Flow bank;
        bank.add(field(QStringLiteral("Bank Name"), "bankName"));
        bank.add(field(QStringLiteral("Account Number"), "bankAccountNumber"));
        column->addWidget(bank.widget());
    } else {
        // The style names the frame by its id, so the background and rounded corners apply to the
        // frame and are not repeated on the labels inside it.
        const auto tinted = [](QWidget* inner, const char* colour) {
            auto* frame = new QFrame;
            frame->setStyleSheet(
                QStringLiteral("QFrame#tint { background: %1; border-radius: 8px; }")
                    .arg(QLatin1String(colour)));
            frame->setObjectName(QStringLiteral("tint"));
            auto* layout = new QVBoxLayout(frame);
            layout->addWidget(inner);
            return frame;
        };
        column->addWidget(sectionHeading(QStringLiteral("Emergency Contact")));
        Flow emergency;
        emergency.add(field(QStringLiteral("Name"), "emergencyContactName"));
        emergency.add(field(QStringLiteral("Phone"), "emergencyContactPhone"));
        emergency.add(field(QStringLiteral("Relationship"), "emergencyContactRelationship"));
        column->addWidget(tinted(emergency.widget(), "#FEF2F2"));
        column->addWidget(sectionHeading(QStringLiteral("Next of Kin")));
        Flow kin;
        kin.add(field(QStringLiteral("Name"), "nextOfKinName"));
        kin.add(field(QStringLiteral("Phone"), "nextOfKinPhone"));
        kin.add(field(QStringLiteral("Relationship"), "nextOfKinRelationship"));
        kin.add(field(QStringLiteral("Address"), "nextOfKinAddress"));
        column->addWidget(tinted(kin.widget(), "#EFF6FF"));
    }
    return box;
}

// The fourth tab: account status and the password form. It needs nothing from the edit state, so
// it also works with a profile made from the token.
QWidget* ProfileScreen::_securityBody() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // The same rule as the badge in _header, so the two agree.
    const bool inactive = jv(_profile, "isActive") == Json(false);
    const auto item = [](const QString& label, const QString& value, const QString& name) {
        auto* widget = new QWidget;
        widget->setFixedWidth(300);
        auto* inner = new QVBoxLayout(widget);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(greyLabel(label + QStringLiteral(":")));
        inner->addWidget(plain(value, name));
        return widget;
    };
    Flow flow;
    flow.add(item(QStringLiteral("Status"),
                  inactive ? QStringLiteral("Inactive") : QStringLiteral("Active"),
                  QStringLiteral("kv_status")));
    // The key is tested first because [] on a Json that is not const would add a missing key to
    // _profile. A profile from the token has no such key and shows the dash.
    flow.add(item(QStringLiteral("Account Created"),
                  _profile.contains("createdAt") ? jd(_profile["createdAt"]) : dash,
                  QStringLiteral("kv_createdAt")));
    column->addWidget(flow.widget());
    column->addWidget(divider());
    column->addWidget(sectionHeading(QStringLiteral("Change Password")));
    auto* form = new QWidget;
    form->setFixedWidth(400);
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    // The input is new on each rebuild but is tied to a member controller, which is how a
    // half-filled form outlives the redraw that shows an error.
    const auto password = [&](TextController& controller, const QString& hint,
                              const QString& name) {
        auto* input = new PasswordField(controller, FieldDecoration{QString(), hint, QString()});
        input->setObjectName(name);
        formColumn->addWidget(input);
    };
    password(_currentPw, QStringLiteral("Current password"), QStringLiteral("currentPassword"));
    password(_newPw, QStringLiteral("New password"), QStringLiteral("newPassword"));
    password(_confirmPw, QStringLiteral("Confirm new password"), QStringLiteral("confirmPassword"));
    // Set by _changePw and cleared by its next success, so the message is still there after a
    // visit to another tab.
    if (_passwordError) {
        auto* error = plain(*_passwordError, QStringLiteral("passwordError"));
        error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::danger.name()));
        formColumn->addWidget(error);
    }
    auto* change =
        WebKit::btn(QStringLiteral("Change Password"), [this] { _changePw(); }, {.primary = true});
    change->setObjectName(QStringLiteral("changePassword"));
    formColumn->addWidget(change, 0, Qt::AlignLeft);
    column->addWidget(form);
    return box;
}

// Shows all editable fields in three groups, whichever tab was open. Inputs write to the
// controllers in _edit, so _startEdit must have filled that map before this runs.
QWidget* ProfileScreen::_editBody() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    const auto field = [this](Flow& flow, const QString& label, const QString& key,
                              bool wide = false, const QString& hint = {}) {
        auto* item = new QWidget;
        // 616 is two items of 300 plus the 16 that Flow puts between columns, so a wide field ends
        // level with the pair above it. A change to either number must be carried over here.
        item->setFixedWidth(wide ? 616 : 300);
        auto* inner = new QVBoxLayout(item);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(4);
        inner->addWidget(greyLabel(label));
        QWidget* input;
        if (key == QStringLiteral("gender")) {
            TextController* gender = _edit.value(key);
            // The choice is passed through the controller like typed text, so _save needs no
            // special case. The empty first entry stands for no choice and is sent as "".
            auto* combo = WebKit::dd(gender->text(),
                                     {{QString(), QStringLiteral("Select gender")},
                                      {QStringLiteral("Male"), QStringLiteral("Male")},
                                      {QStringLiteral("Female"), QStringLiteral("Female")}},
                                     [gender](QString value) { gender->setText(value); });
            input = combo;
        } else {
            TfOptions options;
            options.hint = hint;
            // Dereferences the controller, so the key must be one of editableKeys().
            input = WebKit::tf(*_edit.value(key), options);
        }
        input->setObjectName(QStringLiteral("edit_") + key);
        inner->addWidget(input);
        flow.add(item, wide);
    };
    Flow personal;
    field(personal, QStringLiteral("Full Name"), QStringLiteral("fullName"));
    field(personal, QStringLiteral("Phone"), QStringLiteral("phone"));
    field(personal, QStringLiteral("Date of Birth"), QStringLiteral("dateOfBirth"), false,
          QStringLiteral("YYYY-MM-DD"));
    field(personal, QStringLiteral("Gender"), QStringLiteral("gender"));
    field(personal, QStringLiteral("National ID"), QStringLiteral("nationalId"));
    // Five narrow fields come first, so National ID stands alone in the third row and this wide
    // field starts the fourth.
    field(personal, QStringLiteral("Address"), QStringLiteral("address"), true);
    column->addWidget(personal.widget());
    Flow employment;
    field(employment, QStringLiteral("Department"), QStringLiteral("department"));
    field(employment, QStringLiteral("Specialization"), QStringLiteral("specialization"));
    field(employment, QStringLiteral("License Number"), QStringLiteral("licenseNumber"));
    field(employment, QStringLiteral("Shift Pattern"), QStringLiteral("shiftPattern"));
    // Four narrow fields have filled two rows exactly, so this one starts the third without
    // leaving a gap.
    field(employment, QStringLiteral("Qualifications"), QStringLiteral("qualifications"), true);
    field(employment, QStringLiteral("Bank Name"), QStringLiteral("bankName"));
    field(employment, QStringLiteral("Account Number"), QStringLiteral("bankAccountNumber"));
    column->addWidget(employment.widget());
    Flow kin;
    field(kin, QStringLiteral("Emergency contact name"), QStringLiteral("emergencyContactName"));
    field(kin, QStringLiteral("Emergency contact phone"), QStringLiteral("emergencyContactPhone"));
    field(kin, QStringLiteral("Emergency relationship"),
          QStringLiteral("emergencyContactRelationship"));
    field(kin, QStringLiteral("Next of kin name"), QStringLiteral("nextOfKinName"));
    field(kin, QStringLiteral("Next of kin phone"), QStringLiteral("nextOfKinPhone"));
    field(kin, QStringLiteral("Next of kin relationship"), QStringLiteral("nextOfKinRelationship"));
    field(kin, QStringLiteral("Next of kin address"), QStringLiteral("nextOfKinAddress"), true);
    column->addWidget(kin.widget());

    auto* buttons = new QHBoxLayout;
    auto* save = WebKit::btn(QStringLiteral("Save"), [this] { _save(); }, {.primary = true});
    save->setObjectName(QStringLiteral("profileSave"));
    // Leaving edit mode is enough: _profile was not touched, and the abandoned controllers are
    // replaced by the next _startEdit.
    auto* cancel = WebKit::btn(QStringLiteral("Cancel"), [this] {
        _editing = false;
        _rebuild();
    });
    cancel->setObjectName(QStringLiteral("profileCancel"));
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return box;
}
