/*
 * Runs the audio of one call on a GStreamer pipeline around webrtcbin: microphone or test tone
 * out, the other side's Opus sound in. start builds the pipeline; after that createOffer or
 * createAnswer and setRemoteDescription exchange descriptions as JSON text, while network
 * candidates travel one by one through localCandidate and addRemoteCandidate. GStreamer calls back
 * on its own threads, so Impl posts signals to the owner's thread and shares the sound level
 * through atomics. Failures during set-up are thrown, later ones arrive through the failed signal,
 * and close ends the object's use for good.
 */
#include "platform/call_media.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <netdb.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// Takes the first error waiting on the bus without blocking, with a general text when there is
// none. It works only while no sync handler drops the messages, which is why start calls it before
// installing one.
std::string gstError(GstBus* bus) {
    GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!msg)
        return "the audio could not start";
    GError* err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    std::string text = err && err->message ? err->message : "the audio could not start";
    if (err)
        g_error_free(err);
    gst_message_unref(msg);
    return text;
}

// webrtcbin takes one STUN server: the first that resolves.
std::string stunServer() {
    for (const QString& server : CallMedia::iceServers) {
        QString rest = server;
        if (!rest.startsWith(QStringLiteral("stun:")))
            continue;
        rest = rest.mid(5);
        if (rest.startsWith(QStringLiteral("//")))
            rest = rest.mid(2);
        const QString host = rest.section(QLatin1Char(':'), 0, 0);
        addrinfo* found = nullptr;
        if (getaddrinfo(host.toUtf8().constData(), nullptr, nullptr, &found) == 0 && found) {
            freeaddrinfo(found);
            return "stun://" + rest.toStdString();
        }
    }
    return {};
}

QString descriptionText(const char* type, const std::string& sdp) {
    // Keys in this order: type, then sdp.
    Json doc = Json::object();
    doc["type"] = type;
    doc["sdp"] = sdp;
    return QString::fromStdString(doc.dump());
}

} // namespace

// The GStreamer side of a call. Its address is handed to the callbacks as plain data, so it must
// stay alive until teardown has disconnected them.
struct CallMedia::Impl {
    CallMedia* owner = nullptr;
    // This and the two elements below hold one reference each, released by teardown. They are null
    // before start and after teardown, and other methods test for that.
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* valve = nullptr;
    // A line without a mid is kept as an empty string, so that positions still match the m-line
    // indexes.
    std::vector<std::string> mids; // by m-line index, from the local description
    // Atomic because a GStreamer thread writes the level and its time while remoteLevel reads
    // them.
    std::atomic<double> levelDb{-100};
    // Milliseconds on clock; 0 means that no level has come yet.
    std::atomic<qint64> levelAtMs{0};
    QElapsedTimer clock;

    // Runs fn later on the owner's thread. The checks are made when the call is delivered, not
    // when it is posted, so whatever was still queued when the call closed is dropped without a
    // signal.
    template <typename Fn> void onQt(Fn fn) {
        QPointer<CallMedia> self(owner);
        QMetaObject::invokeMethod(
            owner,
            [self, fn]() mutable {
                if (self && !self->_closed)
                    fn(self.data());
            },
            Qt::QueuedConnection);
    }

