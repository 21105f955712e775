#include "platform/message_box.h"

#include <QMessageBox>
#include <QPushButton>

bool MessageBox::confirm(QWidget* parent, const QString& title, const QString& text,
                         const QString& okLabel, const QString& cancelLabel) {
    lastText = text;
    if (!_answers.empty()) {
        const bool answer = _answers.front();
        _answers.pop_front();
        return answer;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    auto* ok = box.addButton(okLabel, QMessageBox::AcceptRole);
    box.addButton(cancelLabel, QMessageBox::RejectRole);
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
