// The service catalogue against the real service: a site's services with the shared ones,
// the form's rules, switching and deleting, and a catalogue price on an invoice line.
#include "api/desktop_api.h"
#include "screens/billing/invoice_workspace.h"
#include "screens/billing/services_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {
// An empty string stands for a missing root or label, which lets polling comparisons wait for a
// label that is not built yet.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
} // namespace

// Both tests use one running service and its catalogue. The first counts the services at the main
// site, so it has to run before the second adds Suturing there; QtTest keeps the order of
// declaration.
class TestServicesScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void keepingASitesServices() {
        KitSandbox sandbox;
        // A second site gives the screen a real choice to make and an owner for a service that
        // must not appear under the main site.
        const Json annex = _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}});
        // A null site makes this service a shared one, offered at every site; it is the one shared
        // template counted below.
        _s.request("POST", "/api/service-catalog",
                   {{"name", "X-ray"},
                    {"category", "Imaging"},
                    {"price", "40000"},
                    {"isActive", true},
                    {"siteId", nullptr}});
        _s.request("POST", "/api/service-catalog",
                   {{"name", "Annex only"},
                    {"category", "Imaging"},
                    {"price", "1"},
                    {"siteId", annex["id"]}});
        auto api = _s.api(_s.adminToken);
        ServicesScreen screen(*api);
        screen.resize(1000, 800);
        screen.show();
        // Until a site is chosen the screen shows a notice instead of services, and adding is off
        // because a new service needs a site to belong to.
        QTRY_VERIFY(screen.findChild<QLabel*>("servicesNoSite"));
        QVERIFY(!buttonNamed(&screen, "addService")->isEnabled());
        QTRY_VERIFY(screen.sites.size() >= 2);
        QVERIFY(choose(&screen, "servicesSite", _s.siteId));
        // Three kinds are told apart here: nothing belongs to the main site yet, X-ray is shared,
        // and the Annex service is left out, which gives 0 + 1 = 1.
        QTRY_COMPARE(labelText(&screen, "servicesShowing"),
                     QStringLiteral(
                         "Showing 1 service for Main site (0 site-specific · 1 shared templates)"));

        // The form needs a name, a category and a site; a lab category shows the lab fields.
        TRY_CLICK(&screen, "addService");
        QDialog* form = nullptr;
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        typeInto(form, "serviceName", "Full blood count");
        QTRY_VERIFY(!buttonNamed(form, "dialogOk")->isEnabled());
        // The category completes what the form requires, and being a lab category it also brings
        // up the specimen field, which must exist before anything is typed into it.
        typeInto(form, "serviceCategory", "Lab Test");
        QTRY_VERIFY(form->findChild<QLineEdit*>("serviceSpecimen"));
        typeInto(form, "serviceSpecimen", "Blood");
        typeInto(form, "servicePrice", "15000");
        // Ticking bookable is what adds the duration field, so the test waits for that field next.
        form->findChild<QCheckBox*>("serviceBookable")->setChecked(true);
        QTRY_VERIFY(form->findChild<QLineEdit*>("serviceDuration"));
        typeInto(form, "serviceDuration", "45");
        QTRY_VERIFY(buttonNamed(form, "dialogOk")->isEnabled());
        clickOn(buttonNamed(form, "dialogOk"));
        // The new service and the shared X-ray make two.
        QTRY_COMPARE(labelText(&screen, "servicesAvailable"),
                     QStringLiteral("2 services available at this site."));
        const Json stored = _s.request("GET", "/api/service-catalog?site_id=" + _s.siteId)["data"];
        // Stays null when the name is not found, so the comparisons below fail instead of reading
        // another service.
        Json fbc;
        for (const Json& s : stored)
            if (s["name"] == Json("Full blood count"))
                fbc = s;
        QCOMPARE(fbc["specimenType"], Json("Blood"));
        // The duration was typed as text but is stored as a number, while the cost price, never
        // filled in, is stored as null.
        QCOMPARE(fbc["durationMinutes"], Json(45));
        QCOMPARE(fbc["costPrice"], Json());
        QCOMPARE(fbc["siteId"], Json(_s.siteId.toStdString()));

        // A new service starts active. Search keeps its field while typing; the status filter
        // follows the switch.
        QCOMPARE(fbc["isActive"], Json(true));
        // The search narrows the list to one service. The toggle and delete buttons carry no row
        // number, so this also makes sure that the clicks below reach the right service.
        typeInto(&screen, "servicesSearch", "blood");
        QTRY_COMPARE(labelText(&screen, "servicesAvailable"),
                     QStringLiteral("1 service available at this site."));
        QVERIFY(choose(&screen, "servicesStatus", "active"));
        QTRY_COMPARE(labelText(&screen, "servicesAvailable"),
                     QStringLiteral("1 service available at this site."));
        // With the filter on active, the service leaves the list as soon as it is switched off,
        // and the count drops from 1 to 0.
        TRY_CLICK(&screen, "serviceToggle"); // Active → inactive
        QTRY_COMPARE(labelText(&screen, "servicesAvailable"),
                     QStringLiteral("0 services available at this site."));
        // The inactive service has to be listed again before its delete button can be reached.
        QVERIFY(choose(&screen, "servicesStatus", "all"));
        QTRY_VERIFY(buttonNamed(&screen, "serviceDelete"));
        TRY_CLICK(&screen, "serviceDelete");
        QDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = visibleDialog("kitDialog")));
        QVERIFY(showsText(confirm, QStringLiteral("Delete service \"Full blood count\"?")));
        clickOn(buttonNamed(confirm, "dialogOk"));
        // The search text still hides X-ray, so deleting the only match leaves the list empty
        // although the catalogue is not.
        QTRY_VERIFY(screen.findChild<QLabel*>("servicesEmpty"));
    }

    // A catalogue service fills the line and its price is the catalogue's, whatever was sent.
    void aCatalogueServiceOnAnInvoice() {
        KitSandbox sandbox;
        const Json svc = _s.request("POST", "/api/service-catalog",
                                    {{"name", "Suturing"},
                                     {"category", "Procedure"},
                                     {"price", "12000"},
                                     {"isActive", true},
                                     {"siteId", _s.siteId.toStdString()}});
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Ida"}, {"lastName", "N"}});
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        auto api = _s.api(_s.adminToken);
        InvoiceWorkspaceDialog ws(*api, QString::fromStdString(inv["id"]),
                                  QStringLiteral("SITE_ADMIN"));
        ws.show();
        TRY_CLICK(&ws, "addItem");
        QDialog* add = nullptr;
        QTRY_VERIFY((add = visibleDialog("kitDialog")));
        QVERIFY(choose(add, "itemService", QString::fromStdString(svc["id"])));
        // The price of a catalogue service is shown in a label, not an input, so it cannot be
        // edited here.
        QTRY_COMPARE(labelText(add, "itemPriceLocked"), QStringLiteral("12000"));
        QCOMPARE(add->findChild<QLineEdit*>("itemDescription")->text(), QStringLiteral("Suturing"));
        clickOn(buttonNamed(add, "dialogOk"));
        QTRY_COMPARE(labelText(&ws, "cardTotal"), QStringLiteral("UGX 12,000"));
        // The service ignores the price of 1 sent with the request and takes 12,000 from the
        // catalogue. With the line added through the dialog the invoice comes to 24,000; using the
        // sent price would have given 12,001.
        const Json sent =
            _s.request("POST", "/api/invoices/" + QString::fromStdString(inv["id"]) + "/items",
                       {{"serviceId", svc["id"]}, {"unitPrice", "1"}});
        QCOMPARE(sent["totalAmount"], Json(24000.0));
    }
};

QTEST_MAIN(TestServicesScreen)
#include "test_services_screen.moc"