    // Called on a GStreamer thread. The text is copied into the JSON at once, because the
    // candidate pointer is good only during this call.
    static void onCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
        auto* d = static_cast<Impl*>(data);
        Json c = Json::object();
        c["candidate"] = candidate ? candidate : "";
        c["sdpMid"] = Json();
        c["sdpMLineIndex"] = mline;
        const unsigned index = mline;
        // The mid is looked up inside the queued call, so this thread never reads mids while
        // describe rewrites it. An index past the end leaves sdpMid null.
        d->onQt([c, index](CallMedia* m) mutable {
            if (index < m->_d->mids.size())
                c["sdpMid"] = m->_d->mids[index];
            Q_EMIT m->localCandidate(c);
        });
    }

    // Called when webrtcbin gains a pad. Only a source pad carries the other side's sound, and it
    // gets its own decoding chain here.
    static void onPad(GstElement*, GstPad* pad, gpointer data) {
        auto* d = static_cast<Impl*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        const bool test = CallMedia::testAudio();
        // The test tail plays nothing but posts a level message every 100 ms (the interval is in
        // nanoseconds), which onMessage turns into the value of remoteLevel.
        const char* tail = test
                               ? "level interval=100000000 post-messages=true ! fakesink sync=false"
                               : "autoaudiosink";
        const std::string desc =
            std::string("rtpopusdepay ! opusdec ! audioconvert ! audioresample ! ") + tail;
        GError* err = nullptr;
        // TRUE asks for ghost pads on the unlinked ends, which gives the bin the "sink" pad
        // fetched below.
        GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &err);
        if (!bin) {
            if (err)
                g_error_free(err);
            return;
        }
        gst_bin_add(GST_BIN(d->pipeline), bin);
        // The pipeline is already running when the pad appears. A bin added now does not follow by
        // itself, and without this step it would not take the incoming data.
        gst_element_sync_state_with_parent(bin);
        GstPad* sink = gst_element_get_static_pad(bin, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        d->onQt([](CallMedia* m) { Q_EMIT m->remoteAudio(); });
    }

    // Runs on whichever thread posts the message, so it touches only atomics and onQt. Returning
    // GST_BUS_DROP makes the handler responsible for the message, hence the unref at the end;
    // nothing piles up on the bus, which no one reads after start.
    static GstBusSyncReply onMessage(GstBus*, GstMessage* msg, gpointer data) {
        auto* d = static_cast<Impl*>(data);
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ELEMENT) {
            const GstStructure* s = gst_message_get_structure(msg);
            if (s && gst_structure_has_name(s, "level")) {
                const GValue* rms = gst_structure_get_value(s, "rms");
                // The floor of the scale: digital silence is reported as minus infinity and stays
                // at -100 here.
                double loudest = -100;
                // The channel values come as a list or as a boxed GValueArray, and both are read.
                // The loudest channel counts: -30 and -18 give -18.
                if (rms && GST_VALUE_HOLDS_LIST(rms)) {
                    for (guint i = 0; i < gst_value_list_get_size(rms); ++i)
                        loudest =
                            std::max(loudest, g_value_get_double(gst_value_list_get_value(rms, i)));
                } else if (rms && G_VALUE_HOLDS_BOXED(rms)) {
                    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                    auto* array = static_cast<GValueArray*>(g_value_get_boxed(rms));
                    for (guint i = 0; array && i < array->n_values; ++i)
                        loudest =
                            std::max(loudest, g_value_get_double(g_value_array_get_nth(array, i)));
                    G_GNUC_END_IGNORE_DEPRECATIONS
                }
                if (!std::isfinite(loudest))
                    loudest = -100;
                // The level is stored before its time. remoteLevel reads the time first, so a
                // fresh time never comes with a level older than it.
                d->levelDb = loudest;
                d->levelAtMs = d->clock.elapsed();
            }
        } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            const QString text =
                QString::fromUtf8(err && err->message ? err->message : "audio failure");
            if (err)
                g_error_free(err);
            d->onQt([text](CallMedia* m) { Q_EMIT m->failed(text); });
        }
        gst_message_unref(msg);
        return GST_BUS_DROP;
    }

    // Blocks until webrtcbin replies and uses up the promise on every path. The description is a
    // copy taken out before the promise, which owns the reply, is released; the caller frees it.
    GstWebRTCSessionDescription* wait(GstPromise* promise, const char* field) {
        gst_promise_wait(promise);
        const GstStructure* reply = gst_promise_get_reply(promise);
        GstWebRTCSessionDescription* desc = nullptr;
        if (reply)
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        gst_promise_unref(promise);
        if (!desc)
            throw std::runtime_error(std::string("the connection gave no ") + field);
        return desc;
    }

    // Applies a local or remote description and blocks until it is done, throwing the reason if it
    // is refused. The description stays the caller's on success and on failure alike, so callers
    // free it in both cases.
    void setDescription(const char* signal, GstWebRTCSessionDescription* desc) {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc, signal, desc, promise);
        gst_promise_wait(promise);
        const GstStructure* reply = gst_promise_get_reply(promise);
        std::string error;
        if (reply && gst_structure_has_field(reply, "error")) {
            GError* err = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
            error = err && err->message ? err->message : "the description was refused";
            if (err)
                g_error_free(err);
        }
        gst_promise_unref(promise);
        if (!error.empty())
            throw std::runtime_error(error);
    }

    // Makes an offer or an answer, applies it locally and returns it as JSON. The word in type is
    // used twice: as the field of the reply and as the "type" of the result.
    QString describe(const char* signal, const char* type) {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc, signal, nullptr, promise);
        GstWebRTCSessionDescription* desc = wait(promise, type);
        // Filled before the local description is applied, because applying it starts the search
        // for candidates, and their mids are looked up here.
        mids.clear();
        for (guint i = 0; i < gst_sdp_message_medias_len(desc->sdp); ++i) {
            const char* mid =
                gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(desc->sdp, i), "mid");
            mids.push_back(mid ? mid : "");
        }
        gchar* text = gst_sdp_message_as_text(desc->sdp);
        const std::string sdp = text ? text : "";
        g_free(text);
        try {
            setDescription("set-local-description", desc);
        } catch (...) {
            gst_webrtc_session_description_free(desc);
            throw;
        }
        gst_webrtc_session_description_free(desc);
        return descriptionText(type, sdp);
    }

    void teardown() {
        if (!pipeline)
            return;
        GstBus* bus = gst_element_get_bus(pipeline);
        // Order matters: first the bus handler and the signals are cut off, so that nothing new
        // calls into this object, then the NULL state stops the streaming threads, and only then
        // are the references given up. A second call finds no pipeline and returns.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        g_signal_handlers_disconnect_by_data(webrtc, this);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(webrtc);
        gst_object_unref(valve);
        gst_object_unref(pipeline);
        pipeline = webrtc = valve = nullptr;
    }
};

