// Custom fees per payer, searched and paged; their import from the tariff file another
// hospital system exported into the data folder; the dollar's market rate, read from the
// source the clinic names.
#include "modules/billing/billing_fees.h"

#include "access/role_groups.h"
#include "core/numbers.h"
#include "core/outside_call.h"
#include "modules/patients/patients_common.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace svc {
namespace fees {

// Rows are grouped by name and kind together, so an account and a scheme that share a name stay
// two rows. The result is sorted by name, then by kind.
Json payers(Conn& c, Records& records, const std::string& siteId) {
    std::map<std::pair<std::string, std::string>, long long> counts;
    std::vector<std::pair<std::string, std::string>> order;
    ListQuery q;
    if (!siteId.empty()) {
        q.equals["siteId"] = siteId;
        // Fees with a blank siteId count for a chosen site too: feeFields stores null there when a
        // fee is meant for every site.
        q.orBlank = {"siteId"};
    }
    for (const auto& f : listAll(c, records, "custom-fees", q)) {
        const std::string kind = text(f, "sourceType");
        // The kind decides which of the two name fields is read; whatever is not INSURANCE is
        // taken as an account.
        const std::string name = text(f, kind == "INSURANCE" ? "insuranceName" : "accountName");
        if (name.empty())
            continue;
        auto key = std::make_pair(name, kind);
        // The post-increment gives the count before this fee, so a payer enters the order at its
        // first fee and just once, while the count goes on rising.
        if (counts[key]++ == 0)
            order.push_back(key);
    }
    std::sort(order.begin(), order.end());
    Json out = Json::array();
    for (const auto& key : order)
        out.push_back(
            {{"name", key.first}, {"source_type", key.second}, {"item_count", counts[key]}});
    return out;
}

// Only text that is properly grouped in threes loses its commas: "1,000,000" becomes "1000000"
// before it is read. "1,00" does not match the pattern and goes to amountOf as it was typed.
std::optional<double> typedAmount(const Json& value) {
    if (value.is_string()) {
        static const std::regex grouped(R"(\s*\d{1,3}(,\d{3})+(\.\d+)?\s*)");
        std::string t = value.get<std::string>();
        if (std::regex_match(t, grouped)) {
            std::erase(t, ',');
            return amountOf(Json(t));
        }
    }
    return amountOf(value);
}

} // namespace fees

namespace {

// A request that names no limit gets a page of this many, with its total.
constexpr std::size_t kFeesPage = 200;

Json listFees(Request& req) {
    ClinicContext& clinic = req.clinic();
    ListQuery q = ListQuery::fromQuery(clinic.records.collection("custom-fees"), req.query);
    // Without this the limit would be the one fromQuery gives; a limit named in the request is
    // left as fromQuery read it.
    if (!req.queryValue("limit"))
        q.limit = kFeesPage;
    q.totalCap = 1000000;
    const ListResult r = clinic.records.list("custom-fees", q);
    Json data = Json::array();
    for (const auto& f : r.items)
        data.push_back(f);
    return Json{{"customFees", data}, {"total", r.total}};
}

// A fee as stored from the form's keys; the fee itself is typed text and kept as a number.
Json feeFields(Conn& c, Records& records, const Json& body) {
    // The one gate for a fee, used by the form's create and edit and by the file import, so all
    // three refuse the same things. It throws on the first bad field and stores nothing itself.
    const std::string kind = text(body, "sourceType");
    if (kind != "ACCOUNT" && kind != "INSURANCE")
        throw HttpError::badRequest("The payer is a corporate account or an insurance scheme.",
                                    "INVALID_FIELD");
    const char* payer = kind == "ACCOUNT" ? "accountName" : "insuranceName";
    // Only the name that belongs to the chosen kind is required: an ACCOUNT fee needs accountName
    // and may come without insuranceName.
    for (const char* key : {payer, "itemCode", "itemName", "itemCategory"})
        if (trim(text(body, key)).empty())
            throw HttpError::badRequest(std::string("Enter ") + key + ".", "MISSING_FIELDS");
    // A missing customFee is passed on as null and ends in the same refusal as unreadable text.
    // Zero is a valid fee.
    const auto fee = fees::typedAmount(body.value("customFee", Json()));
    if (!fee || *fee < 0 || *fee > 1e12)
        throw HttpError::badRequest("The custom fee must be a number of 0 or more.",
                                    "INVALID_AMOUNT");
    Json doc = {{"sourceType", kind}, {"customFee", round2(*fee)}};
    // Each of these keys is written whether the body has it or not, so an edit that leaves one out
    // overwrites the stored value rather than keeping it.
    for (const char* key : {"accountName", "accountNo", "insuranceName", "insuranceNo", "itemCode",
                            "itemName", "itemCategory", "currency"})
        doc[key] = trim(text(body, key));
    if (text(doc, "currency").empty())
        doc["currency"] = "Uganda Shs.";
    // A blank site becomes null, which marks the fee as valid at every site; payers relies on this
    // through orBlank.
    doc["siteId"] = isBlank(body, "siteId") ? Json() : Json(text(body, "siteId"));
    if (!doc["siteId"].is_null() && !records.get(c, "sites", text(doc, "siteId")))
        throw HttpError::badRequest("The chosen site was not found.", "NOT_FOUND");
    // An absent key means payment is required. A null that was sent is not a boolean and is
    // refused.
    const Json pay = body.value("requiresPayment", Json(true));
    if (!pay.is_boolean())
        throw HttpError::badRequest("requiresPayment must be true or false.", "INVALID_FIELD");
    doc["requiresPayment"] = pay;
    return doc;
}

// The fields are checked inside the write transaction, so the site that was looked up and the fee
// that names it belong to the same unit of work.
Json createFee(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        return clinic.records.create(tx, "custom-fees", feeFields(tx, clinic.records, body),
                                     &req.user());
    });
}

