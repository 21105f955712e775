/*
 * Turns a tab index into a newly built screen: three indexes share one class and differ only in
 * the mode text, which stays fixed once the screen is constructed.
 */
#include "screens/operations/shifts_tabs.h"

#include "screens/operations/shifts_admin_screen.h"
#include "screens/operations/shifts_intelligence_screen.h"

QWidget* makeShiftsTab(DesktopApi& api, int tab, QWidget* parent) {
    switch (tab) {
    case 1:
        return new ShiftsIntelligenceScreen(api, QStringLiteral("alerts"), parent);
    case 2:
        return new ShiftsIntelligenceScreen(api, QStringLiteral("coverage"), parent);
    case 3:
        return new ShiftsIntelligenceScreen(api, QStringLiteral("attendance"), parent);
    default:
        return new ShiftsAdminScreen(api, parent);
    }
}
