#pragma once

#include "json.h"

#include <QMap>
#include <QString>
#include <QStringList>

class ServiceSession;

// A demonstration clinic at work on one day, made through the service's own routes as its
// staff would make it (so every figure is the service's own): a department, providers with
// slots, patients with visits in each status of the day, triage, diagnoses and notes, lab and
// imaging orders waiting and reported, stock with batches near expiry, prescriptions waiting
// and dispensed, wards with admissions, doses, notes and fluids, theatre bookings, home
// visits, a cashier's open shift with payments and a refund, a scheme with a claim, and the
// side records of the operations pages. The screen gallery shows it; suites may share it.
struct DemoClinic {
    Json department;
    Json providers = Json::array();
    Json patients = Json::array();
    Json visits = Json::array();
    Json invoices = Json::array();
    Json appointments = Json::array();
    Json admissions = Json::array();
    // The visit with a record of each kind, for the workspace's pictures.
    QString showcaseVisitId;
    // The staff accounts that made the records, by role ("DOCTOR": access token).
    QMap<QString, QString> staff;
    // What the service refused, one line a step ("POST /api/...: sentence"); the rest goes on.
    QStringList refusals;
};

// Seeds the clinic as the session's administrator and staff accounts of the clinic's roles
// (signed in on the session). Test routes, when served, make the patients' side requests.
DemoClinic seedDemoClinic(ServiceSession& session);
