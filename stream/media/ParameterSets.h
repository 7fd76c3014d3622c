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

// The size of the pictures a decoder allocates for an SPS (one NAL unit without its start
// code, H.264 type 7 or H.265 type 33): the whole coded picture in blocks, which may be
// far larger than the part its cropping or conformance window shows. Read by FFmpeg's
// own parser (CodedSizeReader), with the sets read last on this thread remembered.
// False, with 0x0, when FFmpeg does not read the unit as an SPS as far as its size.
bool spsCodedSize(const uint8_t *unit, size_t size, bool h265, int64_t *width, int64_t *height);

// Whether every SPS among Annex-B units (a picture, or a file's decoder configuration made
// Annex-B) reads as far as its size and codes a picture within the picture bound; true
// when they hold no SPS. What each path that hands parameter sets to a decoder checks,
// on every picture whether key frame or not: the one gate before FFmpeg decodes.
bool codedSizesWithinBound(const uint8_t *data, size_t size, bool h265);

} // namespace calvane
