#include "host_window.h"

#include "main.h"
#include "theme.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>

#include <windows.h>
// These need windows.h first.
#include <dwmapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <string>
#endif

namespace host {
namespace {

int gOpenWindows = 0;

} // namespace

// Hands the window's events to its host's hooks.
class MessageFilter : public QObject {
public:
    explicit MessageFilter(HostWindow* owner) : _owner(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _owner->_window && _owner->handleMessage(event))
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    HostWindow* _owner;
};

QStringList arguments(int argc, char** argv) {
    QStringList out;
    for (int i = 1; i < argc; ++i)
        out << QString::fromUtf8(argv[i]);
    return out;
}

HostWindow::~HostWindow() {
    tearDown();
}

int HostWindow::openWindowCount() {
    return gOpenWindows;
}

bool HostWindow::open(const QString& title, QPoint origin, QSize size) {
    tearDown();
    if (!onOpened() || !_window)
        return false;
    ++gOpenWindows;
    _filter = new MessageFilter(this);
    _window->installEventFilter(_filter);
    _window->setWindowTitle(title);
    // Nothing shows it yet: the first drawn frame does (EngineWindow).
    _origin = origin;
    _size = size;
    place();
#ifdef Q_OS_WIN
    applyTitleBarTheme(reinterpret_cast<void*>(_window->winId()));
#endif
    return true;
}

void HostWindow::reveal() {
    if (!_window)
        return;
    _window->showNormal();
    place(); // the frame is known once the window is on screen
}

void HostWindow::place() {
    _window->move(_origin);
    _window->resize(_size);
    // The outer size counts the frame: take what the frame adds back off the inside.
    const QRect frame = _window->frameGeometry(), inside = _window->geometry();
    const QSize extra(frame.width() - inside.width(), frame.height() - inside.height());
    if (extra != QSize(0, 0))
        _window->resize(_size - extra);
}

void HostWindow::setWindow(QWidget* window) {
    _window = window;
}

bool HostWindow::handleMessage(QEvent* event) {
    if (event->type() == QEvent::Close && _quitWhenClosed) {
        // The view decides whether it may close (it ends the service first); quitting
        // follows the toolkit's last-window rule.
        return false;
    }
#ifdef Q_OS_WIN
    if (event->type() == QEvent::ThemeChange || event->type() == QEvent::PaletteChange)
        applyTitleBarTheme(reinterpret_cast<void*>(_window->winId()));
#endif
    return false;
}

void HostWindow::tearDown() {
    if (!_window && !_filter)
        return;
    onClosing();
    if (_window) {
        delete _window.data();
        _window = nullptr;
        --gOpenWindows;
    }
    delete _filter;
    _filter = nullptr;
}

EngineWindow::EngineWindow(std::function<QWidget*()> make) : _make(std::move(make)) {}

EngineWindow::~EngineWindow() = default;

bool EngineWindow::onOpened() {
    QWidget* view = _make ? _make() : nullptr;
    if (!view)
        return false;
    setWindow(view);
    // The first frame: drawn once the event loop runs, then the window is shown with it.
    QPointer<QWidget> guard(view);
    QTimer::singleShot(0, view, [this, guard] {
        if (!guard)
            return;
        guard->ensurePolished();
        (void)guard->grab();
        _drawn = true;
        if (firstFrame)
            firstFrame();
        reveal();
    });
    return true;
}

void EngineWindow::onClosing() {
    _drawn = false;
}

bool EngineWindow::handleMessage(QEvent* event) {
    return HostWindow::handleMessage(event);
}

#ifdef Q_OS_WIN

void attachConsole() {
    // Started from a console: write there. Without one, a console of its own only under a
    // debugger.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent())
        ::AllocConsole();
    if (::GetConsoleWindow() == nullptr)
        return;
    FILE* unused = nullptr;
    freopen_s(&unused, "CONOUT$", "w", stdout);
    freopen_s(&unused, "CONOUT$", "w", stderr);
    std::ios::sync_with_stdio();
}

QStringList windowsArguments() {
    QStringList out;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv)
        return out;
    for (int i = 1; i < count; ++i) {
        const int units = static_cast<int>(std::min<size_t>(wcslen(argv[i]), 32767));
        // Strict: an unpaired surrogate fails the conversion instead of being replaced.
        const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], units,
                                                nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) {
            out << QString();
            continue;
        }
        std::string utf8(static_cast<size_t>(bytes), '\0');
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], units, utf8.data(), bytes,
                              nullptr, nullptr);
        out << QString::fromStdString(utf8);
    }
    ::LocalFree(argv);
    return out;
}

void applyTitleBarTheme(void* windowHandle) {
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS read = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (read != ERROR_SUCCESS)
        return; // no such value, or of another type: the system's own title bar
    const BOOL dark = light == 0 ? TRUE : FALSE;
    constexpr DWORD kImmersiveDarkMode = 20;
    ::DwmSetWindowAttribute(static_cast<HWND>(windowHandle), kImmersiveDarkMode, &dark,
                            sizeof(dark));
}

namespace {
// The title bar follows a change of the app theme without a restart.
class ThemeWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED ||
            (msg->message == WM_SETTINGCHANGE && msg->lParam &&
             wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"ImmersiveColorSet") == 0))
            applyTitleBarTheme(msg->hwnd);
        return false;
    }
};
} // namespace

#endif

int run(int argc, char** argv) {
#ifdef Q_OS_WIN
    attachConsole();
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(kTitle);
#ifdef Q_OS_WIN
    app.setProperty("velmoraArguments", windowsArguments());
    ThemeWatch watch;
    app.installNativeEventFilter(&watch);
#else
    app.setProperty("velmoraArguments", arguments(argc, argv));
#endif
    Theme::apply(app);
    EngineWindow window([] { return static_cast<QWidget*>(new VelmoraWindow); });
    if (!window.open(kTitle, kOrigin, kOuterSize))
        return 1;
    const int code = app.exec();
    // The service link is released through the event queue; it must still end its child.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

} // namespace host
