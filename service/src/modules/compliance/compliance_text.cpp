/*
 * Brings a wording into one canonical form, hashes it, and compares two wordings.
 * canonicalSections throws on a shape it can't accept; contentHash and compareWordings both run
 * their input through it, so the helpers can rely on each section having a heading and a list of
 * texts. The comparison pairs clauses by heading, diffs the paragraphs of each pair and collects
 * topics from what changed. Its rows follow the later wording, with removed clauses put in
 * between.
 */
#include "modules/compliance/compliance_text.h"

#include "core/crypto.h"
#include "core/request.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace svc::compliance {
namespace {

// What a change is about, told by words in it; a clause may touch several.
struct Topic {
    const char* name;
    // Looked for as parts of the folded text, so a stem serves several forms: "terminat" finds
    // both terminate and termination.
    std::vector<const char*> words;
};
const std::vector<Topic>& topics() {
    static const std::vector<Topic> table = {
        {"Privacy and personal data",
         {"privacy", "personal data", "data protection", "confidential", "disclos"}},
        {"Consent", {"consent", "withdraw"}},
        {"Fees and payment", {"fee", "payment", "price", "refund", "invoice", "charge"}},
        {"Liability", {"liabil", "indemn", "damages", "warrant"}},
        {"Termination", {"terminat", "suspen", "cancel"}},
        {"Patient safety", {"safety", "emergency", "adverse", "incident"}},
        {"Records and retention", {"record", "retention", "retain", "archive"}},
        {"Jurisdiction and disputes", {"jurisdiction", "dispute", "governing law", "arbitrat"}},
    };
    return table;
}

// Adds to the list without clearing it, so one list can gather the topics of many paragraphs, each
// topic once. One matching word settles a topic, hence the break.
void addTopics(const std::string& text, std::vector<std::string>& into) {
    const std::string t = folded(text);
    for (const auto& topic : topics())
        for (const char* w : topic.words)
            if (t.find(w) != std::string::npos) {
                if (std::find(into.begin(), into.end(), topic.name) == into.end())
                    into.emplace_back(topic.name);
                break;
            }
}

std::vector<std::string> paragraphsOf(const Json& section) {
    std::vector<std::string> out;
    for (const auto& p : section["paragraphs"])
        out.push_back(p.get<std::string>());
    return out;
}

// The paragraphs of both sides in order, each SAME, REMOVED or ADDED, by the longest common
// subsequence of the two lists.
Json diffParagraphs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = a.size(), m = b.size();
    // len[i][j] is the length of the longest common subsequence of a from i on and b from j on.
    // The extra row and column stay 0 for an exhausted list, and filling runs backwards because a
    // cell needs those after it.
    std::vector<std::vector<int>> len(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            len[i][j] =
                a[i] == b[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
    Json out = Json::array();
    std::size_t i = 0, j = 0;
    // Equal paragraphs are taken together; otherwise the step that keeps the longer match wins,
    // and a tie goes to REMOVED. So [X, Y] against [X, Z] gives SAME X, REMOVED Y, ADDED Z.
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            out.push_back({{"kind", "SAME"}, {"text", a[i]}});
            ++i, ++j;
        } else if (i < n && (j == m || len[i + 1][j] >= len[i][j + 1])) {
            out.push_back({{"kind", "REMOVED"}, {"text", a[i++]}});
        } else {
            out.push_back({{"kind", "ADDED"}, {"text", b[j++]}});
        }
    }
    return out;
}

} // namespace

Json canonicalSections(const Json& sections) {
    if (!sections.is_array())
        throw HttpError::badRequest("The sections must be a list.", "INVALID_FIELD");
    Json out = Json::array();
    for (const auto& s : sections) {
        if (!s.is_object())
            throw HttpError::badRequest("Each section must have a heading and paragraphs.",
                                        "INVALID_FIELD");
        // The default covers only a missing key. A null heading passes the check below and becomes
        // "", while null paragraphs are refused.
        const Json heading = s.value("heading", Json(""));
        const Json paragraphs = s.value("paragraphs", Json::array());
        if (!heading.is_string() && !heading.is_null())
            throw HttpError::badRequest("A section's heading must be text.", "INVALID_FIELD");
        if (!paragraphs.is_array())
            throw HttpError::badRequest("A section's paragraphs must be a list of texts.",
                                        "INVALID_FIELD");
        Json ps = Json::array();
        for (const auto& p : paragraphs) {
            if (!p.is_string())
                throw HttpError::badRequest("A section's paragraphs must be a list of texts.",
                                            "INVALID_FIELD");
            ps.push_back(p);
        }
        // Built anew from two keys, so any other key of the section stays out of the canonical
        // form and the hash.
        out.push_back({{"heading", heading.is_string() ? heading : Json("")}, {"paragraphs", ps}});
    }
    return out;
}

