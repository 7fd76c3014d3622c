#include "BandHalver.h"

#include "PictureConverter.h"
#include "PlaneHalver.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace orvex::playsdk {

namespace {

// Pictures decoded ahead of the one given out (reordered ones) each keep a copy under
// way; a stream needing more than this is halved whole.
constexpr std::size_t kCopiesKept = 4;
constexpr int kWholeFrame = 3; // the band's picture structure: a frame, not a field

} // namespace

BandHalver::~BandHalver()
{
    clear();
}

void BandHalver::attach(AVCodecContext *context)
{
    // Only decoders that give out bands call this (H.264 does, without saying so in
    // its capabilities); the pictures of the others are halved whole.
    if (!context)
        return;
    context->opaque = this;
    context->draw_horiz_band = &BandHalver::band;
}

void BandHalver::clear()
{
    for (Copy &copy : m_copies)
        av_frame_free(&copy.halved);
    m_copies.clear();
}

void BandHalver::band(AVCodecContext *context, const AVFrame *picture, int *, int y, int type, int height)
{
    static_cast<BandHalver *>(context->opaque)->onBand(context, picture, y, type, height);
}

BandHalver::Copy *BandHalver::find(const AVFrame *picture)
{
    for (Copy &copy : m_copies)
        if (copy.rows == picture->data[0] && copy.pts == picture->pts)
            return &copy;
    return nullptr;
}

void BandHalver::drop(Copy *copy)
{
    av_frame_free(&copy->halved);
    m_copies.erase(m_copies.begin() + (copy - m_copies.data()));
}

void BandHalver::onBand(const AVCodecContext *context, const AVFrame *picture, int y, int type, int height)
{
    Copy *copy = find(picture);
    if (y == 0 || type != kWholeFrame) {
        // A picture starts (or is decoded as fields): whatever was under way for this
        // memory belongs to an earlier picture.
        if (copy)
            drop(copy);
        copy = nullptr;
        const int width = context->width, full = context->height;
        if (y != 0 || type != kWholeFrame || m_pane.isEmpty()
            || (context->pix_fmt != AV_PIX_FMT_YUV420P && context->pix_fmt != AV_PIX_FMT_YUVJ420P)
            || PictureConverter::halvingsFor(width, full, m_pane) == 0)
            return;
        AVFrame *halved = m_pool.frame(width / 2, full / 2);
        if (!halved)
            return;
        if (m_copies.size() >= kCopiesKept)
            drop(&m_copies.front());
        m_copies.push_back(Copy{picture->data[0], picture->pts, halved, 0, true});
        copy = &m_copies.back();
    }
    if (!copy || !copy->intact)
        return;
    AVFrame *halved = copy->halved;
    // Bands must follow each other without a gap or an overlap, in whole 4-row blocks
    // (2 x 2 in chroma as well), within the picture the copy was started for.
    if (y != copy->nextRow || y % 4 != 0 || height % 4 != 0 || height <= 0 || y + height > 2 * halved->height
        || context->width != 2 * halved->width) {
        copy->intact = false;
        return;
    }
    PlaneHalver::halve(picture->data[0] + std::ptrdiff_t(y) * picture->linesize[0], picture->linesize[0],
                       halved->data[0] + std::ptrdiff_t(y / 2) * halved->linesize[0], halved->linesize[0],
                       halved->width, height / 2);
    for (int plane = 1; plane < 3; ++plane)
        PlaneHalver::halve(picture->data[plane] + std::ptrdiff_t(y / 2) * picture->linesize[plane],
                           picture->linesize[plane],
                           halved->data[plane] + std::ptrdiff_t(y / 4) * halved->linesize[plane],
                           halved->linesize[plane], halved->width / 2, height / 4);
    copy->nextRow = y + height;
}

YuvPicture BandHalver::take(const AVFrame *picture)
{
    if (!picture)
        return {};
    Copy *copy = find(picture);
    if (!copy)
        return {};
    AVFrame *halved = copy->halved;
    const bool whole = copy->intact && copy->nextRow == picture->height && 2 * halved->width == picture->width
                       && 2 * halved->height == picture->height;
    const bool mended = picture->decode_error_flags != 0 || (picture->flags & AV_FRAME_FLAG_CORRUPT);
    if (!whole || mended) {
        drop(copy);
        return {};
    }
    copy->halved = nullptr;
    drop(copy);
    return YuvPicture::adopt(halved, picture);
}

} // namespace orvex::playsdk
