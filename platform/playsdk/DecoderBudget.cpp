/*
 * Keeps one decoder's count of picture bytes and mirrors it in the budget the process shares. Its
 * share there is the larger of the reservation and the bytes held, so reserve(), take() and
 * giveBack() work out the old share, then hand it with the new one to change(), all under m_mutex.
 * When change() refuses, reservation and holding stay as they were.
 */
#include "DecoderBudget.h"

#include <algorithm>

namespace orvex::playsdk {

DecoderBudget::DecoderBudget(std::int64_t limit, std::shared_ptr<ProcessDecoderBudget> whole)
    : m_whole(whole ? std::move(whole) : ProcessDecoderBudget::instance()),
      m_limit(std::max<std::int64_t>(limit, 0))
{
}

DecoderBudget::~DecoderBudget()
{
    // Blocks hold their budget until they are freed: only a reservation can be left.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_whole->change(countedLocked(), 0);
}

void DecoderBudget::setLimit(std::int64_t limit)
{
    m_limit.store(std::max<std::int64_t>(limit, 0), std::memory_order_relaxed);
}

std::int64_t DecoderBudget::countedLocked() const
{
    return std::max(m_reserved, m_held.load(std::memory_order_relaxed));
}

bool DecoderBudget::reserve(std::int64_t bytes)
{
    bytes = std::max<std::int64_t>(bytes, 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t before = countedLocked();
    // With 60 held, 100 reserved and reserve(20), the share goes from 100 to 60, not 20, as held
    // blocks still count.
    if (!m_whole->change(before, std::max(bytes, m_held.load(std::memory_order_relaxed)))) {
        m_refusals.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_reserved = bytes;
    return true;
}

std::int64_t DecoderBudget::reserved() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reserved;
}

bool DecoderBudget::take(std::int64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With 100 reserved and 60 held, 30 more leaves the share at 100, while 50 more raises it to
    // 110.
    const std::int64_t held = m_held.load(std::memory_order_relaxed);
    // Compared as what is left, so that no sum overflows.
    if (bytes < 0 || bytes > limit() - held
        || !m_whole->change(countedLocked(), std::max(m_reserved, held + bytes))) {
        m_refusals.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_held.store(held + bytes, std::memory_order_release);
    if (held + bytes > m_peak.load(std::memory_order_relaxed))
        m_peak.store(held + bytes, std::memory_order_release);
    return true;
}

void DecoderBudget::giveBack(std::int64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read before m_held falls, as change() needs the old share.
    const std::int64_t before = countedLocked();
    m_held.store(m_held.load(std::memory_order_relaxed) - bytes, std::memory_order_release);
    m_whole->change(before, countedLocked());
}

} // namespace orvex::playsdk
