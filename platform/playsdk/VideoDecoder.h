#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace orvex::playsdk {

struct QueuedFrame;

// The H.264 / H.265 decoder of one port, on one thread. The codec follows the
// frames' codec tag: a frame of the other codec opens a new decoder.
class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Hands the frame's payload to the decoder, numbered `sequence` (the number comes
    // back as the picture's pts). False when the decoder refused it, or the picture is
    // larger than a device sends (said once in the log).
    bool send(const QueuedFrame &frame, std::int64_t sequence);
    // The next decoded picture, or false when none is ready.
    bool receive(AVFrame *picture);
    // Forgets every reference picture and every picture not yet received.
    void flush();

private:
    bool open(int codecId);
    void close();

    AVCodecContext *m_context = nullptr;
    AVPacket *m_packet = nullptr;
    int m_codecId = 0;
    bool m_reportedSize = false;
};

} // namespace orvex::playsdk
