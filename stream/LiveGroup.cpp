#include "LiveGroup.h"

#include "R6FrameHeader.h"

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
    m_bytes += frame->size() + kFrameShare;
    if (m_bytes > kMaxBytes) {
        clear();
        return;
    }
    m_frames.push_back(frame);
}

void LiveGroup::clear()
{
    m_frames.clear();
    m_bytes = 0;
}
