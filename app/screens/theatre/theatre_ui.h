// Small pieces the theatre, mortuary and physiotherapy pages share.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "screens/configuration/page_frame.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

namespace tui {

// A page's request operation as its views receive it: fails once the page is gone.
using Call = std::function<QCoro::Task<Json>(QString, QString, std::optional<Json>)>;

template <class Screen> Call callOf(Screen* screen) {
    QPointer<Screen> self(screen);
    return [self](QString m, QString p, std::optional<Json> b) -> QCoro::Task<Json> {
        if (!self)
            throw KitFailure(QStringLiteral("The page was closed."));
        co_return co_await self->_call(m, p, b);
    };
}

// A row with the view on the left and the buttons at the right end.
inline QWidget* headerRow(QWidget* left, const QList<QWidget*>& right) {
    auto* head = new QWidget;
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(left);
    h->addStretch();
    for (auto* w : right)
        h->addWidget(w);
    return head;
}

// What a keyed detail view runs to go back: clears the page's selection and redraws it.
template <class Screen> std::function<void()> backTo(Screen* screen) {
    QPointer<Screen> self(screen);
    return [self] {
        if (!self)
            return;
        self->selected.reset();
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->rebuild();
            },
            Qt::QueuedConnection);
    };
}

// The page's reload as the detail view's change report.
template <class Screen> std::function<QCoro::Task<>()> reloadOf(Screen* screen) {
    QPointer<Screen> self(screen);
    return [self]() -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->_load();
    };
}

} // namespace tui
