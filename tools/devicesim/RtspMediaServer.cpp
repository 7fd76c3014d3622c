// GStreamer before Qt: Qt's "signals" keyword would break GLib's headers.
#include <gst/app/gstappsink.h>
#include <gst/rtsp-server/rtsp-server.h>
extern "C" { // these two headers lack the C++ guards of the others
#include <gst/rtsp-server/rtsp-onvif-media-factory.h>
#include <gst/rtsp-server/rtsp-onvif-media.h>
#include <gst/rtsp-server/rtsp-onvif-server.h>
}

#include "RtspMediaServer.h"

#include "HttpMessage.h"
#include "LiveClockFaults.h"
#include "LivePacer.h"
#include "RtspMediaFactory.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Every path is mounted for this many channels; a request for a channel the device
// does not have finds no media.
constexpr int kMountedChannels = 64;
// What a talk path keeps of the audio it received, for tests to compare with what was sent.
constexpr int kBackchannelKeptBytes = 256 * 1024;
const char kRole[] = "device-user";
// How long the end of the server waits for its connections and media to go. Their
// pipelines stop in a few milliseconds; a process being ended must not hang on one that
// does not.
constexpr auto kShutdownWait = std::chrono::milliseconds(2000);

const char kTalkLaunch[] =
    "( appsrc name=asrc is-live=true do-timestamp=false format=time min-latency=0 "
    "caps=audio/x-mulaw,rate=8000,channels=1 ! rtppcmupay name=pay0 pt=0 )";
const char kBackchannelLaunch[] =
    "( capsfilter caps=\"application/x-rtp,media=audio,payload=0,clock-rate=8000,encoding-name=PCMU\" "
    "name=depay_backchannel ! rtppcmudepay ! appsink name=bsink async=false sync=false )";

void allowDeviceUser(GstRTSPMediaFactory *factory)
{
    gst_rtsp_media_factory_add_role(factory, kRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
}

QByteArray toJson(const QJsonValue &v)
{
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

QString header(GstRTSPMessage *message, GstRTSPHeaderField field)
{
    gchar *value = nullptr;
    if (message && gst_rtsp_message_get_header(message, field, &value, 0) == GST_RTSP_OK && value)
        return QString::fromUtf8(value);
    return QString();
}

void replaceHeader(GstRTSPMessage *message, GstRTSPHeaderField field, const QByteArray &value)
{
    gst_rtsp_message_remove_header(message, field, -1);
    gst_rtsp_message_add_header(message, field, value.constData());
}

// What a PLAY of recorded video asked and where it moved it: kept on the connection from
// the request to its answer (and the request log).
struct PlayAsked
{
    QString range;
    QString scale;
    double scaleValue = 0;
    bool moved = false;
    PlaybackMove move;
};
const char kPlayAskedKey[] = "orvex-play-asked";

PlayAsked *playAsked(GstRTSPClient *client)
{
    return static_cast<PlayAsked *>(g_object_get_data(G_OBJECT(client), kPlayAskedKey));
}

// RTP-Info with each stream's first sequence number from the new position ("url=<track
// URL ending in stream=N>;seq=...;rtptime=...", comma separated).
QByteArray movedRtpInfo(const QByteArray &rtpInfo, const PlaybackMove &move)
{
    QList<QByteArray> entries = rtpInfo.split(',');
    for (QByteArray &entry : entries) {
        QList<QByteArray> parts = entry.trimmed().split(';');
        int stream = -1;
        for (const QByteArray &part : parts) {
            const int at = part.lastIndexOf("stream=");
            if (part.startsWith("url=") && at >= 0)
                stream = part.mid(at + 7).toInt();
        }
        if (stream < 0 || stream > 1)
            continue;
        for (QByteArray &part : parts) {
            if (part.startsWith("seq="))
                part = "seq=" + QByteArray::number(move.firstSeq[stream]);
        }
        entry = parts.join(';');
    }
    return entries.join(',');
}

} // namespace

class RtspMediaServer::Impl : public MediaSourceProvider
{
public:
    explicit Impl(const QString &dir) : mediaDir(dir) {}
    ~Impl() override;

    bool shutDown();
    bool loadClips(QString *error);
    bool startServer(const QHostAddress &address, int port, QString *error);
    void mountAll();
    GstRTSPAuth *makeAuth() const;
    template <class F> void inLoop(F work);
    void setListening(bool on);

    // MediaSourceProvider
    bool hasChannel(int channel) const override;
    std::shared_ptr<const MediaClip> videoClip(int channel, int stream) const override;
    std::shared_ptr<const MediaClip> audioClip() const override { return audio; }
    bool hasRecording(int channel, qint64 start, qint64 stop) const override;
    LivePacer &pacer() const override { return *livePacer; }
    QList<QPair<qint64, qint64>> recordings(int channel) const override
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        return state.records.value(channel);
    }
    PlaybackFaults playbackFaults() const override
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        return faults;
    }
    const LiveClockFaults &liveClock() const override { return liveClockFaults; }

    struct TalkPath
    {
        Impl *impl; // the server outlives every media it serves
        QString path;
    };

    static void onClientConnected(GstRTSPServer *, GstRTSPClient *client, gpointer self);
    static void onMediaConstructed(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer self);
    static void onClientGone(gpointer self, GObject *);
    static void onMediaGone(gpointer self, GObject *);
    static void logRequest(GstRTSPClient *client, GstRTSPContext *ctx, Impl *impl);
    static GstRTSPStatusCode onPreDescribe(GstRTSPClient *client, GstRTSPContext *ctx, gpointer self);
    static GstRTSPStatusCode onPrePlay(GstRTSPClient *client, GstRTSPContext *ctx, gpointer self);
    static void onSendMessage(GstRTSPClient *client, GstRTSPContext *ctx, GstRTSPMessage *message, gpointer self);
    void holdDescribes(const QString &path);
    static void onTalkMediaConfigure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer self);
    static GstFlowReturn onBackchannelSample(GstAppSink *sink, gpointer path);
    static gboolean cleanupSessions(gpointer server);

    QString mediaDir;
    std::shared_ptr<const MediaClip> mainH264;
    std::shared_ptr<const MediaClip> mainH265;
    std::shared_ptr<const MediaClip> mainH264FullHd;
    std::shared_ptr<const MediaClip> mainBH264; // with B-frames
    std::shared_ptr<const MediaClip> mainBH265;
    std::shared_ptr<const MediaClip> subH264;
    std::shared_ptr<const MediaClip> audio;
    std::unique_ptr<LivePacer> livePacer;
    LiveClockFaults liveClockFaults;

    mutable std::mutex stateMutex;
    RtspDeviceState state;
    PlaybackFaults faults; // kept apart from the state the HTTP side hands over

    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::thread thread;
    GstRTSPServer *server = nullptr;
    guint listenSource = 0;
    quint16 boundPort = 0;
    bool listening = false;

    std::mutex logMutex;
    QJsonArray log;
    QHash<QString, QPair<qint64, int>> backchannel; // talk path -> bytes, buffers
    QHash<QString, QByteArray> backchannelData;     // talk path -> the first bytes received

    // DESCRIBEs of one path held on their connection's thread (a device slow to prepare
    // a media); empty: none.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    QString heldPath;
    int describesHeld = 0;

    // Connections and media that exist: GStreamer's threads call back into this object
    // through them (requests, answers, pipelines), so it is freed only once both are gone.
    std::mutex aliveMutex;
    std::condition_variable aliveChanged;
    int clientsAlive = 0;
    int mediaAlive = 0;
};

