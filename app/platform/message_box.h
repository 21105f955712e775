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
    // The same for an action that destroys or discards: cancelLabel is the default button and
    // takes the focus, so Enter keeps things as they are.
    static bool confirmDestructive(QWidget* parent, const QString& title, const QString& text,
                                   const QString& okLabel, const QString& cancelLabel);
    static void notice(QWidget* parent, const QString& title, const QString& text);

    static void setNextAnswer(bool answer) { _answers.push_back(answer); }
    static void clearAnswers() { _answers.clear(); }
    static inline QString lastText;

private:
    static bool ask(QWidget* parent, const QString& title, const QString& text,
                    const QString& okLabel, const QString& cancelLabel, bool safeDefault);
    static inline std::deque<bool> _answers;
};
