// The help screen (SOPs against the scripted stub) and the training guide view.
#include "kit/help_screen.h"
#include "kit/training_guide_view.h"
#include "kit_ui.h"

#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <ctime>

namespace {
Json J(const char* text) {
    return Json::parse(text);
}

// The tests count on the exact content. DOCTOR has three sections, and "queue" occurs in the text
// of two of them, in a step and in an example title. "hologram" is a block type the view does not
// know. CONSULTANT has its own guide although it is also an alias, and there is no guide for
// IMAGING to borrow, so that role ends at GUEST.
const char* kGuides = R"({
 "guides": {
  "DOCTOR": {"displayName": "Doctor", "intro": "Doctor intro",
   "quickStart": [{"icon": "1", "task": "Open queue", "detail": "d1"},
                  {"icon": "2", "task": "Write notes", "detail": "d2"}],
   "sections": [
    {"key": "queue", "icon": "A", "title": "Seeing patients",
     "blocks": [{"type": "steps", "items": ["Open the visit queue", "Pick one"]},
                {"type": "hologram", "body": "never drawn"}]},
    {"key": "rx", "icon": "B", "title": "Prescribing",
     "blocks": [{"type": "text", "body": "Prescriptions reach the pharmacy."},
                {"type": "tip", "body": "Check allergies"}]},
    {"key": "labs", "icon": "C", "title": "Lab orders",
     "blocks": [{"type": "example", "title": "Urgent queue", "body": "e"},
                {"type": "warning", "body": "w"}, {"type": "list", "items": ["x"]}]}]},
  "THEATRE_ASSISTANT": {"displayName": "Theatre Assistant", "intro": "Theatre intro",
   "sections": [{"key": "t", "icon": "T", "title": "Checklist", "blocks": []}]},
  "CONSULTANT": {"displayName": "Own consultant", "intro": "Own", "sections": []},
  "GUEST": {"displayName": "Staff member", "intro": "Guest intro",
   "sections": [{"key": "g", "icon": "G", "title": "Moving around", "blocks": []}]}
 },
 "faq": [{"q": "Question one?", "a": "Answer one"}, {"q": "Question two?", "a": "Answer two"}]
})";

