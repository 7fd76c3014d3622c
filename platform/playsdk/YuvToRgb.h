#pragma once

#include <cstddef>
#include <cstdint>

namespace libyuv {
struct YuvConstants;
}

namespace orvex::playsdk {

// The three planes of an 8-bit 4:2:0 picture: chroma sample (x / 2, y / 2) belongs to
// luma sample (x, y).
struct YuvPlanes
{
    const std::uint8_t *y = nullptr;
    const std::uint8_t *u = nullptr;
    const std::uint8_t *v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
};

// Turns 8-bit 4:2:0 YUV into opaque 32-bit RGB (0xffRRGGBB in native order, what
// QImage::Format_RGB32 holds), reading the values by the picture's matrix (BT.601 or
// BT.709) and range. The picture is converted where it is painted, one rectangle at a
// time, so it converts any rectangle of a picture and writes nothing but that
// rectangle's pixels.
class YuvToRgb
{
public:
    YuvToRgb(bool bt709, bool fullRange);

    // Converts the rectangle [x, x + width) x [y, y + height) of the picture into `target`,
    // whose row `row` starts at target + row * targetStride bytes; exactly width * 4
    // bytes are written to each row.
    void convert(const YuvPlanes &planes, int x, int y, int width, int height, std::uint8_t *target,
                 std::ptrdiff_t targetStride) const;

private:
    const libyuv::YuvConstants *m_matrix; // null: converted without libyuv

};

} // namespace orvex::playsdk
