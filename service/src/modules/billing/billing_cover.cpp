// The payers beside the patient: insurers, group accounts as the administration keeps them,
// schemes with their credit account and memberships, and the claims raised against a scheme
// from the scheme portions of invoices.
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/bulk_records.h"
#include "core/crypto.h"
#include "core/module.h"
#include "modules/billing/billing_fees.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients_common.h"

#include <chrono>
#include <cmath>
#include <set>

namespace svc {
namespace {

// An exact match of the caller's role against the list. siteClaims and claimStatus ask it where
// the route's own access rule is wider than what the handler allows.
bool hasRole(const Request& req, const std::vector<std::string>& roles) {
    return std::find(roles.begin(), roles.end(), req.user().role) != roles.end();
}

// Goes through epoch milliseconds because that is what localDate is given. membershipReply
// compares the result with expiry dates as text, so it has to keep a form that sorts in date
// order, as YYYY-MM-DD does.
std::string today() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return localDate(ms);
}

// Turns a blank field into JSON null, so an optional value is stored as "none" and callers can
// test it with is_null() before treating it as a string.
Json orNullText(const Json& body, const char* key) {
    return isBlank(body, key) ? Json() : Json(text(body, key));
}

// The whole collection, or the part that q selects, with no page limit set here. Lists that a
// screen pages through, such as claimsOfScheme, go to records.list instead.
std::vector<Json> everything(Conn& c, Records& records, const char* collection, ListQuery q = {}) {
    return listAll(c, records, collection, std::move(q));
}

// Null passes, since a scheme need not belong to a site. Any other value must already be a string,
// because get<std::string>() throws on other JSON types; schemeFields ensures this by passing what
// orNullText returned.
void requireSite(Conn& c, Records& records, const Json& site) {
    if (!site.is_null() && !records.get(c, "sites", site.get<std::string>()))
        throw HttpError::badRequest("The chosen site was not found.", "NOT_FOUND");
}

// ---- Insurers and group accounts ----

Json deleteInsurer(Request& req) {
    // The lookup, the count of patients and the removal share one write transaction, so the
    // decision to delete rests on the same unit of work that carries it out.
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json ins = clinic.records.get(tx, "insurers", req.param("id")).value_or(Json());
        if (ins.is_null())
            throw HttpError::notFound("The insurer was not found.");
        // countEach takes a list of values and answers by value; only this insurer's id is asked
        // for, so only its entry is read.
        const std::size_t naming = clinic.records.countEach(tx, "patients", "insurerId",
                                                            {text(ins, "id")})[text(ins, "id")];
        // A patient record points to its insurer by id, so removing one in use would leave those
        // patients naming an insurer that is gone. The message follows the count: "1 patient", "3
        // patients".
        if (naming > 0)
            throw HttpError::conflict(text(ins, "name") + " is the insurer of " +
                                          std::to_string(naming) + " patient" +
                                          (naming == 1 ? "" : "s") + "; it cannot be deleted.",
                                      "INSURER_IN_USE");
        clinic.records.remove(tx, "insurers", text(ins, "id"));
        return Json{{"ok", true}};
    });
}

// The types an account may be changed to. The set is built on the first call and shared by
// reference afterwards.
const std::set<std::string>& accountTypes() {
    static const std::set<std::string> t = {"FAMILY", "CORPORATE", "NGO", "GOVERNMENT", "OTHER"};
    return t;
}

// Fills in ACTIVE for an account stored without a status. It works on its own copy, so the default
// reaches the reply and is not written back to the record.
Json accountReply(Json a) {
    if (isBlank(a, "status"))
        a["status"] = "ACTIVE";
    return a;
}

