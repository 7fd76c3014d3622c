// GStreamer before Qt: Qt's "signals" keyword would break GLib's headers.
#include <gst/app/gstappsrc.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "RtspMediaFactory.h"

#include "LiveClockFaults.h"
#include "LivePacer.h"

#include <QDateTime>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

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
    // Every buffer comes stamped: live ones by the pacer's frame clock, recorded ones on
    // their stream's time line.
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", live, "do-timestamp", FALSE, nullptr);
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
// carries it (the NTP time, and the clean-point flag on key frames), and the packet's
// sequence number in the device's own count.
GstBuffer *stamped(GstBuffer *rtp, guint64 recordedNs, guint16 seq)
{
    GstMapInfo in;
    if (!gst_buffer_map(rtp, &in, GST_MAP_READ))
        return rtp;
    const size_t headerSize = in.size >= 12 ? 12 + 4 * (in.data[0] & 0x0f) : 0;
    if (headerSize == 0 || headerSize > in.size || (in.data[0] & 0x10)) {
        gst_buffer_unmap(rtp, &in);
        return rtp;
    }
    const guint64 seconds = recordedNs / GST_SECOND + kNtpUnixOffset;
    const guint64 fraction = ((recordedNs % GST_SECOND) << 32) / GST_SECOND;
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
    o.data[2] = static_cast<unsigned char>(seq >> 8);
    o.data[3] = static_cast<unsigned char>(seq);
    std::memcpy(o.data + headerSize, ext, sizeof ext);
    std::memcpy(o.data + headerSize + sizeof ext, in.data + headerSize, in.size - headerSize);
    gst_buffer_unmap(out, &o);
    gst_buffer_unmap(rtp, &in);
    gst_buffer_copy_into(out, rtp, GST_BUFFER_COPY_METADATA, 0, -1);
    gst_buffer_unref(rtp);
    return out;
}

// Video streams of recorded spans that are played out and wait for a move.
std::atomic<int> g_videoPlayedOut{0};

// One stream of a recorded span, fed from its looping clip. The device moves it (Range)
// and sets its pace (Scale) itself, without a seek of the pipeline: GStreamer's server
// carries those out by a flushing seek, which can hang the connection for good when its
// client reads more slowly than the stream is sent (the stream's sender waits, holding
// its lock, for a packet the flush has thrown away, and the seek waits for that lock).
//
// The stream's own time line (the buffers' times, which the pipeline paces) runs on
// without a break; it is made of stretches, each from a recording position at a pace.
struct PlaybackFeed
{
    struct Stretch
    {
        guint64 streamNs;   // where the stretch begins on the stream's time line
        guint64 recordedNs; // the recording's position there, from the span's start
        double scale;
    };

    std::shared_ptr<const MediaClip> clip;
    guint64 durationNs = 0;
    guint64 spanStartNs = 0;
    // The recorded parts of the span (from its start, in order); empty: all of it.
    std::vector<std::pair<guint64, guint64>> recorded;
    guint64 stopAtNs = ~guint64(0);
    guint64 jumpAtNs = ~guint64(0); // passes to the span's end from there, once
    guint64 dropFromNs = 0;
    guint64 dropToNs = 0;
    // A stray recording time (strayAt, straySeconds): from where, by how much, and the
    // picture (by its time on the stream) that carries it once chosen.
    guint64 strayFromNs = ~guint64(0);
    guint64 strayNs = 0;
    bool strayChosen = false;
    guint64 strayStreamNs = 0;
    GstAppSrc *src = nullptr; // not owned: the feed lives no longer than its source

    std::mutex mutex;
    std::vector<Stretch> stretches{{0, 0, 1.0}};
    guint64 position = 0; // the recording's position of the next unit
    int next = 0;         // the clip's next unit
    bool ended = false;   // the span is played out and nothing was pushed for the last ask
    // Packets of an earlier time than this belong to a place the client has left.
    guint64 dropBeforeNs = 0;
    guint16 nextSeq = guint16(g_random_int());

    ~PlaybackFeed() { setEndedLocked(false); }

    void setEndedLocked(bool on)
    {
        if (on != ended && clip && clip->isVideo())
            g_videoPlayedOut += on ? 1 : -1;
        ended = on;
    }

