// What the visit workspace's suites share: opening a workspace, choosing a tab by its label
// once the site's switches are known, reading labels and confirming the kit's dialogs.
#pragma once

#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/visits/visit_workspace.h"
#include "service_session.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace visit_suite {

inline QString id(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}

inline std::unique_ptr<VisitWorkspace> open(DesktopApi& api, const Json& v, const QString& role) {
    auto w = std::make_unique<VisitWorkspace>(api, id(v), role, [] {});
    w->resize(1280, 900);
    w->show();
    return w;
}

// The tab of that label, waited for: the site's switches arrive after the visit.
inline void tab(QWidget* w, const QString& label) {
    auto find = [w, label]() -> QPushButton* {
        auto* strip = w->findChild<QWidget*>("workspaceTabs");
        for (auto* b : strip ? strip->findChildren<QPushButton*>() : QList<QPushButton*>{})
            if (b->text() == label)
                return b;
        return nullptr;
    };
    QTRY_VERIFY(find());
    find()->click();
}

inline QString text(QWidget* w, const QString& name) {
    auto* l = w->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}

inline QDialog* dialogOpen() {
    QDialog* d = nullptr;
    [&] { QTRY_VERIFY((d = visibleDialog("kitDialog"))); }();
    return d;
}

// Waits for the confirm button, presses it and waits for the dialog to close.
inline void confirm(QDialog* d) {
    QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
    clickOn(buttonNamed(d, "dialogOk"));
    QTRY_VERIFY(!visibleDialog("kitDialog"));
}

// The queue's list and row that read the title, the open visits' list first; null when none.
inline ListView* queueRow(QWidget* screen, const QString& title, QModelIndex& row) {
    for (const char* name : {"queueList", "queueClosed"}) {
        auto* list = screen->findChild<ListView*>(QString::fromLatin1(name));
        if (!list || !list->isVisibleTo(screen))
            continue;
        for (int r = 0; r < list->recordModel()->rowCount(); ++r)
            if (list->recordModel()->cardRow(r).title == title) {
                row = list->model()->index(r, 0);
                list->scrollTo(row);
                return list;
            }
    }
    return nullptr;
}

// Right-clicks the row and gives the actions shown by it (null when no row reads the title).
inline QWidget* rowActions(QWidget* screen, const QString& title) {
    QModelIndex row;
    ListView* list = queueRow(screen, title, row);
    if (!list)
        return nullptr;
    const QPoint at = list->visualRect(row).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &menu);
    for (auto* w : screen->findChildren<QWidget*>(QStringLiteral("queueRowActions")))
        if (w->isVisible())
            return w;
    return nullptr;
}

} // namespace visit_suite
