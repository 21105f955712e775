// The keyboard in the kit: a refusal shown under the field it is about, Enter in a search
// field, Enter in the time picker, destructive questions that start on their safe button, and
// the focus ring that every focusable control shows.
#include "kit_ui.h"
#include "platform/message_box.h"
#include "theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

namespace {

// The dialog's content keeps references to this struct, so it must outlive the dialog. Being
// outside the dialog, it also lets a test read the text and the count after the dialog has closed.
struct Form {
    TextController name;
    TextController code;
    int searches = 0;
};

// A name, and a code field that searches on Enter, each in a row as screens build them.
DialogBuilder builder(Form& form) {
    // The callback passed to the builder is left unnamed because this content never calls it. The
    // widget is returned without a parent, so the caller takes it over.
    return [&form](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* column = new QVBoxLayout(w);
        column->addWidget(WebKit::lbl(QStringLiteral("Name")));
        auto* name = WebKit::tf(form.name);
        name->setObjectName(QStringLiteral("name"));
        column->addWidget(name);
        column->addWidget(WebKit::lbl(QStringLiteral("Code")));
        auto* row = new QHBoxLayout;
        // onSubmit is what makes this a search field. The name field has none, and
        // enterInASearchFieldSearches depends on that difference. Enter and the Search button
        // raise the same counter.
        auto* code = WebKit::tf(form.code, {.onSubmit = [&form] { ++form.searches; }});
        // This name has two uses: field() finds the widget by it, and the KitFailure in
        // aRefusalSitsUnderItsField names the field by it.
        code->setObjectName(QStringLiteral("code"));
        row->addWidget(code, 1);
        row->addWidget(WebKit::btn(QStringLiteral("Search"), [&form] { ++form.searches; }));
        column->addLayout(row);
        // The filler lines put distance between the code field and the end of the content, so a
        // note placed down there would fail the 30 pixel check.
        for (int i = 0; i < 12; ++i)
            column->addWidget(WebKit::lbl(QStringLiteral("Line %1").arg(i)));
        return w;
    };
}

// Searches only the scrolled content, so a widget of the same name elsewhere in the dialog is not
// picked up. The result is null if the content has no such widget.
QWidget* field(QDialog* dialog, const char* name) {
    return dialog->findChild<QScrollArea*>(QStringLiteral("dialogContent"))
        ->widget()
        ->findChild<QWidget*>(QLatin1String(name));
}

// The outer optional stays empty while the picker is open. Once it is set, the inner one is the
// picker's own answer, which may hold no time. The shared pointer is taken by value so that the
// coroutine keeps the result alive while it is suspended.
QCoro::Task<> pickTime(QWidget* where, std::shared_ptr<std::optional<std::optional<QTime>>> out) {
    auto pending = Pickers::time(where, QTime(9, 0));
    *out = co_await std::move(pending);
}

// How many pixels of the image are near the colour.
int pixelsNear(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the three channel differences, so blended edge pixels
            // still count. Differences of 10, 20 and 20 make 50 and are near; 20, 20 and 20 make
            // 60 and are not.
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                    qAbs(c.blue() - colour.blue()) <
                60)
                ++n;
        }
    return n;
}

} // namespace

class KitKeysTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpStub> stub;
    std::unique_ptr<KitSandbox> sandbox;
    std::unique_ptr<KitHost> host;
    Form form;
    int saves = 0;
    // Held by the fixture so that the task outlives open(), which returns while the dialog is
    // still up.
    std::optional<QCoro::Task<bool>> running;

    QDialog* open(Action save, DialogOptions options = {}) {
        running.emplace(host->dialog(QStringLiteral("Add Item"), builder(form),
                                     QStringLiteral("Save"), std::move(save), std::move(options)));
        QDialog* dialog = nullptr;
        // QTRY_VERIFY leaves its function with a bare return, which would not compile in one that
        // returns a pointer. The lambda takes that return; after a timeout the failure is recorded
        // and open() gives back null.
        [&] { QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("kitDialog")))); }();
        return dialog;
    }