// The account with its members (each with the patient's name, number and phone) and its
// statement, newest first.
Json getAccount(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        auto a = clinic.records.get(c, "group-accounts", req.param("id"));
        if (!a)
            throw HttpError::notFound("The group account was not found.");
        // accountReply gets a copy, so *a stays as stored and is still used below for the member
        // ids and the account id.
        Json out = accountReply(*a);
        Json members = Json::array();
        // An account without memberPatientIds gives an empty list of members, and an entry that is
        // not a string is passed over, since it could not be looked up as a record id.
        for (const auto& id : a->value("memberPatientIds", Json::array())) {
            if (!id.is_string())
                continue;
            // The patientId is set before the lookup, so a member whose patient record is not
            // found still appears, only without the "patient" key. Readers of the reply must allow
            // for that.
            Json m = {{"patientId", id}};
            if (auto p = clinic.records.get(c, "patients", id.get<std::string>()))
                m["patient"] = {{"id", (*p)["id"]},
                                {"firstName", p->value("firstName", Json(""))},
                                {"lastName", p->value("lastName", Json(""))},
                                {"patientNumber", p->value("patientCode", Json())},
                                {"phone", p->value("phone", Json())}};
            members.push_back(std::move(m));
        }
        out["members"] = members;
        Json statement = Json::array();
        for (auto& t : listWhere(c, clinic.records, "group-account-transactions", "accountId",
                                 text(*a, "id")))
            statement.push_back(std::move(t));
        out["transactions"] = statement;
        return out;
    });
}

// Name, owner, limit, notes and status; the balance moves only through deposits and charges.
Json editAccount(Request& req) {
    // The patch holds only what the body names, so keys left out keep their stored values. A
    // balance in the body is not read at all.
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    Json patch = Json::object();
    if (body.contains("name")) {
        if (trim(text(body, "name")).empty())
            throw HttpError::badRequest("Enter the account's name.", "MISSING_FIELDS");
        patch["name"] = trim(text(body, "name"));
    }
    // Every account has someone who answers for it.
    if (body.contains("ownerName") && trim(text(body, "ownerName")).empty())
        throw HttpError::badRequest("Enter the account owner's name.", "MISSING_FIELDS");
    // The checks on name and owner need no stored data and run before the transaction. The type
    // check needs the stored account, so it runs inside.
    return clinic.db.write([&](Tx& tx) {
        auto acc = clinic.records.get(tx, "group-accounts", req.param("id"));
        if (!acc)
            throw HttpError::notFound("The group account was not found.");
        // The type is checked only when it differs from the stored one. An account that already
        // has a type outside accountTypes can therefore be saved with its form sent back
        // unchanged, while a change to such a type is refused.
        if (body.contains("type") && text(body, "type") != text(*acc, "type")) {
            if (!accountTypes().count(text(body, "type")))
                throw HttpError::badRequest("The account type is not known.", "INVALID_FIELD");
            patch["type"] = text(body, "type");
        }
        if (body.contains("status")) {
            static const std::set<std::string> statuses = {"ACTIVE", "SUSPENDED", "CLOSED",
                                                           "OVERDUE"};
            if (!statuses.count(text(body, "status")))
                throw HttpError::badRequest("The account status is not known.", "INVALID_FIELD");
            patch["status"] = text(body, "status");
        }
        // Three cases: no key leaves the limit alone, a blank value sets it to 0, and anything
        // else must be an amount from 0 to 1e12, both ends included.
        if (body.contains("creditLimit")) {
            double limit = 0;
            if (!isBlank(body, "creditLimit")) {
                const auto v = fees::typedAmount(body["creditLimit"]);
                if (!v || *v < 0 || *v > 1e12)
                    throw HttpError::badRequest("The credit limit must be a number of 0 or more.",
                                                "INVALID_AMOUNT");
                limit = round2(*v);
            }
            patch["creditLimit"] = limit;
        }
        // A blank value clears the field to null, and other text is trimmed. ownerName is in the
        // list too, but a blank one has been refused above.
        for (const char* key : {"ownerName", "ownerPhone", "ownerEmail", "notes"})
            if (body.contains(key))
                patch[key] = isBlank(body, key) ? Json() : Json(trim(text(body, key)));
        return accountReply(clinic.records.update(tx, "group-accounts", text(*acc, "id"), patch));
    });
}

// ---- Schemes ----

// A scheme as every screen reads it: snake_case keys, with the flag also as isActive.
Json schemeReply(Json s) {
    // Only a stored false makes a scheme inactive; a missing flag, or one stored as null, counts
    // as active. enrol applies the same test, so the two must change together.
    const bool active = s.value("is_active", Json(true)) != Json(false);
    s["is_active"] = active;
    s["isActive"] = active;
    // A record that holds only site_id gets siteId from it; one that has siteId already keeps it,
    // even when that is null.
    if (!s.contains("siteId"))
        s["siteId"] = s.value("site_id", Json());
    return s;
}