// The body must carry the whole fee: it passes the same checks as a new one, and a key left out
// falls back to its default, such as "Uganda Shs." for the currency.
Json editFee(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        if (!clinic.records.get(tx, "custom-fees", req.param("id")))
            throw HttpError::notFound("The custom fee was not found.");
        return clinic.records.update(tx, "custom-fees", req.param("id"),
                                     feeFields(tx, clinic.records, body));
    });
}

Json deleteFee(Request& req) {
    ClinicContext& clinic = req.clinic();
    if (!clinic.records.remove("custom-fees", req.param("id")))
        throw HttpError::notFound("The custom fee was not found.");
    return Json{{"ok", true}};
}

// RFC 4180 rows: quoted cells may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> csvRows(const std::string& textIn) {
    // Starting with one empty row means rows.back() is valid before the first character is read.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    // A UTF-8 byte order mark at the start is skipped; left in, it would become part of the first
    // header name and that column would not be recognised.
    std::size_t i = textIn.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (; i < textIn.size(); ++i) {
        const char ch = textIn[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: the cell "a ""b""" is read as a "b".
            // The extra step forward keeps the second quote from closing the cell.
            if (ch == '"' && i + 1 < textIn.size() && textIn[i + 1] == '"') {
                cell.push_back('"');
                ++i;
            } else if (ch == '"')
                quoted = false;
            else
                cell.push_back(ch);
        } else if (ch == '"')
            quoted = true;
        else if (ch == ',') {
            rows.back().push_back(cell);
            cell.clear();
        } else if (ch == '\n' || ch == '\r') {
            // CR followed by LF counts as one line end, and a lone CR or LF ends a row as well.
            if (ch == '\r' && i + 1 < textIn.size() && textIn[i + 1] == '\n')
                ++i;
            rows.back().push_back(cell);
            cell.clear();
            rows.emplace_back();
        } else
            cell.push_back(ch);
    }
    // The last cell has no separator after it, so it is added here. When the text ends with a line
    // break this makes a row of one empty cell, which the next step drops together with blank
    // lines.
    rows.back().push_back(cell);
    std::erase_if(rows, [](const auto& r) { return r.size() == 1 && trim(r[0]).empty(); });
    return rows;
}

// The unit separator keeps neighbouring fields apart, so "AB" with "C" and "A" with "BC" give
// different keys. The fee's amount is not part of the key: a file row with a new price for a known
// payer, item and site is skipped, not updated.
std::string feeKey(const Json& f) {
    return text(f, "sourceType") + "\x1f" + text(f, "accountName") + "\x1f" +
           text(f, "insuranceName") + "\x1f" + text(f, "itemCode") + "\x1f" + text(f, "siteId");
}

