// Staff chat of the signed-in user's site: the site room, department rooms, direct messages,
// and the Calls tab's staff directory and call history.
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QAbstractScrollArea>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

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

// A room's messages painted as bubbles in one scrolling view: a room of hundreds costs no widget
// per message. Each bubble has its delete bin beside it; a click selects a message, and Ctrl+C or
// its context menu copies the plain text.
class ChatRoomView : public QAbstractScrollArea {
public:
    ChatRoomView(QString me, QIcon bin, QWidget* parent = nullptr);
    // The whole room, or the messages from `from` on joining its end.
    void setMessages(const JsonList& list);
    void append(const JsonList& list, qsizetype from);
    qsizetype count() const { return qsizetype(_rows.size()); }
    QString textAt(qsizetype i) const;
    // The sender line over the message, empty when it follows one of the same sender or is mine.
    QString senderAt(qsizetype i) const;
    // Where the message's bubble and its delete bin are in the viewport, after scrolling it
    // into view.
    QRect bubbleRect(qsizetype i);
    QRect deleteRect(qsizetype i);
    qsizetype selected() const { return _selected; }
    std::function<void(const Json&)> onDelete;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Row {
        Json message;
        QString text, head, time;
        bool mine = false;
        int top = 0, height = 0;
        QRect head_, bubble, textBox, bin, when;
    };
    void _place(qsizetype from);
    qsizetype _rowAt(int y) const; // content y
    int _offset() const;
    void _copy(qsizetype i) const;
    QRect _shownRect(qsizetype i, QRect Row::*part);

    QString _me;
    QIcon _bin;
    std::vector<Row> _rows;
    int _contentHeight = 0;
    qsizetype _selected = -1;
};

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
    // A department's room or a conversation: the messages of the chosen record under its key.
    QCoro::Task<> _loadRoom(bool first, std::optional<Json>* chosen, JsonList* room, QString key);
    // A list into the member; a list of the site is asked with the site's id, once while empty.
    QCoro::Task<> _loadList(JsonList* into, QString path, bool ofSite);
    // A room's new list: a sound for a poll that brought someone else's message, then shown.
    void _apply(JsonList& room, JsonList fresh, bool first);
    void _toEnd();
    // The input and send button while a message is on its way.
    void _showSending();
    QWidget* _header();
    QWidget* _tabs();
    QWidget* _chat(const QString& hint);
    QWidget* _departmentTab();
    QWidget* _directTab();
    QWidget* _callsTab();
    QWidget* _back(const QString& title, std::function<void()> onBack);
    QWidget* _search(QString& value, const QString& hint, const QString& name);

    std::function<void()> _onClose;
    QVBoxLayout* _root = nullptr;
    QTimer* _poll = nullptr;
    QPointer<ChatRoomView> _messages; // the shown room, and how many of it are drawn
    qsizetype _shown = -1;
    QIcon _bin; // one icon for every bubble's delete button
    QPointer<QLineEdit> _input;
    QPointer<QToolButton> _sendButton;
    QString _draft;
};
