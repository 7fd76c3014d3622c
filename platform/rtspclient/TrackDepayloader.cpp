#include "TrackDepayloader.h"

#include <NalUnits.h>
#include <ParameterSets.h>
#include <SpsFields.h>

#include <algorithm>
#include <cstring>

namespace {

const char kOwnerKey[] = "orvex-track";
// What keeping one packet costs besides its bytes (the buffer, its memory, the list
// entry), so that a frame of many tiny packets is bounded as well as one of large ones.
constexpr size_t kPacketShare = 512;
// The same for one NAL unit inside the depayloader: its buffer, its memory, its start code.
// An aggregation packet of one-byte units becomes tens of thousands of them.
constexpr size_t kUnitShare = 512;
// Far more than the slices, parameter sets and SEI of any real picture (an H.265 picture
// has at most 600 slice segments at the highest level), far fewer than a flood of tiny
// units would make the elements and GLib's slice allocator keep.
constexpr size_t kMaxUnitsPerFrame = 4096;
// H.264's Baseline profile (constrained or not), which has no B-slices.
constexpr uint32_t kBaselineProfile = 66;

// The elements have no bin around them, so they are joined pad to pad.
bool linkPads(GstElement *from, GstElement *to)
{
    GstPad *src = gst_element_get_static_pad(from, "src");
    GstPad *sink = gst_element_get_static_pad(to, "sink");
    const bool ok = src && sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    if (src)
        gst_object_unref(src);
    if (sink)
        gst_object_unref(sink);
    return ok;
}

TrackDepayloader *ownerOf(GstPad *pad)
{
    return static_cast<TrackDepayloader *>(g_object_get_data(G_OBJECT(pad), kOwnerKey));
}

// An unsigned Exp-Golomb number from the bits of a slice header's first bytes; false when
// they end first.
bool readUe(const uint8_t *data, size_t size, size_t *bit, uint32_t *value)
{
    auto next = [&](uint32_t *b) {
        if (*bit >= size * 8)
            return false;
        *b = (data[*bit / 8] >> (7 - *bit % 8)) & 1;
        ++*bit;
        return true;
    };
    int zeros = 0;
    uint32_t b = 0;
    while (next(&b) && b == 0) {
        if (++zeros > 31)
            return false;
    }
    if (b == 0)
        return false;
    uint64_t v = 1;
    for (int i = 0; i < zeros; ++i) {
        if (!next(&b))
            return false;
        v = v << 1 | b;
    }
    *value = uint32_t(v - 1);
    return true;
}

} // namespace

std::unique_ptr<TrackDepayloader> TrackDepayloader::create(const GstCaps *rtpCaps, size_t maxFrameBytes, Sink sink)
{
    std::unique_ptr<TrackDepayloader> track(new TrackDepayloader);
    track->m_sink = std::move(sink);
    track->m_maxFrameBytes = maxFrameBytes;
    if (!track->build(rtpCaps))
        return nullptr;
    return track;
}

