#include "Mp4Writer.h"

#include "CalvaneLog.h"
#include "NalUnits.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace calvane {

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
constexpr int kVideoTimeScale = 90000;
constexpr int kAudioSampleRate = 8000;
// The G.711 µ-law code of a zero sample.
constexpr uint8_t kG711Silence = 0xFF;
// How far (in samples, 20 ms) an audio block may come after the end of the one before it
// before the gap is filled with silence; smaller deviations are jitter of the time stamps.
constexpr int64_t kAudioGapSamples = 160;
// Longer gaps (five minutes) are a jump of the camera's clock, not lost blocks: not filled.
constexpr int64_t kMaxAudioGapSamples = int64_t(300) * kAudioSampleRate;
// The picture interval assumed until a second picture shows the real one (25 per second).
constexpr int64_t kDefaultPictureUs = 40000;
// How long finished fragments may sit in the page cache before they are forced to disk.
constexpr std::chrono::milliseconds kSyncInterval{2000};
// Fragments are cut at every key frame, and at least this often in microseconds, so that
// a long group of pictures does not widen what a crash can lose.
constexpr const char *kMaxFragmentUs = "2000000";

AVPixelFormat pixelFormatOf(uint8_t pixFmt)
{
    switch (pixFmt) {
    case 1:
        return AV_PIX_FMT_YUV422P;
    case 2:
        return AV_PIX_FMT_YUV444P;
    default:
        return AV_PIX_FMT_YUV420P;
    }
}

// The MP4 muxer of this FFmpeg generation refuses G.711 audio; its QuickTime sibling
// writes the same box structure with the "ulaw" sample entry, which every FFmpeg-based
// reader (and the MP4 demuxer) reads. Files named .mp4 are therefore written with it.
const AVOutputFormat *outputFormatFor(const char *fileName)
{
    const AVOutputFormat *guessed = av_guess_format(nullptr, fileName, nullptr);
    if (guessed && std::strcmp(guessed->name, "mp4") == 0)
        return av_guess_format("mov", nullptr, nullptr);
    return guessed;
}

} // namespace

Mp4Writer::~Mp4Writer()
{
    releaseFormat();
    releaseReplaced();
}

void Mp4Writer::releaseReplaced()
{
    if (m_replacedFd >= 0)
        ::close(m_replacedFd);
    m_replacedFd = -1;
}

void Mp4Writer::releaseFormat()
{
    dropRegularCopy();
    if (m_format) {
        m_format->pb = nullptr; // owned by m_file
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    av_packet_free(&m_packet);
    m_file.close();
}

std::unique_ptr<Mp4Writer> Mp4Writer::open(const char *fileName)
{
    if (!fileName || !*fileName)
        return nullptr;
    // The file exists (empty) from now on, even if no key frame ever arrives.
    FILE *file = std::fopen(fileName, "wb+");
    if (!file)
        return nullptr;
    std::fclose(file);

    std::unique_ptr<Mp4Writer> writer(new Mp4Writer);
    writer->m_fileName = fileName;
    int ret = avformat_alloc_output_context2(&writer->m_format, outputFormatFor(fileName),
                                             nullptr, fileName);
    if (ret < 0 || !writer->m_format) {
        char text[64];
        calvaneLog("avformat_alloc_output_context2 failed errorInfo : %s\r\n",
                   ffmpegError(ret < 0 ? ret : AVERROR_UNKNOWN, text, sizeof text));
        return nullptr;
    }
    writer->m_outputFormat = writer->m_format->oformat;
    writer->m_fragmented = std::strcmp(writer->m_outputFormat->name, "mov") == 0;

    for (AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_PCM_MULAW}) {
        if (!avcodec_find_decoder(id)) {
            calvaneLog("avcodec_find_decoder failed encoder[%s] not found\r\n", avcodec_get_name(id));
            return nullptr;
        }
    }
    writer->m_videoStream = avformat_new_stream(writer->m_format, nullptr);
    if (!writer->m_videoStream) {
        calvaneLog("failed to avformat_new_stream video\r\n");
        return nullptr;
    }
    writer->m_audioStream = avformat_new_stream(writer->m_format, nullptr);
    if (!writer->m_audioStream) {
        calvaneLog("failed to avformat_new_stream audio\r\n");
        return nullptr;
    }
    writer->m_packet = av_packet_alloc();
    if (!writer->m_packet)
        return nullptr;
    return writer;
}

