#include "SpsFields.h"

#include <algorithm>

namespace calvane {

namespace {

void skipH264ScalingList(BitReader &r, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !r.failed(); ++j) {
        if (next != 0)
            next = (last + r.se(-128, 127) + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// The profiles whose SPS carries the chroma and bit depth fields, as FFmpeg, which
// decodes them, reads them: a reading that differs reads every later field elsewhere.
bool hasHighFields(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 144:
        return true;
    default:
        return false;
    }
}

} // namespace

void readH264SpsFields(BitReader &r, SpsFields *sps)
{
    const uint32_t profile = r.bits(8);
    sps->profile = profile;
    sps->constraintSet3 = (r.bits(8) & 0x10) != 0; // constraint_set0 first
    sps->level = r.bits(8);
    sps->id = r.ue(31);
    sps->chromaFormat = 1;
    if (hasHighFields(profile)) {
        sps->chromaFormat = r.ue(3);
        if (sps->chromaFormat == 3)
            sps->separateColourPlanes = r.flag();
        sps->bitDepthLuma = r.ue(6) + 8;
        sps->bitDepthChroma = r.ue(6) + 8;
        r.skip(1); // transform bypass
        if (r.flag()) { // scaling matrices
            for (int i = 0; i < (sps->chromaFormat == 3 ? 12 : 8) && !r.failed(); ++i)
                if (r.flag())
                    skipH264ScalingList(r, i < 6 ? 16 : 64);
        }
    }
    sps->log2MaxFrameNum = r.ue(12) + 4;
    const uint32_t pocType = r.ue(2);
    sps->pocType = pocType;
    if (pocType == 0) {
        sps->log2MaxPocLsb = r.ue(12) + 4;
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue(255);
        for (uint32_t i = 0; i < cycle && !r.failed(); ++i)
            r.se();
    }
    // The references the decoder keeps (at least one), and the picture it decodes.
    const uint32_t references = r.ue(16);
    sps->pictures = (references > 0 ? references : 1) + 1;
    sps->frameNumGaps = r.flag();
    const uint32_t widthMbs = r.ue(1023) + 1;
    const uint32_t heightUnits = r.ue(1023) + 1;
    const bool frameMbsOnly = r.flag();
    sps->frameMbsOnly = frameMbsOnly;
    if (!frameMbsOnly)
        r.skip(1);
    r.skip(1); // direct 8x8 inference
    // A decoder allocates whole blocks (a field picture's blocks twice over), whatever
    // part of them the cropping below leaves to be shown.
    sps->codedWidth = int64_t(widthMbs) * 16;
    sps->codedHeight = int64_t(heightUnits) * 16 * (frameMbsOnly ? 1 : 2);
    sps->log2CtbSize = 4;
    if (r.flag()) { // cropping, in units of at most 2 pixels, must leave a picture
        const uint32_t left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
        const uint32_t chroma = sps->chromaFormat;
        const uint64_t unitX = chroma == 0 || chroma == 3 ? 1 : 2;
        const uint64_t unitY = (chroma == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
        r.require((uint64_t(left) + right) * unitX < uint64_t(sps->codedWidth));
        r.require((uint64_t(top) + bottom) * unitY < uint64_t(sps->codedHeight));
    }
}

void readH265SpsFields(BitReader &r, SpsFields *sps)
{
    sps->vpsId = r.bits(4);
    sps->maxSubLayersMinus1 = r.bits(3);
    r.require(sps->maxSubLayersMinus1 <= 6);
    r.skip(1);
    if (r.failed())
        return;
    skipProfileTierLevel(r, sps->maxSubLayersMinus1);
    sps->id = r.ue(15);
    sps->chromaFormat = r.ue(3);
    if (sps->chromaFormat == 3)
        sps->separateColourPlanes = r.flag();
    // The size a decoder allocates, whatever part of it the conformance window shows.
    // Beyond the largest level's 16888 is no picture a camera sends.
    const uint32_t width = r.ue(16888);
    const uint32_t height = r.ue(16888);
    r.require(width > 0 && height > 0);
    sps->codedWidth = width;
    sps->codedHeight = height;
    if (r.flag()) { // conformance window, in chroma units, must leave a picture
        const uint32_t unitX = sps->chromaFormat == 1 || sps->chromaFormat == 2 ? 2 : 1;
        const uint32_t unitY = sps->chromaFormat == 1 ? 2 : 1;
        const uint32_t left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
        r.require((uint64_t(left) + right) * unitX < width && (uint64_t(top) + bottom) * unitY < height);
    }
    sps->bitDepthLuma = r.ue(8) + 8;
    sps->bitDepthChroma = r.ue(8) + 8;
    sps->log2MaxPocLsb = r.ue(12) + 4;
    // The pictures each sub-layer keeps (the one decoded among them), the most of any;
    // the decoder holds one more while it hands pictures out.
    const bool allSubLayers = r.flag();
    uint32_t buffered = 1;
    for (uint32_t i = allSubLayers ? 0 : sps->maxSubLayersMinus1; i <= sps->maxSubLayersMinus1 && !r.failed();
         ++i) {
        const uint32_t buffering = r.ue(15) + 1;
        buffered = buffering > buffered ? buffering : buffered;
        // The loop ends with the highest sub-layer, the one a decoder of the whole
        // stream goes by.
        sps->reorderPictures = r.ue(buffering - 1);
        r.ue();
    }
    sps->pictures = buffered + 1;
    sps->log2MinCbSize = r.ue(3) + 3;
    sps->log2CtbSize = sps->log2MinCbSize + r.ue(3);
    r.require(sps->log2CtbSize >= 4 && sps->log2CtbSize <= 6);
}

bool readSpsFields(const uint8_t *unit, size_t size, bool h265, SpsFields *sps)
{
    BitReader r(unit, size, h265 ? 2 : 1);
    if (h265)
        readH265SpsFields(r, sps);
    else
        readH264SpsFields(r, sps);
    return !r.failed();
}

namespace {

// The picture buffer of an H.264 level in macroblocks (MaxDpbMbs); 0 for a level the
// standard does not name.
uint32_t h264LevelBufferMbs(uint32_t level)
{
    switch (level) {
    case 9: case 10: return 396;
    case 11: return 900;
    case 12: case 13: case 20: return 2376;
    case 21: return 4752;
    case 22: case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40: case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    case 51: case 52: return 184320;
    case 60: case 61: case 62: return 696320;
    default: return 0;
    }
}

// What an H.264 stream reorders when its SPS does not say: nothing in the intra
// profiles, otherwise as many pictures as its level's buffer holds (MaxDpbFrames).
uint32_t inferredH264Reorder(const SpsFields &sps)
{
    switch (sps.profile) {
    case 44: case 86: case 100: case 110: case 122: case 244:
        if (sps.constraintSet3)
            return 0;
        break;
    default:
        break;
    }
    const int64_t mbs = (sps.codedWidth / 16) * (sps.codedHeight / 16);
    const uint32_t bufferMbs = h264LevelBufferMbs(sps.level);
    if (bufferMbs == 0 || mbs <= 0)
        return 16;
    return uint32_t(std::min<int64_t>(bufferMbs / mbs, 16));
}

void skipH264Hrd(BitReader &r)
{
    const uint32_t count = r.ue(31) + 1;
    r.skip(8); // bit rate and buffer size scales
    for (uint32_t i = 0; i < count && !r.failed(); ++i) {
        r.ue();
        r.ue();
        r.skip(1);
    }
    r.skip(20); // delay and offset lengths
}

// The VUI of an H.264 SPS as far as its bitstream restriction; the reorder it declares
// there, or none when it has no restriction.
bool readH264VuiReorder(BitReader &r, uint32_t *reorder)
{
    if (r.flag() && r.bits(8) == 255) // aspect ratio, given as a ratio
        r.skip(32);
    if (r.flag()) // overscan
        r.skip(1);
    if (r.flag()) { // video signal type
        r.skip(4);
        if (r.flag())
            r.skip(24);
    }
    if (r.flag()) { // chroma sample location
        r.ue();
        r.ue();
    }
    if (r.flag()) // timing
        r.skip(65);
    const bool nalHrd = r.flag();
    if (nalHrd)
        skipH264Hrd(r);
    const bool vclHrd = r.flag();
    if (vclHrd)
        skipH264Hrd(r);
    if (nalHrd || vclHrd)
        r.skip(1); // low delay
    r.skip(1); // picture structure
    if (!r.flag())
        return false;
    r.skip(1); // motion vectors over picture boundaries
    for (int i = 0; i < 4; ++i)
        r.ue(); // bytes per picture, bits per macroblock, motion vector lengths
    *reorder = r.ue(16);
    r.ue(16); // decoded picture buffering
    return !r.failed();
}

} // namespace

bool readSpsReorder(const uint8_t *unit, size_t size, bool h265, SpsFields *sps)
{
    BitReader r(unit, size, h265 ? 2 : 1);
    if (h265) {
        readH265SpsFields(r, sps);
        sps->reorderStated = !r.failed();
        return !r.failed();
    }
    readH264SpsFields(r, sps);
    if (r.failed())
        return false;
    uint32_t declared = 0;
    sps->reorderStated = r.flag() && readH264VuiReorder(r, &declared);
    sps->reorderPictures = sps->reorderStated ? declared : inferredH264Reorder(*sps);
    return true;
}

bool readSpsIds(const uint8_t *unit, size_t size, bool h265, uint32_t *vpsId, uint32_t *spsId)
{
    // An SPS's id comes after a few bytes: no more of a long unit is looked at.
    const size_t head = size < 160 ? size : 160;
    BitReader r(unit, head, h265 ? 2 : 1);
    *vpsId = 0;
    if (!h265) {
        r.skip(24); // profile, constraint flags, level
        *spsId = r.ue(31);
        return !r.failed();
    }
    *vpsId = r.bits(4);
    const uint32_t maxSubLayersMinus1 = r.bits(3);
    r.require(maxSubLayersMinus1 <= 6);
    r.skip(1);
    if (r.failed())
        return false;
    skipProfileTierLevel(r, maxSubLayersMinus1);
    *spsId = r.ue(15);
    return !r.failed();
}

int64_t ctbCount(const SpsFields &sps)
{
    const int64_t ctb = int64_t(1) << sps.log2CtbSize;
    return ((sps.codedWidth + ctb - 1) / ctb) * ((sps.codedHeight + ctb - 1) / ctb);
}

} // namespace calvane
