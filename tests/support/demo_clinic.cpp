#include "demo_clinic.h"

#include "service_session.h"

#include <QDateTime>

namespace {

std::string iso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

std::string path(const char* prefix, const Json& record, const char* suffix = "") {
    return std::string(prefix) + record["id"].get<std::string>() + suffix;
}

} // namespace

DemoClinic seedDemoClinic(const ServiceSession& s) {
    DemoClinic demo;
    const std::string site = s.siteId.toStdString();
    auto post = [&](const std::string& p, const Json& body) {
        return s.request(QStringLiteral("POST"), QString::fromStdString(p), body);
    };

    demo.department = post("/api/departments", {{"name", "Outpatients"}, {"code", "OPD"}});
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* name;
        const char* type;
    } providers[] = {{"Dr. Sarah Namuli", "DOCTOR"}, {"Nurse Peter Ssali", "NURSE"}};
    for (const auto& p : providers) {
        Json provider = post("/api/admin/providers", {{"displayName", p.name},
                                                      {"providerType", p.type},
                                                      {"departmentId", demo.department["id"]},
                                                      {"siteId", site}});
        for (int day = 1; day <= 6; ++day)
            post(path("/api/admin/providers/", provider, "/schedules"), {{"dayOfWeek", day},
                                                                         {"startTime", "08:00"},
                                                                         {"endTime", "17:00"},
                                                                         {"slotMinutes", 30}});
        post(path("/api/admin/providers/", provider, "/generate-slots"),
             {{"startDate", iso(now)}, {"endDate", iso(now.addDays(14))}});
        demo.providers.push_back(provider);
    }

    const Json people[] = {
        {{"firstName", "Amina"},
         {"lastName", "Nakato"},
         {"sex", "F"},
         {"dob", "1988-07-04"},
         {"phone", "0772 000 001"},
         {"email", "amina.nakato@example.org"},
         {"allergies", "Penicillin"}},
        {{"firstName", "Brian"},
         {"lastName", "Okello"},
         {"sex", "M"},
         {"dob", "1975-02-11"},
         {"phone", "0701 222 333"}},
        {{"firstName", "Grace"},
         {"lastName", "Achieng"},
         {"sex", "F"},
         {"dob", "1995-10-30"},
         {"phone", "0755 123 456"}},
        {{"firstName", "Joseph"}, {"lastName", "Mugisha"}, {"sex", "M"}, {"dob", "2016-05-21"}},
        {{"firstName", "Esther"},
         {"lastName", "Wanjiru"},
         {"sex", "F"},
         {"dob", "1962-12-01"},
         {"phone", "0788 999 000"}},
    };
    for (const Json& person : people)
        demo.patients.push_back(post("/api/patients", person));

    // Visits with their bills: paid in full, part paid and unpaid.
    const struct {
        int patient;
        const char* type;
        double price;
        double paid;
    } bills[] = {{0, "OPD", 25000, 25000}, {1, "OPD", 40000, 15000}, {2, "EMERGENCY", 60000, 0}};
    for (const auto& b : bills) {
        const Json& patient = demo.patients[b.patient];
        Json visit = post("/api/visits",
                          {{"patientId", patient["id"]}, {"visitType", b.type}, {"siteId", site}});
        Json invoice =
            post("/api/invoices", {{"patientId", patient["id"]}, {"visitId", visit["id"]}});
        post(path("/api/invoices/", invoice, "/items"),
             {{"description", "Consultation"}, {"unitPrice", b.price}, {"quantity", 1}});
        if (b.paid > 0)
            invoice = post(path("/api/invoices/", invoice, "/payments"),
                           {{"amount", b.paid}, {"method", "CASH"}});
        demo.visits.push_back(visit);
        demo.invoices.push_back(invoice);
    }

    // Appointments: two later today, one tomorrow.
    const struct {
        int patient;
        int provider;
        int minutes;
        const char* type;
    } bookings[] = {{3, 0, 90, "IN_PERSON"}, {4, 1, 150, "IN_PERSON"}, {2, 0, 24 * 60, "VIDEO"}};
    for (const auto& b : bookings)
        demo.appointments.push_back(
            post("/api/appointments", {{"patientId", demo.patients[b.patient]["id"]},
                                       {"providerId", demo.providers[b.provider]["id"]},
                                       {"siteId", site},
                                       {"scheduledFor", iso(now.addSecs(b.minutes * 60))},
                                       {"appointmentType", b.type},
                                       {"notes", "Review"}}));
    return demo;
}
