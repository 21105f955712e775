// The network pharmacy marketplace's catalogue of medicines, kept by the platform in the
// central system: each medicine's classification, suspension and recall with their history,
// catalogue imports from a spreadsheet or CSV file with a dry run first, image submissions,
// the pilot's readiness and the pharmacy partners; and the search console's connection.
#include "access/central.h"
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/request.h"
#include "modules/configuration/sheet_reader.h"
#include "modules/kit/kit_documents.h"
#include "modules/platform_admin/platform_admin.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace svc::market {
namespace {

// Serves the platform's administrators a medicine catalogue held as documents in shared central
// collections: they edit, suspend, recall and import medicines, decide on image submissions and
// see how ready the pilot is. The catalogue's handlers check the caller's role, read through
// need() or all(), alter a copy of the stored body and send it with one apply() call. An update
// carries the version that was read, so a change made in between is refused. Edits, suspensions,
// recalls and imports put their history entry in the same batch, and a new or altered code brings
// the document that reserves it.
const char* kMedicines = "market_medicines";
const char* kCodes = "market_medicine_codes"; // one per code: keeps codes unique
const char* kHistory = "market_medicine_history";
const char* kImages = "market_image_submissions";
const char* kPartners = "market_partners";
const char* kSettings = "market_settings";
constexpr std::size_t kMaxImportBytes = 8 * 1024 * 1024;
// Counts medicines and not the column names, so import() compares the file's rows with this number
// plus one.
constexpr std::size_t kMaxImportRows = 50000;

// readFields() compares with these spellings exactly; import() uppercases a file's value first, so
// "otc" in a spreadsheet is accepted as OTC.
const std::vector<std::string> kClassifications = {"OTC", "PHARMACY_ONLY", "PRESCRIPTION_ONLY",
                                                   "CONTROLLED"};
// The medicine's fields as the catalogue file names its columns.
const std::vector<std::pair<std::string, std::string>> kColumns = {
    {"medicineCode", "medicine_code"},   {"genericName", "generic_name"},
    {"brandName", "brand_name"},         {"strength", "strength"},
    {"formulation", "formulation"},      {"packSize", "pack_size"},
    {"classification", "classification"}};

// The fields that a handler puts into a query's where, such as medicineId in history(), are listed
// in filters when routes() declares the collection. Keep the two in step when adding a query.
CentralCollection shared(const char* name, std::vector<std::string> filters = {},
                         std::vector<std::string> search = {}) {
    CentralCollection c;
    c.name = name;
    c.shared = true;
    c.filters = std::move(filters);
    c.search = std::move(search);
    return c;
}

// expectedVersion states what the writer believes is stored: 0 for a document that must not exist
// yet, and the version just read for an update. A mismatch comes back as a 409, which the handlers
// rely on to catch both duplicate codes and simultaneous edits.
CentralChange change(const std::string& collection, const std::string& id, const Json& body,
                     long long expectedVersion) {
    CentralChange c;
    c.collection = collection;
    c.id = id;
    c.body = body;
    c.expectedVersion = expectedVersion;
    return c;
}

// The platform's view of the marketplace; 503 offline.
CentralDocuments& store(Request& req) {
    Central& central = Central::of(*req.service);
    // Throws before anything is read, so a handler that has its reference from here needs no
    // connection test of its own.
    central.requireOnline();
    return central.documents();
}

// The routes below are registered with plain user access, so this call is what limits a handler to
// the platform's roles. It belongs at the top of a new handler, before the body is read or the
// store is reached.
void requirePlatform(const Request& req) {
    if (!groups::isPlatformRole(req.user().role))
        throw HttpError::forbidden("Only the platform's administrators manage the marketplace.");
}

// Follows the pages until one comes without a continuation mark, so 1,200 documents take at least
// three calls at 500 a page. The whole result is held in memory; where is applied by the store,
// not here.
std::vector<CentralDocument> all(CentralDocuments& docs, const std::string& collection,
                                 std::map<std::string, Json> where = {}) {
    std::vector<CentralDocument> out;
    CentralQuery q;
    q.where = std::move(where);
    q.limit = 500;
    for (;;) {
        CentralPage page = docs.list("", collection, q);
        for (auto& d : page.items)
            out.push_back(std::move(d));
        if (page.next.empty())
            return out;
        q.after = page.next;
    }
}

// The document's own id wins: an "id" inside the body is skipped, so it cannot replace the one by
// which the routes find the document.
Json withId(const CentralDocument& d) {
    Json out = {{"id", d.id}};
    for (auto& [k, v] : d.body.items())
        if (k != "id")
            out[k] = v;
    return out;
}

// Turns an absent document into a 404 with the caller's sentence. An empty id, or one over 200
// characters, gets the same answer without asking the store.
CentralDocument need(CentralDocuments& docs, const std::string& collection, const std::string& id,
                     const std::string& missing) {
    auto d = id.empty() || id.size() > 200 ? std::nullopt : docs.get("", collection, id);
    if (!d)
        throw HttpError::notFound(missing);
    return *d;
}

// Only builds the entry. The caller puts it into the batch that holds the change it describes, so
// neither is stored without the other. The id is left empty, since nothing refers to an entry by
// id; history() finds entries by medicineId.
CentralChange historyEntry(const Request& req, const std::string& medicineId,
                           const std::string& action, const Json& details) {
    return change(kHistory, "",
                  {{"medicineId", medicineId},
                   {"action", action},
                   {"details", details},
                   {"byId", req.user().userId},
                   {"byName", req.user().name},
                   {"at", nowIso()}},
                  0);
}

// ---- Medicines ----

// The fields of a medicine from a body or a file's row; a sentence for the first fault.
struct Fields {
    Json values = Json::object();
    // Empty means the values are usable; callers test it before they touch values.
    std::string fault;
};

// Merges the input with the stored medicine: a key that was given wins, a missing key falls back
// to existing, and without existing it becomes blank. So a patch holding only a strength keeps the
// other six fields. The faults form one chain, so the first that applies is the one reported.
Fields readFields(const std::map<std::string, std::string>& in, const Json* existing) {
    Fields f;
    for (const auto& [key, column] : kColumns) {
        (void)column;
        auto it = in.find(key);
        if (it != in.end())
            f.values[key] = trim(it->second);
        else if (existing && existing->contains(key))
            f.values[key] = (*existing)[key];
        else
            f.values[key] = "";
    }
    // Uppercased before the checks because the code is also the id of its reserving document:
    // "amx500 " and "AMX500" must meet in the same one.
    f.values["medicineCode"] = upper(text(f.values, "medicineCode"));
    if (text(f.values, "medicineCode").empty() || text(f.values, "medicineCode").size() > 64)
        f.fault = "A medicine needs a code of up to 64 characters.";
    else if (text(f.values, "genericName").empty())
        f.fault = "A medicine needs its generic name.";
    else if (std::find(kClassifications.begin(), kClassifications.end(),
                       text(f.values, "classification")) == kClassifications.end() &&
             !(existing && text(*existing, "classification") == text(f.values, "classification")))
        f.fault = "Choose the classification: OTC, PHARMACY_ONLY, PRESCRIPTION_ONLY or "
                  "CONTROLLED.";
    // A blank brand is stored as an absent key. Callers that copy these values over a stored body
    // must therefore erase brandName when it is missing here, or clearing a brand would leave the
    // old one.
    if (text(f.values, "brandName").empty())
        f.values.erase("brandName");
    return f;
}

std::map<std::string, std::string> bodyFields(const Json& body) {
    std::map<std::string, std::string> out;
    for (const auto& [key, column] : kColumns) {
        (void)column;
        // Null counts as not sent, so it leaves the stored value alone, while an empty string is
        // passed on as a value: brandName "" clears the brand, and genericName "" is refused by
        // readFields().
        if (body.contains(key) && !body[key].is_null())
            out[key] = fieldText(body, key);
    }
    return out;
}

// The whole catalogue, or page by page with its count apart as the console asks it; q in any
// of a medicine's plain values.
Json listMedicines(Request& req) {
    requirePlatform(req);
    auto& docs = store(req);
    std::map<std::string, Json> where;
    if (const auto c = req.queryValue("classification"); c && !c->empty())
        where["classification"] = *c;
    // This local hides the helper text() for the rest of the function, so a field cannot be read
    // with text(d.body, ...) here.
    const std::string text = trim(req.queryValue("q").value_or(""));
    // The classification is filtered by the store, but the free text is tested here on each row
    // after it was read; an empty result drops the row from the page and the count. The last
    // argument of pagedList() tells it whether such a text is in use.
    platform::RowOf row = [&](const CentralDocument& d) -> std::optional<Json> {
        Json r = withId(d);
        if (!platform::holdsText(r, text))
            return std::nullopt;
        return r;
    };
    return platform::pagedList(req, docs, kMedicines, where, row, !text.empty());
}

Json createMedicine(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const Fields f = readFields(bodyFields(body), nullptr);
    if (!f.fault.empty())
        throw HttpError::badRequest(f.fault, "INVALID_FIELD");
    auto& docs = store(req);
    Json m = f.values;
    m["active"] = true;
    m["statusReason"] = "";
    m["recalledAt"] = nullptr;
    m["createdAt"] = nowIso();
    const std::string id = crypto::uuid();
    const std::string code = text(m, "medicineCode");
    try {
        // The code's document uses the code as its id and expects version 0, so of two requests
        // creating the same code at once one gets a 409. Because the three changes are one batch,
        // the loser leaves neither a medicine nor a history entry behind.
        docs.apply("", {change(kCodes, code, {{"medicineId", id}}, 0), change(kMedicines, id, m, 0),
                        historyEntry(req, id, "CREATED", Json::object())});
    } catch (const HttpError& e) {
        if (e.status == 409)
            throw HttpError::conflict("A medicine with the code " + code + " already exists.",
                                      "CODE_TAKEN");
        throw;
    }
    return withId(need(docs, kMedicines, id, "The medicine was not found."));
}

Json patchMedicine(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    auto& docs = store(req);
    const auto m = need(docs, kMedicines, req.param("id"), "The medicine was not found.");
    Json next = m.body;
    std::vector<CentralChange> batch;
    // Two independent parts may come in one body: catalogue fields, and the active flag with its
    // reason. Each adds its own history entry, so correcting a strength while suspending writes
    // both EDITED and SUSPENDED.
    const auto given = bodyFields(body);
    if (!given.empty()) {
        // The stored body is passed along so that a classification which is no longer among the
        // accepted ones does not block an edit of other fields, as long as it stays unchanged.
        const Fields f = readFields(given, &m.body);
        if (!f.fault.empty())
            throw HttpError::badRequest(f.fault, "INVALID_FIELD");
        for (const auto& [key, column] : kColumns) {
            (void)column;
            if (f.values.contains(key))
                next[key] = f.values[key];
            else
                next.erase(key);
        }
        // A renamed medicine has to take the new code and give up the old one in the same batch.
        // Changing A1 to B2 creates B2 with version 0, which fails if another medicine holds it,
        // and removes A1 so that it can be used again.
        if (text(next, "medicineCode") != text(m.body, "medicineCode")) {
            const auto old = docs.get("", kCodes, text(m.body, "medicineCode"));
            batch.push_back(change(kCodes, text(next, "medicineCode"), {{"medicineId", m.id}}, 0));
            if (old) {
                CentralChange rm;
                rm.kind = CentralChange::Kind::Remove;
                rm.collection = kCodes;
                rm.id = old->id;
                batch.push_back(rm);
            }
        }
        batch.push_back(historyEntry(req, m.id, "EDITED", Json::object()));
    }
    if (body.contains("active")) {
        if (!body["active"].is_boolean())
            throw HttpError::badRequest("'active' must be true or false.", "INVALID_FIELD");
        const bool active = body["active"].get<bool>();
        // Required only for a suspension; a reinstatement stores an empty reason, whatever was
        // sent, so an old reason does not stay on an active medicine.
        const std::string reason = trim(fieldText(body, "statusReason"));
        if (!active && reason.empty())
            throw HttpError::badRequest("Give the reason for suspending this medicine.",
                                        "INVALID_FIELD");
        next["active"] = active;
        next["statusReason"] = active ? "" : reason;
        batch.push_back(historyEntry(req, m.id, active ? "REINSTATED" : "SUSPENDED",
                                     active ? Json::object() : Json{{"reason", reason}}));
    }
    // Tested before the medicine itself is added, because until here the batch holds only entries
    // that stand for a real request.
    if (batch.empty())
        throw HttpError::badRequest("Nothing to change was sent.", "INVALID_FIELD");
    batch.insert(batch.begin(), change(kMedicines, m.id, next, m.version));
    try {
        docs.apply("", batch);
    } catch (const HttpError& e) {
        // Two conflicts share status 409. VERSION_CHANGED means that somebody else edited this
        // medicine since it was read and is passed on as it is; the other is taken as the new code
        // being in use.
        if (e.status == 409 && e.code != "VERSION_CHANGED")
            throw HttpError::conflict("A medicine with that code already exists.", "CODE_TAKEN");
        throw;
    }
    return withId(need(docs, kMedicines, m.id, "The medicine was not found."));
}

Json recall(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    auto& docs = store(req);
    const auto m = need(docs, kMedicines, req.param("id"), "The medicine was not found.");
    Json next = m.body;
    CentralChange entry;
    // Only an explicit recalled: false clears a recall; a body without the key, or with any other
    // value, asks for one and must give a reason. The active flag is not touched either way, so a
    // medicine suspended before its recall is still suspended once the recall is cleared.
    if (body.contains("recalled") && body["recalled"] == Json(false)) {
        if (m.body.value("recalledAt", Json()).is_null())
            throw HttpError::conflict("This medicine is not recalled.", "NOT_RECALLED");
        next["recalledAt"] = nullptr;
        next["recallReason"] = "";
        entry = historyEntry(req, m.id, "RECALL_CLEARED", Json::object());
    } else {
        const std::string reason = trim(fieldText(body, "reason"));
        if (reason.empty())
            throw HttpError::badRequest("Give the reason for the recall.", "INVALID_FIELD");
        if (!m.body.value("recalledAt", Json()).is_null())
            throw HttpError::conflict("This medicine is already recalled.", "RECALLED");
        next["recalledAt"] = nowIso();
        next["recallReason"] = reason;
        entry = historyEntry(req, m.id, "RECALLED", {{"reason", reason}});
    }
    docs.apply("", {change(kMedicines, m.id, next, m.version), entry});
    return withId(need(docs, kMedicines, m.id, "The medicine was not found."));
}

Json history(Request& req) {
    requirePlatform(req);
    auto& docs = store(req);
    const auto m = need(docs, kMedicines, req.param("id"), "The medicine was not found.");
    auto list = all(docs, kHistory, {{"medicineId", m.id}});
    // Newest first, by comparing the ISO timestamps as text, which follows time as long as they
    // share one format. The stable sort keeps the store's order for entries with the same time, as
    // when one patch wrote two.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return text(a.body, "at") > text(b.body, "at");
    });
    Json rows = Json::array();
    for (const auto& h : list)
        rows.push_back(withId(h));
    return {{"medicineCode", m.body.value("medicineCode", Json(""))}, {"data", rows}};
}

