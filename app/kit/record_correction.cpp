/*
 * Builds and runs a dialog that edits the fields of a saved record and posts the changed ones with
 * a reason to /api/record-corrections. The inputs, the buttons and the two request coroutines
 * share one CorrectionState through a shared_ptr. Inputs write their text into the state's fields,
 * saving compares that text with the saved text, and the history button fetches and draws earlier
 * corrections. The dialog owns the widgets and the state holds them as QPointers, so code that
 * resumes after a request must check them before use. A successful save calls onSaved and then
 * accepts the dialog, which lets the opening call finish.
 */
#include "kit/record_correction.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

// The comparison is exact, case included: "lab_result" gives "Lab Result", while "allergy" is not
// in the table and comes back unchanged, so the dialog title then reads "Correct allergy".
QString recordTypeLabel(const QString& recordType) {
    static const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("visit"), QStringLiteral("Visit Details")},
        {QStringLiteral("clinical_note"), QStringLiteral("Clinical Note")},
        {QStringLiteral("triage"), QStringLiteral("Triage / Vitals")},
        {QStringLiteral("lab_result"), QStringLiteral("Lab Result")},
        {QStringLiteral("prescription"), QStringLiteral("Prescription")},
        {QStringLiteral("billing"), QStringLiteral("Billing Item")},
    };
    for (const auto& [type, label] : labels)
        if (type == recordType)
            return label;
    return recordType;
}

