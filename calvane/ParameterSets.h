#pragma once

#include <cstddef>
#include <cstdint>

namespace calvane {

// Whether the parameter sets of a key frame (Annex-B units as extractParameterSets gives
// them: SPS and PPS for H.264, VPS, SPS and PPS for H.265) can become a file's decoder
// configuration: each one short enough for the configuration box's 16-bit lengths, each
// one parsing as its syntax with values a decoder accepts, and each referring to the set
// beside it, for a picture no larger than a device sends. Sets that fail would make a file
// that no reader can open or decode.
bool parameterSetsAreUsable(const uint8_t *data, size_t size, bool h265);

} // namespace calvane
