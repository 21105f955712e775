// The network labels: one read of the asset per run, kept only when it is a JSON object, and the
// lookups the consent and service directory tabs make in it.
#include "screens/partners/net_labels.h"

#include <QTemporaryDir>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace partners;

namespace {
// Runs the event loop until the coroutine is done, so that the tests can treat the load as a plain
// call. A load that failed comes back as a null pointer.
NetLabels loaded() {
    return QCoro::waitFor(loadNetLabels());
}
// Truncating makes a second write replace the first one's bytes instead of leaving a tail of them.
// The file is closed when the function returns, so the bytes are on disk before a load reads them.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

// The path and the kept labels are shared by the whole process, not held by this object. Each test
// therefore starts from a reset, sets its own path and then loads; in any other order it could see
// the labels of an earlier test.
class TestNetLabels : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. Without it the
    // good labels one row leaves behind would answer the next row's load.
    void init() { resetNetLabels(); }
    // Clears the override, so that no path into the temporary directory is left set once the tests
    // are over.
    void cleanupTestCase() { setNetLabelsPath({}); }

    void theAssetGivesEveryGroup() {
        // The source directory is a string literal joined to the rest at compile time, so the test
        // reads the asset from the source tree, wherever it is run from.
        setNetLabelsPath(QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_labels.json"));
        const NetLabels labels = loaded();
        QVERIFY(labels && labels->is_object());
        // The offer dialog writes these codes; the directory's lists offer the same ones.
        QCOMPARE(
            _list(*labels, QStringLiteral("availability")),
            QStringList({"ALWAYS", "BUSINESS_HOURS", "SCHEDULED", "ON_REQUEST", "EMERGENCY_24_7"}));
        QCOMPARE(_list(*labels, QStringLiteral("turnaround")),
                 QStringList({"MINUTES", "HOURS", "DAYS"}));
        QCOMPARE(_list(*labels, QStringLiteral("providerServiceStatuses")),
                 QStringList({"DRAFT", "PENDING_APPROVAL", "ACTIVE", "INACTIVE", "REJECTED"}));
        // The lists above are compared whole, order included, while these need only hold the named
        // code. New consent types, service types and categories can be added without touching this
        // test.
        for (const char* start : {"PRACTITIONER_ACCESS"})
            QVERIFY(_list(*labels, QStringLiteral("consentTypes")).contains(start));
        QVERIFY(_list(*labels, QStringLiteral("serviceTypes")).contains("CONSULTATION"));
        QVERIFY(_list(*labels, QStringLiteral("serviceCategories")).contains("GENERAL_MEDICINE"));
        // These groups map a code to its text, so they must be objects; the lists above are arrays
        // of codes.
        for (const char* group : {"consentType", "purpose", "scope", "event"})
            QVERIFY2((*labels)[group].is_object(), group);
    }

    void aSecondLoadReadsNothingAndGivesTheSameObject() {
        const QString path = _dir.filePath(QStringLiteral("kept.json"));
        write(path, "{\"scope\":{\"VITALS\":\"Vital signs\"}}");
        setNetLabelsPath(path);
        const NetLabels first = loaded();
        QVERIFY(first);
        QFile::remove(path); // nothing is read again
        const NetLabels second = loaded();
        // The pointers are compared, not the contents, so an equal object parsed a second time
        // would fail.
        QCOMPARE(second.get(), first.get());
    }

    void aFailedLoadKeepsNothingAndTheNextTries_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        // This text cannot be parsed at all, while the next row is valid JSON of the wrong kind.
        // Both must end like a missing file.
        QTest::newRow("not JSON") << QByteArray("{scope:");
        QTest::newRow("an array") << QByteArray("[\"scope\"]");
    }
    void aFailedLoadKeepsNothingAndTheNextTries() {
        QFETCH(QByteArray, bytes);
        const QString path = _dir.filePath(QStringLiteral("broken.json"));
        // The rows share one directory and one file name, and each row ends by writing a good file
        // there. It has to go first, or the missing row would find the file of an earlier run
        // through this function.
        QFile::remove(path);
        if (!bytes.isEmpty())
            write(path, bytes);
        setNetLabelsPath(path);
        QVERIFY(!loaded());
        // The file is repaired at the same path and nothing is reset in between. If the failure
        // had been remembered, the second load would give null again.
        write(path, "{\"purpose\":{}}");
        const NetLabels next = loaded();
        QVERIFY(next && next->contains("purpose"));
    }

