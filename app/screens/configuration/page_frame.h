#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

// The frame the configuration pages share: one scrolling column, a title with its action.
namespace cfgpage {

// Fills the screen with a scrolling page and gives the page's column (20 px around it).
inline QVBoxLayout* scrollingColumn(QWidget* screen) {
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(page);
    return column;
}

// The kit's page header: the title with its subtitle, and the page's buttons at the right.
inline QHBoxLayout* header(const QString& title, const QString& subtitle,
                           std::initializer_list<QWidget*> actions) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pageHeader(title, subtitle, QList<QWidget*>(actions)));
    return row;
}

// True only for the JSON value true.
inline bool isTrue(const Json& record, std::string_view key) {
    return jv(record, key) == Json(true);
}

} // namespace cfgpage
