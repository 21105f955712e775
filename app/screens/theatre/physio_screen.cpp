/*
 * Shows the physiotherapy page: a referral list filtered by status, a report over a date range,
 * and the detail of one referral, where sessions are recorded and the patient is discharged.
 * PhysioScreen repaints by emptying its column and building it again from its fields. Once a
 * referral is selected, rebuild puts a ReferralDetail in the column in place of the tabs. That
 * widget fetches its own copy of the referral, sends changes through the Call it was given,
 * reloads itself and then awaits onChanged. Coroutines here hold a QPointer to their widget, since
 * it can be destroyed while they wait.
 */
#include "screens/theatre/physio_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/common.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/theatre/theatre_ui.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

// How one status is drawn: code is compared with the status in the data, label is the badge text,
// and bg and fg are its colours.
struct Style {
    QString code, label, bg, fg;
};
// Built once, on the first call. PhysioScreen::_badge searches this table, but the status filter
// in PhysioScreen::rebuild lists the same codes separately, so a new status has to be added in
// both places.
const QList<Style>& statuses() {
    static const QList<Style> s = {{"PENDING", "Pending", "#FEF9C3", "#854D0E"},
                                   {"ACTIVE", "Active", "#DCFCE7", "#166534"},
                                   {"DISCHARGED", "Discharged", "#F3F4F6", "#1F2937"}};
    return s;
}

// The first text of each pair is the code sent as dischargeOutcome, the second is what the user
// reads. The discharge dialog starts on IMPROVED, so that code has to stay in the list.
const QList<QPair<QString, QString>> kOutcomes = {{"IMPROVED", "Improved"},
                                                  {"RESOLVED", "Resolved / Goals Met"},
                                                  {"TRANSFERRED", "Transferred"},
                                                  {"DEFAULTED", "Defaulted (did not complete)"}};
// These texts are both the chip captions and the values sent in modalitiesJson, so rewording one
// also changes what new sessions send.
const QStringList kModalities = {"Ultrasound",   "TENS",         "Exercise Therapy", "Mobilisation",
                                 "Heat Therapy", "Cold Therapy", "Traction",         "Massage",
                                 "Hydrotherapy", "Other"};

// The tests run from low to high, so each one only has to check its upper limit. A score of 3 is
// Mild, 4 fails that test and is Moderate, and 7 falls through to Severe.
QString band(int score) {
    if (score == 0)
        return QStringLiteral("No pain");
    if (score <= 3)
        return QStringLiteral("Mild");
    if (score <= 6)
        return QStringLiteral("Moderate");
    return QStringLiteral("Severe");
}
// Uses the same limits as band, except that 0 shares the green of the mild scores. It takes a
// double because the score is read from JSON as a number, so 3.5 would get the middle colour.
QString painColour(double score) {
    if (score <= 3)
        return QStringLiteral("#15803D");
    if (score <= 6)
        return QStringLiteral("#A16207");
    return QStringLiteral("#B91C1C");
}

// The box is created without a parent and takes over the input through its layout. The caller must
// put the box into a layout of its own, which then owns both.
QWidget* labelled(const QString& label, QWidget* input) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 4, 0, 4);
    v->addWidget(pui::bold(label, 14, 500));
    v->addWidget(input);
    return box;
}

using tui::Call;

// One referral with its sessions; records a session and the discharge.
class ReferralDetail : public QWidget {
public:
    // The referral parameter is copied into the member of that name and then moved into detail.
    // Members are initialised in the order they are declared, so referral must stay declared
    // before detail, or the copy would be taken from an emptied value. Starting detail from the
    // list row gives the page something to show before the first reply.
    ReferralDetail(PhysioScreen* screen, Json referral, Call call, std::optional<QString> siteId,
                   std::function<void()> onBack, std::function<QCoro::Task<>()> onChanged)
        : screen(screen), referral(referral), call(std::move(call)), siteId(std::move(siteId)),
          onBack(std::move(onBack)), onChanged(std::move(onChanged)), detail(std::move(referral)) {
        setObjectName(QStringLiteral("referralDetail"));
        root = new QVBoxLayout(this);
        root->setContentsMargins(0, 0, 0, 0);
        // The task is not awaited, but it runs at once up to its first wait and repaints on the
        // way, so root has to exist before this call.
        _load();
    }
    QPointer<PhysioScreen> screen;
    // The row the widget was opened with. path() and the session body read the id from here, so it
    // stays the same whatever a reply puts in detail.
    Json referral;
    Call call;
    std::optional<QString> siteId;
    std::function<void()> onBack;
    // Awaited after each successful change and called without a check, so it has to be set.
    // onBack, in contrast, may be empty.
    std::function<QCoro::Task<>()> onChanged;
    // What the page is drawn from: the list row at first, then the latest reply that arrived.
    Json detail;
    bool loading = false;
    // At most one of the two is set, because _send clears one whenever it fills the other. Loading
    // leaves both alone, so a message stays on the page through the reload that follows a save.
    std::optional<QString> success, error;
    QVBoxLayout* root = nullptr;

