#pragma once

#include "json.h"

#include <QColor>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <initializer_list>

class QFrame;
#include <QLabel>
#include <QPushButton>
class QLayout;
class QWidget;

// Small pieces of the staff, sites, role and visitor pages, which do without the kit's
// dialogs: plain labels, layouts, buttons and a dialog that closes on its buttons.
namespace sui {

// A label that shows its text as plain text.
QLabel* text(const QString& value, const QString& style = {}, const QString& name = {});
QLabel* grey(const QString& value, int px = 12, const QString& name = {});
QLabel* bold(const QString& value, int px = 14, int weight = 600, const QString& name = {});
// A record's text on a button or tab: "&" shows as itself, not as a mnemonic.
QString amp(QString text);
// Empties a layout, deleting its widgets and nested layouts.
void clear(QLayout* layout);
QWidget* row(std::initializer_list<QWidget*> items, int spacing = 8, bool stretch = true);
QWidget* column(std::initializer_list<QWidget*> items, int spacing = 4);
QFrame* box(QWidget* content, const QColor& bg, const QColor& border, int padding = 12,
            const QString& name = {});
QFrame* divider();
// A pill: the text in the foreground colour on the background, a faint outline.
QLabel* pill(const QString& text, const QColor& bg, const QColor& fg, const QString& name = {});
// A compact outlined button in one colour.
QPushButton* outlined(const QString& label, const QColor& color, std::function<void()> onPress,
                      const QString& name = {}, const QString& icon = {});
QPushButton* filled(const QString& label, const QColor& color, std::function<void()> onPress,
                    const QString& name = {});
QPushButton* link(const QString& label, const QColor& color, std::function<void()> onPress,
                  const QString& name = {});

struct DialogButton {
    QString label;
    QString name;
    enum Kind { Outline, Filled } kind = Outline;
    QColor color = QColor(0x0F, 0x17, 0x2A);
};
// A modal dialog with the title, the content and the buttons; each button closes it. Gives
// the index of the pressed button, -1 when the dialog was closed another way. The dialog
// is named name so that tests find it.
QCoro::Task<int> ask(QWidget* where, QString name, QString title, QWidget* content,
                     QList<DialogButton> buttons, int width = 420);
// "Cancel" and a red action: true only for the action.
QCoro::Task<bool> confirm(QWidget* where, QString title, QString message, QString action,
                          QString name = QStringLiteral("confirmDialog"));

} // namespace sui
