// The network bookings page's small dialogs: a title, a grey body, whatever the page puts under
// it, and two buttons at the bottom (the outlined "no" and the filled "yes").
#pragma once

#include "kit/common.h"

#include <QCoro/QCoroTask>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace bookings {

class SmallDialog : public KitDialog {
public:
    // Closes itself when host goes.
    SmallDialog(QWidget* host, const QString& name, const QString& title, const QString& body,
                int width);
    // Where the page puts its fields, under the body.
    QVBoxLayout* fields = nullptr;
    QPushButton* no = nullptr;
    QPushButton* yes = nullptr;
    // When set, yes runs this first and closes only when it succeeds; a failure keeps what
    // was typed and says so above the buttons.
    std::function<QCoro::Task<bool>()> onYes;
    // The failure's text shown then.
    std::function<QString()> failure;
    // Adds the two buttons: no closes with Rejected, yes with Accepted.
    void addButtons(const QString& noText, const QString& yesText, bool danger);
    // Shows the dialog and waits; true when yes closed it. The dialog is deleted later.
    QCoro::Task<bool> ask();

private:
    QCoro::Task<> _yes();
    QLabel* _error = nullptr;
};

} // namespace bookings