// Ends every connection and media and waits for them to be gone; false when some are
// still there after kShutdownWait, and a thread of theirs may still call back: the caller
// then must not free this object.
bool RtspMediaServer::Impl::shutDown()
{
    holdDescribes(QString());
    if (!thread.joinable())
        return true;
    GstRTSPSessionPool *sessions = nullptr;
    inLoop([this, &sessions] {
        g_signal_handlers_disconnect_by_data(server, this);
        setListening(false);
        sessions = gst_rtsp_server_get_session_pool(server);
    });
    // A session outlives its connection (its client may come back to it) until it times
    // out, and keeps its media playing till then. Removing one stops its pipelines, which
    // waits for their streaming threads: off this thread, so that one that does not stop
    // cannot hold up the end of the process.
    std::thread removal([sessions] {
        gst_rtsp_session_pool_filter(sessions, [](GstRTSPSessionPool *, GstRTSPSession *, gpointer) {
            return GST_RTSP_FILTER_REMOVE;
        }, nullptr);
        g_object_unref(sessions);
    });
    bool gone = false;
    {
        std::unique_lock<std::mutex> lock(aliveMutex);
        gone = aliveChanged.wait_for(lock, kShutdownWait, [this] { return clientsAlive == 0 && mediaAlive == 0; });
    }
    // With every media gone the removal has no pipeline left to wait for.
    if (gone)
        removal.join();
    else
        removal.detach();
    inLoop([this] { g_main_loop_quit(loop); });
    thread.join();
    return gone;
}

RtspMediaServer::Impl::~Impl()
{
    livePacer.reset();
    if (server)
        g_object_unref(server);
    if (loop)
        g_main_loop_unref(loop);
    if (context)
        g_main_context_unref(context);
}

