/*
 * Draws a clinic's staff management page and runs the account actions started from it. The page is
 * redrawn as a whole from the screen's own data: _load fetches accounts, sites and visiting
 * doctors, the site filter and _say change what is held, and rebuild throws away the old widgets
 * and makes new ones. The directory's rows come from _row, called by RowWindow as the user
 * scrolls. Account actions are coroutines that send their request through _try, which turns a
 * failure into the page's message. The screen may be closed while a coroutine waits, so a QPointer
 * to it is tested before its members are touched again.
 */
#include "screens/staff/staff_screen.h"

#include "api/desktop_api.h"
#include "kit/roles.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/staff/staff_ui.h"
#include "screens/staff_tools/staff_comms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

namespace {

// In a directory row kGreen and kRed tell an active account from an inactive one, and kAmber and
// kGrey a supervisor from an ordinary one. kGrey also colours the spare button that is made only
// to be measured.
const QColor kGreen(0x16, 0xA3, 0x4A);
const QColor kRed(0xDC, 0x26, 0x26);
const QColor kBlue(0x25, 0x63, 0xEB);
const QColor kAmber(0xD9, 0x77, 0x06);
const QColor kGrey(0x94, 0xA3, 0xB8);
const QColor kSlate(0x47, 0x55, 0x69);
const QColor kIndigo(0x4F, 0x46, 0xE5);
const QColor kOrange(0xEA, 0x58, 0x0C);

QString idOf(const Json& r) {
    return jsonText(jv(r, "id"));
}

// Builds the address of one account, with an optional part below it: id 42 with the tail "/role"
// gives /api/admin/users/42/role. The id goes through pathSegment and the tail is added as it
// stands, so an id inside a tail needs its own pathSegment, as flipGrant does.
QString path(const Json& user, const QString& tail = {}) {
    return QStringLiteral("/api/admin/users/") + pathSegment(idOf(user)) + tail;
}

QLineEdit* lineEdit(const QString& name, const QString& text = {}, const QString& hint = {}) {
    auto* e = new QLineEdit(text);
    e->setObjectName(name);
    e->setPlaceholderText(hint);
    return e;
}

// Options are pairs of value and label. The value is kept as the item's data, so callers read the
// choice with currentData() and not from the shown text.
QComboBox* combo(const QString& name, const QList<QPair<QString, QString>>& options,
                 const QString& current) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    for (const auto& [value, label] : options)
        box->addItem(label, value);
    // findData gives -1 for a value that is not among the options, and the box then shows no
    // choice. Callers therefore see to it that the current value is listed, as _changeRole does by
    // adding the present role.
    box->setCurrentIndex(box->findData(current));
    return box;
}

QWidget* labelled(const QString& label, QWidget* field) {
    return sui::column(
        {sui::text(label, QStringLiteral("font-size:13px;font-weight:500;")), field});
}

// Password inputs whose text is sent exactly as typed.
struct Secret {
    // Must stay declared before field: members are initialised in the order of their declaration,
    // and the field is built from this controller. The dialog functions hold the Secret in a
    // shared_ptr and read the text from here, so it can be read after the dialog and its field are
    // gone.
    TextController text;
    PasswordField* field;
    Secret(const QString& label, const QString& name)
        : field(new PasswordField(text, FieldDecoration{label})) {
        field->input()->setObjectName(name);
    }
};

// The directory's rows, made only for the part of the list in view (and a margin around it),
// so a clinic of thousands of accounts opens as fast as a small one.
class RowWindow : public QWidget {
public:
    // Must hold the tallest row that _row makes: its 40-pixel avatar with margins of 10 above and
    // below takes 60 of these 64. Row positions and the range in view are both worked out from
    // this number, so rows cannot differ in height.
    static constexpr int rowHeight = 64;
    // Counted in rows, not pixels: up to 12 extra rows are kept ready above and below the view, so
    // a short scroll shows rows that already exist.
    static constexpr int margin = 12;

    // Takes the number of rows and a function that makes row i on demand. The full height is fixed
    // at once, for example 1000 rows at 64 pixels is 64000, so the scroll bar has its true range
    // although hardly any row exists yet.
    RowWindow(QScrollArea* scroll, int count, std::function<QWidget*(int)> make)
        : _scroll(scroll), _count(count), _make(std::move(make)) {
        setObjectName(QStringLiteral("staffRows"));
        setFixedHeight(count * rowHeight);
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refill(); });
        // While the constructor runs, this widget is not yet in the page and has no place in it.
        // The queued call comes once control is back in the event loop, and it is dropped if the
        // widget has been destroyed by then.
        QMetaObject::invokeMethod(
            this, [this] { refill(); }, Qt::QueuedConnection);
    }

    // Brings the set of living rows in line with the scroll position: rows outside the wanted
    // range are dropped, missing ones are made, and the others are left alone. It can be called at
    // any time and as often as needed; a second call at the same position changes nothing.
    void refill() {
        // A directory drawn over by a rebuild is out of the page: nothing to fill.
        if (!_scroll || !_scroll->widget() || !_scroll->widget()->isAncestorOf(this))
            return;
        // The position is measured within the scrolled content, so it does not change with
        // scrolling. Subtracting it from the scroll bar's value turns page coordinates into list
        // coordinates. mapTo needs the target to be an ancestor, which the test above makes sure
        // of.
        const int top = mapTo(_scroll->widget(), QPoint(0, 0)).y();
        const int from = _scroll->verticalScrollBar()->value() - top;
        const int to = from + _scroll->viewport()->height();
        // With the scroll bar at 6400, the list starting at 300 and a view 640 high, from is 6100
        // and to is 6740. Divided by 64 these are rows 95 and 105, and the margin widens that to
        // 83 through 117, so 35 rows exist. While the list starts below the top of the view, from
        // is negative and max holds first at 0; min keeps last within the list.
        const int first = std::max(0, from / rowHeight - margin);
        const int last = std::min(_count - 1, to / rowHeight + margin);
        for (auto it = _rows.begin(); it != _rows.end();) {
            if (it->first < first || it->first > last) {
                // The row leaves the view at once, but its destruction waits for the event loop,
                // so a row is not destroyed in the middle of handling one of its own events. erase
                // gives the next valid iterator, which is why the loop header does not advance it.
                it->second->hide();
                it->second->setParent(nullptr);
                it->second->deleteLater();
                it = _rows.erase(it);
            } else {
                ++it;
            }
        }
        for (int i = first; i <= last; ++i) {
            if (_rows.count(i))
                continue;
            QWidget* row = _make(i);
            // A row gets no layout from this widget, so parent, place and size are set by hand. A
            // child added to a parent that is already visible stays hidden until show() is called.
            row->setParent(this);
            row->setGeometry(0, i * rowHeight, width(), rowHeight);
            row->show();
            _rows[i] = row;
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Rows that already exist were placed with the old width, and no layout would stretch
        // them. The refill afterwards covers the case where more of the list has come into view.
        for (auto& [i, row] : _rows)
            row->setGeometry(0, i * rowHeight, width(), rowHeight);
        refill();
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        refill();
    }

private:
    QPointer<QScrollArea> _scroll;
    int _count;
    std::function<QWidget*(int)> _make;
    std::map<int, QWidget*> _rows;
};

} // namespace

