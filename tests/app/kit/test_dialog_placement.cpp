// Dialogs open centred on the window and wholly on a 1280 x 720 screen, buttons included: a
// form taller than the screen scrolls under its buttons, a dialog whose content arrives
// later grows in place, and the invoice and Open Cashier Shift dialogs of their pages.
#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/web_kit.h"
#include "kit_ui.h"
#include "screens/billing/invoice_workspace.h"
#include "screens/finance/finance_screen.h"
#include "service_session.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Opens dialogs over windows of this size and measures where they land. main() writes the size
// into a configuration for the offscreen platform before the application exists, and initTestCase
// confirms that it took effect. Each test then shows a dialog, waits for it with waitDialog or a
// retry, and hands it to misplaced, which answers with a description of the faults or an empty
// string. The invoice and cashier cases also need the service session, and the invoice is prepared
// once at the start.
constexpr QSize kScreen(1280, 720);

// A window of the screen's size, as the application opens it.
class Host : public QWidget, public WebKit {
public:
    // Not owned, and dereferenced by kitApi without a check: set it before opening a dialog. The
    // test declares its API object before the host, so it is destroyed after it.
    DesktopApi* api = nullptr;
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return *api; }
};

// The available area leaves out space the desktop reserves, such as a task bar.
QRect screenRect() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The dialog and each named button lie inside the screen, the dialog centred on the window
// (as far as the screen allows).
QString misplaced(QDialog* d, QWidget* window, const QStringList& buttons) {
    // Faults are collected instead of returned at the first one, so a single failure message names
    // everything out of place.
    QStringList faults;
    const QRect frame = d->frameGeometry();
    if (!screenRect().contains(frame))
        faults << QStringLiteral("dialog at %1,%2 %3x%4 leaves the screen")
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height());
    const QPoint offset = frame.center() - window->frameGeometry().center();
    // One pixel is allowed because whole-pixel centres round. In a window spanning 0 to 1279 the
    // centre is 639; a dialog 301 wide at x 490 has its centre at 640 and still passes.
    if (std::abs(offset.x()) > 1 || std::abs(offset.y()) > 1)
        faults
            << QStringLiteral("centre off the window's by %1,%2").arg(offset.x()).arg(offset.y());
    for (const QString& name : buttons) {
        auto* b = d->findChild<QPushButton*>(name);
        // A missing button and a hidden one count alike, and neither has a position worth
        // measuring.
        if (!b || !b->isVisible()) {
            faults << name + QStringLiteral(" not shown");
            continue;
        }
        // Checked twice: in screen coordinates, and against the dialog's own area, because a
        // button can be on the screen yet cut off by the dialog's edge.
        const QRect global(b->mapToGlobal(QPoint(0, 0)), b->size());
        if (!screenRect().contains(global) ||
            !d->rect().contains(QRect(b->mapTo(d, QPoint()), b->size())))
            faults << name + QStringLiteral(" outside the screen");
    }
    return faults.join(QStringLiteral("; "));
}

// Tries up to 500 times with 10 ms between, about 5 seconds, and returns null if the dialog never
// shows. The wait runs the event loop, without which the dialog could not open.
QDialog* waitDialog(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 500 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}

} // namespace

class TestDialogPlacement : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Filled in initTestCase and read by theInvoiceDialog.
    QString _invoiceId;
    // One sandbox serves all the tests, from the end of initTestCase until cleanupTestCase drops
    // it, while the application still exists.
    std::unique_ptr<KitSandbox> _sandbox;

