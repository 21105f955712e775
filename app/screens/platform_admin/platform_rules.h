// The platform console's rules that need no screen: the sections and their tabs, how a reply
// reads as records, columns and cells, the move targets, the confirmation codes, temporary
// passwords, and the page catalogue of the role editor.
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

struct PTab {
    QString label;
    QString path;
};

namespace platform {

// The section's tabs in table order; empty for a number that is no section.
const QList<PTab>& sectionTabs(int section);
// The section's title, as its page header shows it.
QString sectionTitle(int section);
// The tabs the role may see (112's "Overview" is for the platform's roles only).
QList<PTab> visibleTabs(int section, const QString& role);

// The reply as the console stores it: 112's "Pattern reviews" and "Policy" read one list of
// the reply.
Json reshape(int section, const QString& tab, const Json& reply);
// The records of a reply: the first of data, items, rows, results, cases, exceptions,
// documents, obligations that holds a list.
JsonList _list(const Json& reply);

// "pendingReviews" "Pending Reviews", "total_count" "Total count".
QString _label(const QString& key);
// The text of a cell: "—" for null, Yes/No, a date and time read in local time, else the
// text cut to 60 characters.
QString _show(const Json& value);
// Whether the value is null, a text, a number or a boolean.
bool isPlain(const Json& value);
// The columns of the record table, from the first record (at most 6).
QStringList columns(const Json& first, int section, const QString& tab);
// Whether the table gets an action column of the console's own.
bool hasActionColumn(int section, const QString& tab, const Json& reply);
// Whether a record matches the filter (any plain value holds it, any case).
bool matches(const Json& record, const QString& filter);

// Whether the tab's service answers page by page (its path asks a limit): the table then asks
// the next page as it is scrolled, the filter goes to the service as q, and the count apart.
bool pagedPath(const QString& path);
// The path with the query member key set to value (encoded), added when it has none.
QString withQuery(const QString& path, const QString& key, const QString& value);
// The line below a paged table: "<shown> of <total>", or "<shown> of <loaded>+" while the
// count is still coming and more pages wait.
QString pagedCount(qsizetype shown, qsizetype loaded, std::optional<long long> total, bool more);

// The indented text of a reply, two blanks a level.
QString _pretty(const Json& value, int depth = 0);

// The hospitals data may move to: not the hospital itself, not test hospitals; [id, name].
QList<QPair<QString, QString>> moveTargets(const Json& hospital, const JsonList& all);
// Whether the typed confirmation is the hospital's name (trimmed, any case).
bool confirmsName(const QString& typed, const QString& name);
// A hospital with anything to move.
bool hasData(const Json& hospital);

// The shape of an e-mail address the console accepts: one "@", no blanks, a dot inside the
// part after it.
bool looksLikeEmail(const QString& text);

enum class CodeMode { Authenticator, Recovery };
// Whether the typed code may be sent: six digits, or a recovery code of 6 or more characters.
bool codeReady(CodeMode mode, const QString& typed);
// Until when a token that lives expiresInSeconds (600 when missing) is trusted: 15 s less.
QDateTime trustedUntil(const QDateTime& now, const Json& expiresInSeconds);

// 16 characters drawn from the 55 that cannot be mistaken for one another, then "7".
QString _tempPassword();
const QString& passwordAlphabet();

// The page catalogue of the role editor: key, label, group.
struct CatalogPage {
    QString key, label, group;
};
const QList<CatalogPage>& pageCatalog();

// One page's flags in the editor: view, add, edit, delete.
using PageFlags = std::array<bool, 4>;
enum Flag { View = 0, Add = 1, Edit = 2, Delete = 3 };
// A change of one flag, with its neighbours: clearing View clears the rest, setting Add,
// Edit or Delete sets View.
PageFlags setFlag(PageFlags flags, Flag which, bool on);
// The editor's state from a role's permission records (a later record of a key wins).
QMap<QString, PageFlags> flagsFrom(const Json& perms);
// The body of a save: exactly the catalogue's pages, in its order.
Json permissionsBody(const QMap<QString, PageFlags>& flags);

} // namespace platform