StaffScreen::StaffScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("StaffScreen"));
    // scrollPage supplies both _body and _scroll, and rebuild uses both, so it has to run first.
    // The first rebuild draws an empty page, and _load fills it later; its task is not awaited,
    // because a constructor cannot wait.
    _body = sui::scrollPage(this, 20, &_scroll);
    rebuild();
    _load();
}

const QStringList& StaffScreen::newAccountRoles() {
    // Every role of a clinic that the service grants; the platform's and the network
    // practitioner's are not given here.
    static const QStringList roles = {"RECEPTION",
                                      "NURSE",
                                      "MIDWIFE",
                                      "DOCTOR",
                                      "DENTIST",
                                      "CONSULTANT",
                                      "MEDICAL_DIRECTOR",
                                      "THERAPIST",
                                      "ANAESTHESIOLOGIST",
                                      "RADIOLOGIST",
                                      "IMAGING",
                                      "THEATRE_ASSISTANT",
                                      "PLASTICS_ASSISTANT",
                                      "LAB_TECHNICIAN",
                                      "PHARMACIST",
                                      "PHARMACY_ADMIN",
                                      "CASHIER",
                                      "CASHIER_EXTRA",
                                      "ACCOUNTANT",
                                      "RECORDS_OFFICER",
                                      "KITCHEN_STAFF",
                                      "SECURITY",
                                      "GUEST",
                                      "SITE_ADMIN",
                                      "ORG_ADMIN",
                                      "INSTITUTIONAL_OWNER"};
    return roles;
}

// Gives the roles the caller may hand out, in the order of newAccountRoles, which is also the
// order in the drop-downs. _add and _changeRole both take their choices from here.
QStringList StaffScreen::grantableRoles(const std::optional<QString>& callerRole) {
    // The service refuses a role ranked above the caller's own.
    static const QStringList ranked = {"SITE_ADMIN", "ORG_ADMIN", "INSTITUTIONAL_OWNER"};
    // indexOf gives -1 for a role outside the list, so ordinary roles have rank 0, SITE_ADMIN 1,
    // ORG_ADMIN 2 and INSTITUTIONAL_OWNER 3. A SITE_ADMIN is thus offered the ordinary roles and
    // SITE_ADMIN, but not ORG_ADMIN. A caller without a known role counts as 0 and, unless
    // isPlatformRole accepts it, gets the ordinary roles only.
    const auto rank = [](const QString& role) { return int(ranked.indexOf(role)) + 1; };
    const bool platform = isPlatformRole(callerRole);
    const int own = callerRole ? rank(*callerRole) : 0;
    QStringList out;
    for (const QString& r : newAccountRoles())
        if (platform || rank(r) <= own)
            out << r;
    return out;
}

// Accounts with one of these roles get the Specialty button in their row. SITE_ADMIN must stay out
// of this list: its row uses the same slot for Managed Sites, and _row gives that button
// precedence.
const QStringList& StaffScreen::specialtyRoles() {
    static const QStringList roles = {"DOCTOR",
                                      "DENTIST",
                                      "CONSULTANT",
                                      "THERAPIST",
                                      "ANAESTHESIOLOGIST",
                                      "RADIOLOGIST",
                                      "IMAGING",
                                      "MIDWIFE",
                                      "NURSE",
                                      "MEDICAL_DIRECTOR",
                                      "LAB_TECHNICIAN",
                                      "PHARMACIST",
                                      "THEATRE_ASSISTANT",
                                      "PLASTICS_ASSISTANT"};
    return roles;
}

// The first colour of the pair is the badge's background, the second its text. Roles without an
// entry, such as GUEST or RADIOLOGIST, get the neutral pair at the end.
QPair<QColor, QColor> StaffScreen::roleColors(const QString& role) {
    static const QMap<QString, QPair<QColor, QColor>> table = {
        {"INSTITUTIONAL_OWNER", {QColor(0xF3, 0xE8, 0xFF), QColor(0x6B, 0x21, 0xA8)}},
        {"ORG_ADMIN", {QColor(0xF3, 0xE8, 0xFF), QColor(0x6B, 0x21, 0xA8)}},
        {"SITE_ADMIN", {QColor(0xDB, 0xEA, 0xFE), QColor(0x1E, 0x40, 0xAF)}},
        {"MEDICAL_DIRECTOR", {QColor(0xCC, 0xFB, 0xF1), QColor(0x11, 0x5E, 0x59)}},
        {"DOCTOR", {QColor(0xDC, 0xFC, 0xE7), QColor(0x16, 0x65, 0x34)}},
        {"DENTIST", {QColor(0xDC, 0xFC, 0xE7), QColor(0x16, 0x65, 0x34)}},
        {"CONSULTANT", {QColor(0xCF, 0xFA, 0xFE), QColor(0x15, 0x5E, 0x75)}},
        {"THERAPIST", {QColor(0xEC, 0xFC, 0xCB), QColor(0x3F, 0x62, 0x12)}},
        {"NURSE", {QColor(0xE0, 0xF2, 0xFE), QColor(0x07, 0x59, 0x85)}},
        {"MIDWIFE", {QColor(0xFC, 0xE7, 0xF3), QColor(0x9D, 0x17, 0x4D)}},
        {"LAB_TECHNICIAN", {QColor(0xFE, 0xF3, 0xC7), QColor(0x92, 0x40, 0x0E)}},
        {"PHARMACIST", {QColor(0xFF, 0xED, 0xD5), QColor(0x9A, 0x34, 0x12)}},
        {"CASHIER", {QColor(0xFE, 0xF9, 0xC3), QColor(0x85, 0x4D, 0x0E)}},
        {"ACCOUNTANT", {QColor(0xFE, 0xF9, 0xC3), QColor(0x85, 0x4D, 0x0E)}},
        {"RECEPTION", {QColor(0xE0, 0xE7, 0xFF), QColor(0x37, 0x30, 0xA3)}}};
    return table.value(role, {QColor(0xF1, 0xF5, 0xF9), QColor(0x0F, 0x17, 0x2A)});
}

