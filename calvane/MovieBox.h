#pragma once

#include <cstdint>
#include <vector>

namespace calvane {

class FragmentIndex;

// The movie box of the finished, regular file: the fragmented file's first movie box (its
// tracks' descriptions and decoder configurations, as the muxer wrote them) with the
// samples of every complete fragment in its sample tables, its durations set, an edit
// that delays a track starting after the first picture, empty tracks left out and the
// fragment declaration removed. Empty when the index cannot make one.
std::vector<uint8_t> regularMovieBox(const FragmentIndex &index);

// Where the presentation of a track begins in its media, in the track's ticks.
struct PresentationStart
{
    uint32_t trackId = 0;
    int64_t mediaTime = 0;
};

// The file's header (the boxes before the first fragment) with an edit on each track
// named in `starts` whose presentation begins that many ticks into its media: for the
// pictures, the lead their composition offsets carry and the part of the media before the
// time the file shows from; for the sound, that part alone. A track whose start is 0 keeps
// the header's own; unchanged when every start is 0; empty when the header does not read
// or a start is negative.
std::vector<uint8_t> withPresentationStarts(const std::vector<uint8_t> &header,
                                            const std::vector<PresentationStart> &starts);

} // namespace calvane
