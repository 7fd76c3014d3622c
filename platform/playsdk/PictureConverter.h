#pragma once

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

    // The picture scaled to `size` device pixels, as 32-bit RGB; null on failure.
    //
    // Most of the cost of showing a picture in a grid pane is scaling it down, so 4:2:0
    // pictures are first halved by averaging 2 x 2 blocks while the pane is at most
    // half as large, then brought to the pane's size in YUV, and turned into RGB last,
    // at the pane's size, on the converter's fast path that does not scale.
    QImage toImage(const AVFrame *picture, QSize size, qreal devicePixelRatio = 1.0);
    // The picture as tightly packed I420; empty on failure. Valid until the next call.
    const std::vector<char> &toI420(const AVFrame *picture);

    static int i420Size(int width, int height);
    // Writes an I420 picture as a JPEG file; false on failure or a short buffer.
    static bool writeJpeg(const char *picture, int size, int width, int height, const QString &fileName);

private:
    // The picture halved, or brought to the target size; kept between pictures.
    const AVFrame *reduce(const AVFrame *picture, QSize size);
    QImage toRgb(const AVFrame *picture, SwsContext **context, QSize size, qreal ratio, int flags);
    // An image of that size that nobody else holds any more, so that pictures reuse
    // their memory instead of allocating (and faulting in) a new image each time.
    // Written through the pointer before it is handed out, so that writing does not
    // copy it.
    QImage *freeImage(QSize size);

    SwsContext *m_toImage = nullptr;  // 4:2:0 at the target size to RGB
    SwsContext *m_resize = nullptr;   // 4:2:0 to the target size
    SwsContext *m_direct = nullptr;   // any other picture straight to RGB at the target size
    SwsContext *m_toI420 = nullptr;
    AVFrame *m_halved[3] = {};
    AVFrame *m_resized = nullptr;
    AVFrame *m_i420Frame = nullptr; // another picture as 4:2:0, before it is packed
    QImage m_images[3]; // one on screen, one being painted, one to fill
    QImage m_spare;     // when all three are held
    std::vector<char> m_i420;
};

} // namespace orvex::playsdk
