#pragma once

#include "json.h"
#include "theme.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QFont;
class QFrame;
class QLabel;
class QPainter;
class QRect;
class QScrollArea;
class QSize;
class QVBoxLayout;
class QWidget;

// The same frame for every page: title, card, tab strip, table card, badge and the card rows
// of lists. Texts are shown as plain text. Cards, tables and rows carry no style sheet of
// their own: the theme styles them by their "kit" property.

// The page title (24 px bold) with an optional grey subtitle under it.
QWidget* webTitle(const QString& title, const std::optional<QString>& subtitle = std::nullopt);

// The space every page keeps around its content, and under its header.
inline constexpr int kPageMargin = 20;
inline constexpr int kPageHeaderGap = 16;

// The page's header (object name "kitPageHeader"): webTitle at the left and the actions at
// the right on the same row, centred on the title; kPageHeaderGap below it. A page puts it
// first in a column with kPageMargin around, and its tabs, if any, under it.
QWidget* pageHeader(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
                    const QList<QWidget*>& actions = {});

// A label showing Markdown as Qt's own reader draws it (headings, emphasis, lists, tables);
// HTML written in the text is shown as it was typed, and links are not followed.
QLabel* markdownLabel(const QString& markdown);

// A white card with rounded corners, a thin border and a faint shadow around the child.
QFrame* webCard(QWidget* child, std::optional<int> padding = std::nullopt);
// The screen's one scrolling column (no frame, as wide as the view) with the margins around it;
// the area when asked for.
QVBoxLayout* scrollPage(QWidget* screen, int margin, QScrollArea** area = nullptr);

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

// The badge painted into a rectangle (list views paint their rows), and the size it needs.
void paintWebBadge(QPainter& painter, const QRect& rect, const QString& text,
                   const BadgeOptions& options);
QSize webBadgeSize(const QFont& font, const QString& text);

// One record of a list as a white card: a circle avatar with initials, the title in
// semi-bold with a badge after it, a grey line under it and a chevron at the right end.
struct CardRowBadge {
    QString text;
    BadgeOptions colors;
};
struct CardRow {
    std::optional<QString> avatar{}; // the initials; no circle when none
    QString title{};
    std::optional<CardRowBadge> badge{};
    QString subtitle{};
    bool chevron = true;
    QString titleName{}; // the title label's objectName
};
inline constexpr int kCardRowAvatarRadius = 18;

// The card row as widgets, named name; tapping it calls onTap. For lists of a page (up to a
// few hundred rows); longer lists paint the same row in a ListView (kit/list_view.h).
QFrame* webCardRow(const CardRow& row, const QString& name, std::function<void()> onTap);
// The rows in one column, built before it is shown, so that a region gets them in one go
// (one polish and one layout pass for all of them).
QWidget* webRows(const QList<QWidget*>& rows, int spacing = 8);

// The local time of day, as clockTime gives it ("09:30"); "—" when the value is no date-time.
QString webTime(const Json& value);
