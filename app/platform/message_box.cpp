#include "platform/message_box.h"

#include <QMessageBox>
#include <QPushButton>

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
    box.setTextFormat(Qt::PlainText);
    auto* ok = box.addButton(okLabel, QMessageBox::AcceptRole);
    auto* cancel = box.addButton(cancelLabel, QMessageBox::RejectRole);
    if (safeDefault) {
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        cancel->setFocus();
    }
    box.exec();
    return box.clickedButton() == ok;
}

void MessageBox::notice(QWidget* parent, const QString& title, const QString& text) {
    lastText = text;
    if (!_answers.empty()) {
        _answers.pop_front();
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
