// The agreement window's acceptance line, case by case: who, the address ("n/a" when none was
// kept) and the first 12 digits of the accepted document's digest followed by "…".
#include "screens/partners/agreements_tab.h"

#include <QtTest>

using namespace partners;

// Feeds a table of agreement objects to acceptedLine and compares the whole returned string, so a
// changed space or separator fails too. The function is called directly on JSON, with no tab,
// service or application object behind it.
class TestAcceptanceLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cases() {
        // The date goes through jd, so the rows expect whatever form that helper gives the
        // timestamp.
        const QString at = QStringLiteral("Accepted: ") + jd(Json("2026-03-01T10:00:00Z"));
        const QString more = QString(QChar(0x2026));
        struct Case {
            Json agreement;
            QString line;
        };
        // A name without acceptedAt still gives the bare dash, and an empty acceptedIp reads like
        // a missing one. A digest shorter than 12 characters, such as "abc", stays whole and still
        // gets the ellipsis.
        const QList<Case> cases = {
            {Json::object(), QStringLiteral("Accepted: —")},
            {{{"acceptedByName", "Rose"}}, QStringLiteral("Accepted: —")},
            {{{"acceptedAt", "2026-03-01T10:00:00Z"}}, at + QStringLiteral(" (IP n/a)")},
            {{{"acceptedAt", "2026-03-01T10:00:00Z"},
              {"acceptedByName", "Rose"},
              {"acceptedIp", "10.0.0.8"}},
             at + QStringLiteral(" by Rose (IP 10.0.0.8)")},
            {{{"acceptedAt", "2026-03-01T10:00:00Z"}, {"acceptedIp", ""}},
             at + QStringLiteral(" (IP n/a)")},
            {{{"acceptedAt", "2026-03-01T10:00:00Z"},
              {"acceptedDocumentSha256",
               "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}},
             at + QStringLiteral(" (IP n/a) · document 0123456789ab") + more},
            {{{"acceptedAt", "2026-03-01T10:00:00Z"}, {"acceptedDocumentSha256", "abc"}},
             at + QStringLiteral(" (IP n/a) · document abc") + more},
        };
        // QCOMPARE leaves the slot on the first mismatch, so later rows are not checked in that
        // run.
        for (const Case& c : cases)
            QCOMPARE(acceptedLine(c.agreement), c.line);
    }
};

QTEST_APPLESS_MAIN(TestAcceptanceLine)
#include "test_acceptance_line.moc"
