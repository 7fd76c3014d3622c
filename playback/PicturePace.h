#pragma once

#include "PictureOrder.h"

#include <QtGlobal>

#include <array>

// The usual step between a stream's pictures in the order they are shown, from the times
// of its last pictures as they come. A stream with B-pictures sends them after the picture
// shown after them, so the steps are those between the times sorted; their median is the
// pace, which a picture lost, a stamp that jitters or a run of B-pictures still to come
// does not change. As many pictures are kept as a decoder reorders, and one.
class PicturePace
{
public:
    void take(qint64 us);
    void reset() { m_count = 0; }
    // The pace in µs; 0 until two pictures of different times came.
    qint64 usualUs() const;

private:
    static constexpr int kKept = calvane::kMaxReorderPictures + 1;
    std::array<qint64, kKept> m_recent{}; // a ring, in the order the pictures came
    int m_count = 0;
    int m_next = 0;
};
