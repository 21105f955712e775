/*
 * Fills a page with an optional header and one centred, muted line saying that the page is not
 * available yet.
 */
#include "kit/placeholder_screen.h"

#include "kit/web_ui.h"
#include "theme.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(QString screen, QString title, QWidget* parent)
    : QWidget(parent), _screen(std::move(screen)) {
    setObjectName(QStringLiteral("placeholderScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    if (!title.isEmpty())
        column->addWidget(pageHeader(title));
    auto* text = new QLabel(title.isEmpty() ? QStringLiteral("This page is not available yet.")
                                            : title + QStringLiteral(" is not available yet."));
    text->setObjectName(QStringLiteral("placeholderText"));
    // QLabel guesses the format by default, so a title that looks like markup would be rendered as
    // rich text; PlainText shows it as written.
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    // Stretch 1 gives the label the height left under the header, which centres its text there.
    column->addWidget(text, 1);
}
