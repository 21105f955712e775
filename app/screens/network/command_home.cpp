#include "screens/network/network_command_tab.h"
#include "screens/network/network_ui.h"

#include <QLabel>

QWidget* CommandCentreTab::_home() {
    QLabel* later = network::grey(QStringLiteral("The overview is not available yet."), 13);
    later->setObjectName(QStringLiteral("commandPlaceholder"));
    return later;
}

QWidget* CommandCentreTab::_list(const QString&) {
    QLabel* later = network::grey(QStringLiteral("This list is not available yet."), 13);
    later->setObjectName(QStringLiteral("commandPlaceholder"));
    return later;
}
