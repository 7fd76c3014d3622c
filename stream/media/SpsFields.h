#pragma once

#include "BitReader.h"

#include <cstddef>
#include <cstdint>

namespace calvane {

// What an SPS says of the pictures a decoder allocates for it, read by our own reading as
// far as the decoder's picture buffers depend on it: the ids it is known by, its chroma
// format and bit depths, how many pictures the decoder keeps for it and the coded size
// (whole blocks, a field picture's twice over). This reading is only a cheap first look:
// what it finds plainly past the bound is refused before FFmpeg builds its tables for the
// set, and what it lets through FFmpeg reads again (CodedSizeReader).
struct SpsFields
{
    uint32_t id = 0;
    uint32_t vpsId = 0; // H.265
    uint32_t chromaFormat = 1; // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    // The pictures a decoder holds for the stream at once: those it keeps for reference
    // or reordering, and the one it decodes.
    uint32_t pictures = 2;
    int64_t codedWidth = 0;
    int64_t codedHeight = 0;
    // H.265: the blocks FFmpeg lays its tables out in (2 to the power of the CTB size),
    // and the smallest coding block; H.264 macroblocks are 16 (4).
    uint32_t log2CtbSize = 4;
    uint32_t log2MinCbSize = 3;
    uint32_t maxSubLayersMinus1 = 0;
    uint32_t log2MaxPocLsb = 4; // bits of a picture order count (H.264: with its type 0)
    // What a slice header needs to be read as far as its picture order count: H.264's
    // frame number bits, how it counts the order (0 a count in every slice, 1 by cycles
    // the SPS states, 2 the decode order), whether pictures may be fields; either codec's
    // colour planes coded apart (a plane id in every slice).
    uint32_t log2MaxFrameNum = 4;
    bool frameNumGaps = false; // H.264: frame numbers may skip (gaps_in_frame_num_value_allowed_flag)
    uint32_t pocType = 0;
    bool frameMbsOnly = true;
    bool separateColourPlanes = false;
    // H.264: the profile, its constraint that limits it to intra pictures (with the
    // profiles that have one) and the level, which bound how far the stream may reorder.
    uint32_t profile = 0;
    bool constraintSet3 = false;
    uint32_t level = 0;
    // The most pictures the stream shows before a picture that comes after them (its
    // decoder holds as many back to put them in order): H.265 says it for each of its
    // sub-layers, the highest one's is kept here; H.264 only in the VUI, which
    // readSpsReorder reads (16 here, the most either codec allows, until it is read).
    uint32_t reorderPictures = 16;
    // Whether the SPS states that reorder (H.265 always; H.264 in its VUI), rather than it
    // being the standard's inference, a bound as large as the picture buffer.
    bool reorderStated = false;
};

// Reads an H.264 SPS (the bits behind its header byte) as far as its cropping, which must
// leave a picture. The reader is left behind the cropping (at the VUI flag).
void readH264SpsFields(BitReader &r, SpsFields *sps);
// Reads an H.265 SPS (the bits behind its two header bytes) as far as its coding block
// sizes. The reader is left at the transform block sizes.
void readH265SpsFields(BitReader &r, SpsFields *sps);

// Both of the above on a whole NAL unit; false when it does not read that far.
bool readSpsFields(const uint8_t *unit, size_t size, bool h265, SpsFields *sps);

// readSpsFields, and for H.264 on to the reorder its VUI declares (max_num_reorder_frames
// of the bitstream restriction). Where the SPS does not say it, or says it in a VUI that
// does not read, the reorder is the standard's inference: none for the intra profiles,
// otherwise as many pictures as the level's picture buffer holds at the coded size.
// False when the fields before the VUI do not read.
bool readSpsReorder(const uint8_t *unit, size_t size, bool h265, SpsFields *sps);

// The ids an SPS is known by, read only as far as its own id: what sets are matched with.
bool readSpsIds(const uint8_t *unit, size_t size, bool h265, uint32_t *vpsId, uint32_t *spsId);

// The blocks FFmpeg lays its tables of an H.265 picture out in, for the work of reading a set.
int64_t ctbCount(const SpsFields &sps);

} // namespace calvane
