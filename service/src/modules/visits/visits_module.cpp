// Visits: creation with visit codes, the day's queue of a site, the visit record with the
// lists the workspace draws, status moves and deletion with its reason kept.
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/json_text.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/billing/invoice_store.h"
#include "modules/operations/sla.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

#include <algorithm>
#include <map>
#include <set>

namespace svc {
namespace {

using visits::listBy;
using visits::requireVisit;

// The day a visit belongs to and when it arrived: its visitDate when that names another day
// than the day it was registered on (a visit entered afterwards), else its registration.
void stampArrival(Json& doc) {
    // Derives two service-only keys: visitDay, which the day queue searches by, and arrivedMs,
    // which it sorts by. A visit created on 2024-05-10 with the visitDate 2024-05-08 gets the day
    // 2024-05-08; with a visitDate of 2024-05-10 it keeps its registration time.
    const std::string created = text(doc, "createdAt");
    // A missing or unreadable createdAt falls back to the present moment, so both keys always get
    // a value.
    const long long createdMs = parseIso(created).value_or(nowEpochMs());
    const std::string createdDay = localDate(createdMs);
    const std::string vd = trim(text(doc, "visitDate"));
    std::string day = createdDay;
    long long arrived = createdMs;
    if (vd.size() >= 10 && isDate(vd.substr(0, 10)) && vd.substr(0, 10) != createdDay) {
        day = vd.substr(0, 10);
        // The time within visitDate is used when it can be read, then the local midnight of that
        // day, and the registration time as the last resort.
        arrived = parseIso(vd).value_or(localMidnight(day).value_or(createdMs));
    }
    doc["visitDay"] = day;
    doc["arrivedMs"] = arrived;
}

// Null when the clinic has no site; createVisit turns that into its own message.
Json firstSite(Conn& c, Records& records) {
    auto r = listFirst(c, records, "sites", ListQuery{}, 1);
    return r.empty() ? Json() : r.front();
}

Json createVisit(Request& req) {
    // The body is a working copy: service-owned keys are erased from it, names looked up in the
    // database are written into it, and what remains is merged into the new visit. The lookups and
    // the create share one transaction.
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    const std::string type = trim(text(body, "visitType"));
    if (!type.empty() && !visits::isVisitType(type))
        throw HttpError::badRequest("The visit type is not known.", "INVALID_FIELD");
    // Kept by the service alone.
    for (const char* key : {"id", "status", "visitCode", "closedAt", "hasTriage",
                            "seenByDoctorName", "clinicalPreview", "primaryDx", "visitDay",
                            "arrivedMs", "isIPD", "siteName", "departmentName"})
        body.erase(key);
    return clinic.db.write([&](Tx& tx) {
        pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        // The site is the one in the body, else the caller's own, else the clinic's first. A named
        // site that is not stored is an error and does not fall through to the next choice, which
        // would file the visit under a site nobody picked.
        std::string siteId = trim(text(body, "siteId"));
        if (siteId.empty())
            siteId = caller.siteId;
        Json site;
        if (!siteId.empty()) {
            auto s = clinic.records.get(tx, "sites", siteId);
            if (!s)
                throw HttpError::badRequest("The chosen site was not found.", "NOT_FOUND");
            site = *s;
        } else {
            site = firstSite(tx, clinic.records);
            if (site.is_null())
                throw HttpError::badRequest("The clinic has no site yet: add one first.",
                                            "NO_SITE");
        }
        if (!isBlank(body, "departmentId")) {
            auto dep = clinic.records.get(tx, "departments", text(body, "departmentId"));
            if (!dep)
                throw HttpError::badRequest("The chosen department was not found.", "NOT_FOUND");
            // The name is copied from the stored department. A departmentName sent by the caller
            // was erased above, so id and name cannot disagree.
            body["departmentName"] = (*dep)["name"];
        }
        if (!isBlank(body, "toSeeDoctorId")) {
            // Without a providers collection no doctor can be confirmed, so any toSeeDoctorId is
            // refused.
            auto p = clinic.records.has("providers")
                         ? clinic.records.get(tx, "providers", text(body, "toSeeDoctorId"))
                         : std::nullopt;
            if (!p)
                throw HttpError::badRequest("The chosen doctor or provider was not found.",
                                            "NOT_FOUND");
            // The stored display name replaces whatever name came with the id, while a specialty
            // typed by the caller is kept and only a blank one is filled in.
            body["toSeeDoctorName"] = p->value("displayName", Json(""));
            if (isBlank(body, "toSeeDoctorSpecialty") && !isBlank(*p, "specialtyName"))
                body["toSeeDoctorSpecialty"] = (*p)["specialtyName"];
        }
        // The code carries today's local date even when visitDate names another day, and the
        // counter is kept per day. On 2024-05-10 the key is "visit:2024-05-10" and the code starts
        // with V20240510-, followed by the number padded to four places.
        const std::string day = localDate(nowEpochMs());
        std::string compact = day;
        compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
        Json doc = {{"visitCode",
                     "V" + compact + "-" + pat::padded(pat::nextNumber(tx, "visit:" + day), 4)},
                    {"patientId", body["patientId"]},
                    {"visitType", type.empty() ? "OPD" : type},
                    {"status", "REGISTERED"}};
        // Only keys not yet in doc are copied, so the code, patient, type and REGISTERED status
        // set above win over the body.
        for (auto& [k, v] : body.items())
            if (!doc.contains(k))
                doc[k] = v;
        // category stands in for a consultationType that was left blank; one that was given is not
        // overwritten.
        if (!isBlank(body, "category") && isBlank(body, "consultationType"))
            doc["consultationType"] = body["category"];
        // Assigned after the merge on purpose: the body's own siteId may be blank, and the site
        // worked out above has to replace it.
        doc["siteId"] = site["id"];
        doc["siteName"] = site.value("name", Json(""));
        doc["hasTriage"] = false;
        // Who opened the visit is the caller, whatever the body says.
        doc["createdById"] = caller.userId;
        doc["createdByName"] = caller.name;
        return sla::tracked(tx, "VISIT", clinic.records.create(tx, "visits", doc, &caller));
    });
}

// The statuses from the consultation onwards. listVisits uses this to tell a visit that went past
// triage without a note from one that is merely still waiting, such as WAITING_DOCTOR.
bool isLate(const std::string& status) {
    return status == "IN_CONSULT" || status == "LAB_REQUESTED" || status == "WAITING_BILLING" ||
           status == "CLOSED";
}

// Removes the two keys stampArrival adds for searching and sorting. It works on its own copy, so
// the stored visit keeps them.
Json stripped(Json visit) {
    visit.erase("visitDay");
    visit.erase("arrivedMs");
    return visit;
}

// The site's visits for a day, a period or all time, oldest arrival first.
Json listVisits(Request& req) {
    requirePaging(req);
    ClinicContext& clinic = req.clinic();
    // Reads a query value under either of two spellings: the second name counts only when the
    // first is absent or empty.
    auto q = [&](const char* a, const char* b = nullptr) {
        auto v = req.queryValue(a);
        if ((!v || v->empty()) && b)
            v = req.queryValue(b);
        return trim(v.value_or(""));
    };
    const std::string site = q("site_id", "siteId");
    const std::string status = q("status");
    const std::string department = q("department_id", "departmentId");
    const bool skipped = q("triage_skipped") == "true";
    const std::string date = q("date");
    std::string from = q("dateFrom", "date_from"), to = q("dateTo", "date_to");
    const std::string hours = q("hours");
    if (!status.empty()) {
        const auto& words = visits::statusWords();
        if (std::find(words.begin(), words.end(), status) == words.end())
            throw HttpError::badRequest("The visit status is not known.", "INVALID_FIELD");
    }
    long long since = 0;
    if (!hours.empty()) {
        // Text that is not a whole number becomes 0 and is refused along with it. The upper limit
        // is 24 * 366 = 8784 hours.
        const long long h = wholeFromText(hours).value_or(0);
        if (h <= 0 || h > 24 * 366)
            throw HttpError::badRequest("The number of hours must be a whole number above 0.",
                                        "INVALID_FIELD");
        // The subtraction is done in milliseconds: 48 hours are 172800000 ms before now.
        since = nowEpochMs() - static_cast<long long>(h) * 3600000LL;
    }
    for (const std::string* d : std::initializer_list<const std::string*>{&date, &from, &to})
        if (!d->empty() && !isDate(*d))
            throw HttpError::badRequest("Dates must be written as YYYY-MM-DD.", "INVALID_DATE");
    // A single date overrides both ends of a period. Hours alone narrow the search to start at the
    // local day that contains the limit, which lets the query use the day index; the exact moment
    // is tested for each row further down.
    if (!date.empty())
        from = to = date;
    else if (since > 0 && from.empty())
        from = localDate(since);

    return clinic.db.read([&](Conn& c) {
        std::vector<Json> found;
        std::vector<Value> params;
        std::string sql;
        if (!from.empty() || !to.empty()) {
            // Days are compared as text, which matches calendar order because they are written
            // YYYY-MM-DD. An open end is filled with "0000" or "9999", below and above the usual
            // dates.
            sql = "SELECT r.body FROM record_index i JOIN records r ON r.seq = i.seq WHERE "
                  "i.collection = 'visits' AND i.field = 'visitDay' AND i.value >= ? AND "
                  "i.value <= ?";
            params = {from.empty() ? std::string("0000") : from,
                      to.empty() ? std::string("9999") : to};
        } else {
            sql = "SELECT r.body FROM records r WHERE r.collection = 'visits'";
        }
        // Appended last, so its value must also be last in params: the placeholders are matched by
        // position.
        if (!site.empty()) {
            sql += " AND r.site_id = ?";
            params.emplace_back(site);
        }
        // The order the index gives (day, then as written), so equal arrival times keep it.
        sql += from.empty() && to.empty() ? " ORDER BY r.seq" : " ORDER BY i.value, i.seq";
        // The remaining filters run on the parsed visit. Each return skips just that one row, and
        // the scan goes on.
        c.each(sql, params, [&](const Row& row) {
            Json v = Json::parse(row.text(0));
            if (!status.empty() && text(v, "status") != status)
                return;
            if (!department.empty() && text(v, "departmentId") != department)
                return;
            // Keeps only visits that have no triage note although they have reached the
            // consultation or later.
            if (skipped &&
                (v.value("hasTriage", Json(false)) == Json(true) || !isLate(text(v, "status"))))
                return;
            // Needed besides the day range: with hours = 2 at 15:00 the range takes in the whole
            // day, and this drops arrivals before 13:00.
            if (since > 0 && v.value("arrivedMs", Json(0)).get<long long>() < since)
                return;
            found.push_back(std::move(v));
        });
        std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
            return a.value("arrivedMs", Json(0)).get<long long>() <
                   b.value("arrivedMs", Json(0)).get<long long>();
        });
        // Inpatients: the visit of an admission still on a ward.
        std::map<std::string, Json> admitted;
        // Current admissions are read once for the whole clinic and matched by visit id, instead
        // of one query for each visit in the list. Both statuses mean the patient is still on a
        // ward.
        if (clinic.records.has("admissions"))
            for (const char* s : {"ADMITTED", "TRANSFERRED"})
                for (auto& a : listBy(c, "admissions", "status", s))
                    if (!isBlank(a, "visitId"))
                        admitted[text(a, "visitId")] = a;
        // The state of an ended admission each open visit led to, read for them all at once.
        std::map<std::string, Json> ended;
        // A clinic without admissions (most) skips the lookup for its open visits.
        if (clinic.records.has("admissions") &&
            c.one("SELECT 1 FROM records WHERE collection = 'admissions' LIMIT 1")) {
            // Closed visits and those with a current admission are left out, since the rows below
            // use an ended admission for neither.
            std::vector<std::string> open;
            for (const auto& v : found)
                if (text(v, "status") != "CLOSED" && !admitted.count(text(v, "id")))
                    open.push_back(text(v, "id"));
            // The rows of each visit are taken to follow the collection's own order, so whether
            // the latest is first or last depends on this setting. Only the status field was asked
            // for, hence index 0.
            const bool newestFirst = clinic.records.collection("admissions").newestFirst;
            for (auto& [visit, rows] :
                 clinic.records.listAnyOf(c, "admissions", "visitId", open, {"status"}))
                if (!rows.empty()) // the latest admission's
                    ended[visit] = (newestFirst ? rows.front() : rows.back())[0];
        }
        // A patient with several visits in the list is read once. A patient that is not stored is
        // remembered as null too, and the row then simply has no patient key.
        std::map<std::string, Json> patients;
        Json data = Json::array();
        for (auto& v : found) {
            const std::string pid = text(v, "patientId");
            auto it = patients.find(pid);
            if (it == patients.end()) {
                auto p = clinic.records.get(c, "patients", pid);
                if (p)
                    p->erase("searchKeys");
                // The queue reads a few keys of the patient: no figures are computed here.
                it = patients.emplace(pid, p ? std::move(*p) : Json()).first;
            }
            // v is moved from here, so it must not be read after this line; the patient id was
            // taken from it beforehand.
            Json row = stripped(std::move(v));
            makeRoom(row, 6); // for the keys below, without the row copied as it grows
            if (!it->second.is_null())
                row["patient"] = it->second;
            // The cashier's list: a paid visit may still hold charges with no invoice.
            if (text(row, "status") == "WAITING_BILLING")
                invoices::addBillingState(c, clinic.records, row);
            // Turns a missing or null value into a plain false, so the screen always receives a
            // boolean.
            row["hasTriage"] = row.value("hasTriage", Json(false)) == Json(true);
            auto adm = admitted.find(text(row, "id"));
            row["isIPD"] = adm != admitted.end();
            // An open visit that led to an admission now ended left the outpatient queue
            // with the admission: its care went on, and ended, on the ward.
            if (adm == admitted.end() && text(row, "status") != "CLOSED")
                if (auto e = ended.find(text(row, "id")); e != ended.end())
                    row["admissionStatus"] = e->second;
            if (adm != admitted.end()) {
                // Admissions may carry either pair of keys: wardName and bedNumber are preferred,
                // ward and bed come next, and null is sent when neither is there.
                const Json& a = adm->second;
                row["ipdWard"] = a.contains("wardName") ? a["wardName"] : a.value("ward", Json());
                row["ipdBed"] = a.contains("bedNumber") ? a["bedNumber"] : a.value("bed", Json());
            }
            data.push_back(std::move(row));
        }
        // The page moves into the reply (a braced reply would copy it, and again as it grew).
        const std::size_t total = data.size();
        Json out = Json::object();
        makeRoom(out, 2);
        // The total was taken before this move, which leaves data without its rows.
        out["data"] = std::move(data);
        out["total"] = total;
        return out;
    });
}

