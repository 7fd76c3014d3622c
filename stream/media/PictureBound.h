#pragma once

#include <cstdint>

// The largest picture a device of this kind sends in one stream. A camera's parameter
// sets may claim any size up to 16384 on a side, and a decoder allocates every picture
// (and every reference picture) at the size they claim, before it has seen a byte of
// the picture's data: a few bytes claiming 16000x16000 cost more than a gigabyte. Every
// path that takes a size from a device (live, recorded video, files, the recorder)
// refuses a picture past this bound.
//
// 4096x3072 pixels in all (a 12-megapixel camera such as a 4000x3000 fisheye, and 4K
// with room to spare), a side of up to 8192 for panoramic and corridor formats of the
// same area.
struct PictureBound
{
    static constexpr int kMaxSide = 8192;
    static constexpr std::int64_t kMaxPixels = std::int64_t(4096) * 3072;

    // A size of 0 is one not known yet (before the first parameter sets): it is let
    // through, and the decoder's own bound holds.
    static constexpr bool allows(std::int64_t width, std::int64_t height)
    {
        return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide
               && width * height <= kMaxPixels;
    }

    // What a decoder may allocate for one picture: the bound, with the rows of the
    // tallest picture rounded up to the widest alignment a decoder gives them, so that
    // any picture the bound allows also decodes.
    static constexpr std::int64_t decoderPixels() { return kMaxPixels + std::int64_t(64) * kMaxSide; }

    // What one decoder may hold in picture buffers at once: its reference pictures, the
    // picture it decodes and those handed out and not yet given back. A picture of the
    // bound in 4:2:0 with 8 bits takes about 19 MB, and a stream a device sends at that
    // size keeps a few references (its level allows 3 to 6): room for 8 such pictures.
    // The same bytes are what a picture's format and reference count are judged against
    // before a decoder is opened, since samples of 4:4:4 and more than 8 bits, or 16
    // references, multiply a picture's cost without changing its size.
    static constexpr std::int64_t kDecoderBytes = std::int64_t(160) << 20;

    // The bytes of one picture as a decoder lays it out: its rows and columns rounded up
    // to 64, samples of more than 8 bits in two bytes, chroma planes after the chroma
    // format (4:0:0 counted as 4:2:0, which some decoders put out for it).
    static constexpr std::int64_t pictureBytes(std::int64_t width, std::int64_t height, int chromaFormat,
                                               int bitDepth)
    {
        const std::int64_t luma = ((width + 63) / 64 * 64) * ((height + 63) / 64 * 64);
        const std::int64_t chroma = chromaFormat == 3 ? 2 * luma : chromaFormat == 2 ? luma : luma / 2;
        return (luma + chroma) * (bitDepth > 8 ? 2 : 1);
    }

    // The bytes of `pictures` such pictures: what a decoder that keeps them holds.
    static constexpr std::int64_t picturesBytes(std::int64_t width, std::int64_t height, int chromaFormat,
                                                int bitDepth, std::int64_t pictures)
    {
        return pictureBytes(width, height, chromaFormat, bitDepth) * pictures;
    }

    // What a decoder keeps beside each picture for the pictures that refer to it: a
    // motion field for every 4x4 block, which FFmpeg's H.264 and H.265 decoders lay out in
    // 9 to 12 bytes a block (some 7 MB beside a picture of the bound), counted at 12.
    static constexpr std::int64_t pictureTableBytes(std::int64_t width, std::int64_t height)
    {
        return ((width + 15) / 16 * 4) * ((height + 15) / 16 * 4) * 12;
    }

    // What a decoder holds for a stream whose pictures it keeps `pictures` at once:
    // their planes, at most `planeBytes` (the decoder's budget), and their tables.
    static constexpr std::int64_t decoderNeed(std::int64_t width, std::int64_t height, int chromaFormat,
                                              int bitDepth, std::int64_t pictures,
                                              std::int64_t planeBytes = kDecoderBytes)
    {
        const std::int64_t planes = picturesBytes(width, height, chromaFormat, bitDepth, pictures);
        return (planes < planeBytes ? planes : planeBytes) + pictureTableBytes(width, height) * pictures;
    }

    // Whether a decoder that holds `pictures` such pictures at once stays within its bytes.
    static constexpr bool decoderHolds(std::int64_t width, std::int64_t height, int chromaFormat, int bitDepth,
                                       std::int64_t pictures)
    {
        return allows(width, height) && pictures >= 0
               && picturesBytes(width, height, chromaFormat, bitDepth, pictures) <= kDecoderBytes;
    }
};
