// The host program's window on the offscreen platform: title, place and outer size, hidden
// until its first frame is drawn, a view that cannot start, and the arguments.
#include "host_window.h"

#include <QLabel>
#include <QtTest>

// The window tests give an EngineWindow a factory for its view and check what open leaves behind;
// showing comes later, once the event loop has drawn a frame. The arguments test opens no window
// and works on rows of data.
class TestHostWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placeAndSize() {
        host::EngineWindow w([] { return static_cast<QWidget*>(new QLabel("view")); });
        QVERIFY(w.open(host::kTitle, host::kOrigin, host::kOuterSize));
        QWidget* win = w.window();
        QVERIFY(win);
        QCOMPARE(win->windowTitle(), QStringLiteral("Velmora Vuvove"));
        // The window shows only after its first frame, so visibility is waited for before the
        // outer geometry is measured.
        QTRY_VERIFY(win->isVisible());
        QCOMPARE(win->frameGeometry().topLeft(), QPoint(10, 10));
        QCOMPARE(win->frameGeometry().size(), QSize(1280, 720));
        QCOMPARE(host::HostWindow::openWindowCount(), 1);
    }

    void hiddenUntilTheFirstFrame() {
        host::EngineWindow w([] { return static_cast<QWidget*>(new QLabel("view")); });
        // Starts as true so that a firstFrame that never runs fails the check below just as one
        // that runs too late does.
        bool visibleAtFirstFrame = true;
        w.firstFrame = [&] { visibleAtFirstFrame = w.window()->isVisible(); };
        QVERIFY(w.open(host::kTitle, host::kOrigin, host::kOuterSize));
        QVERIFY(!w.window()->isVisible());
        QVERIFY(!w.firstFrameDrawn());
        QTRY_VERIFY(w.firstFrameDrawn());
        QVERIFY(!visibleAtFirstFrame); // drawn first, shown after
        QVERIFY(w.window()->isVisible());
        QVERIFY(!w.window()->isMinimized() && !w.window()->isMaximized());
    }

    void aViewThatCannotStart() {
        host::EngineWindow w([] { return static_cast<QWidget*>(nullptr); });
        QVERIFY(!w.open(host::kTitle, host::kOrigin, host::kOuterSize));
        QVERIFY(!w.window());
        // The count covers the whole process, so zero also needs the windows of the earlier tests
        // to be gone.
        QCOMPARE(host::HostWindow::openWindowCount(), 0);
    }

    void arguments_data() {
        QTest::addColumn<QByteArrayList>("argv");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("program alone") << QByteArrayList{"velmora_desktop"} << QStringList{};
        QTest::newRow("after the program's path")
            << QByteArrayList{"/opt/v/velmora_desktop", "--clinic", "a b"}
            << QStringList{"--clinic", "a b"};
        QTest::newRow("UTF-8 kept")
            << QByteArrayList{"p", "Nakuru \xc3\xa9\xe2\x82\xac", ""}
            << QStringList{QString::fromUtf8("Nakuru \xc3\xa9\xe2\x82\xac"), QString()};
    }
    void arguments() {
        QFETCH(QByteArrayList, argv);
        QFETCH(QStringList, expected);
        std::vector<char*> raw;
        // By reference, because data() must point into argv's own buffers, which outlive the call;
        // a copy would be gone after each turn.
        for (QByteArray& a : argv)
            raw.push_back(a.data());
        QCOMPARE(host::arguments(static_cast<int>(raw.size()), raw.data()), expected);
    }
};

QTEST_MAIN(TestHostWindow)
#include "test_host_window.moc"
