#pragma once

#include "json.h"
#include "kit/common.h"

#include <QColor>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 10: how this computer's records stand with the central system; runs a sync, chooses
// what is shared, settles conflicts and marks website booking requests seen.
class SyncScreen : public QWidget {
    Q_OBJECT
public:
    explicit SyncScreen(DesktopApi& api, QWidget* parent = nullptr);

    DesktopApi& api;
    Json status = Json::object();
    JsonList conflicts, bookings, log;
    std::optional<QString> notice;

    QCoro::Task<> _load();
    QCoro::Task<> _run();
    // Runs the action; a failure becomes the notice. True when it finished.
    QCoro::Task<bool> _guard(Action action);
    QCoro::Task<> _change(Action request);
    static QString _label(const QString& entity);
    static QString _when(const Json& value);
    void rebuild();

private:
    QWidget* _head(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
                   QWidget* right = nullptr);
    QWidget* _stat(const QString& label, const Json& value, const QColor& colour,
                   const QString& symbol, const QString& name);
    QWidget* _empty(const QString& text, const QString& symbol);
    QVBoxLayout* _root = nullptr;
};
