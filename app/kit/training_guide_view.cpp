/*
 * Builds the training guide page for one role from a JSON asset, with sections that can be
 * searched, opened and closed. The constructor makes the lasting widgets, reads the asset and
 * calls rebuild. After that, typing or clicking changes a state field and calls rebuild again,
 * which clears the page except for the search field and creates the widgets anew from that state.
 * On the way, chooseGuide settles which guide the role gets, sectionMatches filters its sections,
 * and _section and _block turn them into widgets.
 */
#include "kit/training_guide_view.h"
#include "kit/icons.h"

#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "platform/service_bundle.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
// The font icon a guide's icon stands for: guides give emoji, which need a colour emoji font,
// so each is drawn as the matching icon of the program's font. Empty when none matches.
QString guideIconName(const QString& icon) {
    // The one table of emoji in app/: stored guide texts carry them. emoji-table-begin
    static const QHash<QString, QString> names{
        {QStringLiteral("⏰"), QStringLiteral("alarm")},
        {QStringLiteral("⚙"), QStringLiteral("settings")},
        {QStringLiteral("⚠"), QStringLiteral("warning")},
        {QStringLiteral("✅"), QStringLiteral("check_circle")},
        {QStringLiteral("✏"), QStringLiteral("edit")},
        {QStringLiteral("❓"), QStringLiteral("help")},
        {QStringLiteral("➕"), QStringLiteral("add")},
        {QStringLiteral("🌡"), QStringLiteral("thermostat")},
        {QStringLiteral("🏥"), QStringLiteral("local_hospital")},
        {QStringLiteral("👤"), QStringLiteral("person")},
        {QStringLiteral("👥"), QStringLiteral("groups")},
        {QStringLiteral("👶"), QStringLiteral("child_care")},
        {QStringLiteral("💉"), QStringLiteral("vaccines")},
        {QStringLiteral("💊"), QStringLiteral("medication")},
        {QStringLiteral("💰"), QStringLiteral("payments")},
        {QStringLiteral("💳"), QStringLiteral("credit_card")},
        {QStringLiteral("💾"), QStringLiteral("save")},
        {QStringLiteral("📄"), QStringLiteral("description")},
        {QStringLiteral("📅"), QStringLiteral("event")},
        {QStringLiteral("📈"), QStringLiteral("trending_up")},
        {QStringLiteral("📊"), QStringLiteral("bar_chart")},
        {QStringLiteral("📋"), QStringLiteral("assignment")},
        {QStringLiteral("📒"), QStringLiteral("book")},
        {QStringLiteral("📝"), QStringLiteral("edit_note")},
        {QStringLiteral("📤"), QStringLiteral("upload")},
        {QStringLiteral("📥"), QStringLiteral("download")},
        {QStringLiteral("📦"), QStringLiteral("inventory_2")},
        {QStringLiteral("🔄"), QStringLiteral("sync")},
        {QStringLiteral("🔍"), QStringLiteral("search")},
        {QStringLiteral("🔎"), QStringLiteral("search")},
        {QStringLiteral("🔐"), QStringLiteral("lock")},
        {QStringLiteral("🔒"), QStringLiteral("lock")},
        {QStringLiteral("🖨"), QStringLiteral("print")},
        {QStringLiteral("🗓"), QStringLiteral("calendar_month")},
        {QStringLiteral("🛏"), QStringLiteral("bed")},
        {QStringLiteral("🤝"), QStringLiteral("handshake")},
        {QStringLiteral("🤰"), QStringLiteral("pregnant_woman")},
        {QStringLiteral("🧪"), QStringLiteral("science")},
        {QStringLiteral("🧫"), QStringLiteral("biotech")},
        {QStringLiteral("🧭"), QStringLiteral("explore")},
        {QStringLiteral("🧾"), QStringLiteral("receipt_long")},
        {QStringLiteral("🩺"), QStringLiteral("medical_services")},
        {QStringLiteral("🩻"), QStringLiteral("radiology")}};
    // emoji-table-end
    QString key = icon;
    // Emoji often arrive with the variation selector U+FE0F behind them, while the table's keys
    // are the bare characters. Without this removal such a mark would miss its entry.
    key.remove(QChar(0xFE0F));
    key = key.trimmed();
    if (const auto it = names.constFind(key); it != names.constEnd())
        return *it;
    // A guide may also name a font icon directly. The pattern wants at least two characters,
    // starting with a lower-case letter, and the font must have the icon; anything else gives the
    // empty string, which makes iconTitle show the mark as text.
    static const QRegularExpression name(QStringLiteral("^[a-z][a-z0-9_]+$"));
    return name.match(key).hasMatch() && hasIcon(key) ? key : QString();
}