// The shared 404 for an unknown scheme. The handlers call it inside their own transaction, so what
// they go on to read or write belongs to the same view of the data.
Json requireScheme(Conn& c, Records& records, const std::string& id) {
    auto s = records.get(c, "schemes", id);
    if (!s)
        throw HttpError::notFound("The scheme was not found.");
    return *s;
}

// Inactive schemes are listed too; schemeReply marks each row, and the reader chooses by isActive.
Json listSchemes(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        for (auto& s : everything(c, clinic.records, "schemes"))
            data.push_back(schemeReply(std::move(s)));
        return Json{{"data", data}};
    });
}

// The form's keys, camelCase in, snake_case kept. A type or cycle outside the lists is
// kept only when it is the one the scheme already has.
Json schemeFields(Conn& c, Records& records, const Json& body, const Json* before) {
    // Shared by createScheme and editScheme. Only keys present in the body enter the result, so an
    // edit leaves the rest untouched and a creation keeps its defaults. before is null on
    // creation, which switches off the allowance for values already stored.
    Json doc = Json::object();
    if (body.contains("name")) {
        if (trim(text(body, "name")).empty())
            throw HttpError::badRequest("Enter the scheme's name.", "MISSING_FIELDS");
        doc["name"] = text(body, "name");
    }
    // Checks one fixed-choice field and copies it from its form key to its stored key. It captures
    // by reference, so it writes straight into doc and must be used before this call returns.
    auto choice = [&](const char* in, const char* stored, const std::set<std::string>& known,
                      const char* what) {
        if (!body.contains(in))
            return;
        const std::string v = text(body, in);
        // For example, a scheme stored with the cycle "DAILY" may send "DAILY" back on an edit,
        // but another scheme cannot be moved to it, and a new scheme cannot start with it.
        if (!known.count(v) && !(before && text(*before, stored) == v))
            throw HttpError::badRequest(std::string("The ") + what + " is not known.",
                                        "INVALID_FIELD");
        doc[stored] = v;
    };
    choice("type", "type", {"INSURER", "CORPORATE"}, "scheme type");
    choice("billingCycle", "billing_cycle", {"WEEKLY", "MONTHLY", "QUARTERLY", "ANNUALLY"},
           "billing cycle");
    // A blank siteId detaches the scheme from its site. The value is written under both spellings,
    // because schemeReply fills siteId from site_id only when siteId is missing; writing one alone
    // would let the two disagree.
    if (body.contains("siteId")) {
        const Json site = orNullText(body, "siteId");
        requireSite(c, records, site);
        doc["site_id"] = site;
        doc["siteId"] = site;
    }
    for (const auto& [in, stored] :
         std::vector<std::pair<const char*, const char*>>{{"contactName", "contact_name"},
                                                          {"contactEmail", "contact_email"},
                                                          {"contactPhone", "contact_phone"},
                                                          {"address", "address"}})
        if (body.contains(in))
            doc[stored] = text(body, in);
    // Either spelling is accepted, and isActive wins when both are sent. Only the snake_case key
    // is stored.
    if (body.contains("isActive") || body.contains("is_active")) {
        const Json flag = body.contains("isActive") ? body["isActive"] : body["is_active"];
        // The flag must be a JSON boolean; the text "false" or the number 0 is refused, since
        // schemeReply and enrol compare the stored value with false and would take either for
        // active.
        if (!flag.is_boolean())
            throw HttpError::badRequest("isActive must be true or false.", "INVALID_FIELD");
        doc["is_active"] = flag;
    }
    return doc;
}

Json createScheme(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // schemeFields checks the name only when the key is present, so a creation has to insist on it
    // here.
    if (trim(text(body, "name")).empty())
        throw HttpError::badRequest("Enter the scheme's name.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        // Defaults first, then the form's fields over them: a body with just a name gives an
        // active, monthly INSURER scheme without a site. The null balance means that no credit
        // account has been opened, which is what creditAccount looks for.
        Json doc = {{"type", "INSURER"},
                    {"billing_cycle", "MONTHLY"},
                    {"site_id", Json()},
                    {"siteId", Json()},
                    {"is_active", true},
                    {"account_balance", Json()},
                    {"account_credit_limit", Json()}};
        doc.update(schemeFields(tx, clinic.records, body, nullptr));
        return schemeReply(clinic.records.create(tx, "schemes", doc, &req.user()));
    });
}

