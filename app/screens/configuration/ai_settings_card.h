// The clinic's AI service among the outside services: the address of its chat endpoint, the
// model and the key, which the service keeps sealed and never shows again. Administrators only.
#pragma once

#include "kit/common.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QLabel;
class QVBoxLayout;

class AiSettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit AiSettingsCard(DesktopApi& api, QWidget* parent = nullptr);

    DesktopApi& api;
    TextController endpoint, model, apiKey;
    bool keySet = false;
    std::optional<QString> message;
    bool success = false;

    QCoro::Task<> _load();
    QCoro::Task<> _save(bool removeKey = false);
    void rebuild();

private:
    QCoro::Task<bool> _guard(Action action);
    QLabel* _state = nullptr;
    QWidget* _removeKey = nullptr;
    QVBoxLayout* _messageBox = nullptr;
};
