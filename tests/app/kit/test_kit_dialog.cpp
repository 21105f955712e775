// The kit's form dialog as a keyboard and mouse user meets it: fast typing into a field that
// redraws the form, focus, Tab, Enter and Escape, the wheel over a drop-down, and a redraw
// that keeps the user's place.
#include "kit_ui.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include <ctime>

namespace {

// Resident memory of this process in kB.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

struct Form {
    TextController name;
    TextController phone;
    TextController notes;
    QString mode = QStringLiteral("CASH");
    int builds = 0;
    int extraRows = 0;
};

// A form like the screens build: a live preview of the name (redrawn on every change, with the
// connection made inside the builder), a drop-down that redraws, and a multi-line field.
DialogBuilder builder(Form& form) {
    return [&form](std::function<void()> redraw) -> QWidget* {
        ++form.builds;
        auto* w = new QWidget;
        auto* column = new QVBoxLayout(w);
        auto* name = WebKit::tf(form.name);
        name->setObjectName(QStringLiteral("name"));
        column->addWidget(name);
        QObject::connect(&form.name, &TextController::textChanged, w, [redraw] { redraw(); });
        auto* preview = WebKit::lbl(QStringLiteral("Shown as: ") + form.name.text());
        preview->setObjectName(QStringLiteral("preview"));
        column->addWidget(preview);
        auto* mode = WebKit::dd(form.mode, paymentMethodOptions(), [&form, redraw](QString m) {
            form.mode = m;
            redraw();
        });
        mode->setObjectName(QStringLiteral("mode"));
        column->addWidget(mode);
        for (int i = 0; i < form.extraRows; ++i)
            column->addWidget(WebKit::lbl(QStringLiteral("Row %1").arg(i)));
        auto* phone = WebKit::tf(form.phone);
        phone->setObjectName(QStringLiteral("phone"));
        column->addWidget(phone);
        auto* notes = WebKit::tf(form.notes, {.lines = 3});
        notes->setObjectName(QStringLiteral("notes"));
        column->addWidget(notes);
        return w;
    };
}

QWidget* field(QDialog* dialog, const char* name) {
    return dialog->findChild<QScrollArea*>(QStringLiteral("dialogContent"))
        ->widget()
        ->findChild<QWidget*>(QLatin1String(name));
}

} // namespace

class KitDialogTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpStub> stub;
    std::unique_ptr<KitSandbox> sandbox;
    std::unique_ptr<KitHost> host;
    Form form;
    int saves = 0;
    QString refuseField; // OK refuses at this field while set
    std::optional<QCoro::Task<bool>> running;

    // Opens the form; OK refuses while the phone is empty.
    QDialog* open(int extraRows = 0) {
        form.extraRows = extraRows;
        Action save = [this]() -> QCoro::Task<> {
            ++saves;
            if (!refuseField.isEmpty())
                throw KitFailure(QStringLiteral("The phone number must have ten digits, such as "
                                                "0772 000 001."),
                                 refuseField);
            if (form.phone.text().isEmpty())
                throw KitFailure(QStringLiteral("Phone is required"));
            co_return;
        };
        running.emplace(host->dialog(QStringLiteral("Add Provider"), builder(form),
                                     QStringLiteral("Save"), std::move(save)));
        QDialog* dialog = nullptr;
        [&] { QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("kitDialog")))); }();
        return dialog;
    }

