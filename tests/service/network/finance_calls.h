// Requests of the network finance suites as one signed-in user: the reply, or the refusal's
// status, sentence and code.
#pragma once

#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

struct Outcome {
    int status = 200;
    QString message, code;
    Json body;
};

inline Outcome financeCall(ServiceSession& s, const QString& method, const QString& path,
                           const Json& body, const QString& token) {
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

// The reply; a refusal is logged so a failing comparison after it says why.
inline Json financeOk(ServiceSession& s, const QString& method, const QString& path,
                      const Json& body, const QString& token) {
    const Outcome o = financeCall(s, method, path, body, token);
    if (o.status >= 300)
        qWarning("%s %s: %d %s", qPrintable(method), qPrintable(path), o.status,
                 qPrintable(o.message));
    return o.body;
}
