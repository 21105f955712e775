/*
 * Shows the site templates as a grid of cards and sends what the user does with them to the
 * server. The constructor starts _init, which reads the sites and then calls _load for the
 * templates; both end in rebuild, which draws from templates and error. Creating, editing and
 * deploying each open a dialog whose OK action sends the request, while deleting asks first and
 * then sends. After a success the lists are read again, so the cards show what the server holds
 * and not what was typed. The sites are kept for two uses: the organisation of a new template and
 * the parent hospital of a new clinic.
 */
#include "screens/configuration/templates_screen.h"

#include "api/desktop_api.h"
#include "kit/words.h"
#include "platform/message_box.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>

namespace {
QString path(const Json& tpl, const QString& tail = {}) {
    // The id is escaped as one path segment, but the tail is added as it stands and must bring its
    // own slash: id 7 with the tail "/apply" gives /api/site-templates/7/apply.
    return QStringLiteral("/api/site-templates/") + pathSegment(jsonText(jv(tpl, "id"))) + tail;
}
// The name and description fields of both template dialogs; the dialog follows the name.
QVBoxLayout* nameFields(QWidget* w, TextController* name, TextController* description,
                        const std::function<void()>& redraw) {
    // The layout belongs to w from here on. It is returned so that a caller can add rows below the
    // shared ones, as _edit does with its Active box.
    auto* v = new QVBoxLayout(w);
    v->addWidget(WebKit::lbl(QStringLiteral("Template Name *")));
    auto* n = WebKit::tf(*name);
    n->setObjectName(QStringLiteral("templateName"));
    // The controller outlives the dialog's widgets. With w as the context, the connection ends
    // when w is destroyed, so later changes to the text do not call an old redraw.
    QObject::connect(name, &TextController::textChanged, w, [redraw] { redraw(); });
    v->addWidget(n);
    v->addWidget(WebKit::lbl(QStringLiteral("Description")));
    auto* d = WebKit::tf(*description, {.hint = QStringLiteral("Optional description")});
    d->setObjectName(QStringLiteral("templateDescription"));
    v->addWidget(d);
    return v;
}
} // namespace

TemplatesScreen::TemplatesScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("TemplatesScreen"));
    _root = cfgpage::scrollingColumn(this);
    rebuild();
    _init();
}

QCoro::Task<> TemplatesScreen::_init() {
    QPointer<TemplatesScreen> self(this);
    try {
        // The templates can be shown without the sites, so a failure here is passed over and sites
        // and organisationId keep what they held.
        Json r = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(r);
        // A new template is filed under the organisation of the first site in the list. An empty
        // list leaves the id as it was.
        if (!sites.isEmpty())
            organisationId = js(sites.first(), "organizationId");
    } catch (...) {
    }
    // An exception skips the test inside the try, so the screen is tested again before it is
    // redrawn.
    if (!self)
        co_return;
    rebuild();
    co_await _load();
}

