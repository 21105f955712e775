// The configuration builder against the real service: the site filter, picklist sets and
// items, forms with linked fields and versions, print templates with their preview.
#include "api/desktop_api.h"
#include "screens/configuration/config_builder_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

// One service runs for all slots, so records made by one are there for the next. The picklist
// session counts the sets exactly and therefore has to come before the forms session, which adds
// SEVERITY. The page's second argument picks the section: 0 for picklists, 1 for forms, 2 for
// templates.
class TestConfigBuilderScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Id of the second site. With two sites the tests can tell a set of one site from a set of the
    // other.
    QString _site2;
    std::unique_ptr<KitSandbox> _sandbox;

    // Finds the dialog afresh on each call, and callers ask again after a change instead of
    // keeping pointers to its widgets, which may have been redrawn. The wait sits in a lambda
    // because QTRY_VERIFY returns without a value on failure, which a function returning a pointer
    // does not allow. After a timeout the result is null.
    QDialog* dialogShown() {
        QDialog* dlg = nullptr;
        [&] { QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog")))); }();
        return dlg;
    }
    // Widgets of a page drawn before the last reload are deleted later; let them go so a
    // click reaches the one on screen.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Null while the field is not there, so QTRY_VERIFY around it waits for the field to be drawn.
    static QLineEdit* edit(QWidget* in, const QString& name) {
        return in->findChild<QLineEdit*>(name);
    }
    // An absent button gives an empty string instead of a crash, so a retried comparison simply
    // goes on until the button is back.
    static QString tipOf(QWidget* in, const QString& name) {
        auto* b = in->findChild<QAbstractButton*>(name);
        return b ? b->toolTip() : QString();
    }
    // Adds to what the field holds and does not clear it. Fields with text in them are first
    // emptied or selected by the caller.
    static void type(QWidget* in, const QString& name, const QString& text) {
        QLineEdit* e = edit(in, name);
        QVERIFY(e);
        e->setFocus();
        QTest::keyClicks(e, text);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
        // Made through the service before any page opens, so the site filter already lists it.
        _site2 = QString::fromStdString(
            _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}})["id"]);
    }
    // Runs before each slot. Toasts are looked up by text, and one left from an earlier slot would
    // satisfy a wait too soon.
    void init() { Toaster::recent().clear(); }

    void keysAreNormalised() {
        // Letters go to upper case, and both the space and the hyphen become an underscore.
        QCOMPARE(ConfigBuilderScreen::_key(QStringLiteral("dental note-v2")),
                 QStringLiteral("DENTAL_NOTE_V2"));
        // A site is sent only when the scope is SITE and an id is given. With either missing the
        // value is JSON null: here the ORG scope ignores the id "x", and below SITE has no id.
        QCOMPARE(ConfigBuilderScreen::_siteBody(QStringLiteral("ORG"), QStringLiteral("x")),
                 Json());
        QCOMPARE(ConfigBuilderScreen::_siteBody(QStringLiteral("SITE"), QString()), Json());
    }

    void picklistsSession() {
        auto api = _s.api(_s.adminToken);
        ConfigBuilderScreen screen(*api, 0);
        screen.show();
        QComboBox* filter = nullptr;
        QTRY_VERIFY((filter = screen.findChild<QComboBox*>(QStringLiteral("siteFilter"))));
        // The entry for all sites, the main site and the new one, which is shown by its code.
        QCOMPARE(filter->count(), 3);
        QCOMPARE(filter->itemText(2), QStringLiteral("ANX"));

        TRY_CLICK(&screen, QStringLiteral("newSet"));
        QDialog* dlg = dialogShown();
        type(dlg, QStringLiteral("setKey"), QStringLiteral("blood groups"));
        // The key is rewritten while it is typed, so the user sees the stored form before saving.
        // The wait allows for the field being redrawn.
        QTRY_COMPARE(edit(dialogShown(), QStringLiteral("setKey"))->text(),
                     QStringLiteral("BLOOD_GROUPS"));
        // A key alone is not enough: the name is still empty.
        QVERIFY(!buttonNamed(dlg, QStringLiteral("dialogOk"))->isEnabled());
        type(dialogShown(), QStringLiteral("setName"), QStringLiteral("Blood Groups"));
        QVERIFY(choose(dialogShown(), QStringLiteral("dialogScope"), QStringLiteral("SITE")));
        // The site box exists only once the scope is SITE, so it has to be waited for before a
        // choice can be made.
        QTRY_VERIFY(dialogShown()->findChild<QComboBox*>(QStringLiteral("dialogSite")));
        QVERIFY(choose(dialogShown(), QStringLiteral("dialogSite"), _site2));
        TRY_CLICK(dialogShown(), QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Picklist created")));
        QTRY_COMPARE(screen.sets.size(), 1);
        // The set must carry the chosen site, as the filter steps below rely on it.
        QCOMPARE(screen.sets[0]["site_id"], Json(_site2.toStdString()));
        QCOMPARE(screen.sets[0]["is_active"], Json(true));

        // The same key in the same scope and site is refused; the dialog keeps what was typed.
        TRY_CLICK(&screen, QStringLiteral("newSet"));
        dlg = dialogShown();
        type(dlg, QStringLiteral("setKey"), QStringLiteral("BLOOD_GROUPS"));
        type(dialogShown(), QStringLiteral("setName"), QStringLiteral("Again"));
        QVERIFY(choose(dialogShown(), QStringLiteral("dialogScope"), QStringLiteral("SITE")));
        // Same wait for the site box as in the first dialog, done here by the macro that retries
        // the choice.
        TRY_CHOOSE(dialogShown(), QStringLiteral("dialogSite"), _site2);
        TRY_CLICK(dialogShown(), QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(dialogShown(),
                              QStringLiteral("Error: The key BLOOD_GROUPS is already used in this "
                                             "scope and site.")));
        // The name must survive the refusal, so that the user can correct the key without typing
        // everything again.
        QCOMPARE(edit(dialogShown(), QStringLiteral("setName"))->text(), QStringLiteral("Again"));
        TRY_CLICK(dialogShown(), QStringLiteral("dialogCancel"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));

        // The site filter asks for that site's sets.
        QVERIFY(choose(&screen, QStringLiteral("siteFilter"), _s.siteId));
        // The only set belongs to the second site, so the main site shows none. Going back to all
        // brings it into view again.
        QTRY_COMPARE(screen.sets.size(), 0);
        QVERIFY(choose(&screen, QStringLiteral("siteFilter"), QStringLiteral("all")));
        QTRY_COMPARE(screen.sets.size(), 1);

        QWidget* row = nullptr;
        QTRY_VERIFY((row = screen.findChild<QWidget*>(QStringLiteral("setRow0"))));
        // Items belong to a chosen set, so a row has to be picked before the item fields can be
        // used.
        clickOn(row);
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No items yet. Add one above.")));
        for (const char* v : {"A", "B", "O"}) {
            type(&screen, QStringLiteral("itemValue"), QString::fromLatin1(v));
            type(&screen, QStringLiteral("itemLabel"), QStringLiteral("Group ") + v);
            // The count is taken before the click, and the loop then waits for one more item and
            // for an empty value field. Typing sooner would append to the old text, and the second
            // value would be "AB".
            const auto before = screen.items.size();
            TRY_CLICK(&screen, QStringLiteral("addItem"));
            QTRY_COMPARE(screen.items.size(), before + 1);
            QTRY_VERIFY(edit(&screen, QStringLiteral("itemValue"))->text().isEmpty());
        }
        // The first item cannot go up and the last cannot go down; the buttons are there but take
        // no click.
        QVERIFY(!canClick(&screen, QStringLiteral("itemUp0")));
        QVERIFY(!canClick(&screen, QStringLiteral("itemDown2")));
        // Moving the last up swaps it with its neighbour; the set is numbered again.
        settle();
        // A, B, O becomes A, O, B. Positions count from 0, so B, now last, has sort order 2.
        TRY_CLICK(&screen, QStringLiteral("itemUp2"));
        QTRY_VERIFY(screen.items.size() == 3 && screen.items[1]["value"] == Json("O"));
        QCOMPARE(screen.items[2]["value"], Json("B"));
        QCOMPARE(screen.items[2]["sort_order"], Json(2));
        settle();
        TRY_CLICK(&screen, QStringLiteral("itemToggle0"));
        QTRY_COMPARE(screen.items[0]["is_active"], Json(false));
        settle();
        TRY_CLICK(&screen, QStringLiteral("setToggle0"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Picklist disabled")));
        QTRY_COMPARE(screen.sets[0]["is_active"], Json(false));
        // The sets arrive before the chosen set's items, and the rows are drawn after both:
        // the toggle clicked must be the redrawn one.
        QTRY_COMPARE(tipOf(&screen, QStringLiteral("setToggle0")),
                     QStringLiteral("Disabled: enable this pick-list"));
        settle();
        TRY_CLICK(&screen, QStringLiteral("setToggle0"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Picklist enabled")));
    }

    void formsSession() {
        // Made before the page opens, so that the field's link box can offer it.
        _s.request("POST", "/api/admin/config/picklists",
                   {{"key", "SEVERITY"}, {"name", "Severity"}, {"scope", "ORG"}});
        auto api = _s.api(_s.adminToken);
        ConfigBuilderScreen screen(*api, 1);
        screen.show();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No forms yet")));
        TRY_CLICK(&screen, QStringLiteral("newRecord"));
        QDialog* dlg = dialogShown();
        QVERIFY(showsText(dlg, QStringLiteral("No fields. Click \"Add Field\" to start.")));
        type(dlg, QStringLiteral("formKey"), QStringLiteral("dental note"));
        type(dialogShown(), QStringLiteral("formTitle"), QStringLiteral("Dental Note"));
        // New fields get the names field_1 to field_3.
        for (int i = 0; i < 3; ++i)
            TRY_CLICK(dialogShown(), QStringLiteral("addField"));
        QTRY_VERIFY(edit(dialogShown(), QStringLiteral("fieldName2")));
        QTRY_COMPARE(edit(dialogShown(), QStringLiteral("fieldName2"))->text(),
                     QStringLiteral("field_3"));
        // After the delete two fields are left. A number taken from the count would give field_3 a
        // second time; the new field must be field_4. The rows now hold field_2, field_3 and
        // field_4.
        TRY_CLICK(dialogShown(), QStringLiteral("fieldDelete0"));
        TRY_CLICK(dialogShown(), QStringLiteral("addField"));
        QTRY_VERIFY(edit(dialogShown(), QStringLiteral("fieldName2")));
        QTRY_COMPARE(edit(dialogShown(), QStringLiteral("fieldName2"))->text(),
                     QStringLiteral("field_4"));
        QLineEdit* name = edit(dialogShown(), QStringLiteral("fieldName0"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Tooth Number"));
        // Unlike the key, a field name stays as typed while the dialog is open. It becomes
        // tooth_number when the form is saved, as the stored fields show further down.
        QCOMPARE(name->text(), QStringLiteral("Tooth Number"));
        // The link to a picklist appears only for a field of type select, hence the wait for its
        // box.
        QVERIFY(choose(dialogShown(), QStringLiteral("fieldType1"), QStringLiteral("select")));
        QComboBox* link = nullptr;
        QTRY_VERIFY(
            (link = dialogShown()->findChild<QComboBox*>(QStringLiteral("fieldPicklist1"))));
        QVERIFY(
            choose(dialogShown(), QStringLiteral("fieldPicklist1"), QStringLiteral("SEVERITY")));
        dialogShown()->findChild<QCheckBox*>(QStringLiteral("fieldRequired1"))->setChecked(true);
        TRY_CLICK(dialogShown(), QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Form created")));
        QTRY_COMPARE(screen.forms.size(), 1);
        // Fields are stored in the order of the rows, so index 1 is the linked field, with its
        // picklist key and required mark.
        const Json fields = screen.forms[0]["schema_json"]["fields"];
        QCOMPARE(fields.size(), std::size_t(3));
        QCOMPARE(fields[0]["name"], Json("tooth_number"));
        QCOMPARE(fields[1]["picklistKey"], Json("SEVERITY"));
        QCOMPARE(fields[1]["required"], Json(true));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("3 fields")));

        // Edited: a repeated field name is refused and the dialog stays open.
        TRY_CLICK(&screen, QStringLiteral("cardEdit"));
        dlg = dialogShown();
        // The key identifies the form across its versions and cannot be changed once it exists.
        QVERIFY(!edit(dlg, QStringLiteral("formKey"))->isEnabled());
        // The third row still has the name field_4; it is overwritten with the name of the first.
        QLineEdit* second = edit(dlg, QStringLiteral("fieldName2"));
        second->selectAll();
        QTest::keyClicks(second, QStringLiteral("tooth_number"));
        TRY_CLICK(dialogShown(), QStringLiteral("dialogOk"));
        QTRY_VERIFY(
            showsText(dialogShown(), QStringLiteral("Error: The field name \"tooth_number\" "
                                                    "is used twice; give each field its own "
                                                    "name.")));
        // Looked up again, since the dialog may have been redrawn to show the error. Renaming in
        // the same dialog and saving shows that the refusal lost nothing.
        second = edit(dialogShown(), QStringLiteral("fieldName2"));
        second->selectAll();
        QTest::keyClicks(second, QStringLiteral("notes"));
        TRY_CLICK(dialogShown(), QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Form updated")));

        // Cloned as version 2, inactive; enabling it switches version 1 off.
        TRY_CLICK(&screen, QStringLiteral("cardClone"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("New version created")));
        QTRY_COMPARE(screen.forms.size(), 2);
        // The copy comes second in the list. Its third field is "notes", so it was taken from the
        // edited form and not from the first save.
        QCOMPARE(screen.forms[1]["version"], Json(2));
        QCOMPARE(screen.forms[1]["is_active"], Json(false));
        QCOMPARE(screen.forms[1]["schema_json"]["fields"][2]["name"], Json("notes"));
        QWidget* card = nullptr;
        QTRY_VERIFY((card = screen.findChild<QWidget*>(QStringLiteral("recordCard1"))));
        // Searched inside the second card, because each card has a toggle of the same name and a
        // search of the whole page could find the first.
        QPushButton* enable = buttonNamed(card, QStringLiteral("cardToggle"));
        QTRY_COMPARE(enable->text(), QStringLiteral("Enable"));
        clickOn(enable);
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Enabled")));
        // The two versions have to change together: one goes on as the other goes off.
        QTRY_VERIFY(screen.forms[1]["is_active"] == Json(true) &&
                    screen.forms[0]["is_active"] == Json(false));
    }

    void templatesSession() {
        auto api = _s.api(_s.adminToken);
        ConfigBuilderScreen screen(*api, 2);
        screen.show();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No templates yet")));
        TRY_CLICK(&screen, QStringLiteral("newRecord"));
        QDialog* dlg = dialogShown();
        type(dlg, QStringLiteral("tmplKey"), QStringLiteral("receipt"));
        type(dialogShown(), QStringLiteral("tmplName"), QStringLiteral("Standard Receipt"));
        // Key and name are filled in but the HTML is empty, so there is nothing to save or preview
        // yet.
        QVERIFY(!canClick(dialogShown(), QStringLiteral("dialogOk")));
        QVERIFY(!canClick(dialogShown(), QStringLiteral("previewTemplate")));
        TRY_CLICK(dialogShown(), QStringLiteral("placeholder15"));
        TRY_CLICK(dialogShown(), QStringLiteral("placeholder15"));
        TRY_CLICK(dialogShown(), QStringLiteral("placeholder0"));
        // A placeholder button inserts its text after what is there, so two clicks on one and one
        // on the other give the three in click order. That text is enough to switch both buttons
        // on.
        QTRY_VERIFY(canClick(dialogShown(), QStringLiteral("dialogOk")));
        auto* html = dialogShown()->findChild<QPlainTextEdit*>(QStringLiteral("tmplHtml"));
        QCOMPARE(html->toPlainText(), QStringLiteral("{{items}}{{items}}{{hospital_name}}"));
        TRY_CLICK(dialogShown(), QStringLiteral("previewTemplate"));
        // The sandbox's opener keeps a list of the paths it was given, so the test can look at the
        // preview without a browser.
        QTRY_COMPARE(_sandbox->opener->opened.size(), 1);
        const QString shown = _sandbox->opener->opened.last();
        QCOMPARE(QFileInfo(shown).fileName(), QStringLiteral("template-preview.html"));
        // The preview belongs in the sandbox's temporary folder, under a fixed name that the next
        // preview uses again.
        QVERIFY(shown.startsWith(_sandbox->temp()));
        // A second preview replaces the first, and a link planted there is replaced, not
        // written through.
        const QString elsewhere = _sandbox->temp() + QStringLiteral("/victim.txt");
        // Makes an empty file for the link to point at; the temporary QFile closes it at the end
        // of the statement.
        QFile(elsewhere).open(QIODevice::WriteOnly);
        // The name has to be free, as QFile::link does not replace an existing file.
        QFile::remove(shown);
        QVERIFY(QFile::link(elsewhere, shown));
        TRY_CLICK(dialogShown(), QStringLiteral("previewTemplate"));
        QTRY_COMPARE(_sandbox->opener->opened.size(), 2);
        QVERIFY(!QFileInfo(shown).isSymLink());
        QFile victim(elsewhere);
        QVERIFY(victim.open(QIODevice::ReadOnly));
        // Still empty, so the preview did not follow the link. The name now belongs to an ordinary
        // file with the whole text.
        QCOMPARE(victim.readAll(), QByteArray());
        QFile preview(shown);
        QVERIFY(preview.open(QIODevice::ReadOnly));
        QCOMPARE(preview.readAll(), QByteArray("{{items}}{{items}}{{hospital_name}}"));

        TRY_CLICK(dialogShown(), QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Template created")));
        QTRY_COMPARE(screen.templates.size(), 1);
        // The template's key is stored in upper case like the other keys, and a new template
        // starts at version 1.
        QCOMPARE(screen.templates[0]["key"], Json("RECEIPT"));
        QCOMPARE(screen.templates[0]["template_html"], Json("{{items}}{{items}}{{hospital_name}}"));
        QCOMPARE(screen.templates[0]["version"], Json(1));
    }
};

QTEST_MAIN(TestConfigBuilderScreen)
#include "test_config_builder_screen.moc"
