/*
 * Shows the clinic network as main sites with their satellites beneath, and lets staff create,
 * edit, switch on or off and delete sites. The screen draws from one cached list of site records,
 * which is replaced after a successful fetch; rebuild() then clears the page and draws it again
 * from that list, the loading flag and the error text. Edit, toggle and delete start from a site's
 * menu, ask in a dialog, send one change as an Action through _try, and end with _load so that the
 * page shows what the service now holds. Since the screen can be destroyed while a coroutine
 * waits, a QPointer taken at the start tells the code after a wait whether the members may still
 * be touched.
 */
#include "screens/staff/sites_screen.h"

#include "api/desktop_api.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "platform/file_picker.h"
#include "screens/staff/staff_ui.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {
const QColor kGreen(0x16, 0xA3, 0x4A);
// The service takes a logo of up to this size.
constexpr qint64 kMaxLogoBytes = 1024 * 1024;
// The letterhead's texts of the site form: key, label, input name, hint.
struct ContactField {
    // The JSON field name, used both to read the site record into the form and to write the
    // request body.
    const char* key;
    const char* label;
    // Becomes the input's object name, by which the widget can be looked up.
    const char* name;
    const char* hint;
};
// The order here is the order on the form. _siteDialog also pairs its inputs with this table by
// index, so both must be walked from the first entry in step.
const ContactField kContactFields[] = {
    {"address", "Address", "siteAddressInput", "e.g. Plot 4, Main Street"},
    {"phone", "Phone", "sitePhoneInput", "e.g. +256 700 000 000"},
    {"email", "E-mail", "siteEmailInput", "e.g. desk@clinic.example"},
    {"website", "Website", "siteWebsiteInput", "e.g. https://clinic.example"}};

// Judges by the leading bytes, not by the file name, so a renamed file is still recognised for
// what it is. The fallback type deliberately lacks the "image/" prefix: _siteDialog accepts a
// chosen logo by testing for that prefix, and the same function later supplies the content type of
// the upload.
QString imageType(const QByteArray& bytes) {
    if (bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return QStringLiteral("image/png");
    if (bytes.startsWith(QByteArray("\xFF\xD8\xFF", 3)))
        return QStringLiteral("image/jpeg");
    return QStringLiteral("application/octet-stream");
}
const QColor kRed(0xDC, 0x26, 0x26);

// The name is optional because only some pills need an object name; the site code's pill in
// rebuild() goes without one.
QLabel* chip(const QString& text, const QColor& bg, const QColor& fg, const QString& name = {}) {
    return sui::pill(text, bg, fg, name);
}

// Only an explicit false counts as inactive; any other value shows as Active. _menu and _toggle
// use the same test, so the pill, the menu entry and the value sent agree.
QLabel* status(const Json& site) {
    return jv(site, "isActive") == Json(false)
               ? chip(QStringLiteral("Inactive"), QColor(0xFE, 0xE2, 0xE2), kRed,
                      QStringLiteral("siteStatus"))
               : chip(QStringLiteral("Active"), QColor(0xDC, 0xFC, 0xE7), kGreen,
                      QStringLiteral("siteStatus"));
}

QWidget* count(const QString& label, int n, const QColor& color, const QString& name) {
    return webCard(sui::column(
        {sui::grey(label, 12),
         sui::text(QString::number(n),
                   QStringLiteral("font-size:24px;font-weight:700;color:%1;").arg(color.name()),
                   name)}));
}
} // namespace

// The body layout must exist before rebuild(), which clears and refills it. The page is drawn once
// before the fetch, and _load draws it again when the reply is in. Its task is not awaited, as a
// constructor cannot suspend; QCoro tasks start at once and run on by themselves.
SitesScreen::SitesScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("SitesScreen"));
    _body = sui::scrollPage(this, 20);
    rebuild();
    _load();
}

// Runs an action and, if it fails, puts the failure text in the page's message bar. The callback
// checks the pointer first because the failure may arrive after the screen is gone. The callers
// here ignore the returned bool, since the callback has already shown the error.
QCoro::Task<bool> SitesScreen::_try(Action action) {
    QPointer<SitesScreen> self(this);
    auto pending = attempt(this, std::move(action), [self](QString text) {
        if (!self)
            return;
        self->error = text;
        self->rebuild();
    });
    co_return co_await std::move(pending);
}

