#pragma once

#include "FramePool.h"
#include "YuvPicture.h"

#include <QImage>
#include <QSize>

#include <vector>

struct AVFrame;
struct SwsContext;

namespace orvex::playsdk {

// Turns decoded pictures into what the window and the display callback take, on the
// decoding thread of one port. The scaling contexts are kept between pictures.
class PictureConverter
{
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter &) = delete;
    PictureConverter &operator=(const PictureConverter &) = delete;

    // The picture as 8-bit 4:2:0 for a pane of `size` device pixels, for the window to
    // scale and turn into RGB where it paints; null on failure.
    //
    // Most of the cost of showing a picture in a grid pane is scaling it down, so 4:2:0
    // pictures are halved by averaging 2 x 2 blocks while the pane is at most half as
    // large, and handed on at that size: the rest of the scaling is done while painting.
    // A 4:2:0 picture that needs no halving is handed on as it is, without a copy. Other
    // formats are converted to 4:2:0 at the pane's size. The result's memory comes from
    // a pool and is not written again while anybody holds it. `halvedOnce`, when given,
    // is the picture already halved once (while it was decoded) and is used as it is.
    YuvPicture toPicture(const AVFrame *picture, QSize size, const YuvPicture &halvedOnce = {});
    // How many times a 4:2:0 picture of that size is halved for a pane of `pane`.
    static int halvingsFor(int width, int height, QSize pane);
    // The picture scaled to `size` device pixels, as 32-bit RGB; null on failure.
    QImage toImage(const AVFrame *picture, QSize size, qreal devicePixelRatio = 1.0);
    // The picture as tightly packed I420; empty on failure. Valid until the next call.
    const std::vector<char> &toI420(const AVFrame *picture);

    static int i420Size(int width, int height);
    // Writes an I420 picture as a JPEG file; false on failure or a short buffer.
    static bool writeJpeg(const char *picture, int size, int width, int height, const QString &fileName);

private:
    YuvPicture reduce(const AVFrame *picture, QSize size, const YuvPicture &halvedOnce);
    YuvPicture convertOther(const AVFrame *picture, QSize size);
    QImage toRgb(const AVFrame *picture, SwsContext **context, QSize size, qreal ratio, int flags);

    SwsContext *m_toImage = nullptr;  // 4:2:0 at the target size to RGB
    SwsContext *m_direct = nullptr;   // any other picture straight to RGB at the target size
    SwsContext *m_toYuv = nullptr;    // any other picture to 4:2:0 at the target size
    SwsContext *m_toI420 = nullptr;
    AVFrame *m_halved[3] = {}; // halved on the way to a smaller size
    FramePool m_pool;          // the pictures handed out
    AVFrame *m_i420Frame = nullptr; // another picture as 4:2:0, before it is packed
    std::vector<char> m_i420;
};

} // namespace orvex::playsdk
