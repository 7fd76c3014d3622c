#include "YuvToRgb.h"

#include "VectorClones.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

// The loops below are written for the compiler to vectorise: whole rows, no branches,
// no dependence between pixels.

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
// both 16-bit halves its value, one for each of its two pixels. Samples are whole
// values, or (scaled ones) in 1 / 2^Fraction, so that scaling does not round them
// before they are multiplied.
template<typename Sample, int Fraction>
ORVEX_VECTOR_CLONES void spreadChroma(const Sample *u, const Sample *v, int samples, const YuvToRgb::Coefficients &c,
                                      std::uint32_t *red, std::uint32_t *green, std::uint32_t *blue)
{
    const int vr = c.vToRed, ug = c.uToGreen, vg = c.vToGreen, ub = c.uToBlue;
    const int base = -c.luma * c.lumaOffset * (1 << Fraction);
    constexpr int kDown = kShift - kFraction + Fraction;
    constexpr int kRound = 1 << (kDown - 1);
    constexpr int kLifted = kBias + (1 << (kFraction - 1));
    constexpr int kCentre = 128 << Fraction;
    constexpr std::uint32_t kBoth = 0x10001;
    for (int i = 0; i < samples; ++i) {
        const int cu = int(u[i]) - kCentre, cv = int(v[i]) - kCentre;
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

// Blends two source rows into `out`, samples [from, from + count), in 1/256 of a value:
// exact, and in 16 bits, so that the column blend after it reads twice as many to a
// vector as it would 32-bit sums.
ORVEX_VECTOR_CLONES
void blendRows(const std::uint8_t *first, const std::uint8_t *second, int secondWeight, int count,
               std::uint16_t *out)
{
    const auto w1 = std::uint16_t(secondWeight), w0 = std::uint16_t((1 << YuvScaling::kRowBits) - secondWeight);
    for (int i = 0; i < count; ++i)
        out[i] = std::uint16_t(first[i] * w0 + second[i] * w1);
}

// Scaled chroma keeps 4 bits of fraction: rounded to whole values, the blue of a pixel
// (about twice its U) would lose a whole value to the rounding alone.
constexpr int kChromaFraction = 4;

// Blends neighbouring samples of a blended row, `row` holding source sample `from` at
// its start and one sample more past the last one read, into bytes (Fraction 0) or into
// 16-bit values in 1 / 2^Fraction. `weights` holds each column's two weights as 16-bit
// halves, the first sample's low.
template<typename Out, int Fraction>
void blendColumnsPlain(const std::uint16_t *row, const std::int32_t *index, const std::uint32_t *weights, int count,
                       int from, Out *out)
{
    constexpr int kBits = YuvScaling::kColumnBits + YuvScaling::kRowBits - Fraction;
    for (int i = 0; i < count; ++i) {
        const std::uint16_t *pair = row + (index[i] - from);
        const std::uint32_t sum = pair[0] * (weights[i] & 0xffff) + pair[1] * (weights[i] >> 16);
        out[i] = Out((sum + (1u << (kBits - 1))) >> kBits);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with one 32-bit gather picking up both samples of eight columns at once,
// and one multiply-add blending them. The samples, up to 65280, are read as signed
// 16-bit values less 32768, which the weights (together 4096) multiply back into the
// 2^27 added at the end.
template<int Fraction>
__attribute__((target("avx2"))) inline __m256i blendEight(const int *row, const std::int32_t *index,
                                                           const std::uint32_t *weights, __m256i from)
{
    constexpr int kBits = YuvScaling::kColumnBits + YuvScaling::kRowBits - Fraction;
    const __m256i flip = _mm256_set1_epi32(int(0x80008000u));
    const __m256i lift = _mm256_set1_epi32((32768 << YuvScaling::kColumnBits) + (1 << (kBits - 1)));
    const __m256i at = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(index)), from);
    // Byte offsets, two bytes a sample.
    const __m256i pairs = _mm256_i32gather_epi32(row, _mm256_add_epi32(at, at), 1);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_xor_si256(pairs, flip), w), lift), kBits);
}

__attribute__((target("avx2"))) void blendColumnsWide(const std::uint16_t *row, const std::int32_t *index,
                                                      const std::uint32_t *weights, int count, int from,
                                                      std::uint8_t *out)
{
    const __m256i base = _mm256_set1_epi32(from);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    const auto *words = reinterpret_cast<const int *>(row);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i halves = _mm256_packus_epi32(blendEight<0>(words, index + i, weights + i, base),
                                                   blendEight<0>(words, index + i + 8, weights + i + 8, base));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(halves, halves), order);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm256_castsi256_si128(packed));
    }
    blendColumnsPlain<std::uint8_t, 0>(row, index + i, weights + i, count - i, from, out + i);
}

