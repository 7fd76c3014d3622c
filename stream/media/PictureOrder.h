#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace calvane {

// The most pictures a decoder of either codec holds back to put them in the order they are
// shown (the largest picture buffer H.264 and H.265 allow): no stream reorders more.
constexpr int kMaxReorderPictures = 16;

// Whether a picture that comes, in decode order, with a time before the latest one of its
// stream is shown before pictures sent ahead of it (a B-picture) or begins a new time line
// (a sender whose clock was set back, an encoder that restarted), judged by what the stream
// itself declares rather than by how far back the time lies: a camera without B-frames
// whose clock steps back a tenth of a second begins a new time line, one with B-frames
// keeps a picture shown a few pictures early on its own.
//
// A picture is reordered when it may be (it holds a B slice, or a slice whose type does not
// read) and no more of the pictures before it on its time line come after it than the
// stream's SPS says it reorders (H.264: max_num_reorder_frames of the VUI, or what the
// standard infers without it; H.265: sps_max_num_reorder_pics). That count is the very
// bound a decoder works by: a picture shown before more of them would never come out of
// one in its place. Until an SPS is read, a stream may reorder as much as any.
//
// Times may be of any unit and origin, as long as they rise with the time shown.
class PictureOrder
{
public:
    enum class Step
    {
        Ahead,     // at or after the latest time of its time line
        Reordered, // shown before pictures that came ahead of it, as the stream declares
        Back,      // a new time line, which this picture begins
    };

    // The next picture in decode order: its time and its access unit in byte-stream form
    // (parameter sets, when it carries them, in front), or none. Sets carried are taken
    // for it and the pictures after it.
    Step take(int64_t time, const uint8_t *unit, size_t size, bool h265);
    // A new time line begins with the next picture (the stream was moved, or is paced
    // afresh); what the stream declared is kept.
    void restart();

    // The pictures the stream declares it reorders at most.
    int declaredReorder() const { return m_declared; }

private:
    bool readUnits(const uint8_t *unit, size_t size, bool h265);
    void keep(int64_t time);

    int m_declared = kMaxReorderPictures;
    // H.265: the extra slice header bits each PPS (by its id) gives its slices, 0xff while
    // that PPS was not seen.
    std::array<uint8_t, 64> m_extraSliceBits;
    bool m_haveExtraBits = false;
    // The times of the time line's last pictures in decode order (a ring), and its latest.
    std::array<int64_t, kMaxReorderPictures + 1> m_recent{};
    int m_count = 0;
    int m_next = 0;
    int64_t m_latest = 0;
};

} // namespace calvane
