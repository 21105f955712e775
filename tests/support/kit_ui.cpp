#include "kit_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QtTest>

KitHost::KitHost(int port, QWidget* parent)
    : QWidget(parent), api(std::make_unique<DesktopApi>(port, QStringLiteral("desk-token"))) {
    api->accessToken = QStringLiteral("user-token");
    resize(900, 700);
}

KitSandbox::KitSandbox(int toastMs) {
    Downloads::setInstance(std::make_unique<FixedDownloads>(_downloads.path(), _temp.path()));
    auto recorder = std::make_unique<RecordingOpener>();
    opener = recorder.get();
    Opener::setInstance(std::move(recorder));
    Toaster::setDuration(toastMs);
    Toaster::recent().clear();
    Pickers::clearAnswers();
}

KitSandbox::~KitSandbox() {
    Downloads::setInstance(nullptr);
    Opener::setInstance(nullptr);
    Toaster::setDuration(4000);
    Pickers::clearAnswers();
    NetScope::organizationId.reset();
}

QDialog* visibleDialog(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->objectName() == objectName)
            return dialog;
    }
    return nullptr;
}

QString toastShown(QWidget* anyWidgetInWindow) {
    auto* label = anyWidgetInWindow->window()->findChild<QLabel*>(QStringLiteral("kitToast"));
    return label && label->isVisible() ? label->text() : QString();
}

QPushButton* buttonNamed(QWidget* root, const QString& objectName) {
    return root ? root->findChild<QPushButton*>(objectName) : nullptr;
}

QPushButton* buttonText(QWidget* root, const QString& text) {
    if (!root)
        return nullptr;
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text || drawnText(b) == text)
            return b;
    return nullptr;
}

QStringList labelTexts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (!l->text().isEmpty())
            out.append(l->text());
    return out;
}

void clickOn(QWidget* widget) {
    // A button scrolled out of its viewport would not get a click sent to the window.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->click();
    else
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await task;
    co_return true;
}

QString drawnText(const QAbstractButton* button) {
    const QString text = button ? button->text() : QString();
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

bool drawsIcon(const QIcon& icon) {
    if (icon.isNull())
        return false;
    const QImage image = icon.pixmap(18, 18).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                return true;
    return false;
}
