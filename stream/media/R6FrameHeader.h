#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// One media frame: this 36-byte little-endian header, immediately followed by the payload
// (one encoded video picture as NAL units behind start codes, or one block of audio).
// A frame's total length is always sizeof(R6FrameHeader) + uiDataLen.
#pragma pack(push, 1)
struct R6FrameHeader
{
    uint32_t uiStartId;   // kR6FrameStartId
    uint32_t uiFrameType; // R6FrameType
    // Frame counter of the stream: pictures in order. A picture the producer knows the
    // stream lost (on the way, or broken by a loss) keeps its number, so that a consumer
    // sees the gap; audio frames carry the number of the next picture.
    uint32_t uiFrameId;
    uint32_t uiTimeSec;   // seconds since 1970-01-01 00:00 UTC
    uint32_t uiTimeUsec;  // microseconds within that second
    uint32_t uiDataLen;   // payload bytes behind the header
    // Video frames: picture size, codec tag, chroma format. Audio frames use bytes 24..27
    // as codec tag and three parameter bytes (see the audio accessors below).
    uint16_t usWidth;
    uint16_t usHeight;
    uint8_t ucCodec;  // R6CodecTag
    uint8_t ucPixFmt; // 0 = 4:2:0, 1 = 4:2:2, 2 = 4:4:4
    // Video frames: kR6FrameDecodeOnly or 0; every producer but a file reader leaves it 0.
    uint8_t ucFlags;
    uint8_t reserved;
    uint32_t uiPts; // video: presentation time in 1/90000 s; audio: 0

    uint8_t ucAudioCodec() const { return static_cast<uint8_t>(usWidth & 0xff); }
    uint8_t ucAudioParam1() const { return static_cast<uint8_t>(usWidth >> 8); }
    uint8_t ucAudioParam2() const { return static_cast<uint8_t>(usHeight & 0xff); }
    uint8_t ucAudioParam3() const { return static_cast<uint8_t>(usHeight >> 8); }
    void setAudioFormat(uint8_t codec, uint8_t p1, uint8_t p2, uint8_t p3)
    {
        usWidth = static_cast<uint16_t>(codec | (p1 << 8));
        usHeight = static_cast<uint16_t>(p2 | (p3 << 8));
    }
};
#pragma pack(pop)

static_assert(sizeof(R6FrameHeader) == 36, "the frame header is 36 bytes on the wire");
static_assert(offsetof(R6FrameHeader, uiFrameType) == 4, "frame header layout");
static_assert(offsetof(R6FrameHeader, uiFrameId) == 8, "frame header layout");
static_assert(offsetof(R6FrameHeader, uiTimeSec) == 12, "frame header layout");
static_assert(offsetof(R6FrameHeader, uiTimeUsec) == 16, "frame header layout");
static_assert(offsetof(R6FrameHeader, uiDataLen) == 20, "frame header layout");
static_assert(offsetof(R6FrameHeader, usWidth) == 24, "frame header layout");
static_assert(offsetof(R6FrameHeader, usHeight) == 26, "frame header layout");
static_assert(offsetof(R6FrameHeader, ucCodec) == 28, "frame header layout");
static_assert(offsetof(R6FrameHeader, ucPixFmt) == 29, "frame header layout");
static_assert(offsetof(R6FrameHeader, ucFlags) == 30, "frame header layout");
static_assert(offsetof(R6FrameHeader, uiPts) == 32, "frame header layout");

// Bytes 00 00 01 AB in memory.
constexpr uint32_t kR6FrameStartId = 0xAB010000u;
constexpr int kR6FrameHeaderSize = static_cast<int>(sizeof(R6FrameHeader));