private Q_SLOTS:
    void initTestCase() {
        // If the platform configuration was not applied, this fails first, and Qt Test then runs
        // none of the placement tests.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), kScreen);
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // An invoice of a dozen lines, taller than a small dialog.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Grace"}, {"lastName", "Kato"}, {"sex", "F"}});
        // Each record needs the id of the one before: patient, visit, invoice, then the invoice's
        // items.
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        _invoiceId = QString::fromStdString(inv["id"].get<std::string>());
        for (int i = 1; i <= 12; ++i)
            _s.request("POST", "/api/invoices/" + _invoiceId + "/items",
                       {{"description", "Dressing " + std::to_string(i)}, {"unitPrice", 2500}});
        _sandbox = std::make_unique<KitSandbox>(30);
    }
    void cleanupTestCase() { _sandbox.reset(); }

    // Sixty fields are taller than the screen: the body scrolls, the buttons stay on it.
    void aTallFormScrollsUnderItsButtons() {
        auto api = _s.api(_s.adminToken);
        Host host;
        host.api = api.get();
        host.resize(kScreen);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The builder captures the shared pointer, so the controllers live as long as it does.
        // Each has its own allocation, so a growing vector moves pointers and leaves the
        // controllers the fields refer to in place.
        auto controllers = std::make_shared<std::vector<std::unique_ptr<TextController>>>();
        for (int i = 0; i < 60; ++i)
            controllers->push_back(std::make_unique<TextController>());
        DialogBuilder build = [&host, controllers](std::function<void()>) -> QWidget* {
            auto* box = new QWidget;
            auto* v = new QVBoxLayout(box);
            for (auto& c : *controllers) {
                v->addWidget(host.lbl(QStringLiteral("Field")));
                v->addWidget(host.tf(*c));
            }
            return box;
        };
        Action none = []() -> QCoro::Task<> { co_return; };
        DialogOptions options;
        options.name = QStringLiteral("tallDialog");
        // The task is kept but not awaited: the test must go on while the dialog is open in order
        // to measure and close it.
        auto pending =
            host.dialog(QStringLiteral("Tall"), build, QStringLiteral("Save"), none, options);
        QDialog* d = waitDialog(QStringLiteral("tallDialog"));
        QVERIFY(d);
        // Lets pending layout and move events run, so the final position is measured and not an
        // interim one.
        QApplication::processEvents();
        const QString fault = misplaced(d, &host, {"dialogOk", "dialogCancel"});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        auto* body = d->findChild<QScrollArea*>(QStringLiteral("dialogContent"));
        QVERIFY(body);
        // Proves that the form really overflows; otherwise the placement check would pass with a
        // body that simply fits.
        QVERIFY(body->widget()->height() > body->viewport()->height());
        clickOn(buttonNamed(d, "dialogCancel"));
        // The dialog must be gone before host and api leave scope.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("tallDialog")));
    }

    // A dialog first shown small, whose content then arrives, grows centred on the window.
    void aDialogThatGrowsStaysCentredOnTheScreen() {
        QWidget window;
        window.resize(kScreen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The guarded pointer turns null if the dialog is destroyed elsewhere, which makes the
        // delete at the end harmless in that case.
        QPointer<QDialog> d = new QDialog(&window);
        d->setObjectName(QStringLiteral("growing"));
        auto* v = new QVBoxLayout(d);
        auto* body = new QLabel(QStringLiteral("Loading"));
        v->addWidget(body);
        auto* ok = new QPushButton(QStringLiteral("OK"));
        ok->setObjectName(QStringLiteral("growingOk"));
        v->addWidget(ok);
        d->resize(300, 80);
        auto waiting = waitForDialog(d);
        QTRY_VERIFY(d->isVisible());
        QString fault = misplaced(d, &window, {"growingOk"});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The layout has to enlarge the dialog for this. Growing from a fixed top edge would fail:
        // a dialog about 80 high, centred in 720, starts near y 320, and 320 + 560 = 880 runs off
        // the screen. It has to move up as it grows.
        body->setMinimumSize(700, 560);
        QTRY_VERIFY(d->height() >= 560);
        QApplication::processEvents();
        fault = misplaced(d, &window, {"growingOk"});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        d->reject();
        QTRY_VERIFY(!visibleDialog(QStringLiteral("growing")));
        // Gives the code waiting on the dialog a turn of the event loop before the dialog is
        // deleted.
        QTest::qWait(20);
        delete d.data();
    }

    void theInvoiceDialog() {
        auto api = _s.api(_s.adminToken);
        QWidget window;
        window.resize(kScreen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto pending = InvoiceWorkspaceDialog::showFor(&window, *api, _invoiceId,
                                                       QStringLiteral("ORG_ADMIN"), {});
        QDialog* d = waitDialog(QStringLiteral("invoiceWorkspace"));
        QVERIFY(d);
        QTRY_VERIFY(d->findChild<QPushButton*>(QStringLiteral("workspaceClose")));
        // The invoice's answers arrive and draw it (a loaded machine takes its time), and the
        // dialog is placed again by a queued call once the new content has its size.
        QTRY_VERIFY_WITH_TIMEOUT(canClick(d, QStringLiteral("printInvoice")), 10000);
        QTest::qWait(300);
        // The position is measured afresh on each retry, so a late move is accepted, and the
        // message describes the position at the time of failure.
        QTRY_VERIFY2(misplaced(d, &window, {"workspaceClose"}).isEmpty(),
                     qPrintable(misplaced(d, &window, {"workspaceClose"})));
        d->reject();
        QTRY_VERIFY(!visibleDialog(QStringLiteral("invoiceWorkspace")));
    }

    void openCashierShift() {
        // An empty token means that the sign-in failed; the session's error text then explains the
        // failure.
        const QString cashier = _s.signIn(QStringLiteral("CASHIER"));
        QVERIFY2(!cashier.isEmpty(), qPrintable(_s.error()));
        auto api = _s.api(cashier);
        FinanceScreen screen(*api, QStringLiteral("CASHIER"));
        screen.resize(kScreen);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        TRY_CLICK(&screen, "openShift");
        QDialog* d = waitDialog(QStringLiteral("kitDialog"));
        QVERIFY(d);
        QApplication::processEvents();
        // The screen is itself the top-level window here, so the dialog is measured against it.
        const QString fault = misplaced(d, &screen, {"dialogOk", "dialogCancel"});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        clickOn(buttonNamed(d, "dialogCancel"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
    }
};

// The offscreen screen is 800 x 600 unless told otherwise: make it the window's size.
int main(int argc, char** argv) {
    // The process id keeps test programs running at the same time from overwriting each other's
    // file.
    const QString config = QDir::temp().filePath(
        QStringLiteral("velmora-screen-%1.json").arg(QCoreApplication::applicationPid()));
    {
        // The inner block closes the file, and so flushes it, before the application starts and
        // reads it.
        QFile file(config);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QStringLiteral("{\"windowFrameMargins\": false, \"screens\": [{\"name\": "
                                      "\"main\", \"x\": 0, \"y\": 0, \"width\": %1, \"height\": "
                                      "%2, \"logicalDpi\": 96, \"dpr\": 1}]}")
                           .arg(kScreen.width())
                           .arg(kScreen.height())
                           .toUtf8());
    }
    // The platform is chosen while QApplication is constructed, so this has to come first, which
    // is why main() is written out here. It replaces any platform set outside.
    qputenv("QT_QPA_PLATFORM", (QStringLiteral("offscreen:configfile=") + config).toUtf8());
    QApplication app(argc, argv);
    TestDialogPlacement test;
    // The result is the number of failed tests, zero for success. It is kept so that the
    // configuration can be deleted before it becomes the exit code.
    const int code = QTest::qExec(&test, argc, argv);
    QFile::remove(config);
    return code;
}

#include "test_dialog_placement.moc"