Json editScheme(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // The stored scheme is read in the same transaction as the update, because schemeFields
        // weighs the submitted type and cycle against it.
        const Json before = requireScheme(tx, clinic.records, req.param("id"));
        const Json patch = schemeFields(tx, clinic.records, body, &before);
        return schemeReply(clinic.records.update(tx, "schemes", text(before, "id"), patch));
    });
}

// Opens the scheme's deposit account (balance 0) or changes its credit limit.
Json creditAccount(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // A missing or blank creditLimit means 0, so a call without one on an open account sets its
    // limit to 0 rather than keeping the old one.
    double limit = 0;
    if (!isBlank(body, "creditLimit")) {
        const auto v = fees::typedAmount(body["creditLimit"]);
        if (!v || *v < 0 || *v > 1e12)
            throw HttpError::badRequest("The credit limit must be a number of 0 or more.",
                                        "INVALID_AMOUNT");
        limit = round2(*v);
    }
    return clinic.db.write([&](Tx& tx) {
        const Json s = requireScheme(tx, clinic.records, req.param("id"));
        Json patch = {{"account_credit_limit", limit}};
        // The balance is set only when none is stored yet. For a scheme with a balance of 250, a
        // new limit of 1000 changes the limit and leaves the 250 alone.
        if (!amountOf(s.value("account_balance", Json())))
            patch["account_balance"] = 0;
        return schemeReply(clinic.records.update(tx, "schemes", text(s, "id"), patch));
    });
}

// ---- Memberships ----

// EXPIRED once the expiry date has passed, whatever was stored.
Json membershipReply(Json m) {
    // The dates are compared as text, which works because YYYY-MM-DD sorts by day. The expiry day
    // itself still counts: "2025-03-31" is valid on that day and EXPIRED from "2025-04-01". With
    // no expiry date the stored status stands. Only the copy changes, so code that needs the real
    // state must ask through here and not read the stored status.
    const std::string expiry = text(m, "expiryDate");
    if (!expiry.empty() && expiry < today())
        m["status"] = "EXPIRED";
    return m;
}

Json schemeMemberships(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // The result is not used; the call is there so that an unknown scheme answers 404 instead
        // of an empty list.
        requireScheme(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& m :
             listWhere(c, clinic.records, "scheme-memberships", "schemeId", req.param("id")))
            data.push_back(membershipReply(std::move(m)));
        return Json{{"data", data}};
    });
}

Json patientSchemes(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // As with schemes, the patient is required first, so an unknown id is not mistaken for a
        // patient without memberships.
        pat::requirePatient(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& m :
             listWhere(c, clinic.records, "scheme-memberships", "patientId", req.param("id")))
            data.push_back(membershipReply(std::move(m)));
        return Json{{"data", data}};
    });
}

Json enrol(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // The date is optional, but when given it must pass isDate, because membershipReply later
    // compares it as text and another format would sort wrongly.
    const Json expiry = orNullText(body, "expiryDate");
    if (!expiry.is_null() && !isDate(expiry.get<std::string>()))
        throw HttpError::badRequest("The expiry date must be written as YYYY-MM-DD.",
                                    "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        const Json p = pat::requirePatient(tx, clinic.records, req.param("id"));
        const Json s = requireScheme(tx, clinic.records, text(body, "schemeId"));
        if (s.value("is_active", Json(true)) == Json(false))
            throw HttpError::badRequest(text(s, "name") + " is not active.", "INACTIVE_SCHEME");
        // One patient may hold only one unexpired membership of a scheme. Going through
        // membershipReply means that a record stored ACTIVE with a past expiry date does not block
        // a renewal, while a SUSPENDED one still does.
        for (auto& m :
             listWhere(tx, clinic.records, "scheme-memberships", "patientId", text(p, "id")))
            if (text(m, "schemeId") == text(s, "id") &&
                text(membershipReply(m), "status") != "EXPIRED")
                throw HttpError::conflict(pat::fullName(p) + " is already a member of " +
                                              text(s, "name") + ".",
                                          "ALREADY_MEMBER");
        // The names and codes are copied into the membership as they are now, so lists can show
        // them without further lookups. The ids remain the actual links to patient and scheme.
        return clinic.records.create(tx, "scheme-memberships",
                                     {{"patientId", p["id"]},
                                      {"patientName", pat::fullName(p)},
                                      {"patientCode", p.value("patientCode", Json())},
                                      {"schemeId", s["id"]},
                                      {"schemeName", s.value("name", Json(""))},
                                      {"memberNo", text(body, "memberNo")},
                                      {"expiryDate", expiry},
                                      {"status", "ACTIVE"}},
                                     &req.user());
    });
}

