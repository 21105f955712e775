/*
 * Builds the window around the start-up view and runs the event loop, with a close that happens in
 * two steps. The first close event is refused and starts _askToExit, which waits for Boot to
 * finish and then calls close again; this second event is accepted because _exitAnswered is set.
 */
#include "main.h"

#include "kit/common.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>

VelmoraApp::VelmoraApp(QWidget* parent) : VelmoraApp(Boot::Options{}, parent) {}

VelmoraApp::VelmoraApp(Boot::Options options, QWidget* parent)
    : QWidget(parent), _boot(new Boot(std::move(options))) {
    setObjectName(QStringLiteral("velmoraApp"));
    setWindowTitle(QStringLiteral("Velmora Vuvove"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The layout makes this widget the parent of _boot, which was created without one.
    column->addWidget(_boot);
}

VelmoraWindow::VelmoraWindow(QWidget* parent) : VelmoraWindow(Boot::Options{}, parent) {}

VelmoraWindow::VelmoraWindow(Boot::Options options, QWidget* parent)
    : QMainWindow(parent), _app(new VelmoraApp(std::move(options))) {
    setObjectName(QStringLiteral("velmoraWindow"));
    setWindowTitle(QStringLiteral("Velmora Vuvove"));
    resize(1280, 720);
    setCentralWidget(_app);
}

void VelmoraWindow::closeEvent(QCloseEvent* event) {
    if (_exitAnswered) {
        event->accept();
        return;
    }
    event->ignore();
    // Further close events during the wait are refused without asking Boot again.
    if (!_exitRequested) {
        _exitRequested = true;
        _askToExit();
    }
}

QCoro::Task<> VelmoraWindow::_askToExit() {
    // The window may be destroyed during the wait, so no member is touched afterwards until this
    // pointer is checked.
    QPointer<VelmoraWindow> self(this);
    co_await _app->boot()->didRequestAppExit();
    if (!self)
        co_return;
    // Must be set before close(), whose closeEvent would otherwise refuse again.
    _exitAnswered = true;
    Q_EMIT exitAllowed();
    close();
}

int velmoraMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora Vuvove"));
    applyKitTheme(app);
    auto* window = new VelmoraWindow;
    window->show();
    const int code = app.exec();
    delete window;
    // The service link is released through the event queue; it must still end its child.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
