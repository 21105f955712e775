/*
 * Puts one screen at a time under a strip of tabs. The group text decides the labels, the keys and
 * the screens, and these three must keep the same tab order. A change of tab goes through
 * select(), which closes the old screen, builds the new one with _body() and draws the strip again
 * from selectedTab.
 */
#include "screens/operations/group_tabs.h"

#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "screens/operations/shifts_tabs.h"
#include "screens/operations/sla_metrics_screen.h"
#include "screens/operations/sla_rules_screen.h"

#include <QVBoxLayout>

GroupTabsScreen::GroupTabsScreen(DesktopApi& api, QString group, QWidget* parent)
    : QWidget(parent), api(api), group(std::move(group)) {
    setObjectName(QStringLiteral("GroupTabsScreen"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    auto* strip = new QWidget;
    _tabs = new QVBoxLayout(strip);
    _tabs->setContentsMargins(kPageMargin, kPageMargin / 2, kPageMargin, 0);
    _column->addWidget(strip);
    _strip();
    _hosted = _body(selectedTab);
    _column->addWidget(_hosted, 1);
}

QStringList GroupTabsScreen::labels() const {
    if (_shifts())
        return {QStringLiteral("Shifts & rosters"), QStringLiteral("Alerts"),
                QStringLiteral("Coverage"), QStringLiteral("Attendance report")};
    return {QStringLiteral("Rules"), QStringLiteral("Metrics")};
}

// A number outside the known tabs gets the key of the group's first one: tab 7 gives "sh-admin"
// for shifts and "sla-rules" for the other group.
QString GroupTabsScreen::tabKey(int tab) const {
    if (_shifts()) {
        switch (tab) {
        case 1:
            return QStringLiteral("sh-alerts");
        case 2:
            return QStringLiteral("sh-coverage");
        case 3:
            return QStringLiteral("sh-attendance");
        default:
            return QStringLiteral("sh-admin");
        }
    }
    return tab == 1 ? QStringLiteral("sla-metrics") : QStringLiteral("sla-rules");
}

QWidget* GroupTabsScreen::_body(int tab) {
    QWidget* screen = nullptr;
    if (_shifts())
        screen = makeShiftsTab(api, tab);
    else if (tab == 1)
        screen = new SlaMetricsScreen(api);
    else
        screen = new SlaRulesScreen(api);
    screen->setProperty("tabKey", tabKey(tab));
    return screen;
}

void GroupTabsScreen::_strip() {
    clearLayout(_tabs);
    QPointer<GroupTabsScreen> self(this);
    _tabs->addWidget(webTabs(labels(), selectedTab, [self](int i) {
        if (self)
            self->select(i);
    }));
}

void GroupTabsScreen::select(int tab) {
    if (tab == selectedTab)
        return;
    selectedTab = tab;
    // The guarded pointer reads null if the screen was already destroyed elsewhere; then there is
    // nothing to take out and the new one is simply added.
    if (_hosted) {
        _column->removeWidget(_hosted);
        // Deleted now, not later: the screen's timers and late replies end with it.
        delete _hosted.data();
    }
    _hosted = _body(tab);
    _column->addWidget(_hosted, 1);
    _strip();
}