std::string contentHash(const Json& sections) {
    return crypto::toHex(crypto::sha256(canonicalSections(sections).dump()));
}

Json compareWordings(const Json& earlier, const Json& later) {
    const Json a = canonicalSections(earlier), b = canonicalSections(later);
    // Each heading of the earlier wording, to the first clause not matched yet.
    std::multimap<std::string, std::size_t> byHeading;
    for (std::size_t i = 0; i < a.size(); ++i)
        byHeading.emplace(folded(a[i]["heading"].get<std::string>()), i);
    std::vector<bool> matched(a.size(), false);
    // The index of the earlier clause paired with each later one, or -1 for none.
    std::vector<long> partner(b.size(), -1);
    for (std::size_t j = 0; j < b.size(); ++j) {
        auto it = byHeading.find(folded(b[j]["heading"].get<std::string>()));
        if (it != byHeading.end()) {
            partner[j] = long(it->second);
            matched[it->second] = true;
            // Keeps the pairs one to one: two earlier and three later clauses headed Fees make two
            // pairs and one addition.
            byHeading.erase(it);
        }
    }
    int modified = 0, added = 0, removed = 0, unchanged = 0;
    std::vector<std::string> allTopics;
    Json rows = Json::array();
    auto clause = [&](const std::string& kind, const Json& heading, Json paragraphs) {
        std::vector<std::string> found;
        // Unchanged paragraphs add no topics, so the topics tell what the change touches and not
        // what the clause is about.
        for (const auto& p : paragraphs)
            if (p["kind"] != "SAME")
                addTopics(p["text"].get<std::string>(), found);
        if (kind != "UNCHANGED")
            addTopics(heading.get<std::string>(), found);
        for (const auto& t : found)
            if (std::find(allTopics.begin(), allTopics.end(), t) == allTopics.end())
                allTopics.push_back(t);
        rows.push_back({{"kind", kind},
                        {"heading", heading},
                        {"topics", found},
                        {"paragraphs", std::move(paragraphs)}});
    };
    auto removedClause = [&](std::size_t i) {
        ++removed;
        clause("REMOVED", a[i]["heading"], diffParagraphs(paragraphsOf(a[i]), {}));
    };
    std::size_t nextA = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (partner[j] >= 0) {
            // Earlier clauses that are gone and stood before this one come first.
            for (; nextA < std::size_t(partner[j]); ++nextA)
                if (!matched[nextA])
                    removedClause(nextA);
            // Must not move back when clauses changed places. With A, B, C earlier and C, A later,
            // C reports B as removed and sets nextA to 3; were A to set it to 1, the closing loop
            // would report B again.
            nextA = std::max(nextA, std::size_t(partner[j]) + 1);
            const Json& old = a[std::size_t(partner[j])];
            const Json ps = diffParagraphs(paragraphsOf(old), paragraphsOf(b[j]));
            // Pairing ignores case and outer spaces, but this test is exact, so Fees against FEES
            // is MODIFIED even with the same paragraphs.
            const bool same = old["heading"] == b[j]["heading"] &&
                              std::all_of(ps.begin(), ps.end(),
                                          [](const Json& p) { return p["kind"] == "SAME"; });
            same ? ++unchanged : ++modified;
            clause(same ? "UNCHANGED" : "MODIFIED", b[j]["heading"], ps);
        } else {
            ++added;
            clause("ADDED", b[j]["heading"], diffParagraphs({}, paragraphsOf(b[j])));
        }
    }
    // The removed clauses not yet passed have no later clause to stand before, so they close the
    // list.
    for (; nextA < a.size(); ++nextA)
        if (!matched[nextA])
            removedClause(nextA);
    return {{"identical", modified == 0 && added == 0 && removed == 0},
            {"summary",
             {{"modified", modified},
              {"added", added},
              {"removed", removed},
              {"unchanged", unchanged},
              {"topics", allTopics}}},
            {"rows", rows}};
}

} // namespace svc::compliance
