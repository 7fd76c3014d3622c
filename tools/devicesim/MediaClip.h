#pragma once

#include <QByteArray>
#include <QString>

#include <gst/gst.h>

#include <memory>
#include <vector>

// One pre-encoded clip that a simulated device loops: an H.264 or H.265 elementary
// stream (Annex B, an access-unit delimiter in front of every picture, parameter sets in
// front of every key frame) cut into pictures, or G.711 µ-law audio cut into 40 ms
// blocks. Clips are read once and shared by every stream that plays them.
//
// Pictures are kept in decode order. A clip with B-frames has their presentation times
// beside it (<clip>.packets: one line "stream, dts, pts, ..." per picture in decode order,
// lines starting with '#' aside), since the elementary stream itself carries no times.
class MediaClip : public std::enable_shared_from_this<MediaClip>
{
public:
    enum class Codec { H264, H265, G711U };

    static constexpr qint64 kFrameNs = 40 * GST_MSECOND; // 25 pictures and 25 audio blocks a second
    static constexpr int kAudioBlockBytes = 320;

    struct Unit
    {
        int offset = 0;
        int size = 0;
        int vclOffset = 0; // offset of the first slice within the unit (video)
        bool key = false;
        // Where the picture is shown against where it is decoded, in pictures: B-frames
        // come after the picture they are shown before. 0 in a clip without B-frames.
        int reorder = 0;
    };

    static std::shared_ptr<const MediaClip> load(const QString &path, Codec codec, QString *error);

    Codec codec() const { return m_codec; }
    bool isVideo() const { return m_codec != Codec::G711U; }
    int count() const { return int(m_units.size()); }
    const Unit &unit(int index) const { return m_units[size_t(index)]; }
    // The key frame at or before a unit.
    int keyAtOrBefore(int index) const;
    // The picture's presentation time on a stream whose decode slots are slotNs apart,
    // the unit at index being decoded at slotNs * index.
    static qint64 presentationOffsetNs(const Unit &unit, qint64 slotNs) { return unit.reorder * slotNs; }

    // A buffer of one unit that shares the clip's memory. With a send time (µs since the
    // epoch, >= 0), a video picture carries it in an SEI message in front of its first
    // slice, so a receiver can measure the delay from the device's send to its own hands.
    // Without its slices, a picture is what comes before them alone (a frame holding no
    // picture).
    GstBuffer *buffer(int index, qint64 sendTimeUs = -1, bool slices = true) const;

    // The SEI message (start code included) that carries a send time (SendTimeSei.h).
    static QByteArray sendTimeSei(Codec codec, qint64 sendTimeUs);

private:
    explicit MediaClip(Codec codec) : m_codec(codec) {}
    bool readPresentation(const QString &path, QString *error);

    Codec m_codec;
    QByteArray m_data;
    std::vector<Unit> m_units;
};
