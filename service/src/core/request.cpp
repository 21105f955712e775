/*
 * Turns the loose values of a request or a stored document (JSON fields, query texts, dates, clock
 * times) into checked ones, and wraps the record lists and site choice that routes need. Most
 * readers answer bad input with an empty text or no value, while those that read a caller's field
 * or query for a route throw a 400 HttpError. Date work has two roads: local time goes through the
 * C library's time zone, and plain day arithmetic goes through utcSeconds and civilDate, which
 * know no zone. Both rest on isDate, which has to pass before the digits are used. Nothing here
 * keeps state between calls.
 */
#include "core/request.h"

#include "core/module.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace svc {

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // A text of blanks alone ends here; without this, first would be npos and substr would throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// By hand, not std::tolower: the letters do not change with the process's locale.
std::string lower(std::string_view text) {
    // Only A to Z change, so the bytes of accented UTF-8 letters pass through untouched and the
    // length stays the same.
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

std::string folded(std::string_view text) {
    return lower(trim(text));
}

// Numbers come back as their JSON text (12 gives "12", 1.0 gives "1.0"). Flags, null, lists and
// objects give "", the same as an empty text.
std::string textOf(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number())
        return value.dump();
    return {};
}

// The view points into the JSON value's own string, so it must not outlive that value or a change
// to it. Unlike the overload that returns a std::string, a number gives an empty view.
std::string_view textOf(const Json* value) {
    return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                       : std::string_view();
}

std::string_view textOf(const Json& record, std::string_view key) {
    if (!record.is_object())
        return {};
    const auto it = record.find(key);
    return it == record.end() ? std::string_view() : textOf(&*it);
}

// The copying reader: it also accepts numbers, where textOf(record, key) gives only strings. A
// missing key and a record that is no object both give "".
std::string text(const Json& record, const std::string& key) {
    if (!record.is_object())
        return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : textOf(*it);
}

std::string trimmedText(const Json& record, const std::string& key) {
    return trim(text(record, key));
}

bool isBlank(const Json& record, const std::string& key) {
    return trimmedText(record, key).empty();
}

// Absent, null and a body that is no object all mean "not given". An empty text is returned as "",
// so a caller can tell clearing a field from leaving it out.
std::optional<std::string> optionalText(const Json& body, const std::string& key) {
    if (!body.is_object())
        return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw HttpError::badRequest("The field \"" + key + "\" must be a text.", "INVALID_FIELD");
    return it->get<std::string>();
}

std::optional<double> amountOf(const Json& value) {
    return readAmount(value, {.negative = true});
}

std::optional<long long> wholeOf(const Json& value) {
    return readWhole(value, {.negative = true});
}

double positiveAmount(const Json& value, const std::string& what) {
    // The limit is far above kAmountLimit so that a big number gets the "too large" answer below
    // instead of the "above 0" one. It also keeps the multiplication by 100 in round2 within a
    // double's range.
    const auto v = readAmount(value, {.negative = true, .limit = 1e300});
    // The kept amount is tested: 0.004 would be kept as 0.
    if (!v || round2(*v) <= 0)
        throw HttpError::badRequest(what + " must be a number above 0, such as 5000.",
                                    "INVALID_AMOUNT");
    if (*v > kAmountLimit)
        throw HttpError::badRequest(what + " is too large.", "INVALID_AMOUNT");
    return round2(*v);
}

double round2(double value) {
    // std::round takes halves away from zero: 0.125 gives 0.13 and -0.125 gives -0.13.
    return std::round(value * 100.0) / 100.0;
}

std::optional<long long> queryWhole(const Request& req, const std::string& name,
                                    const std::string& what, NumberRule rule) {
    const std::string v = trim(req.queryValue(name).value_or(""));
    // A missing or blank parameter is no value rather than an error; only a text that
    // wholeFromText cannot read under the rule is refused.
    if (v.empty())
        return std::nullopt;
    if (auto n = wholeFromText(v, rule))
        return n;
    throw HttpError::badRequest("The " + (what.empty() ? name : what) + " must be a whole number" +
                                    (rule.negative ? "." : " of 0 or more."),
                                "INVALID_FIELD");
}

std::optional<std::size_t> queryCount(const Request& req, const std::string& name) {
    return countFromText(name, req.queryValue(name).value_or(""));
}

void requirePaging(const Request& req) {
    // The counts are dropped: the calls are made only so that a bad paging value is refused before
    // the route does its work.
    for (const char* key : {"limit", "offset", "page", "pageSize"})
        queryCount(req, key);
}

