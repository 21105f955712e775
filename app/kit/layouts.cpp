/*
 * Empties a layout and those nested in it.
 */
#include "kit/layouts.h"

#include <QLayout>
#include <QWidget>

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
            delete inner;
            // The item and the inner layout are one object, already deleted here.
            continue;
        }
        delete item;
    }
}
