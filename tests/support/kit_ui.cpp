/*
 * Sets up a host widget and test versions of the kit's shared services, and helps tests find,
 * click and inspect widgets. The sandbox swaps process-wide instances in its constructor and
 * resets them in its destructor, so two should not be alive at once. The checks for table edges,
 * raw codes and cut texts walk the children of a root and return one readable line a finding; an
 * empty list means nothing was found. They read live geometry and visibility, so the widgets must
 * be shown and laid out first.
 */
#include "kit_ui.h"

#include "kit/list_view.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QtTest>

#include <cstdlib>

KitHost::KitHost(int port, QWidget* parent)
    : QWidget(parent), api(std::make_unique<DesktopApi>(port, QStringLiteral("desk-token"))) {
    api->accessToken = QStringLiteral("user-token");
    resize(900, 700);
}

KitSandbox::KitSandbox(int toastMs) {
    Downloads::setInstance(std::make_unique<FixedDownloads>(_downloads.path(), _temp.path()));
    // The raw pointer is taken before the recorder moves into Opener; it must not be used once
    // that instance is replaced.
    auto recorder = std::make_unique<RecordingOpener>();
    opener = recorder.get();
    Opener::setInstance(std::move(recorder));
    Toaster::setDuration(toastMs);
    Toaster::recent().clear();
    Pickers::clearAnswers();
}

KitSandbox::~KitSandbox() {
    Downloads::setInstance(nullptr);
    Opener::setInstance(nullptr);
    Toaster::setDuration(4000);
    Pickers::clearAnswers();
    // The constructor does not set this; it is cleared so that an organization chosen in one test
    // does not carry into the next.
    NetScope::organizationId.reset();
}

QDialog* visibleDialog(const QString& objectName) {
    // Looks through the application's top-level widgets, so no parent is needed. A closed dialog
    // not yet deleted is passed over, and null means none is on show.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->objectName() == objectName)
            return dialog;
    }
    return nullptr;
}

QString toastShown(QWidget* anyWidgetInWindow) {
    // Searches from the top of the window, so any widget in it will do. A hidden toast label gives
    // an empty string, the same as none.
    auto* label = anyWidgetInWindow->window()->findChild<QLabel*>(QStringLiteral("kitToast"));
    return label && label->isVisible() ? label->text() : QString();
}

QPushButton* buttonNamed(QWidget* root, const QString& objectName) {
    return root ? root->findChild<QPushButton*>(objectName) : nullptr;
}

QPushButton* buttonText(QWidget* root, const QString& text) {
    if (!root)
        return nullptr;
    // Matches the text as set or as drawn, so a button set to "&Save" is found by "&Save" and by
    // "Save". Hidden buttons match too.
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text || drawnText(b) == text)
            return b;
    return nullptr;
}

QStringList labelTexts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (!l->text().isEmpty())
            out.append(l->text());
    return out;
}

namespace {
// The shown widgets of a table line's layout, one a column.
QList<QWidget*> lineCells(QWidget* line) {
    QList<QWidget*> out;
    if (!line || !line->layout())
        return out;
    // An item that is not a widget, such as a spacer, adds a null, so the index stays the column
    // number; callers test for null.
    for (int i = 0; i < line->layout()->count(); ++i)
        out << line->layout()->itemAt(i)->widget();
    return out;
}
} // namespace

