/*
 * Draws the patients page: a searchable, filtered list on the left and, once a patient is picked,
 * a panel with details, actions, profile tabs and documents. Replies are stored in members such as
 * _patients, _selected and _documents, and rebuild() redraws the page from them without asking the
 * service for anything. A changed filter or search text goes through _search(), a clicked row
 * through _select() and _showSelected(). Registering, editing, billing and the other dialogs keep
 * what is typed in objects outside the dialog's widgets, send it from an onOk action, and throw
 * KitFailure to refuse. Methods that wait for a reply must check that the page still exists before
 * they touch a member again.
 */
#include "screens/patients/patients_screen.h"

#include "platform/message_box.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/print_templates.h"
#include "kit/roles.h"
#include "kit/words.h"
#include "platform/file_picker.h"
#include "platform/printing.h"
#include "screens/patients/patient_profile_tabs.h"
#include "screens/patients/patient_ui.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

// Changes the width alone; the other dialog options keep their defaults.
DialogOptions widthOf(int width) {
    DialogOptions o;
    o.width = width;
    return o;
}

// The earliest day the birth date calendar offers. A date typed by hand is not held to it, since
// _birthDateProblem looks only for dates in the future.
const QDate kFirstBirthDate(1900, 1, 1);
// Colours go by a site's position in _trendSites, in the bars and in the legend alike, so both
// must index this list the same way. With more than seven sites the colours repeat: the eighth,
// index 7, takes the first colour again.
const QList<QColor> kPalette = {QColor(0x63, 0x66, 0xF1), QColor(0x22, 0xC5, 0x5E),
                                QColor(0xF5, 0x9E, 0x0B), QColor(0xEC, 0x48, 0x99),
                                QColor(0x14, 0xB8, 0xA6), QColor(0x8B, 0x5C, 0xF6),
                                QColor(0xF9, 0x73, 0x16)};

QString q(const Json& r, const char* key) {
    return js(r, key);
}

// "12 Mar 1990 (35 years)": the day as typed and the age it gives today; a date that is no
// calendar day shows as it was stored.
QString bornLine(const Json& p) {
    // Only the first ten characters of the stored text are read, so a time part after the day does
    // not matter.
    const QDate born = pui::birthDate(p);
    // An unreadable value such as "1990-13-40T00:00:00" is shown as "1990-13-40", cut at the first
    // T.
    if (!born.isValid())
        return q(p, "dob").section(QLatin1Char('T'), 0, 0);
    // Someone born on 2000-06-15 is 23 on 2024-06-14 and 24 the day after. A child in the first
    // year gets 0, which takes the plural form "(0 years)".
    const int age = pui::ageOn(born, QDate::currentDate());
    return pui::birthDateText(p) +
           (age == 1 ? QStringLiteral(" (1 year)") : QStringLiteral(" (%1 years)").arg(age));
}

// The monthly registrations per site as side-by-side bars.
class TrendBars : public QWidget {
public:
    // The widget keeps its own rows and sites, so a later reload does not change a chart already
    // drawn; rebuild() makes a new one instead.
    TrendBars(JsonList rows, JsonList sites, QWidget* parent = nullptr)
        : QWidget(parent), _rows(std::move(rows)), _sites(std::move(sites)) {
        setObjectName(QStringLiteral("trendBars"));
        setMinimumHeight(170);
        // Without tracking, Qt sends move events only while a button is held, and the tips would
        // not show on plain hovering.
        setMouseTracking(true);
        // Finds the highest value of any site in any month, so that the bars share one scale. It
        // starts from 1, which keeps the division in bars() valid when all counts are 0.
        for (const Json& r : _rows)
            for (const Json& s : _sites)
                _scale = std::max(_scale, PatientsScreen::_trendValue(r, q(s, "siteCode")));
    }

    // One bar in widget coordinates with its hover text. Painting and hovering both take their
    // bars from bars(), so a tip always belongs to the bar drawn under the mouse.
    struct Bar {
        QRectF rect;
        QString tip;
    };
    // Works the bars out from the present width on each call, so nothing needs updating after a
    // resize. They come out month by month and, within a month, in site order; paintEvent relies
    // on this to find a bar's site from its index.
    QList<Bar> bars() const {
        QList<Bar> out;
        if (_rows.isEmpty())
            return out;
        // The empty case has returned above, so this never divides by 0.
        const double colW = double(width()) / _rows.size();
        const double base = 150;
        for (int i = 0; i < _rows.size(); ++i) {
            // Each bar takes 14 pixels: 12 of colour and a gap of 2. With a width of 1200, 12
            // months and 2 sites, a column is 100 wide and its group 28, so the first month's bars
            // start at x = 37 and 51.
            const double groupW = _sites.size() * 14.0;
            double x = i * colW + (colW - groupW) / 2 + 1;
            for (int s = 0; s < _sites.size(); ++s) {
                const int v = PatientsScreen::_trendValue(_rows[i], q(_sites[s], "siteCode"));
                // The highest value gets 140 pixels, which leaves 10 free above it, as the bars
                // stand on y = 150. With a scale of 10, a value of 5 is 70 high and reaches from y
                // = 80 down to 150.
                const double h = 140.0 * v / _scale;
                out.append({QRectF(x, base - h, 12, h),
                            q(_sites[s], "siteName") + QStringLiteral(": ") + QString::number(v)});
                x += 14;
            }
        }
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto list = bars();
        for (int i = 0; i < list.size(); ++i) {
            QPainterPath path;
            // The shape runs 3 pixels below the base line and the clip cuts it off at 150, so only
            // the top corners look round. It also means that a bar for 0 lies wholly below the
            // line and does not show.
            path.addRoundedRect(list[i].rect.adjusted(0, 0, 0, 3), 3, 3);
            p.setClipRect(QRectF(0, 0, width(), 150));
            // The remainder by the number of sites turns the running index back into the site's
            // position: with 3 sites, bar 7 is the second site of the third month. The max keeps
            // the divisor above 0.
            p.fillPath(path,
                       kPalette[(i % std::max<qsizetype>(1, _sites.size())) % kPalette.size()]);
        }
        // The month names are drawn at y = 152, below the clipped area, and would be invisible
        // with the clip still on.
        p.setClipping(false);
        p.setPen(QColor(0x64, 0x74, 0x8B));
        QFont f = font();
        f.setPixelSize(10);
        p.setFont(f);
        // The same column width as in bars(), so each name is centred under its group. The names
        // end at y = 168, within the minimum height of 170.
        const double colW = _rows.isEmpty() ? 0 : double(width()) / _rows.size();
        for (int i = 0; i < _rows.size(); ++i)
            p.drawText(QRectF(i * colW, 152, colW, 16), Qt::AlignCenter,
                       PatientsScreen::_monthLabel(q(_rows[i], "month")));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // The bars are worked out anew for each move. A bar for 0 has no height and so contains no
        // point, which means it has no tip.
        for (const auto& b : bars())
            if (b.rect.contains(e->position())) {
                QToolTip::showText(e->globalPosition().toPoint(), b.tip, this);
                return;
            }
        QToolTip::hideText();
    }

private:
    JsonList _rows, _sites;
    // Divisor for the bar heights; at least 1.
    int _scale = 1;
};

} // namespace

// What has been entered in the registration dialog so far. It lives apart from the dialog's
// widgets, which are thrown away and made again when the bill mode changes, so the entries outlast
// such a redraw. The inputs are only pointed to here; an owner object in _register keeps them
// alive.
struct PatientsScreen::RegistrationForm {
    // The twenty text inputs, in the order of their keys.
    QList<QPair<QString, TextController*>> inputs;
    // No default: a patient left untouched is not recorded as either sex.
    QString sex;
    // An empty string in these fields stands for the first, unselected entry of the matching
    // drop-down, and is sent to the service as an empty string.
    QString maritalStatus;
    QString bloodGroup;
    // Must be spelt as in the drop-down's options. _registrationBody compares it with "ACCOUNT"
    // and "INSURANCE" to decide which fields go along.
    QString defaultBillMode = QStringLiteral("Cash");
    QString nokRelationship;
    QString insurerId;
    // Looks an input up by its key. The list must not be empty, and the key must be one that
    // _register added: an unknown key gives the first input, the first name, rather than an error.
    TextController& at(const QString& key) const {
        for (const auto& [k, c] : inputs)
            if (k == key)
                return *c;
        return *inputs.first().second;
    }
};

