/*
 * Holds the console's decisions that need neither a widget nor the network. A section number leads
 * to tabs and request paths; the reply that comes back goes through reshape, _list picks its
 * records, and columns, _show and matches turn these into headers, cells and filter hits. The
 * query helpers recognise a paged tab by its path and change one member of that path at a time.
 * The role editor's flags go from permission records into a map by flagsFrom, through setFlag on
 * each change, and out again as a save body. The functions keep no state beyond constant tables
 * built on first use.
 */
#include "screens/platform_admin/platform_rules.h"

#include "screens/staff/role_permissions_screen.h"

#include "kit/roles.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace platform {

// An unlisted number such as 106 gives an empty title, and the screen's header then falls back to
// the first tab's label.
QString sectionTitle(int section) {
    static const QMap<int, QString> titles = {{101, QStringLiteral("Hospitals")},
                                              {102, QStringLiteral("Document review")},
                                              {103, QStringLiteral("Users")},
                                              {104, QStringLiteral("Roles & permissions")},
                                              {105, QStringLiteral("Independent practices")},
                                              {107, QStringLiteral("Website enquiries")},
                                              {108, QStringLiteral("Search intelligence")},
                                              {109, QStringLiteral("Launch switches")},
                                              {110, QStringLiteral("Marketplace")},
                                              {111, QStringLiteral("Compliance")},
                                              {112, QStringLiteral("Network documentation")}};
    return titles.value(section);
}

// The labels are keys as well as captions: visibleTabs, reshape, columns and hasActionColumn
// compare them as literal text, so a renamed tab must be renamed there too. A "limit=" in a path
// also switches the tab to paged behaviour.
const QList<PTab>& sectionTabs(int section) {
    static const QMap<int, QList<PTab>> table = {
        {101, {{"Hospitals", "/api/platform/hospitals"}}},
        {102,
         {{"Document reviews", "/api/platform/document-reviews?status=PENDING&type=&q=&limit=100"},
          {"Requests to hospitals", "/api/platform/document-requests"}}},
        {103, {{"Platform users", "/api/platform/users"}}},
        {104, {{"Roles & permissions", "/api/platform/roles"}}},
        {105, {{"Independent practices", "/api/platform/practices"}}},
        {107, {{"Website enquiries", "/api/admin/enquiries"}}},
        {108, {{"SEO Intelligence", "/api/platform/seo/intelligence"}}},
        {109, {{"Launch switches", "/api/platform/launch-switches"}}},
        {110,
         {{"Pilot readiness", "/api/network/marketplace/pilot-readiness"},
          {"Medicines", "/api/network/pharmacy/medicines?q=&limit=100"},
          {"Partners", "/api/network/pharmacy/partners"},
          {"Image submissions", "/api/network/pharmacy/image-submissions"}}},
        {111,
         {{"Dashboard", "/api/compliance/dashboard"},
          {"Assignments", "/api/compliance/assignments"},
          {"Consents", "/api/compliance/consents"},
          {"Audit", "/api/compliance/audit"},
          {"Documents", "/api/compliance/documents"},
          {"Assignment rules", "/api/compliance/assignment-rules"}}},
        {112,
         {{"Overview", "/api/network-documentation/overview"},
          {"Cases", "/api/network-documentation/cases"},
          {"Exceptions", "/api/network-documentation/exceptions"},
          {"Obligations", "/api/network-documentation/obligations"},
          {"Pattern reviews", "/api/network-documentation/cases"},
          {"Policy", "/api/network-documentation/config"}}}};
    // Static because the function returns a reference: a local empty list would be gone before the
    // caller reads it.
    static const QList<PTab> none;
    auto it = table.constFind(section);
    return it == table.constEnd() ? none : *it;
}

// An empty role is passed on as no role at all. The screen's tab index counts positions in this
// filtered list, not in the table.
QList<PTab> visibleTabs(int section, const QString& role) {
    QList<PTab> out;
    for (const PTab& t : sectionTabs(section))
        if (!(section == 112 && t.label == QLatin1String("Overview") &&
              !isPlatformRole(role.isEmpty() ? std::nullopt : std::optional<QString>(role))))
            out << t;
    return out;
}

