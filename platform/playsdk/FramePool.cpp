/*
 * Hands out 4:2:0 frames whose three planes lie one after another in a single pooled buffer.
 * frame() works out the layout, replaces the pool when the size differs from the last one, and
 * wraps a block in a new AVFrame. Nothing here locks, so calls on one object must not overlap.
 */
#include "FramePool.h"

#include "PictureMemory.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace orvex::playsdk {

namespace {

struct Layout
{
    int lumaStride = 0;
    int chromaStride = 0;
    std::size_t lumaBytes = 0;
    std::size_t chromaBytes = 0;
    std::size_t total = 0;
};

// Chroma sizes round up, so 5 x 3 luma gets chroma rows of 3 samples, 2 rows per plane.
Layout layoutOf(int width, int height)
{
    Layout layout;
    layout.lumaStride = PictureMemory::paddedStride(std::size_t(width));
    layout.chromaStride = PictureMemory::paddedStride(std::size_t(width + 1) / 2);
    layout.lumaBytes = std::size_t(layout.lumaStride) * std::size_t(height);
    layout.chromaBytes = std::size_t(layout.chromaStride) * std::size_t((height + 1) / 2);
    layout.total = layout.lumaBytes + 2 * layout.chromaBytes + PictureMemory::kTrailingBytes;
    return layout;
}

AVBufferRef *allocateBlock(size_t bytes)
{
    return PictureMemory::buffer(bytes);
}

} // namespace

FramePool::~FramePool()
{
    av_buffer_pool_uninit(&m_pool);
}

AVFrame *FramePool::frame(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const Layout layout = layoutOf(width, height);
    if (layout.lumaStride == 0 || layout.chromaStride == 0)
        return nullptr;
    if (!m_pool || width != m_width || height != m_height) {
        av_buffer_pool_uninit(&m_pool);
        m_pool = av_buffer_pool_init(layout.total, &allocateBlock);
        m_width = width;
        m_height = height;
        // A failed init leaves m_pool null, so the next call tries again although the stored size
        // already matches.
        if (!m_pool)
            return nullptr;
    }
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    // This one reference keeps all three planes alive, as they point into the same block.
    frame->buf[0] = av_buffer_pool_get(m_pool);
    if (!frame->buf[0]) {
        av_frame_free(&frame);
        return nullptr;
    }
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->data[0] = frame->buf[0]->data;
    frame->data[1] = frame->data[0] + layout.lumaBytes;
    frame->data[2] = frame->data[1] + layout.chromaBytes;
    frame->linesize[0] = layout.lumaStride;
    frame->linesize[1] = layout.chromaStride;
    frame->linesize[2] = layout.chromaStride;
    frame->extended_data = frame->data;
    return frame;
}

} // namespace orvex::playsdk