    QString path() const {
        return QStringLiteral("/api/physio/referrals/") + pathSegment(js(referral, "id"));
    }

    // Repaints twice, once to show the loading text and once with the result. If the call throws,
    // detail keeps what it had and the page still leaves its loading state.
    QCoro::Task<> _load() {
        QPointer<ReferralDetail> self(this);
        loading = true;
        rebuild();
        try {
            Json reply = co_await call(QStringLiteral("GET"), path(), std::nullopt);
            if (self)
                detail = reply;
        } catch (...) {
        }
        // The widget may have been destroyed during the wait. Setting loading or repainting would
        // then touch freed memory, so this check comes before both.
        if (!self)
            co_return;
        loading = false;
        rebuild();
    }

    // A failure is shown in red and rethrown, so the kit's dialog keeps what was typed.
    QCoro::Task<bool> _send(QString method, QString p, Json body, QString ok) {
        QPointer<ReferralDetail> self(this);
        try {
            co_await call(method, p, body);
        } catch (...) {
            if (self) {
                // The current exception can only be read inside the handler, so the text is taken
                // before anything else happens.
                error = failureMessage(std::current_exception());
                success.reset();
                rebuild();
            }
            throw;
        }
        // By now the call has succeeded, so the answer is true even though there is no page left
        // to update.
        if (!self)
            co_return true;
        // Set before _load, whose first repaint then already shows the message while the sessions
        // are being fetched again.
        success = ok;
        error.reset();
        co_await _load();
        co_await onChanged();
        co_return true;
    }

