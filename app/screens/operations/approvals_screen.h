#pragma once

#include "json.h"
#include "kit/common.h"
#include "screens/operations/approvals_filter.h"

#include <QHash>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QLabel;
class QPushButton;
class QVBoxLayout;

// Page 90: the working site's approval requests by status, narrowed by day and search text;
// a pending one approved or rejected with notes of its own.
class ApprovalsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ApprovalsScreen(DesktopApi& api, QWidget* parent = nullptr);

    DesktopApi& api;
    JsonList requests;
    bool loading = true;
    QString status = QStringLiteral("PENDING");
    QString from, to;
    TextController search;
    std::optional<QString> siteId;
    std::optional<QString> message;
    // Each card's notes, by the request's id: typing in one never touches another.
    QHash<QString, TextController*> notes;
    // Cards shown at once; more on request, so a long inbox stays quick to filter.
    int shown = kPage;
    static constexpr int kPage = 24;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _decide(QString id, QString action);
    QCoro::Task<> _date(bool isFrom);
    JsonList _filtered() const;
    void rebuild();
    // The count, the cards and "Clear" again, after a change of the search text.
    void refreshList();
    TextController& notesOf(const QString& id);

private:
    QWidget* _card(const Json& request, int index);
    QVBoxLayout* _body = nullptr;
    QVBoxLayout* _list = nullptr;
    QLabel* _count = nullptr;
    QPushButton* _clear = nullptr;
    int _loads = 0;
    QStringList _searchTexts; // of requests, made again by rebuild()
};