// The icon (when it maps onto the font) and the text in one row; without an icon the text
// keeps the guide's own mark in front.
QWidget* iconTitle(const QString& icon, const QString& title, QLabel* label) {
    // The caller creates and styles the label; its text is set here, because that text depends on
    // whether the icon was found.
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QString name = guideIconName(icon);
    if (!name.isEmpty()) {
        auto* picture = new QLabel;
        picture->setObjectName(QStringLiteral("guideItemIcon"));
        picture->setPixmap(kitPixmap(name, 18, Theme::primary));
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(picture, 0, Qt::AlignTop);
        label->setText(title);
    } else {
        label->setText(icon + QStringLiteral("  ") + title);
    }
    row->addWidget(label, 1);
    // Mouse events pass through the whole row to the frame behind it, so a click on a section's
    // icon or title still reaches the header's handler.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    return box;
}
} // namespace

namespace {
// Lets a role without a guide of its own borrow another role's guide under its own display name.
// The strings are literals, so the pointers stay valid for the whole run.
struct Alias {
    const char* role;
    const char* uses;
    const char* displayName;
    const char* intro; // null: the borrowed guide's own
};

// chooseGuide looks up the borrowed role directly in the file and does not follow a second alias,
// so a new entry's second field has to be a role that has its own guide there. A guide stored
// under the role itself wins over its entry here.
const Alias kAliases[] = {
    {"DENTIST", "DOCTOR", "Dentist",
     "As a dentist, your clinical workflow is similar to that of a doctor, with a focus on dental "
     "conditions. You see patients from the queue, write dental notes, prescribe medications, and "
     "order X-rays. Use the same sections as described in the Doctor guide."},
    {"CONSULTANT", "DOCTOR", "Consultant",
     "As a consultant, you have the same clinical tools as a doctor. You see referred patients, "
     "write specialist opinions, prescribe, order investigations, and document your findings. Your "
     "guide is identical to the Doctor guide."},
    {"IMAGING", "RADIOLOGIST", "Imaging Technician",
     "As an imaging technician, you operate the imaging equipment and process studies. Your "
     "workflow is similar to a radiologist. Refer to the Radiologist guide for step-by-step "
     "instructions."},
    {"PLASTICS_ASSISTANT", "THEATRE_ASSISTANT", "Plastics/Surgery Assistant", nullptr},
    {"INSTITUTIONAL_OWNER", "MEDICAL_DIRECTOR", "Institutional Owner / CEO",
     "As the Institutional Owner, you have full access to all clinical and financial data across "
     "all sites. Your system usage focuses on high-level oversight and strategic reporting. The "
     "sections are identical to the Medical Director guide, plus you have full financial "
     "visibility across all hospital branches."},
    {"ORG_ADMIN", "SITE_ADMIN", "Organisation Administrator",
     "As Organisation Admin, you manage settings and configurations across all sites. Your "
     "day-to-day system usage is similar to Site Admin. Refer to those sections for detailed "
     "guidance on managing staff, services, shifts, and approvals."},
    {"CASHIER_EXTRA", "CASHIER", "Extra Cashier",
     "As an Extra Cashier, your role is similar to the main cashier. You receive payments from "
     "patients and process billing. Please refer to the Cashier guide for full step-by-step "
     "instructions."},
};

// Plain text format shows angle brackets in guide texts as they are, where QLabel's automatic
// detection could take them for markup. The label has no parent until a layout adopts it.
QLabel* text(const QString& value, const QString& style) {
    auto* label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// The name serves as object name and as style selector, so it has to be usable in both. Selecting
// by name keeps the border and background off frames nested inside, such as the task cards in the
// quick start box, and the QLabel rule keeps labels free of them, since a QLabel is a QFrame too.
QFrame* box(const QString& name, const QString& background, const QString& border) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:"
                                        "8px;} QLabel{border:none;background:transparent;}")
                             .arg(name, background, border));
    return frame;
}