__attribute__((target("avx2"))) void blendColumnsWide(const std::uint16_t *row, const std::int32_t *index,
                                                      const std::uint32_t *weights, int count, int from,
                                                      std::uint16_t *out)
{
    const __m256i base = _mm256_set1_epi32(from);
    const auto *words = reinterpret_cast<const int *>(row);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i halves =
            _mm256_packus_epi32(blendEight<kChromaFraction>(words, index + i, weights + i, base),
                                blendEight<kChromaFraction>(words, index + i + 8, weights + i + 8, base));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permute4x64_epi64(halves, 0xd8));
    }
    blendColumnsPlain<std::uint16_t, kChromaFraction>(row, index + i, weights + i, count - i, from, out + i);
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

template<typename Out>
void blendColumns(const std::uint16_t *row, const std::int32_t *index, const std::uint32_t *weights, int count,
                  int from, Out *out)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (hasAvx2()) {
        blendColumnsWide(row, index, weights, count, from, out);
        return;
    }
#endif
    blendColumnsPlain<Out, sizeof(Out) == 1 ? 0 : kChromaFraction>(row, index, weights, count, from, out);
}

void fillAxis(YuvScaling::Axis &axis, int targetSamples, int sourceSamples, double ratio, int bits)
{
    axis.sourceSamples = sourceSamples;
    axis.index.resize(std::size_t(targetSamples));
    axis.weight.resize(std::size_t(targetSamples));
    axis.weights.resize(std::size_t(targetSamples));
    const int one = 1 << bits;
    for (int t = 0; t < targetSamples; ++t) {
        const double position = std::clamp((t + 0.5) * ratio - 0.5, 0.0, double(sourceSamples - 1));
        auto first = int(std::floor(position));
        int weight = int(std::lround((position - first) * one));
        // Always a next sample to read, so that the blend needs no test: at the last
        // sample the one before it, with all the weight on the second.
        if (first >= sourceSamples - 1 && sourceSamples > 1) {
            first = sourceSamples - 2;
            weight = one;
        }
        axis.index[std::size_t(t)] = first;
        axis.weight[std::size_t(t)] = std::uint16_t(weight);
        axis.weights[std::size_t(t)] = std::uint32_t(one - weight) | std::uint32_t(weight) << 16;
    }
}

// Target samples [from, from + count) of one row of one plane: the two source rows
// blended over the columns those samples read, then the columns.
template<typename Out>
void scaleRow(const std::uint8_t *plane, int stride, const YuvScaling::Axis &columns, int first, int second,
              int secondWeight, int from, int count, std::vector<std::uint16_t> &blended, Out *out)
{
    const int low = columns.index[std::size_t(from)];
    const int high = std::min(columns.index[std::size_t(from + count - 1)] + 1, columns.sourceSamples - 1);
    const int span = high - low + 1;
    // One sample more than the blend writes: the second of the last pair, read (and
    // weighted zero) when the plane is one sample wide.
    if (blended.size() < std::size_t(span) + 1)
        blended.resize(std::size_t(span) + 1);
    blendRows(plane + std::ptrdiff_t(first) * stride + low, plane + std::ptrdiff_t(second) * stride + low,
              secondWeight, span, blended.data());
    blended[std::size_t(span)] = blended[std::size_t(span) - 1];
    blendColumns(blended.data(), columns.index.data() + from, columns.weights.data() + from, count, low, out);
}

// A painted picture's rows are written into the window's image and read from a picture
// that other cores wrote: both are far from this core's caches. Asking for the rows
// a little ahead lets the memory work while this row is converted (the processor's own
// prefetcher does not cross the page boundaries a row of a large image crosses).
constexpr int kRowsAhead = 2;

void prefetchRow(const std::uint8_t *row, int bytes, bool forWriting)
{
    for (int at = 0; at < bytes; at += 64) {
        if (forWriting)
            __builtin_prefetch(row + at, 1, 3);
        else
            __builtin_prefetch(row + at, 0, 3);
    }
}

} // namespace