QStringList tableEdgeFaults(QWidget* root, bool allRows) {
    QStringList faults;
    // The kit's tables (table(), webTable()): the header line, then rows named by index.
    for (QWidget* head : root->findChildren<QWidget*>()) {
        const bool kit = head->objectName() == QLatin1String("kitTableHead");
        if (!(kit || head->objectName() == QLatin1String("webTableHead")) || !head->isVisible())
            continue;
        QWidget* table = head->parentWidget();
        const QList<QWidget*> heads = lineCells(head);
        QString name;
        for (QWidget* w = table; w && name.isEmpty() && w != root; w = w->parentWidget())
            name = w->objectName();
        if (name.isEmpty())
            name = QStringLiteral("a table");
        // Rows are looked up by number until one is missing. Without allRows only row 0 is
        // measured.
        for (int r = 0;; ++r) {
            auto* row = table->findChild<QWidget*>(
                (kit ? QStringLiteral("tableRow%1") : QStringLiteral("webTableRow%1")).arg(r),
                Qt::FindDirectChildrenOnly);
            if (!row || (r > 0 && !allRows))
                break;
            const QList<QWidget*> cells = lineCells(row);
            for (int c = 0; c < cells.size() && c < heads.size(); ++c) {
                QWidget* cell = cells[c];
                if (!cell || !heads[c] || cell->isHidden())
                    continue;
                // Heading and cell have different parents, so both are mapped to the table. A
                // column ends where the next heading starts, the last one at the table's right
                // edge.
                const int left = heads[c]->mapTo(table, QPoint(0, 0)).x();
                const int next = c + 1 < heads.size() && heads[c + 1]
                                     ? heads[c + 1]->mapTo(table, QPoint(0, 0)).x()
                                     : table->width();
                const int from = cell->mapTo(table, QPoint(0, 0)).x();
                const int to = from + cell->width();
                // One pixel of slack: with headings at 100 and 200, a cell from 101 to 201 passes,
                // while one starting at 102 or ending at 202 is reported. A cell that ends early
                // passes.
                if (std::abs(from - left) > 1 || to > next + 1) {
                    const auto* heading = qobject_cast<QLabel*>(heads[c]);
                    faults << QStringLiteral("%1 row %2 column %3 (%4): heading %5-%6, cell %7-%8")
                                  .arg(name)
                                  .arg(r)
                                  .arg(c)
                                  .arg(heading ? heading->text() : QString())
                                  .arg(left)
                                  .arg(next)
                                  .arg(from)
                                  .arg(to);
                }
            }
        }
    }
    // Painted tables: the header strip's texts over the cells the rows paint.
    for (ListView* list : root->findChildren<ListView*>()) {
        auto* head =
            list->findChild<QWidget*>(QStringLiteral("listViewHead"), Qt::FindDirectChildrenOnly);
        if (!head || !list->isVisible())
            continue;
        const QList<QLabel*> heads = head->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        const int rows = allRows ? list->recordModel()->rowCount() : 1;
        for (int r = 0; r < rows; ++r) {
            const QList<QRect> cells = list->paintedCells(r);
            for (int c = 0; c < cells.size() && c < heads.size(); ++c) {
                const QRect heading(heads[c]->mapTo(list, QPoint(0, 0)), heads[c]->size());
                // Here both edges must agree within a pixel, so a painted cell narrower than its
                // heading is reported too.
                if (std::abs(cells[c].left() - heading.left()) > 1 ||
                    std::abs(cells[c].right() - heading.right()) > 1)
                    faults << QStringLiteral("%1 row %2 column %3 (%4): heading %5-%6, cell %7-%8")
                                  .arg(list->objectName())
                                  .arg(r)
                                  .arg(c)
                                  .arg(heads[c]->text())
                                  .arg(heading.left())
                                  .arg(heading.right())
                                  .arg(cells[c].left())
                                  .arg(cells[c].right());
            }
        }
    }
    return faults;
}

void clickOn(QWidget* widget) {
    // A button scrolled out of its viewport would not get a click sent to the window.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->click();
    else
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    // Carries out pending deleteLater() calls now, so the next lookup does not find a widget on
    // its way out. The clicked widget itself may be gone after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives a task without a result the value true, for callers that need one. An exception in the
// task passes on to whoever awaits this.
QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await task;
    co_return true;
}

