#include "StreamLiveness.h"

#include <algorithm>

namespace {

bool isSliceType(bool h265, int type)
{
    // H.264: a slice, or a partition of one; H.265: the slice segments of every picture
    // kind (the reserved types between them are none).
    return h265 ? type <= 21 && (type <= 9 || type >= 16) : type >= 1 && type <= 5;
}

// A slice of an IDR picture; in H.265 of a random access point.
bool isKeySliceType(bool h265, int type)
{
    return h265 ? type >= 16 && type <= 21 : type == 5;
}

// Notes a slice of the given type: whether it is one, and in *key whether a key frame
// begins with it. A key frame begins with its first slice's first bytes (`begins`: the
// start of the unit, and a slice header saying it is the picture's first); the fragments
// after them, or a later slice, are what a PLAY begun within the key frame brings, which
// makes no picture and tells nothing of when the next key frame comes.
bool noteSlice(bool h265, int type, bool begins, bool *key)
{
    if (!isSliceType(h265, type))
        return false;
    if (key && begins && isKeySliceType(h265, type))
        *key = true;
    return true;
}

// Whether a slice header's first byte says it is its picture's first slice: H.264's
// first_mb_in_slice 0 (ue(v) of a single bit 1), H.265's first_slice_segment_in_pic_flag.
bool firstSliceOfPicture(uint8_t headerByte)
{
    return (headerByte & 0x80) != 0;
}

int unitType(bool h265, uint8_t headerByte)
{
    return h265 ? (headerByte >> 1) & 0x3f : headerByte & 0x1f;
}

// Whether an aggregation packet holds a slice among its units, each led by its 16-bit
// size, the first one at `first`, with `between` bytes (a decoding-order number) in front
// of each later one; *key (when given) set when one of them is of a key frame.
bool aggregateHoldsSlice(bool h265, const uint8_t *payload, size_t size, size_t first, size_t between, bool *key)
{
    bool slice = false;
    for (size_t at = first; at + 2 < size;) {
        const size_t length = size_t(payload[at]) << 8 | payload[at + 1];
        if (length == 0 || at + 2 + length > size)
            return slice;
        const size_t header = h265 ? 2 : 1; // the unit's own header, before its slice header
        const bool begins = length > header && firstSliceOfPicture(payload[at + 2 + header]);
        slice = noteSlice(h265, unitType(h265, payload[at + 2]), begins, key) || slice;
        at += 2 + length + between;
    }
    return slice;
}

} // namespace

void StreamLiveness::begin(qint64 nowMs, const RtspClientSettings &settings)
{
    const Standing standing = m_standing;
    *this = StreamLiveness();
    m_standing = standing;
    // Consumers told before this session still say it, until a frame comes.
    m_told = m_standing.told;
    m_settings = settings;
    m_beganMs = m_lastPacketMs = m_lastWaitingMs = nowMs;
    m_pace.restart(nowMs * 1000);
}

void StreamLiveness::packet(qint64 nowMs)
{
    m_lastPacketMs = std::max(m_lastPacketMs, nowMs);
}

void StreamLiveness::waiting(qint64 nowMs, bool key)
{
    m_lastWaitingMs = std::max(m_lastWaitingMs, nowMs);
    if (key && m_firstKeySliceMs < 0)
        m_firstKeySliceMs = nowMs;
}

// Which frames are pictures is the stream's one answer for every judge of its pace
// (calvane::DecodablePictures), the recording of the stream included.
bool StreamLiveness::decodable(bool h265, const uint8_t *data, size_t size)
{
    return m_pictures.take(h265, data, size) == calvane::DecodablePictures::Frame::Picture;
}

bool StreamLiveness::frame(qint64 nowMs, bool h265, const uint8_t *data, size_t size, qint64 timeUs,
                           uint32_t number)
{
    // Handed on whatever it is (a decoder needs its parameter sets), and a consumer takes
    // any video frame for the pictures coming back: past the bound, or at once where what
    // it was told stands, it is told again.
    m_told = false;
    if (!decodable(h265, data, size)) {
        // It took a number of the stream's count: the pictures' numbers are counted
        // without it, so that a frame of parameter sets alone is no picture lost.
        ++m_notPictures;
        return false;
    }
    m_pace.picture(timeUs, number - m_notPictures, nowMs * 1000);
    if (m_pace.known()) {
        m_standing.told = false;
        m_standing.slow = m_pace.noticeUs(floorUs()) > floorUs();
        m_standing.pacedMs = nowMs;
    } else if (rememberedSlow(nowMs)) {
        // The first picture of a camera whose next one is not due for a while.
        m_standing.told = false;
    }
    return true;
}