// The tariff file exported from the other system, in the data folder; a fee already kept for
// the same payer, item and site is not added again.
Json importFees(Request& req, const std::string& dataDir) {
    const auto path = std::filesystem::path(dataDir) / "imports" / "custom-fees.csv";
    // Binary mode hands the line ends over as they were written; csvRows deals with each kind
    // itself.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw HttpError::notFound("No tariff file was found. Export the tariffs as "
                                  "imports/custom-fees.csv in the data folder and try again.",
                                  "NO_TARIFF_FILE");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const auto rows = csvRows(buffer.str());
    if (rows.empty())
        throw HttpError::badRequest("The tariff file is empty.", "EMPTY_FILE");
    // The header row maps each column's name to its position, so the columns may come in any
    // order. The names must be the keys that feeFields reads. If a name appears twice, the later
    // column wins.
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < rows[0].size(); ++i)
        column[trim(rows[0][i])] = i;
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // Holds the keys of the stored fees and, as the loop goes on, of the rows just added, so a
        // row repeated within the file is skipped too.
        std::set<std::string> kept;
        ListQuery all;
        for (const auto& f : listAll(tx, clinic.records, "custom-fees", all))
            kept.insert(feeKey(f));
        long long added = 0, skipped = 0, refused = 0;
        for (std::size_t r = 1; r < rows.size(); ++r) {
            Json body = Json::object();
            // A row shorter than the header simply lacks the later keys, and feeFields decides
            // whether it can do without them.
            for (const auto& [name, i] : column)
                if (i < rows[r].size())
                    body[name] = rows[r][i];
            // A row that does not say its payer's kind is taken as INSURANCE when it names a
            // scheme and as ACCOUNT otherwise.
            if (isBlank(body, "sourceType"))
                body["sourceType"] = isBlank(body, "insuranceName") ? "ACCOUNT" : "INSURANCE";
            Json doc;
            // A row that fails the checks is counted and left out while the others go on. Only
            // HttpError is caught, so another kind of exception ends the whole import.
            try {
                doc = feeFields(tx, clinic.records, body);
            } catch (const HttpError&) {
                ++refused;
                continue;
            }
            // The insert both tests and records the key: second is false when the key was there
            // already.
            if (!kept.insert(feeKey(doc)).second) {
                ++skipped;
                continue;
            }
            clinic.records.create(tx, "custom-fees", doc, &req.user());
            ++added;
        }
        return Json{{"imported", added}, {"skipped", skipped}, {"refused", refused}};
    });
}

// ---- The dollar's market rate, read from a source the clinic names ----

constexpr const char* kRateSource = "usd-rate-source";
// The source is a single record under a fixed id, which is why setRateSource can update it when it
// exists and create it when not.
constexpr const char* kRateSourceId = "usd-rate-source";

Json rateSource(ClinicContext& clinic) {
    const auto doc = clinic.records.get(kRateSource, kRateSourceId);
    const std::string address = doc ? text(*doc, "address") : std::string();
    return {{"address", address.empty() ? Json() : Json(address)},
            {"setByName", doc ? doc->value("setByName", Json()) : Json()},
            {"setAt", doc ? doc->value("setAt", Json()) : Json()}};
}

Json setRateSource(Request& req) {
    const Json body = req.jsonObject();
    // The key itself must be present, so a body without it cannot clear the address by accident;
    // null or an empty text clears it on purpose.
    if (!body.contains("address") || !(body["address"].is_string() || body["address"].is_null()))
        throw HttpError::badRequest("Give the rate source's address, or an empty text to take it "
                                    "away.",
                                    "MISSING_FIELDS");
    const std::string address = body["address"].is_null() ? "" : trim(text(body, "address"));
    if (!address.empty())
        requireOutsideAddress(address, "rate source's address",
                              "https://rates.example.org/latest?base=USD", "RATE_SOURCE_TLS");
    ClinicContext& clinic = req.clinic();
    clinic.db.write([&](Tx& tx) {
        const Json doc = {
            {"address", address}, {"setByName", req.user().name}, {"setAt", nowIso()}};
        if (clinic.records.get(tx, kRateSource, kRateSourceId))
            clinic.records.update(tx, kRateSource, kRateSourceId, doc);
        else {
            Json created = doc;
            created["id"] = kRateSourceId;
            clinic.records.create(tx, kRateSource, created, &req.user());
        }
    });
    // Read again after the write, so the reply shows what was stored, with a cleared address as
    // null.
    return rateSource(clinic);
}