// "Cases" and "Pattern reviews" ask the same path, so only the label tells which list of the reply
// is meant. It is put under "data" because _list does not look for "patternReviews" or "policies".
Json reshape(int section, const QString& tab, const Json& reply) {
    if (section != 112)
        return reply;
    const char* key = tab == QLatin1String("Pattern reviews") ? "patternReviews"
                      : tab == QLatin1String("Policy")        ? "policies"
                                                              : nullptr;
    if (!key)
        return reply;
    // A null list becomes an empty array, and the tab reads as having no records. A null under
    // "data" would count as a plain value, and the screen's summary would draw a tile for it.
    const Json& list = jv(reply, key);
    return Json{{"data", list.is_null() ? Json::array() : list}};
}

bool pagedPath(const QString& path) {
    const qsizetype mark = path.indexOf(QLatin1Char('?'));
    if (mark < 0)
        return false;
    // Each pair is tested at its start, so "?q=&limit=100" is paged while "?rate_limit=5" is not.
    for (const QString& pair : path.mid(mark + 1).split(QLatin1Char('&')))
        if (pair.startsWith(QLatin1String("limit=")))
            return true;
    return false;
}

// Setting q to "a b" in "/x?q=&limit=100" gives "/x?q=a%20b&limit=100": the pair keeps its place
// and the others stay untouched. Only the value is encoded, so the key must already be fit for a
// URL.
QString withQuery(const QString& path, const QString& key, const QString& value) {
    const qsizetype mark = path.indexOf(QLatin1Char('?'));
    const QString base = mark < 0 ? path : path.left(mark);
    // Empty parts are skipped so that a path ending in "?" or holding "&&" does not yield stray
    // separators when joined again.
    QStringList pairs =
        mark < 0 ? QStringList() : path.mid(mark + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    const QString set =
        key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    bool found = false;
    // The comparison includes the "=", so the key "q" does not hit "query=x". If a key occurs
    // twice, both pairs are replaced.
    for (QString& pair : pairs)
        if (pair == key || pair.startsWith(key + QLatin1Char('='))) {
            pair = set;
            found = true;
        }
    if (!found)
        pairs << set;
    return base + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

// A known total wins over the loaded number: 40 shown and 100 loaded read "40 of 230" with a total
// of 230, and "40 of 100+" without one while more pages wait.
QString pagedCount(qsizetype shown, qsizetype loaded, std::optional<long long> total, bool more) {
    const QString of = QString::number(shown) + QStringLiteral(" of ");
    if (total)
        return of + QString::number(*total);
    return of + QString::number(loaded) + (more ? QStringLiteral("+") : QString());
}

JsonList _list(const Json& reply) {
    if (!reply.is_object())
        return {};
    for (const char* key :
         {"data", "items", "rows", "results", "cases", "exceptions", "documents", "obligations"}) {
        auto it = reply.find(key);
        // The first key holding an array ends the search even when that array is empty, so a
        // filled "items" behind an empty "data" is not used. A reply that is itself an array has
        // no records here.
        if (it != reply.end() && it->is_array())
            return jl(*it);
    }
    return {};
}

QString _label(const QString& key) {
    // The last step writes to out[0], which needs at least one character.
    if (key.isEmpty())
        return key;
    QString out;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        // A blank goes only between a small and a capital ASCII letter, so "userID" becomes "User
        // ID" and a run of capitals stays together.
        if (i > 0 && c >= QLatin1Char('A') && c <= QLatin1Char('Z') &&
            key[i - 1] >= QLatin1Char('a') && key[i - 1] <= QLatin1Char('z'))
            out += QLatin1Char(' ');
        out += c == QLatin1Char('_') ? QLatin1Char(' ') : c;
    }
    out[0] = out[0].toUpper();
    return out;
}

QString _show(const Json& value) {
    if (value.is_null())
        return QStringLiteral("—");
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("Yes") : QStringLiteral("No");
    const QString text = jsonText(value);
    // Only a date followed by "T" counts as a time stamp; a bare "2024-05-01" goes on as ordinary
    // text. This test comes before the shortening, which could otherwise cut a long stamp.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T"));
    if (stamp.match(text).hasMatch())
        return jd(Json(text.toStdString()), {.time = true});
    // A code of several words reads as its words; a short one (OPD, OPEN) stays as it is.
    if (text.contains(QLatin1Char('_')))
        return codeWords(text);
    // Sixty characters pass whole; 61 become the first 57 and the ellipsis. Codes with "_" have
    // already returned above and are not shortened here.
    return text.size() <= 60 ? text : text.left(57) + QStringLiteral("…");
}

bool isPlain(const Json& value) {
    return value.is_null() || value.is_string() || value.is_number() || value.is_boolean();
}

// The first record alone decides: a key that only later records have gets no column, while one
// that is null in the first record does, since null is plain.
QStringList columns(const Json& first, int section, const QString& tab) {
    static const QStringList hiddenInReviews = {"verificationNotes", "verifiedAt", "uploadedBy",
                                                "uploadedOnBehalf", "replaced"};
    QStringList out;
    if (!first.is_object())
        return out;
    for (auto it = first.begin(); it != first.end() && out.size() < 6; ++it) {
        const QString key = QString::fromStdString(it.key());
        // The ending is compared in lower case, so "hospitalId" and "tenant_id" are left out, and
        // so is a key like "paid". Nested objects and lists have no cell form and are passed over.
        if (!isPlain(it.value()) || key == QLatin1String("id") ||
            key.toLower().endsWith(QLatin1String("id")))
            continue;
        if (section == 102 && tab == QLatin1String("Document reviews") &&
            hiddenInReviews.contains(key))
            continue;
        out << key;
    }
    return out;
}

// A false here is not final: the screen's table also asks the section's hooks. For 110, 111 and
// 112 the cells themselves come from hooks, as the screen has no built-in actions for them.
bool hasActionColumn(int section, const QString& tab, const Json& reply) {
    // 105: a registered practice is verified from its row.
    if (section == 101 || section == 103 || section == 105 || section == 107)
        return true;
    // Only the boolean true opens the column; a text "true" or a missing flag does not.
    if (section == 102)
        return tab == QLatin1String("Document reviews") && jv(reply, "canReview") == Json(true);
    if (section == 110)
        return tab == QLatin1String("Medicines") || tab == QLatin1String("Image submissions");
    if (section == 111)
        return tab == QLatin1String("Assignment rules");
    if (section == 112)
        return tab == QLatin1String("Exceptions") || tab == QLatin1String("Cases");
    return false;
}

bool matches(const Json& record, const QString& filter) {
    if (filter.isEmpty())
        return true;
    const QString needle = filter.toLower();
    if (!record.is_object())
        return false;
    // The stored text is searched, not the cell's wording: a code OPEN_CASE is found by
    // "open_case" but not by "open case". Nulls and nested values are not searched.
    for (auto it = record.begin(); it != record.end(); ++it)
        if ((it->is_string() || it->is_number() || it->is_boolean()) &&
            jsonText(*it).toLower().contains(needle))
            return true;
    return false;
}

// Each nested level starts on a new line, one step deeper: {"a":[1,{"b":null}]} gives "a:", "  -
// 1", "  -" and "    b: —". A null reads "—" as an object's member but "null" as a list's element.
QString _pretty(const Json& value, int depth) {
    const QString indent = QString(depth * 2, QLatin1Char(' '));
    QStringList groups;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (it->is_object() || it->is_array())
                groups << indent + key + QLatin1Char(':') + QLatin1Char('\n') +
                              _pretty(*it, depth + 1);
            else
                groups << indent + key + QStringLiteral(": ") +
                              (it->is_null() ? QStringLiteral("—") : jsonText(*it));
        }
        return groups.join(QLatin1Char('\n'));
    }
    if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_object() || item.is_array())
                groups << indent + QLatin1Char('-') + QLatin1Char('\n') + _pretty(item, depth + 1);
            else
                groups << indent + QStringLiteral("- ") +
                              (item.is_null() ? QStringLiteral("null") : jsonText(item));
        }
        return groups.join(QLatin1Char('\n'));
    }
    return indent + jsonText(value);
}