QCoro::Task<> TemplatesScreen::_load() {
    QPointer<TemplatesScreen> self(this);
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/site-templates"));
        if (!self)
            co_return;
        templates = rows(r);
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        // A failure leaves the former templates in place, so the cards stay on the page under the
        // message. The next load that succeeds clears it.
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

QCoro::Task<> TemplatesScreen::_create() {
    QPointer<TemplatesScreen> self(this);
    // The controllers are children of this object and are freed with it. This coroutine and the
    // builder each hold a share, so the plain pointers in the lambdas stay good until the dialog
    // is over.
    auto owner = std::make_shared<QObject>();
    auto* name = new TextController({}, owner.get());
    auto* description = new TextController({}, owner.get());
    DialogBuilder build = [name, description, owner](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        nameFields(w, name, description, redraw);
        return w;
    };
    const QString org = organisationId;
    Action onOk = [this, name, description, org]() -> QCoro::Task<> {
        Json body = Json::object();
        body["organizationId"] = org.toStdString();
        body["name"] = name->text().toStdString();
        body["description"] = description->text().toStdString();
        // These starting settings and roles are fixed for each new template. The edit dialog sends
        // neither, just the name, the description and the active flag.
        body["defaultSettings"] = {{"currency", "UGX"}, {"language", "en"}};
        body["defaultRoles"] = Json::array({"RECEPTION", "NURSE", "DOCTOR"});
        body["isActive"] = true;
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/site-templates"), body);
    };
    DialogOptions options;
    // A name of spaces trims to nothing and so counts as missing.
    options.enabled = [name] { return !name->text().trimmed().isEmpty(); };
    const bool done = co_await dialog(QStringLiteral("New Template"), build,
                                      QStringLiteral("Create"), onOk, options);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Template created"));
    co_await _load();
}

QCoro::Task<> TemplatesScreen::_edit(Json tpl) {
    QPointer<TemplatesScreen> self(this);
    auto owner = std::make_shared<QObject>();
    auto* name = new TextController(js(tpl, "name"), owner.get());
    auto* description = new TextController(js(tpl, "description"), owner.get());
    // The box writes this flag and the OK action reads it, so both share one value that outlives
    // the box. Only a JSON true opens as ticked; null or the text "true" does not.
    auto active = std::make_shared<bool>(jv(tpl, "isActive") == Json(true));
    DialogBuilder build = [name, description, active,
                           owner](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = nameFields(w, name, description, redraw);
        auto* box = new QCheckBox(QStringLiteral("Active"));
        box->setObjectName(QStringLiteral("templateActive"));
        // The box is set from the shared flag and not from the template, so if the content is
        // built again the user's choice is kept.
        box->setChecked(*active);
        QObject::connect(box, &QCheckBox::toggled, w, [active](bool on) { *active = on; });
        v->addWidget(box);
        return w;
    };
    Action onOk = [this, tpl, name, description, active]() -> QCoro::Task<> {
        Json body = Json::object();
        body["name"] = name->text().trimmed().toStdString();
        body["description"] = description->text().toStdString();
        body["isActive"] = *active;
        co_await call(QStringLiteral("PATCH"), path(tpl), body);
    };
    DialogOptions options;
    options.enabled = [name] { return !name->text().trimmed().isEmpty(); };
    const bool done = co_await dialog(QStringLiteral("Edit Template"), build,
                                      QStringLiteral("Save Changes"), onOk, options);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Template updated"));
    co_await _load();
}

bool TemplatesScreen::_confirm(const QString& question) {
    return MessageBox::confirm(this, QStringLiteral("Confirm"), question, QStringLiteral("OK"),
                               QStringLiteral("Cancel"));
}

QCoro::Task<> TemplatesScreen::_delete(Json tpl) {
    QPointer<TemplatesScreen> self(this);
    if (!_confirm(QStringLiteral("Delete template \"") + js(tpl, "name") +
                  QStringLiteral("\"? This cannot be undone.")))
        co_return;
    Action remove = [this, tpl]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), path(tpl));
    };
    // The reload waits for the request, and a failed one skips it and leaves the card where it is.
    const bool ok = co_await run(std::move(remove), QStringLiteral("Template deleted"));
    if (ok && self)
        co_await self->_load();
}

QCoro::Task<> TemplatesScreen::_deploy(Json tpl) {
    QPointer<TemplatesScreen> self(this);
    auto owner = std::make_shared<QObject>();
    auto* name = new TextController({}, owner.get());
    JsonList mains;
    for (const Json& s : sites)
        if (js(s, "siteType") == QLatin1String("MAIN_HOSPITAL"))
            mains.append(s);
    // The first main hospital is chosen beforehand. Without one the id stays empty, and the
    // enabled test below then refuses the deployment.
    auto parent =
        std::make_shared<QString>(mains.isEmpty() ? QString() : jsonText(jv(mains.first(), "id")));
    DialogBuilder build = [name, parent, mains, owner](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(
            pui::grey(QStringLiteral("Create a new satellite clinic from this template.")));
        v->addWidget(lbl(QStringLiteral("Clinic Name *")));
        auto* n = tf(*name, {.hint = QStringLiteral("e.g. Mukono Branch")});
        n->setObjectName(QStringLiteral("clinicName"));
        QObject::connect(name, &TextController::textChanged, w, [redraw] { redraw(); });
        v->addWidget(n);
        v->addWidget(lbl(QStringLiteral("Parent (Main) Hospital *")));
        // The first entry carries an empty id, so picking it clears the parent and the dialog can
        // no longer be confirmed.
        Options options{{QString(), mains.isEmpty() ? QStringLiteral("No main hospitals found")
                                                    : QStringLiteral("Select main hospital")}};
        for (const Json& m : mains)
            options.append({jsonText(jv(m, "id")), js(m, "name")});
        auto* d = dd(*parent, options, [parent, redraw](QString v) {
            *parent = v;
            redraw();
        });
        d->setObjectName(QStringLiteral("parentHospital"));
        v->addWidget(d);
        return w;
    };
    Action onOk = [this, tpl, name, parent]() -> QCoro::Task<> {
        Json body = Json::object();
        body["name"] = name->text().trimmed().toStdString();
        body["parentSiteId"] = parent->toStdString();
        co_await call(QStringLiteral("POST"), path(tpl, QStringLiteral("/apply")), body);
    };
    DialogOptions options;
    options.enabled = [name, parent] {
        return !name->text().trimmed().isEmpty() && !parent->isEmpty();
    };
    const bool done = co_await dialog(QStringLiteral("Deploy Satellite Clinic"), build,
                                      QStringLiteral("Deploy"), onOk, options);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Satellite clinic created"));
    // Deploying adds a site, so the site list is read again and not just the templates; _init does
    // both.
    co_await _init();
}