QCoro::Task<> SitesScreen::_load() {
    QPointer<SitesScreen> self(this);
    // The lambda is itself a coroutine, and its captures live in the closure object rather than in
    // the coroutine frame. The closure must therefore stay alive until the action has finished,
    // which is why it is moved along instead of being passed as a temporary reference.
    Action load = [this, self]() -> QCoro::Task<> {
        Json reply = co_await api.listSites();
        if (!self)
            co_return;
        // Reached only when the request succeeded, so a failed reload leaves the earlier list on
        // the page. A good reload also clears whatever error was showing.
        sites = rows(reply);
        error.reset();
    };
    co_await _try(std::move(load));
    if (!self)
        co_return;
    // Runs after success and failure alike, so the progress bar goes away in both cases.
    loading = false;
    rebuild();
}

// Takes the organization from the first listed site, there being no other source for it here. With
// an empty list or a non-string value there is none, and a new site is then sent with a null
// organizationId.
std::optional<QString> SitesScreen::_orgId() const {
    if (sites.isEmpty() || !jv(sites.first(), "organizationId").is_string())
        return std::nullopt;
    return js(sites.first(), "organizationId");
}

// Either condition is enough. A site typed as a satellite but with a null parentSiteId counts as
// main, so it gets its own block on the page instead of belonging under no one.
bool SitesScreen::_isMain(const Json& site) {
    return js(site, "siteType") == QLatin1String("MAIN_HOSPITAL") ||
           jv(site, "parentSiteId").is_null();
}

// Gives an empty string for a value that is not a string or does not parse, so the caller can
// append the result without a check.
QString SitesScreen::_date(const Json& value) {
    if (!value.is_string())
        return {};
    const auto when = parseIsoDateTime(QString::fromStdString(value.get<std::string>()));
    return when ? dayDate(*when) : QString();
}

QWidget* SitesScreen::_menu(const Json& site) {
    QPointer<SitesScreen> self(this);
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("siteMenu"));
    button->setText(QStringLiteral("⋮"));
    button->setToolTip(QStringLiteral("Site actions"));
    button->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu does not take ownership, so the button is made the menu's parent and
    // the two are destroyed together.
    auto* menu = new QMenu(button);
    // The record is captured by value because a reload replaces the list it came from. The button
    // is the context object, so the connection ends when a rebuild removes the button.
    menu->addAction(QStringLiteral("Edit Details"), button, [self, site] {
        if (self)
            self->_siteDialog(site);
    });
    // The clinic keeps at least one working main site: the last active one offers no
    // Deactivate, and the last one no Delete.
    int mains = 0, activeMains = 0;
    // Counted over the whole list, not just this site. With a single main site that is active,
    // both counts are 1 and its menu holds only Edit Details; with two active ones both are 2 and
    // each offers Deactivate and Delete.
    for (const Json& s : sites) {
        mains += _isMain(s) ? 1 : 0;
        activeMains += _isMain(s) && jv(s, "isActive") != Json(false) ? 1 : 0;
    }
    const bool inactive = jv(site, "isActive") == Json(false);
    // An inactive site can always be activated, so the count matters only for active main sites.
    // Satellites are never held back.
    if (inactive || !(_isMain(site) && activeMains <= 1))
        menu->addAction(inactive ? QStringLiteral("Activate") : QStringLiteral("Deactivate"),
                        button, [self, site] {
                            if (self)
                                self->_toggle(site);
                        });
    if (!(_isMain(site) && mains <= 1))
        menu->addAction(QStringLiteral("Delete"), button, [self, site] {
            if (self)
                self->_delete(site);
        });
    button->setMenu(menu);
    return button;
}

