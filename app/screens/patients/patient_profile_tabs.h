#pragma once

#include "json.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// The patient profile under the patients screen's panel: header with banners, coverage and
// figures, and the tabs whose data is fetched the first time each is shown.
class PatientProfileTabs : public QWidget, public WebKit {
    Q_OBJECT
public:
    PatientProfileTabs(DesktopApi& api, Json patient, QString role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    Json patient;
    const QString role;

    // A new record from the screen (after an edit, a visit, a payment, or the same patient
    // chosen again): the header and the open tab show it and load again; another id also
    // goes back to the first tab.
    void setPatient(Json record);

    int _tab = 0;
    int _visitsShown = 20;
    JsonList _visits, _labs, _invoices, _groupAccounts, _admissions, _adrs, _ledger;
    std::optional<Json> _admission, _coverage, _insuranceSummary, _hivStatus;
    bool _labsLoaded = false, _billingLoaded = false, _admissionsLoaded = false, _adrLoaded = false,
         _hivLoaded = false, _loading = false, _accountsForbidden = false, _booted = false;
    JsonList _emails;
    bool _emailsLoaded = false;
    std::optional<QString> _accountsError, _ledgerError, _ledgerAccountId, _visitsError;
    QString _ledgerFrom, _ledgerTo;
    QString _ledgerType = QStringLiteral("ALL");

    QString _pid() const;
    QCoro::Task<JsonList> _list(QString path);
    QCoro::Task<> _boot();
    QCoro::Task<> _ensure(int index);
    QCoro::Task<> _ledgerLoad(QString accountId);
    // The ledger tab opened on the account's statement.
    QCoro::Task<> _openLedger(QString accountId);
    QCoro::Task<> _printLabs();
    QCoro::Task<> _enrolHiv();
    QCoro::Task<> _hivSummary(QString enrollmentId);
    QCoro::Task<> _payFromAccount(Json invoice);
    // The total typed in the payment dialog's amount fields: unreadable or empty counts 0;
    // negative tells whether any field holds a negative amount.
    QCoro::Task<> _openVisit(QString visitId);

    QStringList _labels() const;
    static QString _esc(const Json& value);
    static QString _st(const QString& status) { return statusWord(status); }
    // An HIV entry point: the programmes' own acronyms, else the code's words.
    static QString _entryPoint(const QString& code);
    // The printable lab results and HIV card.
    QString _labHtml(const JsonList& orders) const;
    static QString _hivHtml(const Json& enrollment);
    static QString _cd4Band(const Json& count);
    // Ledger rows that pass the filters.
    JsonList _filteredLedger() const;

    // Everything, header included.
    void rebuild();

private:
    // The tab strip and the open tab only.
    void _redraw();
    // Bumped when the record changes, so loads for the record as it was are dropped.
    quint64 _generation = 0;
    static bool _current(const QPointer<PatientProfileTabs>& self, quint64 generation);
    QVBoxLayout* _headBox = nullptr;
    QVBoxLayout* _tabsBox = nullptr;
    QVBoxLayout* _bodyBox = nullptr;
    QWidget* _header();
    QWidget* _insuranceCard();
    QWidget* _coverageBlock();
    QWidget* _banner(const QColor& bg, const QColor& border, const QColor& fg, QWidget* content,
                     const QString& name);
    static QWidget* _kv(const QString& label, const QString& value);
    QWidget* _body(int index);
    QWidget* _visitsTab();
    QVBoxLayout* _tabColumn(QWidget*& w, const QString& name, bool loaded,
                            const QString& loadingText);
    QWidget* _labTab();
    QWidget* _billingTab();
    QWidget* _accountsTab();
    QWidget* _ledgerBlock();
    QWidget* _admissionsTab();
    QWidget* _adrTab();
    QWidget* _hivTab();
    QWidget* _emailsTab();
    QVBoxLayout* _root = nullptr;
};
