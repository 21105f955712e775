// Renders every page the home shell shows a role, and the main dialogs of the built screens,
// offscreen against the local service seeded with a small demonstration clinic.
//
//   gallery <output folder> [ROLE]
//
// Writes <output>/<width>x<height>/<page-id>-<name>.png for 1280 x 720 and 1920 x 1080, and
// <output>/index.html with the two sizes side by side. A development tool, not a test.
#include "agent/agent_client.h"
#include "api/desktop_api.h"
#include "demo_clinic.h"
#include "kit/web_kit.h"
#include "kit_ui.h"
#include "platform/data_folder.h"
#include "platform/secure_storage.h"
#include "platform/service_bundle.h"
#include "service_session.h"
#include "shell/home_screen.h"
#include "shell/web_sidebar.h"
#include "sync_wait.h"
#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

namespace {

struct Shot {
    QString file;
    QString title;
};

// A dialog worth a picture: the page it opens from and the button that opens it.
struct DialogShot {
    int page;
    QString name;
    QStringList steps; // object names clicked in order; "tap:prefix" clicks the first widget
                       // whose object name starts with prefix
};

const QList<DialogShot>& dialogShots() {
    static const QList<DialogShot> shots = {
        {0, QStringLiteral("register-patient"), {QStringLiteral("registerPatient")}},
        {0, QStringLiteral("patient-panel"), {QStringLiteral("tap:patientRow")}},
        {3, QStringLiteral("book-appointment"), {QStringLiteral("bookAppointment")}},
        {21, QStringLiteral("add-provider"), {QStringLiteral("addProvider")}},
    };
    return shots;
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

bool runStep(QWidget* root, const QString& step) {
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
    Gallery(QString out, HomeScreen& home, int waitMs)
        : _out(std::move(out)), _home(home), _wait(waitMs) {}

    QList<Shot> render(QSize size) {
        QList<Shot> shots;
        const QString folder = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        QDir().mkpath(_out + QLatin1Char('/') + folder);
        _home.resize(size);
        settle(_wait);
        for (const auto& [id, label] : entries()) {
            if (!select(id))
                continue;
            settle(_wait);
            const QString base = QStringLiteral("%1-%2").arg(id).arg(slug(label));
            shots << save(_home.grab(), folder, base, label);
            for (const DialogShot& d : dialogShots()) {
                if (d.page != id)
                    continue;
                if (auto shot = dialog(d, folder, base + QLatin1Char('-') + d.name, label))
                    shots << *shot;
                select(id); // a panel or dialog may have changed the page
                settle(_wait);
            }
        }
        return shots;
    }

private:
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

    std::optional<Shot> dialog(const DialogShot& d, const QString& folder, const QString& base,
                               const QString& label) {
        for (const QString& step : d.steps) {
            if (!runStep(&_home, step)) {
                std::fprintf(stderr, "gallery: %s: no %s to click\n", qPrintable(base),
                             qPrintable(step));
                return std::nullopt;
            }
            settle(_wait);
        }
        if (QDialog* dlg = shownDialog()) {
            Shot shot = save(dlg->grab(), folder, base, label + QStringLiteral(": ") + d.name);
            dlg->reject();
            settle(100);
            return shot;
        }
        // Not a dialog (a panel on the page): the page as it shows now.
        return save(_home.grab(), folder, base, label + QStringLiteral(": ") + d.name);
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
};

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
    Theme::apply(app);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: gallery <output folder> [ROLE]\n");
        return 2;
    }
    const QString out = QDir(args.at(1)).absolutePath();
    const QString role = args.value(2, QStringLiteral("ORG_ADMIN"));
    const int waitMs = qEnvironmentVariableIntValue("VELMORA_GALLERY_WAIT_MS") > 0
                           ? qEnvironmentVariableIntValue("VELMORA_GALLERY_WAIT_MS")
                           : 350;

    // The application's own service link, on a folder of its own.
    QTemporaryDir dir;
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
    try {
        seedDemoClinic(session);
    } catch (const ApiException& e) {
        std::fprintf(stderr, "gallery: seeding failed: %s\n", qPrintable(e.message));
        return 1;
    }
    const QString token =
        role == QStringLiteral("ORG_ADMIN") ? session.adminToken : session.signIn(role);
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
        Gallery gallery(out, home, waitMs);
        const QList<QSize> sizes = {{1280, 720}, {1920, 1080}};
        QList<Shot> shots;
        for (const QSize& size : sizes) {
            const QList<Shot> these = gallery.render(size);
            if (shots.isEmpty())
                shots = these;
        }
        if (shots.isEmpty())
            code = 1;
        writeIndex(out, role, shots, sizes);
        std::printf("gallery: %lld pictures a size for %s in %s\n",
                    static_cast<long long>(shots.size()), qPrintable(role), qPrintable(out));
    }
    syncWait(finished(agent->dispose()), 60000);
    return code;
}
