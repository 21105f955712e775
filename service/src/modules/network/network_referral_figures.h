// Counts of an organisation's referrals kept as the referrals change, so the command centre's
// home and lists read a few small documents instead of every referral.
//
// A referral is shared by two organisations and a batch is written as one of them, which may
// not write the other's documents. So every write of a referral adds, in its own batch, one
// move per organisation the referral names (what it counted for before and after); each
// organisation folds its moves into its own figures when it next reads them, and counts its
// referrals afresh when it has no figures yet.
#pragma once

#include "modules/partners/network_common.h"

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace svc::network::figures {

// The figures of one organisation, and the moves waiting to be folded into them.
inline constexpr const char* kFigures = "network_referral_figures";
inline constexpr const char* kMoves = "network_referral_moves";

void declare(CentralDocuments& docs);

// What the command centre's rules read of a referral besides its times.
struct Cell {
    std::string status, urgency, providerId, locationId, practitionerId;
    bool scheduled = false;                              // has a schedule
    bool sent = false, accepted = false, booked = false; // its history shows the step
};
Cell cellOf(const Json& referral);

// The times a referral is counted by: when it was made, its last change, its appointment (only
// when scheduled; kNever when the time cannot be read), when it was closed (only when closed)
// and since when it has waited on the provider's answer or on the review of its result (only
// while it does).
enum Axis : int { Made, Since, Schedule, Closed, Waiting, AxisCount };
inline constexpr long long kNever = LLONG_MAX;

// The one writer of referrals: applies the batch as the organisation org writes it, with the
// moves of every referral it writes, and gives the batch's own documents as written. A referral
// written over whatever is stored is written over the version read here instead, so what it
// counted for before is known.
std::vector<CentralDocument> apply(CentralDocuments& docs, const std::string& org,
                                   std::vector<CentralChange> batch);
// One referral written over the version read; 409 VERSION_CHANGED when it moved.
CentralDocument putReferral(CentralDocuments& docs, const std::string& org, const std::string& id,
                            Json body, long long expectedVersion);

// A referral on one axis: its cell, the axis time and a second time (when it was made on the
// schedule axis, its last change on the closed axis).
struct Row {
    std::string id;
    const Cell* cell = nullptr;
    long long ms = 0, other = 0;
};

// The organisation's figures as read once: pending moves are folded first, and the figures are
// counted afresh from the referrals when they are missing.
class Kept {
public:
    Kept(CentralDocuments& docs, const std::string& org);
    // Every cell with its number of referrals.
    const std::map<std::string, long long>& all() const { return all_; }
    const Cell& cell(const std::string& key) const;
    // How many referrals of each cell have the axis time in [from, to) (Made only).
    std::map<std::string, long long> madeIn(long long from, long long to) const;
    // The rows of the axis with the time in [from, to), newest first (ties by id), until fn
    // answers false.
    void rows(Axis axis, long long from, long long to,
              const std::function<bool(const Row&)>& fn) const;

private:
    CentralDocuments& docs_;
    std::string org_;
    std::map<std::string, long long> all_;
    std::map<int, std::map<long long, long long>> days_; // axis -> day -> rows
    mutable std::map<std::string, Cell> cells_;
};

// Forgets the organisation's figures, as a service kept before they existed would have none.
void forget(CentralDocuments& docs, const std::string& org);

} // namespace svc::network::figures
