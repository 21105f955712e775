#include "modules/patients/patients_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace svc::pat {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string text(const Json& record, const std::string& key) {
    if (!record.is_object())
        return {};
    auto it = record.find(key);
    if (it == record.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return it->dump();
    return {};
}

bool isBlank(const Json& record, const std::string& key) {
    return trim(text(record, key)).empty();
}

std::optional<double> money(const Json& value) {
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const std::string t = trim(value.get<std::string>());
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return std::nullopt;
    // strtod also reads hexadecimal and exponents; amounts are plain decimals.
    for (char ch : t)
        if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '+'))
            return std::nullopt;
    return v;
}

double positiveAmount(const Json& value, const std::string& what) {
    auto v = money(value);
    if (!v || *v <= 0)
        throw HttpError::badRequest(what + " must be a number above 0, such as 5000.",
                                    "INVALID_AMOUNT");
    if (*v > 1e12)
        throw HttpError::badRequest(what + " is too large.", "INVALID_AMOUNT");
    return round2(*v);
}

double round2(double value) {
    return std::round(value * 100.0) / 100.0;
}

long long nextNumber(Tx& tx, const std::string& counter) {
    tx.exec("INSERT INTO patient_counters (name, value) VALUES (?, 1) "
            "ON CONFLICT (name) DO UPDATE SET value = patient_counters.value + 1",
            {counter});
    return tx.one("SELECT value FROM patient_counters WHERE name = ?", {counter})->integer(0);
}

std::string padded(long long number, int width) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

namespace {
bool digits(const std::string& t, std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size())
        return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
            return false;
        v = v * 10 + (t[i] - '0');
    }
    out = v;
    return true;
}

long long utcSeconds(int y, int mo, int d, int h, int mi, int s) {
    // Days from civil (proleptic Gregorian), so no time-zone functions are involved.
    y -= mo <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

long long localSeconds(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

std::tm localTm(long long epochMs) {
    std::time_t t = static_cast<std::time_t>(epochMs / 1000);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}
} // namespace

bool isDate(const std::string& t) {
    int y = 0, m = 0, d = 0;
    if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !digits(t, 0, 4, y) ||
        !digits(t, 5, 2, m) || !digits(t, 8, 2, d))
        return false;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || d > days[m - 1])
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(m == 2 && d == 29 && !leap);
}

std::optional<long long> parseIso(const std::string& raw) {
    const std::string t = trim(raw);
    if (t.size() < 10 || !isDate(t.substr(0, 10)))
        return std::nullopt;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    digits(t, 0, 4, y);
    digits(t, 5, 2, mo);
    digits(t, 8, 2, d);
    std::size_t at = 10;
    if (at == t.size())
        return localSeconds(y, mo, d, 0, 0, 0) * 1000;
    if (t[at] != 'T' && t[at] != ' ')
        return std::nullopt;
    ++at;
    if (!digits(t, at, 2, h) || at + 2 >= t.size() || t[at + 2] != ':' ||
        !digits(t, at + 3, 2, mi) || h > 23 || mi > 59)
        return std::nullopt;
    at += 5;
    if (at < t.size() && t[at] == ':') {
        if (!digits(t, at + 1, 2, s) || s > 59)
            return std::nullopt;
        at += 3;
        if (at < t.size() && t[at] == '.') {
            ++at;
            int places = 0;
            while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) {
                if (places < 3)
                    ms = ms * 10 + (t[at] - '0');
                ++places;
                ++at;
            }
            if (places == 0)
                return std::nullopt;
            for (int p = places; p < 3; ++p)
                ms *= 10;
        }
    }
    if (at == t.size())
        return localSeconds(y, mo, d, h, mi, s) * 1000 + ms;
    long long offset = 0;
    if (t[at] == 'Z' && at + 1 == t.size()) {
        offset = 0;
    } else if ((t[at] == '+' || t[at] == '-') && t.size() - at >= 5) {
        int oh = 0, om = 0;
        const std::size_t mAt = t[at + 3] == ':' ? at + 4 : at + 3;
        if (!digits(t, at + 1, 2, oh) || !digits(t, mAt, 2, om) || mAt + 2 != t.size())
            return std::nullopt;
        offset = (oh * 3600LL + om * 60LL) * (t[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    return (utcSeconds(y, mo, d, h, mi, s) - offset) * 1000 + ms;
}

std::string localDate(long long epochMs) {
    const std::tm tm = localTm(epochMs);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

int localWeekday(long long epochMs) {
    return localTm(epochMs).tm_wday;
}

std::optional<long long> localMidnight(const std::string& date) {
    if (!isDate(date))
        return std::nullopt;
    return parseIso(date);
}

std::string dayAfter(const std::string& date) {
    int y = 0, m = 0, d = 0;
    if (!isDate(date) || !digits(date, 0, 4, y) || !digits(date, 5, 2, m) || !digits(date, 8, 2, d))
        return date;
    // Civil from days (proleptic Gregorian) of the next day: no time-zone functions involved.
    const long long z = utcSeconds(y, m, d, 0, 0, 0) / 86400 + 1 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", year, month, day);
    return buf;
}

std::string localDayStartIso(const std::string& date) {
    return isoFromEpochMs(localMidnight(date).value_or(0));
}

std::vector<Json> objects(const Json& record, const std::string& key) {
    std::vector<Json> out;
    if (!record.is_object())
        return out;
    auto it = record.find(key);
    if (it == record.end() || !it->is_array())
        return out;
    for (const auto& e : *it)
        if (e.is_object())
            out.push_back(e);
    return out;
}

std::vector<Json> listWhere(Conn& c, Records& records, const std::string& collection,
                            const std::string& field, const std::string& value, std::size_t limit) {
    ListQuery q;
    q.equals[field] = value;
    q.limit = limit;
    return records.list(c, collection, q).items;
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
            const double balance = money(inv.value("balance", Json(0))).value_or(0);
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

const std::vector<std::string>& hospitalAdminRoles() {
    static const std::vector<std::string> r = {"SITE_ADMIN", "ORG_ADMIN", "INSTITUTIONAL_OWNER",
                                               "PLATFORM_SUPER_ADMIN"};
    return r;
}

const std::vector<std::string>& clinicalCareRoles() {
    static const std::vector<std::string> r = {"DOCTOR",
                                               "NURSE",
                                               "NURSE_MANAGER",
                                               "MIDWIFE",
                                               "CONSULTANT",
                                               "SITE_ADMIN",
                                               "ORG_ADMIN",
                                               "INSTITUTIONAL_OWNER",
                                               "PLATFORM_SUPER_ADMIN",
                                               "CLINICAL_OFFICER",
                                               "MEDICAL_OFFICER"};
    return r;
}

const std::vector<std::string>& billingRoles() {
    static const std::vector<std::string> r = {"SITE_ADMIN",
                                               "ORG_ADMIN",
                                               "INSTITUTIONAL_OWNER",
                                               "PLATFORM_SUPER_ADMIN",
                                               "PLATFORM_SUPPORT_ADMIN",
                                               "MEDICAL_DIRECTOR",
                                               "CASHIER",
                                               "ACCOUNTANT"};
    return r;
}

} // namespace svc::pat
