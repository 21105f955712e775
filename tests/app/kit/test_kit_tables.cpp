// The kit's tables put every cell under its heading: the header and the rows are laid out on
// the same columns whatever the cells hold (long names that wrap, badges, amounts, buttons),
// at any width; the painted tables' rows use the edges of their header strip; the accounts
// panel's three sections line up; a painted table's headings wrap rather than lose their end.
// The checks are the gallery's.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/list_view.h"
#include "kit/web_kit.h"
#include "kit_ui.h"
#include "screens/finance/finance_accounts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

// Lays tables out at several widths and asks tableEdgeFaults and cutTexts for a list of what is
// wrong; an empty list passes, and otherwise the list itself is the failure message. Both kinds of
// table are covered, those built of widgets by WebKit::table and those painted by ListView. Two of
// the tests turn this round and feed the checks layouts that are wrong on purpose, to show that
// they do report. Every test shows its widgets and lets the event loop run before measuring, since
// sizes are not final until the layouts have been applied.
class TestKitTables : public QObject {
    Q_OBJECT

    static Json data(const Json& list) { return {{"data", list}}; }
    // Talks to the stub's port with both tokens already set, so no sign-in is needed. The views
    // take the api by reference, so the caller must declare it before them, and the stub before
    // the api, to have them destroyed in the reverse order.
    std::unique_ptr<DesktopApi> apiOf(HttpStub& stub) {
        auto a = std::make_unique<DesktopApi>(stub.port(), QStringLiteral("desk-token"));
        a->accessToken = QStringLiteral("user-token");
        return a;
    }
    // The group accounts' table as its section makes it: the shape that showed the fault.
    static QWidget* accountsTable() {
        // The cells differ as much as possible in width: a name that must wrap beside "Lake", an
        // empty owner beside a long one, a negative balance and a seven-digit limit.
        const QList<QStringList> accounts = {
            {"Okello family of Kireka and Namugongo, with the grandparents", "FAMILY",
             "Grace Okello", "UGX 200,000", "UGX 0", "12"},
            {"Lake", "STAFF", "", "UGX -1,500", "UGX 1,000,000", "3"},
            {"Mugisha", "CORPORATE", "Human Resources of the Lake Victoria Hotel", "UGX 5",
             "UGX 50,000", "140"}};
        QList<CellRow> rows;
        for (const QStringList& a : accounts)
            rows << CellRow{WebKit::cell(a[0], {.bold = true}),
                            WebKit::cell(a[1]),
                            WebKit::cell(a[2]),
                            WebKit::cell(a[3], {.align = Qt::AlignRight, .bold = true}),
                            WebKit::cell(a[4], {.align = Qt::AlignRight}),
                            WebKit::cell(a[5], {.align = Qt::AlignCenter}),
                            WebKit::statusBadge(Json("ACTIVE"))};
        // A row unlike the others: a null cell under "Type" and a button where the balance stands.
        // Neither may shift the cells that follow.
        rows << CellRow{WebKit::cell("Short"),
                        nullptr,
                        WebKit::cell("x"),
                        WebKit::btn("Open the account", [] {}),
                        WebKit::cell("UGX 1"),
                        WebKit::cell("1"),
                        WebKit::statusBadge(Json("SUSPENDED"))};
        // One weight for each of the seven headings. They add up to 14, so the account name is
        // weighted at 3 of 14 and the members at 1 of 14.
        return WebKit::table(
            {"Account Name", "Type", "Owner", "Balance", "Credit Limit", "Members", "Status"}, rows,
            {3, 2, 2, 2, 2, 1, 2});
    }

private Q_SLOTS:
    void everyCellStandsUnderItsHeadingAtEveryWidth() {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        QWidget* table = accountsTable();
        column->addWidget(table);
        column->addStretch();
        host.show();
        for (const int width : {1280, 960, 720}) {
            host.resize(width, 700);
            // A resize only asks for a new layout; running the event loop lets it take effect
            // before positions are read.
            QTest::qWait(20);
            const QStringList faults = tableEdgeFaults(&host, true);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
            // A long name wraps inside its column and is shown whole.
            auto* row = table->findChild<QFrame*>(QStringLiteral("tableRow0"));
            // Item 0 is the name cell. heightForWidth gives the height the wrapped text needs at
            // the label's present width, so a smaller height would hide the last lines, and the
            // row must be at least as tall as the label.
            auto* name = qobject_cast<QLabel*>(row->layout()->itemAt(0)->widget());
            QVERIFY(name->height() >= name->heightForWidth(name->width()));
            QVERIFY(row->height() >= name->height());
            // The figure under "Balance" is the balance.
            auto* head = table->findChild<QWidget*>(QStringLiteral("kitTableHead"));
            auto* heading = qobject_cast<QLabel*>(head->layout()->itemAt(3)->widget());
            QCOMPARE(heading->text(), QStringLiteral("Balance"));
            // Heading and cells have different parents, so both are mapped to the table before
            // they are compared. The middle of the heading is the probe: a heading 100 px wide
            // that starts at 500 gives 550, which a cell from 480 to 600 covers.
            const int under = heading->mapTo(table, QPoint(heading->width() / 2, 0)).x();
            bool found = false;
            for (QLabel* l : row->findChildren<QLabel*>()) {
                const int from = l->mapTo(table, QPoint(0, 0)).x();
                // Only a label that covers the probe sets the result, so a gap under the heading
                // leaves it false, and so does a neighbour's text.
                if (from <= under && under < from + l->width())
                    found = l->text() == QStringLiteral("UGX 200,000");
            }
            QVERIFY2(found, qPrintable(QStringLiteral("at %1 px").arg(width)));
        }
    }

