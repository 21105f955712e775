// The network pages' rules that need no widget: request paths and queries, the tab jump, the
// practitioner status actions, the command centre's query string, words, times and pager, the
// referral appointment text and the booking card's actions.
#pragma once

#include "json.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace network {

// ---- The network page ----

// The network page's tab of a jump key ("practitioners" 1 ... "ai" 14); none for a key the page
// does not know.
std::optional<int> tabForKey(const QString& key);
// The tab strip's labels, in order.
const QStringList& tabLabels();

// The practitioners list: "status" first, then "q" (trimmed), each only when given.
QString practitionersPath(const QString& status, const QString& search);

// The nine network statuses in the filter's order, and the four employment relationships.
const QStringList& networkStatuses();
const QStringList& relationships();
// The eight credential types of the upload.
const QStringList& credentialTypes();
// A code word as read: lower case, "_" as a blank, the first letter upper case.
QString codeWord(const Json& value);

struct StatusAction {
    QString action;
    QString label;
    bool needsReason = false; // also drawn as the danger button
};
// The actions offered for a practitioner's network status, in the dialog's order.
QList<StatusAction> statusActions(const QString& networkStatus);
// The invitation button's label for an account status; empty when none is offered.
QString inviteLabel(const QString& accountStatus);
// What the invitation reply means for the user.
QString inviteSentence(const Json& reply);

// "English, , French," -> ["English", "French"].
QStringList languagesOf(const QString& text);
// The fee as a number, or null when empty or no number.
Json feeOf(const QString& text);
// The text, or null when empty.
Json textOrNull(const QString& text);

// ---- The command centre ----

// The global filters in their order; a key set again keeps its place.
using Filters = QList<QPair<QString, QString>>;
QString filterValue(const Filters& filters, const QString& key);
void putFilter(Filters& filters, const QString& key, const QString& value);
// "?k=v&..." of the filters (when withFilters) and the extra entries, empty values left out;
// values encoded as query components; the empty text when nothing is left.
QString _qs(const Filters& filters, const QList<QPair<QString, Json>>& extra = {},
            bool withFilters = true);
// A word made readable: "EXPIRING_SOON" -> "Expiring soon"; "—" for nothing.
QString _pretty(const Json& value);
// "2026-03-04 09:05 UTC"; "—" when the value is missing or no time.
QString _when(const Json& value);

struct PagerState {
    qint64 total = 0;
    qint64 limit = 1;
    qint64 page = 1;
    qint64 pages = 1;
    bool previous() const { return page > 1; }
    bool next() const { return page < pages; }
    QString text() const;
};
PagerState pagerOf(const Json& reply, qint64 page);

// Where "Open" on a drill-down row goes, by the list's kind: the network page's tab key and
// the record id as text; not valid when the row opens nothing (no referral to open).
struct OpenTarget {
    bool valid = false;
    QString tab;
    std::optional<QString> id;
};
OpenTarget openTarget(const QString& kind, const Json& row);

// A view key split at its first ":": the section and the argument (which may hold ":").
QPair<QString, QString> splitView(const QString& view);
// Whether the section bar shows a section for the home data (null while it is not loaded).
bool sectionShows(const QString& key, const Json& home);

// ---- Referrals ----

QString referralsPath(const QString& status, const QString& urgency, const QString& search,
                      bool actionRequiredOnly);
// The local time as "2025-03-04 09:05"; "—" when the value is null or no time.
QString _dt(const Json& value);
// The appointment text ("yyyy-MM-dd HH:mm") after choosing a date, or a time.
QString appointmentWithDate(const QString& appointment, QDate date);
QString appointmentWithTime(const QString& appointment, QTime time, QDate today);
// The local appointment as UTC ISO 8601 with milliseconds and "Z".
QString scheduledAtUtc(const QString& appointment);
bool referralCancellable(const QString& status);
// The summary tiles of the referrals tab: each one's name and the statuses it adds up (the
// service's words, with the words other services use for the same stages).
struct ReferralTile {
    QString label;
    QStringList statuses;
};
const QList<ReferralTile>& referralTiles();
// The sum of the counts of those statuses; a missing or non-numeric count is 0.
qint64 tileCount(const Json& counts, const QStringList& statuses);
// A referral card's grey line: patient, from, to (or "not chosen"), the day it last changed,
// and " · Action needed" when it waits on this hospital.
QString referralLine(const Json& referral);

// ---- Bookings ----

QString bookingsPath(const QString& status, const QString& date);

} // namespace network