// Takes the first letter of at most the first two words, in lower case: "Jane Mary Smith" gives
// "jm" and a single name gives one letter. An empty or blank name gives an empty text, so the
// avatar is a plain disc.
QString StaffScreen::initials(const QString& fullName) {
    const QStringList parts =
        fullName.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QString out;
    for (int i = 0; i < parts.size() && i < 2; ++i)
        out += parts[i].left(1);
    return out.toLower();
}

// Only 1 takes the singular: "1 staff member", but "0 staff members".
QString StaffScreen::countLine(int count) {
    return QString::number(count) + QStringLiteral(" staff member") +
           (count == 1 ? QString() : QStringLiteral("s"));
}

// Shows a message by redrawing the whole page, so widgets of the page, directory rows included,
// are replaced by this call. Do not keep pointers to them across it. The text stays until another
// message or the next successful load of the staff list.
void StaffScreen::_say(const QString& text) {
    message = text;
    rebuild();
}

// Runs one request and shows its failure text on the page. Callers go on only when the result is
// true, and test their own QPointer as well, since the screen can be gone by the time the result
// arrives.
QCoro::Task<bool> StaffScreen::_try(Action action) {
    QPointer<StaffScreen> self(this);
    auto pending = attempt(this, std::move(action), [self](QString text) {
        if (self)
            self->_say(text);
    });
    co_return co_await std::move(pending);
}

// Fetches in three steps and keeps them apart, so that one failing does not stop the next. Only
// the staff list reports its failure; sites and visiting doctors silently keep their earlier
// contents. Actions call this after a change to show the service's state rather than a guess at
// it.
QCoro::Task<> StaffScreen::_load() {
    QPointer<StaffScreen> self(this);
    Action staffLoad = [this, self]() -> QCoro::Task<> {
        Json reply = co_await api.listStaff();
        if (!self)
            co_return;
        staff = rows(reply);
        // A fresh list clears the old message, so a text that is to remain after a reload must be
        // set once _load has finished, as _add does.
        message.reset();
        // Shows the accounts without waiting for the other two requests. On the first load their
        // sites read "Unassigned" until the last rebuild of this function, when the names are
        // known.
        rebuild();
    };
    co_await _try(std::move(staffLoad));
    if (!self)
        co_return;
    try {
        Json reply = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(reply);
    } catch (...) {
        // the drop-down and the site names keep what they showed
    }
    if (!self)
        co_return;
    try {
        Json reply = co_await api.getList(QStringLiteral("/api/visiting-doctors"));
        if (!self)
            co_return;
        visiting = rows(reply);
    } catch (...) {
    }
    if (self)
        rebuild();
}

// Falls back to "Unassigned" both for an account without a site and for a site that is not in the
// loaded list. A null reference is kept from matching anything.
QString StaffScreen::_siteName(const Json& siteRef) const {
    for (const Json& s : sites)
        if (!siteRef.is_null() && jv(s, "id") == siteRef)
            return js(s, "name");
    return QStringLiteral("Unassigned");
}

// Accounts whose siteId is not a string are listed only under "all", since no single site can
// claim them. The visiting doctors' panel does not go through this filter.
JsonList StaffScreen::_shown() const {
    if (siteFilter == QLatin1String("all"))
        return staff;
    JsonList out;
    for (const Json& u : staff)
        if (jv(u, "siteId").is_string() && js(u, "siteId") == siteFilter)
            out << u;
    return out;
}

QLabel* StaffScreen::_badge(const QString& text, const QColor& bg, const QColor& fg) {
    return sui::pill(text, bg, fg, QStringLiteral("roleBadge"));
}

// Leaves the button with a minimum width and height that _row relies on: its empty slots copy
// them, and it compares widths to line up the columns. The size hint is therefore read only after
// the label and icon are in place.
QPushButton* StaffScreen::_btn(const QString& label, const QString& icon, const QColor& color,
                               std::function<void()> action, const QString& name) {
    auto* b = sui::outlined(label, color, std::move(action), name, icon);
    b->setFixedHeight(30); // the rows have one height, so the list can draw only what shows
    // A squeezed row takes its room from the name column, never from a button's words.
    b->setMinimumWidth(b->sizeHint().width());
    return b;
}

