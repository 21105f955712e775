/*
 * Shows the disease catalogue one page at a time, with search, category and hidden-row filters,
 * summary cards, and edit and hide actions for platform roles. The constructor lays out the fixed
 * parts once; rebuild refills the changing sections from the member fields. A filter or page
 * change sets its field and calls _load, which asks the service with _query, stores the reply and
 * calls rebuild again. Requests may overlap, so _latest decides which reply counts. _toggle and
 * _edit send one change and reload the page after it succeeds. Code that runs after a wait or from
 * a callback checks a QPointer first, as the screen may be gone by then.
 */
#include "screens/configuration/disease_catalog_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/list_view.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Plain text format makes Qt show the string literally, so characters such as < in a value are
// never read as markup.
QLabel* note(const QString& text, const QString& style) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(style);
    return l;
}

// Hands back the widget it was given, so a field can be named inside the addWidget call that
// places it.
QWidget* namedField(QWidget* w, const QString& name) {
    w->setObjectName(name);
    return w;
}

// Holds the edit dialog's values apart from the listed record, so a cancelled dialog leaves
// rowsShown as it was. _edit keeps it in a shared pointer because the form, the save action and
// the enabled check all use it.
struct DiseaseDraft {
    TextController name, code, icd, category;
    bool hidden = false;
};

} // namespace