// The patient segment of the path is not read: the membership is named by its own id.
Json membershipStatus(Request& req) {
    const Json body = req.jsonObject();
    const std::string status = text(body, "status");
    // EXPIRED cannot be set by hand; it follows from the expiry date in membershipReply.
    if (status != "ACTIVE" && status != "SUSPENDED")
        throw HttpError::badRequest("A membership is set ACTIVE or SUSPENDED.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto m = clinic.records.get(tx, "scheme-memberships", req.param("mid"));
        if (!m)
            throw HttpError::notFound("The membership was not found.");
        // Tested on the derived status, so a membership past its date cannot be made ACTIVE again
        // here. Since enrol ignores expired memberships, a new enrolment is the way to renew.
        if (text(membershipReply(*m), "status") == "EXPIRED")
            throw HttpError::conflict("This membership has expired.", "MEMBERSHIP_EXPIRED");
        return clinic.records.update(tx, "scheme-memberships", text(*m, "id"),
                                     {{"status", status}});
    });
}

// ---- Claims ----

// Invoices already in a claim of the scheme that was not rejected.
std::set<std::string> claimedInvoices(Conn& c, Records& records, const std::string& schemeId) {
    std::set<std::string> out;
    for (const auto& claim : listWhere(c, records, "claims", "schemeId", schemeId)) {
        // A rejected claim releases its invoices, which may then go into a new claim. Every other
        // status holds them, DRAFT included.
        if (text(claim, "status") == "REJECTED")
            continue;
        for (const auto& item : objects(claim, "items"))
            out.insert(text(item, "invoice_id"));
    }
    return out;
}

// The scheme's portion of each non-void invoice, not yet claimed, oldest first.
std::vector<Json> unclaimed(Conn& c, Records& records, const std::string& schemeId) {
    // Read once before the loop, so each invoice costs a set lookup and not a search through the
    // claims.
    const auto claimed = claimedInvoices(c, records, schemeId);
    std::vector<Json> out;
    ListQuery ofScheme;
    // Narrows the listing to invoices with a payer entry naming this scheme. The loop below still
    // checks each entry, because an invoice may have other payers beside it.
    ofScheme.equals["payers.schemeId"] = schemeId;
    for (const auto& inv : everything(c, records, "invoices", ofScheme)) {
        const std::string status = text(inv, "status");
        if (status == "VOID" || status == "VOIDED" || status == "CANCELLED")
            continue;
        // A scheme may appear in more than one payer entry of an invoice, and its portions are
        // added: 30 and 20 give 50. Entries of other payers are skipped, and a portion that is not
        // an amount counts as 0.
        double portion = 0;
        for (const auto& p : objects(inv, "payers"))
            if (text(p, "payerType") == "SCHEME" && text(p, "schemeId") == schemeId)
                portion += amountOf(p.value("portionAmount", Json())).value_or(0);
        if (portion <= 0 || claimed.count(text(inv, "id")))
            continue;
        // An empty object stands in when the patient record is not found, so the invoice stays
        // claimable and its row has a null patient_code.
        Json patient = Json::object();
        if (auto p = records.get(c, "patients", text(inv, "patientId")))
            patient = *p;
        out.push_back({{"invoice_id", inv["id"]},
                       {"invoice_number", inv.value("invoiceNumber", Json())},
                       {"patient_name", pat::fullName(patient)},
                       {"patient_code", patient.value("patientCode", Json())},
                       {"invoice_date", inv.value("createdAt", Json())},
                       {"total_amount", inv.value("totalAmount", Json(0))},
                       {"portion_amount", round2(portion)}});
    }
    // The rows were gathered in listing order, newest first, and are turned round here. Another
    // order for the invoices collection would make this step wrong.
    std::reverse(out.begin(), out.end());
    return out;
}

