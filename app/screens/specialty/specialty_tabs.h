#pragma once

#include "json.h"
#include "kit/common.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLayout;
class QVBoxLayout;
class SpecialtyScreen;

// Empties a layout for a redraw: its widgets are hidden at once and deleted later, so that
// nothing finds or presses a row of the last drawing meanwhile.
void clearForRedraw(QLayout* layout);

// What every clinic's tab shares: the page it sends through, the chosen patient and whether
// the user records in the service. A tab lives while its service and patient stay chosen.
class SpecialtyTab : public QWidget {
    Q_OBJECT
public:
    SpecialtyTab(SpecialtyScreen& screen, Json patient, bool canWrite, QWidget* parent = nullptr);
    QString pid() const;
    virtual void rebuild() = 0;
    virtual QCoro::Task<> _load() = 0;

protected:
    // The reply, or none after any failure.
    QCoro::Task<std::optional<Json>> _get(QString path);
    // Sends through the page's run; true when the service took it.
    QCoro::Task<bool> _send(QString method, QString path, std::optional<Json> body, QString ok);
    // Sends, and loads the tab again once the service took it.
    QCoro::Task<> _sendThenLoad(QString method, QString path, std::optional<Json> body, QString ok);
    // The text typed into a prompt of the page, or none.
    QCoro::Task<std::optional<QString>> _ask(QString title);

    QPointer<SpecialtyScreen> _screen;
    Json _patient;
    bool _canWrite = false;
    QVBoxLayout* _root = nullptr;
};

// Teeth, the treatment plan and completed treatments with their charges.
class DentalTab : public SpecialtyTab {
    Q_OBJECT
public:
    DentalTab(SpecialtyScreen& screen, Json patient, bool canWrite, QWidget* parent = nullptr);
    std::optional<Json> record;
    JsonList visits, catalogue;
    QString chosenFinding = QStringLiteral("CARIES"), chosenVisitId, chosenServiceId;
    TextController toothField, procedureField;
    QCoro::Task<> _load() override;
    QCoro::Task<> _add();
    void rebuild() override;

private:
    QCoro::Task<> _loadVisits();
    QCoro::Task<> _loadCatalogue();
};

// The dental charges that wait for the cashier.
class ChargeQueue : public SpecialtyTab {
    Q_OBJECT
public:
    explicit ChargeQueue(SpecialtyScreen& screen, QWidget* parent = nullptr);
    JsonList charges;
    QCoro::Task<> _load() override;
    void rebuild() override;
};

// Template-driven assessments of one service.
class AssessTab : public SpecialtyTab {
    Q_OBJECT
public:
    AssessTab(SpecialtyScreen& screen, Json patient, bool canWrite, QString specialty,
              QWidget* parent = nullptr);
    QString specialty;
    JsonList templates, patientRecords;
    QString chosenTemplateKey;
    Json values = Json::object();
    // Made on first use and kept for the tab's life, in the order they were made.
    QList<QPair<QString, TextController*>> fieldControllers;
    std::optional<Json> lastResult;
    TextController& _c(const QString& name);
    QCoro::Task<> _loadTemplates();
    QCoro::Task<> _load() override;
    QCoro::Task<> _save();
    QCoro::Task<> _pickDate(QString name);
    void rebuild() override;
};

// A pregnancy, its contacts and the delivery.
class AncTab : public SpecialtyTab {
    Q_OBJECT
public:
    AncTab(SpecialtyScreen& screen, Json patient, bool canWrite, QWidget* parent = nullptr);
    std::optional<Json> record;
    QString lmpDate;
    QCoro::Task<> _load() override;
    // A day from 1 January 2015 to a year ahead, as yyyy-mm-dd; none when cancelled.
    QCoro::Task<std::optional<QString>> _date(QString initial);
    QCoro::Task<> _pickLmp();
    QCoro::Task<> _record(QString contactId);
    QCoro::Task<> _deliver(QString pregnancyId);
    void rebuild() override;
};

// A child's scheduled doses.
class VaccTab : public SpecialtyTab {
    Q_OBJECT
public:
    VaccTab(SpecialtyScreen& screen, Json patient, bool canWrite, QWidget* parent = nullptr);
    std::optional<Json> record;
    QCoro::Task<> _load() override;
    QCoro::Task<> _give(Json dose);
    void rebuild() override;
};
