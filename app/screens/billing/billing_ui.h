#pragma once

#include <QLayout>
#include <QWidget>

namespace billing_ui {

// Empties a region that is rebuilt from state: its widgets leave the window at once (so no
// stale copy is found or shown) and are deleted once their own signals have returned.
inline void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout())
            clear(inner);
        delete item;
    }
}

} // namespace billing_ui
