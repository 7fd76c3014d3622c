/*
 * Wraps an AVFrame in a shared, read-only handle; adopt() is the one way in, so the frame of a
 * non-null picture has passed its format and size check.
 */
#include "YuvPicture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace orvex::playsdk {

namespace {

void freeFrame(const AVFrame *frame)
{
    // av_frame_free() nulls the pointer it is given, here only this local copy.
    AVFrame *owned = const_cast<AVFrame *>(frame);
    av_frame_free(&owned);
}

} // namespace

YuvPicture YuvPicture::adopt(AVFrame *frame, const AVFrame *source)
{
    YuvPicture picture;
    if (!frame)
        return picture;
    if (source) {
        // YUVJ420P means full range by its format alone, which the copy may not share, so
        // color_range has to carry it to isFullRange().
        frame->color_range = source->format == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : source->color_range;
        frame->colorspace = source->colorspace;
    }
    if ((frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) || frame->width <= 0
        || frame->height <= 0) {
        av_frame_free(&frame);
        return picture;
    }
    picture.m_frame = std::shared_ptr<const AVFrame>(frame, &freeFrame);
    return picture;
}

YuvPicture YuvPicture::reference(const AVFrame *frame)
{
    // av_frame_clone() returns null when it fails, which adopt() turns into a null picture.
    return frame ? adopt(av_frame_clone(frame)) : YuvPicture();
}

QSize YuvPicture::size() const
{
    return m_frame ? QSize(m_frame->width, m_frame->height) : QSize();
}

YuvPlanes YuvPicture::planes() const
{
    return m_frame ? planesOf(m_frame.get()) : YuvPlanes();
}

YuvPlanes YuvPicture::planesOf(const AVFrame *frame)
{
    YuvPlanes planes;
    planes.y = frame->data[0];
    planes.u = frame->data[1];
    planes.v = frame->data[2];
    planes.yStride = frame->linesize[0];
    planes.uStride = frame->linesize[1];
    planes.vStride = frame->linesize[2];
    return planes;
}

bool YuvPicture::isBt709() const
{
    // An unspecified colour space answers false, like a null picture.
    return m_frame && m_frame->colorspace == AVCOL_SPC_BT709;
}

bool YuvPicture::isFullRange() const
{
    return m_frame && (m_frame->color_range == AVCOL_RANGE_JPEG || m_frame->format == AV_PIX_FMT_YUVJ420P);
}

} // namespace orvex::playsdk
