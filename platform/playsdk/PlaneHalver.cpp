#include "PlaneHalver.h"

#include <cstddef>

// Built for the compiler to vectorise; on x86-64 twice, the AVX2 build taken where the
// processor runs it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVEX_VECTOR_CLONES
#endif

namespace orvex::playsdk {

namespace {

ORVEX_VECTOR_CLONES
void halveRow(const std::uint8_t *__restrict top, const std::uint8_t *__restrict bottom,
              std::uint8_t *__restrict out, int width)
{
    for (int x = 0; x < width; ++x) {
        const unsigned left = unsigned(top[2 * x]) + bottom[2 * x];
        const unsigned right = unsigned(top[2 * x + 1]) + bottom[2 * x + 1];
        out[x] = std::uint8_t((left + right + 2) >> 2);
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
