/*
 * Collects a stream's frames from its latest key frame on, charging each to a byte budget before
 * it is copied. begin() reserves the bytes and lends the pages out, Pending::copy() fills them,
 * and land() appends the result if the generation still matches. clear() is the common way out: it
 * returns the bytes and changes the generation, which turns away a copy still under way.
 */
#include "LiveGroup.h"

#include "R6FrameHeader.h"

#include <atomic>
#include <utility>

quint64 LiveGroup::nextGeneration()
{
    static std::atomic<quint64> last{0};
    // The first number is 1, which leaves 0 to mean an empty Pending.
    return ++last;
}

LiveGroup::LiveGroup(LiveGroup &&other) noexcept
    : m_held(std::move(other.m_held)),
      m_blocks(std::move(other.m_blocks)),
      m_frames(std::move(other.m_frames)),
      m_beganMs(other.m_beganMs),
      m_generation(std::exchange(other.m_generation, nextGeneration())),
      m_pending(std::exchange(other.m_pending, false))
{
    other.m_frames.clear();
    other.m_blocks.clear();
}

LiveGroup &LiveGroup::operator=(LiveGroup &&other) noexcept
{
    if (this != &other) {
        clear();
        m_held = std::move(other.m_held);
        m_blocks = std::move(other.m_blocks);
        m_frames = std::move(other.m_frames);
        other.m_frames.clear();
        other.m_blocks.clear();
        m_beganMs = other.m_beganMs;
        m_generation = std::exchange(other.m_generation, nextGeneration());
        m_pending = std::exchange(other.m_pending, false);
    }
    return *this;
}

void LiveGroup::expire(qint64 nowMs)
{
    // m_pending counts too, since a group whose key frame is still being copied has no frames yet.
    // Begun at 1000, a group is kept at 31000 and dropped at 31001.
    if ((!m_frames.empty() || m_pending) && nowMs - m_beganMs > kMaxGroupMs)
        clear();
}

LiveGroup::Pending LiveGroup::begin(bool keyFrame, int size, qint64 arrivedMs)
{
    // Another frame still on its way: this one cannot follow it in order, so neither is
    // kept, and the group goes whole.
    if (m_pending)
        clear();
    if (size < 0)
        return {};
    if (keyFrame) {
        clear();
        m_beganMs = arrivedMs;
    } else {
        expire(arrivedMs);
        if (m_frames.empty())
            return {}; // no key frame since the stream began, or since a group was given up
    }
    // A frame of 1000 bytes is charged as 1256.
    if (!m_held.tryTake(qint64(size) + kFrameShare, kMaxBytes)) {
        clear();
        return {};
    }
    Pending pending;
    pending.m_blocks = std::move(m_blocks);
    m_blocks.clear();
    pending.m_generation = m_generation;
    m_pending = true;
    return pending;
}

void LiveGroup::Pending::copy(const char *data, int size)
{
    m_frame = m_blocks.copy(data, size);
    if (!m_frame)
        m_frame = std::make_shared<const QByteArray>(data, size);
}

bool LiveGroup::land(Pending &pending)
{
    // The flag alone is not enough: after a clear(), a newer frame may have set it again.
    if (!pending || !m_pending || pending.m_generation != m_generation)
        return false;
    m_pending = false;
    if (!pending.m_frame) {
        // Begun and never copied: its bytes are held for nothing, and the group lacks it.
        clear();
        return false;
    }
    m_blocks = std::move(pending.m_blocks);
    m_frames.push_back(std::move(pending.m_frame));
    // Makes a second land() of the same Pending fail.
    pending.m_generation = 0;
    return true;
}

void LiveGroup::take(const Frame &frame, qint64 arrivedMs)
{
    R6FrameHeader header;
    if (!frame || !r6ReadFrameHeader(frame->constData(), frame->size(), &header))
        return;
    Pending pending = begin(r6IsKeyFrameType(header.uiFrameType), frame->size(), arrivedMs);
    if (!pending)
        return;
    pending.copy(frame->constData(), frame->size());
    land(pending);
}

void LiveGroup::clear()
{
    m_blocks.clear();
    m_frames.clear();
    m_held.giveBack();
    m_generation = nextGeneration();
    m_pending = false;
}
