#pragma once

#include "shell/nav_items.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QPushButton;

// The navigation column: the visible entries under their group headings, the profile and
// sign-out. Dark for the administration portal and platform operators, light otherwise.
// Keeps no state; the shell builds a new one with new inputs.
class WebSidebar : public QFrame {
    Q_OBJECT
public:
    WebSidebar(NavItems entries, int selected, std::function<void(int)> onSelect,
               std::optional<QString> role, std::optional<QString> clinic,
               std::optional<QString> siteName, std::function<void()> onLogout,
               QWidget* parent = nullptr);

    bool dark() const { return _dark; }
    // The tile of an entry ("nav<id>"), or null.
    QPushButton* tile(int id) const;
    // Marks another entry as the page shown, in place: the list keeps its scroll position and
    // scrolls only as far as needed to show the marked tile.
    void setSelected(int id);
    int selected() const { return _selected; }
    // The list's scroll position, to carry over to a sidebar built anew.
    int scrollPosition() const;
    void setScrollPosition(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _markTile(QPushButton* tile, bool selected);
    void _revealSelected();
    QWidget* _list();
    QPushButton* _tile(const NavItem& item);
    void _lightSidebar();
    void _darkSidebar();

    NavItems _entries;
    int _selected;
    std::function<void(int)> _onSelect;
    std::optional<QString> _role;
    std::optional<QString> _clinic;
    std::optional<QString> _siteName;
    std::function<void()> _onLogout;
    bool _dark = false;
};
