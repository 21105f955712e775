#include "modules/billing/invoice_store.h"

#include "core/crypto.h"
#include "modules/patients/patients_common.h"

#include <cmath>
#include <set>

namespace svc::invoices {

using pat::text;

void settle(Json& inv) {
    double total = 0, paid = 0;
    for (const auto& i : pat::objects(inv, "items"))
        if (text(i, "status") != "VOID")
            total += pat::money(i.value("amount", Json(0))).value_or(0);
    for (const auto& p : pat::objects(inv, "payments"))
        paid += pat::money(p.value("amount", Json(0))).value_or(0);
    total = pat::round2(total);
    paid = pat::round2(paid);
    inv["totalAmount"] = total;
    inv["totalPaid"] = paid;
    inv["balance"] = pat::round2(total - paid);
    const std::string status = text(inv, "status");
    if (status == "VOID")
        return;
    if (total > 0 && paid + 0.005 >= total)
        inv["status"] = "PAID";
    else if (paid > 0)
        inv["status"] = "PART_PAID";
    else if (total > 0)
        inv["status"] = "ISSUED";
    else
        inv["status"] = "DRAFT";
}

Json newInvoice(Tx& tx, const Json& patient) {
    return {{"invoiceNumber", "INV-" + pat::padded(pat::nextNumber(tx, "invoice"), 6)},
            {"patientId", patient["id"]},
            {"patientName", pat::fullName(patient)},
            {"patientCode", patient.value("patientCode", Json(""))},
            {"status", "DRAFT"},
            {"items", Json::array()},
            {"payments", Json::array()},
            {"totalAmount", 0},
            {"totalPaid", 0},
            {"balance", 0}};
}

Json requireInvoice(Conn& c, Records& records, const std::string& id) {
    auto doc = records.get(c, "invoices", id);
    if (!doc)
        throw HttpError::notFound("The invoice was not found.");
    return *doc;
}

Json invoiceOfItem(Conn& c, Records& records, const std::string& itemId) {
    ListQuery all;
    all.limit = 1000000;
    for (auto& inv : records.list(c, "invoices", all).items)
        for (const auto& i : pat::objects(inv, "items"))
            if (text(i, "id") == itemId)
                return inv;
    throw HttpError::notFound("The invoice line was not found.");
}

Json makeLine(const std::string& description, double unitPrice, long long quantity,
              const std::string& addedBy, const Json& extra) {
    Json line = {{"id", crypto::uuid()},
                 {"description", description},
                 {"unitPrice", unitPrice},
                 {"quantity", quantity},
                 {"discount", 0},
                 {"amount", pat::round2(unitPrice * static_cast<double>(quantity))},
                 {"status", "ACTIVE"},
                 {"addedBy", addedBy},
                 {"createdAt", nowIso()}};
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it)
            line[it.key()] = it.value();
    return line;
}

Json appendLines(Tx& tx, Records& records, const std::string& invoiceId,
                 const std::vector<Json>& lines) {
    Json inv = requireInvoice(tx, records, invoiceId);
    if (text(inv, "status") == "VOID")
        throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
    if (!inv["items"].is_array())
        inv["items"] = Json::array();
    for (const auto& l : lines)
        inv["items"].push_back(l);
    settle(inv);
    return records.update(tx, "invoices", invoiceId, inv);
}

std::optional<Json> openInvoiceOfVisit(Conn& c, Records& records, const std::string& visitId) {
    if (visitId.empty())
        return std::nullopt;
    auto all = pat::listWhere(c, records, "invoices", "visitId", visitId);
    // Newest first: the first raised comes last.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const std::string s = text(*it, "status");
        if (s != "VOID" && s != "PAID")
            return *it;
    }
    return std::nullopt;
}

Json createForVisit(Tx& tx, Records& records, const Json& visit, const Caller& by) {
    Json p = pat::requirePatient(tx, records, text(visit, "patientId"));
    Json doc = newInvoice(tx, p);
    doc["visitId"] = visit["id"];
    doc["visitCode"] = visit.value("visitCode", Json());
    doc["visitType"] = visit.value("visitType", Json());
    doc["siteId"] = visit.value("siteId", Json());
    doc["createdBy"] = by.name;
    return records.create(tx, "invoices", doc, &by);
}

