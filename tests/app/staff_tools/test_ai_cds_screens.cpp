// AI assist and decision support on screen against the real service, with the clinic's
// language-model service stubbed on 127.0.0.1 (and a stub service for replies of other shapes).
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/configuration/ai_settings_card.h"
#include "screens/configuration/mail_settings_screen.h"
#include "screens/staff_tools/ai_assist_screen.h"
#include "screens/staff_tools/cds_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
QString boxText(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("<none>");
}
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
} // namespace

// Most slots run the pages against one shared service, whose AI endpoint setting outlives each
// slot. A slot that depends on the setting therefore calls plugIn() or unplug() itself instead of
// trusting what the slot before it left. summariesOfOtherShapes() is apart from this: it replaces
// the whole service with its own stub.
class TestAiCdsScreens : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Stands in for the language model. Its list of received requests also lets a test prove that
    // nothing was sent.
    HttpStub _model;
    QString _doctor;

    // The address is built from the stub's port at run time. Only the service's setting changes
    // here, so a page that is already open learns of it at its next refresh.
    void plugIn() {
        _s.request("PUT", "/api/ai/settings",
                   {{"endpoint", "http://127.0.0.1:" + std::to_string(_model.port()) + "/v1"}});
    }
    void unplug() { _s.request("PUT", "/api/ai/settings", {{"endpoint", ""}}); }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so the variable is already in the environment when the service comes
        // up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        QVERIFY2(!_doctor.isEmpty(), qPrintable(_s.error()));
        // The reply carries markup on purpose: the summary test later checks that the tags reach
        // the screen as plain characters.
        _model.on("POST", "/v1", [](const StubRequest&) {
            return StubReply::json(
                {{"choices", {{{"message", {{"content", "<b>Stable</b> overnight"}}}}}}});
        });
        // The two threads differ so that both cases can be tested: this one has a message to
        // summarise, the next has none.
        _s.request("POST", "/api/test/ai-threads",
                   {{"subject", "Ward round"},
                    {"status", "OPEN"},
                    {"messages", {{{"sender", "Nurse"}, {"content", "Bed 2 febrile"}}}}});
        _s.request("POST", "/api/test/ai-threads", {{"title", "Empty thread"}});
        _s.request("POST", "/api/test/escalations", {{"reason", "Fall risk"}});
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Amina"}, {"lastName", "Kato"}, {"sex", "F"}});
        // Gives the decision support page a visit to list and choose.
        _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
    }

    void threadsSummariesAndEscalations() {
        KitSandbox sandbox;
        auto api = _s.api(_doctor);
        AiAssistScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        QTRY_COMPARE(screen.conversations.size(), 2);
        QVERIFY(showsText(&screen, QStringLiteral("Ward round")));

        // Without the clinic's service the page says so, offers nothing to ask, and sends nothing.
        unplug();
        TRY_CLICK(&screen, "aiRefresh");
        QTRY_VERIFY(screen.notSetUp.has_value());
        // Row 1 is the thread with a message. With one loaded, the disabled summary button can
        // only be put down to the absent AI service, not to an empty conversation.
        clickOn(screen.findChild<QWidget*>("conversations")->findChild<QWidget*>("tableRow1"));
        QTRY_COMPARE(screen.messages.size(), 1);
        QVERIFY(screen.findChild<QLabel*>("aiNotSetUp"));
        QVERIFY(!canClick(&screen, "summarize"));
        // Zero holds because this is the first test slot to run and the setup only registers the
        // model's reply without calling it.
        QCOMPARE(_model.requests.size(), 0);
        {
            // Opened without the service, each page says so up front, and who sets it.
            AiAssistScreen fresh(*api);
            fresh.show();
            QLabel* bar = nullptr;
            // The assignment inside the condition is repeated at each poll, so bar ends up
            // pointing at the label once it exists.
            QTRY_VERIFY((bar = fresh.findChild<QLabel*>("aiNotSetUp")));
            QCOMPARE(bar->text(), QStringLiteral("The AI service is not set up for this clinic. "
                                                 "An administrator sets its address, model and "
                                                 "key on the Email page, under AI service."));
            // With symptoms filled in, an empty form can't be the reason the button stays
            // disabled.
            QVERIFY(typeInto(&fresh, "symptoms", "Fever"));
            QVERIFY(!buttonNamed(&fresh, "analyse")->isEnabled());
            CdsScreen cds(*api);
            cds.show();
            QTRY_VERIFY(cds.findChild<QLabel*>("aiNotSetUp"));
        }

        plugIn();
        TRY_CLICK(&screen, "aiRefresh");
        QTRY_VERIFY(!screen.notSetUp);
        QVERIFY(!screen.findChild<QLabel*>("aiNotSetUp"));
        TRY_CLICK(&screen, "summarize");
        QTRY_VERIFY(screen.summary.has_value());
        // The AI's words are shown as they are, never as markup.
        QCOMPARE(boxText(&screen, "summaryBox"), QStringLiteral("<b>Stable</b> overnight"));
        // text() returns the same string in either format, so the format needs its own check to
        // show that the tags are not rendered.
        QCOMPARE(screen.findChild<QLabel*>("summaryBox")->textFormat(), Qt::PlainText);
        TRY_CLICK(&screen, "draftReply");
        // Both a summary and a draft must be present before the next click, or clearing them would
        // prove nothing.
        QTRY_VERIFY(screen.draft.has_value());

        // Opening another conversation clears both at once; without messages nothing is asked.
        clickOn(screen.findChild<QWidget*>("conversations")->findChild<QWidget*>("tableRow0"));
        // Checked without polling: the old results must be gone as soon as the click is handled,
        // not when the new messages arrive.
        QVERIFY(!screen.summary && !screen.draft);
        QTRY_VERIFY(buttonNamed(&screen, "summarize") &&
                    !buttonNamed(&screen, "summarize")->isEnabled());

        // Analyse follows the fields as the user types.
        QTRY_VERIFY(buttonNamed(&screen, "analyse") &&
                    !buttonNamed(&screen, "analyse")->isEnabled());
        // Spaces alone do not count as symptoms.
        QVERIFY(typeInto(&screen, "symptoms", "   "));
        QTRY_VERIFY(buttonNamed(&screen, "analyse") &&
                    !buttonNamed(&screen, "analyse")->isEnabled());
        // The symptoms are still blank, so a patient id by itself is enough to allow the analysis.
        QVERIFY(typeInto(&screen, "patientId", "PT-000001"));
        QTRY_VERIFY(canClick(&screen, "analyse"));
        TRY_CLICK(&screen, "analyse");
        QTRY_VERIFY(screen.clinical.has_value());
        QVERIFY(screen.clinical->contains("\"assessment\""));

        // Acknowledged still offers both; resolved offers neither.
        TRY_CLICK(&screen, "acknowledge0");
        QTRY_VERIFY(toasted("Escalation ACKNOWLEDGED"));
        // The toast alone does not show that the list was updated, so the status held by the
        // screen is awaited too before the next button is tried.
        QTRY_COMPARE(jsonText(screen.escalations[0]["status"]), QStringLiteral("ACKNOWLEDGED"));
        QTRY_VERIFY(canClick(&screen, "resolve0"));
        TRY_CLICK(&screen, "resolve0");
        QTRY_VERIFY(toasted("Escalation RESOLVED"));
        QTRY_VERIFY(!screen.findChild<QPushButton*>("resolve0"));
    }

    // The administrator's card among the outside services: a refused address is said by its
    // field's card, a saved key is sealed and never shown again.
    void administratorSetsTheService() {
        KitSandbox sandbox;
        // The slot before this one leaves the endpoint set, while the card is expected to start
        // out as not set up.
        unplug();
        auto api = _s.api(_s.adminToken);
        MailSettingsScreen page(*api);
        page.resize(1280, 720);
        page.show();
        AiSettingsCard* card = nullptr;
        QTRY_VERIFY((card = page.findChild<AiSettingsCard*>("aiSettingsCard")));
        QTRY_COMPARE(boxText(card, "aiState"),
                     QStringLiteral("Not set up: the AI pages tell their users so."));
        QVERIFY(typeInto(card, "aiEndpoint", "http://ai.example.org/v1"));
        TRY_CLICK(card, "aiSave");
        QTRY_COMPARE(boxText(card, "aiMessage"),
                     QStringLiteral("The AI service must be reached over https unless it runs on "
                                    "this computer."));
        const std::string address = "http://127.0.0.1:" + std::to_string(_model.port()) + "/v1";
        QVERIFY(typeInto(card, "aiEndpoint", QString::fromStdString(address)));
        QVERIFY(typeInto(card, "aiModel", "clinic-small"));
        auto* key = card->findChild<PasswordField*>("aiKey");
        QVERIFY(key);
        key->input()->setText(QStringLiteral("sk-test-123"));
        // QLineEdit emits textEdited for typing but not for setText(), so the signal is sent by
        // hand to make the card notice the new key.
        Q_EMIT key->input()->textEdited(key->input()->text());
        TRY_CLICK(card, "aiSave");
        QTRY_COMPARE(boxText(card, "aiMessage"),
                     QStringLiteral("Saved. AI Assist and Clinical Decision Support use this "
                                    "service."));
        const Json stored = _s.request("GET", "/api/ai/settings");
        // Comparing the whole object means that an extra field, such as the key itself, would fail
        // the test. Only keySet tells that a key is stored.
        QCOMPARE(stored,
                 Json({{"endpoint", address}, {"model", "clinic-small"}, {"keySet", true}}));
        QCOMPARE(card->apiKey.text(), QString());
        QVERIFY(boxText(card, "aiState").startsWith(QStringLiteral("A key is saved")));
        // Asked with the doctor's token: a user who is not the administrator can still learn
        // whether the service is configured.
        QCOMPARE(_s.request("GET", "/api/ai/status", nullptr, _doctor)["configured"], Json(true));
        unplug();
    }

    void summariesOfOtherShapes() {
        KitSandbox sandbox;
        HttpStub service;
        // The thread has only an id and a date, which forces the list to fall back to the id as
        // its title and a dash as its status.
        service.on(
            "GET", "/api/ai/threads",
            StubReply::json({{"data", {{{"id", "t1"}, {"createdAt", "2026-12-01T08:00:00Z"}}}}}));
        service.on("GET", "/api/escalations", StubReply::json({{"data", Json::array()}}));
        service.on("GET", "/api/ai/threads/t1/messages",
                   StubReply::json({{"data", {{{"sender", "A"}, {"content", "x"}}}}}));
        DesktopApi api(service.port(), QStringLiteral("token"));
        api.accessToken = QStringLiteral("x.y.z");
        AiAssistScreen screen(api);
        screen.show();
        QTRY_COMPARE(screen.conversations.size(), 1);
        QVERIFY(showsText(&screen, QStringLiteral("t1"))); // listed by its id
        QVERIFY(showsText(&screen, QStringLiteral("—")));  // no status
        clickOn(screen.findChild<QWidget*>("conversations")->findChild<QWidget*>("tableRow0"));
        QTRY_COMPARE(screen.messages.size(), 1);
        // Each pair holds a reply and the text expected for it. A summary that is an object is
        // unwrapped and printed as indented JSON, so only "points" is shown. A reply without a
        // summary key is printed whole, so "other" stays visible.
        const QList<QPair<Json, QString>> shapes = {
            {Json{{"summary", {{"points", {"a"}}}}}, "{\n  \"points\": [\n    \"a\"\n  ]\n}"},
            {Json{{"other", 1}}, "{\n  \"other\": 1\n}"}};
        for (const auto& [reply, shown] : shapes) {
            // Registering the route again replaces the reply of the previous round, and the
            // polling compare then waits for the box to change to the new text.
            service.on("POST", "/api/ai/summarize", StubReply::json(reply));
            TRY_CLICK(&screen, "summarize");
            QTRY_COMPARE(boxText(&screen, "summaryBox"), shown);
        }
        service.on("POST", "/api/ai/draft-reply", StubReply::json(Json::object()));
        TRY_CLICK(&screen, "draftReply");
        QTRY_COMPARE(boxText(&screen, "draftBox"), QString());
    }

    void decisionSupport() {
        KitSandbox sandbox;
        // Needed because administratorSetsTheService() ends with the endpoint cleared.
        plugIn();
        auto api = _s.api(_doctor);
        CdsScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen.visits.isEmpty());
        // Nothing is chosen before a context loads.
        TRY_CLICK(&screen, "webTab2");
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Choose a visit first")));
        TRY_CLICK(&screen, "webTab0");
        QTRY_VERIFY(screen.findChild<QWidget*>("visits"));
        // A visit whose context fails to load is not chosen, and the tab stays.
        const JsonList loaded = screen.visits;
        // The service has no visit with this id, so loading its context fails. rebuild() then
        // draws the changed list, so that the click lands on the made-up row.
        screen.visits = {Json{{"id", "gone"}, {"patientName", "Nobody"}, {"type", "OPD"}}};
        screen.rebuild();
        clickOn(screen.findChild<QWidget*>("visits")->findChild<QWidget*>("tableRow0"));
        QTRY_VERIFY(std::any_of(Toaster::recent().begin(), Toaster::recent().end(),
                                [](const QString& t) { return t.startsWith("Error: "); }));
        // Read only after the error toast, when the failed load is over. Before that, an unset
        // visitId could just mean that the reply was still on its way.
        QVERIFY(!screen.visitId);
        QCOMPARE(screen.tab, 0);
        screen.visits = loaded;
        screen.rebuild();
        clickOn(screen.findChild<QWidget*>("visits")->findChild<QWidget*>("tableRow0"));
        QTRY_VERIFY(screen.visitId.has_value());
        // A context that loads both chooses the visit and moves the page from tab 0 to tab 1.
        QCOMPARE(screen.tab, 1);
        QVERIFY(boxText(&screen, "contextBox").contains("\"patient\""));

        TRY_CLICK(&screen, "webTab2");
        QTRY_VERIFY(screen.findChild<QWidget*>("question"));
        QVERIFY(choose(&screen, "mode", "RISK"));
        QVERIFY(typeInto(&screen, "question", "  "));
        TRY_CLICK(&screen, "runAnalysis");
        // Checked straight after the click: a started analysis would show as busy or already have
        // a result.
        QVERIFY(!screen.busy && !screen.result); // spaces start nothing
        QVERIFY(typeInto(&screen, "question", "Sepsis risk?"));
        TRY_CLICK(&screen, "runAnalysis");
        QTRY_VERIFY(screen.result.has_value());
        // The result repeats the mode, which shows that the choice made in the field went out with
        // the question.
        QVERIFY(screen.result->contains("\"mode\": \"RISK\""));
        TRY_CLICK(&screen, "helpful");
        QTRY_COMPARE(screen.feedback.value_or(QString()), QStringLiteral("Feedback sent"));
        TRY_CLICK(&screen, "notHelpful");
        // The message on screen would read the same after either button, so the service's own
        // total is asked for. Each poll sends a new request until both ratings are counted.
        QTRY_COMPARE(jsonText(_s.request("GET", "/api/cds/feedback/dashboard")["total"]),
                     QStringLiteral("2"));

        TRY_CLICK(&screen, "webTab3");
        QTRY_COMPARE(screen.tab, 3);
        // The question asked above must come back in the list on this tab.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Sepsis risk?")));
    }
};

QTEST_MAIN(TestAiCdsScreens)
#include "test_ai_cds_screens.moc"
