#pragma once

#include "json.h"
#include "kit/common.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QComboBox;
class QLabel;
class QVBoxLayout;

// Page 8: the clinic's outgoing mail server; saved on this computer and tested there.
class MailSettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit MailSettingsScreen(DesktopApi& api, QWidget* parent = nullptr);

    DesktopApi& api;
    TextController host, username, password, fromEmail, fromName;
    QString port = QStringLiteral("587");
    bool passwordSet = false;
    std::optional<QString> message;
    // Whether the message reports a success: its colour follows the outcome, not its words.
    bool success = false;

    QCoro::Task<bool> _guard(Action action);
    QCoro::Task<> _load();
    QCoro::Task<> _save();
    QCoro::Task<> _test();
    void rebuild();

private:
    void _show(const QString& text, bool ok);
    QLabel* _note = nullptr;
    QComboBox* _port = nullptr;
    QVBoxLayout* _messageBox = nullptr;
};