// The source's answer in the shape public rate services give: {"base": "USD", "rates":
// {"UGX": 3712.5, ...}}.
Json liveRate(ClinicContext& clinic) {
    const auto doc = clinic.records.get(kRateSource, kRateSourceId);
    const std::string address = doc ? text(*doc, "address") : std::string();
    if (address.empty())
        throw HttpError::conflict("No market rate source is set up: a finance administrator "
                                  "enters its address on the exchange-rate card. Until then, "
                                  "type the rate.",
                                  "NOT_CONFIGURED");
    // The stored address is checked again before each call, under the same rule as when it was
    // saved.
    requireOutsideAddress(address, "rate source's address",
                          "https://rates.example.org/latest?base=USD", "RATE_SOURCE_TLS");
    const OutsideReply answered = getJson(address, {}, 20, 256 * 1024);
    if (answered.noInternet)
        throw HttpError(503, "NEEDS_INTERNET",
                        "The market rate needs the internet; connect this computer and try "
                        "again, or type the rate.");
    // Builds the one 502 answer for a source that fails, so that each check below only adds its
    // reason.
    const auto failed = [](const std::string& why) {
        return HttpError(502, "RATE_SOURCE_FAILED", "The rate source did not give a rate: " + why);
    };
    if (!answered.reached)
        throw failed(answered.error + ".");
    if (answered.status < 200 || answered.status > 299)
        throw failed("it answered with status " + std::to_string(answered.status) + ".");
    // With exceptions switched off, a body that is not JSON gives a discarded value. That is not
    // an object, so the next check refuses it.
    const Json reply = Json::parse(answered.body, nullptr, false);
    // The base is compared in capitals, so "usd" passes too.
    if (!reply.is_object() || upper(text(reply, "base")) != "USD")
        throw failed("its answer is not a rate of the US dollar.");
    std::optional<double> rate;
    if (reply.contains("rates") && reply["rates"].is_object() && reply["rates"].contains("UGX"))
        rate = readAmount(reply["rates"]["UGX"]);
    // A rate of zero or less is treated like a missing one, because an amount could not be
    // converted with it.
    if (!rate || *rate <= 0)
        throw failed("its answer has no rate of the Uganda shilling.");
    // The rate is only reported here and nothing is stored; a site's official rate is saved
    // separately by setUsdRate.
    return {{"rate", *rate},
            {"source", "live"},
            {"base", "USD"},
            {"readAt", nowIso()},
            {"sourceDate", reply.value("date", Json())},
            {"address", address}};
}

class BillingFeesModule : public Module {
public:
    std::string name() const override { return "billing-fees"; }

    void collections(Records& r) override {
        Collection f;
        f.name = "custom-fees";
        f.filters = {{"sourceType", "sourceType"},
                     {"accountName", "accountName"},
                     {"insuranceName", "insuranceName"},
                     {"itemCategory", "itemCategory"}};
        f.search = {"itemName", "itemCode"};
        f.newestFirst = false;
        f.label = "custom fee";
        r.declare(f);
        Collection source;
        source.name = kRateSource;
        source.label = "market rate source";
        r.declare(source);
    }

    void routes(Router& r, ServiceContext& ctx) override {
        const auto editors = RouteAccess::onlyRoles(groups::feeEditors());
        r.get("/api/custom-fees", RouteAccess::inSection("billing"),
              [](Request& q) { return Response(listFees(q)); });
        r.post("/api/custom-fees", editors, [](Request& q) { return Response(createFee(q), 201); });
        r.patch("/api/custom-fees/:id", editors, [](Request& q) { return Response(editFee(q)); });
        r.del("/api/custom-fees/:id", editors, [](Request& q) { return Response(deleteFee(q)); });
        // Copied into the handler by value, because the handler runs long after this method has
        // returned.
        const std::string dataDir = ctx.config.dataDir;
        r.post("/api/admin/import-custom-fees", editors,
               [dataDir](Request& q) { return Response(importFees(q, dataDir)); });
        r.get("/api/finance/usd-rate/source", RouteAccess::inSection("billing"),
              [](Request& q) { return Response(rateSource(q.clinic())); });
        r.put("/api/finance/usd-rate/source",
              RouteAccess::onlyRoles(groups::financeAdministrators()),
              [](Request& q) { return Response(setRateSource(q)); });
        r.get("/api/finance/usd-rate/live", RouteAccess::inSection("billing"),
              [](Request& q) { return Response(liveRate(q.clinic())); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::BillingFeesModule)
