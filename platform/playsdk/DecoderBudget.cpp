#include "DecoderBudget.h"

#include <algorithm>

namespace orvex::playsdk {

DecoderBudget::DecoderBudget(std::int64_t limit) : m_limit(std::max<std::int64_t>(limit, 0)) {}

void DecoderBudget::setLimit(std::int64_t limit)
{
    m_limit.store(std::max<std::int64_t>(limit, 0), std::memory_order_relaxed);
}

bool DecoderBudget::take(std::int64_t bytes)
{
    if (bytes < 0)
        return false;
    std::int64_t held = m_held.load(std::memory_order_relaxed);
    std::int64_t after = 0;
    do {
        // Compared as what is left, so that no sum overflows.
        if (bytes > limit() - held) {
            m_refusals.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        after = held + bytes;
    } while (!m_held.compare_exchange_weak(held, after, std::memory_order_acq_rel, std::memory_order_relaxed));
    std::int64_t peak = m_peak.load(std::memory_order_relaxed);
    while (after > peak && !m_peak.compare_exchange_weak(peak, after, std::memory_order_acq_rel,
                                                         std::memory_order_relaxed)) {
    }
    return true;
}

void DecoderBudget::giveBack(std::int64_t bytes)
{
    m_held.fetch_sub(bytes, std::memory_order_acq_rel);
}

} // namespace orvex::playsdk
