#include "ParameterSets.h"

#include "BitReader.h"
#include "CodedSizeReader.h"
#include "NalUnits.h"
#include "SpsFields.h"

#include <PictureBound.h>

#include <algorithm>
#include <vector>

namespace calvane {

namespace {

// A decoder configuration box stores each parameter set behind a 16-bit length.
constexpr size_t kMaxSetSize = 0xffff;

// ---- H.264 ----

bool parseH264Sps(const uint8_t *unit, size_t size, SpsFields *sps)
{
    BitReader r(unit, size, 1);
    readH264SpsFields(r, sps);
    // No decoder of ours takes a larger picture.
    r.require(PictureBound::allows(sps->codedWidth, sps->codedHeight));
    r.skip(1); // VUI present; its content is only advice to the display
    return !r.failed();
}

bool parseH264Pps(const uint8_t *unit, size_t size, const SpsFields &sps)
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
    const int32_t range = 6 * static_cast<int32_t>(sps.bitDepthLuma - 8);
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
    SpsFields fields;
    uint32_t widthInCtbs = 0;
    uint32_t heightInCtbs = 0;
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

bool parseH265Sps(const uint8_t *unit, size_t size, H265Sps *parsed)
{
    BitReader r(unit, size, 2);
    SpsFields *sps = &parsed->fields;
    readH265SpsFields(r, sps);
    const uint32_t width = uint32_t(sps->codedWidth);
    const uint32_t height = uint32_t(sps->codedHeight);
    const uint32_t log2MinCb = sps->log2MinCbSize;
    // No decoder of ours takes a larger picture.
    r.require(PictureBound::allows(sps->codedWidth, sps->codedHeight));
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
        r.require(r.bits(4) + 1 <= sps->bitDepthLuma);
        r.require(r.bits(4) + 1 <= sps->bitDepthChroma);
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
            r.skip(static_cast<int>(sps->log2MaxPocLsb) + 1);
    }
    r.skip(2); // temporal motion vectors, strong intra smoothing
    r.skip(1); // VUI present; its content is only advice to the display
    const uint32_t ctb = 1u << sps->log2CtbSize;
    parsed->widthInCtbs = (width + ctb - 1) / ctb;
    parsed->heightInCtbs = (height + ctb - 1) / ctb;
    return !r.failed();
}

bool parseH265Pps(const uint8_t *unit, size_t size, const H265Sps &sps)
{
    BitReader r(unit, size, 2);
    r.ue(63);
    r.require(r.ue() == sps.fields.id);
    r.skip(1 + 1 + 3 + 1 + 1);
    r.ue(14);
    r.ue(14);
    r.se(-26 - 6 * static_cast<int32_t>(sps.fields.bitDepthLuma - 8), 25);
    r.skip(2);
    if (r.flag())
        r.ue(sps.fields.log2CtbSize - sps.fields.log2MinCbSize);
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

} // namespace

bool spsCodedSize(const uint8_t *unit, size_t size, bool h265, int64_t *width, int64_t *height)
{
    SpsSizes sizes;
    const bool readable = CodedSizeReader::ofThisThread().read(unit, size, h265, &sizes);
    *width = sizes.codedWidth;
    *height = sizes.codedHeight;
    return readable;
}

namespace {

thread_local SpsRefusal t_lastRefusal = SpsRefusal::None;

// judgeSpsUnits over the units that forEach(visit) hands to visit(unit, length), one by
// one until visit returns false: a picture's walk, or its units split before.
template<class ForEach>
SpsVerdict judgeUnits(ForEach forEach, bool h265)
{
    // A device sends one SPS an id: a picture or configuration with more is broken, and
    // of several of one id the decoder keeps the last.
    constexpr size_t kMaxIds = 32;
    const size_t ids = h265 ? 16 : 32;
    NalUnit sets[kMaxIds];
    uint32_t setIds[kMaxIds] = {};
    size_t count = 0;
    bool refused = false;
    forEach([&](const uint8_t *unit, size_t length) {
        const int type = h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
        if (type != (h265 ? 33 : 7))
            return true;
        if (count == ids) {
            refused = true;
            t_lastRefusal = SpsRefusal::Count;
            return false;
        }
        // Every SPS has our cheap look, also one a later one of its id replaces: a decoder
        // lays out the tables of a PPS that follows it all the same.
        SpsFields fields;
        refused = !readSpsFields(unit, length, h265, &fields)
                  || !PictureBound::decoderHolds(fields.codedWidth, fields.codedHeight, int(fields.chromaFormat),
                                                 int(std::max(fields.bitDepthLuma, fields.bitDepthChroma)),
                                                 fields.pictures);
        if (refused) {
            t_lastRefusal = SpsRefusal::Size;
            return false;
        }
        sets[count] = NalUnit{unit, length};
        setIds[count++] = fields.id;
        return true;
    });
    if (refused)
        return SpsVerdict::Refused;
    if (count == 0)
        return SpsVerdict::None;
    // FFmpeg reads the last of each id, within the work one judgement may take.
    CodedSizeReader &reader = CodedSizeReader::ofThisThread();
    int64_t work = CodedSizeReader::kJudgementWork;
    for (size_t i = 0; i < count; ++i) {
        bool replaced = false;
        for (size_t later = i + 1; later < count && !replaced; ++later)
            replaced = setIds[later] == setIds[i];
        if (replaced)
            continue;
        SpsSizes sizes;
        if (!reader.read(sets[i].data, sets[i].size, h265, &sizes, &work) || !sizes.withinBound()) {
            t_lastRefusal = SpsRefusal::Size;
            return SpsVerdict::Refused;
        }
    }
    return SpsVerdict::Within;
}

} // namespace

SpsRefusal lastSpsRefusal()
{
    return t_lastRefusal;
}

SpsVerdict judgeSpsUnits(const uint8_t *data, size_t size, bool h265)
{
    return judgeUnits([&](const auto &visit) { forEachNalUnit(data, size, visit); }, h265);
}

SpsVerdict judgeSpsUnits(const NalUnit *units, size_t count, bool h265)
{
    return judgeUnits(
        [&](const auto &visit) {
            for (size_t i = 0; i < count && visit(units[i].data, units[i].size); ++i) {
            }
        },
        h265);
}

bool codedSizesWithinBound(const uint8_t *data, size_t size, bool h265)
{
    return judgeSpsUnits(data, size, h265) != SpsVerdict::Refused;
}

bool codedSizesWithinBound(const NalUnit *units, size_t count, bool h265)
{
    return judgeSpsUnits(units, count, h265) != SpsVerdict::Refused;
}

bool parameterSetsAreUsable(const uint8_t *data, size_t size, bool h265)
{
    NalUnit vps, sps, pps;
    if (!findUsedParameterSets(data, size, h265, &vps, &sps, &pps))
        return false;
    if (sps.size > kMaxSetSize || pps.size > kMaxSetSize || vps.size > kMaxSetSize)
        return false;
    // The size the decoder takes from them, as the decoder reads it.
    if (!codedSizesWithinBound(data, size, h265))
        return false;
    if (!h265) {
        SpsFields parsed;
        return parseH264Sps(sps.data, sps.size, &parsed) && parseH264Pps(pps.data, pps.size, parsed);
    }
    H265Vps parsedVps;
    H265Sps parsedSps;
    return parseH265Vps(vps.data, vps.size, &parsedVps) && parseH265Sps(sps.data, sps.size, &parsedSps)
           && parsedSps.fields.vpsId == parsedVps.id && parseH265Pps(pps.data, pps.size, parsedSps);
}

} // namespace calvane
