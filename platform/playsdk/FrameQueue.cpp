#include "FrameQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include <algorithm>
#include <cstring>

namespace orvex::playsdk {

void BufferUnref::operator()(AVBufferRef *buffer) const
{
    av_buffer_unref(&buffer);
}

const std::uint8_t *QueuedFrame::payload() const
{
    return buffer ? buffer->data + kR6FrameHeaderSize : nullptr;
}

QueuedFrame QueuedFrame::copyOf(const void *frame, int length, std::int64_t arrivalUs)
{
    QueuedFrame copy;
    if (!r6IsWellFormedFrame(frame, length, &copy.header))
        return copy;
    AVBufferRef *buffer = av_buffer_alloc(std::size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buffer)
        return copy;
    std::memcpy(buffer->data, frame, std::size_t(length));
    std::memset(buffer->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    copy.buffer.reset(buffer);
    copy.length = length;
    copy.arrivalUs = arrivalUs;
    return copy;
}

void FrameQueue::setMaxFrames(int frames)
{
    m_maxFrames = std::max(frames, 1);
}

void FrameQueue::setMaxBytes(std::int64_t bytes)
{
    m_maxBytes = std::max<std::int64_t>(bytes, 1);
}

bool FrameQueue::isFull(int length) const
{
    if (m_frames.empty())
        return false;
    return int(m_frames.size()) >= m_maxFrames || m_bytes + length > m_maxBytes;
}

bool FrameQueue::push(QueuedFrame &frame)
{
    if (isFull(frame.length))
        return false;
    m_bytes += frame.length;
    if (frame.isVideo())
        ++m_videoFrames;
    m_frames.push_back(std::move(frame));
    return true;
}

bool FrameQueue::pop(QueuedFrame *frame)
{
    if (m_frames.empty())
        return false;
    *frame = std::move(m_frames.front());
    m_frames.pop_front();
    m_bytes -= frame->length;
    if (frame->isVideo())
        --m_videoFrames;
    return true;
}

void FrameQueue::clear()
{
    m_frames.clear();
    m_bytes = 0;
    m_videoFrames = 0;
}

bool FrameQueue::holdsKeyFrame() const
{
    return std::any_of(m_frames.rbegin(), m_frames.rend(), [](const QueuedFrame &f) { return f.isKey(); });
}

int FrameQueue::dropBeforeLastKeyFrame()
{
    auto key = std::find_if(m_frames.rbegin(), m_frames.rend(), [](const QueuedFrame &f) { return f.isKey(); });
    if (key == m_frames.rend())
        return 0;
    const auto end = key.base() - 1; // the key frame itself stays
    int dropped = 0;
    for (auto it = m_frames.begin(); it != end; ++it) {
        m_bytes -= it->length;
        if (it->isVideo())
            --m_videoFrames;
        ++dropped;
    }
    m_frames.erase(m_frames.begin(), end);
    return dropped;
}

} // namespace orvex::playsdk