QList<QPair<QString, QString>> moveTargets(const Json& hospital, const JsonList& all) {
    QList<QPair<QString, QString>> out;
    const QString self = js(hospital, "id");
    // A record without isTest stays on offer, since only the boolean true excludes it. The order
    // of the given list is kept.
    for (const Json& h : all)
        if (js(h, "id") != self && jv(h, "isTest") != Json(true))
            out.append({js(h, "id"), js(h, "name")});
    return out;
}

// A blank entry is refused first, so an empty field cannot confirm a hospital whose name is empty.
bool confirmsName(const QString& typed, const QString& name) {
    return !typed.trimmed().isEmpty() && typed.trimmed().toLower() == name.toLower();
}

bool hasData(const Json& hospital) {
    return jn(jv(hospital, "patients")) > 0 || jn(jv(hospital, "sites")) > 0 ||
           jn(jv(hospital, "users")) > 0;
}

bool looksLikeEmail(const QString& text) {
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    const QString t = text.trimmed();
    if (!shape.match(t).hasMatch())
        return false;
    const QString domain = t.mid(t.indexOf(QLatin1Char('@')) + 1);
    const auto dot = domain.indexOf(QLatin1Char('.'), 1);
    return dot > 0 && dot + 1 < domain.size();
}

// Outer blanks are ignored for this check only; the caller's text still contains them.
bool codeReady(CodeMode mode, const QString& typed) {
    const QString t = typed.trimmed();
    if (mode == CodeMode::Recovery)
        return t.size() >= 6;
    static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
    return six.match(t).hasMatch();
}

