#pragma once

#include "json.h"
#include "kit/web_kit.h"
#include "screens/visits/visit_clinical_fields.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QLabel;
class QVBoxLayout;

// One visit worked from registration to close: the header with the status flow, the tabs
// the role and the site allow, and the dialogs of its clinical records.
class VisitWorkspace : public QWidget, public WebKit {
    Q_OBJECT
public:
    VisitWorkspace(DesktopApi& api, QString visitId, QString role, std::function<void()> onClose,
                   QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const QString visitId;
    const QString role;
    std::function<void()> onClose;

    Json visit = Json::object();
    bool loading = true;
    std::optional<QString> error;
    int tab = 0;
    JsonList history, prescriptions, labOrders, radiologyOrders, diagnoses;
    // Typed text lives as long as the workspace.
    QMap<QString, TextController*> vitalControllers, noteControllers;
    Json siteFlags = Json::object();
    bool hasGroupAccount = false;
    bool flagsRequested = false;

    TextController triageNoteController;
    std::optional<QString> editingTriageId;
    QString noteTemplate = QStringLiteral("General");
    int obstetricSection = 0;
    bool editingNote = false;
    TextController diagnosisSearch;
    JsonList diagnosisMatches;
    // The text whose catalogue search answered diagnosisMatches; empty before any.
    QString diagnosisSearched;

    // The nine vital signs of the form: label, unit, key.
    static const QList<QStringList>& vitalSignFields();
    // Stored vital-sign keys to [label, unit].
    static const QMap<QString, QStringList>& vitalLabels();
    // [label, key] of the three blocks of the general note.
    static const QList<QStringList>& generalNoteFields();
    static const QList<QStringList>& examinationFields();
    static const QList<QStringList>& assessmentPlanFields();

    // Body mass index of weight (kg) and height (cm) when both are above zero.
    static std::optional<double> bmi(double weightKg, double heightCm);
    static QString bmiBand(double bmi);
    // Body surface area by Newton's iteration on h × w / 3600.
    static double _sqrt(double v);
    static QString _age(const Json& dob);

    QCoro::Task<> _load();
    QCoro::Task<> _loadExtras();
    QCoro::Task<> _loadFlags();
    QCoro::Task<JsonList> _safe(QString path);
    // _safe's rows handed to then while the workspace exists.
    QCoro::Task<> _safeThen(QString path, std::function<void(JsonList)> then);

    bool _isClinical() const;
    bool _canDelete() const;
    bool _canCorrect() const;
    bool _canWriteNote() const;
    bool _closed() const;
    Json _patient() const;
    QString _patientId() const;
    QStringList _tabLabels() const;

    QCoro::Task<> _setStatus(QString status);
    QCoro::Task<> _deleteVisit();
    QCoro::Task<> _saveTriage();
    QCoro::Task<> _saveNote();
    QCoro::Task<> _addDx(Json entry);
    QCoro::Task<> _removeDx(QString id);
    QCoro::Task<> _prescribe();
    QCoro::Task<> _openPrev(Json record);

    // The billing tab: the visit's invoices as cards, and the money actions of a visit.
    QWidget* _billingTab();
    QWidget* _invoiceCard(const Json& invoice, int index);
    // The invoice the visit's charges go to: the first neither voided nor paid, else a new one.
    QCoro::Task<QString> _invoiceId();
    QCoro::Task<> _createInvoice();
    // {"visitId": the visit}, the body of a visit's new invoice.
    Json _visitBody() const;
    QCoro::Task<> _openInvoice(Json invoice);
    QCoro::Task<> _removeItem(QString itemId);
    QCoro::Task<> _addCharge(QString kind);
    QCoro::Task<> _wardStay(Json invoice);
    QCoro::Task<> _groupCharge(Json invoice);
    QCoro::Task<> _correctBilling();
    QCoro::Task<> _admit();

    // The Lab and Radiology tabs: the visit's orders, new orders and their charges.
    QWidget* _labTab();
    QCoro::Task<> _orderLab();
    QCoro::Task<> _deleteLab(Json order);
    QWidget* _radTab();
    bool _canOrderRad() const;
    QCoro::Task<> _newRadOrder();
    QCoro::Task<> _cancelRad(Json order);
    QCoro::Task<> _radToInvoice(Json order);
    // Whether a catalogue service is a laboratory test.
    static bool isLabService(const Json& service);
    // Whole days of a ward stay begun secondsAgo: 1 under a day, else the hours over 24 up.
    static int stayDays(qint64 secondsAgo);
    // A rate as a decimal number's text: 50000 "50000.0", 1500.5 "1500.5".
    static QString decimalText(double value);

    // A change of the visit: the action under the success text, then the visit reloaded.
    QCoro::Task<> _change(Action action, QString okText);
    // A form whose confirmed action changes the visit: the success text, then the reload.
    QCoro::Task<> _changeForm(QString title, DialogBuilder build, QString okLabel, Action action,
                              DialogOptions options, QString okText);

    void rebuild();

private:
    QWidget* corr(const QString& type, const Json& id, Json fields);
    static Json _cf(const QString& key, const QString& label, const QString& type,
                    const Json& current);
    QWidget* _card(const QString& title, QWidget* body, QWidget* trailing = nullptr,
                   const QString& name = {});
    QWidget* _body(int index);
    QWidget* _header();
    QWidget* _strip();
    QWidget* _summary();
    QWidget* _closedSummary();
    QWidget* _triage();
    QWidget* _vitals(const Json& note);
    QWidget* _historyTab();
    QWidget* _doctor();
    QWidget* _noteCard(const Json& note, int number, bool last);
    QWidget* _field(const QString& label, const Json& value);
    QWidget* _cfField(const visit_fields::ExtraField& field);
    QWidget* _dxTab();
    void _fillMatches();
    QWidget* _rxTab();
    void _updateBmiLine();
    void _searchDx(const QString& text);
    QCoro::Task<> _findDiagnoses(QString text, quint64 ticket);

    QVBoxLayout* _root = nullptr;
    QPointer<QLabel> _bmiLine;
    // The invoice _invoiceId made since the last reload, so that a retry after a refused
    // charge charges it instead of asking for a second one.
    QString _madeInvoiceId;
    // The panels above the tabs keep their state (alerts, typed notes, timer) across rebuilds.
    QPointer<QWidget> _alerts, _documentation, _physio, _forms, _workflow, _hiv;
    QPointer<QWidget> _matchesBox;
    quint64 _dxTicket = 0;
};