bool RtspMediaServer::Impl::loadClips(QString *error)
{
    const QDir dir(mediaDir);
    mainH264 = MediaClip::load(dir.filePath(QStringLiteral("main.h264")), MediaClip::Codec::H264, error);
    mainH265 = mainH264 ? MediaClip::load(dir.filePath(QStringLiteral("main.h265")), MediaClip::Codec::H265, error) : nullptr;
    subH264 = mainH265 ? MediaClip::load(dir.filePath(QStringLiteral("sub.h264")), MediaClip::Codec::H264, error) : nullptr;
    audio = subH264 ? MediaClip::load(dir.filePath(QStringLiteral("audio.ulaw")), MediaClip::Codec::G711U, error) : nullptr;
    mainH264FullHd = audio ? MediaClip::load(dir.filePath(QStringLiteral("main1080.h264")), MediaClip::Codec::H264, error)
                           : nullptr;
    mainBH264 = mainH264FullHd ? MediaClip::load(dir.filePath(QStringLiteral("main-b.h264")), MediaClip::Codec::H264, error)
                               : nullptr;
    mainBH265 = mainBH264 ? MediaClip::load(dir.filePath(QStringLiteral("main-b.h265")), MediaClip::Codec::H265, error)
                          : nullptr;
    return mainBH265 != nullptr;
}

// Runs a piece of work on the server's thread and waits for it. The call goes over
// through an atomic of ours: GLib's queue orders it with locks the thread check does
// not see.
template <class F> void RtspMediaServer::Impl::inLoop(F work)
{
    std::promise<void> done;
    struct Call
    {
        F work;
        std::promise<void> *done;
    } call{std::move(work), &done};
    std::atomic<Call *> handed{nullptr};
    handed.store(&call, std::memory_order_release);
    g_main_context_invoke(context, [](gpointer data) -> gboolean {
        auto *c = static_cast<std::atomic<Call *> *>(data)->load(std::memory_order_acquire);
        c->work();
        c->done->set_value();
        return G_SOURCE_REMOVE;
    }, &handed);
    done.get_future().wait();
}

GstRTSPAuth *RtspMediaServer::Impl::makeAuth() const
{
    GstRTSPAuth *auth = gst_rtsp_auth_new();
    gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
    std::lock_guard<std::mutex> lock(stateMutex);
    gst_rtsp_auth_set_realm(auth, state.realm.toUtf8().constData());
    GstRTSPToken *token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kRole, nullptr);
    gst_rtsp_auth_add_digest(auth, state.user.toUtf8().constData(), state.password.toUtf8().constData(), token);
    gst_rtsp_token_unref(token);
    return auth;
}

void RtspMediaServer::Impl::mountAll()
{
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    for (int ch = 0; ch <= kMountedChannels; ++ch) {
        if (ch > 0) {
            for (int stream = 0; stream < 2; ++stream) {
                GstRTSPMediaFactory *live = createLiveMediaFactory(this, ch, stream);
                allowDeviceUser(live);
                g_signal_connect(live, "media-constructed", G_CALLBACK(onMediaConstructed), this);
                gst_rtsp_mount_points_add_factory(mounts, QStringLiteral("/live/ch%1/%2").arg(ch).arg(stream).toUtf8().constData(), live);
            }
            GstRTSPMediaFactory *playback = createPlaybackMediaFactory(this, ch);
            allowDeviceUser(playback);
            g_signal_connect(playback, "media-constructed", G_CALLBACK(onMediaConstructed), this);
            gst_rtsp_mount_points_add_factory(mounts, QStringLiteral("/playback/ch%1").arg(ch).toUtf8().constData(), playback);
        }
        // A camera talks on channel 0, a recorder on the channel's own number.
        const QString talkPath = QStringLiteral("/talk/ch%1").arg(ch);
        GstRTSPMediaFactory *talk = gst_rtsp_onvif_media_factory_new();
        gst_rtsp_media_factory_set_launch(talk, kTalkLaunch);
        gst_rtsp_onvif_media_factory_set_backchannel_launch(GST_RTSP_ONVIF_MEDIA_FACTORY(talk), kBackchannelLaunch);
        gst_rtsp_media_factory_set_shared(talk, FALSE);
        gst_rtsp_media_factory_set_media_gtype(talk, GST_TYPE_RTSP_ONVIF_MEDIA);
        allowDeviceUser(talk);
        g_signal_connect_data(talk, "media-configure", G_CALLBACK(onTalkMediaConfigure), new TalkPath{this, talkPath},
                              [](gpointer data, GClosure *) { delete static_cast<TalkPath *>(data); }, GConnectFlags(0));
        g_signal_connect(talk, "media-constructed", G_CALLBACK(onMediaConstructed), this);
        gst_rtsp_mount_points_add_factory(mounts, talkPath.toUtf8().constData(), talk);
    }
    g_object_unref(mounts);
}

