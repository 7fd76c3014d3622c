#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>

struct AVBufferRef;

namespace orvex::playsdk {

// Memory for the pictures that FFmpeg writes into. libswscale's vector code writes a
// row in whole blocks of 16 pixels (64 bytes of RGB32), so a row of a width that is not
// a multiple of 16 is written past its last pixel, and the last row past the end of a
// tightly packed buffer. Every row of these pictures therefore starts on a 64-byte
// boundary and has room up to the next one, and the block ends with room to spare.
class PictureMemory
{
public:
    static constexpr int kAlignment = 64;
    // Room after the last row, beyond its padding.
    static constexpr int kTrailingBytes = 64;

    // Where the blocks come from; av_malloc and av_free unless replaced.
    struct Allocator
    {
        void *(*allocate)(std::size_t bytes);
        void (*release)(void *block);
    };
    // Replaces the allocator (null functions: the default again). For tests that check
    // what is written around each block; set it while no picture is being converted.
    static void setAllocator(Allocator allocator);

    // Bytes of a row of `rowBytes` visible bytes, padded up to the alignment; 0 when
    // it does not fit an int.
    static int paddedStride(std::size_t rowBytes);
    // A 32-bit image of that size on such memory; null when the size is empty or memory
    // ran out. The memory goes when the last copy of the image does.
    static QImage image(QSize size, QImage::Format format);
    // A reference-counted block of `bytes` bytes (room after them included by the
    // caller) from the same allocator, for FFmpeg's buffer pools; null when memory ran
    // out.
    static AVBufferRef *buffer(std::size_t bytes);
};

} // namespace orvex::playsdk
