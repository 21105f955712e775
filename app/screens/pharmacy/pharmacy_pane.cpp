/*
 * Builds the scrolling frame that pharmacy tabs fill, and the small styled widgets they fill it
 * with. A tab's rebuild() empties _region and adds its widgets again from its members, so changing
 * a member shows on screen after the next rebuild(). The site id is fetched on demand and kept in
 * _siteId for later loads.
 */
#include "screens/pharmacy/pharmacy_pane.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/roles.h"
#include "screens/patients/patient_ui.h"
#include "screens/pharmacy/pharmacy_rx_tabs.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>

PharmacyPane::PharmacyPane(DesktopApi& api, const QString& name, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(name);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    // The region is a layout of its own inside the column, so clearing it leaves the stretch
    // below, which holds short content at the top.
    _region = new QVBoxLayout;
    _region->setSpacing(10);
    column->addLayout(_region);
    column->addStretch();
    scroll->setWidget(body);
}

QString PharmacyPane::_role() const {
    return roleFromToken(api.accessToken).value_or(QString());
}

bool pharm::keepsStock(const QString& role) {
    static const QStringList store = {"LAB_TECHNICIAN", "MEDICAL_DIRECTOR",
                                      "PLATFORM_SUPPORT_ADMIN"};
    return staffOrAdmin(role) || store.contains(role);
}

DesktopApi& PharmacyPane::kitApi() {
    return api;
}

void PharmacyPane::_clear() {
    pui::clear(_region);
}

// A failed request and an empty site list both end as an empty id, never as an exception, so
// callers have to test for empty.
QCoro::Task<QString> PharmacyPane::_site() {
    if (_siteId) {
        const QString known = _siteId.value();
        co_return known;
    }
    QPointer<PharmacyPane> self(this);
    QString id;
    try {
        const Json r = co_await api.listSites();
        const JsonList sites = rows(r);
        if (!sites.isEmpty())
            id = jsonText(jv(sites.front(), "id"));
    } catch (...) {
    }
    // The pane may be gone after the await, so the member is written only through self. An empty
    // id is not stored, which lets the next call ask again.
    if (self && !id.isEmpty())
        _siteId = id;
    co_return id;
}

// The pointer is kept across the wait for the picker, so it must name a member of this pane, not a
// local variable.
QCoro::Task<> PharmacyPane::_pickInto(QString* target) {
    std::function<void(QString)> chosen = [this, target](QString day) {
        *target = std::move(day);
        rebuild();
    };
    co_await pickDateThen(*this, *target, std::move(chosen));
}

namespace pharm {

QWidget* line(std::initializer_list<QWidget*> items, int spacing) {
    return pui::row(items, spacing, true);
}

QLabel* coloured(const QString& text, const QString& colour, int px, int weight,
                 const QString& name) {
    return pui::text(
        text,
        QStringLiteral("color:%1;font-size:%2px;font-weight:%3;").arg(colour).arg(px).arg(weight),
        name);
}

QLabel* pill(const QString& text, const QString& bg, const QString& fg, const QString& name) {
    auto* l = pui::text(text,
                        QStringLiteral("background:%1;color:%2;border-radius:9px;padding:2px "
                                       "8px;font-size:12px;font-weight:600;")
                            .arg(bg, fg),
                        name);
    l->setWordWrap(false);
    // Maximum stops the pill from growing past its text, so the background stays tight around it.
    l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return l;
}

QFrame* card(QWidget* content, const QString& border, int width, const QString& bg,
             const QString& name) {
    auto* frame = new QFrame;
    // The style is bound to the object name because QLabel is a QFrame too: a plain QFrame rule
    // would draw the border around labels inside the card as well.
    const QString id = name.isEmpty() ? QStringLiteral("pharmCard") : name;
    frame->setObjectName(id);
    frame->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:%3px solid "
                                        "%4;border-radius:10px;}")
                             .arg(id, bg)
                             .arg(width)
                             .arg(border));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(12, 12, 12, 12);
    v->addWidget(content);
    return frame;
}

} // namespace pharm
