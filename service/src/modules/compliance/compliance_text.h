// The wording of a compliance version: its canonical form and hash, and the comparison of two
// wordings clause by clause.
#pragma once

#include "core/core.h"

#include <string>

namespace svc::compliance {

// The sections as stored: a list of {heading, paragraphs}, each paragraph a text. 400 with a
// sentence for anything else.
Json canonicalSections(const Json& sections);
// SHA-256 (lower-case hex) of the canonical sections' JSON text.
std::string contentHash(const Json& sections);

// Clauses matched by heading (trimmed, any case), paragraphs by their longest common
// subsequence: {identical, summary {modified, added, removed, unchanged, topics}, rows}.
Json compareWordings(const Json& earlier, const Json& later);

} // namespace svc::compliance
