// Patients: registration with patient numbers, the indexed search, the profile's lists
// (visits, laboratory orders, admissions, reactions, e-mails, coverage), documents kept in
// the sealed file store, e-mails to patients queued in the outbox, the timeline across sites
// and the administrators' figures.
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/json_text.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/patients/patients.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace svc {
namespace {

FieldRule rule(std::string name, FieldRule::Kind kind, bool required = false,
               std::string label = {}) {
    FieldRule r;
    r.name = std::move(name);
    r.kind = kind;
    r.required = required;
    r.label = std::move(label);
    return r;
}

// Values the list filters compare, kept beside the record so every filter is an index lookup.
Json searchKeys(const Json& doc) {
    // The value must match exactly once trimmed: "F" is kept, while "f", "female" and a missing
    // sex all become Unknown. The gender filter therefore has four possible values.
    const std::string sex = trim(text(doc, "sex"));
    std::string gender = "Unknown";
    if (sex == "M" || sex == "F" || sex == "O")
        gender = sex;
    // The filters and the search in collections() name these keys by path, so a key renamed here
    // must be renamed there too. phoneDigits is the counterpart of searchText: both sides are
    // reduced to digits before they are compared.
    return {{"gender", gender},
            {"insurance", pat::insured(doc) ? "insured" : "uninsured"},
            {"phoneDigits", pat::digitsOf(text(doc, "phone"))},
            {"hasEmail", isBlank(doc, "email") ? "no" : "yes"},
            {"hasPhone", isBlank(doc, "phone") ? "no" : "yes"}};
}

// Checks a whole record, not a patch: registration passes the full body, and an update passes the
// stored record with the changes laid over it. The first failing check throws, so the order here
// decides which sentence the user sees when several fields are wrong.
void checkPatient(const Json& doc) {
    if (isBlank(doc, "firstName") || isBlank(doc, "lastName"))
        throw HttpError::badRequest("Enter the patient's first and last name.", "MISSING_FIELDS");
    // Only the first ten characters have to form a date, so 1990-05-01T08:00 is tested as
    // 1990-05-01. A missing or blank date of birth passes, as it may be unknown at registration.
    const std::string dob = trim(text(doc, "dob"));
    if (!dob.empty() && !isDate(dob.substr(0, std::min<std::size_t>(dob.size(), 10))))
        throw HttpError::badRequest("The date of birth must be a date written as YYYY-MM-DD.",
                                    "INVALID_DATE");
    // A date alone is compared with today's date here: mktime, which a parse of it ends in,
    // reads the time zone again at every call (an import checks thousands).
    if (!dob.empty() && (dob.size() == 10 ? dob > localDate(nowEpochMs())
                                          : parseIso(dob).value_or(0) > nowEpochMs()))
        throw HttpError::badRequest("The date of birth cannot be in the future.", "INVALID_DATE");
    // An empty address passes. Otherwise the test asks for an @ and no blank inside, and tells
    // nothing about whether the mailbox exists.
    const std::string email = trim(text(doc, "email"));
    if (!email.empty() &&
        (email.find('@') == std::string::npos || email.find(' ') != std::string::npos))
        throw HttpError::badRequest("The e-mail address is not valid.", "INVALID_EMAIL");
    // Null or blank text means that no share is recorded and passes. Anything else must read as an
    // amount, with both ends allowed: 0 and 100 pass, 100.5 and -1 are refused.
    if (doc.contains("insuranceCoverage") && !doc["insuranceCoverage"].is_null()) {
        const auto& cov = doc["insuranceCoverage"];
        const bool empty = cov.is_string() && trim(cov.get<std::string>()).empty();
        auto v = amountOf(cov);
        if (!empty && (!v || *v < 0 || *v > 100))
            throw HttpError::badRequest("The insurance coverage must be a number from 0 to 100.",
                                        "INVALID_COVERAGE");
    }
    // size() counts bytes, not letters: 2001 letters of two bytes each make 4002 and are refused.
    // The loop measures the texts at the top level of the record.
    for (const auto& [k, v] : doc.items())
        if (v.is_string() && v.get<std::string>().size() > 4000)
            throw HttpError::badRequest("The value of " + k + " is too long.", "TOO_LONG");
}

// A site given on a record must be one of the clinic's.
void checkSite(Conn& c, Records& records, const Json& body) {
    // A missing, null or blank siteId passes, since a record may have no site. An update hands in
    // only the changes, so a stored site that is not being changed is not looked up again.
    if (body.contains("siteId") && !isBlank(body, "siteId") &&
        !records.contains(c, "sites", text(body, "siteId")))
        throw HttpError::badRequest("The chosen site was not found.", "NOT_FOUND");
}

// A query written like a phone number ("0772 000 001", "+256-772") is looked up by its digits.
std::string searchText(const std::string& query) {
    // "0772 000 001" becomes 0772000001 and "+256-772" becomes 256772, the form kept in
    // searchKeys.phoneDigits. "PT-000123" holds letters and stays as typed, so it can still match
    // a patient code.
    const std::string digits = pat::digitsOf(query);
    // One or two digits are too few to be taken for a phone number, so a query such as "(12)" is
    // searched as written.
    if (digits.size() < 3)
        return query;
    for (char ch : query)
        if (!std::isdigit(static_cast<unsigned char>(ch)) &&
            std::string(" -+().").find(ch) == std::string::npos)
            return query;
    return digits;
}

// registrationTrends uses this result both as the column name in each row and as siteCode in the
// list of sites. Both must come from here, or a chart could not match a column to its site.
std::string siteCodeOf(const Json& site) {
    std::string code = trim(text(site, "code"));
    return code.empty() ? text(site, "name") : code;
}

// A search that names no limit gets a page of this many, with its total.
constexpr std::size_t kSearchPage = 50;

Json searchPatients(Request& req) {
    Records& records = req.clinic().records;
    ListQuery q = ListQuery::fromQuery(records.collection("patients"), req.query);
    // A limit named in the query is left to ListQuery. Without one the limit is set here, which
    // the reply below also depends on, as it reads the value through *q.limit.
    if (!req.query.count("limit") && !req.query.count("pageSize"))
        q.limit = kSearchPage;
    q.search = searchText(trim(q.search));
    return req.clinic().db.read([&](Conn& c) {
        auto r = records.list(c, "patients", q);
        // Room for every key first: an object that grows copies its values, the page too.
        Json out = Json::object();
        makeRoom(out, 5);
        // Only the items are moved out of the result; its total and totalCapped are still read
        // afterwards.
        out["patients"] = pat::patientsReply(c, records, std::move(r.items));
        out["total"] = r.total;
        out["totalCapped"] = r.totalCapped;
        out["limit"] = *q.limit;
        out["offset"] = q.offset;
        return out;
    });
}

// The few patients a picker offers as the user types (two letters at least): a brief each.
Json patientPicks(Request& q) {
    Records& records = q.clinic().records;
    ListQuery lq;
    lq.search = trim(q.queryValue("q").value_or(""));
    // An unusable limit is replaced, not refused: 20 gives 20, while 0, 51 or a value that is no
    // whole number gives 5. A picker thus always gets a short list.
    const auto limit = wholeOf(Json(q.queryValue("limit").value_or("5")));
    lq.limit = limit && *limit > 0 && *limit <= 50 ? static_cast<std::size_t>(*limit) : 5;
    // Too short a text answers an empty list at once, before any read of the database begins.
    if (lq.search.size() < 2)
        return Json{{"patients", Json::array()}};
    return q.clinic().db.read([&](Conn& c) {
        Json out = Json::array();
        // The loop binds to a member of the temporary result, which keeps that whole result alive
        // until the loop ends.
        for (const auto& p : records.list(c, "patients", lq).items)
            out.push_back({{"id", p["id"]},
                           {"firstName", p.value("firstName", Json())},
                           {"lastName", p.value("lastName", Json())},
                           {"patientCode", p.value("patientCode", Json())},
                           {"gender", p.value("gender", Json())},
                           {"dateOfBirth", p.value("dateOfBirth", Json())}});
        return Json{{"patients", out}};
    });
}

// Patients already registered under the same first and last name (letter case and outer
// spaces aside) and born on the same day: the registration form asks before making another.
Json sameNamePatients(Request& req) {
    // A parameter that is missing and one that holds only blanks both come back as an empty text,
    // so the checks below need one test for both.
    const auto given = [&](const char* key) {
        const auto it = req.query.find(key);
        return it == req.query.end() ? std::string() : trim(it->second);
    };
    const std::string first = given("firstName"), last = given("lastName"), dob = given("dob");
    if (first.empty() || last.empty())
        throw HttpError::badRequest("Give the first and last name to compare.", "MISSING_FIELDS");
    if (!dob.empty() && !isDate(dob.substr(0, std::min<std::size_t>(dob.size(), 10))))
        throw HttpError::badRequest("The date of birth must be a date written as YYYY-MM-DD.",
                                    "INVALID_DATE");
    // Without a birth date no stored patient can be matched by day, so the answer is an empty list
    // rather than an error, and the form can go on.
    if (dob.empty())
        return Json{{"patients", Json::array()}};
    // Both sides are cut to ten characters, so a stored 1990-05-01T00:00 and a given 1990-05-01
    // count as the same day.
    const std::string day = dob.substr(0, 10);
    Records& records = req.clinic().records;
    ListQuery q;
    // The search by last name only narrows the candidates. It also looks in other fields, such as
    // the phone and the patient code, so the loop compares the names and the birth date again
    // itself.
    q.search = last;
    return req.clinic().db.read([&](Conn& c) {
        std::vector<Json> same;
        for (auto& d : records.list(c, "patients", q).items) {
            const std::string born = trim(text(d, "dob"));
            // A stored patient without a birth date has an empty text here, which never equals the
            // day asked for, and is passed over.
            if (folded(text(d, "firstName")) != folded(first) ||
                folded(text(d, "lastName")) != folded(last) || born.substr(0, 10) != day)
                continue;
            same.push_back(std::move(d));
            // Ten matches are enough for the form's question; stopping here also bounds the visits
            // and invoices read for the reply.
            if (same.size() >= 10)
                break;
        }
        return Json{{"patients", pat::patientsReply(c, records, std::move(same))}};
    });
}

// The route adds no rules of its own: trimming, defaults, checks and numbering all happen in
// pat::registerPatient, which other modules call too. An HttpError thrown there leaves through the
// write, and the read for the reply is never reached.
Json registerPatient(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json body = req.jsonObject();
    Json made = clinic.db.write([&](Tx& tx) {
        return pat::registerPatient(tx, clinic.records, std::move(body),
                                    req.caller ? &*req.caller : nullptr);
    });
    // The reply's figures are read after the commit: the one writer is not held for them.
    return clinic.db.read(
        [&](Conn& c) { return pat::patientReply(c, clinic.records, std::move(made)); });
}

Json updatePatient(Request& req) {
    Json body = req.jsonObject();
    // A client may send back a whole record it was given, so fields it does not set are dropped
    // instead of refused. The code and the id stay as they were at registration, and the search
    // keys are worked out by the collection's prepare step.
    body.erase("patientCode");
    body.erase("searchKeys");
    // Who registered the patient stays as registered.
    body.erase("createdById");
    body.erase("createdByName");
    body.erase("id");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json before = pat::requirePatient(tx, clinic.records, req.param("id"));
        // The checks need the record as it will be, not the patch alone. A patch of {"phone":
        // "0772"} passes because the stored names are there, while {"lastName": ""} is refused
        // because the blank replaces the stored name. The merged copy serves the checks only; the
        // store is given the patch.
        Json merged = before;
        for (auto& [k, v] : body.items())
            merged[k] = v;
        checkPatient(merged);
        checkSite(tx, clinic.records, body);
        // The reply is built inside the same transaction, so its insurer and figures go with the
        // changes just made.
        return pat::patientReply(tx, clinic.records,
                                 clinic.records.update(tx, "patients", req.param("id"), body));
    });
}

