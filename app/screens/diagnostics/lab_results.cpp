// Result entry of the laboratory queue: one card per requested test, typed text kept in
// holders keyed by entry and field across redraws, automatic flags, per-test saves and the
// completion of the order.
#include "screens/diagnostics/lab_results.h"

#include "api/desktop_api.h"
#include "kit/web_ui.h"
#include "screens/diagnostics/lab_logic.h"
#include "screens/patients/patient_ui.h"
#include "theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <memory>

namespace {

// Each word serves as both the stored specimen value and the label shown, so renaming one here
// changes what is sent to the service.
const QStringList kSpecimens = {"BLOOD",
                                "URINE",
                                "STOOL",
                                "SWAB",
                                "SPUTUM",
                                "SERUM",
                                "PLASMA",
                                "CSF",
                                "HVS",
                                "PUS SWAB",
                                "NASOPHARYNGEAL SWAB",
                                "ASPIRATE",
                                "FLUID",
                                "PLEURAL FLUID",
                                "SKIN TEST",
                                "SEMEN",
                                "TISSUE"};

// The first option has an empty value, so an unanswered test shows the prompt and stores nothing.
// The other values are stored as the result and handed to lab::qualitativeFlag, so they must stay
// the words that function knows.
Options qualitativeOptions(const QString& first) {
    return {{QString(), first},
            {"NEGATIVE", "Negative"},
            {"POSITIVE", "Positive"},
            {"BORDERLINE", "Borderline"}};
}

// Reads the whole trimmed text as one number with a decimal point: " 12.5 " gives 12.5, while
// "12,5", "<5" and an empty text give nothing. Callers then leave the flag as it is.
std::optional<double> numberOf(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// What the dialog keeps while it is open.
struct ResultForm {
    // The working copy of the results. Handlers, holder keys and widget names all refer to an
    // entry by its index here, so entries must not be added, removed or moved while the dialog is
    // open.
    JsonList entries;
    // A key is the entry's index, the parameter's index for a panel, and a letter for the field:
    // "2.r" is the result of the third entry, "2.0.u" the unit of its first parameter.
    std::map<QString, std::unique_ptr<TextController>> holders;
    // Kept apart from the entries, because the notes belong to the whole order; their text is read
    // when something is sent.
    TextController notes;
    // The flag badges and drop-downs on show, so a new flag updates in place.
    std::map<QString, QPointer<QWidget>> shown;
    // The same rule as the enabled check of the dialog's button. An empty list counts as complete.
    bool complete() const {
        for (const Json& e : entries)
            if (lab::incomplete(e))
                return false;
        return true;
    }
    // Shows a changed flag without drawing the dialog again; false when it cannot.
    bool showFlag(const QString& key, const QString& flag) {
        // The key is "2" for the drop-down of a single test and "2.0" for the badge of a panel
        // parameter. The pointer turns null once its widget is destroyed, and the false returned
        // then makes typed() redraw.
        auto it = shown.find(key);
        if (it == shown.end() || !it->second)
            return false;
        if (auto* box = qobject_cast<QComboBox*>(it->second.data())) {
            // The blocker keeps this change from reaching the drop-down's handler as though the
            // user had picked the flag. A flag missing from the list gives index -1, which leaves
            // nothing selected.
            const QSignalBlocker quiet(box);
            box->setCurrentIndex(box->findData(flag));
            return true;
        }
        QWidget* old = it->second;
        // The swap below works through the parent's layout, so a badge that is not laid out is
        // left to a full redraw.
        if (!old->parentWidget() || !old->parentWidget()->layout())
            return false;
        QLabel* fresh = LabResultEntry::flagBadge(flag);
        // The new badge takes over the old object name, so it can still be found as paramFlag0_1,
        // for example.
        fresh->setObjectName(old->objectName());
        // replaceWidget also searches nested layouts, and hands back the old layout item, which
        // the caller owns and must delete. The old label itself stays a child of the parent, so it
        // is hidden at once and deleted later.
        delete old->parentWidget()->layout()->replaceWidget(old, fresh);
        old->hide();
        old->deleteLater();
        it->second = fresh;
        return true;
    }
    // After a typed result: the whole dialog only when completeness changed.
    void typed(bool wasComplete, const QString& key, const QString& before, const QString& after,
               const std::function<void()>& redraw) {
        // complete() is asked again here, so wasComplete and before must be read before the new
        // text is stored. When completeness is unchanged and only the flag differs, showFlag is
        // tried first, and the text field being typed in is left in place.
        if (complete() != wasComplete || (before != after && !showFlag(key, after)))
            redraw();
    }
    // The holder of a field, made with its first text the first time it is asked for.
    TextController& c(const QString& key, const QString& initial) {
        // Asking for an unknown key makes an empty slot, filled just below. For a known key the
        // initial text is ignored, which is what keeps typed text across redraws; code that
        // changes a stored text must therefore set the holder too.
        auto& h = holders[key];
        if (!h)
            h = std::make_unique<TextController>(initial);
        return *h;
    }
};

// Stores the text as UTF-8 and adds the key if the record lacks it. An empty text is stored as an
// empty string, not as null.
void setText(Json& record, const char* key, const QString& value) {
    record[key] = value.toStdString();
}

} // namespace

// Takes its arguments by value because the Save button starts it without waiting: typing may go on
// during the request, and what is sent stays as it was at the press. Gives back what run reports.
QCoro::Task<bool> LabResultEntry::_save(Json order, JsonList entries, QString notes, bool partial) {
    Json body = Json::object();
    Json list = Json::array();
    // The whole list goes out even for a partial save, including tests that have no result yet.
    for (const Json& e : entries)
        list.push_back(e);
    body["resultJson"] = list;
    // Blank notes are sent as null rather than as an empty text.
    body["additionalNotes"] =
        notes.trimmed().isEmpty() ? Json() : Json(notes.trimmed().toStdString());
    // The key is present only for a partial save. The completing request built in enter() goes to
    // the same path without it, so this key is what tells the two apart.
    if (partial)
        body["partial"] = true;
    const QString path = QStringLiteral("/api/lab-orders/") +
                         pathSegment(jsonText(jv(order, "id"))) + QStringLiteral("/results");
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine, so the
    // object must outlast the request; it is moved into run together with its path and body.
    Action send = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), path, body);
    };
    // A conditional inside co_await is destroyed twice by GCC 12: made first.
    const QString done = partial ? QStringLiteral("Result stored. Continue with remaining tests.")
                                 : QStringLiteral("Order completed — results saved");
    co_return co_await run(std::move(send), done);
}

