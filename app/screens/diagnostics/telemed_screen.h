// Remote consultations: the site's video and audio appointments, and one appointment's
// session (behind its payment), join link and encounter note.
#pragma once

#include "kit/web_kit.h"

#include <QWidget>

#include <map>
#include <memory>

class DesktopApi;
class QVBoxLayout;

// kitWidget and kitApi hand the WebKit base this widget and its API object.
class TelemedScreen : public QWidget, public WebKit {
public:
    TelemedScreen(DesktopApi& api, QString role, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Held by reference, so the DesktopApi must outlive the screen.
    DesktopApi& api;
    QString role;
    std::optional<QString> message;
    JsonList appointments;
    // Each is empty until assigned, which std::optional keeps distinct from a JSON null.
    std::optional<Json> selected, session, summary, payment;
    // The map owns its controllers, so erasing an entry destroys that controller and leaves a
    // pointer to it dangling.
    std::map<std::string, std::unique_ptr<TextController>> notes;

    QCoro::Task<> _load();
    QCoro::Task<> _select(Json appointment);
    QCoro::Task<std::optional<Json>> _try(QString path);
    QCoro::Task<> _start(bool override = false);
    QCoro::Task<> _join();
    QCoro::Task<> _openUrl(QString url);
    QCoro::Task<> _end();
    QCoro::Task<> _save();
    QCoro::Task<> _finalize();
    bool _admin() const;
    void rebuild();

private:
    QWidget* _list();
    QWidget* _detail();
    quint64 _selection = 0;
    QVBoxLayout* _region = nullptr;
};
