#pragma once

#include "ProcessDecoderBudget.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvex::playsdk {

// The picture memory one port's decoder may hold at once: its reference pictures, the
// picture it decodes, the pictures it handed out that somebody still holds (the window's
// picture among them) and the blocks it keeps for reuse. A picture's size is bounded
// elsewhere, but its format (4:4:4, 14 bits) and a stream's reference count multiply
// what a decoder keeps without changing the size: a few hundred bytes of stream can
// claim a gigabyte. Every block is charged here when it is allocated and given back
// when it is freed, which may be long after the decoder closed; a block that would take
// the holding past the limit is not allocated.
//
// Each budget is a member of the process's (ProcessDecoderBudget), where it counts what
// its decoder reserved for the pictures its stream states it keeps, or what it holds
// when that is more: a reservation the process cannot give is refused, and so is a block
// past both the reservation and what the process has left. Safe on any thread.
class DecoderBudget
{
public:
    explicit DecoderBudget(std::int64_t limit,
                           std::shared_ptr<ProcessDecoderBudget> whole = ProcessDecoderBudget::instance());
    ~DecoderBudget();
    DecoderBudget(const DecoderBudget &) = delete;
    DecoderBudget &operator=(const DecoderBudget &) = delete;

    // Takes effect for the next block: what is held already stays.
    void setLimit(std::int64_t limit);
    std::int64_t limit() const { return m_limit.load(std::memory_order_relaxed); }
    const ProcessDecoderBudget &whole() const { return *m_whole; }

    // Sets aside `bytes` in the process's budget for what the decoder is about to keep
    // for its stream (its pictures, and the tables it keeps beside them, which are not
    // charged here block by block), in place of what it set aside before; 0 gives it
    // back. False, with the reservation as it was and one refusal counted, when the
    // process has not that much left.
    bool reserve(std::int64_t bytes);
    std::int64_t reserved() const;

    // Charges `bytes`; false (nothing charged, one refusal counted) when they would
    // take the holding past the limit, or past the reservation by more than the process
    // has left.
    bool take(std::int64_t bytes);
    void giveBack(std::int64_t bytes);

    // What is held now, the most ever held, and how many blocks and reservations were
    // refused.
    std::int64_t held() const { return m_held.load(std::memory_order_acquire); }
    std::int64_t peak() const { return m_peak.load(std::memory_order_acquire); }
    std::int64_t refusals() const { return m_refusals.load(std::memory_order_relaxed); }

private:
    // What this budget counts in the process's.
    std::int64_t countedLocked() const;

    const std::shared_ptr<ProcessDecoderBudget> m_whole;
    std::atomic<std::int64_t> m_limit;
    mutable std::mutex m_mutex; // orders the changes of the reservation and the holding
    std::int64_t m_reserved = 0;
    std::atomic<std::int64_t> m_held{0};
    std::atomic<std::int64_t> m_peak{0};
    std::atomic<std::int64_t> m_refusals{0};
};

} // namespace orvex::playsdk
