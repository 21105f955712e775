// A summary kept beside a collection of records: one entry per key (a provider, a
// practitioner) spread over a few documents of its own collection, written in the batch of
// every change of the records it sums up, and counted from the records once when missing or of
// an older layout. A stamp document written with each change tells a reader whether the entries
// it read last still hold, so a service reads them again only after a change.
#pragma once

#include "access/central_documents.h"
#include "core/core.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace svc::partners {

using SummaryEntries = std::map<std::string, Json>;

struct KeptSummary {
    const char* collection; // declared per organisation, no filters
    int layout;             // raised when the entries' form changes: they are counted again
};

// Every entry by key; count gives them all from the records when the summary is not whole (and
// they are then kept). Shared and never changed.
std::shared_ptr<const SummaryEntries> keptEntries(CentralDocuments& docs, const std::string& org,
                                                  const KeptSummary& summary,
                                                  const std::function<SummaryEntries()>& count);
// Adds to the batch the documents holding these entries, at the versions read (given back by
// document id); a summary not yet counted is left to its first read.
std::map<std::string, long long> keepEntries(CentralDocuments& docs, const std::string& org,
                                             const KeptSummary& summary,
                                             const SummaryEntries& entries,
                                             std::vector<CentralChange>& changes);
// Whether a document read above was written since (a refused batch is then worth repeating).
bool keptMoved(CentralDocuments& docs, const std::string& org, const KeptSummary& summary,
               const std::map<std::string, long long>& read);
// Applies the batch that makes (given the attempt's fresh changes) with the entries it sums
// up; repeated, at most twice more, when only the summary had moved meanwhile.
std::vector<CentralDocument>
applyKept(CentralDocuments& docs, const std::string& org, const KeptSummary& summary,
          const std::function<std::vector<CentralChange>(SummaryEntries&)>& make);

} // namespace svc::partners