DiseaseCatalogScreen::DiseaseCatalogScreen(DesktopApi& api, std::optional<QString> role,
                                           QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("DiseaseCatalogScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    root->setSpacing(12);
    scroll->setWidget(page);
    root->addWidget(pageHeader(QStringLiteral("Disease Catalog")));
    // _head, _stats, _filters and _body are empty layouts kept for the life of the screen; only
    // their contents are replaced. All four must exist before the _load call that ends this
    // constructor, because _load calls rebuild before it sends anything.
    _head = new QVBoxLayout;
    root->addLayout(_head);
    // The guide never changes: it is made once, of labels that are not selectable, whose
    // wrapped text is laid out without a text document.
    auto* info = pui::column(
        {note(QStringLiteral("How the Disease Catalog works"),
              QStringLiteral("font-weight:700;color:#1E3A8A;")),
         note(QStringLiteral("• Import: Bulk-load diseases via Data Import → Diseases "
                             "(CSV/Excel). Accepts ClinicMaster DIAGNOSIS exports or any "
                             "file with Disease Code, Disease Name, ICD Code and Category "
                             "columns."),
              QStringLiteral("color:#1E3A8A;font-size:12px;")),
         note(QStringLiteral("• Doctor visit: When a doctor records a consultation, they can "
                             "search this catalog to add a formal diagnosis linked to the "
                             "ICD code."),
              QStringLiteral("color:#1E3A8A;font-size:12px;")),
         note(QStringLiteral("• Attribution: Selected diagnoses are saved to the patient's "
                             "visit record and appear on the visit summary, clinical notes, "
                             "and HMIS reports."),
              QStringLiteral("color:#1E3A8A;font-size:12px;")),
         note(QStringLiteral("• Hidden diseases remain in the database but won't appear in "
                             "the doctor's search dropdown — use this to retire obsolete "
                             "codes."),
              QStringLiteral("color:#1E3A8A;font-size:12px;"))});
    root->addWidget(pui::box(info, QColor(0xEF, 0xF6, 0xFF), QColor(0xBF, 0xDB, 0xFE), 12,
                             QStringLiteral("catalogInfo")));
    _stats = new QHBoxLayout;
    root->addLayout(_stats);
    // The search field is made once, so typing never loses its place.
    auto* filterRow = new QHBoxLayout;
    // The callback may fire while the screen is being torn down, so it goes through a guarded
    // pointer and not a bare this.
    QPointer<DiseaseCatalogScreen> self(this);
    QWidget* field = tf(search, {.hint = QStringLiteral("Search disease name, code, ICD..."),
                                 .onChanged =
                                     [self](QString) {
                                         if (!self)
                                             return;
                                         // A new search can have fewer pages than the old one, so
                                         // paging starts over before the request is built.
                                         self->page = 1;
                                         self->_load();
                                     },
                                 .width = 300});
    field->setObjectName(QStringLiteral("diseaseSearch"));
    filterRow->addWidget(field);
    // The category list and the hidden toggle sit in their own layout beside the search field, so
    // rebuild can replace them without touching the field.
    _filters = new QHBoxLayout;
    filterRow->addLayout(_filters);
    filterRow->addStretch();
    root->addLayout(filterRow);
    _body = new QVBoxLayout;
    root->addLayout(_body);
    // The stretch takes up spare height, which keeps a short page packed at the top.
    root->addStretch();
    // The first load draws the page (with its spinner) before asking.
    _load();
}

// A missing role becomes an empty string and gives false. The match is on the prefix and is
// case-sensitive, and it decides here whether the row actions are offered.
bool DiseaseCatalogScreen::_platform() const {
    return role.value_or(QString()).startsWith(QStringLiteral("PLATFORM_"));
}

// Builds the query from the current fields, so callers must set page and the filters before they
// call _load. Page and limit are always sent and the rest only when set: page 2 with the search
// "mal" and no other filter gives page=2&limit=50&q=mal.
QString DiseaseCatalogScreen::_query() const {
    QStringList parts = {QStringLiteral("page=%1").arg(page),
                         QStringLiteral("limit=%1").arg(pageSize)};
    if (!search.text().isEmpty())
        parts << QStringLiteral("q=") + queryValue(search.text());
    if (!category.isEmpty())
        parts << QStringLiteral("category=") + queryValue(category);
    if (showHidden)
        parts << QStringLiteral("showHidden=true");
    return parts.join(QLatin1Char('&'));
}

// Fetches the page that the current fields describe. Each call takes the next number from _latest
// and gives up if a newer call has started by the time its answer arrives. Suppose "ma" is request
// 7 and "mal" is request 8: a late answer to 7 finds _latest at 8 and is dropped. The dropped call
// leaves loading set, and the newest call clears it.
QCoro::Task<> DiseaseCatalogScreen::_load() {
    QPointer<DiseaseCatalogScreen> self(this);
    const quint64 mine = ++_latest;
    loading = true;
    // Redraws before the wait, so the spinner and the new filter state show at once while the rows
    // of the previous answer stay in view.
    rebuild();
    try {
        Json r = co_await call(QStringLiteral("GET"),
                               QStringLiteral("/api/admin/disease-catalog?") + _query());
        // The pointer is tested first because _latest is a member and may not be read once the
        // screen is destroyed.
        if (!self || mine != _latest)
            co_return;
        rowsShown = jl(jv(r, "rows"));
        // A total that is missing or not a number counts as 0, which also keeps the pager away.
        total =
            jv(r, "total").is_number() ? static_cast<qint64>(std::trunc(jn(jv(r, "total")))) : 0;
        // A reply without a stats object leaves the earlier figures in place, so the cards and the
        // category list do not vanish.
        if (jv(r, "stats").is_object())
            stats = r["stats"];
        error.reset();
    } catch (...) {
        // A failure is checked like a reply: an outdated request that fails must not wipe the rows
        // or show its error over a newer result.
        if (!self || mine != _latest)
            co_return;
        // Rows and total are cleared together, so an old page is not left standing beside the
        // error message. The stats are kept.
        rowsShown.clear();
        total = 0;
        error = failureMessage(std::current_exception());
    }
    loading = false;
    rebuild();
}

// The request has no body and does not say which state is wanted, so the list is loaded again
// afterwards to show what the service now holds. The record is taken by value because the
// coroutine outlives the click that started it.
QCoro::Task<> DiseaseCatalogScreen::_toggle(Json disease) {
    QPointer<DiseaseCatalogScreen> self(this);
    const QString path = QStringLiteral("/api/admin/disease-catalog/") +
                         pathSegment(jsonText(jv(disease, "id"))) +
                         QStringLiteral("/toggle-hidden");
    // A coroutine lambda reads its captures through the closure object, so the closure has to
    // exist until the request ends. It is therefore a named local that is moved into run.
    Action action = [this, path]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"), path);
    };
    const bool ok = co_await run(std::move(action), QStringLiteral("Updated"));
    // After a failed action there is nothing new to fetch, and the list stays as it is.
    if (!self || !ok)
        co_return;
    co_await _load();
}

