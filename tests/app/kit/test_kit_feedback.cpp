// Requests, toasts, dialogs, pickers, downloads and uploads of the kit, driven offscreen
// against the scripted HTTP stub.
#include "kit_ui.h"
#include "platform/file_picker.h"

#include <QCalendarWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimeEdit>
#include <QtTest>

namespace {
Json J(const char* text) {
    return Json::parse(text);
}

// The co_return is never reached, but it makes the function a coroutine, so the exception travels
// inside the task and surfaces at the co_await instead of at the call. The exception_ptr is taken
// by value, which gives the coroutine frame its own copy.
QCoro::Task<> failWith(std::exception_ptr e) {
    std::rethrow_exception(e);
    co_return;
}
// The captured e lives in the closure and not in the coroutine frame, so the Action has to stay
// alive while a task it started is still running.
Action failing(std::exception_ptr e) {
    return [e]() -> QCoro::Task<> { co_await failWith(e); };
}
// Counterpart of failing for the success paths: a task that finishes at once without touching the
// stub.
Action nothing() {
    return []() -> QCoro::Task<> { co_return; };
}
// Gives an empty array for a file that cannot be opened, so a failed read and an empty file look
// the same. Compare the result with non-empty content.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Qt Test calls init and cleanup around every test function and every data row, so each one starts
// with a new stub, sandbox and host. A slot ending in _data only supplies rows for the slot of the
// same name. Most tests start a task on the host, drive the resulting window by object name, then
// wait for the task's result.
class KitFeedbackTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpStub> stub;
    std::unique_ptr<KitSandbox> sandbox;
    std::unique_ptr<KitHost> host;

private Q_SLOTS:
    // The stub comes first because the host is given its port. The wait for exposure matters as
    // well: a toast for a hidden screen is dropped, so a test that began too early could miss its
    // message.
    void init() {
        stub = std::make_unique<HttpStub>();
        sandbox = std::make_unique<KitSandbox>();
        host = std::make_unique<KitHost>(stub->port());
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    }
    // Takes things down in the reverse order of init, so the host is gone before the sandbox and
    // the server it talks to.
    void cleanup() {
        host.reset();
        sandbox.reset();
        stub.reset();
    }

    void callSendsJson() {
        // A 204 has no body to parse, and call turns it into an empty object, so callers get an
        // object here as well.
        stub->on("GET", "/api/x", StubReply::text("", 204));
        QCOMPARE(syncWait(host->call("GET", "/api/x")), Json::object());
        // Without a payload the request has neither a body nor a content type, yet it still
        // carries the bearer token.
        QVERIFY(!stub->last().hasHeader("content-type"));
        QVERIFY(stub->last().body.isEmpty());
        QCOMPARE(stub->last().header("authorization"), QByteArray("Bearer user-token"));

        // A reply whose top level is an array is wrapped: [{"a":1}] comes back as
        // {"data":[{"a":1}]}, so the caller still receives an object.
        stub->on("POST", "/api/x", StubReply::json(J(R"([{"a":1}])")));
        QCOMPARE(syncWait(host->call("POST", "/api/x", J(R"({"b":2})"))),
                 J(R"({"data":[{"a":1}]})"));
        QCOMPARE(stub->last().header("content-type"), QByteArray("application/json"));
        QCOMPARE(stub->last().json(), J(R"({"b":2})"));

        // The organisation is held by the NetScope class and not passed to call. A path below
        // /api/network gets it as a query value beside those already there: status=A survives, and
        // the blank in "org 1" has to come through the URL encoding intact. The stub's route is
        // registered without the query string.
        NetScope::organizationId = QStringLiteral("org 1");
        stub->on("GET", "/api/network/providers", StubReply::json(Json::object()));
        syncWait(host->call("GET", "/api/network/providers?status=A"));
        QCOMPARE(stub->last().queryValue("organizationId"), std::optional<QString>("org 1"));
        QCOMPARE(stub->last().queryValue("status"), std::optional<QString>("A"));
    }

