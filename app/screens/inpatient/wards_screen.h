// The wards page: the inpatient page of the site the user picks.
#pragma once

#include "kit/common.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QWidget>

class InpatientScreen;
class QVBoxLayout;

// Acts as its own kit host: WebKit's helpers reach the widget and the API through the two
// overrides.
class WardsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    WardsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Held by reference, so it must outlive this screen and the pages built with it.
    DesktopApi& api;
    std::optional<QString> role;
    JsonList _sites;
    std::optional<QString> _siteId;
    // Becomes null by itself once the page is deleted.
    QPointer<InpatientScreen> _page;
    QPointer<QWidget> _hint;

    QCoro::Task<> load();
    void showSite(const QString& siteId);

private:
    QVBoxLayout* _pickerRow = nullptr;
    QVBoxLayout* _pageRow = nullptr;
};