Json unclaimedInvoices(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Makes an unknown scheme a 404, where unclaimed alone would return no rows.
        requireScheme(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& row : unclaimed(c, clinic.records, req.param("id")))
            data.push_back(std::move(row));
        return Json{{"data", data}};
    });
}

Json batchClaim(Request& req) {
    const Json body = req.jsonObject();
    if (!body.contains("invoiceIds") || !body["invoiceIds"].is_array() ||
        body["invoiceIds"].empty())
        throw HttpError::badRequest("Choose at least one invoice.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // An invoice's portion is batched once: claims of one scheme are made one at a time.
        tx.lock("claims-of-scheme:" + text(body, "schemeId"));
        // Read after the lock is held, as are the invoices and claims below; reading them earlier
        // would let two requests both find the same portion unclaimed.
        const Json s = requireScheme(tx, clinic.records, text(body, "schemeId"));
        const std::string schemeId = text(s, "id");
        // The claimable rows by invoice id. The request supplies only ids; amounts and
        // descriptions come from these rows, so a client cannot set what is claimed.
        std::map<std::string, Json> open;
        for (auto& row : unclaimed(tx, clinic.records, schemeId))
            open.emplace(text(row, "invoice_id"), row);
        // Used only to choose the error: an id missing from open is either already in a live claim
        // (409) or has nothing to claim (400).
        const auto claimed = claimedInvoices(tx, clinic.records, schemeId);
        Json items = Json::array();
        std::set<std::string> seen;
        double total = 0;
        for (const auto& idValue : body["invoiceIds"]) {
            // Ids may arrive as JSON numbers, so 42 is looked up as "42". Any other type becomes
            // an empty string and goes through the same lookup.
            const std::string id = idValue.is_string()   ? idValue.get<std::string>()
                                   : idValue.is_number() ? idValue.dump()
                                                         : std::string();
            // An id sent twice is taken once; otherwise its portion would be counted twice in the
            // total.
            if (!seen.insert(id).second)
                continue;
            auto it = open.find(id);
            // One unusable id refuses the whole batch: the throw comes before the claim is
            // created, so no partial claim is made.
            if (it == open.end()) {
                if (claimed.count(id))
                    throw HttpError::conflict("An invoice's scheme portion is already claimed.",
                                              "ALREADY_CLAIMED");
                throw HttpError::badRequest("An invoice has no scheme portion to claim.",
                                            "NOT_CLAIMABLE");
            }
            const Json& row = it->second;
            const double amount = row["portion_amount"].get<double>();
            // Portions of 120.50 and 79.50 make a total_amount of 200. The sum is rounded once
            // more when stored, which removes the small errors of adding doubles.
            total += amount;
            items.push_back({{"invoice_id", id},
                             {"invoice_number", row["invoice_number"]},
                             {"description", "Invoice " + text(row, "invoice_number") + " — " +
                                                 text(row, "patient_name")},
                             {"amount", amount}});
        }
        // Once this is saved, claimedInvoices finds it by schemeId and items.invoice_id, and its
        // invoices drop out of unclaimed even while it is a DRAFT. Those two names must therefore
        // stay in step with that lookup.
        return clinic.records.create(
            tx, "claims",
            {{"claim_number", "CLM-" + pat::padded(pat::nextNumber(tx, "claim"), 6)},
             {"schemeId", schemeId},
             {"scheme_id", schemeId},
             {"scheme_name", s.value("name", Json(""))},
             {"status", "DRAFT"},
             {"total_amount", round2(total)},
             {"items", items},
             {"created_by_name", req.user().name}},
            &req.user());
    });
}

