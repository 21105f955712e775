// The engine a benchmark's clinic runs on: SQLite (the default), or with `--engine postgres` a
// PostgreSQL server on which the service makes its clinic in a schema of its own. As for the
// suites, an existing server is taken from VELMORA_TEST_PG_URL (a libpq URI) or
// VELMORA_TEST_PG_URL_FILE (a file holding one), so a run can go beside a clinic's server;
// without either, a throw-away cluster is started for the run (tests/support/pg_cluster) and
// stopped when it ends.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <string>

class BenchEngine {
public:
    // Takes `--engine sqlite|postgres` out of the arguments, so the others keep their places.
    BenchEngine(int& argc, char** argv) {
        int out = 1;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--engine") == 0 && i + 1 < argc) {
                _postgres = std::strcmp(argv[++i], "postgres") == 0;
                continue;
            }
            argv[out++] = argv[i];
        }
        argc = out;
        argv[argc] = nullptr;
    }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;
    ~BenchEngine() {
        if (_started)
            cluster("stop");
    }

    bool postgres() const { return _postgres; }
    // For a benchmark that is about the server alone.
    void requirePostgres() { _postgres = true; }
    const char* name() const { return _postgres ? "PostgreSQL" : "SQLite"; }
    QString urlFile() const {
        const QString given = qEnvironmentVariable("VELMORA_TEST_PG_URL_FILE");
        return given.isEmpty() ? _dir.filePath(QStringLiteral("cluster/url")) : given;
    }

    // Points the services of this process and its children at the given server, else at a
    // cluster it starts (PostgreSQL); nothing to do for SQLite.
    bool start() {
        if (!_postgres)
            return true;
        if (!qEnvironmentVariableIsEmpty("VELMORA_TEST_PG_URL") ||
            !qEnvironmentVariableIsEmpty("VELMORA_TEST_PG_URL_FILE")) {
            std::fprintf(stderr, "PostgreSQL: the given server\n");
            return true;
        }
        if (!cluster("start")) {
            std::fprintf(stderr, "the PostgreSQL cluster did not start\n");
            return false;
        }
        _started = true;
        qputenv("VELMORA_TEST_PG_URL_FILE", urlFile().toLocal8Bit());
        return true;
    }

private:
    bool cluster(const char* cmd) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(VELMORA_SOURCE_DIR "/tests/support/pg_cluster"),
                {QString::fromLatin1(cmd), _dir.filePath(QStringLiteral("cluster"))});
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    QTemporaryDir _dir;
    bool _postgres = false;
    bool _started = false;
};
