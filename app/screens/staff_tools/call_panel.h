// An audio call between two staff members: the panel of one side, with the call record in the
// service as the signalling channel. An outgoing call is made with the colleague to call, an
// incoming one with the call record to answer.
#pragma once

#include "json.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <vector>

class CallMedia;
class DesktopApi;
class QLabel;
class QPushButton;
class QTimer;

class CallPanel : public QWidget {
    Q_OBJECT
public:
    CallPanel(DesktopApi& api, std::optional<Json> callee, std::optional<Json> incoming,
              QWidget* parent = nullptr);
    ~CallPanel() override;

    // Tests shorten these.
    static inline std::chrono::milliseconds signalInterval{2500};
    static inline std::chrono::milliseconds closeDelay{std::chrono::seconds(1)};

    QString statusText() const;
    bool finished() const { return _finished; }
    bool muted() const { return _muted; }
    std::optional<QString> callId() const { return _callId; }
    int candidatesTaken() const { return _taken; }
    CallMedia* media() const { return _media; }
    QString name() const;

    // Starts the call: dials without a record, answers with one.
    void begin();
    void toggleMute();
    void hangUp();
    // One signal poll now (the timer's work).
    QCoro::Task<> pollSignal();

Q_SIGNALS:
    // The call is over and its end has been shown; the dialog closes.
    void closeRequested();

private:
    void _peer(bool caller);
    QCoro::Task<> _dial();
    QCoro::Task<> _answer();
    // Shows the text; with closes the dialog closes shortly after, else the button closes it.
    QCoro::Task<> _finish(QString text, bool hangUp = false, bool closes = false);
    QCoro::Task<> _sendCandidate(Json candidate);
    void _takeCandidates(const Json& list);
    void _setStatus(const QString& text);
    void _startPolling();

    DesktopApi& _api;
    std::optional<Json> _callee;
    std::optional<Json> _incoming;

    CallMedia* _media = nullptr;
    QTimer* _signalTimer = nullptr;
    QLabel* _status = nullptr;
    std::optional<QString> _callId;
    bool _muted = false;
    bool _finished = false;
    int _taken = 0;
    bool _polling = false;
    // The caller's candidates found before the call's id is known, sent once it is.
    std::vector<Json> _unsent;
    QPushButton* _muteButton = nullptr;
    QPushButton* _hangUpButton = nullptr;
};

// Shows the call in a dialog, 340 wide, that only the panel closes; completes when it has.
QCoro::Task<> showCallDialog(QPointer<QWidget> context, DesktopApi& api, std::optional<Json> callee,
                             std::optional<Json> incoming);
