#include "PictureReferences.h"

#include <algorithm>

void PictureReferences::takeUnit(const uint8_t *unit, size_t size)
{
    if (size < (m_h265 ? 2u : 1u))
        return;
    const int type = m_h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
    if (type == (m_h265 ? 33 : 7) || type == (m_h265 ? 34 : 8))
        m_order.readUnit(unit, size, m_h265);
}

PictureReferences::Verdict PictureReferences::take(const uint8_t *slice, size_t size, bool followsOn)
{
    if (size < (m_h265 ? 2u : 1u))
        return Verdict::Unknown;
    m_order.readUnit(slice, size, m_h265);
    const Verdict verdict = m_h265 ? takeH265(slice, followsOn) : takeH264(slice);
    // Where no number is missing since the last picture, nothing was lost on the way: a
    // count that skips is the encoder's own doing.
    return verdict == Verdict::Skips && followsOn ? Verdict::Follows : verdict;
}

PictureReferences::Verdict PictureReferences::takeH264(const uint8_t *slice)
{
    const int type = slice[0] & 0x1f;
    if (type == 5) { // an IDR picture's frame number is 0, whatever its sets
        m_lastReference = 0;
        m_have = true;
        return Verdict::Begins;
    }
    if (!m_order.frameNumberKnown()) {
        m_have = false;
        return Verdict::Unknown;
    }
    const uint32_t frameNum = m_order.frameNumber();
    const bool reference = (slice[0] & 0x60) != 0;
    Verdict verdict = Verdict::Unknown;
    if (m_have && !m_order.frameNumberGaps()) {
        const uint32_t mask = (uint32_t(1) << m_order.frameNumberBits()) - 1;
        const uint32_t next = (m_lastReference + 1) & mask;
        // A count begun at 0 (after a picture that cleared its references) is no skip,
        // nor does it say the picture before came.
        verdict = frameNum == m_lastReference || frameNum == next ? Verdict::Follows
                  : frameNum == 0                                 ? Verdict::Unknown
                                                                  : Verdict::Skips;
    }
    if (reference) {
        m_lastReference = frameNum;
        m_have = true;
    }
    return verdict;
}

PictureReferences::Verdict PictureReferences::takeH265(const uint8_t *slice, bool followsOn)
{
    const int type = (slice[0] >> 1) & 0x3f;
    const bool randomAccess = type >= 16 && type <= 21;
    if (type == 19 || type == 20) { // an IDR picture's count is 0, whatever its sets
        m_lastCount = 0;
        m_have = true;
        return Verdict::Begins;
    }
    if (!m_order.orderCountKnown()) {
        m_have = false;
        return randomAccess ? Verdict::Begins : Verdict::Unknown;
    }
    const int64_t count = m_order.orderCount();
    const int64_t step = count - m_lastCount;
    const bool had = m_have;
    m_have = true;
    m_lastCount = count;
    if (randomAccess)
        return Verdict::Begins;
    // Pictures shown before one sent ahead of them step back and forth: their counts tell
    // nothing of the order they come in.
    if (!had || m_order.declaredReorder() > 0 || step == 0)
        return Verdict::Unknown;
    if (followsOn && step > 0)
        m_countStep = m_countStep == 0 ? step : std::min(m_countStep, step);
    const int64_t usual = m_countStep > 0 ? m_countStep : 1;
    if (step > 0 && step <= usual)
        return Verdict::Follows;
    // Further than the encoder steps, or back: a picture (or the random access point that
    // began the count anew) was lost.
    return Verdict::Skips;
}
