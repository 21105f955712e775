#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

class QWidget;

// The system's open-file, save-file and choose-folder dialogs. Tests queue the next answers
// (a queued none is a cancel), so no dialog is shown.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // extensions without the dot ("pdf", "png"); empty: any file.
    virtual std::optional<QString> openFile(QWidget* parent, const QString& caption,
                                            const QStringList& extensions);
    virtual std::optional<QString> saveFile(QWidget* parent, const QString& caption,
                                            const QString& suggestedName,
                                            const QStringList& extensions);
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& caption);

    void setNextAnswer(std::optional<QString> answer) { _answers.push_back(std::move(answer)); }
    void clearAnswers() { _answers.clear(); }
    // What the last dialog was asked for (caption, extensions), for tests.
    QString lastCaption;
    QStringList lastExtensions;
    // The folder the last system dialog opened in.
    QString lastFolder;

    static FilePicker& instance();
    static void setInstance(std::unique_ptr<FilePicker> picker);

protected:
    bool _takeAnswer(std::optional<QString>& answer);

private:
    std::deque<std::optional<QString>> _answers;
};
