#pragma once

#include "screens/pharmacy/pharmacy_pane.h"

#include <QDate>

#include <optional>

// The first ten characters of a date's ISO text: its day.
QString _isoDay(const QDate& day);

// The consumption report and the dispensing summary of the site.
class PharmacyReports : public PharmacyPane {
    Q_OBJECT
public:
    explicit PharmacyReports(DesktopApi& api, QWidget* parent = nullptr);
    std::optional<QString> _error;
    int _tab = 0;
    QString _period = QStringLiteral("month");
    QString _category = QStringLiteral("ALL");
    TextController _search;
    QString _from, _to, _customFrom, _customTo;
    std::optional<Json> _consumptionReport, _dispensingReport;
    bool _loading = false;

    QCoro::Task<> _load();
    void rebuild() override;
    JsonList _filtered() const;
    Rows exportRows() const;

private:
    QWidget* _inventory();
    QWidget* _dispensing();
    QVBoxLayout* _rowsBox = nullptr;
    void _drawRows();
};

// Pending self-requests to review and hand to the cashier.
class PharmacyVerify : public PharmacyPane {
    Q_OBJECT
public:
    explicit PharmacyVerify(DesktopApi& api, QWidget* parent = nullptr);
    std::optional<QString> _error;
    JsonList _queue;
    bool _loading = false;
    // Sends the request through the kit's run and loads the list again once it was taken.
    QCoro::Task<> _send(QString method, QString path, QString done);
    QCoro::Task<> _load();
    void rebuild() override;
    static QString _part(const Json& line, const QString& label);

private:
    QWidget* _card(const Json& request, int index);
};
