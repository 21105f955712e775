// The consent and access tab: its pure rules (the list's query, a consent's decision line, an
// access event's line), and against the real service the counts, grants with their search,
// filter and details, consents, the access log, wording published in two versions and
// switched, and the tab without its labels.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit_ui.h"
#include "screens/partners/consent_tab.h"
#include "screens/partners/net_labels.h"
#include "service_session.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace partners;

namespace {
// Gives an empty string when the tile or its label is not there, so a caller can poll it while the
// tab is still building. The widgets are looked up afresh on each call, and no pointer is kept
// across a rebuild.
QString tileValue(QWidget* tab, int index) {
    auto* tile = tab->findChild<QWidget*>(QStringLiteral("consentTile%1").arg(index));
    auto* value = tile ? tile->findChild<QLabel*>(QStringLiteral("statValue")) : nullptr;
    return value ? value->text() : QString();
}
// Matches part of a label's text, which lets a check stop before a date it does not want to spell
// out. isHidden is true only for a label hidden itself, so one inside a hidden parent still
// counts.
bool labelContains(QWidget* root, const QString& part) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->text().contains(part) && !l->isHidden())
            return true;
    return false;
}
} // namespace

// Drives the tab against one service shared by the slots, apart from the rules, which are plain
// calls, and the late-reply slot, which uses a stub. The slots depend on their order, and Qt Test
// runs them as declared. The wording slot needs a service with no grants and no wording, and
// leaves two versions behind. The grants slot then adds one grant and one pending consent, and the
// last slot counts on that grant and expects its own wording to be version 3. A new slot that
// seeds data has to respect those counts.
class TestConsentTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;
    // The administrator's token is set once in initTestCase and used for each session with the
    // real service; the grant's id is known only after the grants slot has seeded it.
    QString _admin, _grantId;

    // The patient's side; the reply names the consent and the grant.
    Json seed(const Json& body) {
        // A failed request is logged and turned into a null Json, so no exception escapes the
        // slot. The callers notice it by checking the grant's id or is_object.
        try {
            return _s.request("POST", QStringLiteral("/api/test/partners/consent"), body, _admin);
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
            return Json();
        }
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, so that it comes up with the variable in place; the
        // seeding calls go to its test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // Expected texts such as "Vital signs" depend on this label file; the last slot points
        // elsewhere to see the raw codes.
        setNetLabelsPath(QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_labels.json"));
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _admin = _s.signIn(QStringLiteral("ORG_ADMIN"));
        QVERIFY(!_admin.isEmpty());
    }

    // The section decides what the filter is called and whether it is sent: status for grants,
    // outcome for the access log, nothing for consents, where "y" is dropped and only the search
    // remains. Empty parts leave no key, so an untouched list has an empty query.
    void rules() {
        QCOMPARE(consentQuery(QStringLiteral("grants"), QString(), QString()), QString());
        QCOMPARE(consentQuery(QStringLiteral("grants"), QStringLiteral("Dr O"),
                              QStringLiteral("ACTIVE")),
                 QStringLiteral("q=Dr+O&status=ACTIVE"));
        QCOMPARE(consentQuery(QStringLiteral("audit"), QString(), QStringLiteral("DENIED")),
                 QStringLiteral("outcome=DENIED"));
        QCOMPARE(consentQuery(QStringLiteral("consents"), QStringLiteral("x"), QStringLiteral("y")),
                 QStringLiteral("q=x"));

        // The status picks the verb and the time field. A granted consent with no time shows a
        // dash, a pending one reads createdAt, and a revoked one must find revokedAt, which the
        // absence of a dash proves. A missing grantee leaves the line starting with its separator.
        QCOMPARE(consentWhen({{"status", "GRANTED"}, {"granteeLabel", "Lab"}}),
                 QStringLiteral("Lab · decided —"));
        QVERIFY(consentWhen({{"status", "PENDING"}, {"createdAt", "2026-03-01T10:00:00Z"}})
                    .startsWith(QStringLiteral(" · requested ")));
        QVERIFY(!consentWhen({{"status", "REVOKED"}, {"revokedAt", "2026-03-01T10:00:00Z"}})
                     .contains(QStringLiteral("—")));

        // Labels are looked up by group and then by code. The scope is a comma-separated list
        // translated piece by piece, so "VITALS,LABS" becomes "Vital signs, LABS": a code the
        // table lacks is shown as it is.
        const Json labels = {{"event", {{"RECORD_VIEWED", "Record viewed"}}},
                             {"scope", {{"VITALS", "Vital signs"}}}};
        QCOMPARE(accessLine(labels, {{"patientName", "Amina"},
                                     {"actorRole", "NURSE"},
                                     {"eventType", "RECORD_VIEWED"},
                                     {"scope", "VITALS,LABS"}}),
                 QStringLiteral("Amina · NURSE · Record viewed (Vital signs, LABS)"));
        // The actor shown is the grantee's label when there is one, else the role, else a dash.
        // Here both are given and the role must not appear; with no scope the brackets go too.
        QCOMPARE(accessLine(labels, {{"patientName", "Amina"},
                                     {"granteeLabel", "Dr O"},
                                     {"actorRole", "NURSE"},
                                     {"eventType", "X"}}),
                 QStringLiteral("Amina · Dr O · X"));
        QCOMPARE(accessLine(labels, {{"patientName", "Amina"}, {"eventType", "X"}}),
                 QStringLiteral("Amina · — · X"));
    }

    void wordingInTwoVersions() {
        // Declared before the tab, which is handed a reference to it, so the tab is destroyed
        // first.
        auto api = _s.api(_admin);
        ConsentTab tab(*api);
        tab.resize(1280, 900);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.summary, 10000);
        QTRY_VERIFY(showsText(&tab, QStringLiteral("No access grants.")));
        TRY_CLICK(&tab, QStringLiteral("section_wording"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows, 10000);
        QTRY_VERIFY(showsText(&tab, QStringLiteral("No wording published yet.")));
        // The wording section has no search box, so the one from the grants section must be gone
        // once the section has been rebuilt.
        QTRY_VERIFY(!tab.findChild<QLineEdit*>(QStringLiteral("consentSearch")));
        auto* type = tab.findChild<QComboBox*>(QStringLiteral("wordingType"));
        QVERIFY(type && type->count() > 1);
        QCOMPARE(type->currentText(), QStringLiteral("Practitioner access"));
        // Both rounds publish the same type, which makes the second title version 2 and not a
        // separate wording. Each round starts by checking that an empty form cannot be published.
        for (const char* title : {"Sharing with partners", "Sharing with partners, revised"}) {
            QVERIFY(!canClick(&tab, QStringLiteral("publishWording")));
            QVERIFY(typeInto(&tab, QStringLiteral("wordingTitle"), QString::fromLatin1(title)));
            QVERIFY(typeInto(&tab, QStringLiteral("wordingSummary"), QStringLiteral("Who reads")));
            QVERIFY(typeInto(&tab, QStringLiteral("wordingBody"), QStringLiteral("Full text")));
            TRY_CLICK(&tab, QStringLiteral("publishWording"));
            // The cleared title is the sign that publishing went through. Waiting for it keeps the
            // second round from typing into a form that is about to be emptied.
            QTRY_VERIFY_WITH_TIMEOUT(tab.title.text().isEmpty(), 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 2, 10000);
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Practitioner access · v2")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Practitioner access · v1 (inactive)")));
        // The newest version comes first, so row 1 is version 1, now inactive. Switching it on
        // must switch version 2 off, as only one of the two is in force at a time.
        const QString first = js((*tab.rows)[1], "id");
        TRY_CLICK(&tab, QStringLiteral("wordingToggle_") + first);
        QTRY_VERIFY_WITH_TIMEOUT(showsText(&tab, QStringLiteral("Practitioner access · v2 "
                                                                "(inactive)")),
                                 10000);
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Practitioner access · v1")));
    }

    void grantsConsentsAndTheLog() {
        const Json first = seed({{"consentType", "PRACTITIONER_ACCESS"},
                                 {"patientName", "Amina Nakato"},
                                 {"patientCode", "P-0001"},
                                 {"granteeLabel", "Dr Okello"},
                                 {"purpose", "REFERRAL"},
                                 {"scopes", {"PATIENT_DEMOGRAPHICS_MINIMUM", "VITALS"}},
                                 {"expiresAt", "2099-01-31"}});
        _grantId = js(first, "grantId");
        QVERIFY(!_grantId.isEmpty());
        // With grant set to false the consent stays pending and no access grant follows. That is
        // why the grants list below has one row, the waiting tile reads 1 and the consents list
        // has two.
        const Json pending = seed({{"consentType", "PRACTITIONER_ACCESS"},
                                   {"patientName", "Brian Ssali"},
                                   {"granteeLabel", "Mengo Lab"},
                                   {"grant", false}});
        QVERIFY(pending.is_object());
        // Two events that differ only in outcome: the log shows both, and the DENIED filter must
        // leave one.
        for (const char* outcome : {"ALLOWED", "DENIED"})
            _s.request("POST", QStringLiteral("/api/test/partners/consent/access"),
                       {{"grantId", _grantId.toStdString()},
                        {"patientName", "Amina Nakato"},
                        {"granteeLabel", "Dr Okello"},
                        {"eventType", "RECORD_VIEWED"},
                        {"scope", "VITALS"},
                        {"reasonCodes", Json::array({"OUT_OF_SCOPE"})},
                        {"outcome", outcome}},
                       _admin);

        auto api = _s.api(_admin);
        ConsentTab tab(*api);
        tab.resize(1280, 900);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 1 && tab.summary, 10000);
        QTRY_COMPARE(tileValue(&tab, 0), QStringLiteral("1")); // active access
        QTRY_COMPARE(tileValue(&tab, 1), QStringLiteral("1")); // waiting for the patient
        QTRY_COMPARE(tileValue(&tab, 4), QStringLiteral("1")); // refused this week
        QTRY_VERIFY(labelContains(&tab, QStringLiteral("Referral · Vital signs · until ")));
        // A search that matches nothing empties the list first, so the row found for "okello" must
        // come from a new fetch. The lower case also shows that the match ignores case.
        QVERIFY(typeInto(&tab, QStringLiteral("consentSearch"), QStringLiteral("nobody")));
        QTRY_VERIFY(tab.rows && tab.rows->isEmpty());
        QVERIFY(typeInto(&tab, QStringLiteral("consentSearch"), QStringLiteral("okello")));
        QVERIFY(choose(&tab, QStringLiteral("consentFilter"), QStringLiteral("ACTIVE")));
        QTRY_VERIFY(tab.rows && tab.rows->size() == 1);

        TRY_CLICK(&tab, QStringLiteral("grantDetails_") + _grantId);
        QDialog* info = nullptr;
        // The assignment is part of the polled condition, so the pointer is looked up again until
        // the dialog is visible; the extra parentheses mark it as intended.
        QTRY_VERIFY_WITH_TIMEOUT((info = visibleDialog(QStringLiteral("infoDialog"))), 10000);
        QTRY_VERIFY(showsText(info, QStringLiteral("Patient: Amina Nakato (P-0001)")));
        QTRY_VERIFY(showsText(info, QStringLiteral("Scopes: Basic identity, Vital signs")));
        // The wording slot left version 1 active and version 2 switched off, and the grant reports
        // wording 1.
        QTRY_VERIFY(showsText(info, QStringLiteral("Consent wording: 1")));
        QTRY_VERIFY(labelContains(info, QStringLiteral(" · Record viewed · DENIED")));
        TRY_CLICK(info, QStringLiteral("dialogClose"));

        // The current section's button clears the search and the filter.
        TRY_CLICK(&tab, QStringLiteral("section_grants"));
        // Compared at once, without polling: the click itself must clear both fields before any
        // reply arrives.
        QCOMPARE(tab.searchText, QString());
        QCOMPARE(tab.filter, QString());

        TRY_CLICK(&tab, QStringLiteral("section_consents"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 2, 10000);
        QTRY_VERIFY(!tab.findChild<QLineEdit*>(QStringLiteral("consentSearch")));
        QTRY_VERIFY(labelContains(&tab, QStringLiteral("Mengo Lab · requested ")));

        TRY_CLICK(&tab, QStringLiteral("section_audit"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 2, 10000);
        // The same filter box now narrows by outcome, not by grant status.
        QVERIFY(choose(&tab, QStringLiteral("consentFilter"), QStringLiteral("DENIED")));
        QTRY_VERIFY(tab.rows && tab.rows->size() == 1);
        QTRY_VERIFY(
            showsText(&tab, QStringLiteral("Amina Nakato · Dr Okello · Record viewed (Vital "
                                           "signs)")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("OUT_OF_SCOPE")));
    }

    void anOlderSearchIsDroppedAndAFailedFetchToasted() {
        HttpStub stub;
        DesktopApi api{stub.port(), QStringLiteral("desk")};
        // The stub echoes the search as the patient's name, so the row on screen tells which
        // request it answers. Only "slow" is held back, by 600 ms, which lets the later "fast"
        // reply overtake it.
        stub.on("GET", "/api/network/access-grants", [](const StubRequest& r) {
            const QString q = r.queryValue(QStringLiteral("q")).value_or(QString());
            StubReply reply = StubReply::json(Json::array(
                {{{"id", "g1"}, {"patientName", q.toStdString()}, {"status", "ACTIVE"}}}));
            reply.delayMs = q == QLatin1String("slow") ? 600 : 0;
            return reply;
        });
        // The details request alone fails, which should give a toast with the reply's message and
        // open no dialog.
        stub.on("GET", "/api/network/access-grants/g1",
                StubReply::json({{"message", "The grant could not be read"}}, 503));
        stub.fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        ConsentTab tab(api);
        tab.show();
        QTRY_VERIFY(tab.rows);
        QVERIFY(typeInto(&tab, QStringLiteral("consentSearch"), QStringLiteral("slow")));
        QVERIFY(typeInto(&tab, QStringLiteral("consentSearch"), QStringLiteral("fast")));
        QTRY_VERIFY(tab.rows && tab.rows->size() == 1);
        QTest::qWait(900); // the older reply has come and gone
        // The 900 ms wait outlasts the 600 ms delay, so a late reply that was wrongly accepted
        // would have replaced "fast" by now.
        QCOMPARE(js((*tab.rows)[0], "patientName"), QStringLiteral("fast"));
        TRY_CLICK(&tab, QStringLiteral("grantDetails_g1"));
        QTRY_VERIFY(
            Toaster::recent().contains(QStringLiteral("Error: The grant could not be read")));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("infoDialog")));
    }

    void withoutItsLabels() {
        // Earlier slots have already used the labels, so they are reset as well as the path being
        // changed to a file that does not exist.
        resetNetLabels();
        setNetLabelsPath(QStringLiteral("/nonexistent/network_labels.json"));
        auto api = _s.api(_admin);
        ConsentTab tab(*api);
        tab.show();
        // The single row is the grant left by the grants slot. Without labels its purpose and
        // scope appear as raw codes.
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 1, 10000);
        QTRY_VERIFY(labelContains(&tab, QStringLiteral("REFERRAL · VITALS · until ")));
        TRY_CLICK(&tab, QStringLiteral("section_wording"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 2, 10000);
        // The choice of types comes from the labels, so the box is empty. Publishing must still
        // work, and the result below is filed under PRACTITIONER_ACCESS, as version 3 after the
        // two from the wording slot.
        QTRY_COMPARE(tab.findChild<QComboBox*>(QStringLiteral("wordingType"))->count(), 0);
        QVERIFY(typeInto(&tab, QStringLiteral("wordingTitle"), QStringLiteral("Third")));
        QVERIFY(typeInto(&tab, QStringLiteral("wordingSummary"), QStringLiteral("S")));
        QVERIFY(typeInto(&tab, QStringLiteral("wordingBody"), QStringLiteral("B")));
        TRY_CLICK(&tab, QStringLiteral("publishWording"));
        QTRY_VERIFY_WITH_TIMEOUT(showsText(&tab, QStringLiteral("PRACTITIONER_ACCESS · v3")),
                                 10000);
        // Puts the usual path back, so the setting does not outlast this slot.
        setNetLabelsPath(QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_labels.json"));
    }
};

QTEST_MAIN(TestConsentTab)
#include "test_consent_tab.moc"
