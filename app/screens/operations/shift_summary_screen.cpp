/*
 * Shows the figures of one reception shift and lets the user choose the day and hours they cover.
 * The choices are kept in fields: choose, _pickDate and _pickTime change them and then run _load,
 * which fetches a new reply and calls rebuild. rebuild replaces the page's widgets with new ones
 * made from the fields, so a changed field becomes visible only when it runs. The methods that
 * wait hold a QPointer to the screen and test it on resuming, because the widget may have been
 * destroyed in the meantime.
 */
#include "screens/operations/shift_summary_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "platform/printing.h"
#include "screens/operations/shifts_rules.h"
#include "screens/operations/shifts_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace shiftrules;
using namespace shiftui;

// The page is drawn once from the default fields before _load starts, so there is something to
// show while the first request is out. _body must exist before either call, since rebuild fills
// it. The task returned by _load is dropped on purpose: a QCoro task starts at once and goes on
// without its handle.
ShiftSummaryScreen::ShiftSummaryScreen(DesktopApi& api, std::optional<QString> siteName,
                                       std::optional<QString> userName, QWidget* parent)
    : QWidget(parent), api(api), siteName(std::move(siteName)), userName(std::move(userName)) {
    setObjectName(QStringLiteral("ShiftSummaryScreen"));
    date = QDate::currentDate().toString(Qt::ISODate);
    _body = scrollPage(this);
    rebuild();
    _load();
}

// The labels serve both as the text shown in the drop-down and as the key that choose looks up, so
// a label must stay unique. The night entry ends at an earlier clock time than it starts (21:00 to
// 07:00); the times are sent as they stand, with the one chosen date.
const QList<ShiftSummaryScreen::Preset>& ShiftSummaryScreen::presets() {
    static const QList<Preset> list = {
        {QStringLiteral("Morning (7AM-2PM)"), QStringLiteral("07:00"), QStringLiteral("14:00")},
        {QStringLiteral("Afternoon (2PM-9PM)"), QStringLiteral("14:00"), QStringLiteral("21:00")},
        {QStringLiteral("Night (9PM-7AM)"), QStringLiteral("21:00"), QStringLiteral("07:00")},
        {QStringLiteral("Full Day (7AM-7PM)"), QStringLiteral("07:00"), QStringLiteral("19:00")},
        {QStringLiteral("Custom"), {}, {}}};
    return list;
}

QCoro::Task<> ShiftSummaryScreen::_load() {
    // Becomes null when the widget is destroyed. It is tested after each wait, before a field is
    // touched.
    QPointer<ShiftSummaryScreen> self(this);
    // The flag is drawn before the request goes out, which disables Refresh while the load is
    // running.
    loading = true;
    rebuild();
    Action load = [this, self]() -> QCoro::Task<> {
        // The site is looked up once: the first row's id is taken and kept for later loads. With
        // an empty list siteId stays unset, and the load ends at the next test without asking for
        // a summary.
        if (!siteId) {
            const Json sites = co_await api.listSites();
            if (!self)
                co_return;
            const JsonList list = rows(sites);
            if (!list.isEmpty())
                siteId = txt(jv(list[0], "id"));
        }
        if (!siteId)
            co_return;
        // The date and both times are sent even for a preset; its label is not. Morning, for
        // example, goes out as the start 07:00 and the end 14:00.
        const QString path = QStringLiteral("/api/reception/shift-summary?site_id=") +
                             queryValue(*siteId) + QStringLiteral("&date=") + queryValue(date) +
                             QStringLiteral("&shiftStart=") + queryValue(start) +
                             QStringLiteral("&shiftEnd=") + queryValue(end);
        const Json got = co_await api.getList(path);
        if (!self)
            co_return;
        // The old reply is replaced only once the new one has arrived, so after a failure the
        // earlier figures stay on the page below the error message.
        reply = got;
        message.reset();
    };
    // Captures only the guarded pointer, as the failure may be reported after the screen has gone.
    std::function<void(QString)> onError = [self](QString text) {
        if (self)
            self->message = text;
    };
    co_await attempt(this, std::move(load), std::move(onError));
    if (!self)
        co_return;
    // Clearing the flag comes before the redraw, otherwise Refresh would be drawn disabled and
    // stay so.
    loading = false;
    rebuild();
}

// Copies the preset's hours into start and end and reloads. Custom has empty hours and is passed
// over, so it keeps the times in force: going from Night to Custom leaves 21:00 and 07:00 as the
// values to edit.
void ShiftSummaryScreen::choose(const QString& preset) {
    shift = preset;
    for (const Preset& p : presets())
        if (p.label == preset && !p.start.isEmpty()) {
            start = p.start;
            end = p.end;
        }
    _load();
}

QCoro::Task<> ShiftSummaryScreen::_pickDate() {
    QPointer<ShiftSummaryScreen> self(this);
    // An unreadable date opens the picker on today instead of on an invalid day.
    QDate from = QDate::fromString(date, Qt::ISODate);
    if (!from.isValid())
        from = QDate::currentDate();
    // The choice runs from the start of 2020 to 365 days after today. No pick leaves the date
    // alone and causes no reload.
    const auto picked =
        co_await Pickers::date(this, from, QDate(2020, 1, 1), QDate::currentDate().addDays(365));
    if (!self || !picked)
        co_return;
    date = picked->toString(Qt::ISODate);
    co_await _load();
}