QDateTime trustedUntil(const QDateTime& now, const Json& expiresInSeconds) {
    // A lifetime that is not a JSON number, even the text "300", counts as 600 and ends 585
    // seconds from now. One below 15 gives a moment already past.
    const qint64 seconds = expiresInSeconds.is_number() ? qint64(jn(expiresInSeconds)) : 600;
    return now.addSecs(seconds - 15);
}

const QString& passwordAlphabet() {
    static const QString a =
        QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789");
    return a;
}

// bounded(55) yields 0 to 54, each a valid index into the alphabet. The fixed "7" guarantees a
// digit whatever is drawn and makes the result 17 characters long.
QString _tempPassword() {
    const QString& a = passwordAlphabet();
    QString out;
    for (int i = 0; i < 16; ++i)
        out += a[int(QRandomGenerator::system()->bounded(quint32(a.size())))];
    return out + QLatin1Char('7');
}

// The role editor's pages are the role permissions page's own list of modules.
const QList<CatalogPage>& pageCatalog() {
    // The lambda runs once, on the first call, and later calls return the same copied list in the
    // order of modules().
    static const QList<CatalogPage> pages = [] {
        QList<CatalogPage> out;
        for (const auto& m : RolePermissionsScreen::modules())
            out << CatalogPage{m.key, m.label, m.group};
        return out;
    }();
    return pages;
}

// The array is passed by value, so the caller must store the result. Edit switched on in an
// all-false set gives {true, false, true, false}; Add switched off leaves View as it was.
PageFlags setFlag(PageFlags flags, Flag which, bool on) {
    flags[which] = on;
    if (which == View && !on)
        flags = {false, false, false, false};
    else if (which != View && on)
        flags[View] = true;
    return flags;
}

// Only a boolean true grants a flag. Catalogue pages without a record are filled in as all false;
// a record whose key is outside the catalogue stays in the map, but permissionsBody does not send
// it.
QMap<QString, PageFlags> flagsFrom(const Json& perms) {
    QMap<QString, PageFlags> out;
    for (const Json& p : jl(perms))
        out[js(p, "feature")] = {jv(p, "canView") == Json(true), jv(p, "canCreate") == Json(true),
                                 jv(p, "canEdit") == Json(true), jv(p, "canDelete") == Json(true)};
    for (const CatalogPage& page : pageCatalog())
        if (!out.contains(page.key))
            out[page.key] = {false, false, false, false};
    return out;
}

Json permissionsBody(const QMap<QString, PageFlags>& flags) {
    Json list = Json::array();
    for (const CatalogPage& page : pageCatalog()) {
        // A page missing from the map is sent with four false flags rather than left out.
        const PageFlags f = flags.value(page.key, PageFlags{false, false, false, false});
        list.push_back({{"feature", page.key.toStdString()},
                        {"canView", f[View]},
                        {"canCreate", f[Add]},
                        {"canEdit", f[Edit]},
                        {"canDelete", f[Delete]}});
    }
    return Json{{"permissions", list}};
}

} // namespace platform
