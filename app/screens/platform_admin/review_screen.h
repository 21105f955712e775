// "Review incoming records": the records the central system holds back from desktops, behind
// the short online session (its own unlock form), with filters, a detail view and decisions.
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QColor>
#include <QDate>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>
#include <vector>

class DesktopApi;
class QVBoxLayout;

namespace review {
// The card tint of a status.
QColor color(const std::optional<QString>& status);
// The history's action codes by label.
QString actionLabel(const QString& code);
// The query of the filters (no key for a filter not set).
std::vector<std::pair<QString, QString>> query(const std::optional<QString>& status,
                                               const std::optional<QString>& entity,
                                               std::optional<QDate> from, std::optional<QDate> to);
// The confirmation of a decision: title, text, confirm label and whether it needs a reason.
struct Ask {
    QString title, text, confirm;
    bool needsReason = false;
};
Ask askFor(const QString& action, const QString& kindLabel);
// What the dialog gives for a typed reason: none while a needed one is blank, "-" for blank.
std::optional<QString> reasonResult(const QString& typed, bool needsReason);
} // namespace review

class ReviewScreen : public QWidget {
public:
    explicit ReviewScreen(DesktopApi& api, QWidget* parent = nullptr);

    DesktopApi& api;
    bool unlocked = false;
    bool busy = false;
    std::optional<QString> message, mfaTicket;
    TextController password, code;
    JsonList records;
    std::optional<Json> openRecord;
    std::optional<QString> statusFilter, typeFilter;
    std::optional<QDate> fromDate, toDate;

    QCoro::Task<> _run(Action action);
    QCoro::Task<> _state();
    QCoro::Task<> _load();
    // The list request alone, for a run already under way.
    QCoro::Task<> _fetch();
    QCoro::Task<> _unlock();
    QCoro::Task<> _open(QString id);
    QCoro::Task<> _act(QString action);
    // The confirmation dialog: the reason ("-" when none was typed), or none when cancelled.
    QCoro::Task<std::optional<QString>> _ask(QString title, QString text, QString confirm,
                                             bool needsReason);
    QCoro::Task<> _pickDates();
    QCoro::Task<> _closeReview();
    void rebuild();

private:
    QWidget* _lock();
    QWidget* _filters();
    QWidget* _list();
    QWidget* _detailView();
    QVBoxLayout* _region = nullptr;
    int _loads = 0; // a reply of an older load is dropped
};
