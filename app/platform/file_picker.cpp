/*
 * Shows the system's file dialogs and turns their result into an optional path, none meaning
 * cancelled. Each request first records what it was asked, then takes a queued answer if there is
 * one, and only otherwise opens a dialog in the folder that Downloads gives.
 */
#include "platform/file_picker.h"

#include "platform/downloads.h"

#include <QDir>
#include <QFileDialog>

namespace {
std::unique_ptr<FilePicker>& slot() {
    static std::unique_ptr<FilePicker> picker;
    return picker;
}

// {"pdf", "png"} becomes "Files (*.pdf *.png)". An empty list gives an empty filter, with which Qt
// shows every file.
QString filterFor(const QStringList& extensions) {
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString& e : extensions)
        patterns.append(QStringLiteral("*.") + e);
    return QStringLiteral("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The dialogs open in the user's Downloads (else home), not where the program was started.
QString startFolder() {
    return Downloads::instance().folder();
}

// Qt's dialogs return an empty string on cancel.
std::optional<QString> chosen(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
} // namespace

// The result tells whether an answer was queued, apart from the answer itself, because a queued
// none is a valid answer. Answers are used in the order they were added.
bool FilePicker::_takeAnswer(std::optional<QString>& answer) {
    if (_answers.empty())
        return false;
    answer = _answers.front();
    _answers.pop_front();
    return true;
}

std::optional<QString> FilePicker::openFile(QWidget* parent, const QString& caption,
                                            const QStringList& extensions) {
    lastCaption = caption;
    lastExtensions = extensions;
    std::optional<QString> answer;
    if (_takeAnswer(answer))
        return answer;
    lastFolder = startFolder();
    return chosen(QFileDialog::getOpenFileName(parent, caption, lastFolder, filterFor(extensions)));
}

std::optional<QString> FilePicker::saveFile(QWidget* parent, const QString& caption,
                                            const QString& suggestedName,
                                            const QStringList& extensions) {
    lastCaption = caption;
    lastExtensions = extensions;
    std::optional<QString> answer;
    if (_takeAnswer(answer))
        return answer;
    lastFolder = startFolder();
    // An absolute name keeps its own folder; a bare "report.pdf" is placed in the start folder.
    const QString suggested = QDir::isAbsolutePath(suggestedName)
                                  ? suggestedName
                                  : QDir(lastFolder).filePath(suggestedName);
    return chosen(QFileDialog::getSaveFileName(parent, caption, suggested, filterFor(extensions)));
}

std::optional<QString> FilePicker::chooseFolder(QWidget* parent, const QString& caption) {
    lastCaption = caption;
    // A folder request has no extensions, so those of an earlier dialog must not remain.
    lastExtensions.clear();
    std::optional<QString> answer;
    if (_takeAnswer(answer))
        return answer;
    lastFolder = startFolder();
    return chosen(QFileDialog::getExistingDirectory(parent, caption, lastFolder));
}

FilePicker& FilePicker::instance() {
    if (!slot())
        slot() = std::make_unique<FilePicker>();
    return *slot();
}

void FilePicker::setInstance(std::unique_ptr<FilePicker> picker) {
    slot() = std::move(picker);
}
