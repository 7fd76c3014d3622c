#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvex::playsdk {

// The picture memory every decoder of the process may hold together. Each decoder keeps
// its own budget (DecoderBudget), bounded for one stream; dozens of panes each within
// theirs would still take the machine's memory. Every decoder's budget is a member of
// this one, which counts for each what it reserved for its stream's pictures or what it
// holds, whichever is more: a decoder that asks for more than is left is refused, and
// what the others reserved stays theirs. Safe on any thread; never waits.
class ProcessDecoderBudget
{
public:
    // The most the decoders of a process hold together, on a machine of any size.
    static constexpr std::int64_t kMostBytes = std::int64_t(2) << 30;

    explicit ProcessDecoderBudget(std::int64_t limit);

    // The budget of the process: kMostBytes, or a quarter of the machine's physical
    // memory where that is less. Kept to the end of the process, for the pictures let
    // go last.
    static const std::shared_ptr<ProcessDecoderBudget> &instance();
    // kMostBytes, or a quarter of `physicalBytes` where that is less (kMostBytes when
    // the machine's memory is not known).
    static std::int64_t limitFor(std::int64_t physicalBytes);
    // The machine's physical memory as the system tells it (0 when it does not), unless
    // set: a seam for tests. Setting it sets the process budget's limit at once (0 asks
    // the system again); what is held stays.
    static std::int64_t physicalMemory();
    static void setPhysicalMemory(std::int64_t bytes);

    void setLimit(std::int64_t limit);
    std::int64_t limit() const { return m_limit.load(std::memory_order_relaxed); }

    // One member's count goes from `from` to `to`: false (nothing changed, a refusal
    // counted) when a growth would take the whole past the limit. Shrinking never fails.
    bool change(std::int64_t from, std::int64_t to);

    // What the members count now, the most they counted since the limit was last set,
    // and the growths refused.
    std::int64_t used() const { return m_used.load(std::memory_order_acquire); }
    std::int64_t peak() const { return m_peak.load(std::memory_order_acquire); }
    std::int64_t refusals() const { return m_refusals.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> m_limit;
    std::atomic<std::int64_t> m_used{0};
    std::atomic<std::int64_t> m_peak{0};
    std::atomic<std::int64_t> m_refusals{0};
};

} // namespace orvex::playsdk
