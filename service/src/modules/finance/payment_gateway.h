// The online payment gateway: its address and the address it calls back (clinic settings),
// one merchant's credentials per country (sealed in the clinic's secrets, never sent back),
// and the registration of the payment notification for a country at the gateway.
#pragma once

#include "core/module.h"

namespace svc::gateway {

// The countries the gateway serves, kept once in the clinic's store.
void declareCollections(Records& r);
// Makes the countries on first start; forgets credentials and ids an older copy invented.
void open(ClinicContext& clinic);
// GET /api/pesapal/countries, POST /api/pesapal/register-ipn, the settings routes, and the
// online orders of invoices with the periodic check of their status.
void addRoutes(Router& r, ServiceContext& service);

} // namespace svc::gateway
