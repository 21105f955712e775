/*
 * Creates the main window object from its arguments; the API and agent are held by reference, so
 * the window does not own them.
 */
#include "screens/home_screen.h"

#include "agent/agent_client.h"
#include "api/desktop_api.h"

HomeScreen::HomeScreen(DesktopApi& api, AgentClient& agent, std::optional<QString> notice,
                       std::function<void()> signOut, QWidget* parent)
    : QWidget(parent), _api(api), _agent(agent), _notice(std::move(notice)),
      _signOut(std::move(signOut)) {
    setObjectName(QStringLiteral("homeScreen"));
}

HomeScreen::~HomeScreen() = default;
