#pragma once

#include "json.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <functional>

// What the strip says about the sync record.
struct SyncSummary {
    QString text;
    int level = 0; // 0 all well, 1 attention, 2 problem
    QStringList chips;
};

SyncSummary summarise(const Json& sync, bool online,
                      const QDateTime& now = QDateTime::currentDateTime());
// What waits on this computer to be sent, as the sync strip and the offline banner both say
// it: "2 records and 1 email"; empty when nothing waits. Records count only while this
// computer is linked and allowed to send.
QString waitingWords(const Json& sync, qint64 queuedEmails);
// The offline banner's sentence: what is unavailable and what waits.
QString offlineText(const Json& sync, qint64 queuedEmails);
// "just now", "5 min ago", "3 h ago", "2 d ago", or "never" when the text is no date-time.
QString _ago(const QString& lastSyncAt, const QDateTime& now = QDateTime::currentDateTime());

// A one-line label that cuts its text with an ellipsis instead of growing.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QString text = {}, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return _full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elide();
    QString _full;
};

// The home shell's strip on whether this computer's records reach the central system.
class SyncStatusBar : public QFrame {
    Q_OBJECT
public:
    SyncStatusBar(Json sync, bool online, std::function<void()> onTap, QWidget* parent = nullptr);

    const SyncSummary& summary() const { return _summary; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The chips take at most 60 % of the width and wrap within it; the sentence keeps the rest.
    void resizeEvent(QResizeEvent* event) override;

private:
    SyncSummary _summary;
    std::function<void()> _onTap;
};
