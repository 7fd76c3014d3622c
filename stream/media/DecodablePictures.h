#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace calvane {

// Which video frames of one stream are pictures that can be shown: the one answer every
// part judging a stream by its pictures reads (the pane's liveness, a recording's pace,
// stall and numbering, a backup's tally), so that a frame one of them leaves out is left
// out by all.
//
// A frame is a picture that can be shown when it holds a slice and each of its slices
// names a picture parameter set the stream sent, after the sequence parameter set that
// one names: a decoder takes a PPS only when it has the SPS it names, and a slice only
// when it has its PPS. Sets are known in the order they came, the frame's own ones
// included, and a PPS sent again naming an SPS never sent is refused until it comes with
// one that was.
//
// Only such a picture paces a stream, keeps it alive and holds a file open. A frame of
// parameter sets, SEI or delimiters alone says that the device still sends, not that its
// picture moves; it is no picture at all, and no picture lost either: its bytes go where
// they went before (a file and a decoder need its sets). A frame of slices that cannot be
// shown (naming sets never sent), or of bytes that hold no unit at all, is a picture the
// camera sent and nobody can show: a backup lacks it, a pane does not move by it. The
// producer numbers every video frame it hands on (a picture it lost keeps its number):
// numberShown() counts the pictures that can be shown without the frames before that were
// none, numberSent() every picture sent without the frames that were no picture at all.
// Frames this meets: a camera that sends its sets in a frame of their own before every key
// frame or every still picture (one every 10 s), or only its sets once its encoder hung;
// slices of a stream begun without the sets they name (a consumer that joined it between
// key frames, a playback begun within a group). Not a stream whose sets are carried out of
// band and never in a frame: none of its pictures can be shown.
//
// Thread contract: none of its own; one stream's frames, in the order they came, from one
// thread at a time.
class DecodablePictures
{
public:
    enum class Frame {
        Picture,    // a picture a decoder can show
        Unshowable, // a picture nobody can show: slices naming sets never sent, or no unit at all
        NoPicture,  // units of no picture: parameter sets, SEI, delimiters alone
    };

    // The stream's next video frame (NAL units behind start codes): what it is. Its sets
    // are taken for it and the frames after it.
    Frame take(bool h265, const uint8_t *data, size_t size);
    // The number among the pictures that can be shown of a picture the producer numbered
    // frameNumber.
    uint32_t numberShown(uint32_t frameNumber) const { return frameNumber - m_noPictures - m_unshowable; }
    // The number among the pictures sent (those nobody can show too) of a picture the
    // producer numbered frameNumber.
    uint32_t numberSent(uint32_t frameNumber) const { return frameNumber - m_noPictures; }

private:
    // Sequence parameter sets the stream sent, by id (H.264 0-31, H.265 0-15), and the
    // picture parameter sets it sent after the one they name (H.264 0-255, H.265 0-63).
    std::bitset<32> m_knownSps;
    std::bitset<256> m_knownPps;
    // Frames taken that were no picture at all, and pictures nobody can show.
    uint32_t m_noPictures = 0;
    uint32_t m_unshowable = 0;
};

} // namespace calvane