    QCoro::Task<> _discharge() {
        if (!screen)
            co_return;
        QPointer<ReferralDetail> self(this);
        // The dialog's values live in shared pointers, held by both the builder and the confirm
        // action. They do not belong to the input widgets, so a choice survives if the builder
        // makes those widgets again.
        auto outcome = std::make_shared<QString>(QStringLiteral("IMPROVED"));
        auto summary = std::make_shared<TextController>();
        DialogBuilder build = [outcome, summary](std::function<void()>) -> QWidget* {
            auto* box = new QWidget;
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            Options options;
            for (const auto& [c, l] : kOutcomes)
                options.append({c, l});
            // An empty choice is ignored. As the value starts at IMPROVED, there is a code to send
            // whatever the user does with the list.
            auto* d = WebKit::dd(*outcome, options, [outcome](QString c) {
                if (!c.isEmpty())
                    *outcome = c;
            });
            d->setObjectName(QStringLiteral("dischargeOutcome"));
            v->addWidget(labelled(QStringLiteral("Outcome"), d));
            auto* s = WebKit::tf(
                *summary,
                {.hint = QStringLiteral("Brief summary of treatment course and final status"),
                 .lines = 3});
            s->setObjectName(QStringLiteral("dischargeSummary"));
            v->addWidget(labelled(QStringLiteral("Discharge Summary"), s));
            return box;
        };
        // The dialog belongs to the screen and not to this widget, so the widget may be gone when
        // the user confirms. self is tested before anything is reached through this.
        Action ok = [this, self, outcome, summary]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // The status and the outcome travel in one request. A summary left blank is sent as an
            // empty string, unlike the blank fields of a session, which are sent as null.
            const Json body = {{"status", "DISCHARGED"},
                               {"dischargeOutcome", outcome->toStdString()},
                               {"dischargeSummary", summary->text().toStdString()}};
            co_await _send(QStringLiteral("PATCH"), path(), body,
                           QStringLiteral("Patient discharged from physio"));
        };
        DialogOptions options;
        options.width = 448;
        co_await screen->dialog(QStringLiteral("Discharge from Physiotherapy"), build,
                                QStringLiteral("Discharge Patient"), std::move(ok), options);
    }

    QCoro::Task<> _session() {
        if (!screen)
            co_return;
        QPointer<ReferralDetail> self(this);
        // Everything entered in the session form. The builder runs again whenever a date or a chip
        // changes and makes new widgets, so the values have to be kept outside them. The date is
        // set to today when the dialog opens.
        struct S {
            QString date = PhysioScreen::_today();
            TextController duration, notes, next;
            std::optional<QString> pain;
            QStringList modalities;
            std::function<void()> redraw;
        };
        auto st = std::make_shared<S>();
        DialogBuilder build = [self, st](std::function<void()> rebuild) -> QWidget* {
            // Kept because the day picker answers later, when the form may have been built again.
            // Its callback then uses the most recent redraw function and not the one from the
            // build that opened the picker.
            st->redraw = rebuild;
            auto* box = new QWidget;
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            auto* date = WebKit::btn(dayDateOf(st->date), [self, st, rebuild] {
                if (!self)
                    return;
                // A date that cannot be parsed makes the picker open on today. The choice is
                // limited to the range from the start of 2020 to 365 days from now.
                const QDate current = QDate::fromString(st->date, Qt::ISODate);
                pickDayThen(self, current.isValid() ? current : QDate::currentDate(),
                            QDate(2020, 1, 1), QDate::currentDate().addDays(365), [st](QDate day) {
                                st->date = day.toString(Qt::ISODate);
                                if (st->redraw)
                                    st->redraw();
                            });
            });
            date->setObjectName(QStringLiteral("sessionDate"));
            auto* duration =
                WebKit::tf(st->duration, {.hint = QStringLiteral("e.g. 45"), .number = true});
            duration->setObjectName(QStringLiteral("sessionDuration"));
            auto* pair = new QWidget;
            auto* h = new QHBoxLayout(pair);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(labelled(QStringLiteral("Session Date"), date));
            h->addWidget(labelled(QStringLiteral("Duration (mins)"), duration));
            v->addWidget(pair);
            Options scores;
            // Both ends are included, which gives eleven choices, from 0 with No pain to 10 with
            // Severe. The first text is the plain number, which the save action turns back into an
            // integer.
            for (int i = 0; i <= 10; ++i)
                scores.append({QString::number(i), QStringLiteral("%1 — %2").arg(i).arg(band(i))});
            // Stays unset until a score is picked. That keeps an unanswered question, sent as
            // null, apart from a real score of 0.
            auto* pain = WebKit::dd(st->pain, scores, [st](QString c) { st->pain = c; });
            pain->setPlaceholderText(QStringLiteral("Select score"));
            pain->setObjectName(QStringLiteral("sessionPain"));
            v->addWidget(labelled(QStringLiteral("Pain Score (0–10)"), pain));
            auto* chips = new QWidget;
            auto* flow = new FlowLayout(chips);
            flow->setContentsMargins(0, 0, 0, 0);
            for (const QString& m : kModalities) {
                const bool on = st->modalities.contains(m);
                auto* chip = new QPushButton(mnemonicSafe(m));
                // The name is made from a copy, since remove changes the string it is called on.
                // Exercise Therapy gives modality_ExerciseTherapy.
                chip->setObjectName(QStringLiteral("modality_") +
                                    QString(m).remove(QLatin1Char(' ')));
                chip->setStyleSheet(
                    on ? QStringLiteral("QPushButton{background:#0284C7;color:white;border-radius:"
                                        "12px;padding:4px 10px;}")
                       : QStringLiteral("QPushButton{background:white;color:#374151;border:1px "
                                        "solid #D1D5DB;border-radius:12px;padding:4px 10px;}"));
                // A click adds the modality or takes it out, then rebuilds the form so the chip
                // gets its new colours. The list keeps the order of the clicks: TENS, Massage,
                // TENS again leaves only Massage.
                QObject::connect(chip, &QPushButton::clicked, chip, [st, m, rebuild] {
                    if (st->modalities.contains(m))
                        st->modalities.removeAll(m);
                    else
                        st->modalities << m;
                    rebuild();
                });
                flow->addWidget(chip);
            }
            v->addWidget(labelled(QStringLiteral("Treatment Modalities"), chips));
            auto* notes = WebKit::tf(
                st->notes,
                {.hint = QStringLiteral("Patient response, exercises performed, observations..."),
                 .lines = 3});
            notes->setObjectName(QStringLiteral("sessionNotes"));
            v->addWidget(labelled(QStringLiteral("Progress Notes"), notes));
            auto* next = WebKit::tf(
                st->next, {.hint = QStringLiteral("e.g. Continue exercises, follow-up in 3 days")});
            next->setObjectName(QStringLiteral("sessionNext"));
            v->addWidget(labelled(QStringLiteral("Next Session Recommendation"), next));
            return box;
        };
        Action ok = [this, self, st]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // toInt sets whole to false when the text is not a complete integer. So 45 is sent as
            // 45, while 4.5 or an empty field is sent as null and not as the 0 that toInt returns.
            bool whole = false;
            const int minutes = st->duration.text().toInt(&whole);
            Json modalities = Json::array();
            for (const auto& m : st->modalities)
                modalities.push_back(m.toStdString());
            // Optional fields left blank become null, so the receiver can tell them from entered
            // values. siteId is null when this widget was created without a site. The modalities
            // are sent as an array even when none is chosen.
            const Json body = {
                {"referralId", jv(referral, "id")},
                {"siteId", siteId ? Json(siteId->toStdString()) : Json()},
                {"sessionDate", st->date.toStdString()},
                {"durationMins", !st->duration.text().isEmpty() && whole ? Json(minutes) : Json()},
                {"modalitiesJson", modalities},
                {"progressNotes",
                 st->notes.text().isEmpty() ? Json() : Json(st->notes.text().toStdString())},
                {"painScore", st->pain ? Json(st->pain->toInt()) : Json()},
                {"nextSessionNotes",
                 st->next.text().isEmpty() ? Json() : Json(st->next.text().toStdString())}};
            co_await _send(QStringLiteral("POST"), QStringLiteral("/api/physio/sessions"), body,
                           QStringLiteral("Session recorded"));
        };
        DialogOptions options;
        options.width = 512;
        co_await screen->dialog(QStringLiteral("Record Physio Session"), build,
                                QStringLiteral("Save Session"), std::move(ok), options);
    }

    QWidget* kv(const QString& label, QWidget* value) {
        return pui::row({pui::text(label + QStringLiteral(": "),
                                   QStringLiteral("color:#64748B;font-size:14px;")),
                         value},
                        0);
    }

    // Redraws the whole column from detail, loading and the two messages. Widgets made by an
    // earlier call must not be kept, because the column is emptied first.
    void rebuild() {
        pui::clear(root);
        const QString status = js(detail, "status");
        auto* back = WebKit::btn(QStringLiteral("← Back to Queue"), [this] {
            if (onBack)
                onBack();
        });
        back->setObjectName(QStringLiteral("backToQueue"));
        QList<QWidget*> top = {back, PhysioScreen::_badge(status)};
        // The status comes from detail and not from the original row, so both buttons disappear
        // once the reload after a discharge brings the new status.
        if (status != QStringLiteral("DISCHARGED")) {
            auto* add = WebKit::btn(QStringLiteral("Add Session"), [this] { _session(); },
                                    {.primary = true, .icon = QStringLiteral("add")});
            add->setObjectName(QStringLiteral("addSession"));
            auto* dis = WebKit::btn(QStringLiteral("Discharge"), [this] { _discharge(); });
            dis->setObjectName(QStringLiteral("dischargeReferral"));
            top << add << dis;
        }
        // value() gives a null pointer past the end of the list. A discharged referral has only
        // the back button and the badge, so the last two places are null.
        root->addWidget(pui::row({top.value(0), top.value(1), top.value(2), top.value(3)}));
        if (success)
            root->addWidget(pui::text(*success, QStringLiteral("color:#15803D;"),
                                      QStringLiteral("physioSuccess")));
        if (error)
            root->addWidget(
                pui::text(*error, QStringLiteral("color:#B91C1C;"), QStringLiteral("physioError")));
        const JsonList sessions = jl(jv(detail, "sessions"));
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->addWidget(pui::bold(QStringLiteral("Referral Details"), 14));
        v->addWidget(kv(QStringLiteral("Diagnosis"),
                        pui::text(js(detail, "diagnosis"), QStringLiteral("font-weight:500;"))));
        if (!js(detail, "treatmentGoal").isEmpty())
            v->addWidget(
                kv(QStringLiteral("Treatment Goal"), pui::text(js(detail, "treatmentGoal"))));
        // This and the summary below are tested for null and not for empty text, so a summary
        // stored as an empty string still gets its row.
        if (!jv(detail, "dischargeOutcome").is_null())
            v->addWidget(kv(QStringLiteral("Outcome"), pui::text(js(detail, "dischargeOutcome"),
                                                                 QStringLiteral("font-weight:600;"),
                                                                 QStringLiteral("physioOutcome"))));
        if (!jv(detail, "dischargeSummary").is_null())
            v->addWidget(
                kv(QStringLiteral("Discharge Summary"), pui::text(js(detail, "dischargeSummary"))));
        v->addWidget(kv(QStringLiteral("Sessions"),
                        pui::text(QString::number(sessions.size()),
                                  QStringLiteral("color:#0369A1;font-weight:600;"),
                                  QStringLiteral("physioSessionCount"))));
        root->addWidget(webCard(inner, 16));
        root->addWidget(pui::bold(QStringLiteral("Session History"), 15));
        // Only the history waits for the reply. The header and the details card above are drawn
        // from whatever detail holds at the moment.
        if (loading) {
            auto* l = WebKit::center(QStringLiteral("Loading…"));
            l->setObjectName(QStringLiteral("sessionsLoading"));
            root->addWidget(l);
        } else if (sessions.isEmpty()) {
            root->addWidget(WebKit::center(QStringLiteral("No sessions recorded yet.")));
        } else {
            QList<QWidget*> cards;
            for (int i = 0; i < sessions.size(); ++i) {
                const Json& s = sessions[i];
                auto* c = new QWidget;
                auto* cv = new QVBoxLayout(c);
                auto* head = new QWidget;
                auto* h = new QHBoxLayout(head);
                h->setContentsMargins(0, 0, 0, 0);
                // Numbers count down from the total: with three sessions the first card is Session
                // 3 and the last is Session 1. That suits a list that arrives newest first, as
                // nothing here sorts it.
                h->addWidget(pui::bold(QStringLiteral("Session %1").arg(sessions.size() - i), 14,
                                       500, QStringLiteral("sessionTitle")));
                h->addStretch();
                // Keeps the text before the T of an ISO date and time. A plain date has no T and
                // is shown whole.
                h->addWidget(pui::grey(js(s, "sessionDate").section(QLatin1Char('T'), 0, 0), 12));
                cv->addWidget(head);
                if (!jv(s, "durationMins").is_null())
                    cv->addWidget(pui::grey(QStringLiteral("Duration: ") + js(s, "durationMins") +
                                                QStringLiteral(" mins"),
                                            12));
                // Tests for null, so a score of 0 is still shown, as 0/10 in green.
                if (!jv(s, "painScore").is_null())
                    cv->addWidget(pui::row({pui::grey(QStringLiteral("Pain: "), 12),
                                            pui::text(js(s, "painScore") + QStringLiteral("/10"),
                                                      QStringLiteral("font-weight:700;color:%1;")
                                                          .arg(painColour(jn(jv(s, "painScore")))),
                                                      QStringLiteral("sessionPainText"))},
                                           0));
                // Anything but a non-empty array is passed over without chips. Inside the array,
                // an entry that is not a string goes through jsonText, because reading it as a
                // string would throw.
                const Json mods = jv(s, "modalitiesJson");
                if (mods.is_array() && !mods.empty()) {
                    QStringList names;
                    for (const auto& m : mods)
                        names << (m.is_string() ? QString::fromStdString(m.get<std::string>())
                                                : jsonText(m));
                    auto* chips = new QWidget;
                    auto* flow = new FlowLayout(chips);
                    flow->setContentsMargins(0, 0, 0, 0);
                    for (const auto& n : names)
                        flow->addWidget(
                            webBadge(n, BadgeOptions{QColor("#E0F2FE"), QColor("#0369A1"), false}));
                    cv->addWidget(chips);
                }
                if (!js(s, "progressNotes").isEmpty())
                    cv->addWidget(pui::text(js(s, "progressNotes")));
                if (!js(s, "nextSessionNotes").isEmpty())
                    cv->addWidget(pui::text(QStringLiteral("Next: ") + js(s, "nextSessionNotes"),
                                            QStringLiteral("color:#64748B;font-style:italic;")));
                // The mark depends only on the session carrying an invoice item id. The form above
                // does not send one.
                if (!jv(s, "billingInvoiceItemId").is_null()) {
                    auto* icon = new QLabel;
                    icon->setPixmap(
                        kitPixmap(QStringLiteral("check_circle"), 14, QColor("#15803D")));
                    cv->addWidget(
                        pui::row({icon, pui::text(QStringLiteral("Auto-billed"),
                                                  QStringLiteral("color:#15803D;font-size:12px;"),
                                                  QStringLiteral("autoBilled"))},
                                 4));
                }
                cards << webCard(c, 12);
            }
            root->addWidget(webRows(cards));
        }
        root->addStretch();
    }
};

} // namespace

