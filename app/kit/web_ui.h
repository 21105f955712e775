#pragma once

#include "json.h"
#include "theme.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QWidget;

// The same frame for every page: title, card, tab strip, table card and badge. Texts are
// shown as plain text.

// The page title (24 px bold) with an optional grey subtitle under it.
QWidget* webTitle(const QString& title, const std::optional<QString>& subtitle = std::nullopt);

// A white card with rounded corners, a thin border and a faint shadow around the child.
QFrame* webCard(QWidget* child, std::optional<int> padding = std::nullopt);

// A strip of text tabs; tapping one calls onTap with its index (also the active one). Each
// tab is a button named "webTab<index>".
QWidget* webTabs(const QStringList& labels, int active, std::function<void(int)> onTap);

// A card with a header strip and one line per row (each a list of views, one per column,
// sized by the weights); the empty text centred when there are no rows.
QWidget* webTable(const QString& emptyText, const QList<int>& flex, const QStringList& headers,
                  const QList<QList<QWidget*>>& rows);

struct BadgeOptions {
    QColor bg = Theme::surface;
    QColor fg = Theme::ink;
    bool outline = true;
};
// A rounded pill with the text in 12 px semi-bold.
QLabel* webBadge(const QString& text, BadgeOptions options = {});
inline QLabel* webBadge(const QString& text, const Theme::BadgeColors& colors,
                        bool outline = true) {
    return webBadge(text, BadgeOptions{colors.background, colors.text, outline});
}

// The local time of day on the 12-hour clock ("9:30 AM"); "—" when the value is no date-time.
QString webTime(const Json& value);