QWidget* callout(const QString& title, const QString& body, const QString& background,
                 const QString& border, const QString& titleColor) {
    auto* frame = box(QStringLiteral("callout"), background, border);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 10, 12, 10);
    column->addWidget(
        text(title, QStringLiteral("font-size:13px;font-weight:bold;color:%1;").arg(titleColor)));
    column->addWidget(text(body, QStringLiteral("font-size:13px;")));
    return frame;
}

// A value that is not a string becomes empty text, which no search word can match. Only the value
// is lowered here, so the query has to be lower case already.
QString lowerText(const Json& value) {
    return value.is_string() ? jsonText(value).toLower() : QString();
}

// Empties a layout; keep stays (hidden, under keeper), every other widget goes.
void clearLayout(QLayout* layout, QWidget* keep, QWidget* keeper) {
    // Taking the first item until none is left avoids index shifts, and each taken item now
    // belongs to this loop, which deletes it below.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            if (w == keep) {
                // The kept widget goes back to its keeper, so it survives the deletion of the row
                // it stood in and can be placed again.
                w->setParent(keeper);
            } else {
                w->setParent(nullptr);
                // Deletion waits for the event loop because a rebuild can be started by a click on
                // one of these very widgets, which must outlive its own handler. Hiding and
                // detaching it first takes it off the page at once.
                w->deleteLater();
            }
        } else if (QLayout* inner = item->layout()) {
            // Deleting a nested layout would leave its widgets behind on the page, so its contents
            // are cleared first. The search field is found this way too, as it sits in a nested
            // row.
            clearLayout(inner, keep, keeper);
        }
        delete item;
    }
}
} // namespace

TrainingGuideView::TrainingGuideView(QString role, QWidget* parent)
    : QWidget(parent), role(std::move(role)) {
    setObjectName(QStringLiteral("trainingGuide"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _page = new QWidget;
    _content = new QVBoxLayout(_page);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(10);
    outer->addWidget(_page);
    // Created once and not in rebuild, so the text, the cursor and this connection last as long as
    // the view.
    _search = new QLineEdit(_page);
    _search->setObjectName(QStringLiteral("guideSearch"));
    _search->setFixedWidth(360);
    _search->setPlaceholderText(
        QStringLiteral("Search topics… e.g. 'prescribe', 'payment', 'queue'"));
    _search->addAction(kitIcon(QStringLiteral("search"), Theme::muted), QLineEdit::LeadingPosition);
    // textEdited reports only the user's typing. The setText and clear calls made elsewhere in
    // this class do not raise it, so they cannot start a rebuild from within a rebuild.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString& typed) {
        searchText = typed;
        // A search opens its matches by itself. Dropping Expand All here means that once the text
        // is deleted again, only the sections the user opened by hand are open.
        expandAll = false;
        rebuild();
    });
    // Loading comes first because rebuild decides from file whether it shows the guide or the
    // progress bar.
    _load();
    rebuild();
}

// A non-empty override takes the place of the path in the install folder.
QString TrainingGuideView::assetPath() {
    if (!_assetPathOverride.isEmpty())
        return _assetPathOverride;
    return ServiceBundle::instance().installFolder() +
           QStringLiteral("/data/assets/training_guide.json");
}

void TrainingGuideView::_load() {
    QFile f(assetPath());
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = f.readAll();
    try {
        Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        // JSON that parses but is not an object at the top is treated like an unreadable guide:
        // file stays empty.
        if (parsed.is_object())
            file = std::move(parsed);
    } catch (const Json::exception&) {
        // An unreadable guide leaves the view on its progress bar.
    }
}

