#include "YuvScaler.h"

#include <libyuv/scale.h>

#include <iterator>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace orvex::playsdk {

namespace {

struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

bool is420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

bool scaleInto(const AVFrame *from, AVFrame *to, libyuv::FilterMode filter)
{
    return libyuv::I420Scale(from->data[0], from->linesize[0], from->data[1], from->linesize[1], from->data[2],
                             from->linesize[2], from->width, from->height, to->data[0], to->linesize[0], to->data[1],
                             to->linesize[1], to->data[2], to->linesize[2], to->width, to->height, filter)
           == 0;
}

} // namespace

YuvPicture YuvScaler::scale(const AVFrame *frame, QSize size)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || size.isEmpty() || !is420(frame->format))
        return {};
    if (size == QSize(frame->width, frame->height))
        return YuvPicture::reference(frame);
    // While the pane is at most half as large the picture is halved, each sample the
    // mean of a 2 x 2 block: every source sample counts, so fine detail does not turn to
    // noise that crawls from picture to picture, and halving exactly is the cheapest
    // scaling there is. What is left (less than halving, or growing) is bilinear, which
    // reads every source sample at such sizes.
    const AVFrame *current = frame;
    std::unique_ptr<AVFrame, FrameFree> halved, result;
    for (int step = 0;; ++step) {
        const int halfWidth = current->width / 2, halfHeight = current->height / 2;
        const bool halve = size.width() <= halfWidth && size.height() <= halfHeight
                           && step < int(std::size(m_halved));
        const bool last = !halve || QSize(halfWidth, halfHeight) == size;
        std::unique_ptr<AVFrame, FrameFree> target(last ? m_pool.frame(size.width(), size.height())
                                                        : m_halved[step].frame(halfWidth, halfHeight));
        if (!target || !scaleInto(current, target.get(), halve ? libyuv::kFilterBox : libyuv::kFilterBilinear))
            return {};
        if (last) {
            result = std::move(target);
            break;
        }
        // The step before is read no more; its memory goes back to its pool.
        halved = std::move(target);
        current = halved.get();
    }
    return YuvPicture::adopt(result.release(), frame);
}

} // namespace orvex::playsdk
