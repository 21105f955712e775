/*
 * Shows the knowledge base's documents as a table and lets the user add one, read one, or switch
 * one on and off. The constructor draws the page once with nothing loaded, then _init fetches the
 * departments and hands over to _load, which fetches the documents and calls rebuild. After a
 * successful change, _toggle and _upload go back through _load, so the table shows the server's
 * state and not a local guess. rebuild draws from documents, departments and error alone. The
 * coroutines keep a QPointer to the screen and test it after a wait, because the screen may be
 * closed before the answer comes.
 */
#include "screens/configuration/knowledge_base_screen.h"

#include "api/desktop_api.h"
#include "kit/words.h"
#include "platform/file_picker.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>

namespace {
// One document's address, used by _toggle for its PATCH and by _view for its GET. The id goes
// through pathSegment because it becomes part of a path.
QString docPath(const Json& d) {
    return QStringLiteral("/api/admin/kb/documents/") + pathSegment(jsonText(jv(d, "id")));
}
// Line breaks are dropped, not turned into spaces: "Asthma\r\nGuide" becomes "AsthmaGuide".
// _uploadBody passes its text values through here before they go into the form.
QString oneLine(QString value) {
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    return value;
}
} // namespace

KnowledgeBaseScreen::KnowledgeBaseScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("KnowledgeBaseScreen"));
    _root = cfgpage::scrollingColumn(this);
    rebuild();
    // Not awaited, as a constructor cannot wait: the coroutine runs on by itself and redraws the
    // page when the answers are in. _root must be set before this, since _load ends in rebuild.
    _init();
}

MultipartBody KnowledgeBaseScreen::_uploadBody(const QString& title, const QString& departmentId,
                                               const PickedDoc& file) {
    FormFields fields{{QStringLiteral("title"), oneLine(title)}};
    // With no department chosen the field is left out altogether, so the server never gets an
    // empty departmentId from this form. Pasted text goes another way in _upload and sends null
    // instead.
    if (!departmentId.isEmpty())
        fields.append({QStringLiteral("departmentId"), oneLine(departmentId)});
    return NetKit::multipartBody(fields, file);
}

QString KnowledgeBaseScreen::_titleFromName(const QString& fileName) {
    // Matches the last dot and what follows it up to the end: "guide.v2.pdf" gives "guide.v2",
    // "README" stays as it is, and ".txt" gives an empty title. At least one character must follow
    // the dot, so "notes." keeps its dot. Static, so the pattern is built once.
    static const QRegularExpression ending(QStringLiteral("\\.[^.]+$"));
    QString title = fileName;
    title.remove(ending);
    return title;
}

// Takes the server's own count first, then the length of the chunk list, then "0". A chunkCount of
// 0 is not null and so wins over the list; with no count and three chunks the result is "3".
QString KnowledgeBaseScreen::_chunkCount(const Json& d) {
    if (!jv(d, "chunkCount").is_null())
        return jsonText(jv(d, "chunkCount"));
    if (jv(d, "chunks").is_array())
        return QString::number(jv(d, "chunks").size());
    return QStringLiteral("0");
}

// Departments come before documents because the table turns department ids into names through
// _dept. Their failure is swallowed on purpose of the flow here: the documents are still loaded,
// and their departments then show as a dash.
QCoro::Task<> KnowledgeBaseScreen::_init() {
    QPointer<KnowledgeBaseScreen> self(this);
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/departments"));
        if (!self)
            co_return;
        departments = rows(r);
    } catch (...) {
    }
    // Tested again because a failed call jumps past the check inside the try block, and _load must
    // not be called on a screen that is gone.
    if (!self)
        co_return;
    co_await _load();
}