bool RtspMediaServer::Impl::startServer(const QHostAddress &address, int port, QString *error)
{
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    server = gst_rtsp_onvif_server_new();
    gst_rtsp_server_set_address(server, address.toString().toUtf8().constData());
    gst_rtsp_server_set_service(server, QByteArray::number(port).constData());
    // Every connection is served on a thread of its own, as a device serves each apart:
    // with threads shared, a request that takes long (a held DESCRIBE) would hold up every
    // connection that came to share its thread, a new one included.
    GstRTSPThreadPool *pool = gst_rtsp_server_get_thread_pool(server);
    gst_rtsp_thread_pool_set_max_threads(pool, -1);
    g_object_unref(pool);
    GstRTSPAuth *auth = makeAuth();
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
    mountAll();
    g_signal_connect(server, "client-connected", G_CALLBACK(onClientConnected), this);

    listenSource = gst_rtsp_server_attach(server, context);
    if (listenSource == 0) {
        *error = QStringLiteral("cannot listen for RTSP on %1:%2").arg(address.toString()).arg(port);
        return false;
    }
    boundPort = quint16(gst_rtsp_server_get_bound_port(server));
    listening = true;
    GSource *cleanup = g_timeout_source_new_seconds(2);
    g_source_set_callback(cleanup, cleanupSessions, server, nullptr);
    g_source_attach(cleanup, context);
    g_source_unref(cleanup);

    thread = std::thread([this] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    return true;
}

gboolean RtspMediaServer::Impl::cleanupSessions(gpointer server)
{
    GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(GST_RTSP_SERVER(server));
    gst_rtsp_session_pool_cleanup(pool);
    g_object_unref(pool);
    return G_SOURCE_CONTINUE;
}

// A device switched off and on: the port closes with every connection on it, and later
// opens again on the same port.
void RtspMediaServer::Impl::setListening(bool on)
{
    if (on == listening)
        return;
    if (!on) {
        if (GSource *source = g_main_context_find_source_by_id(context, listenSource))
            g_source_destroy(source);
        listenSource = 0;
        gst_rtsp_server_client_filter(server, [](GstRTSPServer *, GstRTSPClient *, gpointer) {
            return GST_RTSP_FILTER_REMOVE;
        }, nullptr);
        livePacer->clear();
        listening = false;
        return;
    }
    gst_rtsp_server_set_service(server, QByteArray::number(boundPort).constData());
    listenSource = gst_rtsp_server_attach(server, context);
    listening = listenSource != 0;
}

bool RtspMediaServer::Impl::hasChannel(int channel) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return channel >= 1 && channel <= state.channels;
}

std::shared_ptr<const MediaClip> RtspMediaServer::Impl::videoClip(int channel, int stream) const
{
    if (stream != 0)
        return subH264;
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state.fullHdChannels.contains(channel))
        return mainH264FullHd;
    if (state.bFrameChannels.contains(channel))
        return state.h265Channels.contains(channel) ? mainBH265 : mainBH264;
    return state.h265Channels.contains(channel) ? mainH265 : mainH264;
}

bool RtspMediaServer::Impl::hasRecording(int channel, qint64 start, qint64 stop) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    for (const auto &span : state.records.value(channel)) {
        if (span.first < stop && span.second > start)
            return true;
    }
    return false;
}

void RtspMediaServer::Impl::onClientConnected(GstRTSPServer *, GstRTSPClient *client, gpointer self)
{
    auto *impl = static_cast<Impl *>(self);
    {
        std::lock_guard<std::mutex> lock(impl->aliveMutex);
        ++impl->clientsAlive;
    }
    g_object_weak_ref(G_OBJECT(client), onClientGone, self);
    g_signal_connect(client, "pre-describe-request", G_CALLBACK(onPreDescribe), self);
    g_signal_connect(client, "pre-play-request", G_CALLBACK(onPrePlay), self);
    g_signal_connect(client, "send-message", G_CALLBACK(onSendMessage), self);
}

// On the connection's thread that asked for the media.
void RtspMediaServer::Impl::onMediaConstructed(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer self)
{
    auto *impl = static_cast<Impl *>(self);
    {
        std::lock_guard<std::mutex> lock(impl->aliveMutex);
        ++impl->mediaAlive;
    }
    g_object_weak_ref(G_OBJECT(media), onMediaGone, self);
}

void RtspMediaServer::Impl::onClientGone(gpointer self, GObject *)
{
    auto *impl = static_cast<Impl *>(self);
    std::lock_guard<std::mutex> lock(impl->aliveMutex);
    --impl->clientsAlive;
    impl->aliveChanged.notify_all();
}

