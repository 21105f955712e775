#include "modules/patients/patients_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace svc::pat {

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
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

bool insured(const Json& p) {
    std::string mode = trim(text(p, "defaultBillMode"));
    for (auto& ch : mode)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return mode == "INSURANCE" && !insurerName(p).empty();
}

std::string insurerName(const Json& p) {
    for (const char* key : {"insuranceName", "insuranceProvider"})
        if (!isBlank(p, key))
            return trim(text(p, key));
    return {};
}

std::string digitsOf(const std::string& t) {
    std::string out;
    for (char ch : t)
        if (std::isdigit(static_cast<unsigned char>(ch)))
            out.push_back(ch);
    return out;
}

Json patientReply(Conn& c, Records& records, Json patient) {
    if (!patient.is_object())
        return patient;
    patient.erase("searchKeys");
    patient["insuranceProvider"] = insured(patient) ? insurerName(patient) : std::string();
    const std::string id = text(patient, "id");
    std::string first, last;
    if (records.has("visits"))
        for (const auto& v : listWhere(c, records, "visits", "patientId", id, 100000)) {
            const std::string at = text(v, "createdAt");
            if (at.empty())
                continue;
            if (first.empty() || at < first)
                first = at;
            if (last.empty() || at > last)
                last = at;
        }
    double opd = 0, extra = 0;
    if (records.has("invoices"))
        for (const auto& inv : listWhere(c, records, "invoices", "patientId", id, 100000)) {
            if (text(inv, "status") == "VOID")
                continue;
            const double balance = amountOf(inv.value("balance", Json(0))).value_or(0);
            if (balance <= 0)
                continue;
            // Visit bills are the OPD account; bills raised outside a visit are extra bills.
            (isBlank(inv, "visitId") ? extra : opd) += balance;
        }
    patient["firstVisitDate"] = first.empty() ? Json() : Json(first);
    patient["lastVisitDate"] = last.empty() ? Json() : Json(last);
    patient["opdOutstanding"] = round2(opd);
    patient["extraBillOutstanding"] = round2(extra);
    patient["outstanding"] = round2(opd + extra);
    return patient;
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
