/*
 * Copies a dispensation into a new object key by key, so a field that is not in the two lists,
 * such as a line's batches, stays out of the view. The result has a "lines" list even when the
 * record holds none.
 */
#include "modules/pharmacy/dispensing_view.h"

namespace svc::pharmacy {

Json dispensingView(const Json& dispensation) {
    static const char* const kKeys[] = {
        "id",          "visitId",  "patientId", "prescriptionItemIds", "dispensedByName",
        "dispensedAt", "createdAt"};
    static const char* const kLineKeys[] = {"itemId", "name", "qty", "unitPrice", "notes"};
    Json out = Json::object();
    for (const char* key : kKeys)
        if (dispensation.contains(key))
            out[key] = dispensation[key];
    Json lines = Json::array();
    if (dispensation.contains("lines") && dispensation["lines"].is_array())
        for (const auto& l : dispensation["lines"]) {
            // An entry that is not an object is dropped, because keys cannot be looked up in it.
            if (!l.is_object())
                continue;
            Json line = Json::object();
            for (const char* key : kLineKeys)
                if (l.contains(key))
                    line[key] = l[key];
            lines.push_back(std::move(line));
        }
    out["lines"] = lines;
    return out;
}

} // namespace svc::pharmacy