void RtspMediaServer::Impl::onMediaGone(gpointer self, GObject *)
{
    auto *impl = static_cast<Impl *>(self);
    std::lock_guard<std::mutex> lock(impl->aliveMutex);
    --impl->mediaAlive;
    impl->aliveChanged.notify_all();
}

// The device moves recorded video and sets its pace itself (see movePlayback): the Range
// and Scale of the PLAY are carried out here and taken off the request, so that the
// server has no seek left to do; the answer is told where the video went (onSendMessage).
GstRTSPStatusCode RtspMediaServer::Impl::onPrePlay(GstRTSPClient *client, GstRTSPContext *ctx, gpointer)
{
    g_object_set_data(G_OBJECT(client), kPlayAskedKey, nullptr);
    if (!ctx->media || !ctx->request)
        return GST_RTSP_STS_OK;
    auto asked = std::make_unique<PlayAsked>();
    asked->range = header(ctx->request, GST_RTSP_HDR_RANGE);
    asked->scale = header(ctx->request, GST_RTSP_HDR_SCALE);
    if (asked->range.isEmpty() && asked->scale.isEmpty())
        return GST_RTSP_STS_OK;
    if (!asked->scale.isEmpty()) {
        bool ok = false;
        asked->scaleValue = asked->scale.trimmed().toDouble(&ok);
        // Recorded video plays forwards only.
        if (!ok || !(asked->scaleValue > 0))
            return GST_RTSP_STS_BAD_REQUEST;
    }
    GstClockTime start = GST_CLOCK_TIME_NONE;
    if (!asked->range.isEmpty()) {
        GstRTSPTimeRange *range = nullptr;
        if (gst_rtsp_range_parse(asked->range.toUtf8().constData(), &range) != GST_RTSP_OK)
            return GST_RTSP_STS_BAD_REQUEST;
        GstClockTime stop = GST_CLOCK_TIME_NONE;
        const bool known = range->unit == GST_RTSP_RANGE_NPT && gst_rtsp_range_get_times(range, &start, &stop);
        gst_rtsp_range_free(range);
        if (!known)
            return GST_RTSP_STS_INVALID_RANGE;
    }
    asked->moved = GST_CLOCK_TIME_IS_VALID(start);
    if (!movePlayback(ctx->media, asked->moved, asked->moved ? start : 0, asked->scaleValue, &asked->move))
        return GST_RTSP_STS_OK; // not recorded video: the server's own way
    gst_rtsp_message_remove_header(ctx->request, GST_RTSP_HDR_RANGE, -1);
    gst_rtsp_message_remove_header(ctx->request, GST_RTSP_HDR_SCALE, -1);
    g_object_set_data_full(G_OBJECT(client), kPlayAskedKey, asked.release(),
                           [](gpointer p) { delete static_cast<PlayAsked *>(p); });
    return GST_RTSP_STS_OK;
}

// The answer to a PLAY that moved recorded video: the first packet of each stream from the
// new position (RTP-Info), the position (Range) and the pace (Scale).
void RtspMediaServer::Impl::onSendMessage(GstRTSPClient *client, GstRTSPContext *ctx, GstRTSPMessage *message,
                                          gpointer self)
{
    GstRTSPMethod method = GST_RTSP_INVALID;
    GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
    if (!ctx || !ctx->request || gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_RESPONSE
        || gst_rtsp_message_parse_request(ctx->request, &method, nullptr, nullptr) != GST_RTSP_OK
        || gst_rtsp_message_parse_response(message, &code, nullptr, nullptr) != GST_RTSP_OK
        || code != GST_RTSP_STS_OK)
        return;
    // Logged before the answer leaves: a client that has its answer finds its request in
    // the log, and a log cleared after that answer gets no late entry of it.
    logRequest(client, ctx, static_cast<Impl *>(self));
    const PlayAsked *asked = playAsked(client);
    if (!asked || method != GST_RTSP_PLAY)
        return;
    if (asked->moved) {
        const QString rtpInfo = header(message, GST_RTSP_HDR_RTP_INFO);
        if (!rtpInfo.isEmpty())
            replaceHeader(message, GST_RTSP_HDR_RTP_INFO, movedRtpInfo(rtpInfo.toUtf8(), asked->move));
        replaceHeader(message, GST_RTSP_HDR_RANGE,
                      "npt=" + QByteArray::number(double(asked->move.positionNs) / GST_SECOND, 'f', 3) + '-'
                          + QByteArray::number(double(asked->move.durationNs) / GST_SECOND, 'f', 3));
    }
    if (!asked->scale.isEmpty())
        replaceHeader(message, GST_RTSP_HDR_SCALE, QByteArray::number(asked->scaleValue, 'f', 3));
}