bool TrackDepayloader::build(const GstCaps *rtpCaps)
{
    const GstStructure *s = gst_caps_get_structure(rtpCaps, 0);
    const gchar *encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    if (!encoding)
        return false;
    const char *depay = nullptr;
    const char *parse = nullptr;
    const char *aligned = nullptr;
    if (g_ascii_strcasecmp(encoding, "H264") == 0) {
        m_codec = Codec::H264;
        m_losses = std::make_unique<RtpLossCounter>(RtpLossCounter::Codec::H264);
        depay = "rtph264depay";
        parse = "h264parse";
        aligned = "video/x-h264,stream-format=byte-stream,alignment=au";
    } else if (g_ascii_strcasecmp(encoding, "H265") == 0) {
        m_codec = Codec::H265;
        m_losses = std::make_unique<RtpLossCounter>(RtpLossCounter::Codec::H265);
        depay = "rtph265depay";
        parse = "h265parse";
        aligned = "video/x-h265,stream-format=byte-stream,alignment=au";
    } else if (g_ascii_strcasecmp(encoding, "PCMU") == 0) {
        m_codec = Codec::G711U;
        depay = "rtppcmudepay";
        aligned = "audio/x-mulaw";
    } else {
        return false;
    }

    auto make = [this](const char *factory) {
        GstElement *e = gst_element_factory_make(factory, nullptr);
        if (e)
            m_elements[m_elementCount++] = GST_ELEMENT(gst_object_ref_sink(e));
        return e;
    };
    GstElement *first = make(depay);
    GstElement *last = first;
    m_outCaps = gst_caps_from_string(aligned);
    if (first && parse) {
        // Access units straight from the depayloader: the parser then passes each frame
        // on at once instead of waiting for the next one to see where it ends.
        GstElement *filter = make("capsfilter");
        GstElement *parser = make(parse);
        if (!filter || !parser)
            return false;
        g_object_set(filter, "caps", m_outCaps, nullptr);
        // Parameter sets in front of every key frame, whatever the camera sends.
        g_object_set(parser, "config-interval", -1, nullptr);
        if (!linkPads(first, filter) || !linkPads(filter, parser))
            return false;
        last = parser;
    }
    if (!first)
        return false;

    m_src = GST_PAD(gst_object_ref_sink(gst_pad_new("src", GST_PAD_SRC)));
    m_sinkPad = GST_PAD(gst_object_ref_sink(gst_pad_new("sink", GST_PAD_SINK)));
    g_object_set_data(G_OBJECT(m_sinkPad), kOwnerKey, this);
    gst_pad_set_chain_function(m_sinkPad, onChain);
    gst_pad_set_event_function(m_sinkPad, onEvent);
    gst_pad_set_query_function(m_sinkPad, onQuery);

    GstPad *firstSink = gst_element_get_static_pad(first, "sink");
    GstPad *lastSrc = gst_element_get_static_pad(last, "src");
    const bool linked = gst_pad_link(m_src, firstSink) == GST_PAD_LINK_OK
                        && gst_pad_link(lastSrc, m_sinkPad) == GST_PAD_LINK_OK;
    gst_object_unref(firstSink);
    gst_object_unref(lastSrc);
    if (!linked)
        return false;
    gst_pad_set_active(m_sinkPad, TRUE);
    gst_pad_set_active(m_src, TRUE);
    for (int i = 0; i < m_elementCount; ++i) {
        if (gst_element_set_state(m_elements[i], GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return false;
    }
    gchar *streamId = g_strdup_printf("orvex-%p", static_cast<void *>(this));
    gst_pad_push_event(m_src, gst_event_new_stream_start(streamId));
    g_free(streamId);
    // The event takes a reference of its own.
    gst_pad_push_event(m_src, gst_event_new_caps(const_cast<GstCaps *>(rtpCaps)));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(m_src, gst_event_new_segment(&segment));
    return true;
}

TrackDepayloader::~TrackDepayloader()
{
    for (int i = 0; i < m_elementCount; ++i)
        gst_element_set_state(m_elements[i], GST_STATE_NULL);
    if (m_src) {
        gst_pad_set_active(m_src, FALSE);
        gst_object_unref(m_src);
    }
    if (m_sinkPad) {
        gst_pad_set_active(m_sinkPad, FALSE);
        g_object_set_data(G_OBJECT(m_sinkPad), kOwnerKey, nullptr);
        gst_object_unref(m_sinkPad);
    }
    for (int i = 0; i < m_elementCount; ++i)
        gst_object_unref(m_elements[i]);
    if (m_outCaps)
        gst_caps_unref(m_outCaps);
}

void TrackDepayloader::push(const uint8_t *packet, size_t size, GstClockTime pts, bool discont)
{
    // The caller has checked the fixed header and the CSRCs; the payload follows them and
    // the header extension, and ends before the padding.
    const uint32_t rtpTime =
        uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 | packet[7];
    m_packetPts = pts;
    size_t begin = 12 + 4 * size_t(packet[0] & 0x0f);
    if ((packet[0] & 0x10) && size >= begin + 4)
        begin += 4 + 4 * size_t(packet[begin + 2] << 8 | packet[begin + 3]);
    size_t end = size;
    if ((packet[0] & 0x20) && size > 0)
        end = packet[size - 1] <= size ? size - packet[size - 1] : 0;

    // Where a picture ends is what the sender marks and what the codec's own units say,
    // never the time stamps: a sender may stamp each packet as it leaves.
    const bool marker = (packet[1] & 0x80) != 0;
    const bool picture = begin < end && beginsPicture(packet + begin, end - begin);
    if (m_losses) {
        const uint16_t seq = uint16_t(packet[2] << 8 | packet[3]);
        const RtpLossCounter::Loss loss =
            m_losses->take(seq, rtpTime, marker, packet + std::min(begin, size), begin < end ? end - begin : 0, pts);
        if (loss.late)
            return;
        countSkipped(loss.whole);
        // The picture held back for its numbering goes out before the one that proved it.
        if (loss.heldWhole)
            releaseHeld();
        if (loss.heldBroken)
            dropHeld();
        if (loss.any() || loss.renumbered) {
            if (loss.breaksOpen || loss.breaksNext || loss.renumbered)
                takeLoss(loss);
            else
                m_gapBefore = true; // between pictures: the next one says what it lacks
            // The elements learn of it as the loss counter judged it, not from the numbers.
            discont = true;
        }
        if (loss.held)
            m_frameHeld = true;
        // A picture after packets lost between pictures goes on when it lacks nothing it
        // refers to; one that lacks a picture waits for a key frame, as do those after it.
        if (loss.referencesRead) {
            if (loss.referencesLost || (m_gapBefore && !loss.referencesKept))
                m_awaitKey = true;
            m_gapBefore = false;
        }
    }
    if (m_skipping) {
        // The rest of a dropped frame: up to its last packet, or to the next picture.
        if (!picture) {
            m_skipping = !marker;
            return;
        }
        m_skipping = false;
    }
    bool start = false;
    bool last = false;
    const bool fragment = begin < end && fragmentOf(packet + begin, end - begin, &start, &last);
    if (m_fragmentOpen ? !fragment || start : fragment && !start) {
        // Another unit while one is unfinished, or the rest of a unit whose start never
        // came: the frame is broken. A packet that begins the next picture goes on.
        dropFrame();
        if (!picture) {
            m_skipping = !marker;
            return;
        }
    }
    // The first PPS of an access unit always goes on: the parser puts every set it keeps
    // in front of a key frame that has none of its own.
    if (rtpTime != m_ppsUnitTime)
        m_ppsInUnit = false;
    m_ppsUnitTime = rtpTime;
    if (!marker && begin < end && repeatsPps(packet + begin, end - begin))
        return;
    const size_t units = begin < end ? unitsIn(packet + begin, end - begin) : 0;
    m_frameUnits += units;
    m_frameBytes += size + kPacketShare + units * kUnitShare;
    if (m_frameBytes > m_maxFrameBytes || m_frameUnits > kMaxUnitsPerFrame) {
        dropFrame();
        m_skipping = !marker;
        return;
    }
    if (fragment && (start || last))
        m_fragmentOpen = !last;

    GstBuffer *buffer = gst_buffer_new_memdup(packet, size);
    // A camera may set the marker bit on its parameter sets or an SEI, which come before
    // the slices of the access unit they belong to: the elements would end the access unit
    // there, put out a frame holding no picture and the picture after it without a time.
    // Once a camera was seen doing so (slices of the same RTP time straight after such a
    // marked unit), its access units end where a picture's last packet says. Which
    // legitimate senders meet the rule: none that marks a picture's last packet only; a
    // camera marking the sets in front of its key frames only (1-20 s apart) is learnt at
    // its first key frame, whose picture takes its packets' time all the same (onChain); a
    // stream of such units alone (a hung encoder) is never learnt, and each of its frames
    // of no picture is handed on as before, for the stream's liveness to judge.
    const bool leading = begin < end && leadsPicture(packet + begin, end - begin);
    const bool sameUnit = m_leadMarked && rtpTime == m_leadMarkedTime;
    if (sameUnit && !leading)
        m_marksLeading = true;
    if (!sameUnit || !leading) {
        m_leadMarked = marker && leading;
        m_leadMarkedTime = rtpTime;
    }
    const bool leads = m_leadMarked && m_marksLeading;
    if (leads) {
        const uint8_t unmarked = packet[1] & 0x7f;
        gst_buffer_fill(buffer, 1, &unmarked, 1);
    }
    if (m_losses) {
        // The elements drop a picture whose fragments are not numbered one after the
        // other, and take every other gap for a loss. How this sender numbers (by two, on
        // a counter shared with its sound or spent on a track not set up) is the loss
        // counter's to judge, and what it judges a loss reaches them as a discontinuity:
        // they are handed the video's packets numbered one after the other.
        const uint8_t seq[2] = {uint8_t(m_outSeq >> 8), uint8_t(m_outSeq & 0xff)};
        gst_buffer_fill(buffer, 2, seq, sizeof seq);
        ++m_outSeq;
    }
    GST_BUFFER_PTS(buffer) = pts;
    // A frame the elements put out while this packet goes in, should they put it out
    // without a time: one ended by this packet's marker has this packet's time; one that
    // ended before it (the elements saw the next picture begin) the last packet's.
    m_auPts = marker && !leads ? pts : m_lastPts;
    m_lastPts = pts;
    if (discont)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    gst_pad_push(m_src, buffer);
    // The sender ended the picture inside a unit: what came of it is broken, and the rest
    // of the unit, should it come, is passed over with it.
    if (marker && m_fragmentOpen) {
        dropFrame();
        m_skipping = true;
    }
}

// Whether a payload begins a frame by the codec's own rules (an access unit delimiter,
// parameter sets or SEI, which come before a picture's slices, or the slice that begins a
// picture), as the sequence numbers are read; any packet of sound.
bool TrackDepayloader::beginsPicture(const uint8_t *payload, size_t size) const
{
    if (m_codec == Codec::G711U)
        return true; // each packet a block of its own
    const auto codec = m_codec == Codec::H265 ? RtpLossCounter::Codec::H265 : RtpLossCounter::Codec::H264;
    return RtpLossCounter::pictureStart(codec, payload, size) != RtpLossCounter::Start::No;
}

// Whether a payload carries only units that go before the slices of an access unit
// (delimiter, parameter sets, SEI and the like), whole, fragmented or aggregated.
bool TrackDepayloader::leadsPicture(const uint8_t *payload, size_t size) const
{
    if (m_codec == Codec::G711U || size < 1)
        return false;
    const bool h265 = m_codec == Codec::H265;
    auto leading = [h265](int type) {
        return h265 ? (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44)
                    : type == 6 || type == 7 || type == 8 || type == 9 || (type >= 13 && type <= 15);
    };
    const int type = h265 ? (payload[0] >> 1) & 0x3f : payload[0] & 0x1f;
    bool start = false;
    bool end = false;
    if (fragmentOf(payload, size, &start, &end))
        return leading(h265 ? payload[2] & 0x3f : payload[1] & 0x1f);
    size_t at = 0;
    if (!h265 && (type == 24 || type == 25))
        at = type == 24 ? 1 : 3;
    else if (h265 && type == 48)
        at = 2;
    else
        return leading(type);
    // An aggregate: every unit it holds, each led by its 16-bit size.
    const size_t header = h265 ? 2 : 1;
    bool any = false;
    while (at + 2 <= size) {
        const size_t length = size_t(payload[at]) << 8 | payload[at + 1];
        at += 2;
        if (length < header || length > size - at)
            return false;
        if (!leading(h265 ? (payload[at] >> 1) & 0x3f : payload[at] & 0x1f))
            return false;
        any = true;
        at += length;
    }
    return any && at == size;
}

// A fragmentation unit of H.264 (FU-A, FU-B) or H.265 (FU), with its start and end bits.
bool TrackDepayloader::fragmentOf(const uint8_t *payload, size_t size, bool *start, bool *end) const
{
    if (m_codec == Codec::G711U)
        return false;
    const auto codec = m_codec == Codec::H265 ? RtpLossCounter::Codec::H265 : RtpLossCounter::Codec::H264;
    return RtpLossCounter::fragmentOf(codec, payload, size, start, end);
}

// The NAL units the depayloader begins for a payload: one for a single unit or the start
// of a fragmented one, none for the rest of a fragmented one, and every unit an
// aggregation packet holds (each led by its 16-bit size).
size_t TrackDepayloader::unitsIn(const uint8_t *payload, size_t size) const
{
    bool start = false;
    bool end = false;
    if (fragmentOf(payload, size, &start, &end))
        return start ? 1 : 0;
    // Units from an offset on, with a decoding-order number of some bytes in front of the
    // first unit and of others in front of each later one.
    auto units = [payload, size](size_t at, size_t firstDon, size_t nextDon) {
        size_t n = 0;
        for (at += firstDon; at + 2 <= size; at += nextDon) {
            at += 2 + (size_t(payload[at]) << 8 | payload[at + 1]);
            if (at > size)
                break;
            ++n;
        }
        return n;
    };
    if (m_codec == Codec::H264 && (payload[0] & 0x1f) == 24) // STAP-A
        return units(1, 0, 0);
    if (m_codec == Codec::H264 && (payload[0] & 0x1f) == 25) // STAP-B
        return units(1, 2, 0);
    if (m_codec == Codec::H265 && size >= 2 && ((payload[0] >> 1) & 0x3f) == 48) {
        // Whether the units carry decoding-order numbers is the description's word, which
        // a hostile one may get wrong: the reading that finds more units counts.
        return std::max(units(2, 0, 0), units(2, 2, 1));
    }
    return 1;
}

// Whether a payload is a PPS alone that repeats the one of its id the elements were last
// handed: a camera may send hundreds of them in front of every picture, and the elements
// keep a buffer of each while they put the picture together. It is kept for the frames
// (handOnNamedSets), and the elements are handed it again after a flush.
bool TrackDepayloader::repeatsPps(const uint8_t *payload, size_t size)
{
    if (m_codec == Codec::G711U)
        return false;
    const bool h265 = m_codec == Codec::H265;
    const size_t header = h265 ? 2 : 1;
    const size_t ids = h265 ? 64 : 256;
    const int type = h265 ? (payload[0] >> 1) & 0x3f : payload[0] & 0x1f;
    size_t bit = 8 * header;
    uint32_t id = 0;
    if (type != (h265 ? 34 : 8) || size <= header || !readUe(payload, std::min<size_t>(size, header + 4), &bit, &id)
        || id >= ids)
        return false;
    m_ppsPushed.resize(ids);
    std::vector<uint8_t> &pushed = m_ppsPushed[id];
    const bool repeats = pushed.size() == size && std::equal(pushed.begin(), pushed.end(), payload);
    if (repeats && m_ppsInUnit)
        return true;
    if (!repeats)
        pushed.assign(payload, payload + size);
    m_ppsInUnit = true;
    return false;
}

// Forgets the frame being assembled, with everything the elements hold of it; the next
// frame to go out is a key frame. A picture dropped here never reaches the elements: it
// counts as held back all the same, or a stream whose every picture but its key frames
// breaks (their first packets lost, or never sent) would show key frames alone and never
// tell.
void TrackDepayloader::dropFrame()
{
    flushElements();
    m_awaitKey = true;
    countSkipped(1);
    noteHeldBack(m_packetPts);
}

void TrackDepayloader::countSkipped(uint64_t pictures)
{
    m_skipped = uint32_t(std::min<uint64_t>(m_skipped + pictures, UINT32_MAX));
}

void TrackDepayloader::passOver(const uint8_t *packet, size_t size)
{
    if (m_losses && size >= 4)
        m_losses->passOver(uint16_t(packet[2] << 8 | packet[3]));
}

// Packets lost before this one that broke a picture. A picture dropped before, whose rest
// is being passed over, was counted when it was dropped.
void TrackDepayloader::takeLoss(const RtpLossCounter::Loss &loss)
{
    if (loss.breaksOpen && m_frameBytes > 0) {
        flushElements();
        countSkipped(1);
    }
    if (loss.breaksNext && !m_skipping) {
        dropFrame();
        m_skipping = true;
    }
    m_awaitKey = true;
}

// Without a new segment, the first picture of a position whose time line starts where the
// last one's did (the same input time twice) is held back by the elements until the next
// picture arrives, and then comes out without a time.
void TrackDepayloader::restart()
{
    flushElements();
    m_skipping = false;
    m_skipped = 0;
    m_haveHeld = false;
    m_gapBefore = false;
    m_holding = Holding{};
    m_ppsHanded.clear();
    if (m_losses)
        m_losses->restart();
}

void TrackDepayloader::flushElements()
{
    gst_pad_push_event(m_src, gst_event_new_flush_start());
    gst_pad_push_event(m_src, gst_event_new_flush_stop(TRUE));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(m_src, gst_event_new_segment(&segment));
    m_frameBytes = 0;
    m_frameUnits = 0;
    m_fragmentOpen = false;
    m_frameHeld = false;
    m_ppsPushed.clear();
}

// What a picture (one access unit in byte-stream form) is judged by: whether it decodes
// on its own, and whether the parameter sets it carries may be handed to a decoder.
//
// A picture decodes on its own when every slice of it is from an IDR picture or intra (I
// or SI) in H.264, every slice segment from an intra random access point in H.265. The
// parser's own word is not enough: after a flush it passes the first picture on, with the
// parameter sets in front, as a key frame, whatever its kind. Nor is the first slice's: a
// picture may mix intra slices with predicted ones. A picture the parser calls a delta unit
// is none; its slices are not read.
//
// The parameter sets a picture carries pass the one gate (calvane::judgeSpsUnits), whose
// work is bounded whatever the picture carries: the coded size is what a decoder
// allocates, which the cropping of the sets hides from the parser's caps, and so are the
// pictures their format and reference count make it hold. An SPS past the bound counts;
// a picture without sets keeps the verdict of the last ones.
bool TrackDepayloader::judgePicture(bool parserKey)
{
    const bool h265 = m_codec == Codec::H265;
    const calvane::SpsVerdict sets = calvane::judgeSpsUnits(m_units.data(), m_units.size(), h265);
    if (sets != calvane::SpsVerdict::None)
        m_setsWithinBound = sets == calvane::SpsVerdict::Within;
    bool slices = false;
    bool alone = true;
    for (const calvane::NalUnit &unit : m_units) {
        const int type = h265 ? (unit.data[0] >> 1) & 0x3f : unit.data[0] & 0x1f;
        if (type == (h265 ? 33 : 7)) {
            declareReorder(unit.data, unit.size);
            m_losses->takeUnit(unit.data, unit.size);
        } else if (type == (h265 ? 34 : 8)) {
            m_losses->takeUnit(unit.data, unit.size); // what its pictures' first slices are read with
        }
        // A picture the parser calls a delta unit is none; its slices are not read, nor
        // those after one that does not decode on its own.
        if (!parserKey || !alone)
            continue;
        if (h265) {
            if (type < 32) {
                slices = true;
                alone = type >= 16 && type <= 23;
            }
            continue; // type 32 and on: parameter sets, SEI and the like
        }
        if (type == 5) {
            slices = true;
            continue;
        }
        if (type != 1 && type != 2) // a slice, or the part of a partitioned one with its header
            continue;
        slices = true;
        // The slice header: its first block, then its type (5 to 9 the same as 0 to 4,
        // said of every slice of the picture; each slice is looked at all the same).
        size_t bit = 8;
        uint32_t firstBlock = 0;
        uint32_t sliceType = 0;
        const size_t head = std::min<size_t>(unit.size, 16);
        alone = readUe(unit.data, head, &bit, &firstBlock) && readUe(unit.data, head, &bit, &sliceType)
                && (sliceType % 5 == 2 || sliceType % 5 == 4);
    }
    return parserKey && slices && alone;
}

// How far the stream's pictures may be shown before pictures sent ahead of them, as its
// SPS declares: what the loss counter waits for before it takes an empty slot for a lost
// picture. A Baseline H.264 stream has no B-slices, so that none of its pictures is shown
// before one sent ahead of it (as PictureOrder judges pictures), whatever picture buffer
// its level infers for a stream that does not say: its slots are judged at once.
void TrackDepayloader::declareReorder(const uint8_t *unit, size_t size)
{
    calvane::SpsFields sps;
    const bool h265 = m_codec == Codec::H265;
    if (!m_losses || !calvane::readSpsReorder(unit, size, h265, &sps))
        return;
    m_losses->declareReorder(!h265 && sps.profile == kBaselineProfile ? 0 : int(sps.reorderPictures));
}

// The PPS a frame carries are kept, and handed on only in front of the first slice that
// names one since the last key frame (or since it changed): a decoder reads every PPS it
// is handed anew and keeps it, hundreds of them in front of every picture or key frame
// would cost it more than the pictures. A frame of no slice is handed on as it came. A
// frame held back (`out` false) only has its sets kept. A frame whose sets already stand
// where they are to (a key frame with its own) goes on as it came; one laid out anew
// points at bytes of the depayloader's own, until the next frame.
void TrackDepayloader::handOnNamedSets(Frame *frame, bool out)
{
    const bool h265 = m_codec == Codec::H265;
    const size_t header = h265 ? 2 : 1;
    const size_t ids = h265 ? 64 : 256;
    m_ppsLatest.resize(ids);
    m_ppsHanded.resize(ids);
    auto typeOf = [h265](const uint8_t *unit) { return h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f; };
    auto ppsIdOf = [&](const calvane::NalUnit &unit, uint32_t *id) {
        size_t bit = 8 * header;
        return readUe(unit.data, std::min<size_t>(unit.size, header + 4), &bit, id) && *id < ids;
    };
    // The PPS a slice names: H.264 behind its first block and slice type; H.265 behind its
    // first-segment flag and, in a random access picture, the flag that follows.
    auto namedBy = [&](const calvane::NalUnit &unit, int type, uint32_t *id) {
        const size_t head = std::min<size_t>(unit.size, header + 12);
        size_t bit = 8 * header;
        uint32_t skipped = 0;
        if (h265) {
            bit += type >= 16 && type <= 23 ? 2 : 1;
            return readUe(unit.data, head, &bit, id) && *id < ids;
        }
        return readUe(unit.data, head, &bit, &skipped) && readUe(unit.data, head, &bit, &skipped)
               && readUe(unit.data, head, &bit, id) && *id < ids;
    };
    auto isSlice = [h265](int type) { return h265 ? type < 32 : type >= 1 && type <= 5; };
    const int ppsType = h265 ? 34 : 8;
    if (frame->key) {
        for (std::vector<uint8_t> &handed : m_ppsHanded)
            handed.clear(); // a decoder may begin here
    }
    bool anySlice = false;
    for (const calvane::NalUnit &unit : m_units) {
        const int type = typeOf(unit.data);
        uint32_t id = 0;
        if (type == ppsType && ppsIdOf(unit, &id))
            m_ppsLatest[id].assign(unit.data, unit.data + unit.size);
        anySlice = anySlice || isSlice(type);
    }
    if (!out)
        return;
    if (!anySlice) {
        for (const calvane::NalUnit &unit : m_units) {
            uint32_t id = 0;
            if (typeOf(unit.data) == ppsType && ppsIdOf(unit, &id))
                m_ppsHanded[id].assign(unit.data, unit.data + unit.size);
        }
        return;
    }
    // The frame as the decoder is to have it: each PPS in front of the first slice naming
    // one not handed on as it now reads, and no PPS elsewhere.
    m_layout.clear();
    for (const calvane::NalUnit &unit : m_units) {
        const int type = typeOf(unit.data);
        if (type == ppsType)
            continue;
        uint32_t id = 0;
        if (isSlice(type) && namedBy(unit, type, &id) && m_ppsHanded[id] != m_ppsLatest[id]) {
            m_ppsHanded[id] = m_ppsLatest[id];
            m_layout.push_back(calvane::NalUnit{m_ppsLatest[id].data(), m_ppsLatest[id].size()});
        }
        m_layout.push_back(unit);
    }
    bool asCame = m_layout.size() == m_units.size();
    for (size_t i = 0; asCame && i < m_layout.size(); ++i) {
        const calvane::NalUnit &want = m_layout[i];
        const calvane::NalUnit &came = m_units[i];
        asCame = want.size == came.size && (want.data == came.data || std::memcmp(want.data, came.data, want.size) == 0);
    }
    if (asCame)
        return;
    static const uint8_t kStartCode[] = {0, 0, 0, 1};
    m_withSets.clear();
    for (const calvane::NalUnit &unit : m_layout) {
        m_withSets.insert(m_withSets.end(), kStartCode, kStartCode + 4);
        m_withSets.insert(m_withSets.end(), unit.data, unit.data + unit.size);
    }
    frame->data = m_withSets.data();
    frame->size = m_withSets.size();
}

// A frame out to the consumer, with the pictures that did not come out before it.
void TrackDepayloader::handOut(Frame frame)
{
    frame.skipped = m_skipped;
    m_skipped = 0;
    // The consumer takes any frame for the pictures going on: whatever it was told of
    // pictures held back is past, and they are held no longer once a picture that is no
    // key frame comes out.
    m_holding.told = false;
    if (!frame.key)
        m_holding.active = false;
    m_sink(frame);
}

// A picture whose numbering is in doubt, held back (a copy) until the next one says
// whether it is whole.
void TrackDepayloader::holdFrame(const Frame &frame)
{
    m_held.assign(frame.data, frame.data + frame.size);
    m_heldFrame = frame;
    m_heldFrame.skipped = m_skipped;
    m_skipped = 0;
    m_haveHeld = true;
}

void TrackDepayloader::releaseHeld()
{
    if (!m_haveHeld)
        return;
    m_haveHeld = false;
    Frame frame = m_heldFrame;
    frame.data = m_held.data();
    frame.size = m_held.size();
    // It tells the pictures missing before it; those since are the next frame's to tell.
    const uint32_t since = m_skipped;
    m_skipped = frame.skipped;
    handOut(frame);
    m_skipped = since;
}

// The picture held back was not whole: it does not come out, nor do those after it up to
// a key frame.
void TrackDepayloader::dropHeld()
{
    if (m_haveHeld) {
        m_haveHeld = false;
        countSkipped(uint64_t(m_heldFrame.skipped) + 1);
    }
    m_awaitKey = true;
}

// The time between the stream's key frames, from those that came.
void TrackDepayloader::noteKeyFrame(const Frame &frame)
{
    if (!frame.key || !GST_CLOCK_TIME_IS_VALID(frame.pts))
        return;
    if (GST_CLOCK_TIME_IS_VALID(m_lastKeyPts) && frame.pts > m_lastKeyPts)
        m_keyInterval = frame.pts - m_lastKeyPts;
    m_lastKeyPts = frame.pts;
}

// A picture held back until a key frame: once pictures were held back (key frames that
// came out aside) for longer than the stream's key frames lie apart, the consumer is to be
// told, and again after each frame out while they still are.
void TrackDepayloader::noteHeldBack(GstClockTime pts)
{
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return;
    if (!m_holding.active) {
        m_holding.active = true;
        m_holding.since = pts;
        return;
    }
    if (!m_holding.told && m_keyInterval > 0 && pts > m_holding.since && pts - m_holding.since > m_keyInterval) {
        m_holding.told = true;
        m_holding.due = true;
    }
}

bool TrackDepayloader::heldBackNotice()
{
    const bool due = m_holding.due;
    m_holding.due = false;
    return due;
}

uint32_t TrackDepayloader::untold() const
{
    if (!m_losses)
        return 0;
    const uint64_t held = m_haveHeld ? uint64_t(m_heldFrame.skipped) + 1 : 0;
    const uint64_t pictures = uint64_t(m_skipped) + held + m_losses->wholeIfEnded() + (m_frameBytes > 0 ? 1 : 0);
    return uint32_t(std::min<uint64_t>(pictures, UINT32_MAX));
}

GstFlowReturn TrackDepayloader::onChain(GstPad *pad, GstObject *, GstBuffer *buffer)
{
    TrackDepayloader *self = ownerOf(pad);
    GstMapInfo map;
    if (self && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        Frame frame;
        frame.data = map.data;
        frame.size = map.size;
        frame.pts = GST_BUFFER_PTS(buffer);
        // The parser puts a time on the first frame of those whose data came with one
        // input time: after a camera's access unit of parameter sets or SEI alone (the
        // marker bit on its SPS, PPS or SEI), the picture of the same RTP time that
        // follows comes out without any. It is the access unit's picture: its time is its
        // own packets' RTP time. (A B-frame camera, SEI in front of every picture.)
        if (!GST_CLOCK_TIME_IS_VALID(frame.pts))
            frame.pts = self->m_auPts;
        const bool parserKey = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        const bool video = self->m_codec != Codec::G711U;
        // The one walk over the frame's units, which every look at them below shares.
        if (video)
            calvane::splitNalUnits(map.data, map.size, &self->m_units);
        frame.key = video ? self->judgePicture(parserKey) : parserKey;
        const bool held = self->m_frameHeld;
        self->m_frameHeld = false;
        self->m_frameBytes = 0;
        self->m_frameUnits = 0;
        if (!self->m_setsWithinBound) {
            // Nobody could decode it without a picture of that size; once the size is
            // back within the bound, frames go on at a key frame.
            ++self->m_framesRefused;
            self->m_awaitKey = true;
            self->countSkipped(1);
        } else {
            ++self->m_framesOut;
            if (frame.key)
                self->m_awaitKey = false;
            const bool out = !self->m_awaitKey;
            if (video) {
                self->noteKeyFrame(frame);
                self->handOnNamedSets(&frame, out);
            }
            if (!out) {
                self->countSkipped(1);
                self->noteHeldBack(frame.pts);
            } else if (held) {
                self->holdFrame(frame);
            } else {
                self->handOut(frame);
            }
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
}

gboolean TrackDepayloader::onEvent(GstPad *pad, GstObject *, GstEvent *event)
{
    TrackDepayloader *self = ownerOf(pad);
    if (self && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &self->m_width);
        gst_structure_get_int(s, "height", &self->m_height);
        const gchar *chroma = gst_structure_get_string(s, "chroma-format");
        self->m_chroma = chroma && std::strcmp(chroma, "4:2:2") == 0 ? 1
                         : chroma && std::strcmp(chroma, "4:4:4") == 0 ? 2 : 0;
    }
    gst_event_unref(event);
    return TRUE;
}

gboolean TrackDepayloader::onQuery(GstPad *pad, GstObject *parent, GstQuery *query)
{
    TrackDepayloader *self = ownerOf(pad);
    if (!self)
        return gst_pad_query_default(pad, parent, query);
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_CAPS: {
        GstCaps *filter = nullptr;
        gst_query_parse_caps(query, &filter);
        GstCaps *result = filter ? gst_caps_intersect_full(filter, self->m_outCaps, GST_CAPS_INTERSECT_FIRST)
                                 : gst_caps_ref(self->m_outCaps);
        gst_query_set_caps_result(query, result);
        gst_caps_unref(result);
        return TRUE;
    }
    case GST_QUERY_ACCEPT_CAPS: {
        GstCaps *caps = nullptr;
        gst_query_parse_accept_caps(query, &caps);
        gst_query_set_accept_caps_result(query, gst_caps_can_intersect(caps, self->m_outCaps));
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}
