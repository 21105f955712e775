// The desk's payment of an invoice, which every way of taking money for an invoice goes
// through: the cashier's payment and a confirmed online order.
#pragma once

#include "core/module.h"

#include <string>

namespace svc::billing {

struct DeskPayment {
    double amount = 0;
    std::string method;          // checked by the caller
    Json reference;              // the cashier's text, the gateway's confirmation code; may be null
    Json extra = Json::object(); // further keys of the payment (the online order it settles)
};

// Adds the payment to the stored invoice in the transaction through the invoice store's one
// payment path: refused on a voided invoice (409), above the balance (400) and above what the
// patient owes beside the schemes' claims (409); a receipt number, its audit entry as `by`,
// the invoice settled. Gives the stored invoice.
Json takePayment(Tx& tx, ClinicContext& clinic, const std::string& invoiceId,
                 const DeskPayment& payment, const Caller& by);

} // namespace svc::billing
