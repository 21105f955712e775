// The audio of one staff call: a peer connection over GStreamer's webrtcbin with one sendrecv
// Opus transceiver. The microphone (or a test tone) is sent through a valve that mutes it; the
// other side's audio plays on the speakers (or feeds a level meter). Descriptions travel as the
// JSON text {"type","sdp"}; candidates as {candidate, sdpMid, sdpMLineIndex}. Everything it
// reports arrives on the Qt thread.
#pragma once

#include "json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class CallMedia : public QObject {
    Q_OBJECT
public:
    // The ICE servers every call uses: public STUN servers, no relay. An empty list is allowed
    // (the peers then find each other only on their own networks).
    static inline QStringList iceServers{QStringLiteral("stun:stun.l.google.com:19302"),
                                         QStringLiteral("stun:stun1.l.google.com:19302")};
    // Addresses the connection offers itself on; empty means every address of the computer.
    static inline QStringList localAddresses;
    // With VELMORA_CALL_AUDIO=test: the tone sent instead of the microphone.
    static inline double testToneHz = 440;
    // Replaces the audio source (a GStreamer description); tests use one that cannot open.
    static inline QString sourceOverride;

    explicit CallMedia(QObject* parent = nullptr);
    ~CallMedia() override;

    // Opens the audio source and the connection; throws std::runtime_error with the reason.
    void start();
    // Create a description and set it as the local one; give its JSON text.
    QString createOffer();
    QString createAnswer();
    // Sets the other side's description from its JSON text; throws when it is not valid.
    void setRemoteDescription(const QString& jsonText);
    bool hasRemoteDescription() const { return _remoteSet; }
    // Adds one of the other side's candidates; false when it cannot be used.
    bool addRemoteCandidate(const Json& candidate);
    void setMuted(bool muted);
    bool muted() const { return _muted; }
    // Ends the pipeline; the object can only be destroyed afterwards.
    void close();
    bool closed() const { return _closed; }

    // With VELMORA_CALL_AUDIO=test: the other side's loudness in dB (RMS), -100 when silent or
    // when nothing has arrived for a moment.
    double remoteLevel() const;
    static bool testAudio();

Q_SIGNALS:
    void localCandidate(const Json& candidate);
    void remoteAudio();
    void failed(const QString& error);

public:
    struct Impl;

private:
    std::unique_ptr<Impl> _d;
    bool _remoteSet = false;
    bool _muted = false;
    bool _closed = false;
};