QString drawnText(const QAbstractButton* button) {
    const QString text = button ? button->text() : QString();
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A single '&' is dropped and a doubled one leaves one: "&Save" gives "Save", "A && B"
        // gives "A & B". An '&' at the very end is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

bool drawsIcon(const QIcon& icon) {
    if (icon.isNull())
        return false;
    // An icon can be non-null and still paint nothing, so it is rendered and searched for one
    // pixel more than half opaque. An empty image gives false.
    const QImage image = icon.pixmap(18, 18).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                return true;
    return false;
}

QString codeInText(const QString& text) {
    static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
    static const QRegularExpression mail(QStringLiteral("\\S+@\\S+"));
    // Matched anywhere in the text: "IN_PROGRESS", "(NURSE)", "2048 bytes". Amounts match with
    // five or more digits unbroken by commas, a single decimal, or decimals that are all zeros:
    // "UGX 25000" and "UGX 1,500.5" are caught, "UGX 25,000" and "UGX 1,500.50" pass.
    static const QRegularExpression shapes(
        QStringLiteral("\\b[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\\b"
                       "|\\((?:DOCTOR|NURSE|MIDWIFE|RECEPTION|CASHIER|PHARMACIST|ACCOUNTANT|"
                       "RADIOLOGIST)\\)"
                       "|\\bUGX\\s*-?(?:\\d{5,}(?![\\d,])|[\\d,]+\\.(?:\\d|0+)(?!\\d))"
                       "|\\b\\d{4,} bytes\\b"));
    // A status, flag or kind that is the whole text (a badge, a cell) or a bracketed flag:
    // "PENDING", "WAITING NURSE", "[HIGH]".
    static const QRegularExpression whole(
        QStringLiteral("^(?:PENDING|ISSUED|BILLED|DISPENSED|REGISTERED|PAID|UNPAID|BLOOD|URINE|"
                       "STOOL|NORMAL|LOW|HIGH|CRITICAL|FAMILY|CASH|CASHIER|WAITING NURSE|"
                       "WAITING DOCTOR|IN CONSULT|IN TRIAGE|PART PAID)$"
                       "|\\[(?:HIGH|LOW|NORMAL|CRITICAL)\\]"));
    QString plain = text;
    // Tags and mail addresses go first, as either may hold capitals and underscores that would
    // match as a code.
    plain.remove(markup).remove(mail);
    const auto m = shapes.match(plain);
    if (m.hasMatch())
        return m.captured(0);
    // Plain words count only as the whole text or in square brackets, so "LOW" is caught but "LOW
    // stock" passes. Simplifying first lets "WAITING NURSE" match across a line break.
    const auto w = whole.match(plain.simplified());
    return w.hasMatch() ? w.captured(0) : QString();
}

QStringList codesShown(QWidget* root) {
    QStringList out;
    auto note = [&out](const QString& text) {
        const QString code = codeInText(text);
        if (code.isEmpty())
            return;
        // The code, and the text it stands in when that is short enough to find.
        const QString line = text.simplified();
        const QString shown =
            line.size() <= 60 || line == code
                ? line
                : code + QStringLiteral(" in \"") + line.left(50) + QStringLiteral("…\"");
        if (!out.contains(shown))
            out << shown;
    };
    constexpr int kRows = 200; // enough rows of a long list to show its kinds
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        // The first branch that fits reads the widget. A combo box gives all its items, so a code
        // in an unchosen one is found as well.
        if (auto* l = qobject_cast<QLabel*>(w))
            note(l->text());
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            note(drawnText(b));
        else if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                note(c->itemText(i));
        else if (auto* list = dynamic_cast<ListView*>(w)) {
            // Painted rows have no child labels, so their texts come from the model: the card's
            // title, subtitle and badge, and the table cells.
            RecordListModel* model = list->recordModel();
            for (int r = 0; r < model->rowCount() && r < kRows; ++r) {
                const CardRow row = model->cardRow(r);
                note(row.title);
                note(row.subtitle);
                if (row.badge)
                    note(row.badge->text);
                for (const TableCell& cell : model->cells(r))
                    note(cell.text);
            }
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            // Only top-level rows are read; the children of a tree's rows are not.
            for (int r = 0; r < model->rowCount() && r < kRows; ++r)
                for (int c = 0; c < model->columnCount(); ++c)
                    note(model->data(model->index(r, c)).toString());
        }
    }
    return out;
}

