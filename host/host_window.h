// The host program's window: a window class with hooks for opening, closing and messages, a
// derived window that owns the application's view, and plain functions for the console, the
// arguments and the platform layers. It reports failure by its exit code alone.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QEvent;

namespace host {

inline const QString kTitle = QStringLiteral("Velmora Vuvove");
// In device-independent pixels: the toolkit scales them by the monitor's scale.
inline const QPoint kOrigin{10, 10};
inline const QSize kOuterSize{1280, 720};

// The arguments after the program's own path, as UTF-8 texts.
QStringList arguments(int argc, char** argv);

#ifdef Q_OS_WIN
// The console of the parent process, or a new one when there is none and a debugger runs.
void attachConsole();
// The process's arguments from its UTF-16 command line, after the program's path; one that is
// not valid UTF-16 becomes the empty text.
QStringList windowsArguments();
// Dark or light title bar after the user's app theme.
void applyTitleBarTheme(void* windowHandle);
#endif

class HostWindow {
public:
    virtual ~HostWindow();

    // Creates the window hidden at the origin with that outer size; false when it could not
    // be made. The window is shown once its first frame is drawn.
    bool open(const QString& title, QPoint origin, QSize size);
    void setQuitWhenClosed(bool quit) { _quitWhenClosed = quit; }
    QWidget* window() const { return _window; }
    static int openWindowCount();

protected:
    // The content: false when it cannot start.
    virtual bool onOpened() = 0;
    virtual void onClosing() {}
    // A message of the window; true when handled.
    virtual bool handleMessage(QEvent* event);
    // Shows the window in its normal state (neither minimised nor maximised).
    void reveal();
    void setWindow(QWidget* window);

private:
    friend class MessageFilter;
    void tearDown();
    void place();
    QPointer<QWidget> _window;
    QPoint _origin;
    QSize _size;
    QObject* _filter = nullptr;
    bool _quitWhenClosed = true;
};

// Owns the application's view: shows it once its first frame is drawn.
class EngineWindow : public HostWindow {
public:
    // make builds the application's top-level view (hidden); none stands for a failed start.
    explicit EngineWindow(std::function<QWidget*()> make);
    ~EngineWindow() override;
    // Called once the first frame was drawn (tests watch it).
    std::function<void()> firstFrame;
    bool firstFrameDrawn() const { return _drawn; }

protected:
    bool onOpened() override;
    void onClosing() override;
    bool handleMessage(QEvent* event) override;

private:
    std::function<QWidget*()> _make;
    bool _drawn = false;
};

// The program: the toolkit, the arguments, the window; 0 after a normal close, 1 when the
// window or its content could not start.
int run(int argc, char** argv);

} // namespace host
