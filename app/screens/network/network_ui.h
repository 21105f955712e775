// What the network pages share on screen: the record dialog, a busy bar and plain texts.
// The record dialogs: a title row and a scrolling body that are built again from
// the dialog's own state, an error line, and buttons at the bottom ("Close" and any given).
#pragma once

#include "kit/common.h"

#include <QCoro/QCoroTask>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace network {

class NetDialog : public KitDialog {
public:
    // Closes itself when host goes.
    NetDialog(QWidget* host, const QString& name, int width);

    std::function<QWidget*()> title;
    std::function<QWidget*()> content;
    // Builds title and body again; the scroll position stays.
    void rebuild();
    // The sentence above the buttons ("Error: ..."); empty hides it.
    void setError(const QString& text);
    QPushButton* addButton(const QString& text, const QString& name, bool primary,
                           std::function<void()> onPress);
    // Shows the dialog and waits until it is closed.
    QCoro::Task<int> showAndWait();

private:
    int _width;
    QVBoxLayout* _titleBox;
    QScrollArea* _scroll;
    QLabel* _error;
    QHBoxLayout* _buttons;
};

// A thin bar that moves while something loads.
QWidget* spinner(const QString& name = QStringLiteral("loading"));
// Plain texts: grey small, bold, and a red line.
QLabel* grey(const QString& text, int px = 12);
QLabel* bold(const QString& text, int px = 13);
QLabel* redText(const QString& text, const QString& name = {});
// A row of widgets from the left, wrapping onto further lines.
QWidget* wrapRow(const QList<QWidget*>& items, int spacing = 8);

} // namespace network
