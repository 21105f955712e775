// A small screen written the way every screen uses the kit, and a user's session with it.
#include "kit_ui.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

// The screen: state as members, typed text in controllers made once, a region rebuilt from
// state, every request through the kit.
class WardNotesScreen : public QWidget, public WebKit {
public:
    // Builds the fixed parts once. rebuild() comes last because it needs _region and the layout
    // installed on it.
    explicit WardNotesScreen(DesktopApi& api, QWidget* parent = nullptr)
        : QWidget(parent), api(api) {
        auto* column = new QVBoxLayout(this);
        column->addWidget(webTitle("Ward notes", QStringLiteral("Today's notes")));
        auto* add = btn("Add note", [this] { _add(); }, {.primary = true});
        add->setObjectName("addNote");
        column->addWidget(add);
        // The rows are passed as a function, so notes is read when the function is called and not
        // while the list is still empty here.
        column->addWidget(exportButtons("Ward notes", "Today", [this] { return autoRows(notes); }));
        _region = new QWidget;
        new QVBoxLayout(_region);
        column->addWidget(_region);
        rebuild();
    }

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Held by reference, so the DesktopApi must outlive the screen.
    DesktopApi& api;
    // Replaced whole by each successful fetch; both the table and the export read it.
    JsonList notes;
    // Empty when there is nothing to report. A failed fetch sets it and the next successful one
    // clears it.
    std::optional<QString> error;
    // True only until the first load ends. A later load keeps the old rows on show while it waits.
    bool loading = true;
    // Shared by the dialog's field, its enabled check and the save action, so it has to live
    // longer than any of them.
    TextController _text;

    // Fetches, records either the rows or the error text, then redraws once for both outcomes.
    // notes is assigned only after the reply is in, so a failed reload leaves the earlier rows
    // under the message.
    QCoro::Task<> _load() {
        // The screen may be destroyed while the coroutine is suspended. The QPointer then turns
        // null, which a bare this cannot show.
        QPointer<WardNotesScreen> self(this);
        Action fetch = [this]() -> QCoro::Task<> {
            // queryValue escapes the ampersand; written raw, "A & B" would end the ward value at
            // "A ".
            const Json reply = co_await call("GET", "/api/ward-notes?ward=" + queryValue("A & B"));
            notes = rows(reply);
            error.reset();
        };
        auto onError = [this](QString text) { error = text; };
        co_await attempt(this, std::move(fetch), std::move(onError));
        if (!self)
            co_return;
        loading = false;
        rebuild();
    }

    // Asks for the text, posts it from inside the dialog, and reloads only after a save. A refused
    // post leaves the dialog open with the error and the typed text, so the user can try again.
    QCoro::Task<> _add() {
        QPointer<WardNotesScreen> self(this);
        // The controller outlives each dialog, so text from the previous one has to be cleared.
        _text.clear();
        // The rebuild parameter hides the member function of that name: typing refreshes the
        // dialog, not the screen.
        DialogBuilder build = [this](std::function<void()> rebuild) -> QWidget* {
            auto* box = new QWidget;
            auto* layout = new QVBoxLayout(box);
            layout->addWidget(lbl("Note"));
            auto* field = tf(
                _text, {.hint = "What happened", .onChanged = [rebuild](QString) { rebuild(); }});
            field->setObjectName("noteText");
            layout->addWidget(field);
            return box;
        };
        Action save = [this]() -> QCoro::Task<> {
            // Braced JSON and lambdas go into locals before co_await (GCC 12).
            const Json body = {{"text", _text.text().trimmed().toStdString()}};
            co_await call("POST", "/api/ward-notes", body);
        };
        // Uses the same trimming as the save action, so a text of blanks alone cannot be sent.
        DialogOptions options{.enabled = [this] { return !_text.text().trimmed().isEmpty(); }};
        const bool saved = co_await dialog("Add note", std::move(build), "Save", std::move(save),
                                           std::move(options));
        // Both a cancelled dialog and a destroyed screen stop here, before any member is touched.
        if (!saved || !self)
            co_return;
        toast("Note saved");
        co_await _load();
    }