// Builds the lasting frame of the page: boxes that stay for its whole life and that the _render
// methods empty and fill again. The frame must be complete before rebuild() runs at the end,
// because that method uses the boxes, the search field and the register button without checking
// for them.
PatientsScreen::PatientsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("PatientsScreen"));
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* leftScroll = new QScrollArea;
    leftScroll->setWidgetResizable(true);
    leftScroll->setFrameShape(QFrame::NoFrame);
    // Kept so that _renderPanel can narrow the list while a patient is open.
    _left = leftScroll;
    auto* leftPage = new QWidget;
    auto* left = new QVBoxLayout(leftPage);
    left->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    leftScroll->setWidget(leftPage);

    _titleBox = new QVBoxLayout;
    _titleBox->setContentsMargins(0, 0, 0, 0);
    // Made once and then moved from header to header by _renderTitle, so it is not created again
    // with each redraw.
    auto* add = btn(QStringLiteral("Register Patient"), [this] { _register(); },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("registerPatient"));
    _registerButton = add;
    left->addLayout(_titleBox);
    _messageBox = new QVBoxLayout;
    left->addLayout(_messageBox);
    _chartBox = new QVBoxLayout;
    left->addLayout(_chartBox);

    // The search box and the filters wrap as one flow, so the page fits a narrow pane (the
    // list beside an open patient) without scrolling sideways.
    auto* filters = new QWidget;
    // This is the kit's own flow layout, which takes its parent widget, not the one in the pui
    // namespace.
    _filterRow = new FlowLayout(filters, 8, 8);
    _filterRow->setContentsMargins(12, 12, 12, 12);
    auto* searchBox = new QWidget;
    auto* searchCol = new QVBoxLayout(searchBox);
    searchCol->setContentsMargins(0, 0, 0, 0); // the same edges as the filters beside it
    searchCol->addWidget(pui::grey(QStringLiteral("Search")));
    _searchEdit = new QLineEdit;
    _searchEdit->setObjectName(QStringLiteral("patientSearch"));
    _searchEdit->setPlaceholderText(QStringLiteral("Name, phone, code, or National ID..."));
    bindLineEdit(_searchEdit, _query);
    searchCol->addWidget(_searchEdit);
    _searchBox = searchBox;
    left->addWidget(webCard(filters));
    // Each change of the text starts a search at once, with no waiting time. Replies that have
    // been overtaken are dropped by number in _search().
    connect(&_query, &TextController::textChanged, this, [this] { _search(); });

    _listBox = new QVBoxLayout;
    left->addLayout(_listBox);
    left->addStretch();
    root->addWidget(leftScroll, 1);

    // The line between list and panel; _renderPanel shows and hides it together with the panel.
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color:#D3DEEF;"));
    _divider = divider;
    root->addWidget(divider);

    _panelScroll = new QScrollArea;
    _panelScroll->setObjectName(QStringLiteral("patientPanel"));
    _panelScroll->setWidgetResizable(true);
    _panelScroll->setFrameShape(QFrame::NoFrame);
    // The panel fits its pane: what is wider wraps or scrolls on its own.
    _panelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panel = new QWidget;
    auto* panelCol = new QVBoxLayout(panel);
    panelCol->setContentsMargins(20, 20, 20, 20);
    _panelHead = new QVBoxLayout;
    _profileBox = new QVBoxLayout;
    _documentsBox = new QVBoxLayout;
    panelCol->addLayout(_panelHead);
    panelCol->addLayout(_profileBox);
    panelCol->addLayout(_documentsBox);
    panelCol->addStretch();
    _panelScroll->setWidget(panel);
    root->addWidget(_panelScroll, 2);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits the key to moments when the focus is on this page or something inside it, so other
    // pages keep their own Escape.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // With no patient open there is nothing to close, and a needless redraw is avoided.
        if (!_selected)
            return;
        _selected.reset();
        rebuild();
    });

    // The first drawing shows the filters and an empty list right away. The loads below are
    // started without being awaited: they run side by side, and each handles its own failure,
    // because nobody here would receive an exception.
    rebuild();
    _search();
    if (_admin())
        _loadAdmin();
    _loadInsurers();
    _loadAccounts();
}

// A missing role counts as no administrator. The answer decides which requests are sent and which
// filters, figures and buttons appear.
bool PatientsScreen::_admin() const {
    return role && hospitalAdminRoles().contains(*role);
}

// Turns the search text and filters into the query part of the address. For the text "okello",
// gender F and insured patients it gives "limit=50&q=okello&gender=F&insurance=insured". A filter
// left on its neutral value is omitted entirely. The page asks for no more than 50 patients and
// has no paging; a longer result has to be narrowed by searching.
QString PatientsScreen::_searchQuery() const {
    QStringList parts{QStringLiteral("limit=50")};
    const QString text = _query.text().trimmed();
    if (!text.isEmpty())
        parts << QStringLiteral("q=") + queryValue(text);
    // The neutral value here is "All" with a capital, while the site filter uses "all". Each must
    // match the first option given in _renderFilters, or the neutral choice would be sent as a
    // real filter.
    if (_genderFilter != QLatin1String("All"))
        parts << QStringLiteral("gender=") + _genderFilter;
    // The site is sent for administrators alone, who are also the ones offered that filter.
    if (_admin() && _siteFilter != QLatin1String("all"))
        parts << QStringLiteral("siteId=") + pathSegment(_siteFilter);
    if (_insuranceFilter == QLatin1String("Insured"))
        parts << QStringLiteral("insurance=insured");
    else if (_insuranceFilter == QLatin1String("Uninsured"))
        parts << QStringLiteral("insurance=uninsured");
    if (_emailFilter == QLatin1String("HasEmail"))
        parts << QStringLiteral("hasEmail=yes");
    else if (_emailFilter == QLatin1String("NoEmail"))
        parts << QStringLiteral("hasEmail=no");
    if (_phoneFilter == QLatin1String("HasPhone"))
        parts << QStringLiteral("hasPhone=yes");
    else if (_phoneFilter == QLatin1String("NoPhone"))
        parts << QStringLiteral("hasPhone=no");
    return parts.join(QLatin1Char('&'));
}

QCoro::Task<> PatientsScreen::_search() {
    // The page may be closed while the request runs. The pointer turns null in that case, which is
    // the one thing that can still be checked once the coroutine goes on.
    QPointer<PatientsScreen> self(this);
    // Only the answer to the latest text or filter is shown; older replies are dropped.
    const quint64 seq = ++_searchSeq;
    try {
        Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/patients?") + _searchQuery());
        // The order of the two tests matters: _searchSeq is a member, so it can be read only once
        // the page is known to exist.
        if (!self || seq != _searchSeq)
            co_return;
        _patients = rows(reply, {QStringLiteral("patients")});
        // A reply without a numeric total falls back on the number of patients received. A total
        // with a fraction is cut, not rounded.
        const Json& total = jv(reply, "total");
        _total = total.is_number() ? static_cast<qint64>(std::trunc(total.get<double>()))
                                   : _patients.size();
        // Nothing but a JSON true counts as capped; the text "true" or the number 1 does not.
        _totalCapped = jv(reply, "totalCapped") == Json(true);
        // A successful search also removes a message left by an earlier failure of another action,
        // such as loading documents.
        _error.reset();
    } catch (...) {
        if (!self || seq != _searchSeq)
            co_return;
        // The patients and total of the last good search stay as they are, so the list remains
        // usable under the message.
        _error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Loads the administrator's extras one after another: sites, counts per site, the registration
// trend and departments. Each has its own try block, so a failure leaves that part as it was and
// the next request still goes out. The first three redraw the page on arrival, so that each part
// appears without waiting for the rest.
QCoro::Task<> PatientsScreen::_loadAdmin() {
    QPointer<PatientsScreen> self(this);
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/sites"));
        if (!self)
            co_return;
        _sites = rows(r);
        rebuild();
    } catch (...) {
    }
    // Needed in addition to the check inside the try block, since a failed request jumps past that
    // one. The same holds for the later steps.
    if (!self)
        co_return;
    try {
        Json r = co_await call(QStringLiteral("GET"),
                               QStringLiteral("/api/admin/patient-counts-by-site"));
        if (!self)
            co_return;
        _siteCounts = rows(r, {QStringLiteral("sites")});
        rebuild();
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        Json r = co_await call(QStringLiteral("GET"),
                               QStringLiteral("/api/admin/patient-registration-trends?months=12"));
        if (!self)
            co_return;
        // Rows and sites are both set before the redraw, because the chart looks up each row's
        // values by the codes of these sites.
        _trend = rows(r, {QStringLiteral("data")});
        _trendSites = rows(r, {QStringLiteral("sites")});
        rebuild();
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/departments"));
        if (!self)
            co_return;
        // No redraw here: the departments are used by the new visit dialog, which takes its copy
        // when it opens.
        _departments = rows(r);
    } catch (...) {
    }
}

// A failure stays silent, since the registration dialog offers a plain text field for the insurer
// when this list is empty.
QCoro::Task<> PatientsScreen::_loadInsurers() {
    QPointer<PatientsScreen> self(this);
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/insurers"));
        if (self)
            _insurers = rows(r);
    } catch (...) {
    }
}

// Fills the list of billing accounts for registration. As with the insurers, an empty list makes
// the dialog fall back on text fields, so a failure needs no message.
QCoro::Task<> PatientsScreen::_loadAccounts() {
    QPointer<PatientsScreen> self(this);
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/custom-fees/accounts"));
        if (!self)
            co_return;
        // Emptied only once the reply is here, so a failed request does not lose accounts that
        // were already loaded.
        _accounts.clear();
        for (const Json& a : rows(r)) {
            // The reply may hold entries from other sources; just these two kinds can be chosen as
            // a patient's account.
            const QString t = q(a, "source_type");
            if (t == QLatin1String("ACCOUNT") || t == QLatin1String("GROUP_ACCOUNT"))
                _accounts << a;
        }
    } catch (...) {
    }
}

QString PatientsScreen::_initials(const Json& p) {
    // The first letter of each name, markup and signs skipped ("<b>x</b> Okello" gives "XO").
    auto firstLetter = [](QString name) {
        name.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        for (const QChar ch : name)
            if (ch.isLetter())
                return QString(ch);
        return QString();
    };
    // The first name decides: with no letter in it there are no initials at all, even if the last
    // name has some. With no letter in the last name the result is a single letter.
    const QString first = firstLetter(q(p, "firstName"));
    if (first.isEmpty())
        return {};
    return (first + firstLetter(q(p, "lastName"))).toUpper();
}

// The line under the page title. Without counts per site it gives the total of the last search,
// which follows the filters. With them it gives the sum over the sites, which does not depend on
// the search.
QString PatientsScreen::_subtitle() const {
    if (_siteCounts.isEmpty())
        return jtotal(_total, _totalCapped) + QStringLiteral(" patients total");
    qint64 sum = 0;
    QString tail;
    for (const Json& s : _siteCounts) {
        const Json& c = jv(s, "count");
        // A count that is missing or not a number adds 0.
        const qint64 n = c.is_number() ? static_cast<qint64>(std::trunc(c.get<double>())) : 0;
        sum += n;
        // Sites without patients are left out of the text. Counts of 12, 0 and 5 give a sum of 17
        // followed by the first and third site.
        if (n > 0)
            tail += QStringLiteral("  ·  ") + jfmt(double(n)) + QLatin1Char(' ') + q(s, "siteCode");
    }
    return QStringLiteral("Org total: ") + jfmt(double(sum)) + tail;
}