// Runs on the connection's own thread, before the media is looked for.
GstRTSPStatusCode RtspMediaServer::Impl::onPreDescribe(GstRTSPClient *, GstRTSPContext *ctx, gpointer self)
{
    auto *impl = static_cast<Impl *>(self);
    const QString path = ctx->uri ? QString::fromUtf8(ctx->uri->abspath) : QString();
    std::unique_lock<std::mutex> lock(impl->holdMutex);
    if (!impl->heldPath.isEmpty() && path == impl->heldPath) {
        ++impl->describesHeld;
        // Bounded, so that a test that forgets to let go cannot hang the device.
        impl->holdChanged.wait_for(lock, std::chrono::seconds(60), [impl, &path] { return impl->heldPath != path; });
        --impl->describesHeld;
    }
    return GST_RTSP_STS_OK;
}

void RtspMediaServer::Impl::holdDescribes(const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        heldPath = path;
    }
    holdChanged.notify_all();
}

// Every request the device carried out, for the tests to see what a client did.
void RtspMediaServer::Impl::logRequest(GstRTSPClient *client, GstRTSPContext *ctx, Impl *impl)
{
    GstRTSPMethod method = GST_RTSP_INVALID;
    const gchar *uri = nullptr;
    GstRTSPVersion version;
    if (!ctx->request || gst_rtsp_message_parse_request(ctx->request, &method, &uri, &version) != GST_RTSP_OK)
        return;
    switch (method) {
    case GST_RTSP_DESCRIBE:
    case GST_RTSP_SETUP:
    case GST_RTSP_PLAY:
    case GST_RTSP_PAUSE:
    case GST_RTSP_TEARDOWN:
    case GST_RTSP_GET_PARAMETER:
        break;
    default:
        return;
    }
    // A PLAY of recorded video had its Range and Scale taken off by the device (onPrePlay).
    const PlayAsked *asked = method == GST_RTSP_PLAY ? playAsked(client) : nullptr;
    QJsonObject entry{{QStringLiteral("method"), QString::fromUtf8(gst_rtsp_method_as_text(method))},
                      {QStringLiteral("uri"), QString::fromUtf8(uri)},
                      {QStringLiteral("path"), ctx->uri ? QString::fromUtf8(ctx->uri->abspath) : QString()},
                      {QStringLiteral("query"), ctx->uri && ctx->uri->query ? QString::fromUtf8(ctx->uri->query) : QString()},
                      {QStringLiteral("agent"), header(ctx->request, GST_RTSP_HDR_USER_AGENT)},
                      {QStringLiteral("session"), header(ctx->request, GST_RTSP_HDR_SESSION)},
                      {QStringLiteral("range"), asked ? asked->range : header(ctx->request, GST_RTSP_HDR_RANGE)},
                      {QStringLiteral("scale"), asked ? asked->scale : header(ctx->request, GST_RTSP_HDR_SCALE)}};
    if (GstRTSPConnection *connection = gst_rtsp_client_get_connection(client))
        entry.insert(QStringLiteral("peer"), QString::fromUtf8(gst_rtsp_connection_get_ip(connection)));
    std::lock_guard<std::mutex> lock(impl->logMutex);
    impl->log.append(entry);
}

void RtspMediaServer::Impl::onTalkMediaConfigure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    auto *talk = static_cast<TalkPath *>(data);
    sendLiveMediaAtOnce(media);
    GstElement *element = gst_rtsp_media_get_element(media);
    if (GstElement *asrc = gst_bin_get_by_name(GST_BIN(element), "asrc")) {
        talk->impl->livePacer->add(asrc, talk->impl->audio);
        gst_object_unref(asrc);
    }
    if (GstElement *bsink = gst_bin_get_by_name(GST_BIN(element), "bsink")) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = onBackchannelSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(bsink), &callbacks, new TalkPath(*talk),
                                   [](gpointer p) { delete static_cast<TalkPath *>(p); });
        gst_object_unref(bsink);
    }
    gst_object_unref(element);
}

// What the client says into the back-channel: counted per talk path.
GstFlowReturn RtspMediaServer::Impl::onBackchannelSample(GstAppSink *sink, gpointer data)
{
    auto *talk = static_cast<TalkPath *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    const qint64 bytes = qint64(gst_buffer_get_size(buffer));
    std::lock_guard<std::mutex> lock(talk->impl->logMutex);
    QPair<qint64, int> &counts = talk->impl->backchannel[talk->path];
    counts.first += bytes;
    counts.second += 1;
    QByteArray &kept = talk->impl->backchannelData[talk->path];
    const int room = kBackchannelKeptBytes - kept.size();
    if (room > 0) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            kept.append(reinterpret_cast<const char *>(map.data), int(std::min<gsize>(map.size, gsize(room))));
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

RtspMediaServer::RtspMediaServer(const QString &mediaDir) : d(std::make_unique<Impl>(mediaDir)) {}

RtspMediaServer::~RtspMediaServer()
{
    // A connection or media that did not go in time may still call back into the server
    // from a thread of GStreamer's: the server is left to the end of the process then,
    // rather than freed under it.
    if (!d->shutDown()) {
        std::fprintf(stderr, "orvex-devicesim: RTSP connections or media still running at exit; left as they are\n");
        (void)d.release();
    }
}

bool RtspMediaServer::start(const QHostAddress &address, int port, const RtspDeviceState &state, QString *error)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    d->state = state;
    if (!d->loadClips(error))
        return false;
    d->livePacer = std::make_unique<LivePacer>();
    return d->startServer(address, port, error);
}

