// The command centre's sections against the real service with a few referrals made through its
// test routes: the paths each section asks for, an exception managed from its view (the
// dismissal reason checked before anything is sent), the flow's stages opening their lists,
// the performance search and detail card, the activity feed's links and the finance filters
// reaching every request.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit_ui.h"
#include "screens/network/network_command_tab.h"
#include "screens/network/network_labels.h"
#include "service_session.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Gives a UTC time in ISO form with milliseconds, as the createdAt of a referral. The offset is
// cut to whole seconds: 3 days is 259200 seconds back, and fractions such as 0.5 work too.
std::string daysAgo(double days) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(qint64(-days * 86400))
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

// Looks through the recent messages without regard to when they appeared, so a text that an
// earlier step already raised would also match.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}

// The "(none)" answer keeps a missing label apart from an empty one. It also lets QTRY_COMPARE go
// on polling while a view is being redrawn, where a plain dereference would crash.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("(none)");
}

// One call of the tab's jump callback. The id is unset when a tab is opened without a record, as
// the finance button does.
struct Jumped {
    QString tab;
    std::optional<QString> id;
};

} // namespace

// All slots share one running service and the three referrals made in initTestCase, so the figures
// checked later (3 in the flow, 1 accepted, 1 declined) change if a referral is added. Slots run
// in the order they are declared, and that matters: the exception slot records the management
// events that the activity slot expects at the top of the feed.
class TestCommandSections : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Ids the service gave to NR-LATE and NR-ACC. The first is also part of the key of its overdue
    // exception.
    QString _late, _accepted;
    // Each tab is built on a reference to this object, so it has to outlive them. The tabs are
    // locals of the slots and are gone before it.
    std::unique_ptr<DesktopApi> _api;
    // Never cleared between slots, so a test reads back() straight after the click that should
    // have added an entry.
    QList<Jumped> _jumps;

    // Builds a fresh tab on the given view. Its sent paths and cache start anew, so what a test
    // finds there was asked for by that tab.
    std::unique_ptr<CommandCentreTab> open(const QString& view) {
        auto tab = std::make_unique<CommandCentreTab>(
            *_api,
            [this](const QString& key, const std::optional<QString>& id) {
                _jumps.append({key, id});
            },
            600000);
        // The refetch interval passed above is 600000 ms, ten minutes, so no timed refetch redraws
        // the view in the middle of a test.
        tab->resize(1280, 720);
        tab->show();
        // Assigning view does not draw anything by itself; rebuild() has to follow.
        tab->view = view;
        tab->rebuild();
        return tab;
    }
    QString referral(Json body) {
        return jsonText(_s.request("POST", "/api/test/network/referrals", body)["id"]);
    }
    // Reads the exception from the service and not from the tab, which proves what was stored and
    // not just what is on screen. The key contains a slash, so pathSegment must encode it to keep
    // it one segment of the path.
    Json exception(const QString& key) {
        return _s.request("GET", "/api/network/command/exceptions/" + pathSegment(key));
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that the service comes up with the /api/test/ routes the fixture
        // posts to.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        network::setCommandLabelsPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_command_labels.json"));
        network::resetCommandLabels();
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        QVERIFY(!_s.signIn(QStringLiteral("MEDICAL_DIRECTOR")).isEmpty());
        _api = _s.api(_s.adminToken);
        // Shared by the three referrals, each of which copies it and adds its own status,
        // reference and age. The organization id comes back later as the id the provider card
        // opens.
        const Json elm = {{"direction", "OUTGOING"},
                          {"otherOrganizationId", "elm-org"},
                          {"providerName", "Elm Hospital"},
                          {"serviceName", "MRI"}};
        Json late = elm;
        // Sent three days ago and never answered, which is what raises the RESPONSE_OVERDUE
        // exception used below.
        late.update({{"status", "SENT"}, {"reference", "NR-LATE"}, {"createdAt", daysAgo(3)}});
        _late = referral(late);
        Json accepted = elm;
        // Created two days ago and accepted just now, so its response time is 2 days. NR-DEC is
        // answered the same way with a refusal, which gives the "2.0 d (n=2)" checked in the
        // metrics.
        accepted.update({{"status", "SENT"}, {"reference", "NR-ACC"}, {"createdAt", daysAgo(2)}});
        _accepted = referral(accepted);
        _s.request("POST", "/api/test/network/referrals/" + _accepted + "/move",
                   {{"status", "ACCEPTED"}});
        Json declined = elm;
        declined.update({{"status", "SENT"}, {"reference", "NR-DEC"}, {"createdAt", daysAgo(2)}});
        const QString d = referral(declined);
        _s.request("POST", "/api/test/network/referrals/" + d + "/move",
                   {{"status", "DECLINED"}, {"declineReason", "No capacity"}});
    }

    // The part of a view's name after the colon becomes a query parameter, and which one depends
    // on its value: PROVIDER sets subjectType, OPEN replaces the default status UNRESOLVED. The
    // attention and compliance paths carry no preset, while the other sections here do.
    void eachSectionAsksForItsPath() {
        KitSandbox sandbox;
        struct Case {
            QString view, path;
        };
        const std::vector<Case> cases = {
            {"attention:priority:CRITICAL",
             "/api/network/command/exceptions?status=UNRESOLVED&page=1&limit=25&priority=CRITICAL"},
            {"attention:escalated",
             "/api/network/command/exceptions?status=UNRESOLVED&page=1&limit=25&escalated=1"},
            {"attention:OPEN", "/api/network/command/exceptions?status=OPEN&page=1&limit=25"},
            {"compliance:PROVIDER",
             "/api/network/command/compliance?subjectType=PROVIDER&page=1&limit=25"},
            {"compliance", "/api/network/command/compliance?page=1&limit=25"},
            {"activity", "/api/network/command/activity?preset=LAST_7_DAYS&page=1&limit=25"},
            {"metrics", "/api/network/command/metrics?preset=LAST_7_DAYS"},
            {"flow", "/api/network/command/flow?preset=LAST_7_DAYS"},
            {"services", "/api/network/command/services?preset=LAST_7_DAYS&page=1&limit=25"},
            {"finance", "/api/network/command/finance?preset=LAST_7_DAYS"},
        };
        for (const Case& c : cases) {
            auto tab = open(c.view);
            // A path in sent proves the request was made; the same path in cache, checked next,
            // proves a reply was kept. The view's name is the failure message, as the loop's line
            // number would not tell the cases apart.
            QTRY_VERIFY2(tab->sent.contains(c.path), qPrintable(c.view));
            // Loaded without a failure in its place.
            QTRY_VERIFY2(tab->cache.count(c.path), qPrintable(c.view));
        }
        // Without the date range: the compliance list is not narrowed by the header's filters.
        auto tab = open(QStringLiteral("compliance:EXPIRING_SOON"));
        QTRY_VERIFY(tab->findChild<QComboBox*>("complianceSeverity"));
        // EXPIRING_SOON must land in the severity box and leave the subject box without a choice,
        // although both kinds of value arrive in the same place in the view's name.
        QTRY_COMPARE(tab->findChild<QComboBox*>("complianceSeverity")->currentData().toString(),
                     QStringLiteral("EXPIRING_SOON"));
        QTRY_COMPARE(tab->findChild<QComboBox*>("complianceSubject")->currentData().toString(),
                     QString());
    }

    // Walks one exception through acknowledge, escalate, assign and dismiss. Each action redraws
    // the view after its reply, so widgets are looked up again and waited for instead of being
    // kept from one step to the next.
    void anExceptionIsManagedFromItsView() {
        KitSandbox sandbox;
        const QString key = QStringLiteral("RESPONSE_OVERDUE/") + _late;
        auto tab = open(QStringLiteral("attention"));
        QTRY_VERIFY(buttonNamed(tab.get(), "exceptionDetails0"));
        tab->_open(QStringLiteral("exception:") + key);
        QTRY_COMPARE(labelText(tab.get(), "exceptionReference"), QStringLiteral("NR-LATE"));
        // The slash inside the key is sent as %2F; left as it is, it would split the key into two
        // path segments.
        QVERIFY(tab->sent.contains(QStringLiteral("/api/network/command/exceptions/"
                                                  "RESPONSE_OVERDUE%2F") +
                                   _late));
        QCOMPARE(labelText(tab.get(), "exceptionSource"),
                 QStringLiteral("Still unresolved at the source"));
        QVERIFY(showsText(tab.get(), QStringLiteral("No management actions yet.")));
        // Assign waits for a manager; a short reason sends nothing.
        QTRY_VERIFY(tab->findChild<QComboBox*>("exceptionManager"));
        QTRY_VERIFY(!canClick(tab.get(), "exceptionAssign"));
        // Five characters as typed but two once trimmed, so this fails the minimum of three only
        // if the blanks are removed before counting.
        QVERIFY(typeInto(tab.get(), "exceptionReason", QStringLiteral(" ab  ")));
        TRY_CLICK(tab.get(), "exceptionDismiss");
        // Checked without waiting, because the refusal happens in the tab before any request. The
        // next line confirms that the service still holds OPEN.
        QVERIFY(toasted(QStringLiteral("Enter a reason (at least 3 characters)")));
        QCOMPARE(exception(key)["managementStatus"], Json("OPEN"));

        TRY_CLICK(tab.get(), "exceptionAcknowledge");
        QTRY_VERIFY(toasted(QStringLiteral("Acknowledged")));
        QTRY_COMPARE(labelText(tab.get(), "exceptionStatus"), QStringLiteral("Acknowledged"));
        TRY_CLICK(tab.get(), "exceptionEscalate");
        // Escalation has a label of its own beside the status, and the button stays in place but
        // disabled, so it cannot be sent twice.
        QTRY_VERIFY(tab->findChild<QLabel*>("exceptionEscalated"));
        QTRY_VERIFY(buttonNamed(tab.get(), "exceptionEscalate"));
        QTRY_VERIFY(!buttonNamed(tab.get(), "exceptionEscalate")->isEnabled());

        // The view is drawn again after the escalation's reply: wait for its manager list.
        QComboBox* managers = nullptr;
        // The assignment inside the condition fetches the box afresh at each poll, since a redraw
        // replaces it. Two entries are needed because entry 0 is the empty choice and entry 1 the
        // first manager.
        QTRY_VERIFY((managers = tab->findChild<QComboBox*>("exceptionManager")) &&
                    managers->count() >= 2);
        QVERIFY(choose(tab.get(), "exceptionManager", managers->itemData(1).toString()));
        TRY_CLICK(tab.get(), "exceptionAssign");
        QTRY_VERIFY(toasted(QStringLiteral("Assigned")));
        QTRY_COMPARE(labelText(tab.get(), "exceptionStatus"), QStringLiteral("Assigned"));

        QTRY_VERIFY(tab->findChild<QLineEdit*>("exceptionReason"));
        QVERIFY(typeInto(tab.get(), "exceptionReason", QStringLiteral("  Provider called  ")));
        TRY_CLICK(tab.get(), "exceptionDismiss");
        QTRY_VERIFY(toasted(QStringLiteral("Dismissed")));
        QTRY_COMPARE(labelText(tab.get(), "exceptionStatus"), QStringLiteral("Dismissed"));
        // A dismissed exception can no longer be managed, so the whole block of controls is gone
        // and not merely disabled.
        QVERIFY(!tab->findChild<QWidget*>("exceptionManagement"));
        // Still offered: the way to the source.
        QVERIFY(buttonNamed(tab.get(), "exceptionOpenSource"));
        TRY_CLICK(tab.get(), "exceptionOpenSource");
        QCOMPARE(_jumps.back().tab, QStringLiteral("referrals"));
        // The jump carries the referral's id, not the exception's key with its RESPONSE_OVERDUE
        // prefix.
        QCOMPARE(_jumps.back().id, std::optional<QString>(_late));
        const Json stored = exception(key);
        QCOMPARE(stored["managementStatus"], Json("DISMISSED"));
        // The reason is stored without the blanks typed around it.
        QCOMPARE(stored["history"].back()["detail"], Json("Provider called"));
        // Four entries for acknowledge, escalate, assign and dismiss. The dismissal refused for
        // its short reason left none.
        QCOMPARE(tab->findChildren<QLabel*>("exceptionHistory").size(), 4);
        // Back to the attention list.
        TRY_CLICK(tab.get(), "exceptionBack");
        QCOMPARE(tab->view, QStringLiteral("attention"));
    }

    void theFlowOpensTheListsItCounts() {
        KitSandbox sandbox;
        auto tab = open(QStringLiteral("flow"));
        // All three referrals are in the first stage, so its share is 100% and its bar has the
        // full width of 120 pixels.
        QTRY_COMPARE(labelText(tab.get(), "flowShare0"), QStringLiteral("100%"));
        QCOMPARE(labelText(tab.get(), "flowCount0"), QStringLiteral("3  "));
        QCOMPARE(tab->findChild<QFrame*>("flowBar0")->width(), 120);
        auto* stage = tab->findChild<QLabel*>("flowStage0");
        QVERIFY(stage);
        // Emits the label's signal in place of a mouse click on the link. The view changes within
        // the call, so the next line needs no wait.
        Q_EMIT stage->linkActivated(QStringLiteral("#"));
        QCOMPARE(tab->view, QStringLiteral("list:referralsInPeriod"));
    }

    void metricsAndPerformance() {
        KitSandbox sandbox;
        auto tab = open(QStringLiteral("metrics"));
        // Acceptance is counted over answered referrals: 1 of 2 is 50%. NR-LATE has no answer and
        // is left out, otherwise the share would be 33%.
        QTRY_VERIFY(showsText(tab.get(), QStringLiteral("50% (accepted 1, declined 1)")));
        QVERIFY(showsText(tab.get(), QStringLiteral("No capacity")));
        QVERIFY(showsText(tab.get(), QStringLiteral("2.0 d (n=2)")));

        tab->_open(QStringLiteral("providers"));
        // Puts the list on page 2 first, so that page=1 in the path expected below proves that a
        // new search goes back to the first page.
        tab->pages.insert(QStringLiteral("perf:providers"), 2);
        QTRY_VERIFY(tab->findChild<QLineEdit*>("perfSearch"));
        QVERIFY(typeInto(tab.get(), "perfSearch", QStringLiteral("elm")));
        // typeInto sets the text; the field reports each edit as typed.
        Q_EMIT tab->findChild<QLineEdit*>("perfSearch")->textEdited(QStringLiteral("elm"));
        const QString path = QStringLiteral(
            "/api/network/command/providers?preset=LAST_7_DAYS&page=1&limit=25&q=elm");
        QTRY_VERIFY(tab->sent.contains(path));
        QTRY_VERIFY(buttonNamed(tab.get(), "perfDetails0"));
        QTRY_VERIFY(showsText(tab.get(), QStringLiteral("50% (n=2)")));
        TRY_CLICK(tab.get(), "perfDetails0");
        QTRY_VERIFY(buttonNamed(tab.get(), "detailOpen"));
        QTRY_COMPARE(labelText(tab.get(), "detailName"), QStringLiteral("Elm Hospital"));
        TRY_CLICK(tab.get(), "detailOpen");
        QCOMPARE(_jumps.back().tab, QStringLiteral("providers"));
        // The id is the organization id given to the referrals in initTestCase, which is how the
        // providers tab finds the record.
        QCOMPARE(_jumps.back().id, std::optional<QString>(QStringLiteral("elm-org")));
        // Coming back keeps the search and the open card.
        tab->_open(QStringLiteral("home"));
        tab->_open(QStringLiteral("providers"));
        // The tab keeps the open card while another view is shown, so it returns without a second
        // press on the details button.
        QTRY_VERIFY(tab->findChild<QWidget*>("detailCard"));
        TRY_CLICK(tab.get(), "detailClose");
        QTRY_VERIFY(!tab->findChild<QWidget*>("detailCard"));
    }

    void theActivityFeedPagesAndLinks() {
        KitSandbox sandbox;
        auto tab = open(QStringLiteral("activity"));
        QTRY_VERIFY(buttonNamed(tab.get(), "activityNext"));
        // All events fit on one page of 25, so both pager buttons exist but are disabled.
        QTRY_VERIFY(!buttonNamed(tab.get(), "activityNext")->isEnabled());
        QTRY_VERIFY(!buttonNamed(tab.get(), "activityPrevious")->isEnabled());
        // The management events come first and open nothing; the referral events open theirs.
        QPushButton* open = nullptr;
        // Takes the first button whose name starts with activityOpen. The number at the end is the
        // row's, so a first match other than 0 shows that the top row offers no link.
        for (auto* b : tab->findChildren<QPushButton*>())
            if (b->objectName().startsWith(QLatin1String("activityOpen")) && !open)
                open = b;
        QVERIFY(open);
        QVERIFY(open->objectName() != QLatin1String("activityOpen0"));
        clickOn(open);
        QCOMPARE(_jumps.back().tab, QStringLiteral("referrals"));
        // Starts from page 3 so that the path below, with page=1, shows that changing the area
        // resets the page.
        tab->pages.insert(QStringLiteral("act"), 3);
        QVERIFY(choose(tab.get(), "activityArea", QStringLiteral("REFERRAL")));
        QTRY_VERIFY(tab->sent.contains(
            QStringLiteral("/api/network/command/activity?preset=LAST_7_DAYS&area=REFERRAL&page=1"
                           "&limit=25")));
    }

    void financeFiltersReachEveryRequest() {
        KitSandbox sandbox;
        auto tab = open(QStringLiteral("finance"));
        QTRY_VERIFY(tab->findChild<QComboBox*>("financeFilter_paymentStatus"));
        QVERIFY(choose(tab.get(), "financeFilter_paymentStatus", QStringLiteral("PARTIALLY_PAID")));
        // The filter chosen in the finance view is also part of the home's path at once, so the
        // home's figures and the finance figures cover the same referrals.
        QCOMPARE(tab->homePath(), QStringLiteral("/api/network/command?preset=LAST_7_DAYS"
                                                 "&paymentStatus=PARTIALLY_PAID"));
        QTRY_VERIFY(tab->sent.contains(QStringLiteral(
            "/api/network/command/finance?preset=LAST_7_DAYS&paymentStatus=PARTIALLY_PAID")));
        QTRY_VERIFY(buttonNamed(tab.get(), "openNetworkFinance"));
        TRY_CLICK(tab.get(), "openNetworkFinance");
        QCOMPARE(_jumps.back().tab, QStringLiteral("finance"));
        // The finance tab is opened as a whole, with no record to select.
        QVERIFY(!_jumps.back().id);
    }
};

// QTEST_MAIN sets up the application object before the slots run, which the tab needs because it
// is a widget.
QTEST_MAIN(TestCommandSections)
#include "test_command_sections.moc"