Json readVisit(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    // The route itself admits any signed-in user, so this is where access is decided: the visits
    // section or the billing section is enough, because the cashier opens visits as well.
    if (!roles::allow(caller, RouteAccess::inSection("visits"), req) &&
        !roles::allow(caller, RouteAccess::inSection("billing"), req))
        throw HttpError::forbidden("Your role may not open visits.");
    return clinic.db.read([&](Conn& c) {
        Json v = stripped(requireVisit(c, clinic.records, req.param("id")));
        const std::string id = text(v, "id");
        auto p = clinic.records.get(c, "patients", text(v, "patientId"));
        if (p)
            v["patient"] = pat::patientReply(c, clinic.records, *p);
        // A collection that no module declared gives an empty list, so the reply has the same keys
        // in every clinic.
        auto list = [&](const std::string& collection) {
            Json out = Json::array();
            if (clinic.records.has(collection))
                for (auto& d : listBy(c, collection, "visitId", id))
                    out.push_back(std::move(d));
            return out;
        };
        v["triageNotes"] = list("triage");
        v["doctorNotes"] = list("doctor-notes");
        Json dx = list("diagnoses");
        // listBy returns the oldest first. Diagnoses are turned round to show the newest first,
        // while triage and doctor notes keep their order.
        std::reverse(dx.begin(), dx.end());
        v["diagnoses"] = dx;
        // Each embedded record as its own module shows it.
        auto viewed = [&](const std::string& collection, visits::EmbeddedView view) {
            // Without a registered view the list stays empty: raw records are not sent in its
            // place.
            Json out = Json::array();
            if (!view)
                return out;
            out = list(collection);
            for (auto& d : out)
                d = view(d);
            return out;
        };
        v["invoices"] = viewed("invoices", invoices::invoiceView);
        v["labOrders"] = viewed("lab-orders", visits::embeddedView("lab-orders"));
        v["dispensations"] = viewed("dispensations", visits::embeddedView("dispensations"));
        // True as soon as one admission of this visit is still on a ward; ended admissions do not
        // count.
        v["isIPD"] = false;
        if (clinic.records.has("admissions"))
            for (auto& a : listBy(c, "admissions", "visitId", id))
                if (text(a, "status") == "ADMITTED" || text(a, "status") == "TRANSFERRED")
                    v["isIPD"] = true;
        return v;
    });
}