PhysioScreen::PhysioScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("PhysioScreen"));
    // Subtracts 2,592,000 seconds, which is 30 days of 86,400 seconds, so the report range starts
    // out as the last 30 days up to today.
    reportFrom = QDateTime::currentDateTime().addSecs(-2592000).date().toString(Qt::ISODate);
    reportTo = _today();
    _root = cfgpage::scrollingColumn(this);
    // Needs _root from the line before. It draws the page once before the first request is
    // started.
    rebuild();
    _init();
}

// The local calendar day in ISO form, the same form the pickers parse back with QDate::fromString.
QString PhysioScreen::_today() {
    return QDate::currentDate().toString(Qt::ISODate);
}

// Starts from grey colours and the word from statusWord, which remain for a status that is not in
// the table. A match replaces all three. It is static so that ReferralDetail can use it without a
// screen.
QLabel* PhysioScreen::_badge(const QString& status) {
    QString bg = QStringLiteral("#F3F4F6"), fg = QStringLiteral("#1F2937");
    QString label = statusWord(status);
    for (const auto& s : statuses())
        if (s.code == status) {
            bg = s.bg;
            fg = s.fg;
            label = s.label;
        }
    auto* b = webBadge(label, BadgeOptions{QColor(bg), QColor(fg), false});
    b->setObjectName(QStringLiteral("physioBadge"));
    return b;
}

