// Renders every page the home shell shows a role, the main dialogs of the built screens, the
// visit workspace and the admission page on each of their tabs, offscreen against the local
// service seeded with a demonstration clinic at work.
//
//   gallery <output folder> [ROLE] [--size WIDTHxHEIGHT ...]
//
// Writes <output>/<width>x<height>/<page-id>-<name>.png for each size (1280 x 720 unless told)
// and <output>/index.html with the sizes side by side. A development tool, not a test.
#include "agent/agent_client.h"
#include "api/desktop_api.h"
#include "demo_clinic.h"
#include "kit/common.h"
#include "kit/list_view.h"
#include "kit/web_kit.h"
#include "kit_ui.h"
#include "platform/data_folder.h"
#include "platform/secure_storage.h"
#include "platform/service_bundle.h"
#include "service_session.h"
#include "shell/home_screen.h"
#include "shell/web_sidebar.h"
#include "sync_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

struct Shot {
    QString file;
    QString title;
};

// A dialog or inner page worth a picture: the page it opens from and the steps that open it.
// Steps are object names of buttons clicked in order, or
//   "tap:prefix"       clicks the first shown widget whose object name starts with prefix,
//   "prop:key=value"   clicks the first shown widget whose property key is value,
//   "row:list|list"    taps the first row of the first shown list of these names,
//   "record:key=value" taps the row of a shown list whose record's key is value,
//   "type:name=text"   types the text into the first shown field of that object name.
// With tabs ("scope/prefix"), each shown button under the widget named scope (the whole window
// when empty) whose object name starts with prefix is clicked in turn, a picture each; close
// names the button that leaves the inner page afterwards.
struct DialogShot {
    int page;
    QString name;
    QStringList steps;
    QString tabs = {};
    QString close = {};
};

QList<DialogShot> dialogShots(const QString& showcaseVisit) {
    return {
        {0, QStringLiteral("register-patient"), {QStringLiteral("registerPatient")}},
        {0, QStringLiteral("patient-panel"), {QStringLiteral("tap:patientRow")}},
        {1,
         QStringLiteral("visit"),
         {QStringLiteral("record:id=") + showcaseVisit},
         QStringLiteral("visitWorkspace/webTab"),
         QStringLiteral("workspaceQueue")},
        // Busy pages on each of their tabs.
        {2, QStringLiteral("tab"), {}, QStringLiteral("PharmacyScreen/webTab")},
        {71, QStringLiteral("tab"), {}, QStringLiteral("FinanceScreen/webTab")},
        {59, QStringLiteral("tab"), {}, QStringLiteral("HealthcareNetworkScreen/networkTab")},
        {6, QStringLiteral("loaded"), {QStringLiteral("loadReport")}},
        {74, QStringLiteral("search"), {QStringLiteral("type:timelineSearch=a")}},
        {3, QStringLiteral("book-appointment"), {QStringLiteral("bookAppointment")}},
        {21, QStringLiteral("add-provider"), {QStringLiteral("addProvider")}},
        {79,
         QStringLiteral("admission"),
         {QStringLiteral("row:dashboardCurrent|currentAdmissions")},
         QStringLiteral("/subTab:"),
         QStringLiteral("admissionBack")},
    };
}

void settle(int ms) {
    QTest::qWait(ms);
}

QString slug(const QString& text) {
    QString s = text.toLower();
    s.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    return s.remove(QRegularExpression(QStringLiteral("^-+|-+$")));
}

QDialog* shownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

