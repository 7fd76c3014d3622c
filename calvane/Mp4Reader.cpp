#include "Mp4Reader.h"

#include "BoxFile.h"
#include "CalvaneLog.h"
#include "CodedSizeReader.h"
#include "DemuxerBudget.h"
#include "FileDuration.h"
#include "FileView.h"
#include "NalUnits.h"
#include "ParameterSets.h"

#include <PictureBound.h>
#include <R6FrameHeader.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace calvane {

namespace {
constexpr AVRational kPtsTimeBase{1, 90000};
// FFmpeg's reads of the file go through a buffer of this size.
constexpr int kIoBufferSize = 64 * 1024;

int readView(void *opaque, uint8_t *buffer, int size)
{
    const int64_t n = static_cast<FileView *>(opaque)->read(buffer, size > 0 ? static_cast<size_t>(size) : 0);
    return n > 0 ? static_cast<int>(n) : n == 0 ? AVERROR_EOF : AVERROR(EIO);
}

int64_t seekView(void *opaque, int64_t offset, int whence)
{
    auto *view = static_cast<FileView *>(opaque);
    if (whence & AVSEEK_SIZE)
        return static_cast<int64_t>(view->size());
    int64_t from = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        from = static_cast<int64_t>(view->position());
        break;
    case SEEK_END:
        from = static_cast<int64_t>(view->size());
        break;
    default:
        return AVERROR(EINVAL);
    }
    int64_t to = 0;
    if (__builtin_add_overflow(from, offset, &to) || to < 0 || !view->seek(static_cast<uint64_t>(to)))
        return AVERROR(EINVAL);
    return to;
}

// Judges the decoder configuration of an H.264 or H.265 track before anything is decoded
// with it: false when it cannot be read (FFmpeg reads many a configuration we cannot,
// its own way), or when its SPS do not pass the gate (said in the log): one past the
// bound, or more of them than there are ids. *shown receives the sizes of the SPS its
// pictures use, all 0 when the configuration holds none.
bool judgeDecoderConfig(const AVCodecParameters *par, const char *fileName, std::vector<uint8_t> *sets,
                        int *lengthSize, SpsSizes *shown)
{
    const bool h265 = par->codec_id == AV_CODEC_ID_HEVC;
    *shown = SpsSizes{};
    if (!par->extradata || par->extradata_size <= 0)
        return true; // the sets come with the pictures, each judged as it is read
    if (!decoderConfigToAnnexB(par->extradata, static_cast<size_t>(par->extradata_size), h265, sets, lengthSize)) {
        calvaneLog("%s: decoder configuration that cannot be read refused\r\n", fileName);
        return false;
    }
    if (!codedSizesWithinBound(sets->data(), sets->size(), h265)) {
        calvaneLog("%s: parameter sets coding pictures larger than a device sends refused\r\n", fileName);
        return false;
    }
    // The size shown is the one of the SPS its pictures use, judged above.
    NalUnit vps, sps, pps;
    if (findUsedParameterSets(sets->data(), sets->size(), h265, &vps, &sps, &pps))
        CodedSizeReader::ofThisThread().read(sps.data, sps.size, h265, shown);
    return true;
}
// The bytes the samples of a stream hand out, by the index FFmpeg built of them.
uint64_t bytesHandedOut(AVStream *stream)
{
    uint64_t bytes = 0;
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        bytes += entry && entry->size > 0 ? static_cast<uint64_t>(entry->size) : 0;
    }
    return bytes;
}
} // namespace

Mp4Reader::~Mp4Reader()
{
    close();
}

