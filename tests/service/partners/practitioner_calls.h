// What the practitioner suites share: a request's outcome (the reply, or the refusal's status,
// sentence and code), forms sent as the screens send them, and practitioners with verified
// credentials.
#pragma once

#include "api/api_base.h"
#include "kit/network_kit.h"
#include "service_harness.h"
#include "service_session.h"

#include <string>

namespace practitioner_calls {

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
        o.status = e.status;
        o.message = e.message;
        o.code = e.code.value_or(QString());
    }
    return o;
}

// A multipart POST of the fields and the document, as the screens send it.
inline Outcome form(ServiceSession& s, const QString& path, const FormFields& fields,
                    const std::optional<PickedDoc>& doc, const QString& token = {}) {
    const MultipartBody body = NetKit::multipartBody(fields, doc);
    auto api = s.api(token.isEmpty() ? s.adminToken : token);
    Outcome o;
    try {
        o.body = blockOn(api->sendRaw(path, body.bytes, QString::fromLatin1(body.contentType())));
    } catch (const ApiException& e) {
        o.status = e.status;
        o.message = e.message;
        o.code = e.code.value_or(QString());
    }
    return o;
}

inline QByteArray pdf(const QByteArray& tag = "x") {
    return QByteArray("%PDF-1.4\n") + tag + QByteArray(40, 'x');
}

inline QString practitioner(ServiceSession& s, const std::string& name, const std::string& email,
                            const std::string& specialty = "Cardiology") {
    const Outcome o = call(s, "POST", "/api/network/practitioners",
                           {{"legalName", name}, {"email", email}, {"specialty", specialty}});
    return QString::fromStdString(o.body.value("id", ""));
}

// An uploaded credential (no expiry when empty), verified unless pending; its id.
inline QString credential(ServiceSession& s, const QString& who, const char* type,
                          const std::string& expiry, bool verify = true) {
    FormFields f = {{"credentialType", type}};
    if (!expiry.empty())
        f.append({"expiryDate", QString::fromStdString(expiry)});
    const Outcome up = form(s, "/api/network/practitioners/" + who + "/credentials", f,
                            PickedDoc{"scan.pdf", pdf()});
    const QString id = QString::fromStdString(up.body.value("id", ""));
    if (verify)
        call(s, "POST", "/api/network/credentials/" + id + "/verify", Json::object());
    return id;
}

} // namespace practitioner_calls