    void rebuild() {
        QLayout* layout = _region->layout();
        // takeAt hands over the item, which must be deleted here, but not the widget in it.
        // Unparenting takes the widget off the screen at once, while deleteLater keeps the object
        // alive until control is back in the event loop, in case one of its own signals led here.
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->setParent(nullptr);
                w->deleteLater();
            }
            delete item;
        }
        // Added before the loading check, so an error shows in either state.
        layout->addWidget(messageBar(error));
        if (loading) {
            layout->addWidget(center("Loading…"));
            return;
        }
        // Each row has three cells, matching the three widths and three headings below.
        QList<CellRow> lines;
        for (const Json& n : notes)
            lines.append({cell(js(n, "text")), cell(jd(jv(n, "createdAt"), {.time = true})),
                          statusBadge(jv(n, "status"))});
        layout->addWidget(webTable("No notes yet.", {3, 2, 1}, {"Note", "When", "Status"}, lines));
    }

private:
    QWidget* _region = nullptr;
};

// Runs the screen against a local HTTP stub, so requests, dialog, toast and export are exercised
// together.
class KitExampleScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aUsersSession() {
        KitSandbox sandbox;
        HttpStub stub;
        // The markup in the text must reach the label unchanged, shown as characters and not as
        // bold type.
        Json stored = Json::array({{{"text", "Bed 4 <b>turned</b>"},
                                    {"createdAt", "2024-03-05T08:00:00Z"},
                                    {"status", "ACTIVE"}}});
        // Both handlers hold stored by reference, so a posted note appears in the next GET.
        stub.on("GET", "/api/ward-notes", [&stored](const StubRequest&) {
            return StubReply::json({{"data", stored}});
        });
        stub.on("POST", "/api/ward-notes", [&stored](const StubRequest& r) {
            if (r.json()["text"] == Json("fail"))
                return StubReply::json({{"message", "The ward is closed."}}, 409);
            // The added note has no status, so the table also has to draw a row without one.
            stored.push_back({{"text", r.json()["text"]}, {"createdAt", "2024-03-05T09:00:00Z"}});
            return StubReply::json({{"id", "n2"}}, 201);
        });
        DesktopApi api(stub.port(), "desk");
        api.accessToken = "tok";
        WardNotesScreen screen(api);
        screen.resize(900, 700);
        screen.show();
        syncWait(finished(screen._load()));
        QCOMPARE(stub.last().queryValue("ward"), std::optional<QString>("A & B"));
        QVERIFY(labelTexts(&screen).contains("Bed 4 <b>turned</b>"));

        // _add runs up to its wait on the dialog and then returns, which lets the test drive the
        // dialog while holding the task.
        auto adding = screen._add();
        QDialog* dialog = visibleDialog("kitDialog");
        QVERIFY(!buttonNamed(dialog, "dialogOk")->isEnabled());
        // The stub answers this very text with a 409.
        QTest::keyClicks(dialog->findChild<QLineEdit*>("noteText"), "fail");
        QTRY_VERIFY(buttonNamed(dialog, "dialogOk")->isEnabled());
        clickOn(buttonNamed(dialog, "dialogOk"));
        QTRY_COMPARE(dialog->findChild<QLabel*>("dialogError")->text(),
                     QStringLiteral("Error: The ward is closed."));
        auto* field = dialog->findChild<QLineEdit*>("noteText");
        // Without the selection the new text would be added to "fail".
        field->selectAll();
        QTest::keyClicks(field, "Fluids given");
        clickOn(buttonNamed(dialog, "dialogOk"));
        // _add awaits the reload, so the new list has been fetched once this returns.
        syncWait(finished(std::move(adding)));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Note saved"));
        QTRY_VERIFY(labelTexts(&screen).contains("Fluids given"));

        clickOn(buttonNamed(&screen, "exportCsv"));
        QCOMPARE(sandbox.opener->opened.size(), 1);
        QVERIFY(sandbox.opener->opened.first().endsWith(".csv"));

        // Takes the place of the earlier GET handler, so the next load fails.
        stub.on("GET", "/api/ward-notes",
                StubReply::json({{"message", "Ward notes are offline."}}, 503));
        syncWait(finished(screen._load()));
        QVERIFY(labelTexts(&screen).contains("Ward notes are offline."));
    }
};

QTEST_MAIN(KitExampleScreenTest)
#include "test_kit_example_screen.moc"
