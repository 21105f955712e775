/*
 * Decides which approval requests pass a date range and a search text, and makes the short texts
 * shown with them. Both forms of filtered keep the order of the requests and apply the same tests,
 * the second with search texts prepared by the caller. The functions hold no state.
 */
#include "screens/operations/approvals_filter.h"

#include "kit/web_kit.h"
#include "kit/words.h"

namespace approvals {

QString dayOf(const Json& request) {
    const QString text =
        jv(request, "created_at").is_null() ? js(request, "createdAt") : js(request, "created_at");
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    return t < 0 ? text : text.left(t);
}

// The spaces between the parts keep a search from matching across the end of one field and the
// start of the next.
QString searchText(const Json& request) {
    QString hay;
    for (const char* key : {"entity_type", "entity_id", "requested_by_name", "notes", "title"}) {
        if (!hay.isEmpty())
            hay += QLatin1Char(' ');
        hay += js(request, key);
    }
    return hay.toLower();
}

// Compares days as text, which works because yyyy-MM-dd sorts in date order. Both ends count: from
// 2026-03-05 to 2026-03-05 passes that one day.
static bool inDays(const Json& request, const Filter& filter) {
    if (filter.from.isEmpty() && filter.to.isEmpty())
        return true;
    const QString day = dayOf(request);
    if (!filter.from.isEmpty() && day < filter.from)
        return false;
    return filter.to.isEmpty() || day <= filter.to;
}

bool passes(const Json& request, const Filter& filter) {
    return inDays(request, filter) &&
           (filter.search.isEmpty() || searchText(request).contains(filter.search.toLower()));
}

JsonList filtered(const JsonList& requests, const Filter& filter) {
    JsonList out;
    for (const Json& r : requests)
        if (passes(r, filter))
            out << r;
    return out;
}

// Entry i of searchTexts must belong to request i. Requests beyond its end have their text made on
// the spot, so a short list costs time but loses nothing.
JsonList filtered(const JsonList& requests, const QStringList& searchTexts, const Filter& filter) {
    const QString needle = filter.search.toLower();
    JsonList out;
    for (qsizetype i = 0; i < requests.size(); ++i)
        if (inDays(requests[i], filter) &&
            (needle.isEmpty() ||
             (i < searchTexts.size() ? searchTexts[i] : searchText(requests[i])).contains(needle)))
            out << requests[i];
    return out;
}

QString countText(qsizetype shown, qsizetype loaded) {
    QString text = QString::number(shown);
    if (shown != loaded)
        text += QStringLiteral(" of ") + QString::number(loaded);
    return text + QStringLiteral(" approval") + (shown == 1 ? QString() : QStringLiteral("s"));
}

QString cardDate(const Json& value) {
    if (value.is_null())
        return {};
    const auto at = parseIsoDateTime(
        value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString());
    if (!at)
        return {};
    return dayDateTime(*at);
}

QString statusLabel(const QString& status) {
    return status.isEmpty() ? status : status.left(1) + status.mid(1).toLower();
}

} // namespace approvals
