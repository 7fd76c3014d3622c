#include "PictureConverter.h"

#include "PictureMemory.h"
#include "YuvToRgb.h"

#include <QImageWriter>
#include <QSaveFile>

#include <memory>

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
    sws_freeContext(m_direct);
    sws_freeContext(m_toYuv);
    sws_freeContext(m_toI420);
    av_frame_free(&m_i420Frame);
}

namespace {

bool is420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// A frame of its own with the given size, reused while the size stays.
AVFrame *frameOfSize(AVFrame **frame, int width, int height, int format)
{
    if (*frame && (*frame)->width == width && (*frame)->height == height && (*frame)->format == format)
        return *frame;
    av_frame_free(frame);
    *frame = av_frame_alloc();
    if (!*frame)
        return nullptr;
    (*frame)->width = width;
    (*frame)->height = height;
    (*frame)->format = format;
    if (av_frame_get_buffer(*frame, 0) < 0)
        av_frame_free(frame);
    return *frame;
}

struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

} // namespace

YuvPicture PictureConverter::convertOther(const AVFrame *picture, QSize size)
{
    bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = plainFormat(picture->format, &fullRange);
    m_toYuv = sws_getCachedContext(m_toYuv, picture->width, picture->height, source, size.width(), size.height(),
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_toYuv)
        return {};
    // The values keep their range and matrix; the window reads them by those.
    const int *coefficients =
        sws_getCoefficients(picture->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    sws_setColorspaceDetails(m_toYuv, coefficients, fullRange ? 1 : 0, coefficients, fullRange ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    std::unique_ptr<AVFrame, FrameFree> target(m_pool.frame(size.width(), size.height()));
    if (!target
        || sws_scale(m_toYuv, picture->data, picture->linesize, 0, picture->height, target->data, target->linesize)
               <= 0)
        return {};
    target->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    target->colorspace = picture->colorspace;
    return YuvPicture::adopt(target.release());
}

YuvPicture PictureConverter::toPicture(const AVFrame *picture, QSize size)
{
    if (!picture || picture->width <= 0 || picture->height <= 0 || size.isEmpty())
        return {};
    return is420(picture->format) ? m_scaler.scale(picture, size) : convertOther(picture, size);
}

QImage PictureConverter::toRgb(const AVFrame *picture, SwsContext **context, QSize size, qreal ratio, int flags)
{
    *context = contextFor(*context, picture, size.width(), size.height(), AV_PIX_FMT_RGB32, flags);
    if (!*context)
        return {};
    // Windows paint from YUV now; an RGB picture is made once (a snapshot), so its image
    // is not kept for the next one.
    QImage image = PictureMemory::image(size, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    std::uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(*context, picture->data, picture->linesize, 0, picture->height, planes, strides) <= 0)
        return {};
    image.setDevicePixelRatio(ratio);
    return image;
}

QImage PictureConverter::toImage(const AVFrame *picture, QSize size, qreal devicePixelRatio)
{
    if (!picture || picture->width <= 0 || picture->height <= 0 || size.isEmpty())
        return {};
    if (!is420(picture->format))
        return toRgb(picture, &m_direct, size, devicePixelRatio, SWS_BILINEAR);
    // A scaler of its own: snapshots come one at a time, at sizes of their own, and the
    // panes' pictures keep their memory.
    YuvScaler scaler;
    const YuvPicture scaled = scaler.scale(picture, size);
    if (scaled.isNull())
        return {};
    QImage image = PictureMemory::image(size, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    YuvToRgb(scaled.isBt709(), scaled.isFullRange())
        .convert(scaled.planes(), 0, 0, size.width(), size.height(), image.bits(), image.bytesPerLine());
    image.setDevicePixelRatio(devicePixelRatio);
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
    const AVFrame *source = picture;
    if (!is420(picture->format)) {
        // Converted into a frame of padded rows first: the converter writes past the end
        // of a row, which the packed layout has no room for.
        AVFrame *target = frameOfSize(&m_i420Frame, picture->width, picture->height, AV_PIX_FMT_YUV420P);
        m_toI420 = contextFor(m_toI420, picture, picture->width, picture->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR);
        if (!target || !m_toI420
            || sws_scale(m_toI420, picture->data, picture->linesize, 0, picture->height, target->data,
                         target->linesize)
                   <= 0)
            return m_i420;
        source = target;
    }
    m_i420.resize(std::size_t(size));
    std::uint8_t *planes[4];
    int strides[4];
    av_image_fill_arrays(planes, strides, reinterpret_cast<std::uint8_t *>(m_i420.data()), AV_PIX_FMT_YUV420P,
                         picture->width, picture->height, 1);
    // A plain copy of each row's bytes, nothing past them.
    av_image_copy(planes, strides, const_cast<const std::uint8_t **>(source->data), source->linesize,
                  AV_PIX_FMT_YUV420P, picture->width, picture->height);
    return m_i420;
}

bool PictureConverter::writeJpeg(const char *picture, int size, int width, int height, const QString &fileName)
{
    if (!picture || width <= 0 || height <= 0 || width > 16384 || height > 16384 || size < i420Size(width, height)
        || fileName.isEmpty())
        return false;
    // The caller's packed picture is copied into padded rows: the converter reads (and
    // writes) in whole blocks past the end of a row.
    AVFrame *allocated = nullptr;
    const std::unique_ptr<AVFrame, FrameFree> frame(frameOfSize(&allocated, width, height, AV_PIX_FMT_YUV420P));
    if (!frame)
        return false;
    std::uint8_t *source[4];
    int sourceStrides[4];
    av_image_fill_arrays(source, sourceStrides, reinterpret_cast<const std::uint8_t *>(picture), AV_PIX_FMT_YUV420P,
                         width, height, 1);
    av_image_copy(frame->data, frame->linesize, const_cast<const std::uint8_t **>(source), sourceStrides,
                  AV_PIX_FMT_YUV420P, width, height);
    PictureConverter converter;
    const QImage image = converter.toImage(frame.get(), QSize(width, height));
    if (image.isNull())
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
