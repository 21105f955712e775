/*
 * Declares one page widget that keeps its lists, filter and selection in public members and makes
 * its requests in coroutines. The templates in theatre_ui.h can work on such a page from outside:
 * callOf forwards to _call, while backTo resets selected and queues rebuild(). Renaming or hiding
 * those three members would stop the templates from compiling for this page.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 82: the operating theatre's bookings, rooms, procedure catalogue, consumables and
// invoice, and each booking's surgical safety record with the checklist's settings.
class TheatreScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    TheatreScreen(DesktopApi& api, QString role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Held by reference, so the DesktopApi has to outlive the page.
    DesktopApi& api;
    QString role;

    int tab = 0;
    JsonList bookings, theatres, procs;
    QString statusFilter = QStringLiteral("ALL");
    TextController procSearch;
    bool loading = false;
    bool detailLoading = false;
    std::optional<Json> selected;
    std::optional<QString> activeSiteId;
    std::optional<QString> notice;

    QCoro::Task<> _init();
    QCoro::Task<> _loadBookings();
    QCoro::Task<> _loadTheatres();
    QCoro::Task<> _loadProcs();
    // Takes its arguments by value, because a coroutine can suspend and go on after the caller's
    // temporaries are gone; body stays std::nullopt for a request without one.
    QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt);
    QCoro::Task<> _detail(QString id);
    QCoro::Task<> _reloadSel();
    QCoro::Task<> _setStatus(QString status);
    QCoro::Task<> _addConsumable();
    QCoro::Task<> _delConsumable(QString id);
    QCoro::Task<> _invoice();
    QCoro::Task<> _newBooking();
    QCoro::Task<> _addTheatre();
    QCoro::Task<> _addProcedure();
    // The small form: one input per field (key, label, hint, lines); send runs with the values
    // while the dialog stays open.
    struct FormField {
        QString key, label, hint;
        int lines = 1;
    };
    QCoro::Task<bool> _form(QString title, QList<FormField> fields, QString confirm,
                            std::function<QCoro::Task<>(QMap<QString, QString>)> send);

    static QString _loc(const Json& value);
    static QString _money(const Json& value);
    static QLabel* _status(const QString& status);
    static QString statusLabel(const QString& status);
    void rebuild();

private:
    QWidget* _bookingsTab();
    QWidget* _theatresTab();
    QWidget* _proceduresTab();
    void _fillProcs();
    QWidget* _detailView(const Json& b);
    QVBoxLayout* _root = nullptr;
    QVBoxLayout* _procList = nullptr;
    // QPointer turns null when Qt deletes the widget, so the page can refer to the panel without
    // owning it.
    QPointer<QWidget> _panel;
    QString _panelKey;
    QPointer<QWidget> _settingsView;
};