// Fetches the list and redraws once, whether the call worked or not. After a failure documents
// keeps its earlier rows, so the table stays in place under the error message.
QCoro::Task<> KnowledgeBaseScreen::_load() {
    QPointer<KnowledgeBaseScreen> self(this);
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/admin/kb/documents"));
        if (!self)
            co_return;
        documents = rows(r);
        // Cleared after the rows are read, so an old error goes away only once a new list has
        // really been taken over.
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Looks the id up by comparing JSON values, not their text. A null id matches nothing, even a
// department that has no id itself; unknown ids give the same dash as null ones.
QString KnowledgeBaseScreen::_dept(const Json& id) const {
    for (const Json& d : departments)
        if (!id.is_null() && jv(d, "id") == id)
            return js(d, "name");
    return QStringLiteral("—");
}

// The document is taken by value, so the coroutine has its own copy while the screen's list may be
// replaced during the wait. The new state is the opposite of the one in that copy: a row drawn as
// active sends isActive false. A missing isActive counts as inactive, so true is sent.
QCoro::Task<> KnowledgeBaseScreen::_toggle(Json document) {
    QPointer<KnowledgeBaseScreen> self(this);
    const bool active = cfgpage::isTrue(document, "isActive");
    Action change = [this, document, active]() -> QCoro::Task<> {
        Json body = Json::object();
        body["isActive"] = !active;
        co_await call(QStringLiteral("PATCH"), docPath(document), body);
    };
    // Worded from the state before the change: a document that was active has been "deactivated".
    const QString done = QStringLiteral("Document ") +
                         (active ? QStringLiteral("deactivated") : QStringLiteral("activated"));
    const bool ok = co_await run(std::move(change), done);
    // The list is fetched again only after a success; otherwise the rows still show what the
    // server holds as far as this screen knows.
    if (ok && self)
        co_await self->_load();
}

// The row supplies just the id; everything shown comes from a fresh GET, which can carry the
// content and chunks. If that fails, a toast tells why and no dialog opens.
QCoro::Task<> KnowledgeBaseScreen::_view(Json row) {
    QPointer<KnowledgeBaseScreen> self(this);
    Json d;
    try {
        d = co_await call(QStringLiteral("GET"), docPath(row));
    } catch (...) {
        if (self)
            toast(QStringLiteral("Error: ") + failureMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    QString meta = jv(d, "departmentId").is_null()
                       ? QStringLiteral("No department assigned")
                       : QStringLiteral("Department: ") + _dept(jv(d, "departmentId"));
    meta +=
        QStringLiteral(" • Status: ") +
        (cfgpage::isTrue(d, "isActive") ? QStringLiteral("Active") : QStringLiteral("Inactive"));
    meta += QStringLiteral(" • Created: ");
    if (d.contains("createdAt"))
        meta += jd(jv(d, "createdAt"), {.time = true});
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->addWidget(pui::grey(meta, 12, QStringLiteral("documentMeta")));
    v->addWidget(pui::bold(QStringLiteral("Document Content"), 14, 700));
    // The choice goes by which key is present, not by its value: content first, then rawContent,
    // and this sentence when neither is there.
    QString content = QStringLiteral("No content available");
    if (d.contains("content"))
        content = js(d, "content");
    else if (d.contains("rawContent"))
        content = js(d, "rawContent");
    v->addWidget(
        pui::text(content, QStringLiteral("font-size:13px;"), QStringLiteral("viewContent")));
    const JsonList chunks = jl(jv(d, "chunks"));
    if (!chunks.isEmpty()) {
        v->addWidget(pui::bold(QStringLiteral("Chunks (%1)").arg(chunks.size()), 14, 700,
                               QStringLiteral("chunksHeading")));
        for (int i = 0; i < chunks.size(); ++i) {
            const Json& c = chunks[i];
            QLabel* tokens = nullptr;
            if (c.contains("tokenCount"))
                tokens = pui::grey(jsonText(jv(c, "tokenCount")) + QStringLiteral(" tokens"), 12,
                                   QStringLiteral("chunkTokens%1").arg(i));
            // The badge counts from 1 for the reader while the object names count from 0, so
            // "Chunk 1" goes with chunkText0 and chunkTokens0.
            v->addWidget(pui::row({webBadge(QStringLiteral("Chunk %1").arg(i + 1)), tokens}));
            const QString text = c.contains("content") ? js(c, "content") : js(c, "chunkText");
            v->addWidget(pui::text(text, QStringLiteral("font-size:12px;"),
                                   QStringLiteral("chunkText%1").arg(i)));
        }
    }
    co_await info(js(d, "title"), body);
}

// Runs the upload dialog from opening to the reload that follows. The entered values live outside
// the dialog's widgets, because build makes those widgets anew on a redraw and anything kept in
// them would be lost.
QCoro::Task<> KnowledgeBaseScreen::_upload() {
    QPointer<KnowledgeBaseScreen> self(this);
    // Parent of both text controllers, which the lambdas below hold as plain pointers. It lives in
    // this coroutine's frame, so the controllers last until the dialog has been awaited and are
    // freed on every way out.
    auto owner = std::make_shared<QObject>();
    auto* title = new TextController({}, owner.get());
    auto* content = new TextController({}, owner.get());
    auto department = std::make_shared<QString>();
    auto mode = std::make_shared<QString>(QStringLiteral("file"));
    auto file = std::make_shared<std::optional<PickedDoc>>();
    // A copy, so the choices stay the same while the dialog is open, even if departments changes
    // meanwhile.
    const JsonList deps = departments;
    QPointer<QWidget> where(this);
    DialogBuilder build = [=](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::grey(QStringLiteral(
            "Add a clinical guideline or reference document to the knowledge base")));
        v->addWidget(lbl(QStringLiteral("Title")));
        auto* t = tf(*title, {.hint = QStringLiteral("e.g. Hypertension Management Guidelines")});
        t->setObjectName(QStringLiteral("documentTitle"));
        // The widget w is the connection's context: when it is destroyed the connection goes too.
        // Without that, redraws would pile up connections on the longer-lived controller.
        QObject::connect(title, &TextController::textChanged, w, [redraw] { redraw(); });
        v->addWidget(t);
        v->addWidget(lbl(QStringLiteral("Department (optional)")));
        // The empty id stands for no department. _uploadBody and onOk test for exactly this empty
        // string.
        Options options{{QString(), QStringLiteral("Select department...")}};
        for (const Json& d : deps)
            options.append({jsonText(jv(d, "id")), js(d, "name")});
        auto* dep = dd(*department, options, [department, redraw](QString id) {
            *department = id;
            redraw();
        });
        dep->setObjectName(QStringLiteral("documentDepartment"));
        v->addWidget(dep);
        // Captures by reference because it is called only while build runs. The click handler
        // inside it outlives build and therefore copies the shared pointers and the value.
        auto modeButton = [&](const QString& text, const QString& value, const QString& icon) {
            auto* b = btn(text,
                          [mode, value, redraw] {
                              *mode = value;
                              redraw();
                          },
                          {.primary = *mode == value, .icon = icon});
            b->setObjectName(value == QLatin1String("file") ? QStringLiteral("modeFile")
                                                            : QStringLiteral("modeText"));
            return b;
        };
        v->addWidget(pui::row({modeButton(QStringLiteral("Upload File"), QStringLiteral("file"),
                                          QStringLiteral("document-open")),
                               modeButton(QStringLiteral("Paste Text"), QStringLiteral("text"),
                                          QStringLiteral("accessories-text-editor"))}));
        if (*mode == QLatin1String("file")) {
            v->addWidget(lbl(QStringLiteral("File (PDF, Word, CSV, Excel, text, Markdown, RTF)")));
            auto* choose = btn(QStringLiteral("Choose file…"),
                               [=] {
                                   const auto path = FilePicker::instance().openFile(
                                       where, QStringLiteral("Choose a document"),
                                       {"pdf", "docx", "doc", "csv", "xlsx", "txt", "md", "rtf"});
                                   // Cancelling the picker leaves an earlier chosen file in place.
                                   if (!path)
                                       return;
                                   PickedDoc picked;
                                   picked.name = QFileInfo(*path).fileName();
                                   QFile f(*path);
                                   // The whole file is read into memory now, not at upload. If it
                                   // cannot be opened, the bytes stay empty but the name is still
                                   // stored; onOk then refuses it.
                                   if (f.open(QIODevice::ReadOnly))
                                       picked.bytes = f.readAll();
                                   *file = picked;
                                   // Only an empty title is filled. Choosing "asthma.pdf" first
                                   // gives "asthma", and changing to "copd.pdf" afterwards keeps
                                   // "asthma". The file is stored before this, so a redraw set off
                                   // by the new title already shows it.
                                   if (title->text().isEmpty())
                                       title->setText(_titleFromName(picked.name));
                                   redraw();
                               },
                               {.icon = QStringLiteral("mail-attachment")});
            choose->setObjectName(QStringLiteral("chooseDocument"));
            v->addWidget(pui::row(
                {choose, pui::grey(*file ? (*file)->name : QStringLiteral("No file chosen"), 13,
                                   QStringLiteral("chosenFile"))}));
        } else {
            v->addWidget(lbl(QStringLiteral("Content")));
            auto* c =
                tf(*content, {.hint = QStringLiteral(
                                  "Paste clinical guideline, protocol, or reference text here..."),
                              .lines = 10});
            c->setObjectName(QStringLiteral("documentContent"));
            QObject::connect(content, &TextController::textChanged, w, [redraw] { redraw(); });
            v->addWidget(c);
        }
        return w;
    };
    // The mode decides what is sent, not what has been filled in: a file chosen before switching
    // to pasted text is ignored. A file goes as a multipart form, text as JSON.
    Action onOk = [this, title, content, department, mode, file]() -> QCoro::Task<> {
        if (*mode == QLatin1String("file")) {
            // Catches both a file that could not be opened and one with no bytes, before anything
            // is sent.
            if (!*file || (*file)->bytes.isEmpty())
                throw KitFailure(QStringLiteral("Could not read the chosen file"));
            const MultipartBody body = _uploadBody(title->text(), *department, **file);
            co_await api.sendRaw(QStringLiteral("/api/admin/kb/documents/upload"), body.bytes,
                                 QString::fromLatin1(body.contentType()));
        } else {
            Json body = Json::object();
            body["title"] = title->text().toStdString();
            body["content"] = content->text().toStdString();
            body["departmentId"] = department->isEmpty() ? Json() : Json(department->toStdString());
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/admin/kb/documents"), body);
        }
    };
    DialogOptions options;
    options.width = 520;
    // A title is needed in both modes, plus a chosen file or some text. It asks whether a file was
    // chosen, not whether it has bytes; onOk checks that.
    options.enabled = [title, content, mode, file] {
        if (title->text().isEmpty())
            return false;
        return *mode == QLatin1String("file") ? file->has_value() : !content->text().isEmpty();
    };
    const bool done = co_await dialog(QStringLiteral("Upload Document"), build,
                                      QStringLiteral("Upload"), onOk, options);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Document uploaded successfully"));
    co_await _load();
}

// Throws the page's content away and draws it anew, so it may be called whenever documents,
// departments or error has changed.
void KnowledgeBaseScreen::rebuild() {
    pui::clear(_root);
    QPointer<KnowledgeBaseScreen> self(this);
    auto* add = btn(QStringLiteral("Upload Document"),
                    [self] {
                        if (self)
                            self->_upload();
                    },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("uploadDocument"));
    _root->addLayout(cfgpage::header(
        QStringLiteral("Knowledge Base"),
        QStringLiteral("Manage clinical documents for CDS evidence-based citations"), {add}));
    _root->addWidget(messageBar(error));
    if (documents.isEmpty()) {
        auto* empty = center(
            QStringLiteral("No documents uploaded yet. Click \"Upload Document\" to get started."));
        empty->setObjectName(QStringLiteral("documentsEmpty"));
        _root->addWidget(empty);
    } else {
        QList<CellRow> cells;
        for (int i = 0; i < documents.size(); ++i) {
            // A copy that the two button handlers take along, so they do not depend on the list,
            // which _load replaces.
            const Json d = documents[i];
            const bool active = cfgpage::isTrue(d, "isActive");
            auto* toggle =
                btn(active ? QStringLiteral("Deactivate") : QStringLiteral("Activate"), [self, d] {
                    if (self)
                        self->_toggle(d);
                });
            toggle->setObjectName(QStringLiteral("toggleDocument%1").arg(i));
            auto* view = btn(QStringLiteral("View"), [self, d] {
                if (self)
                    self->_view(d);
            });
            view->setObjectName(QStringLiteral("viewDocument%1").arg(i));
            auto* title = cell(js(d, "title"), {.bold = true});
            title->setObjectName(QStringLiteral("documentTitle%1").arg(i));
            auto* chunks = cell(_chunkCount(d));
            chunks->setObjectName(QStringLiteral("documentChunks%1").arg(i));
            auto* status = active ? webBadge(QStringLiteral("Active"),
                                             BadgeOptions{Theme::ink, Theme::surface, false})
                                  : webBadge(QStringLiteral("Inactive"));
            status->setObjectName(QStringLiteral("documentStatus%1").arg(i));
            cells.append({title, cell(_dept(jv(d, "departmentId"))), status, chunks,
                          cell(dayDateTime(jv(d, "createdAt"))), pui::row({toggle, view})});
        }
        // Headings, cells and these numbers must agree in count and order: six of each. A new
        // column needs a change in all three places.
        _root->addWidget(
            table({QStringLiteral("Title"), QStringLiteral("Department"), QStringLiteral("Status"),
                   QStringLiteral("Chunks"), QStringLiteral("Created"), QStringLiteral("Actions")},
                  cells, {4, 2, 2, 1, 2, 4}));
    }
    _root->addStretch();
}