// Makes one line of the directory. RowWindow calls it whenever the row comes near the view and
// destroys the result when it leaves, so a row must keep no state of its own. It relies on the
// slot flags that rebuild works out beforehand.
QWidget* StaffScreen::_row(const Json& user) {
    QPointer<StaffScreen> self(this);
    auto* w = new QFrame;
    w->setObjectName(QStringLiteral("staffRow_") + js(user, "email"));
    w->setStyleSheet(
        QStringLiteral("QFrame#%1{border-top:1px solid #E2E8F0;}").arg(w->objectName()));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(16, 10, 16, 10);
    auto* avatar = sui::text(initials(js(user, "fullName")),
                             QStringLiteral("background:#E0E7FF;color:#4338CA;border-radius:20px;"
                                            "font-weight:600;"),
                             QStringLiteral("avatar"));
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    h->addWidget(avatar);
    const QString role = js(user, "role");
    const auto colors = roleColors(role);
    // The name with the role after it, the e-mail and site under them.
    auto* name = sui::bold(js(user, "fullName").trimmed(), 14, 600, QStringLiteral("staffName"));
    name->setWordWrap(false);
    name->setMinimumWidth(60); // gives way before the role does
    name->setToolTip(name->text());
    auto* badge = _badge(roleLabel(role), colors.first, colors.second);
    badge->setWordWrap(false);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* title = new QWidget;
    auto* titleLine = new QHBoxLayout(title);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(6);
    titleLine->addWidget(name);
    titleLine->addWidget(badge);
    titleLine->addStretch(1);
    // A long role beside a long name squeezes the name, never the buttons' columns.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* sub = sui::grey(js(user, "email") + QStringLiteral(" • ") + _siteName(jv(user, "siteId")),
                          12, QStringLiteral("staffSub"));
    sub->setWordWrap(false);
    // The e-mail gives way when the row is narrow (the full text is the tip).
    sub->setMinimumWidth(80);
    sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sub->setToolTip(sub->text());
    h->addWidget(sui::column({title, sub}, 2), 1);

    // Only a literal true counts. A missing or null flag reads as inactive or not a supervisor,
    // and _toggle and _supervisor use the same test, so the button shows the state that a click
    // will reverse.
    const bool active = jv(user, "isActive") == Json(true);
    const bool supervisor = jv(user, "isSupervisor") == Json(true);
    // Turns one of the account actions into a click handler. The account is copied, so the action
    // works with the data the row was drawn from even after the list is reloaded or the row
    // destroyed. QPointer has no ->* operator, hence the data() call.
    auto act = [self, user](QCoro::Task<> (StaffScreen::*fn)(Json)) {
        return [self, user, fn] {
            if (self)
                (self.data()->*fn)(user);
        };
    };
    auto* actions = new QWidget;
    auto* flow = new QHBoxLayout(actions);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(6);
    // Every row has the same slots, so each button stands under the same one in the row
    // above; a button the row does not offer leaves its slot empty.
    auto slot = [flow](QPushButton* button, bool offered) {
        if (offered) {
            flow->addWidget(button);
            return;
        }
        auto* gap = new QWidget;
        gap->setFixedSize(button->minimumWidth(), button->minimumHeight());
        delete button;
        flow->addWidget(gap);
    };
    auto* toggle = _btn(active ? QStringLiteral("Active") : QStringLiteral("Inactive"),
                        QStringLiteral("system-shutdown"), active ? kGreen : kRed,
                        act(&StaffScreen::_toggle), QStringLiteral("staffToggle"));
    {
        // As wide in both states.
        std::unique_ptr<QPushButton> other(
            _btn(active ? QStringLiteral("Inactive") : QStringLiteral("Active"),
                 QStringLiteral("system-shutdown"), kGrey, {}, {}));
        toggle->setMinimumWidth(std::max(toggle->minimumWidth(), other->minimumWidth()));
    }
    flow->addWidget(toggle);
    // Accounts with a platform role or the owner's role are not offered a change of role; the slot
    // stays empty to keep the columns in line.
    slot(_btn(QStringLiteral("Role"), QStringLiteral("document-edit"), kBlue,
              act(&StaffScreen::_changeRole), QStringLiteral("staffRole")),
         role != QLatin1String("PLATFORM_SUPER_ADMIN") &&
             role != QLatin1String("PLATFORM_SUPPORT_ADMIN") &&
             role != QLatin1String("INSTITUTIONAL_OWNER"));
    flow->addWidget(_btn(QStringLiteral("Supervisor"), QStringLiteral("security-high"),
                         supervisor ? kAmber : kGrey, act(&StaffScreen::_supervisor),
                         QStringLiteral("staffSupervisor")));
    // A role has a specialty or managed sites, never both: one slot, as wide as the wider
    // of the two that the rows show.
    if (_specialtySlot || _managedSitesSlot) {
        auto* specialty = _btn(QStringLiteral("Specialty"), QStringLiteral("document-edit"), kSlate,
                               act(&StaffScreen::_specialty), QStringLiteral("staffSpecialty"));
        auto* managed = _btn(QStringLiteral("Managed Sites"), QStringLiteral("go-home"), kIndigo,
                             act(&StaffScreen::_managedSites), QStringLiteral("staffManagedSites"));
        // Both buttons are made even though at most one is used, because the width must be the
        // same in every row. If the list holds a DOCTOR and a SITE_ADMIN, the wider button sets
        // the width, and a CASHIER's row leaves a gap of that size.
        const int width = std::max(_specialtySlot ? specialty->minimumWidth() : 0,
                                   _managedSitesSlot ? managed->minimumWidth() : 0);
        for (QPushButton* b : {specialty, managed})
            b->setMinimumWidth(width);
        const bool hasSpecialty = specialtyRoles().contains(role);
        const bool manages = role == QLatin1String("SITE_ADMIN");
        // slot disposes of the button passed to it, and the delete below of the other one, so
        // neither is left without an owner whatever the role is.
        slot(manages ? managed : specialty, hasSpecialty || manages);
        delete (manages ? specialty : managed);
    }
    flow->addWidget(_btn(QStringLiteral("Reset password"), QStringLiteral("dialog-password"),
                         kSlate, act(&StaffScreen::_reset), QStringLiteral("staffReset")));
    flow->addWidget(_btn(QStringLiteral("Delete"), QStringLiteral("edit-delete"), kRed,
                         act(&StaffScreen::_delete), QStringLiteral("staffDelete")));
    h->addWidget(actions, 0);
    return w;
}

