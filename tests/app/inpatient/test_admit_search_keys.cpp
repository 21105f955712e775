// Enter in the admit dialog's patient search searches; it never submits the admission.
#include "api/desktop_api.h"
#include "screens/inpatient/inpatient_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

class TestAdmitSearchKeys : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _s.request("POST", "/api/patients",
                   {{"firstName", "Amina"}, {"lastName", "Keys"}, {"phone", "0702"}});
    }

    void enterInThePatientSearchSearches() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        auto admitting = screen._admit();
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("kitDialog"))));
        // Each key may redraw the form: the field is found again for every key.
        const auto search = [dialog] {
            for (auto* e : dialog->findChildren<QLineEdit*>(QStringLiteral("admitSearch")))
                if (e->isVisible())
                    return e;
            return static_cast<QLineEdit*>(nullptr);
        };
        QTRY_VERIFY(search());
        search()->setFocus();
        for (const QChar c : QStringLiteral("Ami")) {
            QTRY_VERIFY(search());
            QTest::keyClicks(search(), QString(c));
        }
        // Whatever typing asked has come back before Enter.
        QTest::qWait(300);
        screen._admFound.clear();
        QTRY_VERIFY(search());
        QTest::keyClick(search(), Qt::Key_Return);
        // The search ran again; OK was not pressed, so no refusal of an empty admission.
        QTRY_VERIFY(!screen._admFound.isEmpty());
        QTest::qWait(100);
        QVERIFY(visibleDialog(QStringLiteral("kitDialog")));
        QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("dialogError"))->isVisible());
        dialog->reject();
    }
};

QTEST_MAIN(TestAdmitSearchKeys)
#include "test_admit_search_keys.moc"