std::unique_ptr<Mp4Reader> Mp4Reader::open(const char *fileName, int baseSeconds)
{
    if (!fileName)
        return nullptr;
    std::unique_ptr<Mp4Reader> reader(new Mp4Reader);
    // The file's own boxes are walked first, every claim judged against the bytes the
    // file holds: FFmpeg reads every sample table and fragment run a file claims before
    // its first picture, holds an entry for each, and loads boxes of its kinds whole
    // wherever they stand. A file without a movie box whose tables can be true and whose
    // samples lie in it, or whose index would cost more than its media allows, is
    // refused here; of any other, FFmpeg sees the boxes the walk read whole (what a crash
    // left of a fragment after them is not there) and, as free boxes, the fragments that
    // do not count and every box the walk did not judge: it plays what the file's
    // duration counts.
    auto file = std::make_unique<BoxFile>();
    if (!file->open(fileName))
        return nullptr;
    MovieFacts facts = FileDuration::read(*file, FileDuration::Walk::Whole);
    if (!facts.movie) {
        const char *refused = "no index the file can hold, refused";
        switch (facts.refusal) {
        case MovieFacts::Refusal::DecoderConfig:
            refused = "decoder configuration that cannot be read refused";
            break;
        case MovieFacts::Refusal::Edits:
            refused = "edit list that plays a track more than once refused";
            break;
        case MovieFacts::Refusal::EditTimes:
            refused = "edit list lasting longer than its times can count refused";
            break;
        case MovieFacts::Refusal::Budget:
            refused = "index costing more than the file's media allows refused";
            break;
        case MovieFacts::Refusal::None:
        case MovieFacts::Refusal::Index:
            break;
        }
        calvaneLog("%s: %s\r\n", fileName, refused);
        return nullptr;
    }
    reader->m_hidesMedia = facts.videoHidesMedia;
    const uint64_t stored = file->storedBytes();
    reader->m_view = std::make_unique<FileView>(std::move(file), facts.wholeEnd, std::move(facts.hidden));
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    if (!buffer)
        return nullptr;
    reader->m_io = avio_alloc_context(buffer, kIoBufferSize, 0, reader->m_view.get(), readView, nullptr, seekView);
    if (!reader->m_io) {
        av_free(buffer);
        return nullptr;
    }
    reader->m_format = avformat_alloc_context();
    if (!reader->m_format)
        return nullptr;
    reader->m_format->pb = reader->m_io;
    // An MP4 file: nothing else is guessed from its bytes. Fragments are found where the
    // walk found them: a free box of a certain content would otherwise make FFmpeg take
    // fragment times from an index at the end of the file, which the walk does not judge
    // (the view's last bytes may be any picture's).
    AVDictionary *options = nullptr;
    av_dict_set(&options, "use_mfra_for", "0", 0);
    const int opened = avformat_open_input(&reader->m_format, fileName, av_find_input_format("mov"), &options);
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;
    // Samples are read as the file's tables cut them, and a key frame is what its sync
    // table says, as a seek finds it. FFmpeg would otherwise run its H.264 parser over
    // every picture besides (an eighth of reading a recording back), whose key frames
    // are its own guess from the pictures' units, parsed where no judgement saw them.
    reader->m_format->flags |= AVFMT_FLAG_NOPARSE;
    // Nothing is decoded to open a file: reading its stream information would decode its
    // first pictures at the size their parameter sets code, wherever those sets come
    // from. An MP4 file states all that is read of it in its boxes, and the size of its
    // pictures is the one its judged decoder configuration shows.
    av_log(nullptr, AV_LOG_INFO, "\n==============Input Video=============\n"); // with the dump
    av_dump_format(reader->m_format, 0, fileName, 0);

    reader->m_baseSeconds = baseSeconds;
    AVFormatContext *format = reader->m_format;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *stream = format->streams[i];
        const AVCodecParameters *par = stream->codecpar;
        if (stream->time_base.num <= 0 || stream->time_base.den <= 0)
            continue;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            int64_t width = par->width;
            int64_t height = par->height;
            const bool nalUnits = par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC;
            std::vector<uint8_t> sets;
            int lengthSize = 0;
            if (nalUnits) {
                SpsSizes shown;
                lengthSize = 4;
                if (!judgeDecoderConfig(par, fileName, &sets, &lengthSize, &shown))
                    return nullptr;
                if (shown.shownWidth > 0 && shown.shownHeight > 0) {
                    width = shown.shownWidth;
                    height = shown.shownHeight;
                }
            }
            if (!PictureBound::allows(width, height)) {
                calvaneLog("%s: pictures of %lldx%lld refused, larger than a device sends\r\n", fileName,
                           static_cast<long long>(width), static_cast<long long>(height));
                return nullptr;
            }
            reader->m_videoIndex = static_cast<int>(i);
            reader->m_nalUnits = nalUnits;
            // Only H.264 and H.265 samples carry NAL lengths; other codecs pass unchanged.
            reader->m_lengthSize = lengthSize;
            reader->m_parameterSets = std::move(sets);
            reader->m_width = static_cast<uint16_t>(width);
            reader->m_height = static_cast<uint16_t>(height);
            reader->m_videoTimeBaseNum = static_cast<unsigned>(stream->time_base.num);
            reader->m_videoTimeBaseDen = static_cast<unsigned>(stream->time_base.den);
            reader->m_h265 = par->codec_id == AV_CODEC_ID_HEVC;
            reader->m_codecTag = par->codec_id == AV_CODEC_ID_H264 ? R6_CODEC_H264 : R6_CODEC_H265;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            reader->m_audioIndex = static_cast<int>(i);
            reader->m_audioTimeBaseNum = static_cast<unsigned>(stream->time_base.num);
            reader->m_audioTimeBaseDen = static_cast<unsigned>(stream->time_base.den);
        }
    }
    // Other tracks (time codes, chapters, a second audio) are never read: a packet of
    // theirs must not end the file for the caller.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != reader->m_videoIndex && static_cast<int>(i) != reader->m_audioIndex)
            format->streams[i]->discard = AVDISCARD_ALL;
    }
    // The index FFmpeg built is judged as a whole before a sample of it is read: the
    // samples of the tracks read hand out no more bytes than the file stores, beyond the
    // allowance any file has (a recording's samples never share bytes). FFmpeg sizes some
    // samples by fields of its own rather than by the tables the walk judged (sound by
    // its description's channels and frames), and chunks may place sample after sample
    // on the same bytes.
    uint64_t handedOut = 0;
    for (const int index : {reader->m_videoIndex, reader->m_audioIndex})
        handedOut += index >= 0 ? bytesHandedOut(format->streams[index]) : 0;
    if (handedOut > stored + DemuxerBudget::kAllowance) {
        calvaneLog("%s: samples handing out more bytes than the file stores refused\r\n", fileName);
        return nullptr;
    }
    reader->m_packet = av_packet_alloc();
    if (!reader->m_packet)
        return nullptr;
    return reader;
}

