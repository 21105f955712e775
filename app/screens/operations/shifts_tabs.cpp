#include "screens/operations/shifts_tabs.h"

#include "kit/placeholder_screen.h"

QWidget* makeShiftsTab(DesktopApi& /*api*/, int tab, QWidget* parent) {
    switch (tab) {
    case 1:
        return new PlaceholderScreen(QStringLiteral("ShiftsIntelligenceScreen"),
                                     QStringLiteral("Alerts"), parent);
    case 2:
        return new PlaceholderScreen(QStringLiteral("ShiftsIntelligenceScreen"),
                                     QStringLiteral("Coverage"), parent);
    case 3:
        return new PlaceholderScreen(QStringLiteral("ShiftsIntelligenceScreen"),
                                     QStringLiteral("Attendance report"), parent);
    default:
        return new PlaceholderScreen(QStringLiteral("ShiftsAdminScreen"),
                                     QStringLiteral("Shifts & rosters"), parent);
    }
}
