/*
 * Edits three kinds of configuration records, one per tab: picklists with their items, form
 * definitions and print templates. _boot() loads the sites and then calls _reload(), which fetches
 * the open tab's records and redraws the page. The dialogs edit a shared draft and send it on
 * saving, while the list buttons send small requests directly; after a success they call
 * _reload(), so the page shows what the service holds. Widgets are thrown away at each rebuild(),
 * and the tab, site filter, chosen set and loaded lists live in fields.
 */
#include "screens/configuration/config_builder_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "platform/downloads.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryFile>

#include <cmath>
#include <memory>

namespace {

// The first part of each pair is the value stored and sent, the second the text shown. "SITE" and
// "ORG" are also compared or used as defaults by name further down, so a changed value has to be
// changed there too.
const Options kScopes = {{QStringLiteral("ORG"), QStringLiteral("Organization")},
                         {QStringLiteral("SITE"), QStringLiteral("Site")},
                         {QStringLiteral("DEPARTMENT"), QStringLiteral("Department")}};
const Options kApplies = {{QStringLiteral("VISIT"), QStringLiteral("Visit")},
                          {QStringLiteral("APPOINTMENT"), QStringLiteral("Appointment")},
                          {QStringLiteral("ADMISSION"), QStringLiteral("Admission")},
                          {QStringLiteral("IMAGING_REQUEST"), QStringLiteral("Imaging Request")}};
// These words are both shown and stored as a field's type. "select" and "multiselect" are tested
// by name in _form() to offer a picklist link.
const QStringList kFieldTypes = {QStringLiteral("text"),    QStringLiteral("textarea"),
                                 QStringLiteral("number"),  QStringLiteral("date"),
                                 QStringLiteral("select"),  QStringLiteral("multiselect"),
                                 QStringLiteral("checkbox")};

// Just a JSON true counts as active. A missing member, null or the number 1 reads as disabled.
bool active(const Json& record) {
    return jv(record, "is_active") == Json(true);
}

// Ids are turned into text so they can be compared with each other and placed in request paths in
// one form.
QString idOf(const Json& record) {
    return jsonText(jv(record, "id"));
}

// Lower-cases the text and replaces each character outside a-z, 0-9 and underscore by one
// underscore, without trimming or merging: "Blood Group" gives "blood_group" and "a - b" gives
// "a___b".
QString fieldName(const QString& typed) {
    QString out = typed.toLower();
    for (QChar& c : out)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_')))
            c = QLatin1Char('_');
    return out;
}

// A key box that normalises what is typed, cursor at the end.
QWidget* keyBox(TextController& controller, const QString& hint, const QString& name,
                std::function<void()> changed) {
    // The handler keeps a pointer to the controller, so the controller must outlive the box. In
    // the dialogs it sits in the shared draft, which the builder holds.
    TextController* c = &controller;
    auto* box = WebKit::tf(controller, {.hint = hint, .onChanged = [c, changed](QString text) {
                                            const QString key = ConfigBuilderScreen::_key(text);
                                            // The text is set just when normalising changed it. A
                                            // normalised key maps to itself, so if setting it
                                            // reports another change, that second pass stops here.
                                            if (key != text)
                                                c->setText(key);
                                            if (changed)
                                                changed();
                                        }});
    box->setObjectName(name);
    return box;
}

QWidget* named(QWidget* w, const QString& name) {
    w->setObjectName(name);
    return w;
}

// A label over a text box whose changes redraw the dialog (so its button follows it).
void labelledText(QVBoxLayout* v, const QString& label, TextController& c, const QString& hint,
                  const QString& name, std::function<void()> redraw) {
    v->addWidget(WebKit::lbl(label));
    TfOptions o;
    o.hint = hint;
    // Without a redraw function no handler is attached, which suits a box that the dialog's button
    // does not depend on.
    if (redraw)
        o.onChanged = [redraw](QString) { redraw(); };
    v->addWidget(named(WebKit::tf(c, o), name));
}

// The key box, locked once the record exists.
void labelledKey(QVBoxLayout* v, const QString& label, TextController& c, const QString& hint,
                 const QString& name, bool editable, std::function<void()> redraw) {
    v->addWidget(WebKit::lbl(label));
    QWidget* key = keyBox(c, hint, name, std::move(redraw));
    // The key of an existing record is still shown, and still sent with the save, but it cannot be
    // typed over.
    key->setEnabled(editable);
    v->addWidget(key);
}

// Writes the choice straight into the draft through a pointer and then redraws, because the site
// choice in the same dialog appears or vanishes with the scope. The string has to outlive the list
// box.
void scopeField(QVBoxLayout* v, QString& scope, std::function<void()> redraw) {
    v->addWidget(WebKit::lbl(QStringLiteral("Scope")));
    QString* target = &scope;
    v->addWidget(named(WebKit::dd(scope, kScopes,
                                  [target, redraw](QString s) {
                                      *target = s;
                                      redraw();
                                  }),
                       QStringLiteral("dialogScope")));
}

// Returns the layout and hands back the widget that owns it through box. The builder fills the
// layout and returns the widget to the dialog.
QVBoxLayout* column(QWidget*& box) {
    box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    return v;
}

// Held by shared_ptr in the dialog's builder, its enabled test and its save action. The typed
// values therefore survive each redraw and are still there when the save runs.
struct SetDraft {
    TextController key, name;
    QString scope = QStringLiteral("ORG");
    QString siteId;
};

// fields is a JSON array in the shape it is sent, so the rows of the dialog edit it in place. sets
// holds the picklists that a field may be linked to.
struct FormDraft {
    TextController key, title, description;
    QString scope, appliesTo, siteId;
    Json fields = Json::array();
    JsonList sets;
};

struct TemplateDraft {
    TextController key, name, html;
    QString scope, siteId;
};

} // namespace

// The palette in the template dialog follows this order, four to a row, and numbers its buttons by
// position. This class inserts the names as plain text and does not replace them with values, not
// even in the preview.
const QStringList ConfigBuilderScreen::placeholders = {
    QStringLiteral("{{hospital_name}}"),  QStringLiteral("{{site_name}}"),
    QStringLiteral("{{site_address}}"),   QStringLiteral("{{date}}"),
    QStringLiteral("{{time}}"),           QStringLiteral("{{printed_by}}"),
    QStringLiteral("{{patient_name}}"),   QStringLiteral("{{patient_phone}}"),
    QStringLiteral("{{patient_email}}"),  QStringLiteral("{{visit_code}}"),
    QStringLiteral("{{visit_type}}"),     QStringLiteral("{{visit_status}}"),
    QStringLiteral("{{invoice_number}}"), QStringLiteral("{{invoice_status}}"),
    QStringLiteral("{{total_amount}}"),   QStringLiteral("{{items}}")};