// Makes a short chart label from a year and month: "2024-03" becomes "Mar 24". Text without a dash
// is returned unchanged. A month part that is no number is shown as Jan, and a number outside 1 to
// 12 is shown as it stands, so "2024-13" gives "13 24".
QString PatientsScreen::_monthLabel(const QString& month) {
    static const QStringList names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QStringList parts = month.split(QLatin1Char('-'));
    if (parts.size() < 2)
        return month;
    bool ok = false;
    int m = parts[1].toInt(&ok);
    if (!ok)
        m = 1;
    const QString name = m >= 1 && m <= 12 ? names[m - 1] : parts[1];
    return name + QLatin1Char(' ') + parts[0].mid(2);
}

// Reads one site's count from a month's row, where the site's code is the key. It accepts a
// number, cut to a whole one, or text holding a whole number: 12.7 gives 12 and " 12 " gives 12,
// but the text "12.7" gives 0. Anything else, an absent site included, is 0, so the chart always
// has a value to draw.
int PatientsScreen::_trendValue(const Json& row, const QString& code) {
    const Json& v = jv(row, code.toStdString());
    if (v.is_number())
        return static_cast<int>(std::trunc(v.get<double>()));
    if (v.is_string()) {
        bool ok = false;
        const int n = QString::fromStdString(v.get<std::string>()).trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// ---- View ----

void PatientsScreen::rebuild() {
    // Redraws the page from the members and sends no page request of its own, so it can be called
    // after any change. The title row, message, chart, filters, list and panel head are made anew;
    // the search box, the register button and the open patient's profile are carried over, so
    // typing and the open tab are not lost.
    _renderTitle();
    pui::clear(_messageBox);
    _messageBox->addWidget(messageBar(_error));
    pui::clear(_chartBox);
    // The chart gives way while a patient is open, because the left side is then only 420 pixels
    // wide.
    if (_admin() && !_selected && !_trend.isEmpty())
        _chartBox->addWidget(_trendChart());
    _renderFilters();
    _renderList();
    _renderPanel();
}

void PatientsScreen::_renderTitle() {
    // The button outlives the header it sits in: take it out before the old header goes.
    if (_registerButton)
        _registerButton->setParent(this);
    // The old header is deleted a little later by the event loop together with its children, which
    // is why the button must have left it by now.
    pui::clear(_titleBox);
    auto* header = pageHeader(QStringLiteral("Patients"), _subtitle(), {_registerButton.data()});
    // Gives the title a name of its own in place of the general one, if the header has such a
    // title.
    if (auto* title = header->findChild<QWidget*>(QStringLiteral("webTitle")))
        title->setObjectName(QStringLiteral("patientsTitle"));
    _titleBox->addWidget(header);
}

// Builds one labelled drop-down of the filter row. The page stores the choice, not the drop-down,
// which is replaced at the next redraw and then shows the stored value again.
QWidget* PatientsScreen::_filter(const QString& label, const QString& value, const Options& options,
                                 std::function<void(QString)> onChanged, const QString& name) {
    auto* box = new QWidget;
    box->setFixedWidth(160);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(pui::grey(label));
    QPointer<PatientsScreen> self(this);
    // The page check comes first because the onChanged functions given by _renderFilters use the
    // page directly. The choice must be stored before the search starts, as _searchQuery reads it
    // from the member.
    auto* combo = dd(value, options, [self, onChanged](QString picked) {
        if (!self)
            return;
        onChanged(picked);
        self->_search();
    });
    combo->setObjectName(name);
    v->addWidget(combo);
    return box;
}

void PatientsScreen::_renderFilters() {
    // The search box stays (typing keeps its place); only the filters are made anew.
    _filterRow->removeWidget(_searchBox);
    // Deletes what is still in the row, so the search box has to be out of it by this point.
    pui::clear(_filterRow);
    _filterRow->addWidget(_searchBox);
    // Wide enough for its whole hint.
    _searchEdit->ensurePolished();
    // Takes the measured width of the hint plus 40 pixels for the field's edges, and never less
    // than 280. A hint of 300 gives 340; one of 200 would give 240 and is raised to 280.
    _searchEdit->setFixedWidth(std::max(
        280, _searchEdit->fontMetrics().horizontalAdvance(_searchEdit->placeholderText()) + 40));
    // The first text of each pair is the value stored and sent, the second is what the user sees.
    _filterRow->addWidget(_filter(
        QStringLiteral("Gender"), _genderFilter,
        {{"All", "All Genders"}, {"M", "Male"}, {"F", "Female"}, {"Unknown", "Unknown"}},
        [this](QString v) { _genderFilter = v; }, QStringLiteral("genderFilter")));
    // With fewer than two sites there is nothing to choose between. The sites arrive after the
    // first drawing, so this filter appears with the redraw that follows their loading.
    if (_admin() && _sites.size() >= 2) {
        Options sites{{"all", "All Sites"}};
        for (const Json& s : _sites)
            sites.append({q(s, "id"), q(s, "name")});
        _filterRow->addWidget(_filter(
            QStringLiteral("Site"), _siteFilter, sites, [this](QString v) { _siteFilter = v; },
            QStringLiteral("siteFilter")));
    }
    _filterRow->addWidget(_filter(
        QStringLiteral("Insurance"), _insuranceFilter,
        {{"All", "All Patients"},
         {"Insured", "With Insurance"},
         {"Uninsured", "Without Insurance"}},
        [this](QString v) { _insuranceFilter = v; }, QStringLiteral("insuranceFilter")));
    _filterRow->addWidget(_filter(
        QStringLiteral("Email"), _emailFilter,
        {{"All", "Any Email"}, {"HasEmail", "Has Email"}, {"NoEmail", "No Email"}},
        [this](QString v) { _emailFilter = v; }, QStringLiteral("emailFilter")));
    _filterRow->addWidget(_filter(
        QStringLiteral("Phone"), _phoneFilter,
        {{"All", "Any Phone"}, {"HasPhone", "Has Phone"}, {"NoPhone", "No Phone"}},
        [this](QString v) { _phoneFilter = v; }, QStringLiteral("phoneFilter")));
}

// Fills the list from the last search result, with one card for each patient in the order
// received.
void PatientsScreen::_renderList() {
    pui::clear(_listBox);
    if (_patients.isEmpty()) {
        _listBox->addWidget(center(QStringLiteral("No patients found.")));
        return;
    }
    // Puts the number of patients received beside the full total, so it is visible when the limit
    // of 50 has cut the result short.
    _listBox->addWidget(pui::grey(
        QStringLiteral("Showing %1 of %2").arg(_patients.size()).arg(jtotal(_total, _totalCapped)),
        12, QStringLiteral("showingLine")));
    // The rows are built apart and shown in one go.
    QList<QWidget*> cards;
    cards.reserve(_patients.size());
    QPointer<PatientsScreen> self(this);
    for (int i = 0; i < _patients.size(); ++i) {
        const Json& p = _patients[i];
        const QString insurer = q(p, "insuranceProvider");
        // The birth date and phone tell apart two patients of one name.
        QString line2 = q(p, "patientCode") + QStringLiteral(" · ") + q(p, "sex");
        // A missing or unreadable birth date drops its part of the line, whereas a missing phone
        // is stated as "No phone".
        if (const QString born = pui::birthDateText(p); !born.isEmpty())
            line2 += QStringLiteral(" · Born ") + born;
        line2 += QStringLiteral(" · ") +
                 (q(p, "phone").isEmpty() ? QStringLiteral("No phone") : q(p, "phone"));
        if (!q(p, "nationalId").isEmpty())
            line2 += QStringLiteral(" · NID: ") + q(p, "nationalId");
        CardRow row;
        row.avatar = _initials(p);
        row.title = q(p, "firstName") + QLatin1Char(' ') + q(p, "lastName");
        row.titleName = QStringLiteral("patientName");
        row.badge =
            insurer.isEmpty()
                ? CardRowBadge{QStringLiteral("No Insurance"),
                               {Theme::grey.background, Theme::grey.text, true}}
                : CardRowBadge{insurer, {Theme::green.background, Theme::green.text, false}};
        row.subtitle = line2;
        // The click handler holds its own copy of the record, so it does not depend on _patients,
        // which a later search replaces.
        cards << webCardRow(row, QStringLiteral("patientRow%1").arg(i), [self, p] {
            if (self)
                self->_select(p);
        });
    }
    _listBox->addWidget(webRows(cards));
}

// Shows, fills or hides the right side according to _selected. The head and the documents are
// rebuilt on each call; the profile tabs are kept as long as the patient's id stays the same,
// since making them again would lose the open tab and the loaded data.
void PatientsScreen::_renderPanel() {
    _panelScroll->setVisible(_selected.has_value());
    _divider->setVisible(_selected.has_value());
    // A fixed width sets both the minimum and the maximum, so closing the panel has to undo both,
    // or the list would stay narrow.
    if (_selected)
        _left->setFixedWidth(420);
    else {
        _left->setMinimumWidth(0);
        _left->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    pui::clear(_panelHead);
    pui::clear(_documentsBox);
    if (!_selected) {
        if (_profile)
            _profile->deleteLater();
        // The tabs are deleted only when the event loop gets to it. Clearing the pointer now makes
        // sure that reopening the same patient creates new tabs instead of finding the ones about
        // to go.
        _profile.clear();
        return;
    }
    // A reference into _selected, valid only while this method runs. The button handlers below
    // therefore hold the page and let its methods read _selected when pressed.
    const Json& p = *_selected;
    QPointer<PatientsScreen> self(this);
    auto* close = described(new QPushButton(kitIcon(QStringLiteral("close")), QString()),
                            QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closePanel"));
    close->setFlat(true);
    // Does the same as Escape. The redraw removes this button during its own click, which works
    // because pui::clear has widgets deleted later rather than at once.
    connect(close, &QPushButton::clicked, this, [this] {
        _selected.reset();
        rebuild();
    });
    auto* head = new QHBoxLayout;
    head->addWidget(pui::bold(q(p, "firstName") + QLatin1Char(' ') + q(p, "lastName"), 20, 700,
                              QStringLiteral("panelName")),
                    1);
    head->addWidget(close);
    _panelHead->addLayout(head);
    _panelHead->addWidget(pui::grey(q(p, "patientCode"), 12, QStringLiteral("panelCode")));

    // The buttons wrap onto a second line when the panel is narrow, as the panel has no horizontal
    // scroll bar.
    auto* actions = new pui::FlowLayout(6, 6);
    // Adds one button and names it. It captures local variables by reference, so it must not be
    // kept beyond this method; the function handed to it is kept by the button.
    auto add = [&](const QString& text, const QString& name, std::function<void()> fn,
                   BtnOptions o) {
        auto* b = btn(text, std::move(fn), o);
        b->setObjectName(name);
        actions->addWidget(b);
    };
    add(QStringLiteral("Bill and receipt"), QStringLiteral("billAndReceipt"),
        [self] {
            if (self)
                self->_bill();
        },
        {.primary = true, .icon = QStringLiteral("document-print")});
    add(QStringLiteral("Edit"), QStringLiteral("editPatient"),
        [self] {
            if (self)
                self->_edit();
        },
        {.icon = QStringLiteral("document-edit")});
    add(QStringLiteral("Attach document"), QStringLiteral("attachDocument"),
        [self] {
            if (self)
                self->_attach();
        },
        {.icon = QStringLiteral("mail-attachment")});
    // Visits and mail are offered to administrators alone, and the mail button appears only when
    // the patient has an address.
    if (_admin()) {
        add(QStringLiteral("New Visit"), QStringLiteral("newVisit"),
            [self] {
                if (self)
                    self->_newVisit();
            },
            {.icon = QStringLiteral("list-add")});
        if (!q(p, "email").isEmpty())
            add(QStringLiteral("Email Patient"), QStringLiteral("emailPatient"),
                [self] {
                    if (self)
                        self->_emailPatient();
                },
                {.icon = QStringLiteral("mail-send")});
    }
    _panelHead->addLayout(actions);

    auto* details = new QWidget;
    auto* dv = new QVBoxLayout(details);
    // Trimming removes the joining space when just the name or just the phone is recorded, and
    // leaves an empty text, hence no row, when neither is.
    const QString contact =
        (q(p, "emergencyContactName") + QLatin1Char(' ') + q(p, "emergencyContactPhone")).trimmed();
    const QList<QPair<QString, QString>> items = {{"Sex", pui::sexLabel(q(p, "sex"))},
                                                  {"Date of birth", bornLine(p)},
                                                  {"Phone", q(p, "phone")},
                                                  {"Email", q(p, "email")},
                                                  {"National ID", q(p, "nationalId")},
                                                  {"Address", q(p, "address")},
                                                  {"Blood group", q(p, "bloodGroup")},
                                                  {"Allergies", q(p, "allergies")},
                                                  {"Emergency contact", contact},
                                                  {"Bill mode", q(p, "defaultBillMode")},
                                                  {"Insurance", q(p, "insuranceProvider")}};
    for (const auto& [label, value] : items) {
        // A row without a value is left out, so the card shows recorded details only.
        if (value.isEmpty())
            continue;
        auto* l = pui::grey(label, 13);
        l->setFixedWidth(140);
        // The object name is the label without its spaces, so "Blood group" becomes
        // "detail_Bloodgroup". Changing a label changes the name by which the field is found.
        auto* v = pui::text(value, QStringLiteral("font-size:13px;"),
                            QStringLiteral("detail_") + QString(label).remove(QLatin1Char(' ')));
        dv->addWidget(pui::row({l, v}));
    }
    _panelHead->addWidget(webCard(details));

    const QString id = q(p, "id");
    // The id stored on the widget tells whether the tabs belong to this patient. For the same
    // patient they stay untouched here, and _showSelected passes them the new record; for another
    // patient they are replaced.
    if (!_profile || _profile->property("patientId").toString() != id) {
        if (_profile)
            _profile->deleteLater();
        // An unknown role is passed on as an empty text.
        _profile = new PatientProfileTabs(api, p, role.value_or(QString()));
        _profile->setProperty("patientId", id);
        _profileBox->addWidget(_profile);
    }

    _documentsBox->addWidget(heading(QStringLiteral("Documents")));
    if (_documents.isEmpty()) {
        _documentsBox->addWidget(
            pui::grey(QStringLiteral("No documents."), 13, QStringLiteral("noDocuments")));
    } else {
        for (const Json& d : _documents) {
            // Turns the one status that needs explaining into words; other statuses are shown as
            // stored.
            const QString scan = q(d, "scanStatus") == QLatin1String("NOT_SCANNED")
                                     ? QStringLiteral("not virus-scanned")
                                     : q(d, "scanStatus");
            _documentsBox->addWidget(pui::column(
                {withIcon(QStringLiteral("description"),
                          pui::text(q(d, "fileName"), QStringLiteral("font-size:13px;"),
                                    QStringLiteral("documentName")),
                          Theme::muted),
                 pui::grey(byteSizeText(jv(d, "sizeBytes")) + QStringLiteral(", ") + scan)},
                0));
        }
    }
}

// Builds the card with the chart, and a legend when there is more than one site. With a single
// site the colour needs no explanation.
QWidget* PatientsScreen::_trendChart() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->addWidget(pui::bold(QStringLiteral("New Patient Registrations – Last 12 Months"), 16, 700));
    v->addWidget(pui::grey(QStringLiteral("Monthly count of new patients registered per site")));
    v->addWidget(new TrendBars(_trend, _trendSites));
    if (_trendSites.size() > 1) {
        auto* legend = new QHBoxLayout;
        for (int i = 0; i < _trendSites.size(); ++i) {
            auto* sq = new QLabel;
            sq->setFixedSize(10, 10);
            // Uses the same list position and palette as the bars. Sorting or filtering the sites
            // here alone would put the wrong colours beside the names.
            sq->setStyleSheet(
                QStringLiteral("background:%1;").arg(kPalette[i % kPalette.size()].name()));
            legend->addWidget(sq);
            legend->addWidget(pui::grey(q(_trendSites[i], "siteName")));
        }
        legend->addStretch();
        v->addLayout(legend);
    }
    auto* card = webCard(box);
    card->setObjectName(QStringLiteral("trendChart"));
    return card;
}

// ---- Registration and editing ----

QString PatientsScreen::_birthDateProblem(const QString& typed) {
    // Returns the message to show, or an empty text when there is no objection. A birth date is
    // optional, so an empty field passes, and today's date passes too. The check covers future
    // dates alone: text that cannot be read as a date gets no message from here.
    const QString t = typed.trimmed();
    if (t.isEmpty())
        return {};
    // Cutting to ten characters lets a value with a time part, such as "1990-03-12T00:00:00", be
    // read as its day.
    const QDate date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (date.isValid() && date > QDate::currentDate())
        return QStringLiteral("The date of birth cannot be in the future.");
    return {};
}

// Gives the patient's share in whole percent from the insurer's share as typed. "80" gives "20".
// An empty or unreadable text counts as full coverage and gives "0". The result is kept between 0
// and 100, so "120" gives "0" and "-10" gives "100".
QString PatientsScreen::_coPay(const QString& coverage) {
    bool ok = false;
    double c = coverage.trimmed().toDouble(&ok);
    if (!ok || coverage.trimmed().isEmpty())
        c = 100;
    return QString::number(std::clamp(100.0 - c, 0.0, 100.0), 'f', 0);
}

// Builds the registration request from the form. The text inputs go in under their own keys,
// trimmed, with an empty one sent as an empty string; after that the fields that do not suit the
// bill mode are taken out.
Json PatientsScreen::_registrationBody(const RegistrationForm& f) {
    Json body = Json::object();
    for (const auto& [key, c] : f.inputs)
        body[key.toStdString()] = c->text().trimmed().toStdString();
    body["sex"] = f.sex.toStdString();
    body["maritalStatus"] = f.maritalStatus.toStdString();
    body["bloodGroup"] = f.bloodGroup.toStdString();
    body["defaultBillMode"] = f.defaultBillMode.toStdString();
    body["nokRelationship"] = f.nokRelationship.toStdString();
    if (!f.insurerId.isEmpty())
        body["insurerId"] = f.insurerId.toStdString();
    // Text typed under one bill mode stays in the form when the mode changes. These two steps keep
    // it out of the request: with "Cash" both groups go, with "INSURANCE" the account pair goes,
    // and with "ACCOUNT" the four insurance texts go.
    if (f.defaultBillMode != QLatin1String("INSURANCE"))
        for (const char* k :
             {"insuranceName", "insuranceCardNo", "insuranceMainMember", "insuranceCoverage"})
            body.erase(k);
    if (f.defaultBillMode != QLatin1String("ACCOUNT"))
        for (const char* k : {"toBillCustomer", "defaultBillNo"})
            body.erase(k);
    // An empty coverage is sent as null, so it reads as not stated instead of as an empty text.
    // The field is present only under the insurance mode, as it has been removed above otherwise.
    if (body.contains("insuranceCoverage") && body["insuranceCoverage"] == Json(""))
        body["insuranceCoverage"] = nullptr;
    return body;
}

QCoro::Task<> PatientsScreen::_pickBirthDate(std::shared_ptr<RegistrationForm> form) {
    // The calendar is awaited, so the page may be gone when it returns. The form is shared and
    // held by this call.
    QPointer<PatientsScreen> self(this);
    const QDate today = QDate::currentDate();
    const auto typed = parseIsoDateTime(form->at(QStringLiteral("dob")).text().trimmed());
    // Births lie in the past: the calendar ends today and opens on a typed date, else on a
    // year of adult births rather than on today.
    const QDate start = typed ? typed->date() : QDate(today.year() - 30, 1, 1);
    const Pickers::Picked picked =
        co_await Pickers::dateWithin(this, start, kFirstBirthDate, today);
    if (!self)
        co_return;
    if (!picked.refused.isEmpty())
        toast(picked.refused);
    // Closing the calendar without a choice leaves the typed text as it was. A chosen day is
    // written in the same form that a user would type.
    if (picked.date)
        form->at(QStringLiteral("dob"))
            .setText(picked.date->toString(QStringLiteral("yyyy-MM-dd")));
}

// Runs a registration from the empty form to the refreshed list. The form is created first, build
// draws it as often as needed, onOk checks and sends it, and what follows the dialog runs only
// after a successful request.
QCoro::Task<> PatientsScreen::_register() {
    QPointer<PatientsScreen> self(this);
    auto form = std::make_shared<RegistrationForm>();
    // Parent of the inputs below. It is held by this coroutine, which waits for the dialog, so the
    // inputs exist as long as the dialog uses them.
    auto owner = std::make_shared<QObject>();
    // These names serve twice: as keys for RegistrationForm::at and as field names in the request.
    // A renamed key must be changed in both the dialog and _registrationBody. The first name has
    // to stay first, since it is what at() gives for an unknown key.
    for (const char* key : {"firstName",
                            "lastName",
                            "otherName",
                            "dob",
                            "occupation",
                            "birthPlace",
                            "country",
                            "phone",
                            "email",
                            "nationalId",
                            "address",
                            "toBillCustomer",
                            "defaultBillNo",
                            "insuranceName",
                            "insuranceCardNo",
                            "insuranceMainMember",
                            "insuranceCoverage",
                            "emergencyContactName",
                            "emergencyContactPhone",
                            "allergies"})
        form->inputs.append({QString::fromLatin1(key), new TextController({}, owner.get())});
    form->at(QStringLiteral("country")).setText(QStringLiteral("Uganda"));
    // Copies, so the dialog keeps the choices it opened with. A list that arrives while it is open
    // does not swap a text field for a drop-down at the next redraw.
    const JsonList insurers = _insurers;
    const JsonList accounts = _accounts;

    // Draws the dialog's content from the form. It runs again whenever redraw is called, so it
    // must take each shown value from the form and keep nothing in the widgets.
    DialogBuilder build = [this, form, insurers,
                           accounts](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        // A half-filled registration is asked about before Cancel drops it.
        w->setProperty("kitCancelAsks", true);
        auto* v = new QVBoxLayout(w);
        // Adds a label and an input tied to the form's text for that key. The key also gives the
        // object name: "phone" becomes "reg_phone".
        auto field = [&](const QString& label, const char* key, TfOptions o = {}) {
            v->addWidget(lbl(label));
            QWidget* input = tf(form->at(QString::fromLatin1(key)), o);
            input->setObjectName(QStringLiteral("reg_") + QString::fromLatin1(key));
            v->addWidget(input);
        };
        auto choice = [&](const QString& label, QString& value, const Options& options,
                          const QString& name, bool redrawAfter = false) {
            v->addWidget(lbl(label));
            // The handler keeps this address after the function has returned, so the value passed
            // in must be a member of the form and never a local variable.
            QString* target = &value;
            auto* combo = dd(value, options, [target, redraw, redrawAfter](QString picked) {
                *target = picked;
                // Only the bill mode asks for this, since it alone decides which fields exist.
                // Redrawing after other choices would rebuild the dialog for nothing.
                if (redrawAfter)
                    redraw();
            });
            combo->setObjectName(name);
            v->addWidget(combo);
        };
        v->addWidget(pui::grey(QStringLiteral("Enter patient details below.")));
        field(QStringLiteral("First Name *"), "firstName");
        field(QStringLiteral("Last Name *"), "lastName");
        field(QStringLiteral("Other Name"), "otherName");
        choice(QStringLiteral("Sex *"), form->sex,
               {{"", "Select sex"}, {"M", "Male"}, {"F", "Female"}, {"O", "Other"}},
               QStringLiteral("reg_sex"));
        v->addWidget(lbl(QStringLiteral("Date of Birth (YYYY-MM-DD)")));
        auto* dobEdit = tf(form->at(QStringLiteral("dob")), {.hint = QStringLiteral("YYYY-MM-DD")});
        dobEdit->setObjectName(QStringLiteral("reg_dob"));
        QPointer<PatientsScreen> self(this);
        auto* pick = btn(QStringLiteral("Pick"), [self, form] {
            if (!self)
                return;
            self->_pickBirthDate(form);
        });
        v->addWidget(pui::row({dobEdit, pick}));
        choice(QStringLiteral("Marital Status"), form->maritalStatus,
               {{"", "Select status"},
                {"Single", "Single"},
                {"Married", "Married"},
                {"Divorced", "Divorced"},
                {"Widowed", "Widowed"}},
               QStringLiteral("reg_maritalStatus"));
        field(QStringLiteral("Occupation"), "occupation");
        field(QStringLiteral("Birth Place"), "birthPlace");
        field(QStringLiteral("Country"), "country");
        field(QStringLiteral("Phone"), "phone");
        field(QStringLiteral("Email"), "email");
        field(QStringLiteral("National ID"), "nationalId");
        field(QStringLiteral("Address"), "address", {.lines = 2});
        choice(QStringLiteral("Blood Group"), form->bloodGroup,
               {{"", "Unknown"},
                {"A+", "A+"},
                {"A-", "A-"},
                {"B+", "B+"},
                {"B-", "B-"},
                {"AB+", "AB+"},
                {"AB-", "AB-"},
                {"O+", "O+"},
                {"O-", "O-"}},
               QStringLiteral("reg_bloodGroup"));
        choice(QStringLiteral("Default Bill Mode"), form->defaultBillMode,
               {{"Cash", "Cash"},
                {"ACCOUNT", "Account (Contract / Scheme)"},
                {"INSURANCE", "Insurance"}},
               QStringLiteral("reg_billMode"), true);
        // The account fields exist only under this mode. With loaded accounts the user picks one;
        // otherwise name and number are typed.
        if (form->defaultBillMode == QLatin1String("ACCOUNT")) {
            v->addWidget(lbl(QStringLiteral("Group / Contract Account")));
            if (!accounts.isEmpty()) {
                Options opts{{"", "Choose an account..."}};
                for (const Json& a : accounts) {
                    // The name serves as the option's value, because toBillCustomer holds a name
                    // and the drop-down must find its current choice by it after a redraw.
                    const QString name = q(a, "name");
                    opts.append({name, name + QStringLiteral(" — ") +
                                           (q(a, "source_type") == QLatin1String("GROUP_ACCOUNT")
                                                ? QStringLiteral("pooled billing account")
                                                : q(a, "item_count") +
                                                      QStringLiteral(" contracted rates"))});
                }
                auto* combo = dd(form->at(QStringLiteral("toBillCustomer")).text(), opts,
                                 [form, accounts](QString picked) {
                                     // One choice fills two fields: the account's name and its
                                     // number. If two accounts share a name, the number of the
                                     // first is used.
                                     form->at(QStringLiteral("toBillCustomer")).setText(picked);
                                     QString no;
                                     for (const Json& a : accounts)
                                         if (q(a, "name") == picked) {
                                             // An account without a number is identified by its
                                             // name instead.
                                             no = jv(a, "account_no").is_null()
                                                      ? q(a, "name")
                                                      : q(a, "account_no");
                                             break;
                                         }
                                     // Going back to the blank choice empties the number too, so
                                     // none is left over from the account picked before.
                                     form->at(QStringLiteral("defaultBillNo"))
                                         .setText(picked.isEmpty() ? QString() : no);
                                 });
                combo->setObjectName(QStringLiteral("reg_account"));
                v->addWidget(combo);
            } else {
                field(QString(), "toBillCustomer",
                      {.hint = QStringLiteral("e.g. National Health Fund, Acme Holdings Ltd")});
                field(QStringLiteral("Account / Scheme No."), "defaultBillNo",
                      {.hint = QStringLiteral("Account or scheme number")});
            }
        }
        if (form->defaultBillMode == QLatin1String("INSURANCE")) {
            v->addWidget(lbl(QStringLiteral("Insurer / Insurance Company")));
            if (!insurers.isEmpty()) {
                Options opts{{"", "Search insurer..."}};
                for (const Json& i : insurers)
                    opts.append({q(i, "id"), q(i, "name")});
                // Stores the insurer's id and also copies the name into the insuranceName input,
                // as the request carries both. The blank choice matches no insurer in the list and
                // so empties the name.
                auto* combo = dd(form->insurerId, opts, [form, insurers](QString picked) {
                    form->insurerId = picked;
                    QString name;
                    for (const Json& i : insurers)
                        if (q(i, "id") == picked) {
                            name = q(i, "name");
                            break;
                        }
                    form->at(QStringLiteral("insuranceName")).setText(name);
                });
                combo->setObjectName(QStringLiteral("reg_insurer"));
                v->addWidget(combo);
            } else {
                field(QString(), "insuranceName",
                      {.hint = QStringLiteral("Enter insurance / insurer name")});
            }
            field(QStringLiteral("Insurance Policy / Card No."), "insuranceCardNo",
                  {.hint = QStringLiteral("Policy or card number")});
            field(QStringLiteral("Main Member Name"), "insuranceMainMember",
                  {.hint = QStringLiteral("Main policy holder (if different)")});
            // Created before the input so that it can follow the text, but added to the layout
            // after it, so that it stands beneath.
            auto* coPay = pui::grey(QString());
            coPay->setObjectName(QStringLiteral("reg_coPay"));
            auto show = [coPay, form] {
                coPay->setText(QStringLiteral("% paid by insurer · patient co-pays ") +
                               _coPay(form->at(QStringLiteral("insuranceCoverage")).text()) +
                               QStringLiteral("%"));
            };
            field(QStringLiteral("Insurance Coverage %"), "insuranceCoverage",
                  {.hint = QStringLiteral("e.g. 80"), .number = true});
            // The label is the receiver of the connection. When a redraw deletes the label the
            // connection ends with it; otherwise the longer-lived input would go on calling a
            // function that writes to a deleted label.
            QObject::connect(&form->at(QStringLiteral("insuranceCoverage")),
                             &TextController::textChanged, coPay, show);
            // Fills the line for the text already there, since the signal comes only with the next
            // change.
            show();
            v->addWidget(coPay);
        }
        v->addWidget(pui::divider());
        v->addWidget(pui::bold(QStringLiteral("Emergency Contact")));
        field(QStringLiteral("Contact Name"), "emergencyContactName");
        field(QStringLiteral("Contact Phone"), "emergencyContactPhone");
        choice(QStringLiteral("Relationship"), form->nokRelationship,
               {{"", "Select relationship"},
                {"Spouse", "Spouse"},
                {"Parent", "Parent"},
                {"Child", "Child"},
                {"Sibling", "Sibling"},
                {"Grandparent", "Grandparent"},
                {"Grandchild", "Grandchild"},
                {"Uncle/Aunt", "Uncle/Aunt"},
                {"Nephew/Niece", "Nephew/Niece"},
                {"Guardian", "Guardian"},
                {"Friend", "Friend"},
                {"Colleague", "Colleague"},
                {"Employer", "Employer"},
                {"Neighbour", "Neighbour"},
                {"Other", "Other"}},
               QStringLiteral("reg_relationship"));
        field(QStringLiteral("Allergies"), "allergies",
              {.hint = QStringLiteral("Known allergies..."), .lines = 2});
        return w;
    };
    // The request runs while the dialog is open: a missing name or a refusal keeps the form.
    Action onOk = [this, self, form]() -> QCoro::Task<> {
        // The local checks come first, so an incomplete form is refused without a request. The
        // text of the KitFailure is what the user gets to read.
        if (form->at(QStringLiteral("firstName")).text().trimmed().isEmpty() ||
            form->at(QStringLiteral("lastName")).text().trimmed().isEmpty())
            throw KitFailure(QStringLiteral("First and last name are required"));
        if (form->sex.isEmpty())
            throw KitFailure(QStringLiteral("Choose the patient's sex"));
        if (const QString why = _birthDateProblem(form->at(QStringLiteral("dob")).text());
            !why.isEmpty())
            throw KitFailure(why);
        const Json body = _registrationBody(*form);
        // Asked after the other checks, so the user is not questioned about a form that would be
        // refused anyway. A text in return means the user chose to go back, and it is passed on as
        // the reason for not registering.
        if (const QString held = co_await _sameNameQuestion(body); !held.isEmpty())
            throw KitFailure(held);
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/patients"), body);
    };
    const bool done = co_await dialog(QStringLiteral("Register New Patient"), build,
                                      QStringLiteral("Register"), onOk, widthOf(520));
    // Cancelling ends here with nothing changed.
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Patient registered"));
    // The organisation's total, the per-site counts and the chart count the new patient.
    if (_admin())
        _loadAdmin();
    // The administrator figures above load on their own, while the list is fetched again so that
    // the new patient can appear in it, if the present filters let them through.
    co_await _search();
}

// Words the warning about patients with the same name and birth date, giving codes and phones to
// tell them apart. Two matches read like "is already registered as P1 (phone 123), P2", the second
// having no phone.
QString PatientsScreen::_sameNameText(const Json& body, const JsonList& found) {
    const QString name = q(body, "firstName") + QLatin1Char(' ') + q(body, "lastName");
    QStringList codes;
    for (const Json& p : found)
        codes << q(p, "patientCode") +
                     (q(p, "phone").isEmpty()
                          ? QString()
                          : QStringLiteral(" (phone ") + q(p, "phone") + QLatin1Char(')'));
    // The three values are put in by a single call, so a percent sign with a digit inside a name
    // is not taken for a placeholder.
    return QStringLiteral("%1, born %2, is already registered as %3.")
        .arg(name, pui::birthDateText(body), codes.join(QStringLiteral(", ")));
}

// Asks whether to register a patient whose name and birth date are already on record. An empty
// result means go ahead; any other text is the reason to stop, which the caller shows in the
// registration dialog.
QCoro::Task<QString> PatientsScreen::_sameNameQuestion(Json body) {
    QPointer<PatientsScreen> self(this);
    // Without a readable birth date there is nothing to compare beyond the name, so no question is
    // asked.
    if (!pui::birthDate(body).isValid())
        co_return QString();
    JsonList found;
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/patients/same-name?firstName=") +
                              queryValue(q(body, "firstName")) + QStringLiteral("&lastName=") +
                              queryValue(q(body, "lastName")) + QStringLiteral("&dob=") +
                              queryValue(q(body, "dob")));
        found = rows(reply, {QStringLiteral("patients")});
    } catch (...) {
        // Without the answer the registration goes ahead; the service still checks the form.
        co_return QString();
    }
    // No match, or a page that has been closed in the meantime: in both cases there is nothing to
    // ask.
    if (!self || found.isEmpty())
        co_return QString();
    const QString text = _sameNameText(body, found);
    // Going back is the safe answer, and the default.
    if (MessageBox::confirmDestructive(
            this, QStringLiteral("Same name and birth date"),
            text + QStringLiteral(" Register another patient all the same?"),
            QStringLiteral("Register anyway"), QStringLiteral("Go back")))
        co_return QString();
    co_return text + QStringLiteral(" Open that record, or change the details typed.");
}

// Edits the selected patient in a dialog. The texts are held outside the widgets, the record
// returned by the service is passed out through a shared value, and page and list are refreshed
// afterwards.
QCoro::Task<> PatientsScreen::_edit() {
    if (!_selected)
        co_return;
    QPointer<PatientsScreen> self(this);
    // A copy, because _selected can be replaced or reset while the dialog is awaited.
    const Json p = *_selected;
    auto owner = std::make_shared<QObject>();
    // Names of the record's fields, used to fill the inputs and again as keys of the request. The
    // dialog looks its inputs up by the same names, so a field shown there has to be listed here.
    const QStringList keys = {"firstName",
                              "lastName",
                              "dob",
                              "phone",
                              "address",
                              "email",
                              "emergencyContactName",
                              "emergencyContactPhone",
                              "nationalId",
                              "allergies"};
    auto inputs = std::make_shared<QMap<QString, TextController*>>();
    for (const QString& k : keys) {
        QString value = q(p, k.toStdString().c_str());
        // A value missing from the record, or stored as the word "null", starts as an empty field,
        // so that word is neither shown nor saved again.
        if (jv(p, k.toStdString()).is_null() ||
            value.section(QLatin1Char('T'), 0, 0) == QLatin1String("null"))
            value.clear();
        // The time part is dropped for editing: "1990-03-12T00:00:00Z" is offered as "1990-03-12".
        if (k == QLatin1String("dob"))
            value = value.section(QLatin1Char('T'), 0, 0);
        inputs->insert(k, new TextController(value, owner.get()));
    }
    auto sex = std::make_shared<QString>(q(p, "sex"));
    auto blood = std::make_shared<QString>(q(p, "bloodGroup"));
    // Holding the owner here keeps the inputs alive for as long as the dialog can be drawn.
    DialogBuilder build = [inputs, sex, blood, owner](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        auto field = [&](const QString& label, const QString& key, int lines = 1) {
            v->addWidget(lbl(label));
            QWidget* input = tf(*inputs->value(key), {.lines = lines});
            input->setObjectName(QStringLiteral("edit_") + key);
            v->addWidget(input);
        };
        field(QStringLiteral("First Name"), QStringLiteral("firstName"));
        field(QStringLiteral("Last Name"), QStringLiteral("lastName"));
        v->addWidget(lbl(QStringLiteral("Sex")));
        auto* s = dd(*sex, {{"", "Select sex"}, {"M", "Male"}, {"F", "Female"}, {"O", "Other"}},
                     [sex](QString v) { *sex = v; });
        s->setObjectName(QStringLiteral("edit_sex"));
        v->addWidget(s);
        field(QStringLiteral("Date of Birth (YYYY-MM-DD)"), QStringLiteral("dob"));
        field(QStringLiteral("Phone"), QStringLiteral("phone"));
        field(QStringLiteral("Email"), QStringLiteral("email"));
        field(QStringLiteral("National ID"), QStringLiteral("nationalId"));
        field(QStringLiteral("Address"), QStringLiteral("address"), 2);
        v->addWidget(lbl(QStringLiteral("Blood Group")));
        auto* b = dd(*blood,
                     {{"", "Unknown"},
                      {"A+", "A+"},
                      {"A-", "A-"},
                      {"B+", "B+"},
                      {"B-", "B-"},
                      {"AB+", "AB+"},
                      {"AB-", "AB-"},
                      {"O+", "O+"},
                      {"O-", "O-"}},
                     [blood](QString v) { *blood = v; });
        b->setObjectName(QStringLiteral("edit_bloodGroup"));
        v->addWidget(b);
        field(QStringLiteral("Emergency Contact Name"), QStringLiteral("emergencyContactName"));
        field(QStringLiteral("Emergency Contact Phone"), QStringLiteral("emergencyContactPhone"));
        field(QStringLiteral("Allergies"), QStringLiteral("allergies"), 2);
        return w;
    };
    // Carries the service's answer from onOk to the code after the dialog, which learns from the
    // dialog itself only whether it was confirmed.
    auto saved = std::make_shared<Json>();
    const QString id = q(p, "id");
    Action onOk = [this, self, inputs, keys, sex, blood, saved, id]() -> QCoro::Task<> {
        if (const QString why = _birthDateProblem(inputs->value(QStringLiteral("dob"))->text());
            !why.isEmpty())
            throw KitFailure(why);
        // The listed fields are all sent, changed or not, and a field that was emptied goes as an
        // empty text.
        Json body = Json::object();
        for (const QString& k : keys)
            body[k.toStdString()] = inputs->value(k)->text().trimmed().toStdString();
        body["sex"] = sex->toStdString();
        body["bloodGroup"] = blood->toStdString();
        *saved = co_await call(QStringLiteral("PATCH"),
                               QStringLiteral("/api/patients/") + pathSegment(id), body);
    };
    const bool done = co_await dialog(QStringLiteral("Edit Patient"), build, QStringLiteral("Save"),
                                      onOk, widthOf(480));
    if (!done || !self)
        co_return;
    // Taken over only if the answer is a record and the same patient is still open. Otherwise the
    // selected record stays as it is.
    if (saved->is_object() && _selected && q(*_selected, "id") == id)
        _selected = *saved;
    toast(QStringLiteral("Patient updated"));
    // Shows the saved record in the panel and hands it to the profile tabs; the search that
    // follows brings the patient's row in the list up to date.
    _showSelected();
    co_await _search();
}

// ---- Panel actions ----

QCoro::Task<> PatientsScreen::_select(Json patient) {
    // Opens a patient in two steps, first the stored record and then the documents. _selected and
    // _documents are set together after the second reply, so a redraw in between does not show one
    // patient with another's documents. Billing, visits and uploads call this as well, to refresh
    // the open patient.
    QPointer<PatientsScreen> self(this);
    const QString id = q(patient, "id");
    // The stored record as it is now (its figures follow every visit and bill); the row
    // given stands in when it cannot be read.
    try {
        Json fresh = co_await call(QStringLiteral("GET"),
                                   QStringLiteral("/api/patients/") + pathSegment(id));
        if (!self)
            co_return;
        // The answer replaces the given row only if it is a record with the id asked for.
        if (fresh.is_object() && q(fresh, "id") == id)
            patient = fresh;
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        Json docs = co_await api.listDocuments(id);
        if (!self)
            co_return;
        _selected = patient;
        _documents = rows(docs, {QStringLiteral("documents")});
    } catch (...) {
        // The patient opens even if the documents cannot be loaded. The list is emptied so that
        // the previous patient's documents do not stay, and the message goes to the top of the
        // page.
        if (!self)
            co_return;
        _selected = patient;
        _documents.clear();
        _error = failureMessage(std::current_exception());
    }
    _showSelected();
}

// Redraws the page for the selected record; a profile already open on it is handed the record.
void PatientsScreen::_showSelected() {
    // Has to be found out before the redraw. For another patient rebuild() makes new tabs that
    // already hold the record, and asking afterwards would give it to them a second time.
    const bool open =
        _selected && _profile && _profile->property("patientId").toString() == q(*_selected, "id");
    rebuild();
    if (open && _profile)
        _profile->setPatient(*_selected);
}

// Creates a visit for the selected patient. It uses the sites and departments that _loadAdmin
// fetched, and its button is shown to administrators alone.
QCoro::Task<> PatientsScreen::_newVisit() {
    if (!_selected)
        co_return;
    QPointer<PatientsScreen> self(this);
    const Json p = *_selected;
    // A single site is chosen in advance; with several, or none loaded, the user starts from the
    // blank entry.
    auto site = std::make_shared<QString>(_sites.size() == 1 ? q(_sites.first(), "id") : QString());
    auto type = std::make_shared<QString>(QStringLiteral("OPD"));
    auto dept = std::make_shared<QString>();
    // Copies, so the choices stay the same while the dialog is open.
    const JsonList sites = _sites, departments = _departments;
    DialogBuilder build = [p, site, type, dept, sites,
                           departments](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::grey(QStringLiteral("Create a visit for ") + pname(p)));
        v->addWidget(lbl(QStringLiteral("Site *")));
        Options so{{"", "Select a site..."}};
        for (const Json& s : sites)
            so.append({q(s, "id"), q(s, "name")});
        auto* sd = dd(*site, so, [site](QString v) { *site = v; });
        sd->setObjectName(QStringLiteral("visitSite"));
        v->addWidget(sd);
        v->addWidget(lbl(QStringLiteral("Visit Type")));
        auto* td = dd(*type,
                      {{"OPD", "Outpatient (OPD)"},
                       {"EMERGENCY", "Emergency"},
                       {"PHARMACY_ONLY", "Pharmacy Only"},
                       {"REFERRAL_BOOKING", "Referral Booking"}},
                      [type](QString v) { *type = v; });
        td->setObjectName(QStringLiteral("visitType"));
        v->addWidget(td);
        v->addWidget(lbl(QStringLiteral("Department (optional)")));
        Options d{{"", "Select department..."}};
        for (const Json& x : departments)
            d.append({q(x, "id"), q(x, "name")});
        auto* dd2 = dd(*dept, d, [dept](QString v) { *dept = v; });
        dd2->setObjectName(QStringLiteral("visitDepartment"));
        v->addWidget(dd2);
        return w;
    };
    Action onOk = [this, p, site, type, dept]() -> QCoro::Task<> {
        if (site->isEmpty())
            throw KitFailure(QStringLiteral("Choose a site"));
        // The id is passed on as the JSON value from the record, so a number stays a number and a
        // text stays a text.
        Json body = {{"patientId", jv(p, "id")},
                     {"visitType", type->toStdString()},
                     {"siteId", site->toStdString()}};
        // The department is optional and is left out of the request when none was chosen, instead
        // of being sent empty.
        if (!dept->isEmpty())
            body["departmentId"] = dept->toStdString();
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/visits"), body);
    };
    const bool done = co_await dialog(QStringLiteral("Create New Visit"), build,
                                      QStringLiteral("Create Visit"), onOk);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Visit created successfully"));
    // Loads the record again, which makes the profile tabs load their data anew and show the
    // visit.
    co_await _select(p);
}

