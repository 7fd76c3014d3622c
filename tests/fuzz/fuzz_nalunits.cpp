// Fuzz target: any byte string as a camera's picture through the walk over its NAL units
// (the start-code search, each unit, the parameter sets a key frame uses), with the search
// checked against a plain byte-by-byte one from every position: the walk looks at blocks
// of bytes at once and must find exactly what looking at every byte finds; and NAL
// lengths turned into start codes in place, checked against the copying form; the units
// split once, checked against the walk; whether a frame holds only H.265 pictures that
// refer to others, checked against the units split once.
#include <NalUnits.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

volatile std::size_t g_sink;

// The start code at or after `from`, looked for one byte at a time.
std::size_t plainStartCode(const std::uint8_t *data, std::size_t size, std::size_t from, std::size_t *codeLength)
{
    for (std::size_t i = from; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            *codeLength = i > from && data[i - 1] == 0 ? 4 : 3;
            return *codeLength == 4 ? i - 1 : i;
        }
    }
    *codeLength = 0;
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (std::size_t from = 0; from <= size + 1; ++from) {
        std::size_t length = 99;
        std::size_t plainLength = 99;
        const std::size_t found = calvane::findStartCode(data, size, from, &length);
        if (found != plainStartCode(data, size, from, &plainLength) || length != plainLength)
            std::abort();
    }
    std::size_t units = 0;
    calvane::forEachNalUnit(data, size, [&units](const std::uint8_t *unit, std::size_t length) {
        units += length + unit[0];
        return true;
    });
    if (calvane::hasNalUnit(data, size) != (units > 0))
        std::abort();
    // The units split once are the walk's, in its order.
    std::vector<calvane::NalUnit> split;
    calvane::splitNalUnits(data, size, &split);
    std::size_t splitUnits = 0;
    for (const calvane::NalUnit &unit : split) {
        if (unit.size == 0 || unit.data < data || unit.data + unit.size > data + size)
            std::abort();
        splitUnits += unit.size + unit.data[0];
    }
    if (splitUnits != units)
        std::abort();
    // Lengths turned into start codes in place make the bytes the copying form makes.
    if (size > 0) {
        std::vector<std::uint8_t> copied;
        calvane::lengthPrefixedToAnnexB(data, size, 4, &copied);
        std::vector<std::uint8_t> inPlace(data, data + size);
        calvane::lengthPrefixedToAnnexB(inPlace.data(), inPlace.size());
        if (copied != inPlace)
            std::abort();
    }
    // The sets a picture's slices use are units of it.
    for (bool h265 : {false, true}) {
        calvane::NalUnit vps, sps, pps;
        if (!calvane::findUsedParameterSets(data, size, h265, &vps, &sps, &pps))
            continue;
        for (const calvane::NalUnit &unit : {sps, pps}) {
            if (unit.size == 0 || unit.data < data || unit.data + unit.size > data + size)
                std::abort();
        }
    }
    // A frame holds only H.265 pictures that refer to others when it has a slice and none
    // of its slices is a random access point: judged from the units split once.
    bool slices = false;
    bool randomAccess = false;
    for (const calvane::NalUnit &unit : split) {
        const int type = unit.size >= 2 ? (unit.data[0] >> 1) & 0x3f : 99;
        slices = slices || type < 32;
        randomAccess = randomAccess || (type >= 16 && type <= 23);
    }
    if (calvane::holdsOnlyH265PicturesWithReferences(data, size) != (slices && !randomAccess))
        std::abort();
    g_sink = units + calvane::extractParameterSets(data, size, false).size()
             + calvane::extractParameterSets(data, size, true).size();
    return 0;
}
