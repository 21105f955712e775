#include "screens/network/network_command_tab.h"
#include "screens/network/network_ui.h"

#include <QLabel>

QWidget* commandSection(CommandCentreTab&, const QString& section, const QString&) {
    static const QStringList known = {QStringLiteral("attention"),     QStringLiteral("exception"),
                                      QStringLiteral("flow"),          QStringLiteral("providers"),
                                      QStringLiteral("practitioners"), QStringLiteral("services"),
                                      QStringLiteral("metrics"),       QStringLiteral("compliance"),
                                      QStringLiteral("finance"),       QStringLiteral("activity")};
    if (!known.contains(section))
        return nullptr;
    QLabel* later = network::grey(
        CommandCentreTab::sectionTitle(section) + QStringLiteral(" is not available yet."), 13);
    later->setObjectName(QStringLiteral("commandPlaceholder"));
    return later;
}
