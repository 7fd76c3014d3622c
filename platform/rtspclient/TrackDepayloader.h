#pragma once

#include "RtpLossCounter.h"

#include <NalUnits.h>

#include <QtGlobal>

#include <gst/gst.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <functional>
#include <memory>
#include <vector>

// Turns the RTP packets of one track into whole frames, synchronously on the caller's
// thread: our pad -> depayloader [-> byte-stream access units -> parser] -> our pad.
// Video comes out as one access unit per frame in byte-stream form, with the parameter
// sets in front of every key frame; audio as the blocks the packets carried. Nothing is
// queued in between, so a consumer that takes its time holds the reader back.
//
// What the elements may gather towards one frame is bounded: a frame that grows past the
// bound (its bytes, or its NAL units, which the depayloader keeps one buffer each), or
// whose fragmented unit is cut short (another unit, the next picture or the sender's
// marker comes before its end; its rest comes without its start), is dropped with
// whatever the elements held of it, and frames go on at the next key frame. Where a
// picture ends is what the marker bit and the codec's own units say: the time stamps of
// its packets may differ (a sender that stamps each packet as it leaves). So is a picture larger than
// a device sends, by the size its parameter sets code (not the smaller part they may show),
// or whose sets make a decoder hold more picture bytes than it may: the gate before every
// decoder (calvane::judgeSpsUnits), whose work is bounded whatever a picture carries.
//
// Video packets lost on the way (a gap in the sequence numbers, RtpLossCounter) are
// treated as a broken frame is: the pictures they broke are dropped, and frames go on at
// the next key frame, since those between refer to what was lost; a packet sent twice, or
// one that came after its successor, is passed over. Every frame says how
// many pictures of the stream before it did not come out, so that a consumer knows what
// it lacks without guessing from the pictures' times; pictures lost whole may be told a
// few frames late, once the pictures the stream reorders (as its SPS declares) have come.
// What no frame has told yet when the stream ends, untold() says.
//
// The elements are handed the video's packets numbered one after the other, whatever the
// sender's numbers: they would drop a picture whose fragments are not (a sender stepping
// by two, sound on the video's counter sent among a key frame's fragments, numbers spent
// between the pictures on a track not set up). How the sender numbers, and which gaps are
// losses, the loss counter judges; what it judges a loss reaches the elements as a
// discontinuity. Where packets were lost between pictures, or a step was taken for the
// sender's numbering, the pictures themselves say whether one they refer to is missing
// (H.264 frame numbers, the order counts of an H.265 stream that does not reorder, read by
// the counter from each picture's first slice): a picture that lacks none goes on, whole
// as it is, whatever the numbers before it; one that lacks one is held back until a key
// frame, and so is one after lost packets where the pictures cannot say. A picture whose
// numbering inside it is in doubt (a sender that began numbering by two within it) is held
// back, a copy, until the next picture says it is whole, and then handed on before that
// one; so a sender that changes how it numbers loses no picture. Where pictures are held
// back until a key frame for longer than the stream's key frames lie apart, the consumer
// is told (heldBackNotice()): key frames alone coming out is no pace of the camera's.
// A camera's marker bit on its parameter sets or SEI, once seen in front of
// its slices, does not end the access unit for them (it would make a frame of no picture,
// and one without a time of the picture after it); a frame they put out without a time
// takes the RTP time of the packets it came with.
//
// A camera may send its PPS, many of them, in front of every picture: a decoder reads each
// one it is handed anew and keeps it (hundreds of them in front of every picture cost it
// more than the pictures). A PPS is handed on in front of the first slice that names it
// after a key frame, or after it changed, and nowhere else: a decoder or file that begins
// at a key frame has every set the pictures after it name.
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
        // Pictures of the stream since the frame before this one that did not come out:
        // lost on the way (whole, or broken by the loss), dropped or refused here, or held
        // back until a key frame after one of those. Video only.
        uint32_t skipped = 0;
    };
    using Sink = std::function<void(const Frame &)>;

    // rtpCaps: the track's application/x-rtp caps from the session description.
    // maxFrameBytes: the most the packets of one frame may come to, each counted with a
    // share for what keeping it costs. Null for an encoding that has no depayloader here.
    static std::unique_ptr<TrackDepayloader> create(const GstCaps *rtpCaps, size_t maxFrameBytes, Sink sink);
    ~TrackDepayloader();

    Codec codec() const { return m_codec; }
    // One RTP packet; pts in nanoseconds on the track's own time line.
    void push(const uint8_t *packet, size_t size, GstClockTime pts, bool discont);
    // A packet of the track's sender that is not its media (another payload type), or one
    // of another track of the session (which a sender may number on the same counter): it
    // may spend a sequence number of this track, which is no loss.
    void passOver(const uint8_t *packet, size_t size);
    // The sender's time line begins again (recorded video moved, or resumed where it
    // stopped): what the elements hold of the old position is dropped, and the times that
    // follow start a new stream for them, earlier or even equal to the last ones. So do
    // the sequence numbers; what the old position lacked is not the new one's loss.
    void restart();
    // Frames the elements have put out so far, also those held back until a key frame;
    // not those refused for their size, which framesRefused() counts.
    quint64 framesOut() const { return m_framesOut; }
    // Pictures of the stream since the last frame out that will not come out, were it to
    // end here: lost on the way (also those no packet has told yet), broken, held back
    // until a key frame, and the picture being put together. What a consumer of a stream
    // that ended lacks after its last frame, which no later frame can tell. Video only.
    uint32_t untold() const;
    quint64 framesRefused() const { return m_framesRefused; }
    // Whether the consumer is to be told now that pictures are held back (until a key frame,
    // a loss before them) for longer than the stream's key frames lie apart: once, and again
    // after each frame handed on while they still are (the consumer takes any frame for the
    // pictures going on). Key frames that come out meanwhile do not end it.
    bool heldBackNotice();

    // What the parser found in the parameter sets (0 while unknown).
    int width() const { return m_width; }
    int height() const { return m_height; }
    int chromaFormat() const { return m_chroma; } // 0 4:2:0, 1 4:2:2, 2 4:4:4