// Draws the page again from the current members; it sends no request. Anything typed or chosen
// directly in the page's widgets is lost unless it is held in a member, as siteFilter is.
void StaffScreen::rebuild() {
    sui::clear(_body);
    QPointer<StaffScreen> self(this);
    auto* bar = messageBar(message);
    bar->setObjectName(QStringLiteral("staffMessage"));
    _body->addWidget(bar);

    Options siteOptions = {{QStringLiteral("all"), QStringLiteral("All Sites")}};
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* filter = WebKit::dd(siteFilter, siteOptions, [self](QString v) {
        if (!self)
            return;
        // An empty choice falls back to "all", the value that _shown treats as no filter.
        self->siteFilter = v.isEmpty() ? QStringLiteral("all") : v;
        self->rebuild();
    });
    filter->setObjectName(QStringLiteral("siteFilter"));
    filter->setFixedWidth(260);
    QList<QWidget*> actions;
    actions << sui::link(
        QStringLiteral("Staff Comms"), kBlue,
        [self] {
            if (self)
                showStaffComms(self, self->api);
        },
        QStringLiteral("staffComms"));
    actions << sui::link(
        QStringLiteral("Change my password"), kBlue,
        [self] {
            if (self)
                self->_mine();
        },
        QStringLiteral("changeMyPassword"));
    // Called on every redraw because the previous buttons went away with the old page; the
    // function must hand out new widgets each time.
    if (headerActions)
        actions << headerActions();
    // Inserted at index 0, which puts the header above the message bar that was added earlier.
    _body->insertWidget(0, pageHeader(QStringLiteral("Staff Management"), std::nullopt, actions));
    auto* header = new QHBoxLayout;
    header->addWidget(sui::text(QStringLiteral("Filter by Site:")));
    header->addWidget(filter);
    header->addStretch();
    _body->addLayout(header);
    _body->addSpacing(16);

    const JsonList shown = _shown();
    // The slots of the row buttons that only some roles have.
    _specialtySlot = _managedSitesSlot = false;
    // Looks at the whole filtered list and not just the rows in view, so the columns keep their
    // places during scrolling. It must finish before any row is made, as _row reads both flags. In
    // a list of cashiers alone both stay false and the slot is left out altogether.
    for (const Json& u : shown) {
        _specialtySlot = _specialtySlot || specialtyRoles().contains(js(u, "role"));
        _managedSitesSlot = _managedSitesSlot || js(u, "role") == QLatin1String("SITE_ADMIN");
    }
    auto* card = new QWidget;
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    auto* head =
        sui::column({sui::bold(QStringLiteral("Staff Directory"), 18, 700),
                     sui::grey(countLine(int(shown.size())), 13, QStringLiteral("staffCount"))});
    head->setStyleSheet(QStringLiteral("background:#F8FAFC;"));
    head->layout()->setContentsMargins(16, 12, 16, 12);
    cv->addWidget(head);
    if (!shown.isEmpty()) {
        QPointer<StaffScreen> screen(this);
        // The row maker holds its own copy of the filtered list, so its indices fit the count
        // given here even after staff has been replaced. Should the screen be gone, it returns an
        // empty widget, because refill uses the result without testing for null.
        cv->addWidget(new RowWindow(_scroll, int(shown.size()), [screen, shown](int i) {
            return screen ? screen->_row(shown[i]) : new QWidget;
        }));
    }
    // A plain bordered card: a shadow effect would paint the whole, very tall list at once.
    _body->addWidget(
        sui::box(card, Qt::white, QColor(0xE2, 0xE8, 0xF0), 0, QStringLiteral("staffDirectory")));
    _body->addSpacing(24);

    auto* vcard = new QWidget;
    auto* vv = new QVBoxLayout(vcard);
    auto* vhead = new QHBoxLayout;
    vhead->addWidget(
        sui::column(
            {sui::bold(QStringLiteral("Visiting Doctors"), 16, 700),
             sui::grey(plural(visiting.size(), QStringLiteral("registered visiting doctor")) +
                           QStringLiteral(" — they appear in visit assignment dropdowns"),
                       12, QStringLiteral("visitingCount"))}),
        1);
    vhead->addWidget(sui::filled(
        QStringLiteral("+ Register Visiting Doctor"), kOrange,
        [self] {
            if (self)
                self->_addVisiting();
        },
        QStringLiteral("registerVisiting")));
    vv->addLayout(vhead);
    vv->addWidget(sui::divider());
    if (visiting.isEmpty()) {
        auto* none = sui::text(QStringLiteral("No visiting doctors registered yet."),
                               QStringLiteral("color:#B45309;"), QStringLiteral("visitingEmpty"));
        none->setAlignment(Qt::AlignCenter);
        vv->addWidget(none);
    }
    for (const Json& d : visiting)
        vv->addWidget(
            sui::column({sui::bold(js(d, "fullName"), 14, 600, QStringLiteral("visitingName")),
                         sui::grey(js(d, "specialization") + QStringLiteral("  •  ") +
                                       js(d, "visitingDoctorCode"),
                                   12, QStringLiteral("visitingLine"))},
                        2));
    _body->addWidget(sui::box(vcard, QColor(0xFF, 0xFB, 0xEB), QColor(0xFC, 0xD3, 0x4D), 12,
                              QStringLiteral("visitingPanel")));
    _body->addStretch();
}

// ---- Account actions ----

namespace {
// The kit's dialogs over the staff page.
class PageKit : public WebKit {
public:
    // Lends the page and its API to the kit's dialog code. It owns neither of them, so both must
    // outlive it.
    PageKit(QWidget* page, DesktopApi& api) : _page(page), _api(api) {}
    QWidget* kitWidget() override { return _page; }
    DesktopApi& kitApi() override { return _api; }

private:
    QWidget* _page;
    DesktopApi& _api;
};

QString passwordTooShort() {
    return QStringLiteral("The password must have at least %1 characters.").arg(kMinPasswordLength);
}
} // namespace

// Asks for a new account's details and creates it. The checks and the request both run inside the
// dialog's action, so a refusal leaves the dialog open for correction, unlike the simpler dialogs
// below, which check after closing.
QCoro::Task<> StaffScreen::_add() {
    QPointer<StaffScreen> self(this);
    // What was typed lives here, so a refusal keeps all of it.
    struct Form {
        TextController name, email, password;
        // RECEPTION has rank 0, so grantableRoles offers it to every caller and the box can always
        // show this default.
        QString role = QStringLiteral("RECEPTION");
        QString site;
    };
    auto form = std::make_shared<Form>();
    QList<QPair<QString, QString>> roleOptions;
    // The caller's role is read from the present access token, so the choices follow whoever is
    // signed in when the dialog opens.
    for (const QString& r : grantableRoles(roleFromToken(api.accessToken)))
        roleOptions.append({r, roleWord(r)});
    // The site starts on the filtered one, else on the first listed account's.
    QString site = siteFilter != QLatin1String("all") ? siteFilter : QString();
    // The test for an empty site lets the first account with a siteId win; later ones no longer
    // match.
    for (const Json& u : staff)
        if (site.isEmpty() && jv(u, "siteId").is_string())
            site = js(u, "siteId");
    QList<QPair<QString, QString>> siteOptions;
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    // A site that is not among the options cannot be shown in the box, so the first listed one
    // takes its place. If no site is listed at all, the id from the filter or the accounts is
    // kept, and the form still has a site to send.
    if (!site.isEmpty() && std::none_of(siteOptions.begin(), siteOptions.end(),
                                        [&](const auto& o) { return o.first == site; }))
        site = siteOptions.isEmpty() ? site : siteOptions.first().first;
    if (site.isEmpty() && !siteOptions.isEmpty())
        site = siteOptions.first().first;
    form->site = site;
    DialogBuilder build = [form, roleOptions, siteOptions](std::function<void()>) -> QWidget* {
        auto* content = new QWidget;
        auto* v = new QVBoxLayout(content);
        v->setContentsMargins(0, 0, 0, 0);
        auto* name = lineEdit(QStringLiteral("addFullName"));
        bindLineEdit(name, form->name);
        auto* email = lineEdit(QStringLiteral("addEmail"));
        bindLineEdit(email, form->email);
        auto* role = combo(QStringLiteral("addRole"), roleOptions, form->role);
        // activated comes only from the user's choice, not from filling the box in code, so
        // opening the dialog does not overwrite the form. The form holds the value and not the
        // box, which lets the action below run without touching a widget.
        QObject::connect(role, &QComboBox::activated, role,
                         [form, role] { form->role = role->currentData().toString(); });
        auto* siteBox = combo(QStringLiteral("addSite"), siteOptions, form->site);
        QObject::connect(siteBox, &QComboBox::activated, siteBox,
                         [form, siteBox] { form->site = siteBox->currentData().toString(); });
        auto* password = new PasswordField(
            form->password,
            FieldDecoration{QStringLiteral("Starting password (at least %1 characters)")
                                .arg(kMinPasswordLength)});
        password->input()->setObjectName(QStringLiteral("addPassword"));
        v->addWidget(labelled(QStringLiteral("Full name"), name));
        v->addWidget(labelled(QStringLiteral("E-mail (used to sign in)"), email));
        v->addWidget(labelled(QStringLiteral("Role"), role));
        v->addWidget(labelled(QStringLiteral("Site"), siteBox));
        v->addWidget(password);
        return content;
    };
    // Checks the fields from top to bottom and stops at the first failure; the second argument of
    // KitFailure is the object name of the input concerned. Name and e-mail are trimmed, but the
    // password is not, since spaces may be part of it. The screen is tested last, just before its
    // API is needed.
    Action create = [this, self, form]() -> QCoro::Task<> {
        const QString fullName = form->name.text().trimmed();
        const QString mail = form->email.text().trimmed();
        const QString secret = form->password.text();
        if (fullName.isEmpty())
            throw KitFailure(QStringLiteral("Enter the person's full name."),
                             QStringLiteral("addFullName"));
        if (!mail.contains(QLatin1Char('@')))
            throw KitFailure(QStringLiteral("Enter a valid e-mail address."),
                             QStringLiteral("addEmail"));
        if (form->site.isEmpty())
            throw KitFailure(QStringLiteral("This installation has no site to assign the new "
                                            "account to. Reload the list and try again."),
                             QStringLiteral("addSite"));
        if (secret.size() < kMinPasswordLength)
            throw KitFailure(passwordTooShort(), QStringLiteral("addPassword"));
        if (!self)
            throw KitFailure(QStringLiteral("The page was closed."));
        co_await api.createStaff(mail, fullName, secret, form->role, form->site);
    };
    auto kit = std::make_shared<PageKit>(this, api);
    DialogOptions options{.width = 420, .name = QStringLiteral("addUserDialog")};
    const bool created =
        co_await kit->dialog(QStringLiteral("Add a staff member"), std::move(build),
                             QStringLiteral("Add"), std::move(create), std::move(options));
    if (!created || !self)
        co_return;
    // The list comes first: its reload clears the page's message.
    co_await _load();
    if (self)
        _say(QStringLiteral("Account created. The person must change the password at first "
                            "sign-in."));
}

