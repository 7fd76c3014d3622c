#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace calvane {

// Position of the next start code (00 00 01 or 00 00 00 01) at or after `from`, or `size`
// when there is none. *codeLength receives 3 or 4.
size_t findStartCode(const uint8_t *data, size_t size, size_t from, size_t *codeLength);

// Calls visit(unit, size) for every NAL unit behind a start code (the start code not
// included), in order, until it returns false.
void forEachNalUnit(const uint8_t *data, size_t size, const std::function<bool(const uint8_t *, size_t)> &visit);

// True when the data holds at least one non-empty NAL unit behind a start code.
bool hasNalUnit(const uint8_t *data, size_t size);

// One NAL unit inside a buffer, without its start code.
struct NalUnit
{
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// The non-empty NAL units of Annex-B data, in order, into `units` (emptied first; its room
// is kept): the one walk over a picture that every later look at its units shares.
void splitNalUnits(const uint8_t *data, size_t size, std::vector<NalUnit> *units);

// The id a PPS unit (without its start code) is known by and the SPS it names; false when
// they cannot be read.
bool readPpsIds(const uint8_t *unit, size_t size, bool h265, uint32_t *ppsId, uint32_t *spsId);
// Whether a unit is a slice (of a picture's coded data), and the PPS it names when it is;
// false when it is none or its header cannot be read that far.
bool readSlicePps(const uint8_t *unit, size_t size, bool h265, bool *slice, uint32_t *ppsId);

// The parameter sets the pictures among Annex-B units are decoded with: the PPS the first
// slice names (without a slice, the first PPS), the SPS that PPS names and, for H.265, the
// VPS that SPS names; of several units of one id before the first slice, the last, as a
// decoder keeps them. Sets of other ids a stream carries beside them are not its
// pictures'. False when one of them is missing.
bool findUsedParameterSets(const uint8_t *data, size_t size, bool h265, NalUnit *vps, NalUnit *sps, NalUnit *pps);

// The parameter sets of a key frame in Annex-B form, start codes included, in the order a
// decoder configuration wants them: SPS then PPS (H.264), VPS, SPS then PPS (H.265), the
// ones its pictures use (findUsedParameterSets); when those are not found, the first unit
// of each kind, which parameterSetsAreUsable then refuses. Empty when one kind is missing.
std::vector<uint8_t> extractParameterSets(const uint8_t *data, size_t size, bool h265);

// Turns NAL units with big-endian length prefixes of `lengthSize` bytes (1..4) into units
// behind 4-byte start codes, into `out`. Stops at a unit already behind a 00 00 00 01
// start code; a length running past the end ends the walk and the rest is passed on
// unchanged.
void lengthPrefixedToAnnexB(const uint8_t *data, size_t size, int lengthSize, std::vector<uint8_t> *out);
// The same for 4-byte lengths, in place: each length becomes the start code of the same
// size, and the bytes come out as the copying form makes them.
void lengthPrefixedToAnnexB(uint8_t *data, size_t size);

// Appends the parameter sets of an avcC or hvcC decoder configuration as Annex-B units.
// Annex-B extradata is appended as it is. False when the configuration is malformed.
bool decoderConfigToAnnexB(const uint8_t *data, size_t size, bool h265, std::vector<uint8_t> *out,
                           int *lengthSize);

// True when an Annex-B picture carries the parameter sets of its codec.
bool hasParameterSets(const uint8_t *data, size_t size, bool h265);

// True when H.265 Annex-B data holds slices and none of a random-access picture (IDR,
// CRA, BLA): a picture that refers to pictures before it, whatever its frame is named.
bool holdsOnlyH265PicturesWithReferences(const uint8_t *data, size_t size);

} // namespace calvane
