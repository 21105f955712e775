#include "screens/reports/report_widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QWidget>

namespace reports_ui {

void showNow(QWidget* screen, QLayout* layout) {
    if (!screen->isVisible())
        return;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget())
            w->show();
    // Laid out now as well (the page and the scroll area holding it), not on a later pass.
    for (QWidget* w = layout->parentWidget(); w; w = w->parentWidget())
        QCoreApplication::sendPostedEvents(w, QEvent::LayoutRequest);
}

QLabel* plainText(const QString& text, const TextLook& look) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(look.wrap);
    QFont f = l->font();
    f.setPixelSize(look.px);
    f.setBold(look.bold);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, look.color);
    l->setPalette(p);
    l->setStyleSheet(QStringLiteral("color:%1;").arg(look.color.name(QColor::HexRgb)));
    return l;
}

} // namespace reports_ui
