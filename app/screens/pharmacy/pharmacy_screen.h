/*
 * Declares the pharmacy page, which owns the tab strip, the dispense queue's data and the widget
 * of the selected tab. Loading writes the fields, and rebuild() draws from them.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 2: the pharmacy's tabs over one content area; the dispense queue is this page's own.
class PharmacyScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    PharmacyScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Held by reference, so it must outlive the page.
    DesktopApi& api;
    std::optional<QString> role;

    std::optional<QString> _error;
    JsonList _queue;
    // One of "all", "opd" or "ipd".
    QString _filter = QStringLiteral("all");
    int _tab = 0;
    bool _loading = false;
    int _legacyCount = 0;

    QCoro::Task<> _load();
    void rebuild();
    QStringList tabLabels() const;

    // Dispense queue readers.
    static JsonList _items(const Json& row);
    // Static like its neighbours: the result comes from the given JSON alone.
    static bool _isRx(const Json& row);
    static QString _pname(const Json& row);
    static QString _dose(const Json& line);
    static QString _dur(const Json& line);
    static double _line(const Json& line);
    static double _total(const Json& row);
    static bool _overdue(const Json& row, const QDateTime& now);

private:
    QWidget* _dispenseView();
    QWidget* _card(const Json& row, int index);
    QCoro::Task<> _urgent(Json row);
    QCoro::Task<> _dispense(Json row);
    QVBoxLayout* _strip = nullptr;
    QVBoxLayout* _content = nullptr;
    QWidget* _tabView = nullptr;
    // No tab has the number -1, so the first rebuild is sure to create a view.
    int _builtTab = -1;
};
