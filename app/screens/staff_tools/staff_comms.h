// Staff chat of the signed-in user's site: the site room, department rooms, direct messages,
// and the Calls tab's staff directory and call history.
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class DesktopApi;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

// The staff chat panel in a dialog of 460 by 620 that a click outside also closes; finishes
// when it is closed.
QCoro::Task<> showStaffComms(QWidget* where, DesktopApi& api);

namespace staff_comms {
// "MEDICAL_DIRECTOR" -> "MEDICAL DIRECTOR"; empty for none.
QString roleLabel(const QString& role);
// The first letters of the name's first two words, upper-cased; "??" when there are none.
QString initials(const QString& name);
// The local hour and minute of a time ("07:05"); empty when it cannot be read.
QString timeOf(const Json& value);
// Whether a poll brought a message to sound for: the room's newest message is one the old
// list did not hold, and someone other than me sent it.
bool soundsNew(const JsonList& before, const JsonList& after, const QString& me);
// Whether a staff member is listed for the search (never me): by name or department.
bool listedStaff(const Json& member, const QString& me, const QString& search);
// Whether a department is listed for the search: by name.
bool listedDepartment(const Json& department, const QString& search);
} // namespace staff_comms

class StaffCommsPanel : public QWidget, public WebKit {
    Q_OBJECT
public:
    StaffCommsPanel(DesktopApi& api, std::function<void()> onClose, QWidget* parent = nullptr);
    ~StaffCommsPanel() override;
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Tests shorten it.
    static inline std::chrono::milliseconds pollInterval{std::chrono::seconds(4)};

    DesktopApi& api;
    QString tab = QStringLiteral("site"); // site, dept, dm, calls
    QString departmentSearch, staffSearch;
    QString callsView = QStringLiteral("directory"); // directory, history
    JsonList siteRoom, departmentRoom, directRoom, departments, staff, history;
    std::optional<Json> department, partner;
    bool loading = false, sending = false;
    std::optional<QString> error;

    const QString me;
    const std::optional<QString> site;

    void select(const QString& key);
    void chooseDepartment(const Json& d);
    void choosePartner(const Json& member);
    void rebuild();
    QCoro::Task<> loadSite(bool first);
    QCoro::Task<> loadDepartment(bool first);
    QCoro::Task<> loadDirect(bool first);
    QCoro::Task<> loadDepartments();
    QCoro::Task<> loadStaff();
    QCoro::Task<> loadHistory();
    QCoro::Task<> refresh();
    QCoro::Task<> send();
    QCoro::Task<> removeMessage(Json message);
    QCoro::Task<> removeCall(Json call);
    QCoro::Task<> callMember(Json member);

private:
    JsonList& _current();
    QCoro::Task<JsonList> _get(QString path);
    // A room's new list: a sound for a poll that brought someone else's message, then shown.
    void _apply(JsonList& room, JsonList fresh, bool first);
    void _toEnd();
    // The input and send button while a message is on its way.
    void _showSending();
    QWidget* _header();
    QWidget* _tabs();
    QWidget* _chat(const QString& hint);
    QWidget* _bubble(const JsonList& list, int index);
    QWidget* _departmentTab();
    QWidget* _directTab();
    QWidget* _callsTab();
    QWidget* _back(const QString& title, std::function<void()> onBack);
    QWidget* _search(QString& value, const QString& hint, const QString& name);

    std::function<void()> _onClose;
    QVBoxLayout* _root = nullptr;
    QTimer* _poll = nullptr;
    QPointer<QScrollArea> _messages;
    QPointer<QVBoxLayout> _bubbles; // the shown room's column, and how many of it are drawn
    qsizetype _shown = -1;
    QIcon _bin; // one icon for every bubble's delete button
    QPointer<QLineEdit> _input;
    QPointer<QToolButton> _sendButton;
    QString _draft;
};
