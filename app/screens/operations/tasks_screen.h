// Page 89: the tasks of the working site (by default the user's own or their role's),
// filtered by status and priority, with the selected task's details, comments, Start and
// Mark Done.
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QHBoxLayout;
class QPushButton;

namespace tasks {
// "05 Mar 2026, 09:07" in local time; empty for null or a value that is no date-time.
QString dateText(const Json& value);
// The status in words: "IN_PROGRESS" "In Progress", "TODO" "To Do", as the filter names them.
QString statusText(const QString& status);
// Start is offered unless the task is under way or done; Mark Done unless it is done.
bool mayStart(const QString& status);
bool mayFinish(const QString& status);
// The list's path for the filters; "ALL" names no filter, values are percent-encoded.
QString listPath(bool assignedToMe, const std::optional<QString>& siteId, const QString& status,
                 const QString& priority);
} // namespace tasks

class TasksScreen : public QWidget {
    Q_OBJECT
public:
    explicit TasksScreen(DesktopApi& api, QWidget* parent = nullptr);

    DesktopApi& api;
    JsonList taskList;
    JsonList comments;
    bool loading = true;
    bool assignedToMe = true;
    QString statusFilter = QStringLiteral("ALL");
    QString priorityFilter = QStringLiteral("ALL");
    std::optional<Json> selected;
    std::optional<QString> siteId;
    std::optional<QString> message;
    TextController comment;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _loadComments(QString id);
    QCoro::Task<> _post();
    QCoro::Task<> _setStatus(QString id, QString status);
    void _select(const Json& task);
    void rebuild();

private:
    QWidget* _left();
    QWidget* _right();
    QWidget* _card(const Json& task, int index);
    QHBoxLayout* _columns = nullptr;
    class QVBoxLayout* _page = nullptr;
    QPushButton* _postButton = nullptr;
    quint64 _listTicket = 0;
    quint64 _commentTicket = 0;
};