// An initialTab of 0 opens the picklists and 1 the forms; another number falls through to the
// print templates, here and in _reload(). The empty page is drawn first, and _boot() fills it when
// the replies come.
ConfigBuilderScreen::ConfigBuilderScreen(DesktopApi& api, int initialTab, QWidget* parent)
    : QWidget(parent), api(api), _tab(initialTab) {
    setObjectName(QStringLiteral("ConfigBuilderScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    _root = new QVBoxLayout(page);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(page);
    rebuild();
    _boot();
}

// Loads the sites before the first records so that the first full draw can show site codes. A
// failure is passed over: the tabs work without sites, with no site filter and with ids in place
// of codes.
QCoro::Task<> ConfigBuilderScreen::_boot() {
    QPointer<ConfigBuilderScreen> self(this);
    try {
        Json r = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(r);
    } catch (...) {
    }
    // Tested again because the catch above is also reached when the request fails after the screen
    // has been destroyed.
    if (!self)
        co_return;
    co_await _reload();
}

// Returns an empty string for "all", so callers can append the result to a path without a test. A
// filter of 7 gives "?siteId=7".
QString ConfigBuilderScreen::_q() const {
    if (siteFilter == QStringLiteral("all"))
        return {};
    return QStringLiteral("?siteId=") + queryValue(siteFilter);
}

// Fetches the records of the open tab, then redraws whether the fetch succeeded or failed. The
// lists of the other two tabs are left as they were.
QCoro::Task<> ConfigBuilderScreen::_reload() {
    QPointer<ConfigBuilderScreen> self(this);
    // Copied before the first await, so a tab clicked meanwhile cannot change which branch this
    // run takes.
    const int tab = _tab;
    try {
        if (tab == 0) {
            Json r = co_await call(QStringLiteral("GET"),
                                   QStringLiteral("/api/admin/config/picklists") + _q());
            if (!self)
                co_return;
            sets = rows(r);
            // The items belong to the chosen set and need a second request. With no set chosen,
            // items is not touched and the right-hand card asks for a choice.
            if (selectedSet) {
                Json list =
                    co_await call(QStringLiteral("GET"),
                                  QStringLiteral("/api/admin/config/picklists/") +
                                      pathSegment(idOf(*selectedSet)) + QStringLiteral("/items"));
                if (!self)
                    co_return;
                items = rows(list);
            }
        } else if (tab == 1) {
            Json r = co_await call(QStringLiteral("GET"),
                                   QStringLiteral("/api/admin/config/forms") + _q());
            if (!self)
                co_return;
            forms = rows(r);
        } else {
            Json r = co_await call(QStringLiteral("GET"),
                                   QStringLiteral("/api/admin/config/print-templates") + _q());
            if (!self)
                co_return;
            templates = rows(r);
        }
        // Cleared after the requests have succeeded. On a failure the lists not yet replaced stay
        // on the page, under the error.
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    if (!self)
        co_return;
    // Empties the boxes for a new item, so they are ready for the next one after an add. They are
    // cleared by other reloads too, such as a change of tab or set, so a half-typed item does not
    // carry over.
    _itemValue.clear();
    _itemLabel.clear();
    rebuild();
}

// Gives the short text for a record's site badge. Null gives an empty string, a known site its
// code, and an unknown site or one without a code its id, so the badge still says something.
QString ConfigBuilderScreen::_site(const Json& siteId) const {
    if (siteId.is_null())
        return {};
    const QString id = jsonText(siteId);
    for (const Json& s : sites)
        if (idOf(s) == id && !js(s, "code").isEmpty())
            return js(s, "code");
    return id;
}

// Returns null with fewer than two sites, as there is nothing to choose between; callers must test
// for that before adding it.
QWidget* ConfigBuilderScreen::_siteSel() {
    if (sites.size() < 2)
        return nullptr;
    QPointer<ConfigBuilderScreen> self(this);
    Options options = {{QStringLiteral("all"), QStringLiteral("All Sites")}};
    for (const Json& s : sites)
        options.append({idOf(s), jsonText(jv(s, "code"))});
    auto* box = dd(siteFilter, options, [self](QString value) {
        if (!self)
            return;
        // An empty choice is stored as "all". _q() and _startSite() compare with that word, so an
        // empty string would be taken for a site id.
        self->siteFilter = value.isEmpty() ? QStringLiteral("all") : value;
        self->_reload();
    });
    box->setObjectName(QStringLiteral("siteFilter"));
    box->setFixedWidth(160);
    return box;
}

// Returns null unless the scope is SITE and sites have been loaded, so callers must test the
// result. The dialogs call it again on each redraw, which is how the field comes and goes with the
// scope.
QWidget* ConfigBuilderScreen::_siteField(const QString& scope, const QString& siteId,
                                         std::function<void(QString)> onChange) {
    if (scope != QStringLiteral("SITE") || sites.isEmpty())
        return nullptr;
    Options options;
    for (const Json& s : sites)
        options.append({idOf(s), jsonText(jv(s, "name"))});
    auto* box = dd(siteId, options, std::move(onChange));
    box->setObjectName(QStringLiteral("dialogSite"));
    return pui::column({lbl(QStringLiteral("Site")), box});
}

// Upper-cases the text and replaces each character outside A-Z, 0-9 and underscore by an
// underscore: "Lab tests-2" becomes "LAB_TESTS_2". Applying it twice gives the same result as
// once, which keyBox() relies on.
QString ConfigBuilderScreen::_key(const QString& text) {
    QString out = text.toUpper();
    for (QChar& c : out)
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_')))
            c = QLatin1Char('_');
    return out;
}

// Picks the site a dialog starts with: the record's own, else the site the list is filtered by,
// else none. A new form opened while the list shows site 7 starts with 7, though the site is sent
// just when the scope is SITE.
QString ConfigBuilderScreen::_startSite(const Json& record) const {
    if (!jv(record, "site_id").is_null())
        return jsonText(jv(record, "site_id"));
    return siteFilter != QStringLiteral("all") ? siteFilter : QString();
}

// Gives null unless the scope is SITE and a site is chosen. A site picked before the scope went
// back to ORG stays in the draft but is not sent.
Json ConfigBuilderScreen::_siteBody(const QString& scope, const QString& siteId) {
    if (scope == QStringLiteral("SITE") && !siteId.isEmpty())
        return siteId.toStdString();
    return nullptr;
}

// Sends the opposite of the state the record had when its button was drawn. An active record sends
// isActive false and reports offText; an inactive one sends true and reports onText.
QCoro::Task<> ConfigBuilderScreen::_toggle(QString basePath, Json record, QString onText,
                                           QString offText) {
    QPointer<ConfigBuilderScreen> self(this);
    const bool was = active(record);
    const QString path = basePath + QStringLiteral("/") + pathSegment(idOf(record));
    Action action = [this, path, was]() -> QCoro::Task<> {
        Json body = {{"isActive", !was}};
        co_await call(QStringLiteral("PATCH"), path, body);
    };
    auto running = run(std::move(action), was ? offText : onText);
    const bool ok = co_await std::move(running);
    // After a failure the list is not reloaded and stays as drawn.
    if (!self || !ok)
        co_return;
    co_await _reload();
}

// Posts to the record's "version" path without a body, so the copy is made by the service. The new
// record appears here through the reload.
QCoro::Task<> ConfigBuilderScreen::_clone(QString basePath, Json record) {
    QPointer<ConfigBuilderScreen> self(this);
    const QString path =
        basePath + QStringLiteral("/") + pathSegment(idOf(record)) + QStringLiteral("/version");
    Action action = [this, path]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), path);
    };
    const bool ok = co_await run(std::move(action), QStringLiteral("New version created"));
    if (!self || !ok)
        co_return;
    co_await _reload();
}