int64_t Mp4Writer::offsetUs(const R6FrameHeader &header) const
{
    return (static_cast<int64_t>(header.uiTimeSec) - m_sec0) * 1000000
           + static_cast<int64_t>(header.uiTimeUsec) - m_usec0;
}

bool Mp4Writer::savePacket(const uint8_t *frame, int length)
{
    R6FrameHeader header;
    if (!r6ReadFrameHeader(frame, length, &header))
        return false;
    const bool wellFormed = r6IsWellFormedFrame(frame, length);
    const uint8_t *payload = frame + kR6FrameHeaderSize;
    const size_t size = header.uiDataLen;

    if (r6IsVideoFrameType(header.uiFrameType)) {
        if (!wellFormed)
            return false;
        if (!m_headerWritten) {
            // A file begins with a key frame; what comes before is left out.
            if (!r6IsKeyFrameType(header.uiFrameType))
                return true;
            return startFile(header, payload, size);
        }
        // A camera switched to the other codec: its pictures cannot go into this track.
        if (r6IsH265CodecTag(header.ucCodec) != (m_videoStream->codecpar->codec_id == AV_CODEC_ID_HEVC))
            return false;
        return writeVideo(header, payload, size);
    }
    if (header.uiFrameType == R6_FRAME_AUDIO) {
        // Audio is best effort: a block that cannot be written is left out, and the
        // caller carries on either way.
        if (m_headerWritten && wellFormed)
            writeAudio(header, payload, size);
        return true;
    }
    return true;
}

bool Mp4Writer::startFile(const R6FrameHeader &header, const uint8_t *payload, size_t size)
{
    const bool h265 = r6IsH265CodecTag(header.ucCodec);
    // Without its parameter sets the file could not be decoded; wait for a key frame
    // that carries them.
    const std::vector<uint8_t> parameterSets = extractParameterSets(payload, size, h265);
    if (parameterSets.empty())
        return true;

    if (!(m_outputFormat->flags & AVFMT_GLOBALHEADER) || (m_outputFormat->flags & AVFMT_NOFILE))
        return false;

    AVCodecParameters *video = m_videoStream->codecpar;
    video->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codec_id = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    video->codec_tag = 0;
    video->width = header.usWidth;
    video->height = header.usHeight;
    video->format = pixelFormatOf(header.ucPixFmt);
    av_freep(&video->extradata);
    video->extradata_size = 0;
    video->extradata = static_cast<uint8_t *>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!video->extradata)
        return false;
    std::memcpy(video->extradata, parameterSets.data(), parameterSets.size());
    video->extradata_size = static_cast<int>(parameterSets.size());
    m_videoStream->time_base = AVRational{1, kVideoTimeScale};

    AVCodecParameters *audio = m_audioStream->codecpar;
    audio->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codec_id = AV_CODEC_ID_PCM_MULAW;
    audio->codec_tag = 0;
    audio->format = AV_SAMPLE_FMT_S16;
    audio->sample_rate = kAudioSampleRate;
    av_channel_layout_uninit(&audio->ch_layout);
    av_channel_layout_default(&audio->ch_layout, 1);
    audio->bit_rate = 64000;
    audio->bits_per_coded_sample = 8;
    audio->block_align = 1;
    m_audioStream->time_base = AVRational{1, kAudioSampleRate};

    calvaneLog("==========Output Information==========\n");
    av_dump_format(m_format, 0, m_fileName.c_str(), 1);

    if (!m_file.open(m_fileName)) {
        calvaneLog("Could not open file %s\r\n", m_fileName.c_str());
        return false;
    }
    m_format->pb = m_file.avio();
    AVDictionary *options = nullptr;
    if (m_fragmented) {
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", kMaxFragmentUs, 0);
    }
    const int ret = avformat_write_header(m_format, &options);
    av_dict_free(&options);
    if (ret < 0) {
        calvaneLog("Error occurred when opening output file\r\n");
        // A muxer that failed its header cannot be reused: start over with a fresh
        // context, so that the next key frame tries again.
        m_format->pb = nullptr;
        m_file.close();
        std::unique_ptr<Mp4Writer> fresh = open(m_fileName.c_str());
        if (fresh) {
            releaseFormat();
            std::swap(m_format, fresh->m_format);
            std::swap(m_videoStream, fresh->m_videoStream);
            std::swap(m_audioStream, fresh->m_audioStream);
            std::swap(m_packet, fresh->m_packet);
        }
        return false;
    }
    m_headerWritten = true;
    m_trailerDue = true;
    m_sec0 = header.uiTimeSec;
    m_usec0 = header.uiTimeUsec;
    m_file.durable(kSyncInterval);
    if (m_fragmented)
        startRegularCopy();
    return writeVideo(header, payload, size);
}

