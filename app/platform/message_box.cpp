/*
 * Asks yes-or-no questions and shows notices in modal boxes, giving the focus back afterwards.
 * Both kinds of question share one path, and questions and notices draw on the same queue of
 * prepared answers, which replaces the box when it is not empty.
 */
#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {
// After a question the focus goes back where it was, inside the dialog that asked it.
void refocus(const QPointer<QWidget>& before) {
    // The pointer turns null if the widget was destroyed while the box was open, or if nothing had
    // the focus.
    if (!before)
        return;
    before->window()->activateWindow();
    before->setFocus(Qt::OtherFocusReason);
}
} // namespace

bool MessageBox::confirm(QWidget* parent, const QString& title, const QString& text,
                         const QString& okLabel, const QString& cancelLabel) {
    return ask(parent, title, text, okLabel, cancelLabel, false);
}

bool MessageBox::confirmDestructive(QWidget* parent, const QString& title, const QString& text,
                                    const QString& okLabel, const QString& cancelLabel) {
    return ask(parent, title, text, okLabel, cancelLabel, true);
}

bool MessageBox::ask(QWidget* parent, const QString& title, const QString& text,
                     const QString& okLabel, const QString& cancelLabel, bool safeDefault) {
    lastText = text;
    if (!_answers.empty()) {
        const bool answer = _answers.front();
        _answers.pop_front();
        return answer;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    // Texts may contain names or other data with "<" or "&"; they are shown literally, not read as
    // markup.
    box.setTextFormat(Qt::PlainText);
    auto* ok = box.addButton(okLabel, QMessageBox::AcceptRole);
    auto* cancel = box.addButton(cancelLabel, QMessageBox::RejectRole);
    if (safeDefault) {
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        cancel->setFocus();
    }
    // Taken before exec(), which moves the focus into the box.
    const QPointer<QWidget> before = QApplication::focusWidget();
    box.exec();
    refocus(before);
    // Escape or closing the window counts as the cancel button, so only a click on ok gives true.
    return box.clickedButton() == ok;
}

void MessageBox::notice(QWidget* parent, const QString& title, const QString& text) {
    lastText = text;
    if (!_answers.empty()) {
        // A notice uses up one queued answer and ignores its value, so a test queues one for it as
        // well.
        _answers.pop_front();
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    const QPointer<QWidget> before = QApplication::focusWidget();
    box.exec();
    refocus(before);
}
