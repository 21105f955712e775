/*
 * Keeps the state of a patient timeline (search text, results, the selected record, its entries,
 * the sites) beside the coroutines and widget builders declared for it. State and coroutines are
 * public, so code outside the class can read and await them, while the builders, counters and
 * layouts are private.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QPixmap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QLineEdit;
class QVBoxLayout;

// Page 74: one patient's visits, physiotherapy referrals and mortuary records across all
// sites of the clinic.
class TimelineScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit TimelineScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // A reference, so the DesktopApi has to outlive this widget.
    DesktopApi& api;
    std::optional<QString> message;
    TextController searchField;
    JsonList results;
    JsonList entries;
    JsonList sites;
    std::optional<Json> selected;
    bool loading = false;

    // Takes the text by value, because a reference parameter of a coroutine could dangle after the
    // first suspension.
    QCoro::Task<> _search(QString text);
    QCoro::Task<> _loadSites();
    QCoro::Task<> _open(Json row);
    void _clear();
    QString _site(const Json& siteId) const;
    static QString _d(const Json& value);
    static int _age(const Json& dob);
    void rebuild();

private:
    QWidget* _entry(const Json& e);
    QWidget* _card(const QString& title, const QPixmap& icon, const Json& siteId,
                   const Json& status, const QString& subtitle, const QList<QWidget*>& body);
    QWidget* _sec(const QString& title, const QPixmap& icon, const QList<QWidget*>& lines);
    QWidget* _header();
    quint64 _searchSeq = 0, _openSeq = 0;
    QLineEdit* _edit = nullptr;
    QVBoxLayout* _results = nullptr;
    QVBoxLayout* _content = nullptr;
};