// Tries the role's own guide, then the alias table, then GUEST, and gives none when all three
// fail. For example, CONSULTANT without an entry of its own gets DOCTOR's guide with the role,
// display name and intro replaced.
std::optional<Json> TrainingGuideView::chooseGuide(const Json& file, const QString& role) {
    const Json guides = jm(jv(file, "guides"));
    const std::string key = role.toStdString();
    if (jv(guides, key).is_object())
        return guides[key];
    for (const Alias& alias : kAliases) {
        if (role != QLatin1String(alias.role))
            continue;
        const Json& borrowed = jv(guides, alias.uses);
        // Leaving the loop, not the function, lets a role whose borrowed guide is absent still
        // fall through to GUEST.
        if (!borrowed.is_object())
            break;
        // The changes go into a copy, so the lending role's guide keeps its own name and intro.
        Json copy = borrowed;
        copy["role"] = key;
        copy["displayName"] = alias.displayName;
        // With a null intro the copy keeps the lender's text: PLASTICS_ASSISTANT shows
        // THEATRE_ASSISTANT's intro under its own display name.
        if (alias.intro)
            copy["intro"] = alias.intro;
        return copy;
    }
    if (jv(guides, "GUEST").is_object())
        return guides["GUEST"];
    return std::nullopt;
}

// The query has to be trimmed and lower case, as query() returns it. It is matched as one piece of
// text, so "pay" finds "Payments", while two words match only where they stand together in the
// same title, body or item.
bool TrainingGuideView::sectionMatches(const Json& section, const QString& query) {
    if (query.isEmpty())
        return true;
    if (lowerText(jv(section, "title")).contains(query))
        return true;
    // Covers the block types that _block can draw. A new type needs a branch in both places, or
    // its text is shown but not found. Fixed headings such as "Tip" are not searched.
    for (const Json& block : jl(jv(section, "blocks"))) {
        const QString type = js(block, "type");
        if (type == QLatin1String("text") || type == QLatin1String("tip") ||
            type == QLatin1String("warning")) {
            if (lowerText(jv(block, "body")).contains(query))
                return true;
        } else if (type == QLatin1String("example")) {
            if (lowerText(jv(block, "body")).contains(query) ||
                lowerText(jv(block, "title")).contains(query))
                return true;
        } else if (type == QLatin1String("steps") || type == QLatin1String("list")) {
            const Json& items = jv(block, "items");
            if (items.is_array())
                for (const Json& item : items)
                    if (lowerText(item).contains(query))
                        return true;
        }
    }
    return false;
}

// Text made only of spaces counts as no search. searchText keeps what was typed, so a trailing
// space is not taken from the field while the user is still typing.
QString TrainingGuideView::query() const {
    return searchText.trimmed().toLower();
}

// Returns a widget without a parent, or null for a type it does not know; _section leaves such a
// block out and shows the rest.
QWidget* TrainingGuideView::_block(const Json& block) {
    const QString type = js(block, "type");
    if (type == QLatin1String("text")) {
        auto* p = text(js(block, "body"), QStringLiteral("font-size:14px;"));
        p->setObjectName(QStringLiteral("blockText"));
        return p;
    }
    if (type == QLatin1String("steps") || type == QLatin1String("list")) {
        auto* list = new QWidget;
        list->setObjectName(type == QLatin1String("steps") ? QStringLiteral("blockSteps")
                                                           : QStringLiteral("blockList"));
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        int n = 0;
        const Json& items = jv(block, "items");
        // A missing or malformed list gives an empty widget, not an error.
        if (items.is_array()) {
            for (const Json& item : items) {
                auto* line = new QHBoxLayout;
                QLabel* mark = nullptr;
                if (type == QLatin1String("steps")) {
                    mark = text(QString::number(++n),
                                QStringLiteral("background:#1D4ED8;color:white;border-radius:10px;"
                                               "font-size:11px;font-weight:bold;"));
                    mark->setFixedSize(20, 20);
                    mark->setAlignment(Qt::AlignCenter);
                } else {
                    mark = new QLabel;
                    mark->setPixmap(
                        kitPixmap(QStringLiteral("chevron_right"), 16, QColor(0x1D, 0x4E, 0xD8)));
                }
                line->addWidget(mark, 0, Qt::AlignTop);
                // An item that is not a string still gets its line with empty text, so the numbers
                // of the later steps match their positions in the file.
                line->addWidget(text(item.is_string() ? jsonText(item) : QString(),
                                     QStringLiteral("font-size:14px;")),
                                1);
                column->addLayout(line);
            }
        }
        return list;
    }
    if (type == QLatin1String("example"))
        return callout(QStringLiteral("Example — ") + js(block, "title"), js(block, "body"),
                       QStringLiteral("#F0F9FF"), QStringLiteral("#BAE6FD"),
                       QStringLiteral("#0369A1"));
    if (type == QLatin1String("tip"))
        return callout(QStringLiteral("Tip"), js(block, "body"), QStringLiteral("#F0FDF4"),
                       QStringLiteral("#BBF7D0"), QStringLiteral("#15803D"));
    if (type == QLatin1String("warning"))
        return callout(QStringLiteral("Important"), js(block, "body"), QStringLiteral("#FEF2F2"),
                       QStringLiteral("#FECACA"), QStringLiteral("#B91C1C"));
    return nullptr;
}

