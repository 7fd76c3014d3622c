#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Where each target sample of a picture scaled from one size to another is read from:
// target sample t lies at source position (t + 0.5) * source / target - 0.5, clamped to
// the picture, and is blended from the source samples at either side of it. Chroma is
// worked out once for each 2 x 2 block of target pixels, at the block's centre in the
// chroma planes, as a 4:2:0 picture of the target's size would carry it. Worked out
// once for a pair of sizes and kept by whoever paints at those sizes.
class YuvScaling
{
public:
    YuvScaling() = default;
    YuvScaling(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

    bool isFor(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) const
    {
        return sourceWidth == m_sourceWidth && sourceHeight == m_sourceHeight && targetWidth == m_targetWidth
               && targetHeight == m_targetHeight;
    }
    bool isIdentity() const { return m_sourceWidth == m_targetWidth && m_sourceHeight == m_targetHeight; }

    // One axis: for each target sample the first of its two source samples and the
    // second one's weight; the second sample is the next one, or the first again at the
    // picture's last sample.
    struct Axis
    {
        std::vector<std::int32_t> index;
        std::vector<std::uint16_t> weight;
        std::vector<std::uint32_t> weights; // both weights, the first's in the low half
        int sourceSamples = 0;
    };
    // Weights of columns in 1/4096, of rows in 1/256: a row blend of two bytes then fits
    // 16 bits, and a column blend of those 32 bits.
    static constexpr int kColumnBits = 12;
    static constexpr int kRowBits = 8;

    Axis lumaColumns, lumaRows, chromaColumns, chromaRows;

private:
    int m_sourceWidth = 0, m_sourceHeight = 0, m_targetWidth = 0, m_targetHeight = 0;
};

// Turns 8-bit 4:2:0 YUV into opaque 32-bit RGB (0xffRRGGBB), in fixed point with the
// coefficients libswscale uses, rounded to the nearest value. The picture is converted
// where it is painted, one rectangle at a time, so it converts any rectangle of a picture
// and writes nothing but that rectangle's pixels.
class YuvToRgb
{
public:
    YuvToRgb(bool bt709, bool fullRange);

    // Converts the rectangle [x, x + width) x [y, y + height) of the picture into `target`,
    // whose row `row` starts at target + row * targetStride bytes; exactly width * 4
    // bytes are written to each row.
    void convert(const YuvPlanes &planes, int x, int y, int width, int height, std::uint8_t *target,
                 std::ptrdiff_t targetStride) const;

    // Converts the rectangle [x, x + width) x [y, y + height) of the picture scaled to the
    // target size of `scaling` (whose source size must be the picture's) into `target`
    // as above, bilinear in luma and in chroma. A scaling between equal sizes converts as
    // convert() does.
    void convertScaled(const YuvPlanes &planes, const YuvScaling &scaling, int x, int y, int width, int height,
                       std::uint8_t *target, std::ptrdiff_t targetStride) const;

    // The coefficients, in 1/65536, of the luma (after the offset) and of the centred
    // chroma in each colour.
    struct Coefficients
    {
        int luma;
        int lumaOffset;
        int vToRed;
        int uToGreen;
        int vToGreen;
        int uToBlue;
    };
    const Coefficients &coefficients() const { return m_coefficients; }

private:
    Coefficients m_coefficients;
};

} // namespace orvex::playsdk