// Edits either start or end; isStart selects the same field for reading and for writing back. The
// buttons that lead here are enabled only while the shift is Custom.
QCoro::Task<> ShiftSummaryScreen::_pickTime(bool isStart) {
    QPointer<ShiftSummaryScreen> self(this);
    const QStringList parts = (isStart ? start : end).split(QLatin1Char(':'));
    bool okH = false, okM = false;
    int h = parts.value(0).toInt(&okH);
    int m = parts.value(1).toInt(&okM);
    // Hour and minute fall back separately, to 7 and to 0, when missing, not a number or out of
    // range: "25:10" opens the picker at 07:10 and "9" at 09:00.
    const QTime initial(okH && h >= 0 && h < 24 ? h : 7, okM && m >= 0 && m < 60 ? m : 0);
    const auto picked = co_await Pickers::time(this, initial);
    if (!self || !picked)
        co_return;
    (isStart ? start : end) = picked->toString(QStringLiteral("HH:mm"));
    co_await _load();
}

// Gives an empty object until the first reply has come, which lets rebuild draw its tiles without
// a special case.
Json ShiftSummaryScreen::_sum() const {
    return reply ? jm(jv(*reply, "summary")) : Json::object();
}

// Returns one list from the reply's breakdowns by its key. No reply gives an empty list, and the
// card then shows its "No ... recorded" line.
JsonList ShiftSummaryScreen::_bk(const char* key) const {
    if (!reply)
        return {};
    return jl(jv(jm(jv(*reply, "breakdowns")), key));
}

// Prints from the fields as they are now, without a new request. Missing names become empty
// strings and a missing reply an empty object, so the sheet can be made before a load has
// succeeded.
void ShiftSummaryScreen::_print(const QDateTime& now) {
    SheetContext x{
        siteName.value_or(QString()), userName.value_or(QString()), date, shift, start, end, now};
    Printing::instance().printHtml(this, summarySheetHtml(reply.value_or(Json::object()), x),
                                   QString());
}

namespace {
// Builds one figure card. The unit is added only when it is not empty, and name goes to the
// figure's label so that it can be found, not to the card.
QWidget* tile(const QString& label, const QString& icon, const QColor& color, const QString& value,
              const QString& unit, const QString& name) {
    auto* image = new QLabel;
    image->setPixmap(kitPixmap(icon, 20, color));
    auto* figure = text(value, 22, 700, Theme::ink, name);
    QList<QWidget*> line = {image, figure};
    if (!unit.isEmpty())
        line << grey(unit, 11);
    return card(column({grey(label, 12), row(line, 6)}, 6));
}

// Builds a two-column card from ready-made left widgets and right texts. Without rows it shows the
// empty text under name + "Empty"; foot may be null and is then left out.
QWidget* breakdown(const QString& title, const QString& subtitle, const QString& left,
                   const QString& right, const QList<QPair<QWidget*, QString>>& rowsOf,
                   const QString& empty, QWidget* foot, const QString& name) {
    QList<QWidget*> parts = {text(title, 15, 600), grey(subtitle, 12),
                             row({text(left, 12, 600), spacer(), text(right, 12, 600)}, 8, false)};
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    parts << line;
    if (rowsOf.isEmpty())
        parts << grey(empty, 12, name + QStringLiteral("Empty"));
    for (const auto& [l, r] : rowsOf)
        parts << row({l, spacer(), text(r, 13)}, 8, false);
    if (foot)
        parts << foot;
    auto* frame = card(column(parts, 6));
    frame->setObjectName(name);
    return frame;
}
} // namespace