bool Mp4Reader::nextFrame(uint8_t **frame, int *length)
{
    if (!m_format || !m_packet)
        return false;
    for (;;) {
        av_packet_unref(m_packet);
        if (av_read_frame(m_format, m_packet) < 0)
            return false;
        const int index = m_packet->stream_index;
        if (index != m_videoIndex && index != m_audioIndex)
            continue;
        if (m_keyFramesOnly && !(m_packet->flags & AV_PKT_FLAG_KEY))
            continue;
        bool refused = false;
        uint8_t *out = index == m_videoIndex ? videoFrame(m_packet, &refused) : audioFrame(m_packet);
        av_packet_unref(m_packet);
        if (refused)
            continue;
        if (!out)
            return false;
        R6FrameHeader header;
        std::memcpy(&header, out, sizeof header);
        *frame = out;
        *length = kR6FrameHeaderSize + static_cast<int>(header.uiDataLen);
        return true;
    }
}

namespace {

// Packet time, never before the file's start.
int64_t packetTime(const AVPacket *packet)
{
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    return ts == AV_NOPTS_VALUE || ts < 0 ? 0 : ts;
}

uint8_t *newFrame(size_t payloadSize)
{
    if (payloadSize > static_cast<size_t>(INT32_MAX) - kR6FrameHeaderSize)
        return nullptr;
    auto *frame = new (std::nothrow) uint8_t[kR6FrameHeaderSize + payloadSize];
    if (frame)
        std::memset(frame, 0, kR6FrameHeaderSize);
    return frame;
}

void setTime(R6FrameHeader *header, int64_t ts, unsigned num, unsigned den, int baseSeconds)
{
    // ts × num / den seconds, split into whole seconds and microseconds.
    const int64_t ticks = ts * static_cast<int64_t>(num);
    const int64_t seconds = ticks / den;
    header->uiTimeSec = static_cast<uint32_t>(seconds + baseSeconds);
    header->uiTimeUsec = static_cast<uint32_t>((ticks % den) * 1000000 / den);
}

} // namespace