// Any known status may follow any other, so this is also how a closed visit is opened again. The
// word must match exactly, as it is not trimmed.
Json setStatus(Request& req) {
    const Json body = req.jsonObject();
    const std::string status = text(body, "status");
    const auto& words = visits::statusWords();
    if (std::find(words.begin(), words.end(), status) == words.end())
        throw HttpError::badRequest("The visit status \"" + status + "\" is not known.",
                                    "INVALID_STATUS");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // The visit is read, altered and written back whole in one transaction. It uses replace
        // because reopening has to remove closedAt, and a key erased from v would simply be absent
        // from a patch.
        Json v = requireVisit(tx, clinic.records, req.param("id"));
        v["status"] = status;
        if (status == "CLOSED")
            v["closedAt"] = nowIso();
        else
            v.erase("closedAt");
        return stripped(
            sla::tracked(tx, "VISIT", clinic.records.replace(tx, "visits", req.param("id"), v)));
    });
}

// Each payment is tested by itself, so entries of 50 and -50 still count as payments although they
// add up to 0. A positive totalPaid is enough when no payments are listed.
bool hasPayments(const Json& invoice) {
    for (const auto& p : objects(invoice, "payments"))
        if (amountOf(p.value("amount", Json(0))).value_or(0) != 0)
            return true;
    return amountOf(invoice.value("totalPaid", Json(0))).value_or(0) > 0;
}

