/*
 * Draws counter numbers, decides whether a patient counts as insured, and turns stored patient
 * records into the replies routes send. Every reply takes one path: a single patient is wrapped as
 * a list, the ids are collected, the visits and invoices of those ids are summed into accounts,
 * and each record then loses its search fields and gains the figures. Nothing is kept between
 * calls, so the figures follow what is stored when the reply is read.
 */
#include "modules/patients/patients_common.h"

#include "core/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace svc::pat {

// A counter needs no setup: the first draw of a name inserts its row and returns 1, the second
// finds the name taken and returns 2.
long long nextNumber(Tx& tx, const std::string& counter) {
    // One statement: the row stays locked to this transaction from the increment on, so two
    // computers never draw the same number.
    return tx
        .one("INSERT INTO patient_counters (name, value) VALUES (?, 1) ON CONFLICT (name) DO "
             "UPDATE SET value = patient_counters.value + 1 RETURNING value",
             {counter})
        ->integer(0);
}

long long nextNumberApart(Db& db, const std::string& counter) {
    return db.writeApart([&](Tx& tx) { return nextNumber(tx, counter); });
}

std::string padded(long long number, int width) {
    std::string digits = std::to_string(number);
    // The test also keeps the subtraction from wrapping below zero: 42 at width 6 becomes 000042,
    // while 1234567 keeps all seven digits.
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

bool insured(const Json& p) {
    std::string mode = trim(text(p, "defaultBillMode"));
    mode = upper(mode);
    return mode == "INSURANCE" && !insurerName(p).empty();
}

// insuranceName wins when both fields are filled. The bill mode is tested by insured(), not here.
std::string insurerName(const Json& p) {
    for (const char* key : {"insuranceName", "insuranceProvider"})
        if (!isBlank(p, key))
            return trim(text(p, key));
    return {};
}

std::string digitsOf(const std::string& t) {
    std::string out;
    // The cast matters for text beyond ASCII: isdigit is undefined for a negative char.
    for (char ch : t)
        if (std::isdigit(static_cast<unsigned char>(ch)))
            out.push_back(ch);
    return out;
}

namespace {

// What a patient's visits and invoices add to their record.
struct Account {
    std::string firstVisit, lastVisit;
    double opd = 0, extra = 0;
};

// The accounts of the given patients, from two statements whatever their number: only the
// fields the figures need are read, never whole visits and invoices.
std::map<std::string, Account> accountsOf(Conn& c, Records& records,
                                          const std::vector<std::string>& ids) {
    // A patient with neither visits nor invoices may have no entry; patientsReply then uses an
    // empty Account, so the dates are null and the sums 0.
    std::map<std::string, Account> out;
    if (records.has("visits"))
        for (const auto& [id, visits] :
             records.listAnyOf(c, "visits", "patientId", ids, {"createdAt"})) {
            Account& a = out[id];
            for (const auto& v : visits) {
                const std::string at = textOf(v[0]);
                if (at.empty())
                    continue;
                // The times are compared as text, which follows their order in time as long as
                // they share one ISO form.
                if (a.firstVisit.empty() || at < a.firstVisit)
                    a.firstVisit = at;
                if (a.lastVisit.empty() || at > a.lastVisit)
                    a.lastVisit = at;
            }
        }
    if (records.has("invoices"))
        for (const auto& [id, invoices] :
             records.listAnyOf(c, "invoices", "patientId", ids, {"status", "balance", "visitId"})) {
            Account& a = out[id];
            for (const auto& fields : invoices) {
                if (textOf(fields[0]) == "VOID")
                    continue;
                // An unreadable balance counts as 0, and a negative one is skipped, so a credit on
                // one bill does not lower what is owed on another.
                const double balance = amountOf(fields[1]).value_or(0);
                if (balance <= 0)
                    continue;
                // Visit bills are the OPD account; bills raised outside a visit are extra bills.
                (trim(textOf(fields[2])).empty() ? a.extra : a.opd) += balance;
            }
        }
    return out;
}

Json withAccount(Json patient, const Account& a) {
    patient.erase("searchKeys");
    makeRoom(patient, 6); // for the figures, without the document copied as it grows
    // An uninsured patient gets an empty text over any stored provider, so the reply shows an
    // insurer only under the rule of insured().
    patient["insuranceProvider"] = insured(patient) ? insurerName(patient) : std::string();
    patient["firstVisitDate"] = a.firstVisit.empty() ? Json() : Json(a.firstVisit);
    patient["lastVisitDate"] = a.lastVisit.empty() ? Json() : Json(a.lastVisit);
    patient["opdOutstanding"] = round2(a.opd);
    patient["extraBillOutstanding"] = round2(a.extra);
    patient["outstanding"] = round2(a.opd + a.extra);
    return patient;
}

} // namespace

Json patientReply(Conn& c, Records& records, Json patient) {
    std::vector<Json> one;
    one.push_back(std::move(patient));
    return std::move(patientsReply(c, records, std::move(one))[0]);
}

Json patientsReply(Conn& c, Records& records, std::vector<Json> patients) {
    std::vector<std::string> ids;
    ids.reserve(patients.size());
    for (const auto& p : patients)
        if (p.is_object())
            ids.push_back(text(p, "id"));
    const auto accounts = accountsOf(c, records, ids);
    Json out = Json::array();
    for (auto& p : patients) {
        // An entry that is no object passes through in its place, so the reply has as many entries
        // as the input; patientReply relies on that when it takes the first.
        if (!p.is_object()) {
            out.push_back(std::move(p));
            continue;
        }
        // The id is looked up before the next line moves the record away.
        const auto it = accounts.find(text(p, "id"));
        out.push_back(withAccount(std::move(p), it == accounts.end() ? Account{} : it->second));
    }
    return out;
}

Json requirePatient(Conn& c, Records& records, const std::string& id) {
    auto p = records.get(c, "patients", id);
    if (!p)
        throw HttpError::notFound("The patient was not found.");
    return *p;
}

std::string fullName(const Json& patient) {
    return trim(text(patient, "firstName") + " " + text(patient, "lastName"));
}

std::string html(const std::string& t) {
    std::string out;
    out.reserve(t.size());
    for (char ch : t) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace svc::pat