// One list of the patient's records (newest first), answered as {"data": [...]}.
Json patientList(Request& req, const std::string& collection) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Asking for the patient first makes an unknown id a 404. Without this line it would look
        // like a patient who simply has no records.
        pat::requirePatient(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& d : listWhere(c, clinic.records, collection, "patientId", req.param("id")))
            data.push_back(d);
        return Json{{"data", data}};
    });
}

Json activeAdmission(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) -> Json {
        pat::requirePatient(c, clinic.records, req.param("id"));
        // The list comes newest first, so if several admissions are still open, the latest one is
        // answered. ADMITTED and TRANSFERRED both count as being in a bed; an admission in any
        // other status is passed over.
        for (auto& a : listWhere(c, clinic.records, "admissions", "patientId", req.param("id"))) {
            const std::string status = text(a, "status");
            if (status != "ADMITTED" && status != "TRANSFERRED")
                continue;
            const auto since = parseIso(text(a, "admissionDate"));
            long long days = 0;
            // Counts full periods of 24 hours, not calendar days: 47 hours after admission the
            // division gives 1. A date in the future gives 0 instead of a negative stay, and an
            // unreadable date leaves days at 0.
            if (since)
                days = std::max(0LL, (nowEpochMs() - *since) / 86400000LL);
            const double rate = amountOf(a.value("dailyRate", Json())).value_or(0);
            Json out = a;
            out["days"] = days;
            // A running total stored on the admission is kept. Otherwise it is the daily rate
            // times the days, with the first day charged from the start: at a rate of 50, three
            // hours cost 50 (days is 0) and 60 hours cost 100 (days is 2).
            if (!a.contains("runningTotal"))
                out["runningTotal"] = round2(rate * static_cast<double>(std::max(1LL, days)));
            return out;
        }
        // No open admission is a normal answer, sent as an empty object; the 404 is kept for an
        // unknown patient.
        return Json::object();
    });
}

