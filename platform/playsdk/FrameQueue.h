#pragma once

#include <ByteBudget.h>
#include <R6FrameHeader.h>

#include <cstdint>
#include <deque>
#include <memory>

struct AVBufferRef;

namespace orvex::playsdk {

struct BufferUnref
{
    void operator()(AVBufferRef *buffer) const;
};
using FrameBuffer = std::unique_ptr<AVBufferRef, BufferUnref>;

// One whole frame as a port received it: a private copy of header and payload,
// followed by the zeroed padding the decoder reads past the end.
struct QueuedFrame
{
    R6FrameHeader header{};
    FrameBuffer buffer;
    int length = 0;            // header + payload
    std::int64_t arrivalUs = 0; // steady time of InputData
    // Frames of the stream before this key frame were lost on their way to the decoder:
    // what the decoder holds of them is no reference of what follows.
    bool afterLoss = false;

    const std::uint8_t *payload() const;
    int payloadLength() const { return length - kR6FrameHeaderSize; }
    bool isVideo() const { return r6IsVideoFrameType(header.uiFrameType); }
    bool isKey() const { return r6IsKeyFrameType(header.uiFrameType); }
    bool isAudio() const { return header.uiFrameType == R6_FRAME_AUDIO; }

    // A copy of a well-formed frame; an empty frame (no buffer) when it is not well
    // formed or memory ran out.
    static QueuedFrame copyOf(const void *frame, int length, std::int64_t arrivalUs);
};

// The frames of a port that wait to be decoded, bounded by a number of frames and by
// the bytes of the source buffer. A queue may be given a backlog beyond those: a live
// stream that a held link hands over in one burst (a second or more of it at once) is
// taken whole, up to the backlog's own bounds, its bytes past the source buffer drawn
// from a budget the process's ports share. Not thread-safe: the port's lock guards it.
class FrameQueue
{
public:
    static constexpr int kDefaultFrames = 100;
    static constexpr std::int64_t kDefaultBytes = 1 << 20;

    FrameQueue() = default;
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    void setMaxFrames(int frames);
    void setMaxBytes(std::int64_t bytes);
    int maxFrames() const { return m_maxFrames; }
    std::int64_t maxBytes() const { return m_maxBytes; }
    // Lets the queue hold up to `frames` frames and `bytes` bytes (not below its own
    // bounds), what passes the source buffer held from `budget`; null takes the backlog
    // away (what it holds beyond the source buffer stays until it is taken out).
    void setBacklog(ByteBudget *budget, std::int64_t bytes, int frames);
    // Bytes the queue holds from its backlog's budget.
    std::int64_t backlogBytes() const { return m_held ? m_held->bytes() : 0; }

    // Full: it holds its number of frames, or a frame of `length` bytes would not fit
    // beside those waiting (with a backlog, by its bounds; the budget may still refuse
    // it). An empty queue takes a frame of any size, so that no frame is refused for ever.
    bool isFull(int length) const;
    // Appends unless full or the backlog's budget has no room for it; false (the frame
    // untouched) then.
    bool push(QueuedFrame &frame);
    bool pop(QueuedFrame *frame);
    void clear();
    // Drops every frame before the newest waiting key frame, which then begins after a
    // loss; how many were dropped.
    int dropBeforeLastKeyFrame();
    // A key frame waits, so that decoding could start there.
    bool holdsKeyFrame() const;

    int size() const { return int(m_frames.size()); }
    bool isEmpty() const { return m_frames.empty(); }
    int videoFrames() const { return m_videoFrames; }
    std::int64_t bytes() const { return m_bytes; }

private:
    int frameBound() const;
    std::int64_t byteBound() const;
    // Gives back to the budget what the frames waiting no longer need.
    void settle();

    std::deque<QueuedFrame> m_frames;
    int m_maxFrames = kDefaultFrames;
    std::int64_t m_maxBytes = kDefaultBytes;
    std::int64_t m_bytes = 0;
    int m_videoFrames = 0;
    // The backlog: its bounds, and what it holds of its budget (none without one).
    std::int64_t m_backlogBytes = 0;
    int m_backlogFrames = 0;
    std::unique_ptr<ByteBudget::Held> m_held;
};

} // namespace orvex::playsdk