void SitesScreen::rebuild() {
    // Everything on the page is made anew, so a pointer to one of its widgets must not be kept
    // across a rebuild.
    sui::clear(_body);
    _body->addWidget(pageHeader(QStringLiteral("Sites & Network Management"), std::nullopt,
                                headerActions ? headerActions() : QList<QWidget*>{}));
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("sitesLoading"));
        // A range of 0 to 0 makes Qt show a busy indicator without a percentage.
        bar->setRange(0, 0);
        bar->setFixedHeight(4);
        bar->setTextVisible(false);
        _body->addWidget(bar);
    }
    auto* message = messageBar(error);
    message->setObjectName(QStringLiteral("sitesMessage"));
    _body->addWidget(message);
    JsonList mains;
    for (const Json& s : sites)
        if (_isMain(s))
            mains << s;
    auto* counts = new QHBoxLayout;
    counts->addWidget(count(QStringLiteral("Total Sites"), int(sites.size()),
                            QColor(0x1D, 0x4E, 0xD8), QStringLiteral("countTotal")));
    counts->addWidget(count(QStringLiteral("Main Hospitals"), int(mains.size()),
                            QColor(0x4F, 0x46, 0xE5), QStringLiteral("countMain")));
    counts->addWidget(count(QStringLiteral("Satellite Clinics"), int(sites.size() - mains.size()),
                            QColor(0x0D, 0x94, 0x88), QStringLiteral("countSatellite")));
    _body->addLayout(counts);

    auto* card = new QWidget;
    auto* v = new QVBoxLayout(card);
    v->addWidget(sui::bold(QStringLiteral("Network Topology"), 16, 700));
    v->addWidget(sui::grey(QStringLiteral("Manage main hospitals and their associated satellite "
                                          "clinics."),
                           13));
    // Held back while loading, so that an unanswered first request does not read as an empty
    // network.
    if (!loading && mains.isEmpty())
        v->addWidget(sui::grey(QStringLiteral("No sites found on this computer."), 13,
                               QStringLiteral("sitesEmpty")));
    for (int i = 0; i < mains.size(); ++i) {
        const Json& m = mains[i];
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("mainSite_") + js(m, "code"));
        auto* bv = new QVBoxLayout(block);
        auto* head = new QHBoxLayout;
        head->addWidget(
            sui::column(
                {sui::row({sui::bold(js(m, "name"), 15, 600, QStringLiteral("siteName")),
                           chip(js(m, "code"), QColor(0xF1, 0xF5, 0xF9), QColor(0x33, 0x41, 0x55)),
                           status(m)}),
                 sui::grey(QStringLiteral("Main Hospital • Created ") + _date(jv(m, "createdAt")),
                           12, QStringLiteral("siteLine"))}),
            1);
        head->addWidget(_menu(m));
        bv->addLayout(head);
        auto* satellites = new QVBoxLayout;
        satellites->setContentsMargins(28, 0, 0, 0);
        int shown = 0;
        for (const Json& s : sites) {
            // The ids are compared as JSON values, so their types must match too: the string "7"
            // is not the number 7.
            if (_isMain(s) || jv(s, "parentSiteId") != jv(m, "id"))
                continue;
            ++shown;
            auto* line = new QWidget;
            line->setObjectName(QStringLiteral("satellite_") + js(s, "code"));
            auto* h = new QHBoxLayout(line);
            h->addWidget(
                sui::column({sui::bold(js(s, "name"), 14, 600, QStringLiteral("siteName")),
                             sui::grey(QStringLiteral("Satellite Clinic • ") + js(s, "code"), 12,
                                       QStringLiteral("siteLine"))}),
                1);
            h->addWidget(status(s));
            h->addWidget(_menu(s));
            satellites->addWidget(line);
        }
        if (shown == 0)
            satellites->addWidget(sui::grey(QStringLiteral("No satellite clinics assigned."), 12));
        bv->addLayout(satellites);
        v->addWidget(block);
        // Dividers go between blocks only: three main sites get two.
        if (i + 1 < mains.size())
            v->addWidget(sui::divider());
    }
    _body->addWidget(webCard(card));
    _body->addStretch();
}

// Passing no site is what puts the dialog in create mode.
QCoro::Task<> SitesScreen::addSatellite() {
    co_await _siteDialog(std::nullopt);
}

