/*
 * Reads a frame's picture size in steps that can each refuse: find the parameter sets in use,
 * judge the frame's SPS units, read the sizes.
 */
#include "PictureSize.h"

#include <CodedSizeReader.h>
#include <NalUnits.h>
#include <ParameterSets.h>

bool readPictureSize(const uint8_t *frame, size_t size, bool h265, PictureSize *out)
{
    calvane::NalUnit vps, sps, pps;
    if (!frame || !calvane::findUsedParameterSets(frame, size, h265, &vps, &sps, &pps))
        return false;
    if (calvane::judgeSpsUnits(frame, size, h265) != calvane::SpsVerdict::Within)
        return false;
    calvane::SpsSizes sizes;
    if (!calvane::CodedSizeReader::ofThisThread().read(sps.data, sps.size, h265, &sizes) || !sizes.withinBound())
        return false;
    // Written only after every check, so a false return leaves *out untouched.
    out->width = int(sizes.shownWidth);
    out->height = int(sizes.shownHeight);
    out->chromaFormat = sizes.chromaFormat;
    return true;
}
