// GStreamer before Qt: Qt's "signals" keyword would break GLib's headers.
#include <gst/app/gstappsrc.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "RtspMediaFactory.h"

#include "LivePacer.h"

#include <QDateTime>
#include <QUrlQuery>

#include <cstring>
#include <mutex>

namespace {

enum class MediaKind { Live, Playback };

// ---- the factory type: one per mounted path --------------------------------------------

struct SimMediaFactory
{
    GstRTSPMediaFactory parent;
    const MediaSourceProvider *provider;
    MediaKind kind;
    int channel;
    int stream;
};

struct SimMediaFactoryClass
{
    GstRTSPMediaFactoryClass parent;
};

GType simMediaFactoryType();
GstElement *createElement(GstRTSPMediaFactory *factory, const GstRTSPUrl *url);

void simMediaFactoryClassInit(gpointer klass, gpointer)
{
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = createElement;
}

GType simMediaFactoryType()
{
    static GType type = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        GTypeInfo info{};
        info.class_size = sizeof(SimMediaFactoryClass);
        info.class_init = simMediaFactoryClassInit;
        info.instance_size = sizeof(SimMediaFactory);
        type = g_type_register_static(GST_TYPE_RTSP_MEDIA_FACTORY, "OrvexSimMediaFactory", &info, GTypeFlags(0));
    });
    return type;
}

GstRTSPMediaFactory *newFactory(const MediaSourceProvider *provider, MediaKind kind, int channel, int stream)
{
    auto *factory = static_cast<SimMediaFactory *>(g_object_new(simMediaFactoryType(), nullptr));
    factory->provider = provider;
    factory->kind = kind;
    factory->channel = channel;
    factory->stream = stream;
    return &factory->parent;
}

// ---- elements --------------------------------------------------------------------------

GstCaps *capsOf(MediaClip::Codec codec)
{
    switch (codec) {
    case MediaClip::Codec::H264:
        return gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
    case MediaClip::Codec::H265:
        return gst_caps_from_string("video/x-h265,stream-format=byte-stream,alignment=au");
    case MediaClip::Codec::G711U:
        break;
    }
    return gst_caps_from_string("audio/x-mulaw,rate=8000,channels=1");
}

GstElement *payloaderOf(MediaClip::Codec codec, const char *name)
{
    GstElement *pay = nullptr;
    switch (codec) {
    case MediaClip::Codec::H264:
        pay = gst_element_factory_make("rtph264pay", name);
        break;
    case MediaClip::Codec::H265:
        pay = gst_element_factory_make("rtph265pay", name);
        break;
    case MediaClip::Codec::G711U:
        pay = gst_element_factory_make("rtppcmupay", name);
        break;
    }
    if (pay && codec != MediaClip::Codec::G711U)
        g_object_set(pay, "pt", 96, "config-interval", 0, nullptr);
    return pay;
}

// appsrc ! payloader, added to the bin; returns the appsrc.
GstElement *addStream(GstElement *bin, MediaClip::Codec codec, const char *payName, bool live)
{
    GstElement *src = gst_element_factory_make("appsrc", nullptr);
    GstElement *pay = payloaderOf(codec, payName);
    if (!src || !pay) {
        if (src)
            gst_object_unref(src);
        if (pay)
            gst_object_unref(pay);
        return nullptr;
    }
    GstCaps *caps = capsOf(codec);
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", live, "do-timestamp", live, nullptr);
    gst_caps_unref(caps);
    if (live)
        g_object_set(src, "min-latency", gint64(0), nullptr);
    gst_bin_add_many(GST_BIN(bin), src, pay, nullptr);
    gst_element_link(src, pay);
    return src;
}

// ---- recorded video --------------------------------------------------------------------

constexpr guint64 kNtpUnixOffset = 2208988800ULL; // seconds from 1900 to 1970
constexpr guint16 kOnvifExtension = 0xABAC;

