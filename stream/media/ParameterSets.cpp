#include "ParameterSets.h"

#include "BitReader.h"
#include "CodedSizeReader.h"
#include "NalUnits.h"

#include <PictureBound.h>

#include <vector>

namespace calvane {

namespace {

// A decoder configuration box stores each parameter set behind a 16-bit length.
constexpr size_t kMaxSetSize = 0xffff;

// ---- H.264 ----

struct H264Sps
{
    uint32_t id = 0;
    uint32_t bitDepthMinus8 = 0;
    int64_t codedWidth = 0;
    int64_t codedHeight = 0;
};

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

// Reads an SPS as far as its picture size and its cropping, which must leave a picture.
void readH264SpsSize(BitReader &r, H264Sps *sps)
{
    const uint32_t profile = r.bits(8);
    r.skip(16); // constraint flags, level
    sps->id = r.ue(31);
    uint32_t chromaFormat = 1;
    // The profiles whose SPS FFmpeg, which decodes them, reads with these fields.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83
        || profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 144) {
        chromaFormat = r.ue(3);
        if (chromaFormat == 3)
            r.skip(1); // separate colour planes
        sps->bitDepthMinus8 = r.ue(6);
        r.ue(6); // chroma bit depth
        r.skip(1); // transform bypass
        if (r.flag()) { // scaling matrices
            for (int i = 0; i < (chromaFormat == 3 ? 12 : 8); ++i)
                if (r.flag())
                    skipH264ScalingList(r, i < 6 ? 16 : 64);
        }
    }
    r.ue(12); // log2 of the frame number range, minus 4
    const uint32_t pocType = r.ue(2);
    if (pocType == 0) {
        r.ue(12);
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue(255);
        for (uint32_t i = 0; i < cycle && !r.failed(); ++i)
            r.se();
    }
    r.ue(16); // reference frames
    r.skip(1);
    const uint32_t widthMbs = r.ue(1023) + 1;
    const uint32_t heightUnits = r.ue(1023) + 1;
    const bool frameMbsOnly = r.flag();
    if (!frameMbsOnly)
        r.skip(1);
    r.skip(1); // direct 8x8 inference
    // A decoder allocates whole blocks (a field picture's blocks twice over), whatever
    // part of them the cropping below leaves to be shown.
    sps->codedWidth = int64_t(widthMbs) * 16;
    sps->codedHeight = int64_t(heightUnits) * 16 * (frameMbsOnly ? 1 : 2);
    if (r.flag()) { // cropping, in units of at most 2 pixels, must leave a picture
        const uint32_t left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
        const uint64_t unitX = chromaFormat == 0 || chromaFormat == 3 ? 1 : 2;
        const uint64_t unitY = (chromaFormat == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
        r.require((uint64_t(left) + right) * unitX < uint64_t(sps->codedWidth));
        r.require((uint64_t(top) + bottom) * unitY < uint64_t(sps->codedHeight));
    }
}

bool parseH264Sps(const uint8_t *unit, size_t size, H264Sps *sps)
{
    BitReader r(unit, size, 1);
    readH264SpsSize(r, sps);
    // No decoder of ours takes a larger picture.
    r.require(PictureBound::allows(sps->codedWidth, sps->codedHeight));
    r.skip(1); // VUI present; its content is only advice to the display
    return !r.failed();
}

bool parseH264Pps(const uint8_t *unit, size_t size, const H264Sps &sps)
{
    BitReader r(unit, size, 1);
    r.ue(255);
    r.require(r.ue() == sps.id);
    r.skip(2); // entropy coding, field order
    if (r.ue(7) > 0)
        return !r.failed(); // slice groups: rare, and what follows depends on them
    r.ue(31);
    r.ue(31);
    r.skip(1);
    r.require(r.bits(2) <= 2);
    const int32_t range = 6 * static_cast<int32_t>(sps.bitDepthMinus8);
    r.se(-26 - range, 25);
    r.se(-26, 25);
    r.se(-12, 12);
    r.skip(3);
    return !r.failed();
}

// ---- H.265 ----

struct H265Vps
{
    uint32_t id = 0;
};

struct H265Sps
{
    uint32_t id = 0;
    uint32_t vpsId = 0;
    uint32_t bitDepthMinus8 = 0;
    uint32_t log2CtbSize = 0;
    uint32_t log2DiffMaxMinCb = 0;
    uint32_t widthInCtbs = 0;
    uint32_t heightInCtbs = 0;
    int64_t codedWidth = 0;
    int64_t codedHeight = 0;
};

bool parseH265Vps(const uint8_t *unit, size_t size, H265Vps *vps)
{
    BitReader r(unit, size, 2);
    vps->id = r.bits(4);
    r.skip(2 + 6);
    const uint32_t maxSubLayersMinus1 = r.bits(3);
    r.require(maxSubLayersMinus1 <= 6);
    r.skip(1);
    r.require(r.bits(16) == 0xffff);
    skipProfileTierLevel(r, maxSubLayersMinus1);
    const bool allSubLayers = r.flag();
    for (uint32_t i = allSubLayers ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1 && !r.failed(); ++i) {
        const uint32_t buffering = r.ue(15);
        r.ue(buffering);
        r.ue();
    }
    return !r.failed();
}

// One short-term reference picture set of an SPS; deltaPocs[] holds the picture count of
// the sets before it, which a set may be predicted from.
void skipShortTermRefPicSet(BitReader &r, uint32_t index, uint32_t *deltaPocs)
{
    if (index > 0 && r.flag()) { // predicted from the set before
        r.skip(1);
        r.ue(0x7fff);
        uint32_t count = 0;
        for (uint32_t j = 0; j <= deltaPocs[index - 1] && !r.failed(); ++j) {
            const bool used = r.flag();
            if (used || r.flag())
                ++count;
        }
        r.require(count <= 16);
        deltaPocs[index] = count;
        return;
    }
    const uint32_t negative = r.ue(16);
    const uint32_t positive = r.ue(16);
    r.require(negative + positive <= 16);
    for (uint32_t i = 0; i < negative + positive && !r.failed(); ++i) {
        r.ue(0x7fff);
        r.skip(1);
    }
    deltaPocs[index] = negative + positive;
}

void skipH265ScalingListData(BitReader &r)
{
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.flag()) {
                r.ue(static_cast<uint32_t>(sizeId == 3 ? matrixId / 3 : matrixId));
                continue;
            }
            const int coefficients = sizeId == 0 ? 16 : 64;
            if (sizeId > 1)
                r.se(-7, 247);
            for (int i = 0; i < coefficients && !r.failed(); ++i)
                r.se(-128, 127);
        }
    }
}