// Every call overwrites the same file in dir, so a view has to be built before the next guide is
// written. The QFile closes itself when the function returns, which puts the text on disk before
// the caller uses the path.
QString writeGuide(QTemporaryDir& dir, const QByteArray& text) {
    const QString path = dir.filePath("training_guide.json");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

QString labelNamed(QWidget* root, const QString& name) {
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

// Reads the "open" property that the view sets on the section's card. A card that is not there
// also counts as closed, so a test for a filtered section has to look for the card itself.
bool isOpen(QWidget* view, const QString& key) {
    auto* card = view->findChild<QFrame*>("section_" + key);
    return card && card->property("open").toBool();
}
} // namespace

// The asset path belongs to TrainingGuideView as a class and survives from one test to the next.
// Each test that builds a view therefore sets the path first.
class KitHelpTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // The file is written and the path set before the view is constructed. Callers check the
    // labels straight after this returns, without waiting for a load.
    std::unique_ptr<TrainingGuideView> view(const QString& role, const QByteArray& file = kGuides) {
        TrainingGuideView::setAssetPath(writeGuide(dir, file));
        auto v = std::make_unique<TrainingGuideView>(role);
        v->resize(1000, 800);
        v->show();
        return v;
    }

private Q_SLOTS:
    // The shipped guides give emoji as icons; every one is drawn from the icon font, and no
    // text shows an emoji (a machine without a colour emoji font would show empty boxes).
    void shippedGuidesShowNoEmoji_data() {
        QTest::addColumn<QString>("role");
        for (const char* role : {"RECEPTION", "DOCTOR", "NURSE", "SITE_ADMIN", "ACCOUNTANT"})
            QTest::newRow(role) << QString::fromLatin1(role);
    }
    void shippedGuidesShowNoEmoji() {
        QFETCH(QString, role);
        TrainingGuideView::setAssetPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/training_guide.json"));
        TrainingGuideView v(role);
        v.resize(1000, 800);
        v.show();
        // Opens all the sections, so that the labels and icons inside them exist before the labels
        // are collected below.
        QPushButton* expand = nullptr;
        for (auto* b : v.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Expand All"))
                expand = b;
        if (expand)
            expand->click();
        QFile file(QStringLiteral(VELMORA_SOURCE_DIR "/assets/training_guide.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The icons are gathered from the raw text of the guide and not through the view, so the
        // check does not rely on the code it tests.
        QSet<QString> emoji;
        static const QRegularExpression iconKey(QStringLiteral("\"icon\": *\"([^\"]+)\""));
        for (auto it = iconKey.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext();)
            emoji.insert(it.next().captured(1));
        // Guards the loop below: if the pattern stopped matching, the set would be empty and no
        // label could fail.
        QVERIFY(emoji.size() > 10);
        int icons = 0;
        for (QLabel* label : v.findChildren<QLabel*>()) {
            if (label->objectName() == QStringLiteral("guideItemIcon")) {
                // An icon has to be a drawn pixmap, and the count makes sure that at least one was
                // found.
                QVERIFY(!label->pixmap().isNull());
                ++icons;
            }
            for (const QString& mark : emoji)
                QVERIFY2(!label->text().contains(mark), qPrintable(role + ": " + label->text()));
        }
        QVERIFY(icons > 0);
    }

    // Qt Test runs this once before all other slots, wherever it is declared. POSIX reverses the
    // sign, so "UTC-3" means three hours ahead of UTC: 11:30Z is 14:30 local time. tzset makes the
    // C library take up the new value.
    void initTestCase() {
        qputenv("TZ", "UTC-3");
        tzset();
    }
    // Clears the path because the class, not a view, holds it.
    void cleanupTestCase() { TrainingGuideView::setAssetPath({}); }

    // The rows cover the order of choice: a role's own guide comes first, then the guide it
    // borrows, then GUEST. A borrowed guide gets the role's own badge. DENTIST also gets its own
    // intro, while PLASTICS_ASSISTANT keeps the one from the theatre guide.
    void roleAliases_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("intro");
        QTest::newRow("own guide") << "DOCTOR"
                                   << "Doctor"
                                   << "Doctor intro";
        QTest::newRow("dentist uses the doctor's guide")
            << "DENTIST"
            << "Dentist"
            << "As a dentist, your clinical workflow is similar to that of a doctor, with a focus "
               "on dental conditions. You see patients from the queue, write dental notes, "
               "prescribe medications, and order X-rays. Use the same sections as described in "
               "the Doctor guide.";
        QTest::newRow("plastics keeps the theatre intro") << "PLASTICS_ASSISTANT"
                                                          << "Plastics/Surgery Assistant"
                                                          << "Theatre intro";
        QTest::newRow("own guide wins over the alias") << "CONSULTANT"
                                                       << "Own consultant"
                                                       << "Own";
        QTest::newRow("alias without its guide falls to guest") << "IMAGING"
                                                                << "Staff member"
                                                                << "Guest intro";
        QTest::newRow("empty role") << ""
                                    << "Staff member"
                                    << "Guest intro";
    }
    void roleAliases() {
        QFETCH(QString, role);
        QFETCH(QString, badge);
        QFETCH(QString, intro);
        auto v = view(role);
        QCOMPARE(labelNamed(v.get(), "guideBadge"), badge);
        // The role line is built from the same name as the badge, so an alias has to change both.
        QCOMPARE(labelNamed(v.get(), "guideRole"), "Your Role: " + badge);
        QCOMPARE(labelNamed(v.get(), "guideIntro"), intro);
    }

    void fallbacks() {
        Json file = J(kGuides);
        // The erasures add up. Without DOCTOR the dentist has nothing to borrow and gets the guest
        // guide; once GUEST is gone too, a role without a guide sees just the notice that one will
        // come.
        file["guides"].erase("DOCTOR");
        auto dentist = view("DENTIST", QByteArray::fromStdString(file.dump()));
        QCOMPARE(labelNamed(dentist.get(), "guideBadge"), QStringLiteral("Staff member"));
        file["guides"].erase("GUEST");
        auto nobody = view("CLEANER", QByteArray::fromStdString(file.dump()));
        QCOMPARE(labelNamed(nobody.get(), "guideSoon"),
                 QStringLiteral("A guide for your role will be available soon."));
        // Text that is not JSON must not throw out of the view. It stays in its loading state, and
        // file remains empty.
        auto broken = view("DOCTOR", "{not json");
        QVERIFY(broken->findChild<QProgressBar*>("guideLoading"));
        QVERIFY(!broken->file);
    }

    void countsAndSearch() {
        auto v = view("DOCTOR");
        QCOMPARE(labelNamed(v.get(), "guideCount"), QStringLiteral("3 TOPICS IN YOUR GUIDE"));
        QVERIFY(v->findChild<QFrame*>("quickStart"));
        QVERIFY(v->findChild<QFrame*>("guideFaq"));
        // Sections start closed. Below, a search opens the ones it finds, and it leaves the others
        // out completely instead of just closing them.
        QVERIFY(!isOpen(v.get(), "queue"));
        auto* search = v->findChild<QLineEdit*>("guideSearch");
        // The search ignores case: "Queue" finds the step "Open the visit queue" and the example
        // title "Urgent queue". The count line repeats the text in capitals. Quick start and
        // questions are hidden while a search is active.
        QTest::keyClicks(search, "Queue");
        QCOMPARE(labelNamed(v.get(), "guideCount"), QStringLiteral("2 TOPICS MATCHING \"QUEUE\""));
        QVERIFY(isOpen(v.get(), "queue"));
        QVERIFY(isOpen(v.get(), "labs"));
        QVERIFY(!v->findChild<QFrame*>("section_rx"));
        QVERIFY(!v->findChild<QFrame*>("quickStart"));
        QVERIFY(!v->findChild<QFrame*>("guideFaq"));
        QVERIFY(buttonNamed(v.get(), "guideClear"));
        // Only an entry of a steps block matches.
        search->clear();
        // One hit also checks the singular, "1 TOPIC", while zero further down takes the plural.
        QTest::keyClicks(search, "pick one");
        QCOMPARE(labelNamed(v.get(), "guideCount"),
                 QStringLiteral("1 TOPIC MATCHING \"PICK ONE\""));
        QVERIFY(isOpen(v.get(), "queue"));
        search->clear();
        QTest::keyClicks(search, "zebra");
        QCOMPARE(labelNamed(v.get(), "guideCount"), QStringLiteral("0 TOPICS MATCHING \"ZEBRA\""));
        QCOMPARE(labelNamed(v.get(), "guideNoMatch"),
                 QStringLiteral("No topics match your search."));
        // The button empties the search field as well as the filter, so the count returns to all
        // three topics.
        clickOn(buttonNamed(v.get(), "guideClear"));
        QCOMPARE(search->text(), QString());
        QCOMPARE(labelNamed(v.get(), "guideCount"), QStringLiteral("3 TOPICS IN YOUR GUIDE"));
        // Blanks alone are no search: all topics stay listed and no clear button is offered.
        QTest::keyClicks(search, "   ");
        QCOMPARE(labelNamed(v.get(), "guideCount"), QStringLiteral("3 TOPICS IN YOUR GUIDE"));
        QVERIFY(!buttonNamed(v.get(), "guideClear"));
        auto one = view("THEATRE_ASSISTANT");
        QCOMPARE(labelNamed(one.get(), "guideCount"), QStringLiteral("1 TOPIC IN YOUR GUIDE"));
    }

    void expandAndCollapse() {
        auto v = view("DOCTOR");
        clickOn(v->findChild<QFrame*>("sectionHeader_rx"));
        QVERIFY(isOpen(v.get(), "rx"));
        QVERIFY(!isOpen(v.get(), "queue"));
        // The unknown block is skipped; the known ones are drawn.
        clickOn(v->findChild<QFrame*>("sectionHeader_queue"));
        auto* body = v->findChild<QWidget*>("sectionBody_queue");
        QVERIFY(body);
        // The queue section has two blocks, steps and hologram, but the layout holds one item, so
        // the unknown one leaves no empty place behind.
        QCOMPARE(body->layout()->count(), 1);
        clickOn(v->findChild<QFrame*>("sectionHeader_queue"));
        QVERIFY(!isOpen(v.get(), "queue"));

        auto* expand = buttonNamed(v.get(), "guideExpand");
        QCOMPARE(expand->text(), QStringLiteral("Expand All"));
        clickOn(expand);
        QVERIFY(isOpen(v.get(), "queue") && isOpen(v.get(), "rx") && isOpen(v.get(), "labs"));
        // The button is looked up again for every use after a click, so the test does not depend
        // on the same widget surviving a redraw.
        QCOMPARE(buttonNamed(v.get(), "guideExpand")->text(), QStringLiteral("Collapse All"));
        // Headers do nothing while everything is expanded.
        clickOn(v->findChild<QFrame*>("sectionHeader_labs"));
        QVERIFY(isOpen(v.get(), "labs"));
        clickOn(buttonNamed(v.get(), "guideExpand"));
        // Collapsing goes back to the sections opened one by one. rx was opened at the start and
        // never closed, queue was closed by its second click, and the click on labs was ignored
        // while everything was expanded.
        QVERIFY(isOpen(v.get(), "rx"));
        QVERIFY(!isOpen(v.get(), "queue"));
        QVERIFY(!isOpen(v.get(), "labs"));
    }

    void commonQuestions() {
        auto v = view("DOCTOR");
        QCOMPARE(labelNamed(v.get(), "faqAnswer0"), QStringLiteral("<none>"));
        clickOn(v->findChild<QFrame*>("faq0"));
        QCOMPARE(labelNamed(v.get(), "faqAnswer0"), QStringLiteral("Answer one"));
        clickOn(v->findChild<QFrame*>("faq1"));
        QCOMPARE(labelNamed(v.get(), "faqAnswer0"), QStringLiteral("<none>"));
        QCOMPARE(labelNamed(v.get(), "faqAnswer1"), QStringLiteral("Answer two"));
        clickOn(v->findChild<QFrame*>("faq1"));
        QCOMPARE(labelNamed(v.get(), "faqAnswer1"), QStringLiteral("<none>"));
    }

    // Checks the data file itself, without a view. Each role listed here needs a complete guide of
    // its own, with exactly three quick start entries, at least one section, and a key, title and
    // block list in every section.
    void shippedGuideHasEveryPart() {
        QFile f(QStringLiteral(VELMORA_SOURCE_DIR "/assets/training_guide.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Json file = Json::parse(f.readAll().toStdString());
        QVERIFY(file["faq"].is_array() && !file["faq"].empty());
        for (const char* role : {"DOCTOR", "NURSE", "RECEPTION", "CASHIER", "SITE_ADMIN",
                                 "MEDICAL_DIRECTOR", "RADIOLOGIST", "THEATRE_ASSISTANT", "GUEST"}) {
            const Json& guide = file["guides"][role];
            QVERIFY2(guide["displayName"].is_string() && guide["intro"].is_string(), role);
            QVERIFY2(guide["quickStart"].size() == 3, role);
            QVERIFY2(!guide["sections"].empty(), role);
            for (const Json& s : guide["sections"])
                QVERIFY2(s["key"].is_string() && s["title"].is_string() && s["blocks"].is_array(),
                         role);
        }
        // These roles are tested through chooseGuide. A role that fell back to the guest guide
        // would carry the GUEST display name, which is what the comparison rules out.
        for (const char* alias : {"DENTIST", "CONSULTANT", "IMAGING", "PLASTICS_ASSISTANT",
                                  "INSTITUTIONAL_OWNER", "ORG_ADMIN", "CASHIER_EXTRA"})
            QVERIFY2(TrainingGuideView::chooseGuide(file, alias).value_or(Json())["displayName"] !=
                         file["guides"]["GUEST"]["displayName"],
                     alias);
    }

    void helpScreenSops() {
        TrainingGuideView::setAssetPath(writeGuide(dir, kGuides));
        KitSandbox sandbox;
        HttpStub stub;
        // One character more than a preview holds: 121 letters are cut to the first 120 with "..."
        // after them.
        const QString longBody(121, QLatin1Char('x'));
        Json list = {
            {"data",
             {{{"id", "s1"}, {"title", "Hand hygiene"}, {"bodyMarkdown", "### Wash\nUse **soap**"}},
              {{"id", "s 2"}, {"title", "Fire drill"}, {"bodyMarkdown", longBody.toStdString()}}}}};
        // The 300 ms delay leaves time to switch tabs and see the empty list before the entries
        // arrive.
        stub.on("GET", "/api/help/sops", [list](const StubRequest&) {
            StubReply r = StubReply::json(list);
            r.delayMs = 300;
            return r;
        });
        // Shared by the two handlers below: the POST sets it, and each later GET of the procedure
        // reports it.
        bool acknowledged = false;
        // The id "s 2" contains a blank, so the screen has to encode it as s%202 in the path to
        // reach this route.
        stub.on("GET", "/api/help/sops/s%202", [&acknowledged](const StubRequest&) {
            Json sop = {{"id", "s 2"},
                        {"title", "Fire drill"},
                        {"bodyMarkdown", "## Exits\nKnow **both** exits"},
                        {"updatedAt", "2024-03-05T11:30:00Z"},
                        {"acknowledged", acknowledged}};
            if (acknowledged)
                sop["acknowledgedAt"] = "2024-03-06T07:00:00Z";
            return StubReply::json(sop);
        });
        stub.on("POST", "/api/help/sops/s%202/ack", [&acknowledged](const StubRequest&) {
            acknowledged = true;
            return StubReply::json(Json::object());
        });
        DesktopApi api(stub.port(), "desk");
        api.accessToken = "tok";
        HelpScreen screen(api, "DENTIST");
        screen.resize(1100, 900);
        screen.show();
        QCOMPARE(labelNamed(&screen, "webTitleText"), QStringLiteral("Help & Training"));
        QVERIFY(screen.findChild<TrainingGuideView*>());
        QCOMPARE(labelNamed(&screen, "guideBadge"), QStringLiteral("Dentist"));
        clickOn(buttonNamed(&screen, "webTab1"));
        QVERIFY(!screen.findChild<TrainingGuideView*>());
        // The list has not arrived yet, so the tab shows its empty text first. The cards replace
        // it as soon as the delayed reply is in.
        QCOMPARE(labelNamed(&screen, "center"), QStringLiteral("No SOPs available for your role."));
        // Cards are numbered from 0, so sopCard1 means that both entries are drawn.
        QTRY_VERIFY(screen.findChild<QFrame*>("sopCard1"));
        const QStringList previews = [&] {
            QStringList out;
            for (QLabel* l : screen.findChildren<QLabel*>("sopPreview"))
                out.append(l->text());
            return out;
        }();
        // The preview is the words, without the Markdown marks.
        QCOMPARE(previews, (QStringList{"Wash\nUse soap", longBody.left(120) + "..."}));

        auto* search = screen.findChild<QLineEdit*>("sopSearch");
        // The blanks around the word and its capitals are ignored, so " FIRE " finds "Fire drill".
        QTest::keyClicks(search, " FIRE ");
        // Waiting for sopCard1 to go comes first, because sopCard0 existed before the filter too
        // and proves nothing alone. Numbers follow the filtered list: "Fire drill" was card 1 and
        // is now card 0.
        QTRY_VERIFY(!screen.findChild<QFrame*>("sopCard1"));
        QTRY_VERIFY(screen.findChild<QFrame*>("sopCard0"));
        search->clear();
        QTest::keyClicks(search, "zzz");
        // This text differs from the one for an empty list, so the user can tell a search without
        // hits from having no procedures at all.
        QTRY_COMPARE(labelNamed(&screen, "center"), QStringLiteral("No SOPs match your search."));
        search->clear();
        QTest::keyClicks(search, "fire");

        QTRY_VERIFY(screen.findChild<QFrame*>("sopCard0"));
        clickOn(screen.findChild<QFrame*>("sopCard0"));
        QTRY_COMPARE(labelNamed(&screen, "sopTitle"), QStringLiteral("Fire drill"));
        // The body is drawn from its Markdown: a heading and bold words, not "##" and "**".
        auto* body = screen.findChild<QLabel*>("sopBody");
        QVERIFY(body);
        QCOMPARE(body->textFormat(), Qt::RichText);
        // Loading the label's HTML into a document gives the text as a reader sees it, and the
        // heading level shows that "##" became a real second-level heading.
        QTextDocument drawn;
        drawn.setHtml(body->text());
        QCOMPARE(drawn.toPlainText(), QStringLiteral("Exits\nKnow both exits"));
        QVERIFY(drawn.firstBlock().blockFormat().headingLevel() == 2);
        QVERIFY(body->text().contains(QStringLiteral("font-weight")));
        QVERIFY(labelTexts(&screen).contains("Last updated: 05 Mar 2024"));
        // The tabs are gone while a procedure is open; the back button below leads to the list
        // again.
        QVERIFY(!screen.findChild<QWidget*>("webTabs"));
        clickOn(buttonNamed(&screen, "sopAck"));
        // The POST answers with an empty object, so the date can only come from a fresh GET. The
        // screen therefore has to load the procedure again after acknowledging it.
        QTRY_COMPARE(labelNamed(&screen, "sopAcknowledged"),
                     QStringLiteral("Acknowledged on 06 Mar 2024"));
        QVERIFY(Toaster::recent().contains("SOP acknowledged"));
        QTRY_VERIFY(!buttonNamed(&screen, "sopAck"));

        clickOn(buttonNamed(&screen, "sopBack"));
        QTRY_VERIFY(screen.findChild<QLineEdit*>("sopSearch")->isVisible());
        // Going back keeps the list as it was left, with "fire" still in the search field and the
        // second tab selected.
        QCOMPARE(screen.findChild<QLineEdit*>("sopSearch")->text(), QStringLiteral("fire"));
        QCOMPARE(screen.tab, 1);
    }

    // The two failures take different ways. A list that cannot be loaded puts the service's
    // message into the message bar, while a procedure that cannot be opened raises a toast
    // beginning with "Error: ".
    void helpScreenReportsFailures() {
        TrainingGuideView::setAssetPath(writeGuide(dir, kGuides));
        KitSandbox sandbox;
        HttpStub stub;
        stub.on("GET", "/api/help/sops",
                StubReply::json(J(R"({"message":"Help is offline"})"), 503));
        stub.on("GET", "/api/help/sops/9",
                StubReply::json(J(R"({"message":"SOP withdrawn"})"), 404));
        DesktopApi api(stub.port(), "desk");
        HelpScreen screen(api, "");
        screen.show();
        QTRY_COMPARE(labelNamed(&screen, "messageBar"), QStringLiteral("Help is offline"));
        clickOn(buttonNamed(&screen, "webTab1"));
        // After the failed load the tab shows the same text as for an empty list.
        QCOMPARE(labelNamed(&screen, "center"), QStringLiteral("No SOPs available for your role."));
        // Called directly because the failed list leaves no card to click. The failure is handled
        // inside, so syncWait does not throw, and openSop stays empty.
        syncWait(finished(screen._open("9")));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Error: SOP withdrawn"));
        QVERIFY(!screen.openSop);
    }
};

QTEST_MAIN(KitHelpTest)
#include "test_kit_help.moc"