// Sends one changed member of an item, either its sortOrder or its isActive, and reloads to show
// the result. The failure branch leaves the coroutine without reloading, so the items stay as they
// were drawn.
QCoro::Task<> ConfigBuilderScreen::_itemAction(QString itemId, Json body) {
    QPointer<ConfigBuilderScreen> self(this);
    try {
        co_await call(QStringLiteral("PATCH"),
                      QStringLiteral("/api/admin/config/picklist-items/") + pathSegment(itemId),
                      body);
    } catch (...) {
        co_return; // moves and switches of items are not reported
    }
    if (!self)
        co_return;
    co_await _reload();
}

// Does nothing until a set is chosen and both boxes hold text. The path and body are built before
// the request, so later typing or another choice of set does not alter what is sent.
QCoro::Task<> ConfigBuilderScreen::_addItem() {
    if (!selectedSet || _itemValue.text().isEmpty() || _itemLabel.text().isEmpty())
        co_return;
    QPointer<ConfigBuilderScreen> self(this);
    const QString path = QStringLiteral("/api/admin/config/picklists/") +
                         pathSegment(idOf(*selectedSet)) + QStringLiteral("/items");
    // The sort order is the present number of items: with three items numbered 0, 1 and 2 the new
    // one gets 3 and goes last.
    Json body = {{"value", _itemValue.text().toStdString()},
                 {"label", _itemLabel.text().toStdString()},
                 {"sortOrder", items.size()}};
    Action action = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), path, body);
    };
    const bool ok = co_await run(std::move(action), QStringLiteral("Item added"));
    if (!self || !ok)
        co_return;
    co_await _reload();
}

