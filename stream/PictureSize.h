#pragma once

#include <cstddef>
#include <cstdint>

// The picture size and chroma format that a video frame's sequence parameter set
// declares (after cropping), read from an Annex-B frame.
struct PictureSize
{
    int width = 0;
    int height = 0;
    int chromaFormat = 1; // chroma_format_idc: 0 mono, 1 4:2:0, 2 4:2:2, 3 4:4:4
};

// Of the SPS the frame's pictures use, as FFmpeg's decoder reads it (CodedSizeReader).
// False when the frame carries no such SPS, or one that does not pass the gate before a
// decoder (calvane::judgeSpsUnits): the frame's sets are judged on the way.
bool readPictureSize(const uint8_t *frame, size_t size, bool h265, PictureSize *out);
