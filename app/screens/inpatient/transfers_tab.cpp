// The "Incoming transfers" tab: accepted network referrals waiting for a bed, the beds on
// hold with the patient's arrival or a release, and the holds that ended lately.
#include "kit/await.h"
#include "screens/inpatient/inpatient_screen.h"
#include "screens/inpatient/inpatient_ui.h"

#include "kit/web_ui.h"
#include "kit/words.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace inpatient;

namespace {

// The name doubles as the style selector, so the border falls on this frame alone and not on the
// labels inside it, which are QFrames too.
QFrame* bordered(const QString& name) {
    auto* f = new QFrame;
    f->setObjectName(name);
    f->setStyleSheet("QFrame#" + name + "{border:1px solid #D3DEEF;border-radius:8px}");
    return f;
}

QString when(const Json& v) {
    return dayDateTime(v);
}

} // namespace

// Fetches the reservations, the wards and the free beds, then redraws the page. The replies go
// into locals and reach the members together, only when the whole fetch succeeded, so a failed
// load keeps the lists and bed options shown before.
QCoro::Task<> InpatientScreen::_loadTransfers() {
    QPointer<InpatientScreen> self(this);
    Json got;
    Options beds;
    // got and beds are captured by reference. They live in this coroutine's frame, which stays
    // alive while attempt is awaited below.
    Action fetch = [this, &got, &beds]() -> QCoro::Task<> {
        const QString site = queryValue(_siteId);
        got = co_await call("GET", "/api/inpatients/reservations?siteId=" + site);
        const Json wards = co_await call("GET", "/api/wards?site_id=" + site);
        // The site's free beds in one request (not one per ward), grouped under their wards
        // in the wards' order, each ward's beds in the order they were made.
        const Json free =
            co_await call("GET", "/api/beds?status=AVAILABLE&limit=10000&site_id=" + site);
        QHash<QString, JsonList> byWard;
        const JsonList freeBeds = rows(free);
        // The backward walk turns a ward's beds b3, b2, b1 in the reply into b1, b2, b3, so it
        // depends on the newest bed coming first.
        for (auto b = freeBeds.crbegin(); b != freeBeds.crend(); ++b)
            byWard[js(*b, "wardId")].append(*b);
        // Only beds whose wardId matches a listed ward become options, and a ward with no free bed
        // adds none.
        for (const Json& w : rows(wards))
            for (const Json& b : byWard.value(js(w, "id")))
                beds.append({js(b, "id"), js(w, "name") + " · " + js(b, "bedNumber")});
    };
    std::function<void(QString)> onError = [this](QString t) { _error = t; };
    const bool ok = co_await attempt(this, std::move(fetch), std::move(onError));
    // The screen can be destroyed during the wait, so no member may be touched before this check.
    if (!self)
        co_return;
    if (ok) {
        _transfers = jm(got);
        _trBedOptions = beds;
    }
    // Runs after a failure too, so the page is redrawn with the text onError stored in _error.
    rebuild();
}

// Turns a hold into an admission for the chosen patient. _trAct sends the request, reports it and
// reloads; this method only closes the arrival form afterwards.
QCoro::Task<> InpatientScreen::_trArrive(QString hold, Json patient) {
    QPointer<InpatientScreen> self(this);
    const Json body = {{"patientId", jv(patient, "id")}};
    const bool ok = co_await _trAct("/api/inpatients/reservations/" + pathSegment(hold) + "/arrive",
                                    body, "Patient admitted");
    if (ok && self) {
        // A failed request skips this, so the form, the search text and the results stay for
        // another try. The rebuild is needed because the reload inside _trAct drew the page while
        // these were still set.
        _trArrival.reset();
        _trSearch.clear();
        _trResults.clear();
        rebuild();
    }
}

// The shared path for each change on this tab: post, show the outcome, reload. True means the
// server took the change, even if the screen closed during the reload. The arguments are taken by
// value because the coroutine still needs them after it has been suspended.
QCoro::Task<bool> InpatientScreen::_trAct(QString path, Json body, QString okText) {
    QPointer<InpatientScreen> self(this);
    QString failure;
    Action act = [this, path, body]() -> QCoro::Task<> { co_await call("POST", path, body); };
    std::function<void(QString)> onError = [&failure](QString t) { failure = t; };
    const bool ok = co_await attempt(this, std::move(act), std::move(onError));
    if (!self)
        co_return false;
    if (!ok) {
        toast("Not done: " + failure);
        co_return false;
    }
    toast(okText);
    // The tab's own lists are awaited, so a caller that resumes with the screen still there works
    // on the reloaded state.
    co_await _loadTransfers();
    if (!self)
        co_return true;
    // A hold, release or arrival can change bed and admission data as well, so the other lists are
    // refreshed. Neither call is awaited here.
    _loadWards();
    _loadAdms();
    co_return true;
}

