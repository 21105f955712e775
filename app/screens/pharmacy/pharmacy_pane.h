// The frame every pharmacy tab is drawn in: a scrolling column whose content is built again
// from the tab's members, and a ticket so that only the latest load of a list applies.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QVBoxLayout>
#include <QWidget>

#include <QCoro/QCoroTask>

class DesktopApi;

class PharmacyPane : public QWidget, public WebKit {
    Q_OBJECT
public:
    PharmacyPane(DesktopApi& api, const QString& name, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override;

    DesktopApi& api;
    virtual void rebuild() = 0;

protected:
    QVBoxLayout* _region = nullptr;
    void _clear();
    // A new load of a list: its ticket; the reply applies only while it is the latest.
    quint64 _next() { return ++_ticket; }
    bool _latest(quint64 t) const { return t == _ticket; }
    // The first site's id, asked once (empty when there is none or the sites failed).
    QCoro::Task<QString> _site();
    std::optional<QString> _siteId;
    // The signed-in role, as the access token carries it.
    QString _role() const;
    // A date picked into the member (YYYY-MM-DD), then the tab drawn again; nothing on cancel.
    QCoro::Task<> _pickInto(QString* target);

private:
    quint64 _ticket = 0;
};

namespace pharm {
// Who changes the catalogue and the stock: pharmacy staff, hospital admins and the roles
// that keep the laboratory's store; the other roles of the pharmacy section only read.
bool keepsStock(const QString& role);
// A row of widgets, left aligned.
QWidget* line(std::initializer_list<QWidget*> items, int spacing = 8);
// A label of plain text in the given colour and size.
QLabel* coloured(const QString& text, const QString& colour, int px = 13, int weight = 400,
                 const QString& name = {});
// A pill with the text on the background.
QLabel* pill(const QString& text, const QString& bg, const QString& fg, const QString& name = {});
// A white card with a border of the colour and width.
QFrame* card(QWidget* content, const QString& border = QStringLiteral("#D3DEEF"), int width = 1,
             const QString& bg = QStringLiteral("#FFFFFF"), const QString& name = {});
} // namespace pharm