QCoro::Task<> StaffScreen::_toggle(Json user) {
    QPointer<StaffScreen> self(this);
    // An account whose flag is anything but true is switched on, and one that is true is switched
    // off.
    const bool next = jv(user, "isActive") != Json(true);
    const QString id = idOf(user);
    Action change = [this, id, next]() -> QCoro::Task<> { co_await api.updateStaff(id, next); };
    if (!co_await _try(std::move(change)) || !self)
        co_return;
    co_await _load();
}

QCoro::Task<> StaffScreen::_changeRole(Json user) {
    QPointer<StaffScreen> self(this);
    const QString present = jsonText(jv(user, "role"));
    QStringList roles = grantableRoles(roleFromToken(api.accessToken));
    // The present role may be one that the caller cannot grant, such as ORG_ADMIN seen by a
    // SITE_ADMIN. It is added so that the box opens on the truth instead of on no choice.
    if (!roles.contains(present))
        roles << present;
    QList<QPair<QString, QString>> options;
    for (const QString& r : roles)
        options.append({r, roleWord(r)});
    auto* box = combo(QStringLiteral("roleChoice"), options, present);
    box->setFixedWidth(380);
    // The box belongs to the dialog and may have been destroyed with it once the answer arrives,
    // so it is reached through a QPointer. The other dialogs with plain inputs do the same.
    QPointer<QComboBox> choice(box);
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {QStringLiteral("Save"), QStringLiteral("dialogOk"), sui::DialogButton::Filled, kBlue}};
    const int pressed = co_await sui::ask(this, QStringLiteral("roleDialog"),
                                          QStringLiteral("Change role for ") + js(user, "fullName"),
                                          labelled(QStringLiteral("Role"), box), buttons, 400);
    // 1 is the position of Save in the button list, counted from 0. Any other answer leaves the
    // account as it is; changing the order of the buttons would change the meaning of this test.
    if (pressed != 1 || !self || !choice)
        co_return;
    const QString chosen = choice->currentData().toString();
    // Saving the role already held sends nothing.
    if (chosen == present)
        co_return;
    Action change = [this, user, chosen]() -> QCoro::Task<> {
        auto request = api.patchJson(path(user, QStringLiteral("/role")),
                                     Json{{"role", chosen.toStdString()}});
        co_await std::move(request);
    };
    if (!co_await _try(std::move(change)) || !self)
        co_return;
    _say(js(user, "fullName") + QStringLiteral(" is now ") + roleLabel(chosen) +
         QStringLiteral("."));
    co_await _load();
}

QCoro::Task<> StaffScreen::_supervisor(Json user) {
    QPointer<StaffScreen> self(this);
    const bool next = jv(user, "isSupervisor") != Json(true);
    Action change = [this, user, next]() -> QCoro::Task<> {
        auto request =
            api.patchJson(path(user, QStringLiteral("/supervisor")), Json{{"isSupervisor", next}});
        co_await std::move(request);
    };
    if (!co_await _try(std::move(change)) || !self)
        co_return;
    _say((next ? QStringLiteral("Supervisor privileges granted to ")
               : QStringLiteral("Supervisor privileges removed from ")) +
         js(user, "fullName") + QStringLiteral("."));
    co_await _load();
}

QCoro::Task<> StaffScreen::_specialty(Json user) {
    QPointer<StaffScreen> self(this);
    auto* edit = lineEdit(QStringLiteral("specialtyInput"), js(user, "specialization"));
    edit->setFixedWidth(380);
    QPointer<QLineEdit> input(edit);
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {QStringLiteral("Save"), QStringLiteral("dialogOk"), sui::DialogButton::Filled, kBlue}};
    const int pressed =
        co_await sui::ask(this, QStringLiteral("specialtyDialog"),
                          QStringLiteral("Specialty for ") + js(user, "fullName"),
                          labelled(QStringLiteral("Specialty"), edit), buttons, 400);
    if (pressed != 1 || !self || !input)
        co_return;
    const QString text = input->text().trimmed();
    Action change = [this, user, text]() -> QCoro::Task<> {
        // An emptied field is sent as null and not as an empty text, so clearing the specialty is
        // told apart from setting one.
        Json body = {{"specialization", text.isEmpty() ? Json() : Json(text.toStdString())}};
        co_await api.patchJson(path(user), body);
    };
    if (!co_await _try(std::move(change)) || !self)
        co_return;
    co_await _load();
}