    // A check that never reports would pass everything above, so here it gets a table that must
    // fail.
    void theCheckSeesRowsLaidOutApartFromTheirHeader() {
        // Header and row sized each from its own cells, as tables were: the check names it.
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* table = new QFrame;
        // The object names and the "kit" property copy those of a real kit table, so that the
        // check takes this frame for one.
        table->setObjectName(QStringLiteral("oldTable"));
        table->setProperty("kit", QStringLiteral("table"));
        auto* lines = new QVBoxLayout(table);
        auto* head = new QFrame;
        head->setObjectName(QStringLiteral("kitTableHead"));
        auto* headRow = new QHBoxLayout(head);
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("tableRow0"));
        // Header and row each have a layout of their own and share no column widths. The stretch
        // of 1 is equal, but a label that does not wrap keeps its full text width, so the long
        // name pushes "UGX 5" to the right while "Balance" stays at a third.
        auto* cells = new QHBoxLayout(row);
        for (const char* h : {"Name", "Balance", "Members"})
            headRow->addWidget(new QLabel(QString::fromLatin1(h)), 1);
        for (const char* c :
             {"A name long enough to want most of the row for itself", "UGX 5", "3"})
            cells->addWidget(new QLabel(QString::fromLatin1(c)), 1);
        lines->addWidget(head);
        lines->addWidget(row);
        column->addWidget(table);
        host.resize(900, 300);
        host.show();
        QTest::qWait(20);
        const QStringList faults = tableEdgeFaults(&host);
        const QString said = faults.join(QLatin1Char('\n'));
        // Columns count from 0, so "Balance" is column 1. Only the start of the message is
        // compared, as the pixel positions after it depend on the font.
        QVERIFY2(said.contains(QStringLiteral("oldTable row 0 column 1 (Balance): heading ")),
                 qPrintable(said));
    }

    void theAccountsSectionsLineUp() {
        HttpStub stub;
        stub.on("GET", "/api/group-accounts",
                StubReply::json(data({{{"id", "A"},
                                       {"name", "Okello family of Kireka and Namugongo"},
                                       {"type", "FAMILY"},
                                       {"ownerName", "Grace"},
                                       {"balance", 200000},
                                       {"creditLimit", 0},
                                       {"memberCount", 4},
                                       {"status", "ACTIVE"}}})));
        // The second wallet comes without a patient, so a row with those details missing has to
        // line up as well.
        stub.on("GET", "/api/wallet-accounts",
                StubReply::json(data({{{"patientId", "1"},
                                       {"patient",
                                        {{"firstName", "Ann"},
                                         {"lastName", "Apio Nakato Kisakye"},
                                         {"patientCode", "pt-9"},
                                         {"phone", "0772111"}}},
                                       {"balance", 5000}},
                                      {{"patientId", "3"}, {"balance", -2000}}})));
        stub.on("GET", "/api/anc-accounts",
                StubReply::json(data({{{"id", "G1"},
                                       {"ownerName", "Esther Nambi of Mukono"},
                                       {"balance", 200000},
                                       {"dueDate", "2030-01-01"},
                                       {"status", "ACTIVE"}}})));
        // Any other request a section makes gets an empty list instead of an error.
        stub.fallback([](const StubRequest&) { return StubReply::json(data(Json::array())); });
        auto api = apiOf(stub);
        GroupAccountsView group(*api, true);
        WalletAccountsView wallet(*api, true, QStringLiteral("CASHIER"), std::nullopt);
        AncAccountsView anc(*api, true);
        // Pairs each view with the object name of its table, so one loop can serve the three
        // sections.
        struct Section {
            QWidget* view;
            const char* table;
        };
        for (const Section& s : {Section{&group, "gaTable"}, Section{&wallet, "walletList"},
                                 Section{&anc, "ancTable"}}) {
            s.view->show();
            // The table appears only after the stubbed reply has been handled, so measuring must
            // wait for it.
            QTRY_VERIFY(s.view->findChild<QWidget*>(QString::fromLatin1(s.table)));
            for (const int width : {1280, 900}) {
                s.view->resize(width, 800);
                QTest::qWait(20);
                const QStringList faults = tableEdgeFaults(s.view, true);
                QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
            }
        }
    }

    // The partner providers' columns: at 1280 four headings were cut ("Network stat").
    void paintedHeadingsWrapRatherThanCut() {
        const QStringList headers = {"Provider",         "Type",
                                     "Primary location", "Network status",
                                     "Eligibility",      "Required credentials",
                                     "Licence expiry",   "Outstanding actions"};
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* list = new ListView(
            TableColumns{headers, {3, 2, 3, 2, 3, 2, 2, 3}},
            [](const Json& r) {
                // The builder must return one cell for each of the eight headings. All repeat the
                // name, because the headings are what is tested here.
                QList<TableCell> cells;
                for (int i = 0; i < 8; ++i)
                    cells << TableCell{js(r, "name")};
                return cells;
            },
            QString());
        list->setObjectName(QStringLiteral("providerList"));
        // The list takes its height from its rows; the last check in the loop relies on this.
        list->setGrowsWithRows(true);
        list->setRecords({Json{{"name", "Kira Lab"}}, Json{{"name", "Mengo Pharmacy"}}});
        column->addWidget(list);
        host.show();
        auto* head = list->findChild<QWidget*>(QStringLiteral("listViewHead"));
        QVERIFY(head);
        int wide = 0;
        // The widest comes first because it sets the strip height that the two narrower widths are
        // compared with.
        for (const int width : {1600, 980, 860}) {
            host.resize(width, 400);
            QTest::qWait(20);
            const QStringList cut = cutTexts(&host);
            QVERIFY2(cut.isEmpty(), qPrintable(QString::number(width) + QStringLiteral(": ") +
                                               cut.join(QStringLiteral(" | "))));
            const QStringList faults = tableEdgeFaults(&host, true);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
            // The rows start under the strip, whatever its height.
            QCOMPARE(list->viewport()->geometry().top(), head->geometry().bottom() + 1);
            if (width == 1600)
                wide = head->height();
            else
                QVERIFY2(head->height() > wide, "a narrow table's strip takes a second line");
            // The list's height has to follow when the strip grows by a line, or the last row
            // would lose that much room.
            QCOMPARE(list->height(), list->sizeHint().height());
        }
    }

    // A light column keeps its heading's longest word ("Payment" in the lab orders).
    void aLightColumnKeepsItsHeadingsWord() {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        // The weights add up to 15, so by weight alone "Payment" would get about 40 of the 600 px;
        // its column has to be held wider than that.
        auto* list = new ListView(
            TableColumns{{"Patient", "Test", "Payment", "Status"}, {6, 6, 1, 2}},
            [](const Json& r) {
                return QList<TableCell>{
                    {js(r, "name")}, {QStringLiteral("CBC")}, {QStringLiteral("Paid")}, {"Done"}};
            },
            QString());
        list->setRecords({Json{{"name", "Grace Achieng"}}});
        column->addWidget(list);
        host.resize(600, 300);
        host.show();
        QTest::qWait(20);
        QCOMPARE(cutTexts(&host), QStringList());
        QCOMPARE(tableEdgeFaults(&host, true), QStringList());
        const QList<QRect> cells = list->paintedCells(0);
        QCOMPARE(cells.size(), 4);
        // The width given to "Payment" must come out of the other columns and not push "Status"
        // past the right edge.
        QVERIFY(cells.last().right() <= list->viewport()->geometry().right());
    }

    // What the check calls cut, and what it leaves.
    void theCutCheckSeesShortenedTexts() {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        // A width of 0 leaves the widget at its natural size. The left alignment keeps the column
        // layout from stretching it, which would hide the difference between the cases.
        auto add = [column](QWidget* w, int width, const char* name) {
            w->setObjectName(QLatin1String(name));
            if (width > 0)
                w->setFixedWidth(width);
            column->addWidget(w, 0, Qt::AlignLeft);
            return w;
        };
        add(new QLabel(QStringLiteral("Required credentials")), 40, "narrowLabel");
        add(new QLabel(QStringLiteral("Fits")), 0, "wideLabel");
        auto* wrapped = new QLabel(QStringLiteral("Outstanding"));
        // Word wrap breaks between words only, so a single word in 30 px is still cut and has to
        // be reported.
        wrapped->setWordWrap(true);
        add(wrapped, 30, "longWord");
        auto* sentence = new QLabel(QStringLiteral("Two short lines of words"));
        sentence->setWordWrap(true);
        // Wide enough for the sentence to wrap between its words, so nothing is lost and nothing
        // is reported.
        add(sentence, 120, "wraps");
        auto* hint = new QLineEdit;
        hint->setPlaceholderText(QStringLiteral("Name, phone, code, or National ID..."));
        add(hint, 90, "shortField");
        auto* typed = new QLineEdit(QStringLiteral("typed"));
        // The same long hint in the same width, but typed text hides a placeholder, so there is
        // nothing to report.
        typed->setPlaceholderText(hint->placeholderText());
        add(typed, 90, "typedField");
        // This label has all the room it wants, yet its text was shortened beforehand and the full
        // address is only in the tooltip; that counts as cut too.
        auto* elided = new QLabel(QStringLiteral("agnes.nakato@demo…"));
        elided->setToolTip(QStringLiteral("agnes.nakato@demo.clinic"));
        add(elided, 0, "elided");
        host.show();
        QTest::qWait(20);
        // The exact list also proves the silence about wideLabel, wraps and typedField. Labels
        // come before hints, so "elided" precedes "shortField" although it was added later.
        QCOMPARE(cutTexts(&host),
                 QStringList({QStringLiteral("label \"Required credentials\" (narrowLabel)"),
                              QStringLiteral("label \"Outstanding\" (longWord)"),
                              QStringLiteral("label \"agnes.nakato@demo…\" (elided)"),
                              QStringLiteral("hint \"Name, phone, code, or National ID...\" "
                                             "(shortField)")}));
    }
};

QTEST_MAIN(TestKitTables)
#include "test_kit_tables.moc"