// The section's key ties its widgets to its state: it goes into the object names, the style
// selector and openKeys. Keys therefore have to be unique within a guide, or two sections would
// open and close together.
QWidget* TrainingGuideView::_section(const Json& section) {
    const QString key = js(section, "key");
    // Expand All and a search force sections open without touching openKeys, so the user's own
    // choice comes back when both are off.
    const bool open = expandAll || !query().isEmpty() || openKeys.contains(key);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("section_") + key);
    card->setProperty("open", open);
    card->setStyleSheet(QStringLiteral("QFrame#section_%1{border:1px solid #D3DEEF;border-radius:"
                                       "8px;background:white;}")
                            .arg(key));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("sectionHeader_") + key);
    header->setCursor(Qt::PointingHandCursor);
    header->setStyleSheet(QStringLiteral("QFrame{background:%1;border:none;border-radius:8px;}")
                              .arg(open ? QStringLiteral("#F0F9FF") : QStringLiteral("#FFFFFF")));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 10, 12, 10);
    auto* title = text(QString(), QStringLiteral("font-size:14px;font-weight:600;"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Fills in the title label, which was created empty above.
    QWidget* titleRow = iconTitle(js(section, "icon"), js(section, "title"), title);
    auto* arrow = new QLabel;
    arrow->setPixmap(
        kitPixmap(open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), 18,
                  QColor(0x64, 0x74, 0x8B)));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(titleRow, 1);
    row->addWidget(arrow);
    column->addWidget(header);
    // The key is captured by value because the handler runs long after the section it was built
    // from has gone out of scope.
    onClick(header, [this, key] {
        // While sections are forced open a click could change nothing on screen, yet it would
        // alter openKeys and surprise the user later, so it is ignored.
        if (expandAll || !query().isEmpty())
            return;
        if (openKeys.contains(key))
            openKeys.remove(key);
        else
            openKeys.insert(key);
        rebuild();
    });
    // The blocks of a closed section are not built at all; opening it goes through rebuild, which
    // creates them.
    if (open) {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("sectionBody_") + key);
        auto* blocks = new QVBoxLayout(body);
        blocks->setContentsMargins(12, 8, 12, 12);
        for (const Json& block : jl(jv(section, "blocks")))
            if (QWidget* view = _block(block))
                blocks->addWidget(view);
        column->addWidget(body);
    }
    return card;
}