quint16 RtspMediaServer::port() const
{
    return d->boundPort;
}

void RtspMediaServer::setDeviceState(const RtspDeviceState &state)
{
    bool credentialsChanged = false;
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        credentialsChanged = state.user != d->state.user || state.password != d->state.password
                             || state.realm != d->state.realm;
        d->state = state;
    }
    if (credentialsChanged && d->thread.joinable()) {
        d->inLoop([this] {
            GstRTSPAuth *auth = d->makeAuth();
            gst_rtsp_server_set_auth(d->server, auth);
            g_object_unref(auth);
        });
    }
}

// {"liveClock": {...}}: the clock faults of every live video stream from its next picture
// on (an object replaces the last one, {} clears them); false, with the answer, when
// malformed. A body without it is left to the rest.
bool RtspMediaServer::takeLiveClock(const QJsonObject &body, HttpResponse *response)
{
    const QJsonValue value = body.value(QStringLiteral("liveClock"));
    if (value.isUndefined())
        return true;
    LiveClockFaults::Settings settings;
    QString error = QStringLiteral("\"liveClock\" needs an object");
    if (!value.isObject() || !LiveClockFaults::parse(value.toObject(), &settings, &error)) {
        *response = HttpResponse::json(400, toJson(QJsonObject{{QStringLiteral("error"), error}}));
        return false;
    }
    d->liveClockFaults.set(settings);
    return true;
}

