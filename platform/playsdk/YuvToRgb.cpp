#include "YuvToRgb.h"

#include <algorithm>
#include <vector>

// The loops below are written for the compiler to vectorise: whole rows, no branches,
// no dependence between pixels. On x86-64 they are built twice, and the processor
// picks the AVX2 build where it can run it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVEX_VECTOR_CLONES
#endif

namespace orvex::playsdk {

namespace {

constexpr int kShift = 16;
constexpr int kHalf = 1 << (kShift - 1);

// The chroma of one row, spread to every pixel and already weighted, so that a row of
// pixels is only luma plus these. One chroma row serves two rows of pixels.
ORVEX_VECTOR_CLONES
void spreadChroma(const std::uint8_t *u, const std::uint8_t *v, int firstOdd, int width,
                  const YuvToRgb::Coefficients &c, std::int32_t *red, std::int32_t *green, std::int32_t *blue)
{
    // Pixel i of the row takes chroma sample (i + firstOdd) / 2.
    const int vr = c.vToRed, ug = c.uToGreen, vg = c.vToGreen, ub = c.uToBlue;
    const int samples = (width + firstOdd + 1) / 2;
    for (int i = 0; i < samples; ++i) {
        const int cu = int(u[i]) - 128, cv = int(v[i]) - 128;
        const std::int32_t rr = vr * cv + kHalf, gg = kHalf - ug * cu - vg * cv, bb = ub * cu + kHalf;
        red[2 * i] = rr;
        red[2 * i + 1] = rr;
        green[2 * i] = gg;
        green[2 * i + 1] = gg;
        blue[2 * i] = bb;
        blue[2 * i + 1] = bb;
    }
}

ORVEX_VECTOR_CLONES
void convertRow(const std::uint8_t *luma, const std::int32_t *red, const std::int32_t *green,
                const std::int32_t *blue, int width, int scale, int offset, std::uint32_t *out)
{
    for (int i = 0; i < width; ++i) {
        const std::int32_t y = (int(luma[i]) - offset) * scale;
        const std::int32_t r = std::clamp((y + red[i]) >> kShift, 0, 255);
        const std::int32_t g = std::clamp((y + green[i]) >> kShift, 0, 255);
        const std::int32_t b = std::clamp((y + blue[i]) >> kShift, 0, 255);
        out[i] = 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
    }
}

} // namespace

YuvToRgb::YuvToRgb(bool bt709, bool fullRange)
{
    // libswscale's tables for studio-range chroma, in 1/65536: V to red, U to blue,
    // U to green, V to green.
    const int bt601[4] = {104597, 132201, 25675, 53279};
    const int hd[4] = {117489, 138438, 13975, 34925};
    const int *table = bt709 ? hd : bt601;
    int vr = table[0], ub = table[1], ug = table[2], vg = table[3];
    int luma = 1 << kShift, offset = 0;
    if (fullRange) {
        // Chroma over the whole byte.
        vr = vr * 224 / 255;
        ub = ub * 224 / 255;
        ug = ug * 224 / 255;
        vg = vg * 224 / 255;
    } else {
        luma = luma * 255 / 219;
        offset = 16;
    }
    m_coefficients = {luma, offset, vr, ug, vg, ub};
}

void YuvToRgb::convert(const YuvPlanes &planes, int x, int y, int width, int height, std::uint8_t *target,
                       std::ptrdiff_t targetStride) const
{
    if (width <= 0 || height <= 0)
        return;
    // Room for one pixel more than the row: a rectangle starting at an odd x takes the
    // second half of its first chroma sample.
    const int odd = x & 1;
    thread_local std::vector<std::int32_t> weighted;
    const std::size_t row = std::size_t(width) + 2;
    if (weighted.size() < 3 * row)
        weighted.resize(3 * row);
    std::int32_t *red = weighted.data(), *green = red + row, *blue = green + row;
    int chromaRow = -1;
    for (int line = 0; line < height; ++line) {
        const int sourceRow = y + line;
        if (sourceRow / 2 != chromaRow) {
            chromaRow = sourceRow / 2;
            spreadChroma(planes.u + std::ptrdiff_t(chromaRow) * planes.uStride + x / 2,
                         planes.v + std::ptrdiff_t(chromaRow) * planes.vStride + x / 2, odd, width, m_coefficients,
                         red, green, blue);
        }
        convertRow(planes.y + std::ptrdiff_t(sourceRow) * planes.yStride + x, red + odd, green + odd, blue + odd,
                   width, m_coefficients.luma, m_coefficients.lumaOffset,
                   reinterpret_cast<std::uint32_t *>(target + std::ptrdiff_t(line) * targetStride));
    }
}

} // namespace orvex::playsdk