bool Mp4Writer::writeVideo(const R6FrameHeader &header, const uint8_t *payload, size_t size)
{
    const int64_t offset = offsetUs(header);
    if (offset < 0)
        return false; // stamped before the file's first key frame
    const int64_t pts = av_rescale_q_rnd(offset, kMicroseconds, m_videoStream->time_base,
                                         AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (m_videoWritten && pts <= m_lastVideoPts)
        return false;

    // A picture lasts until the next one, which is not here yet: guess the last
    // interval. Only the file's last picture keeps the guess; without one, players would
    // cut it off.
    const int64_t duration = m_videoWritten ? pts - m_lastVideoPts
                                            : av_rescale_q(kDefaultPictureUs, kMicroseconds, m_videoStream->time_base);
    const int ret = writePacket(m_videoStream->index, payload, size, pts, duration,
                                r6IsKeyFrameType(header.uiFrameType) ? AV_PKT_FLAG_KEY : 0);
    if (ret < 0) {
        calvaneLog("video av_interleaved_write_frame failed pts %" PRId64 "\n", pts);
        return false;
    }
    m_lastVideoPts = pts;
    m_videoWritten = true;
    m_file.durable(kSyncInterval);
    return true;
}

int Mp4Writer::writePacket(int streamIndex, const uint8_t *data, size_t size, int64_t pts,
                           int64_t duration, int flags)
{
    // The packet points into the caller's bytes: the muxer copies what it keeps.
    AVPacket *packet = m_packet;
    av_packet_unref(packet);
    packet->data = const_cast<uint8_t *>(data);
    packet->size = static_cast<int>(size);
    packet->stream_index = streamIndex;
    packet->pts = pts;
    packet->dts = pts;
    packet->pos = -1;
    packet->flags = flags;
    packet->duration = duration;
    // Each track of a fragment is muxed on its own, so packets go straight to the muxer:
    // interleaving would hold video back for as long as no audio arrives.
    const int ret = av_write_frame(m_format, packet);
    if (ret >= 0)
        writeRegularCopy(*packet);
    packet->data = nullptr;
    packet->size = 0;
    packet->duration = 0;
    return ret;
}

void Mp4Writer::writeAudio(const R6FrameHeader &header, const uint8_t *payload, size_t size)
{
    const int64_t offset = offsetUs(header);
    if (offset < 0)
        return;
    const int64_t pts = av_rescale_q_rnd(offset, kMicroseconds, m_audioStream->time_base,
                                         AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (m_audioWritten && pts <= m_lastAudioPts)
        return;
    // A finished file places its G.711 samples by their count alone, not by their times:
    // after blocks that never arrived (lost on the network, dropped by a full queue)
    // everything would play early by the gap. Silence keeps the later blocks in place.
    if (m_audioWritten && pts - m_audioEnd >= kAudioGapSamples && pts - m_audioEnd <= kMaxAudioGapSamples)
        fillAudioGap(pts);
    writeAudioPacket(payload, size, pts);
}

void Mp4Writer::fillAudioGap(int64_t until)
{
    static const std::vector<uint8_t> silence(kAudioSampleRate, kG711Silence); // one second
    while (m_audioEnd < until) {
        const int64_t samples = std::min<int64_t>(until - m_audioEnd, static_cast<int64_t>(silence.size()));
        if (!writeAudioPacket(silence.data(), static_cast<size_t>(samples), m_audioEnd))
            return;
    }
}

bool Mp4Writer::writeAudioPacket(const uint8_t *data, size_t size, int64_t pts)
{
    // One byte per sample.
    const int64_t duration = av_rescale_q(static_cast<int64_t>(size), AVRational{1, kAudioSampleRate},
                                          m_audioStream->time_base);
    if (writePacket(m_audioStream->index, data, size, pts, duration, AV_PKT_FLAG_KEY) < 0)
        return false;
    m_lastAudioPts = pts;
    m_audioEnd = pts + av_rescale_q(static_cast<int64_t>(size), AVRational{1, kAudioSampleRate},
                                    m_audioStream->time_base);
    m_audioWritten = true;
    m_file.durable(kSyncInterval);
    return true;
}

void Mp4Writer::close()
{
    if (!m_format)
        return;
    // The regular copy goes in first; the fragments then need neither their last
    // fragment nor a sync, since nobody will read them again.
    bool finished = false;
    // A recording removed while it was written (the disk clean-up frees space that
    // way), or replaced by another file, must not come back under its name.
    const bool stillThere = !m_headerWritten || m_file.isAt(m_fileName);
    if (!stillThere)
        dropRegularCopy();
    if (m_regular) {
        finished = av_write_trailer(m_regular) >= 0;
        m_regular->pb = nullptr;
        finished = finished && m_regularFile.commitAs(m_fileName);
    }
    dropRegularCopy();
    if (m_trailerDue && !finished)
        av_write_trailer(m_format);
    m_trailerDue = false;
    m_format->pb = nullptr;
    if (finished)
        m_replacedFd = m_file.detach(); // freeing its blocks can wait for the clean-up
    else
        m_file.close(stillThere); // nobody reads a removed file again: no sync
    avformat_free_context(m_format);
    m_format = nullptr;
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    if (m_headerWritten && m_fragmented && !finished && stillThere)
        calvaneLog("could not finish %s as a regular file, kept fragmented\r\n", m_fileName.c_str());
}

void Mp4Writer::startRegularCopy()
{
    if (avformat_alloc_output_context2(&m_regular, nullptr, "mov", m_fileName.c_str()) < 0 || !m_regular)
        return;
    for (AVStream *source : {m_videoStream, m_audioStream}) {
        AVStream *copy = avformat_new_stream(m_regular, nullptr);
        if (!copy || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0) {
            dropRegularCopy();
            return;
        }
        copy->time_base = source->time_base;
    }
    m_regularPacket = av_packet_alloc();
    if (!m_regularPacket || !m_regularFile.openReplacement(m_fileName)) {
        dropRegularCopy();
        return;
    }
    m_regular->pb = m_regularFile.avio();
    if (avformat_write_header(m_regular, nullptr) < 0)
        dropRegularCopy();
}

void Mp4Writer::writeRegularCopy(const AVPacket &packet)
{
    if (!m_regular)
        return;
    AVPacket *copy = m_regularPacket;
    av_packet_unref(copy);
    copy->data = packet.data;
    copy->size = packet.size;
    copy->stream_index = packet.stream_index;
    copy->pts = packet.pts;
    copy->dts = packet.dts;
    copy->duration = packet.duration;
    copy->flags = packet.flags;
    copy->pos = -1;
    const AVStream *from = packet.stream_index == 0 ? m_videoStream : m_audioStream;
    av_packet_rescale_ts(copy, from->time_base, m_regular->streams[packet.stream_index]->time_base);
    const int ret = av_write_frame(m_regular, copy);
    copy->data = nullptr;
    copy->size = 0;
    if (ret < 0 || m_regularFile.failed())
        dropRegularCopy(); // the fragmented file stays as the recording
}

void Mp4Writer::dropRegularCopy()
{
    if (m_regular) {
        m_regular->pb = nullptr;
        avformat_free_context(m_regular);
        m_regular = nullptr;
    }
    av_packet_free(&m_regularPacket);
    m_regularFile.discard();
}

} // namespace calvane