enum R6FrameType : uint32_t {
    R6_FRAME_VIDEO_KEY = 1,       // key frame: main stream, playback and files
    R6_FRAME_AUDIO = 8,           // one audio block
    R6_FRAME_VIDEO = 9,           // other video frame: main stream, playback and files
    R6_FRAME_SUB_VIDEO_KEY = 18,  // key frame of the sub stream
    R6_FRAME_SUB_VIDEO = 19,      // other video frame of the sub stream
    R6_FRAME_SMART_RULES = 27,    // smart-detection rules, for the overlay renderer only
    R6_FRAME_SMART_RESULTS = 28,  // smart-detection results, for the overlay renderer only
    R6_FRAME_EXT_VIDEO_KEY = 161, // key frame of the RTSP library's further kind
    R6_FRAME_EXT_VIDEO = 162,     // other video frame of that kind
};

// Video codec tags of ucCodec. H.265 comes as 16 from the cloud path and files, 17 elsewhere.
enum R6CodecTag : uint8_t {
    R6_CODEC_H264 = 8,
    R6_CODEC_H265 = 16,
    R6_CODEC_H265_ALT = 17,
};

// The audio tag and parameters of the G.711 µ-law blocks that MP4 files hold (8 kHz
// mono), as the play SDK is told them.
constexpr uint8_t kR6AudioCodecG711U = 2;
constexpr uint8_t kR6G711Param1 = 8;
constexpr uint8_t kR6G711Param2 = 64;
constexpr uint8_t kR6G711Param3 = 1;

inline bool r6IsKeyFrameType(uint32_t type)
{
    return type == R6_FRAME_VIDEO_KEY || type == R6_FRAME_SUB_VIDEO_KEY || type == R6_FRAME_EXT_VIDEO_KEY;
}

inline bool r6IsVideoFrameType(uint32_t type)
{
    return r6IsKeyFrameType(type) || type == R6_FRAME_VIDEO || type == R6_FRAME_SUB_VIDEO
           || type == R6_FRAME_EXT_VIDEO;
}

// A picture to decode but not to show: one of a file's pictures before the time the file
// shows from, which later pictures refer to (a recording begun at a key frame before it).
constexpr uint8_t kR6FrameDecodeOnly = 0x01;

inline bool r6IsDecodeOnly(const R6FrameHeader &header)
{
    return r6IsVideoFrameType(header.uiFrameType) && (header.ucFlags & kR6FrameDecodeOnly);
}

inline bool r6IsH265CodecTag(uint8_t codec)
{
    return codec == R6_CODEC_H265 || codec == R6_CODEC_H265_ALT;
}

// Which stream a video frame belongs to: main, sub or the further kind, with its codec.
// The frames of one refer to none of another's, nor do its key frames keep the other's pace.
inline int r6VideoStreamOf(const R6FrameHeader &header)
{
    int family = 3;
    if (header.uiFrameType == R6_FRAME_VIDEO_KEY || header.uiFrameType == R6_FRAME_VIDEO)
        family = 1;
    else if (header.uiFrameType == R6_FRAME_SUB_VIDEO_KEY || header.uiFrameType == R6_FRAME_SUB_VIDEO)
        family = 2;
    return family << 8 | (r6IsH265CodecTag(header.ucCodec) ? int(R6_CODEC_H265) : int(header.ucCodec));
}

// Copies the header out of a frame of any alignment. False when the buffer is too short
// to hold one.
inline bool r6ReadFrameHeader(const void *frame, long long length, R6FrameHeader *out)
{
    if (!frame || length < kR6FrameHeaderSize)
        return false;
    std::memcpy(out, frame, sizeof(R6FrameHeader));
    return true;
}

// The check every consumer applies before using a frame: the start id is right, the
// payload is not empty and the length the producer passed agrees with the header.
// The frame type is judged by each consumer on its own.
inline bool r6IsWellFormedFrame(const void *frame, long long length, R6FrameHeader *out = nullptr)
{
    R6FrameHeader header;
    if (!r6ReadFrameHeader(frame, length, &header))
        return false;
    if (header.uiStartId != kR6FrameStartId || header.uiDataLen == 0
        || static_cast<long long>(header.uiDataLen) != length - kR6FrameHeaderSize)
        return false;
    if (out)
        *out = header;
    return true;
}
