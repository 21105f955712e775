// What the care suites share: a refusal read as data, network doctors brought to ACTIVE the way
// the practitioners page does it, and care records made by the test route.
#pragma once

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/network_kit.h"
#include "service_session.h"

#include <QDateTime>
#include <QFile>

namespace care_test {

// Holds one request's result as plain data. The status stays at 200 for whatever success request()
// returned, so 200 means that no refusal was thrown, not that the service answered with exactly
// that number. After a refusal the body stays null.
struct Outcome {
    int status = 200;
    QString message, code;
    Json body;
};

inline Outcome call(ServiceSession& s, const QString& method, const QString& path,
                    const Json& body = nullptr, const QString& token = {}) {
    Outcome o;
    try {
        o.body = s.request(method, path, body, token);
    } catch (const ApiException& e) {
        // Only ApiException is turned into data; another exception still leaves call() and ends
        // the test. A refusal without a code reads as an empty string.
        o.status = e.status;
        o.message = e.message;
        o.code = e.code.value_or(QString());
    }
    return o;
}

// A missing id gives an empty string, but the value has to be an object: value() throws on null,
// which is the body a refused call() leaves.
inline QString idOf(const Json& j) {
    return QString::fromStdString(j.value("id", std::string()));
}

// Takes fractions and negative hours: 1.5 is 5400 seconds ahead, -2 is 7200 seconds ago.
inline std::string inHours(double hours) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(hours * 3600))
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

// Starts the service with its test routes and the network switched on.
inline bool startNetwork(ServiceSession& s) {
    // Set before start(), so that the service finds the variable in its environment when it comes
    // up.
    qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
    if (!s.start())
        return false;
    s.request("PUT", "/api/network/flag", {{"enabled", true}});
    return true;
}

// A network practitioner with both documents verified, made ACTIVE; suspended when asked.
inline QString doctor(ServiceSession& s, const std::string& name, const std::string& specialty,
                      bool suspend = false) {
    std::string mail = name;
    // Builds the address from the name: "Ann Lee" becomes "ann.lee". The cast to unsigned char
    // matters because tolower() is undefined for negative char values.
    for (char& c : mail)
        c = c == ' ' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const Json p = s.request("POST", "/api/network/practitioners",
                             {{"legalName", name},
                              {"email", mail + "@care.example"},
                              {"phone", "+256 700 100 200"},
                              {"specialty", specialty},
                              {"employmentRelationship", "INDEPENDENT_CONTRACTOR"}});
    const QString id = idOf(p);
    const QString expiry = QDate::currentDate().addDays(200).toString(Qt::ISODate);
    for (const auto& [type, number, exp] :
         {std::tuple<QString, QString, QString>{"PROFESSIONAL_REGISTRATION", "MC-1", ""},
          std::tuple<QString, QString, QString>{"ANNUAL_PRACTISING_LICENCE", "APL-1", expiry}}) {
        FormFields fields = {{"credentialType", type}, {"credentialNumber", number}};
        // The registration row has an empty expiry, so its form leaves the field out instead of
        // sending it blank.
        if (!exp.isEmpty())
            fields.append({"expiryDate", exp});
        const MultipartBody body =
            NetKit::multipartBody(fields, PickedDoc{"scan.pdf", QByteArray("%PDF-1.4\n%care\n")});
        const Json c = blockOn(s.api(s.adminToken)
                                   ->sendRaw("/api/network/practitioners/" + id + "/credentials",
                                             body.bytes, QString::fromLatin1(body.contentType())));
        s.request("POST", "/api/network/credentials/" + idOf(c) + "/verify",
                  {{"notes", "Checked"}});
    }
    // Comes after both credentials are verified, and in this order, since each action starts from
    // the state the one before it reached.
    for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
        s.request("POST", "/api/network/practitioners/" + id + "/transition", {{"action", a}});
    if (suspend)
        s.request("POST", "/api/network/practitioners/" + id + "/transition",
                  {{"action", "SUSPEND"}, {"notes", "On leave"}});
    return id;
}

// A care record as the test route makes it.
inline Json record(ServiceSession& s, Json body) {
    return s.request("POST", "/api/test/partners/care/records", body);
}

inline QString patient(ServiceSession& s, const std::string& first, const std::string& last) {
    return idOf(s.request("POST", "/api/patients",
                          {{"firstName", first}, {"lastName", last}, {"dob", "1990-01-02"}}));
}

inline void goOffline(ServiceSession& s) {
    QFile setting(s.serviceDataDir() + "/central.json");
    if (setting.open(QIODevice::WriteOnly | QIODevice::Truncate))
        setting.write("{\"offline\": true}");
}

} // namespace care_test
