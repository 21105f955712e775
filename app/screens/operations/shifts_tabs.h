// The shift screens that the grouped "shifts" page hosts as its tabs.
#pragma once

#include <QWidget>

class DesktopApi;

// tab: 0 rosters, 1 alerts, 2 coverage, 3 attendance report; any other index shows the rosters.
QWidget* makeShiftsTab(DesktopApi& api, int tab, QWidget* parent = nullptr);
