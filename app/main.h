#pragma once

#include "shell/boot.h"

#include <QMainWindow>
#include <QWidget>

class QCloseEvent;

// The application's entry: opens the main window and runs the event loop. Arguments are
// handed to the toolkit only.
int velmoraMain(int argc, char** argv);

// The root view: its only page is the start-up view.
class VelmoraApp : public QWidget {
    Q_OBJECT
public:
    explicit VelmoraApp(QWidget* parent = nullptr);
    explicit VelmoraApp(Boot::Options options, QWidget* parent = nullptr);

    Boot* boot() const { return _boot; }

private:
    Boot* _boot;
};

// The 1280 x 720 window "Velmora Vuvove". Closing it first shuts the service down (bounded by
// the service link), then lets the window close.
class VelmoraWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit VelmoraWindow(QWidget* parent = nullptr);
    explicit VelmoraWindow(Boot::Options options, QWidget* parent = nullptr);

    VelmoraApp* root() const { return _app; }
    bool exitAnswered() const { return _exitAnswered; }

Q_SIGNALS:
    // The service has been shut down and the window may close.
    void exitAllowed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<> _askToExit();

    VelmoraApp* _app;
    bool _exitRequested = false;
    bool _exitAnswered = false;
};