    guint64 nextStreamNsLocked() const
    {
        const Stretch &s = stretches.back();
        return s.streamNs + guint64(double(position - s.recordedNs) / s.scale);
    }

    // The device starts at the key frame before the asked time, stamped with that time.
    void startAtLocked(guint64 recordedNs)
    {
        position = std::min(recordedNs, durationNs);
        const int unit = int((position / MediaClip::kFrameNs) % guint64(clip->count()));
        next = clip->isVideo() ? clip->keyAtOrBefore(unit) : unit;
    }

    // The next unit, stamped on the stream's time line; null when the span is played out.
    GstBuffer *takeLocked()
    {
        // The unit at the span's end itself, after the jump, is the stream's last.
        bool atEnd = false;
        if (position >= jumpAtNs) {
            jumpAtNs = ~guint64(0);
            const guint64 at = nextStreamNsLocked();
            startAtLocked(durationNs);
            stretches.push_back({at, position, stretches.back().scale});
            if (stretches.size() > 16)
                stretches.erase(stretches.begin());
            atEnd = true;
        }
        if (!atEnd && (!skipGapLocked() || position >= std::min(durationNs, stopAtNs))) {
            setEndedLocked(true);
            return nullptr;
        }
        setEndedLocked(false);
        const double scale = stretches.back().scale;
        GstBuffer *buffer = clip->buffer(next);
        // Paced in decode order; the picture's own time (its recording time, once
        // stamped) is when it is shown, earlier than its slot for a B-frame. A stretch
        // begins at a key frame of a closed group, shown first of it: no picture of the
        // stretch is stamped before the stretch's start.
        const guint64 decodeNs = nextStreamNsLocked();
        const qint64 shift = MediaClip::presentationOffsetNs(clip->unit(next), qint64(double(MediaClip::kFrameNs) / scale));
        GST_BUFFER_DTS(buffer) = decodeNs;
        GST_BUFFER_PTS(buffer) = shift >= 0 || guint64(-shift) <= decodeNs ? guint64(qint64(decodeNs) + shift) : 0;
        GST_BUFFER_DURATION(buffer) = GstClockTime(double(MediaClip::kFrameNs) / scale);
        if (clip->isVideo() && !clip->unit(next).key)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        position += MediaClip::kFrameNs;
        next = (next + 1) % clip->count();
        return buffer;
    }

    // Where the recording has nothing, the next recorded part follows at once (from its
    // key frame); false when none does.
    bool skipGapLocked()
    {
        if (recorded.empty())
            return true;
        for (const auto &part : recorded) {
            if (position < part.first) {
                const guint64 at = nextStreamNsLocked();
                startAtLocked(part.first);
                stretches.push_back({at, position, stretches.back().scale});
                if (stretches.size() > 16)
                    stretches.erase(stretches.begin());
                return true;
            }
            if (position < part.second)
                return true;
        }
        return false;
    }

    // Goes on from the recording's position `recordedNs` (none: from where it is) at
    // `scale` (0: the pace it has); returns the sequence number of the first packet from there.
    guint16 move(bool toPosition, guint64 recordedNs, double scale)
    {
        GstBuffer *resumed = nullptr;
        guint16 firstSeq = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const guint64 at = nextStreamNsLocked();
            if (toPosition) {
                startAtLocked(recordedNs);
                dropBeforeNs = at;
            }
            stretches.push_back({at, position, scale > 0 ? scale : stretches.back().scale});
            // Older stretches are kept for the packets still on their way.
            if (stretches.size() > 16)
                stretches.erase(stretches.begin());
            firstSeq = nextSeq;
            // A span played out waits for no ask of its source: the move hands it the next unit.
            if (ended)
                resumed = takeLocked();
        }
        if (resumed)
            gst_app_src_push_buffer(src, resumed);
        return firstSeq;
    }

    // Stamps a packet of the stream; false when it belongs to a place the client left.
    bool stampLocked(GstBuffer **rtp)
    {
        const guint64 streamNs = GST_BUFFER_PTS_IS_VALID(*rtp) ? GST_BUFFER_PTS(*rtp) : nextStreamNsLocked();
        if (streamNs < dropBeforeNs)
            return false;
        auto s = stretches.rbegin();
        while (s + 1 != stretches.rend() && s->streamNs > streamNs)
            ++s;
        const guint64 into = streamNs > s->streamNs ? streamNs - s->streamNs : 0;
        const guint64 positionNs = s->recordedNs + guint64(double(into) * s->scale);
        if (positionNs >= dropFromNs && positionNs < dropToNs) {
            ++nextSeq; // lost on the way: the client sees the gap in the numbers
            return false;
        }
        const guint64 recordedNs = spanStartNs + positionNs + strayLocked(*rtp, streamNs, positionNs);
        *rtp = stamped(*rtp, recordedNs, nextSeq++);
        return true;
    }

    // How much later than its own the recording time of a packet is: the stray picture's,
    // the first from strayFromNs on that refers to the one before it.
    guint64 strayLocked(GstBuffer *rtp, guint64 streamNs, guint64 positionNs)
    {
        if (!strayChosen && positionNs >= strayFromNs && GST_BUFFER_FLAG_IS_SET(rtp, GST_BUFFER_FLAG_DELTA_UNIT)) {
            strayChosen = true;
            strayStreamNs = streamNs;
        }
        return strayChosen && streamNs == strayStreamNs ? strayNs : 0;
    }
};