bool RtspMediaServer::handleControl(const HttpRequest &request, HttpResponse *response)
{
    const QString path = request.path();
    if (path == QLatin1String("/__sim/rtsp")) {
        if (request.method == "POST") {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            const QJsonValue running = body.value(QStringLiteral("running"));
            const QJsonValue stalled = body.value(QStringLiteral("stalled"));
            const QJsonValue holdDescribe = body.value(QStringLiteral("holdDescribe"));
            const QJsonValue playback = body.value(QStringLiteral("playback"));
            const QJsonValue stepBack = body.value(QStringLiteral("liveStepBack"));
            const QJsonValue shape = body.value(QStringLiteral("liveShape"));
            const QJsonValue linkHold = body.value(QStringLiteral("linkHold"));
            const auto boolOrAbsent = [](const QJsonValue &v) { return v.isBool() || v.isUndefined(); };
            if (!takeLiveClock(body, response))
                return true;
            if (!boolOrAbsent(running) || !boolOrAbsent(stalled)
                || !(holdDescribe.isString() || holdDescribe.isUndefined())
                || !(playback.isObject() || playback.isUndefined())
                || !(stepBack.isObject() || stepBack.isUndefined())
                || !(shape.isObject() || shape.isUndefined())
                || !(linkHold.isObject() || linkHold.isUndefined())
                || (running.isUndefined() && stalled.isUndefined() && holdDescribe.isUndefined()
                    && playback.isUndefined() && stepBack.isUndefined() && shape.isUndefined()
                    && linkHold.isUndefined() && !body.contains(QStringLiteral("liveClock")))) {
                *response = HttpResponse::json(400, toJson(QJsonObject{
                    {QStringLiteral("error"), QStringLiteral("needs a boolean \"running\" or \"stalled\", a path "
                                                             "\"holdDescribe\" or an object \"playback\", "
                                                             "\"liveStepBack\", \"liveShape\" or \"linkHold\"")}}));
                return true;
            }
            qint64 holdMs = 0;
            qint64 holdEveryMs = 0;
            if (linkHold.isObject()) {
                // Replaces the last one; {} holds nothing. A hold as long as its period, or
                // longer, would never let go.
                const QJsonObject o = linkHold.toObject();
                holdMs = qint64(o.value(QStringLiteral("holdMs")).toDouble());
                holdEveryMs = qint64(o.value(QStringLiteral("everyMs")).toDouble());
                if (holdMs < 0 || (holdMs > 0 && holdEveryMs <= holdMs)) {
                    *response = HttpResponse::json(400, toJson(QJsonObject{
                        {QStringLiteral("error"), QStringLiteral("\"linkHold\" needs \"holdMs\" shorter than "
                                                                 "\"everyMs\"")}}));
                    return true;
                }
            }
            if (linkHold.isObject())
                d->livePacer->setLinkHold(holdMs, holdEveryMs);
            if (shape.isObject()) {
                // Replaces the last one for the live streams that start from now on; {}
                // makes them as before.
                const QJsonObject o = shape.toObject();
                LivePacer::Shape next;
                next.beginWithin = o.value(QStringLiteral("beginWithin")).toInt();
                next.paceMs = qint64(o.value(QStringLiteral("paceMs")).toDouble());
                next.picturelessAfterMs = qint64(o.value(QStringLiteral("picturelessAfterMs")).toDouble(-1));
                next.videoStopsAfterMs = qint64(o.value(QStringLiteral("videoStopsAfterMs")).toDouble(-1));
                d->livePacer->setShape(next);
            }
            if (stepBack.isObject()) {
                // Replaces the last one; {} sets no clock back.
                std::vector<qint64> steps;
                for (const QJsonValue &ms : stepBack.toObject().value(QStringLiteral("stepsMs")).toArray())
                    steps.push_back(qint64(ms.toDouble()));
                d->livePacer->setStepBack(steps, qint64(stepBack.toObject().value(QStringLiteral("everyMs")).toDouble()));
            }
            if (playback.isObject()) {
                // Replaces the faults of recorded video; {} clears them.
                const QJsonObject p = playback.toObject();
                PlaybackFaults faults;
                faults.skipGaps = p.value(QStringLiteral("skipGaps")).toBool();
                faults.dropFrom = p.value(QStringLiteral("dropFrom")).toDouble(-1);
                faults.dropPictures = p.value(QStringLiteral("dropPictures")).toInt();
                faults.stopAt = qint64(p.value(QStringLiteral("stopAt")).toDouble(-1));
                faults.jumpToEnd = qint64(p.value(QStringLiteral("jumpToEnd")).toDouble(-1));
                faults.strayAt = p.value(QStringLiteral("strayAt")).toDouble(-1);
                faults.straySeconds = p.value(QStringLiteral("straySeconds")).toDouble();
                std::lock_guard<std::mutex> lock(d->stateMutex);
                d->faults = faults;
            }
            if (holdDescribe.isString())
                d->holdDescribes(holdDescribe.toString());
            if (stalled.isBool())
                d->livePacer->setStalled(stalled.toBool());
            if (running.isBool()) {
                const bool on = running.toBool();
                d->inLoop([this, on] { d->setListening(on); });
            }
        }
        QJsonObject channels;
        QJsonObject linkHolds;
        for (const auto &held : d->livePacer->linkHoldsHandedOver())
            linkHolds.insert(QString::fromStdString(held.first), held.second);
        int describesHeld = 0;
        {
            std::lock_guard<std::mutex> hold(d->holdMutex);
            describesHeld = d->describesHeld;
        }
        bool running = false;
        d->inLoop([this, &running] { running = d->listening; });
        std::lock_guard<std::mutex> lock(d->logMutex);
        for (auto it = d->backchannel.constBegin(); it != d->backchannel.constEnd(); ++it)
            channels.insert(it.key(), QJsonObject{{QStringLiteral("bytes"), it.value().first},
                                                  {QStringLiteral("buffers"), it.value().second}});
        *response = HttpResponse::json(200, toJson(QJsonObject{{QStringLiteral("running"), running},
                                                               {QStringLiteral("stalled"), d->livePacer->isStalled()},
                                                               {QStringLiteral("describesHeld"), describesHeld},
                                                               {QStringLiteral("playedOut"), playedOutPlaybackVideos()},
                                                               {QStringLiteral("linkHolds"), linkHolds},
                                                               {QStringLiteral("port"), d->boundPort},
                                                               {QStringLiteral("backchannel"), channels}}));
        return true;
    }
    if (path == QLatin1String("/__sim/rtsp/backchannel")) {
        QJsonObject paths;
        std::lock_guard<std::mutex> lock(d->logMutex);
        for (auto it = d->backchannelData.constBegin(); it != d->backchannelData.constEnd(); ++it)
            paths.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
        *response = HttpResponse::json(200, toJson(paths));
        return true;
    }
    if (path == QLatin1String("/__sim/rtsp/log")) {
        std::lock_guard<std::mutex> lock(d->logMutex);
        if (request.method == "DELETE") {
            d->log = QJsonArray();
            d->backchannel.clear();
            d->backchannelData.clear();
            *response = HttpResponse::json(200, toJson(QJsonObject{{QStringLiteral("ok"), true}}));
        } else {
            *response = HttpResponse::json(200, toJson(d->log));
        }
        return true;
    }
    return false;
}