// Opens the dialog on an empty draft. The builder runs again at each redraw and takes the current
// values from the draft, so it must not keep values of its own.
QCoro::Task<> ConfigBuilderScreen::_newSet() {
    QPointer<ConfigBuilderScreen> self(this);
    auto d = std::make_shared<SetDraft>();
    DialogBuilder build = [this, d](std::function<void()> redraw) -> QWidget* {
        QWidget* box = nullptr;
        QVBoxLayout* v = column(box);
        labelledKey(v, QStringLiteral("Key (unique identifier)"), d->key,
                    QStringLiteral("e.g. DIAGNOSIS_CODES"), QStringLiteral("setKey"), true, redraw);
        labelledText(v, QStringLiteral("Display Name"), d->name,
                     QStringLiteral("e.g. Diagnosis Codes"), QStringLiteral("setName"), redraw);
        scopeField(v, d->scope, redraw);
        // Picking a site just stores its id. No redraw is needed, since neither the button nor
        // another field depends on it.
        if (QWidget* site = _siteField(d->scope, d->siteId, [d](QString id) { d->siteId = id; }))
            v->addWidget(site);
        return box;
    };
    Action create = [this, d]() -> QCoro::Task<> {
        Json body = {{"key", d->key.text().toStdString()},
                     {"name", d->name.text().toStdString()},
                     {"scope", d->scope.toStdString()},
                     {"siteId", _siteBody(d->scope, d->siteId)}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/admin/config/picklists"), body);
    };
    DialogOptions options;
    // Evaluated against the draft, so the button follows both boxes; their change handlers ask for
    // the redraw that updates it.
    options.enabled = [d] { return !d->key.text().isEmpty() && !d->name.text().isEmpty(); };
    const bool ok = co_await dialog(QStringLiteral("New Picklist Set"), std::move(build),
                                    QStringLiteral("Create"), std::move(create), options);
    if (!self || !ok)
        co_return;
    toast(QStringLiteral("Picklist created"));
    co_await _reload();
}

// Edits a form definition, or creates one when no record is given. It loads the picklists first,
// copies the record into a draft, and lets the dialog's widgets change that draft until it is
// saved.
QCoro::Task<> ConfigBuilderScreen::_form(std::optional<Json> record) {
    QPointer<ConfigBuilderScreen> self(this);
    auto d = std::make_shared<FormDraft>();
    try {
        // Asked for afresh and without the site filter. The screen's own list of sets follows the
        // filter and may not have been loaded yet if another tab was opened first. If this fails
        // the dialog still opens, with "None" as the sole link choice.
        Json r =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/admin/config/picklists"));
        if (!self)
            co_return;
        d->sets = rows(r);
    } catch (...) {
    }
    if (!self)
        co_return;
    const Json rec = record.value_or(Json::object());
    d->key.setText(js(rec, "key"));
    d->title.setText(js(rec, "title"));
    d->description.setText(js(rec, "description"));
    // A new record has no scope, so the draft starts at ORG; applies_to starts at VISIT in the
    // same way. The list boxes then have a valid choice from the first draw.
    d->scope = js(rec, "scope").isEmpty() ? QStringLiteral("ORG") : js(rec, "scope");
    d->appliesTo =
        js(rec, "applies_to").isEmpty() ? QStringLiteral("VISIT") : js(rec, "applies_to");
    d->siteId = _startSite(rec);
    const Json& schema = jv(rec, "schema_json");
    // Entries that are not objects are left out, because the rows below read and write each entry
    // by member name. A schema without a fields array gives an empty list.
    if (schema.is_object() && jv(schema, "fields").is_array())
        for (const auto& f : schema["fields"])
            if (f.is_object())
                d->fields.push_back(f);
    const bool isNew = !record;
    DialogBuilder build = [this, d, isNew](std::function<void()> redraw) -> QWidget* {
        QWidget* box = nullptr;
        QVBoxLayout* v = column(box);
        labelledKey(v, QStringLiteral("Key"), d->key, QStringLiteral("e.g. DENTAL_NOTE"),
                    QStringLiteral("formKey"), isNew, redraw);
        labelledText(v, QStringLiteral("Title"), d->title, QStringLiteral("e.g. Dental Note"),
                     QStringLiteral("formTitle"), redraw);
        // Passes no redraw, since the Save button depends on the key and title alone.
        labelledText(v, QStringLiteral("Description"), d->description,
                     QStringLiteral("Optional description"), QStringLiteral("formDescription"), {});
        scopeField(v, d->scope, redraw);
        v->addWidget(lbl(QStringLiteral("Applies To")));
        v->addWidget(named(dd(d->appliesTo, kApplies, [d](QString s) { d->appliesTo = s; }),
                           QStringLiteral("formAppliesTo")));
        if (QWidget* site = _siteField(d->scope, d->siteId, [d](QString id) { d->siteId = id; }))
            v->addWidget(site);
        auto* add =
            btn(QStringLiteral("Add Field"),
                [d, redraw] {
                    // The next name no field has yet, so a deleted field's number is not reused
                    // twice.
                    QSet<QString> used;
                    for (const auto& f : d->fields)
                        used.insert(js(f, "name"));
                    // Starts at one more than the number of fields and counts up past names in
                    // use. With field_1 and field_3 present it tries 3, finds it taken and settles
                    // on field_4.
                    qsizetype n = static_cast<qsizetype>(d->fields.size()) + 1;
                    while (used.contains(QStringLiteral("field_%1").arg(n)))
                        ++n;
                    d->fields.push_back({{"name", QStringLiteral("field_%1").arg(n).toStdString()},
                                         {"label", ""},
                                         {"type", "text"}});
                    redraw();
                },
                {.icon = QStringLiteral("list-add")});
        add->setObjectName(QStringLiteral("addField"));
        v->addWidget(pui::row({pui::bold(QStringLiteral("Fields"), 14), add}));
        if (d->fields.empty())
            v->addWidget(pui::grey(QStringLiteral("No fields. Click \"Add Field\" to start."), 12,
                                   QStringLiteral("noFields")));
        // The handlers in this loop keep the index i, not the reference to the field, because
        // adding or deleting can move the array's elements. They test i against the present size,
        // in case one fires after the array has become shorter.
        for (std::size_t i = 0; i < d->fields.size(); ++i) {
            const QString n = QString::number(i);
            Json& field = d->fields[i];
            auto* name = new QLineEdit(js(field, "name"));
            name->setPlaceholderText(QStringLiteral("field_name"));
            name->setObjectName(QStringLiteral("fieldName") + n);
            name->setStyleSheet(QStringLiteral("font-size:13px;"));
            // textEdited reports typing alone, not text set by code. The draft gets the normalised
            // name while the box keeps what was typed until the next redraw: typing "Blood Group"
            // stores "blood_group". Using the box as context ends the connection with the box.
            QObject::connect(name, &QLineEdit::textEdited, name, [d, i](const QString& t) {
                if (i < d->fields.size())
                    d->fields[i]["name"] = fieldName(t).toStdString();
            });
            auto* label = new QLineEdit(js(field, "label"));
            label->setPlaceholderText(QStringLiteral("Display Label"));
            label->setObjectName(QStringLiteral("fieldLabel") + n);
            label->setStyleSheet(QStringLiteral("font-size:13px;"));
            QObject::connect(label, &QLineEdit::textEdited, label, [d, i](const QString& t) {
                if (i < d->fields.size())
                    d->fields[i]["label"] = t.toStdString();
            });
            Options types;
            for (const QString& t : kFieldTypes)
                types.append({t, t});
            // Redraws because the picklist link below is shown for just two of the types. An empty
            // choice is stored as "text".
            auto* type = dd(js(field, "type"), types, [d, i, redraw](QString t) {
                if (i < d->fields.size())
                    d->fields[i]["type"] = (t.isEmpty() ? QStringLiteral("text") : t).toStdString();
                redraw();
            });
            type->setObjectName(QStringLiteral("fieldType") + n);
            type->setFixedWidth(120);
            // The redraw after the erase gives the remaining rows new indexes. With three fields,
            // deleting row 1 makes the old row 2 the new row 1, and handlers still holding 2 would
            // point past the end.
            auto* del = described(btn(QString(),
                                      [d, i, redraw] {
                                          if (i < d->fields.size())
                                              d->fields.erase(d->fields.begin() +
                                                              static_cast<std::ptrdiff_t>(i));
                                          redraw();
                                      },
                                      {.danger = true, .icon = QStringLiteral("delete")}),
                                  QStringLiteral("Remove this field"));
            del->setObjectName(QStringLiteral("fieldDelete") + n);
            auto* inner = new QWidget;
            auto* fv = new QVBoxLayout(inner);
            fv->setContentsMargins(0, 0, 0, 0);
            auto* top = new QHBoxLayout;
            top->addWidget(name, 1);
            top->addWidget(label, 1);
            top->addWidget(type);
            top->addWidget(del);
            fv->addLayout(top);
            const QString t = js(field, "type");
            if (t == QStringLiteral("select") || t == QStringLiteral("multiselect")) {
                // The first entry has an empty key, which stands for no link and is also what a
                // field without a picklistKey selects.
                Options links = {{QString(), QStringLiteral("None (manual options)")}};
                // Disabled sets are not offered as new links. The key is stored, not the id, so
                // the link is by name.
                for (const Json& s : d->sets)
                    if (active(s))
                        links.append({jsonText(jv(s, "key")), jsonText(jv(s, "name"))});
                auto* link = dd(js(field, "picklistKey"), links, [d, i](QString k) {
                    if (i < d->fields.size())
                        d->fields[i]["picklistKey"] = k.toStdString();
                });
                link->setObjectName(QStringLiteral("fieldPicklist") + n);
                fv->addWidget(lbl(QStringLiteral("Link to Picklist")));
                fv->addWidget(link);
            }
            auto* required = new QCheckBox(QStringLiteral("Required"));
            required->setObjectName(QStringLiteral("fieldRequired") + n);
            // A field without the member, such as one just added, shows as not required. The
            // member is written once the box is toggled.
            required->setChecked(jv(field, "required") == Json(true));
            QObject::connect(required, &QCheckBox::toggled, required, [d, i](bool on) {
                if (i < d->fields.size())
                    d->fields[i]["required"] = on;
            });
            fv->addWidget(required);
            v->addWidget(
                pui::box(inner, Theme::surface, Theme::lines, 8, QStringLiteral("fieldBox") + n));
        }
        return box;
    };
    // Meaningful for an existing record alone; a new one has no id and the save does not use it.
    const QString id = idOf(rec);
    Action save = [this, d, isNew, id]() -> QCoro::Task<> {
        // The names differ between the two directions: records arrive with applies_to, site_id and
        // schema_json, and are sent with appliesTo, siteId and schemaJson. The double braces make
        // schemaJson an object whose one member is the fields array.
        Json body = {{"key", d->key.text().toStdString()},
                     {"title", d->title.text().toStdString()},
                     {"description", d->description.text().toStdString()},
                     {"scope", d->scope.toStdString()},
                     {"appliesTo", d->appliesTo.toStdString()},
                     {"siteId", _siteBody(d->scope, d->siteId)},
                     {"schemaJson", {{"fields", d->fields}}}};
        // A new form is posted to the collection, and an existing one is patched under its id.
        auto pending =
            isNew ? call(QStringLiteral("POST"), QStringLiteral("/api/admin/config/forms"), body)
                  : call(QStringLiteral("PATCH"),
                         QStringLiteral("/api/admin/config/forms/") + pathSegment(id), body);
        co_await std::move(pending);
    };
    DialogOptions options;
    options.width = 640;
    options.enabled = [d] { return !d->key.text().isEmpty() && !d->title.text().isEmpty(); };
    auto shown = dialog(isNew ? QStringLiteral("New Form") : QStringLiteral("Edit Form"),
                        std::move(build), QStringLiteral("Save"), std::move(save), options);
    const bool ok = co_await std::move(shown);
    // The dialog returns false when nothing was saved, and then there is neither a message nor a
    // reload.
    if (!self || !ok)
        co_return;
    toast(isNew ? QStringLiteral("Form created") : QStringLiteral("Form updated"));
    co_await _reload();
}

// Writes the template to a file in the temporary folder and opens it. The text goes to a uniquely
// named part file first and is renamed when complete, so the final name never holds a half-written
// page. Returns the path, or an empty string after showing the failure; no exception from these
// steps leaves the method.
QString ConfigBuilderScreen::_preview(const QString& html) {
    try {
        const QString base = Downloads::instance().tempFolder();
        const QString folder = QDir(base).filePath(QStringLiteral("velmora-previews"));
        QDir().mkpath(folder);
        const QFileInfo info(folder);
        // mkpath's result is not used; this test covers it, since a folder that could not be made
        // is not a directory. A link in its place is refused, so the files are not written
        // somewhere else.
        if (info.isSymLink() || !info.isDir() || !info.isWritable())
            throw KitFailure(QStringLiteral("the preview folder cannot be used"));
        // Limits the folder to its owner, because the temporary location may be shared with other
        // accounts.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        // The X's are replaced by a unique string. With auto-remove on, the part file is deleted
        // if a step below throws.
        QTemporaryFile part(QDir(folder).filePath(QStringLiteral("preview-XXXXXX.part")));
        part.setAutoRemove(true);
        const QByteArray bytes = html.toUtf8();
        // Three ways to fail are tested together: opening, a short write, and the flush, where an
        // error in buffered data shows itself.
        if (!part.open() || part.write(bytes) != bytes.size() || !part.flush())
            throw KitFailure(part.errorString());
        part.close();
        // One fixed name, so previews do not pile up. isSymLink is tested beside exists because
        // exists follows links and reports a dangling one as absent. The old file has to go first,
        // since the rename fails when the target exists.
        const QString target = QDir(folder).filePath(QStringLiteral("template-preview.html"));
        // A link or an earlier preview at the target is replaced, never written through.
        if (QFileInfo(target).isSymLink() || QFileInfo::exists(target))
            QFile::remove(target);
        if (!part.rename(target))
            throw KitFailure(part.errorString());
        // After the rename the temporary file object stands for the target. Left on, auto-remove
        // would delete the page when this method returns, perhaps before the browser has read it.
        part.setAutoRemove(false);
        openFile(target);
        return target;
    } catch (...) {
        toast(QStringLiteral("Preview failed: ") + failureMessage(std::current_exception()));
        return {};
    }
}

// Edits a print template, or creates one when no record is given, with the same draft and dialog
// pattern as _form(). It needs no request before the dialog opens.
QCoro::Task<> ConfigBuilderScreen::_tmpl(std::optional<Json> record) {
    QPointer<ConfigBuilderScreen> self(this);
    auto d = std::make_shared<TemplateDraft>();
    const Json rec = record.value_or(Json::object());
    d->key.setText(js(rec, "key"));
    d->name.setText(js(rec, "name"));
    d->html.setText(js(rec, "template_html"));
    d->scope = js(rec, "scope").isEmpty() ? QStringLiteral("ORG") : js(rec, "scope");
    d->siteId = _startSite(rec);
    const bool isNew = !record;
    DialogBuilder build = [this, d, isNew](std::function<void()> redraw) -> QWidget* {
        QWidget* box = nullptr;
        QVBoxLayout* v = column(box);
        labelledKey(v, QStringLiteral("Key"), d->key, QStringLiteral("e.g. RECEIPT"),
                    QStringLiteral("tmplKey"), isNew, redraw);
        labelledText(v, QStringLiteral("Name"), d->name, QStringLiteral("e.g. Standard Receipt"),
                     QStringLiteral("tmplName"), redraw);
        scopeField(v, d->scope, redraw);
        if (QWidget* site = _siteField(d->scope, d->siteId, [d, redraw](QString id) {
                d->siteId = id;
                redraw();
            }))
            v->addWidget(site);
        v->addWidget(lbl(QStringLiteral("Available Placeholders (tap to insert)")));
        auto* palette = new QWidget;
        auto* grid = new QGridLayout(palette);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(6);
        // Four badges to a row: number 5 goes to row 1, column 1, counting from 0.
        for (int i = 0; i < placeholders.size(); ++i) {
            const QString p = placeholders[i];
            auto* badge = new QPushButton(p);
            badge->setObjectName(QStringLiteral("placeholder") + QString::number(i));
            badge->setCursor(Qt::PointingHandCursor);
            // A push button in a QDialog is auto-default unless told otherwise, so Enter in a text
            // box could press a badge and insert its text.
            badge->setAutoDefault(false);
            badge->setStyleSheet(
                QStringLiteral("QPushButton{border:1px solid #D3DEEF;border-radius:"
                               "10px;padding:2px 8px;font-size:12px;"
                               "font-weight:600;background:white;}"));
            // The name is added at the end of the template, wherever the cursor is. The redraw
            // lets the Save and Preview buttons notice that the text is no longer empty.
            QObject::connect(badge, &QPushButton::clicked, badge, [d, p, redraw] {
                d->html.setText(d->html.text() + p);
                redraw();
            });
            grid->addWidget(badge, i / 4, i % 4);
        }
        v->addWidget(palette);
        v->addWidget(lbl(QStringLiteral("HTML Template")));
        // Redrawn only when the box turns empty or not, so typing keeps its place.
        auto wasEmpty = std::make_shared<std::pair<bool, bool>>(d->html.text().isEmpty(),
                                                                d->html.text().trimmed().isEmpty());
        auto* html =
            tf(d->html, {.hint = QStringLiteral("<html>..."),
                         .lines = 12,
                         .onChanged = [wasEmpty, redraw](QString t) {
                             // Two facts are tracked because the buttons differ: Save needs text
                             // that is not empty, Preview text that is not blank. Going from
                             // nothing to a space changes the first, and typing a letter after it
                             // changes the second. Further letters change neither, so they cause
                             // no redraw.
                             const std::pair<bool, bool> now(t.isEmpty(), t.trimmed().isEmpty());
                             if (now != *wasEmpty) {
                                 *wasEmpty = now;
                                 redraw();
                             }
                         }});
        html->setObjectName(QStringLiteral("tmplHtml"));
        v->addWidget(html);
        QPointer<ConfigBuilderScreen> screen(this);
        // With a blank template the button gets no handler. Otherwise the handler reads the draft
        // at the click, so it previews the latest text although typing does not redraw the dialog.
        auto* preview =
            btn(QStringLiteral("Preview in browser"),
                d->html.text().trimmed().isEmpty() ? std::function<void()>()
                                                   : std::function<void()>([screen, d] {
                                                         if (screen)
                                                             screen->_preview(d->html.text());
                                                     }),
                {.icon = QStringLiteral("document-preview")});
        preview->setObjectName(QStringLiteral("previewTemplate"));
        v->addWidget(pui::row(
            {preview, pui::grey(QStringLiteral("The website shows the preview inside the page; "
                                               "here it opens in your browser (placeholders are "
                                               "shown as typed)."),
                                12)}));
        return box;
    };
    const QString id = idOf(rec);
    Action save = [this, d, isNew, id]() -> QCoro::Task<> {
        Json body = {{"key", d->key.text().toStdString()},
                     {"name", d->name.text().toStdString()},
                     {"scope", d->scope.toStdString()},
                     {"templateHtml", d->html.text().toStdString()},
                     {"siteId", _siteBody(d->scope, d->siteId)}};
        auto pending =
            isNew ? call(QStringLiteral("POST"),
                         QStringLiteral("/api/admin/config/print-templates"), body)
                  : call(QStringLiteral("PATCH"),
                         QStringLiteral("/api/admin/config/print-templates/") + pathSegment(id),
                         body);
        co_await std::move(pending);
    };
    DialogOptions options;
    options.width = 640;
    // A template must have text as well as a key and name. Spaces count as text here, unlike for
    // the preview.
    options.enabled = [d] {
        return !d->key.text().isEmpty() && !d->name.text().isEmpty() && !d->html.text().isEmpty();
    };
    auto shown = dialog(isNew ? QStringLiteral("New Template") : QStringLiteral("Edit Template"),
                        std::move(build), QStringLiteral("Save"), std::move(save), options);
    const bool ok = co_await std::move(shown);
    if (!self || !ok)
        co_return;
    toast(isNew ? QStringLiteral("Template created") : QStringLiteral("Template updated"));
    co_await _reload();
}

// Draws the tab for forms and for print templates, which differ in their texts, in the member used
// as title, and in withForms, which adds the applies-to badge and the field count. basePath is the
// collection's path; clone and toggle append the record's id to it.
QWidget* ConfigBuilderScreen::_cards(const QString& title, const QString& newLabel,
                                     std::function<void()> onNew, const JsonList& records,
                                     const char* titleKey, const QString& emptyText,
                                     std::function<void(Json)> onEdit, const QString& basePath,
                                     bool withForms) {
    QPointer<ConfigBuilderScreen> self(this);
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    head->addWidget(pui::bold(title, 16));
    head->addStretch();
    if (QWidget* sel = _siteSel())
        head->addWidget(sel);
    // onNew and onEdit are passed on as given. They come from rebuild(), where they already test
    // that the screen still exists.
    auto* add = btn(newLabel, onNew, {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("newRecord"));
    head->addWidget(add);
    v->addLayout(head);
    if (records.isEmpty()) {
        v->addWidget(pui::grey(emptyText, 12, QStringLiteral("emptyText")));
        return box;
    }
    auto* grid = new QWidget;
    auto* gl = new QGridLayout(grid);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->setSpacing(12);
    for (int i = 0; i < records.size(); ++i) {
        // The handlers below take their own copy of the record, because a reload replaces the list
        // that records refers to.
        const Json r = records[i];
        const bool on = active(r);
        auto* card = new QWidget;
        auto* cv = new QVBoxLayout(card);
        cv->setContentsMargins(0, 0, 0, 0);
        auto* version =
            webBadge(QStringLiteral("v") + jsonText(jv(r, "version")),
                     on ? BadgeOptions{Theme::ink, Theme::surface, false}
                        : BadgeOptions{QColor(0xE5, 0xE7, 0xEB), QColor(0x4B, 0x55, 0x63), false});
        version->setObjectName(QStringLiteral("versionBadge"));
        cv->addWidget(pui::row(
            {pui::bold(jsonText(jv(r, titleKey)), 14, 600, QStringLiteral("cardTitle")), version}));
        cv->addWidget(pui::grey(js(r, "key"), 12));
        QList<QWidget*> badges = {webBadge(js(r, "scope"))};
        if (withForms)
            badges << webBadge(js(r, "applies_to"));
        // A record without a site gets no site badge; its scope badge says enough.
        if (!jv(r, "site_id").is_null())
            badges << webBadge(_site(jv(r, "site_id")), Theme::grey, false);
        auto* badgeRow = new QHBoxLayout;
        for (QWidget* b : badges)
            badgeRow->addWidget(b);
        badgeRow->addStretch();
        cv->addLayout(badgeRow);
        if (withForms) {
            const Json& schema = jv(r, "schema_json");
            // A missing or malformed schema counts as 0 fields.
            const std::size_t n =
                schema.is_object() && jv(schema, "fields").is_array() ? schema["fields"].size() : 0;
            cv->addWidget(pui::grey(QString::number(n) + QStringLiteral(" fields"), 12,
                                    QStringLiteral("fieldCount")));
        }
        auto* edit = btn(QStringLiteral("Edit"), [onEdit, r] { onEdit(r); },
                         {.icon = QStringLiteral("document-edit")});
        edit->setObjectName(QStringLiteral("cardEdit"));
        auto* clone = btn(QStringLiteral("Clone"),
                          [self, basePath, r] {
                              if (self)
                                  self->_clone(basePath, r);
                          },
                          {.icon = QStringLiteral("edit-copy")});
        clone->setObjectName(QStringLiteral("cardClone"));
        auto* toggle =
            btn(on ? QStringLiteral("Disable") : QStringLiteral("Enable"), [self, basePath, r] {
                if (self)
                    self->_toggle(basePath, r, QStringLiteral("Enabled"),
                                  QStringLiteral("Disabled"));
            });
        toggle->setObjectName(QStringLiteral("cardToggle"));
        cv->addWidget(pui::row({edit, clone, toggle}));
        auto* framed = pui::box(card, Theme::surface, Theme::lines, 12,
                                QStringLiteral("recordCard") + QString::number(i));
        framed->setFixedWidth(320);
        // Three cards to a row: card 4 lands in row 1, column 1, counting from 0.
        gl->addWidget(framed, i / 3, i % 3, Qt::AlignTop | Qt::AlignLeft);
    }
    // Column 3 holds no card. Giving it the stretch lets it take the spare width, so the
    // fixed-width cards stay together on the left.
    gl->setColumnStretch(3, 1);
    v->addWidget(grid);
    return box;
}

// Draws two cards side by side: the sets on the left, and the items of the chosen set on the
// right. A click on the left changes selectedSet and reloads, which brings in the items for the
// right.
QWidget* ConfigBuilderScreen::_picklists() {
    QPointer<ConfigBuilderScreen> self(this);
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);

    auto* left = new QWidget;
    auto* lv = new QVBoxLayout(left);
    auto* head = new QHBoxLayout;
    head->addWidget(pui::bold(QStringLiteral("Picklist Sets"), 14));
    head->addStretch();
    if (QWidget* sel = _siteSel())
        head->addWidget(sel);
    auto* add = btn(QStringLiteral("New"),
                    [self] {
                        if (self)
                            self->_newSet();
                    },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("newSet"));
    head->addWidget(add);
    lv->addLayout(head);
    if (sets.isEmpty())
        lv->addWidget(pui::grey(QStringLiteral("No picklists yet"), 12));
    for (int i = 0; i < sets.size(); ++i) {
        const Json s = sets[i];
        const bool on = active(s);
        // Compared by id because selectedSet is a copy from the time of the click. After a reload
        // the record in the list may differ from it, for example in is_active, and would no longer
        // compare equal.
        const bool chosen = selectedSet && idOf(*selectedSet) == idOf(s);
        auto* scope = webBadge(js(s, "scope"), on ? BadgeOptions{Theme::ink, Theme::surface, false}
                                                  : BadgeOptions{QColor(0xE5, 0xE7, 0xEB),
                                                                 QColor(0x4B, 0x55, 0x63), false});
        // The icon shows the present state, while the text beside it also names what a click will
        // do.
        auto* sw = described(
            btn(QString(),
                [self, s] {
                    if (self)
                        self->_toggle(QStringLiteral("/api/admin/config/picklists"), s,
                                      QStringLiteral("Picklist enabled"),
                                      QStringLiteral("Picklist disabled"));
                },
                {.icon = on ? QStringLiteral("visibility") : QStringLiteral("visibility_off")}),
            on ? QStringLiteral("Enabled: disable this pick-list")
               : QStringLiteral("Disabled: enable this pick-list"));
        sw->setObjectName(QStringLiteral("setToggle") + QString::number(i));
        QList<QWidget*> parts = {
            pui::column({pui::bold(js(s, "name"), 13, 500), pui::grey(js(s, "key"), 11)}), scope};
        if (!jv(s, "site_id").is_null())
            parts << webBadge(_site(jv(s, "site_id")), Theme::grey, false);
        auto* row = new QWidget;
        auto* rh = new QHBoxLayout(row);
        rh->setContentsMargins(0, 0, 0, 0);
        for (QWidget* p : parts)
            rh->addWidget(p);
        rh->addStretch();
        rh->addWidget(sw);
        auto* framed = pui::box(row, Theme::surface, chosen ? Theme::primary : Theme::lines, 8,
                                QStringLiteral("setRow") + QString::number(i));
        framed->setCursor(Qt::PointingHandCursor);
        // The choice is stored first, since _reload() uses it to decide whose items to fetch. The
        // highlighted frame moves when that reload redraws the page.
        onClick(framed, [self, s] {
            if (!self)
                return;
            self->selectedSet = s;
            self->_reload();
        });
        lv->addWidget(framed);
    }
    lv->addStretch();

    auto* right = new QWidget;
    auto* rv = new QVBoxLayout(right);
    if (!selectedSet) {
        auto* none = pui::grey(QStringLiteral("Select a picklist set to manage its items"), 12);
        none->setAlignment(Qt::AlignCenter);
        rv->addWidget(none);
    } else {
        rv->addWidget(pui::bold(QStringLiteral("Items in \"") + js(*selectedSet, "name") +
                                    QStringLiteral("\""),
                                14, 600, QStringLiteral("itemsHeading")));
        // Both boxes are bound to fields of the screen, which _addItem() reads and _reload()
        // clears; the boxes themselves are replaced on each redraw.
        auto* value = tf(_itemValue, {.hint = QStringLiteral("Value (stored)")});
        value->setObjectName(QStringLiteral("itemValue"));
        auto* label = tf(_itemLabel, {.hint = QStringLiteral("Label (displayed)")});
        label->setObjectName(QStringLiteral("itemLabel"));
        auto* addItem = btn(QStringLiteral("Add"),
                            [self] {
                                if (self)
                                    self->_addItem();
                            },
                            {.icon = QStringLiteral("list-add")});
        addItem->setObjectName(QStringLiteral("addItem"));
        auto* entry = new QHBoxLayout;
        entry->addWidget(value, 1);
        entry->addWidget(label, 1);
        entry->addWidget(addItem);
        rv->addLayout(entry);
        if (items.isEmpty())
            rv->addWidget(pui::grey(QStringLiteral("No items yet. Add one above."), 12));
        for (int i = 0; i < items.size(); ++i) {
            const Json it = items[i];
            const bool on = active(it);
            // Numbers are read from JSON as floating point, so the order is cut to a whole number
            // before one is added or taken away: 2.0 becomes 2.
            const qint64 order = static_cast<qint64>(std::trunc(jn(jv(it, "sort_order"))));
            const QString id = idOf(it);
            const QString n = QString::number(i);
            // Moving up sends the item's order less one, so an item at 2 asks for 1. The rows are
            // then redrawn in the order of the service's reply. The first row gets an empty
            // handler, as it has nowhere to go.
            auto* up = described(
                btn(
                    QString(),
                    i == 0 ? std::function<void()>() : [self, id, order] {
                        if (self)
                            self->_itemAction(id, {{"sortOrder", order - 1}});
                    },
                    {.icon = QStringLiteral("arrow_upward")}),
                QStringLiteral("Move up"));
            up->setObjectName(QStringLiteral("itemUp") + n);
            // The mirror of moving up: an item at 2 asks for 3, and the last row gets the empty
            // handler. With a single item both buttons are without one.
            auto* down = described(
                btn(
                    QString(),
                    i == items.size() - 1 ? std::function<void()>() : [self, id, order] {
                        if (self)
                            self->_itemAction(id, {{"sortOrder", order + 1}});
                    },
                    {.icon = QStringLiteral("arrow_downward")}),
                QStringLiteral("Move down"));
            down->setObjectName(QStringLiteral("itemDown") + n);
            // The state is captured as drawn and its opposite is sent, as _toggle() does for whole
            // records, but through _itemAction(), which reports nothing.
            auto* sw = described(
                btn(QString(),
                    [self, id, on] {
                        if (self)
                            self->_itemAction(id, {{"isActive", !on}});
                    },
                    {.icon = on ? QStringLiteral("visibility") : QStringLiteral("visibility_off")}),
                on ? QStringLiteral("Shown: hide this item")
                   : QStringLiteral("Hidden: show this item"));
            sw->setObjectName(QStringLiteral("itemToggle") + n);
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("itemRow") + n);
            auto* rh = new QHBoxLayout(row);
            rh->setContentsMargins(0, 0, 0, 0);
            rh->addWidget(pui::text(js(it, "label"), QStringLiteral("font-size:13px;"),
                                    QStringLiteral("itemLabel") + n),
                          1);
            rh->addWidget(pui::grey(js(it, "value"), 11));
            rh->addWidget(up);
            rh->addWidget(down);
            rh->addWidget(sw);
            // A hidden item stays in the list with faded text, so it can be found and shown again.
            if (!on)
                row->setStyleSheet(QStringLiteral("color:rgba(15,23,42,0.5);"));
            rv->addWidget(row);
        }
    }
    rv->addStretch();
    h->addWidget(webCard(left, 12), 1);
    h->addWidget(webCard(right, 12), 1);
    return box;
}

