// The kit's list view with 10,000 patient records: from the records to the first painted
// frame, and the frames of scrolling through them. Beside it, a page of 50 rows shown both
// ways (the list view and the kit's card row widgets), which decides how a page is built.
#include "kit/list_view.h"
#include "kit/web_kit.h"
#include "theme.h"

#include "figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char* kFirst[] = {"Amina", "Brian", "Carol", "David", "Esther", "Fred", "Grace"};
const char* kLast[] = {"Nakato", "Okello", "Achieng", "Mugisha", "Wanjiru", "Kato", "Ouma"};

JsonList patients(int n) {
    JsonList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        char code[16], phone[16];
        std::snprintf(code, sizeof code, "PT-%06d", i + 1);
        std::snprintf(phone, sizeof phone, "07%08d", 10000000 + i);
        out << Json{{"firstName", kFirst[i % 7]},
                    {"lastName", kLast[(i / 7) % 7]},
                    {"patientCode", code},
                    {"sex", i % 2 ? "M" : "F"},
                    {"phone", phone},
                    {"insuranceProvider", i % 3 ? "" : "Kestrel"}};
    }
    return out;
}

CardRow patientRow(const Json& p) {
    CardRow row;
    row.avatar = (js(p, "firstName").left(1) + js(p, "lastName").left(1)).toUpper();
    row.title = js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName");
    const QString insurer = js(p, "insuranceProvider");
    row.badge = insurer.isEmpty()
                    ? CardRowBadge{QStringLiteral("No Insurance"),
                                   {Theme::grey.background, Theme::grey.text, true}}
                    : CardRowBadge{insurer, {Theme::green.background, Theme::green.text, false}};
    row.subtitle = js(p, "patientCode") + QStringLiteral(" · ") + js(p, "sex") +
                   QStringLiteral(" · ") + js(p, "phone");
    row.titleName = QStringLiteral("patientName");
    return row;
}

double firstFrame(ListView& view, const JsonList& records, const QElapsedTimer& since) {
    view.resize(900, 800);
    view.setRecords(records);
    view.show();
    view.repaint();
    QCoreApplication::processEvents();
    return since.nsecsElapsed() / 1e6;
}

// From the records to the first frame of a list view in a window.
double showListView(const JsonList& records) {
    QElapsedTimer t;
    t.start();
    ListView view(patientRow, QStringLiteral("No patients found."));
    return firstFrame(view, records, t);
}

QList<TableCell> patientCells(const Json& p) {
    return {{.text = js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName"), .bold = true},
            {.text = js(p, "patientCode")},
            {.text = js(p, "phone")},
            {.text = js(p, "insuranceProvider").isEmpty() ? QStringLiteral("No Insurance")
                                                          : js(p, "insuranceProvider"),
             .badge = BadgeOptions{}}};
}

double showTableView(const JsonList& records) {
    QElapsedTimer t;
    t.start();
    ListView view({{QStringLiteral("Patient"), QStringLiteral("Code"), QStringLiteral("Phone"),
                    QStringLiteral("Insurance")},
                   {2, 1, 1, 1}},
                  patientCells, QStringLiteral("No patients found."));
    return firstFrame(view, records, t);
}

// The same page as the kit's widgets: one card row each, in a scrolling column.
double showWidgetRows(const JsonList& records) {
    QElapsedTimer t;
    t.start();
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(900, 800);
    QList<QWidget*> rows;
    for (int i = 0; i < records.size(); ++i)
        rows << webCardRow(patientRow(records[i]), QStringLiteral("row%1").arg(i), [] {});
    area.setWidget(webRows(rows));
    area.show();
    area.repaint();
    QCoreApplication::processEvents();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(app);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const JsonList many = patients(count);
    const JsonList page = patients(50);

    Figures shown, table, pageView, pageWidgets;
    for (int i = 0; i < 10; ++i) {
        shown.ms.push_back(showListView(many));
        table.ms.push_back(showTableView(many));
        pageView.ms.push_back(showListView(page));
        pageWidgets.ms.push_back(showWidgetRows(page));
    }
    std::printf("list view, %d rows to the first frame: median %.1f ms, worst %.1f ms\n", count,
                shown.median(), shown.worst());
    std::printf("the same as table rows: median %.1f ms, worst %.1f ms\n", table.median(),
                table.worst());
    std::printf("a page of 50 rows: list view median %.1f ms, card row widgets median %.1f ms\n",
                pageView.median(), pageWidgets.median());

    // Scrolling: each step moves the rows and paints the frame at once.
    ListView view(patientRow, QString());
    view.resize(900, 800);
    view.setRecords(many);
    view.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    for (const auto& [name, step] : {std::pair{"by 40 px", 40}, std::pair{"by pages", 0}}) {
        Figures frames;
        bar->setValue(0);
        const int by = step > 0 ? step : bar->pageStep();
        for (int v = 0; v <= bar->maximum() && frames.ms.size() < 2000; v += by) {
            QElapsedTimer t;
            t.start();
            bar->setValue(v);
            view.viewport()->repaint();
            frames.ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("scrolling %s: %zu frames, median %.2f ms, worst %.2f ms\n", name,
                    frames.ms.size(), frames.median(), frames.worst());
    }
    return 0;
}