private Q_SLOTS:
    void init() {
        // The stub comes first because the host needs its port.
        stub = std::make_unique<HttpStub>();
        sandbox = std::make_unique<KitSandbox>();
        host = std::make_unique<KitHost>(stub->port());
        host->show();
        // The focus checks need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        // The form is one object shared by all the tests, unlike the members rebuilt above, so its
        // text and counters are reset by hand.
        form.name.clear();
        form.code.clear();
        form.searches = 0;
        saves = 0;
        // These answers live outside the fixture, so rebuilding its members does not clear them.
        MessageBox::clearAnswers();
        Pickers::clearAnswers();
    }
    void cleanup() {
        // A test that stops at a failed check can leave its dialog open. It is closed first, then
        // the task goes, and only then the host, the sandbox and the stub, in the reverse of
        // init().
        if (QDialog* d = visibleDialog(QStringLiteral("kitDialog")))
            d->done(QDialog::Rejected);
        running.reset();
        host.reset();
        sandbox.reset();
        stub.reset();
    }

    // A check naming a field shows its sentence under that field, marks it and moves the
    // focus there; what was typed stays. A failure naming no field shows at the foot.
    void aRefusalSitsUnderItsField() {
        bool named = true;
        Action save = [this, &named]() -> QCoro::Task<> {
            ++saves;
            if (named)
                throw KitFailure(QStringLiteral("Give a code of four letters."),
                                 QStringLiteral("code"));
            throw KitFailure(QStringLiteral("The service is busy."));
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of travelling in the task.
            co_return;
        };
        QDialog* dialog = open(save);
        QTRY_VERIFY(field(dialog, "name")->hasFocus());
        QTest::keyClicks(field(dialog, "name"), QStringLiteral("Gauze"));
        // The name is typed with keys and the code is set through its controller, so the checks
        // that text survives a refusal cover both ways in.
        form.code.setText(QStringLiteral("GZ"));
        buttonNamed(dialog, QStringLiteral("dialogOk"))->click();
        QTRY_COMPARE(saves, 1);
        QLabel* note = nullptr;
        QTRY_VERIFY((note = dialog->findChild<QLabel*>(QStringLiteral("dialogFieldError"))));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Give a code of four letters."));
        QWidget* code = field(dialog, "code");
        QTRY_VERIFY(code->hasFocus());
        QCOMPARE(code->property("error").toBool(), true);
        // Just under the field, not at the foot of the dialog.
        const QPoint codeAt = code->mapTo(dialog, QPoint(0, code->height()));
        // Both points are in the dialog's coordinates: the field's bottom edge and the note's top.
        // With the bottom edge at 120, a note from 120 to 149 passes and one at 150 fails.
        const QPoint noteAt = note->mapTo(dialog, QPoint(0, 0));
        QVERIFY2(noteAt.y() >= codeAt.y() && noteAt.y() - codeAt.y() < 30,
                 qPrintable(QStringLiteral("%1 %2").arg(noteAt.y()).arg(codeAt.y())));
        // The label at the foot exists throughout and is only hidden, whereas the note under a
        // field is looked up anew and must be gone altogether after the second refusal.
        QTRY_VERIFY(!dialog->findChild<QLabel*>(QStringLiteral("dialogError"))->isVisible());
        QTRY_COMPARE(form.name.text(), QStringLiteral("Gauze"));
        QTRY_COMPARE(form.code.text(), QStringLiteral("GZ"));
        QTRY_VERIFY(visibleDialog(QStringLiteral("kitDialog")));

        // The same save now fails without naming a field, so the note and the mark from the first
        // try have to be cleared.
        named = false;
        buttonNamed(dialog, QStringLiteral("dialogOk"))->click();
        QTRY_COMPARE(saves, 2);
        QTRY_VERIFY(dialog->findChild<QLabel*>(QStringLiteral("dialogError"))->isVisible());
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("dialogError"))->text(),
                 QStringLiteral("Error: The service is busy."));
        QTRY_VERIFY(!dialog->findChild<QLabel*>(QStringLiteral("dialogFieldError")));
        QCOMPARE(field(dialog, "code")->property("error").toBool(), false);
    }

    // The simple form dialog does the same for a check naming one of its fields.
    void theFormDialogPutsARefusalUnderItsField() {
        int tries = 0;
        FormDialogOptions options;
        // The label "Phone" serves as the key in the values, the field named in the failure and
        // the object name of the line edit, so all three must change together.
        options.onOk = [&tries](QMap<QString, QString> values) -> QCoro::Task<> {
            ++tries;
            if (values.value(QStringLiteral("Phone")).isEmpty())
                throw KitFailure(QStringLiteral("Give a phone number."), QStringLiteral("Phone"));
            co_return;
        };
        auto asked = formDialog(host.get(), QStringLiteral("New contact"),
                                {QStringLiteral("Name"), QStringLiteral("Phone")}, options);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("formDialog"))));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("Name"));
        auto* phone = dialog->findChild<QLineEdit*>(QStringLiteral("Phone"));
        QTest::keyClicks(name, QStringLiteral("Okello"));
        buttonNamed(dialog, QStringLiteral("dialogOk"))->click();
        QTRY_COMPARE(tries, 1);
        QLabel* note = nullptr;
        QTRY_VERIFY((note = dialog->findChild<QLabel*>(QStringLiteral("dialogFieldError"))) &&
                    note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Give a phone number."));
        QTRY_VERIFY(phone->hasFocus());
        QVERIFY(note->mapTo(dialog, QPoint()).y() >=
                phone->mapTo(dialog, QPoint(0, phone->height())).y());
        QTRY_VERIFY(!dialog->findChild<QLabel*>(QStringLiteral("dialogError"))->isVisible());
        QTRY_COMPARE(name->text(), QStringLiteral("Okello"));
        // The refusal left the dialog open, so filling in the phone and pressing OK again runs
        // onOk a second time, and now the dialog closes.
        QTest::keyClicks(phone, QStringLiteral("0700"));
        buttonNamed(dialog, QStringLiteral("dialogOk"))->click();
        QTRY_VERIFY(!visibleDialog(QStringLiteral("formDialog")));
        QCOMPARE(tries, 2);
    }

    // Enter in a search field searches; Enter in any other one-line field presses OK.
    void enterInASearchFieldSearches() {
        Action save = [this]() -> QCoro::Task<> {
            ++saves;
            co_return;
        };
        QDialog* dialog = open(save);
        QWidget* code = field(dialog, "code");
        code->setFocus();
        QTest::keyClicks(code, QStringLiteral("AB"));
        // Return and the keypad's Enter are different keys in Qt. Each must search exactly once,
        // which makes two.
        QTest::keyClick(code, Qt::Key_Return);
        QTest::keyClick(code, Qt::Key_Enter);
        QCOMPARE(form.searches, 2);
        // A save that should not happen cannot be polled for, so the event loop gets a moment to
        // run a wrongly started one before the count is read.
        QTest::qWait(50);
        QCOMPARE(saves, 0);
        QVERIFY(visibleDialog(QStringLiteral("kitDialog")));
        QTest::keyClick(field(dialog, "name"), Qt::Key_Return);
        QTRY_COMPARE(saves, 1);
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
    }

    // A destructive question with nothing to type starts on Cancel: Enter keeps things.
    void aDestructiveDialogStartsOnCancel() {
        Action act = [this]() -> QCoro::Task<> {
            ++saves;
            co_return;
        };
        // Started directly and not through open(), because the content here is a single label with
        // nothing to type in.
        running.emplace(host->dialog(
            QStringLiteral("Bulk Confirm as Dispensed"),
            [](std::function<void()>) -> QWidget* { return WebKit::lbl(QStringLiteral("All?")); },
            QStringLiteral("Confirm All Dispensed"), std::move(act), {.destructive = true}));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("kitDialog"))));
        auto* cancel = buttonNamed(dialog, QStringLiteral("dialogCancel"));
        auto* ok = buttonNamed(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY(cancel->hasFocus());
        // Focus and default are checked separately: Qt uses the default button when Enter is
        // pressed in a dialog and no other push button has the focus.
        QVERIFY(cancel->isDefault());
        QVERIFY(!ok->isDefault());
        QTest::keyClick(cancel, Qt::Key_Return);
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QCOMPARE(saves, 0);
    }

    // The system question before a destructive step starts on the safe answer.
    void destructiveQuestionsStartOnTheSafeAnswer() {
        QString defaultText, focusText;
        // confirmDiscard returns only when the box has been answered, so the timer must be set
        // beforehand; it fires inside the box's own event loop. If no box is up by then, both
        // texts stay empty and the comparisons below fail.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            auto* focused = qobject_cast<QAbstractButton*>(box->focusWidget());
            focusText = focused ? focused->text() : QString();
            QTest::keyClick(box, Qt::Key_Return);
        });
        QVERIFY(!confirmDiscard(host.get()));
        QCOMPARE(defaultText, QStringLiteral("Keep editing"));
        QCOMPARE(focusText, QStringLiteral("Keep editing"));
    }

    // Enter in the time picker confirms the time typed.
    void enterConfirmsTheTimePicker() {
        auto out = std::make_shared<std::optional<std::optional<QTime>>>();
        auto task = pickTime(host.get(), out);
        QDialog* picker = nullptr;
        QTRY_VERIFY((picker = visibleDialog(QStringLiteral("timePicker"))));
        auto* edit = picker->findChild<QTimeEdit*>(QStringLiteral("timeEdit"));
        QTRY_VERIFY(edit->hasFocus());
        // The picker opened at 9:00, so getting 14:30 back shows that the answer was read from the
        // edit and is not the starting value.
        edit->setTime(QTime(14, 30));
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY(out->has_value());
        // The first star goes through the shared pointer and the second through the outer
        // optional, leaving the picker's answer to compare.
        QCOMPARE(**out, std::optional<QTime>(QTime(14, 30)));
    }

    // A time typed whole is taken, whichever section the cursor was in.
    void typedTimesAreTaken_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QTime>("taken");
        QTest::newRow("with a colon") << QStringLiteral("16:00") << QTime(16, 0);
        QTest::newRow("four digits") << QStringLiteral("1600") << QTime(16, 0);
        QTest::newRow("three digits") << QStringLiteral("930") << QTime(9, 30);
        QTest::newRow("the hour") << QStringLiteral("7") << QTime(7, 0);
        // Three digits read as one for the hour and two for the minutes, so 256 is 2:56. The
        // fourth digit would make 25:61, which is no time, so 2:56 stays.
        QTest::newRow("no time keeps the last") << QStringLiteral("2561") << QTime(2, 56);
    }
    void typedTimesAreTaken() {
        QFETCH(QString, typed);
        QFETCH(QTime, taken);
        auto out = std::make_shared<std::optional<std::optional<QTime>>>();
        auto task = pickTime(host.get(), out);
        QDialog* picker = nullptr;
        QTRY_VERIFY((picker = visibleDialog(QStringLiteral("timePicker"))));
        auto* edit = picker->findChild<QTimeEdit*>(QStringLiteral("timeEdit"));
        QTRY_VERIFY(edit->hasFocus());
        // No row expects 11:45, so an edit that ignored the keys fails. It also shows up a change
        // to one section only: typing 7 must give 7:00, not 7:45 or 11:07.
        edit->setTime(QTime(11, 45));
        QTest::keyClick(edit, Qt::Key_End); // the cursor in the minutes
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY(out->has_value());
        QCOMPARE(**out, std::optional<QTime>(taken));
    }

    // Tab to a control with a style sheet of its own in a row without margins: the ring is
    // drawn around it, whole; a click elsewhere takes it away.
    void everyFocusedControlShowsTheRing() {
        // Installed on the application, so it is not tied to the window made below.
        Theme::installFocusRing(*qApp);
        QWidget window;
        window.resize(400, 200);
        auto* column = new QVBoxLayout(&window);
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("edit"));
        column->addWidget(edit);
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        // With no margins the chip touches the row's edges, so a ring drawn as part of the row
        // would be cut off.
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* chip = new QPushButton(QStringLiteral("Today"));
        chip->setStyleSheet(QStringLiteral("QPushButton{background:white;color:#0F172A;border:"
                                           "1px solid #D3DEEF;border-radius:12px;}"));
        rowLayout->addWidget(chip);
        rowLayout->addStretch();
        column->addWidget(row);
        column->addStretch();
        window.show();
        window.activateWindow();
        // A widget gets the keyboard focus only in the active window, so the Tab below would do
        // nothing sooner.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(chip->hasFocus());
        QWidget* ring = nullptr;
        QTRY_VERIFY((ring = window.findChild<QWidget*>(QStringLiteral("focusRing"))) &&
                    ring->isVisible());
        // A widget's geometry is in its parent's coordinates, so the chip is mapped to the ring's
        // parent before the two are compared.
        const QRect chipRect(chip->mapTo(ring->parentWidget(), QPoint(0, 0)), chip->size());
        QVERIFY(ring->geometry().contains(chipRect));
        // Containing the chip without being equal to it means that the ring reaches beyond the
        // chip.
        QVERIFY(ring->geometry() != chipRect);
        // Drawn in the theme's colour on all four sides, above the row that holds the chip.
        const QImage shot = window.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QRect r = ring->geometry();
        // The grab is in device pixels and the geometry in logical ones, so a 10 by 3 strip is 20
        // by 6 at a ratio of 2. The ring's geometry is used as window coordinates, which holds
        // while the ring is a direct child of the window.
        const auto strip = [&](QRect area) {
            return shot.copy(QRect(area.topLeft() * ratio, area.size() * ratio));
        };
        const int mid = r.center().x();
        const int midY = r.center().y();
        QVERIFY(pixelsNear(strip(QRect(mid - 5, r.top(), 10, 3)), Theme::primary) > 0);
        // QRect::bottom() is the last row inside the rectangle. With a top of 10 and a height of
        // 30 it is 39, so starting at 37 covers the last three rows. The right side works the same
        // way.
        QVERIFY(pixelsNear(strip(QRect(mid - 5, r.bottom() - 2, 10, 3)), Theme::primary) > 0);
        QVERIFY(pixelsNear(strip(QRect(r.left(), midY - 3, 3, 6)), Theme::primary) > 0);
        QVERIFY(pixelsNear(strip(QRect(r.right() - 2, midY - 3, 3, 6)), Theme::primary) > 0);
        // The ring follows Tab back to the line edit.
        QTest::keyClick(chip, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(edit->hasFocus());
        QTRY_VERIFY(ring->isVisible() &&
                    ring->geometry().contains(
                        QRect(edit->mapTo(ring->parentWidget(), QPoint()), edit->size())));
        // A click needs no ring.
        QTest::mouseClick(chip, Qt::LeftButton);
        QTRY_VERIFY(chip->hasFocus());
        // The chip has the focus just as it did after Tab, so only the way the focus arrived can
        // have hidden the ring.
        QTRY_VERIFY(!ring->isVisible());
    }
};

QTEST_MAIN(KitKeysTest)
#include "test_kit_keys.moc"
