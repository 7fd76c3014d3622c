#include "VideoDecoder.h"

#include "DecoderBudget.h"
#include "FrameQueue.h"
#include "PictureBufferPool.h"

#include <CodedSizeReader.h>
#include <NalUnits.h>
#include <ParameterSets.h>
#include <PictureBound.h>
#include <SpsFields.h>

#include <QtGlobal>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvex::playsdk {

namespace {

// What an SPS says a decoder holds for it: the pictures the decoder keeps and one more
// handed out (the window's, while the next is decoded), their planes at most the
// decoder's own budget, and the tables beside them.
std::int64_t setNeed(const calvane::SpsSizes &sizes, std::int64_t planeBytes)
{
    return PictureBound::decoderNeed(sizes.codedWidth, sizes.codedHeight, sizes.chromaFormat, sizes.bitDepth,
                                     sizes.pictures + 1, planeBytes);
}

} // namespace

VideoDecoder::VideoDecoder(std::shared_ptr<DecoderBudget> budget)
    : m_budget(budget ? std::move(budget) : std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes)),
      m_packet(av_packet_alloc())
{
}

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
    // Its picture buffers come from a pool of its own, held to the budget: the last line
    // behind the judging of the frames' parameter sets.
    m_buffers = std::make_unique<PictureBufferPool>(m_budget);
    m_buffers->install(m_context);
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
    // A new decoder knows no sets.
    m_setNeeds.fill(-1);
    return true;
}

void VideoDecoder::close()
{
    avcodec_free_context(&m_context);
    // The pictures it handed out stay charged until they are let go.
    m_buffers.reset();
    m_budget->reserve(0);
    m_admitted = false;
    m_codecId = 0;
}

void VideoDecoder::learnSets(const std::uint8_t *payload, int length, bool h265, SetNeeds *needs) const
{
    calvane::forEachNalUnit(payload, std::size_t(length), [&](const std::uint8_t *unit, std::size_t size) {
        const int type = h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
        std::uint32_t vpsId = 0;
        std::uint32_t spsId = 0;
        calvane::SpsSizes sizes;
        // Judged just before, and remembered by the reader of this thread.
        if (type == (h265 ? 33 : 7) && calvane::readSpsIds(unit, size, h265, &vpsId, &spsId)
            && spsId < needs->size() && calvane::CodedSizeReader::ofThisThread().read(unit, size, h265, &sizes))
            (*needs)[spsId] = setNeed(sizes, m_budget->limit());
        return true;
    });
}

bool VideoDecoder::admit(const std::uint8_t *payload, int length, bool h265, bool carriesSets)
{
    // The decoder takes up the sets of any frame, flagged key or not, and keeps every
    // one until another of its id replaces it: any picture may name any of them. What is
    // set aside answers for the largest. A frame without sets is not walked again.
    SetNeeds needs = m_setNeeds;
    if (carriesSets)
        learnSets(payload, length, h265, &needs);
    const std::int64_t need = std::max<std::int64_t>(*std::max_element(needs.begin(), needs.end()), 0);
    if (!m_admitted || need != m_need) {
        if (!m_budget->reserve(need)) {
            reportMemory();
            // What the decoder holds of an earlier stream goes too: it decodes nothing
            // until a key frame finds room. The sets of the frame refused never reach it.
            flush();
            m_refusedMemory = true;
            m_needKeyFrame = true;
            return false;
        }
        m_need = need;
        m_admitted = true;
    }
    m_setNeeds = needs;
    return true;
}

void VideoDecoder::reportMemory()
{
    if (m_reportedBudget)
        return;
    m_reportedBudget = true;
    qWarning("video decoder: pictures refused, the stream's format and references would hold more than %lld MiB, "
             "or more than the decoders of the process have left of their %lld MiB",
             static_cast<long long>(m_budget->limit() >> 20),
             static_cast<long long>(m_budget->whole().limit() >> 20));
}

bool VideoDecoder::refusedPicture()
{
    if (!m_buffers || !m_buffers->takeRefusal())
        return false;
    reportMemory();
    // Whatever it still references would stay charged while the pictures that follow
    // cannot be decoded without the one refused.
    flush();
    m_refusedMemory = true;
    m_needKeyFrame = true;
    return true;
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
    const calvane::SpsVerdict sets = calvane::judgeSpsUnits(payload, size_t(frame.payloadLength()), h265);
    if (sets == calvane::SpsVerdict::Refused) {
        if (!m_reportedSize) {
            m_reportedSize = true;
            qWarning("video decoder: parameter sets coding pictures larger than a device sends refused");
        }
        return false;
    }
    if (m_needKeyFrame && !frame.isKey())
        return false;
    m_needKeyFrame = false;
    const int codecId = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if ((!m_context || codecId != m_codecId) && !open(codecId))
        return false;
    if (!admit(payload, frame.payloadLength(), h265, sets == calvane::SpsVerdict::Within))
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
    return !refusedPicture() && result >= 0;
}

bool VideoDecoder::receive(AVFrame *picture)
{
    if (!m_context)
        return false;
    const bool received = avcodec_receive_frame(m_context, picture) >= 0;
    // One decoding thread decodes as a frame is sent; should the decoder have waited
    // until now, a refusal still ends the stream here.
    if (refusedPicture()) {
        av_frame_unref(picture);
        return false;
    }
    if (received)
        m_refusedMemory = false;
    return received;
}

void VideoDecoder::flush()
{
    if (m_context)
        avcodec_flush_buffers(m_context);
    if (m_buffers)
        m_buffers->releaseSpare();
    // Reserved again at the key frame the decoder starts from.
    m_budget->reserve(0);
    m_admitted = false;
}

} // namespace orvex::playsdk
