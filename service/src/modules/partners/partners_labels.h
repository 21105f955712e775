// Words the partner records use, and the calendar days their dates are compared by (UTC, so
// the answer is the same on every computer).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace svc::partners {

// Holds the fixed words of the partner records (provider types, credential types) and three
// helpers over them: a membership test, the wording of a credential type for a sentence, and the
// day count that dates are compared by. Routes check incoming words against the two lists with
// among() before storing them. Dates are subtracted as whole day numbers, so neither clock times
// nor time zones enter a comparison.
inline const std::vector<std::string>& providerTypes() {
    static const std::vector<std::string> t = {"HOSPITAL",
                                               "CLINIC",
                                               "LABORATORY",
                                               "IMAGING_CENTRE",
                                               "PHARMACY",
                                               "PHYSIOTHERAPY",
                                               "SPECIALIST_CENTRE",
                                               "HOME_CARE",
                                               "DENTAL_CLINIC",
                                               "MENTAL_HEALTH_SERVICE",
                                               "EYE_CARE_CENTRE",
                                               "AMBULANCE_SERVICE",
                                               "OTHER"};
    return t;
}

inline const std::vector<std::string>& credentialTypes() {
    static const std::vector<std::string> t = {
        "FACILITY_LICENCE",         "BUSINESS_REGISTRATION",
        "LABORATORY_LICENCE",       "PHARMACY_LICENCE",
        "PHARMACIST_REGISTRATION",  "DIAGNOSTIC_OR_IMAGING_LICENCE",
        "AMBULANCE_LICENCE",        "PROFESSIONAL_INDEMNITY",
        "OTHER_REGULATORY_LICENCE", "OTHER"};
    return t;
}

inline bool among(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// "FIRE_SAFETY_CERTIFICATE" -> "fire safety certificate".
inline std::string credentialLabel(const std::string& type) {
    if (type == "PHARMACIST_REGISTRATION")
        return "responsible pharmacist registration";
    if (type == "DIAGNOSTIC_OR_IMAGING_LICENCE")
        return "diagnostic / imaging licence";
    if (type == "OTHER")
        return "other document";
    std::string out = type;
    for (char& c : out)
        c = c == '_' ? ' ' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Days since 1970-01-01 of a YYYY-MM-DD text (the civil calendar); 0 when unreadable.
inline long long dayNumber(const std::string& date) {
    int y = 0, m = 0, d = 0;
    // The stored form YYYY-MM-DD read by hand (lists read thousands); anything else as before.
    auto digit = [&](std::size_t i) {
        // Gives -1 for anything but a digit, so the test below can refuse a text before its
        // characters are used as numbers.
        return date[i] >= '0' && date[i] <= '9' ? date[i] - '0' : -1;
    };
    const bool plain = date.size() >= 10 && date[4] == '-' && date[7] == '-' && digit(0) >= 0 &&
                       digit(1) >= 0 && digit(2) >= 0 && digit(3) >= 0 && digit(5) >= 0 &&
                       digit(6) >= 0 && digit(8) >= 0 && digit(9) >= 0;
    if (plain) {
        y = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
        m = digit(5) * 10 + digit(6);
        d = digit(8) * 10 + digit(9);
    }
    // A text such as "2024-1-5T10:00" misses the plain form and is read by sscanf; a full
    // timestamp counts by its first ten characters.
    if (date.size() < 10 || (!plain && std::sscanf(date.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) ||
        m < 1 || m > 12 || d < 1 || d > 31)
        return 0;
    // The year is counted from March, so a leap day falls at its end: January 1970 becomes month
    // 10 of 1969.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 2000-03-01 gives era 5 and doe 0: 5 * 146097 - 719468 = 11017. 1970-01-01 gives 0, the same
    // number as an unreadable text.
    return era * 146097 + doe - 719468;
}

} // namespace svc::partners