private Q_SLOTS:
    void init() {
        stub = std::make_unique<HttpStub>();
        sandbox = std::make_unique<KitSandbox>();
        host = std::make_unique<KitHost>(stub->port());
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        form.name.clear();
        form.phone.clear();
        form.notes.clear();
        form.builds = 0;
        saves = 0;
        MessageBox::clearAnswers();
    }
    void cleanup() {
        if (QDialog* d = visibleDialog(QStringLiteral("kitDialog")))
            d->done(QDialog::Rejected);
        running.reset();
        host.reset();
        sandbox.reset();
        stub.reset();
        MessageBox::clearAnswers();
    }

    void fastTypingStaysBoundedInTimeAndMemory() {
        QDialog* dialog = open();
        QApplication::processEvents();
        const long before = residentKb();
        const int buildsBefore = form.builds;
        // The work done, not the wall-clock time a loaded machine gives it.
        const std::clock_t started = std::clock();
        const auto cpuMs = [started] {
            return qint64(std::clock() - started) * 1000 / CLOCKS_PER_SEC;
        };
        const QString typed = QString(200, QLatin1Char('x'));
        for (int i = 0; i < typed.size(); ++i) {
            const QChar c = typed[i];
            // A key goes to whatever has the focus when it is pressed and when it is released.
            // The first half comes 1 ms apart, the rest in one burst with no event handled in
            // between, as a scanner's keys queue up: old contents are not deleted meanwhile.
            if (i < typed.size() / 2)
                QTest::qWait(1);
            QTest::keyPress(dialog->focusWidget(), c.toLatin1());
            QTest::keyRelease(dialog->focusWidget(), c.toLatin1());
            QVERIFY2(cpuMs() < 10000, "typing froze the dialog");
        }
        QApplication::processEvents();
        QCOMPARE(form.name.text(), typed);
        QCOMPARE(qobject_cast<QLabel*>(field(dialog, "preview"))->text(),
                 QStringLiteral("Shown as: ") + typed);
        // One redraw a key, whatever number of redraws went before.
        QVERIFY2(form.builds - buildsBefore <= 2 * 200, qPrintable(QString::number(form.builds)));
        QVERIFY2(cpuMs() < 5000, qPrintable(QString::number(cpuMs())));
        QVERIFY2(residentKb() - before < 100 * 1024,
                 qPrintable(QString::number(residentKb() - before)));
        QCOMPARE(dialog->focusWidget()->objectName(), QStringLiteral("name"));
        QCOMPARE(qobject_cast<QLineEdit*>(dialog->focusWidget())->cursorPosition(), 200);
    }

    void firstFieldFocusedThenTabFollowsTheForm() {
        QDialog* dialog = open();
        QTRY_COMPARE(dialog->focusWidget()->objectName(), QStringLiteral("name"));
        QStringList visited;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            visited << dialog->focusWidget()->objectName();
        }
        QCOMPARE(visited, (QStringList{"mode", "phone", "notes", "dialogCancel", "dialogOk"}));
        // Tab in the multi-line field moved on instead of typing a tab.
        QVERIFY(!form.notes.text().contains(QLatin1Char('\t')));
    }

    void enterSubmitsExceptInMultiLineFields() {
        QDialog* dialog = open();
        auto* notes = field(dialog, "notes");
        notes->setFocus();
        QTest::keyClick(notes, Qt::Key_Return);
        QCOMPARE(saves, 0);
        QCOMPARE(form.notes.text(), QStringLiteral("\n"));

        auto* phone = field(dialog, "phone");
        phone->setFocus();
        QTest::keyClicks(phone, QStringLiteral("0700"));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QCOMPARE(saves, 1);
        QVERIFY(syncWait(std::move(*running)));
        running.reset();
    }

    void refusalKeepsFocusInTheField() {
        QDialog* dialog = open();
        auto* phone = field(dialog, "phone");
        phone->setFocus();
        QTest::keyClick(phone, Qt::Key_Return);
        QTRY_VERIFY(dialog->findChild<QLabel*>(QStringLiteral("dialogError"))->isVisible());
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("dialogError"))->text(),
                 QStringLiteral("Error: Phone is required"));
        QTRY_COMPARE(dialog->focusWidget()->objectName(), QStringLiteral("phone"));
        // Pressing OK with the mouse also returns to the field the user was in.
        clickOn(buttonNamed(dialog, QStringLiteral("dialogOk")));
        QTRY_COMPARE(saves, 2);
        QTRY_COMPARE(dialog->focusWidget()->objectName(), QStringLiteral("phone"));
    }

    // A refusal under its field makes the dialog taller instead of squeezing the field, goes
    // once the field is corrected; rows added later grow the dialog too.
    void theDialogGrowsWithWhatItShows() {
        QDialog* dialog = open();
        auto* phone = field(dialog, "phone");
        QApplication::processEvents();
        const int fieldHeight = phone->height();
        const int before = dialog->height();
        refuseField = QStringLiteral("phone");
        clickOn(buttonNamed(dialog, QStringLiteral("dialogOk")));
        QLabel* note = nullptr;
        QTRY_VERIFY((note = dialog->findChild<QLabel*>(QStringLiteral("dialogFieldError"))) &&
                    note->isVisible());
        QTRY_VERIFY(dialog->height() > before);
        QCOMPARE(phone->height(), fieldHeight);
        QTest::keyClicks(phone, QStringLiteral("0772"));
        QTRY_VERIFY(!dialog->findChild<QLabel*>(QStringLiteral("dialogFieldError")) ||
                    !dialog->findChild<QLabel*>(QStringLiteral("dialogFieldError"))->isVisible());
        refuseField.clear();
        const int withNote = dialog->height();
        form.extraRows = 4;
        form.name.setText(QStringLiteral("Dr Achan")); // the form redraws with four more rows
        QTRY_VERIFY(dialog->height() > withNote);
        QTRY_VERIFY(dialog->findChild<QScrollArea*>(QStringLiteral("dialogContent"))
                        ->verticalScrollBar()
                        ->maximum() == 0);
    }

    void escapeAsksOnlyWhenSomethingChanged() {
        QDialog* dialog = open();
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QVERIFY(!syncWait(std::move(*running)));

        dialog = open();
        for (QChar c : QStringLiteral("Dr. Half")) {
            QTest::keyPress(dialog->focusWidget(), c.toLatin1());
            QTest::keyRelease(dialog->focusWidget(), c.toLatin1());
        }
        MessageBox::setNextAnswer(false); // keep editing
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        QApplication::processEvents();
        QVERIFY(visibleDialog(QStringLiteral("kitDialog")));
        QCOMPARE(MessageBox::lastText, QStringLiteral("What you typed in this form will be lost."));
        MessageBox::setNextAnswer(true); // discard
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QVERIFY(!syncWait(std::move(*running)));
        running.reset();
    }

    // The labelled form dialog behaves the same: first field focused, Escape asks once typed.
    void formDialogFocusesAndAsksBeforeEscape() {
        auto task = formDialog(host.get(), QStringLiteral("New ward"), {"Name", "Beds"});
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("formDialog"))));
        QTRY_COMPARE(dialog->focusWidget()->objectName(), QStringLiteral("Name"));
        QTest::keyClicks(dialog->focusWidget(), QStringLiteral("Ward A"));
        MessageBox::setNextAnswer(false);
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        QApplication::processEvents();
        QVERIFY(visibleDialog(QStringLiteral("formDialog")));
        MessageBox::setNextAnswer(true);
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!visibleDialog(QStringLiteral("formDialog")));
        QCOMPARE(syncWait(std::move(task)), std::nullopt);
    }

    void wheelOverAnUnfocusedDropDownScrollsTheForm() {
        QDialog* dialog = open(40);
        auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("dialogContent"));
        dialog->resize(dialog->width(), 400);
        QApplication::processEvents();
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        auto* mode = qobject_cast<QComboBox*>(field(dialog, "mode"));
        QVERIFY(!mode->hasFocus());
        const int before = mode->currentIndex();
        const QPoint at = mode->rect().center();
        QWheelEvent down(at, mode->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(mode, &down);
        QCOMPARE(mode->currentIndex(), before);
        QCOMPARE(form.mode, QStringLiteral("CASH"));
        QVERIFY(scroll->verticalScrollBar()->value() > 0);

        mode->setFocus();
        QWheelEvent again(at, mode->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(mode, &again);
        QCOMPARE(mode->currentIndex(), before + 1);
    }

    void redrawKeepsScrollAndFocus() {
        QDialog* dialog = open(40);
        dialog->resize(dialog->width(), 400);
        QApplication::processEvents();
        auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("dialogContent"));
        auto* notes = field(dialog, "notes");
        notes->setFocus();
        scroll->ensureWidgetVisible(notes);
        const int scrolled = scroll->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        // A change elsewhere redraws the form while the user is in the notes.
        form.name.setText(QStringLiteral("Dr. Okello"));
        QApplication::processEvents();
        QCOMPARE(qobject_cast<QLabel*>(field(dialog, "preview"))->text(),
                 QStringLiteral("Shown as: Dr. Okello"));
        QCOMPARE(scroll->verticalScrollBar()->value(), scrolled);
        QCOMPARE(dialog->focusWidget()->objectName(), QStringLiteral("notes"));
        QVERIFY(dialog->focusWidget() != notes);
    }
};

QTEST_MAIN(KitDialogTest)
#include "test_kit_dialog.moc"
