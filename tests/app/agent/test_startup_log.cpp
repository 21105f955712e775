#include "agent/startup_log.h"
#include "platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {
class FixedSystem : public SystemInfo {
public:
    QString osName() const override { return QStringLiteral("linux"); }
    QString platformName() const override { return QStringLiteral("linux_x64"); }
    QString osVersion() const override { return QStringLiteral("Debian 12"); }
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The texts of a log's entries, without their time stamps.
QStringList entries(const QString& path) {
    QStringList texts;
    for (const QString& line : QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'))) {
        if (!line.isEmpty())
            texts << line.section(QLatin1Char(' '), 1);
    }
    return texts;
}
} // namespace

class StartupLogTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir _dir;
    QString logFile() const { return _dir.path() + QStringLiteral("/logs/startup.log"); }

private Q_SLOTS:
    void init() {
        QVERIFY(_dir.isValid());
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        SystemInfo::setInstance(std::make_unique<FixedSystem>());
    }

    void redacts_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString hex64 = QStringLiteral("0123456789abcdefABCDEF0123456789"
                                             "0123456789abcdef0123456789abcdef");
        QTest::newRow("64 hex digits") << QStringLiteral("wrap ") + hex64 + QStringLiteral(" ok")
                                       << QStringLiteral("wrap [removed] ok");
        QTest::newRow("31 hex digits") << QStringLiteral("id 0123456789abcdef0123456789abcde")
                                       << QStringLiteral("id 0123456789abcdef0123456789abcde");
        QTest::newRow("password with equals sign")
            << QStringLiteral("password=hunter2 and further words")
            << QStringLiteral("password=[removed] and further words");
        QTest::newRow("name ending in token, any case")
            << QStringLiteral("refreshTOKEN: abc123 next")
            << QStringLiteral("refreshTOKEN: [removed] next");
        QTest::newRow("quoted field") << QStringLiteral("{\"passphrase\": \"open sesame\"}")
                                      << QStringLiteral("{\"passphrase\": [removed] sesame\"}");
        QTest::newRow("secret with blanks around equals")
            << QStringLiteral("secret = s3 x") << QStringLiteral("secret = [removed] x");
        QTest::newRow("apiKey") << QStringLiteral("apiKey='k1'")
                                << QStringLiteral("apiKey=[removed]");
        QTest::newRow("credentials in an address")
            << QStringLiteral("db postgres://admin:pa55@127.0.0.1:5432/velmora")
            << QStringLiteral("db postgres://[removed]@127.0.0.1:5432/velmora");
        QTest::newRow("bearer token") << QStringLiteral("authorization: Bearer abc.def-1 sent")
                                      << QStringLiteral("authorization: Bearer [removed] sent");
        QTest::newRow("bearer in lower case")
            << QStringLiteral("bearer xyz") << QStringLiteral("bearer [removed]");
        QTest::newRow("bare JWT")
            << QStringLiteral("got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl-_x now")
            << QStringLiteral("got [removed] now");
        QTest::newRow("dotted words stay") << QStringLiteral("see docs.example.org for help")
                                           << QStringLiteral("see docs.example.org for help");
        QTest::newRow("word without separator stays")
            << QStringLiteral("the key was fine") << QStringLiteral("the key was fine");
    }
    void redacts() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(StartupLog::redact(input), expected);
    }

    void opensWithHeader() {
        const auto log = StartupLog::open(_dir.path());
        QCOMPARE(log->path(), QDir::toNativeSeparators(logFile()));
        QCOMPARE(
            entries(logFile()),
            QStringList({QStringLiteral("---- start ----"),
                         QStringLiteral("app version 0.2.17; cpu linux_x64; os linux Debian 12"),
                         QStringLiteral("data folder ") + _dir.path()}));
    }

    void writesRedactedLinesWithUtcTime() {
        const auto log = StartupLog::open(_dir.path());
        log->write(QStringLiteral("password=hunter2 done"));
        const QStringList lines = QString::fromUtf8(readAll(logFile())).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 5); // three header lines, ours, and the empty rest after the last LF
        QVERIFY(lines.last().isEmpty());
        static const QRegularExpression shape(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d+Z password=\\[removed\\] done$"));
        QVERIFY2(shape.match(lines[3]).hasMatch(), qPrintable(lines[3]));
    }

    void startsAppendToOneFile() {
        StartupLog::open(_dir.path())->write(QStringLiteral("first"));
        StartupLog::open(_dir.path());
        QCOMPARE(entries(logFile()).count(QStringLiteral("---- start ----")), 2);
        QVERIFY(entries(logFile()).contains(QStringLiteral("first")));
    }

    void rotatesOnlyAboveLimit_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("exactly 524,288 bytes") << 524288 << false;
        QTest::newRow("524,289 bytes") << 524289 << true;
    }
    void rotatesOnlyAboveLimit() {
        QFETCH(int, size);
        QFETCH(bool, rotated);
        const QByteArray big(size, 'x');
        writeFile(logFile(), big);
        writeFile(logFile() + QStringLiteral(".1"), "older generation\n");
        StartupLog::open(_dir.path());
        if (rotated) {
            QCOMPARE(readAll(logFile() + QStringLiteral(".1")), big);
            QCOMPARE(entries(logFile()).first(), QStringLiteral("---- start ----"));
        } else {
            QCOMPARE(readAll(logFile() + QStringLiteral(".1")), QByteArray("older generation\n"));
            QVERIFY(readAll(logFile()).startsWith(big));
            QVERIFY(readAll(logFile()).size() > size);
        }
    }

    void createsMissingFolders() {
        const QString nested = _dir.path() + QStringLiteral("/a/b");
        StartupLog::open(nested)->write(QStringLiteral("hello"));
        QVERIFY(entries(nested + QStringLiteral("/logs/startup.log"))
                    .contains(QStringLiteral("hello")));
    }

    void exportsTheLastPart_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");
        const QString exact = QString(19999, QLatin1Char('a')) + QLatin1Char('z');
        QTest::newRow("exactly 20,000") << exact << exact;
        QTest::newRow("20,001") << QStringLiteral("b") + exact << exact;
        // Counted in characters, not bytes: é takes two bytes in the file.
        const QString accented(20000, QChar(0x00E9));
        QTest::newRow("20,000 two-byte characters") << accented << accented;
        QTest::newRow("20,001 two-byte characters") << QStringLiteral("x") + accented << accented;
    }
    void exportsTheLastPart() {
        QFETCH(QString, content);
        QFETCH(QString, expected);
        const auto log = StartupLog::open(_dir.path());
        writeFile(logFile(), content.toUtf8());
        QCOMPARE(log->exportText(), expected);
    }

    void exportOfMissingFile() {
        const auto log = StartupLog::open(_dir.path());
        QFile::remove(logFile());
        QCOMPARE(log->exportText(), QStringLiteral("No diagnostics log could be read at ") +
                                        QDir::toNativeSeparators(logFile()));
    }

    void platformNameOfThisComputer() {
        SystemInfo::setInstance(nullptr);
        const SystemInfo& system = SystemInfo::instance();
        QVERIFY(system.platformName().startsWith(system.osName() + QLatin1Char('_')));
        if (QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64"))
            QCOMPARE(system.platformName(), system.osName() + QStringLiteral("_x64"));
#ifdef Q_OS_LINUX
        QCOMPARE(system.osName(), QStringLiteral("linux"));
#endif
        QVERIFY(!system.hostName().isEmpty());
    }
};

QTEST_GUILESS_MAIN(StartupLogTest)
#include "test_startup_log.moc"