// Searches patients within the current site. A failed search changes nothing, so the earlier
// results stay in view. If the answer for "ann" arrives when the field already says "anna", it is
// dropped.
QCoro::Task<> InpatientScreen::_trFind(QString text) {
    QPointer<InpatientScreen> self(this);
    JsonList got;
    Action fetch = [this, text, &got]() -> QCoro::Task<> {
        const Json r = co_await call("GET", "/api/patients?q=" + queryValue(text) +
                                                "&siteId=" + queryValue(_siteId));
        got = rows(r);
    };
    const bool ok = co_await quietly(this, std::move(fetch));
    // Only the answer to the text now typed is shown.
    if (self && ok && _trSearch.text() == text) {
        _trResults = got;
        rebuild();
    }
}

// Asks for a reason, then sends the release through _trAct. Cancelling the dialog sends nothing.
QCoro::Task<> InpatientScreen::_trRelease(Json hold) {
    QPointer<InpatientScreen> self(this);
    // Lives in the coroutine's frame, so the references held by the field and by the enabled check
    // stay valid while the dialog is open.
    TextController reason;
    DialogBuilder build = [&reason](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(lbl("Why is the hold being released?"));
        // Each edit calls again, so the dialog can look at the enabled condition anew as the
        // reason is typed.
        QWidget* f = tf(reason, {.onChanged = [again](QString) { again(); }});
        f->setObjectName("releaseReason");
        l->addWidget(f);
        return w;
    };
    // A reason of spaces alone does not count. Trimming is for this test only; the text is sent as
    // typed.
    DialogOptions o{.enabled = [&reason] { return !reason.text().trimmed().isEmpty(); }};
    const bool go = co_await confirmed(*this, "Release hold", std::move(build), "Release", o);
    if (!go || !self)
        co_return;
    const Json body = {{"reason", reason.text().toStdString()}};
    co_await _trAct("/api/inpatients/reservations/" + pathSegment(js(hold, "id")) + "/release",
                    body, "Hold released");
}

