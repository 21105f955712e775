// The licensing tab: its days column, required-credentials line and query, and against the
// real service the cards and rows of two practitioners, a filter, the licence check, a
// reminder, the contract policy, and appointments of a practitioner who is no longer eligible,
// one reassigned and one cancelled after the question.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/network_kit.h"
#include "kit_ui.h"
#include "screens/partners/licensing_tab.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace partners;

// Qt Test runs the private slots in the order they are declared, after initTestCase. The two
// practitioners made there live in one service for the whole run, and cardsRowsAndActions depends
// on their exact state. rules calls plain functions, and anOlderSummaryIsDropped talks to its own
// stub, so neither changes what the last test finds.
class TestLicensingTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;
    QString _ann, _fay;

    // The id in the service's reply is handed back because later calls build their paths from it
    // and the tab is compared against it.
    QString practitioner(const std::string& name, const std::string& email) {
        return js(
            _s.request("POST", QStringLiteral("/api/network/practitioners"),
                       {{"legalName", name}, {"email", email}, {"specialty", "Family medicine"}}),
            "id");
    }
    // Two requests in a row: the scan is uploaded as a multipart form, then the credential that
    // came back is verified. An empty expiry is still sent as a field, which is how Ann's
    // registration gets no end date.
    void credential(const QString& who, const char* type, const QString& expiry) {
        FormFields f = {{QStringLiteral("credentialType"), QString::fromLatin1(type)},
                        {QStringLiteral("expiryDate"), expiry}};
        const MultipartBody body =
            NetKit::multipartBody(f, PickedDoc{QStringLiteral("scan.pdf"),
                                               QByteArray("%PDF-1.4\n") + QByteArray(40, 'x')});
        auto api = _s.api(_s.adminToken);
        // The content type has to come from the same body object as the bytes, because it names
        // the boundary that separates the parts. blockOn waits for the reply, since the next
        // request needs the new id.
        const Json up = blockOn(api->sendRaw("/api/network/practitioners/" + who + "/credentials",
                                             body.bytes, QString::fromLatin1(body.contentType())));
        _s.request("POST", "/api/network/credentials/" + js(up, "id") + "/verify", Json::object());
    }
    // Expiry dates are counted from today, so a credential set to run out in 10 days still shows
    // 10 days whenever the test runs.
    static QString inDays(int days) {
        return QDate::currentDate().addDays(days).toString(Qt::ISODate);
    }
    // A label that isn't there gives an empty string instead of a null pointer, so a QTRY_COMPARE
    // can keep polling while the tab rebuilds its rows.
    static QString labelOf(QWidget* root, const QString& name) {
        auto* l = root->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, so that it is in the environment by then. The bookings
        // further down are made through /api/test/ routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _ann = practitioner("Dr Ann Ober", "ann@lictab.test");
        credential(_ann, "PROFESSIONAL_REGISTRATION", QString());
        credential(_ann, "ANNUAL_PRACTISING_LICENCE", inDays(300));
        // The order matters, as each action moves Ann on from the status the one before it left.
        // She ends active with both credentials verified, which makes her the one eligible
        // practitioner the card counts later.
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
            _s.request("POST", "/api/network/practitioners/" + _ann + "/transition",
                       {{"action", a}});
        // Fay is left without an annual licence and is never submitted or activated. That gives
        // the tab a missing credential and an expiring one, and an appointment of hers needs
        // attention whatever the contract policy says.
        _fay = practitioner("Dr Fay Opio", "fay@lictab.test");
        credential(_fay, "PROFESSIONAL_REGISTRATION", inDays(10));
    }

    void rules() {
        // Fractions are cut toward zero on both sides: -3.7 is 3 days overdue, not 4, and 12.7 is
        // 12d. Zero is not yet overdue, a number held as text is read as a number, and null gives
        // a dash.
        const QList<QPair<Json, QString>> days = {
            {Json(-3), QStringLiteral("3d overdue")}, {Json(-3.7), QStringLiteral("3d overdue")},
            {Json(0), QStringLiteral("0d")},          {Json(12.7), QStringLiteral("12d")},
            {Json("5"), QStringLiteral("5d")},        {Json(), QStringLiteral("—")}};
        for (const auto& [value, text] : days)
            QCOMPARE(daysCell(value), text);
        struct Line {
            Json policy;
            QString line;
        };
        // An inactive requirement is left out, so a policy with nothing but inactive ones reads
        // the same as an empty policy. The booking mark follows requiredForBooking, which the
        // first credential of the last case lacks.
        const QList<Line> lines = {
            {Json::object(), QStringLiteral("Required credentials: .")},
            {{{"requirements", {{{"credentialType", "DEGREE"}, {"active", false}}}}},
             QStringLiteral("Required credentials: .")},
            {{{"requirements",
               {{{"credentialType", "PROFESSIONAL_REGISTRATION"}, {"active", true}},
                {{"credentialType", "ANNUAL_PRACTISING_LICENCE"},
                 {"active", true},
                 {"requiredForBooking", true}}}}},
             QStringLiteral("Required credentials: Professional registration, Annual practising "
                            "licence (booking).")}};
        for (const Line& l : lines)
            QCOMPARE(requiredCredentialsLine(l.policy), l.line);
        QCOMPARE(licensingQuery({}, {}, {}, {}), QString());
        // Each value is percent-encoded, a space as %20 and an ampersand as %26. Left raw, the
        // ampersand in the specialty would end that parameter early and start another.
        QCOMPARE(licensingQuery(QStringLiteral("Family medicine & more"), QStringLiteral("DEGREE"),
                                QStringLiteral("EXPIRED"), QStringLiteral("30")),
                 QStringLiteral("specialty=Family%20medicine%20%26%20more&credentialType=DEGREE&"
                                "status=EXPIRED&expiryWindow=30"));
        // Empty filters leave no bare key and no stray separator behind, even when the ones before
        // the set filter are empty.
        QCOMPARE(licensingQuery({}, {}, QStringLiteral("MISSING"), {}),
                 QStringLiteral("status=MISSING"));
    }

    void anOlderSummaryIsDropped() {
        // The first summary answers late; the one a filter asked for lands first and stays.
        HttpStub stub;
        stub.on("GET", "/api/network/licensing/summary",
                HttpStub::Handler([](const StubRequest& r) {
                    // The two requests are told apart by the status parameter: the unfiltered one
                    // answers 9 after 600 ms, the filtered one answers 1 at once. The number on
                    // the card therefore shows which reply the tab kept.
                    const bool all = !r.queryValue(QStringLiteral("status"));
                    StubReply reply = StubReply::json({{"cards", {{"eligible", all ? 9 : 1}}},
                                                       {"rows", Json::array()},
                                                       {"specialties", Json::array()}});
                    reply.delayMs = all ? 600 : 0;
                    return reply;
                }));
        // The tab's other loads get plain answers too, so that nothing but the order of the two
        // summaries decides the result.
        stub.on("GET", "/api/network/policy", StubReply::json({{"contractRequired", false}}));
        stub.on("GET", "/api/network/affected-appointments", StubReply::json(Json::array()));
        stub.on("GET", "/api/network/reassign-options", StubReply::json(Json::array()));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        LicensingTab tab(api, {});
        tab.show();
        // Called straight after show(), without waiting for a reply, so the unfiltered request is
        // still unanswered when the filtered one goes out.
        tab.setFilter(&tab.state, QStringLiteral("EXPIRED"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.summary, 5000);
        QCOMPARE(jv(jv(*tab.summary, "cards"), "eligible"), Json(1));
        // The wait is longer than the 600 ms delay, so the older reply has arrived by the second
        // comparison. Without it the test would pass before the late answer had a chance to
        // overwrite the newer one.
        QTest::qWait(900);
        QCOMPARE(jv(jv(*tab.summary, "cards"), "eligible"), Json(1));
        QVERIFY(tab.findChild<QLabel*>(QStringLiteral("noCredentialRows")));
    }

    void cardsRowsAndActions() {
        auto api = _s.api(_s.adminToken);
        QStringList opened;
        // The tab reports which practitioner to open through this callback. Collecting the ids in
        // a list lets the check below prove that one click gives exactly one call.
        LicensingTab tab(*api, [&opened](const QString& id) { opened << id; });
        tab.resize(1280, 900);
        tab.show();
        // Summary and policy are filled by separate replies, and both must be there before the
        // lines below dereference them.
        QTRY_VERIFY_WITH_TIMEOUT(tab.summary && tab.policy, 10000);
        QCOMPARE(jv(jv(*tab.summary, "cards"), "eligible"), Json(1));
        QTRY_VERIFY(tab.findChild<QWidget*>(QStringLiteral("card_missingRequired")));
        // Two practitioners with two required credentials each make four rows; the licence Fay
        // never handed in counts as one of them.
        QCOMPARE(jl(jv(*tab.summary, "rows")).size(), 4);
        QTRY_VERIFY(
            showsText(&tab, QStringLiteral("Required credentials: Professional registration "
                                           "(booking), Annual practising licence (booking).")));

        QVERIFY(choose(&tab, QStringLiteral("filterState"), QStringLiteral("EXPIRING")));
        // Of the four rows, Fay's registration with 10 days left is the one that is expiring.
        // Ann's licence has 300 days to go and her registration has no end date.
        QTRY_COMPARE_WITH_TIMEOUT(jl(jv(*tab.summary, "rows")).size(), 1, 10000);
        QTRY_COMPARE(labelOf(&tab, QStringLiteral("days0")), QStringLiteral("10d"));
        TRY_CLICK(&tab, QStringLiteral("view0"));
        QCOMPARE(opened, QStringList{_fay});
        // The state filter is still set, so the two filters combine and leave no row. Clearing the
        // type afterwards brings back Fay's expiring row, which the reminder button below belongs
        // to.
        QVERIFY(choose(&tab, QStringLiteral("filterCredentialType"), QStringLiteral("DEGREE")));
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QLabel*>(QStringLiteral("noCredentialRows")), 10000);
        QVERIFY(choose(&tab, QStringLiteral("filterCredentialType"), QString()));
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QWidget*>(QStringLiteral("notify0")), 10000);

        TRY_CLICK(&tab, QStringLiteral("notify0"));
        QTRY_VERIFY_WITH_TIMEOUT(Toaster::recent().contains(QStringLiteral("Reminder sent")),
                                 10000);
        TRY_CLICK(&tab, QStringLiteral("runCheck"));
        QTRY_VERIFY_WITH_TIMEOUT(
            Toaster::recent().contains(QStringLiteral("Licence check completed")), 10000);
        // The check has to release its button again before the test goes on to change the policy.
        QTRY_VERIFY(canClick(&tab, QStringLiteral("runCheck")));

        // The contract policy makes Ann ineligible: her future appointment needs review.
        const Json booked = _s.request(
            "POST", QStringLiteral("/api/test/network/bookings"),
            {{"firstName", "Grace"},
             {"lastName", "Nansubuga"},
             {"scheduledFor",
              QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODate).toStdString()},
             {"bookingStatus", "ACCEPTED"},
             {"practitionerId", _ann.toStdString()},
             {"practitionerName", "Dr Ann Ober"}});
        auto* policy = tab.findChild<QCheckBox*>(QStringLiteral("contractRequired"));
        QVERIFY(policy && !policy->isChecked());
        policy->setChecked(true);
        // The policy and the affected appointments are separate pieces of the tab's state, so the
        // wait covers both and not just the ticked box.
        QTRY_VERIFY_WITH_TIMEOUT(tab.policy && jv(*tab.policy, "contractRequired") == Json(true) &&
                                     tab.appointments.size() == 1,
                                 10000);
        // Only the start is compared, because the booking's time is taken from the clock.
        QTRY_VERIFY(labelOf(&tab, QStringLiteral("appointment0"))
                        .startsWith(QStringLiteral("Grace Nansubuga with Dr Ann Ober · ")));
        QVERIFY(tab.options.isEmpty()); // nobody is eligible without a contract
        // With no eligible practitioner to choose, the reassign button must stay disabled;
        // cancelling is the one way left to settle this appointment.
        QVERIFY(!canClick(&tab, QStringLiteral("reassign0")));

        // Cancelling asks first; saying no leaves the appointment.
        TRY_CLICK(&tab, QStringLiteral("cancelAppointment0"));
        QDialog* ask = nullptr;
        QTRY_VERIFY((ask = visibleDialog(QStringLiteral("cancelAppointmentDialog"))));
        TRY_CLICK(ask, QStringLiteral("dialogCancel"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("cancelAppointmentDialog")));
        // The service is asked directly, since a row still on the screen would not prove that
        // nothing was cancelled there.
        const Json still =
            _s.request("GET", QStringLiteral("/api/network/affected-appointments"))["data"];
        QCOMPARE(still.size(), 1u);
        TRY_CLICK(&tab, QStringLiteral("cancelAppointment0"));
        QTRY_VERIFY((ask = visibleDialog(QStringLiteral("cancelAppointmentDialog"))));
        TRY_CLICK(ask, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QLabel*>(QStringLiteral("noAppointments")), 10000);
        Q_UNUSED(booked);

        // With the policy off again another appointment of Fay's moves to Ann.
        policy = tab.findChild<QCheckBox*>(QStringLiteral("contractRequired"));
        // The checkbox was looked up again just before this, because the reloads since the first
        // lookup may have replaced the widget and left the old pointer dangling.
        policy->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(tab.policy && jv(*tab.policy, "contractRequired") == Json(false),
                                 10000);
        _s.request(
            "POST", QStringLiteral("/api/test/network/bookings"),
            {{"firstName", "Hope"},
             {"lastName", "Achan"},
             {"scheduledFor",
              QDateTime::currentDateTimeUtc().addDays(3).toString(Qt::ISODate).toStdString()},
             {"practitionerId", _fay.toStdString()},
             {"practitionerName", "Dr Fay Opio"}});
        // This booking was made directly in the service, so the tab knows nothing of it until it
        // loads its appointments and options again.
        tab._loadExtra();
        // The one appointment is Hope's with Fay, and the one option is Ann, who is eligible again
        // now that no contract is asked for.
        QTRY_VERIFY_WITH_TIMEOUT(tab.appointments.size() == 1 && tab.options.size() == 1, 10000);
        // Retried until it succeeds, because the list of practitioners is filled only after the
        // options have arrived and the row has been drawn.
        QTRY_VERIFY(choose(&tab, QStringLiteral("reassignTo0"), _ann));
        TRY_CLICK(&tab, QStringLiteral("reassign0"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QLabel*>(QStringLiteral("noAppointments")), 10000);
        const Json bookings = _s.request("GET", QStringLiteral("/api/network-bookings"));
        // An empty list in the tab would also follow from a cancellation. Finding Hope's booking
        // under Ann's name in the service shows that it really was moved.
        bool moved = false;
        for (const Json& b : bookings["bookings"])
            moved = moved ||
                    (b["patientName"] == "Hope Achan" && b["practitionerName"] == "Dr Ann Ober");
        QVERIFY(moved);
    }
};

// The tab is a widget, so this needs the main function that creates a full QApplication.
QTEST_MAIN(TestLicensingTab)
#include "test_licensing_tab.moc"
