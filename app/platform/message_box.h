#pragma once

#include <QString>

#include <deque>

class QWidget;

// Questions and notices in the system's message box. Tests queue the next answers, so no
// box is shown; each question asked is recorded.
class MessageBox {
public:
    // true when the user chose okLabel.
    static bool confirm(QWidget* parent, const QString& title, const QString& text,
                        const QString& okLabel = QStringLiteral("OK"),
                        const QString& cancelLabel = QStringLiteral("Cancel"));
    static void notice(QWidget* parent, const QString& title, const QString& text);

    static void setNextAnswer(bool answer) { _answers.push_back(answer); }
    static void clearAnswers() { _answers.clear(); }
    static inline QString lastText;

private:
    static inline std::deque<bool> _answers;
};
