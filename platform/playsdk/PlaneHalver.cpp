#include "PlaneHalver.h"

#include "VectorClones.h"

#include <cstddef>
#include <cstring>

namespace orvex::playsdk {

namespace {

// Two neighbouring samples read as one 16-bit lane (both bytes are added, so their
// order does not matter), so that the vector loads are plain ones rather than picking
// every other byte; rows may start at any address.
inline std::uint16_t samplePair(const std::uint8_t *at)
{
    std::uint16_t pair;
    std::memcpy(&pair, at, sizeof pair);
    return pair;
}

ORVEX_VECTOR_CLONES
void halveRow(const std::uint8_t *__restrict top, const std::uint8_t *__restrict bottom,
              std::uint8_t *__restrict out, int width)
{
    for (int x = 0; x < width; ++x) {
        const std::uint16_t a = samplePair(top + 2 * x), b = samplePair(bottom + 2 * x);
        const auto sum = std::uint16_t((a & 0xff) + (a >> 8) + (b & 0xff) + (b >> 8) + 2);
        out[x] = std::uint8_t(sum >> 2);
    }
}

} // namespace

void PlaneHalver::halve(const std::uint8_t *source, int sourceStride, std::uint8_t *target, int targetStride,
                        int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *top = source + std::ptrdiff_t(2 * y) * sourceStride;
        halveRow(top, top + sourceStride, target + std::ptrdiff_t(y) * targetStride, width);
    }
}

} // namespace orvex::playsdk