// Draws the page anew from the fields and sends no requests itself. It runs when the screen opens
// and at the end of _reload(), so code that changes records should call _reload() and leave the
// drawing to it.
void ConfigBuilderScreen::rebuild() {
    pui::clear(_root);
    QPointer<ConfigBuilderScreen> self(this);
    _root->addWidget(pageHeader(QStringLiteral("Config Builder")));
    _root->addWidget(messageBar(error));
    // The handler stores the tab and reloads without drawing. The old tab's content therefore
    // stays up until the reply comes, instead of an outdated list for the new tab being shown
    // first.
    _root->addWidget(webTabs(
        {QStringLiteral("Picklists"), QStringLiteral("Forms"), QStringLiteral("Print Templates")},
        _tab, [self](int i) {
            if (!self)
                return;
            self->_tab = i;
            self->_reload();
        }));
    _root->addSpacing(12);
    if (_tab == 0) {
        _root->addWidget(_picklists());
    } else if (_tab == 1) {
        // "title" names the member shown on form cards; templates pass "name" below. The edit
        // handler passes the whole record, so the dialog can fill its draft without fetching it
        // again.
        _root->addWidget(_cards(
            QStringLiteral("Custom Form Definitions"), QStringLiteral("New Form"),
            [self] {
                if (self)
                    self->_form(std::nullopt);
            },
            forms, "title", QStringLiteral("No forms yet"),
            [self](Json r) {
                if (self)
                    self->_form(r);
            },
            QStringLiteral("/api/admin/config/forms"), true));
    } else {
        _root->addWidget(_cards(
            QStringLiteral("Print Templates"), QStringLiteral("New Template"),
            [self] {
                if (self)
                    self->_tmpl(std::nullopt);
            },
            templates, "name", QStringLiteral("No templates yet"),
            [self](Json r) {
                if (self)
                    self->_tmpl(r);
            },
            QStringLiteral("/api/admin/config/print-templates"), false));
    }
    // Takes up the spare height, so short content stays at the top of the page.
    _root->addStretch();
}
