#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QDateTime>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 77: patients' home-visit requests, each accepted, declined, moved or cancelled by
// staff, and the hospital's terms for taking them.
class HomeVisitsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit HomeVisitsScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList _rows;
    QString _filter;
    std::optional<QString> _error;
    bool _loading = false;
    quint64 _ticket = 0; // only the latest load's reply is kept
    std::optional<Json> _settingsReply;

    QCoro::Task<Json> _call(QString path, QString method = QStringLiteral("GET"),
                            std::optional<Json> body = std::nullopt);
    QCoro::Task<> _load();
    QCoro::Task<> _open(QString id);
    QCoro::Task<> _settings();

    static QString statusLabel(const QString& status);
    // "Mar 5, 2025, 9:05 AM" in local time; the text itself when it is no date-time.
    static QString _fmt(const Json& value);
    // "Mar 5, 2025" of the date as written.
    static QString _fmtDate(const Json& value);
    // "UGX 150,000 (your own price)" or the sentence for no price.
    static QString feeText(const Json& fee);
    // The instant in UTC with milliseconds and Z.
    static QString utcIso(const QDateTime& local);
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
    QVBoxLayout* _head = nullptr; // the page header, above the card
};