bool StreamLiveness::rememberedSlow(qint64 nowMs) const
{
    return m_standing.slow && nowMs - m_standing.pacedMs <= calvane::StreamPace::kSlowMemoryUs / 1000;
}

qint64 StreamLiveness::floorUs() const
{
    return qint64(std::max(0, m_settings.dataTimeoutMs)) * 1000;
}

qint64 StreamLiveness::timeoutMs() const
{
    return m_pace.stallUs(floorUs()) / 1000;
}

bool StreamLiveness::noticeDue(qint64 nowMs)
{
    if (m_told)
        return false;
    // A frame was handed on since: where the consumers were told and no pace came since
    // (a session that brings one picture, or parameter sets alone), they are told again at
    // once, as they are once a stream that showed its pace is overdue.
    if (!m_standing.told
        && (m_pace.pictures() == 0 || !m_pace.overdue(nowMs * 1000, floorUs())))
        return false;
    m_told = m_standing.told = true;
    return true;
}

void StreamLiveness::lost()
{
    m_told = m_standing.told = true;
}

StreamLiveness::Verdict StreamLiveness::verdict(qint64 nowMs) const
{
    const qint64 timeout = timeoutMs();
    const qint64 dataTimeout = std::max(0, m_settings.dataTimeoutMs);
    if (!m_pace.stalled(nowMs * 1000, dataTimeout * 1000))
        return Verdict::Alive;
    // Slices that wait for the first key frame of a PLAY keep it for as long as a group
    // lasts, and a key frame that began for as long as a picture may take to come whole;
    // after a picture only pictures do.
    const bool awaitingKey = m_firstKeySliceMs < 0 || nowMs - m_firstKeySliceMs <= dataTimeout;
    if (m_pace.pictures() == 0 && awaitingKey && nowMs - m_beganMs <= m_settings.longestGroupMs
        && nowMs - m_lastWaitingMs <= timeout)
        return Verdict::Alive;
    // A stalled device sent nothing since about its last picture; one whose packets make
    // no picture (its sound among them) sends on up to the end.
    return nowMs - m_lastPacketMs > timeout / 2 ? Verdict::Silent : Verdict::NoPicture;
}

bool StreamLiveness::carriesSlice(bool h265, const uint8_t *payload, size_t size, bool *key)
{
    if (key)
        *key = false;
    if (size < (h265 ? 3u : 2u))
        return false;
    const int type = unitType(h265, payload[0]);
    if (!h265) {
        switch (type) {
        case 24: // STAP-A
            return aggregateHoldsSlice(false, payload, size, 1, 0, key);
        case 25: // STAP-B: a decoding-order number first
            return aggregateHoldsSlice(false, payload, size, 3, 0, key);
        case 28: // FU-A, FU-B: the fragmented unit's type in the FU header, its start bit,
        case 29: // and (FU-B: after a decoding-order number) the unit's first bytes
        {
            const size_t data = type == 29 ? 4 : 2;
            const bool begins = (payload[1] & 0x80) && size > data && firstSliceOfPicture(payload[data]);
            return noteSlice(false, payload[1] & 0x1f, begins, key);
        }
        default:
            return noteSlice(false, type, firstSliceOfPicture(payload[1]), key);
        }
    }
    switch (type) {
    case 48: // an aggregation packet, with decoding-order numbers or without
        return aggregateHoldsSlice(true, payload, size, 2, 0, key) || aggregateHoldsSlice(true, payload, size, 4, 1, key);
    case 49: // a fragmentation unit: the unit's type and start bit in the FU header
        return noteSlice(true, payload[2] & 0x3f, (payload[2] & 0x80) && size > 3 && firstSliceOfPicture(payload[3]),
                         key);
    default:
        return noteSlice(true, type, firstSliceOfPicture(payload[2]), key);
    }
}
