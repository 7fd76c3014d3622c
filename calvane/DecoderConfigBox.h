#pragma once

#include "BoxFile.h"

#include <cstdint>

namespace calvane {

// Whether an avcC or hvcC box holds what a decoder configuration needs and no more.
// FFmpeg loads such a box whole and keeps two copies of it, before anything judges the
// sets in it: its bytes are judged first, from the length fields alone. A configuration
// is its header and its parameter sets, each behind its 16-bit length (an avcC of a high
// profile adds its extension and sets of its own), and beyond the last set no more than
// the few bytes some writers leave. Some writers store the sets behind start codes
// instead; either way no configuration is larger than the sets of every id H.264 has
// (32 SPS, 256 PPS, 32 SPS extensions; H.265 has fewer), each as long as a 16-bit length
// can state.
class DecoderConfigBox
{
public:
    static constexpr uint64_t kMaxBytes = uint64_t(32 + 256 + 32) * (2 + 0xffff);
    // Bytes after the last set that are not judged.
    static constexpr uint64_t kSlack = 64;

    // `box` an avcC or hvcC box of `file`.
    static bool holdsOnlyItsSets(BoxFile &file, const FileBox &box);
};

} // namespace calvane