// ---- Catalogue import ----

// RFC 4180 rows: quoted fields may hold commas, quotes ("") and line breaks.
std::vector<std::vector<std::string>> csvRows(const std::string& bytes) {
    // Reads one byte at a time with a single state, inside or outside quotes. The line a,"b ""x"",
    // c" gives two cells: a, and b "x", c. A quote may also open in the middle of a cell, so
    // ab"c,d" becomes abc,d.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    // any records that the row held a comma or a quote. It lets endRow() tell a blank line, which
    // is dropped, from a line holding only "", which is kept as one empty cell.
    bool quoted = false, any = false;
    // Skips the UTF-8 byte order mark; left in, it would become part of the first column's name
    // and medicine_code would not be found.
    std::size_t i = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    auto endRow = [&] {
        row.push_back(cell);
        cell.clear();
        if (any || row.size() > 1 || !row.front().empty())
            rows.push_back(row);
        row.clear();
        any = false;
    };
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"')
                cell += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                cell += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // A CR followed by LF is one line break, and a CR alone also ends a row.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            endRow();
        } else {
            cell += c;
        }
    }
    if (quoted)
        throw HttpError(422, "CSV_UNREADABLE",
                        "The CSV file ends inside a quoted value; check the file and try again.");
    // Keeps a last row that has no line break after it. For a file ending in "a," the row already
    // holds a, and endRow() adds the empty cell behind the comma.
    if (!cell.empty() || !row.empty())
        endRow();
    return rows;
}