// The arguments are taken by value because a coroutine keeps its parameters for as long as it
// runs. References could point to strings that are gone after the first wait.
QCoro::Task<Json> PhysioScreen::_call(QString method, QString path, std::optional<Json> body) {
    co_return co_await call(method, path, body);
}

// The site is looked up before the first list load. A failed lookup is ignored and the referrals
// still load, with siteId left as it was. Each ReferralDetail copies siteId when it is created, so
// a later change does not reach one already open.
QCoro::Task<> PhysioScreen::_init() {
    QPointer<PhysioScreen> self(this);
    auto site = firstSiteId(api);
    try {
        const auto id = co_await std::move(site);
        if (!self)
            co_return;
        siteId = id;
    } catch (...) {
    }
    if (!self)
        co_return;
    co_await _load();
}

QCoro::Task<> PhysioScreen::_load() {
    QPointer<PhysioScreen> self(this);
    loading = true;
    rebuild();
    // The value all exists only on this page and is sent as no status parameter at all. The path
    // is fixed before the wait, so a later filter change does not alter this request.
    const QString path = QStringLiteral("/api/physio/referrals") +
                         (statusFilter == QStringLiteral("all")
                              ? QString()
                              : QStringLiteral("?status=") + queryValue(statusFilter));
    // The body reads self and this after its wait, and a coroutine lambda finds its captures in
    // the closure object. The closure therefore has to stay alive until the task ends, which is
    // why it is handed over to attempt.
    Action fetch = [this, self, path]() -> QCoro::Task<> {
        const Json reply = co_await _call(QStringLiteral("GET"), path);
        if (self)
            referrals = rows(reply);
    };
    auto onError = [this](QString t) { notice = t; };
    co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self)
        co_return;
    loading = false;
    rebuild();
}

