#pragma once

#include "json.h"

#include <QString>

#include <QCoro/QCoroTask>

class WebKit;

// Paying one invoice's balance from one or more of the patient's group accounts.
struct PayFromAccounts {
    QString invoiceId;
    QString patientId;
    QString patientName; // shown after the invoice number when not empty
    QString invoiceNumber;
    double balance = 0;
    // The profile's and the visit's form: a notes field sent with every allocation, and the
    // action enabled only for a total above 0, within the balance and no negative amount.
    bool withNotes = false;
};

// Loads the patient's accounts (antenatal-package ones left out) and shows "Pay from Group
// Account"; true once a charge was posted.
QCoro::Task<bool> payFromGroupAccounts(WebKit& host, PayFromAccounts pay);