Json groupAccountsOf(Conn& c, Records& records, const std::string& patientId) {
    Json out = Json::array();
    // The collection may not be declared in this service, and then the patient simply has no group
    // accounts.
    if (!records.has("group-accounts"))
        return out;
    // Membership is stored on the group, not on the patient, so the groups are searched by the
    // patient's id. Missing fields get a default, so every entry has the same five keys.
    for (auto& g : listWhere(c, records, "group-accounts", "memberPatientIds", patientId))
        out.push_back({{"id", g["id"]},
                       {"name", g.value("name", Json(""))},
                       {"type", g.value("type", Json(""))},
                       {"status", g.value("status", Json("ACTIVE"))},
                       {"balance", g.value("balance", Json(0))}});
    return out;
}

Json liveCoverage(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json p = pat::requirePatient(c, clinic.records, req.param("id"));
        Json insurer = Json::object();
        // An insurerId alone does not show an insurer: a patient whose bill mode is not insurance
        // gets an empty object here, even with an insurer still on the record.
        if (pat::insured(p)) {
            insurer = {{"name", pat::insurerName(p)}};
            // The name on the insurer's own record is preferred, as the copy on the patient may
            // have fallen behind. If no insurer is stored under that id, the patient's copy
            // stands, without a phone number.
            if (!isBlank(p, "insurerId"))
                if (auto i = clinic.records.get(c, "insurers", text(p, "insurerId")))
                    insurer = {{"name", i->value("name", Json(pat::insurerName(p)))},
                               {"contactPhone", i->value("contactPhone", Json())}};
        }
        Json out = {{"insurer", insurer},
                    {"cardNo", p.value("insuranceCardNo", Json())},
                    {"mainMember", p.value("insuranceMainMember", Json())},
                    {"defaultBillNo", p.value("defaultBillNo", Json())},
                    {"groupAccounts", groupAccountsOf(c, clinic.records, req.param("id"))}};
        return out;
    });
}

