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
    QImage toImage(const AVFrame *picture, QSize size);
    // The picture as tightly packed I420; empty on failure. Valid until the next call.
    const std::vector<char> &toI420(const AVFrame *picture);

    static int i420Size(int width, int height);
    // Writes an I420 picture as a JPEG file; false on failure or a short buffer.
    static bool writeJpeg(const char *picture, int size, int width, int height, const QString &fileName);

private:
    SwsContext *m_toImage = nullptr;
    SwsContext *m_toI420 = nullptr;
    std::vector<char> m_i420;
};

} // namespace orvex::playsdk
