#pragma once

#include <QCoro/QCoroTask>

class DesktopApi;
class QWidget;

// The staff chat panel in a modal dialog of 460 by 620; finishes when it is closed.
QCoro::Task<> showStaffComms(QWidget* where, DesktopApi& api);
