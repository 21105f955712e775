/*
 * Puts the state of synchronisation into words and draws it as a coloured strip that can be
 * clicked. summarise turns the service's record and the online flag into short chips, one sentence
 * and a level from 0 (all well) to 2 (needs attention). SyncStatusBar takes that summary once, in
 * its constructor, and builds its widgets from it. waitingWords and offlineText word the same
 * record for a notice about working offline.
 */
#include "shell/sync_status_bar.h"

#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/words.h"
#include "theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QResizeEvent>

namespace {

// A missing key, null or text counts as 0, so an incomplete record still gives a summary. A
// fraction is cut towards zero: 2.9 gives 2.
qint64 wholeNumber(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end())
        return 0;
    // Integers are read directly, because going through double would lose exactness in very large
    // ones.
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number())
        return static_cast<qint64>(it->get<double>());
    return 0;
}

// Only the JSON value true counts; 1 or the text "true" does not.
bool isTrue(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Anything but a string reads as empty. An empty lastSyncAt then shows as "never", and an empty
// deviceStatus is not "REVOKED".
QString text(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// Each unit is cut, not rounded: 89 seconds is "just now", 90 seconds is "1 min ago", 119 minutes
// is "1 h ago" and 47 hours is "1 d ago". A time later than now gives a negative number and so
// also reads "just now".
QString _ago(const QString& lastSyncAt, const QDateTime& now) {
    QDateTime at = QDateTime::fromString(lastSyncAt, Qt::ISODateWithMs);
    // Covers both empty and unreadable text. summarise compares with this exact word, so the two
    // must change together.
    if (!at.isValid())
        return QStringLiteral("never");
    at = at.toLocalTime();
    const qint64 micros = at.msecsTo(now) * 1000;
    if (micros / 1000000 < 90)
        return QStringLiteral("just now");
    if (micros / 60000000 < 60)
        return QString::number(micros / 60000000) + QStringLiteral(" min ago");
    if (micros / 3600000000LL < 24)
        return QString::number(micros / 3600000000LL) + QStringLiteral(" h ago");
    return QString::number(micros / 86400000000LL) + QStringLiteral(" d ago");
}

// Records count only while this computer is linked and not revoked, since otherwise they are not
// on their way anywhere; queued emails count regardless. With 3 pending, 1 failed and 2 emails it
// names 4 records and 2 emails. The result is empty when nothing waits.
QString waitingWords(const Json& sync, qint64 queuedEmails) {
    const Json record = sync.is_object() ? sync : Json::object();
    const bool sending =
        isTrue(record, "linked") && text(record, "deviceStatus") != QStringLiteral("REVOKED");
    const qint64 records =
        sending ? wholeNumber(record, "pending") + wholeNumber(record, "failed") : 0;
    QStringList parts;
    if (records > 0)
        parts << plural(records, QStringLiteral("record"));
    if (queuedEmails > 0)
        parts << plural(queuedEmails, QStringLiteral("email"));
    return parts.join(QStringLiteral(" and "));
}

// The last sentence is added only when something waits, so the text never ends in an empty list.
QString offlineText(const Json& sync, qint64 queuedEmails) {
    QString out = QStringLiteral(
        "Working offline. Records are saved on this computer. Online payments, text "
        "messages, AI help and video visits are unavailable until you are connected.");
    const QString waiting = waitingWords(sync, queuedEmails);
    if (!waiting.isEmpty())
        out += QStringLiteral(" Waiting to be sent: ") + waiting + QLatin1Char('.');
    return out;
}

// The cases are tested in order of weight, and the first that fits sets the sentence and level:
// not linked, revoked, conflicts, failures, and then the ordinary online and offline cases. The
// chips collect every fact that applies, except that the first two cases return early.
SyncSummary summarise(const Json& sync, bool online, const QDateTime& now) {
    const Json record = sync.is_object() ? sync : Json::object();
    const qint64 pending = wholeNumber(record, "pending");
    const qint64 failed = wholeNumber(record, "failed");
    const qint64 conflicts = wholeNumber(record, "conflictsOpen");
    // Failed records are still waiting, so they are in both chips: 3 pending and 2 failed show 5
    // waiting and 2 failed.
    const qint64 waiting = pending + failed;

    SyncSummary summary;
    summary.chips << (online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    // The counts and the last sync are left out, since an unlinked computer sends nothing.
    if (!isTrue(record, "linked")) {
        summary.chips << QStringLiteral("Not connected");
        summary.text = QStringLiteral(
            "Not connected to the central system. Everything is saved on this computer only.");
        summary.level = 1;
        return summary;
    }
    if (text(record, "deviceStatus") == QStringLiteral("REVOKED")) {
        summary.chips << QStringLiteral("Access removed");
        summary.text = QStringLiteral("This computer was removed by your administrator. Records "
                                      "stay here but are no longer sent.");
        summary.level = 2;
        return summary;
    }
    if (isTrue(record, "syncing"))
        summary.chips << QStringLiteral("Syncing now");
    summary.chips << QStringLiteral("Last synced: ") + _ago(text(record, "lastSyncAt"), now);
    if (waiting > 0)
        summary.chips << plural(waiting, QStringLiteral("record")) +
                             QStringLiteral(" waiting to be sent");
    if (failed > 0)
        summary.chips << QString::number(failed) + QStringLiteral(" failed, will retry");
    if (conflicts > 0)
        summary.chips << QString::number(conflicts) + QStringLiteral(" need a decision");

    // From here the connection matters only if there are neither conflicts nor failures.
    if (conflicts > 0) {
        summary.level = 2;
        summary.text =
            QStringLiteral("Some records differ from the central system and need a decision.");
    } else if (failed > 0) {
        summary.level = 1;
        summary.text =
            QStringLiteral("Some records could not be sent yet. They are safe on this computer.");
    } else if (online && waiting == 0 && _ago(text(record, "lastSyncAt"), now) == "never") {
        // Nothing waits, yet nothing was ever sent: not "all synchronised".
        summary.level = 1;
        summary.text = QStringLiteral("Not synchronised with the central system yet.");
    } else if (online && waiting == 0) {
        // The only way to level 0: linked, not revoked, online, no conflicts, nothing waiting, and
        // a last sync time that can be read.
        summary.level = 0;
        summary.text = QStringLiteral("All records are synchronised with the central system.");
    } else if (online) {
        summary.level = 1;
        // The verb follows the count: one record "waits", two "wait".
        summary.text = plural(waiting, QStringLiteral("record")) +
                       (waiting == 1 ? QStringLiteral(" waits") : QStringLiteral(" wait")) +
                       QStringLiteral(" on this computer to be sent to the central system.");
    } else if (waiting == 0) {
        // Being offline is level 1 even with nothing to send.
        summary.level = 1;
        summary.text = QStringLiteral("Working offline. No records wait to be sent.");
    } else {
        summary.level = 1;
        summary.text = QStringLiteral("Working offline. ") +
                       plural(waiting, QStringLiteral("record")) +
                       (waiting == 1 ? QStringLiteral(" waits") : QStringLiteral(" wait")) +
                       QStringLiteral(" on this computer and will be sent when the connection "
                                      "returns.");
    }
    return summary;
}

// The Ignored width policy lets the layout make the label narrower than its text. Otherwise a long
// sentence would push the chips aside or hold the window wide.
ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QLabel(parent), _full(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _elide();
}

// New text must come through here: setText on the base class would leave _full unchanged, and the
// next resize would bring the old sentence back.
void ElidedLabel::setFullText(const QString& text) {
    _full = text;
    _elide();
}

// No minimum width, but the height of a line is kept.
QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _elide();
}

// Always cuts from _full and not from the text on show, so the words come back when the label
// widens. A width of 1 or less has no room to measure against, so the full text is set then.
void ElidedLabel::_elide() {
    const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, qMax(width(), 1));
    QLabel::setText(width() > 1 ? shown : _full);
    // The tooltip appears only when something was cut off.
    setToolTip(shown == _full ? QString() : _full);
}

SyncStatusBar::SyncStatusBar(Json sync, bool online, std::function<void()> onTap, QWidget* parent)
    : QFrame(parent), _summary(summarise(sync, online)), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("sync-status-bar"));
    setCursor(Qt::PointingHandCursor);
    static const char* const backgrounds[] = {"#E8F5E9", "#FFECB3", "#FFCDD2"};
    // qBound keeps the index inside the three colours whatever the level. The id in the selector
    // keeps this background off the child widgets.
    setStyleSheet(QStringLiteral("#sync-status-bar { background: %1; }")
                      .arg(QLatin1String(backgrounds[qBound(0, _summary.level, 2)])));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);

    auto* cloud = new QLabel;
    cloud->setObjectName(QStringLiteral("syncCloud"));
    cloud->setProperty("online", online);
    cloud->setPixmap(kitPixmap(online ? QStringLiteral("cloud_done") : QStringLiteral("cloud_off"),
                               18, Theme::ink));
    row->addWidget(cloud, 0, Qt::AlignTop);

    auto* sentence = new ElidedLabel(_summary.text);
    sentence->setObjectName(QStringLiteral("syncText"));
    // The sentence has the stretch and the chips have none, so spare width goes to the sentence.
    row->addWidget(sentence, 1, Qt::AlignTop);

    // The chips wrap onto further lines when the window is narrow; the sentence keeps one.
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("syncChips"));
    chips->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* flow = new FlowLayout(chips, 6, 3);
    for (int i = 0; i < _summary.chips.size(); ++i) {
        auto* chip = new QLabel(_summary.chips.at(i));
        chip->setObjectName(QStringLiteral("syncChip%1").arg(i));
        chip->setTextFormat(Qt::PlainText);
        QFont font = chip->font();
        font.setPixelSize(11);
        chip->setFont(font);
        chip->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,0.6); "
                                           "border-radius: 8px; padding: 1px 8px; color: %1; }")
                                .arg(Theme::ink.name()));
        flow->addWidget(chip);
    }
    row->addWidget(chips, 0);
}

// Limits the chips to three fifths of the bar, 600 of 1000 pixels, so that they wrap before they
// crowd out the sentence. The limit does not fall below their own minimum width.
void SyncStatusBar::resizeEvent(QResizeEvent* event) {
    if (auto* chips = findChild<QWidget*>(QStringLiteral("syncChips")))
        chips->setMaximumWidth(qMax(chips->minimumSizeHint().width(), width() * 3 / 5));
    QFrame::resizeEvent(event);
}

void SyncStatusBar::mouseReleaseEvent(QMouseEvent* event) {
    // Counts as a click only if the left button is released over the bar, so dragging off it
    // cancels. An empty _onTap is tested for because calling one throws.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
    QFrame::mouseReleaseEvent(event);
}
