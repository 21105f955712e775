/*
 * Turns an icon name into a drawing by writing that name in the icon font, whose ligatures replace
 * the whole word with one glyph. The font is found and loaded on first use, and that outcome holds
 * for the rest of the run. A name passes through iconGlyphName, is checked by hasIcon and then
 * goes to a GlyphEngine, which draws it at the size asked for; the pixmap and label helpers build
 * on kitIcon.
 */
#include "kit/icons.h"

#include "platform/service_bundle.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>

namespace {

const QString kFontFile = QStringLiteral("MaterialIcons-Regular.ttf");

// Looks in the install folder first, then in data/assets beside the program and beside up to four
// folders above it. The first folder holding the file wins; an empty string means none does.
QString findFontFile() {
    QStringList folders;
    folders
        << QDir(ServiceBundle::instance().installFolder()).filePath(QStringLiteral("data/assets"));
    // Programs run from inside the build tree (suites, tools) find the build's assets above them.
    QDir up(QCoreApplication::applicationDirPath());
    for (int i = 0; i < 5; ++i) {
        folders << up.filePath(QStringLiteral("data/assets"));
        if (!up.cdUp())
            break;
    }
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(kFontFile);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// Qt refuses a pixel size of zero or less, hence the floor of 1. Without merging, a character the
// icon font lacks is not borrowed from another font, which hasIcon relies on to tell a real icon
// from ordinary letters.
QFont iconFont(int pixelSize) {
    QFont font(iconFontFamily());
    font.setPixelSize(qMax(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Draws a glyph of the icon font for every size and mode the icon is asked for.
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QString glyph, QColor color) : _glyph(std::move(glyph)), _color(std::move(color)) {}

    // Draws into the largest square that fits the rectangle, centred. Disabled icons lose their
    // own colour for one grey; the other modes and the on/off state make no difference.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = _color;
        if (mode == QIcon::Disabled)
            color = QColor(0x94, 0xA3, 0xB8);
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setPen(color);
        const int side = qMin(rect.width(), rect.height());
        // No glyph means the small dot: at a side of 24 the radius is 4, so the dot is 8 across.
        if (_glyph.isEmpty()) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setBrush(color);
            painter->setPen(Qt::NoPen);
            const qreal r = side / 6.0;
            painter->drawEllipse(QRectF(rect).center(), r, r);
        } else {
            painter->setFont(iconFont(side));
            // The text is the icon's whole name; shaping it in the icon font yields the picture.
            painter->drawText(rect, Qt::AlignCenter, _glyph);
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // size counts in logical units: 24 by 24 at scale 2 makes a pixmap of 48 by 48 pixels, and the
    // ratio set on it lets the painter go on working in a square of 24.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap out(size * scale);
        // A new pixmap holds undefined pixels until it is filled.
        out.fill(Qt::transparent);
        out.setDevicePixelRatio(scale);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }

    QIconEngine* clone() const override { return new GlyphEngine(_glyph, _color); }
    QString key() const override { return QStringLiteral("kitGlyph"); }
    // The dot has an empty glyph yet still draws something, so the engine does not report itself
    // as null. A missing icon is a QIcon without an engine.
    bool isNull() override { return false; }

private:
    QString _glyph;
    QColor _color;
};

} // namespace

// The lambda runs once, on the first call, and a failure is remembered as well: a font file added
// later is not noticed until the next start. It needs a running QGuiApplication, as the font
// database does.
QString iconFontFamily() {
    static const QString family = [] {
        const QString path = findFontFile();
        if (path.isEmpty())
            return QString();
        // The id is -1 when the font cannot be loaded; the list of families is then empty and so
        // is the result.
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

// Aliases are looked up first, with the name trimmed but its case kept: "edit-find" gives
// "search", while "Edit-Find" misses the table and becomes "edit_find". Other names are just
// folded, so "Photo Camera" gives "photo_camera". The result may still be a name the font does not
// know.
QString iconGlyphName(const QString& name) {
    static const QHash<QString, QString> aliases{
        {QStringLiteral("building"), QStringLiteral("business")},
        {QStringLiteral("calendar-check"), QStringLiteral("event_available")},
        {QStringLiteral("document"), QStringLiteral("description")},
        {QStringLiteral("hospital"), QStringLiteral("local_hospital")},
        {QStringLiteral("person-check"), QStringLiteral("how_to_reg")},
        {QStringLiteral("quote"), QStringLiteral("request_quote")},
        {QStringLiteral("shield-check"), QStringLiteral("verified_user")},
        {QStringLiteral("stretch"), QStringLiteral("accessibility_new")},
        {QStringLiteral("swap"), QStringLiteral("swap_horiz")},
        {QStringLiteral("toggle"), QStringLiteral("toggle_on")},
        {QStringLiteral("video"), QStringLiteral("videocam")},
        // Desktop theme names that screens used before the font.
        {QStringLiteral("document-save"), QStringLiteral("file_download")},
        {QStringLiteral("application-pdf"), QStringLiteral("picture_as_pdf")},
        {QStringLiteral("document-print"), QStringLiteral("print")},
        {QStringLiteral("list-add"), QStringLiteral("add")},
        {QStringLiteral("x-office-calendar"), QStringLiteral("calendar_today")},
        {QStringLiteral("view-visible"), QStringLiteral("visibility")},
        {QStringLiteral("view-hidden"), QStringLiteral("visibility_off")},
        {QStringLiteral("edit-find"), QStringLiteral("search")},
        {QStringLiteral("view-refresh"), QStringLiteral("refresh")},
        {QStringLiteral("applications-science"), QStringLiteral("science")},
        {QStringLiteral("camera-photo"), QStringLiteral("photo_camera")},
        {QStringLiteral("contact-new"), QStringLiteral("person_add")},
        {QStringLiteral("document-edit"), QStringLiteral("edit")},
        {QStringLiteral("document-preview"), QStringLiteral("preview")},
        {QStringLiteral("edit-clear"), QStringLiteral("clear")},
        {QStringLiteral("edit-copy"), QStringLiteral("content_copy")},
        {QStringLiteral("edit-delete"), QStringLiteral("delete")},
        {QStringLiteral("emblem-important"), QStringLiteral("priority_high")},
        {QStringLiteral("go-down"), QStringLiteral("arrow_downward")},
        {QStringLiteral("go-next"), QStringLiteral("arrow_forward")},
        {QStringLiteral("go-previous"), QStringLiteral("arrow_back")},
        {QStringLiteral("go-home"), QStringLiteral("home")},
        {QStringLiteral("dialog-password"), QStringLiteral("password")},
        {QStringLiteral("system-shutdown"), QStringLiteral("power_settings_new")},
        {QStringLiteral("go-up"), QStringLiteral("arrow_upward")},
        {QStringLiteral("mail-attachment"), QStringLiteral("attach_file")},
        {QStringLiteral("mail-send"), QStringLiteral("send")},
        {QStringLiteral("preferences-system"), QStringLiteral("settings")},
        {QStringLiteral("security-high"), QStringLiteral("verified_user")},
        {QStringLiteral("system-log-out"), QStringLiteral("logout")},
        {QStringLiteral("text-x-generic"), QStringLiteral("article")},
        {QStringLiteral("view-calendar"), QStringLiteral("date_range")},
        {QStringLiteral("view-list-tree"), QStringLiteral("account_tree")},
        {QStringLiteral("wallet-open"), QStringLiteral("account_balance_wallet")},
        {QStringLiteral("weather-showers"), QStringLiteral("opacity")},
        {QStringLiteral("window-close"), QStringLiteral("close")},
    };
    const QString key = name.trimmed();
    if (const auto it = aliases.constFind(key); it != aliases.constEnd())
        return *it;
    QString out = key.toLower();
    out.replace(QLatin1Char('-'), QLatin1Char('_'));
    out.replace(QLatin1Char(' '), QLatin1Char('_'));
    return out;
}

bool hasIcon(const QString& name) {
    if (iconFontFamily().isEmpty())
        return false;
    // Keyed by the font's name, so "print" and "document-print" share one entry. The table has no
    // lock: calls belong on the GUI thread.
    static QHash<QString, bool> known;
    const QString glyph = iconGlyphName(name);
    if (glyph.isEmpty())
        return false;
    if (const auto it = known.constFind(glyph); it != known.constEnd())
        return *it;
    // The font turns a known name into one glyph through its ligatures.
    QTextLayout layout(glyph, iconFont(24));
    // The glyph runs exist only once a line has been laid out.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // An unknown name comes out as several letters or as glyph 0, the font's mark for a missing
    // character. One run with one other glyph means the ligature matched.
    const bool one = runs.size() == 1 && runs.first().glyphIndexes().size() == 1 &&
                     runs.first().glyphIndexes().first() != 0;
    known.insert(glyph, one);
    return one;
}

// The blank name is tested before hasIcon, which would turn it down and lose the dot. Without the
// font even the dot is not drawn. The QIcon owns the engine it is given.
QIcon kitIcon(const QString& name, const QColor& color) {
    if (iconFontFamily().isEmpty())
        return {};
    if (name.trimmed().isEmpty())
        return QIcon(new GlyphEngine(QString(), color));
    if (!hasIcon(name))
        return {};
    return QIcon(new GlyphEngine(iconGlyphName(name), color));
}

QPixmap kitPixmap(const QString& name, int px, const QColor& color) {
    const QIcon icon = kitIcon(name, color);
    if (icon.isNull())
        return {};
    // Without an application object there is no screen to ask, so the ratio is 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return icon.pixmap(QSize(px, px), ratio);
}

// "R&D" becomes "R&&D". Apply it once per text: a second pass would double the signs again.
QString mnemonicSafe(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

QLabel* iconLabel(const QString& name, int px, const QColor& color) {
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("kitIcon"));
    icon->setProperty("iconName", name);
    icon->setPixmap(kitPixmap(name, px, color));
    // The size is fixed even when the pixmap is null, so an unknown icon leaves a blank square and
    // the words beside it keep their place.
    icon->setFixedSize(px, px);
    return icon;
}

// The row takes over words as its child and gives it all the spare width. The box itself has no
// parent until the caller places it.
QWidget* withIcon(const QString& name, QWidget* words, const QColor& color, int px) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(iconLabel(name, px, color), 0, Qt::AlignVCenter);
    row->addWidget(words, 1);
    return box;
}

void describeButton(QAbstractButton* button, const QString& what) {
    button->setToolTip(what);
    button->setAccessibleName(what);
}