CallMedia::CallMedia(QObject* parent) : QObject(parent), _d(std::make_unique<Impl>()) {
    _d->owner = this;
    _d->clock.start();
    static std::once_flag once;
    // GStreamer is set up once for the process, however many calls are made, and before any
    // pipeline is built.
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

CallMedia::~CallMedia() {
    // Done while _d still exists, since the callbacks hold its raw address.
    close();
}

bool CallMedia::testAudio() {
    return qEnvironmentVariable("VELMORA_CALL_AUDIO") == QLatin1String("test");
}

void CallMedia::start() {
    // An explicit source wins over the test tone, and the tone over the system's microphone.
    QString source = sourceOverride;
    if (source.isEmpty())
        source = testAudio()
                     ? QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1").arg(testToneHz)
                     : QStringLiteral("autoaudiosrc");
    // The names "webrtc" and "mute" are how the two elements are found again below. The caps
    // before webrtcbin state the codec and payload, so an offer can describe the audio before any
    // buffer has passed.
    const QString desc =
        QStringLiteral("webrtcbin name=webrtc bundle-policy=max-bundle %1 ! audioconvert ! "
                       "audioresample ! queue ! valve name=mute drop=false ! opusenc ! "
                       "rtpopuspay ! application/x-rtp,media=audio,encoding-name=OPUS,payload=96 "
                       "! webrtc.")
            .arg(source);
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.toUtf8().constData(), &err);
    // The parser can return a partial pipeline together with an error, so the error decides, and
    // the pipeline is released if there is one.
    if (err) {
        const std::string text = err->message ? err->message : "the audio could not start";
        g_error_free(err);
        if (pipeline)
            gst_object_unref(pipeline);
        throw std::runtime_error(text);
    }
    _d->pipeline = pipeline;
    _d->webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
    _d->valve = gst_bin_get_by_name(GST_BIN(pipeline), "mute");
    const std::string stun = stunServer();
    if (!stun.empty())
        g_object_set(_d->webrtc, "stun-server", stun.c_str(), nullptr);
    // With addresses given, candidates are gathered on those; with none, the agent finds the
    // machine's own.
    if (!localAddresses.isEmpty()) {
        GObject* agent = nullptr;
        g_object_get(_d->webrtc, "ice-agent", &agent, nullptr);
        if (agent) {
            for (const QString& address : localAddresses) {
                gboolean ok = FALSE;
                g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(),
                                      &ok);
            }
            g_object_unref(agent);
        }
    }
    // Sending and receiving are set before any description is made, so the offer or answer also
    // asks for the other side's audio.
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(_d->webrtc, "get-transceivers", &transceivers);
    if (transceivers) {
        for (guint i = 0; i < transceivers->len; ++i)
            g_object_set(g_array_index(transceivers, GstWebRTCRTPTransceiver*, i), "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        g_array_unref(transceivers);
    }
    // Connected before the pipeline plays, so that no early candidate or pad is missed.
    g_signal_connect(_d->webrtc, "on-ice-candidate", G_CALLBACK(&Impl::onCandidate), _d.get());
    g_signal_connect(_d->webrtc, "pad-added", G_CALLBACK(&Impl::onPad), _d.get());
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        GstBus* bus = gst_element_get_bus(pipeline);
        // The text must be read before teardown, since going to NULL flushes the bus.
        const std::string text = gstError(bus);
        gst_object_unref(bus);
        _d->teardown();
        throw std::runtime_error(text);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // From here on an error no longer waits on the bus but becomes the failed signal.
    gst_bus_set_sync_handler(bus, &Impl::onMessage, _d.get(), nullptr);
    gst_object_unref(bus);
}

