#pragma once

struct AVBufferPool;
struct AVFrame;

namespace orvex::playsdk {

// Frames of 8-bit 4:2:0 at one size whose memory is recycled: a frame's memory goes
// back to the pool only once every reference to it is gone, so a picture still held
// elsewhere (being painted) is never written into, and pictures in a steady stream
// reuse memory already faulted in. Rows are padded as PictureMemory pads them, for
// FFmpeg writes into these frames too.
class FramePool
{
public:
    FramePool() = default;
    ~FramePool();
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    // A new frame of that size, the caller's to free; null when memory ran out. A
    // different size starts a new pool; the old one goes with its last frame.
    AVFrame *frame(int width, int height);

private:
    AVBufferPool *m_pool = nullptr;
    int m_width = 0;
    int m_height = 0;
};

} // namespace orvex::playsdk
