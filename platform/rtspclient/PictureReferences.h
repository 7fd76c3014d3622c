#pragma once

#include <PictureOrder.h>

#include <cstddef>
#include <cstdint>

// Whether a picture has every picture it refers to, as the numbers in its first slice say:
// what the packets' sequence numbers cannot tell where a sender spends numbers of its own
// between its pictures (a step of the numbers may be a picture lost or numbers spent on a
// track the session did not set up). Fed the stream's parameter sets and, picture by
// picture in the order they come, the first slice of each (its header is enough).
//
// - H.264: a picture's frame number is the last reference picture's, or the one after it
//   (a picture lost whole that others refer to skips it), unless its SPS lets the numbers
//   skip; an IDR picture begins them anew, and so does a count begun at 0 (a picture
//   that cleared its references).
// - H.265: a stream that reorders none of its pictures (its SPS says so) shows them in the
//   order they come, each a step of its picture order count after the one before. The
//   step is the encoder's own: 1 for every encoder seen, learnt otherwise from pictures
//   between which the numbers lost nothing (the smallest step seen there). A count that
//   steps further where numbers are missing lost a picture; one that goes back without
//   a random access point lost the point. A random access point begins anew.
//
// Where no number is missing between the last picture and this one, nothing was lost on
// the way, and a count that skips is the encoder's own doing (Follows).
//
// What it cannot tell says so (Unknown): sets not seen, frame numbers that may skip, an
// H.265 stream that reorders (its counts do not follow the order the pictures come in), a
// count that does not move. A picture lost whole that nothing refers to (an H.264 picture
// not kept for reference) is no loss of the pictures after it, and is not told here.
class PictureReferences
{
public:
    enum class Verdict {
        Unknown,
        Begins,  // a key frame: it refers to nothing before it
        Follows, // the picture before it came, as far as the numbers say
        Skips,   // a picture it may refer to never came
    };

    explicit PictureReferences(bool h265) : m_h265(h265) {}

    // A NAL unit of the stream (without its start code): its parameter sets are taken, and
    // nothing else (its slices are read as they come, by take()).
    void takeUnit(const uint8_t *unit, size_t size);
    // The first slice of the next picture (its unit from the header on, as far as it
    // came); followsOn: no number is missing between the last picture and this one.
    Verdict take(const uint8_t *slice, size_t size, bool followsOn);
    // The sender's numbers begin again: the next picture follows none known.
    void restart() { m_have = false; }

private:
    Verdict takeH264(const uint8_t *slice);
    Verdict takeH265(const uint8_t *slice, bool followsOn);

    bool m_h265;
    calvane::PictureOrder m_order;
    bool m_have = false;
    uint32_t m_lastReference = 0; // H.264: the frame number of the last reference picture
    int64_t m_lastCount = 0;      // H.265: the order count of the last picture
    int64_t m_countStep = 0;      // H.265: the smallest step where nothing was lost (0: none seen)
};