template <typename T> T* shown(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

bool runStep(QWidget* root, const QString& step) {
    if (step.startsWith(QStringLiteral("prop:"))) {
        const QString key = step.mid(5).section(QLatin1Char('='), 0, 0);
        const QString value = step.section(QLatin1Char('='), 1);
        for (QWidget* w : root->findChildren<QWidget*>())
            if (w->isVisible() && w->property(qPrintable(key)).toString() == value) {
                QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
                return true;
            }
        return false;
    }
    if (step.startsWith(QStringLiteral("record:"))) {
        const QString key = step.mid(7).section(QLatin1Char('='), 0, 0);
        const QString value = step.section(QLatin1Char('='), 1);
        for (ListView* list : root->findChildren<ListView*>()) {
            if (!list->isVisible())
                continue;
            const JsonList& records = list->records();
            for (int i = 0; i < static_cast<int>(records.size()); ++i) {
                const Json& r = records[static_cast<std::size_t>(i)];
                if (!r.is_object() || !r.contains(key.toStdString()) ||
                    jsonText(r[key.toStdString()]) != value)
                    continue;
                const QModelIndex at = list->model()->index(i, 0);
                list->scrollTo(at);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualRect(at).center());
                return true;
            }
        }
        return false;
    }
    if (step.startsWith(QStringLiteral("row:"))) {
        for (const QString& name : step.mid(4).split(QLatin1Char('|'))) {
            ListView* list = shown<ListView>(root, name);
            if (!list || list->model()->rowCount() == 0)
                continue;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(list->model()->index(0, 0)).center());
            return true;
        }
        return false;
    }
    if (step.startsWith(QStringLiteral("type:"))) {
        auto* field = shown<QLineEdit>(root, step.mid(5).section(QLatin1Char('='), 0, 0));
        if (!field)
            return false;
        field->setFocus();
        QTest::keyClicks(field, step.section(QLatin1Char('='), 1));
        return true;
    }
    if (step.startsWith(QStringLiteral("tap:"))) {
        const QString prefix = step.mid(4);
        for (QWidget* w : root->findChildren<QWidget*>())
            if (w->objectName().startsWith(prefix) && w->isVisible()) {
                QTest::mouseClick(w, Qt::LeftButton);
                return true;
            }
        return false;
    }
    for (auto* b : root->findChildren<QAbstractButton*>(step))
        if (b->isVisible() && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

class Gallery {
public:
    Gallery(QString out, HomeScreen& home, int waitMs, QList<DialogShot> dialogs)
        : _out(std::move(out)), _home(home), _wait(waitMs), _dialogs(std::move(dialogs)) {}

    QList<Shot> render(QSize size) {
        QList<Shot> shots;
        const QString folder = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        QDir().mkpath(_out + QLatin1Char('/') + folder);
        _size = size;
        _home.resize(size);
        settle(_wait);
        for (const auto& [id, label] : entries()) {
            if (!select(id))
                continue;
            settle(_wait);
            const QString base = QStringLiteral("%1-%2").arg(id).arg(slug(label));
            shots << save(_home.grab(), folder, base, label);
            inspect(base);
            for (const DialogShot& d : _dialogs) {
                if (d.page != id)
                    continue;
                shots << dialog(d, folder, base + QLatin1Char('-') + d.name, label);
                if (!d.close.isEmpty())
                    runStep(&_home, d.close);
                select(id); // a panel or dialog may have changed the page
                settle(_wait);
            }
        }
        return shots;
    }

    // What the pictures show wrong, one line a finding, per size.
    const QStringList& findings() const { return _findings; }

private:
    // A page that forces the window wider, controls cut at their right edge, the empty texts
    // that show, site boxes left empty with one site to choose, tables whose cells stand
    // beside their headings, codes shown as words and texts cut short.
    void inspect(const QString& base) {
        const QSize size = _size;
        if (_home.width() > size.width())
            _findings << QStringLiteral("%1x%2 %3: the window grows to %4 px")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(base)
                             .arg(_home.width());
        QStringList cut, empty, emptySites;
        const int right = _home.width();
        for (QWidget* w : _home.findChildren<QWidget*>()) {
            if (!w->isVisible() || w->window() != &_home)
                continue;
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                                 qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w);
            if (!control || w->width() < 4)
                continue;
            const QRect seen = w->visibleRegion().boundingRect();
            const int outside = w->mapTo(&_home, QPoint(w->width(), 0)).x() - right;
            // Shown in part, and the part missing is on the right.
            const bool clipped =
                !seen.isEmpty() && seen.left() <= 1 && seen.right() < w->width() - 3;
            if (outside > 2 || clipped) {
                QString what = w->objectName();
                if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty())
                    what = QLatin1Char('"') + b->text().remove(QLatin1Char('&')) + QLatin1Char('"');
                else if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty())
                    what = QLatin1Char('"') + l->text().left(40) + QLatin1Char('"');
                if (what.isEmpty())
                    what = QString::fromLatin1(w->metaObject()->className());
                if (!cut.contains(what))
                    cut << what;
            }
            // A site box left empty where the clinic has one site to choose.
            if (auto* c = qobject_cast<QComboBox*>(w);
                c && c->objectName().contains(QStringLiteral("site"), Qt::CaseInsensitive) &&
                c->currentData().toString().isEmpty()) {
                int sites = 0;
                for (int i = 0; i < c->count(); ++i)
                    sites += c->itemData(i).toString().isEmpty() ? 0 : 1;
                if (sites == 1 && !emptySites.contains(c->objectName()))
                    emptySites << c->objectName();
            }
            if (auto* l = qobject_cast<QLabel*>(w)) {
                const QString t = l->text();
                if (t.size() < 90 &&
                    (t.startsWith(QStringLiteral("No ")) || t.contains(QStringLiteral(" yet"))) &&
                    !empty.contains(t))
                    empty << t;
            }
        }
        const QString at =
            QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(base);
        if (!cut.isEmpty())
            _findings << at + QStringLiteral(": cut at the right: ") +
                             cut.mid(0, 8).join(QStringLiteral(", "));
        if (!empty.isEmpty())
            _findings << at + QStringLiteral(": empty: ") + empty.join(QStringLiteral(" | "));
        if (!emptySites.isEmpty())
            _findings << at + QStringLiteral(": site box empty with one site: ") +
                             emptySites.join(QStringLiteral(", "));
        // Each table's header edges against its first row.
        for (const QString& fault : tableEdgeFaults(&_home))
            _findings << at + QStringLiteral(": table off its headings: ") + fault;
        codes(&_home, at);
    }

    // Codes and raw numbers shown where words belong, and headings and labels cut short.
    void codes(QWidget* root, const QString& at) {
        const QStringList shown = codesShown(root);
        if (!shown.isEmpty())
            _findings << at + QStringLiteral(": code shown: ") +
                             shown.mid(0, 8).join(QStringLiteral(" | "));
        // Each once a size, where it first shows: the shell's own (the sidebar's name line)
        // would repeat on every page.
        QStringList cut;
        const QString size = QStringLiteral("%1x%2 ").arg(_size.width()).arg(_size.height());
        for (const QString& c : cutTexts(root))
            if (!_cutSeen.contains(size + c)) {
                _cutSeen.insert(size + c);
                cut << c;
            }
        if (!cut.isEmpty())
            _findings << at + QStringLiteral(": cut: ") + cut.join(QStringLiteral(" | "));
    }

    WebSidebar* sidebar() const { return _home.findChild<WebSidebar*>(); }

    // The sidebar's entries in order, then the user's profile.
    QList<QPair<int, QString>> entries() const {
        QList<QPair<int, QString>> out;
        static const QRegularExpression name(QStringLiteral("^nav(-?\\d+)$"));
        for (auto* tile : sidebar()->findChildren<QPushButton*>()) {
            const auto m = name.match(tile->objectName());
            if (m.hasMatch())
                out.append({m.captured(1).toInt(), tile->text().remove(QLatin1Char('&'))});
        }
        out.append({61, QStringLiteral("My profile")});
        return out;
    }

    bool select(int id) {
        if (id == 61)
            return clickProfile();
        QPushButton* tile = sidebar()->tile(id);
        if (!tile)
            return false;
        tile->click();
        return true;
    }

    bool clickProfile() {
        auto* footer = sidebar()->findChild<QWidget*>(QStringLiteral("sidebarProfile"));
        if (!footer)
            return false;
        QTest::mouseClick(footer, Qt::LeftButton);
        return true;
    }

    QList<Shot> dialog(const DialogShot& d, const QString& folder, const QString& base,
                       const QString& label) {
        for (const QString& step : d.steps) {
            // A list or record may still be on its way.
            bool done = false;
            for (int tries = 0; tries < 10 && !(done = runStep(&_home, step)); ++tries)
                settle(_wait / 2);
            if (!done) {
                std::fprintf(stderr, "gallery: %s: no %s to click\n", qPrintable(base),
                             qPrintable(step));
                return {};
            }
            settle(_wait * 2);
        }
        const QString title = label + QStringLiteral(": ") + d.name;
        if (!d.tabs.isEmpty())
            return tabShots(d, folder, base, title);
        if (QDialog* dlg = shownDialog()) {
            Shot shot = save(dlg->grab(), folder, base, title);
            codes(dlg, QStringLiteral("%1x%2 %3").arg(_size.width()).arg(_size.height()).arg(base));
            dlg->reject();
            settle(100);
            return {shot};
        }
        // Not a dialog (a panel on the page): the page as it shows now.
        codes(&_home, QStringLiteral("%1x%2 %3").arg(_size.width()).arg(_size.height()).arg(base));
        return {save(_home.grab(), folder, base, title)};
    }

    // The tab buttons shown now under the scope: object names and labels, in order.
    QList<QPair<QString, QString>> tabsShown(const DialogShot& d) {
        const QString scopeName = d.tabs.section(QLatin1Char('/'), 0, 0);
        const QString prefix = d.tabs.section(QLatin1Char('/'), 1);
        QWidget* scope = scopeName.isEmpty() ? &_home : shown<QWidget>(&_home, scopeName);
        QList<QPair<QString, QString>> out;
        if (!scope)
            return out;
        QList<QAbstractButton*> buttons;
        for (auto* b : scope->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->objectName().startsWith(prefix))
                buttons << b;
        // Left to right, then top to bottom, as they are read.
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            const QPoint pa = a->mapToGlobal(QPoint()), pb = b->mapToGlobal(QPoint());
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        for (auto* b : buttons)
            out.append({b->objectName(), b->text().remove(QLatin1Char('&'))});
        return out;
    }

    QList<Shot> tabShots(const DialogShot& d, const QString& folder, const QString& base,
                         const QString& title) {
        QList<Shot> shots;
        auto tabs = tabsShown(d);
        // The inner page draws its tabs when its record has come.
        for (int tries = 0; tries < 20 && tabs.isEmpty(); ++tries) {
            settle(_wait / 2);
            tabs = tabsShown(d);
        }
        if (tabs.isEmpty()) {
            std::fprintf(stderr, "gallery: %s: no tabs %s\n", qPrintable(base), qPrintable(d.tabs));
            return {save(_home.grab(), folder, base, title)};
        }
        const QString scope = d.tabs.section(QLatin1Char('/'), 0, 0);
        for (int i = 0; i < tabs.size(); ++i) {
            // Each press redraws the page: the button is looked up again.
            QWidget* from = scope.isEmpty() ? &_home : shown<QWidget>(&_home, scope);
            auto* button = from ? shown<QAbstractButton>(from, tabs[i].first) : nullptr;
            if (!button) {
                std::fprintf(stderr, "gallery: %s: tab %s went away\n", qPrintable(base),
                             qPrintable(tabs[i].second));
                continue;
            }
            button->click();
            settle(_wait * 2);
            const QString name = QStringLiteral("%1-%2-%3")
                                     .arg(base)
                                     .arg(i + 1, 2, 10, QLatin1Char('0'))
                                     .arg(slug(tabs[i].second.section(QLatin1Char('('), 0, 0)));
            shots << save(_home.grab(), folder, name,
                          title + QStringLiteral(": ") + tabs[i].second);
            inspect(name);
            if (QDialog* dlg = shownDialog()) { // a tab that asks first
                dlg->reject();
                settle(100);
            }
        }
        return shots;
    }

    Shot save(const QPixmap& picture, const QString& folder, const QString& base,
              const QString& title) {
        const QString file = folder + QLatin1Char('/') + base + QStringLiteral(".png");
        if (!picture.save(_out + QLatin1Char('/') + file))
            std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(file));
        return {base, title};
    }

    QString _out;
    HomeScreen& _home;
    int _wait;
    QList<DialogShot> _dialogs;
    QStringList _findings;
    QSet<QString> _cutSeen;
    QSize _size;
};

