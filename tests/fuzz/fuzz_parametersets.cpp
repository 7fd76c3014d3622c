// Fuzz target: any byte string as parameter sets through every judge of them: as Annex-B
// units (a picture's) and as a file's decoder configuration, each SPS also on its own
// through FFmpeg's reading of its size and ours of the reordering it declares, and the
// units as pictures whose order is judged by what they declare and counted as their
// slices say. The first byte chooses the codec (bit 0: H.265) and whether the rest is a
// decoder configuration (bit 1).
#include <CodedSizeReader.h>
#include <NalUnits.h>
#include <ParameterSets.h>
#include <PictureBound.h>
#include <PictureOrder.h>
#include <SpsFields.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

volatile std::int64_t g_sink;

void judge(const std::uint8_t *data, std::size_t size, bool h265)
{
    const bool within = calvane::codedSizesWithinBound(data, size, h265);
    const bool usable = calvane::parameterSetsAreUsable(data, size, h265);
    // Sets fit for a file never code a picture the bound refuses.
    if (usable && !within)
        std::abort();
    const calvane::SpsVerdict verdict = calvane::judgeSpsUnits(data, size, h265);
    if (within != (verdict != calvane::SpsVerdict::Refused))
        std::abort();
    // Units split once are judged as the walk judges them.
    std::vector<calvane::NalUnit> units;
    calvane::splitNalUnits(data, size, &units);
    if (calvane::judgeSpsUnits(units.data(), units.size(), h265) != verdict)
        std::abort();
    // The same units as three pictures, the last two stamped before the first.
    // Each one's order count, when its slices state one, read behind the sets the units
    // carry (the first picture's) and the sets of the picture before (the others').
    calvane::PictureOrder order;
    for (const std::int64_t time : {80, 0, 40}) {
        g_sink = std::int64_t(order.take(time, data, size, h265));
        if (order.orderCountKnown())
            g_sink = order.orderCount();
        else if (order.orderCountBegins() || order.orderCountIsDecodeOrder())
            std::abort();
    }
    if (order.declaredReorder() < 0 || order.declaredReorder() > calvane::kMaxReorderPictures)
        std::abort();
    calvane::forEachNalUnit(data, size, [&](const std::uint8_t *unit, std::size_t length) {
        calvane::SpsFields fields;
        if (calvane::readSpsFields(unit, length, h265, &fields))
            g_sink = fields.codedWidth ^ fields.pictures;
        calvane::SpsFields declared;
        if (calvane::readSpsReorder(unit, length, h265, &declared)
            && declared.reorderPictures > std::uint32_t(calvane::kMaxReorderPictures))
            std::abort();
        calvane::SpsSizes sizes;
        if (calvane::CodedSizeReader::ofThisThread().read(unit, length, h265, &sizes)) {
            // What passes the gate is a picture of the bound that the decoder's bytes hold.
            if (sizes.withinBound() && !PictureBound::allows(sizes.codedWidth, sizes.codedHeight))
                std::abort();
            // What FFmpeg reads is a picture: the shown part within the coded one.
            if (sizes.codedWidth <= 0 || sizes.codedHeight <= 0 || sizes.shownWidth > sizes.codedWidth
                || sizes.shownHeight > sizes.codedHeight)
                std::abort();
            g_sink = sizes.codedWidth ^ sizes.shownHeight;
        }
        return true;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool h265 = data[0] & 1;
    const bool config = data[0] & 2;
    ++data;
    --size;
    if (!config) {
        judge(data, size, h265);
        return 0;
    }
    std::vector<std::uint8_t> sets;
    int lengthSize = 0;
    if (calvane::decoderConfigToAnnexB(data, size, h265, &sets, &lengthSize)) {
        if (lengthSize < 0 || lengthSize > 4)
            std::abort();
        judge(sets.data(), sets.size(), h265);
    }
    return 0;
}