// Opens a dialog on a copy of the record and reloads the list once the save has succeeded. The
// form writes to the shared draft, the save action reads from it, and the listed row changes only
// through the reload.
QCoro::Task<> DiseaseCatalogScreen::_edit(Json disease) {
    QPointer<DiseaseCatalogScreen> self(this);
    auto d = std::make_shared<DiseaseDraft>();
    d->name.setText(js(disease, "diseaseName"));
    d->code.setText(js(disease, "diseaseCode"));
    d->icd.setText(js(disease, "icdCode"));
    d->category.setText(js(disease, "category"));
    // Only a JSON true counts as hidden; a missing or null flag opens the form as visible.
    d->hidden = jv(disease, "isHidden") == Json(true);
    // The form is built from the draft each time this function runs, so typed values are kept in
    // the draft and not in the widgets.
    DialogBuilder build = [d](std::function<void()> redraw) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Disease Name *")));
        // The name field alone asks for a redraw, because the enabled check further down depends
        // on the name and on no other field.
        v->addWidget(namedField(tf(d->name, {.onChanged = [redraw](QString) { redraw(); }}),
                                QStringLiteral("editName")));
        v->addWidget(lbl(QStringLiteral("Disease Code")));
        v->addWidget(namedField(tf(d->code), QStringLiteral("editCode")));
        v->addWidget(lbl(QStringLiteral("ICD Code")));
        v->addWidget(namedField(tf(d->icd), QStringLiteral("editIcd")));
        v->addWidget(lbl(QStringLiteral("Category")));
        v->addWidget(namedField(tf(d->category), QStringLiteral("editCategory")));
        auto* hidden = new QCheckBox(QStringLiteral("Hidden (won't appear in doctor search)"));
        hidden->setObjectName(QStringLiteral("editHidden"));
        hidden->setChecked(d->hidden);
        // The checkbox has no text controller, so its state is copied to the draft by hand. The
        // checkbox is also the context object, which ends the connection when it is deleted.
        QObject::connect(hidden, &QCheckBox::toggled, hidden, [d](bool on) { d->hidden = on; });
        v->addWidget(hidden);
        return box;
    };
    const QString path =
        QStringLiteral("/api/admin/disease-catalog/") + pathSegment(jsonText(jv(disease, "id")));
    Action save = [this, d, path]() -> QCoro::Task<> {
        // The body is put together when the action runs, not when the dialog opens, so it carries
        // what was typed last. All five fields are sent, and emptied ones go as empty strings.
        Json body = {{"diseaseName", d->name.text().toStdString()},
                     {"diseaseCode", d->code.text().toStdString()},
                     {"icdCode", d->icd.text().toStdString()},
                     {"category", d->category.text().toStdString()},
                     {"isHidden", d->hidden}};
        co_await call(QStringLiteral("PUT"), path, body);
    };
    DialogOptions options;
    // The name is the one required field, marked with * in the form; the others may be left empty.
    options.enabled = [d] { return !d->name.text().isEmpty(); };
    const bool ok = co_await dialog(QStringLiteral("Edit Disease"), std::move(build),
                                    QStringLiteral("Save Changes"), std::move(save), options);
    if (!self || !ok)
        co_return;
    toast(QStringLiteral("Disease updated"));
    co_await _load();
}