private:
    TrackDepayloader() = default;
    bool build(const GstCaps *rtpCaps);
    bool fragmentOf(const uint8_t *payload, size_t size, bool *start, bool *end) const;
    void handOnNamedSets(Frame *frame, bool out);
    void handOut(Frame frame);
    void holdFrame(const Frame &frame);
    void releaseHeld();
    void dropHeld();
    void noteKeyFrame(const Frame &frame);
    void noteHeldBack(GstClockTime pts);
    bool repeatsPps(const uint8_t *payload, size_t size);
    size_t unitsIn(const uint8_t *payload, size_t size) const;
    bool judgePicture(bool parserKey);
    bool beginsPicture(const uint8_t *payload, size_t size) const;
    bool leadsPicture(const uint8_t *payload, size_t size) const;
    void declareReorder(const uint8_t *unit, size_t size);
    void dropFrame();
    void takeLoss(const RtpLossCounter::Loss &loss);
    void countSkipped(uint64_t pictures);
    void flushElements();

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
    // Whether the last parameter sets passed the gate (true while there were none).
    bool m_setsWithinBound = true;

    // The frame being assembled.
    size_t m_maxFrameBytes = 0;
    size_t m_frameBytes = 0;      // charged since the last frame came out
    size_t m_frameUnits = 0;      // NAL units begun since then
    bool m_fragmentOpen = false;  // a fragmented unit began and has not ended
    bool m_skipping = false;      // the rest of a dropped frame is passed over
    bool m_awaitKey = false;      // after a drop, frames go on at a key frame
    uint32_t m_skipped = 0;       // pictures not put out since the last frame that was
    std::unique_ptr<RtpLossCounter> m_losses; // video: the packets' sequence numbers
    uint16_t m_outSeq = 0;        // video: the number the elements see on the next packet
    // The time of a frame the elements put out without one, while a packet goes in.
    GstClockTime m_auPts = GST_CLOCK_TIME_NONE;
    GstClockTime m_lastPts = GST_CLOCK_TIME_NONE; // of the last packet handed to them
    GstClockTime m_packetPts = GST_CLOCK_TIME_NONE; // of the packet being pushed
    // The sender marks units that go before its slices (seen once): the elements are not
    // told of those marks. Whether the last packet was such a unit, marked, and its time.
    bool m_marksLeading = false;
    bool m_leadMarked = false;
    uint32_t m_leadMarkedTime = 0;
    quint64 m_framesOut = 0;
    quint64 m_framesRefused = 0;

    // Packets were lost between pictures: the next picture's first slice says whether it
    // lacks one it refers to.
    bool m_gapBefore = false;
    // The frame being put together is held back until the next picture says it is whole
    // (a numbering in doubt); the one held so far, a copy, and whether there is one.
    bool m_frameHeld = false;
    bool m_haveHeld = false;
    Frame m_heldFrame;
    std::vector<uint8_t> m_held;
    // Pictures held back until a key frame: since when, and whether the consumer was told
    // (and is to be told now); the time between the stream's key frames.
    struct Holding
    {
        bool active = false;
        GstClockTime since = GST_CLOCK_TIME_NONE;
        bool told = false;
        bool due = false;
    };
    Holding m_holding;
    GstClockTime m_lastKeyPts = GST_CLOCK_TIME_NONE;
    GstClockTime m_keyInterval = 0;
    // The units of the frame being judged (one walk over it), and the frame as it is to be
    // handed on.
    std::vector<calvane::NalUnit> m_units;
    std::vector<calvane::NalUnit> m_layout;

    // Of each PPS id, the last one received and the one handed on since the last key frame
    // (empty while none); the frame being handed on, its PPS in front of the slices that
    // name them.
    std::vector<std::vector<uint8_t>> m_ppsLatest;
    std::vector<std::vector<uint8_t>> m_ppsHanded;
    std::vector<uint8_t> m_withSets;
    // Of each PPS id, the one the elements were last handed (since their last flush); and
    // whether a PPS went on with the access unit of this RTP time.
    std::vector<std::vector<uint8_t>> m_ppsPushed;
    bool m_ppsInUnit = false;
    uint32_t m_ppsUnitTime = 0;
};
