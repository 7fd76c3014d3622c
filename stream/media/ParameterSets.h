#pragma once

#include <cstddef>
#include <cstdint>

namespace calvane {

struct NalUnit;

// Whether the parameter sets of a key frame (Annex-B units as extractParameterSets gives
// them: SPS and PPS for H.264, VPS, SPS and PPS for H.265) can become a file's decoder
// configuration: the PPS, the SPS it names and (H.265) the VPS that SPS names
// (findUsedParameterSets), each one short enough for the configuration box's 16-bit
// lengths and parsing as its syntax with values a decoder accepts, and every SPS among
// the units passing the gate (codedSizesWithinBound). Sets that fail would make a file
// that no reader can open or decode. Its cost is bounded as the gate's.
bool parameterSetsAreUsable(const uint8_t *data, size_t size, bool h265);

// The size of the pictures a decoder allocates for an SPS (one NAL unit without its start
// code, H.264 type 7 or H.265 type 33): the whole coded picture in blocks, which may be
// far larger than the part its cropping or conformance window shows. Read by FFmpeg's
// own parser (CodedSizeReader), with the sets read last on this thread remembered.
// False, with 0x0, when FFmpeg does not read the unit as an SPS as far as its size, or
// when our own reading finds it plainly past the bound (FFmpeg is then not asked).
bool spsCodedSize(const uint8_t *unit, size_t size, bool h265, int64_t *width, int64_t *height);

// What the SPS units among Annex-B units (a picture, or a file's decoder configuration
// made Annex-B) say of the pictures a decoder would allocate for them.
enum class SpsVerdict
{
    None,    // they hold no SPS
    Within,  // every SPS within the bound
    Refused, // an SPS past the bound, unreadable, or more of them than there are ids
};

// The one gate before FFmpeg decodes, which each path that hands parameter sets to a
// decoder passes on every picture, key frame or not. Every SPS has our own cheap look
// (SpsFields), which refuses what is plainly past the bound; more SPS than there are ids
// (32 in H.264, 16 in H.265) is a broken unit and refused; of several of one id the last
// is read by FFmpeg (CodedSizeReader of this thread, which remembers what it judged),
// with the work of the sets it has not judged before bounded for the whole judgement.
// An SPS within the bound codes pictures within PictureBound, and all the pictures its
// format and reference count make a decoder hold fit in PictureBound::kDecoderBytes.
SpsVerdict judgeSpsUnits(const uint8_t *data, size_t size, bool h265);

// The same for units already split (splitNalUnits): a picture walked once for its units
// is not walked again for its sets.
SpsVerdict judgeSpsUnits(const NalUnit *units, size_t count, bool h265);

// Why the last of those judgements on this thread that refused its sets did, for a
// caller that reports it (a refusal happens inside the parts that call the gate):
// Size, an SPS past the bound or not readable as far as its size; Count, more SPS than
// there are ids. None while none was refused on this thread.
enum class SpsRefusal
{
    None,
    Size,
    Count,
};
SpsRefusal lastSpsRefusal();

// judgeSpsUnits, not refused: true when they hold no SPS.
bool codedSizesWithinBound(const uint8_t *data, size_t size, bool h265);
bool codedSizesWithinBound(const NalUnit *units, size_t count, bool h265);

} // namespace calvane
