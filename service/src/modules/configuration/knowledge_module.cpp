// The knowledge base: clinical documents kept as text in chunks, the file sealed beside them;
// the decision support searches the chunks of the active ones.
#include "core/crypto.h"
#include "core/module.h"
#include "modules/configuration/knowledge_text.h"
#include "modules/kit/kit_documents.h"

namespace svc {
namespace {

// Stores documents as full text plus numbered chunks in two tables, and lists, shows, switches on
// or off and searches them. Pasted text and uploaded files meet in store(), which cuts the text
// with kb::chunkText and writes document, chunks and optional file together; an upload first
// passes through kb::extractText. Chunks are made once, at that point, and the PATCH route changes
// just the active flag, so text and chunks stay in step. Search joins back to the document for
// that flag, so a change to it shows in the next search without touching the chunks.
constexpr std::size_t kMaxUpload = 25u * 1024 * 1024;

// Guards creating, uploading and switching on or off; the routes that list, show and search use
// RouteAccess::user() instead.
const std::vector<std::string> kEditors = {"PLATFORM_SUPER_ADMIN", "PLATFORM_SUPPORT_ADMIN",
                                           "INSTITUTIONAL_OWNER",  "ORG_ADMIN",
                                           "SITE_ADMIN",           "MEDICAL_DIRECTOR"};

// Columns are read by position, in the order kSummary selects them. A column added in the middle
// of that query shifts the numbers here. Absent department and file name come out as JSON null.
Json summary(const Row& r) {
    return {{"id", r.text(0)},
            {"title", r.text(1)},
            {"departmentId", r.isNull(2) ? Json() : Json(r.text(2))},
            {"isActive", r.integer(3) != 0},
            {"fileName", r.isNull(4) ? Json() : Json(r.text(4))},
            {"chunkCount", r.integer(5)},
            {"createdAt", r.text(6)},
            {"updatedAt", r.text(7)}};
}

// Ends without a WHERE so that callers can append their own condition or order, using the alias d.
// The subquery reports 0 for a document without chunks, where a plain join would drop the row.
const char* kSummary = "SELECT d.id, d.title, d.department_id, d.is_active, d.file_name, "
                       "(SELECT count(*) FROM kb_chunks c WHERE c.document_id = d.id), "
                       "d.created_at, d.updated_at FROM kb_documents d";

Json getDocument(Conn& c, const std::string& id) {
    auto row = c.one(std::string(kSummary) + " WHERE d.id = ?", {id});
    if (!row)
        throw HttpError::notFound("The document was not found.");
    Json doc = summary(*row);
    // The full text is left out of kSummary so that the list stays small. This second lookup is
    // dereferenced directly because the first one has just found the same id.
    doc["content"] = c.one("SELECT content FROM kb_documents WHERE id = ?", {id})->text(0);
    Json chunks = Json::array();
    c.each("SELECT position, content, token_count FROM kb_chunks WHERE document_id = ? ORDER BY "
           "position",
           {id}, [&](const Row& r) {
               chunks.push_back(
                   {{"index", r.integer(0)}, {"content", r.text(1)}, {"tokenCount", r.integer(2)}});
           });
    doc["chunks"] = chunks;
    return doc;
}

// Empty text, null and other JSON types all mean no department, so a form without the field and a
// body with null give the same result.
std::optional<std::string> departmentOf(const Json& value) {
    if (value.is_string() && !value.get<std::string>().empty())
        return value.get<std::string>();
    return std::nullopt;
}

// Stores the document and its chunks in one transaction; the file sealed when there is one.
Json store(Request& req, const std::string& title, const std::optional<std::string>& department,
           const std::string& text, const std::optional<kit::UploadedFile>& file) {
    if (title.empty())
        throw HttpError::badRequest("Give the document a title.", "MISSING_FIELDS");
    // Done before the transaction opens, so a document with no usable text is refused before a
    // file or row is written.
    const auto chunks = kb::chunkText(text);
    if (chunks.empty())
        throw HttpError(422, "NO_TEXT",
                        "No text was found in this document. A scanned document needs its text "
                        "first.");
    ClinicContext& clinic = req.clinic();
    // Made up front because the file's metadata, both inserts and the final read all need it.
    const std::string id = crypto::uuid();
    clinic.db.write([&](Tx& tx) {
        // Looked up inside the transaction that stores the id, since the table itself puts no
        // foreign key on department_id.
        if (department && !clinic.records.get(tx, "departments", *department))
            throw HttpError::badRequest("The chosen department was not found.", "NOT_FOUND");
        std::optional<std::string> fileId;
        // Stored under the same transaction as the row that will hold its id. Pasted text has no
        // file, and file_id and file_name then stay null.
        if (file)
            fileId = clinic.putFile(tx, file->fileName, "application/octet-stream", file->bytes,
                                    {{"knowledgeDocumentId", id}});
        const std::string now = nowIso();
        // The document goes in before its chunks, which refer to it. It starts active, so search
        // can find it at once, and both timestamps take the same value.
        tx.exec("INSERT INTO kb_documents (id, title, department_id, is_active, content, file_id, "
                "file_name, created_by, created_at, updated_at) VALUES (?, ?, ?, 1, ?, ?, ?, ?, "
                "?, ?)",
                {id, title, department ? Value(*department) : Value(), text,
                 fileId ? Value(*fileId) : Value(), file ? Value(file->fileName) : Value(),
                 req.user().userId, now, now});
        // Positions count from 0 without gaps; they give the order in getDocument and the index
        // that search results cite.
        for (std::size_t i = 0; i < chunks.size(); ++i)
            tx.exec("INSERT INTO kb_chunks (document_id, position, content, token_count) VALUES "
                    "(?, ?, ?, ?)",
                    {id, std::int64_t(i), chunks[i].content, std::int64_t(chunks[i].tokenCount)});
    });
    // Read back after the write, so the answer has the same shape as the route that shows one
    // document.
    return clinic.db.read([&](Conn& c) { return getDocument(c, id); });
}

Json upload(Request& req) {
    // The form's boundaries and other fields need room beside the file, so the whole body may be
    // 64 KiB larger: 26,214,400 + 65,536 = 26,279,936 bytes. The file's own limit is handed to
    // parseMultipart.
    if (req.body.size() > kMaxUpload + 64 * 1024)
        throw HttpError(413, "TOO_LARGE", "The document is larger than 25 MB.");
    kit::MultipartForm form = kit::parseMultipart(req, kMaxUpload);
    if (!form.file || form.file->bytes.empty())
        throw HttpError::badRequest("Choose a file to upload.", "MISSING_FILE");
    std::string title, department;
    // When a field is repeated, the first value that is not empty wins. Unknown fields are
    // ignored.
    for (const auto& [k, v] : form.fields) {
        if (k == "title" && title.empty())
            title = v;
        else if (k == "departmentId" && department.empty())
            department = v;
    }
    // Runs before store() looks at the title, so an unsupported or unreadable file is reported
    // ahead of a missing title.
    const std::string text = kb::extractText(form.file->fileName, form.file->bytes);
    return store(req, title, departmentOf(Json(department)), text, form.file);
}

class KnowledgeModule : public Module {
public:
    std::string name() const override { return "knowledge-base"; }

