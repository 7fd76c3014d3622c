#include "Mp4Writer.h"

#include "CalvaneLog.h"
#include "MovieBox.h"
#include "NalUnits.h"
#include "ParameterSets.h"

#include <PictureBound.h>
#include <PictureOrder.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/uio.h>
#include <vector>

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
// The longest step between two samples of a track that the fragments and the file's tables
// can hold (ticks of the track's time base: 6.6 hours of pictures, 74 hours of sound).
constexpr int64_t kMaxStepTicks = std::numeric_limits<int32_t>::max() - 1;
// How long finished fragments may sit in the page cache before they are forced to disk:
// what a power cut can take besides the fragment in progress. Each sync writes the pages
// back in the recording's own time and waits for the device several times: every 2 s that
// added about a tenth to what recording a camera costs, every 5 s it adds a third of
// that, and a disk that takes dozens of recordings sees fewer cache flushes. The kernel
// alone would leave the pages for 30 s.
constexpr std::chrono::milliseconds kSyncInterval{5000};
// The split of a picture keeps room for this many units, far more than the slices,
// parameter sets and SEI of any real picture. Beyond it, a picture flooded with tiny units
// would leave 16 bytes a unit held until the file closes, four times such a picture's
// size.
constexpr size_t kUnitsKept = 4096;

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
}

void Mp4Writer::releaseFormat()
{
    if (m_format) {
        m_format->pb = nullptr; // owned by m_file
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    av_packet_free(&m_packet);
}

std::unique_ptr<Mp4Writer> Mp4Writer::open(const char *fileName)
{
    if (!fileName || !*fileName)
        return nullptr;
    std::unique_ptr<Mp4Writer> writer(new Mp4Writer);
    writer->m_fileName = fileName;
    // The file exists (empty) from now on, even if no key frame ever arrives.
    if (!writer->m_file.open(writer->m_fileName)) {
        if (errno == EBUSY)
            calvaneLog("%s is already being written\r\n", fileName);
        return nullptr;
    }
    return begin(std::move(writer));
}

std::unique_ptr<Mp4Writer> Mp4Writer::openAt(int folder, const char *name, int file)
{
    if (!name || !*name)
        return nullptr;
    std::unique_ptr<Mp4Writer> writer(new Mp4Writer);
    writer->m_fileName = name;
    if (!writer->m_file.openAt(folder, writer->m_fileName, file)) {
        if (errno == EBUSY)
            calvaneLog("%s is already being written\r\n", name);
        return nullptr;
    }
    return begin(std::move(writer));
}

std::unique_ptr<Mp4Writer> Mp4Writer::begin(std::unique_ptr<Mp4Writer> writer)
{
    if (!writer->createFormat())
        return nullptr;
    Mp4Writer *self = writer.get();
    if (writer->m_fragmented) {
        writer->m_file.setObserver([self](uint64_t offset, const uint8_t *data, size_t size) {
            self->m_index.observe(offset, data, size);
        });
        // The index learns each sample's times as its fragment is about to be written.
        writer->m_fragments.setSampleHook([self](uint32_t track, int64_t dts, int64_t offset, uint32_t size) {
            self->m_index.expect(track, dts, size, offset);
        });
    }
    return writer;
}

bool Mp4Writer::createFormat()
{
    releaseFormat();
    const char *fileName = m_fileName.c_str();
    int ret = avformat_alloc_output_context2(&m_format, outputFormatFor(fileName), nullptr, fileName);
    if (ret < 0 || !m_format) {
        char text[64];
        calvaneLog("avformat_alloc_output_context2 failed errorInfo : %s\r\n",
                   ffmpegError(ret < 0 ? ret : AVERROR_UNKNOWN, text, sizeof text));
        return false;
    }
    m_outputFormat = m_format->oformat;
    m_fragmented = std::strcmp(m_outputFormat->name, "mov") == 0;

    for (AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_PCM_MULAW}) {
        if (!avcodec_find_decoder(id)) {
            calvaneLog("avcodec_find_decoder failed encoder[%s] not found\r\n", avcodec_get_name(id));
            return false;
        }
    }
    m_videoStream = avformat_new_stream(m_format, nullptr);
    if (!m_videoStream) {
        calvaneLog("failed to avformat_new_stream video\r\n");
        return false;
    }
    m_audioStream = avformat_new_stream(m_format, nullptr);
    if (!m_audioStream) {
        calvaneLog("failed to avformat_new_stream audio\r\n");
        return false;
    }
    m_packet = av_packet_alloc();
    return m_packet != nullptr;
}

