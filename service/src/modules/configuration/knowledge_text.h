// The text of the documents the knowledge base takes, and its chunks.
#pragma once

#include "core/core.h"

#include <string>
#include <vector>

namespace svc::kb {

// The document's text by its kind (pdf, docx, xlsx, txt, md, csv): HttpError 415 for kinds it
// cannot read (doc, rtf and others), 422 for text that is not UTF-8 or a damaged file.
std::string extractText(const std::string& fileName, const std::string& bytes);

struct Chunk {
    std::string content;
    long long tokenCount = 0;
};
// Pieces of about 1,000 characters, cut between paragraphs where it can.
std::vector<Chunk> chunkText(const std::string& text);
bool validUtf8(const std::string& text);

// One member of a zip archive held in memory; empty when it is not there. `opened` says
// whether the bytes were a zip archive at all.
std::string zipMember(const std::string& bytes, const std::string& member, bool& opened);

} // namespace svc::kb
