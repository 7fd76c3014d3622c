#pragma once

#include <cstdint>

namespace calvane {

// What the boxes of an MP4 file say about its pictures, from one walk over them.
struct MovieFacts
{
    // How long the pictures play, in microseconds (see FileDuration::microseconds).
    int64_t microseconds = 0;
    // Whether a picture lies whole in the file where its index (the movie box's tables,
    // or a fragment's runs) places it, inside the data box of its fragment, even one the
    // end of the file cut off behind it. Unknown when part of the file could not be
    // followed: an index that does not read, or more boxes or sample entries than any
    // recording holds.
    enum class Picture { None, Whole, Unknown };
    Picture picture = Picture::None;
    // The work it took: box headers read (in fragments too), sample entries summed and
    // bytes asked of the file.
    uint64_t boxesRead = 0;
    uint64_t entriesRead = 0;
    uint64_t bytesRead = 0;
};

// How long the pictures of an MP4 file play, read from the file's own boxes: the movie
// box's durations for a regular file, the fragments' sample durations for a fragmented
// one (a recording in progress, or one a crash left behind). Nothing is decoded, and the
// work is bounded by what the file really holds, not by what its fields claim: every box
// and sample entry read stands for bytes of the file, each is read once, and there are
// bounds on both far above any recording. A fragment cut off by the end of the file does
// not count.
class FileDuration
{
public:
    // Microseconds; 0 when the file holds no picture that can be played (no file, no
    // movie box, no video track, or none of its samples in the file).
    static int64_t microseconds(const char *fileName);

    enum class Walk {
        Whole,        // every box, for the duration
        FirstPicture, // up to the first whole picture: the duration is then not known
    };
    // A symbolic link is refused (the answer is Unknown) unless followLinks.
    static MovieFacts read(const char *fileName, Walk walk, bool followLinks = true);
};

} // namespace calvane
