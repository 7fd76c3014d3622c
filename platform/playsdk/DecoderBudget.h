#pragma once

#include <atomic>
#include <cstdint>

namespace orvex::playsdk {

// The picture memory one port's decoder may hold at once: its reference pictures, the
// picture it decodes, the pictures it handed out that somebody still holds (the window's
// picture among them) and the blocks it keeps for reuse. A picture's size is bounded
// elsewhere, but its format (4:4:4, 14 bits) and a stream's reference count multiply
// what a decoder keeps without changing the size: a few hundred bytes of stream can
// claim a gigabyte. Every block is charged here when it is allocated and given back
// when it is freed, which may be long after the decoder closed; a block that would take
// the holding past the limit is not allocated. Safe on any thread.
class DecoderBudget
{
public:
    explicit DecoderBudget(std::int64_t limit);

    // Takes effect for the next block: what is held already stays.
    void setLimit(std::int64_t limit);
    std::int64_t limit() const { return m_limit.load(std::memory_order_relaxed); }

    // Charges `bytes`; false (nothing charged, one refusal counted) when they would
    // take the holding past the limit.
    bool take(std::int64_t bytes);
    void giveBack(std::int64_t bytes);

    // What is held now, the most ever held, and how many blocks were refused.
    std::int64_t held() const { return m_held.load(std::memory_order_acquire); }
    std::int64_t peak() const { return m_peak.load(std::memory_order_acquire); }
    std::int64_t refusals() const { return m_refusals.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> m_limit;
    std::atomic<std::int64_t> m_held{0};
    std::atomic<std::int64_t> m_peak{0};
    std::atomic<std::int64_t> m_refusals{0};
};

} // namespace orvex::playsdk
