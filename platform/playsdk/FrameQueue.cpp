#include "FrameQueue.h"

#include <NalUnits.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include <algorithm>
#include <cstring>

namespace orvex::playsdk {

namespace {

// The type of the other frames of a key frame's stream.
std::uint32_t nonKeyTypeOf(std::uint32_t keyType)
{
    switch (keyType) {
    case R6_FRAME_SUB_VIDEO_KEY:
        return R6_FRAME_SUB_VIDEO;
    case R6_FRAME_EXT_VIDEO_KEY:
        return R6_FRAME_EXT_VIDEO;
    default:
        return R6_FRAME_VIDEO;
    }
}

} // namespace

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
    // An H.265 camera may name a frame key whose picture refers to pictures before it:
    // decoding cannot begin there (the decoder would show it made up from nothing), so
    // it is taken for what it is.
    if (copy.isKey() && r6IsH265CodecTag(copy.header.ucCodec)
        && calvane::holdsOnlyH265PicturesWithReferences(copy.payload(), std::size_t(copy.payloadLength())))
        copy.header.uiFrameType = nonKeyTypeOf(copy.header.uiFrameType);
    return copy;
}

void FrameQueue::setMaxFrames(int frames)
{
    m_maxFrames = std::max(frames, 1);
}

void FrameQueue::setMaxBytes(std::int64_t bytes)
{
    m_maxBytes = std::max<std::int64_t>(bytes, 1);
    settle();
}

void FrameQueue::setBacklog(ByteBudget *budget, std::int64_t bytes, int frames)
{
    if (!budget) {
        m_backlogBytes = 0;
        m_backlogFrames = 0;
        // What the frames waiting hold stays held until they are taken out.
        return;
    }
    if (!m_held || m_held->bytes() == 0)
        m_held = std::make_unique<ByteBudget::Held>(*budget);
    m_backlogBytes = bytes;
    m_backlogFrames = frames;
}

int FrameQueue::frameBound() const
{
    return std::max(m_maxFrames, m_backlogFrames);
}

std::int64_t FrameQueue::byteBound() const
{
    return std::max(m_maxBytes, m_backlogBytes);
}

bool FrameQueue::isFull(int length) const
{
    if (m_frames.empty())
        return false;
    return int(m_frames.size()) >= frameBound() || m_bytes + length > byteBound();
}

void FrameQueue::settle()
{
    if (m_held)
        m_held->keepOnly(m_bytes - m_maxBytes);
}

bool FrameQueue::push(QueuedFrame &frame)
{
    if (isFull(frame.length))
        return false;
    // Past the source buffer (which an empty queue may pass with one frame of any size),
    // only with room in the backlog's budget.
    const std::int64_t past = m_frames.empty() ? 0 : m_bytes + frame.length - m_maxBytes;
    if (past > 0 && m_held && past > m_held->bytes() && !m_held->tryTake(past - m_held->bytes()))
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
    settle();
    return true;
}

void FrameQueue::clear()
{
    m_frames.clear();
    m_bytes = 0;
    m_videoFrames = 0;
    settle();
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
    if (dropped > 0)
        m_frames.front().afterLoss = true;
    settle();
    return dropped;
}

} // namespace orvex::playsdk