Json deleteVisit(Request& req) {
    // A missing body, or one that is not an object, is treated as empty and so ends in the message
    // about the reason.
    const Json body = req.json().is_object() ? req.json() : Json::object();
    const std::string reason = trim(text(body, "reason"));
    if (reason.empty())
        throw HttpError::badRequest("Give the reason for deleting this visit.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        // Every refusal comes before the first removal, and checks and removals share one
        // transaction, so the visit and its records go together or not at all.
        const Json v = requireVisit(tx, clinic.records, req.param("id"));
        const std::string id = text(v, "id");
        // The admission keeps the visit it came from: the visit goes only after discharge.
        if (clinic.records.has("admissions"))
            for (const auto& a : listBy(tx, "admissions", "visitId", id))
                if (text(a, "status") == "ADMITTED" || text(a, "status") == "TRANSFERRED")
                    throw HttpError::conflict("The patient is admitted from this visit: discharge "
                                              "the patient before deleting the visit.",
                                              "VISIT_ADMITTED");
        std::vector<Json> invoices;
        // Kept in a list because it is used twice: all invoices must be free of payments before
        // anything goes, and the same ones are removed further down.
        if (clinic.records.has("invoices"))
            invoices = listBy(tx, "invoices", "visitId", id);
        for (const auto& inv : invoices)
            if (hasPayments(inv))
                throw HttpError::conflict(
                    "Visits with recorded payments cannot be deleted. Void the payments first.",
                    "VISIT_HAS_PAYMENTS");
        // Counts the records removed along with the visit, not the visit itself. The number is
        // kept in the deletion record.
        std::size_t removed = 0;
        for (const char* collection : {"triage", "doctor-notes", "diagnoses", "lab-orders",
                                       "radiology-orders", "prescription-items"}) {
            // Some of these collections belong to other modules and may not be declared in this
            // service.
            if (!clinic.records.has(collection))
                continue;
            // listBy has already gathered the records into its own vector, so removing them inside
            // the loop does not disturb a running query.
            for (const auto& d : listBy(tx, collection, "visitId", id))
                removed += clinic.records.remove(tx, collection, text(d, "id")) ? 1 : 0;
        }
        for (const auto& inv : invoices)
            removed += clinic.records.remove(tx, "invoices", text(inv, "id")) ? 1 : 0;
        clinic.records.remove(tx, "visits", id);
        // Copies the code, patient and site out of v, since the visit can no longer be looked up
        // by its id.
        clinic.records.create(tx, "visit-deletions",
                              {{"visitId", id},
                               {"visitCode", v.value("visitCode", Json())},
                               {"patientId", v.value("patientId", Json())},
                               {"siteId", v.value("siteId", Json())},
                               {"reason", reason},
                               {"recordsRemoved", removed},
                               {"deletedById", caller.userId},
                               {"deletedByName", caller.name},
                               {"deletedByRole", caller.role},
                               {"deletedAt", nowIso()}},
                              &caller);
        return Json{{"ok", true}, {"id", id}};
    });
}

