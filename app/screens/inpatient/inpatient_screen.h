// The inpatient page: the site's ward occupancy, current and past admissions, and the wards
// with their beds. One state object; every tab reads the same members.
#pragma once

#include "kit/common.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

#include <optional>

class QVBoxLayout;
class ListView;
class QLabel;

namespace inpatient {
// Bed codes of a bulk creation: the trimmed prefix followed by start, start + 1, ...; a start
// that is not a whole number above 0 counts from 1.
QStringList bedCodes(const QString& prefix, const QString& startText, int count);
// "Will create 8 beds: A1, A2, A3, A4, A5, A6 … A8"; empty when count is below 1.
QString bedPreview(const QString& prefix, const QString& startText, int count);
// The typed number of beds, 0 when not a whole number, held to 0..50.
int bedCount(const QString& text);
// Occupied of total as a whole percentage, half away from zero, 0..100; 0 without beds.
int occupancyPercent(long long occupied, long long total);
// Whole amount with "," between groups of three digits.
QString thousands(double amount);
// Length of a stay in days, at least 1: to the discharge when discharged, else to now.
long long stayDays(const Json& admission, const QDateTime& now);
// Stay of a discharged admission, admission to discharge day, 1 to 100,000; none without
// both dates.
std::optional<long long> pastStay(const Json& admission);
// The typed total of a ward: a whole number ≥ 0, else none.
std::optional<int> wardTotal(const QString& text);
// The beds a reduction by count may remove: neither occupied nor held, in the given order.
JsonList removableBeds(const JsonList& beds, int count);
bool keepsWards(const std::optional<QString>& role);
// Who changes a stay (admit, discharge, transfer, holds, notes, doses, charges): the clinical
// roles; the others of the inpatient section only read. Doctor notes: prescribers and admins.
bool keepsStays(const std::optional<QString>& role);
bool writesDoctorNotes(const std::optional<QString>& role);

// Doses a day of a frequency text: the pick list's counts, "2 x 3", "3 times", od/bd/tds/tid/qid
// as words; 1 otherwise.
double freqPerDay(const QString& frequency);
// Days of a duration text ("5 days", "2 weeks", "1 month"); 0 without a number.
int durDays(const QString& duration);
// The quantity a prescription proposes, 1 to 1,000,000: doses over the stay, or with the unit
// "ml" the millilitres (or bottles of bottleMl) of the whole course.
long long autoQty(const QString& dose, const QString& unit, const QString& frequency,
                  const QString& duration, double bottleMl);
// Catalogue rows whose name holds the trimmed search text, in any case; 50 at most; none for
// a blank search.
JsonList pickerMatches(const JsonList& rows, const QString& search);
// An imported item's notes split at every colon ("…:TYPE:ROUND").
QStringList noteParts(const Json& item);
// The local calendar day "YYYY-MM-DD" of a time, empty when it is no date.
QString localDay(const Json& value);
// A whole number from a value: 12.5 gives 13, none or letters 0.
long long wholeOf(const Json& value);
// The four filters of the stay's history; the texts as typed.
struct HistoryFilter {
    QString round, from, to, legacy;
    bool any() const;
    bool datesOrLegacy() const;
};
bool historyItemPasses(const Json& item, const HistoryFilter& filter);
bool bookingPasses(const Json& booking, const HistoryFilter& filter);
} // namespace inpatient

class InpatientScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    InpatientScreen(DesktopApi& api, std::optional<QString> role,
                    std::optional<QString> siteId = std::nullopt, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }
    // Inside a page that draws the header: the buttons on a row of their own, no margin.
    void setEmbedded();

    DesktopApi& api;
    std::optional<QString> role;
    QString _siteId;
    std::optional<QString> _givenSite;
    QString _tab = QStringLiteral("dashboard");
    JsonList _wards;
    JsonList _admissions;
    JsonList _past;
    JsonList _beds;
    Json _dash = Json::object();
    std::optional<Json> _selectedWard;
    std::optional<QString> _error;
    bool _loading = true;
    // Refresh is running: its button is disabled, so one reload runs at a time.
    bool _refreshing = false;
    // The dashboard's figures are hidden while its request runs; past admissions are asked the
    // first time their tab opens, then by their own Search and Clear.
    bool _dashLoading = false, _pastLoading = false, _pastLoaded = false;
    TextController _pastSearch;
    TextController _pastFrom;
    TextController _pastTo;
    // Fields of the ward dialog, made once and reset when it opens.
    TextController _wardName, _wardLocation, _wardRate, _bedNumber, _bedPrefix, _bedStart;
    QString _wardType = QStringLiteral("GENERAL");
    // Each beds reply is applied only to the ward it was asked for.
    quint64 _bedsTicket = 0;
    // The admit dialog's working state, made fresh when it opens.
    TextController _admSearch, _admDiagnosis, _admRate;
    std::optional<QString> _admPatient, _admWard, _admBed;
    JsonList _admFound, _admBeds;
    quint64 _admSearchTicket = 0, _admBedsTicket = 0;
    std::function<void()> _admRebuild;
    QCoro::Task<> _admFind();
    QCoro::Task<> _admLoadBeds(QString wardId);
    // The chosen patient's open visit, linked to the admission.
    std::optional<Json> _admVisit;
    quint64 _admVisitTicket = 0;
    QCoro::Task<> _admFindVisit(QString patientId);

    QCoro::Task<> load();
    QCoro::Task<> _refresh();
    QCoro::Task<> _loadWards();
    QCoro::Task<> _loadAdms();
    QCoro::Task<> _loadDash();
    QCoro::Task<> _loadPast();
    QCoro::Task<> _pickPast(bool from);
    void _tabTo(const QString& id);
    QCoro::Task<> _loadBeds(QString wardId);
    QCoro::Task<> _newWard();
    QCoro::Task<> _admit();
    // The admission page replaces the tabs while an admission is open.
    std::optional<Json> _open;
    TextController _disSummary, _disInstructions, _trNotes;
    std::optional<QString> _trWard, _trBed;
    JsonList _trBeds;
    quint64 _trTicket = 0;
    QCoro::Task<> _discharge();
    QCoro::Task<> _transfer();
    QCoro::Task<> _deleteBed(Json bed);
    QCoro::Task<> _editWard(Json ward);
    QCoro::Task<> _editBed(Json bed);
    QCoro::Task<> _deleteWard(Json ward);
    QString _bedStatus;
    void rebuild();

    // The admission page's sub-tabs and their records; every load is tied to the admission
    // (or visit) it was asked for.
    QString _detailTab = QStringLiteral("notes");
    JsonList _doctorNotes, _nursingNotes, _fluids, _plans, _administrations, _preauths;
    JsonList _historyItems, _historyTheatre;
    std::optional<QString> _legacyNo;
    bool _historyLoading = false;
    QString _fluidDate;
    TextController _preInsurer, _preNotes;
    std::map<QString, std::unique_ptr<TextController>> _preCtl;
    TextController _histRound, _histFrom, _histTo, _histLegacy;
    void _openAdmission(const Json& admission);
    void _pressTab(const QString& id);
    QCoro::Task<> _loadDoctorNotes(std::optional<QString> visitId);
    QCoro::Task<> _loadNotes(QString admissionId);
    QCoro::Task<> _loadFluid(QString admissionId);
    QCoro::Task<> _loadPlans(QString admissionId);
    QCoro::Task<> _loadMar(QString admissionId);
    QCoro::Task<> _loadPre(QString admissionId);
    QCoro::Task<> _loadHistory(QString admissionId);
    QCoro::Task<> _addDoctorNote();
    QCoro::Task<> _addNursingNote();
    QCoro::Task<> _newFluid();
    QCoro::Task<> _pickFluidDate();
    QCoro::Task<> _newPlan();
    QCoro::Task<> _planStatus(Json plan, QString status);
    QCoro::Task<> _scheduleMed();
    QCoro::Task<> _medStatus(Json entry, QString status);
    QCoro::Task<> _preAct(QString admissionId, QString method, QString path, Json body,
                          QString okText);
    // The typed insurer and notes as a request, the form emptied once it is recorded.
    QCoro::Task<> _requestPreAuth(QString admissionId, QString path);
    // Orders and prescriptions of the admission's visit, the site's catalogues and stock.
    JsonList _labOrders, _radOrders, _prescriptions, _labCatalog, _radCatalog;
    QMap<QString, double> _stock;
    bool _pharmacyUrgent = false, _urgentBusy = false;
    quint64 _drugTicket = 0;
    QCoro::Task<> _loadVisitList(QString kind, QString visitId);
    QCoro::Task<> _loadStock();
    QCoro::Task<> _loadLabCat();
    QCoro::Task<> _loadRadCat();
    QCoro::Task<> _loadUrgent(Json admission);
    QCoro::Task<> _toggleUrgent(Json admission);
    QCoro::Task<> _prescribe();
    QCoro::Task<> _reportAdr(Json item);
    QCoro::Task<> _newLabOrder();
    QCoro::Task<> _newRadOrder();
    // The drug catalogue's rows for a typed name; none when a later search was started.
    QCoro::Task<std::optional<JsonList>> _searchDrugs(QString text);
    // _searchDrugs' rows handed to shown; nothing when a later search was started.
    QCoro::Task<> _suggestDrugs(QString text, std::function<void(JsonList)> shown);
    // The stay's bill and the charges waiting for an invoice.
    JsonList _charges, _consumables, _procedures, _extraCharges;
    std::optional<Json> _bill;
    bool _billLoading = false;
    QCoro::Task<> _loadCharges(QString admissionId);
    QCoro::Task<> _loadBill(QString admissionId);
    QCoro::Task<> _loadChargeCats();
    QCoro::Task<> _addChargeDialog(QString chargeType);
    QCoro::Task<> _removeCharge(Json charge);
    QCoro::Task<> _finalizeInvoice();
    // Incoming transfers: referrals waiting for a bed, holds, the beds that can be held.
    Json _transfers = Json::object();
    Options _trBedOptions;
    QMap<QString, QString> _trBedFor;
    std::map<QString, std::unique_ptr<TextController>> _trHours;
    std::optional<QString> _trArrival;
    TextController _trSearch;
    JsonList _trResults;
    QCoro::Task<> _loadTransfers();
    QCoro::Task<bool> _trAct(QString path, Json body, QString okText);
    // The held bed's patient arrives: admitted, the arrival form closed.
    QCoro::Task<> _trArrive(QString hold, Json patient);
    QCoro::Task<> _trFind(QString text);
    QCoro::Task<> _trRelease(Json hold);
    QCoro::Task<> _newBeds();