namespace {
// The cash receipt of the invoice as the kit prints it, under the site's letterhead.
QString cashReceipt(const Json& inv, const Json& site) {
    // Gathers the receipt's content from the invoice, with fallbacks where fields may be missing:
    // the letterhead site for the site name, and the invoice's own patient fields for the nested
    // patient.
    ReceiptInput in;
    // The date of printing, not the date of the invoice.
    in.payDate = longDate(Json(QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()));
    in.siteName = js(inv, "siteName").isEmpty() ? js(site, "name") : js(inv, "siteName");
    in.site = site;
    for (const Json& i : jl(jv(inv, "items"))) {
        const double qty = jn(jv(i, "quantity"));
        // A quantity that reads as 0 is printed as 1; the line total is taken as it stands and not
        // recalculated.
        in.items.append({js(i, "description"), qty == 0 ? 1 : qty, jn(jv(i, "unitPrice")),
                         jn(jv(i, "lineTotal"))});
    }
    const JsonList payments = jl(jv(inv, "payments"));
    for (const Json& p : payments) {
        // A payment without a time of receipt is listed with none.
        std::optional<QString> at;
        if (!jv(p, "receivedAt").is_null())
            at = jsonText(jv(p, "receivedAt"));
        in.payments.append({jn(jv(p, "amount")), js(p, "method"), at});
    }
    const Json patient = jm(jv(inv, "patient"));
    in.patientNo =
        js(patient, "patientCode").isEmpty() ? js(inv, "patientCode") : js(patient, "patientCode");
    in.receivedFrom =
        (js(patient, "firstName") + QLatin1Char(' ') + js(patient, "lastName")).trimmed();
    if (in.receivedFrom.isEmpty())
        in.receivedFrom = js(inv, "patientName");
    in.amountPaid = jn(jv(inv, "totalPaid"));
    in.amountDue = jn(jv(inv, "totalAmount"));
    // Starting values for an invoice without payments. If there are payments, the last one in the
    // list supplies the method and receipt number, each only if it has one.
    in.paymentMethod = QStringLiteral("CASH");
    in.receiptNo = QStringLiteral("—");
    if (!payments.isEmpty()) {
        if (!js(payments.last(), "method").isEmpty())
            in.paymentMethod = js(payments.last(), "method");
        if (!js(payments.last(), "receiptNo").isEmpty())
            in.receiptNo = js(payments.last(), "receiptNo");
    }
    if (!js(inv, "visitCode").isEmpty())
        in.visitNo = js(inv, "visitCode");
    in.visitDate = longDate(jv(inv, "createdAt"));
    return receiptHtml(in);
}
} // namespace

