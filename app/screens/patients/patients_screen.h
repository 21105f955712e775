#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class DesktopApi;
class PatientProfileTabs;
class QHBoxLayout;
class QLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// Page 0: find a patient by text and five filters, see the chosen patient's panel with its
// actions, profile and documents; administrators also see the organisation's figures.
class PatientsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    PatientsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const std::optional<QString> role;

    // State.
    std::optional<QString> _error;
    TextController _query;
    JsonList _patients;
    JsonList _documents;
    JsonList _insurers;
    JsonList _accounts;
    std::optional<Json> _selected;
    qint64 _total = 0;
    bool _totalCapped = false; // the service counted no further than _total
    JsonList _sites;
    JsonList _siteCounts;
    JsonList _trend;
    JsonList _trendSites;
    JsonList _departments;
    QString _siteFilter = QStringLiteral("all");
    QString _genderFilter = QStringLiteral("All");
    QString _insuranceFilter = QStringLiteral("All");
    QString _emailFilter = QStringLiteral("All");
    QString _phoneFilter = QStringLiteral("All");

    bool _admin() const;
    // The query of the search (after "/api/patients?").
    QString _searchQuery() const;
    QCoro::Task<> _search();
    QCoro::Task<> _loadAdmin();
    QCoro::Task<> _loadInsurers();
    QCoro::Task<> _loadAccounts();
    static QString _initials(const Json& patient);
    QString _subtitle() const;
    // "Mar 25" for "2025-03".
    static QString _monthLabel(const QString& month);
    static int _trendValue(const Json& row, const QString& siteCode);

    // Registration and editing.
    QCoro::Task<> _register();
    QCoro::Task<> _edit();
    // The registration body from the form (what is sent).
    struct RegistrationForm;
    // A date of birth picked into the form; a date outside the allowed years is refused with why.
    QCoro::Task<> _pickBirthDate(std::shared_ptr<RegistrationForm> form);
    static Json _registrationBody(const RegistrationForm& form);
    static QString _coPay(const QString& coverage);
    // Why a typed date of birth is refused (one in the future); empty when it may be sent.
    static QString _birthDateProblem(const QString& typed);
    // Before a registration: another patient of the same name and birth date is asked about;
    // the sentence that holds the registration back, empty when it may go on.
    QCoro::Task<QString> _sameNameQuestion(Json body);
    static QString _sameNameText(const Json& body, const JsonList& found);

    // The panel's actions.
    QCoro::Task<> _select(Json patient);
    QCoro::Task<> _newVisit();
    QCoro::Task<> _bill();
    QCoro::Task<> _attach();
    QCoro::Task<> _emailPatient();
    struct EmailTemplate {
        QString key, label, subject, body;
    };
    static const QList<EmailTemplate>& _templates();
    static QString _fill(const QString& text, const QString& name);

    void rebuild();

private:
    void _renderTitle();
    void _renderFilters();
    void _renderList();
    void _renderPanel();
    void _showSelected();
    QWidget* _trendChart();
    QWidget* _filter(const QString& label, const QString& value, const Options& options,
                     std::function<void(QString)> onChanged, const QString& name);

    quint64 _searchSeq = 0;
    QVBoxLayout* _titleBox = nullptr;
    QPointer<QWidget> _registerButton; // kept across the header's redraws
    QVBoxLayout* _messageBox = nullptr;
    QVBoxLayout* _chartBox = nullptr;
    QLayout* _filterRow = nullptr;
    QVBoxLayout* _listBox = nullptr;
    QLineEdit* _searchEdit = nullptr;
    QWidget* _searchBox = nullptr; // the search field and its label, first in the filters' flow
    QWidget* _left = nullptr;
    QWidget* _divider = nullptr;
    QScrollArea* _panelScroll = nullptr;
    QVBoxLayout* _panelHead = nullptr;
    QVBoxLayout* _profileBox = nullptr;
    QVBoxLayout* _documentsBox = nullptr;
    QPointer<PatientProfileTabs> _profile;
};