// Reads an SPS as far as its picture size and its conformance window, which must leave a
// picture; returns the count of its sub-layers less one.
uint32_t readH265SpsSize(BitReader &r, H265Sps *sps)
{
    sps->vpsId = r.bits(4);
    const uint32_t maxSubLayersMinus1 = r.bits(3);
    r.require(maxSubLayersMinus1 <= 6);
    r.skip(1);
    skipProfileTierLevel(r, maxSubLayersMinus1);
    sps->id = r.ue(15);
    const uint32_t chromaFormat = r.ue(3);
    if (chromaFormat == 3)
        r.skip(1);
    // The size a decoder allocates, whatever part of it the conformance window shows.
    // Beyond the largest level's 16888 is no picture a camera sends.
    const uint32_t width = r.ue(16888);
    const uint32_t height = r.ue(16888);
    r.require(width > 0 && height > 0);
    sps->codedWidth = width;
    sps->codedHeight = height;
    if (r.flag()) { // conformance window, in chroma units, must leave a picture
        const uint32_t unitX = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
        const uint32_t unitY = chromaFormat == 1 ? 2 : 1;
        const uint32_t left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
        r.require((uint64_t(left) + right) * unitX < width && (uint64_t(top) + bottom) * unitY < height);
    }
    return maxSubLayersMinus1;
}

bool parseH265Sps(const uint8_t *unit, size_t size, H265Sps *sps)
{
    BitReader r(unit, size, 2);
    const uint32_t maxSubLayersMinus1 = readH265SpsSize(r, sps);
    const uint32_t width = uint32_t(sps->codedWidth);
    const uint32_t height = uint32_t(sps->codedHeight);
    // No decoder of ours takes a larger picture.
    r.require(PictureBound::allows(sps->codedWidth, sps->codedHeight));
    sps->bitDepthMinus8 = r.ue(8);
    r.ue(8);
    const uint32_t log2MaxPocLsb = r.ue(12) + 4;
    const bool allSubLayers = r.flag();
    for (uint32_t i = allSubLayers ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1 && !r.failed(); ++i) {
        const uint32_t buffering = r.ue(15);
        r.ue(buffering);
        r.ue();
    }
    const uint32_t log2MinCb = r.ue(3) + 3;
    sps->log2DiffMaxMinCb = r.ue(3);
    sps->log2CtbSize = log2MinCb + sps->log2DiffMaxMinCb;
    r.require(sps->log2CtbSize >= 4 && sps->log2CtbSize <= 6);
    const uint32_t log2MinTb = r.ue(3) + 2;
    const uint32_t log2MaxTb = log2MinTb + r.ue(3);
    r.require(log2MinTb < log2MinCb && log2MaxTb <= 5 && log2MaxTb <= sps->log2CtbSize);
    r.ue(sps->log2CtbSize - log2MinTb);
    r.ue(sps->log2CtbSize - log2MinTb);
    r.require(width % (1u << log2MinCb) == 0 && height % (1u << log2MinCb) == 0);
    if (r.flag() && r.flag())
        skipH265ScalingListData(r);
    r.skip(2); // asymmetric motion partitions, sample adaptive offset
    if (r.flag()) { // PCM
        r.require(r.bits(4) + 1 <= sps->bitDepthMinus8 + 8);
        r.require(r.bits(4) + 1 <= sps->bitDepthMinus8 + 8);
        const uint32_t log2MinPcm = r.ue(2) + 3;
        r.require(log2MinPcm + r.ue(2) <= (sps->log2CtbSize < 5 ? sps->log2CtbSize : 5));
        r.skip(1);
    }
    const uint32_t sets = r.ue(64);
    uint32_t deltaPocs[64] = {};
    for (uint32_t i = 0; i < sets && !r.failed(); ++i)
        skipShortTermRefPicSet(r, i, deltaPocs);
    if (r.flag()) { // long-term reference pictures
        const uint32_t count = r.ue(32);
        for (uint32_t i = 0; i < count && !r.failed(); ++i)
            r.skip(static_cast<int>(log2MaxPocLsb) + 1);
    }
    r.skip(2); // temporal motion vectors, strong intra smoothing
    r.skip(1); // VUI present; its content is only advice to the display
    const uint32_t ctb = 1u << sps->log2CtbSize;
    sps->widthInCtbs = (width + ctb - 1) / ctb;
    sps->heightInCtbs = (height + ctb - 1) / ctb;
    return !r.failed();
}

