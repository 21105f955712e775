/*
 * Adds a POST route that fills a collection with numbered copies of one document. The request is
 * checked first, then the copies are created in a single write, so a failure partway leaves none
 * of them behind. The answer has status 201 and carries the count with the first and last id.
 */
#include "core/bulk_records.h"

#include "core/module.h"
#include "core/request.h"

#include <string>
#include <vector>

namespace svc {

void serveBulk(Router& r, const std::string& path, const std::string& collection) {
    r.post(path, RouteAccess::user(), [collection](Request& req) {
        const Json body = req.jsonObject();
        // A missing count becomes null, fails the integer test below and is refused like a wrong
        // one.
        const Json count = body.value("count", Json());
        const Json doc = body.value("doc", Json::object());
        if (!count.is_number_integer() || count.get<long long>() < 1 ||
            count.get<long long>() > 50000 || !doc.is_object())
            throw HttpError::badRequest("Give count (1 to 50,000) and doc (an object).",
                                        "VALIDATION");
        const std::string at = optionalText(body, "createdAt").value_or("");
        const auto when = parseIso(at);
        if (!at.empty() && !when)
            throw HttpError::badRequest("createdAt must be a date and time.", "VALIDATION");
        ClinicContext& clinic = req.clinic();
        const Caller& caller = req.user();
        // Text fields named in "numbered" end with the document's number: distinct codes.
        std::vector<std::string> numbered;
        for (const Json& f : body.value("numbered", Json::array()))
            if (f.is_string())
                numbered.push_back(f.get<std::string>());
        return Response(clinic.db.write([&](Tx& tx) {
            Json ids = Json::array();
            std::vector<Json> made; // as stored, to move to createdAt
            const long long n = count.get<long long>();
            for (long long i = 0; i < n; ++i) {
                Json d = doc;
                d["n"] = i;
                // With "code" named and doc's code "P-", the copies get "P-0", "P-1" and so on.
                for (const auto& f : numbered)
                    d[f] = text(d, f) + std::to_string(i);
                made.push_back(clinic.records.create(tx, collection, d, &caller));
                ids.push_back(made.back()["id"]);
            }
            if (when) {
                // Whatever form parseIso accepted, one form is stored, and the column and the
                // document's own createdAt get the same text.
                const std::string iso = isoFromEpochMs(*when);
                for (auto& d : made) {
                    d["createdAt"] = iso;
                    tx.exec("UPDATE records SET created_at = ?, " + tx.dialect().setBody() +
                                " WHERE collection = ? AND id = ?",
                            {iso, d.dump(), collection, text(d, "id")});
                }
            }
            // The count is at least 1 here, so front and back exist; for one copy they are the
            // same id.
            return Json{{"created", n}, {"first", ids.front()}, {"last", ids.back()}};
        }),
                        201);
    });
}

} // namespace svc