QCoro::Task<> PhysioScreen::_loadReport() {
    QPointer<PhysioScreen> self(this);
    // Raised and painted before the request, because rebuild gives the Load Report button an empty
    // handler while the flag is set. This keeps a second click from starting another request.
    reportLoading = true;
    rebuild();
    const QString path = QStringLiteral("/api/physio/reports?from=") + queryValue(reportFrom) +
                         QStringLiteral("&to=") + queryValue(reportTo);
    co_await loadInto(this, report, notice, _call(QStringLiteral("GET"), path));
    if (!self)
        co_return;
    reportLoading = false;
    rebuild();
}

QCoro::Task<> PhysioScreen::_pick(bool from) {
    QPointer<PhysioScreen> self(this);
    // The flag from selects which end of the range is read here and written below. The upper limit
    // adds 31,536,000 seconds, which is 365 days.
    const QDate current = QDate::fromString(from ? reportFrom : reportTo, Qt::ISODate);
    auto p =
        Pickers::date(this, current.isValid() ? current : QDate::currentDate(), QDate(2020, 1, 1),
                      QDateTime::currentDateTime().addSecs(31536000).date());
    const auto day = co_await std::move(p);
    if (!day || !self)
        co_return;
    (from ? reportFrom : reportTo) = day->toString(Qt::ISODate);
    // Only the button captions change here. A report already on the page stays as it is until Load
    // Report is pressed.
    rebuild();
}

