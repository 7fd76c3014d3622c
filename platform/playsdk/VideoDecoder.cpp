#include "VideoDecoder.h"

#include "FrameQueue.h"

#include <ParameterSets.h>
#include <PictureBound.h>

#include <QtGlobal>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvex::playsdk {

namespace {

// Where the decoder takes a picture buffer, at the coded size (whole blocks), which its
// own size checks (max_pixels) do not judge: the shown size may be far smaller. The last
// line behind the judging of the frames' parameter sets. It keeps no state and may be
// called from any of the decoder's threads.
int boundedPictureBuffer(AVCodecContext *context, AVFrame *picture, int flags)
{
    if (!PictureBound::allows(picture->width, picture->height))
        return AVERROR(EINVAL);
    return avcodec_default_get_buffer2(context, picture, flags);
}

} // namespace

VideoDecoder::VideoDecoder() : m_packet(av_packet_alloc()) {}

VideoDecoder::~VideoDecoder()
{
    close();
    av_packet_free(&m_packet);
}

bool VideoDecoder::open(int codecId)
{
    close();
    const AVCodec *codec = avcodec_find_decoder(AVCodecID(codecId));
    if (!codec)
        return false;
    m_context = avcodec_alloc_context3(codec);
    if (!m_context)
        return false;
    // One thread per port: a grid of many ports already keeps every core busy, and
    // frame threads would add a frame of delay to live video.
    m_context->thread_count = 1;
    // The decoder allocates a picture at the size its parameter sets claim before it
    // reads the picture's data: one past the bound is refused there, whatever the
    // frame's header said.
    m_context->max_pixels = PictureBound::decoderPixels();
    m_context->get_buffer2 = boundedPictureBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    // FFmpeg warns at every open of a decoder whose frame threads (allowed by default,
    // used or not) would meet a callback not declared safe to call from them.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    m_context->thread_safe_callbacks = 1;
    QT_WARNING_POP
#endif
    if (avcodec_open2(m_context, codec, nullptr) < 0) {
        close();
        return false;
    }
    m_codecId = codecId;
    return true;
}

void VideoDecoder::close()
{
    avcodec_free_context(&m_context);
    m_codecId = 0;
}

bool VideoDecoder::send(const QueuedFrame &frame, std::int64_t sequence)
{
    if (!m_packet || !frame.buffer)
        return false;
    if (!PictureBound::allows(frame.header.usWidth, frame.header.usHeight)) {
        if (!m_reportedSize) {
            m_reportedSize = true;
            qWarning("video decoder: pictures of %dx%d refused, larger than a device sends", frame.header.usWidth,
                     frame.header.usHeight);
        }
        return false;
    }
    const bool h265 = r6IsH265CodecTag(frame.header.ucCodec);
    const uint8_t *payload = frame.buffer->data + kR6FrameHeaderSize;
    // Parameter sets the decoder would take up allocate their pictures (and the tables
    // beside them) at the size they code, which the header and their cropping may hide:
    // the frame is refused before the decoder sees them.
    if (!calvane::codedSizesWithinBound(payload, size_t(frame.payloadLength()), h265)) {
        if (!m_reportedSize) {
            m_reportedSize = true;
            qWarning("video decoder: parameter sets coding pictures larger than a device sends refused");
        }
        return false;
    }
    const int codecId = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if ((!m_context || codecId != m_codecId) && !open(codecId))
        return false;
    av_packet_unref(m_packet);
    m_packet->buf = av_buffer_ref(frame.buffer.get());
    if (!m_packet->buf)
        return false;
    m_packet->data = m_packet->buf->data + kR6FrameHeaderSize;
    m_packet->size = frame.payloadLength();
    m_packet->pts = sequence;
    m_packet->dts = sequence;
    if (frame.isKey())
        m_packet->flags |= AV_PKT_FLAG_KEY;
    int result = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    return result >= 0;
}

bool VideoDecoder::receive(AVFrame *picture)
{
    if (!m_context)
        return false;
    return avcodec_receive_frame(m_context, picture) >= 0;
}

void VideoDecoder::flush()
{
    if (m_context)
        avcodec_flush_buffers(m_context);
}

} // namespace orvex::playsdk
