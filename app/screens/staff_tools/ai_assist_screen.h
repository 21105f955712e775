// AI assist: the service's conversation threads with a summary or draft reply of one, a
// clinical assessment from a patient ID and symptoms, and the escalations staff acknowledge or
// resolve. Advisory only.
#pragma once

#include "kit/web_kit.h"

#include <QWidget>

class DesktopApi;
class QPushButton;
class QVBoxLayout;

class AiAssistScreen : public QWidget, public WebKit {
public:
    explicit AiAssistScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    // Set when the clinic has no AI service: why, and who sets it.
    std::optional<QString> notSetUp;
    JsonList conversations, messages, escalations;
    std::optional<Json> open;
    std::optional<QString> summary, draft, clinical;
    bool busy = false;
    TextController patientId, symptoms;

    QCoro::Task<> _load();
    QCoro::Task<> _open(Json thread);
    QCoro::Task<> _summarize();
    QCoro::Task<> _reply();
    QCoro::Task<> _clin();
    QCoro::Task<> _escUpdate(Json escalation, QString status);
    Json _payload() const;
    void rebuild();

private:
    bool _analyseEnabled() const;
    QVBoxLayout* _region = nullptr;
    QPushButton* _analyse = nullptr;
};