namespace {
// The managed-sites dialog's own state: the grants and the error line.
struct Grants {
    // Shared between the dialog and requests still under way, so a reply that comes after the
    // dialog has closed still finds a place to go. The layout belongs to the dialog and is
    // therefore only watched.
    JsonList grants;
    std::optional<QString> error;
    QPointer<QVBoxLayout> list;
};

// One tick of the managed-sites dialog: grant or withdraw at once; a failure stays on show.
QCoro::Task<> flipGrant(StaffScreen* screen, std::shared_ptr<Grants> state, Json user,
                        QString siteId, bool granted,
                        std::shared_ptr<std::function<void()>> redraw) {
    // The arguments are taken by value because the coroutine goes on after the click handler has
    // returned and after a redraw has replaced the tick box. The raw screen pointer is used only
    // up to the first wait; from then on alive answers for it.
    QPointer<StaffScreen> alive(screen);
    try {
        if (granted) {
            co_await screen->api.deleteJson(path(user, QStringLiteral("/site-access/")) +
                                            pathSegment(siteId));
            // The local list is corrected instead of being fetched again, and only after the
            // service has accepted the change.
            state->grants.erase(
                std::remove_if(state->grants.begin(), state->grants.end(),
                               [&](const Json& g) { return js(g, "siteId") == siteId; }),
                state->grants.end());
        } else {
            auto request = screen->api.postJson(path(user, QStringLiteral("/site-access")),
                                                Json{{"siteId", siteId.toStdString()}});
            Json made = co_await std::move(request);
            // The redraw finds a grant by its siteId, so the field is set here whatever the reply
            // contains. A reply that is not an object still yields an entry, shown with a dash for
            // who granted it.
            Json copy = made.is_object() ? made : Json::object();
            copy["siteId"] = siteId.toStdString();
            state->grants.append(copy);
        }
    } catch (...) {
        state->error = failureMessage(std::current_exception());
    }
    // Also runs after a failure: the click has already flipped the tick, and redrawing from the
    // unchanged grants puts it back. The function is empty once the dialog has closed, hence the
    // second test.
    if (alive && *redraw)
        (*redraw)();
}
} // namespace

QCoro::Task<> StaffScreen::_managedSites(Json user) {
    QPointer<StaffScreen> self(this);
    auto state = std::make_shared<Grants>();
    try {
        Json reply = co_await api.getList(path(user, QStringLiteral("/site-access")));
        state->grants = rows(reply);
    } catch (...) {
        // The dialog opens even so, with the error above the sites and no grants but the primary
        // site ticked.
        state->error = failureMessage(std::current_exception());
    }
    if (!self)
        co_return;
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->addWidget(sui::text(QStringLiteral("Choose which sites ") + js(user, "fullName") +
                           QStringLiteral(" can manage users at. Their primary site is always "
                                          "included.")));
    auto* list = new QVBoxLayout;
    v->addLayout(list);
    state->list = list;
    // A copy, so a reload of the page does not change the list under an open dialog.
    const JsonList siteList = sites;
    // The function captures the shared pointer to itself so that it can pass it on to flipGrant
    // for the next redraw. That is a cycle which would keep it alive for good; setting it to null
    // after the dialog breaks the cycle.
    auto draw = std::make_shared<std::function<void()>>();
    *draw = [this, self, state, siteList, user, draw] {
        if (!self || !state->list)
            return;
        sui::clear(state->list);
        if (state->error)
            state->list->addWidget(sui::text(*state->error, QStringLiteral("color:#DC2626;"),
                                             QStringLiteral("managedError")));
        for (const Json& s : siteList) {
            const QString sid = jsonText(jv(s, "id"));
            const bool primary = jv(s, "id") == jv(user, "siteId");
            // Points into the grants list and is good only during this redraw, because flipGrant
            // adds and removes entries. The click handler is therefore given the plain flag
            // granted and not this pointer.
            const Json* grant = nullptr;
            for (const Json& g : state->grants)
                if (js(g, "siteId") == sid && !grant)
                    grant = &g;
            auto* entry = new QWidget;
            entry->setObjectName(QStringLiteral("managedSite_") + sid);
            auto* h = new QHBoxLayout(entry);
            auto* tick = new QCheckBox;
            tick->setObjectName(QStringLiteral("managedTick"));
            tick->setChecked(primary || grant);
            // The account's own site needs no grant and cannot be withdrawn here, so its tick is
            // set and locked. The tint below also looks at primary first, in case a grant exists
            // for the same site.
            tick->setEnabled(!primary);
            h->addWidget(tick);
            auto* col =
                sui::column({sui::bold(js(s, "name"), 14),
                             sui::grey(js(s, "code") + QLatin1Char(' ') +
                                       (primary ? QStringLiteral("(Primary Site)") : QString()))});
            if (grant && !primary)
                col->layout()->addWidget(
                    sui::grey(QStringLiteral("Granted by ") + (js(*grant, "grantedByName").isEmpty()
                                                                   ? QStringLiteral("—")
                                                                   : js(*grant, "grantedByName")),
                              11, QStringLiteral("grantedBy")));
            h->addWidget(col, 1);
            if (primary)
                h->addWidget(
                    sui::pill(QStringLiteral("Primary"), QColor(0xE0, 0xE7, 0xFF), kIndigo));
            const QColor tint = primary ? QColor(0xEE, 0xF2, 0xFF)
                                : grant ? QColor(0xF0, 0xFD, 0xF4)
                                        : QColor(Qt::white);
            state->list->addWidget(sui::box(entry, tint, QColor(0xE2, 0xE8, 0xF0), 6));
            const bool granted = grant != nullptr;
            QObject::connect(tick, &QCheckBox::clicked, tick,
                             [this, self, state, user, sid, granted, draw](bool) {
                                 if (!self)
                                     return;
                                 flipGrant(this, state, user, sid, granted, draw);
                             });
        }
    };
    (*draw)();
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Close"), QStringLiteral("dialogClose")}};
    // The answer is ignored: each tick has already been sent on its own, so closing has nothing
    // left to save or undo.
    co_await sui::ask(this, QStringLiteral("managedSitesDialog"), QStringLiteral("Managed Sites"),
                      content, buttons, 460);
    *draw = nullptr;
}