void PhysioScreen::rebuild() {
    // The open detail is taken out of the column before the column is cleared, so that clearing
    // leaves it alone. It can then be put back with its loaded sessions and messages.
    if (_detail)
        _detail->setParent(nullptr);
    pui::clear(_root);
    if (selected) {
        // The id decides whether the detail is kept. A list reload repaints twice, and both times
        // the same referral finds its existing widget; only a different id replaces it.
        const QString key = js(*selected, "id");
        if (!_detail || _detailKey != key) {
            if (_detail)
                _detail->deleteLater();
            Call c = tui::callOf(this);
            _detail = new ReferralDetail(this, *selected, c, siteId, tui::backTo(this),
                                         tui::reloadOf(this));
            _detailKey = key;
        }
        // Gives the detail a parent again after it was detached above, or its first one if it has
        // just been created.
        _root->addWidget(_detail);
        return;
    }
    // Back on the list, the detail is no longer needed. It is deleted later and not at once,
    // because this may run from a click on its own back button.
    if (_detail)
        _detail->deleteLater();
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("physioRefresh"));
    _root->addWidget(pageHeader(QStringLiteral("Physiotherapy"),
                                QStringLiteral("Manage physio referrals, sessions, and reports"),
                                {refresh}));
    auto* bar = messageBar(notice);
    bar->setObjectName(QStringLiteral("physioNotice"));
    _root->addWidget(bar);
    _root->addWidget(webTabs({QStringLiteral("Queue & Referrals"), QStringLiteral("Reports")}, tab,
                             [this](int i) {
                                 tab = i;
                                 // Rebuilding destroys the tab bar that is making this call, so
                                 // the repaint waits until control is back in the event loop. With
                                 // this as the context object, the repaint is dropped if the
                                 // screen goes away first.
                                 QMetaObject::invokeMethod(
                                     this, [this] { rebuild(); }, Qt::QueuedConnection);
                             }));
    if (tab == 0) {
        auto* filter = dd(statusFilter,
                          {{"all", "All Statuses"},
                           {"PENDING", "Pending"},
                           {"ACTIVE", "Active"},
                           {"DISCHARGED", "Discharged"}},
                          [this](QString c) {
                              // An empty choice counts as all, so statusFilter is not left blank
                              // and _load builds a usable path.
                              statusFilter = c.isEmpty() ? QStringLiteral("all") : c;
                              _load();
                          });
        filter->setFixedWidth(160);
        filter->setObjectName(QStringLiteral("physioStatus"));
        _root->addWidget(filter);
        if (loading) {
            auto* l = center(QStringLiteral("Loading…"));
            l->setObjectName(QStringLiteral("physioLoading"));
            _root->addWidget(l);
        } else {
            QList<QWidget*> cards;
            for (int i = 0; i < referrals.size(); ++i) {
                // A copy, because the click handler below keeps it and a reload may replace
                // referrals before the click comes.
                const Json r = referrals[i];
                // Filters again on this side. If the filter changes while a request is running, a
                // late reply can bring rows of another status, and these are kept off the list.
                if (statusFilter != QStringLiteral("all") && js(r, "status") != statusFilter)
                    continue;
                auto* left = pui::column({pui::row({_badge(js(r, "status")),
                                                    pui::grey(dayDate(jv(r, "createdAt")), 12)}),
                                          pui::bold(js(r, "diagnosis"), 14, 500),
                                          js(r, "treatmentGoal").isEmpty()
                                              ? nullptr
                                              : pui::grey(js(r, "treatmentGoal"), 12)});
                auto* count = pui::column(
                    {pui::text(jv(r, "sessionCount").is_null() ? QStringLiteral("0")
                                                               : js(r, "sessionCount"),
                               QStringLiteral("color:#0369A1;font-weight:700;font-size:20px;"),
                               QStringLiteral("referralSessions")),
                     pui::grey(QStringLiteral("sessions"), 11)});
                auto* chevron = new QLabel;
                chevron->setPixmap(
                    kitPixmap(QStringLiteral("chevron_right"), 20, QColor("#94A3B8")));
                auto* row = new QWidget;
                auto* rh = new QHBoxLayout(row);
                rh->addWidget(left, 1);
                rh->addWidget(count);
                rh->addWidget(chevron);
                // The name uses the position in referrals and not the position on the page, so
                // skipped rows leave gaps. With a pending row followed by an active one and the
                // filter on ACTIVE, the only card is referralRow1.
                auto* card = pui::box(row, Qt::white, QColor("#D3DEEF"), 10,
                                      QStringLiteral("referralRow%1").arg(i));
                card->setCursor(Qt::PointingHandCursor);
                onClick(card, [this, r] {
                    selected = r;
                    // Queued for the same reason as the tab change: the repaint removes the card
                    // whose click is being handled.
                    QMetaObject::invokeMethod(
                        this, [this] { rebuild(); }, Qt::QueuedConnection);
                });
                cards << card;
            }
            // Checks the cards and not referrals, since the filter above may have skipped every
            // row.
            if (cards.isEmpty())
                _root->addWidget(pui::box(center(QStringLiteral("No physio referrals found")),
                                          Qt::white, QColor("#E2E8F0"), 24,
                                          QStringLiteral("physioEmpty")));
            else
                _root->addWidget(webRows(cards));
        }
    } else {
        auto* from = btn(dayDateOf(reportFrom), [this] { _pick(true); });
        from->setObjectName(QStringLiteral("reportFrom"));
        auto* to = btn(dayDateOf(reportTo), [this] { _pick(false); });
        to->setObjectName(QStringLiteral("reportTo"));
        auto* load = btn(QStringLiteral("Load Report"),
                         reportLoading ? std::function<void()>() : [this] { _loadReport(); },
                         {.primary = true});
        load->setObjectName(QStringLiteral("loadReport"));
        _root->addWidget(pui::row({pui::column({pui::grey(QStringLiteral("From")), from}),
                                   pui::column({pui::grey(QStringLiteral("To")), to}), load}));
        if (report) {
            const JsonList refs = jl(jv(*report, "referrals"));
            const JsonList sessions = jl(jv(*report, "sessions"));
            int active = 0, discharged = 0;
            for (const auto& r : refs) {
                // Each comparison adds 1 or 0. Other statuses count only in the total, so one
                // active, one pending and one discharged referral show as 3, 1 and 1.
                active += js(r, "status") == QStringLiteral("ACTIVE");
                discharged += js(r, "status") == QStringLiteral("DISCHARGED");
            }
            auto stat = [](const QString& caption, int n, const QString& name) {
                return webCard(
                    pui::column(
                        {pui::text(QString::number(n),
                                   QStringLiteral("color:#0369A1;font-size:24px;font-weight:700;"),
                                   name),
                         pui::grey(caption, 12)}),
                    16);
            };
            auto* cardsRow = new QWidget;
            auto* ch = new QHBoxLayout(cardsRow);
            ch->setContentsMargins(0, 0, 0, 0);
            ch->addWidget(stat(QStringLiteral("Total Sessions"), sessions.size(),
                               QStringLiteral("statSessions")),
                          1);
            ch->addWidget(stat(QStringLiteral("Total Referrals"), refs.size(),
                               QStringLiteral("statReferrals")),
                          1);
            ch->addWidget(stat(QStringLiteral("Active"), active, QStringLiteral("statActive")), 1);
            ch->addWidget(
                stat(QStringLiteral("Discharged"), discharged, QStringLiteral("statDischarged")),
                1);
            _root->addWidget(cardsRow);
            QList<QList<QWidget*>> lines;
            // The log stops after the first 50 sessions in the order received, while the figure
            // above counts them all: 80 sessions show as 80 with 50 lines below.
            for (int i = 0; i < sessions.size() && i < 50; ++i) {
                const Json& s = sessions[i];
                // The suffix is added only to a real value, so a missing duration shows a bare
                // dash and 45 shows as 45 min. The report's keys are written with underscores,
                // unlike those of the referral detail.
                auto orDash = [&](const char* k, const QString& suffix) {
                    return jv(s, k).is_null() ? QStringLiteral("—") : js(s, k) + suffix;
                };
                lines << QList<QWidget*>{
                    cell(js(s, "session_date").section(QLatin1Char('T'), 0, 0)),
                    cell(orDash("therapist_name", {})), cell(orDash("diagnosis", {})),
                    cell(orDash("duration_mins", QStringLiteral(" min"))),
                    cell(orDash("pain_score", QStringLiteral("/10")))};
            }
            auto* log = new QWidget;
            auto* lv = new QVBoxLayout(log);
            lv->setContentsMargins(0, 0, 0, 0);
            lv->addWidget(pui::bold(QStringLiteral("Session Log"), 14));
            // The five widths, the five headings and the five cells of each line belong together,
            // so a new column has to be added to all three.
            auto* t = webTable(QStringLiteral("No sessions in this period"), {1, 2, 2, 1, 1},
                               {QStringLiteral("Date"), QStringLiteral("Therapist"),
                                QStringLiteral("Diagnosis"), QStringLiteral("Duration"),
                                QStringLiteral("Pain")},
                               lines);
            t->setObjectName(QStringLiteral("sessionLog"));
            lv->addWidget(t);
            _root->addWidget(log);
        } else if (!reportLoading) {
            // Shown only while there is no report and none is being loaded. An existing report
            // takes the branch above, even during a new request.
            _root->addWidget(
                pui::box(center(QStringLiteral("Select a date range and click Load Report")),
                         Qt::white, QColor("#E2E8F0"), 24));
        }
    }
    _root->addStretch();
}