uint32_t Mp4Writer::trackOf(int streamIndex)
{
    // The muxer numbers its tracks from 1 in the order of the streams.
    return static_cast<uint32_t>(streamIndex + 1);
}

int64_t Mp4Writer::offsetUs(const R6FrameHeader &header) const
{
    return (static_cast<int64_t>(header.uiTimeSec) - m_sec0) * 1000000
           + static_cast<int64_t>(header.uiTimeUsec) - m_usec0;
}

void Mp4Writer::reportOnce(bool *reported, const char *what)
{
    if (*reported)
        return;
    *reported = true;
    calvaneLog("%s: %s\r\n", m_fileName.c_str(), what);
}

bool Mp4Writer::showFrom(uint32_t sec, uint32_t usec)
{
    // The time counts from the first key frame, which the first frames decide: once one
    // was offered, the file may have begun showing from there.
    // Only the fragmented file (an MP4) carries where its presentation begins.
    if (m_frameOffered || !m_format || !m_fragmented) {
        errno = EINVAL;
        return false;
    }
    m_showFromSet = true;
    m_showSec = sec;
    m_showUsec = usec;
    return true;
}

bool Mp4Writer::expectBytes(int64_t bytes)
{
    if (!m_format) {
        errno = EINVAL;
        return false;
    }
    // A file that is not fragmented hands every frame to the muxer as it comes.
    if (m_fragmented && bytes > 0)
        m_fragments.expect(static_cast<size_t>(bytes));
    return true;
}

int64_t Mp4Writer::heldBytes() const
{
    return m_fragmented ? static_cast<int64_t>(m_fragments.bytesWaiting()) : 0;
}

bool Mp4Writer::savePacket(const uint8_t *frame, int length)
{
    m_frameOffered = true;
    m_frameRefused = false;
    m_frameLeftOut = false;
    const bool saved = writeFrame(frame, length);
    // The units point into the caller's frame, which is gone after this call. A picture
    // joined to units carried before it is rare (one per group, say): its room goes too.
    m_units.clear();
    if (!m_joined.empty())
        std::vector<uint8_t>().swap(m_joined);
    if (m_units.capacity() > kUnitsKept)
        std::vector<NalUnit>().swap(m_units);
    // Whether the file or the frame is to blame: the caller ends a file its disk failed
    // and waits before it tries that disk again, but a frame the file did not take says
    // nothing about the disk. Every byte for the disk passes the file output, which notes
    // each failed write. A file not begun yet counts as failed, as it was meant to begin,
    // unless its first key frame was refused for what it is (a picture past the bound,
    // sets nobody could decode): nothing was written, and the file waits for the next.
    // A frame left out is neither: the file lacks nothing a picture in it refers to, and
    // a caller counting what was recorded does not count it.
    if (!saved) {
        if (m_frameLeftOut)
            errno = ENODATA;
        else
            errno = (m_headerWritten || m_frameRefused) && !m_file.failed() ? EINVAL : EIO;
        return false;
    }
    // Taken, but held back for a picture at or after the time the file shows from: until
    // one comes, the frame is in no file, and without one it never is.
    if (m_fragments.holding()) {
        errno = EINPROGRESS;
        return false;
    }
    return true;
}