Json insuranceSummary(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json p = pat::requirePatient(c, clinic.records, req.param("id"));
        std::optional<Json> insurer;
        if (!isBlank(p, "insurerId"))
            insurer = clinic.records.get(c, "insurers", text(p, "insurerId"));
        // An active policy: insured, the insurer among the clinic's and a card number.
        const bool has = pat::insured(p) && insurer && !isBlank(p, "insuranceCardNo");
        // Without an active policy this flag is the whole reply. The fields below are added only
        // when it is true, which also guarantees that the insurer and the card number they read
        // are there.
        Json out = {{"hasInsurance", has}};
        if (has) {
            // Only a recorded share is claimed; none recorded is none sent.
            const auto cov = amountOf(p.value("insuranceCoverage", Json()));
            // A recorded cover of 80 is sent as 80 with a patient share of 20. The clamp below
            // bounds only the patient's share: a stored 120 would be sent as 120, with a share of
            // 0 instead of -20.
            out["insurerName"] = (*insurer)["name"];
            out["coveragePercentage"] = cov ? Json(*cov) : Json();
            // What the insurer leaves to the patient; unknown while the cover is.
            out["patientPercentage"] =
                cov ? Json(round2(100 - std::clamp(*cov, 0.0, 100.0))) : Json();
            out["policy"] = {{"policyNumber", p["insuranceCardNo"]},
                             {"expiryDate", p.value("insuranceExpiry", Json())}};
        }
        return out;
    });
}

// Visits, physiotherapy referrals and mortuary admissions of every site, newest first.
Json timeline(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const std::string id = req.param("id");
        pat::requirePatient(c, clinic.records, id);
        std::vector<Json> entries;
        // Each collection is read once for the patient and grouped by visitId, and the visits pick
        // up their groups further down. The number of reads therefore does not grow with the
        // number of visits. A record without a visit lands under the empty key.
        std::map<std::string, std::vector<Json>> labsByVisit;
        for (auto& l : listWhere(c, clinic.records, "lab-orders", "patientId", id))
            labsByVisit[text(l, "visitId")].push_back(l);
        std::map<std::string, std::vector<Json>> dispensedByVisit;
        // Collections that another module declares are asked for first and skipped when absent;
        // the visits then carry empty lists in their place.
        if (clinic.records.has("dispensations"))
            for (auto& d : listWhere(c, clinic.records, "dispensations", "patientId", id))
                dispensedByVisit[text(d, "visitId")].push_back(d);
        // What was prescribed and billed at each visit.
        std::map<std::string, std::vector<Json>> prescribedByVisit, billedByVisit;
        // Only the fields listed here reach the timeline. The items are built once, and the loop
        // over the visits later moves them into place.
        if (clinic.records.has("prescription-items"))
            for (auto& p : listWhere(c, clinic.records, "prescription-items", "patientId", id))
                prescribedByVisit[text(p, "visitId")].push_back(
                    {{"drugName", p.value("drugName", Json(""))},
                     {"dosage", p.value("dosage", Json())},
                     {"frequency", p.value("frequency", Json())},
                     {"duration", p.value("duration", Json())},
                     {"quantity", p.value("quantity", Json())},
                     {"status", p.value("status", Json())}});
        if (clinic.records.has("invoices"))
            for (auto& i : listWhere(c, clinic.records, "invoices", "patientId", id))
                billedByVisit[text(i, "visitId")].push_back(
                    {{"id", i.value("id", Json())},
                     {"invoiceNumber", i.value("invoiceNumber", Json(""))},
                     {"status", i.value("status", Json())},
                     {"totalAmount", i.value("totalAmount", Json(0))},
                     {"balance", i.value("balance", Json(0))},
                     {"createdAt", i.value("createdAt", Json())}});
        // Notes and diagnoses are kept apart from the visit, keyed by it.
        std::map<std::string, std::map<std::string, Json>> clinical;
        // Each pair gives the stored collection and the key under which its records appear on the
        // visit. The key is also what the defaults below look for, so both places must agree.
        for (const auto& [collection, key] :
             {std::pair{"triage", "triageNotes"}, std::pair{"doctor-notes", "doctorNotes"},
              std::pair{"diagnoses", "diagnoses"}}) {
            if (!clinic.records.has(collection))
                continue;
            auto found = listWhere(c, clinic.records, collection, "patientId", id);
            // The list comes newest first; turned round, the notes of one visit read in the order
            // they were written.
            std::reverse(found.begin(), found.end());
            for (auto& d : found) {
                // Both lookups create what is missing, and a new entry is null. It is made an
                // array before the first record is appended.
                Json& list = clinical[text(d, "visitId")][key];
                if (!list.is_array())
                    list = Json::array();
                list.push_back(std::move(d));
            }
        }
        for (auto& v : listWhere(c, clinic.records, "visits", "patientId", id)) {
            // The entry is a copy because the visit's id is still read from v while the lists are
            // attached.
            Json e = v;
            e["_type"] = "visit";
            e.erase("visitDay");
            e.erase("arrivedMs");
            // Records kept in their own collection replace a field of the same name on the visit.
            // A visit without any gets an empty group here and falls through to the defaults
            // below.
            for (auto& [key, list] : clinical[text(v, "id")])
                e[key] = list;
            // Gives every visit all four lists, so a reader can loop over them without testing.
            // treatmentPlans has no collection in the table above and can come only from the visit
            // itself.
            for (const char* key : {"triageNotes", "doctorNotes", "diagnoses", "treatmentPlans"})
                if (!e.contains(key) || !e[key].is_array())
                    e[key] = Json::array();
            // A list of laboratory orders already held on the visit wins; the grouped orders fill
            // in only when there is none. Dispensations follow the same rule.
            if (!e.contains("labOrders") || !e["labOrders"].is_array()) {
                e["labOrders"] = Json::array();
                for (auto& l : labsByVisit[text(v, "id")])
                    e["labOrders"].push_back(l);
            }
            if (!e.contains("dispensations") || !e["dispensations"].is_array()) {
                e["dispensations"] = Json::array();
                for (auto& d : dispensedByVisit[text(v, "id")])
                    e["dispensations"].push_back(d);
            }
            // Unlike the two lists above, prescriptions and invoices are always rebuilt from their
            // own collections, whatever the visit holds under these names. Moving the items is
            // possible because each group belongs to one visit and is read once.
            e["prescriptions"] = Json::array();
            for (auto& p : prescribedByVisit[text(v, "id")])
                e["prescriptions"].push_back(std::move(p));
            e["invoices"] = Json::array();
            for (auto& i : billedByVisit[text(v, "id")])
                e["invoices"].push_back(std::move(i));
            entries.push_back(std::move(e));
        }
        const std::pair<const char*, const char*> others[] = {{"physio-referrals", "physio"},
                                                              {"mortuary-admissions", "mortuary"}};
        // These entries do not hang on a visit, so they join the timeline beside the visits, told
        // apart by _type.
        for (const auto& [collection, type] : others) {
            if (!clinic.records.has(collection))
                continue;
            for (auto& r : listWhere(c, clinic.records, collection, "patientId", id)) {
                r["_type"] = type;
                entries.push_back(std::move(r));
            }
        }
        // Compares the creation times as text, latest first, so an entry without one goes to the
        // end. Being stable, the sort keeps entries of the same instant in the order they were
        // added: visits, then physiotherapy, then mortuary.
        std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
            return text(a, "createdAt") > text(b, "createdAt");
        });
        Json data = Json::array();
        for (auto& e : entries)
            data.push_back(std::move(e));
        return Json{{"data", data}};
    });
}

