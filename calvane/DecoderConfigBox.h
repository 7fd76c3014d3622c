#pragma once

#include "BoxFile.h"

#include <cstdint>

namespace calvane {

// Whether an avcC or hvcC box holds what a decoder configuration needs and no more.
// FFmpeg loads such a box whole and keeps two copies of it, before anything judges the
// sets in it: its bytes are judged first, from the length fields alone. A configuration
// is its header and its parameter sets, each behind its 16-bit length (an avcC of a high
// profile adds its extension and sets of its own), and beyond the last set no more than
// the few bytes some writers leave. A decoder keeps no more than 4 KiB of a set (FFmpeg's
// H.264 and H.265 decoders cut a longer one as oversized): with its unit's header and the
// bytes that keep start codes out of it, no set is longer than kMaxSetBytes. Some writers
// store the sets behind start codes instead; either way no configuration is larger than
// the sets of every id H.264 has (32 SPS, 256 PPS, 32 SPS extensions; H.265 has fewer).
// The reader puts the whole configuration in front of every key frame that lacks it.
class DecoderConfigBox
{
public:
    static constexpr uint32_t kMaxSetBytes = 2 + 4096 + 2048;
    static constexpr uint64_t kMaxBytes = uint64_t(32 + 256 + 32) * (2 + kMaxSetBytes);
    // Bytes after the last set that are not judged.
    static constexpr uint64_t kSlack = 64;

    // `box` an avcC or hvcC box of `file`.
    static bool holdsOnlyItsSets(BoxFile &file, const FileBox &box);
};

} // namespace calvane
