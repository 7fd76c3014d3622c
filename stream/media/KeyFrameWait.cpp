#include "KeyFrameWait.h"

namespace {

// Signed distance between two 90 kHz stamps, across the 32-bit wrap.
std::int64_t ticksBetween(std::uint32_t from, std::uint32_t to)
{
    return std::int32_t(to - from);
}

} // namespace

void KeyFrameWait::keyFrame(std::uint32_t pts)
{
    // Only from the key frame before it in an unbroken stretch: across frames lost, key
    // frames may have been lost too.
    if (m_lastKeyKnown && !m_waiting) {
        const std::int64_t interval = ticksBetween(m_lastKey, pts);
        // A stamp that went back, or a gap past any group, says nothing of the groups.
        if (interval > 0 && interval <= kLongestGroupTicks)
            m_keyInterval = interval;
    }
    m_lastKeyKnown = true;
    m_lastKey = pts;
    m_waiting = false;
    m_sinceKnown = false;
    m_held = false;
}

void KeyFrameWait::lost()
{
    if (m_waiting)
        return;
    m_waiting = true;
    m_sinceKnown = false;
}

void KeyFrameWait::passOver(std::uint32_t pts)
{
    if (!m_sinceKnown) {
        m_sinceKnown = true;
        m_since = pts;
        return;
    }
    const std::int64_t bound = m_keyInterval > 0 ? m_keyInterval : kLongestGroupTicks;
    if (ticksBetween(m_since, pts) > bound)
        m_held = true;
}