// A page of the scheme's claims, newest first, with the number of them all.
Json claimsOfScheme(Request& req) {
    constexpr std::size_t kMaxPage = 200;
    // A missing limit means 50. Values outside 1 to 200 are refused rather than clamped, so a
    // caller is not given a shorter page than it asked for without knowing it.
    const std::size_t limit = queryCount(req, "limit").value_or(50);
    if (limit < 1 || limit > kMaxPage)
        throw HttpError::badRequest("The limit must be a whole number from 1 to 200.",
                                    "INVALID_FIELD");
    const std::size_t offset = queryCount(req, "offset").value_or(0);
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        requireScheme(c, clinic.records, req.param("id"));
        ListQuery q;
        q.equals["schemeId"] = req.param("id");
        q.limit = limit;
        q.offset = offset;
        // The total covers all the scheme's claims and not just the page: with 120 claims, limit
        // 50 and offset 100 give 20 rows and a total of 120.
        q.totalCap = ListQuery::kExactTotal;
        ListResult page = clinic.records.list(c, "claims", q);
        Json data = Json::array();
        for (auto& claim : page.items)
            data.push_back(std::move(claim));
        return Json{{"data", data}, {"total", page.total}, {"limit", limit}, {"offset", offset}};
    });
}

// A site's claims in the words of the claims page.
Json siteClaims(Request& req) {
    // The route itself names no roles, so this check is what confines the list to administrators
    // and the billing desk.
    if (!roles::isAdminRole(req.user().role) && !hasRole(req, groups::billingDesk()))
        throw HttpError::forbidden("Your role may not see the claims.", "FORBIDDEN");
    const std::string site = trim(req.queryValue("site_id").value_or(""));
    if (site.empty())
        throw HttpError::badRequest("Choose a site.", "MISSING_SITE");
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        // Every claim of the site is returned, without paging. Each row is rebuilt from the stored
        // snake_case keys, and a key the claim does not have yet, such as submitted_at on a draft,
        // comes out as null.
        ListQuery q;
        q.equals["siteId"] = site;
        for (const auto& claim : listAll(c, clinic.records, "claims", q))
            data.push_back({{"id", claim.value("id", Json())},
                            {"claimNumber", claim.value("claim_number", Json())},
                            {"claimReferenceNo", claim.value("claim_reference_no", Json())},
                            {"coveragePercentage", claim.value("coverage_percentage", Json())},
                            {"totalAmount", claim.value("total_amount", Json())},
                            {"submittedAt", claim.value("submitted_at", Json())},
                            {"status", claim.value("status", Json())},
                            {"schemeName", claim.value("scheme_name", Json())}});
        // Counted before the reply is built, because data is moved into it there and its size
        // could no longer be relied on.
        const std::size_t total = data.size();
        return Json{{"data", std::move(data)}, {"total", total}};
    });
}

// DRAFT → SUBMITTED by the billing desk; SUBMITTED → APPROVED or REJECTED by finance.
Json claimStatus(Request& req) {
    const Json body = req.jsonObject();
    const std::string to = text(body, "status");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto claim = clinic.records.get(tx, "claims", req.param("id"));
        if (!claim)
            throw HttpError::notFound("The claim was not found.");
        const std::string from = text(*claim, "status");
        // APPROVED and REJECTED have no way out, and a draft cannot be decided without being
        // submitted first. Sending the current status again is refused as well.
        const bool allowed = (from == "DRAFT" && to == "SUBMITTED") ||
                             (from == "SUBMITTED" && (to == "APPROVED" || to == "REJECTED"));
        if (!allowed)
            throw HttpError::conflict("A " + from + " claim cannot become " + to + ".",
                                      "INVALID_TRANSITION");
        // The route lets in the billing desk, which is enough to submit; a decision needs a
        // finance role on top. It comes after the transition check, so an impossible change
        // answers 409 whatever the role.
        if (to != "SUBMITTED" && !hasRole(req, groups::financeAdministrators()))
            throw HttpError::forbidden("Your role may not approve or reject claims.", "FORBIDDEN");
        Json patch = {{"status", to}};
        // Each step writes its own time and name, so the submission details survive the decision:
        // submitted_at and submitted_by_name stay when approved_at or rejected_at and
        // decided_by_name are added.
        if (to == "SUBMITTED")
            patch["submitted_at"] = nowIso();
        else
            patch[to == "APPROVED" ? "approved_at" : "rejected_at"] = nowIso();
        patch[to == "SUBMITTED" ? "submitted_by_name" : "decided_by_name"] = req.user().name;
        return clinic.records.update(tx, "claims", text(*claim, "id"), patch);
    });
}

