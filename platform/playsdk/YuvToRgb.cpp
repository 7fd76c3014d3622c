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

// A row of pixels is worked out in 16-bit lanes, twice as many to a vector as 32-bit
// ones: values in 1/64, luma to 1/128 before it is halved, and the chroma's share
// (worked out exactly, then rounded to 1/64) lifted by a bias that keeps every sum
// above zero and below 65536 for any input.
constexpr int kFraction = 6;
constexpr int kBiasUnits = 290; // in whole values: more than any chroma share pulls down
constexpr int kBias = kBiasUnits << kFraction;

// The weighted chroma of a pixel, read 16 bits at a time from rows written 32 bits at
// a time.
using Weight = std::uint16_t __attribute__((may_alias));

// The chroma of one row, spread to every pixel and already weighted (with the luma's
// offset, the rounding and the bias), so that a row of pixels is only luma plus these.
// One chroma row serves two rows of pixels: each sample is written once as 32 bits,
// both 16-bit halves its value, one for each of its two pixels.
ORVEX_VECTOR_CLONES
void spreadChroma(const std::uint8_t *u, const std::uint8_t *v, int samples, const YuvToRgb::Coefficients &c,
                  std::uint32_t *red, std::uint32_t *green, std::uint32_t *blue)
{
    const int vr = c.vToRed, ug = c.uToGreen, vg = c.vToGreen, ub = c.uToBlue;
    const int base = -c.luma * c.lumaOffset;
    constexpr int kDown = kShift - kFraction;
    constexpr int kRound = 1 << (kDown - 1);
    constexpr int kLifted = kBias + (1 << (kFraction - 1));
    constexpr std::uint32_t kBoth = 0x10001;
    for (int i = 0; i < samples; ++i) {
        const int cu = int(u[i]) - 128, cv = int(v[i]) - 128;
        red[i] = std::uint32_t(((base + vr * cv + kRound) >> kDown) + kLifted) * kBoth;
        green[i] = std::uint32_t(((base - ug * cu - vg * cv + kRound) >> kDown) + kLifted) * kBoth;
        blue[i] = std::uint32_t(((base + ub * cu + kRound) >> kDown) + kLifted) * kBoth;
    }
}

inline int component(std::uint16_t sum)
{
    return std::clamp(int(std::uint16_t(sum >> kFraction)) - kBiasUnits, 0, 255);
}

// Each pixel is put together from two 16-bit halves, green and blue, alpha and red,
// which stays in 16-bit lanes all the way: on a little-endian machine the halves of
// 0xffRRGGBB lie low half first.
ORVEX_VECTOR_CLONES
void convertRow(const std::uint8_t *luma, const Weight *red, const Weight *green, const Weight *blue, int width,
                std::uint16_t scale, std::uint8_t *out)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    auto *halves = reinterpret_cast<std::uint16_t *>(out);
    for (int i = 0; i < width; ++i) {
        const auto y = std::uint16_t(std::uint16_t(luma[i] * scale) >> 1);
        const int r = component(std::uint16_t(y + red[i]));
        const int g = component(std::uint16_t(y + green[i]));
        const int b = component(std::uint16_t(y + blue[i]));
        halves[2 * i] = std::uint16_t(g << 8 | b);
        halves[2 * i + 1] = std::uint16_t(0xff00 | r);
    }
#else
    auto *pixels = reinterpret_cast<std::uint32_t *>(out);
    for (int i = 0; i < width; ++i) {
        const auto y = std::uint16_t(std::uint16_t(luma[i] * scale) >> 1);
        const auto r = std::uint32_t(component(std::uint16_t(y + red[i])));
        const auto g = std::uint32_t(component(std::uint16_t(y + green[i])));
        const auto b = std::uint32_t(component(std::uint16_t(y + blue[i])));
        pixels[i] = 0xff000000u | r << 16 | g << 8 | b;
    }
#endif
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
    // A rectangle starting at an odd x takes the second half of its first chroma
    // sample, and one ending at an odd x the first half of its last.
    const int odd = x & 1;
    const int samples = (width + odd + 1) / 2;
    thread_local std::vector<std::uint32_t> weighted;
    const std::size_t row = std::size_t(samples);
    if (weighted.size() < 3 * row)
        weighted.resize(3 * row);
    std::uint32_t *red = weighted.data(), *green = red + row, *blue = green + row;
    // The luma's weight in 1/128: 149 for the studio range, 128 for the whole byte.
    const auto scale = std::uint16_t((m_coefficients.luma + (1 << (kShift - 8))) >> (kShift - 7));
    int chromaRow = -1;
    for (int line = 0; line < height; ++line) {
        const int sourceRow = y + line;
        if (sourceRow / 2 != chromaRow) {
            chromaRow = sourceRow / 2;
            spreadChroma(planes.u + std::ptrdiff_t(chromaRow) * planes.uStride + x / 2,
                         planes.v + std::ptrdiff_t(chromaRow) * planes.vStride + x / 2, samples, m_coefficients,
                         red, green, blue);
        }
        // Pixel i of the rectangle takes chroma sample (i + odd) / 2.
        convertRow(planes.y + std::ptrdiff_t(sourceRow) * planes.yStride + x,
                   reinterpret_cast<const Weight *>(red) + odd, reinterpret_cast<const Weight *>(green) + odd,
                   reinterpret_cast<const Weight *>(blue) + odd, width, scale,
                   target + std::ptrdiff_t(line) * targetStride);
    }
}

} // namespace orvex::playsdk