QWidget* TemplatesScreen::_card(const Json& tpl, int index) {
    QPointer<TemplatesScreen> self(this);
    auto* edit = new QToolButton;
    edit->setText(QStringLiteral("\u270E"));
    edit->setToolTip(QStringLiteral("Edit"));
    edit->setObjectName(QStringLiteral("editTemplate%1").arg(index));
    // The template is copied into the handler, so a click acts on the one this card shows even if
    // the list has been replaced since. The index serves only the object names.
    connect(edit, &QToolButton::clicked, this, [self, tpl] {
        if (self)
            self->_edit(tpl);
    });
    auto* del = new QToolButton;
    del->setText(QStringLiteral("\u2715"));
    del->setToolTip(QStringLiteral("Delete"));
    del->setStyleSheet(QStringLiteral("color:#DC2626;"));
    del->setObjectName(QStringLiteral("deleteTemplate%1").arg(index));
    connect(del, &QToolButton::clicked, this, [self, tpl] {
        if (self)
            self->_delete(tpl);
    });
    const bool active = jv(tpl, "isActive") == Json(true);
    const QString description = js(tpl, "description");
    auto* deploy = btn(QStringLiteral("Deploy Satellite"),
                       [self, tpl] {
                           if (self)
                               self->_deploy(tpl);
                       },
                       {.icon = QStringLiteral("view-list-tree")});
    deploy->setObjectName(QStringLiteral("deployTemplate%1").arg(index));
    auto* head = new QWidget;
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(pui::bold(js(tpl, "name"), 15, 700, QStringLiteral("templateTitle%1").arg(index)),
                 1);
    h->addWidget(edit);
    h->addWidget(del);
    auto* body = pui::column(
        {head,
         pui::grey(description.isEmpty() ? QStringLiteral("No description") : description, 13,
                   QStringLiteral("templateDescription%1").arg(index)),
         pui::row({active ? webBadge(QStringLiteral("Active"),
                                     BadgeOptions{Theme::ink, Theme::surface, false})
                          : webBadge(QStringLiteral("Inactive"))}),
         pui::grey(QStringLiteral("Created: ") + dayDateTime(jv(tpl, "createdAt")), 12,
                   QStringLiteral("templateCreated%1").arg(index)),
         pui::row({deploy})},
        8);
    auto* card = webCard(body, 16);
    // This width and the grid's spacing of 16 make up the 356 that _columns divides by. Change
    // them together, or the count no longer fits the cards.
    card->setFixedWidth(340);
    card->setObjectName(QStringLiteral("templateCard%1").arg(index));
    return card;
}

// Cards of one width, as many to a row as the page holds.
int TemplatesScreen::_columns() const {
    // A width of 1200 gives 1160 / 356, so 3 cards to a row. A width of 300 would give 0, which
    // max lifts to 1; rebuild divides by this number, so it must not be 0.
    return std::max(1, (width() - 40) / 356);
}

void TemplatesScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cards are made again only when their number to a row changes. From 1200 to 1150 it stays
    // 3 and nothing is done; at 1100 it falls to 2 and the page is redrawn.
    if (!templates.isEmpty() && _columns() != _shownColumns)
        rebuild();
}

void TemplatesScreen::rebuild() {
    pui::clear(_root);
    QPointer<TemplatesScreen> self(this);
    auto* add = btn(QStringLiteral("New Template"),
                    [self] {
                        if (self)
                            self->_create();
                    },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("newTemplate"));
    _root->addLayout(cfgpage::header(
        QStringLiteral("Site Templates"),
        QStringLiteral("Pre-configured templates for rapid satellite onboarding"), {add}));
    _root->addWidget(messageBar(error));
    if (templates.isEmpty()) {
        auto* empty =
            center(QStringLiteral("No templates yet. Click \"New Template\" to create one."));
        empty->setObjectName(QStringLiteral("templatesEmpty"));
        _root->addWidget(empty);
    } else {
        const int columns = _columns();
        // Kept for resizeEvent, which compares it with the count for the new width.
        _shownColumns = columns;
        auto* grid = new QGridLayout;
        grid->setSpacing(16);
        // The cards fill row by row: with 3 columns, the card at index 4 lands in row 1, column 1,
        // both counted from 0.
        for (int i = 0; i < templates.size(); ++i)
            grid->addWidget(_card(templates[i], i), i / columns, i % columns, Qt::AlignTop);
        // The empty column after the last card takes the spare width, so the cards stay together
        // at the left.
        grid->setColumnStretch(columns, 1);
        _root->addLayout(grid);
    }
    _root->addStretch();
}
