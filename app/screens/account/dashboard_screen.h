// The clinic dashboard: the landing page of most roles. A greeting, the role's stat cards and
// short lists from one summary request, and the extras at its foot. It has no timer: it loads
// when it is made and again on the refresh button or a pull past the top of the page.
#pragma once

#include "kit/common.h"
#include "kit/web_kit.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class DashboardExtras;
class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

class DashboardScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    DashboardScreen(DesktopApi& api, std::optional<QString> role, std::optional<QString> userName,
                    std::function<void(int)> onOpen, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> role;
    std::optional<QString> userName;
    std::function<void(int)> onOpen;

    // The last answer of each source, and the sources whose last request failed (by key,
    // with the service's sentence). A failed source keeps its last answer.
    Json sources = Json::object();
    QMap<QString, QString> failedSources;
    bool loading = true;
    bool pulling = false;
    int redraws = 0; // for tests: the page is drawn again only when a load ends

    // One load of every source the role's panels need; only the latest load's reply is used.
    QCoro::Task<> load();
    // The refresh button: shows the progress bar and loads.
    void refresh();
    // A pull past the top of the page: shows the pull indicator until the load has ended.
    void pull();

    const QStringList& panels() const { return _panels; }
    // The figure a stat card shows ("–" for none) and its note.
    QString cardValue(const QString& panel) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _redraw();
    QWidget* _card(const QString& label, const QString& value, const QString& note, int page);
    QWidget* _list(const QString& panel);
    Json _src(const char* key) const;

    QStringList _panels;
    quint64 _ticket = 0;
    int _pressY = -1;
    QScrollArea* _scroll = nullptr;
    QLabel* _greeting = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _pullNote = nullptr;
    QVBoxLayout* _cards = nullptr;
    QVBoxLayout* _lists = nullptr;
    QPointer<DashboardExtras> _extras;
};
