// The console's row buttons of the marketplace, compliance and network documentation
// sections: which buttons a record gets on which tab and for which role, and the reason rule.
#include "api/desktop_api.h"
#include "kit/web_kit.h"
#include "screens/platform_admin/governance_actions.h"
#include "screens/platform_admin/platform_context.h"

#include <QPushButton>
#include <QtTest>

namespace {
class Host : public QWidget, public WebKit {
public:
    explicit Host(DesktopApi& api) : api(api) {}
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }
    DesktopApi& api;
};

// Takes over the cell and deletes it, so a caller must not touch it afterwards. Names are joined
// in the order findChildren returns them, which means an expected string fixes the order of the
// buttons as well as their presence. A null cell and a cell without buttons both give an empty
// string.
QString buttonsOf(QWidget* cell) {
    QStringList names;
    if (cell)
        for (auto* b : cell->findChildren<QPushButton*>())
            names << b->objectName();
    delete cell;
    return names.join(QLatin1Char(','));
}
} // namespace

class TestComplianceActions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void medicineAndImageRules() {
        QVERIFY(governance::suspended(Json::parse("{\"active\":false}")));
        // The text "false" counts like the boolean, while other words such as "no" and a missing
        // field leave the medicine active.
        QVERIFY(governance::suspended(Json::parse("{\"active\":\"false\"}")));
        QVERIFY(!governance::suspended(Json::parse("{\"active\":\"no\"}")));
        QVERIFY(!governance::suspended(Json::object()));
        // A recalledAt key that holds null means not recalled; the key being present is not
        // enough.
        QVERIFY(!governance::recalled(Json::parse("{\"recalledAt\":null}")));
        QVERIFY(governance::recalled(Json::parse("{\"recalledAt\":\"2026-01-01\"}")));
        QVERIFY(governance::pendingImage(Json::parse("{\"status\":\"pending\"}")));
        QVERIFY(!governance::pendingImage(Json::parse("{\"status\":\"APPROVED\"}")));
    }

    void reasons_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<bool>("ok");
        QTest::newRow("blank") << "   " << 1 << false;
        QTest::newRow("one") << " x " << 1 << true;
        QTest::newRow("four of five") << "abcd" << 5 << false;
        // Outer blanks do not count towards the minimum: this text is 8 characters long but 4
        // after trimming, so it fails a minimum of 5.
        QTest::newRow("four with blanks") << "  abcd  " << 5 << false;
        QTest::newRow("five") << "abcde" << 5 << true;
    }
    void reasons() {
        QFETCH(QString, text);
        QFETCH(int, minimum);
        QFETCH(bool, ok);
        QCOMPARE(governance::reasonOk(text, minimum), ok);
    }

    void buttonsByTabAndRow_data() {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("buttons");
        const QString psa = QStringLiteral("PLATFORM_SUPER_ADMIN");
        const QString support = QStringLiteral("PLATFORM_SUPPORT_ADMIN");
        QTest::newRow("medicine") << 110 << "Medicines" << psa << "{\"id\":1}"
                                  << "editMedicine,suspend,recall,history";
        // Both toggles flip independently: suspend becomes reinstate and recall becomes
        // clearRecall, each keeping its place in the row.
        QTest::newRow("suspended, recalled")
            << 110 << "Medicines" << psa << "{\"id\":1,\"active\":\"false\",\"recalledAt\":\"x\"}"
            << "editMedicine,reinstate,clearRecall,history";
        QTest::newRow("pending image")
            << 110 << "Image submissions" << psa << "{\"id\":1,\"status\":\"pending\"}"
            << "approve,reject";
        QTest::newRow("decided image")
            << 110 << "Image submissions" << psa << "{\"id\":1,\"status\":\"APPROVED\"}"
            << "";
        QTest::newRow("pending exception")
            << 112 << "Exceptions" << psa << "{\"id\":1,\"status\":\"PENDING\"}"
            << "approve,reject";
        // Exceptions match their status by exact case, unlike image submissions, where "pending"
        // in lower case still gets its buttons.
        QTest::newRow("lower-case exception")
            << 112 << "Exceptions" << psa << "{\"id\":1,\"status\":\"pending\"}"
            << "";
        QTest::newRow("case under review")
            << 112 << "Cases" << psa << "{\"id\":1,\"status\":\"UNDER_REVIEW\"}"
            << "underReview,closeCase";
        QTest::newRow("open pattern")
            << 112 << "Pattern reviews" << support << "{\"id\":1,\"status\":\"OPEN\"}"
            << "markReviewed";
        QTest::newRow("reviewed pattern")
            << 112 << "Pattern reviews" << support << "{\"id\":1,\"status\":\"REVIEWED\"}"
            << "";
        QTest::newRow("policy, super admin")
            << 112 << "Policy" << psa << "{\"serviceType\":\"LABORATORY\"}"
            << "recordApproval";
        // Same record as the row above; the role alone takes the button away.
        QTest::newRow("policy, support")
            << 112 << "Policy" << support << "{\"serviceType\":\"LABORATORY\"}"
            << "";
        QTest::newRow("policy approved")
            << 112 << "Policy" << psa << "{\"serviceType\":\"X\",\"governanceApproved\":true}"
            << "";
        QTest::newRow("active rule")
            << 111 << "Assignment rules" << psa << "{\"id\":1,\"activation\":\"ACTIVE\"}"
            << "deactivate";
        // Deletion is offered for an inactive rule but not for an active one, so a rule has to be
        // deactivated first.
        QTest::newRow("inactive rule")
            << 111 << "Assignment rules" << psa << "{\"id\":1,\"activation\":\"INACTIVE\"}"
            << "activate,deleteRule";
    }
    void buttonsByTabAndRow() {
        QFETCH(int, section);
        QFETCH(QString, tab);
        QFETCH(QString, role);
        QFETCH(QString, row);
        QFETCH(QString, buttons);
        DesktopApi api(0, QString());
        Host host(api);
        PlatformContext ctx{api, host, &host, section, role, tab, Json::object(), {}};
        const Json r = Json::parse(row.toStdString());
        QWidget* cell = nullptr;
        // The first hook that returns a cell wins and ends the search. If none does, cell stays
        // null and buttonsOf turns that into the empty string the "no buttons" rows expect.
        for (const auto& hooks : PlatformSections::of(section))
            if (hooks.rowActions && (cell = hooks.rowActions(ctx, r)))
                break;
        QCOMPARE(buttonsOf(cell), buttons);
    }

    void headerButtons() {
        DesktopApi api(0, QString());
        Host host(api);
        // Unlike row actions, header buttons are gathered from each hook of the section that
        // offers them, without stopping at the first. Each widget is deleted once its name is
        // taken, because it is never placed in a layout here.
        auto names = [&](int section, const QString& tab) {
            PlatformContext ctx{
                api, host,           &host, section, QStringLiteral("PLATFORM_SUPER_ADMIN"),
                tab, Json::object(), {}};
            QStringList out;
            for (const auto& hooks : PlatformSections::of(section))
                if (hooks.headerButtons)
                    for (auto* w : hooks.headerButtons(ctx)) {
                        out << w->objectName();
                        delete w;
                    }
            return out.join(QLatin1Char(','));
        };
        // This is a substring check on the joined names, so other header buttons may come and go
        // without failing it.
        QVERIFY(names(111, QStringLiteral("Assignment rules")).contains("processRenewals"));
        QVERIFY(!names(111, QStringLiteral("Documents")).contains("processRenewals"));
        QVERIFY(names(108, QString()).contains("disconnectSearchConsole"));
    }
};

QTEST_MAIN(TestComplianceActions)
#include "test_compliance_actions.moc"