GstPadProbeReturn stampRecordingTime(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *feed = static_cast<std::shared_ptr<PlaybackFeed> *>(data)->get();
    std::lock_guard<std::mutex> lock(feed->mutex);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer *rtp = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!feed->stampLocked(&rtp))
            return GST_PAD_PROBE_DROP;
        info->data = rtp;
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = gst_buffer_list_length(list);
        GstBufferList *kept = gst_buffer_list_new_sized(n);
        for (guint i = 0; i < n; ++i) {
            GstBuffer *rtp = gst_buffer_ref(gst_buffer_list_get(list, i));
            if (feed->stampLocked(&rtp))
                gst_buffer_list_insert(kept, -1, rtp);
            else
                gst_buffer_unref(rtp);
        }
        if (gst_buffer_list_length(kept) == 0) {
            gst_buffer_list_unref(kept);
            return GST_PAD_PROBE_DROP; // the pad lets go of the list
        }
        gst_buffer_list_unref(list);
        info->data = kept;
    }
    return GST_PAD_PROBE_OK;
}

void playbackNeedData(GstAppSrc *src, guint, gpointer data)
{
    PlaybackFeed *feed = static_cast<std::shared_ptr<PlaybackFeed> *>(data)->get();
    GstBuffer *buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(feed->mutex);
        buffer = feed->takeLocked();
    }
    // At the span's end the source is left waiting rather than ended: a move back goes on
    // in the same pipeline.
    if (buffer)
        gst_app_src_push_buffer(src, buffer);
}

// Only a seek of the pipeline itself comes here (the device's own moves do not).
gboolean playbackSeekData(GstAppSrc *, guint64 offset, gpointer data)
{
    PlaybackFeed *feed = static_cast<std::shared_ptr<PlaybackFeed> *>(data)->get();
    std::lock_guard<std::mutex> lock(feed->mutex);
    feed->startAtLocked(offset);
    feed->stretches.assign(1, {offset, feed->position, 1.0});
    feed->dropBeforeNs = 0;
    feed->setEndedLocked(false);
    return TRUE;
}

void releaseFeed(gpointer data)
{
    delete static_cast<std::shared_ptr<PlaybackFeed> *>(data);
}

// The streams of one recorded span, kept on its bin for the PLAYs that move them.
struct PlaybackStreams
{
    std::shared_ptr<PlaybackFeed> feeds[2];
};

const char kPlaybackStreamsKey[] = "orvex-playback-streams";

