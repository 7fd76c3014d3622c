#include "PictureConverter.h"

#include <QImageWriter>
#include <QSaveFile>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace orvex::playsdk {

namespace {

// YUV that full-range decoders announce under the old "J" names converts the same way,
// with the range set on the context.
AVPixelFormat plainFormat(int format, bool *fullRange)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        *fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        *fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        *fullRange = true;
        return AV_PIX_FMT_YUV444P;
    default:
        return AVPixelFormat(format);
    }
}

SwsContext *contextFor(SwsContext *cached, const AVFrame *picture, int width, int height, AVPixelFormat target,
                       int flags)
{
    bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = plainFormat(picture->format, &fullRange);
    SwsContext *context = sws_getCachedContext(cached, picture->width, picture->height, source, width, height,
                                               target, flags, nullptr, nullptr, nullptr);
    if (context) {
        const int *coefficients = sws_getCoefficients(picture->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
                                                                                            : SWS_CS_DEFAULT);
        sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    return context;
}

} // namespace

PictureConverter::~PictureConverter()
{
    sws_freeContext(m_toImage);
    sws_freeContext(m_toI420);
}

QImage PictureConverter::toImage(const AVFrame *picture, QSize size)
{
    if (!picture || picture->width <= 0 || picture->height <= 0 || size.isEmpty())
        return {};
    // Bilinear with the fast path: pictures are mostly scaled down into grid panes,
    // where the finer filters cost more than they show.
    m_toImage = contextFor(m_toImage, picture, size.width(), size.height(), AV_PIX_FMT_RGB32,
                           SWS_FAST_BILINEAR);
    if (!m_toImage)
        return {};
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    std::uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(m_toImage, picture->data, picture->linesize, 0, picture->height, planes, strides) <= 0)
        return {};
    return image;
}

int PictureConverter::i420Size(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int chroma = ((width + 1) / 2) * ((height + 1) / 2);
    return width * height + 2 * chroma;
}

const std::vector<char> &PictureConverter::toI420(const AVFrame *picture)
{
    m_i420.clear();
    const int size = picture ? i420Size(picture->width, picture->height) : 0;
    if (size <= 0)
        return m_i420;
    m_i420.resize(std::size_t(size));
    std::uint8_t *planes[4];
    int strides[4];
    av_image_fill_arrays(planes, strides, reinterpret_cast<std::uint8_t *>(m_i420.data()), AV_PIX_FMT_YUV420P,
                         picture->width, picture->height, 1);
    if (picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P) {
        av_image_copy(planes, strides, const_cast<const std::uint8_t **>(picture->data), picture->linesize,
                      AV_PIX_FMT_YUV420P, picture->width, picture->height);
        return m_i420;
    }
    m_toI420 = contextFor(m_toI420, picture, picture->width, picture->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR);
    if (!m_toI420 || sws_scale(m_toI420, picture->data, picture->linesize, 0, picture->height, planes, strides) <= 0)
        m_i420.clear();
    return m_i420;
}

bool PictureConverter::writeJpeg(const char *picture, int size, int width, int height, const QString &fileName)
{
    if (!picture || width <= 0 || height <= 0 || width > 16384 || height > 16384 || size < i420Size(width, height)
        || fileName.isEmpty())
        return false;
    std::uint8_t *source[4];
    int sourceStrides[4];
    av_image_fill_arrays(source, sourceStrides, reinterpret_cast<const std::uint8_t *>(picture), AV_PIX_FMT_YUV420P,
                         width, height, 1);
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    SwsContext *context = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB32,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context)
        return false;
    std::uint8_t *target[4] = {image.bits(), nullptr, nullptr, nullptr};
    int targetStrides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(context, source, sourceStrides, 0, height, target, targetStrides);
    sws_freeContext(context);
    if (rows <= 0)
        return false;
    // Written whole or not at all: a snapshot is never left half written.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "jpg");
    writer.setQuality(90);
    return writer.write(image) && file.commit();
}

} // namespace orvex::playsdk
