#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class ListView;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// Page 31: the disease catalogue, paged and searched; platform operators correct and hide
// entries.
class DiseaseCatalogScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    DiseaseCatalogScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> role;

    JsonList rowsShown;
    qint64 total = 0;
    Json stats = Json::object();
    std::optional<QString> error;
    int page = 1;
    bool loading = false;
    bool showHidden = false;
    QString category;
    TextController search;

    static constexpr int pageSize = 50;

    bool _platform() const;
    QString _query() const;
    QCoro::Task<> _load();
    QCoro::Task<> _toggle(Json disease);
    QCoro::Task<> _edit(Json disease);
    static QString _range(int page, qint64 total);
    void rebuild();

private:
    QWidget* _card(const QString& label, const QString& value);
    void _drawChosen();
    quint64 _latest = 0; // only the reply to the newest request is shown
    QVBoxLayout* _head = nullptr;
    QHBoxLayout* _stats = nullptr;
    QHBoxLayout* _filters = nullptr;
    QVBoxLayout* _body = nullptr;
    QPointer<ListView> _list;
    QHBoxLayout* _chosenLine = nullptr;
    QString _chosenId; // the row whose buttons show under the list
};
