#include "LiveClockFaults.h"

#include <QJsonArray>

#include <cstring>
#include <random>

namespace {

constexpr int kVideoTicksPerMs = 90;

uint32_t readStamp(const guint8 *rtp)
{
    return uint32_t(rtp[4]) << 24 | uint32_t(rtp[5]) << 16 | uint32_t(rtp[6]) << 8 | rtp[7];
}

// A copy of an RTP packet with another stamp (the payloader's memory may be shared with
// the clip and is not written).
GstBuffer *restamped(GstBuffer *rtp, uint32_t stamp)
{
    GstMapInfo in;
    if (!gst_buffer_map(rtp, &in, GST_MAP_READ))
        return rtp;
    if (in.size < 12) {
        gst_buffer_unmap(rtp, &in);
        return rtp;
    }
    GstBuffer *out = gst_buffer_new_allocate(nullptr, in.size, nullptr);
    GstMapInfo o;
    gst_buffer_map(out, &o, GST_MAP_WRITE);
    std::memcpy(o.data, in.data, in.size);
    for (int i = 0; i < 4; ++i)
        o.data[4 + i] = guint8(stamp >> (24 - 8 * i));
    gst_buffer_unmap(out, &o);
    gst_buffer_unmap(rtp, &in);
    gst_buffer_copy_into(out, rtp, GST_BUFFER_COPY_METADATA, 0, -1);
    gst_buffer_unref(rtp);
    return out;
}

} // namespace

// What one stream has sent since the settings it follows were made.
struct LiveClockFaults::Stream
{
    std::shared_ptr<Shared> shared;
    quint64 generation = ~quint64(0);
    bool started = false;
    int picture = 0;         // of the packet being sent, counted from the settings
    uint32_t firstStamp = 0; // the first picture's own stamp
    uint32_t lastStamp = 0;  // the own stamp of the picture being sent
    uint32_t latestStamp = 0; // the latest own stamp so far
    uint32_t sentStamp = 0;  // the stamp the picture being sent goes out with
    bool strayDone = false;
    std::mt19937 random;

    // The stamp a packet with its own stamp goes out with under the settings.
    uint32_t stampFor(uint32_t own, const Settings &s, quint64 now)
    {
        if (now != generation) {
            generation = now;
            started = false;
            strayDone = false;
            random.seed(1);
        }
        if (started && own == lastStamp)
            return sentStamp;
        picture = started ? picture + 1 : 0;
        if (!started) {
            firstStamp = own;
            latestStamp = own;
        }
        started = true;
        lastStamp = own;
        // Shown before a picture sent ahead of it: a B-picture.
        const bool early = int32_t(own - latestStamp) < 0;
        if (!early)
            latestStamp = own;
        uint32_t stamp = own;
        if (s.random)
            stamp = uint32_t(random());
        if (!s.cycleMs.empty())
            stamp += uint32_t(s.cycleMs[size_t(picture) % s.cycleMs.size()] * kVideoTicksPerMs);
        if (s.strayAtMs >= 0 && !strayDone && !early
            && qint64(uint32_t(own - firstStamp)) >= s.strayAtMs * kVideoTicksPerMs) {
            strayDone = true;
            stamp += uint32_t(s.strayMs * kVideoTicksPerMs);
        }
        if (early)
            stamp += uint32_t(s.bPicturesMs * kVideoTicksPerMs);
        sentStamp = s.alike ? firstStamp : stamp;
        return sentStamp;
    }
};

LiveClockFaults::LiveClockFaults() : m_shared(std::make_shared<Shared>()) {}

bool LiveClockFaults::parse(const QJsonObject &json, Settings *settings, QString *error)
{
    static const QStringList known{"alike", "random", "cycleMs", "strayAtMs", "strayMs", "bPicturesMs"};
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!known.contains(it.key())) {
            *error = QStringLiteral("\"liveClock\" knows no \"%1\"").arg(it.key());
            return false;
        }
    }
    Settings s;
    s.alike = json.value(QStringLiteral("alike")).toBool();
    s.random = json.value(QStringLiteral("random")).toBool();
    for (const QJsonValue &ms : json.value(QStringLiteral("cycleMs")).toArray())
        s.cycleMs.push_back(qint64(ms.toDouble()));
    s.strayAtMs = qint64(json.value(QStringLiteral("strayAtMs")).toDouble(-1));
    s.strayMs = qint64(json.value(QStringLiteral("strayMs")).toDouble());
    s.bPicturesMs = qint64(json.value(QStringLiteral("bPicturesMs")).toDouble());
    *settings = s;
    return true;
}

void LiveClockFaults::set(const Settings &settings)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->settings = settings;
    ++m_shared->generation;
}

void LiveClockFaults::attach(GstElement *payloader) const
{
    GstPad *pad = gst_element_get_static_pad(payloader, "src");
    if (!pad)
        return;
    auto *stream = new Stream;
    stream->shared = m_shared;
    {
        // The streaming thread takes the stream's state under this mutex: made before.
        std::lock_guard<std::mutex> lock(m_shared->mutex);
    }
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onPackets,
                      stream, [](gpointer data) {
        // After the streaming thread's last use, which it made under the mutex.
        std::unique_ptr<Stream> gone(static_cast<Stream *>(data));
        const std::shared_ptr<Shared> shared = gone->shared;
        std::lock_guard<std::mutex> lock(shared->mutex);
        gone.reset();
    });
    gst_object_unref(pad);
}

// On the payloader's streaming thread (which GStreamer may change): the settings and the
// stream's own state are taken under the settings' mutex.
GstPadProbeReturn LiveClockFaults::onPackets(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *stream = static_cast<Stream *>(data);
    std::lock_guard<std::mutex> lock(stream->shared->mutex);
    const Settings &settings = stream->shared->settings;
    if (!settings.any())
        return GST_PAD_PROBE_OK;
    const quint64 generation = stream->shared->generation;
    const auto restamp = [&](GstBuffer *rtp) {
        GstMapInfo in;
        if (!gst_buffer_map(rtp, &in, GST_MAP_READ))
            return rtp;
        const bool valid = in.size >= 12;
        const uint32_t own = valid ? readStamp(in.data) : 0;
        gst_buffer_unmap(rtp, &in);
        return valid ? restamped(rtp, stream->stampFor(own, settings, generation)) : rtp;
    };
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        info->data = restamp(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = gst_buffer_list_length(list);
        GstBufferList *out = gst_buffer_list_new_sized(n);
        for (guint i = 0; i < n; ++i)
            gst_buffer_list_insert(out, -1, restamp(gst_buffer_ref(gst_buffer_list_get(list, i))));
        gst_buffer_list_unref(list);
        info->data = out;
    }
    return GST_PAD_PROBE_OK;
}