class VisitsModule : public Module {
public:
    std::string name() const override { return "visits"; }

    void collections(Records& r) override {
        Collection v;
        v.name = "visits";
        v.label = "visit";
        // visitDay has to stay in this list: listVisits searches record_index for that field by
        // name, and a period would find nothing without it.
        v.filters = {{"patientId", "patientId"},
                     {"status", "status"},
                     {"departmentId", "departmentId"},
                     {"visitDay", "visitDay"}};
        // Hooked in here so that the day and arrival time are derived in one place, whichever
        // handler writes the visit; the previous document passed as second argument is not needed.
        v.prepare = [](Json& doc, const Json*) { stampArrival(doc); };
        r.declare(v);

        // Declares a collection that hangs on a visit. visitId is always a filter, because listBy
        // finds a visit's notes and diagnoses through it; extra allows further filters and is
        // empty in the calls below.
        auto byVisit = [&](const std::string& name, const std::string& label,
                           std::map<std::string, std::string> extra = {}) {
            Collection c;
            c.name = name;
            c.label = label;
            c.filters = std::move(extra);
            c.filters["visitId"] = "visitId";
            c.filters["patientId"] = "patientId";
            c.newestFirst = false;
            r.declare(c);
        };
        byVisit("triage", "triage note");
        byVisit("doctor-notes", "doctor note");
        byVisit("diagnoses", "diagnosis");
        byVisit("visit-deletions", "visit deletion");
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto section = RouteAccess::inSection("visits");
        // Test only: stores keys on a visit as they are given, for visits of kinds the screens
        // do not make themselves (imported ones, for example).
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.patch("/api/test/visits/:id", section, [](Request& q) {
                const Json body = q.jsonObject();
                ClinicContext& clinic = q.clinic();
                return Response(clinic.db.write([&](Tx& tx) {
                    // Called only for its 404: the visit it returns is not used.
                    requireVisit(tx, clinic.records, q.param("id"));
                    return stripped(clinic.records.update(tx, "visits", q.param("id"), body));
                }));
            });
        r.post("/api/visits", section, [](Request& q) { return Response(createVisit(q), 201); });
        r.get("/api/visits", section, [](Request& q) { return Response(listVisits(q)); });
        // Open to every signed-in user at this point because readVisit makes its own check against
        // two sections, which a single section rule would not cover.
        r.get("/api/visits/:id", RouteAccess::user(),
              [](Request& q) { return Response(readVisit(q)); });
        r.patch("/api/visits/:id/status", section,
                [](Request& q) { return Response(setStatus(q)); });
        // A local copy of the role list, so adding the medical director widens deletion alone and
        // not the other routes that use this group.
        std::vector<std::string> deleters = groups::siteAdministrators();
        deleters.push_back("MEDICAL_DIRECTOR");
        r.del("/api/visits/:id", RouteAccess::onlyRoles(deleters),
              [](Request& q) { return Response(deleteVisit(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::VisitsModule)