// Patient counts per site and registrations per month read the store's own columns, so
// no document is parsed.
Json countsBySite(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        std::map<std::string, long long> counts;
        // Patients without a site are gathered under the empty text instead of NULL. The reply
        // goes by the list of sites, so they appear in no row, and the counts can add up to less
        // than the number of patients.
        for (const auto& r : c.query("SELECT COALESCE(site_id, ''), count(*) FROM records WHERE "
                                     "collection = 'patients' GROUP BY 1"))
            counts[r.text(0)] = r.integer(1);
        Json sites = Json::array();
        ListQuery all;
        for (auto& s : clinic.records.list(c, "sites", all).items) {
            const std::string sid = text(s, "id");
            // The rows follow the stored sites, not the counts, so a site where nobody has
            // registered is still shown, with 0.
            sites.push_back({{"siteId", sid},
                             {"siteCode", siteCodeOf(s)},
                             {"siteName", s.value("name", Json(""))},
                             {"count", counts.count(sid) ? counts[sid] : 0}});
        }
        return Json{{"sites", sites}};
    });
}

Json registrationTrends(Request& req) {
    ClinicContext& clinic = req.clinic();
    long long months = 12;
    // A missing or empty value means twelve months. Text that is no whole number is read as 0 and
    // so fails the range test below, as 0 and 61 do.
    if (auto m = req.queryValue("months"); m && !m->empty()) {
        months = wholeFromText(*m).value_or(0);
        if (months < 1 || months > 60)
            throw HttpError::badRequest("Ask for 1 to 60 months.", "BAD_REQUEST");
    }
    return clinic.db.read([&](Conn& c) {
        // The months to show, oldest first, ending with this one.
        const std::string today = localDate(nowEpochMs());
        int y = static_cast<int>(wholeFromText(today.substr(0, 4)).value_or(1970));
        int m = static_cast<int>(wholeFromText(today.substr(5, 2)).value_or(1));
        std::vector<std::string> keys;
        // Walks back from the current month and puts each one in front. From 2025-02 with three
        // months it meets 2025-02, 2025-01 and 2024-12, and leaves them as 2024-12, 2025-01,
        // 2025-02. At least one month is asked for, so the query below can rely on keys.front().
        for (long long i = 0; i < months; ++i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
            keys.insert(keys.begin(), buf);
            if (--m == 0) {
                m = 12;
                --y;
            }
        }
        ListQuery all;
        std::vector<Json> siteList = clinic.records.list(c, "sites", all).items;
        // The counts come back by site id, while the rows name their columns by site code; this
        // map leads from one to the other.
        std::map<std::string, std::string> codeOf;
        Json sites = Json::array();
        for (auto& s : siteList) {
            codeOf[text(s, "id")] = siteCodeOf(s);
            sites.push_back({{"siteCode", siteCodeOf(s)}, {"siteName", s.value("name", Json(""))}});
        }
        std::map<std::string, Json> rowOf;
        for (const auto& k : keys) {
            // Every month starts with a 0 for every site, as the query returns nothing for a month
            // without registrations. Without this the chart would have holes where it needs zeros.
            Json row = {{"month", k}};
            for (auto& s : siteList)
                row[siteCodeOf(s)] = 0;
            rowOf[k] = row;
        }
        // created_at is UTC; the month is close enough for a chart of a year.
        for (const auto& r : c.query("SELECT COALESCE(site_id, ''), substr(created_at, 1, 7), "
                                     "count(*) FROM records WHERE collection = 'patients' AND "
                                     "created_at >= ? GROUP BY 1, 2",
                                     {keys.front() + "-01"})) {
            // Some counts have no place in the table: patients without a site or with one no
            // longer stored, and a month outside the keys. The last can happen around the turn of
            // a month, when UTC is already in a month the clinic's own date has not reached.
            auto row = rowOf.find(r.text(1));
            auto code = codeOf.find(r.text(0));
            if (row == rowOf.end() || code == codeOf.end())
                continue;
            row->second[code->second] = r.integer(2);
        }
        Json data = Json::array();
        for (const auto& k : keys)
            data.push_back(rowOf[k]);
        return Json{{"data", data}, {"sites", sites}};
    });
}

