#pragma once

#include "json.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class AgentClient;
class DesktopApi;

// The main window after sign-in: sidebar, banners, sync status bar and the page area.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    HomeScreen(DesktopApi& api, AgentClient& agent, std::optional<QString> notice,
               std::function<void()> signOut, QWidget* parent = nullptr);
    ~HomeScreen() override;

private:
    DesktopApi& _api;
    AgentClient& _agent;
    std::optional<QString> _notice;
    std::function<void()> _signOut;
};
