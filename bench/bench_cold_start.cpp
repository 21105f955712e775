// Cold start of the application to its first screen on a data folder that exists already:
// the service process, its start command, the status question and the first view drawn.
// Prints each start's time and the median; run by hand, never by CTest.
#include "agent/agent_client.h"
#include "main.h"
#include "platform/data_folder.h"
#include "platform/secure_storage.h"
#include "platform/service_bundle.h"
#include "shell/boot.h"
#include "theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

class BuiltService : public ServiceBundle {
public:
    using ServiceBundle::ServiceBundle;
    QStringList requiredFiles() const override { return {}; }
    QString program() const override { return QStringLiteral(VELMORA_SERVICE_BIN); }
};

bool interactive(Boot::View view) {
    return view == Boot::View::firstSignIn || view == Boot::View::signIn ||
           view == Boot::View::welcome;
}

// Waits, turning the event loop, until the condition holds or the time is up.
template <typename F> bool waitFor(F condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One start of the window to its first screen; -1 when it did not get there.
qint64 oneStart() {
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<VelmoraWindow>();
    window->show();
    Boot* boot = window->root()->boot();
    if (!waitFor([boot] { return interactive(boot->view()) || boot->view() == Boot::View::error; },
                 120000) ||
        boot->view() == Boot::View::error) {
        std::fprintf(stderr, "start failed: %s\n",
                     qPrintable(boot->currentStartError().value_or(QStringLiteral("timed out"))));
        return -1;
    }
    const qint64 elapsed = timer.elapsed();
    bool closed = false;
    QObject::connect(window.get(), &VelmoraWindow::exitAllowed, [&closed] { closed = true; });
    window->close();
    waitFor([&closed] { return closed; }, 100000);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    qputenv("QT_LOGGING_RULES", QByteArrayLiteral("qt.qpa.*=false"));
    QApplication app(argc, argv);
    Theme::apply(app);
    QTemporaryDir dir;
    ServiceBundle::setInstance(std::make_unique<BuiltService>(dir.path() + "/install"));
    DataFolder::setInstance(std::make_unique<DataFolder>(dir.path() + "/data"));
    SecureStorage::setInstance(std::make_unique<MemoryStorage>());

    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // The first start creates the data folder; it is not counted.
    const qint64 first = oneStart();
    std::printf("first start (creates the data folder): %lld ms\n", static_cast<long long>(first));
    if (first < 0)
        return 1;
    std::vector<qint64> times;
    for (int i = 0; i < runs; ++i) {
        const qint64 t = oneStart();
        if (t < 0)
            return 1;
        times.push_back(t);
        std::printf("start %d: %lld ms\n", i + 1, static_cast<long long>(t));
    }
    std::sort(times.begin(), times.end());
    std::printf("median cold start to the first screen: %lld ms\n",
                static_cast<long long>(times[times.size() / 2]));
    return 0;
}
