#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;

namespace orvex::playsdk {

class DecoderBudget;

// Where one decoder takes its picture buffers (its get_buffer2, with the pool as the
// context's opaque): one block per picture, holding every plane, from a pool of blocks
// of the decoder's current format and size. Each block is charged to the budget from
// its allocation until it is freed; a picture whose block would pass the budget gets
// none, and the decoder reports an error for it. Blocks still held when the pool goes
// (pictures handed out, a decoder closed) stay charged until their last holder lets
// go. Safe on the decoder's threads.
class PictureBufferPool
{
public:
    explicit PictureBufferPool(std::shared_ptr<DecoderBudget> budget);
    ~PictureBufferPool();
    PictureBufferPool(const PictureBufferPool &) = delete;
    PictureBufferPool &operator=(const PictureBufferPool &) = delete;

    // Makes the context take its picture buffers here.
    void install(AVCodecContext *context);
    // Frees the blocks nobody holds; those held are freed when they come back.
    void releaseSpare();
    // Whether a picture was refused its block since the last call.
    bool takeRefusal() { return m_refused.exchange(false, std::memory_order_acq_rel); }

private:
    struct Layout
    {
        int linesize[4] = {};
        std::size_t offset[4] = {};
        int planes = 0;
        std::size_t bytes = 0;
    };
    struct Charger;

    static int getBuffer(AVCodecContext *context, AVFrame *picture, int flags);
    int get(AVCodecContext *context, AVFrame *picture);
    static bool layoutOf(AVCodecContext *context, int format, int width, int height, Layout *layout);
    void dropPoolLocked();

    const std::shared_ptr<DecoderBudget> m_budget;
    std::mutex m_mutex;
    AVBufferPool *m_pool = nullptr;
    int m_format = -1;
    int m_width = 0;
    int m_height = 0;
    Layout m_layout;
    std::atomic<bool> m_refused{false};
};

} // namespace orvex::playsdk
