/*
 * Declares the help page, whose public fields are the state that rebuild draws; code that changes
 * one calls rebuild afterwards.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLineEdit;
class QVBoxLayout;

// Page 92: the training guide for the user's role and the role's SOPs.
class HelpScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    HelpScreen(DesktopApi& api, QString role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Held by reference, so it must outlive the screen.
    DesktopApi& api;
    const QString role;

    JsonList sops;
    std::optional<QString> error;
    // When set, this SOP replaces the tabs.
    std::optional<Json> openSop;
    TextController search;
    // 0 is the training guide, 1 the SOPs.
    int tab = 0;

    QCoro::Task<> _load();
    QCoro::Task<> _open(QString id);
    QCoro::Task<> _ack(QString id);
    static QString _plain(const QString& markdown);
    static QString _preview(const QString& body);
    void rebuild();

private:
    void _renderList(QVBoxLayout* into);
    void _renderSop(QVBoxLayout* into);
    QVBoxLayout* _root = nullptr;
    QWidget* _page = nullptr;
    // Null unless the SOPs tab is shown.
    QWidget* _sopList = nullptr;
    QLineEdit* _searchEdit = nullptr;
};