    // The key over document_id and position allows each position once per document. department_id
    // is plain text because departments are kept in the records collection, not in a table
    // declared here.
    std::vector<std::string> migrations() const override {
        return {R"sql(
CREATE TABLE kb_documents (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    department_id TEXT,
    is_active INTEGER NOT NULL,
    content TEXT NOT NULL,
    file_id TEXT,
    file_name TEXT,
    created_by TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE kb_chunks (
    document_id TEXT NOT NULL REFERENCES kb_documents (id),
    position INTEGER NOT NULL,
    content TEXT NOT NULL,
    token_count INTEGER NOT NULL,
    PRIMARY KEY (document_id, position)
);
)sql"};
    }

    void routes(Router& r, ServiceContext&) override {
        const auto editors = RouteAccess::onlyRoles(kEditors);
        r.get("/api/admin/kb/documents", RouteAccess::user(), [](Request& req) {
            return Response(req.clinic().db.read([](Conn& c) {
                Json list = Json::array();
                // The id breaks ties between documents created at the same moment, which keeps
                // their order stable. The list is not paged, so total is simply its length.
                c.each(std::string(kSummary) + " ORDER BY d.created_at DESC, d.id", {},
                       [&](const Row& row) { list.push_back(summary(row)); });
                return Json{{"data", list}, {"total", list.size()}};
            }));
        });
        r.get("/api/admin/kb/documents/:id", RouteAccess::user(), [](Request& req) {
            return Response(
                req.clinic().db.read([&](Conn& c) { return getDocument(c, req.param("id")); }));
        });
        r.post("/api/admin/kb/documents", editors, [](Request& req) {
            const Json body = req.jsonObject();
            // A missing key yields a null value, which fails the string test below just as a
            // number would.
            const Json& content = body.contains("content") ? body["content"] : Json();
            if (!content.is_string())
                throw HttpError::badRequest("Paste the document's text.", "MISSING_FIELDS");
            // A title of another type becomes empty, and store() then refuses it with
            // MISSING_FIELDS.
            const std::string title = body.value("title", Json("")).is_string()
                                          ? body.value("title", std::string())
                                          : std::string();
            return Response(store(req, title, departmentOf(body.value("departmentId", Json())),
                                  content.get<std::string>(), std::nullopt),
                            201);
        });
        // The body allowance registered below for this path is the same sum that upload() checks;
        // the two have to change together.
        r.post("/api/admin/kb/documents/upload", editors,
               [](Request& req) { return Response(upload(req), 201); });
        // The file and the form around it.
        r.allowBody("POST", "/api/admin/kb/documents/upload", kMaxUpload + 64 * 1024);
        r.patch("/api/admin/kb/documents/:id", editors, [](Request& req) {
            const Json body = req.jsonObject();
            if (!body.contains("isActive") || !body["isActive"].is_boolean())
                throw HttpError::badRequest("isActive must be true or false.", "INVALID_FIELD");
            ClinicContext& clinic = req.clinic();
            // The statement's result is taken as the number of rows changed, so 0 means that no
            // document has this id. Setting the flag to the value it already has still renews
            // updated_at.
            const auto n = clinic.db.write([&](Tx& tx) {
                return tx.exec(
                    "UPDATE kb_documents SET is_active = ?, updated_at = ? WHERE id = ?",
                    {std::int64_t(body["isActive"].get<bool>()), nowIso(), req.param("id")});
            });
            if (n == 0)
                throw HttpError::notFound("The document was not found.");
            return Response(clinic.db.read([&](Conn& c) {
                auto row = c.one(std::string(kSummary) + " WHERE d.id = ?", {req.param("id")});
                return summary(*row);
            }));
        });
        // The decision support's citations: chunks of active documents holding the words.
        r.get("/api/admin/kb/search", RouteAccess::user(), [](Request& req) {
            const std::string q = req.queryValue("q").value_or("");
            Json out = Json::array();
            // An empty or all-space query returns nothing; as a pattern it would match far too
            // much, "%%" being true for every chunk.
            if (q.find_first_not_of(' ') == std::string::npos)
                return Response(Json{{"data", out}});
            std::string like = "%";
            // The pattern's own special characters are escaped so that they match literally: the
            // query 50% becomes %50\%%, which finds "50%" and not merely "50".
            for (char ch : q) {
                if (ch == '%' || ch == '_' || ch == '\\')
                    like.push_back('\\');
                like.push_back(ch);
            }
            like += "%";
            req.clinic().db.read([&](Conn& c) {
                // The query is matched as one piece, so several words must stand in the chunk next
                // to each other as typed. The limit counts chunks, not documents, with the newest
                // documents first and each one's chunks in reading order.
                c.each("SELECT d.id, d.title, c.position, c.content, c.token_count FROM kb_chunks "
                       "c JOIN kb_documents d ON d.id = c.document_id WHERE d.is_active = 1 AND "
                       "lower(c.content) LIKE lower(?) ESCAPE '\\' ORDER BY d.created_at DESC, "
                       "c.position "
                       "LIMIT 20",
                       {like}, [&](const Row& row) {
                           out.push_back({{"documentId", row.text(0)},
                                          {"title", row.text(1)},
                                          {"index", row.integer(2)},
                                          {"content", row.text(3)},
                                          {"tokenCount", row.integer(4)}});
                       });
            });
            return Response(Json{{"data", out}});
        });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::KnowledgeModule)