private:
    QCoro::Task<> _fetch(QString path, std::function<void(const Json&)> apply, bool quiet = false);
    bool _admin() const { return inpatient::keepsWards(role); }
    bool _cares() const { return inpatient::keepsStays(role); }
    QWidget* _dashboard();
    QWidget* _currentTab();
    QWidget* _pastTab();
    bool _pastFiltered() const;
    QWidget* _occupancyCard(const Json& ward);
    QWidget* _wardsTab();
    QWidget* _admissionPage(const Json& a);
    // Loads of the open admission: the reply lands only while that admission is still open.
    QCoro::Task<bool> _subLoad(QString admissionId, QString path,
                               std::function<void(const Json&)> apply);
    bool _isOpen(const QString& admissionId) const;
    QWidget* _subCard(const Json& a);
    QWidget* _doctorNotesCard(const Json& a);
    QWidget* _nursingCard();
    QWidget* _fluidCard(bool admitted);
    QWidget* _plansCard(bool admitted);
    QWidget* _marCard(bool admitted);
    // The chosen dose of the medication record (its id) and the strip of its actions.
    QString _marChosen;
    QPointer<QWidget> _marActionsHost;
    void _fillMarActions();
    QWidget* _preCard(const Json& a);
    QWidget* _historyCard(const Json& a);
    QWidget* _historyTables();
    QWidget* _labCard(const Json& a);
    QWidget* _radCard(const Json& a);
    QWidget* _rxCard(const Json& a);
    QWidget* _chargesCard(const Json& a, bool admitted);
    QWidget* _transfersTab();
    QPointer<QWidget> _historyHost;
    // The history's painted list and its count, refilled in place while the round is typed.
    QPointer<ListView> _historyList;
    QPointer<QLabel> _historyCount;
    bool _refreshHistoryRows();
    QWidget* _wardCard(const Json& ward);
    QWidget* _stat(const QString& value, const QString& label, const QColor& color);
    QVBoxLayout* _body = nullptr;
    bool _embedded = false;
};
