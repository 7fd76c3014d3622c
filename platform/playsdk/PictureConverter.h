#pragma once

#include "FramePool.h"
#include "YuvPicture.h"
#include "YuvScaler.h"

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

    // The picture as 8-bit 4:2:0 at `size` device pixels (a pane's), for the window to
    // turn into RGB where it paints; null on failure. A 4:2:0 picture of that size is
    // handed on as it is, without a copy; others are scaled (or converted) once here, so
    // that painting, which may happen more than once for a picture, only converts. The
    // result's memory comes from a pool and is not written again while anybody holds it.
    YuvPicture toPicture(const AVFrame *picture, QSize size);
    // The picture scaled to `size` device pixels, as 32-bit RGB; null on failure.
    QImage toImage(const AVFrame *picture, QSize size, qreal devicePixelRatio = 1.0);
    // The picture as tightly packed I420; empty on failure. Valid until the next call.
    const std::vector<char> &toI420(const AVFrame *picture);

    static int i420Size(int width, int height);
    // Writes an I420 picture as a JPEG file; false on failure or a short buffer.
    static bool writeJpeg(const char *picture, int size, int width, int height, const QString &fileName);

private:
    YuvPicture convertOther(const AVFrame *picture, QSize size);
    QImage toRgb(const AVFrame *picture, SwsContext **context, QSize size, qreal ratio, int flags);

    SwsContext *m_direct = nullptr;   // any other picture straight to RGB at the target size
    SwsContext *m_toYuv = nullptr;    // any other picture to 4:2:0 at the target size
    SwsContext *m_toI420 = nullptr;
    FramePool m_pool;          // the pictures of other formats handed out
    YuvScaler m_scaler;        // the 4:2:0 pictures handed out
    AVFrame *m_i420Frame = nullptr; // another picture as 4:2:0, before it is packed
    std::vector<char> m_i420;
};

} // namespace orvex::playsdk