// Takes what follows the last dot, so "list.2.XLSX" gives xlsx. A name without a dot gives an
// empty extension, which import() refuses as an unknown file type.
std::string lowerExt(const std::string& name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    ext = lower(ext);
    return ext;
}

// Lets people write the column names freely: "Medicine Code" and "medicine-code" both become
// medicine_code. The loop takes unsigned char because tolower is undefined for negative values,
// which bytes of accented letters can be.
std::string header(std::string h) {
    h = trim(h);
    std::string out;
    for (unsigned char c : h)
        out += c == ' ' || c == '-' ? '_' : char(std::tolower(c));
    return out;
}

// The dry run and the real import follow the same path and differ only in whether the batch is
// applied at the end, so the dry run's counts and errors come from the very checks that the import
// uses.
Json import(Request& req) {
    requirePlatform(req);
    const auto commitText = req.queryValue("commit").value_or("false");
    if (commitText != "true" && commitText != "false")
        throw HttpError::badRequest("'commit' must be true or false.", "INVALID_FIELD");
    const bool commit = commitText == "true";
    const kit::MultipartForm form = kit::parseMultipart(req, kMaxImportBytes);
    if (!form.file || form.file->bytes.empty())
        throw HttpError::badRequest("Send the catalogue file as the form's part named file.",
                                    "NO_FILE");
    const std::string ext = lowerExt(form.file->fileName);
    std::vector<std::vector<std::string>> rows;
    if (ext == "xls")
        throw HttpError(415, "XLS_NOT_READ",
                        "Files of Excel 97 to 2003 (.xls) are not read. Save the catalogue as "
                        ".xlsx or .csv and import it again.");
    else if (ext == "xlsx")
        rows = imp::firstSheetRows(form.file->bytes);
    else if (ext == "csv")
        rows = csvRows(form.file->bytes);
    else
        throw HttpError(415, "FILE_TYPE", "Choose a catalogue file ending in .csv or .xlsx.");
    if (rows.empty())
        throw HttpError(422, "NO_ROWS", "The file holds no rows, not even the column names.");
    if (rows.size() > kMaxImportRows + 1)
        throw HttpError(413, "TOO_LARGE",
                        "A catalogue file takes at most " + std::to_string(kMaxImportRows) +
                            " rows; split it and import the parts.");
    std::map<std::string, std::size_t> at;
    // emplace keeps the first of two columns with the same name; later ones are ignored, as are
    // columns that kColumns does not list.
    for (std::size_t c = 0; c < rows[0].size(); ++c)
        at.emplace(header(rows[0][c]), c);
    for (const char* need : {"medicine_code", "generic_name", "classification"})
        if (!at.count(need))
            throw HttpError(422, "MISSING_COLUMN",
                            std::string("The file has no column named ") + need + ".");

    auto& docs = store(req);
    std::map<std::string, CentralDocument> byCode;
    for (auto& m : all(docs, kMedicines))
        byCode.emplace(text(m.body, "medicineCode"), std::move(m));
    int created = 0, updated = 0, rejected = 0;
    Json errors = Json::array();
    std::set<std::string> seen;
    std::vector<CentralChange> batch;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> in;
        for (const auto& [key, column] : kColumns)
            if (auto it = at.find(column); it != at.end() && it->second < rows[r].size())
                in[key] = rows[r][it->second];
        in["classification"] = upper(trim(in["classification"]));
        // The lookup key is trimmed and uppercased just as readFields() does with the code,
        // otherwise "amx500" in the file would be taken for a new medicine. existing points into
        // byCode, which must not change during the loop.
        const auto found = byCode.find(upper(trim(in["medicineCode"])));
        const Json* existing = found == byCode.end() ? nullptr : &found->second.body;
        Fields f = readFields(in, nullptr);
        const std::string code = text(f.values, "medicineCode");
        // A code is remembered only when its row is otherwise valid. If row 2 has AMX500 without a
        // generic name and rows 3 and 4 have it complete, row 2 is rejected for the name, row 3 is
        // accepted and row 4 is the duplicate. Without this test two rows could create or update
        // the same document in one batch.
        if (f.fault.empty() && !seen.insert(code).second)
            f.fault = "The code appears more than once in the file.";
        if (!f.fault.empty()) {
            ++rejected;
            // Rows are numbered from 1 with the column names as row 1, so rows[1] is reported as
            // 2.
            errors.push_back({{"row", r + 1}, {"code", code}, {"message", f.fault}});
            continue;
        }
        if (existing) {
            ++updated;
            // Starts from the stored body so that what the file does not know, such as the
            // suspension, the recall, the image and the creation time, survives the import.
            Json next = *existing;
            for (const auto& [key, column] : kColumns) {
                (void)column;
                if (f.values.contains(key))
                    next[key] = f.values[key];
                else
                    next.erase(key);
            }
            // Carries the version read at the start; if a medicine was edited meanwhile, the whole
            // import fails instead of overwriting that edit.
            batch.push_back(change(kMedicines, found->second.id, next, found->second.version));
            batch.push_back(historyEntry(req, found->second.id, "IMPORTED", Json::object()));
        } else {
            ++created;
            Json m = f.values;
            m["active"] = true;
            m["statusReason"] = "";
            m["recalledAt"] = nullptr;
            m["createdAt"] = nowIso();
            const std::string id = crypto::uuid();
            batch.push_back(change(kCodes, code, {{"medicineId", id}}, 0));
            batch.push_back(change(kMedicines, id, m, 0));
            batch.push_back(historyEntry(req, id, "IMPORTED", Json::object()));
        }
    }
    const int accepted = created + updated;
    if (commit && accepted > 0)
        docs.apply("", batch); // whole or not at all
    // The counts add up: ten rows with six new, two known and two faulty give accepted 8 and
    // rejected 2. committed stays false when no row was accepted, even if commit was asked for.
    return {{"rows", rows.size() - 1},
            {"accepted", accepted},
            {"created", created},
            {"updated", updated},
            {"rejected", rejected},
            {"errors", errors},
            {"committed", commit && accepted > 0}};
}