bool Mp4Writer::writeFrame(const uint8_t *frame, int length)
{
    R6FrameHeader header;
    if (!m_format)
        return false;
    if (!r6ReadFrameHeader(frame, length, &header)) {
        m_frameRefused = true;
        return false;
    }
    const bool wellFormed = r6IsWellFormedFrame(frame, length);
    const uint8_t *payload = frame + kR6FrameHeaderSize;
    size_t size = header.uiDataLen;

    if (r6IsVideoFrameType(header.uiFrameType)) {
        // A picture is NAL units behind start codes. Without any, the muxer would store
        // an empty sample, and a reader refuses a fragment holding one: a crash would
        // leave a file nobody can open.
        if (wellFormed)
            splitNalUnits(payload, size, &m_units);
        if (!wellFormed || m_units.empty()) {
            m_frameRefused = true;
            return false;
        }
        // A frame of units that belong to no picture (parameter sets, SEI, delimiters
        // alone: a camera that sends its sets in a frame of their own) is no sample: a
        // sample without a slice is an access unit without a picture, which a decoder
        // complains of and a player counts as a picture. Its units go in front of the
        // next picture's, in its sample: a key picture's sample then carries its sets.
        const bool frameH265 = r6IsH265CodecTag(header.ucCodec);
        if (!holdsSlice(frameH265)) {
            carryUnits(payload, size, frameH265);
            // Before the file began it holds nothing they could be missing from.
            m_frameLeftOut = !m_headerWritten;
            return m_headerWritten;
        }
        if (!m_carried.empty()) {
            // Of the other codec (a camera that switched), they are of no use to this one.
            if (m_carriedH265 == frameH265) {
                m_joined.assign(m_carried.begin(), m_carried.end());
                m_joined.insert(m_joined.end(), payload, payload + size);
                payload = m_joined.data();
                size = m_joined.size();
                splitNalUnits(payload, size, &m_units);
            }
            m_carried.clear();
        }
        const bool key = r6IsKeyFrameType(header.uiFrameType);
        if (!m_headerWritten) {
            // A file begins with a key frame; what comes before is left out.
            if (!key) {
                m_frameLeftOut = true;
                return false;
            }
            return startFile(header, payload, size);
        }
        // A camera switched to the other codec: its pictures cannot go into this track.
        const bool h265 = m_videoStream->codecpar->codec_id == AV_CODEC_ID_HEVC;
        if (r6IsH265CodecTag(header.ucCodec) != h265)
            return false;
        // The pictures after a refused key frame refer to it and to its sets, which
        // the file does not hold.
        if (m_awaitKey && !key) {
            m_frameRefused = true;
            return false;
        }
        // Whoever plays the file hands every set it holds to a decoder, those of later
        // pictures as well as the file's configuration: each is judged as the first was.
        std::vector<uint8_t> sets;
        if (!setsAreUsable(payload, size, h265, key, &sets)) {
            reportOnce(&m_reportedBadSets, key ? "key frame with unusable parameter sets refused"
                                               : "picture with unusable parameter sets refused");
            m_frameRefused = true;
            m_awaitKey = true;
            return false;
        }
        if (!writeVideo(header, payload, size)) {
            // A key picture refused (for its time, say) takes the pictures that refer to
            // it along, as one refused for its sets does.
            m_awaitKey = m_awaitKey || key;
            return false;
        }
        if (key) {
            m_refusingLeading = m_awaitKey;
            m_keyAfterRefusal = m_lastVideoPts;
        }
        m_awaitKey = m_awaitKey && !key;
        return true;
    }
    // Sound is best effort: a block that cannot be placed is left out, and the file goes
    // on without a gap in its pictures. Neither is a frame type the file does not hold
    // written.
    if (header.uiFrameType == R6_FRAME_AUDIO && m_headerWritten && wellFormed && size > 0)
        return writeAudio(header, payload, size);
    m_frameLeftOut = true;
    return false;
}

bool Mp4Writer::holdsSlice(bool h265) const
{
    for (const NalUnit &unit : m_units) {
        bool slice = false;
        uint32_t pps = 0;
        readSlicePps(unit.data, unit.size, h265, &slice, &pps);
        if (slice)
            return true;
    }
    return false;
}

