// Every page the sidebar offers fits a 1280 x 720 window: showing it never makes the window
// wider, and no page asks for more width than the shell leaves it. The visit queue's
// workspace is walked tab by tab, since it fills the visits page.
#include "../shell/test_home_agent.h"
#include "api/desktop_api.h"
#include "demo_clinic.h"
#include "kit/list_view.h"
#include "kit_ui.h"
#include "service_session.h"
#include "shell/home_screen.h"
#include "shell/web_sidebar.h"

#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QtTest>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

WebSidebar* sidebarOf(QWidget& home) {
    for (auto* s : home.findChildren<WebSidebar*>())
        if (s->isVisible())
            return s;
    return nullptr;
}

// The entries of the sidebar in order, by id and label.
QList<QPair<int, QString>> entries(QWidget& home) {
    QList<QPair<int, QString>> out;
    static const QRegularExpression name(QStringLiteral("^nav(-?\\d+)$"));
    if (WebSidebar* bar = sidebarOf(home))
        for (auto* tile : bar->findChildren<QPushButton*>()) {
            const auto m = name.match(tile->objectName());
            if (m.hasMatch())
                out.append({m.captured(1).toInt(), tile->text().remove(QLatin1Char('&'))});
        }
    return out;
}

QString describe(const QWidget* w) {
    return QStringLiteral("%1#%2(min %3)")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
        .arg(w->minimumSizeHint().width());
}

// Where the width comes from: down the widest child while it is too wide, then the children
// of the last one, whose widths add up to too much.
QString culprit(QWidget* page, int room) {
    QWidget* at = page;
    QStringList chain{describe(at)};
    for (;;) {
        QWidget* wide = nullptr;
        for (auto* child : at->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden() && !child->isWindow() &&
                std::max(child->minimumSizeHint().width(), child->minimumWidth()) > room)
                wide = child;
        if (!wide)
            break;
        at = wide;
        chain << describe(at);
    }
    QStringList parts;
    for (auto* child : at->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden() && !child->isWindow())
            parts << describe(child);
    return chain.join(QStringLiteral(" > ")) + QStringLiteral(" = ") +
           parts.join(QStringLiteral(" + "));
}

} // namespace

