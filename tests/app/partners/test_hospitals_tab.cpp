// The hospitals tab: the unit type label, and against the real service first no hospital at
// all (no overview asked), then a linked hospital with its department and units, and one that
// is not linked to an organisation.
#include "api/desktop_api.h"
#include "kit_ui.h"
#include "screens/partners/hospitals_tab.h"
#include "service_session.h"

#include <QComboBox>
#include <QLabel>
#include <QtTest>

using namespace partners;

// The order of the slots matters: noHospitalsYet needs a service without any hospital, and
// hospitalsWithUnits creates the first ones in the same session.
class TestHospitalsTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;

    // The returned id serves twice: as parentProviderId of the units and as the value picked in
    // hospitalChoice.
    QString make(const Json& body) {
        return js(_s.request("POST", QStringLiteral("/api/network/providers"), body), "id");
    }
    // A label that does not exist yet gives a null string, so a retried comparison simply goes on
    // until the tab has drawn it.
    static QString labelOf(QWidget* root, const QString& name) {
        auto* l = root->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void unitTypes() {
        // The ambulance service has a wording of its own. The other two read like their codes:
        // IMAGING_CENTRE becomes "Imaging centre", with a space and only the first letter a
        // capital.
        QCOMPARE(unitTypeLabel(QStringLiteral("AMBULANCE_SERVICE")),
                 QStringLiteral("Ambulance service (no dispatch or arrival times)"));
        QCOMPARE(unitTypeLabel(QStringLiteral("LABORATORY")), QStringLiteral("Laboratory"));
        QCOMPARE(unitTypeLabel(QStringLiteral("IMAGING_CENTRE")), QStringLiteral("Imaging centre"));
    }

    void noHospitalsYet() {
        auto api = _s.api(_s.adminToken);
        HospitalsTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QLabel*>(QStringLiteral("noHospitals")), 10000);
        // With nothing to choose from there is no choice box, nothing is selected and the overview
        // stays unset.
        QVERIFY(!tab.findChild<QComboBox*>(QStringLiteral("hospitalChoice")));
        QVERIFY(tab.selected.isEmpty() && !tab.overview);
    }

    void hospitalsWithUnits() {
        const std::string org = _s.organizationId.toStdString();
        // The department is not tied to the hospital directly. It shows up under Mulago Hospital
        // because that provider is linked to the session's organisation.
        _s.request("POST", QStringLiteral("/api/departments"),
                   {{"name", "Radiology"}, {"code", "RAD"}, {"siteId", _s.siteId.toStdString()}});
        const QString linked = make({{"legalEntityName", "Mulago Hospital"},
                                     {"providerType", "HOSPITAL"},
                                     {"linkedOrganizationId", org}});
        // Both units name the same parent. Their ownershipType decides the heading they are listed
        // under, which is why each heading below counts one.
        make({{"legalEntityName", "Mulago Lab"},
              {"providerType", "LABORATORY"},
              {"parentProviderId", linked.toStdString()},
              {"ownershipType", "HOSPITAL_OWNED"}});
        make({{"legalEntityName", "Rapid Ambulance"},
              {"providerType", "AMBULANCE_SERVICE"},
              {"parentProviderId", linked.toStdString()},
              {"ownershipType", "INDEPENDENT_AFFILIATED"}});
        // Neither an organisation nor units of its own, so each of its sections must come out
        // empty.
        const QString plain =
            make({{"legalEntityName", "Kiruddu Hospital"}, {"providerType", "HOSPITAL"}});

        auto api = _s.api(_s.adminToken);
        HospitalsTab tab(*api);
        tab.resize(1100, 800);
        tab.show();
        // The tab loads an overview by itself before the test picks a hospital; waiting for it
        // makes sure there is something to choose from.
        QTRY_VERIFY_WITH_TIMEOUT(tab.overview, 10000);
        QVERIFY(choose(&tab, QStringLiteral("hospitalChoice"), linked));
        QTRY_VERIFY_WITH_TIMEOUT(tab.overview && tab.selected == linked, 10000);
        QTRY_COMPARE(labelOf(&tab, QStringLiteral("hospitalName")),
                     QStringLiteral("Mulago Hospital"));
        QTRY_VERIFY(labelOf(&tab, QStringLiteral("departmentsHeading")) !=
                    QStringLiteral("Departments (0)"));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Radiology")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Hospital-owned units (1)")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Laboratory")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Independent affiliates (1)")));
        QTRY_VERIFY(
            showsText(&tab, QStringLiteral("Ambulance service (no dispatch or arrival times)")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("0 referral(s) received")));

        QVERIFY(choose(&tab, QStringLiteral("hospitalChoice"), plain));
        QTRY_VERIFY_WITH_TIMEOUT(tab.overview && tab.selected == plain, 10000);
        QTRY_COMPARE(labelOf(&tab, QStringLiteral("departmentsHeading")),
                     QStringLiteral("Departments (0)"));
        // The zero comes from the missing link, not from an organisation without departments, and
        // the text has to say so.
        QTRY_COMPARE(
            labelOf(&tab, QStringLiteral("noDepartments")),
            QStringLiteral("This hospital is not linked to an organisation, so departments "
                           "are not shown."));
        // Also shows that the units of the hospital chosen before are gone from the view.
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Hospital-owned units (0)")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("None linked.")));
    }
};

QTEST_MAIN(TestHospitalsTab)
#include "test_hospitals_tab.moc"
