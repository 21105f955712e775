// The finance administration pages driven as their users drive them, against the real service,
// with two sites and a cashier, an organisation administrator and a doctor: a critical limit
// approved by the doctor and refused to the cashier; an escalated alert acknowledged, and a
// second acknowledgement refused; a country's merchant set up, its payment notification registered
// at a stand-in of the gateway, refused offline; expenditures filtered; a referral through its
// steps, a wrong step refused, and its payment for another site settled there; incidents per site.
#include "api/desktop_api.h"
#include "finance_ui.h"
#include "http_stub.h"
#include "screens/finance/critical_pesapal_screens.h"
#include "screens/finance/expenditure_referrals_screens.h"
#include "screens/finance/incidents_settlements_screens.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

// The slots share one running service and the records made in initTestCase: a second site, a
// patient, a visit and a token for each user. They run in the order declared and what they save
// stays, so a slot that expects an empty page relies on no earlier slot having filled it. Screens
// are driven through an api of the user concerned, while _s.request prepares records or reads back
// what was really saved. Where a refusal needs an outdated page, two screens are opened on the
// same record and only one is moved on.
class TestFinanceAdminPages : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Access tokens, not ids. There are two cashiers because the last part of the referral slot
    // has to act for the other site.
    QString _cashier, _eastCashier, _orgAdmin, _doctor;
    // Whole records as the service returned them; their ids go into later requests, and the
    // visit's code is compared with what an alert shows.
    Json _east, _patient, _visit;

    static QString sid(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Switches the central server off or on for the service by rewriting central.json in its data
    // directory. The file is closed when the function returns, so the full text is on disk before
    // the next step. A QVERIFY that fails in here leaves only this helper; the slot calling it
    // carries on, though the failure is recorded.
    void setOffline(bool offline) {
        QFile f(_s.serviceDataDir() + "/central.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(offline ? "{\"offline\": true}" : "{\"offline\": false}");
    }
    // Used where only the start of a message matters and the rest is left open, such as a refusal
    // whose exact wording is not under test.
    static bool toastedStarting(const QString& prefix) {
        for (const QString& t : Toaster::recent())
            if (t.startsWith(prefix))
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that the service has it from the outset; the alert slot posts to
        // paths under /api/test/.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        Toaster::setDuration(50);
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The site is created ahead of the sign-ins because the second cashier is signed in at it
        // by its id.
        _east =
            _s.request("POST", "/api/sites",
                       {{"name", "East Wing"}, {"code", "EAST"}, {"siteType", "SATELLITE_CLINIC"}});
        _cashier = _s.signIn("CASHIER");
        // The second user of the same role gets an email address and a site of its own, which
        // keeps the two cashiers apart.
        _eastCashier = _s.signIn("CASHIER", "east.cashier@clinic.test", sid(_east));
        _orgAdmin = _s.signIn("ORG_ADMIN");
        _doctor = _s.signIn("DOCTOR");
        // A failed sign-in shows as an empty token. Stopping here reports the cause once, instead
        // of as a string of refused requests in later slots.
        QVERIFY2(!_cashier.isEmpty() && !_eastCashier.isEmpty() && !_orgAdmin.isEmpty() &&
                     !_doctor.isEmpty(),
                 qPrintable(_s.error()));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Joy"}, {"lastName", "Namata"}, {"sex", "F"}});
        _visit = _s.request("POST", "/api/visits",
                            {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
    }

    void aLimitApprovedByTheDoctorAndRefusedToTheCashier() {
        KitSandbox sandbox;
        auto admin = _s.api(_orgAdmin);
        {
            CriticalResultsScreen page(*admin);
            page.resize(1280, 900);
            page.show();
            // No limit has been saved yet when this slot runs, as it is the first one after the
            // setup.
            QTRY_VERIFY(page.findChild<QLabel*>("noLimits"));
            QVERIFY(!showsText(&page, "Open critical alerts"));
            // A refused limit keeps what was typed.
            typeInto(&page, "limitParameter", "Potassium");
            // A low of 7 against a high of 2.5 is the wrong way round, so the save is refused and
            // the form must stay filled.
            typeInto(&page, "limitLow", "7");
            typeInto(&page, "limitHigh", "2.5");
            TRY_CLICK(&page, "limitSave");
            QTRY_VERIFY(toasted("Error: The critical low must be below the critical high."));
            QCOMPARE(fieldText(&page, "limitParameter"), QStringLiteral("Potassium"));
            // The parameter is not typed again: the save that follows works with the name kept
            // from the refused attempt.
            typeInto(&page, "limitLow", "2.5");
            typeInto(&page, "limitHigh", "6.5");
            typeInto(&page, "limitUnit", "mmol/L");
            TRY_CLICK(&page, "limitSave");
            QTRY_VERIFY(toastedStarting("Limit saved. A medical director, doctor or consultant"));
            QTRY_VERIFY(page.findChild<QWidget*>("limitCard"));
            // A successful save empties the form, unlike the refused one above, so the next limit
            // starts from blank fields.
            QCOMPARE(fieldText(&page, "limitParameter"), QString());
            QTRY_COMPARE(labelText(&page, "limitRange"),
                         QStringLiteral("low < 2.5 high > 6.5 mmol/L"));
            QTRY_COMPARE(labelText(&page, "limitBadge"),
                         QStringLiteral("Not active, needs approval"));
        }
        // The cashier's approval is refused and keeps the typed reviewer.
        auto cashier = _s.api(_cashier);
        {
            CriticalResultsScreen page(*cashier);
            page.show();
            QTRY_VERIFY(page.findChild<QWidget*>("limitCard"));
            typeInto(&page, "limitReviewer", "Dr. Okot");
            typeInto(&page, "limitReason", "SOP 4");
            TRY_CLICK(&page, "limitApprove");
            // Only the start is compared, since what matters here is that the approval fails and
            // not how the refusal is worded.
            QTRY_VERIFY(toastedStarting("Error: "));
            QCOMPARE(fieldText(&page, "limitReviewer"), QStringLiteral("Dr. Okot"));
            // The badge is read again after the refusal to show that the limit itself was left
            // unapproved.
            QTRY_COMPARE(labelText(&page, "limitBadge"),
                         QStringLiteral("Not active, needs approval"));
        }
        auto doctor = _s.api(_doctor);
        CriticalResultsScreen page(*doctor);
        page.show();
        QTRY_VERIFY(page.findChild<QWidget*>("limitCard"));
        // Approve is pressed on an empty form first: a doctor has the right to approve, yet a
        // reviewer's name is still required.
        TRY_CLICK(&page, "limitApprove");
        QTRY_VERIFY(toasted("Error: Give the clinical reviewer's name."));
        typeInto(&page, "limitReviewer", "Dr. Okot");
        typeInto(&page, "limitReason", "SOP 4");
        TRY_CLICK(&page, "limitApprove");
        QTRY_VERIFY(toasted("Limit approved"));
        // Approved by the one signed in.
        QTRY_COMPARE(labelText(&page, "limitBadge"),
                     QStringLiteral("Active · approved by Doctor Tester"));
        // An approved limit offers no second approval.
        QVERIFY(!page.findChild<QWidget*>("limitApprove"));
    }

    void anAlertEscalatedAndAcknowledgedTwice() {
        KitSandbox sandbox;
        // One instant is used for both the alert's age and the escalation, so time passing between
        // the two requests cannot change the outcome.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The alert is dated 45 minutes back. The escalation time is still 30 minutes at this
        // point, as the settings check further down confirms, so the alert is 15 minutes past it.
        _s.request("POST", "/api/test/critical-alerts",
                   {{"visitId", _visit["id"]},
                    {"parameter", "Potassium"},
                    {"detail", "K 7.1 mmol/L"},
                    {"raisedAt", now.addSecs(-45 * 60).toString(Qt::ISODateWithMs).toStdString()}});
        // The moment to judge by is sent along, so nothing here waits for a timer in the service.
        _s.request("POST", "/api/test/critical-alerts/escalate",
                   {{"nowMs", now.toMSecsSinceEpoch()}});
        auto doctor = _s.api(_doctor);
        // Both screens must load while the alert is open. The second is then out of date once the
        // first acknowledges it, which is what the refusal below needs.
        CriticalResultsScreen first(*doctor);
        CriticalResultsScreen second(*doctor);
        first.show();
        second.show();
        QTRY_VERIFY(first.findChild<QWidget*>("alertCard"));
        QTRY_VERIFY(second.findChild<QWidget*>("alertCard"));
        QTRY_VERIFY(showsText(&first, "Open critical alerts"));
        QVERIFY(first.findChild<QLabel*>("alertEscalated"));
        QCOMPARE(labelText(&first, "alertPatient"),
                 "Joy Namata · " + QString::fromStdString(_visit.value("visitCode", "")));
        typeInto(&first, "alertNote", "Repeat sample, doctor told");
        TRY_CLICK(&first, "alertAcknowledge");
        QTRY_VERIFY(toasted("Acknowledged"));
        // The acknowledged alert leaves the page that acted on it; the other page is not told.
        QTRY_VERIFY(!first.findChild<QWidget*>("alertCard"));
        // The second page still shows it: its acknowledgement is refused.
        TRY_CLICK(&second, "alertAcknowledge");
        QTRY_VERIFY(toasted("Error: This alert is no longer open."));

        // An unreadable escalation time is refused, not saved as 0.
        auto admin = _s.api(_orgAdmin);
        CriticalResultsScreen settings(*admin);
        settings.show();
        QTRY_VERIFY(settings.findChild<QLabel*>("escalationNow"));
        typeInto(&settings, "escalationMinutes", "soon");
        TRY_CLICK(&settings, "escalationSave");
        QTRY_VERIFY(toasted(
            "Error: The escalation time must be a whole number of minutes from 1 to 1440."));
        // Read from the service and not from the page: 30 shows that "soon" was neither saved nor
        // turned into a number.
        QCOMPARE(_s.request("GET", "/api/critical-alerts/settings")["escalationMinutes"], Json(30));
        // The refused text stays in the field so that it can be corrected.
        QCOMPARE(fieldText(&settings, "escalationMinutes"), QStringLiteral("soon"));
        typeInto(&settings, "escalationMinutes", "20");
        TRY_CLICK(&settings, "escalationSave");
        QTRY_VERIFY(toasted("Escalation time saved"));
        // The label is compared by its ending only. The new value stays in the service for the
        // slots that follow.
        QTRY_VERIFY(labelText(&settings, "escalationNow").endsWith("Now: 20 minutes."));
    }

    // While nothing is approved the imaging card says what its Approve is for; approved, it
    // says by whom; switched off, the sentence is back.
    void imagingAlertsApprovedAndSwitchedOff() {
        KitSandbox sandbox;
        auto doctor = _s.api(_doctor);
        CriticalResultsScreen page(*doctor);
        page.resize(1280, 900);
        page.show();
        // The sentence is awaited because it depends on the loaded settings; the matching check
        // that no approval is shown follows once it is there.
        QTRY_VERIFY(page.findChild<QLabel*>("imagingEmpty"));
        QCOMPARE(labelText(&page, "imagingEmpty"),
                 QStringLiteral("Critical imaging alerts are off. They start once a named "
                                "clinical reviewer approves them."));
        QVERIFY(!page.findChild<QLabel*>("imagingActive"));
        typeInto(&page, "imagingReviewer", "Dr. Okot");
        typeInto(&page, "imagingReason", "Radiology SOP 2");
        TRY_CLICK(&page, "imagingApprove");
        QTRY_VERIFY(toasted("Imaging alerts approved"));
        // As with limits, the name shown is that of the signed-in account, while the typed
        // reviewer goes along with the approval.
        QTRY_COMPARE(labelText(&page, "imagingActive"),
                     QStringLiteral("Active · approved by Doctor Tester"));
        QVERIFY(!page.findChild<QLabel*>("imagingEmpty"));
        TRY_CLICK(&page, "imagingOff");
        QTRY_VERIFY(toasted("Imaging alerts switched off"));
        QTRY_VERIFY(page.findChild<QLabel*>("imagingEmpty"));
        // The setting is read back from the service as well, because the sentence on the page
        // would not by itself show what was saved.
        QCOMPARE(_s.request("GET", "/api/critical-alerts/settings")["imagingApproved"],
                 Json(false));
    }

    // The administrator sets the gateway up on the page itself; a country without credentials
    // says it is not set up, without the internet the registration says so, with the central
    // server out of reach it goes through, and the id shown is the one the gateway (a stand-in
    // here) gave.
    void aCountrySetUpRegisteredAndRefusedOffline() {
        KitSandbox sandbox;
        HttpStub gateway;
        // Registering takes two calls to the gateway: one for a token and one that registers the
        // notification address and returns its id.
        gateway.on("POST", "/api/Auth/RequestToken",
                   StubReply::json({{"token", "tok-9"}, {"status", "200"}}));
        gateway.on("POST", "/api/URLSetup/RegisterIPN",
                   StubReply::json({{"ipn_id", "ipn-from-the-gateway-42"}}));
        auto admin = _s.api(_orgAdmin);
        PesapalScreen page(*admin);
        page.resize(1280, 900);
        page.show();
        // The page draws one card per country. Waiting for all seven names makes sure that the
        // cards looked up below exist before they are used.
        QTRY_COMPARE(page.findChildren<QLabel*>("countryName").size(), 7);
        QTRY_VERIFY(showsText(page.findChild<QFrame*>("country_UG"), "Missing"));
        QVERIFY(page.findChild<QFrame*>("country_UG")->findChild<QLabel*>("countryNotSetUp"));
        // Without credentials the button is present but disabled, so the missing setup shows
        // before anything is pressed.
        QVERIFY(!buttonNamed(page.findChild<QFrame*>("country_UG"), "registerIpn")->isEnabled());

        QTRY_VERIFY(page.findChild<QWidget*>("gatewaySettings")->isVisible());
        // First at an address whose name cannot be looked up, as without the internet.
        typeInto(&page, "gatewayAddress", "https://gateway.invalid");
        // Names under .invalid are reserved and never resolve, so the lookup fails whether or not
        // the machine has a network. The notification address saved here is the one the gateway
        // must receive later.
        typeInto(&page, "gatewayNotificationUrl", "https://hooks.clinic.example/pay");
        TRY_CLICK(&page, "gatewaySaveAddresses");
        QTRY_VERIFY(toasted("Gateway addresses saved"));
        typeInto(&page, "gatewayConsumerKey", "ug-key");
        typeInto(&page, "gatewayConsumerSecret", "ug-secret");
        // No country is chosen before typing: the credentials go to the one the form starts on,
        // which is UG, and the check on TZ below shows that the others are left alone.
        TRY_CLICK(&page, "gatewaySaveMerchant");
        QTRY_VERIFY(toasted("Merchant credentials saved"));
        // What was typed is not kept on screen, and the country is active now.
        QTRY_COMPARE(fieldText(&page, "gatewayConsumerSecret"), QString());
        // The card is looked up afresh each time, as saving may have replaced it with a new one.
        QTRY_VERIFY(showsText(page.findChild<QFrame*>("country_UG"), "Active"));
        QVERIFY(showsText(page.findChild<QFrame*>("country_TZ"), "Missing"));

        clickOn(buttonNamed(page.findChild<QFrame*>("country_UG"), "registerIpn"));
        QTRY_VERIFY(toastedStarting("Error: "));
        // The word is searched for in every recent error, so the check holds whatever surrounds it
        // in the sentence.
        bool internet = false;
        for (const QString& t : Toaster::recent())
            internet = internet || (t.startsWith("Error: ") && t.contains("internet"));
        QVERIFY(internet);
        // The button has to be back on the card after the failed attempt, since the same one is
        // pressed again below.
        QTRY_VERIFY(buttonNamed(page.findChild<QFrame*>("country_UG"), "registerIpn"));
        // The clinic's central server out of reach does not matter: only the gateway is asked.
        typeInto(&page, "gatewayAddress", "http://127.0.0.1:" + QString::number(gateway.port()));
        TRY_CLICK(&page, "gatewaySaveAddresses");
        // The saved address is awaited at the service and not by toast: the message of the first
        // save reads the same and could still be among the recent ones, so the registration might
        // go out to the old address.
        QTRY_COMPARE(_s.request("GET", "/api/pesapal/settings")["address"],
                     Json("http://127.0.0.1:" + std::to_string(gateway.port())));
        // The central server is out of reach only for the registration and is brought back right
        // after it, because later slots use the same service.
        setOffline(true);
        clickOn(buttonNamed(page.findChild<QFrame*>("country_UG"), "registerIpn"));
        QTRY_VERIFY(showsText(page.findChild<QFrame*>("country_UG"), "IPN Registered"));
        setOffline(false);
        // The card shows the first 12 characters of the id, "ipn-from-the", followed by dots.
        QCOMPARE(labelText(page.findChild<QFrame*>("country_UG"), "ipnId"),
                 QStringLiteral("ID: ipn-from-the..."));
        // The last request is the registration and the first is the token request. The earlier
        // attempt went to an address that does not resolve, so it left nothing in this stub's
        // record.
        QCOMPARE(gateway.last().json()["url"], Json("https://hooks.clinic.example/pay"));
        QCOMPARE(gateway.requests.first().json()["consumer_secret"], Json("ug-secret"));
        // No page here reloads by itself: the card drawn now is still the one shown.
        QPointer<QFrame> card = page.findChild<QFrame*>("country_UG");
        // A QPointer becomes null when its widget is deleted, so a card redrawn during the wait
        // fails the check below, where a plain pointer would be left dangling.
        QTest::qWait(300);
        QVERIFY(card);
    }

    void expendituresFiltered() {
        KitSandbox sandbox;
        const std::string here = _s.siteId.toStdString();
        // The amounts are sent as text, one of them with a thousands comma, and must add up as
        // numbers: 185000 + 40000 + 15000 = 240000.
        for (const auto& [cat, amount, desc, ref] :
             {std::tuple{"Utilities-012", "185000", "Electricity", "UMEME-0425"},
              std::tuple{"Pharmacy-001", "40,000", "Gloves and syringes", "LPO-77"},
              std::tuple{"Transport-010", "15000", "Fuel for the ambulance", ""}})
            _s.request("POST", "/api/expenditures",
                       {{"category", cat},
                        {"amount", amount},
                        {"description", desc},
                        {"reference", ref},
                        {"givenTo", ""},
                        {"expenditureDate", "2026-03-07"},
                        {"siteId", here}},
                       _orgAdmin);
        auto admin = _s.api(_orgAdmin);
        ExpendituresScreen page(*admin);
        page.resize(1280, 900);
        page.show();
        QTRY_COMPARE(labelText(&page, "expCount"), QStringLiteral("3 records"));
        QCOMPARE(labelText(&page, "expTotal"), QStringLiteral("Total: UGX 240,000"));
        // The button that clears the filters exists from the start but is hidden until a filter is
        // set.
        QVERIFY(!page.findChild<QWidget*>("expClear")->isVisible());
        QVERIFY(choose(&page, "expCategory", "Pharmacy-001"));
        // The count and the total both follow the filter, and the number before filtering stays in
        // brackets.
        QTRY_COMPARE(labelText(&page, "expCount"), QStringLiteral("1 record (filtered from 3)"));
        QCOMPARE(labelText(&page, "expTotal"), QStringLiteral("Total: UGX 40,000"));
        QVERIFY(page.findChild<QWidget*>("expClear")->isVisible());
        // The category goes back to ALL first, so that the search alone narrows the list to one
        // record.
        QVERIFY(choose(&page, "expCategory", "ALL"));
        // The typed word is in no description: it matches a reference written in capitals, so the
        // search covers that field and ignores case.
        typeInto(&page, "expSearch", "umeme");
        QTRY_COMPARE(labelText(&page, "expCount"), QStringLiteral("1 record (filtered from 3)"));
        QTRY_VERIFY(showsText(&page, "Electricity"));
        typeInto(&page, "expSearch", "nothing like it");
        QTRY_VERIFY(showsText(&page, "No expenditures match the current filters."));
        // Clearing has to empty the search box as well as bring the three records back.
        TRY_CLICK(&page, "expClear");
        QTRY_COMPARE(labelText(&page, "expCount"), QStringLiteral("3 records"));
        QCOMPARE(fieldText(&page, "expSearch"), QString());
        // A From date after the records empties the list from the service.
        Pickers::setNextDate(QDate(2026, 3, 8));
        TRY_CLICK(&page, "expFrom");
        // All the records are dated 7 March, so a From date of 8 March leaves none. The wording
        // differs from that of the search above: the service itself returned an empty list, and
        // the page had nothing to filter.
        QTRY_VERIFY(showsText(&page, "No expenditures recorded yet."));
        QCOMPARE(labelText(&page, "expFromDate"), QStringLiteral("08 Mar 2026"));
    }

    void aReferralThroughItsStepsAndItsPaymentSettledAtTheOtherSite() {
        KitSandbox sandbox;
        const std::string here = _s.siteId.toStdString();
        // The booking is sent without a type, and the card shows it as SPECIALIST. It goes from
        // the first site to the East Wing, which decides later who owes whom.
        _s.request("POST", "/api/cross-site-bookings",
                   {{"originSiteId", here},
                    {"destinationSiteId", _east["id"]},
                    {"patientId", _patient["id"]},
                    {"bookingNotes", "MRI of the knee"}},
                   _doctor);
        auto cashier = _s.api(_cashier);
        ReferralsScreen page(*cashier, QStringLiteral("CASHIER"));
        // A second page is loaded while the referral is still SENT and is then left alone, so its
        // Receive button outlives the step.
        ReferralsScreen stale(*cashier, QStringLiteral("CASHIER"));
        page.resize(1280, 900);
        page.show();
        stale.show();
        QTRY_VERIFY(page.findChild<QWidget*>("refCard"));
        QTRY_VERIFY(stale.findChild<QWidget*>("refCard"));
        QTRY_COMPARE(labelText(&page, "refBookingLine"),
                     QStringLiteral("SPECIALIST · To: East Wing"));
        QTRY_COMPARE(labelText(&page, "refStatus"), QStringLiteral("SENT"));
        TRY_CLICK(&page, "refReceive");
        QTRY_VERIFY(toasted("Referral received"));
        QTRY_COMPARE(labelText(&page, "refStatus"), QStringLiteral("RECEIVED"));
        // The other page still offers "Receive": the service refuses the step.
        TRY_CLICK(&stale, "refReceive");
        // The service judges the step by the status it holds and not by what the page shows, so
        // the repeated Receive is refused.
        QTRY_VERIFY(toastedStarting("Error: A referral that is RECEIVED cannot be made RECEIVED"));
        TRY_CLICK(&page, "refSchedule");
        QTRY_COMPARE(labelText(&page, "refStatus"), QStringLiteral("SCHEDULED"));

        TRY_CLICK(&page, "refOutcome");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("outcomeDialog")));
        // Three blanks count as no outcome, so the dialog's button stays disabled until there is
        // real text.
        typeInto(d, "outcomeText", "   ");
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        typeInto(d, "outcomeText", "Booked for Friday 10:00");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Outcome saved"));

        // A refused payment keeps the dialog and what was typed.
        TRY_CLICK(&page, "refPay");
        QTRY_VERIFY((d = visibleDialog("payDialog")));
        // An amount of 0 can be submitted and is refused with a message inside the dialog, which
        // stays open with its other fields as they were.
        typeInto(d, "payAmount", "0");
        QVERIFY(choose(d, "payMethod", "MOMO_MANUAL"));
        typeInto(d, "payReference", "MM-55");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(showsText(d, "Error: The amount must be a number above 0, such as 5000."));
        QCOMPARE(fieldText(d, "payReference"), QStringLiteral("MM-55"));
        // Only the amount is typed again; the method and the reference are those kept from the
        // refused attempt. The comma is read as a thousands mark, as the settlement of UGX 40,000
        // shows further down.
        typeInto(d, "payAmount", "40,000");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Booking payment collected"));
        // The dialog must be gone before the page's own buttons are used again.
        QTRY_VERIFY(!visibleDialog("payDialog"));
        TRY_CLICK(&page, "refArrived");
        QTRY_COMPARE(labelText(&page, "refStatus"), QStringLiteral("ARRIVED"));
        TRY_CLICK(&page, "refClose");
        QTRY_COMPARE(labelText(&page, "refStatus"), QStringLiteral("CLOSED"));
        // A closed referral can neither be paid for nor cancelled.
        QVERIFY(!page.findChild<QPushButton*>("refPay"));
        QVERIFY(!page.findChild<QPushButton*>("refCancel"));

        // A doctor collects no payment.
        auto doctor = _s.api(_doctor);
        // A new referral still at SENT is needed here: the closed one offers no payment even to a
        // cashier, so a missing button on it would prove nothing about the doctor.
        _s.request("POST", "/api/referrals-bookings",
                   {{"createdAtSiteId", here},
                    {"referredToSiteId", here},
                    {"patientId", _patient["id"]},
                    {"bookingType", "XRAY"},
                    {"bookingNotes", ""},
                    {"status", "SENT"}},
                   _doctor);
        ReferralsScreen asDoctor(*doctor, QStringLiteral("DOCTOR"));
        asDoctor.show();
        // The Close button shows that the card is drawn for the doctor, so the missing payment
        // button is down to the role.
        QTRY_VERIFY(asDoctor.findChild<QPushButton*>("refClose"));
        QTRY_VERIFY(!asDoctor.findChild<QPushButton*>("refPay"));

        // The payment is owed to the East Wing: its cashier settles it there.
        auto east = _s.api(_eastCashier);
        SettlementsScreen settle(*east, QStringLiteral("CASHIER"));
        settle.resize(1280, 900);
        settle.show();
        // The site list is loaded from the service, and a site can be chosen only once its entries
        // are in.
        QTRY_VERIFY(settle.findChild<QComboBox*>("settlementSite")->count() == 3);
        // The page opens on a site to which nothing is owed; the payment appears only after the
        // East Wing is chosen.
        QTRY_VERIFY(showsText(&settle, "No incoming settlements"));
        QVERIFY(choose(&settle, "settlementSite", sid(_east)));
        QTRY_VERIFY(settle.findChild<QWidget*>("settlementTable"));
        // Nothing is owed by the East Wing, so its net equals the incoming 40,000.
        QTRY_COMPARE(labelText(&settle, "settlementNet"), QStringLiteral("UGX 40,000"));
        QTRY_COMPARE(labelText(&settle, "settlementIncoming"), QStringLiteral("UGX 40,000"));
        QTRY_VERIFY(showsText(&settle, "Pending Incoming (1 total)"));
        QCOMPARE(labelText(&settle, "settlementStatus"), QStringLiteral("PENDING"));
        // The platform's support staff see it but have nothing to press.
        const QString supportToken = _s.signIn("PLATFORM_SUPPORT_ADMIN");
        auto support = _s.api(supportToken);
        SettlementsScreen asSupport(*support, QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        asSupport.show();
        QTRY_VERIFY(asSupport.findChild<QComboBox*>("settlementSite")->count() == 3);
        // This runs while the settlement is still PENDING and the cashier's page offers the
        // button, so its absence here comes from the role and not from the status.
        QVERIFY(choose(&asSupport, "settlementSite", sid(_east)));
        QTRY_VERIFY(asSupport.findChild<QLabel*>("settlementStatus"));
        QVERIFY(!asSupport.findChild<QPushButton*>("settlementAcknowledge"));
        TRY_CLICK(&settle, "settlementAcknowledge");
        QTRY_VERIFY(toasted("Settlement acknowledged"));
        QTRY_COMPARE(labelText(&settle, "settlementStatus"), QStringLiteral("ACKNOWLEDGED"));
        // After the acknowledgement the date column says which event its date belongs to.
        QVERIFY(labelText(&settle, "settlementDate").startsWith("Ack: "));
        TRY_CLICK(&settle, "settlementSettle");
        QTRY_VERIFY(toasted("Settlement settled"));
        QTRY_COMPARE(labelText(&settle, "settlementStatus"), QStringLiteral("SETTLED"));
        // A settled amount no longer counts as incoming, though its row stays listed with its
        // status.
        QTRY_COMPARE(labelText(&settle, "settlementIncoming"), QStringLiteral("UGX 0"));
        QVERIFY(!settle.findChild<QPushButton*>("settlementSettle"));
        // The paying site sees what it owes under Outgoing.
        SettlementsScreen payer(*cashier, QStringLiteral("CASHIER"));
        payer.show();
        QTRY_VERIFY(payer.findChild<QComboBox*>("settlementSite")->count() == 3);
        // The same settlement is now seen from the site that collected the money and owes it.
        QVERIFY(choose(&payer, "settlementSite", _s.siteId));
        QTRY_VERIFY(payer.findChild<QLabel*>("settlementNet"));
        // The second tab lists what the chosen site owes; the page opens on the incoming side.
        TRY_CLICK(&payer, "webTab1");
        QTRY_VERIFY(showsText(&payer, "Money This Site Owes"));
        QTRY_VERIFY(showsText(&payer, "East Wing"));
        QCOMPARE(labelText(&payer, "settlementStatus"), QStringLiteral("SETTLED"));
    }

    void incidentsPerSite() {
        KitSandbox sandbox;
        // One incident is reported at each site, by a user of that site, so the count over both is
        // 2 and the count for either is 1.
        _s.request("POST", "/api/incidents",
                   {{"siteId", _s.siteId.toStdString()},
                    {"category", "Patient Fall"},
                    {"severity", "HIGH"},
                    {"description", "Slipped in the ward bathroom"}},
                   _doctor);
        _s.request("POST", "/api/incidents",
                   {{"siteId", _east["id"]},
                    {"category", "Needle Stick"},
                    {"severity", "LOW"},
                    {"description", "Stuck while recapping"}},
                   _eastCashier);
        auto admin = _s.api(_orgAdmin);
        IncidentsAdminScreen page(*admin);
        page.resize(1280, 900);
        page.show();
        QTRY_COMPARE(labelText(&page, "incidentCount"),
                     QStringLiteral("2 total incidents across all sites"));
        // Narrowing to the East Wing leaves a single incident, so the buttons pressed below can
        // only belong to that one.
        QVERIFY(choose(&page, "incidentSite", sid(_east)));
        QTRY_COMPARE(labelText(&page, "incidentCount"),
                     QStringLiteral("1 total incidents at East Wing"));
        QTRY_VERIFY(showsText(&page, "Stuck while recapping"));
        TRY_CLICK(&page, "incidentInvestigate");
        // The toast of each step is awaited before the next button is pressed, so a step that
        // fails is reported where it happens.
        QTRY_VERIFY(toasted("Incident investigating"));
        TRY_CLICK(&page, "incidentResolve");
        QTRY_VERIFY(toasted("Incident resolved"));
        TRY_CLICK(&page, "incidentClose");
        QTRY_VERIFY(toasted("Incident closed"));
        QTRY_COMPARE(labelText(&page, "incidentStatus"), QStringLiteral("CLOSED"));
        // Once closed, an incident offers no way back to investigating.
        QVERIFY(!page.findChild<QPushButton*>("incidentInvestigate"));

        // A report with a description is sent from the dialog to the chosen site.
        TRY_CLICK(&page, "incidentReport");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("incidentDialog")));
        // The dialog cannot be sent as it opens; the button is enabled only after the fields below
        // are filled in.
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(choose(d, "incidentDlgSite", sid(_east)));
        QVERIFY(choose(d, "incidentDlgCategory", "Equipment Failure"));
        typeInto(d, "incidentDlgDescription", "Suction pump down");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Incident reported"));
        // The count rises from 1 to 2 with the East Wing still chosen, so the page reloaded after
        // the report and kept its filter; without the filter it would be 3 across all sites.
        QTRY_COMPARE(labelText(&page, "incidentCount"),
                     QStringLiteral("2 total incidents at East Wing"));
    }
};

QTEST_MAIN(TestFinanceAdminPages)
#include "test_finance_admin_pages.moc"
