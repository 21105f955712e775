/*
 * Checks a catalogue test's fields and rates results against reference ranges, with one reading of
 * a range for both jobs. labTestRecord turns typed texts into the document to store, or throws a
 * 400. recordPastResult fills a result line's gaps from the catalogue, has flagAgainst rate it,
 * and creates an order that is already completed, giving it an earlier creation time when the
 * result is older. It writes through the caller's transaction, so the caller decides what else
 * belongs to the same write.
 */
#include "modules/diagnostics/lab_catalogue.h"

#include "core/crypto.h"
#include "core/request.h"
#include "modules/diagnostics/diagnostics_common.h"
#include "modules/operations/sla.h"
#include "modules/patients/patients_common.h"

#include <cctype>
#include <optional>

namespace svc::diag {
namespace {

// Prices, range ends and results all pass through here, so they accept the same number forms.
std::optional<double> plain(const std::string& t) {
    return amountOf(Json(trim(t)));
}

// A bound without a value leaves that side open: "<5.2" has no low and a high of 5.2.
struct Range {
    std::optional<double> low, high;
};

// "12-16", "<5.2", ">1.0" (spaces allowed); none for text ranges such as "Negative".
std::optional<Range> numericRange(const std::string& raw) {
    const std::string r = trim(raw);
    if (r.empty())
        return std::nullopt;
    if (r[0] == '<' || r[0] == '>') {
        // An equals sign after the comparison is skipped, so "<=5.2" gives the same bounds as
        // "<5.2".
        auto v = plain(r.substr(r[1] == '=' ? 2 : 1));
        if (!v)
            return std::nullopt;
        return r[0] == '<' ? Range{std::nullopt, v} : Range{v, std::nullopt};
    }
    // Searching from the second character leaves a leading minus with the low end: "-5-10" splits
    // into -5 and 10.
    const auto dash = r.find('-', 1);
    if (dash == std::string::npos)
        return std::nullopt;
    auto a = plain(r.substr(0, dash)), b = plain(r.substr(dash + 1));
    if (!a || !b)
        return std::nullopt;
    return Range{a, b};
}

// Looks at the first character only. A range such as "1:80" therefore counts as meant to be
// numeric, and labTestRecord refuses it unless the type is given as STRING.
bool looksNumeric(const std::string& r) {
    return !r.empty() && (std::isdigit(static_cast<unsigned char>(r[0])) || r[0] == '<' ||
                          r[0] == '>' || r[0] == '.');
}

} // namespace

Json labTestRecord(const Json& fields) {
    const std::string name = trim(text(fields, "name"));
    if (name.empty())
        throw HttpError::badRequest("Test Name is required.", "MISSING_FIELDS");
    Json doc = {{"name", name}, {"category", "Laboratory"}};
    // Blank fields are left out, not stored as empty texts.
    for (const char* key : {"code", "labDepartment", "specimenType", "unitMeasure"})
        if (!trim(text(fields, key)).empty())
            doc[key] = trim(text(fields, key));
    const std::string price = trim(text(fields, "price"));
    if (!price.empty()) {
        auto v = plain(price);
        if (!v || *v < 0)
            throw HttpError::badRequest("The price must be a number of 0 or more.",
                                        "INVALID_AMOUNT");
        doc["price"] = *v;
    }
    const std::string range = trim(text(fields, "normalRange"));
    std::string type = trim(text(fields, "resultDataType"));
    type = upper(type);
    // NUMERIC and TEXT are accepted as other names for the two stored types, in any letter case.
    if (type == "NUMERIC")
        type = "NUMBER";
    if (type == "TEXT")
        type = "STRING";
    if (!type.empty() && type != "NUMBER" && type != "STRING")
        throw HttpError::badRequest("The result type must be NUMBER or STRING.", "INVALID_FIELD");
    if (!range.empty()) {
        const bool numeric = numericRange(range).has_value();
        if ((type == "NUMBER" || (type.empty() && looksNumeric(range))) && !numeric)
            throw HttpError::badRequest("The reference range \"" + range +
                                            "\" must read like 12-16, <5.2 or >1.0.",
                                        "INVALID_RANGE");
        if (numeric) {
            const Range r = *numericRange(range);
            // Applies to a STRING test too: "16-12" is refused whatever the type, while equal ends
            // pass.
            if (r.low && r.high && *r.low > *r.high)
                throw HttpError::badRequest("The reference range \"" + range +
                                                "\" starts above where it ends.",
                                            "INVALID_RANGE");
        }
        doc["normalRange"] = range;
        // Without a given type the range decides: "12-16" makes the test NUMBER, "Negative" makes
        // it STRING.
        doc["resultDataType"] = type.empty() ? (numeric ? "NUMBER" : "STRING") : type;
    } else if (!type.empty()) {
        doc["resultDataType"] = type;
    }
    return doc;
}

// Both ends count as normal. Against "12-16", 11.9 is LOW, 12 and 16 are NORMAL and 16.1 is HIGH;
// against ">1.0" nothing can be HIGH.
std::string flagAgainst(const std::string& result, const std::string& range) {
    const auto v = plain(result);
    const auto r = numericRange(range);
    if (!v || !r)
        return {};
    if (r->low && *v < *r->low)
        return "LOW";
    if (r->high && *v > *r->high)
        return "HIGH";
    return "NORMAL";
}

Json recordPastResult(Tx& tx, Records& records, const Json& visit, Json line, const Caller& by) {
    const std::string name = trim(text(line, "testName"));
    if (name.empty())
        throw HttpError::badRequest("Test Name is required.", "MISSING_FIELDS");
    if (trim(text(line, "result")).empty())
        throw HttpError::badRequest("Result is required.", "MISSING_FIELDS");
    if (trim(text(line, "referenceRange")).empty() || trim(text(line, "unit")).empty()) {
        ListQuery q;
        q.search = name;
        // The search may also bring tests that only resemble the name, so the whole name is
        // compared again, ignoring case. The first match for the site is used.
        for (const auto& t : records.list(tx, "lab-tests", q).items)
            if (lower(trim(text(t, "name"))) == lower(name) && ofSite(t, text(visit, "siteId"))) {
                if (trim(text(line, "referenceRange")).empty())
                    line["referenceRange"] = t.value("normalRange", Json(""));
                if (trim(text(line, "unit")).empty())
                    line["unit"] = t.value("unitMeasure", Json(""));
                break;
            }
    }
    // Runs after the catalogue lookup, because the range may have just come from there. A flag
    // given in the line is kept; without a numeric comparison it is stored as null.
    if (trim(text(line, "flag")).empty()) {
        const std::string f = flagAgainst(text(line, "result"), text(line, "referenceRange"));
        line["flag"] = f.empty() ? Json() : Json(f);
    }
    const std::string at = text(line, "resultDate").empty() ? nowIso() : text(line, "resultDate");
    // The date moves to the order and its result record, so the stored line does not repeat it.
    line.erase("resultDate");
    const Json record = {{"id", crypto::uuid()},      {"enteredById", by.userId},
                         {"enteredByName", by.name},  {"createdAt", at},
                         {"additionalNotes", Json()}, {"resultJson", Json::array({line})}};
    Json doc = {{"visitId", visit["id"]},
                {"patientId", visit.value("patientId", Json())},
                {"siteId", visit.value("siteId", Json())},
                {"visitCode", visit.value("visitCode", Json())},
                {"testsJson", Json::array({{{"testName", name}}})},
                {"testName", name},
                {"urgency", "ROUTINE"},
                {"clinicalIndication", Json()},
                {"status", "COMPLETED"},
                {"completedAt", at},
                {"orderedById", by.userId},
                {"orderedByName", by.name},
                {"orderedByRole", by.role},
                {"origin", "IMPORT"},
                {"results", Json::array({record})}};
    Json made = records.create(tx, "lab-orders", doc, &by);
    // A result of the past is listed on the day it was reported.
    if (at < text(made, "createdAt"))
        made = records.backdate(tx, "lab-orders", text(made, "id"), at);
    // Tracked last, so that tracking is handed the order with its final creation time.
    return sla::tracked(tx, "LAB_ORDER", made);
}

} // namespace svc::diag
