// The inpatient page: the site's ward occupancy, current and past admissions, and the wards
// with their beds. One state object; every tab reads the same members.
#pragma once

#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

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
// The typed total of a ward: a whole number ≥ 0, else none.
std::optional<int> wardTotal(const QString& text);
// The beds a reduction by count may remove: neither occupied nor held, in the given order.
JsonList removableBeds(const JsonList& beds, int count);
bool keepsWards(const std::optional<QString>& role);
} // namespace inpatient

class InpatientScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    InpatientScreen(DesktopApi& api, std::optional<QString> role,
                    std::optional<QString> siteId = std::nullopt, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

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

    QCoro::Task<> load();
    QCoro::Task<> _loadWards();
    QCoro::Task<> _loadAdms();
    QCoro::Task<> _loadDash();
    QCoro::Task<> _loadPast();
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

private:
    QCoro::Task<> _fetch(QString path, std::function<void(const Json&)> apply, bool quiet = false);
    bool _admin() const { return inpatient::keepsWards(role); }
    QWidget* _dashboard();
    QWidget* _currentTab();
    QWidget* _pastTab();
    QWidget* _wardsTab();
    QWidget* _admissionPage(const Json& a);
    QWidget* _wardCard(const Json& ward);
    QWidget* _stat(const QString& value, const QString& label, const QColor& color);
    QVBoxLayout* _body = nullptr;
};
