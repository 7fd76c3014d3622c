#pragma once

#include <array>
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
//
// The budget is one of the process's: before the decoder takes a stream up it reserves
// what the stream's parameter sets say its pictures take (the pictures the decoder keeps
// for it and one handed out, with the tables it keeps beside each), and a stream whose
// pictures cannot fit beside those of the other decoders is refused whole, at the frame
// that brought its sets (a key frame, or any other the camera put them in), rather than
// let grow until some decoder's picture is refused. It is asked again at each key frame
// after.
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
    // memory kept for pictures to come and what was reserved for them.
    void flush();

    const DecoderBudget &budget() const { return *m_budget; }
    // Whether the stream was last refused for its memory (its reservation or a picture):
    // no picture comes until a key frame finds room. Cleared by a picture decoded.
    bool refusedMemory() const { return m_refusedMemory; }

private:
    bool open(int codecId);
    void close();
    // Reserves what the stream's pictures need, once after each flush or change of the
    // sets a frame carries (`carriesSets`: it holds an SPS); false when the process has
    // no room for them.
    bool admit(const std::uint8_t *payload, int length, bool h265, bool carriesSets);
    // What the SPS of each id says its pictures take (-1: none of that id); 32 ids in
    // H.264, 16 in H.265.
    using SetNeeds = std::array<std::int64_t, 32>;
    // Notes in *needs what each SPS among the frame's units says its pictures take.
    void learnSets(const std::uint8_t *payload, int length, bool h265, SetNeeds *needs) const;
    // A picture was refused its memory: everything held goes, up to the next key frame.
    bool refusedPicture();
    // The stream cannot have its memory: said once in the log.
    void reportMemory();

    const std::shared_ptr<DecoderBudget> m_budget;
    std::unique_ptr<PictureBufferPool> m_buffers; // of the open context
    AVCodecContext *m_context = nullptr;
    AVPacket *m_packet = nullptr;
    int m_codecId = 0;
    bool m_reportedSize = false;
    bool m_reportedBudget = false;
    bool m_needKeyFrame = false;
    bool m_refusedMemory = false;
    bool m_admitted = false;  // what the stream needs is reserved
    std::int64_t m_need = 0;  // what is reserved for the sets the decoder was handed
    SetNeeds m_setNeeds{};    // of the sets the open decoder was handed
};

} // namespace orvex::playsdk
