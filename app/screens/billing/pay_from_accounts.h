#pragma once

#include "json.h"
#include "kit/common.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class WebKit;

// Paying one invoice's balance from one or more of the patient's group accounts. One dialog
// serves the billing screen, the visit workspace and the patient profile; the form says
// where it was opened from, which decides its few differences.
struct PayFromAccounts {
    enum class Form {
        Billing, // the billing screen: warnings per account, what remains
        Visit,   // the visit workspace: a note, the accounts' balances
        Profile, // the patient profile: a note, what each account has available
    };
    Form form = Form::Billing;
    QString invoiceId{};
    QString patientId{};
    QString patientName{}; // shown after the invoice number (billing) when not empty
    QString invoiceNumber{};
    double balance = 0;
    // The accounts already loaded (the profile's); otherwise loaded when the dialog opens.
    std::optional<JsonList> accounts{};
};

// Amounts typed for the accounts within a cent of the balance due count as covering it,
// compared in whole cents: 100,000.01 passes a balance of 100,000, 100,000.02 does not.
bool withinBalance(double total, double due);

// Loads the patient's accounts (antenatal-package ones left out) and shows "Pay from Group
// Account"; true once a charge was posted ("Payment posted" is then shown).
QCoro::Task<bool> payFromGroupAccounts(WebKit& host, PayFromAccounts pay);
