// The command centre's counts and the drill-down lists behind them: one table of list keys
// (the home's count cards, the flow's stages and status groups open these), the global filters
// every command-centre request takes, and what each key counts.
#pragma once

#include "modules/network/network_referral_figures.h"
#include "modules/partners/care_common.h"
#include "modules/partners/network_common.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace svc::network::command {

// What a list's rows are, and so which tab of the network page opens them.
enum class Kind { Referral, Practitioner, Provider, Resp, Transfer };
const char* kindWord(Kind kind); // "referral", "practitioner", "provider", "resp", "transfer"

struct ListKey {
    const char* key;
    const char* label; // the card's and the list's name
    Kind kind;
    const char* atLabel; // the name of the list's time column
};
// Every list the centre serves, in the home's order.
const std::vector<ListKey>& listKeys();
// The entry of a key, or nullptr when the centre has no such list.
const ListKey* findList(const std::string& key);

// The period a request looks at: from and to are local days, both included.
struct Window {
    std::string preset, from, to, label, description;
    long long startMs = 0, endMs = 0; // local midnight of from, and of the day after to
};

// The global filters of a command-centre request; 400 for a word the network does not know.
struct Filters {
    Window window;
    std::string status, urgency, providerId, locationId, practitionerId;
    long long now = 0;
};
Filters filtersOf(Request& req);

// Hours after which a referral waiting on someone counts as stalled.
inline constexpr int kReviewTargetHours = 48;

// The records the counts and lists are made of, read once per request. Referrals are counted
// from the kept figures; a recount reads them all instead.
struct Source {
    std::shared_ptr<const figures::Kept> kept;
    std::optional<partners::care::Summary> careCounts; // the kept bucket counts of the care records
    std::vector<CentralDocument> referrals, practitioners, providers, care, transfers;
    partners::care::Practitioners doctors; // by id, for the care records' holders
};
enum class Load {
    All,
    Referrals, // only what the referral keys count
    Recount,   // every record, the referrals read one by one
    Home,      // no practitioner chosen: the care buckets kept, of the care records the follow-ups
};
Source load(Scope& s, Load what = Load::All);

// Whether a referral of the cell passes the global filters (the period aside).
bool cellPasses(const figures::Cell& cell, const Filters& f);

// How many records each key of the table counts; labels() names the cards. The source is read
// for the organisation already, so org only names it.
Json counts(const Source& source, const Filters& f, const std::string& org = {});
Json labels();

// GET lists/:key: one page of the key's records.
Json list(Request& req);

// The home's finance block ({timestampNote, exceptionCount, openDisputes,
// settlementsAwaitingApproval, unattributedCompleted}) as the finance module reports it; the
// finance module registers it, and the home has no finance block until then.
using FinanceSummarySource = std::function<Json(Scope&)>;
void setFinanceSummarySource(FinanceSummarySource source);

} // namespace svc::network::command
