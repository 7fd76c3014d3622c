#pragma once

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
// the bytes of the source buffer. Not thread-safe: the port's lock guards it.
class FrameQueue
{
public:
    static constexpr int kDefaultFrames = 100;
    static constexpr std::int64_t kDefaultBytes = 1 << 20;

    void setMaxFrames(int frames);
    void setMaxBytes(std::int64_t bytes);
    int maxFrames() const { return m_maxFrames; }
    std::int64_t maxBytes() const { return m_maxBytes; }

    // Full: it holds its number of frames, or a frame of `length` bytes would not fit
    // beside those waiting. An empty queue takes a frame of any size, so that no frame
    // is refused for ever.
    bool isFull(int length) const;
    // Appends unless full; false (the frame untouched) when full.
    bool push(QueuedFrame &frame);
    bool pop(QueuedFrame *frame);
    void clear();
    // Drops every frame before the newest waiting key frame; how many were dropped.
    int dropBeforeLastKeyFrame();
    // A key frame waits, so that decoding could start there.
    bool holdsKeyFrame() const;

    int size() const { return int(m_frames.size()); }
    bool isEmpty() const { return m_frames.empty(); }
    int videoFrames() const { return m_videoFrames; }
    std::int64_t bytes() const { return m_bytes; }

private:
    std::deque<QueuedFrame> m_frames;
    int m_maxFrames = kDefaultFrames;
    std::int64_t m_maxBytes = kDefaultBytes;
    std::int64_t m_bytes = 0;
    int m_videoFrames = 0;
};

} // namespace orvex::playsdk
