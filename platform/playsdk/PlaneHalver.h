#pragma once

#include <cstdint>

namespace orvex::playsdk {

// Halves one plane of a picture in both directions: each target sample is the rounded
// mean of a 2 x 2 block of the source. This is most of what showing a large picture in
// a small pane costs outside the decoder, so it is built for vector units.
class PlaneHalver
{
public:
    // `width` x `height` target samples from 2 * width x 2 * height source samples.
    static void halve(const std::uint8_t *source, int sourceStride, std::uint8_t *target, int targetStride,
                      int width, int height);
};

} // namespace orvex::playsdk
