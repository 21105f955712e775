// One page, a tab strip over several screens of one group: "shifts" or "sla".
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class DesktopApi;
class QVBoxLayout;

class GroupTabsScreen : public QWidget {
    Q_OBJECT
public:
    // group: "shifts"; any other text is the "sla" group.
    GroupTabsScreen(DesktopApi& api, QString group, QWidget* parent = nullptr);

    DesktopApi& api;
    const QString group;
    int selectedTab = 0;

    QStringList labels() const;
    // The key of the screen a tab shows ("sla-rules", "sh-alerts", ...).
    QString tabKey(int tab) const;
    // Shows the tab; the screen shown so far is closed (its timers stop) and the chosen one
    // opens afresh. The tab already shown changes nothing.
    void select(int tab);
    QWidget* hosted() const { return _hosted; }

private:
    bool _shifts() const { return group == QLatin1String("shifts"); }
    QWidget* _body(int tab);
    void _strip();
    QVBoxLayout* _column = nullptr;
    QVBoxLayout* _tabs = nullptr;
    QPointer<QWidget> _hosted;
};
