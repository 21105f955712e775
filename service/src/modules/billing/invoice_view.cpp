// The invoice as other modules' records embed it.
#include "core/request.h"
#include "modules/billing/invoice_store.h"

#include <algorithm>

namespace svc::invoices {

// A key the invoice lacks is left out of the view rather than set to null, so readers must allow
// for its absence.
Json invoiceView(const Json& inv) {
    static const char* const kKeys[] = {"id",          "invoiceNumber", "status",   "totalAmount",
                                        "totalPaid",   "balance",       "visitId",  "patientId",
                                        "patientName", "patientCode",   "siteId",   "visitType",
                                        "visitCode",   "admissionId",   "payers",   "voidReason",
                                        "voidedAt",    "createdAt",     "updatedAt"};
    Json out = Json::object();
    for (const char* key : kKeys)
        if (inv.contains(key))
            out[key] = inv[key];
    // Payments cover the lines in their order.
    double paid = 0;
    for (const auto& p : objects(inv, "payments"))
        paid += amountOf(p.value("amount", Json(0))).value_or(0);
    Json items = Json::array();
    for (Json item : objects(inv, "items")) {
        const double line = text(item, "status") == "VOID"
                                ? 0
                                : amountOf(item.value("amount", Json(0))).value_or(0);
        // A void line counts as 0, so the money passes on to the next live line. With 50 paid over
        // lines of 30 and 40, the first shows 30 and the second 20. The floor at zero keeps `paid`
        // from growing when refunds or a line amount are negative.
        const double covered = std::max(0.0, std::min(paid, line));
        paid -= covered;
        item["lineTotal"] = round2(line);
        item["paidAmount"] = round2(covered);
        items.push_back(std::move(item));
    }
    out["items"] = items;
    return out;
}

} // namespace svc::invoices