    // call itself reports nothing: it throws an ApiException filled from the message and code of
    // the reply, and the caller decides what to show. run, tested below, is the wrapper that turns
    // such failures into toasts.
    void callLeavesFailuresToCaller() {
        stub->on("GET", "/api/x", StubReply::json(J(R"({"message":"Nope","code":"X"})"), 409));
        try {
            syncWait(host->call("GET", "/api/x"));
            // QFAIL leaves the test function, so a call that returns normally cannot slip through
            // to the checks after the catch.
            QFAIL("no failure");
        } catch (const ApiException& e) {
            QCOMPARE(e.message, QStringLiteral("Nope"));
            QCOMPARE(e.code, std::optional<QString>("X"));
        }
        // toastShown gives an empty string when no toast is on screen.
        QCOMPARE(toastShown(host.get()), QString());
    }

    // The kind column picks the action that runReports builds: 0 succeeds, 1 gets a 404 with a
    // JSON message, 2 throws a plain C++ exception and 3 gets a 500 whose body is not JSON.
    void runReports_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("result");
        QTest::newRow("success") << 0 << "Saved" << true;
        QTest::newRow("service refusal") << 1 << "Error: Patient not found" << false;
        // Just the leading "Exception: " is removed. The thrown text "Exception: bad Exception:
        // twice" becomes "bad Exception: twice", and the second occurrence stays because it
        // belongs to the message.
        QTest::newRow("plain failure") << 2 << "Error: bad Exception: twice" << false;
        // The body "oops" offers no message, so the text is built from the status code, 500.
        QTest::newRow("refusal without message")
            << 3 << "Error: The request failed (500)." << false;
    }
    void runReports() {
        QFETCH(int, kind);
        QFETCH(QString, toast);
        QFETCH(bool, result);
        stub->on("POST", "/api/ok", StubReply::json(Json::object()));
        stub->on("POST", "/api/missing",
                 StubReply::json(J(R"({"message":"Patient not found"})"), 404));
        stub->on("POST", "/api/broken", StubReply::text("oops", 500));
        // The lambdas capture this plain pointer by value. Both the host and the local action
        // outlive the syncWait below, so the captures stay valid while the coroutine runs.
        KitHost* h = host.get();
        Action action;
        if (kind == 0)
            action = [h]() -> QCoro::Task<> {
                co_await h->call("POST", "/api/ok", Json::object());
            };
        else if (kind == 1)
            action = [h]() -> QCoro::Task<> {
                co_await h->call("POST", "/api/missing", Json::object());
            };
        else if (kind == 2)
            action = failing(
                std::make_exception_ptr(std::runtime_error("Exception: bad Exception: twice")));
        else
            action = [h]() -> QCoro::Task<> {
                co_await h->call("POST", "/api/broken", Json::object());
            };
        // run swallows the failure and returns false, so nothing is thrown here even for the three
        // failing rows. On success the toast is the text given as second argument; on failure that
        // text is not used.
        QCOMPARE(syncWait(host->run(action, "Saved")), result);
        QTRY_COMPARE(toastShown(host.get()), toast);
    }

    // The reply is held back for 2000 ms while the request may take 200 ms, so the client gives up
    // long before the stub answers.
    void runTimeoutIsReported() {
        stub->on("GET", "/api/slow", [](const StubRequest&) {
            StubReply r = StubReply::json(Json::object());
            r.delayMs = 2000;
            return r;
        });
        host->api->requestTimeout = std::chrono::milliseconds(200);
        KitHost* h = host.get();
        QVERIFY(!syncWait(
            host->run([h]() -> QCoro::Task<> { co_await h->call("GET", "/api/slow"); }, "Loaded")));
        // The wording of a timeout is left open. The first check wants the usual prefix and the
        // second wants something after it, since a bare "Error: " would satisfy the first one
        // alone.
        QTRY_VERIFY(toastShown(host.get()).startsWith("Error: "));
        QTRY_VERIFY(toastShown(host.get()) != "Error: ");
    }

    void failedRequestShowsItsMessageForFourSeconds() {
        // The checks below depend on this value: the toast must still be there after a 3000 ms
        // wait and must vanish within the 3000 ms that follow.
        Toaster::setDuration(4000);
        stub->on("GET", "/api/x", StubReply::json(J(R"({"message":"Ward is full"})"), 409));
        KitHost* h = host.get();
        QElapsedTimer clock;
        // Started before the request, so the measured time covers the request plus the whole life
        // of the toast. A lower bound of 3900 ms leaves 100 ms of room below the 4000 ms set above
        // for imprecise timers.
        clock.start();
        QVERIFY(!syncWait(
            host->run([h]() -> QCoro::Task<> { co_await h->call("GET", "/api/x"); }, "ok")));
        QCOMPARE(toastShown(host.get()), QStringLiteral("Error: Ward is full"));
        QTest::qWait(3000);
        QCOMPARE(toastShown(host.get()), QStringLiteral("Error: Ward is full"));
        QTRY_COMPARE_WITH_TIMEOUT(toastShown(host.get()), QString(), 3000);
        QVERIFY2(clock.elapsed() >= 3900, qPrintable(QString::number(clock.elapsed())));
    }

    void toastsQueueAndSkipUnmountedScreens() {
        // Two toasts in a row do not replace each other: the second appears when the first has run
        // out, and after it the screen is clear again.
        host->toast("first");
        host->toast("second");
        QCOMPARE(toastShown(host.get()), QStringLiteral("first"));
        QTRY_COMPARE(toastShown(host.get()), QStringLiteral("second"));
        QTRY_COMPARE(toastShown(host.get()), QString());
        // A hidden host counts as a screen that went away. Its toasts are dropped when they are
        // raised, not kept for later.
        host->hide();
        host->toast("nobody sees this");
        QVERIFY(!Toaster::recent().contains("nobody sees this"));
        // run still gives its result when the screen went away meanwhile.
        QVERIFY(syncWait(host->run(nothing(), "done")));
        QVERIFY(!Toaster::recent().contains("done"));
    }

    void dialogEnabledRebuildAndDestructive() {
        // The controller owns the text and outlives every input built on it. That is why a rebuild
        // can throw away the QLineEdit without losing what was typed.
        TextController name;
        bool ran = false;
        // A QCoro task runs eagerly up to its first suspension, so the dialog is already open when
        // this call returns. The test then plays the user and collects the result from running at
        // the end.
        auto running = host->dialog(
            "New ward",
            [&name](std::function<void()> rebuild) -> QWidget* {
                auto* box = new QWidget;
                auto* layout = new QVBoxLayout(box);
                // rebuild is captured by value because the handler is called long after the
                // builder function has returned. Each keystroke therefore replaces the very input
                // it was typed into.
                auto* field =
                    WebKit::tf(name, {.onChanged = [rebuild](const QString&) { rebuild(); }});
                field->setObjectName("wardName");
                layout->addWidget(field);
                return box;
            },
            "Delete",
            [&ran]() -> QCoro::Task<> {
                ran = true;
                co_return;
            },
            {.destructive = true, .enabled = [&name] { return !name.text().isEmpty(); }});
        QDialog* dialog = visibleDialog("kitDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("New ward"));
        QPushButton* ok = buttonNamed(dialog, "dialogOk");
        QCOMPARE(ok->text(), QStringLiteral("Delete"));
        // The destructive option shows up as this colour in the button's style.
        QVERIFY(ok->styleSheet().contains("#dc2626"));
        // The enabled predicate is already applied when the dialog opens: the name is empty, so
        // the button starts disabled.
        QVERIFY(!ok->isEnabled());
        auto* field = dialog->findChild<QLineEdit*>("wardName");
        // Focus is set explicitly so that the later check can tell whether the rebuild handed it
        // on to the new input.
        field->setFocus();
        QTest::keyClicks(field, "A");
        // The content was rebuilt: a new input holds the text and keeps the focus.
        QTRY_VERIFY(ok->isEnabled());
        // The input has to be looked up again by name. The old field pointer belongs to content
        // that was replaced and must not be used any more.
        auto* rebuilt = dialog->findChild<QLineEdit*>("wardName");
        QTRY_VERIFY(rebuilt && rebuilt->isVisible());
        QCOMPARE(dialog->focusWidget(), rebuilt);
        // After "A" the cursor has to stand at 1. Had the rebuild put it back at 0, the next key
        // would give "bA" instead of "Ab".
        QCOMPARE(rebuilt->cursorPosition(), 1);
        QTest::keyClicks(rebuilt, "b");
        QCOMPARE(name.text(), QStringLiteral("Ab"));
        // Cancelling ends the task with false and leaves the action unrun, although the name was
        // valid and the button enabled.
        clickOn(buttonNamed(dialog, "dialogCancel"));
        // A QCoro task can be moved but not copied, hence the std::move when it is handed to
        // syncWait.
        QVERIFY(!syncWait(std::move(running)));
        QVERIFY(!ran);
    }

    void dialogStaysOpenWhenItsActionFails() {
        TextController notes;
        notes.setText("typed by hand");
        int attempts = 0;
        // The action throws on its first attempt and succeeds on its second, so one dialog goes
        // through both outcomes.
        auto running = host->dialog(
            "Add note", [&notes](std::function<void()>) { return WebKit::tf(notes); }, "Save",
            [&attempts]() -> QCoro::Task<> {
                if (++attempts == 1)
                    throw ApiException(QStringLiteral("Visit is closed"));
                co_return;
            });
        QDialog* dialog = visibleDialog("kitDialog");
        clickOn(buttonNamed(dialog, "dialogOk"));
        // The error label exists from the start and is merely invisible, so it can be fetched
        // right after the click. Its visibility is polled because the action finishes
        // asynchronously.
        auto* error = dialog->findChild<QLabel*>("dialogError");
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Error: Visit is closed"));
        QVERIFY(dialog->isVisible());
        // A failed action must not cost the user their input: the dialog is still open with the
        // text in place, and OK can be pressed again.
        QCOMPARE(dialog->findChild<QLineEdit*>()->text(), QStringLiteral("typed by hand"));
        clickOn(buttonNamed(dialog, "dialogOk"));
        // The task completes with the second attempt. The failure in between was dealt with inside
        // the dialog and did not end the task.
        QVERIFY(syncWait(std::move(running)));
        QCOMPARE(attempts, 2);
        QVERIFY(!visibleDialog("kitDialog"));
    }

    // attempt hands its failure text to a callback instead of raising a toast. The code
    // NEEDS_INTERNET adds an explanation in front of the message, an ApiException with the code
    // OTHER gives its bare message, and another exception gets "Something went wrong: " in front
    // of its text.
    void attemptTexts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("needs internet")
            << 0 << "This needs an internet connection: Go online first";
        QTest::newRow("other code") << 1 << "Go online first";
        QTest::newRow("plain failure") << 2 << "Something went wrong: disk full";
    }
    void attemptTexts() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        std::exception_ptr e =
            kind == 0 ? std::make_exception_ptr(
                            ApiException("Go online first", QStringLiteral("NEEDS_INTERNET")))
            : kind == 1
                ? std::make_exception_ptr(ApiException("Go online first", QStringLiteral("OTHER")))
                : std::make_exception_ptr(std::runtime_error("disk full"));
        QString seen;
        QVERIFY(!syncWait(attempt(host.get(), failing(e), [&seen](QString t) { seen = t; })));
        QCOMPARE(seen, text);
        // With an action that does not throw, attempt returns true.
        QVERIFY(syncWait(attempt(host.get(), nothing(), [&seen](QString t) { seen = t; })));
    }

    // The failure still comes back as false, but the callback stays silent once the screen is
    // hidden, so it cannot write into a screen that is no longer shown.
    void attemptAfterScreenClosed() {
        bool called = false;
        host->hide();
        QVERIFY(
            !syncWait(attempt(host.get(), failing(std::make_exception_ptr(std::runtime_error("x"))),
                              [&called](QString) { called = true; })));
        QVERIFY(!called);
    }

    void messageBarShowsText() {
        // The returned widget has no parent here, so the test owns it. The tags in the text are
        // there to show that it is taken as plain text: the user would read "<b>Saved</b>"
        // literally.
        std::unique_ptr<QWidget> bar(messageBar(QStringLiteral("<b>Saved</b>")));
        auto* label = qobject_cast<QLabel*>(bar.get());
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->styleSheet().contains("#FF5722"));
        // With no text the result is not a QLabel, so callers must not expect to find a label in
        // it.
        std::unique_ptr<QWidget> none(messageBar(std::nullopt));
        QVERIFY(!qobject_cast<QLabel*>(none.get()));
    }

    void formDialogValues() {
        // Presets the answer of the next date pick, so that clicking the date field fills it
        // without a calendar window to operate.
        Pickers::setNextDate(QDate(2024, 3, 7));
        auto running =
            formDialog(host.get(), "Record expenditure", {"Payee", "Paid on (YYYY-MM-DD)", "PIN"},
                       {.okLabel = "Record", .secret = {"PIN"}});
        QDialog* dialog = visibleDialog("formDialog");
        QVERIFY(dialog);
        // The "(YYYY-MM-DD)" ending marks a field as a date and is cut from the visible label. The
        // object name and the key in the result keep the full text, so callers read the value with
        // the same string they passed in.
        QVERIFY(labelTexts(dialog).contains("Paid on"));
        QVERIFY(!labelTexts(dialog).contains("Paid on (YYYY-MM-DD)"));
        // The blanks around the name are deliberate input: the result below holds "Acme Ltd"
        // without them.
        QTest::keyClicks(dialog->findChild<QLineEdit*>("Payee"), "  Acme Ltd  ");
        auto* date = dialog->findChild<QLineEdit*>("Paid on (YYYY-MM-DD)");
        // The date cannot be typed, it comes from the picker alone, which keeps the stored value
        // in a form that can be turned into an ISO day.
        QVERIFY(date->isReadOnly());
        clickOn(date);
        // The field reads day first; the value is the ISO day the service takes.
        QTRY_COMPARE(date->text(), QStringLiteral("07 Mar 2024"));
        auto* pin = dialog->findChild<QLineEdit*>("PIN");
        // Masking follows the secret option, which names the field by its label.
        QCOMPARE(pin->echoMode(), QLineEdit::Password);
        QTest::keyClicks(pin, "1234");
        QCOMPARE(buttonNamed(dialog, "dialogOk")->text(), QStringLiteral("Record"));
        clickOn(buttonNamed(dialog, "dialogOk"));
        const auto values = syncWait(std::move(running));
        QVERIFY(values);
        QCOMPARE(values->value("Payee"), QStringLiteral("Acme Ltd"));
        QCOMPARE(values->value("Paid on (YYYY-MM-DD)"), QStringLiteral("2024-03-07"));
        QCOMPARE(values->value("PIN"), QStringLiteral("1234"));

        // Cancelling gives an empty optional, which a caller can tell apart from a form confirmed
        // with empty fields.
        auto cancelled = formDialog(host.get(), "Other", {"A"});
        clickOn(buttonNamed(visibleDialog("formDialog"), "dialogCancel"));
        QVERIFY(!syncWait(std::move(cancelled)));
    }

    void formDialogCheckKeepsItOpen() {
        int tries = 0;
        auto running =
            formDialog(host.get(), "Name", {"First name"},
                       {.onOk = [&tries](QMap<QString, QString> v) -> QCoro::Task<> {
                           ++tries;
                           if (v.value("First name").isEmpty())
                               throw KitFailure(QStringLiteral("First name is required"));
                           co_return;
                       }});
        QDialog* dialog = visibleDialog("formDialog");
        clickOn(buttonNamed(dialog, "dialogOk"));
        // The text of a KitFailure is shown exactly as thrown, without an "Error: " in front.
        QTRY_COMPARE(dialog->findChild<QLabel*>("dialogError")->text(),
                     QStringLiteral("First name is required"));
        QVERIFY(dialog->isVisible());
        QTest::keyClicks(dialog->findChild<QLineEdit*>("First name"), "Amina");
        clickOn(buttonNamed(dialog, "dialogOk"));
        const auto values = syncWait(std::move(running));
        QCOMPARE(values->value("First name"), QStringLiteral("Amina"));
        QCOMPARE(tries, 2);
    }

    // With withTime set the choice takes two windows, first the date and then the time. Both start
    // from the text in the controller, "2024-03-05 14:30", and the new text is written back in the
    // same format.
    void pickDateIntoOpensAtTheFieldsValue() {
        TextController when;
        when.setText("2024-03-05 14:30");
        auto running = pickDateInto(host.get(), when, {.withTime = true});
        QDialog* dates = visibleDialog("datePicker");
        QVERIFY(dates);
        auto* calendar = dates->findChild<QCalendarWidget*>();
        QCOMPARE(calendar->selectedDate(), QDate(2024, 3, 5));
        // Days outside 2000-01-01 to 2100-01-01 cannot be chosen.
        QCOMPARE(calendar->minimumDate(), QDate(2000, 1, 1));
        QCOMPARE(calendar->maximumDate(), QDate(2100, 1, 1));
        calendar->setSelectedDate(QDate(2024, 4, 9));
        clickOn(buttonNamed(dates, "dialogOk"));
        // The time window opens only after the date was confirmed and the coroutine has resumed,
        // so it has to be awaited before its pointer is taken.
        QTRY_VERIFY(visibleDialog("timePicker"));
        QDialog* times = visibleDialog("timePicker");
        auto* edit = times->findChild<QTimeEdit*>();
        QCOMPARE(edit->time(), QTime(14, 30));
        edit->setTime(QTime(8, 5));
        clickOn(buttonNamed(times, "dialogOk"));
        QVERIFY(syncWait(std::move(running)));
        // Hour and minute are padded to two digits: QTime(8, 5) is written as 08:05.
        QCOMPARE(when.text(), QStringLiteral("2024-04-09 08:05"));

        // An empty preset answer stands for a cancelled picker. The result is false and the
        // controller keeps its earlier text.
        Pickers::setNextDate(std::nullopt);
        QVERIFY(!syncWait(pickDateInto(host.get(), when)));
        QCOMPARE(when.text(), QStringLiteral("2024-04-09 08:05"));
        // An empty start value is accepted, and pickDate returns the day as ISO text instead of
        // writing it into a controller.
        Pickers::setNextDate(QDate(2025, 1, 2));
        QCOMPARE(syncWait(host->pickDate("")), std::optional<QString>("2025-01-02"));
    }

    void passwordFieldToggles() {
        TextController secret;
        int submitted = 0;
        // Declared after secret and submitted, which it refers to, so it is destroyed before them.
        PasswordField field(secret, {.label = "Password"}, [&submitted] { ++submitted; });
        field.show();
        QCOMPARE(field.input()->echoMode(), QLineEdit::Password);
        // The tooltip names what the next click will do and not the current state, so it changes
        // together with the echo mode.
        QCOMPARE(field.eye()->toolTip(), QStringLiteral("Show password"));
        clickOn(field.eye());
        QCOMPARE(field.input()->echoMode(), QLineEdit::Normal);
        QCOMPARE(field.eye()->toolTip(), QStringLiteral("Hide password"));
        QTest::keyClicks(field.input(), "s3cret");
        // Return in the input triggers the submit callback, exactly once. By then the controller
        // already holds the typed text.
        QTest::keyClick(field.input(), Qt::Key_Return);
        QCOMPARE(secret.text(), QStringLiteral("s3cret"));
        QCOMPARE(submitted, 1);
    }

    void pickPatientSearches() {
        // Replies depend on the search text. "am" is answered 600 ms late with a patient who must
        // not appear; other texts get Amina Okello at once. The stray 7 in that list is not a
        // patient object, and the dialog has to cope with it and still draw her row.
        stub->fallback([](const StubRequest& r) {
            const QString text = r.queryValue("search").value_or(QString());
            StubReply reply = StubReply::json(
                text == "am"
                    ? J(R"({"patients":[{"firstName":"Old","lastName":"Reply","patientNumber":"P-0"}]})")
                    : J(R"({"patients":[{"id":"p9","firstName":"Amina","lastName":"Okello","patientCode":"C-77","extra":1},7]})"));
            if (text == "am")
                reply.delayMs = 600;
            return reply;
        });
        auto running = host->pickPatient();
        QDialog* dialog = visibleDialog("pickPatient");
        QVERIFY(dialog);
        auto* search = dialog->findChild<QLineEdit*>("patientSearch");
        QCOMPARE(search->placeholderText(), QStringLiteral("Name or phone number…"));
        QTest::keyClicks(search, "a");
        // One letter is too short to search: no request goes out, and neither the searching hint
        // nor the no-result hint appears.
        QTest::qWait(50);
        QVERIFY(stub->requests.isEmpty());
        QVERIFY(!dialog->findChild<QLabel*>("patientSearching")->isVisible());
        QVERIFY(!dialog->findChild<QLabel*>("patientNone")->isVisible());
        QTest::keyClicks(search, "m");
        QTest::keyClicks(search, "i");
        // Each further letter sends its own request, one for "am" and one for "ami". The first is
        // therefore still pending when the second is answered.
        QTRY_COMPARE(stub->requests.size(), 2);
        QCOMPARE(stub->requests[0].queryValue("search"), std::optional<QString>("am"));
        QCOMPARE(stub->requests[0].queryValue("limit"), std::optional<QString>("8"));
        QTRY_VERIFY(dialog->findChild<QFrame*>("patientRow0"));
        // The slow reply to "am" arrives later and is dropped.
        QTest::qWait(800);
        QVERIFY(labelTexts(dialog).contains("Amina Okello"));
        QVERIFY(!labelTexts(dialog).contains("Old Reply"));
        // This record has a patientCode and no patientNumber, so the code follows the "#". The
        // dash fills the place of a detail that the record does not have.
        QVERIFY(labelTexts(dialog).contains("  #C-77 · —"));
        clickOn(dialog->findChild<QFrame*>("patientRow0"));
        const auto chosen = syncWait(std::move(running));
        QVERIFY(chosen);
        // The caller gets the record as the service sent it, including fields the dialog does not
        // show, such as extra.
        QCOMPARE((*chosen)["extra"], Json(1));
        QCOMPARE((*chosen)["id"], Json("p9"));

        auto cancelled = host->pickPatient();
        clickOn(buttonNamed(visibleDialog("pickPatient"), "dialogCancel"));
        QVERIFY(!syncWait(std::move(cancelled)));
    }

    void downloadServerFileStaysInDownloads() {
        stub->on("GET", "/api/reports/export", StubReply::text("a,b\r\n1,2"));
        // The suggested name tries to climb out of the folder. Only its last part is used, so
        // "../../x/report.csv" ends up as report.csv directly in the downloads folder.
        const QString saved =
            syncWait(host->downloadServerFile("/api/reports/export", "../../x/report.csv"));
        QCOMPARE(saved,
                 QDir::toNativeSeparators(QDir(sandbox->downloads()).filePath("report.csv")));
        // The bytes are stored unchanged, including the \r\n line end.
        QCOMPARE(readAll(saved), QByteArray("a,b\r\n1,2"));
        QCOMPARE(sandbox->opener->opened, QStringList{saved});
        QTRY_COMPARE(toastShown(host.get()), QStringLiteral("Saved to ") + saved);

        // A program is saved but not opened: the opener's list still has just the one entry from
        // the CSV file.
        const QString tool = syncWait(host->downloadServerFile("/api/reports/export", "setup.exe"));
        QVERIFY(QFile::exists(tool));
        QCOMPARE(sandbox->opener->opened.size(), 1);
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Saved to ") + tool));

        stub->on("GET", "/api/reports/gone",
                 StubReply::json(J(R"({"message":"No such report"})"), 404));
        // A failed download does not throw. It returns an empty path, and the reason goes into a
        // toast.
        QCOMPARE(syncWait(host->downloadServerFile("/api/reports/gone", "r.csv")), QString());
        QTRY_VERIFY(Toaster::recent().contains("Export failed: No such report"));
    }

    void openFileOnlyWebAddressesAndFiles() {
        host->openFile("https://example.org/a?b=1&c=2");
        // The colon after the drive letter must not be read as a URL scheme; this is a file path
        // and goes to the opener unchanged.
        host->openFile("C:\\Users\\me\\Downloads\\a b.pdf");
        // A scheme other than http or https never reaches the opener: its list holds the two
        // earlier entries, and the user gets a toast with the reason.
        host->openFile("javascript:alert(1)");
        QCOMPARE(sandbox->opener->opened, (QStringList{"https://example.org/a?b=1&c=2",
                                                       "C:\\Users\\me\\Downloads\\a b.pdf"}));
        QTRY_COMPARE(toastShown(host.get()),
                     QStringLiteral("Saved, but could not open it: Only web addresses (http or "
                                    "https) can be opened."));
        // From here on the opener itself reports an error, and its reason is put behind the same
        // opening words as the refusal above.
        sandbox->opener->failWith = QStringLiteral("no viewer");
        host->openFile("/tmp/a.pdf");
        QTRY_VERIFY(Toaster::recent().contains("Saved, but could not open it: no viewer"));
    }

    void openDocSavesByKind() {
        NetScope::organizationId = QStringLiteral("org-2");
        // The length is given explicitly: one byte for \x89, three for PNG and four dots make 8.
        // The path has no extension, so the .png ending checked below has to come from these
        // leading bytes.
        stub->on("GET", "/api/network/credentials/c1/document",
                 StubReply::text(QByteArray("\x89PNG....", 8)));
        syncWait(finished(host->openDoc("/api/network/credentials/c1/document", "credential")));
        QCOMPARE(stub->last().queryValue("organizationId"), std::optional<QString>("org-2"));
        QCOMPARE(sandbox->opener->opened.size(), 1);
        const QString opened = sandbox->opener->opened.first();
        // The second argument of openDoc becomes the start of the file name. The copy goes to the
        // temporary folder, not to the downloads.
        QVERIFY(QFileInfo(opened).fileName().startsWith("credential-"));
        QVERIFY(opened.endsWith(".png"));
        QVERIFY(opened.startsWith(QDir::toNativeSeparators(sandbox->temp())));

        // An error reply raises a toast with the service's message, and the awaited task still
        // ends normally.
        stub->on("GET", "/api/network/contracts/9/document",
                 StubReply::json(J(R"({"message":"Contract has no document"})"), 404));
        syncWait(finished(host->openDoc("/api/network/contracts/9/document", "contract")));
        QTRY_COMPARE(toastShown(host.get()),
                     QStringLiteral("Could not open the document: Contract has no document"));
    }

    void multipartUploads() {
        QTemporaryDir dir;
        const QString path = dir.filePath("licence.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 body");
        // Closing flushes the buffered text to disk, so the file is complete before the picked
        // document is read.
        f.close();
        FilePicker::instance().setNextAnswer(path);
        const auto doc = host->pickDoc();
        QVERIFY(doc);
        QCOMPARE(doc->name, QStringLiteral("licence.pdf"));
        // The picker is limited to these types, and it remembers the list it was last given.
        QCOMPARE(FilePicker::instance().lastExtensions,
                 (QStringList{"pdf", "jpg", "jpeg", "png", "webp"}));
        // An empty answer means the user cancelled, and pickDoc passes that on as an empty
        // optional.
        FilePicker::instance().setNextAnswer(std::nullopt);
        QVERIFY(!host->pickDoc());

        stub->on("POST", "/api/network/practitioners/p1/credentials",
                 StubReply::json(J(R"({"id":"c1"})")));
        const Json reply = syncWait(host->multipart("/api/network/practitioners/p1/credentials",
                                                    {{"kind", "LICENCE"}}, doc));
        QCOMPARE(reply, J(R"({"id":"c1"})"));
        // The boundary is a fixed string, so the whole header can be compared. Changing it in the
        // kit means changing it here.
        QCOMPARE(stub->last().header("content-type"),
                 QByteArray("multipart/form-data; boundary=----velmoranet9a41"));
        // The part's content type matches the .pdf ending, and its header lines are separated by
        // \r\n as multipart bodies require.
        QVERIFY(stub->last().body.contains(
            "filename=\"licence.pdf\"\r\nContent-Type: application/pdf"));
        QVERIFY(stub->last().body.contains("%PDF-1.4 body"));
        // A document that has a name but a default second member is refused with a KitFailure.
        QVERIFY_THROWS_EXCEPTION(KitFailure,
                                 syncWait(host->multipart("/api/x", {}, PickedDoc{"a.pdf", {}})));
    }
};

// QTEST_MAIN supplies main with a QApplication, which widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(KitFeedbackTest)
#include "test_kit_feedback.moc"