// With a site it edits, without one it creates a satellite. The record is taken by value, as the
// page may be rebuilt from a new list while the dialog is open.
QCoro::Task<> SitesScreen::_siteDialog(std::optional<Json> site) {
    QPointer<SitesScreen> self(this);
    const bool creating = !site;
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    auto* name = new QLineEdit(site ? js(*site, "name") : QString());
    name->setObjectName(QStringLiteral("siteNameInput"));
    auto* code = new QLineEdit(site ? js(*site, "code") : QString());
    code->setObjectName(QStringLiteral("siteCodeInput"));
    // Stays null when editing, so no parent is shown or sent then.
    QComboBox* parent = nullptr;
    if (creating) {
        v->addWidget(sui::grey(QStringLiteral("Add a new satellite clinic to your network."), 13));
        name->setPlaceholderText(QStringLiteral("e.g. Downtown Clinic"));
        code->setPlaceholderText(QStringLiteral("e.g. SAT-DT-001"));
        parent = new QComboBox;
        parent->setObjectName(QStringLiteral("parentHospital"));
        // The item shows the name and carries the id as its data, which is read back once the
        // dialog closes.
        for (const Json& s : sites)
            if (_isMain(s))
                parent->addItem(js(s, "name"), jsonText(jv(s, "id")));
        // The first main site is preselected. With none to choose from, the index is -1 and
        // parentSiteId is sent as null.
        parent->setCurrentIndex(parent->count() > 0 ? 0 : -1);
    }
    v->addWidget(sui::text(creating ? QStringLiteral("Clinic Name") : QStringLiteral("Site Name")));
    v->addWidget(name);
    v->addWidget(sui::text(creating ? QStringLiteral("Code") : QStringLiteral("Site Code")));
    v->addWidget(code);
    if (parent) {
        v->addWidget(sui::text(QStringLiteral("Parent Hospital")));
        v->addWidget(parent);
    }
    // The letterhead of the site's printed invoices and receipts.
    QList<QPointer<QLineEdit>> contact;
    for (const ContactField& f : kContactFields) {
        auto* input = new QLineEdit(site ? js(*site, f.key) : QString());
        input->setObjectName(QLatin1String(f.name));
        input->setPlaceholderText(QLatin1String(f.hint));
        v->addWidget(sui::text(QLatin1String(f.label)));
        v->addWidget(input);
        contact.append(input);
    }
    v->addWidget(sui::text(QStringLiteral("Logo (PNG or JPEG, up to 1 MB)")));
    // Shared between the button's handler, which fills it, and this coroutine, which reads it
    // after the dialog. Empty means no new logo was chosen, and the upload is then skipped.
    auto logo = std::make_shared<QByteArray>();
    auto* logoLine =
        sui::grey(site && !js(*site, "logoFileId").isEmpty() ? QStringLiteral("A logo is on file.")
                                                             : QStringLiteral("No logo."),
                  12, QStringLiteral("siteLogoFile"));
    QPointer<QLabel> logoLabel(logoLine);
    auto* chooseLogo = sui::outlined(
        QStringLiteral("Choose Logo…"), QColor(0x1D, 0x4E, 0xD8),
        [content, logo, logoLabel] {
            const auto path = FilePicker::instance().openFile(
                content, QStringLiteral("Choose the site's logo"),
                {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")});
            // Cancelling the picker leaves an earlier choice in place. The label is checked
            // because the dialog may have gone while the picker was open.
            if (!path || !logoLabel)
                return;
            QFile file(*path);
            QByteArray bytes;
            // Reads at most one byte past the limit, 1048577 bytes, which is enough to tell that a
            // file is too large without loading all of it. A file that cannot be opened leaves the
            // bytes empty and ends at the PNG or JPEG message.
            if (file.open(QIODevice::ReadOnly))
                bytes = file.read(kMaxLogoBytes + 1);
            // The earlier choice is dropped before the new file is judged, so the label and the
            // bytes to upload agree: after a rejected file nothing is sent.
            logo->clear();
            if (bytes.size() > kMaxLogoBytes)
                logoLabel->setText(QStringLiteral("The logo is larger than 1 MB. Choose a "
                                                  "smaller image."));
            else if (imageType(bytes).startsWith(QLatin1String("image/"))) {
                *logo = bytes;
                logoLabel->setText(QFileInfo(*path).fileName());
            } else
                logoLabel->setText(QStringLiteral("The logo must be a PNG or JPEG image."));
        },
        QStringLiteral("siteLogoChoose"));
    v->addWidget(sui::row({logoLine, chooseLogo}));
    // The inputs belong to the dialog's content, which may be destroyed by the time the wait ends,
    // so they are tracked rather than held as plain pointers.
    QPointer<QLineEdit> n(name), c(code);
    QPointer<QComboBox> p(parent);
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {creating ? QStringLiteral("Create") : QStringLiteral("Save Changes"),
         QStringLiteral("dialogOk"), sui::DialogButton::Filled, QColor(0x1D, 0x4E, 0xD8)}};
    auto pending =
        sui::ask(this, QStringLiteral("siteDialog"),
                 creating ? QStringLiteral("Create Satellite Clinic") : QStringLiteral("Edit Site"),
                 content, buttons, 440);
    const int pressed = co_await std::move(pending);
    // 1 is the position of the confirming button in the list above, so reordering the buttons
    // would change what this test accepts.
    if (pressed != 1 || !self || !n || !c)
        co_return;
    const QString nameText = n->text().trimmed(), codeText = c->text().trimmed();
    const QString parentId = p && p->currentIndex() >= 0 ? p->currentData().toString() : QString();
    // The dialog has closed by now, so the message goes to the page's bar and no request is sent.
    // The texts were trimmed first, so spaces alone count as empty.
    if (nameText.isEmpty() || codeText.isEmpty()) {
        error = QStringLiteral("Name and code are required.");
        rebuild();
        co_return;
    }
    Json body;
    QString path = QStringLiteral("/api/sites");
    if (creating) {
        const auto org = _orgId();
        body = {{"organizationId", org ? Json(org->toStdString()) : Json()},
                {"name", nameText.toStdString()},
                {"code", codeText.toStdString()},
                {"siteType", "SATELLITE_CLINIC"},
                {"parentSiteId", parentId.isEmpty() ? Json() : Json(parentId.toStdString())},
                {"isActive", true}};
    } else {
        // Type, parent and active state are not part of an edit; the active state is changed
        // through _toggle.
        body = {{"name", nameText.toStdString()}, {"code", codeText.toStdString()}};
        path += QLatin1Char('/') + pathSegment(jsonText(jv(*site, "id")));
    }
    // A new site names only the letterhead lines typed; an edited one keeps what the form
    // shows, so a cleared line is cleared.
    for (int i = 0; i < contact.size(); ++i) {
        // With the phone left blank, a new site's body has no "phone" key, while an edited site's
        // body carries "phone" as an empty string.
        const QString value = contact[i] ? contact[i]->text().trimmed() : QString();
        if (!creating || !value.isEmpty())
            body[kContactFields[i].key] = value.toStdString();
    }
    const QByteArray logoBytes = *logo;
    // The site is saved before the logo because the upload address needs the id, and for a new
    // site that id is known only from the reply.
    Action send = [this, self, creating, path, body, logoBytes]() -> QCoro::Task<> {
        QString id;
        if (creating) {
            const Json made = co_await api.postJson(path, body);
            id = jsonText(jv(made, "id"));
        } else {
            const Json saved = co_await api.patchJson(path, body);
            id = jsonText(jv(saved, "id"));
        }
        if (!logoBytes.isEmpty() && !id.isEmpty()) {
            co_await api.sendRaw(QStringLiteral("/api/sites/") + pathSegment(id) +
                                     QStringLiteral("/logo"),
                                 logoBytes, imageType(logoBytes));
        }
        if (!self)
            co_return;
        co_await _load();
    };
    co_await _try(std::move(send));
}

QCoro::Task<> SitesScreen::_toggle(Json site) {
    QPointer<SitesScreen> self(this);
    // The value to send is the opposite of the present state: an inactive site gives true, and any
    // other gives false and so goes through the question below.
    const bool next = jv(site, "isActive") == Json(false);
    // Switching a site off is asked first, with Cancel the default.
    if (!next) {
        const QString title =
            QStringLiteral("Deactivate \"") + js(site, "name") + QStringLiteral("\"?");
        const QString message = QStringLiteral("The site stays inactive until it is activated "
                                               "again. Its records are kept.");
        if (!co_await sui::confirm(this, title, message, QStringLiteral("Deactivate")) || !self)
            co_return;
    }
    const QString path = QStringLiteral("/api/sites/") + pathSegment(jsonText(jv(site, "id")));
    Action send = [this, self, path, next]() -> QCoro::Task<> {
        auto request = api.patchJson(path, Json{{"isActive", next}});
        co_await std::move(request);
        if (!self)
            co_return;
        // Reloads instead of changing the cached record, so the counts, pills and menus are all
        // worked out again from the service's answer.
        co_await _load();
    };
    co_await _try(std::move(send));
}

// The screen does not check for records itself. It sends the request once confirmed, and a refusal
// from the service comes back as a failure that _try shows.
QCoro::Task<> SitesScreen::_delete(Json site) {
    QPointer<SitesScreen> self(this);
    if (!co_await sui::confirm(
            this, QStringLiteral("Delete \"") + js(site, "name") + QStringLiteral("\"?"),
            QStringLiteral("This only works for a site with no records. "
                           "Otherwise deactivate it."),
            QStringLiteral("Delete")) ||
        !self)
        co_return;
    // Built before the action, so the closure needs only the path and not the whole record.
    const QString path = QStringLiteral("/api/sites/") + pathSegment(jsonText(jv(site, "id")));
    Action send = [this, self, path]() -> QCoro::Task<> {
        co_await api.deleteJson(path);
        if (!self)
            co_return;
        co_await _load();
    };
    co_await _try(std::move(send));
}
