#include "LiveGroup.h"

#include "R6FrameHeader.h"

#include <utility>

LiveGroup::LiveGroup(LiveGroup &&other) noexcept
    : m_held(std::move(other.m_held)), m_frames(std::move(other.m_frames)), m_beganMs(other.m_beganMs)
{
    other.m_frames.clear();
}

LiveGroup &LiveGroup::operator=(LiveGroup &&other) noexcept
{
    if (this != &other) {
        clear();
        m_held = std::move(other.m_held);
        m_frames = std::move(other.m_frames);
        other.m_frames.clear();
        m_beganMs = other.m_beganMs;
    }
    return *this;
}

void LiveGroup::expire(qint64 nowMs)
{
    if (!m_frames.empty() && nowMs - m_beganMs > kMaxGroupMs)
        clear();
}

void LiveGroup::take(const Frame &frame, qint64 arrivedMs)
{
    R6FrameHeader header;
    if (!frame || !r6ReadFrameHeader(frame->constData(), frame->size(), &header))
        return;
    if (r6IsKeyFrameType(header.uiFrameType)) {
        clear();
        m_beganMs = arrivedMs;
    } else {
        expire(arrivedMs);
        if (m_frames.empty())
            return; // no key frame since the stream began, or since a group was given up
    }
    if (!m_held.tryTake(frame->size() + kFrameShare, kMaxBytes)) {
        clear();
        return;
    }
    const Frame kept = m_blocks.copy(frame->constData(), frame->size());
    m_frames.push_back(kept ? kept : frame);
}

void LiveGroup::clear()
{
    m_blocks.clear();
    m_frames.clear();
    m_held.giveBack();
}