// The chosen row's name with its Edit and Hide buttons, under the list.
void DiseaseCatalogScreen::_drawChosen() {
    // There is no line to fill when rebuild has drawn the empty-catalogue message in place of a
    // list.
    if (!_chosenLine)
        return;
    pui::clear(_chosenLine);
    // Other roles can still select a row in the list, but get neither the name nor the buttons
    // under it.
    if (!_platform() || _chosenId.isEmpty())
        return;
    // The row is looked up by id because a reload may move it or take it off the page. With no
    // match nothing is drawn, but _chosenId is kept, so the choice comes back when a later page
    // holds that row.
    int i = -1;
    for (int k = 0; k < rowsShown.size() && i < 0; ++k)
        if (jsonText(jv(rowsShown[k], "id")) == _chosenId)
            i = k;
    if (i < 0)
        return;
    // rebuild creates a new list each time, so the selection has to be put back here.
    if (_list)
        _list->setCurrentIndex(_list->model()->index(i, 0));
    QPointer<DiseaseCatalogScreen> self(this);
    // The handlers keep their own copy of the record. An index into rowsShown could point at
    // another disease after the next load.
    const Json d = rowsShown[i];
    const bool hidden = jv(d, "isHidden") == Json(true);
    auto* edit = new QToolButton;
    edit->setText(QStringLiteral("Edit"));
    edit->setIcon(kitIcon(QStringLiteral("edit")));
    edit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    edit->setToolTip(QStringLiteral("Edit"));
    edit->setObjectName(QStringLiteral("editDisease%1").arg(i));
    connect(edit, &QToolButton::clicked, this, [self, d] {
        if (self)
            self->_edit(d);
    });
    auto* vis = new QToolButton;
    vis->setText(hidden ? QStringLiteral("Make visible") : QStringLiteral("Hide"));
    vis->setIcon(kitIcon(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off")));
    vis->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    vis->setToolTip(hidden ? QStringLiteral("Make visible") : QStringLiteral("Hide"));
    vis->setObjectName(QStringLiteral("toggleDisease%1").arg(i));
    connect(vis, &QToolButton::clicked, this, [self, d] {
        if (self)
            self->_toggle(d);
    });
    _chosenLine->addWidget(
        pui::bold(js(d, "diseaseName"), 14, 600, QStringLiteral("diseaseChosen")));
    _chosenLine->addWidget(edit);
    _chosenLine->addWidget(vis);
    _chosenLine->addStretch();
}

// Gives the 1-based positions of the first and last row on a page. For page 3 of 120 rows with 50
// to a page, first is 2 * 50 + 1 = 101 and last is the smaller of 150 and 120, so it reads
// 101–120. The products are computed in 64 bits to match the total.
QString DiseaseCatalogScreen::_range(int page, qint64 total) {
    const qint64 first = qint64(page - 1) * pageSize + 1;
    const qint64 last = std::min<qint64>(qint64(page) * pageSize, total);
    return QStringLiteral("Showing %1–%2 of ").arg(first).arg(last) + jfmt(double(total)) +
           QStringLiteral(" diseases");
}

QWidget* DiseaseCatalogScreen::_card(const QString& label, const QString& value) {
    auto* number = note(value, QStringLiteral("font-size:22px;font-weight:700;"));
    number->setObjectName(QStringLiteral("statValue"));
    auto* inner =
        pui::column({number, note(label, QStringLiteral("color:#64748B;font-size:12px;"))});
    return webCard(inner, 14);
}

// Redraws everything that depends on state, and runs both before and after each request. It clears
// and refills the four layouts and leaves the search field alone. It only reads the fields; the
// callbacks it installs change them and call _load.
void DiseaseCatalogScreen::rebuild() {
    QPointer<DiseaseCatalogScreen> self(this);
    pui::clear(_head);
    _head->addWidget(messageBar(error));
    QStringList categories;
    if (jv(stats, "categories").is_array())
        for (const auto& c : stats["categories"])
            categories << jsonText(c);
    pui::clear(_stats);
    // stats is an empty object until a first reply brings figures, so no cards of zeros appear
    // before then.
    if (!stats.empty()) {
        QHBoxLayout* cards = _stats;
        // The visible count is not read from the reply but worked out: a total of 1200 with 45
        // hidden shows 1155.
        const double all = jn(jv(stats, "total")), hidden = jn(jv(stats, "hidden"));
        cards->addWidget(_card(QStringLiteral("Total Diseases"), jfmt(all)));
        cards->addWidget(_card(QStringLiteral("Visible (active)"), jfmt(all - hidden)));
        cards->addWidget(_card(QStringLiteral("Hidden"), jfmt(hidden)));
        cards->addWidget(_card(
            QStringLiteral("Categories"),
            jfmt(double(jv(stats, "categories").is_array() ? stats["categories"].size() : 0))));
    }

    pui::clear(_filters);
    // The empty value stands for no category filter, since _query leaves out an empty category.
    Options options = {{QString(), QStringLiteral("All Categories")}};
    for (const QString& c : categories)
        options.append({c, c});
    auto* cat = dd(category, options, [self](QString value) {
        if (!self)
            return;
        self->category = value;
        self->page = 1;
        self->_load();
    });
    cat->setObjectName(QStringLiteral("diseaseCategory"));
    cat->setFixedWidth(220);
    _filters->addWidget(cat);
    auto* hiddenButton =
        btn(showHidden ? QStringLiteral("Showing Hidden") : QStringLiteral("Show Hidden"),
            [self] {
                if (!self)
                    return;
                self->showHidden = !self->showHidden;
                self->page = 1;
                self->_load();
            },
            {.primary = showHidden});
    hiddenButton->setObjectName(QStringLiteral("showHidden"));
    _filters->addWidget(hiddenButton);
    if (loading) {
        auto* spin = new QProgressBar;
        spin->setObjectName(QStringLiteral("catalogSpinner"));
        // A range from 0 to 0 turns a Qt progress bar into a busy indicator, which suits a request
        // of unknown length.
        spin->setRange(0, 0);
        spin->setTextVisible(false);
        spin->setFixedSize(60, 8);
        _filters->addWidget(spin);
    }

    pui::clear(_body);
    // The line belonged to the body just cleared. Setting it to null makes _drawChosen return
    // early unless a new line is made below.
    _chosenLine = nullptr;
    // While loading, the list is drawn even with no rows, so the message about an empty catalogue
    // waits until the request has finished.
    if (!rowsShown.isEmpty() || loading) {
        // The page's rows are painted by the kit's list view; a tap chooses a row and, for
        // the platform's roles, its Edit and Hide buttons show under the list.
        const bool platform = _platform();
        // The role check is captured as a plain bool, so the cell function does not depend on the
        // screen. It must return its cells in the order of the column titles given to the list
        // below.
        RecordListModel::CellsOf cellsOf = [platform](const Json& d) {
            // Only null turns into a dash; an empty string from the service stays empty.
            auto orDash = [&d](const char* key) {
                return jv(d, key).is_null() ? QStringLiteral("—") : js(d, key);
            };
            const bool hidden = jv(d, "isHidden") == Json(true);
            return QList<TableCell>{
                {.text = js(d, "diseaseName"), .bold = true},
                {.text = orDash("diseaseCode")},
                {.text = orDash("icdCode")},
                {.text = orDash("category")},
                hidden
                    ? TableCell{.text = QStringLiteral("Hidden"), .color = QColor(0x6B, 0x72, 0x80)}
                    : TableCell{.text = QStringLiteral("Active"),
                                .color = QColor(0x15, 0x80, 0x3D)},
                platform ? TableCell{.text = hidden ? QStringLiteral("Edit · Make visible")
                                                    : QStringLiteral("Edit · Hide"),
                                     .color = QColor(0x02, 0x84, 0xC7)}
                         : TableCell{.text = QStringLiteral("Platform only"),
                                     .color = QColor(0x9C, 0xA3, 0xAF)}};
        };
        auto* t = new ListView(TableColumns{{QStringLiteral("Disease Name"), QStringLiteral("Code"),
                                             QStringLiteral("ICD Code"), QStringLiteral("Category"),
                                             QStringLiteral("Status"), QStringLiteral("Actions")},
                                            {4, 2, 2, 3, 2, 2}},
                               cellsOf, QString());
        t->setObjectName(QStringLiteral("diseaseTable"));
        t->setRecords(rowsShown);
        // Allows 48 pixels plus 40 for each row, held between 140 and 640. Two rows give 128 and
        // are raised to 140, ten give 448, and a full page of 50 gives 2048 and is cut to 640.
        t->setFixedHeight(std::clamp(48 + 40 * static_cast<int>(rowsShown.size()), 140, 640));
        t->onTap = [self](int, const Json& d) {
            if (!self)
                return;
            self->_chosenId = jsonText(jv(d, "id"));
            self->_drawChosen();
        };
        // _list and _chosenLine must both be set before _drawChosen runs, as it selects the row in
        // one and fills the other.
        _list = t;
        _body->addWidget(t);
        auto* chosen = new QWidget;
        _chosenLine = new QHBoxLayout(chosen);
        _chosenLine->setContentsMargins(0, 0, 0, 0);
        _body->addWidget(chosen);
        _drawChosen();
    } else {
        // The wording depends on the search and category alone, to tell a filter without matches
        // from an empty catalogue.
        auto* none = center(!search.text().isEmpty() || !category.isEmpty()
                                ? QStringLiteral("No diseases match your search. Try adjusting the "
                                                 "filters.")
                                : QStringLiteral("No diseases in catalog yet. Import diseases "
                                                 "using Data Import → Diseases."));
        none->setObjectName(QStringLiteral("emptyCatalog"));
        _body->addWidget(none);
    }
    if (total > pageSize) {
        // Rounds up, so a part-filled last page counts: 120 rows give (120 + 49) / 50 = 3 pages,
        // and 100 rows give 2.
        const qint64 pages = (total + pageSize - 1) / pageSize;
        // On page 1 the button gets an empty function, so no handler exists that could take the
        // page below 1.
        auto* prev = btn(QStringLiteral("Prev"), page > 1 ? std::function<void()>([self] {
                             if (!self)
                                 return;
                             --self->page;
                             self->_load();
                         })
                                                          : std::function<void()>());
        prev->setObjectName(QStringLiteral("prevPage"));
        // The last page gets an empty function in the same way, which keeps the page number within
        // the count worked out above.
        auto* next = btn(QStringLiteral("Next"), page < pages ? std::function<void()>([self] {
                             if (!self)
                                 return;
                             ++self->page;
                             self->_load();
                         })
                                                              : std::function<void()>());
        next->setObjectName(QStringLiteral("nextPage"));
        auto* pager = new QHBoxLayout;
        pager->addWidget(pui::grey(_range(page, total), 13, QStringLiteral("pagerText")));
        pager->addStretch();
        pager->addWidget(prev);
        pager->addWidget(next);
        _body->addLayout(pager);
    }
}