const std::set<std::string> kDocumentTypes = {"application/pdf", "image/png", "image/jpeg"};
// 26214400 bytes. The same constant is given to the router for the upload route and tested again
// in uploadDocument, so the two limits cannot drift apart.
constexpr std::size_t kMaxDocumentBytes = 25 * 1024 * 1024;

Json uploadDocument(Request& req) {
    // The request body is the document itself, not a form, so the patient and the file's name
    // travel in the query and the type in the content-type header.
    ClinicContext& clinic = req.clinic();
    const std::string patientId = req.queryValue("patientId").value_or("");
    std::string name = trim(req.queryValue("name").value_or(""));
    std::string type = req.header("content-type");
    // Drops the parameters after the type and ignores letter case: "Image/PNG; q=1" becomes
    // "image/png". Without a semicolon find gives npos, and substr keeps the whole text.
    type = trim(type.substr(0, type.find(';')));
    type = lower(type);
    if (patientId.empty())
        throw HttpError::badRequest("Choose the patient the document belongs to.",
                                    "MISSING_FIELDS");
    if (!kDocumentTypes.count(type))
        throw HttpError::badRequest("Only PDF, PNG and JPEG documents can be attached.",
                                    "UNSUPPORTED_TYPE");
    if (req.body.empty())
        throw HttpError::badRequest("The document is empty.", "EMPTY_FILE");
    if (req.body.size() > kMaxDocumentBytes)
        throw HttpError(413, "TOO_LARGE", "The document is larger than 25 MB.");
    // The name is kept as a label only; it never becomes a path.
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
               name.end());
    // Tested only after control characters are removed, as a name made of nothing else is empty by
    // now.
    if (name.empty())
        name = "document";
    if (name.size() > 200)
        name.resize(200);
    // The patient is looked up first, so an unknown id stores no file. The file and the record
    // that points to it through fileId are written with the same transaction.
    return clinic.db.write([&](Tx& tx) {
        pat::requirePatient(tx, clinic.records, patientId);
        const std::string fileId =
            clinic.putFile(tx, name, type, req.body, {{"patientId", patientId}});
        Json doc = {{"patientId", patientId},
                    {"fileId", fileId},
                    {"fileName", name},
                    {"contentType", type},
                    {"sizeBytes", static_cast<long long>(req.body.size())},
                    {"scanStatus", "NOT_SCANNED"},
                    {"uploadedBy", req.user().name}};
        return clinic.records.create(tx, "patient-documents", doc, &req.user());
    });
}

Json listDocuments(Request& req) {
    // The list and its 404 come from patientList; only the key changes, from data to documents.
    Json out = patientList(req, "patient-documents");
    return {{"documents", out["data"]}};
}

// An adverse drug reaction: the reporter and time from the session; a flag adds the drug to
// the patient's allergies once.
Json reportAdr(Request& req) {
    Json body = req.jsonObject();
    const std::string description = trim(text(body, "reactionDescription"));
    if (description.empty())
        throw HttpError::badRequest("Describe the reaction.", "MISSING_FIELDS");
    // Taken as sent, without trimming or changing case: "SEVERE" passes and "severe" is refused,
    // so the stored values can be compared exactly.
    const std::string severity = text(body, "severity");
    static const std::vector<std::string> severities = {"MILD", "MODERATE", "SEVERE",
                                                        "LIFE_THREATENING"};
    if (std::find(severities.begin(), severities.end(), severity) == severities.end())
        throw HttpError::badRequest(
            "The severity must be MILD, MODERATE, SEVERE or LIFE_THREATENING.", "INVALID_FIELD");
    const std::string drug = trim(text(body, "drugName"));
    if (drug.empty())
        throw HttpError::badRequest("Name the drug.", "MISSING_FIELDS");
    if (body.contains("flagOnPatient") && !body["flagOnPatient"].is_boolean())
        throw HttpError::badRequest("flagOnPatient must be true or false.", "INVALID_FIELD");
    // A missing flag means false. Any value that is no boolean has been refused above, so text
    // such as "true" never gets this far.
    const bool flag = body.value("flagOnPatient", Json(false)) == Json(true);
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        // The patient is read inside the write because the allergies are extended from this copy;
        // a copy read earlier could miss a change made in between.
        Json patient = pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        // The reporter and the time are set below from the session and the clock, so whatever the
        // body says about them is dropped.
        for (const char* key : {"reportedById", "reportedByName", "reportedAt"})
            body.erase(key);
        body["reactionDescription"] = description;
        body["drugName"] = drug;
        body["flagOnPatient"] = flag;
        body["reportedById"] = caller.userId;
        body["reportedByName"] = caller.name;
        body["reportedAt"] = nowIso();
        if (flag) {
            std::string allergies = trim(text(patient, "allergies"));
            // Looks for the drug's name anywhere in the text, whatever its case. With "Penicillin"
            // stored, a report on "penicillin" changes nothing; with "nuts" stored, one on
            // "Aspirin" gives "nuts, Aspirin".
            if (lower(allergies).find(lower(drug)) == std::string::npos) {
                allergies += (allergies.empty() ? "" : ", ") + drug;
                clinic.records.update(tx, "patients", text(patient, "id"),
                                      {{"allergies", allergies}});
            }
        }
        // The report and the change to the allergies share one transaction, so a failure here
        // takes back the allergy as well.
        return clinic.records.create(tx, "adverse-drug-reactions", body, &caller);
    });
}