namespace {
// The object name of the widget or of the nearest named widget above it, up to root.
QString placeOf(QWidget* w, QWidget* root) {
    // Names starting with "qt_" are Qt's internal parts, such as a scroll area's viewport, and
    // would not help find the text. Reaching root gives "the page", not root's own name.
    for (; w && w != root; w = w->parentWidget())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName();
    return QStringLiteral("the page");
}

bool isHeading(const QWidget* label) {
    const QWidget* up = label->parentWidget();
    if (!up)
        return false;
    const QString name = up->objectName();
    return name == QLatin1String("kitTableHead") || name == QLatin1String("webTableHead") ||
           name == QLatin1String("listViewHead");
}

// Whether the label shows less than its text: one line wider than the label, wrapped lines
// taller than it, a word wider than it, or the text shortened with "…" and whole in its tip.
bool labelCut(const QLabel* l) {
    const QString text = l->text();
    if (text.isEmpty() || l->width() < 4 || l->height() < 4)
        return false;
    // An ellipsis alone proves nothing, as "Loading…" may be the full text. It counts when the tip
    // starts with the kept part and is longer, as "Parac…" with the tip "Paracetamol"; otherwise
    // the sizes below decide.
    if (text.endsWith(QChar(0x2026))) {
        const QString kept = text.chopped(1).trimmed();
        if (!kept.isEmpty() && l->toolTip().size() > kept.size() && l->toolTip().startsWith(kept))
            return true;
    }
    // One pixel of slack: a label 100 wide passes when it wants 101 and is cut when it wants 102.
    if (!l->wordWrap())
        return l->sizeHint().width() > l->width() + 1;
    return l->minimumSizeHint().width() > l->width() + 1 ||
           l->heightForWidth(l->width()) > l->height() + 2;
}
} // namespace

QStringList cutTexts(QWidget* root) {
    QStringList out;
    auto note = [&out](const QString& line) {
        if (!out.contains(line))
            out << line;
    };
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->isVisible() || !labelCut(l))
            continue;
        const QString text = l->text().simplified().left(60);
        // The search for a name starts above the heading strip, whose own name is shared by tables
        // of its kind. isHeading() has shown that the parent exists.
        if (isHeading(l))
            note(QStringLiteral("heading \"%1\" (%2, %3 of %4 px)")
                     .arg(text, placeOf(l->parentWidget()->parentWidget(), root))
                     .arg(l->width())
                     .arg(l->wordWrap() ? l->minimumSizeHint().width() : l->sizeHint().width()));
        else
            note(QStringLiteral("label \"%1\" (%2)").arg(text, placeOf(l, root)));
    }
    // An empty field's hint that the field shortens.
    for (QLineEdit* field : root->findChildren<QLineEdit*>()) {
        const QString hint = field->placeholderText();
        if (!field->isVisible() || hint.isEmpty() || !field->text().isEmpty())
            continue;
        // Works out the room the style leaves for text: the frame comes off, then the text
        // margins, then the padding. With contents 120 wide and no margins the room is 116, so a
        // hint 117 wide is reported.
        QStyleOptionFrame option;
        option.initFrom(field);
        option.rect = field->rect();
        option.lineWidth =
            field->hasFrame()
                ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field)
                : 0;
        const QMargins margins = field->textMargins();
        const int room =
            field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width() -
            margins.left() - margins.right() - 4; // the field's own 2 px each side
        if (field->fontMetrics().horizontalAdvance(hint) > room)
            note(QStringLiteral("hint \"%1\" (%2)").arg(hint.left(60), placeOf(field, root)));
    }
    for (QHeaderView* head : root->findChildren<QHeaderView*>()) {
        if (!head->isVisible() || !head->model())
            continue;
        // The margin lies on both sides of the text: with a margin of 4, a text 80 wide needs 88,
        // which passes in a section of 87 but is reported in one of 86.
        const int margin = 2 * head->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, head);
        for (int i = 0; i < head->count(); ++i) {
            if (head->isSectionHidden(i))
                continue;
            const QString text =
                head->model()->headerData(i, head->orientation(), Qt::DisplayRole).toString();
            const int need = head->fontMetrics().horizontalAdvance(text) + margin;
            if (!text.isEmpty() && need > head->sectionSize(i) + 1)
                note(QStringLiteral("heading \"%1\" (%2, %3 of %4 px)")
                         .arg(text, placeOf(head, root))
                         .arg(head->sectionSize(i))
                         .arg(need));
        }
    }
    return out;
}