// Builds the entries from the order and the catalogue, lets the dialog edit them in a shared form,
// and posts them when the user completes the order. Partial saves happen along the way and do not
// end the dialog.
QCoro::Task<bool> LabResultEntry::enter(Json order, JsonList labTests, JsonList panels) {
    QPointer<QWidget> self(kitWidget());
    // Shared by the builder, the handlers, the enabled check and the completing action, so the
    // form lives as long as the last of them and outlasts each redrawn set of widgets.
    auto form = std::make_shared<ResultForm>();
    form->entries = lab::buildEntries(order, labTests, panels);
    const JsonList stored = jl(jv(order, "results"));
    // The notes start from the first stored result, and blank when the order has none.
    form->notes.setText(stored.isEmpty() ? QString() : js(stored.first(), "additionalNotes"));

    // Called for each drawing of the dialog, and makes all widgets anew from the form. Whatever
    // has to survive a redraw must therefore be in the form before redraw is called.
    DialogBuilder build = [this, form, order](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        const Json p = jm(jv(order, "patient"));
        v->addWidget(pui::grey(js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName")));
        JsonList& entries = form->entries;
        for (int i = 0; i < entries.size(); ++i) {
            // This reference is for the current drawing only. The handlers capture the index and
            // look the entry up again in form->entries, since they run long after this function
            // has returned.
            Json& e = entries[i];
            // Anything other than a true boolean makes the entry a single test.
            const bool panel = jv(e, "isPanel") == Json(true);
            const QString type = js(e, "resultType");
            const QString key = QString::number(i);
            auto* card = new QFrame;
            card->setObjectName(QStringLiteral("resultCard%1").arg(i));
            card->setFrameShape(QFrame::StyledPanel);
            auto* cv = new QVBoxLayout(card);

            // Header: the name, the kind of entry and the per-test save.
            const QString name = js(e, "testName").isEmpty() ? QStringLiteral("Test %1").arg(i + 1)
                                                             : js(e, "testName");
            // A panel is named as such whatever its result type, for instance "Panel · 5 params".
            // A type that is neither QUALITATIVE nor NUMERIC is shown and edited as text.
            const QString kind =
                panel ? QStringLiteral("Panel · %1 params").arg(jv(e, "parameters").size())
                : type == QLatin1String("QUALITATIVE") ? QStringLiteral("Qualitative")
                : type == QLatin1String("NUMERIC")     ? QStringLiteral("Numeric")
                                                       : QStringLiteral("Text");
            // Watches the page's widget, so that a press after the page has gone does nothing.
            QPointer<QWidget> screen(kitWidget());
            auto* save =
                btn(QStringLiteral("Save"),
                    [this, screen, form, order, i] {
                        if (!screen)
                            return;
                        // Only this card's entry is checked, although the save below sends all
                        // entries and the notes.
                        if (!lab::hasAnyResult(form->entries[i])) {
                            toast(QStringLiteral("Enter a result before saving this test"));
                            return;
                        }
                        // Not awaited: the dialog stays open and usable while the request runs.
                        _save(order, form->entries, form->notes.text(), true);
                    },
                    {.icon = QStringLiteral("check_circle")});
            save->setObjectName(QStringLiteral("saveTest%1").arg(i));
            cv->addWidget(pui::row({pui::bold(name, 14, 700), webBadge(kind), save}));

            auto* specimen = [&] {
                Options o;
                for (const QString& s : kSpecimens)
                    o << QPair<QString, QString>{s, s};
                // Nothing else on the card depends on the specimen, so the choice is stored
                // without a redraw.
                return dd(js(e, "specimenType"), o,
                          [form, i](QString s) { setText(form->entries[i], "specimenType", s); });
            }();
            specimen->setObjectName(QStringLiteral("specimen%1").arg(i));
            cv->addWidget(pui::row({pui::text(QStringLiteral("Specimen:")), specimen}));

            if (!panel) {
                if (type == QLatin1String("QUALITATIVE")) {
                    auto* r =
                        dd(js(e, "result"), qualitativeOptions(QStringLiteral("Select result")),
                           [form, i, redraw](QString choice) {
                               // The choice sets the flag as well, replacing one picked by hand.
                               // Both are stored before the redraw, because the new widgets are
                               // filled from the entry.
                               setText(form->entries[i], "result", choice);
                               setText(form->entries[i], "flag", lab::qualitativeFlag(choice));
                               redraw();
                           });
                    r->setObjectName(QStringLiteral("result%1").arg(i));
                    cv->addWidget(r);
                } else {
                    const bool numeric = type == QLatin1String("NUMERIC");
                    // The stored result is only the holder's first text; on later drawings the
                    // field shows what the holder already has.
                    auto* r = tf(form->c(key + QStringLiteral(".r"), js(e, "result")),
                                 {.hint = numeric ? QStringLiteral("e.g. 12.5")
                                                  : QStringLiteral("Enter result…"),
                                  .lines = numeric ? 1 : 2,
                                  .number = numeric,
                                  .onChanged = [form, i, numeric, redraw](QString t) {
                                      Json& en = form->entries[i];
                                      // Completeness and flag are noted before the new text is
                                      // stored, so that typed() can compare the two states.
                                      const bool was = form->complete();
                                      const QString before = js(en, "flag");
                                      setText(en, "result", t);
                                      // The flag changes only when the text is a number and
                                      // lab::flag finds an answer in the range. In all other
                                      // cases, such as a cleared field, the earlier flag stays.
                                      if (numeric)
                                          if (auto x = numberOf(t))
                                              if (auto f = lab::flag(js(en, "referenceRange"), *x))
                                                  setText(en, "flag", *f);
                                      form->typed(was, QString::number(i), before, js(en, "flag"),
                                                  redraw);
                                  }});
                    r->setObjectName(QStringLiteral("result%1").arg(i));
                    cv->addWidget(r);
                }
                auto* unit =
                    tf(form->c(key + QStringLiteral(".u"), js(e, "unit")),
                       {.hint = QStringLiteral("N/A"), .onChanged = [form, i, redraw](QString t) {
                            setText(form->entries[i], "unit", t);
                            // The first edit of a catalogue unit clears its mark and redraws once
                            // to take AUTO off the label. Further keystrokes find the mark already
                            // false and do not redraw.
                            const bool was = jv(form->entries[i], "unitFromCatalog") == Json(true);
                            form->entries[i]["unitFromCatalog"] = false;
                            if (was)
                                redraw();
                        }});
                unit->setObjectName(QStringLiteral("unit%1").arg(i));
                auto* range = tf(form->c(key + QStringLiteral(".g"), js(e, "referenceRange")),
                                 {.hint = QStringLiteral("e.g. 12-16"),
                                  .onChanged = [form, i, redraw](QString t) {
                                      // The note is read before the range changes and again
                                      // afterwards. A redraw follows only if it appeared, changed
                                      // or went away, or if the range had come from the catalogue
                                      // until now.
                                      const auto note = lab::flagNote(form->entries[i]);
                                      setText(form->entries[i], "referenceRange", t);
                                      const bool was =
                                          jv(form->entries[i], "rangeFromCatalog") == Json(true);
                                      form->entries[i]["rangeFromCatalog"] = false;
                                      if (was || note != lab::flagNote(form->entries[i]))
                                          redraw();
                                  }});
                range->setObjectName(QStringLiteral("range%1").arg(i));
                // A flag picked by hand is simply stored. A later numeric result that can be
                // judged against the range replaces it.
                auto* flag = dd(js(e, "flag"),
                                {{"NORMAL", "NORMAL"},
                                 {"LOW", "LOW"},
                                 {"HIGH", "HIGH"},
                                 {"CRITICAL", "CRITICAL"}},
                                [form, i](QString f) { setText(form->entries[i], "flag", f); });
                flag->setObjectName(QStringLiteral("flag%1").arg(i));
                // Registered anew on each drawing, so showFlag finds the drop-down now on show.
                // The key must match the one the result field passes to typed().
                form->shown[key] = flag;
                auto auto_ = [](const QString& label, bool on) {
                    return lbl(label + (on ? QStringLiteral("  AUTO") : QString()));
                };
                auto* unitLabel =
                    auto_(QStringLiteral("Unit"), jv(e, "unitFromCatalog") == Json(true));
                unitLabel->setObjectName(QStringLiteral("unitLabel%1").arg(i));
                auto* rangeLabel = auto_(QStringLiteral("Reference Range"),
                                         jv(e, "rangeFromCatalog") == Json(true));
                rangeLabel->setObjectName(QStringLiteral("rangeLabel%1").arg(i));
                cv->addWidget(
                    pui::row({pui::column({unitLabel, unit}), pui::column({rangeLabel, range}),
                              pui::column({lbl(QStringLiteral("Flag")), flag})}));
                if (const auto why = lab::flagNote(e)) {
                    auto* note = pui::grey(*why, 12, QStringLiteral("flagNote%1").arg(i));
                    note->setWordWrap(true);
                    cv->addWidget(note);
                }
            } else {
                // Copies the range text into the result of each TEXT parameter that is still blank
                // and has a range: a range of "Clear" becomes the result "Clear". Other types and
                // answered parameters are left alone.
                auto* fill = btn(QStringLiteral("↓ Fill Normal"), [form, i, redraw] {
                    Json& en = form->entries[i];
                    for (std::size_t j = 0; j < en["parameters"].size(); ++j) {
                        Json& prm = en["parameters"][j];
                        const QString range = js(prm, "referenceRange");
                        if (js(prm, "resultType") == QLatin1String("TEXT") &&
                            js(prm, "result").trimmed().isEmpty() && !range.isEmpty()) {
                            // Entry and holder are set together, because an existing holder
                            // ignores the stored value and the redrawn field would otherwise stay
                            // blank.
                            setText(prm, "result", range);
                            form->c(QStringLiteral("%1.%2.r").arg(i).arg(j), QString())
                                .setText(range);
                        }
                    }
                    redraw();
                });
                fill->setObjectName(QStringLiteral("fillNormal%1").arg(i));
                cv->addWidget(pui::row({fill}), 0, Qt::AlignRight);
                Json& params = e["parameters"];
                for (std::size_t j = 0; j < params.size(); ++j) {
                    const Json& prm = params[j];
                    // For the third entry's first parameter this is "2.0". It is the flag's key in
                    // shown and, with a field letter added, the key of the holders.
                    const QString pk = QStringLiteral("%1.%2").arg(i).arg(j);
                    const QString ptype = js(prm, "resultType");
                    // Stores a parameter's result for the text field, the drop-down and the chips
                    // alike. The range is read from the entry at that moment, so an edited range
                    // counts from the next result typed.
                    auto setP = [form, i, j, pk, redraw](const QString& value) {
                        Json& pr = form->entries[i]["parameters"][j];
                        const bool was = form->complete();
                        const QString before = js(pr, "flag");
                        setText(pr, "result", value);
                        // Only numeric parameters with a range are flagged here; for the others
                        // before and after are equal, and typed() looks at completeness alone.
                        if (js(pr, "resultType") == QLatin1String("NUMERIC") &&
                            !js(pr, "referenceRange").isEmpty())
                            if (auto x = numberOf(value))
                                if (auto f = lab::flag(js(pr, "referenceRange"), *x))
                                    setText(pr, "flag", *f);
                        form->typed(was, pk, before, js(pr, "flag"), redraw);
                    };
                    QWidget* control = nullptr;
                    if (ptype == QLatin1String("QUALITATIVE")) {
                        control =
                            dd(js(prm, "result"), qualitativeOptions(QStringLiteral("Select")),
                               [form, i, j, setP, redraw](QString choice) {
                                   // setP does not touch the flag of a qualitative parameter, so
                                   // the flag is set after it and the redraw then shows it.
                                   setP(choice);
                                   setText(form->entries[i]["parameters"][j], "flag",
                                           lab::qualitativeFlag(choice));
                                   redraw();
                               });
                    } else {
                        control = tf(form->c(pk + QStringLiteral(".r"), js(prm, "result")),
                                     {.hint = QStringLiteral("Result"),
                                      .number = ptype == QLatin1String("NUMERIC"),
                                      .onChanged = setP});
                    }
                    control->setObjectName(QStringLiteral("param%1_%2").arg(i).arg(j));
                    // Edits of a parameter's unit or range are stored without a redraw, as these
                    // lines carry no AUTO mark or flag note.
                    auto* pu = tf(form->c(pk + QStringLiteral(".u"), js(prm, "unit")),
                                  {.hint = QStringLiteral("Unit"),
                                   .onChanged =
                                       [form, i, j](QString t) {
                                           setText(form->entries[i]["parameters"][j], "unit", t);
                                       },
                                   .width = 90});
                    pu->setObjectName(QStringLiteral("paramUnit%1_%2").arg(i).arg(j));
                    auto* pg =
                        tf(form->c(pk + QStringLiteral(".g"), js(prm, "referenceRange")),
                           {.hint = QStringLiteral("Range"),
                            .onChanged =
                                [form, i, j](QString t) {
                                    setText(form->entries[i]["parameters"][j], "referenceRange", t);
                                },
                            .width = 110});
                    pg->setObjectName(QStringLiteral("paramRange%1_%2").arg(i).arg(j));
                    auto* badge = flagBadge(js(prm, "flag"));
                    badge->setObjectName(QStringLiteral("paramFlag%1_%2").arg(i).arg(j));
                    // A parameter's flag is a plain badge that cannot be chosen by hand. showFlag
                    // replaces this label and updates the pointer.
                    form->shown[pk] = badge;
                    auto* nameLabel = pui::text(js(prm, "name"));
                    // A common minimum width keeps the fields of successive parameters roughly in
                    // line.
                    nameLabel->setMinimumWidth(130);
                    cv->addWidget(pui::row({nameLabel, control, pu, pg, badge}));
                    if (ptype == QLatin1String("TEXT")) {
                        // Offers ready answers drawn from the range text, for TEXT parameters
                        // only; without any, no row is added.
                        const QStringList picks = lab::chips(js(prm, "referenceRange"));
                        if (!picks.isEmpty()) {
                            auto* chipRow = new QHBoxLayout;
                            for (int k = 0; k < picks.size(); ++k) {
                                const QString pick = picks[k];
                                auto* chip = btn(pick, [form, pk, pick, setP] {
                                    // The holder is set first, because setP may redraw and the new
                                    // field takes its text from the holder.
                                    form->c(pk + QStringLiteral(".r"), QString()).setText(pick);
                                    setP(pick);
                                });
                                chip->setObjectName(QStringLiteral("chip%1_%2").arg(pk).arg(k));
                                chipRow->addWidget(chip);
                            }
                            chipRow->addStretch();
                            cv->addLayout(chipRow);
                        }
                    }
                }
            }
            v->addWidget(card);
        }
        v->addWidget(lbl(QStringLiteral("Additional Notes")));
        // Has no change handler: the holder is read when a save or the completion is sent.
        auto* notes =
            tf(form->notes,
               {.hint = QStringLiteral("Any further observations, comments, or instructions "
                                       "regarding these results..."),
                .lines = 3});
        notes->setObjectName(QStringLiteral("resultNotes"));
        v->addWidget(notes);
        return w;
    };
    // Reads the form when the button is pressed, so it sends the latest edits. The body is that of
    // _save without the partial key.
    Action complete = [this, form, order]() -> QCoro::Task<> {
        Json body = Json::object();
        Json list = Json::array();
        for (const Json& e : form->entries)
            list.push_back(e);
        body["resultJson"] = list;
        const QString notes = form->notes.text().trimmed();
        body["additionalNotes"] = notes.isEmpty() ? Json() : Json(notes.toStdString());
        const QString path = QStringLiteral("/api/lab-orders/") +
                             pathSegment(jsonText(jv(order, "id"))) + QStringLiteral("/results");
        co_await call(QStringLiteral("POST"), path, body);
    };
    // The button is available only when no entry is incomplete, so unfinished work can be stored
    // through the per-test saves alone.
    DialogOptions options{.enabled =
                              [form] {
                                  for (const Json& e : form->entries)
                                      if (lab::incomplete(e))
                                          return false;
                                  return true;
                              },
                          .width = 640};
    const bool done =
        co_await dialog(QStringLiteral("Enter Lab Results"), std::move(build),
                        QStringLiteral("Complete Order"), std::move(complete), std::move(options));
    // False if the dialog was left without completing or if the page went away meanwhile, so the
    // caller may go on using the page after true.
    co_return done&& self;
}

// LOW and HIGH change only the background and keep the dark text; CRITICAL replaces both colours
// to get white on dark red. NORMAL, an empty flag and unknown flags keep the pale green.
QLabel* LabResultEntry::flagBadge(const QString& flag) {
    Theme::BadgeColors c{QColor(0xDC, 0xFC, 0xE7), QColor(0x1F, 0x29, 0x37)};
    if (flag == QLatin1String("LOW"))
        c.background = QColor(0xFE, 0xF3, 0xC7);
    else if (flag == QLatin1String("HIGH"))
        c.background = QColor(0xFE, 0xE2, 0xE2);
    else if (flag == QLatin1String("CRITICAL"))
        c = {QColor(0x7F, 0x1D, 0x1D), Qt::white};
    return webBadge(flag, c, false);
}
