#pragma once
// What the finance suites share: reading what the screen shows and driving its date fields.
#include "kit/common.h"
#include "screens/finance/finance_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

namespace finance_test {
inline QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
inline QString fieldText(QWidget* root, const QString& name) {
    QWidget* box = root ? root->findChild<QWidget*>(name) : nullptr;
    if (!box)
        return QStringLiteral("<missing>");
    if (auto* e = qobject_cast<QLineEdit*>(box))
        return e->text();
    auto* e = box->findChild<QLineEdit*>();
    return e ? e->text() : QStringLiteral("<missing>");
}
// The picker button of the date field named name, or null.
inline QToolButton* datePicker(QWidget* root, const QString& name) {
    QWidget* box = root ? root->findChild<QWidget*>(name) : nullptr;
    return box ? box->findChild<QToolButton*>(QStringLiteral("pickDate")) : nullptr;
}
// Whether the date field's picker is shown (nothing is picked).
inline bool canPick(QWidget* root, const QString& name) {
    QToolButton* pick = datePicker(root, name);
    return pick && pick->isVisible();
}
// Picks a date in the date field named name, as the picker would give it.
inline bool pickInto(QWidget* root, const QString& name, QDate date) {
    QToolButton* pick = datePicker(root, name);
    if (!pick)
        return false;
    Pickers::setNextDate(date);
    pick->click();
    return true;
}
inline bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
inline QString buttonLabel(QWidget* root, const QString& name) {
    auto* b = root ? root->findChild<QAbstractButton*>(name) : nullptr;
    return b ? b->text() : QString();
}
} // namespace finance_test

using namespace finance_test;
