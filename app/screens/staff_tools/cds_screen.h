// Clinical decision support: pick a visit of the site, read its clinical context as the
// service assembles it, ask about it in one of five modes, rate the answer, read the history.
#pragma once

#include "kit/web_kit.h"

#include <QWidget>

class DesktopApi;
class QVBoxLayout;

class CdsScreen : public QWidget, public WebKit {
public:
    explicit CdsScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    // Set when the clinic has no AI service: why, and who sets it.
    std::optional<QString> notSetUp;
    int tab = 0;
    JsonList visits, history;
    std::optional<QString> visitId, context, result, feedback;
    QString mode = QStringLiteral("SUMMARY");
    bool busy = false;
    TextController question;

    QCoro::Task<> _load();
    QCoro::Task<> _context(QString id);
    QCoro::Task<> _analyze();
    QCoro::Task<> _fb(QString rating);
    QCoro::Task<> _history();
    void rebuild();

private:
    QWidget* _body();
    QVBoxLayout* _region = nullptr;
};