class TestPagesFit : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // What does not fit on the page shown now, or nothing.
    static QString misfit(HomeScreen& home, const QString& where) {
        QApplication::processEvents();
        WebSidebar* bar = sidebarOf(home);
        const int room = kWidth - (bar ? bar->width() : 0);
        QWidget* page = home.page();
        const int pageMin = page ? page->minimumSizeHint().width() : 0;
        if (home.width() > kWidth || home.minimumSizeHint().width() > kWidth || pageMin > room)
            return QStringLiteral("%1: window %2 px (minimum %3), page minimum %4 of %5: %6")
                .arg(where)
                .arg(home.width())
                .arg(home.minimumSizeHint().width())
                .arg(pageMin)
                .arg(room)
                .arg(page ? culprit(page, room) : QString());
        // A page that scrolls must not be wider than its view either, or its right edge is
        // cut off. Strips that only scroll sideways are made to.
        for (auto* area : page ? page->findChildren<QScrollArea*>() : QList<QScrollArea*>{}) {
            QWidget* content = area->widget();
            if (!content || !area->isVisible() ||
                area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
                continue;
            const int view = area->viewport()->width();
            const int wanted =
                std::max(content->minimumSizeHint().width(), content->minimumWidth());
            if (wanted > view)
                return QStringLiteral("%1: content of %2 needs %3 of %4: %5")
                    .arg(where, describe(area))
                    .arg(wanted)
                    .arg(view)
                    .arg(culprit(content, view));
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        // Widths are measured in the one text face every set-up machine has, whichever
        // others are installed.
        QFont face = QApplication::font();
        face.setFamilies({QStringLiteral("DejaVu Sans")});
        face.setPointSize(9);
        QApplication::setFont(face);
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // A visit of today with a long name, so the queue has a card and a workspace to open.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Nakimuli-Ssemwogerere"},
                                   {"lastName", "Tumusiime-Kabwegyere"},
                                   {"sex", "F"},
                                   {"phone", "0772000001"},
                                   {"dateOfBirth", "1990-04-02"}});
        // With the doctor: the header offers its most moves.
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]},
                                   {"siteId", _s.siteId.toStdString()},
                                   {"toSeeDoctorName", "Dr. Bartholomew Kiwanuka-Ssempala"}});
        _s.request("PATCH",
                   "/api/visits/" + QString::fromStdString(v["id"].get<std::string>()) + "/status",
                   {{"status", "IN_CONSULT"}});
        // The demonstration clinic's day, for pages at work.
        try {
            seedDemoClinic(_s);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    void everyPageFits_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("organisation admin") << QStringLiteral("ORG_ADMIN");
        QTest::newRow("doctor") << QStringLiteral("DOCTOR");
    }
    void everyPageFits() {
        QFETCH(QString, role);
        homeagent::Agent agent;
        agent.scripted(Json::object());
        const QString token = role == QLatin1String("ORG_ADMIN") ? _s.adminToken : _s.signIn(role);
        QVERIFY2(!token.isEmpty(), qPrintable(_s.error()));
        auto api = _s.api(token);
        HomeScreen home(*api, *agent.client, std::nullopt, [] {});
        home.resize(kWidth, kHeight);
        home.show();
        QTRY_VERIFY(entries(home).size() > 1);
        QTest::qWait(300); // the shell's first refresh may draw the sidebar again

        QStringList misfits;
        const auto pages = entries(home);
        for (const auto& [id, label] : pages) {
            QPushButton* tile = sidebarOf(home) ? sidebarOf(home)->tile(id) : nullptr;
            if (!tile)
                continue;
            tile->click();
            QTest::qWait(350); // the page's first answers arrive and draw it
            if (QString m = misfit(home, label); !m.isEmpty())
                misfits << m;
        }

        // The visits page with a visit open: its workspace on every tab.
        if (QPushButton* visits = sidebarOf(home)->tile(1))
            walkWorkspace(home, visits, misfits);
        // One line each: a long failure message would be cut.
        for (const QString& m : misfits)
            qWarning("%s", qPrintable(m));
        QVERIFY2(misfits.isEmpty(),
                 qPrintable(QStringLiteral("%1 pages do not fit (above)").arg(misfits.size())));
    }

private:
    static void walkWorkspace(HomeScreen& home, QPushButton* visits, QStringList& misfits) {
        visits->click();
        ListView* queue = nullptr;
        QTRY_VERIFY((queue = home.findChild<ListView*>(QStringLiteral("queueList"))) &&
                    queue->recordModel()->rowCount() > 0);
        // The seeded visit with the long names.
        int row = 0;
        for (int r = 0; r < queue->recordModel()->rowCount(); ++r)
            if (queue->recordModel()->cardRow(r).title.startsWith(QLatin1String("Nakimuli")))
                row = r;
        const QModelIndex chosen = queue->model()->index(row, 0);
        queue->scrollTo(chosen);
        if (QString m = misfit(home, QStringLiteral("Visit queue")); !m.isEmpty())
            misfits << m;
        QTest::mouseClick(queue->viewport(), Qt::LeftButton, Qt::NoModifier,
                          queue->visualRect(chosen).center());
        QWidget* tabs = nullptr;
        QTRY_VERIFY((tabs = home.findChild<QWidget*>(QStringLiteral("workspaceTabs"))));
        QStringList labels;
        QTRY_VERIFY([&] {
            labels.clear();
            if (QWidget* now = home.findChild<QWidget*>(QStringLiteral("workspaceTabs")))
                for (auto* b : now->findChildren<QPushButton*>())
                    labels << b->text();
            return !labels.isEmpty();
        }());
        QTest::qWait(350);
        for (const QString& label : labels) {
            QPushButton* button = nullptr;
            for (auto* b : home.findChild<QWidget*>(QStringLiteral("workspaceTabs"))
                               ->findChildren<QPushButton*>())
                if (b->text() == label)
                    button = b;
            if (!button)
                continue;
            button->click();
            QTest::qWait(300);
            if (QString m = misfit(home, QStringLiteral("Visit workspace, ") + label); !m.isEmpty())
                misfits << m;
        }
    }
};

QTEST_MAIN(TestPagesFit)
#include "test_pages_fit.moc"