// "1280x720,1920x1080" or one size; false when a size is not WIDTHxHEIGHT of sensible numbers.
bool readSizes(const QString& text, QList<QSize>& sizes) {
    static const QRegularExpression form(QStringLiteral("^(\\d{3,4})x(\\d{3,4})$"));
    for (const QString& one : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto m = form.match(one.trimmed());
        if (!m.hasMatch())
            return false;
        const QSize size(m.captured(1).toInt(), m.captured(2).toInt());
        if (size.width() < 640 || size.height() < 480)
            return false;
        if (!sizes.contains(size))
            sizes << size;
    }
    return true;
}

void writeIndex(const QString& out, const QString& role, const QList<Shot>& shots,
                const QList<QSize>& sizes) {
    QString html = QStringLiteral("<!doctype html><meta charset=utf-8><title>Gallery: ") +
                   role.toHtmlEscaped() +
                   QStringLiteral("</title><style>body{font-family:sans-serif;margin:16px}"
                                  "figure{margin:0 0 32px}img{border:1px solid #ccc;"
                                  "max-width:48vw;vertical-align:top}</style>") +
                   QStringLiteral("<h1>") + role.toHtmlEscaped() + QStringLiteral("</h1>");
    for (const Shot& shot : shots) {
        html += QStringLiteral("<figure><figcaption>") + shot.file.toHtmlEscaped() +
                QStringLiteral(": ") + shot.title.toHtmlEscaped() + QStringLiteral("</figcaption>");
        for (const QSize& size : sizes) {
            const QString src =
                QStringLiteral("%1x%2/%3.png").arg(size.width()).arg(size.height()).arg(shot.file);
            html += QStringLiteral("<a href=\"") + src + QStringLiteral("\"><img src=\"") + src +
                    QStringLiteral("\"></a> ");
        }
        html += QStringLiteral("</figure>");
    }
    QFile file(out + QStringLiteral("/index.html"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(html.toUtf8());
}

QtMessageHandler standardHandler = nullptr;

// The offscreen platform says this for every window it shows.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("propagateSizeHints")))
        return;
    if (standardHandler)
        standardHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char** argv) {
    standardHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    applyKitTheme(app);
    QStringList args = QApplication::arguments();
    QList<QSize> sizes;
    for (int i = 1; i < args.size();) {
        if (args[i] == QStringLiteral("--size") && i + 1 < args.size()) {
            if (!readSizes(args[i + 1], sizes)) {
                std::fprintf(stderr, "gallery: a size is WIDTHxHEIGHT, as 1920x1080: %s\n",
                             qPrintable(args[i + 1]));
                return 2;
            }
            args.remove(i, 2);
        } else if (args[i].startsWith(QStringLiteral("--size="))) {
            if (!readSizes(args[i].mid(7), sizes)) {
                std::fprintf(stderr, "gallery: a size is WIDTHxHEIGHT, as 1920x1080: %s\n",
                             qPrintable(args[i].mid(7)));
                return 2;
            }
            args.remove(i);
        } else {
            ++i;
        }
    }
    if (sizes.isEmpty())
        sizes = {{1280, 720}};
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: gallery <output folder> [ROLE] [--size WIDTHxHEIGHT[,...]] ...\n");
        return 2;
    }
    const QString out = QDir(args.at(1)).absolutePath();
    const QString role = args.value(2, QStringLiteral("ORG_ADMIN"));
    const int waitMs = qEnvironmentVariableIntValue("VELMORA_GALLERY_WAIT_MS") > 0
                           ? qEnvironmentVariableIntValue("VELMORA_GALLERY_WAIT_MS")
                           : 350;

    // The application's own service link, on a folder of its own.
    QTemporaryDir dir;
    // The patients' side of home visits is made through the service's test routes.
    qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
    ServiceSession session;
    qputenv("VELMORA_TEST_CENTRAL_SEED", session.seedPath().toUtf8());
    DataFolder::setInstance(std::make_unique<DataFolder>(dir.filePath(QStringLiteral("data"))));
    SecureStorage::setInstance(std::make_unique<MemoryStorage>());
    ServiceBundle::setInstance(std::make_unique<ServiceBundle>(QStringLiteral(VELMORA_BUILD_DIR)));
    std::unique_ptr<AgentClient> agent;
    try {
        agent = AgentClient::launch();
        syncWait(agent->start(), 120000);
    } catch (const AgentFailure& f) {
        std::fprintf(stderr, "gallery: the service did not start: %s\n", qPrintable(f.message));
        return 1;
    }
    if (!session.attach(agent->port().value_or(0), agent->token().value_or(QString()),
                        DataFolder::instance().path())) {
        std::fprintf(stderr, "gallery: sign-in failed: %s\n", qPrintable(session.error()));
        return 1;
    }
    QElapsedTimer seeding;
    seeding.start();
    const DemoClinic demo = seedDemoClinic(session);
    for (const QString& refused : demo.refusals)
        std::fprintf(stderr, "gallery: refused while seeding: %s\n", qPrintable(refused));
    std::printf("gallery: the demonstration clinic was seeded in %.1f s\n",
                seeding.elapsed() / 1000.0);
    // The viewer is the member of staff who did the day's work, when the clinic has one.
    const QString token = role == QStringLiteral("ORG_ADMIN") ? session.adminToken
                          : demo.staff.contains(role)         ? demo.staff.value(role)
                                                              : session.signIn(role);
    if (token.isEmpty()) {
        std::fprintf(stderr, "gallery: no account of role %s: %s\n", qPrintable(role),
                     qPrintable(session.error()));
        return 1;
    }
    Toaster::setDuration(4000);

    int code = 0;
    {
        auto api = session.api(token);
        HomeScreen home(*api, *agent, std::nullopt, [] {});
        home.show();
        QTest::qWait(waitMs * 2);
        Gallery gallery(out, home, waitMs, dialogShots(demo.showcaseVisitId));
        QList<Shot> shots;
        for (const QSize& size : sizes) {
            const QList<Shot> these = gallery.render(size);
            if (shots.isEmpty())
                shots = these;
        }
        if (shots.isEmpty())
            code = 1;
        writeIndex(out, role, shots, sizes);
        QFile report(out + QStringLiteral("/findings.txt"));
        if (report.open(QIODevice::WriteOnly | QIODevice::Truncate))
            for (const QString& line : demo.refusals + gallery.findings())
                report.write(line.toUtf8() + '\n');
        std::printf("gallery: %lld findings in %s\n",
                    static_cast<long long>(gallery.findings().size()),
                    qPrintable(report.fileName()));
        std::printf("gallery: %lld pictures a size for %s in %s\n",
                    static_cast<long long>(shots.size()), qPrintable(role), qPrintable(out));
    }
    syncWait(finished(agent->dispose()), 60000);
    return code;
}
