// Documents the network screens upload as multipart/form-data and open again as bytes: the
// form reader and the storing and serving of the file, for the modules that own those routes.
#pragma once

#include "core/module.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace svc::kit {

struct UploadedFile {
    std::string fileName; // base name only
    std::string contentType;
    std::string bytes;
};

struct MultipartForm {
    std::vector<std::pair<std::string, std::string>> fields; // in order
    std::optional<UploadedFile> file;                        // the part named "file"
    // The first field of that name, trimmed; empty when missing.
    std::string field(const std::string& name) const;
};

// Reads a multipart/form-data body (the boundary from the content type). 400 with a sentence
// when the body is not such a form; 413 when a part is larger than maxBytes.
MultipartForm parseMultipart(const Request& req, std::size_t maxBytes = 20 * 1024 * 1024);

// The kinds the screens pick (pdf, jpeg, png, webp), told by the file's first bytes.
std::optional<std::string> documentType(const std::string& bytes);

// Stores the file sealed under the clinic's key; refuses kinds other than documentType's.
std::string storeDocument(Tx& tx, ClinicContext& clinic, const UploadedFile& file,
                          Json meta = Json::object());

// The stored file's bytes with its type; 404 with a sentence when there is none.
Response documentResponse(ClinicContext& clinic, const std::string& fileId,
                          const std::string& missing = "The document was not found.");

} // namespace svc::kit