// The absolute time of a recorded picture as the ONVIF replay RTP header extension
// carries it: the NTP time, and the clean-point flag on key frames.
GstBuffer *withRecordingTime(GstBuffer *rtp, qint64 spanStart)
{
    GstMapInfo in;
    if (!GST_BUFFER_PTS_IS_VALID(rtp) || !gst_buffer_map(rtp, &in, GST_MAP_READ))
        return rtp;
    const size_t headerSize = in.size >= 12 ? 12 + 4 * (in.data[0] & 0x0f) : 0;
    if (headerSize == 0 || headerSize > in.size || (in.data[0] & 0x10)) {
        gst_buffer_unmap(rtp, &in);
        return rtp;
    }
    const guint64 pts = GST_BUFFER_PTS(rtp);
    const guint64 seconds = guint64(spanStart) + kNtpUnixOffset + pts / GST_SECOND;
    const guint64 fraction = ((pts % GST_SECOND) << 32) / GST_SECOND;
    const guint64 ntp = (seconds << 32) | fraction;
    unsigned char ext[16] = {};
    ext[0] = kOnvifExtension >> 8;
    ext[1] = kOnvifExtension & 0xff;
    ext[3] = 3; // length in 32-bit words
    for (int i = 0; i < 8; ++i)
        ext[4 + i] = static_cast<unsigned char>(ntp >> (56 - 8 * i));
    if (!GST_BUFFER_FLAG_IS_SET(rtp, GST_BUFFER_FLAG_DELTA_UNIT))
        ext[12] = 0x80; // C: clean point

    GstBuffer *out = gst_buffer_new_allocate(nullptr, in.size + sizeof ext, nullptr);
    GstMapInfo o;
    gst_buffer_map(out, &o, GST_MAP_WRITE);
    std::memcpy(o.data, in.data, headerSize);
    o.data[0] |= 0x10;
    std::memcpy(o.data + headerSize, ext, sizeof ext);
    std::memcpy(o.data + headerSize + sizeof ext, in.data + headerSize, in.size - headerSize);
    gst_buffer_unmap(out, &o);
    gst_buffer_unmap(rtp, &in);
    gst_buffer_copy_into(out, rtp, GST_BUFFER_COPY_METADATA, 0, -1);
    gst_buffer_unref(rtp);
    return out;
}

GstPadProbeReturn stampRecordingTime(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const qint64 spanStart = *static_cast<qint64 *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        info->data = withRecordingTime(GST_PAD_PROBE_INFO_BUFFER(info), spanStart);
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = gst_buffer_list_length(list);
        GstBufferList *stamped = gst_buffer_list_new_sized(n);
        for (guint i = 0; i < n; ++i)
            gst_buffer_list_add(stamped, withRecordingTime(gst_buffer_ref(gst_buffer_list_get(list, i)), spanStart));
        gst_buffer_list_unref(list);
        info->data = stamped;
    }
    return GST_PAD_PROBE_OK;
}

// Feeds one stream of a recorded span from its looping clip: a position in the span
// (the picture's time from the span's start), moved by seeks.
struct PlaybackFeed
{
    std::shared_ptr<const MediaClip> clip;
    guint64 durationNs = 0;
    std::mutex mutex;
    guint64 position = 0;
    int next = 0;
};

void playbackNeedData(GstAppSrc *src, guint, gpointer data)
{
    auto *feed = static_cast<PlaybackFeed *>(data);
    std::unique_lock<std::mutex> lock(feed->mutex);
    if (feed->position >= feed->durationNs) {
        lock.unlock();
        gst_app_src_end_of_stream(src);
        return;
    }
    GstBuffer *buffer = feed->clip->buffer(feed->next);
    GST_BUFFER_PTS(buffer) = feed->position;
    GST_BUFFER_DURATION(buffer) = MediaClip::kFrameNs;
    if (feed->clip->isVideo() && !feed->clip->unit(feed->next).key)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    feed->position += MediaClip::kFrameNs;
    feed->next = (feed->next + 1) % feed->clip->count();
    lock.unlock();
    gst_app_src_push_buffer(src, buffer);
}

gboolean playbackSeekData(GstAppSrc *, guint64 offset, gpointer data)
{
    auto *feed = static_cast<PlaybackFeed *>(data);
    std::lock_guard<std::mutex> lock(feed->mutex);
    feed->position = std::min(offset, feed->durationNs);
    // The device starts at the key frame before the asked time, stamped with that time.
    const int unit = int((feed->position / MediaClip::kFrameNs) % guint64(feed->clip->count()));
    feed->next = feed->clip->isVideo() ? feed->clip->keyAtOrBefore(unit) : unit;
    return TRUE;
}

void releasePlaybackFeed(gpointer data)
{
    delete static_cast<PlaybackFeed *>(data);
}

void releaseSpanStart(gpointer data)
{
    delete static_cast<qint64 *>(data);
}

