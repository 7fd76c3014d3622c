#pragma once

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace orvex::playsdk {

class DecoderBudget;
class PictureBufferPool;
struct QueuedFrame;

// The H.264 / H.265 decoder of one port, on one thread. The codec follows the
// frames' codec tag: a frame of the other codec opens a new decoder. Its picture
// memory is held to the budget (PictureBound::kDecoderBytes unless given one), which
// the pictures it handed out go on counting against after it closed.
class VideoDecoder
{
public:
    explicit VideoDecoder(std::shared_ptr<DecoderBudget> budget = {});
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Hands the frame's payload to the decoder, numbered `sequence` (the number comes
    // back as the picture's pts). False when the decoder refused it, the picture is
    // larger than a device sends, or its memory would pass the budget (each said once
    // in the log). After a picture refused its memory the decoder has forgotten every
    // picture it held, and takes nothing but a key frame.
    bool send(const QueuedFrame &frame, std::int64_t sequence);
    // The next decoded picture, or false when none is ready.
    bool receive(AVFrame *picture);
    // Forgets every reference picture and every picture not yet received, and frees the
    // memory kept for pictures to come.
    void flush();

    const DecoderBudget &budget() const { return *m_budget; }

private:
    bool open(int codecId);
    void close();
    // A picture was refused its memory: everything held goes, up to the next key frame.
    bool refusedPicture();

    const std::shared_ptr<DecoderBudget> m_budget;
    std::unique_ptr<PictureBufferPool> m_buffers; // of the open context
    AVCodecContext *m_context = nullptr;
    AVPacket *m_packet = nullptr;
    int m_codecId = 0;
    bool m_reportedSize = false;
    bool m_reportedBudget = false;
    bool m_needKeyFrame = false;
};

} // namespace orvex::playsdk
