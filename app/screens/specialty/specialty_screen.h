#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QDateTime>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QHBoxLayout;
class QVBoxLayout;

// Page 86: the hospital's clinical services for one patient at a time, each switched on in
// the name of an approving reviewer, with one tab per service the user may read.
class SpecialtyScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    SpecialtyScreen(DesktopApi& api, QString role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    QString role;
    std::optional<Json> serviceStatus;
    bool statusFailed = false, busy = false;
    std::optional<QString> message;
    bool messageIsError = false;
    int tabIndex = 0;
    TextController searchField;
    JsonList results;
    std::optional<QString> siteId;
    std::optional<Json> patient;
    // The home-care tab's form, kept while the page redraws after each action.
    std::optional<QDateTime> homeWhen;
    TextController homeAddress, homeReason;

    QCoro::Task<> _loadStatus();
    QCoro::Task<> _loadSite();
    bool _on(const QString& key) const;
    bool _perm(const QString& key, const QString& right) const;
    QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt);
    // The action's result, or none after a failure (shown as "Not saved: ...").
    QCoro::Task<std::optional<Json>> _run(std::function<QCoro::Task<Json>()> action,
                                          QString okText = {});
    QCoro::Task<> _toggle(QString key);
    QCoro::Task<std::optional<QString>> _ask(QString title);
    QCoro::Task<> _search();
    // "3/7/2025, 9:05 AM" in local time; empty when the value is no date-time.
    static QString _loc(const Json& value);
    void rebuild();

private:
    // Kept across redraws while their key stays the same, so that a tab keeps what it loaded
    // and what was typed into it: the key is the service and the patient.
    QWidget* _kept(QPointer<QWidget>& widget, QString& key, const QString& wanted,
                   const std::function<QWidget*()>& make);
    QVBoxLayout* _root = nullptr;
    QPointer<QWidget> _tab, _consent, _queue;
    QString _tabKey, _consentKey, _queueKey;
};

// The home-care tab: the hospital's home visits and their moves.
class HomeCareTab : public QWidget {
    Q_OBJECT
public:
    explicit HomeCareTab(SpecialtyScreen& screen, QWidget* parent = nullptr);
    JsonList visits;
    QString chosenId; // the visit whose actions show under the list
    QCoro::Task<> _load();
    QCoro::Task<> _act(QString id, QString action, Json extra);
    QCoro::Task<> _pick();
    QCoro::Task<> _schedule();
    // The two actions that ask first: findings and plan, or the reason.
    QCoro::Task<> _complete(QString id);
    QCoro::Task<> _cancel(QString id);
    void rebuild();

private:
    QPointer<SpecialtyScreen> _screen;
    QVBoxLayout* _root = nullptr;
};

// The patient's consent to e-mail reminders, above the tabs.
class ConsentRow : public QWidget {
    Q_OBJECT
public:
    ConsentRow(SpecialtyScreen& screen, QString patientId, QWidget* parent = nullptr);
    std::optional<Json> consent;
    QCoro::Task<> _load();
    QCoro::Task<> _set(bool granted);
    void rebuild();

private:
    QPointer<SpecialtyScreen> _screen;
    QString _patientId;
    QHBoxLayout* _root = nullptr;
};