// Charges a service, records its payment in cash and prints the receipt. The invoice, its item and
// the payment are three requests made from the dialog; printing follows once the dialog has
// closed, so a printer problem cannot lead to a repeated charge.
QCoro::Task<> PatientsScreen::_bill() {
    if (!_selected)
        co_return;
    QPointer<PatientsScreen> self(this);
    // The bill belongs to this patient, whatever happens to the selection while the requests run.
    const Json p = *_selected;
    auto owner = std::make_shared<QObject>();
    auto* service = new TextController(QStringLiteral("Consultation"), owner.get());
    auto* amount = new TextController(QString(), owner.get());
    DialogBuilder build = [service, amount, owner](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(lbl(QStringLiteral("Service")));
        auto* s = tf(*service);
        s->setObjectName(QStringLiteral("billService"));
        v->addWidget(s);
        v->addWidget(lbl(QStringLiteral("Amount (UGX), paid now in cash")));
        auto* a = tf(*amount, {.number = true});
        a->setObjectName(QStringLiteral("billAmount"));
        v->addWidget(a);
        return w;
    };
    // What has been done survives a failed step, so a second press does not charge twice.
    struct Progress {
        // Empty until the invoice exists, which is also how onOk knows whether it still has to
        // create one.
        QString invoiceId;
        bool itemAdded = false;
        bool paid = false;
    };
    auto progress = std::make_shared<Progress>();
    Action onOk = [this, p, service, amount, progress]() -> QCoro::Task<> {
        // The cleaned text is what gets sent; it is read as a number only to check that it is
        // above 0. An empty, unreadable, zero or negative amount is refused before any request.
        const auto plain = plainAmount(amount->text());
        if (!plain || parseAmount(*plain).value_or(0) <= 0)
            throw KitFailure(QStringLiteral("Enter the amount as a number above 0, such as 5000."));
        const QString text = *plain;
        if (service->text().trimmed().isEmpty())
            throw KitFailure(QStringLiteral("Enter the service."));
        // If the invoice is created but adding the item fails, the dialog stays open. The next
        // press finds the id, skips this step, adds the item and goes on to the payment.
        if (progress->invoiceId.isEmpty()) {
            Json inv = co_await api.createInvoice(q(p, "id"));
            progress->invoiceId = jsonText(jv(inv, "id"));
        }
        if (!progress->itemAdded) {
            co_await api.addInvoiceItem(progress->invoiceId, service->text().trimmed(), text);
            // Noted only after the request has succeeded, so a failed one is tried again.
            progress->itemAdded = true;
        }
        // The last step, as a payment needs an invoice to belong to. After it succeeds the dialog
        // closes, so there is no further press to protect against.
        co_await api.recordPayment(progress->invoiceId, text);
        progress->paid = true;
    };
    const bool done =
        co_await dialog(QStringLiteral("Bill ") + pname(p), build,
                        QStringLiteral("Charge and print receipt"), onOk, widthOf(440));
    if (!done || !self || !progress->paid)
        co_return;
    // The payment is recorded; the receipt is a separate step whose failure says so.
    std::optional<QString> printFailure;
    try {
        // The receipt is the kit's, under the letterhead of the invoice's site.
        const Json inv = co_await api.getList(QStringLiteral("/api/invoices/") +
                                              ApiBase::segment(progress->invoiceId));
        if (!self)
            co_return;
        const Json siteList = co_await api.listSites();
        const JsonList sites = rows(siteList);
        if (!self)
            co_return;
        // Starts from the first site and changes to the one named in the invoice. If the invoice
        // names no site, or an unknown one, the first stays; with no sites at all an empty object
        // is used.
        Json site = sites.isEmpty() ? Json::object() : sites.first();
        for (const Json& s : sites)
            if (!js(inv, "siteId").isEmpty() && jsonText(jv(s, "id")) == js(inv, "siteId"))
                site = s;
        site = co_await letterheadSite(api, site);
        if (!self)
            co_return;
        Printing::instance().printHtml(this, cashReceipt(inv, site), QStringLiteral("Receipt"));
    } catch (...) {
        // Kept for the message below, which must say both that the payment is recorded and that
        // the printing failed.
        printFailure = failureMessage(std::current_exception());
    }
    // Checked again, because a failure jumps past the checks inside the try block.
    if (!self)
        co_return;
    toast(printFailure
              ? QStringLiteral("Payment recorded, but the receipt could not be printed: ") +
                    *printFailure
              : QStringLiteral("Payment recorded."));
    // The new bill shows in the profile's billing figures.
    if (_selected && q(*_selected, "id") == q(p, "id")) {
        co_await _select(p);
    }
}

