// "My Agreements": the documents the central system assigned to the user, read and accepted
// behind the online session gate, with the accepted copy and its evidence, printable as a
// self-printing page saved in Downloads.
#pragma once

#include "json.h"
#include "screens/account/online_gate.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace agreements {

// The assignment's stage: its badge text and whether it is done (green) or waiting (amber).
struct Stage {
    QString text;
    bool done = false;
};
Stage stageOf(const Json& assignment);
// The list of a reply: the first of data, items and rows that is present, else the first
// value that is a list; its object elements.
QList<Json> listOf(const Json& reply);
// How a document is completed; ACCEPTANCE when the key is missing.
QString routeOf(const Json& assignment);
// "accepted-<code>-v<label>.html" with the code's runs of other characters as "-", lower case.
QString fileNameOf(const Json& code, const Json& versionLabel);
// The acceptance instant in RFC 1123 form (UTC), or the value's text when it is no date-time.
QString acceptedText(const Json& acceptedAt);
// The printable accepted copy.
QString printHtml(const Json& copy);

} // namespace agreements

class AgreementsBody : public QWidget {
public:
    AgreementsBody(DesktopApi& api, OnlineGate::Lock lock, QWidget* parent = nullptr);

    DesktopApi& api;
    OnlineGate::Lock lockGate;
    std::optional<QList<Json>> assignments;
    std::optional<QString> message;
    std::optional<QString> readingId, copyId;
    std::optional<Json> reading, copy;
    bool confirmed = false;
    bool busy = false;

    QCoro::Task<> _load();
    QCoro::Task<> _open(QString id);
    QCoro::Task<> _accept(QString id);
    QCoro::Task<> _copy(QString id);
    void _print(const Json& copy);
    void rebuild();

private:
    QWidget* _row(const Json& assignment);
    QWidget* _sections(const Json& sections);
    QVBoxLayout* _column = nullptr;
    // Only the latest reply of each kind is shown.
    int _loads = 0, _opens = 0, _copies = 0;
};

class MyAgreementsScreen : public QWidget {
public:
    explicit MyAgreementsScreen(DesktopApi& api, QWidget* parent = nullptr);
    OnlineGate* gate = nullptr;
};
