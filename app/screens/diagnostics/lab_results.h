// Result entry of the laboratory queue: the dialog that takes an order's results test by test.
// It stands below the queue's page, which opens it; it knows nothing of that page.
#pragma once

#include "kit/web_kit.h"

class QLabel;

class LabResultEntry : public WebKit {
public:
    // Its calls, dialogs and toasts are those of the page it is opened from.
    explicit LabResultEntry(WebKit& host) : _host(host) {}
    QWidget* kitWidget() override { return _host.kitWidget(); }
    DesktopApi& kitApi() override { return _host.kitApi(); }

    // The order's results entered against the catalogue's tests and panels; true once the
    // order is completed.
    QCoro::Task<bool> enter(Json order, JsonList labTests, JsonList panels);

    // The badge of a result flag.
    static QLabel* flagBadge(const QString& flag);

private:
    QCoro::Task<bool> _save(Json order, JsonList entries, QString notes, bool partial);

    WebKit& _host;
};
