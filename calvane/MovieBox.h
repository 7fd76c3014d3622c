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

// The file's header (the boxes before the first fragment) with an edit on the track
// `trackId` whose presentation begins `lead` ticks into its media: the lead its pictures'
// composition offsets carry. Unchanged for a lead of 0; empty when the header does not
// read.
std::vector<uint8_t> withPresentationLead(const std::vector<uint8_t> &header, uint32_t trackId, int64_t lead);

} // namespace calvane