QString CallMedia::createOffer() {
    if (!_d->pipeline)
        throw std::runtime_error("the call has no audio");
    return _d->describe("create-offer", "offer");
}

QString CallMedia::createAnswer() {
    if (!_d->pipeline)
        throw std::runtime_error("the call has no audio");
    // An answer needs the other side's offer first; without it webrtcbin gives no description and
    // wait throws.
    return _d->describe("create-answer", "answer");
}

void CallMedia::setRemoteDescription(const QString& jsonText) {
    if (!_d->pipeline)
        throw std::runtime_error("the call has no audio");
    // Parsing does not throw here: broken JSON gives a discarded value, which fails the object
    // test below and ends in the same message.
    const Json doc = Json::parse(jsonText.toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("type") || !doc["type"].is_string() ||
        !doc.contains("sdp") || !doc["sdp"].is_string())
        throw std::runtime_error("the other side's description is not valid");
    const std::string type = doc["type"];
    GstWebRTCSDPType kind;
    if (type == "offer")
        kind = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (type == "answer")
        kind = GST_WEBRTC_SDP_TYPE_ANSWER;
    else
        throw std::runtime_error("the other side's description is not valid");
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(doc["sdp"].get<std::string>().c_str(), &sdp);
    // A text with no media line describes no audio to connect, so it is refused before webrtcbin
    // sees it.
    if (!sdp || gst_sdp_message_medias_len(sdp) == 0) {
        if (sdp)
            gst_sdp_message_free(sdp);
        throw std::runtime_error("the other side's description is not valid");
    }
    // The description takes over sdp, so freeing desc frees both.
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(kind, sdp);
    try {
        _d->setDescription("set-remote-description", desc);
    } catch (...) {
        gst_webrtc_session_description_free(desc);
        throw;
    }
    gst_webrtc_session_description_free(desc);
    _remoteSet = true;
}

// False means that the candidate was ignored; true says only that it was passed to webrtcbin, not
// that it leads to a connection. An empty candidate text is ignored too.
bool CallMedia::addRemoteCandidate(const Json& candidate) {
    if (!_d->webrtc || !candidate.is_object())
        return false;
    auto text = candidate.find("candidate");
    if (text == candidate.end() || !text->is_string() || text->get<std::string>().empty())
        return false;
    std::optional<unsigned> index;
    // The index is preferred over the mid. A negative or fractional number does not count as one,
    // and the mid is tried instead.
    if (auto i = candidate.find("sdpMLineIndex"); i != candidate.end() && i->is_number_unsigned())
        index = i->get<unsigned>();
    // Only the mid came: find its m-line.
    if (!index)
        if (auto mid = candidate.find("sdpMid"); mid != candidate.end() && mid->is_string())
            for (unsigned i = 0; i < _d->mids.size(); ++i)
                if (_d->mids[i] == mid->get<std::string>())
                    index = i;
    // Before the first local description mids is empty, and any index is let through. After that
    // it must name a known line: with one m-line, 0 passes and 1 is ignored.
    if (!index || (!_d->mids.empty() && *index >= _d->mids.size()))
        return false;
    g_signal_emit_by_name(_d->webrtc, "add-ice-candidate", *index,
                          text->get<std::string>().c_str());
    return true;
}

// The valve drops the sound ahead of the encoder, so muting leaves the connection and its
// descriptions as they are.
void CallMedia::setMuted(bool muted) {
    _muted = muted;
    if (_d->valve)
        g_object_set(_d->valve, "drop", muted ? TRUE : FALSE, nullptr);
}

void CallMedia::close() {
    if (_closed)
        return;
    // Set before the teardown, so that calls already queued by onQt find the object closed. It is
    // never reset.
    _closed = true;
    _d->teardown();
}

double CallMedia::remoteLevel() const {
    // No buffers for a moment (the other side muted): silence.
    if (_d->levelAtMs == 0 || _d->clock.elapsed() - _d->levelAtMs > 400)
        return -100;
    return _d->levelDb;
}
