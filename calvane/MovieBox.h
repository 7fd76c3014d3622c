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

} // namespace calvane