uint8_t *Mp4Reader::videoFrame(AVPacket *packet, bool *refused)
{
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    // After a refused picture the next that passes is a key frame.
    if (m_nalUnits && m_awaitKey && !key) {
        *refused = true;
        return nullptr;
    }
    const uint8_t *picture = packet->data;
    size_t size = packet->size > 0 ? static_cast<size_t>(packet->size) : 0;
    if (m_lengthSize == 4 && size > 0 && av_packet_make_writable(packet) >= 0) {
        // Each length becomes a start code of the same size: the picture is not copied
        // on its way to the frame but once.
        lengthPrefixedToAnnexB(packet->data, size);
        picture = packet->data;
    } else if (m_lengthSize > 0) {
        lengthPrefixedToAnnexB(packet->data, size, m_lengthSize, &m_scratch);
        picture = m_scratch.data();
        size = m_scratch.size();
    }
    // Key frames must decode on their own (after a seek, in key-frames-only mode): put
    // the decoder configuration in front when the picture does not carry it.
    const bool prefixed = key && !m_parameterSets.empty() && !hasParameterSets(picture, size, m_h265);
    const size_t payload = (prefixed ? m_parameterSets.size() : 0) + size;
    uint8_t *frame = newFrame(payload);
    if (!frame)
        return nullptr;
    uint8_t *at = frame + kR6FrameHeaderSize;
    if (prefixed) {
        std::memcpy(at, m_parameterSets.data(), m_parameterSets.size());
        at += m_parameterSets.size();
    }
    if (size > 0)
        std::memcpy(at, picture, size);
    // Sets a picture carries, key frame or not, are judged as the frame holds them,
    // before anyone decodes them.
    if (m_nalUnits && !codedSizesWithinBound(frame + kR6FrameHeaderSize, payload, m_h265)) {
        if (!m_reportedSize)
            calvaneLog("picture whose parameter sets code pictures larger than a device sends refused\r\n");
        m_reportedSize = true;
        m_awaitKey = true;
        delete[] frame;
        *refused = true;
        return nullptr;
    }
    m_awaitKey = false;
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
    header.uiFrameId = m_nextFrameId++;
    header.uiDataLen = static_cast<uint32_t>(payload);
    // Before the presentation's start: FFmpeg marks such pictures of a regular file to be
    // discarded (its decoders then do not output them), and places those of a fragmented
    // one before time 0. Later pictures refer to them: they are decoded, not shown.
    // Pictures before time 0 of other files (an edit that skips none of the media) are
    // shown as before, at 0.
    const bool rawBefore = packet->pts != AV_NOPTS_VALUE && packet->pts < 0;
    if ((packet->flags & AV_PKT_FLAG_DISCARD) || (m_hidesMedia && rawBefore))
        header.ucFlags = kR6FrameDecodeOnly;
    const int64_t ts = packetTime(packet);
    setTime(&header, ts, m_videoTimeBaseNum, m_videoTimeBaseDen, m_baseSeconds);
    header.usWidth = m_width;
    header.usHeight = m_height;
    header.ucCodec = m_codecTag;
    header.uiPts = static_cast<uint32_t>(av_rescale_q_rnd(
        ts, AVRational{static_cast<int>(m_videoTimeBaseNum), static_cast<int>(m_videoTimeBaseDen)}, kPtsTimeBase,
        AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)));
    std::memcpy(frame, &header, sizeof header);
    return frame;
}

uint8_t *Mp4Reader::audioFrame(const AVPacket *packet)
{
    uint8_t *frame = newFrame(static_cast<size_t>(packet->size));
    if (!frame)
        return nullptr;
    if (packet->size > 0)
        std::memcpy(frame + kR6FrameHeaderSize, packet->data, static_cast<size_t>(packet->size));
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = R6_FRAME_AUDIO;
    // Audio carries the id of the next video frame: ids count pictures only.
    header.uiFrameId = m_nextFrameId;
    header.uiDataLen = static_cast<uint32_t>(packet->size);
    setTime(&header, packetTime(packet), m_audioTimeBaseNum, m_audioTimeBaseDen, m_baseSeconds);
    // Whatever audio the file holds, the play SDK is told G.711 µ-law.
    header.setAudioFormat(kR6AudioCodecG711U, kR6G711Param1, kR6G711Param2, kR6G711Param3);
    std::memcpy(frame, &header, sizeof header);
    return frame;
}

bool Mp4Reader::seek(unsigned int seconds)
{
    if (!m_format)
        return false;
    const int64_t target = static_cast<int64_t>(seconds) > m_baseSeconds
                               ? static_cast<int64_t>(seconds) - m_baseSeconds
                               : 0;
    if (m_videoIndex >= 0) {
        const int64_t ts = av_rescale(target, m_videoTimeBaseDen, m_videoTimeBaseNum);
        av_seek_frame(m_format, m_videoIndex, ts, AVSEEK_FLAG_BACKWARD);
    } else {
        av_seek_frame(m_format, -1, target * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD);
    }
    return true;
}

void Mp4Reader::close()
{
    av_packet_free(&m_packet);
    if (m_format)
        avformat_close_input(&m_format);
    // The reads go through a context of ours, which FFmpeg leaves open.
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_view.reset();
    // The record of a closed reader waits out a grace period before it is freed, and a
    // player opens one reader after another: it keeps no frame buffer meanwhile.
    std::vector<uint8_t>().swap(m_scratch);
    std::vector<uint8_t>().swap(m_parameterSets);
}

} // namespace calvane
