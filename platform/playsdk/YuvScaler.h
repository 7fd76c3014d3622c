#pragma once

#include "FramePool.h"
#include "YuvPicture.h"

#include <QSize>

struct AVFrame;

namespace orvex::playsdk {

// Scales 8-bit 4:2:0 pictures to a pane's size, once per picture. Lives on one thread;
// keeps its memory from picture to picture while the sizes stay.
class YuvScaler
{
public:
    YuvScaler() = default;
    YuvScaler(const YuvScaler &) = delete;
    YuvScaler &operator=(const YuvScaler &) = delete;

    // The 8-bit 4:2:0 frame scaled to `size`, read as the frame says; a reference to
    // the frame when it has that size already. The result's memory is not written again
    // while anybody holds it. Null on failure.
    YuvPicture scale(const AVFrame *frame, QSize size);

private:
    FramePool m_pool;      // the pictures handed out
    FramePool m_halved[4]; // halved on the way to a smaller size, one pool a step
};

} // namespace orvex::playsdk
