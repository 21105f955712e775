// The invoice record as every module that charges a patient reads and writes it: items and
// payments are kept inside the invoice, and the totals and status follow from them.
#pragma once

#include "core/module.h"

#include <optional>
#include <string>
#include <vector>

namespace svc::invoices {

// Totals, balance and status from the live items and the payments.
void settle(Json& inv);

// A new, empty invoice of the patient (not stored).
Json newInvoice(Tx& tx, const Json& patient);

// The stored invoice, or 404.
Json requireInvoice(Conn& c, Records& records, const std::string& id);

// The invoice holding the line, or 404.
Json invoiceOfItem(Conn& c, Records& records, const std::string& itemId);

// A line as stored: quantity × price in `amount`, ACTIVE; `extra` keys are added to it
// (source, references to the record it charges for).
Json makeLine(const std::string& description, double unitPrice, long long quantity,
              const std::string& addedBy, const Json& extra = Json::object());

// Adds the lines to the stored invoice and settles it; a voided invoice is refused (409).
Json appendLines(Tx& tx, Records& records, const std::string& invoiceId,
                 const std::vector<Json>& lines);

// The first invoice of the visit that is neither voided nor paid.
std::optional<Json> openInvoiceOfVisit(Conn& c, Records& records, const std::string& visitId);

// A new invoice for the visit's patient, carrying the visit's code, type and site (stored).
Json createForVisit(Tx& tx, Records& records, const Json& visit, const Caller& by);

// Takes a line off the stored invoice and settles it; refused (409) on a paid or voided
// invoice.
Json removeLine(Tx& tx, Records& records, const std::string& invoiceId, const std::string& lineId);

} // namespace svc::invoices

namespace svc::invoices {

// Takes an unpaid line out of its invoice and resettles it: 409 on a paid or voided invoice,
// or when what is paid would then exceed the total.
Json removeLine(Tx& tx, Records& records, const std::string& itemId, const Caller& by);

// Corrects a line's description, quantity, unit price or notes (texts as typed, checked) and
// resettles its invoice: 409 on a paid or voided one. Gives {before, after} of the fields.
Json correctLine(Tx& tx, Records& records, const std::string& itemId, const Json& fields);

} // namespace svc::invoices
