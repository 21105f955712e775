// The approvals inbox with 5,000 requests loaded: each keystroke in its search field filters
// them again and redraws the count and the cards, measured from the keystroke until the page
// has been laid out; and the filter alone.
#include "api/desktop_api.h"
#include "screens/operations/approvals_filter.h"
#include "screens/operations/approvals_screen.h"

#include "figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QtTest>

#include <cstdio>

namespace {
// Handling one event can post others, as a layout does for painting, so the queue is worked
// through three times.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    static const char* names[] = {"Amos Okello", "Ruth Nakato", "Grace Auma", "Joy Namata",
                                  "Peter Ssali", "Sara Apio",   "John Kato",  "Mary Akello"};
    static const char* types[] = {"VISIT", "REFUND", "EXPENDITURE", "ADMISSION"};
    JsonList requests;
    // Requests cycle through the lists by index: each of the eight names stands in 625 of the
    // 5,000, and every third request has the refund note. The day stays within 1 to 9 so that the
    // date keeps its two digits.
    for (int i = 0; i < 5000; ++i)
        requests << Json{
            {"id", QStringLiteral("a%1").arg(i).toStdString()},
            {"entity_type", types[i % 4]},
            {"entity_id", QStringLiteral("INV-%1").arg(10000 + i).toStdString()},
            {"status", "PENDING"},
            {"requested_by_email", QStringLiteral("staff%1@clinic.test").arg(i % 40).toStdString()},
            {"requested_by_name", names[i % 8]},
            {"notes", i % 3 ? "Fee waiver for the family" : "Transport refund"},
            {"title", "Waivers: To approved"},
            {"created_at", QStringLiteral("2026-03-0%1T08:00:00Z").arg(1 + i % 9).toStdString()}};

    Figures filter;
    // The growing prefixes imitate someone typing a name; the last two search for other kinds of
    // text.
    for (const char* text : {"o", "ok", "oke", "okel", "okell", "okello", "inv-12", "refund"}) {
        QElapsedTimer t;
        t.start();
        const JsonList kept = approvals::filtered(requests, {{}, {}, QString::fromLatin1(text)});
        filter.ms.push_back(t.nsecsElapsed() / 1e6);
        // A filter can only keep or drop requests, so a longer result ends the run with an error.
        if (kept.size() > requests.size())
            return 1;
    }

    // Nothing answers on this port: the page's own loads fail at once and leave it as filled.
    DesktopApi api(1, QStringLiteral("desk"));
    ApprovalsScreen screen(api);
    screen.resize(1280, 800);
    screen.show();
    // Waits up to 10 seconds (1,000 turns of 10 ms) for the page's own load to end before the
    // requests are put in.
    for (int i = 0; i < 1000 && screen.loading; ++i)
        QTest::qWait(10);
    screen.requests = requests;
    // Draws the new requests ahead of the measurements, so the first keystroke does not pay for
    // it.
    screen.rebuild();
    settle();
    auto* search = screen.findChild<QLineEdit*>(QStringLiteral("approvalSearch"));
    search->setFocus();
    Figures keys;
    for (int round = 0; round < 3; ++round) {
        // Each letter is timed separately, as the field grows from "o" to "okello".
        for (const char* text : {"o", "k", "e", "l", "l", "o"}) {
            QElapsedTimer t;
            t.start();
            QTest::keyClicks(search, QString::fromLatin1(text));
            settle();
            keys.ms.push_back(t.nsecsElapsed() / 1e6);
        }
        // Six backspaces empty the field again, so each round starts from the full list and
        // deletions, which bring cards back, are measured too. Three rounds of 12 keys give 36
        // figures.
        for (int i = 0; i < 6; ++i) {
            QElapsedTimer t;
            t.start();
            QTest::keyClick(search, Qt::Key_Backspace);
            settle();
            keys.ms.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    std::printf("approvals: 5,000 loaded; filter alone median %.2f ms, worst %.2f ms\n",
                filter.median(), filter.worst());
    std::printf("approvals: a keystroke refilters and redraws in median %.1f ms, worst %.1f ms "
                "(%zu keystrokes)\n",
                keys.median(), keys.worst(), keys.ms.size());
    return 0;
}