YuvScaling::YuvScaling(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
    : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight), m_targetWidth(targetWidth),
      m_targetHeight(targetHeight)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return;
    const double across = double(sourceWidth) / targetWidth, down = double(sourceHeight) / targetHeight;
    fillAxis(lumaColumns, targetWidth, sourceWidth, across, kColumnBits);
    fillAxis(lumaRows, targetHeight, sourceHeight, down, kRowBits);
    // A block of 2 x 2 target pixels centred on target pixel 2j + 1 reads the source at
    // (2j + 1) * ratio, which in chroma samples (centred on 2k + 1) is (j + 0.5) * ratio
    // - 0.5: the same rule with the luma's ratio.
    fillAxis(chromaColumns, (targetWidth + 1) / 2, (sourceWidth + 1) / 2, across, kColumnBits);
    fillAxis(chromaRows, (targetHeight + 1) / 2, (sourceHeight + 1) / 2, down, kRowBits);
}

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
            spreadChroma<std::uint8_t, 0>(planes.u + std::ptrdiff_t(chromaRow) * planes.uStride + x / 2,
                         planes.v + std::ptrdiff_t(chromaRow) * planes.vStride + x / 2, samples, m_coefficients,
                         red, green, blue);
        }
        if (line + kRowsAhead < height) {
            prefetchRow(target + std::ptrdiff_t(line + kRowsAhead) * targetStride, width * 4, true);
            prefetchRow(planes.y + std::ptrdiff_t(sourceRow + kRowsAhead) * planes.yStride + x, width, false);
        }
        // Pixel i of the rectangle takes chroma sample (i + odd) / 2.
        convertRow(planes.y + std::ptrdiff_t(sourceRow) * planes.yStride + x,
                   reinterpret_cast<const Weight *>(red) + odd, reinterpret_cast<const Weight *>(green) + odd,
                   reinterpret_cast<const Weight *>(blue) + odd, width, scale,
                   target + std::ptrdiff_t(line) * targetStride);
    }
}

void YuvToRgb::convertScaled(const YuvPlanes &planes, const YuvScaling &scaling, int x, int y, int width, int height,
                             std::uint8_t *target, std::ptrdiff_t targetStride) const
{
    if (scaling.isIdentity()) {
        convert(planes, x, y, width, height, target, targetStride);
        return;
    }
    if (width <= 0 || height <= 0 || scaling.lumaColumns.index.empty())
        return;
    // Every row is put together in buffers a few kilobytes long, which stay in the
    // level-1 cache: the scaled picture itself is never written out.
    const int odd = x & 1;
    const int pairFrom = x / 2;
    const int samples = (width + odd + 1) / 2;
    thread_local std::vector<std::uint32_t> weighted;
    thread_local std::vector<std::uint16_t> blended;
    thread_local std::vector<std::uint8_t> scaled;
    thread_local std::vector<std::uint16_t> scaledChroma;
    const std::size_t row = std::size_t(samples);
    if (weighted.size() < 3 * row)
        weighted.resize(3 * row);
    if (scaled.size() < std::size_t(width))
        scaled.resize(std::size_t(width));
    if (scaledChroma.size() < 2 * row)
        scaledChroma.resize(2 * row);
    std::uint32_t *red = weighted.data(), *green = red + row, *blue = green + row;
    std::uint8_t *luma = scaled.data();
    std::uint16_t *u = scaledChroma.data(), *v = u + row;
    const auto scale = std::uint16_t((m_coefficients.luma + (1 << (kShift - 8))) >> (kShift - 7));
    const YuvScaling::Axis &lumaRows = scaling.lumaRows, &chromaRows = scaling.chromaRows;
    // The source columns the rectangle reads, for fetching rows ahead.
    const int readFrom = scaling.lumaColumns.index[std::size_t(x)];
    const int readBytes = scaling.lumaColumns.index[std::size_t(x + width - 1)] + 2 - readFrom;
    int chromaRow = -1;
    for (int line = 0; line < height; ++line) {
        const int targetRow = y + line;
        if (targetRow / 2 != chromaRow) {
            chromaRow = targetRow / 2;
            const auto at = std::size_t(chromaRow);
            const int first = chromaRows.index[at];
            const int second = std::min(first + 1, chromaRows.sourceSamples - 1);
            scaleRow(planes.u, planes.uStride, scaling.chromaColumns, first, second, chromaRows.weight[at], pairFrom,
                     samples, blended, u);
            scaleRow(planes.v, planes.vStride, scaling.chromaColumns, first, second, chromaRows.weight[at], pairFrom,
                     samples, blended, v);
            spreadChroma<std::uint16_t, kChromaFraction>(u, v, samples, m_coefficients, red, green, blue);
        }
        if (line + kRowsAhead < height) {
            prefetchRow(target + std::ptrdiff_t(line + kRowsAhead) * targetStride, width * 4, true);
            const int ahead = lumaRows.index[std::size_t(targetRow + kRowsAhead)];
            for (int row = ahead; row <= std::min(ahead + 1, lumaRows.sourceSamples - 1); ++row)
                prefetchRow(planes.y + std::ptrdiff_t(row) * planes.yStride + readFrom, readBytes, false);
        }
        const auto at = std::size_t(targetRow);
        const int first = lumaRows.index[at];
        const int second = std::min(first + 1, lumaRows.sourceSamples - 1);
        scaleRow(planes.y, planes.yStride, scaling.lumaColumns, first, second, lumaRows.weight[at], x, width, blended,
                 luma);
        convertRow(luma, reinterpret_cast<const Weight *>(red) + odd, reinterpret_cast<const Weight *>(green) + odd,
                   reinterpret_cast<const Weight *>(blue) + odd, width, scale,
                   target + std::ptrdiff_t(line) * targetStride);
    }
}

} // namespace orvex::playsdk