QCoro::Task<> StaffScreen::_reset(Json user) {
    QPointer<StaffScreen> self(this);
    auto secret = std::make_shared<Secret>(
        QStringLiteral("New password (%1+ characters)").arg(kMinPasswordLength),
        QStringLiteral("resetPassword"));
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {QStringLiteral("Save"), QStringLiteral("dialogOk"), sui::DialogButton::Filled, kBlue}};
    const int pressed = co_await sui::ask(
        this, QStringLiteral("resetDialog"),
        QStringLiteral("New password for ") + js(user, "fullName"), secret->field, buttons, 420);
    if (pressed != 1 || !self)
        co_return;
    const QString password = secret->text.text();
    // The dialog has closed by now, so a password that is too short is reported on the page and no
    // request is sent.
    if (password.size() < kMinPasswordLength) {
        _say(passwordTooShort());
        co_return;
    }
    const QString id = idOf(user);
    Action change = [this, id, password]() -> QCoro::Task<> {
        // The empty optional takes the place where _toggle gives the active state, so this call
        // passes a password and no new state. The directory shows nothing that depends on it, so
        // no reload follows.
        co_await api.updateStaff(id, std::nullopt, password);
    };
    if (!co_await _try(std::move(change)) || !self)
        co_return;
    _say(QStringLiteral("Password changed."));
}

QCoro::Task<> StaffScreen::_delete(Json user) {
    QPointer<StaffScreen> self(this);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->addWidget(sui::text(QStringLiteral("This will remove ") + js(user, "fullName") +
                           QStringLiteral(" from the system. This cannot be undone. Their past "
                                          "records stay on file.")));
    auto* reason = lineEdit(QStringLiteral("deleteReason"));
    v->addWidget(labelled(QStringLiteral("Reason (required)"), reason));
    QPointer<QLineEdit> input(reason);
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {QStringLiteral("Delete"), QStringLiteral("dialogOk"), sui::DialogButton::Filled, kRed}};
    const int pressed = co_await sui::ask(this, QStringLiteral("deleteUserDialog"),
                                          QStringLiteral("Delete user"), content, buttons, 400);
    if (pressed != 1 || !self || !input)
        co_return;
    // Trimmed before the test, so a reason made of spaces counts as none and nothing is deleted.
    const QString why = input->text().trimmed();
    if (why.isEmpty()) {
        _say(QStringLiteral("Give a reason to delete a user."));
        co_return;
    }
    Action remove = [this, user, why]() -> QCoro::Task<> {
        std::optional<Json> body = Json{{"reason", why.toStdString()}};
        // Goes through sendJson with the method named, as the request has to carry the reason in a
        // body; the deleteJson call used for grants is given only an address.
        co_await api.sendJson(QStringLiteral("DELETE"), path(user), true, body);
    };
    if (!co_await _try(std::move(remove)) || !self)
        co_return;
    _say(js(user, "fullName") + QStringLiteral(" has been removed."));
    co_await _load();
}

// ---- Visiting doctors and own password ----

QCoro::Task<> StaffScreen::_addVisiting() {
    QPointer<StaffScreen> self(this);
    QList<QPair<QString, QString>> siteOptions;
    // Takes its choices from the loaded sites and starts on the first of them, whatever the page's
    // filter is.
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    const QString first = siteOptions.isEmpty() ? QString() : siteOptions.first().first;
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->addWidget(sui::grey(QStringLiteral("Add an external/visiting doctor. They appear in the "
                                          "visit doctor assignment list with a VISITING badge."),
                           13));
    auto* firstName = lineEdit(QStringLiteral("visitingFirstName"));
    auto* lastName = lineEdit(QStringLiteral("visitingLastName"));
    auto* specialization = lineEdit(QStringLiteral("visitingSpecialization"));
    auto* siteBox = combo(QStringLiteral("visitingSite"), siteOptions, first);
    v->addWidget(labelled(QStringLiteral("First name"), firstName));
    v->addWidget(labelled(QStringLiteral("Last name"), lastName));
    v->addWidget(labelled(QStringLiteral("Specialization"), specialization));
    v->addWidget(labelled(QStringLiteral("Site"), siteBox));
    QPointer<QLineEdit> f(firstName), l(lastName), s(specialization);
    QPointer<QComboBox> site(siteBox);
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {QStringLiteral("Register"), QStringLiteral("dialogOk"), sui::DialogButton::Filled,
         kOrange}};
    const int pressed =
        co_await sui::ask(this, QStringLiteral("visitingDialog"),
                          QStringLiteral("Register Visiting Doctor"), content, buttons, 420);
    if (pressed != 1 || !self || !f || !l || !s || !site)
        co_return;
    const QString fn = f->text().trimmed(), ln = l->text().trimmed();
    // Only the two names are required. The specialization may stay empty and is then sent as an
    // empty text, where _specialty would send null.
    if (fn.isEmpty() || ln.isEmpty()) {
        _say(QStringLiteral("First and last name are required."));
        co_return;
    }
    // The full name is put together here from the trimmed parts with one space between them, and
    // is sent along with both parts. The text is taken from the inputs now, so the request no
    // longer depends on the dialog.
    Json body = {{"firstName", fn.toStdString()},
                 {"lastName", ln.toStdString()},
                 {"fullName", (fn + QLatin1Char(' ') + ln).toStdString()},
                 {"specialization", s->text().trimmed().toStdString()},
                 {"siteId", site->currentData().toString().toStdString()}};
    Action send = [this, body]() -> QCoro::Task<> {
        co_await api.postJson(QStringLiteral("/api/visiting-doctors"), body);
    };
    if (!co_await _try(std::move(send)) || !self)
        co_return;
    co_await _load();
}

// Changes the password of the signed-in user, and so goes to changePassword and not to an
// account's address. Both texts are sent untrimmed.
QCoro::Task<> StaffScreen::_mine() {
    QPointer<StaffScreen> self(this);
    auto current = std::make_shared<Secret>(QStringLiteral("Current password"),
                                            QStringLiteral("currentPassword"));
    auto next = std::make_shared<Secret>(
        QStringLiteral("New password (%1+ characters)").arg(kMinPasswordLength),
        QStringLiteral("newPassword"));
    auto* content = sui::column({current->field, next->field}, 8);
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {QStringLiteral("Save"), QStringLiteral("dialogOk"), sui::DialogButton::Filled, kBlue}};
    const int pressed =
        co_await sui::ask(this, QStringLiteral("myPasswordDialog"),
                          QStringLiteral("Change my password"), content, buttons, 420);
    if (pressed != 1 || !self)
        co_return;
    const QString was = current->text.text(), now = next->text.text();
    // Only the length of the new password is checked here; the current one is passed on as typed.
    if (now.size() < kMinPasswordLength) {
        _say(QStringLiteral("The new password must have at least %1 characters.")
                 .arg(kMinPasswordLength));
        co_return;
    }
    Action change = [this, was, now]() -> QCoro::Task<> { co_await api.changePassword(was, now); };
    if (!co_await _try(std::move(change)) || !self)
        co_return;
    _say(QStringLiteral("Your password was changed."));
}
