// Custom fees and the dollar rate against the real service: the import (once), pages of 200,
// the form and the payer filter, who sees what, and the rate card with its market rate source.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/billing/custom_fees_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace {
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
} // namespace

class TestCustomFeesScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

    void writeTariffs(int rows) {
        QDir(_s.serviceDataDir()).mkpath(QStringLiteral("imports"));
        QFile f(_s.serviceDataDir() + QStringLiteral("/imports/custom-fees.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("sourceType,accountName,accountNo,insuranceName,insuranceNo,itemCode,itemName,"
                "itemCategory,customFee,currency\r\n");
        for (int i = 0; i < rows; ++i)
            f.write(QStringLiteral("INSURANCE,,,Kestrel,I15-001,T%1,\"Test, number %1\",Test,"
                                   "1500,Uganda Shs.\r\n")
                        .arg(i)
                        .toUtf8());
        f.write("ACCOUNT,Lakeshore Staff,A15-002,,,C1,Consultation,Service,\"25,000\",\r\n");
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void importedOncePagedAndFiltered() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        CustomFeesScreen screen(*api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 900);
        screen.show();
        QTRY_COMPARE(labelText(&screen, "feeShowing"), QStringLiteral("Showing 0–0 of 0 records"));
        QCOMPARE(labelText(&screen, "feePage"), QStringLiteral("Page 1 of 1"));
        QVERIFY(!buttonNamed(&screen, "feePrev")->isEnabled());
        QVERIFY(!buttonNamed(&screen, "feeNext")->isEnabled());

        // No tariff file yet: refused with where to put it.
        TRY_CLICK(&screen, "feeImport");
        QTRY_VERIFY(toastShown(&screen).contains(QStringLiteral("imports/custom-fees.csv")));

        writeTariffs(449);
        TRY_CLICK(&screen, "feeImport");
        QTRY_COMPARE(labelText(&screen, "feeShowing"),
                     QStringLiteral("Showing 1–200 of 450 records"));
        QVERIFY(!buttonNamed(&screen, "feeImport"));
        QCOMPARE(labelText(&screen, "feePage"), QStringLiteral("Page 1 of 3"));
        TRY_CLICK(&screen, "feeNext");
        TRY_CLICK(&screen, "feeNext");
        QTRY_COMPARE(labelText(&screen, "feeShowing"),
                     QStringLiteral("Showing 401–450 of 450 records"));
        QVERIFY(!buttonNamed(&screen, "feeNext")->isEnabled());
        // Nothing is added twice.
        const Json again = _s.request("POST", "/api/admin/import-custom-fees");
        QCOMPARE(again["imported"], Json(0));
        QCOMPARE(again["skipped"], Json(450));

        // A payer of kind ACCOUNT filters by its account name; the search goes back to page 1.
        // The import leaves the payer list; a site change reloads it.
        QVERIFY(choose(&screen, "feeSiteFilter", _s.siteId));
        QVERIFY(choose(&screen, "feeSiteFilter", "all"));
        QTRY_COMPARE(screen.payers.size(), 2);
        QVERIFY(choose(&screen, "feePayerFilter", "Lakeshore Staff"));
        QTRY_COMPARE(labelText(&screen, "feeShowing"), QStringLiteral("Showing 1–1 of 1 records"));
        QVERIFY(showsText(&screen, QStringLiteral("Acct: A15-002")));
        QVERIFY(showsText(&screen, QStringLiteral("25,000")));
        QVERIFY(choose(&screen, "feePayerFilter", "all"));
        typeInto(&screen, "feeSearch", "number 44");
        QTRY_COMPARE(labelText(&screen, "feeShowing"),
                     QStringLiteral("Showing 1–10 of 10 records")); // 44 and 440 to 448
        QCOMPARE(screen.page, 1);

        // The form: switching the kind empties every payer field.
        TRY_CLICK(&screen, "feeAdd");
        QDialog* form = nullptr;
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        typeInto(form, "feeAccountName", "Staff");
        QVERIFY(choose(form, "feeKind", "INSURANCE"));
        QTRY_VERIFY(form->findChild<QLineEdit*>("feeInsuranceName"));
        QVERIFY(choose(form, "feeKind", "ACCOUNT"));
        QTRY_VERIFY(form->findChild<QLineEdit*>("feeAccountName"));
        QTRY_COMPARE(form->findChild<QLineEdit*>("feeAccountName")->text(), QString());
        typeInto(form, "feeAccountName", "Kiboko Staff");
        typeInto(form, "feeItemCode", "X44");
        typeInto(form, "feeItemName", "Chest number 44");
        QVERIFY(!buttonNamed(form, "dialogOk")->isEnabled());
        typeInto(form, "feeAmount", "abc");
        form->findChild<QCheckBox*>("feeRequiresPayment")->setChecked(false);
        QTRY_VERIFY(buttonNamed(form, "dialogOk")->isEnabled());
        // The service refuses a fee that is no number; the form keeps what was typed.
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_VERIFY(showsText(form, QStringLiteral("Error: The custom fee must be a number of 0 or "
                                                   "more.")));
        typeInto(form, "feeAmount", "40000");
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(labelText(&screen, "feeShowing"),
                     QStringLiteral("Showing 1–11 of 11 records"));
        const Json made = _s.request("GET", "/api/custom-fees?search=X44");
        QCOMPARE(made["customFees"][0]["requiresPayment"], Json(false));
        QCOMPARE(made["customFees"][0]["itemCategory"], Json("Service"));
        QCOMPARE(made["customFees"][0]["customFee"], Json(40000.0));
    }

    void whoSeesWhatAndTheRateCard() {
        KitSandbox sandbox;
        const QString accountant = _s.signIn("ACCOUNTANT");
        auto api = _s.api(accountant);
        {
            auto doctor = _s.api(_s.signIn("DOCTOR"));
            CustomFeesScreen screen(*doctor, QStringLiteral("DOCTOR"));
            screen.show();
            QTRY_VERIFY(screen.findChild<QLabel*>("feeShowing"));
            QVERIFY(!screen.findChild<QWidget*>("rateCard")->isVisible());
            QVERIFY(!buttonNamed(&screen, "feeAdd"));
        }
        CustomFeesScreen screen(*api, QStringLiteral("ACCOUNTANT"));
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(!screen.sites.isEmpty());
        QTRY_VERIFY(screen.findChild<QWidget*>("rateCard")->isVisible());
        QTRY_VERIFY(!buttonNamed(&screen, "feeAdd"));
        QTRY_VERIFY(!buttonNamed(&screen, "feeImport"));
        // A clinic of one site opens the rate card on it. No rate yet: the field stays empty
        // and the button waits for a rate.
        QTRY_COMPARE(screen.findChild<QComboBox*>("rateSite")->currentData().toString(), _s.siteId);
        QTRY_VERIFY(screen.findChild<QWidget*>("rateField")->isVisible());
        QVERIFY(!buttonNamed(&screen, "setRate")->isEnabled());
        // No market rate source yet: the card and the live rate say so.
        QTRY_COMPARE(labelText(&screen, "rateSourceLine"),
                     QStringLiteral("No market rate source is set up: the live rate is read from "
                                    "the address saved here."));
        TRY_CLICK(&screen, "liveRate");
        // A toast lasts 300 ms, less than one poll of a loaded machine: read what was toasted.
        QTRY_VERIFY(Toaster::recent().contains(
            QStringLiteral("Could not fetch live rate: No market rate source is set up: a finance "
                           "administrator enters its address on the exchange-rate card. Until "
                           "then, type the rate.")));
        // The source named on the card gives the live rate.
        HttpStub rates;
        rates.on("GET", "/latest",
                 StubReply::json({{"base", "USD"}, {"rates", {{"UGX", 3705.25}, {"KES", 129}}}}));
        const QString at = "http://127.0.0.1:" + QString::number(rates.port()) + "/latest";
        typeInto(&screen, "rateSource", "http://rates.example.org/latest");
        TRY_CLICK(&screen, "saveRateSource");
        QTRY_VERIFY(!Toaster::recent()
                         .filter(QStringLiteral("Save failed: The rate source's "
                                                "address must be reached over https"))
                         .isEmpty());
        typeInto(&screen, "rateSource", at);
        TRY_CLICK(&screen, "saveRateSource");
        QTRY_COMPARE(labelText(&screen, "rateSourceLine"), "The live rate is read from " + at);
        TRY_CLICK(&screen, "liveRate");
        QTRY_VERIFY(Toaster::recent().contains(
            QStringLiteral("Live rate fetched: $1 USD = UGX 3,705 (market rate)")));
        QCOMPARE(screen.findChild<QLineEdit*>("rateField")->text(), QStringLiteral("3705.25"));
        typeInto(&screen, "rateField", "3720");
        TRY_CLICK(&screen, "setRate");
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Rate saved: $1 USD = UGX 3,720")));
        QTRY_VERIFY(labelText(&screen, "rateLine")
                        .startsWith(QStringLiteral("Current official: $1 = UGX 3,720 — set by ")));

        // Choosing the site again reads the stored rate into the field.
        typeInto(&screen, "rateField", "1");
        QVERIFY(choose(&screen, "rateSite", ""));
        QVERIFY(choose(&screen, "rateSite", _s.siteId));
        QTRY_COMPARE(screen.findChild<QLineEdit*>("rateField")->text(), QStringLiteral("3720"));
    }
};

QTEST_MAIN(TestCustomFeesScreen)
#include "test_custom_fees_screen.moc"