Json removeLine(Tx& tx, Records& records, const std::string& invoiceId, const std::string& lineId) {
    Json inv = requireInvoice(tx, records, invoiceId);
    const std::string status = text(inv, "status");
    if (status == "VOID")
        throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
    if (status == "PAID")
        throw HttpError::conflict("This invoice is paid: its lines can no longer be removed.",
                                  "INVOICE_PAID");
    Json kept = Json::array();
    for (const auto& i : inv.value("items", Json::array()))
        if (!i.is_object() || text(i, "id") != lineId)
            kept.push_back(i);
    inv["items"] = kept;
    settle(inv);
    return records.update(tx, "invoices", invoiceId, inv);
}

} // namespace svc::invoices

namespace svc::invoices {

namespace {
void requireChargeable(const Json& inv) {
    const std::string s = text(inv, "status");
    if (s == "PAID")
        throw HttpError::conflict("This invoice is paid: its lines can no longer change.",
                                  "INVOICE_PAID");
    if (s == "VOID")
        throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
}
void requireCovered(const Json& inv) {
    const double paid = pat::money(inv.value("totalPaid", Json(0))).value_or(0);
    const double total = pat::money(inv.value("totalAmount", Json(0))).value_or(0);
    if (paid > total + 0.005)
        throw HttpError::conflict("More was paid on this invoice than it would then total.",
                                  "OVERPAID");
}
} // namespace

Json removeLine(Tx& tx, Records& records, const std::string& itemId, const Caller& by) {
    Json inv = invoiceOfItem(tx, records, itemId);
    requireChargeable(inv);
    Json kept = Json::array();
    Json removed = inv.value("removedItems", Json::array());
    for (const auto& i : inv["items"]) {
        if (i.is_object() && text(i, "id") == itemId) {
            Json gone = i;
            gone["removedBy"] = by.name;
            gone["removedAt"] = nowIso();
            removed.push_back(gone);
        } else {
            kept.push_back(i);
        }
    }
    inv["items"] = kept;
    inv["removedItems"] = removed;
    settle(inv);
    requireCovered(inv);
    return records.update(tx, "invoices", text(inv, "id"), inv);
}

Json correctLine(Tx& tx, Records& records, const std::string& itemId, const Json& fields) {
    static const std::set<std::string> allowed = {"description", "quantity", "unitPrice", "notes"};
    for (const auto& [key, value] : fields.items()) {
        if (!allowed.count(key))
            throw HttpError::badRequest("The field \"" + key + "\" cannot be corrected here.",
                                        "INVALID_FIELD");
        if (!value.is_string())
            throw HttpError::badRequest("Each corrected value must be a text.", "INVALID_FIELD");
    }
    Json inv = invoiceOfItem(tx, records, itemId);
    requireChargeable(inv);
    Json before = Json::object(), after = Json::object();
    for (auto& i : inv["items"]) {
        if (!i.is_object() || text(i, "id") != itemId)
            continue;
        if (text(i, "status") == "VOID")
            throw HttpError::conflict("This line was voided already.", "ITEM_VOID");
        for (const auto& [key, value] : fields.items()) {
            const std::string typed = pat::trim(value.get<std::string>());
            Json stored = value;
            if (key == "description" && typed.empty())
                throw HttpError::badRequest("Enter what the charge is for.", "INVALID_FIELD");
            if (key == "quantity") {
                const auto q = pat::money(Json(typed));
                if (!q || *q < 1 || *q != std::floor(*q) || *q > 100000)
                    throw HttpError::badRequest("The quantity must be a whole number of 1 or more.",
                                                "INVALID_FIELD");
                stored = static_cast<long long>(*q);
            }
            if (key == "unitPrice") {
                const auto p = pat::money(Json(typed));
                if (!p || *p < 0)
                    throw HttpError::badRequest("The unit price must be an amount of 0 or more.",
                                                "INVALID_FIELD");
                stored = *p;
            }
            before[key] = i.contains(key) ? i[key] : Json();
            after[key] = stored;
            i[key] = stored;
        }
        if (after.contains("quantity") || after.contains("unitPrice")) {
            const double price = pat::money(i.value("unitPrice", Json(0))).value_or(0);
            const double qty = pat::money(i.value("quantity", Json(1))).value_or(1);
            i["amount"] = pat::round2(price * qty);
            i.erase("lineTotal");
        }
        settle(inv);
        requireCovered(inv);
        records.update(tx, "invoices", text(inv, "id"), inv);
        return Json{{"before", before}, {"after", after}, {"invoiceId", inv["id"]}};
    }
    throw HttpError::notFound("The invoice line was not found.");
}

} // namespace svc::invoices