// ---- Images, readiness, partners ----

Json listImages(Request& req) {
    requirePlatform(req);
    auto& docs = store(req);
    Json rows = Json::array();
    for (const auto& d : all(docs, kImages))
        rows.push_back(withId(d));
    return {{"data", rows}};
}

Json decideImage(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    if (!body.contains("approve") || !body["approve"].is_boolean())
        throw HttpError::badRequest("'approve' must be true or false.", "INVALID_FIELD");
    const bool approve = body["approve"].get<bool>();
    const std::string reason = trim(fieldText(body, "reason"));
    if (!approve && reason.empty())
        throw HttpError::badRequest("Give the reason for rejecting the image.", "INVALID_FIELD");
    auto& docs = store(req);
    const auto d = need(docs, kImages, req.param("id"), "The image submission was not found.");
    // A decision is final. Two reviewers deciding at the same moment both pass this test, but the
    // version in the batch lets only one of them through.
    if (upper(text(d.body, "status")) != "PENDING")
        throw HttpError::conflict("This image was already decided.", "DECIDED");
    Json next = d.body;
    next["status"] = approve ? "APPROVED" : "REJECTED";
    next["rejectionReason"] = approve ? "" : reason;
    next["decidedById"] = req.user().userId;
    next["decidedAt"] = nowIso();
    std::vector<CentralChange> batch = {change(kImages, d.id, next, d.version)};
    // Approval copies the image's address to the medicine in the same batch as the decision. If
    // the medicine no longer exists the decision is still recorded, on its own.
    if (approve)
        if (auto m = docs.get("", kMedicines, text(d.body, "medicineId"))) {
            Json mm = m->body;
            mm["imageUrl"] = d.body.value("imageUrl", Json(""));
            batch.push_back(change(kMedicines, m->id, mm, m->version));
        }
    docs.apply("", batch);
    return withId(need(docs, kImages, d.id, "The image submission was not found."));
}