// Ties the handlers above to the service: collections declares the records this module owns, and
// routes maps each path to a handler and the roles that may call it. The class keeps no state of
// its own; handlers take everything from the request and its clinic.
class BillingCoverModule : public Module {
public:
    std::string name() const override { return "billing-cover"; }

    void collections(Records& r) override {
        Collection m;
        m.name = "scheme-memberships";
        // Memberships are looked up from both sides, by scheme in schemeMemberships and by patient
        // in patientSchemes and enrol, so both keys are declared as filters.
        m.filters = {{"schemeId", "schemeId"}, {"patientId", "patientId"}, {"status", "status"}};
        m.newestFirst = false;
        m.label = "membership";
        r.declare(m);
        Collection claims;
        claims.name = "claims";
        // An invoice's claim is an index lookup: every change of its lines asks for it.
        claims.filters = {
            {"schemeId", "schemeId"}, {"status", "status"}, {"invoiceId", "items.invoice_id"}};
        claims.label = "claim";
        r.declare(claims);
    }

    void routes(Router& r, ServiceContext& service) override {
        // The bulk routes exist only when the configuration flag is set; without it the paths are
        // not registered at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            serveBulk(r, "/api/test/claims/bulk", "claims");
            serveBulk(r, "/api/test/custom-fees/bulk", "custom-fees");
        }
        // Two role lists cover most routes: desk for daily work with accounts, memberships and
        // claims, finance for creating or changing schemes and their credit.
        const auto desk = RouteAccess::onlyRoles(groups::billingDesk());
        const auto finance = RouteAccess::onlyRoles(groups::financeAdministrators());
        r.del("/api/insurers/:id", desk, [](Request& q) { return Response(deleteInsurer(q)); });
        r.get("/api/group-accounts/:id", desk, [](Request& q) { return Response(getAccount(q)); });
        r.patch("/api/group-accounts/:id", desk,
                [](Request& q) { return Response(editAccount(q)); });

        // Open beyond the billing desk, unlike the other scheme routes, and the handler adds no
        // role check of its own.
        r.get("/api/schemes", RouteAccess::user(),
              [](Request& q) { return Response(listSchemes(q)); });
        r.post("/api/schemes", finance, [](Request& q) { return Response(createScheme(q), 201); });
        r.patch("/api/schemes/:id", finance, [](Request& q) { return Response(editScheme(q)); });
        r.post("/api/schemes/:id/credit-account", finance,
               [](Request& q) { return Response(creditAccount(q)); });
        r.get("/api/schemes/:id/memberships", desk,
              [](Request& q) { return Response(schemeMemberships(q)); });
        r.get("/api/schemes/:id/unclaimed-invoices", desk,
              [](Request& q) { return Response(unclaimedInvoices(q)); });
        r.get("/api/patients/:id/schemes", desk,
              [](Request& q) { return Response(patientSchemes(q)); });
        r.post("/api/patients/:id/schemes", desk,
               [](Request& q) { return Response(enrol(q), 201); });
        r.patch("/api/patients/:id/schemes/:mid", desk,
                [](Request& q) { return Response(membershipStatus(q)); });

        r.get("/api/claims", RouteAccess::user(),
              [](Request& q) { return Response(siteClaims(q)); });
        r.get("/api/claims/by-scheme/:id", desk,
              [](Request& q) { return Response(claimsOfScheme(q)); });
        r.post("/api/claims/batch", desk, [](Request& q) { return Response(batchClaim(q), 201); });
        // desk is only the outer gate here; claimStatus itself asks for a finance role when a
        // claim is approved or rejected.
        r.patch("/api/claims/:id/status", desk,
                [](Request& q) { return Response(claimStatus(q)); });
    }
};

} // namespace
} // namespace svc

// The class lives in an unnamed namespace within svc, so svc::BillingCoverModule can be named here
// but not from another source file. This line has to stay in the same file as the class.
VELMORA_SERVICE_MODULE(svc::BillingCoverModule)
