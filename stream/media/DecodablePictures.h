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
// A frame is a picture when it holds a slice and each of its slices names a picture
// parameter set the stream sent, after the sequence parameter set that one names: a
// decoder takes a PPS only when it has the SPS it names, and a slice only when it has its
// PPS. Sets are known in the order they came, the frame's own ones included, and a PPS
// sent again naming an SPS never sent is refused until it comes with one that was.
//
// A frame that is none (parameter sets alone, SEI or delimiters alone, slices naming sets
// never sent) says that the device still sends, not that its picture moves: it paces
// nothing, keeps no stream alive and no file open. Its bytes go where they went before (a
// file needs its sets, a decoder too). The producer numbers every video frame it hands on
// (a picture it lost keeps its number): such a frame is no picture lost either, and
// number() counts the pictures without it. Frames this meets: a camera that sends its
// sets in a frame of their own before every key frame or every still picture (a picture
// every 10 s), or only its sets once its encoder hung; slices of a stream begun without
// the sets they name (a consumer that joined it between key frames). Not a stream whose
// sets are carried out of band and never in a frame: every slice of it is none.
//
// Thread contract: none of its own; one stream's frames, in the order they came, from one
// thread at a time.
class DecodablePictures
{
public:
    // The stream's next video frame (NAL units behind start codes): whether it is a
    // picture that can be shown. Its sets are taken for it and the frames after it.
    bool take(bool h265, const uint8_t *data, size_t size);
    // The number among the pictures alone of a picture the producer numbered
    // frameNumber: the frames taken before it that were none are left out.
    uint32_t number(uint32_t frameNumber) const { return frameNumber - m_notPictures; }

private:
    // Sequence parameter sets the stream sent, by id (H.264 0-31, H.265 0-15), and the
    // picture parameter sets it sent after the one they name (H.264 0-255, H.265 0-63).
    std::bitset<32> m_knownSps;
    std::bitset<256> m_knownPps;
    uint32_t m_notPictures = 0; // frames taken that were none
};

} // namespace calvane