Json readiness(Request& req) {
    requirePlatform(req);
    auto& docs = store(req);
    const auto meds = all(docs, kMedicines);
    std::size_t active = 0, recalled = 0, imaged = 0;
    for (const auto& m : meds) {
        // A medicine counts as active when it is neither suspended nor recalled; a missing active
        // flag counts as true and a missing recalledAt as not recalled. Of ten medicines with two
        // suspended and one other recalled, seven are active.
        active +=
            m.body.value("active", true) == true && m.body.value("recalledAt", Json()).is_null();
        recalled += !m.body.value("recalledAt", Json()).is_null();
        imaged += !text(m.body, "imageUrl").empty();
    }
    const auto partners = all(docs, kPartners);
    std::size_t livePartners = 0;
    for (const auto& p : partners)
        livePartners += text(p.body, "status") == "ACTIVE";
    std::size_t pendingImages = 0;
    for (const auto& i : all(docs, kImages))
        pendingImages += upper(text(i.body, "status")) == "PENDING";
    // The first two checks need at least one, while the waiting images are ready only at zero. The
    // pilot is ready when the three hold together.
    const Json checks = Json::array(
        {{{"check", "Medicines available to order"}, {"ready", active > 0}, {"value", active}},
         {{"check", "Active pharmacy partners"},
          {"ready", livePartners > 0},
          {"value", livePartners}},
         {{"check", "Image submissions waiting"},
          {"ready", pendingImages == 0},
          {"value", pendingImages}}});
    bool ready = true;
    for (const auto& c : checks)
        ready = ready && c["ready"] == Json(true);
    return {{"ready", ready},
            {"data", checks},
            {"medicines", meds.size()},
            {"activeMedicines", active},
            {"recalledMedicines", recalled},
            {"medicinesWithImage", imaged}};
}