    void lab_data() {
        QTest::addColumn<QString>("labels");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        // One text serves most rows: purpose is a proper group, and scope is deliberately an
        // array, for the row where the group is not an object.
        const QString l = "{\"purpose\":{\"REFERRAL\":\"Referral\"},\"scope\":[\"VITALS\"]}";
        QTest::newRow("named") << l << "purpose"
                               << "\"REFERRAL\""
                               << "Referral";
        // A code without a text is shown as it is, so a new code in the data stays visible instead
        // of leaving a blank.
        QTest::newRow("no entry") << l << "purpose"
                                  << "\"AUDIT\""
                                  << "AUDIT";
        QTest::newRow("group missing") << l << "event"
                                       << "\"VIEWED\""
                                       << "VIEWED";
        QTest::newRow("group not an object") << l << "scope"
                                             << "\"VITALS\""
                                             << "VITALS";
        QTest::newRow("no labels yet") << "{}"
                                       << "purpose"
                                       << "\"REFERRAL\""
                                       << "REFERRAL";
        // A value that isn't text is shown in its written form, here 7, and does not count as
        // missing.
        QTest::newRow("a number") << l << "purpose"
                                  << "7"
                                  << "7";
    }
    void lab() {
        QFETCH(QString, labels);
        QFETCH(QString, group);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QCOMPARE(_lab(Json::parse(labels.toStdString()), group, Json::parse(value.toStdString())),
                 shown);
    }

    void scopes_data() {
        QTest::addColumn<QString>("scopes");
        QTest::addColumn<QString>("shown");
        // Basic identity is dropped from the line and the rest is joined with a comma and a space;
        // one remaining scope therefore stands without a separator.
        QTest::newRow("basic identity and one other")
            << "[\"PATIENT_DEMOGRAPHICS_MINIMUM\",\"VITALS\"]"
            << "Vital signs";
        // With nothing else shared the line is empty, the same as for an empty or a missing list.
        QTest::newRow("basic identity alone") << "[\"PATIENT_DEMOGRAPHICS_MINIMUM\"]"
                                              << "";
        QTest::newRow("in order, unnamed raw") << "[\"LAB_RESULTS\",\"VITALS\"]"
                                               << "LAB_RESULTS, Vital signs";
        QTest::newRow("empty") << "[]"
                               << "";
        QTest::newRow("missing") << "null"
                                 << "";
    }
    void scopes() {
        QFETCH(QString, scopes);
        QFETCH(QString, shown);
        // Basic identity has a text here on purpose. Its absence from the results then comes from
        // the rule that skips it, not from a missing label.
        const Json labels = {
            {"scope",
             {{"VITALS", "Vital signs"}, {"PATIENT_DEMOGRAPHICS_MINIMUM", "Basic identity"}}}};
        QCOMPARE(_scopes(labels, Json::parse(scopes.toStdString())), shown);
    }

    void list_data() {
        QTest::addColumn<QString>("labels");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("texts in order") << "{\"k\":[\"B\",\"A\"]}" << QStringList{"B", "A"};
        // Entries that aren't text are converted and keep their place in the list; they are not
        // dropped.
        QTest::newRow("a number as its text") << "{\"k\":[\"A\",12]}" << QStringList{"A", "12"};
        QTest::newRow("missing") << "{}" << QStringList{};
        // A lone text is not taken as a list of one.
        QTest::newRow("not an array") << "{\"k\":\"A\"}" << QStringList{};
    }
    void list() {
        QFETCH(QString, labels);
        QFETCH(QStringList, items);
        QCOMPARE(_list(Json::parse(labels.toStdString()), QStringLiteral("k")), items);
    }
};

// No widget is involved, so an application without a GUI is enough; it still gives the event loop
// that loaded() waits in.
QTEST_GUILESS_MAIN(TestNetLabels)
#include "test_net_labels.moc"
