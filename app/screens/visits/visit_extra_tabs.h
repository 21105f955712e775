#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// The optional tabs of the visit workspace. Each lives as long as the workspace, so what is
// typed in it survives the workspace's rebuilds.

// Refers the visit's patient to physiotherapy; lists nothing itself.
class VisitPhysioTab : public QWidget, public WebKit {
    Q_OBJECT
public:
    VisitPhysioTab(DesktopApi& api, QString visitId, QString patientId, QString siteId,
                   QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const QString visitId, patientId, siteId;
    QCoro::Task<> _refer();
};

// The forms that apply to visits at the site, one filled in and submitted for the visit, and
// the responses already given.
class VisitCustomFormsTab : public QWidget, public WebKit {
    Q_OBJECT
public:
    VisitCustomFormsTab(DesktopApi& api, QString visitId, QString siteId,
                        QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const QString visitId, siteId;
    JsonList forms, responses;
    std::optional<Json> openForm;
    Json answers = Json::object();
    // Picklist items by key; grows for as long as the tab lives.
    QMap<QString, JsonList> picklists;
    bool submitting = false;

    QCoro::Task<> _load();
    QCoro::Task<> _open(Json form);
    QCoro::Task<> _submit();
    QWidget* _field(const Json& field);
    void rebuild();

    // The field records of a form's or response's schema.
    static JsonList fieldsOf(const Json& record);

private:
    QVBoxLayout* _box = nullptr;
};

// The visit's workflow instance: its stages, moves forward with a note, and its history.
class VisitWorkflowTab : public QWidget, public WebKit {
    Q_OBJECT
public:
    VisitWorkflowTab(DesktopApi& api, QString visitId, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const QString visitId;
    std::optional<Json> instance;
    bool loading = true;
    TextController notes;

    QCoro::Task<> _load();
    QCoro::Task<> _move(QString stageId);
    QCoro::Task<> _start();
    void rebuild();
    // The stages after the current one, at most two, in the service's order.
    static JsonList nextStages(const Json& instance);

private:
    QVBoxLayout* _box = nullptr;
};

// The patient's HIV care: enrolment, latest results, regimen and adherence, with the dialogs
// that record them. Enrolment itself is the patient profile's.
class VisitHivTab : public QWidget, public WebKit {
    Q_OBJECT
public:
    VisitHivTab(DesktopApi& api, QString patientId, QString siteId, QString role, QString visitId,
                QString visitType, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const QString patientId, siteId, role, visitId, visitType;
    std::optional<Json> hivStatus;
    bool loading = true;

    QString _eid() const;
    QCoro::Task<> _load();
    QCoro::Task<> _cd4();
    QCoro::Task<> _vl();
    QCoro::Task<> _adherence();
    QCoro::Task<> _oi();
    QCoro::Task<> _regimen();
    QCoro::Task<> _status();
    QCoro::Task<> _linkAnc();
    void rebuild();

private:
    // One dialog and its request: the body is built when confirmed; reloads after success.
    QCoro::Task<> _record(QString title, QString confirm, DialogBuilder build,
                          std::function<bool()> enabled, QString method, QString path,
                          std::function<Json()> body, QString okText);
    QVBoxLayout* _box = nullptr;
};