// Joins the functions above to the service: its tables, its collections and its routes. It holds
// no state; each handler takes the clinic from its request, so one object serves them all.
class PatientsModule : public Module {
public:
    std::string name() const override { return "patients"; }

    // The primary key on name is what the ON CONFLICT in nextNumber relies on. The outbox is
    // created only if it is not there yet, so this step also runs where the table exists already;
    // patient_counters has no such clause and can be created only once in a database.
    std::vector<std::string> migrations() const override {
        return {R"sql(
CREATE TABLE patient_counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS mail_outbox (
    id TEXT PRIMARY KEY,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    sent_at TEXT,
    error TEXT
);
CREATE INDEX IF NOT EXISTS mail_outbox_by_status ON mail_outbox (status);
)sql"};
    }

    void collections(Records& r) override {
        Collection p;
        p.name = "patients";
        p.fields = {rule("firstName", FieldRule::Kind::Text, true, "First name"),
                    rule("lastName", FieldRule::Kind::Text, true, "Last name")};
        // Each pair maps a name used in a query to the path compared in the record. Four of the
        // paths lead into searchKeys, which is why those keys are stored with the patient.
        p.filters = {{"gender", "searchKeys.gender"},     {"insurance", "searchKeys.insurance"},
                     {"hasEmail", "searchKeys.hasEmail"}, {"hasPhone", "searchKeys.hasPhone"},
                     {"patientCode", "patientCode"},      {"insurerId", "insurerId"}};
        // searchKeys.phoneDigits stands beside phone so that a query of digits alone finds a
        // number stored with blanks or dashes.
        p.search = {"firstName",
                    "lastName",
                    "otherName",
                    "patientCode",
                    "phone",
                    "nationalId",
                    "searchKeys.phoneDigits"};
        // Replaces the whole object from the record's current fields, so keys left from earlier
        // values do not survive when the store prepares a record.
        p.prepare = [](Json& doc, const Json*) { doc["searchKeys"] = searchKeys(doc); };
        p.label = "patient";
        r.declare(p);

        // Declares a collection that belongs to a patient. The patientId filter is what lets
        // patientList ask for one patient's records; it is set after the extra filters, so none of
        // them can displace it.
        auto byPatient = [&](const std::string& name, const std::string& label,
                             std::map<std::string, std::string> extra = {}) {
            Collection c;
            c.name = name;
            c.filters = std::move(extra);
            c.filters["patientId"] = "patientId";
            c.label = label;
            r.declare(c);
        };
        byPatient("adverse-drug-reactions", "adverse drug reaction");
        byPatient("patient-documents", "document");
    }

    void routes(Router& r, ServiceContext&) override {
        const auto section = RouteAccess::inSection("patients");
        r.get("/api/patients", section, [](Request& q) { return Response(searchPatients(q)); });
        r.post("/api/patients", section,
               [](Request& q) { return Response(registerPatient(q), 201); });
        // The fixed paths search and same-name are registered ahead of the :id route, whose
        // pattern would fit them as well.
        r.get("/api/patients/search", section,
              [](Request& q) { return Response(patientPicks(q)); });
        r.get("/api/patients/same-name", section,
              [](Request& q) { return Response(sameNamePatients(q)); });
        r.get("/api/patients/:id", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            // The record and its figures come from one read, so they describe the same state of
            // the store.
            return Response(clinic.db.read([&](Conn& c) {
                return pat::patientReply(c, clinic.records,
                                         pat::requirePatient(c, clinic.records, q.param("id")));
            }));
        });
        r.patch("/api/patients/:id", section,
                [](Request& q) { return Response(updatePatient(q)); });
        r.get("/api/patients/:id/visits", section,
              [](Request& q) { return Response(patientList(q, "visits")); });
        r.get("/api/patients/:id/lab-orders", section,
              [](Request& q) { return Response(patientList(q, "lab-orders")); });
        r.get("/api/patients/:id/admissions", section,
              [](Request& q) { return Response(patientList(q, "admissions")); });
        r.get("/api/patients/:id/email-logs", RouteAccess::onlyRoles(groups::siteAdministrators()),
              [](Request& q) { return Response(patientList(q, "email-logs")); });
        r.get("/api/patients/:id/active-admission", section,
              [](Request& q) { return Response(activeAdmission(q)); });
        r.get("/api/patients/:id/live-coverage", section,
              [](Request& q) { return Response(liveCoverage(q)); });
        r.get("/api/patients/:id/insurance-summary", section,
              [](Request& q) { return Response(insuranceSummary(q)); });
        r.get("/api/patients/:id/timeline", RouteAccess::inSection("timeline"),
              [](Request& q) { return Response(timeline(q)); });

        CrudOptions adr;
        adr.access = section;
        adr.writeAccess = section;
        // The general routes serve reading only. Reports are created through reportAdr below,
        // which checks the severity, sets the reporter and updates the allergies; a general create
        // would bypass all of that.
        adr.create = adr.update = adr.remove = false;
        serveCrud(r, "/api/adverse-drug-reactions", "adverse-drug-reactions", adr);
        r.post("/api/adverse-drug-reactions", section,
               [](Request& q) { return Response(reportAdr(q), 201); });

        r.get("/api/desktop/patients/:id/documents", section,
              [](Request& q) { return Response(listDocuments(q)); });
        r.post("/api/desktop/documents", section,
               [](Request& q) { return Response(uploadDocument(q), 201); });
        r.allowBody("POST", "/api/desktop/documents", kMaxDocumentBytes);