// Draws the page from file, role, searchText, expandAll, openKeys and openQuestion. Code that
// changes one of these has to call this afterwards, since nothing else updates the widgets.
void TrainingGuideView::rebuild() {
    // The search input is kept across rebuilds so typing never loses its place.
    const bool searchFocused = _search->hasFocus();
    clearLayout(_content, _search, _page);
    if (!file) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("guideLoading"));
        // A range from 0 to 0 makes Qt show a busy bar without a percentage.
        bar->setRange(0, 0);
        bar->setFixedHeight(3);
        bar->setTextVisible(false);
        _content->addWidget(bar);
        _content->addStretch();
        return;
    }
    // Reached only when the role has no guide, no usable alias and the file has no GUEST guide
    // does this give none; the page then holds just the short notice.
    const auto guide = chooseGuide(*file, role);
    if (!guide) {
        auto* soon = text(QStringLiteral("A guide for your role will be available soon."),
                          QStringLiteral("color:#64748B;"));
        soon->setObjectName(QStringLiteral("guideSoon"));
        soon->setAlignment(Qt::AlignCenter);
        _content->addWidget(soon);
        _content->addStretch();
        return;
    }
    const QString q = query();
    const QString displayName = js(*guide, "displayName");

    auto* head = new QHBoxLayout;
    auto* book = new QLabel;
    book->setObjectName(QStringLiteral("guideIcon"));
    book->setPixmap(kitPixmap(QStringLiteral("menu_book"), 24, Theme::primary));
    head->addWidget(book);
    head->addWidget(
        text(QStringLiteral("Training Guide"), QStringLiteral("font-size:20px;font-weight:bold;")));
    auto* badge = webBadge(displayName, Theme::blue);
    badge->setObjectName(QStringLiteral("guideBadge"));
    head->addWidget(badge);
    head->addStretch();
    _content->addLayout(head);
    _content->addWidget(
        text(QStringLiteral("Step-by-step instructions for your role — written in plain language."),
             QStringLiteral("font-size:12px;color:#64748B;")));

    auto* roleBox =
        box(QStringLiteral("guideRoleBox"), QStringLiteral("#EFF6FF"), QStringLiteral("#BFDBFE"));
    auto* roleColumn = new QVBoxLayout(roleBox);
    auto* roleLine = text(QStringLiteral("Your Role: ") + displayName,
                          QStringLiteral("font-weight:bold;color:#1E40AF;"));
    roleLine->setObjectName(QStringLiteral("guideRole"));
    auto* intro = text(js(*guide, "intro"), QString());
    intro->setObjectName(QStringLiteral("guideIntro"));
    roleColumn->addWidget(roleLine);
    roleColumn->addWidget(intro);
    _content->addWidget(roleBox);

    const JsonList tasks = jl(jv(*guide, "quickStart"));
    // The quick start steps aside during a search, so the matching topics move up, and a guide
    // without tasks gets no empty box.
    if (q.isEmpty() && !tasks.isEmpty()) {
        auto* quick =
            box(QStringLiteral("quickStart"), QStringLiteral("#FFFFFF"), QStringLiteral("#D3DEEF"));
        auto* quickColumn = new QVBoxLayout(quick);
        quickColumn->addWidget(
            text(QStringLiteral("Quick Start — Your 3 most important tasks today"),
                 QStringLiteral("font-weight:bold;")));
        // Cards 300 px wide, three to a row.
        QHBoxLayout* cardRow = nullptr;
        for (int i = 0; i < tasks.size(); ++i) {
            // Five tasks give a row with cards 1 to 3 and a second row with 4 and 5.
            if (i % 3 == 0) {
                cardRow = new QHBoxLayout;
                cardRow->setSpacing(10);
                quickColumn->addLayout(cardRow);
            }
            auto* card = box(QStringLiteral("quickTask%1").arg(i), QStringLiteral("#F8FAFC"),
                             QStringLiteral("#E2E8F0"));
            card->setFixedWidth(300);
            auto* cardColumn = new QVBoxLayout(card);
            cardColumn->addWidget(
                iconTitle(js(tasks[i], "icon"),
                          QString::number(i + 1) + QStringLiteral(". ") + js(tasks[i], "task"),
                          text(QString(), QStringLiteral("font-weight:bold;"))));
            cardColumn->addWidget(text(js(tasks[i], "detail"), QStringLiteral("font-size:12px;")));
            cardRow->addWidget(card);
        }
        // The stretch pushes the cards of the last row to the left. The pointer is tested because
        // it is set only inside the loop.
        if (cardRow)
            cardRow->addStretch();
        _content->addWidget(quick);
    }

    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(_search);
    // clearLayout hid the field, so it has to be shown again once it is back in a row.
    _search->show();
    // setText moves the cursor to the end. Skipping it when the text is already the same lets the
    // user type in the middle of a word.
    if (_search->text() != searchText)
        _search->setText(searchText);
    auto* expand = WebKit::btn(
        expandAll ? QStringLiteral("Collapse All") : QStringLiteral("Expand All"), [this] {
            // Flips the flag only; openKeys stays as it is, so Collapse All returns to the
            // sections opened by hand.
            expandAll = !expandAll;
            rebuild();
        });
    expand->setObjectName(QStringLiteral("guideExpand"));
    searchRow->addWidget(expand);
    if (!q.isEmpty()) {
        auto* clear = WebKit::btn(QStringLiteral("Clear"), [this] {
            // Both the stored text and the field are emptied, and rebuild is called directly
            // because clear() does not raise textEdited.
            searchText.clear();
            _search->clear();
            rebuild();
        });
        clear->setObjectName(QStringLiteral("guideClear"));
        searchRow->addWidget(clear);
    }
    searchRow->addStretch();
    _content->addLayout(searchRow);
    // Comes after the field was shown and placed, since a hidden widget cannot take the focus.
    if (searchFocused)
        _search->setFocus();
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#D3DEEF;"));
    _content->addWidget(divider);

    JsonList listed;
    // With an empty query sectionMatches accepts each section, so the same loop serves the full
    // list.
    for (const Json& section : jl(jv(*guide, "sections")))
        if (sectionMatches(section, q))
            listed.append(section);
    QString count = QString::number(listed.size()) + QStringLiteral(" topic") +
                    (listed.size() == 1 ? QString() : QStringLiteral("s"));
    count += q.isEmpty() ? QStringLiteral(" in your guide")
                         : QStringLiteral(" matching \"") + searchText + QLatin1Char('"');
    // The whole line is upper-cased, the typed text included: two hits for "pay" read 2 TOPICS
    // MATCHING "PAY".
    auto* countLine = text(count.toUpper(), QStringLiteral("font-size:11px;color:#64748B;"));
    countLine->setObjectName(QStringLiteral("guideCount"));
    _content->addWidget(countLine);
    if (listed.isEmpty()) {
        auto* none =
            text(QStringLiteral("No topics match your search."), QStringLiteral("color:#64748B;"));
        none->setObjectName(QStringLiteral("guideNoMatch"));
        none->setAlignment(Qt::AlignCenter);
        _content->addWidget(none);
    }
    for (const Json& section : listed)
        _content->addWidget(_section(section));

    if (q.isEmpty()) {
        auto* faq =
            box(QStringLiteral("guideFaq"), QStringLiteral("#FFFFFF"), QStringLiteral("#D3DEEF"));
        auto* faqColumn = new QVBoxLayout(faq);
        faqColumn->addWidget(
            text(QStringLiteral("Common Questions"), QStringLiteral("font-weight:bold;")));
        // The questions come from the top of the file, not from the guide, so the same ones appear
        // for each role that has a guide.
        const JsonList questions = jl(jv(*file, "faq"));
        for (int i = 0; i < questions.size(); ++i) {
            // One optional index holds the open question, so at most one answer shows at a time;
            // an empty optional equals no index.
            const bool open = openQuestion == i;
            auto* question = new QFrame;
            question->setObjectName(QStringLiteral("faq%1").arg(i));
            question->setCursor(Qt::PointingHandCursor);
            auto* line = new QHBoxLayout(question);
            line->setContentsMargins(0, 6, 0, 6);
            auto* qText = text(js(questions[i], "q"), QStringLiteral("font-weight:500;"));
            qText->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* arrow = new QLabel;
            arrow->setPixmap(
                kitPixmap(open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                          18, QColor(0x64, 0x74, 0x8B)));
            arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(qText, 1);
            line->addWidget(arrow);
            onClick(question, [this, i] {
                // With question 2 open, a click on 2 closes it, and a click on 0 opens 0 and
                // closes 2.
                openQuestion = openQuestion == i ? std::nullopt : std::optional<int>(i);
                rebuild();
            });
            faqColumn->addWidget(question);
            if (open) {
                auto* answer = text(js(questions[i], "a"), QStringLiteral("color:#334155;"));
                answer->setObjectName(QStringLiteral("faqAnswer%1").arg(i));
                faqColumn->addWidget(answer);
            }
        }
        _content->addWidget(faq);
    }

    auto* footer =
        box(QStringLiteral("guideFooter"), QStringLiteral("#F3F4F6"), QStringLiteral("#E5E7EB"));
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->addWidget(text(QStringLiteral("This guide covers your role as ") + displayName +
                                     QStringLiteral(". For standard operating procedures, see the "
                                                    "SOPs tab. For policy questions, contact your "
                                                    "supervisor."),
                                 QStringLiteral("font-size:12px;color:#374151;")));
    _content->addWidget(footer);
    // Takes up the spare height, so the page's content stays at the top and is not spread out.
    _content->addStretch();
}