Json listPartners(Request& req) {
    requirePlatform(req);
    auto& docs = store(req);
    Json rows = Json::array();
    for (const auto& d : all(docs, kPartners))
        rows.push_back(withId(d));
    return {{"data", rows}};
}

Json disconnectSearchConsole(Request& req) {
    requirePlatform(req);
    auto& docs = store(req);
    const auto c = docs.get("", kSettings, "search-console");
    Json next = c ? c->body : Json::object();
    // Read before the next line overwrites it, so the answer can tell a real disconnection from a
    // repeated one.
    const bool was = next.value("connected", false) == true;
    next["connected"] = false;
    next["property"] = "";
    next.erase("token");
    next["disconnectedAt"] = nowIso();
    next["disconnectedById"] = req.user().userId;
    // The settings document may not exist yet; version 0 then creates it already disconnected.
    docs.apply("", {change(kSettings, "search-console", next, c ? c->version : 0)});
    return {{"connected", false}, {"wasConnected", was}};
}

// Tests only: what partners and their pharmacies send, which no route of this service makes.
Json seedForTests(Request& req) {
    const Json body = req.jsonObject();
    auto& docs = store(req);
    const std::string kind = req.param("kind");
    const char* collection = kind == "image-submissions" ? kImages
                             : kind == "partners"        ? kPartners
                             : kind == "search-console"  ? kSettings
                                                         : nullptr;
    if (!collection)
        throw HttpError::notFound("No such seed.");
    // The search console's settings are one document under a fixed id, the one
    // disconnectSearchConsole() reads; the other kinds get no id from here.
    return withId(docs.apply(
        "", {change(collection, kind == "search-console" ? "search-console" : "", body, -1)})[0]);
}