void Mp4Writer::carryUnits(const uint8_t *payload, size_t size, bool h265)
{
    // Units carried since the last picture, bounded: a camera sending its sets alone for
    // long (its encoder hung) needs only its latest ones for the picture it comes back with.
    if (m_carriedH265 != h265 || m_carried.size() + size > kCarriedBytes)
        m_carried.clear();
    m_carriedH265 = h265;
    if (size <= kCarriedBytes)
        m_carried.insert(m_carried.end(), payload, payload + size);
}

bool Mp4Writer::setsAreUsable(const uint8_t *payload, size_t size, bool h265, bool key, std::vector<uint8_t> *sets)
{
    sets->clear();
    // A decoder allocates its pictures at the size any SPS codes, wherever it comes. The
    // picture's units were split once; the file takes them from there as well.
    if (!codedSizesWithinBound(m_units.data(), m_units.size(), h265))
        return false;
    if (!key)
        return true;
    // A key frame's sets begin what follows: they must be what a decoder configuration
    // could be. A key frame without them goes on with those before.
    *sets = extractParameterSets(payload, size, h265);
    return sets->empty() || parameterSetsAreUsable(sets->data(), sets->size(), h265);
}

void Mp4Writer::placeShownFrom(const R6FrameHeader &key)
{
    m_sec0 = key.uiTimeSec;
    m_usec0 = key.uiTimeUsec;
    m_shownFromUs = 0;
    m_shownFromVideo = 0;
    m_shownFromAudio = 0;
    // A file begun at a key frame kept from before the time it shows from: the key frame
    // taken before a restart within its group, or before midnight for a new day's file.
    // The pictures before that time are decoded, not shown; a time at or before the key
    // frame (a camera whose key frame came after it) changes nothing.
    if (!m_showFromSet)
        return;
    const int64_t shownFrom
        = (static_cast<int64_t>(m_showSec) - m_sec0) * 1000000 + static_cast<int64_t>(m_showUsec) - m_usec0;
    if (shownFrom <= 0)
        return;
    const auto rounding = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    m_shownFromUs = shownFrom;
    m_shownFromVideo = av_rescale_q_rnd(shownFrom, kMicroseconds, m_videoStream->time_base, rounding);
    m_shownFromAudio = av_rescale_q_rnd(shownFrom, kMicroseconds, m_audioStream->time_base, rounding);
    m_fragments.holdUntilShown(m_shownFromVideo);
}