bool parseH265Pps(const uint8_t *unit, size_t size, const H265Sps &sps)
{
    BitReader r(unit, size, 2);
    r.ue(63);
    r.require(r.ue() == sps.id);
    r.skip(1 + 1 + 3 + 1 + 1);
    r.ue(14);
    r.ue(14);
    r.se(-26 - 6 * static_cast<int32_t>(sps.bitDepthMinus8), 25);
    r.skip(2);
    if (r.flag())
        r.ue(sps.log2DiffMaxMinCb);
    r.se(-12, 12);
    r.se(-12, 12);
    r.skip(4);
    const bool tiles = r.flag();
    r.skip(1); // wavefronts
    if (tiles) {
        const uint32_t columns = r.ue(sps.widthInCtbs - 1) + 1;
        const uint32_t rows = r.ue(sps.heightInCtbs - 1) + 1;
        if (!r.flag()) { // explicit spacing: every column and row at least one block
            uint64_t sum = 0;
            for (uint32_t i = 0; i + 1 < columns && !r.failed(); ++i)
                sum += r.ue() + 1ull;
            r.require(sum < sps.widthInCtbs);
            sum = 0;
            for (uint32_t i = 0; i + 1 < rows && !r.failed(); ++i)
                sum += r.ue() + 1ull;
            r.require(sum < sps.heightInCtbs);
        }
        r.skip(1);
    }
    r.skip(1); // loop filter across slices
    if (r.flag()) { // deblocking control
        r.skip(1);      // override allowed
        if (!r.flag()) { // not disabled: its offsets
            r.se(-6, 6);
            r.se(-6, 6);
        }
    }
    return !r.failed();
}

struct Unit
{
    const uint8_t *data = nullptr;
    size_t size = 0;
};

} // namespace

bool spsCodedSize(const uint8_t *unit, size_t size, bool h265, int64_t *width, int64_t *height)
{
    SpsSizes sizes;
    const bool readable = CodedSizeReader::ofThisThread().read(unit, size, h265, &sizes);
    *width = sizes.codedWidth;
    *height = sizes.codedHeight;
    return readable;
}

bool codedSizesWithinBound(const uint8_t *data, size_t size, bool h265)
{
    bool within = true;
    forEachNalUnit(data, size, [&](const uint8_t *unit, size_t length) {
        const int type = h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
        if (type != (h265 ? 33 : 7))
            return true;
        int64_t width = 0;
        int64_t height = 0;
        within = spsCodedSize(unit, length, h265, &width, &height) && PictureBound::allows(width, height);
        return within;
    });
    return within;
}

bool parameterSetsAreUsable(const uint8_t *data, size_t size, bool h265)
{
    Unit vps, sps, pps;
    bool tooLarge = false;
    forEachNalUnit(data, size, [&](const uint8_t *unit, size_t length) {
        const int type = h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
        Unit *slot = nullptr;
        if (h265)
            slot = type == 32 ? &vps : type == 33 ? &sps : type == 34 ? &pps : nullptr;
        else
            slot = type == 7 ? &sps : type == 8 ? &pps : nullptr;
        if (slot && !slot->data) {
            *slot = Unit{unit, length};
            tooLarge = tooLarge || length > kMaxSetSize;
        }
        return true;
    });
    if (tooLarge || !sps.data || !pps.data || (h265 && !vps.data))
        return false;
    // The size the decoder takes from them, as the decoder reads it.
    if (!codedSizesWithinBound(data, size, h265))
        return false;
    if (!h265) {
        H264Sps parsed;
        return parseH264Sps(sps.data, sps.size, &parsed) && parseH264Pps(pps.data, pps.size, parsed);
    }
    H265Vps parsedVps;
    H265Sps parsedSps;
    return parseH265Vps(vps.data, vps.size, &parsedVps) && parseH265Sps(sps.data, sps.size, &parsedSps)
           && parsedSps.vpsId == parsedVps.id && parseH265Pps(pps.data, pps.size, parsedSps);
}

} // namespace calvane