        const auto admins = RouteAccess::onlyRoles(groups::siteAdministrators());
        r.get("/api/admin/patient-counts-by-site", admins,
              [](Request& q) { return Response(countsBySite(q)); });
        r.get("/api/admin/patient-registration-trends", admins,
              [](Request& q) { return Response(registrationTrends(q)); });
    }
};

} // namespace

namespace {
// The insurance's provider, when billed to an insurance named but not given a provider.
void defaultProvider(Json& body) {
    // A provider key that is already in the body is left alone, even when it is empty. Only a
    // missing one is filled, from the insurance named.
    if (!isBlank(body, "insuranceName") && !body.contains("insuranceProvider") &&
        trim(text(body, "defaultBillMode")) == "INSURANCE")
        body["insuranceProvider"] = body["insuranceName"];
}

// The loop would overwrite the code with a patientCode from the body, so this relies on
// draftPatient having erased that field first. The values are moved out of the body, which is this
// function's own copy.
Json patientDoc(Json body, const std::string& code) {
    Json doc = Json::object();
    doc["patientCode"] = code;
    for (auto& [k, v] : body.items())
        doc[k] = std::move(v);
    return doc;
}
} // namespace

// Does the part of a registration that needs no lookup in the store, and keeps a refusal in the
// draft instead of throwing it. A caller can thus prepare many bodies ahead and meet each refusal
// in registerDrafted, at that patient's turn.
pat::PatientDraft pat::draftPatient(const Records& records, Json body, const Caller* by,
                                    const std::string& code) {
    body.erase("patientCode");
    body.erase("searchKeys");
    // Who registered the patient is the caller, whatever the body says.
    if (by && !by->userId.empty()) {
        body["createdById"] = by->userId;
        body["createdByName"] = by->name;
    }
    // Trimmed before the checks and before the search rows are made, so a name of blanks alone is
    // refused as missing. Values that are no text are left as they are.
    for (const char* key : {"firstName", "lastName", "otherName"})
        if (body.contains(key) && body[key].is_string())
            body[key] = trim(body[key].get<std::string>());
    PatientDraft d;
    // Only the pointer is kept: the caller object must live until the draft has been registered.
    d.by = by;
    d.code = code;
    // A code still to be drawn or an insurer still to be looked up needs the store. The body is
    // kept without being checked, and registerDrafted does the whole work on it.
    if (code.empty() || (body.contains("insurerId") && !isBlank(body, "insurerId"))) {
        d.body = std::move(body);
        return d;
    }
    defaultProvider(body);
    try {
        checkPatient(body);
    } catch (const HttpError&) {
        // Only refusals meant for the client are kept for later; any other exception leaves this
        // function at once.
        d.refused = std::current_exception();
        return d;
    }
    // The site is checked against the store later, as the body names it.
    if (auto it = body.find("siteId"); it != body.end())
        d.body["siteId"] = *it;
    try {
        // The body is moved away here, which is why the site was copied into the draft just
        // before.
        d.record = records.draft("patients", patientDoc(std::move(body), code), by);
    } catch (const HttpError&) {
        // Kept apart from the earlier refusal because the site is checked between the two. A body
        // with both an unknown site and a field the collection refuses then reports the site
        // first, just as when it is registered from the start.
        d.refusedLater = std::current_exception();
    }
    return d;
}

// Three kinds of draft arrive here: one already refused, one worked out as far as the store
// allows, and one holding just the body. All of them end in a thrown refusal or a stored record,
// with the checks in the same order: the patient, the site, the record.
Json pat::registerDrafted(Tx& tx, Records& records, PatientDraft d) {
    if (d.refused)
        std::rethrow_exception(d.refused);
    if (d.record || d.refusedLater) {
        // A caller that has already found the same site in this transaction sets siteKnown, which
        // saves a lookup for each further patient.
        if (!d.siteKnown)
            checkSite(tx, records, d.body);
        if (d.refusedLater)
            std::rethrow_exception(d.refusedLater);
        return records.create(tx, std::move(*d.record));
    }
    Json& body = d.body;
    // An insurer chosen by id must exist. Its name is copied only when the body names none, as
    // insured() and the lists go by the name on the patient, not by the id.
    if (body.contains("insurerId") && !isBlank(body, "insurerId")) {
        auto insurer = records.get(tx, "insurers", text(body, "insurerId"));
        if (!insurer)
            throw HttpError::badRequest("The chosen insurer was not found.", "NOT_FOUND");
        if (isBlank(body, "insuranceName"))
            body["insuranceName"] = (*insurer)["name"];
    }
    // Follows the lookup above so that a name just copied from the insurer can serve as the
    // provider too.
    defaultProvider(body);
    checkPatient(body);
    checkSite(tx, records, body);
    // Drawn only after every check above has passed, so a body refused there uses up no number.
    // Number 42 gives PT-000042, and number 1000000 gives PT-1000000, as the padding never cuts.
    // If storing the record fails after this, the number stays unused.
    const std::string code =
        d.code.empty() ? "PT-" + pat::padded(pat::nextNumberApart(records.db(), "patient"), 6)
                       : d.code;
    return records.create(tx, "patients", patientDoc(std::move(body), code), d.by);
}

Json pat::registerPatient(Tx& tx, Records& records, Json body, const Caller* by,
                          const std::string& code) {
    // Registering at once is drafting and registering in one go, so an import that drafts ahead
    // and a single registration cannot come to follow different rules.
    return registerDrafted(tx, records, draftPatient(records, std::move(body), by, code));
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::PatientsModule)