bool Mp4Writer::beginsAgainAt(const R6FrameHeader &header, size_t size)
{
    // Only while nothing of the file reached the disk: the header waits for the first
    // fragment, which waits for a picture shown.
    if (!m_fileHeaderDue || !m_fragments.holding())
        return false;
    const int64_t offset = offsetUs(header);
    if (offset <= 0 || offset > m_shownFromUs)
        return false;
    // A key picture refused where it is begins nothing either.
    const int64_t pts = av_rescale_q_rnd(offset, kMicroseconds, m_videoStream->time_base,
                                         AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (!picturePlaces(pts, true, size))
        return false;
    m_fragments.dropWaiting();
    m_fragmentPts.clear();
    m_videoWritten = false;
    m_lastVideoPts = 0;
    m_firstGroup = true;
    m_trailingSeen = false;
    m_refusingLeading = false;
    m_audioWritten = false;
    m_lastAudioPts = 0;
    m_audioEnd = 0;
    // Held until the picture at or after the time shown, which may be this one.
    m_fragments.holdUntilShown(0);
    placeShownFrom(header);
    return true;
}

bool Mp4Writer::startFile(const R6FrameHeader &header, const uint8_t *payload, size_t size)
{
    const bool h265 = r6IsH265CodecTag(header.ucCodec);
    std::vector<uint8_t> parameterSets;
    const bool usable = setsAreUsable(payload, size, h265, true, &parameterSets);
    // Without its parameter sets the file could not be decoded; wait for a key frame
    // that carries them. A stream that never carries them in-band would wait forever:
    // say so once.
    if (parameterSets.empty() && usable) {
        reportOnce(&m_reportedMissingSets, "key frame without parameter sets left out, waiting for one with them");
        m_frameLeftOut = true;
        return false;
    }
    // The picture size goes into the file as the header gives it.
    if (!PictureBound::allows(header.usWidth, header.usHeight)) {
        reportOnce(&m_reportedSize, "key frame of a picture larger than a device sends refused");
        m_frameRefused = true;
        return false;
    }
    // They become the file's decoder configuration: sets that do not parse would make a
    // file that nobody can open.
    if (!usable) {
        reportOnce(&m_reportedBadSets, "key frame with unusable parameter sets refused");
        m_frameRefused = true;
        return false;
    }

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

    // The heading belongs to the stream dump and goes where it goes: FFmpeg's log at
    // information level, which a client keeping FFmpeg at warnings never shows.
    av_log(nullptr, AV_LOG_INFO, "==========Output Information==========\n");
    av_dump_format(m_format, 0, m_fileName.c_str(), 1);

    if (!m_file.isOpen()) {
        calvaneLog("Could not open file %s\r\n", m_fileName.c_str());
        return false;
    }
    AVDictionary *options = nullptr;
    // The muxer makes the file's header, a movie box made for fragments to follow; the
    // fragments are this writer's own (see FragmentWriter). The header waits in memory for
    // the first fragment, which tells the lead its pictures need.
    AVIOContext *memory = nullptr;
    if (m_fragmented) {
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        if (avio_open_dyn_buf(&memory) < 0) {
            av_dict_free(&options);
            return false;
        }
        m_format->pb = memory;
    } else {
        m_format->pb = m_file.avio();
    }
    const int ret = avformat_write_header(m_format, &options);
    av_dict_free(&options);
    if (memory) {
        uint8_t *bytes = nullptr;
        const int headerSize = avio_close_dyn_buf(memory, &bytes);
        if (ret >= 0 && headerSize > 0)
            m_fileHeader.assign(bytes, bytes + headerSize);
        av_free(bytes);
        m_format->pb = nullptr;
        m_fileHeaderDue = true;
    }
    if (ret < 0 || (m_fragmented && m_fileHeader.empty())) {
        calvaneLog("Error occurred when opening output file\r\n");
        // A muxer that failed its header cannot be reused: start over with a fresh
        // context and an empty file, so that the next key frame tries again.
        m_format->pb = nullptr;
        m_fileHeader.clear();
        m_fileHeaderDue = false;
        m_index = FragmentIndex();
        m_file.restart();
        createFormat();
        return false;
    }
    m_headerWritten = true;
    m_trailerDue = true;
    // The muxer has set each stream's time base to its track's time scale.
    m_fragments.setTracks(trackOf(m_videoStream->index), static_cast<uint32_t>(m_videoStream->time_base.den),
                          trackOf(m_audioStream->index), static_cast<uint32_t>(m_audioStream->time_base.den));
    placeShownFrom(header);
    m_interval = PictureInterval(av_rescale_q(kDefaultPictureUs, kMicroseconds, m_videoStream->time_base));
    m_file.durable(kSyncInterval);
    m_file.syncFolder(); // the new file's name survives a power cut with its content
    return writeVideo(header, payload, size);
}

bool Mp4Writer::writeVideo(const R6FrameHeader &header, const uint8_t *payload, size_t size)
{
    const bool key = r6IsKeyFrameType(header.uiFrameType);
    // A key picture at or before the time the file shows from, after pictures it held back
    // for it: the pictures of the groups before refer to nothing the shown ones need. The
    // file begins again here, so that it decodes no more than the group it shows from, as
    // a finished file is read, and a crash leaves that much too.
    if (key)
        beginsAgainAt(header, size);
    const int64_t offset = offsetUs(header);
    if (offset < 0) {
        // Stamped before the file's first key frame. Right after it, these are the leading
        // pictures of an open group, which refer to a picture the file does not hold: left
        // out. After a picture that presents later than the key picture (leading pictures
        // all come before those), the camera's clock went back.
        m_frameLeftOut = m_firstGroup && !key && !m_trailingSeen;
        return false;
    }
    const int64_t pts = av_rescale_q_rnd(offset, kMicroseconds, m_videoStream->time_base,
                                         AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // A key picture taken after refused pictures may begin an open group, whose leading
    // pictures (decoded after it, presenting before it) refer to the refused ones. They all
    // come before the first picture presenting after the key picture, and go with them.
    if (m_refusingLeading && !key) {
        if (pts < m_keyAfterRefusal) {
            m_frameRefused = true;
            return false;
        }
        m_refusingLeading = false;
    }
    if (m_fragmented ? !picturePlaces(pts, key, size) : m_videoWritten && pts <= m_lastVideoPts)
        return false;
    // A jump forward becomes a gap in the file's time line: the picture before it lasts
    // until this one. A jump longer than a sample can last (the file's tables give it 32
    // bits of ticks) is refused here, for this picture alone.
    if (!m_fragmented && m_videoWritten && pts - m_lastVideoPts > kMaxStepTicks) {
        reportOnce(&m_reportedJump, "picture too far ahead of the one before refused");
        return false;
    }

    // A picture lasts until the next one, which is not here yet: it is handed over with
    // the stream's usual interval, which only the last picture of a fragment that the
    // sound ends keeps (and the file's last picture).
    const int ret = writePacket(m_videoStream->index, payload, size, pts, m_interval.usual(),
                                key ? AV_PKT_FLAG_KEY : 0, &m_units);
    if (ret < 0) {
        calvaneLog("video av_interleaved_write_frame failed pts %" PRId64 "\n", pts);
        return false;
    }
    // The usual interval comes from the steps between pictures in the order they present:
    // while they come in that order, from one to the next; once they do not (B-pictures),
    // from each fragment's times sorted, as it is written.
    if (m_videoWritten && pts < m_lastVideoPts)
        m_reordered = true;
    if (m_videoWritten && !m_reordered)
        m_interval.add(pts - m_lastVideoPts);
    if (m_fragmented)
        m_fragmentPts.push_back(pts);
    if (m_videoWritten && key)
        m_firstGroup = false;
    if (m_videoWritten && !key)
        m_trailingSeen = true;
    m_lastVideoPts = pts;
    m_videoWritten = true;
    m_file.durable(kSyncInterval);
    return !m_file.failed();
}

bool Mp4Writer::picturePlaces(int64_t pts, bool key, size_t size)
{
    if (!m_videoWritten)
        return true;
    // Every picture presents after those of the fragments written: their decode times
    // are final.
    if (m_fragmentWritten && pts <= m_fragmentsLatest)
        return false;
    int64_t latest = 0;
    const bool waiting = m_fragments.latestPicture(&latest);
    // A key picture begins a fragment: it presents after every picture before it. Two
    // pictures of a fragment never present at once.
    if (waiting && (key ? pts <= latest : m_fragments.holdsPicture(pts)))
        return false;
    // A decoder holds at most kMaxReorderPictures pictures back to put them in order: a
    // picture presenting before more of them than that was not reordered by an encoder
    // (the camera's clock went back).
    if (waiting && !key && pts < latest && m_fragments.picturesAfter(pts) > size_t(kMaxReorderPictures))
        return false;
    // A picture presenting before one of its fragment decodes before that one: it cannot
    // begin the next fragment (one it would carry past its bytes), and joining this one it
    // moves the decode times of those it presents before, and so their composition
    // offsets, which must stay ones the file carries.
    if (waiting && !key && pts < latest
        && (m_fragments.startsFragment(FragmentWriter::kPictures, pts, false, size)
            || !m_fragments.offsetsCarried(pts)))
        return false;
    const int64_t reference = waiting ? latest : m_fragmentsLatest;
    if (pts - reference > kMaxStepTicks) {
        reportOnce(&m_reportedJump, "picture too far ahead of the one before refused");
        return false;
    }
    return true;
}

bool Mp4Writer::writeFileHeader()
{
    if (!m_fileHeaderDue)
        return true;
    const int64_t lead = m_fragments.leadNeeded();
    // The pictures' presentation begins behind their composition lead and the part before
    // the time the file shows from; the sound's at that time, so that the two keep in step.
    const std::vector<uint8_t> header = withPresentationStarts(
        m_fileHeader, {{trackOf(m_videoStream->index), lead + m_shownFromVideo},
                       {trackOf(m_audioStream->index), m_shownFromAudio}});
    if (header.empty())
        return false;
    m_fragments.setLead(lead);
    const iovec piece{const_cast<uint8_t *>(header.data()), header.size()};
    if (!m_file.append(&piece, 1))
        return false;
    // The index knows the tracks once it has followed the header.
    m_index.setShownFrom(trackOf(m_videoStream->index), m_shownFromVideo);
    m_index.setShownFrom(trackOf(m_audioStream->index), m_shownFromAudio);
    // No picture of a later fragment presents before one of this one: the first shown
    // is among those waiting.
    m_index.setFirstShown(trackOf(m_videoStream->index), m_fragments.firstPictureFrom(m_shownFromVideo));
    m_fileHeaderDue = false;
    std::vector<uint8_t>().swap(m_fileHeader);
    return true;
}

void Mp4Writer::noteFragmentSteps()
{
    if (m_reordered) {
        std::sort(m_fragmentPts.begin(), m_fragmentPts.end());
        for (size_t i = 1; i < m_fragmentPts.size(); ++i)
            m_interval.add(m_fragmentPts[i] - m_fragmentPts[i - 1]);
        m_fragments.setReorderedLastDuration(static_cast<uint32_t>(m_interval.usual()));
    }
    m_fragmentPts.clear();
}

bool Mp4Writer::cutFragment(FragmentWriter::Track next, int64_t time)
{
    noteFragmentSteps();
    int64_t latest = 0;
    if (m_fragments.latestPicture(&latest)) {
        m_fragmentsLatest = m_fragmentWritten ? std::max(m_fragmentsLatest, latest) : latest;
        m_fragmentWritten = true;
    }
    return writeFileHeader() && m_fragments.flush(m_file, next, time);
}

int Mp4Writer::writePacket(int streamIndex, const uint8_t *data, size_t size, int64_t pts, int64_t duration,
                           int flags, const std::vector<NalUnit> *units)
{
    if (m_fragmented) {
        const bool pictures = streamIndex == m_videoStream->index;
        const auto track = pictures ? FragmentWriter::kPictures : FragmentWriter::kSound;
        const bool key = flags & AV_PKT_FLAG_KEY;
        // The sample that begins a fragment ends the one in progress, and its time ends
        // the last sample there of its own track.
        if (m_fragments.startsFragment(track, pts, key, size) && !cutFragment(track, pts))
            return AVERROR(EIO);
        if (pictures)
            m_fragments.addPicture(units->data(), units->size(), pts, static_cast<uint32_t>(duration), key);
        else
            m_fragments.addSound(data, size, pts, static_cast<uint32_t>(duration));
        return 0;
    }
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
    const int ret = av_write_frame(m_format, packet);
    packet->data = nullptr;
    packet->size = 0;
    return ret;
}

bool Mp4Writer::writeAudio(const R6FrameHeader &header, const uint8_t *payload, size_t size)
{
    const int64_t offset = offsetUs(header);
    const int64_t pts = av_rescale_q_rnd(offset, kMicroseconds, m_audioStream->time_base,
                                         AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // Sound before the time the file shows from played with the file before it.
    if (offset < m_shownFromUs || (m_audioWritten && (pts <= m_lastAudioPts || pts - m_lastAudioPts > kMaxStepTicks))) {
        m_frameLeftOut = true;
        return false;
    }
    // A finished file places its G.711 samples by their count alone, not by their times:
    // after blocks that never arrived (lost on the network, dropped by a full queue)
    // everything would play early by the gap. Silence keeps the later blocks in place.
    if (m_audioWritten && pts - m_audioEnd >= kAudioGapSamples && pts - m_audioEnd <= kMaxAudioGapSamples)
        fillAudioGap(pts);
    return writeAudioPacket(payload, size, pts) && !m_file.failed();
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
    m_audioEnd = pts + duration;
    m_audioWritten = true;
    m_file.durable(kSyncInterval);
    return true;
}

void Mp4Writer::close()
{
    if (!m_format)
        return;
    // A recording removed while it was written (the disk clean-up frees space that
    // way), or replaced by another file, must not come back under its name: nobody
    // reads it again, so it is neither finished nor synced.
    const bool stillThere = m_file.isStillNamed();
    // Pictures that are never shown (all of them present before the time the file shows
    // from) make no file: it stays empty, as one that never got a key frame.
    if (m_headerWritten && stillThere && !m_fragments.holding()) {
        if (m_fragmented) {
            // The fragment in progress (behind the header when it is the first); finish()
            // sees a failure.
            noteFragmentSteps();
            if (writeFileHeader())
                m_fragments.close(m_file);
            if (!finish())
                calvaneLog("could not finish %s as a regular file, kept fragmented\r\n", m_fileName.c_str());
        } else if (m_trailerDue) {
            av_write_trailer(m_format);
        }
    }
    // Whatever was not written goes now, not when the handle is retired: a file closed
    // while it held back a whole group frees that group's room at once.
    m_fragments.release();
    std::vector<uint8_t>().swap(m_carried);
    std::vector<uint8_t>().swap(m_joined);
    m_trailerDue = false;
    releaseFormat();
    m_file.close(stillThere);
}

// Why the file is finished this way: the samples are already on disk, in the fragments'
// data boxes, and stay there. What a regular file lacks is one index of all of them at
// open; the FragmentIndex has it, so it is appended behind the last fragment (about 12
// bytes a picture, a few bytes a second of sound). Then the first 16 bytes of the
// fragmented file's movie box, near the front, are overwritten with the header of a media
// data box that reaches from there up to the new index: readers now step over every
// fragment at once and find one regular movie box at the end. That one small write is
// the only switch between the two forms, so the file is playable at every moment:
// before it, readers see the fragments (and skip the appended index as a second movie
// box); after it, the regular file. Turning each fragment header into free space instead
// would take a write per fragment all over the file, and a crash halfway would hide
// fragments from both forms; rewriting the index at the front would need room reserved
// for a length nobody knows in advance, or moving the media.
bool Mp4Writer::finish()
{
    const uint64_t end = m_index.completeEnd();
    // After a failed write (disk full) or a failed index append, what is complete stays
    // playable as fragments; a fragment cut off halfway goes.
    auto keepFragments = [&] {
        if (m_index.following())
            m_file.truncate(end);
        return false;
    };
    if (!m_file.flush())
        return keepFragments();
    if (!m_index.usable() || end != m_index.received())
        return false;
    m_index.setLastDuration(trackOf(m_videoStream->index), static_cast<uint32_t>(m_interval.usual()));
    const std::vector<uint8_t> movie = regularMovieBox(m_index);
    if (movie.empty())
        return false;
    // The index and every fragment it points to are on the device before the switch.
    if (!m_file.writeAt(end, movie.data(), movie.size()) || !m_file.sync())
        return keepFragments();
    const uint64_t spanned = end - m_index.movieOffset();
    uint8_t header[16];
    size_t headerSize = 8;
    auto putBigEndian = [&header](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    };
    if (spanned <= std::numeric_limits<uint32_t>::max()) {
        putBigEndian(0, spanned, 4);
    } else {
        putBigEndian(0, 1, 4); // the size follows in 64 bits
        putBigEndian(8, spanned, 8);
        headerSize = 16;
    }
    std::memcpy(header + 4, "mdat", 4);
    return m_file.writeAt(m_index.movieOffset(), header, headerSize) && m_file.sync();
}

} // namespace calvane
