/*
 * Declares the visitor pass page: its public fields are the state that rebuild() draws, and the
 * coroutine methods change them.
 */
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QDateTime>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 87: the site's visitor passes: issue, complete, print.
class VisitorsScreen : public QWidget {
    Q_OBJECT
public:
    explicit VisitorsScreen(DesktopApi& api, QWidget* parent = nullptr);

    static const QStringList& relationships();
    static const QStringList& purposes();

    DesktopApi& api;
    JsonList passes;
    // Empty until _load has found a site, then reused.
    std::optional<QString> siteId;
    std::optional<QString> message;
    bool loading = false;

    QCoro::Task<> _load();
    QCoro::Task<> _issue();
    QCoro::Task<> _complete(QString id);
    void _print(const Json& pass);
    // The default time is taken afresh at each call; passing one fixes the moment of comparison.
    static bool _expired(const Json& pass, const QDateTime& now = QDateTime::currentDateTime());
    static bool _activeNow(const Json& pass);
    static QString _dt(const Json& value);
    static QString _pname(const Json& pass, const QString& fallback);
    static QString _issuer(const Json& pass);
    // The printed pass: every value escaped.
    static QString passHtml(const Json& pass);
    void rebuild();

private:
    QCoro::Task<bool> _try(Action action);
    // Emptied and refilled by rebuild().
    QVBoxLayout* _body = nullptr;
};
