/*
 * Turns an uploaded form body into text fields plus at most one file, recognises that file's kind,
 * and passes documents in and out of the clinic's file store. parseMultipart walks the body from
 * boundary to boundary, using parameter to read header values and baseName to clean the file name.
 * The resulting UploadedFile can go to storeDocument, which asks documentType for the kind before
 * storing. documentResponse takes the opposite path, from a file id to a response. No state is
 * kept between calls; bad input ends in a thrown HttpError.
 */
#include "modules/kit/kit_documents.h"

#include "core/request.h"

#include <algorithm>
#include <cctype>

namespace svc::kit {
namespace {

// The value of a parameter (boundary=..., name="...") in a header value.
std::optional<std::string> parameter(const std::string& header, const std::string& key) {
    // The search runs on a lowered copy but values are cut from the original header, because a
    // boundary is case-sensitive and must match the body exactly.
    const std::string lowered = lower(header);
    std::size_t at = 0;
    while ((at = lowered.find(key + "=", at)) != std::string::npos) {
        // A hit counts only at the start or after a semicolon or space. Looking for name in
        // "form-data; filename=..." first hits the tail of filename, where the character before is
        // "e", so the search moves on.
        if (at > 0 && lowered[at - 1] != ';' && lowered[at - 1] != ' ') {
            at += key.size();
            continue;
        }
        std::size_t start = at + key.size() + 1;
        if (start < header.size() && header[start] == '"') {
            // A quoted value runs to the next quote and may contain semicolons; without a closing
            // quote the parameter counts as missing.
            const std::size_t end = header.find('"', start + 1);
            if (end == std::string::npos)
                return std::nullopt;
            return header.substr(start + 1, end - start - 1);
        }
        const std::size_t end = header.find(';', start);
        return trim(
            header.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return std::nullopt;
}

std::string baseName(const std::string& name) {
    // Both separators are cut, so "C:\scans\a.pdf" and "scans/a.pdf" each give "a.pdf". A name
    // left empty becomes "document".
    const auto cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    base.erase(std::remove_if(base.begin(), base.end(),
                              [](unsigned char c) { return c < 0x20 || c == 0x7F; }),
               base.end());
    return base.empty() ? "document" : base;
}

HttpError notAForm() {
    return HttpError::badRequest("The upload is not a readable form.", "INVALID_UPLOAD");
}

} // namespace

std::string MultipartForm::field(const std::string& name) const {
    for (const auto& [key, value] : fields)
        if (key == name)
            return trim(value);
    return {};
}

MultipartForm parseMultipart(const Request& req, std::size_t maxBytes) {
    const std::string type = req.header("content-type");
    if (lower(type).rfind("multipart/form-data", 0) != 0)
        throw notAForm();
    const auto boundary = parameter(type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200)
        throw notAForm();
    const std::string& body = req.body;
    const std::string dash = "--" + *boundary;
    MultipartForm form;
    // Text before the first boundary is skipped.
    std::size_t at = body.find(dash);
    if (at == std::string::npos)
        throw notAForm();
    while (true) {
        // On each turn, at stands on the first dash of a boundary line; what follows decides
        // between another part and the end.
        at += dash.size();
        if (body.compare(at, 2, "--") == 0)
            break; // the closing line
        if (body.compare(at, 2, "\r\n") != 0)
            throw notAForm();
        at += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos)
            throw notAForm();
        std::string disposition, partType;
        std::size_t line = at;
        while (line < headersEnd) {
            std::size_t next = body.find("\r\n", line);
            if (next == std::string::npos || next > headersEnd)
                next = headersEnd;
            const std::string header = body.substr(line, next - line);
            const auto colon = header.find(':');
            if (colon != std::string::npos) {
                const std::string name = lower(trim(header.substr(0, colon)));
                const std::string value = trim(header.substr(colon + 1));
                if (name == "content-disposition")
                    disposition = value;
                else if (name == "content-type")
                    partType = value;
            }
            line = next + 2;
        }
        const std::size_t dataStart = headersEnd + 4;
        // The line break before the boundary belongs to the delimiter, so it is left out of the
        // data.
        const std::size_t end = body.find("\r\n" + dash, dataStart);
        if (end == std::string::npos)
            throw notAForm();
        // Checked before the part is copied, and for text fields too; exactly maxBytes still
        // passes.
        if (end - dataStart > maxBytes)
            throw HttpError(413, "TOO_LARGE", "The file is too large to upload.");
        const auto name = parameter(disposition, "name");
        if (!name)
            throw notAForm();
        std::string data = body.substr(dataStart, end - dataStart);
        const auto fileName = parameter(disposition, "filename");
        // A part named "file" without a filename is kept as a text field, and a later file part
        // replaces an earlier one.
        if (fileName && *name == "file") {
            form.file = UploadedFile{baseName(*fileName),
                                     partType.empty() ? "application/octet-stream" : partType,
                                     std::move(data)};
        } else {
            form.fields.emplace_back(*name, std::move(data));
        }
        // Steps over the line break so that at is back on the dashes.
        at = end + 2;
    }
    return form;
}

std::optional<std::string> documentType(const std::string& bytes) {
    // char may be signed, and then 0xFF would read as -1 and never match.
    auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 5 && bytes.compare(0, 5, "%PDF-") == 0)
        return "application/pdf";
    if (bytes.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF)
        return "image/jpeg";
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        return "image/png";
    // Bytes 4 to 7 hold the RIFF length, which differs per file, so they are not compared.
    if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    return std::nullopt;
}

std::string storeDocument(Tx& tx, ClinicContext& clinic, const UploadedFile& file, Json meta) {
    const auto type = documentType(file.bytes);
    if (!type)
        throw HttpError::badRequest("Upload a PDF, JPEG, PNG or WebP file.", "INVALID_UPLOAD");
    // The type comes from the bytes, not from what the sender claimed.
    return clinic.putFile(tx, file.fileName, *type, file.bytes, std::move(meta));
}

Response documentResponse(ClinicContext& clinic, const std::string& fileId,
                          const std::string& missing) {
    // An empty id skips the lookup and ends in the same 404 as an unknown one.
    const auto file = fileId.empty() ? std::nullopt : clinic.getFile(fileId);
    if (!file)
        throw HttpError::notFound(missing);
    Response r = Response::raw(file->bytes, file->contentType);
    // Tells the browser to keep to the declared type instead of guessing one from the content.
    r.headers["x-content-type-options"] = "nosniff";
    return r;
}

} // namespace svc::kit
