// What the group, antenatal and wallet accounts share across the billing files: which accounts
// are antenatal, the deposit methods, and a deposit into an account's statement.
#pragma once

#include "core/module.h"

#include <string>
#include <vector>

namespace svc::accounts {

// An account opened for an antenatal patient, whether or not it is tied to a package (older
// records carry only the package name).
bool antenatal(const Json& account);

// CASH, MOMO_MANUAL, BANK and CHEQUE: how money comes into an account.
const std::vector<std::string>& depositMethods();
// The method under key: CASH when blank; 400 for any other word than the four.
std::string depositMethod(const Json& body, const std::string& key);

// Credits the account in the caller's transaction and writes the DEPOSIT entry of its
// statement: {transaction, newBalance}.
Json depositInto(Tx& tx, Records& records, const Json& account, double amount,
                 const std::string& method, const Json& reference, const Json& notes,
                 const Caller& by);

// The patient as the account lists show them: id, names, phone, patientCode (patientNumber).
Json patientCard(const Json& patient);
// An antenatal account as its list shows it: with its patient and its number of entries.
Json antenatalRow(Conn& c, Records& records, Json account);

// What an antenatal account may pay of an invoice: the lines of the invoice that the
// account's package covers, for the account's own patient, less what the account has
// already paid of it. names: the covered lines' descriptions, joined by ", ".
struct Covered {
    double amount = 0;
    std::string names;
};
Covered coveredOf(Conn& c, Records& records, const Json& account, const Json& invoice);
// Charges what the patient's active antenatal account covers of the invoice (as far as its
// balance goes) to that account, in the caller's transaction: the account's CHARGE entry and
// the invoice's payment, which is settled again. Nothing when there is no such account.
void chargeCovered(Tx& tx, Records& records, Json& invoice);

// Every patient wallet (of the query's site when one is given) with what the wallet section
// reads of it: patientId, balance, creditLimit and the patient's names, code and phone.
Json walletList(Request& req);

} // namespace svc::accounts