namespace {
// Reads exactly n digits from position at. On a short text or another character it returns false
// and leaves out as it was. The cast is needed because std::isdigit is undefined for negative char
// values.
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
    // The year is counted from March, so a leap day falls at its end and needs no special case;
    // January and February belong to the year before. For 1970-01-01, y is 1969, era 4, yoe 369,
    // doy 306 and doe 135080, which gives days 0.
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
    // -1 lets mktime work out whether summer time holds on that date; 0 would shift summer times
    // by an hour in zones that have it.
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

std::tm localTm(long long epochMs) {
    std::time_t t = static_cast<std::time_t>(epochMs / 1000);
    std::tm tm{};
#ifdef _WIN32
    // Both variants fill the caller's tm rather than a shared static one, so threads do not
    // overwrite each other. Their arguments come in opposite orders.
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
    // The month is tested first because it indexes the table. February has 29 there, and the leap
    // rule below then refuses 2023-02-29 and 1900-02-29 but accepts 2000-02-29.
    if (m < 1 || m > 12 || d < 1 || d > days[m - 1])
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(m == 2 && d == 29 && !leap);
}

// Gives epoch milliseconds for a date, or a date and time with optional seconds, fraction and
// zone. Text left over after a recognised part makes the whole value unreadable.
std::optional<long long> parseIso(const std::string& raw) {
    const std::string t = trim(raw);
    if (t.size() < 10 || !isDate(t.substr(0, 10)))
        return std::nullopt;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    digits(t, 0, 4, y);
    digits(t, 5, 2, mo);
    digits(t, 8, 2, d);
    std::size_t at = 10;
    // A date alone means local midnight, not UTC midnight; localMidnight relies on this.
    if (at == t.size())
        return localSeconds(y, mo, d, 0, 0, 0) * 1000;
    if (t[at] != 'T' && t[at] != ' ')
        return std::nullopt;
    ++at;
    // Hour and minute are both required, so "2024-03-01T09" is refused. The length test comes
    // before t[at + 2] is read.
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
                // Digits past the third are skipped, not rounded: .12345 gives 123 ms. Shorter
                // fractions are filled up below, so .5 becomes 500.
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
    // Without a zone the time is the local clock's; only Z or an offset takes the UTC road.
    if (at == t.size())
        return localSeconds(y, mo, d, h, mi, s) * 1000 + ms;
    long long offset = 0;
    if (t[at] == 'Z' && at + 1 == t.size()) {
        offset = 0;
    } else if ((t[at] == '+' || t[at] == '-') && t.size() - at >= 5) {
        int oh = 0, om = 0;
        // Takes both +05:30 and +0530. The check for five characters above makes t[at + 3]
        // readable, and mAt + 2 must be the end of the text.
        const std::size_t mAt = t[at + 3] == ':' ? at + 4 : at + 3;
        if (!digits(t, at + 1, 2, oh) || !digits(t, mAt, 2, om) || mAt + 2 != t.size())
            return std::nullopt;
        offset = (oh * 3600LL + om * 60LL) * (t[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted because it says how far the clock is ahead of UTC: 10:00+05:30 is
    // 04:30 UTC.
    return (utcSeconds(y, mo, d, h, mi, s) - offset) * 1000 + ms;
}

std::string localDate(long long epochMs) {
    const std::tm tm = localTm(epochMs);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string localDayOf(const std::string& text) {
    const std::string t = trim(text);
    // A plain date is already a day and is returned unchanged. A longer text is an instant, so its
    // local day can differ from the one written in it.
    if (t.size() == 10)
        return isDate(t) ? t : std::string();
    const auto ms = parseIso(t);
    return ms ? localDate(*ms) : std::string();
}

long long periodEndMs(long long endMs) {
    // An end on a whole second is stretched to include that second: one ending in 59.000 becomes
    // 59.999. An end that already has milliseconds stays.
    return endMs % 1000 == 0 ? endMs + 999 : endMs;
}

int localWeekday(long long epochMs) {
    return localTm(epochMs).tm_wday;
}

// Minutes since midnight from a strict HH:MM: "09:30" gives 570, while "9:30" and "24:00" give
// nothing.
std::optional<int> clockMinutes(const std::string& t) {
    if (t.size() != 5 || t[2] != ':')
        return std::nullopt;
    for (std::size_t i : {0u, 1u, 3u, 4u})
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
            return std::nullopt;
    const int h = (t[0] - '0') * 10 + (t[1] - '0');
    const int m = (t[3] - '0') * 10 + (t[4] - '0');
    if (h > 23 || m > 59)
        return std::nullopt;
    return h * 60 + m;
}

std::optional<long long> localMidnight(const std::string& date) {
    if (!isDate(date))
        return std::nullopt;
    return parseIso(date);
}

namespace {
// Civil date of a count of days since 1970-01-01 (proleptic Gregorian): no time-zone
// functions involved.
std::string civilDate(long long days) {
    // The reverse of utcSeconds' day count, moved to an era that starts on 1 March of year 0. For
    // day 0, doe is 135080, yoe 369, doy 306 and mp 10, so the month is January and the year gets
    // its 1 back: 1970-01-01.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", year, month, day);
    return buf;
}
} // namespace

// Counts calendar days, not spans of 24 local hours, so summer time changes cannot skip or repeat
// a day. n may be negative, and a text that is no date comes back unchanged.
std::string addDays(const std::string& date, long long n) {
    int y = 0, m = 0, d = 0;
    if (!isDate(date) || !digits(date, 0, 4, y) || !digits(date, 5, 2, m) || !digits(date, 8, 2, d))
        return date;
    const long long secs = utcSeconds(y, m, d, 0, 0, 0);
    return civilDate((secs >= 0 ? secs : secs - 86399) / 86400 + n);
}

std::string dayAfter(const std::string& date) {
    return addDays(date, 1);
}

std::string utcDate(long long epochMs) {
    // Division truncates towards zero, so negative times are shifted first to round down: -1 ms
    // gives day -1, 1969-12-31.
    return civilDate((epochMs >= 0 ? epochMs : epochMs - 86399999) / 86400000);
}

std::string localDayStartIso(const std::string& date) {
    return isoFromEpochMs(localMidnight(date).value_or(0));
}

// Renames top-level keys only (siteId becomes site_id); nested objects keep theirs. If two keys
// end up the same, the later one read wins.
Json snakeKeys(const Json& doc) {
    Json out = Json::object();
    for (const auto& [key, value] : doc.items()) {
        std::string snake;
        for (char c : key) {
            if (c >= 'A' && c <= 'Z') {
                snake += '_';
                snake += static_cast<char>(c - 'A' + 'a');
            } else {
                snake += c;
            }
        }
        out[snake] = value;
    }
    return out;
}

std::vector<Json> objects(const Json& record, const std::string& key) {
    std::vector<Json> out;
    if (!record.is_object())
        return out;
    auto it = record.find(key);
    if (it == record.end() || !it->is_array())
        return out;
    // Entries that are not objects are skipped, so positions in the result may not match those in
    // the stored list.
    for (const auto& e : *it)
        if (e.is_object())
            out.push_back(e);
    return out;
}

std::vector<Json> listWhere(Conn& c, Records& records, const std::string& collection,
                            const std::string& field, const std::string& value) {
    ListQuery q;
    q.equals[field] = value;
    return listAll(c, records, collection, std::move(q));
}

std::vector<Json> listFirst(Conn& c, Records& records, const std::string& collection,
                            const std::string& field, const std::string& value, FirstFew few) {
    ListQuery q;
    q.equals[field] = value;
    return listFirst(c, records, collection, std::move(q), few);
}

std::vector<Json> listFirst(Conn& c, Records& records, const std::string& collection, ListQuery q,
                            FirstFew few) {
    // The page overrides any limit and offset the query came with.
    q.limit = few.n;
    q.offset = 0;
    return records.list(c, collection, q).items;
}

std::vector<Json> listFirst(Records& records, const std::string& collection, ListQuery q,
                            FirstFew few) {
    return records.db().read(
        [&](Conn& c) { return listFirst(c, records, collection, std::move(q), few); });
}

std::vector<Json> listAll(Conn& c, Records& records, const std::string& collection, ListQuery q) {
    // An unset limit makes Records::list return every match, and the offset is cleared so that
    // none are left out at the start.
    q.limit.reset();
    q.offset = 0;
    return records.list(c, collection, q).items;
}

std::vector<Json> listAll(Records& records, const std::string& collection, ListQuery q) {
    return records.db().read(
        [&](Conn& c) { return listAll(c, records, collection, std::move(q)); });
}

std::string siteOf(Request& req, bool mayChoose) {
    const Caller& u = req.user();
    const std::string asked = trim(req.queryValue("siteId").value_or(""));
    // A caller who may not choose gets their own site without an error, whatever the query asks.
    // The lookup below runs only for a different site, and an unknown one is a 404.
    if (!mayChoose || asked.empty() || asked == u.siteId)
        return u.siteId;
    if (!req.clinic().records.get("sites", asked))
        throw HttpError::notFound("The site was not found.");
    return asked;
}

std::string siteFilter(const Request& req) {
    // site_id is read only when siteId gives no value at all. The literal text "null" counts as no
    // site named.
    const std::string s =
        trim(req.queryValue("siteId").value_or(req.queryValue("site_id").value_or("")));
    return s == "null" ? std::string() : s;
}

} // namespace svc
