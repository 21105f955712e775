#pragma once

#include "json.h"

#include <QString>

class ServiceSession;

// A small demonstration clinic, made through the service's own routes: a department, two
// providers with weekly schedules and slots, patients with visits, invoices (paid, part paid,
// unpaid) and appointments today and tomorrow. The screen gallery shows it; suites may share it.
struct DemoClinic {
    Json department;
    Json providers = Json::array();
    Json patients = Json::array();
    Json visits = Json::array();
    Json invoices = Json::array();
    Json appointments = Json::array();
};

// Seeds the clinic as the session's administrator; a refusal throws ApiException.
DemoClinic seedDemoClinic(const ServiceSession& session);
