#include "StreamLiveness.h"

#include <NalUnits.h>

#include <algorithm>

namespace {

bool isSliceType(bool h265, int type)
{
    // H.264: a slice, or a partition of one; H.265: the slice segments of every picture
    // kind (the reserved types between them are none).
    return h265 ? type <= 21 && (type <= 9 || type >= 16) : type >= 1 && type <= 5;
}

int unitType(bool h265, uint8_t headerByte)
{
    return h265 ? (headerByte >> 1) & 0x3f : headerByte & 0x1f;
}

// Whether an aggregation packet holds a slice among its units, each led by its 16-bit
// size, the first one at `first`, with `between` bytes (a decoding-order number) in front
// of each later one.
bool aggregateHoldsSlice(bool h265, const uint8_t *payload, size_t size, size_t first, size_t between)
{
    for (size_t at = first; at + 2 < size;) {
        const size_t length = size_t(payload[at]) << 8 | payload[at + 1];
        if (length == 0 || at + 2 + length > size)
            return false;
        if (isSliceType(h265, unitType(h265, payload[at + 2])))
            return true;
        at += 2 + length + between;
    }
    return false;
}

} // namespace

void StreamLiveness::begin(qint64 nowMs, const RtspClientSettings &settings)
{
    *this = StreamLiveness();
    m_settings = settings;
    m_beganMs = m_lastPacketMs = m_lastWaitingMs = nowMs;
}

void StreamLiveness::packet(qint64 nowMs)
{
    m_lastPacketMs = std::max(m_lastPacketMs, nowMs);
}

void StreamLiveness::waiting(qint64 nowMs)
{
    m_lastWaitingMs = std::max(m_lastWaitingMs, nowMs);
}

bool StreamLiveness::frame(qint64 nowMs, bool h265, const uint8_t *data, size_t size)
{
    bool slices = false;
    bool decodable = true;
    calvane::forEachNalUnit(data, size, [&](const uint8_t *unit, size_t length) {
        uint32_t id = 0;
        uint32_t sps = 0;
        if (unitType(h265, unit[0]) == (h265 ? 34 : 8)) {
            if (calvane::readPpsIds(unit, length, h265, &id, &sps))
                m_knownPps.set(id);
            return true;
        }
        bool slice = false;
        const bool read = calvane::readSlicePps(unit, length, h265, &slice, &id);
        if (slice) {
            slices = true;
            decodable = read && m_knownPps.test(id);
        }
        return decodable;
    });
    if (!slices || !decodable)
        return false;
    shown(nowMs);
    return true;
}

void StreamLiveness::shown(qint64 nowMs)
{
    if (m_haveShown) {
        m_intervals[m_nextInterval] = std::max<qint64>(0, nowMs - m_lastShownMs);
        m_nextInterval = (m_nextInterval + 1) % kIntervals;
        m_intervalCount = std::min(m_intervalCount + 1, kIntervals);
    }
    m_haveShown = true;
    m_lastShownMs = std::max(m_lastShownMs, nowMs);
    waiting(nowMs);
}

qint64 StreamLiveness::timeoutMs() const
{
    const qint64 longest = std::max(0, m_settings.longestPictureIntervalMs);
    qint64 interval = longest;
    if (m_intervalCount > 0)
        interval = std::min(longest, *std::max_element(m_intervals, m_intervals + m_intervalCount));
    return std::max<qint64>(m_settings.dataTimeoutMs, kTimeoutIntervals * interval);
}

StreamLiveness::Verdict StreamLiveness::verdict(qint64 nowMs) const
{
    const qint64 timeout = timeoutMs();
    if (m_haveShown && nowMs - m_lastShownMs <= timeout)
        return Verdict::Alive;
    const qint64 since = m_haveShown ? m_lastShownMs : m_beganMs;
    if (nowMs - since <= m_settings.longestGroupMs && nowMs - m_lastWaitingMs <= timeout)
        return Verdict::Alive;
    // A stalled device sent nothing since about its last picture; one whose packets make
    // no picture sends on up to the end.
    return nowMs - m_lastPacketMs > timeout / 2 ? Verdict::Silent : Verdict::NoPicture;
}

bool StreamLiveness::carriesSlice(bool h265, const uint8_t *payload, size_t size)
{
    if (size < (h265 ? 3u : 2u))
        return false;
    const int type = unitType(h265, payload[0]);
    if (!h265) {
        switch (type) {
        case 24: // STAP-A
            return aggregateHoldsSlice(false, payload, size, 1, 0);
        case 25: // STAP-B: a decoding-order number first
            return aggregateHoldsSlice(false, payload, size, 3, 0);
        case 28: // FU-A, FU-B: the fragmented unit's type in the FU header
        case 29:
            return isSliceType(false, payload[1] & 0x1f);
        default:
            return isSliceType(false, type);
        }
    }
    switch (type) {
    case 48: // an aggregation packet, with decoding-order numbers or without
        return aggregateHoldsSlice(true, payload, size, 2, 0) || aggregateHoldsSlice(true, payload, size, 4, 1);
    case 49: // a fragmentation unit
        return isSliceType(true, payload[2] & 0x3f);
    default:
        return isSliceType(true, type);
    }
}
