#pragma once

#include "json.h"
#include "kit/web_ui.h"
#include "screens/patients/patient_ui.h"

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
class QScrollArea;
class QVBoxLayout;
class QWidget;

// Small pieces of the staff, sites, role and visitor pages, which do without the kit's
// dialogs: plain labels, layouts, buttons and a dialog that closes on its buttons.
namespace sui {

// Plain-text labels, rows, columns, boxes and dividers: the same as the patient pages'.
using pui::bold;
using pui::box;
using pui::column;
using pui::divider;
using pui::grey;
using pui::row;
using pui::text;

// A record's text on a button or tab: "&" shows as itself, not as a mnemonic.
QString amp(QString text);
// Empties a layout at once (nothing finds the old widgets), deleting them when idle.
void clear(QLayout* layout);
using ::scrollPage;
// A row of a record list: the title and its grey line, a badge, then edit and delete.
QWidget* recordRow(const QString& name, const QString& title, const QString& titleName,
                   const QString& line, const QString& lineName, QWidget* badge, QPushButton* edit,
                   QPushButton* remove);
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
    // The button Enter presses and the dialog starts on (the safe one of a question).
    bool isDefault = false;
};
// A modal dialog with the title, the content and the buttons; each button closes it. Gives
// the index of the pressed button, -1 when the dialog was closed another way. The dialog
// is named name so that tests find it.
QCoro::Task<int> ask(QWidget* where, QString name, QString title, QWidget* content,
                     QList<DialogButton> buttons, int width = 420);
// "Cancel" and a red action: true only for the action. The dialog starts on Cancel.
QCoro::Task<bool> confirm(QWidget* where, QString title, QString message, QString action,
                          QString name = QStringLiteral("confirmDialog"));

} // namespace sui
