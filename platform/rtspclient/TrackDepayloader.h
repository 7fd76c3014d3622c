#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Turns the RTP packets of one track into whole frames, synchronously on the caller's
// thread: our pad -> depayloader [-> byte-stream access units -> parser] -> our pad.
// Video comes out as one access unit per frame in byte-stream form, with the parameter
// sets in front of every key frame; audio as the blocks the packets carried. Nothing is
// queued in between, so a consumer that takes its time holds the reader back.
class TrackDepayloader
{
public:
    enum class Codec { H264, H265, G711U };

    struct Frame
    {
        const uint8_t *data = nullptr;
        size_t size = 0;
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        bool key = false;
    };
    using Sink = std::function<void(const Frame &)>;

    // rtpCaps: the track's application/x-rtp caps from the session description.
    // Null for an encoding that has no depayloader here.
    static std::unique_ptr<TrackDepayloader> create(const GstCaps *rtpCaps, Sink sink);
    ~TrackDepayloader();

    Codec codec() const { return m_codec; }
    // One RTP packet; pts in nanoseconds on the track's own time line.
    void push(const uint8_t *packet, size_t size, GstClockTime pts, bool discont);

    // What the parser found in the parameter sets (0 while unknown).
    int width() const { return m_width; }
    int height() const { return m_height; }
    int chromaFormat() const { return m_chroma; } // 0 4:2:0, 1 4:2:2, 2 4:4:4

private:
    TrackDepayloader() = default;
    bool build(const GstCaps *rtpCaps);

    static GstFlowReturn onChain(GstPad *pad, GstObject *parent, GstBuffer *buffer);
    static gboolean onEvent(GstPad *pad, GstObject *parent, GstEvent *event);
    static gboolean onQuery(GstPad *pad, GstObject *parent, GstQuery *query);

    Codec m_codec = Codec::H264;
    Sink m_sink;
    GstPad *m_src = nullptr;
    GstPad *m_sinkPad = nullptr;
    GstCaps *m_outCaps = nullptr;
    GstElement *m_elements[4] = {};
    int m_elementCount = 0;
    int m_width = 0;
    int m_height = 0;
    int m_chroma = 0;
};
