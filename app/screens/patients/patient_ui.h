#pragma once

#include "json.h"

#include <algorithm>

#include <QColor>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QLocale>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

// Small layout helpers of the patient, appointment and provider screens. Every text goes in
// as plain text.
namespace pui {

inline QLabel* text(const QString& value, const QString& style = {}, const QString& name = {}) {
    auto* label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}
inline QLabel* grey(const QString& value, int px = 12, const QString& name = {}) {
    return text(value, QStringLiteral("color:#64748B;font-size:%1px;").arg(px), name);
}
inline QLabel* bold(const QString& value, int px = 14, int weight = 600, const QString& name = {}) {
    return text(value, QStringLiteral("font-size:%1px;font-weight:%2;").arg(px).arg(weight), name);
}

// Empties a layout, deleting its widgets and nested layouts.
inline void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        else if (QLayout* inner = item->layout())
            clear(inner);
        delete item;
    }
}

inline QWidget* row(std::initializer_list<QWidget*> items, int spacing = 8, bool stretch = true) {
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* w : items)
        if (w)
            h->addWidget(w);
    if (stretch)
        h->addStretch();
    return box;
}

inline QWidget* column(std::initializer_list<QWidget*> items, int spacing = 4) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* w : items)
        if (w)
            v->addWidget(w);
    return box;
}

// A box with a background, a border and rounded corners around its content.
inline QFrame* box(QWidget* content, const QColor& bg, const QColor& border, int padding = 12,
                   const QString& name = {}) {
    auto* frame = new QFrame;
    if (!name.isEmpty())
        frame->setObjectName(name);
    const QString id = name.isEmpty() ? QStringLiteral("puiBox") : name;
    if (name.isEmpty())
        frame->setObjectName(id);
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px;}")
            .arg(id, bg.name(), border.name()));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(padding, padding, padding, padding);
    v->addWidget(content);
    return frame;
}

inline QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#D3DEEF;"));
    return line;
}

// "M" Male, "F" Female, any other recorded value Other; empty when none is recorded.
inline QString sexLabel(const QString& code) {
    const QString c = code.trimmed();
    if (c.isEmpty())
        return {};
    if (c.compare(QLatin1String("M"), Qt::CaseInsensitive) == 0 ||
        c.compare(QLatin1String("Male"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Male");
    if (c.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0 ||
        c.compare(QLatin1String("Female"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Female");
    return QStringLiteral("Other");
}

// Lays its items out left to right and wraps them onto the next line when the width runs
// out, so a block never makes its pane wider than it is.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int hSpacing = 8, int vSpacing = 8) : _h(hSpacing), _v(vSpacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int i) const override { return _items.value(i); }
    QLayoutItem* takeAt(int i) override {
        return i >= 0 && i < _items.size() ? _items.takeAt(i) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem* item : _items)
            size = size.expandedTo(item->minimumSize());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    int place(const QRect& rect, bool apply) const {
        const QMargins m = contentsMargins();
        const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        int x = area.x(), y = area.y(), line = 0;
        for (QLayoutItem* item : _items) {
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            if (x > area.x() && x + hint.width() > area.right() + 1) {
                x = area.x();
                y += line + _v;
                line = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + _h;
            line = std::max(line, hint.height());
        }
        return y + line - rect.y() + m.bottom();
    }
    QList<QLayoutItem*> _items;
    int _h, _v;
};

// The birth date of a record's "dob" read as a calendar day (no time zone moves it); invalid
// when there is none.
inline QDate birthDate(const Json& patient) {
    if (!patient.is_object() || !patient.contains("dob") || !patient["dob"].is_string())
        return {};
    const QString dob = QString::fromStdString(patient["dob"].get<std::string>());
    return QDate::fromString(dob.left(10), QStringLiteral("yyyy-MM-dd"));
}
// "12 Mar 1990"; empty without a readable birth date.
inline QString birthDateText(const Json& patient) {
    const QDate d = birthDate(patient);
    return d.isValid() ? QLocale::c().toString(d, QStringLiteral("dd MMM yyyy")) : QString();
}
// Whole years lived on the day given: one more only once the birthday of that year has come.
inline int ageOn(const QDate& born, const QDate& day) {
    if (!born.isValid() || !day.isValid() || day < born)
        return 0;
    int years = day.year() - born.year();
    if (day.month() < born.month() || (day.month() == born.month() && day.day() < born.day()))
        --years;
    return years;
}
// "Dr. <name>" for a doctor's name, without doubling a title the name already carries.
inline QString doctorName(QString name) {
    static const QRegularExpression title(QStringLiteral("^\\s*dr(\\.\\s*|\\s+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    name.remove(title);
    return QStringLiteral("Dr. ") + name.trimmed();
}

inline QString underscoresToSpaces(QString t) {
    return t.replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace pui
