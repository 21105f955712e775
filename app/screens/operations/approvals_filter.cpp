#include "screens/operations/approvals_filter.h"

#include "kit/web_kit.h"

namespace approvals {

QString dayOf(const Json& request) {
    const QString text =
        jv(request, "created_at").is_null() ? js(request, "createdAt") : js(request, "created_at");
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    return t < 0 ? text : text.left(t);
}

bool passes(const Json& request, const Filter& filter) {
    if (!filter.from.isEmpty() || !filter.to.isEmpty()) {
        const QString day = dayOf(request);
        if (!filter.from.isEmpty() && day < filter.from)
            return false;
        if (!filter.to.isEmpty() && day > filter.to)
            return false;
    }
    if (filter.search.isEmpty())
        return true;
    QString hay;
    for (const char* key : {"entity_type", "entity_id", "requested_by_name", "notes", "title"}) {
        if (!hay.isEmpty())
            hay += QLatin1Char(' ');
        hay += js(request, key);
    }
    return hay.contains(filter.search, Qt::CaseInsensitive);
}

JsonList filtered(const JsonList& requests, const Filter& filter) {
    JsonList out;
    for (const Json& r : requests)
        if (passes(r, filter))
            out << r;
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
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime local = at->toLocalTime();
    return QLatin1String(months[local.date().month() - 1]) + QLatin1Char(' ') +
           QString::number(local.date().day()) + QStringLiteral(", ") +
           local.time().toString(QStringLiteral("HH:mm"));
}

QString statusLabel(const QString& status) {
    return status.isEmpty() ? status : status.left(1) + status.mid(1).toLower();
}

} // namespace approvals
