/*
 * Allocates picture memory through a replaceable pair of functions and ties its release to a
 * QImage or an FFmpeg buffer. A small heap object, Block, carries the memory with its release
 * function; a unique_ptr owns it until the image or buffer exists, whose cleanup then deletes it.
 */
#include "PictureMemory.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace orvex::playsdk {

namespace {

std::atomic<void *(*)(std::size_t)> g_allocate{&av_malloc};
std::atomic<void (*)(void *)> g_release{&av_free};

// A block goes back to the allocator that gave it, even if the allocator changed since.
struct Block
{
    Block(void *(*allocate)(std::size_t), void (*free)(void *), std::size_t bytes)
        : release(free), memory(allocate(bytes))
    {
    }
    ~Block()
    {
        if (memory)
            release(memory);
    }
    // A copy would release the same memory a second time.
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    void (*release)(void *);
    void *memory;
};

// The image's cleanup: the image owns its block from then on.
void releaseBlock(void *info)
{
    std::unique_ptr<Block> block(static_cast<Block *>(info));
}

// A buffer's cleanup, as an image's.
void releaseBufferBlock(void *info, std::uint8_t *)
{
    std::unique_ptr<Block> block(static_cast<Block *>(info));
}

} // namespace

void PictureMemory::setAllocator(Allocator allocator)
{
    // Both functions are needed: with one missing, both defaults return, so an allocator is not
    // paired with a foreign release.
    const bool replace = allocator.allocate && allocator.release;
    g_allocate.store(replace ? allocator.allocate : &av_malloc);
    g_release.store(replace ? allocator.release : &av_free);
}

int PictureMemory::paddedStride(std::size_t rowBytes)
{
    // Rounds up to a multiple of 64: a row of 100 RGB32 pixels has 400 bytes and gets 448, while
    // 448 stays 448.
    const std::size_t padded = (rowBytes + kAlignment - 1) / kAlignment * kAlignment;
    return padded > std::size_t(std::numeric_limits<int>::max()) ? 0 : int(padded);
}

QImage PictureMemory::image(QSize size, QImage::Format format)
{
    // Other depths are refused because the stride below counts four bytes a pixel.
    if (size.isEmpty() || QImage::toPixelFormat(format).bitsPerPixel() != 32)
        return {};
    const int stride = paddedStride(std::size_t(size.width()) * 4);
    if (stride == 0)
        return {};
    const std::size_t bytes = std::size_t(stride) * std::size_t(size.height()) + kTrailingBytes;
    auto block = std::make_unique<Block>(g_allocate.load(), g_release.load(), bytes);
    if (!block->memory)
        return {};
    QImage image(static_cast<uchar *>(block->memory), size.width(), size.height(), stride, format, &releaseBlock,
                 block.get());
    // On failure the cleanup was not taken over, so the unique_ptr still frees the block;
    // releasing it on success prevents a double free.
    if (!image.isNull())
        block.release(); // now the image's
    return image;
}

AVBufferRef *PictureMemory::buffer(std::size_t bytes)
{
    auto block = std::make_unique<Block>(g_allocate.load(), g_release.load(), bytes);
    if (!block->memory)
        return nullptr;
    AVBufferRef *buffer = av_buffer_create(static_cast<std::uint8_t *>(block->memory), bytes, &releaseBufferBlock,
                                           block.get(), 0);
    if (buffer)
        block.release(); // now the buffer's
    return buffer;
}

} // namespace orvex::playsdk