namespace {
// A QLabel guesses the format of its text by default. Forcing plain text shows a stored value such
// as "<b>5</b>" literally instead of as bold markup.
QLabel* plain(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// One editable field. saved stays fixed once the dialog is built and present follows the input; a
// field counts as corrected when the two differ.
struct Field {
    // Names the field in the request's fields object and in the object names of its widgets.
    QString key;
    QString label;
    QString type;
    QString saved; // currentValue as text
    QString present;
    QPointer<QLabel> previously;
};

// Shared by the dialog's handlers and the coroutines. A coroutine holds its own shared_ptr, so the
// state survives a dialog that is destroyed while a reply is pending; the QPointers then read as
// null.
struct CorrectionState {
    // Not owned: the DesktopApi must outlive the dialog and any request still waiting.
    DesktopApi* api = nullptr;
    QString recordType;
    QString recordId;
    std::optional<QString> visitId;
    std::optional<QString> patientId;
    std::function<void()> onSaved;
    std::vector<Field> fields;
    TextController reason;
    // Cleared again on failure alone, so after a stored correction a further click cannot post it
    // twice while the dialog closes.
    bool saving = false;
    bool historyShown = false;
    bool loadingHistory = false;
    JsonList history;
    QPointer<QDialog> dialog;
    QPointer<QLabel> error;
    QPointer<QPushButton> save;
    QPointer<QPushButton> historyButton;
    QPointer<QWidget> historyBox;

    // Passing nullopt clears and hides the message. Saving and history loading share this one
    // label, so the later message replaces the earlier one.
    void showError(const std::optional<QString>& text) {
        if (!error)
            return;
        error->setText(text.value_or(QString()));
        error->setVisible(text.has_value());
    }
    // With "120" saved, typing "130" reveals the Previously line and typing "120" again hides it.
    // A field that had no saved text never shows the line.
    void updatePrevious(Field& f) {
        if (f.previously)
            f.previously->setVisible(!f.saved.isEmpty() && f.present != f.saved);
    }
};

// Null becomes empty text, so the input starts blank and leaving it blank counts as no change.
QString savedText(const Json& value) {
    return value.is_null() ? QString() : jsonText(value);
}

// Redraws the whole box from the state, so callers set historyShown and history first. Hiding the
// history also empties the box.
void renderHistory(const std::shared_ptr<CorrectionState>& s) {
    if (!s->historyBox)
        return;
    if (s->historyButton)
        s->historyButton->setText(s->historyShown ? QStringLiteral("Hide history")
                                                  : QStringLiteral("Show history"));
    // The cast relies on showRecordCorrection giving historyBox a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(s->historyBox->layout());
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // widget is hidden and detached at once because deleteLater runs only when control is back in
    // the event loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    s->historyBox->setVisible(s->historyShown);
    if (!s->historyShown)
        return;
    layout->addWidget(plain(QStringLiteral("Correction History"),
                            QStringLiteral("font-size:14px;font-weight:600;")));
    if (s->history.isEmpty()) {
        layout->addWidget(plain(QStringLiteral("No corrections recorded yet."),
                                QStringLiteral("font-size:12px;color:#64748B;")));
        return;
    }
    for (const Json& record : s->history) {
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("correctionRecord"));
        // QLabel derives from QFrame, so the border is tied to the object name; a bare QFrame rule
        // would also frame every line of text inside.
        box->setStyleSheet(QStringLiteral("QFrame#correctionRecord{border:1px solid #D3DEEF;"
                                          "border-radius:6px;} QLabel{border:none;}"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(2);
        column->addWidget(
            plain(js(record, "corrected_by_role").replace(QLatin1Char('_'), QLatin1Char(' ')) +
                      QStringLiteral(" · ") + js(record, "corrected_by_name") +
                      QStringLiteral(" · ") + js(record, "created_at"),
                  QStringLiteral("font-size:12px;font-weight:600;")));
        column->addWidget(plain(QLatin1Char('"') + js(record, "reason") + QLatin1Char('"'),
                                QStringLiteral("font-size:12px;font-style:italic;")));
        column->addWidget(plain(QStringLiteral("Before: ") + js(record, "before_value"),
                                QStringLiteral("font-size:12px;")));
        column->addWidget(plain(QStringLiteral("After: ") + js(record, "after_value"),
                                QStringLiteral("font-size:12px;")));
        layout->addWidget(box);
    }
}

// Hiding needs no request; each showing fetches the list anew, so it includes corrections stored
// since the last time. Clicks during a fetch are ignored.
QCoro::Task<> toggleHistory(std::shared_ptr<CorrectionState> s) {
    if (s->historyShown) {
        s->historyShown = false;
        renderHistory(s);
        co_return;
    }
    if (s->loadingHistory)
        co_return;
    s->loadingHistory = true;
    const QString path = QStringLiteral("/api/record-corrections?recordType=") +
                         queryValue(s->recordType) + QStringLiteral("&recordId=") +
                         queryValue(s->recordId);
    std::optional<Json> reply;
    try {
        reply = co_await s->api->getList(path);
    } catch (...) {
    }
    s->loadingHistory = false;
    // The dialog may have been destroyed during the wait, and then there is nothing left to draw
    // into.
    if (!s->dialog)
        co_return;
    if (!reply) {
        s->showError(QStringLiteral("Could not load history"));
        co_return;
    }
    // The reply may be a bare array or an object holding the array under "data" or "rows", with
    // "data" taking precedence. Any other shape leaves the history empty.
    Json list = *reply;
    if (reply->is_object() && reply->contains("data"))
        list = (*reply)["data"];
    else if (reply->is_object() && reply->contains("rows"))
        list = (*reply)["rows"];
    s->history.clear();
    if (list.is_array())
        for (const Json& element : list)
            s->history.append(element);
    s->historyShown = true;
    renderHistory(s);
}

// The reason is checked before the changes, so with both missing the user sees the reason message
// first. A reason of spaces alone is refused.
QCoro::Task<> saveCorrection(std::shared_ptr<CorrectionState> s) {
    if (s->saving)
        co_return;
    const QString reason = s->reason.text().trimmed();
    if (reason.isEmpty()) {
        s->showError(
            QStringLiteral("Reason is required. Please explain why this correction is needed."));
        co_return;
    }
    // Maps each changed key to its new text. Values are sent as strings even for number fields:
    // "120" edited to "130" sends "130", and a cleared field sends an empty string.
    Json changed = Json::object();
    for (const Field& f : s->fields)
        if (f.present != f.saved)
            changed[f.key.toStdString()] = f.present.toStdString();
    if (changed.empty()) {
        s->showError(QStringLiteral("No changes. You haven't changed any fields."));
        co_return;
    }
    s->saving = true;
    s->showError(std::nullopt);
    if (s->save)
        s->save->setEnabled(false);
    // A missing visit or patient id is sent as an explicit null, so both keys are present in every
    // request.
    const Json body = {
        {"recordType", s->recordType.toStdString()},
        {"recordId", s->recordId.toStdString()},
        {"visitId", s->visitId ? Json(s->visitId->toStdString()) : Json()},
        {"patientId", s->patientId ? Json(s->patientId->toStdString()) : Json()},
        {"fields", changed},
        {"reason", reason.toStdString()},
    };
    // Keeps the exception beyond the catch block, so the button and message are restored in
    // ordinary code afterwards.
    std::exception_ptr failure;
    try {
        co_await s->api->postJson(QStringLiteral("/api/record-corrections"), body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        s->saving = false;
        if (s->save)
            s->save->setEnabled(true);
        s->showError(QStringLiteral("Correction failed: ") + failureMessage(failure));
        co_return;
    }
    // onSaved runs before the dialog is accepted, so the caller's refresh starts before
    // showRecordCorrection returns.
    if (s->onSaved)
        s->onSaved();
    if (s->dialog)
        s->dialog->accept();
}
} // namespace

// A coroutine that stays suspended while the dialog is open. Most arguments are taken by value and
// so live in its frame; api is a reference and must stay valid throughout.
QCoro::Task<> showRecordCorrection(QWidget* context, DesktopApi& api, QString recordType,
                                   QString recordId, Json fields, std::optional<QString> visitId,
                                   std::optional<QString> patientId,
                                   std::function<void()> onSaved) {
    auto s = std::make_shared<CorrectionState>();
    s->api = &api;
    s->recordType = recordType;
    s->recordId = recordId;
    s->visitId = visitId;
    s->patientId = patientId;
    s->onSaved = std::move(onSaved);

    const QString title = QStringLiteral("Correct ") + recordTypeLabel(recordType);
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    s->dialog = dialog;
    dialog->setObjectName(QStringLiteral("correctionDialog"));
    dialog->setWindowTitle(title);
    // The dialog's parent is the window, not context, so it would stay open when context alone is
    // destroyed. Rejecting it ends the wait below.
    if (context)
        QObject::connect(context, &QObject::destroyed, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    auto* head = plain(title, QStringLiteral("font-size:18px;font-weight:600;color:#0F172A;"));
    head->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(head);

    auto* content = new QWidget;
    content->setFixedWidth(480);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plain(QStringLiteral("Edit the fields below. All changes are logged with "
                                           "your name, role, and reason."),
                            QStringLiteral("font-size:12px;color:#64748B;")));

    for (const Json& descriptor : jl(fields)) {
        Field f;
        f.key = js(descriptor, "key");
        f.label = js(descriptor, "label");
        f.type = js(descriptor, "type");
        f.saved = savedText(jv(descriptor, "currentValue"));
        f.present = f.saved;
        s->fields.push_back(f);
    }
    // Starts once the vector is complete, since a later push_back could move the elements and
    // invalidate f.
    for (std::size_t i = 0; i < s->fields.size(); ++i) {
        Field& f = s->fields[i];
        const Json descriptor = jl(fields)[static_cast<qsizetype>(i)];
        column->addWidget(WebKit::lbl(f.label));
        std::weak_ptr<CorrectionState> weak = s;
        // Finds the field by index and holds the state weakly, so an input's callback neither
        // keeps the state alive nor points into the vector.
        auto setPresent = [weak, i](const QString& text) {
            if (auto st = weak.lock()) {
                st->fields[i].present = text;
                st->updatePrevious(st->fields[i]);
            }
        };
        QWidget* input = nullptr;
        if (f.type == QLatin1String("select")) {
            Options options;
            // Each option is a [value, label] style pair; entries that are not arrays or have
            // fewer than two elements are skipped.
            for (const Json& pair : jv(descriptor, "options")) {
                if (pair.is_array() && pair.size() >= 2)
                    options.append({jsonText(pair[0]), jsonText(pair[1])});
            }
            input = WebKit::dd(f.present, options, setPresent);
        } else if (f.type == QLatin1String("textarea")) {
            auto* area = new QPlainTextEdit(f.present);
            area->setPlaceholderText(js(descriptor, "placeholder"));
            area->setFixedHeight(area->fontMetrics().lineSpacing() * 6 + 18);
            // textChanged carries no text, unlike the line edit's signal, so the handler reads it
            // from the widget.
            QObject::connect(area, &QPlainTextEdit::textChanged, area,
                             [area, setPresent] { setPresent(area->toPlainText()); });
            input = area;
        } else {
            auto* edit = new QLineEdit(f.present);
            edit->setPlaceholderText(f.type == QLatin1String("date")
                                         ? QStringLiteral("YYYY-MM-DD")
                                         : js(descriptor, "placeholder"));
            if (f.type == QLatin1String("number"))
                edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            QObject::connect(edit, &QLineEdit::textEdited, edit, setPresent);
            input = edit;
        }
        input->setObjectName(QStringLiteral("field_") + f.key);
        column->addWidget(input);
        auto* previously = plain(QStringLiteral("Previously: ") + f.saved,
                                 QStringLiteral("font-size:12px;color:#B45309;"));
        previously->setObjectName(QStringLiteral("previous_") + f.key);
        f.previously = previously;
        column->addWidget(previously);
        // present still equals saved here, so the Previously line starts hidden.
        s->updatePrevious(f);
    }

    column->addWidget(WebKit::lbl(QStringLiteral("Reason for Correction *")));
    auto* reason =
        WebKit::tf(s->reason, {.hint = QStringLiteral("e.g. Entered wrong blood "
                                                      "pressure reading during busy shift"),
                               .lines = 2});
    reason->setObjectName(QStringLiteral("correctionReason"));
    column->addWidget(reason);
    auto* error = plain(QString(), QStringLiteral("color:#B91C1C;font-size:13px;"));
    error->setObjectName(QStringLiteral("correctionError"));
    error->setVisible(false);
    s->error = error;
    column->addWidget(error);
    auto* historyBox = new QWidget;
    historyBox->setObjectName(QStringLiteral("correctionHistoryList"));
    auto* historyLayout = new QVBoxLayout(historyBox);
    historyLayout->setContentsMargins(0, 8, 0, 0);
    historyBox->setVisible(false);
    s->historyBox = historyBox;
    column->addWidget(historyBox);
    column->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // The content is fixed at 480 wide and horizontal scrolling is off, so the minimum must stay
    // above 480 or the right edge could be cut off.
    scroll->setMinimumWidth(500);
    scroll->setMinimumHeight(360);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    auto* history = WebKit::btn(QStringLiteral("Show history"), [] {});
    history->setObjectName(QStringLiteral("correctionHistory"));
    s->historyButton = history;
    auto* cancel = WebKit::btn(QStringLiteral("Cancel"), [] {});
    cancel->setObjectName(QStringLiteral("dialogCancel"));
    auto* save = WebKit::btn(QStringLiteral("Save Correction"), [] {}, {.primary = true});
    save->setObjectName(QStringLiteral("correctionSave"));
    s->save = save;
    buttons->addWidget(history);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    // The returned task is not awaited: a QCoro task starts at once and runs on by itself. The
    // captured shared_ptr keeps the state alive as long as these connections exist.
    QObject::connect(history, &QPushButton::clicked, dialog, [s] { toggleHistory(s); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [s] { saveCorrection(s); });

    co_await waitForDialog(dialog);
    // The dialog is already gone if its parent window was destroyed during the wait.
    if (dialog)
        dialog->deleteLater();
}