bool addPlaybackStream(GstElement *bin, std::shared_ptr<const MediaClip> clip, const char *payName, qint64 start,
                       qint64 stop)
{
    GstElement *src = addStream(bin, clip->codec(), payName, false);
    if (!src)
        return false;
    auto *feed = new PlaybackFeed;
    feed->clip = std::move(clip);
    feed->durationNs = guint64(stop - start) * GST_SECOND;
    g_object_set(src, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "duration", feed->durationNs, nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = playbackNeedData;
    callbacks.seek_data = playbackSeekData;
    gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, feed, releasePlaybackFeed);

    GstElement *pay = gst_bin_get_by_name(GST_BIN(bin), payName);
    GstPad *pad = gst_element_get_static_pad(pay, "src");
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      stampRecordingTime, new qint64(start), releaseSpanStart);
    gst_object_unref(pad);
    gst_object_unref(pay);
    return true;
}

GstElement *createElement(GstRTSPMediaFactory *base, const GstRTSPUrl *url)
{
    auto *factory = reinterpret_cast<SimMediaFactory *>(base);
    const MediaSourceProvider *provider = factory->provider;
    if (!provider->hasChannel(factory->channel))
        return nullptr;
    GstElement *bin = gst_bin_new(nullptr);
    if (factory->kind == MediaKind::Live) {
        const std::shared_ptr<const MediaClip> video = provider->videoClip(factory->channel, factory->stream);
        GstElement *vsrc = video ? addStream(bin, video->codec(), "pay0", true) : nullptr;
        GstElement *asrc = addStream(bin, MediaClip::Codec::G711U, "pay1", true);
        if (!vsrc || !asrc) {
            gst_object_unref(bin);
            return nullptr;
        }
        provider->pacer().add(vsrc, video);
        provider->pacer().add(asrc, provider->audioClip());
        return bin;
    }

    qint64 start = 0;
    qint64 stop = 0;
    const std::shared_ptr<const MediaClip> video = provider->videoClip(factory->channel, 0);
    if (!url || !parsePlaybackSpan(QString::fromUtf8(url->query), &start, &stop)
        || !provider->hasRecording(factory->channel, start, stop) || !video
        || !addPlaybackStream(bin, video, "pay0", start, stop)
        || !addPlaybackStream(bin, provider->audioClip(), "pay1", start, stop)) {
        gst_object_unref(bin);
        return nullptr;
    }
    return bin;
}

} // namespace

bool parsePlaybackSpan(const QString &query, qint64 *start, qint64 *stop)
{
    const QUrlQuery q(query);
    auto parse = [&q](const char *key, qint64 *out) {
        QDateTime t = QDateTime::fromString(q.queryItemValue(QLatin1String(key)), QStringLiteral("yyyyMMddHHmmss"));
        if (!t.isValid())
            return false;
        t.setTimeSpec(Qt::UTC);
        *out = t.toSecsSinceEpoch();
        return true;
    };
    return parse("start", start) && parse("stop", stop) && *start < *stop;
}

// A camera sends a picture the moment it has it. The pipeline's sinks would otherwise
// hold every picture back by their processing deadline (20 ms) on top of the latency
// the live sources report.
void sendLiveMediaAtOnce(GstRTSPMedia *media)
{
    GstElement *element = gst_rtsp_media_get_element(media);
    if (GstObject *pipeline = gst_object_get_parent(GST_OBJECT(element))) {
        if (GST_IS_PIPELINE(pipeline))
            gst_pipeline_set_latency(GST_PIPELINE(pipeline), 0);
        gst_object_unref(pipeline);
    }
    gst_object_unref(element);
}

GstRTSPMediaFactory *createLiveMediaFactory(const MediaSourceProvider *provider, int channel, int stream)
{
    // Every client gets a pipeline of its own (they cost no encoder): a shared one that
    // is being torn down after its last client left would refuse the next for a moment.
    GstRTSPMediaFactory *factory = newFactory(provider, MediaKind::Live, channel, stream);
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    g_signal_connect(factory, "media-configure",
                     G_CALLBACK(+[](GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer) { sendLiveMediaAtOnce(media); }),
                     nullptr);
    return factory;
}

GstRTSPMediaFactory *createPlaybackMediaFactory(const MediaSourceProvider *provider, int channel)
{
    GstRTSPMediaFactory *factory = newFactory(provider, MediaKind::Playback, channel, 0);
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    return factory;
}