class MarketplaceModule : public Module {
public:
    std::string name() const override { return "marketplace"; }

    void routes(Router& r, ServiceContext& service) override {
        auto& docs = Central::of(service).documents();
        docs.declare(shared(kMedicines, {"medicineCode", "classification"},
                            {"genericName", "brandName", "medicineCode"}));
        docs.declare(shared(kCodes));
        docs.declare(shared(kHistory, {"medicineId"}));
        docs.declare(shared(kImages, {"status", "medicineId"}));
        docs.declare(shared(kPartners, {"status"}));
        docs.declare(shared(kSettings));
        const auto u = RouteAccess::user();
        const std::string base = "/api/network/pharmacy";
        r.get(base + "/medicines", u, listMedicines);
        r.post(base + "/medicines", u, [](Request& q) { return Response(createMedicine(q), 201); });
        r.patch(base + "/medicines/:id", u, patchMedicine);
        r.post(base + "/medicines/:id/recall", u, recall);
        r.get(base + "/medicines/:id/history", u, history);
        r.post(base + "/medicines/import", u, import);
        // The extra 64 KiB leave room for the form's boundaries and part headers, so that a file
        // of exactly the permitted size is not refused for its wrapping.
        r.allowBody("POST", base + "/medicines/import", kMaxImportBytes + 64 * 1024);
        r.get(base + "/image-submissions", u, listImages);
        r.post(base + "/image-submissions/:id/decision", u, decideImage);
        r.get(base + "/partners", u, listPartners);
        r.get("/api/network/marketplace/pilot-readiness", u, readiness);
        r.del("/api/platform/seo/gsc/connection", u, disconnectSearchConsole);
        // The variable is read while the routes are being registered, so setting it later adds no
        // test route to a running service.
        const char* testRoutes = std::getenv("VELMORA_SERVICE_TEST_ROUTES");
        if (testRoutes && std::string(testRoutes) == "1")
            r.post("/api/test/market/:kind", u,
                   [](Request& q) { return Response(seedForTests(q), 201); });
    }
};

} // namespace
} // namespace svc::market

VELMORA_SERVICE_MODULE(svc::market::MarketplaceModule)
