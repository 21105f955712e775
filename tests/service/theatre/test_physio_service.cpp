// Physiotherapy sessions are billed at the fee of the referral's site, in the real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Books one physiotherapy session for each of three referrals and reads the visit's invoice to see
// what was charged. Three sites are set up, with a fee of 30,000, a fee of 5,000 and none, and the
// therapist belongs to the dearest. In each case the site sent with the session differs from the
// referral's, so a price taken from the wrong place gives a wrong total.
class TestPhysioService : public QObject {
    Q_OBJECT

    ServiceSession _s;

    static std::string id(const Json& r) { return r["id"].get<std::string>(); }

    // Makes a site and returns its id. The fee is a setting added by a second call; with a null
    // fee that call is left out, so the site has no fee setting at all, which is not the same as a
    // fee of 0.
    std::string site(const char* name, const char* code, const Json& fee) {
        const Json made = _s.request("POST", "/api/sites", {{"name", name}, {"code", code}});
        if (!fee.is_null())
            _s.request("PATCH", QString::fromStdString("/api/sites/" + id(made)),
                       {{"settings", {{"physioSessionFeeUgx", fee}}}});
        return id(made);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    // The therapist's own site and the site the screen sends do not set the price.
    void aSessionIsBilledAtTheReferralsSite() {
        const std::string dear = site("Dear", "DR", 30000);
        const std::string cheap = site("Cheap", "CH", 5000);
        const std::string free = site("Free", "FR", nullptr);
        const QString therapist =
            _s.signIn(QStringLiteral("THERAPIST"), {}, QString::fromStdString(dear));
        QVERIFY2(!therapist.isEmpty(), qPrintable(_s.error()));
        struct Case {
            const char* what;
            std::string referralSite, sentSite;
            double billed;
        };
        // The first two rows would bill 30,000 if the therapist's site or the sent site counted.
        // The third turns it round: the sent site would bill 5,000.
        const std::vector<Case> cases = {
            {"referred at the cheap site", cheap, dear, 5000},
            {"referred at a site without a fee", free, dear, 0},
            {"referred at the dear site, sent the cheap one", dear, cheap, 30000},
        };
        for (const auto& c : cases) {
            const Json p =
                _s.request("POST", "/api/patients", {{"firstName", "Sam"}, {"lastName", "Okello"}});
            const Json visit = _s.request(
                "POST", "/api/visits",
                {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", c.referralSite}});
            // The invoice is opened before the session, and its total is read again at the end. A
            // new patient and visit in each case keep the totals apart.
            const Json inv = _s.request("POST", "/api/invoices", {{"visitId", visit["id"]}});
            const Json r = _s.request("POST", "/api/physio/referrals",
                                      {{"patientId", p["id"]},
                                       {"visitId", visit["id"]},
                                       {"siteId", c.referralSite},
                                       {"diagnosis", "Low back pain"}});
            const Json made = _s.request("POST", "/api/physio/sessions",
                                         {{"referralId", r["id"]},
                                          {"siteId", c.sentSite},
                                          {"sessionDate", "2031-01-05"},
                                          {"durationMins", 30},
                                          {"modalitiesJson", Json::array()},
                                          {"progressNotes", nullptr},
                                          {"painScore", nullptr},
                                          {"nextSessionNotes", nullptr}},
                                         therapist);
            // A site without a fee adds no invoice line, rather than a line of 0, so the session
            // then has no line id.
            QVERIFY2(made["billingInvoiceItemId"].is_string() == (c.billed > 0), c.what);
            const Json billed =
                _s.request("GET", QString::fromStdString("/api/invoices/" + id(inv)));
            // Fees are whole numbers, which a double holds exactly, so a plain comparison is
            // enough.
            QVERIFY2(billed["totalAmount"].get<double>() == c.billed, c.what);
        }
    }
};

QTEST_MAIN(TestPhysioService)
#include "test_physio_service.moc"
