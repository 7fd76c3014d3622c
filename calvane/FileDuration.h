#pragma once

#include <cstdint>

namespace calvane {

// How long the pictures of an MP4 file play, read from the file's own boxes: the movie
// box's durations for a regular file, the fragments' sample durations for a fragmented
// one (a recording in progress, or one a crash left behind). Nothing is decoded, so the
// answer costs a few small reads whatever the pictures claim to be, and a fragment cut
// off by the end of the file does not count.
class FileDuration
{
public:
    // Microseconds; 0 when the file holds no picture that can be played (no file, no
    // movie box, no video track, or none of its samples in the file).
    static int64_t microseconds(const char *fileName);
};

} // namespace calvane
