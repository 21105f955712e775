#include "kit/web_ui.h"

#include "kit/common.h"
#include "kit/icons.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel* plainLabel(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

QString rgba(const QColor& color, double opacity) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(opacity);
}
} // namespace

QWidget* webTitle(const QString& title, const std::optional<QString>& subtitle) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("webTitle"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* head = plainLabel(title, QStringLiteral("font-size: 24px; font-weight: 700; color: "
                                                  "#0F172A; letter-spacing: -0.4px;"));
    head->setObjectName(QStringLiteral("webTitleText"));
    column->addWidget(head);
    if (subtitle) {
        auto* sub = plainLabel(*subtitle, QStringLiteral("font-size: 14px; color: #64748B;"));
        sub->setObjectName(QStringLiteral("webSubtitle"));
        column->addWidget(sub);
    }
    return box;
}

QFrame* webCard(QWidget* child, std::optional<int> padding) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("webCard"));
    card->setStyleSheet(QStringLiteral("QFrame#webCard{background:#FFFFFF;border:1px solid "
                                       "#D3DEEF;border-radius:10px;}"));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(3);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0x0F, 0x17, 0x2A, 13));
    card->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(card);
    const int inside = padding.value_or(0);
    layout->setContentsMargins(inside, inside, inside, inside);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    return card;
}

QWidget* webTabs(const QStringList& labels, int active, std::function<void(int)> onTap) {
    auto* strip = new QFrame;
    strip->setObjectName(QStringLiteral("webTabs"));
    strip->setStyleSheet(QStringLiteral("QFrame#webTabs{border-bottom:1px solid #D3DEEF;}"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* tab = new QPushButton(mnemonicSafe(labels[i]));
        tab->setObjectName(QStringLiteral("webTab%1").arg(i));
        tab->setFlat(true);
        tab->setCursor(Qt::PointingHandCursor);
        const bool isActive = i == active;
        tab->setProperty("active", isActive);
        tab->setStyleSheet(
            QStringLiteral("QPushButton{font-size:14px;font-weight:500;padding:10px "
                           "16px;border:none;border-bottom:2px solid %1;color:%2;"
                           "background:transparent;}")
                .arg(isActive ? QStringLiteral("#1D4ED8") : QStringLiteral("transparent"),
                     isActive ? QStringLiteral("#1D4ED8") : QStringLiteral("#64748B")));
        QObject::connect(tab, &QPushButton::clicked, strip, [onTap, i] {
            if (onTap)
                onTap(i);
        });
        row->addWidget(tab);
    }
    row->addStretch();
    return strip;
}

QWidget* webTable(const QString& emptyText, const QList<int>& flex, const QStringList& headers,
                  const QList<QList<QWidget*>>& rows) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QFrame;
    head->setObjectName(QStringLiteral("webTableHead"));
    head->setStyleSheet(QStringLiteral("QFrame#webTableHead{background:%1;border:none;"
                                       "border-top-left-radius:10px;border-top-right-radius:10px;}")
                            .arg(rgba(QColor(0xE4, 0xEC, 0xF8), 0.5)));
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(12, 12, 12, 12);
    for (int i = 0; i < headers.size(); ++i) {
        auto* text = plainLabel(headers[i], QStringLiteral("font-size:14px;font-weight:500;"
                                                           "background:transparent;border:none;"));
        headRow->addWidget(text, i < flex.size() ? flex[i] : 1);
    }
    column->addWidget(head);

    if (rows.isEmpty()) {
        auto* empty = plainLabel(emptyText, QStringLiteral("color:#64748B;border:none;"
                                                           "background:transparent;"));
        empty->setObjectName(QStringLiteral("webTableEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(32, 32, 32, 32);
        column->addWidget(empty);
    }
    for (int r = 0; r < rows.size(); ++r) {
        auto* line = new QFrame;
        line->setObjectName(QStringLiteral("webTableRow%1").arg(r));
        line->setStyleSheet(QStringLiteral("QFrame#webTableRow%1{border:none;border-top:1px solid "
                                           "#D3DEEF;background:transparent;}")
                                .arg(r));
        auto* cells = new QHBoxLayout(line);
        cells->setContentsMargins(12, 12, 12, 12);
        for (int c = 0; c < rows[r].size(); ++c) {
            QWidget* view = rows[r][c] ? rows[r][c] : new QWidget;
            cells->addWidget(view, c < flex.size() ? flex[c] : 1, Qt::AlignLeft | Qt::AlignVCenter);
        }
        column->addWidget(line);
    }
    return webCard(body);
}

QLabel* webBadge(const QString& text, BadgeOptions options) {
    auto* badge = new QLabel(text);
    badge->setObjectName(QStringLiteral("webBadge"));
    badge->setTextFormat(Qt::PlainText);
    badge->setProperty("badgeBackground", options.bg.name());
    badge->setProperty("badgeText", options.fg.name());
    badge->setProperty("badgeOutline", options.outline);
    badge->setStyleSheet(QStringLiteral("QLabel{font-size:12px;font-weight:600;color:%1;"
                                        "background:%2;padding:2px 10px;border-radius:10px;%3}")
                             .arg(options.fg.name(), options.bg.name(),
                                  options.outline ? QStringLiteral("border:1px solid #D3DEEF;")
                                                  : QStringLiteral("border:none;")));
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return badge;
}

QString webTime(const Json& value) {
    const auto parsed = parseIsoDateTime(jsonText(value));
    if (!parsed)
        return QStringLiteral("—");
    const int hour = parsed->time().hour();
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(twelve)
        .arg(_two(parsed->time().minute()),
             hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}
