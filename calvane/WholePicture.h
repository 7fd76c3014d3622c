#pragma once

namespace calvane {

// Whether an MP4 file holds a picture that can be played: one whose bytes lie whole in
// the file where its index places them. Read by the same walk over the boxes as the
// file's duration, so the two never disagree on what a picture is; the walk ends at the
// first picture found. A symbolic link is not followed: what the name holds is the link.
class WholePicture
{
public:
    enum Answer { Unknown = -1, None = 0, Whole = 1 };
    static Answer of(const char *fileName);
};

} // namespace calvane
