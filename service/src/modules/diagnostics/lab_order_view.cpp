/*
 * Copies eleven chosen members of an order, in the order listed here; one the order lacks is left
 * out, not written as null.
 */
#include "modules/diagnostics/lab_order_view.h"

namespace svc::diag {

Json labOrderView(const Json& order) {
    static const char* const kKeys[] = {
        "id",     "visitId",       "patientId", "testName",  "panelName",         "urgency",
        "status", "orderedByName", "createdAt", "updatedAt", "clinicalIndication"};
    Json out = Json::object();
    for (const char* key : kKeys)
        if (order.contains(key))
            out[key] = order[key];
    return out;
}

} // namespace svc::diag
