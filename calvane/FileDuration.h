#pragma once

#include <cstdint>
#include <vector>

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

    // What a demuxer may be given of the file (Walk::Whole): whether a movie box was read
    // whose tables the file can hold and whose samples all lie in it; where the last
    // top-level box read whole ends (a box the end of the file cut off, one past a bound,
    // and all behind them are left out); and where the boxes begin that the demuxer is
    // given as free boxes: the fragment headers whose fragments do not count (damaged,
    // their samples not whole in their data box, no data box behind them, or past what
    // the media allows), and every box of the file, its movie box and its fragments that
    // the walk does not judge (FFmpeg reads boxes of its kinds wherever they stand).
    bool movie = false;
    // Why the movie box was not read, when it was not.
    enum class Refusal {
        None,
        Index,         // its tables claim what the file cannot hold, or are not where they belong
        DecoderConfig, // a decoder configuration holds other than its sets
        Edits,         // an edit list plays a track more than once
        EditTimes,     // an edit list's times pass what FFmpeg counts them in
        Budget,        // its index would cost the demuxer more than the file's media allows
    };
    Refusal refusal = Refusal::None;
    uint64_t wholeEnd = 0;
    std::vector<uint64_t> hidden;
    // What FFmpeg would hold for what it is given (DemuxerBudget).
    uint64_t demuxerBytes = 0;
    // Whether the edit of the video track skips media before its first sample presents:
    // a file shown from a later time than its first key frame, whose pictures before that
    // time are decoded but not shown.
    bool videoHidesMedia = false;
};

class BoxFile;

// How long the pictures of an MP4 file play, read from the file's own boxes: the movie
// box's durations for a regular file, the fragments' sample durations for a fragmented
// one (a recording in progress, or one a crash left behind). Nothing is decoded, and the
// work is bounded by what the file really holds, not by what its fields claim: every box
// and sample entry read stands for bytes of the file, each is read once, and there are
// bounds on both far above any recording. A fragment cut off by the end of the file does
// not count, nor does one whose times, behind its track's edits, pass what a demuxer
// counts them in. A movie box whose tables claim what cannot be true (more entries than their
// boxes' bytes, samples of no bytes, chunks that place more or fewer samples than the
// track has, a track without a name) is not read: such a file plays nothing. Nor is one
// that would cost a demuxer more than the file's media allows (DemuxerBudget), whose
// edit list plays a track more than once or lasts longer than a demuxer counts, or whose
// boxes a demuxer loads whole hold more than such a box needs. A demuxer is given a few
// of the tracks of pictures and sound, the first of each kind among them; the others are
// free boxes to it. One whose samples lie past the end of the file is read, and plays
// only if its first picture is there; a demuxer is not given it (MovieFacts::movie).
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
    // The same walk over a file already open.
    static MovieFacts read(BoxFile &file, Walk walk);
};

} // namespace calvane