// Uploads a chosen file for the selected patient and then loads the panel again, so the document
// appears in its list.
QCoro::Task<> PatientsScreen::_attach() {
    if (!_selected)
        co_return;
    QPointer<PatientsScreen> self(this);
    const Json p = *_selected;
    const auto path =
        FilePicker::instance().openFile(this, QStringLiteral("Attach document"),
                                        {QStringLiteral("pdf"), QStringLiteral("png"),
                                         QStringLiteral("jpg"), QStringLiteral("jpeg")});
    // The user closed the file window without choosing.
    if (!path)
        co_return;
    QFile file(*path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // A file that cannot be opened and one with no content both leave no bytes, and neither is
    // uploaded.
    if (bytes.isEmpty())
        co_return;
    const QString name = QFileInfo(*path).fileName();
    // The type follows from the file's name, not its content. "Scan.PDF" becomes "pdf" and is sent
    // as application/pdf. Whatever is neither pdf nor png counts as JPEG, which suits the four
    // endings asked for above; a new ending there needs a case here.
    const QString ext = name.section(QLatin1Char('.'), -1).toLower();
    const QString type = ext == QLatin1String("pdf")   ? QStringLiteral("application/pdf")
                         : ext == QLatin1String("png") ? QStringLiteral("image/png")
                                                       : QStringLiteral("image/jpeg");
    auto pending5b =
        run([this, bytes, type, name,
             p]() -> QCoro::Task<> { co_await api.uploadDocument(bytes, type, name, q(p, "id")); },
            QStringLiteral(
                "Saved on this computer. Files are not virus-scanned on this installation."));
    const bool ok = co_await std::move(pending5b);
    // After a failed upload the panel is left as it is.
    if (!ok || !self)
        co_return;
    co_await _select(p);
}

// The ready-made messages, each with key, label, subject and body, built once at first use. The
// first one fills the dialog when it opens, and _emailPatient names its key "general" as the
// starting choice, so the two must stay in step. The mark {n} stands for the patient's name.
const QList<PatientsScreen::EmailTemplate>& PatientsScreen::_templates() {
    static const QList<EmailTemplate> list = {
        {"general", "General Information", "Message from this hospital",
         "Dear {n},\n\nThis is a message from our hospital.\n\nPlease contact us if you have any "
         "questions.\n\nWarm regards"},
        {"appointment_reminder", "Appointment Reminder", "Appointment Reminder",
         "Dear {n},\n\nThis is a reminder that you have an upcoming appointment with us.\n\nPlease "
         "arrive 15 minutes early.\n\nWarm regards"},
        {"surgery_notice", "Pre-Surgery Instructions", "Pre-Surgery Instructions",
         "Dear {n},\n\nYou have a scheduled surgical procedure with us. Please follow the "
         "instructions given by your "
         "surgeon, and do not eat or drink before the procedure unless told otherwise.\n\nWarm "
         "regards"},
        {"lab_results", "Lab Results Ready", "Your Lab Results Are Ready",
         "Dear {n},\n\nYour laboratory test results are now available. Please visit our records "
         "office or ask your "
         "doctor.\n\nWarm regards"},
        {"payment_confirmation", "Payment Confirmation", "Payment Confirmation",
         "Dear {n},\n\nThank you for your recent payment. Your transaction has been processed "
         "successfully.\n\nWarm regards"}};
    return list;
}

// Works on a copy, since replace changes the text it is called on and the templates must keep
// their mark. Each {n} is replaced.
QString PatientsScreen::_fill(const QString& text, const QString& name) {
    return QString(text).replace(QStringLiteral("{n}"), name);
}

// Writes a message to the selected patient, starting from a template that can be changed freely
// before sending.
QCoro::Task<> PatientsScreen::_emailPatient() {
    if (!_selected)
        co_return;
    const Json p = *_selected;
    // The button is hidden for patients without an address; this check covers a record that has
    // changed since the panel was drawn.
    if (q(p, "email").isEmpty()) {
        toast(QStringLiteral("This patient has no email address."));
        co_return;
    }
    QPointer<PatientsScreen> self(this);
    const QString name = q(p, "firstName") + QLatin1Char(' ') + q(p, "lastName");
    auto owner = std::make_shared<QObject>();
    auto* subject = new TextController(_templates().first().subject, owner.get());
    auto* body = new TextController(_fill(_templates().first().body, name), owner.get());
    auto chosen = std::make_shared<QString>(QStringLiteral("general"));
    DialogBuilder build = [p, subject, body, chosen, name,
                           owner](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::grey(QStringLiteral("Sending to: ") + q(p, "email")));
        v->addWidget(lbl(QStringLiteral("Template")));
        Options opts;
        for (const auto& t : _templates())
            opts.append({t.key, t.label});
        // Choosing a template overwrites subject and body, including anything typed so far. The
        // redraw then builds the fields from the new texts.
        auto* combo = dd(*chosen, opts, [chosen, subject, body, name, redraw](QString key) {
            *chosen = key;
            for (const auto& t : _templates())
                if (t.key == key) {
                    subject->setText(t.subject);
                    body->setText(_fill(t.body, name));
                }
            redraw();
        });
        combo->setObjectName(QStringLiteral("emailTemplate"));
        v->addWidget(combo);
        v->addWidget(lbl(QStringLiteral("Subject")));
        auto* s = tf(*subject);
        s->setObjectName(QStringLiteral("emailSubject"));
        v->addWidget(s);
        v->addWidget(lbl(QStringLiteral("Message Body")));
        auto* b = tf(*body, {.lines = 8});
        b->setObjectName(QStringLiteral("emailBody"));
        v->addWidget(b);
        return w;
    };
    Action onOk = [this, p, subject, body]() -> QCoro::Task<> {
        if (subject->text().trimmed().isEmpty() || body->text().trimmed().isEmpty())
            throw KitFailure(QStringLiteral("Subject and message are required"));
        // Carries the patient's id and the text but no address, so the recipient is found from the
        // id by the service.
        Json message = Json::object();
        message["patientId"] = jv(p, "id");
        message["subject"] = subject->text().trimmed().toStdString();
        message["body"] = body->text().trimmed().toStdString();
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/admin/email-patient"), message);
    };
    const bool done = co_await dialog(QStringLiteral("Email Patient"), build,
                                      QStringLiteral("Send Email"), onOk, widthOf(480));
    if (done && self) {
        // Mail waits in the outbox until sending is set up on this installation.
        toast(QStringLiteral("Email queued"));
        rebuild();
    }
}