bool addPlaybackStream(GstElement *bin, int index, std::shared_ptr<const MediaClip> clip, qint64 start, qint64 stop,
                       const MediaSourceProvider *provider, int channel)
{
    const QByteArray payName = "pay" + QByteArray::number(index);
    GstElement *src = addStream(bin, clip->codec(), payName.constData(), false);
    if (!src)
        return false;
    auto feed = std::make_shared<PlaybackFeed>();
    feed->clip = std::move(clip);
    feed->durationNs = guint64(stop - start) * GST_SECOND;
    feed->spanStartNs = guint64(start) * GST_SECOND;
    feed->src = GST_APP_SRC(src);
    const PlaybackFaults faults = provider->playbackFaults();
    if (faults.skipGaps) {
        QList<QPair<qint64, qint64>> parts = provider->recordings(channel);
        std::sort(parts.begin(), parts.end());
        for (const auto &part : parts) {
            const qint64 from = std::max(part.first, start) - start;
            const qint64 to = std::min(part.second, stop) - start;
            if (from < to)
                feed->recorded.emplace_back(guint64(from) * GST_SECOND, guint64(to) * GST_SECOND);
        }
    }
    if (faults.stopAt >= 0)
        feed->stopAtNs = guint64(faults.stopAt) * GST_SECOND;
    if (faults.jumpToEnd >= 0)
        feed->jumpAtNs = guint64(faults.jumpToEnd) * GST_SECOND;
    if (feed->clip->isVideo() && faults.strayAt >= 0) {
        feed->strayFromNs = guint64(std::llround(faults.strayAt * double(GST_SECOND)));
        feed->strayNs = guint64(std::llround(faults.straySeconds * double(GST_SECOND)));
    }
    if (feed->clip->isVideo() && faults.dropFrom >= 0 && faults.dropPictures > 0) {
        feed->dropFromNs = guint64(std::llround(faults.dropFrom * double(GST_SECOND)));
        feed->dropToNs = feed->dropFromNs + guint64(faults.dropPictures) * MediaClip::kFrameNs;
    }
    g_object_set(src, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "duration", feed->durationNs, nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = playbackNeedData;
    callbacks.seek_data = playbackSeekData;
    gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, new std::shared_ptr<PlaybackFeed>(feed), releaseFeed);

    GstElement *pay = gst_bin_get_by_name(GST_BIN(bin), payName.constData());
    GstPad *pad = gst_element_get_static_pad(pay, "src");
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      stampRecordingTime, new std::shared_ptr<PlaybackFeed>(feed), releaseFeed);
    gst_object_unref(pad);
    gst_object_unref(pay);

    auto *streams = static_cast<PlaybackStreams *>(g_object_get_data(G_OBJECT(bin), kPlaybackStreamsKey));
    if (!streams) {
        streams = new PlaybackStreams;
        g_object_set_data_full(G_OBJECT(bin), kPlaybackStreamsKey, streams,
                               [](gpointer p) { delete static_cast<PlaybackStreams *>(p); });
    }
    streams->feeds[index] = std::move(feed);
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
        if (GstElement *pay = gst_bin_get_by_name(GST_BIN(bin), "pay0")) {
            provider->liveClock().attach(pay);
            gst_object_unref(pay);
        }
        provider->pacer().addStream(QStringLiteral("/live/ch%1/%2").arg(factory->channel).arg(factory->stream).toStdString(),
                                    vsrc, video, asrc, provider->audioClip());
        return bin;
    }

    qint64 start = 0;
    qint64 stop = 0;
    const std::shared_ptr<const MediaClip> video = provider->videoClip(factory->channel, 0);
    if (!url || !parsePlaybackSpan(QString::fromUtf8(url->query), &start, &stop)
        || !provider->hasRecording(factory->channel, start, stop) || !video
        || !addPlaybackStream(bin, 0, video, start, stop, provider, factory->channel)
        || !addPlaybackStream(bin, 1, provider->audioClip(), start, stop, provider, factory->channel)) {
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

bool movePlayback(GstRTSPMedia *media, bool toPosition, guint64 positionNs, double scale, PlaybackMove *move)
{
    GstElement *element = gst_rtsp_media_get_element(media);
    const auto *streams = static_cast<PlaybackStreams *>(g_object_get_data(G_OBJECT(element), kPlaybackStreamsKey));
    gst_object_unref(element);
    if (!streams)
        return false;
    *move = PlaybackMove{};
    move->durationNs = streams->feeds[0] ? streams->feeds[0]->durationNs : 0;
    move->positionNs = std::min(positionNs, move->durationNs);
    for (int i = 0; i < 2; ++i) {
        if (streams->feeds[i])
            move->firstSeq[i] = streams->feeds[i]->move(toPosition, positionNs, scale);
    }
    return true;
}

int playedOutPlaybackVideos()
{
    return g_videoPlayedOut;
}

GstRTSPMediaFactory *createPlaybackMediaFactory(const MediaSourceProvider *provider, int channel)
{
    GstRTSPMediaFactory *factory = newFactory(provider, MediaKind::Playback, channel, 0);
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    return factory;
}
