#include "YuvToRgb.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <vector>

namespace orvex::playsdk {

namespace {

// libyuv's "ARGB" is B, G, R, A in memory, which on a little-endian machine is the
// 0xAARRGGBB word Qt's 32-bit formats hold.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "32-bit pixels are written in little-endian order");

// One block of the rectangle, starting on even luma rows and columns or on a single
// row or column: libyuv pairs the first two pixels (and rows) it is given with the
// first chroma sample, which for an odd start belongs to the pixel before.
void convertBlock(const YuvPlanes &planes, const libyuv::YuvConstants *matrix, int x, int y, int width, int height,
                  std::uint8_t *target, std::ptrdiff_t targetStride)
{
    if (width <= 0 || height <= 0)
        return;
    libyuv::I420ToARGBMatrix(planes.y + std::ptrdiff_t(y) * planes.yStride + x, planes.yStride,
                             planes.u + std::ptrdiff_t(y / 2) * planes.uStride + x / 2, planes.uStride,
                             planes.v + std::ptrdiff_t(y / 2) * planes.vStride + x / 2, planes.vStride, target,
                             int(targetStride), matrix, width, height);
}

// libyuv keeps its chroma weights in signed bytes of 1/64: BT.709's studio-range U to
// blue (2.112) does not fit and is cut to 2.0, which leaves saturated blues up to 13
// too dark. Those pictures are converted here instead, in plain fixed point (1/65536)
// with libswscale's coefficients.
void convertStudio709(const YuvPlanes &planes, int x, int y, int width, int height, std::uint8_t *target,
                      std::ptrdiff_t targetStride)
{
    constexpr int kLuma = 76309; // 255 / 219
    constexpr int kVToRed = 117489, kUToBlue = 138438, kUToGreen = 13975, kVToGreen = 34925;
    constexpr int kRound = 1 << 15;
    // Each row's chroma terms are spread to one per pixel first, so that the loop that
    // puts pixels together reads every array in step and the compiler can vectorise it.
    thread_local std::vector<std::int32_t> terms;
    const std::size_t n = std::size_t(width);
    if (terms.size() < 3 * n)
        terms.resize(3 * n);
    std::int32_t *red = terms.data(), *green = red + n, *blue = green + n;
    int chromaRow = -1;
    for (int row = 0; row < height; ++row) {
        const int line = y + row;
        if (line / 2 != chromaRow) {
            chromaRow = line / 2;
            const std::uint8_t *u = planes.u + std::ptrdiff_t(chromaRow) * planes.uStride;
            const std::uint8_t *v = planes.v + std::ptrdiff_t(chromaRow) * planes.vStride;
            for (int i = 0; i < width; ++i) {
                const int cu = u[(x + i) / 2] - 128, cv = v[(x + i) / 2] - 128;
                red[i] = kVToRed * cv + kRound;
                green[i] = -kUToGreen * cu - kVToGreen * cv + kRound;
                blue[i] = kUToBlue * cu + kRound;
            }
        }
        const std::uint8_t *luma = planes.y + std::ptrdiff_t(line) * planes.yStride + x;
        auto *out = reinterpret_cast<std::uint32_t *>(target + std::ptrdiff_t(row) * targetStride);
        for (int i = 0; i < width; ++i) {
            const int l = (luma[i] - 16) * kLuma;
            const auto r = std::uint32_t(std::clamp((l + red[i]) >> 16, 0, 255));
            const auto g = std::uint32_t(std::clamp((l + green[i]) >> 16, 0, 255));
            const auto b = std::uint32_t(std::clamp((l + blue[i]) >> 16, 0, 255));
            out[i] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
}

} // namespace

YuvToRgb::YuvToRgb(bool bt709, bool fullRange)
    : m_matrix(bt709 ? (fullRange ? &libyuv::kYuvF709Constants : nullptr)
                     : (fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants))
{
}

void YuvToRgb::convert(const YuvPlanes &planes, int x, int y, int width, int height, std::uint8_t *target,
                       std::ptrdiff_t targetStride) const
{
    if (width <= 0 || height <= 0)
        return;
    if (!m_matrix) {
        convertStudio709(planes, x, y, width, height, target, targetStride);
        return;
    }
    // An odd first row (or column) is converted on its own, so that the rest starts on
    // a chroma sample of its own.
    const int firstRows = y & 1, firstColumns = x & 1;
    const auto rows = [&](int top, int count) {
        std::uint8_t *row = target + std::ptrdiff_t(top - y) * targetStride;
        convertBlock(planes, m_matrix, x, top, firstColumns, count, row, targetStride);
        convertBlock(planes, m_matrix, x + firstColumns, top, width - firstColumns, count, row + firstColumns * 4,
                     targetStride);
    };
    rows(y, firstRows);
    rows(y + firstRows, height - firstRows);
}

} // namespace orvex::playsdk
