#pragma once

#include "HandleRegistry.h"

#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace calvane {

class FileView;

// One MP4 file read back as frames with filled headers: video as Annex-B pictures (start
// codes in front of every NAL unit, parameter sets in front of key frames that lack them),
// audio as G.711 blocks, in the file's (decode) order. Frame times are the packets'
// presentation times plus the caller's base seconds: the file's time 0 is where its video
// edit begins the presentation. Pictures before it (a file begun at a key frame before the
// time it shows from) are handed out marked kR6FrameDecodeOnly, stamped at time 0.
class Mp4Reader : public HandleRecord
{
public:
    ~Mp4Reader() override;

    static std::unique_ptr<Mp4Reader> open(const char *fileName, int baseSeconds);

    // A frame allocated with new[] (36 + payload bytes), or false at the end or on error.
    bool nextFrame(uint8_t **frame, int *length);
    bool seek(unsigned int seconds);
    void setKeyFramesOnly(bool on) { m_keyFramesOnly = on; }
    void close();

private:
    Mp4Reader() = default;
    // The frame of a picture in Annex-B form; null with *refused when the picture is not
    // passed on, null alone when there is no memory for it.
    uint8_t *videoFrame(AVPacket *packet, bool *refused);
    uint8_t *audioFrame(const AVPacket *packet);

    // What FFmpeg reads: the file as the walk over its boxes judged it.
    std::unique_ptr<FileView> m_view;
    AVIOContext *m_io = nullptr;
    AVFormatContext *m_format = nullptr;
    AVPacket *m_packet = nullptr;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    unsigned int m_videoTimeBaseDen = 90000;
    unsigned int m_audioTimeBaseDen = 44100;
    unsigned int m_videoTimeBaseNum = 1;
    unsigned int m_audioTimeBaseNum = 1;
    int m_baseSeconds = 0;
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    unsigned int m_nextFrameId = 0;
    uint8_t m_codecTag = 8;
    bool m_h265 = false;
    bool m_keyFramesOnly = false;
    // H.264 or H.265: pictures whose parameter sets are judged before they are passed on.
    bool m_nalUnits = false;
    bool m_awaitKey = false;
    bool m_reportedSize = false;
    // The video edit skips media before its first picture presents (a file shown from a
    // later time than its first key frame): pictures before its start are decode-only.
    bool m_hidesMedia = false;
    // NAL length size of the samples; 0 when they are stored with start codes already.
    // Pictures with lengths of other sizes than 4 are made Annex-B in m_scratch.
    int m_lengthSize = 4;
    std::vector<uint8_t> m_parameterSets;
    std::vector<uint8_t> m_scratch;
};

} // namespace calvane