// Builds the tab from scratch out of the members, so anything that must outlive a rebuild (the
// chosen beds, typed hours, open arrival form and search) is kept in the screen and not in the
// widgets.
QWidget* InpatientScreen::_transfersTab() {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    const JsonList incoming = jl(jv(_transfers, "incoming"));
    const JsonList active = jl(jv(_transfers, "active"));
    const JsonList recent = jl(jv(_transfers, "recent"));

    auto* first = new QWidget;
    auto* fl = new QVBoxLayout(first);
    fl->addWidget(
        heading(QStringLiteral("Accepted transfers waiting for a bed (%1)").arg(incoming.size())));
    if (incoming.isEmpty())
        fl->addWidget(txt("No accepted transfers need a bed right now."));
    for (const Json& r : incoming) {
        const QString rid = js(r, "id");
        auto* f = bordered("referral");
        auto* l = new QVBoxLayout(f);
        auto* line = new QHBoxLayout;
        line->addWidget(txt(js(r, "reference"), {}, "font-weight:700"));
        line->addWidget(webBadge(codeWords(js(r, "urgency"))));
        line->addWidget(txt(js(r, "service")));
        if (!jv(r, "scheduledAt").is_null())
            line->addWidget(txt("expected " + when(jv(r, "scheduledAt")), {}, "color:#64748B"));
        line->addStretch();
        l->addLayout(line);
        // Only a literal JSON true counts as valid access. A missing or null value hides the
        // patient's name and leads to the consent message below.
        if (jv(r, "accessValid") == Json(true)) {
            l->addWidget(
                txt("Patient: " + js(r, "patientName"), "referralPatient:" + js(r, "reference")));
        }
        // With valid access but without _cares(), neither branch runs: the card shows the patient
        // and offers no action.
        if (jv(r, "accessValid") == Json(true) && _cares()) {
            auto* row = new QHBoxLayout;
            std::optional<QString> chosen;
            // An absent entry leaves chosen empty, so the picker shows its placeholder and not a
            // bed nobody picked.
            if (_trBedFor.contains(rid))
                chosen = _trBedFor.value(rid);
            auto* beds = dd(chosen, _trBedOptions, [this, rid](QString v) {
                _trBedFor[rid] = v;
                // The reserve button gets its action while the row is being built, so choosing a
                // bed has to rebuild the page.
                rebuild();
            });
            beds->setPlaceholderText("Choose an available bed");
            beds->setFixedWidth(260);
            beds->setObjectName("holdBed:" + js(r, "reference"));
            row->addWidget(beds);
            // One controller per referral, made on first use and kept in the map. Rebuilding
            // replaces the field but not the controller, so typed hours survive, and the reserve
            // action can read them later by rid.
            auto& hours = _trHours[rid];
            if (!hours)
                hours = std::make_unique<TextController>();
            QWidget* h = tf(*hours, {.hint = "Hours (24)", .number = true, .width = 110});
            h->setObjectName("holdHours:" + js(r, "reference"));
            row->addWidget(h);
            // Stays empty until a bed is chosen, so no request can go out without a bedId.
            std::function<void()> reserve;
            if (_trBedFor.contains(rid))
                reserve = [this, r, rid] {
                    Json body = {{"referralId", jv(r, "id")},
                                 {"bedId", _trBedFor.value(rid).toStdString()},
                                 {"siteId", _siteId.toStdString()}};
                    // Only a whole number is sent: "12" gives holdHours 12, while an empty field
                    // or "12h" leaves the key out of the body.
                    bool whole = false;
                    const long long n = _trHours[rid]->text().trimmed().toLongLong(&whole);
                    if (whole)
                        body["holdHours"] = n;
                    _trAct("/api/inpatients/reservations", body, "Bed held");
                };
            auto* hold = btn("Reserve bed", reserve, {.primary = true});
            hold->setObjectName("reserve:" + js(r, "reference"));
            row->addWidget(hold);
            row->addStretch();
            l->addLayout(row);
        } else if (jv(r, "accessValid") != Json(true)) {
            l->addWidget(txt("The patient's consent for this referral is no longer valid. A bed "
                             "cannot be held.",
                             "noConsent:" + js(r, "reference"), "color:#B91C1C"));
        }
        fl->addWidget(f);
    }
    col->addWidget(webCard(first));

    auto* second = new QWidget;
    auto* sl = new QVBoxLayout(second);
    sl->addWidget(heading(QStringLiteral("Beds on hold (%1)").arg(active.size())));
    if (active.isEmpty())
        sl->addWidget(txt("No beds are on hold."));
    for (const Json& h : active) {
        const QString hid = js(h, "id");
        auto* f = bordered("hold");
        auto* l = new QVBoxLayout(f);
        auto* line = new QHBoxLayout;
        line->addWidget(
            webBadge("Reserved", BadgeOptions{QColor("#FEF9C3"), QColor("#854D0E"), false}));
        line->addWidget(txt(js(h, "wardName") + " · " + js(h, "bedNumber"), {}, "font-weight:700"));
        line->addWidget(txt("for " + js(h, "reference")));
        line->addWidget(txt("hold ends " + when(jv(h, "expiresAt")), {}, "color:#64748B"));
        line->addStretch();
        l->addLayout(line);
        // The frame has to be added before skipping ahead; otherwise the hold would be missing
        // from the list for users without the action buttons.
        if (!_cares()) {
            sl->addWidget(f);
            continue;
        }
        auto* acts = new QHBoxLayout;
        auto* arrived = btn("Patient arrived",
                            [this, hid] {
                                // Pressing the button again closes the form, and pressing it on
                                // another hold moves the form there. _trArrival holds a single id,
                                // so at most one form is open.
                                _trArrival =
                                    _trArrival == hid ? std::nullopt : std::optional<QString>(hid);
                                // The search field and results are shared by all holds, so they
                                // are emptied to keep one hold's matches from appearing under
                                // another.
                                _trSearch.clear();
                                _trResults.clear();
                                rebuild();
                            },
                            {.primary = true});
        arrived->setObjectName("arrived:" + js(h, "reference"));
        acts->addWidget(arrived);
        auto* rel = btn("Release", [this, h] { _trRelease(h); });
        rel->setObjectName("release:" + js(h, "reference"));
        acts->addWidget(rel);
        acts->addStretch();
        l->addLayout(acts);
        if (_trArrival == hid) {
            l->addWidget(
                txt("Admit the patient into this bed. Choose their record at this hospital "
                    "(register them first if they are new)."));
            QWidget* s = tf(_trSearch, {.hint = "Search patient by name or code",
                                        .onChanged = [this](QString t) {
                                            // One letter or none is not searched. Clearing the
                                            // results also removes matches for the longer text
                                            // typed before.
                                            if (t.size() < 2) {
                                                _trResults.clear();
                                                rebuild();
                                                return;
                                            }
                                            _trFind(t);
                                        }});
            s->setObjectName("arrivalSearch");
            l->addWidget(s);
            // Offers at most six matches: with nine results the first six get a button, and a
            // longer search text is needed to reach the rest.
            for (int i = 0; i < std::min<qsizetype>(6, _trResults.size()); ++i) {
                const Json p = _trResults[i];
                auto* pick =
                    btn(js(p, "firstName") + " " + js(p, "lastName") + " — " + js(p, "patientCode"),
                        [this, hid, p] { _trArrive(hid, p); });
                pick->setObjectName("arrivalPick:" + js(p, "patientCode"));
                l->addWidget(pick);
            }
        }
        sl->addWidget(f);
    }
    col->addWidget(webCard(second));

    // Unlike the two cards above, which say when they are empty, this one is left out when there
    // is nothing to list.
    if (!recent.isEmpty()) {
        auto* third = new QWidget;
        auto* tl = new QVBoxLayout(third);
        tl->addWidget(heading("Recent holds"));
        static const QMap<QString, QString> labels = {
            {"CONVERTED", "Admitted"}, {"EXPIRED", "Expired"}, {"RELEASED", "Released"}};
        for (const Json& h : recent) {
            // A status without a label is shown as its raw code.
            QString line = js(h, "bedNumber") + " · " + js(h, "reference") + " · " +
                           labels.value(js(h, "status"), js(h, "status"));
            if (!js(h, "reason").isEmpty())
                line += " · " + js(h, "reason");
            tl->addWidget(txt(line, "recentHold"));
        }
        col->addWidget(webCard(third));
    }
    return box;
}