void ShiftSummaryScreen::rebuild() {
    clear(_body);
    // The click handlers below capture this pointer and test it, so a late click does nothing once
    // the screen is gone.
    QPointer<ShiftSummaryScreen> self(this);
    _body->addWidget(
        pageHeader(QStringLiteral("Shift Summary"),
                   QStringLiteral("What the reception shift did, ready to hand over.")));
    auto* dateBtn = WebKit::btn(dayDateOf(date),
                                [self] {
                                    if (self)
                                        self->_pickDate();
                                },
                                {.icon = QStringLiteral("calendar_today")});
    dateBtn->setObjectName(QStringLiteral("summaryDate"));
    Options shifts;
    for (const Preset& p : presets())
        shifts.append({p.label, p.label});
    // An empty value is ignored, so shift keeps a real preset label.
    auto* shiftBox = WebKit::dd(shift, shifts, [self](const QString& v) {
        if (self && !v.isEmpty())
            self->choose(v);
    });
    shiftBox->setObjectName(QStringLiteral("summaryShift"));
    // With a preset the two times are shown but cannot be pressed, which keeps them in step with
    // the label.
    const bool custom = shift == QLatin1String("Custom");
    auto timeBtn = [self, custom](const QString& t, bool isStart, const QString& name) {
        auto* b = WebKit::btn(t,
                              [self, isStart] {
                                  if (self)
                                      self->_pickTime(isStart);
                              },
                              {.icon = QStringLiteral("schedule")});
        b->setEnabled(custom);
        b->setObjectName(name);
        return static_cast<QWidget*>(b);
    };
    auto* refresh = WebKit::btn(QStringLiteral("Refresh"),
                                [self] {
                                    if (self)
                                        self->_load();
                                },
                                {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("summaryRefresh"));
    refresh->setEnabled(!loading);
    auto* print = WebKit::btn(QStringLiteral("Print"),
                              [self] {
                                  if (self)
                                      self->_print();
                              },
                              {.primary = true, .icon = QStringLiteral("print")});
    print->setObjectName(QStringLiteral("summaryPrint"));
    auto field = [](const QString& label, QWidget* control) {
        return column({WebKit::lbl(label), control});
    };
    _body->addWidget(row(
        {field(QStringLiteral("Date"), dateBtn), field(QStringLiteral("Shift"), shiftBox),
         field(QStringLiteral("Start Time"), timeBtn(start, true, QStringLiteral("summaryStart"))),
         field(QStringLiteral("End Time"), timeBtn(end, false, QStringLiteral("summaryEnd"))),
         field(QString(), refresh), field(QString(), print)},
        12, true));
    auto* bar = messageBar(message);
    bar->setObjectName(QStringLiteral("summaryMessage"));
    _body->addWidget(bar);

    const Json sum = _sum();
    // A null figure is shown as 0, so the tiles are filled before the first reply too. Payments do
    // not pass through here but through money.
    auto figure = [&](const char* key) {
        const Json& v = jv(sum, key);
        return v.is_null() ? QStringLiteral("0") : txt(v);
    };
    _body->addWidget(equalRow(
        {tile(QStringLiteral("Patients Registered"), QStringLiteral("people"), Theme::primary,
              figure("patientsRegistered"), {}, QStringLiteral("statPatients")),
         tile(QStringLiteral("Visits Created"), QStringLiteral("description"),
              QColor(0x16, 0xA3, 0x4A), figure("visitsCreated"), {}, QStringLiteral("statVisits")),
         tile(QStringLiteral("Referrals Made"), QStringLiteral("schedule"),
              QColor(0x7C, 0x3A, 0xED), figure("referralsMade"), {},
              QStringLiteral("statReferrals")),
         tile(QStringLiteral("Payments Collected"), QStringLiteral("payments"),
              QColor(0xEA, 0x58, 0x0C), money(jv(sum, "paymentsCollected")), QStringLiteral("UGX"),
              QStringLiteral("statPayments")),
         tile(QStringLiteral("Incidents Reported"), QStringLiteral("warning"), Theme::danger,
              figure("incidentsReported"), {}, QStringLiteral("statIncidents"))},
        10));

    QList<QPair<QWidget*, QString>> visits, payments, referrals;
    for (const Json& v : _bk("visitsByType"))
        visits.append({webBadge(visitTypeWord(txt(jv(v, "type")))), txt(jv(v, "count"))});
    for (const Json& p : _bk("paymentsByMethod"))
        payments.append({webBadge(methodLabel(txt(jv(p, "method"))), Theme::grey, false),
                         money(jv(p, "amount"))});
    // The leading :: makes the lookup prefer a statusWord declared directly in the global
    // namespace over one brought in by the using-directives above.
    for (const Json& r : _bk("referralsByStatus"))
        referrals.append({webBadge(::statusWord(txt(jv(r, "status")))), txt(jv(r, "count"))});
    // The total is the summary's own paymentsCollected, not a sum of the rows, so it equals the
    // tile above. It is created only when there are payment rows.
    QWidget* foot = payments.isEmpty() ? nullptr
                                       : row({text(QStringLiteral("Total"), 13, 700), spacer(),
                                              text(money(jv(sum, "paymentsCollected")), 13, 700, {},
                                                   QStringLiteral("paymentsTotal"))},
                                             8, false);
    _body->addWidget(equalRow(
        {breakdown(QStringLiteral("Visits Breakdown"),
                   QStringLiteral("Visits by type during this shift"), QStringLiteral("Visit Type"),
                   QStringLiteral("Count"), visits, QStringLiteral("No visits recorded"), nullptr,
                   QStringLiteral("visitsCard")),
         breakdown(QStringLiteral("Payments Breakdown"),
                   QStringLiteral("Collection by payment method"), QStringLiteral("Method"),
                   QStringLiteral("Amount (UGX)"), payments, QStringLiteral("No payments recorded"),
                   foot, QStringLiteral("paymentsCard"))},
        10));
    _body->addWidget(breakdown(QStringLiteral("Referrals & Bookings Status"),
                               QStringLiteral("Status of referrals made/received"),
                               QStringLiteral("Status"), QStringLiteral("Count"), referrals,
                               QStringLiteral("No referrals recorded"), nullptr,
                               QStringLiteral("referralsCard")));
}
