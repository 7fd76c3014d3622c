#include "PictureBufferPool.h"

#include "DecoderBudget.h"

#include <PictureBound.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <limits>

namespace orvex::playsdk {

namespace {

// Each plane starts on a boundary the widest vector code of any processor reads at, and
// is followed by room the decoder's block-wise writes may reach past its last row.
constexpr std::size_t kPlaneAlignment = 64;
constexpr std::size_t kPlaneTail = 16 + kPlaneAlignment;

std::size_t alignedUp(std::size_t bytes)
{
    return (bytes + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment;
}

} // namespace

// What the blocks of one pool are charged to. It lives as long as the pool, which goes
// only once every block is back and freed.
struct PictureBufferPool::Charger
{
    std::shared_ptr<DecoderBudget> budget;
    std::size_t bytes = 0;

    static AVBufferRef *allocate(void *opaque, std::size_t bytes)
    {
        auto *charger = static_cast<Charger *>(opaque);
        if (bytes > std::size_t(std::numeric_limits<std::int64_t>::max())
            || !charger->budget->take(std::int64_t(bytes)))
            return nullptr;
        // Zeroed: a picture decoded in part (a broken stream) shows no earlier memory.
        auto *data = static_cast<std::uint8_t *>(av_mallocz(bytes));
        AVBufferRef *block = data ? av_buffer_create(data, bytes, &Charger::freeBlock, charger, 0) : nullptr;
        if (!block) {
            av_free(data);
            charger->budget->giveBack(std::int64_t(bytes));
        }
        return block;
    }
    static void freeBlock(void *opaque, std::uint8_t *data)
    {
        auto *charger = static_cast<Charger *>(opaque);
        av_free(data);
        charger->budget->giveBack(std::int64_t(charger->bytes));
    }
    static void poolFreed(void *opaque) { delete static_cast<Charger *>(opaque); }
};

PictureBufferPool::PictureBufferPool(std::shared_ptr<DecoderBudget> budget) : m_budget(std::move(budget)) {}

PictureBufferPool::~PictureBufferPool()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropPoolLocked();
}

void PictureBufferPool::install(AVCodecContext *context)
{
    context->opaque = this;
    context->get_buffer2 = &PictureBufferPool::getBuffer;
}

void PictureBufferPool::releaseSpare()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropPoolLocked();
}

void PictureBufferPool::dropPoolLocked()
{
    // The blocks held elsewhere keep the pool (and their charge) until they come back.
    av_buffer_pool_uninit(&m_pool);
    m_format = -1;
    m_width = m_height = 0;
}

int PictureBufferPool::getBuffer(AVCodecContext *context, AVFrame *picture, int)
{
    return static_cast<PictureBufferPool *>(context->opaque)->get(context, picture);
}

int PictureBufferPool::get(AVCodecContext *context, AVFrame *picture)
{
    // At the coded size (whole blocks), which the decoder's own size check (max_pixels)
    // does not judge: the shown size may be far smaller.
    if (!PictureBound::allows(picture->width, picture->height) || picture->width <= 0 || picture->height <= 0)
        return AVERROR(EINVAL);
    AVBufferRef *block = nullptr;
    Layout layout;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pool || picture->format != m_format || picture->width != m_width || picture->height != m_height) {
            dropPoolLocked();
            if (!layoutOf(context, picture->format, picture->width, picture->height, &m_layout))
                return AVERROR(EINVAL);
            auto charger = std::make_unique<Charger>();
            charger->budget = m_budget;
            charger->bytes = m_layout.bytes;
            m_pool = av_buffer_pool_init2(m_layout.bytes, charger.get(), &Charger::allocate, &Charger::poolFreed);
            if (!m_pool)
                return AVERROR(ENOMEM);
            charger.release(); // the pool's now
            m_format = picture->format;
            m_width = picture->width;
            m_height = picture->height;
        }
        layout = m_layout;
        block = av_buffer_pool_get(m_pool);
    }
    if (!block) {
        m_refused.store(true, std::memory_order_release);
        return AVERROR(ENOMEM);
    }
    picture->buf[0] = block;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        picture->data[i] = i < layout.planes ? block->data + layout.offset[i] : nullptr;
        picture->linesize[i] = i < layout.planes ? layout.linesize[i] : 0;
    }
    picture->extended_data = picture->data;
    return 0;
}

bool PictureBufferPool::layoutOf(AVCodecContext *context, int format, int width, int height, Layout *layout)
{
    int alignedWidth = width, alignedHeight = height;
    int rowAlignment[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &alignedWidth, &alignedHeight, rowAlignment);
    // Rows of every plane a multiple of their alignment, widening the picture rather
    // than padding planes apart: decoders count on the planes' rows keeping their ratio.
    int linesize[4] = {};
    for (;;) {
        if (alignedWidth <= 0 || alignedWidth > 2 * PictureBound::kMaxSide + 64
            || av_image_fill_linesizes(linesize, AVPixelFormat(format), alignedWidth) < 0)
            return false;
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (rowAlignment[i] <= 0 || linesize[i] % rowAlignment[i] == 0);
        if (aligned)
            break;
        alignedWidth += alignedWidth & ~(alignedWidth - 1);
    }
    std::ptrdiff_t strides[4] = {};
    for (int i = 0; i < 4; ++i)
        strides[i] = linesize[i];
    std::size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, AVPixelFormat(format), alignedHeight, strides) < 0)
        return false;
    *layout = Layout();
    std::size_t offset = 0;
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        layout->linesize[i] = linesize[i];
        layout->offset[i] = offset;
        offset = alignedUp(offset + sizes[i] + kPlaneTail);
        layout->planes = i + 1;
    }
    layout->bytes = offset;
    return layout->planes > 0;
}

} // namespace orvex::playsdk
