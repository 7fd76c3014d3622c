/*
 * Keeps one atomic byte count for the whole process and checks growth against a limit. The shared
 * instance takes its limit from physical memory on first use; change then moves the count without
 * a lock, trying again when another thread got in first, and raises the peak after it.
 */
#include "ProcessDecoderBudget.h"

#include <unistd.h>

#include <algorithm>

namespace orvex::playsdk {

namespace {

// What tests say the machine holds; 0: ask the system.
std::atomic<std::int64_t> g_physicalSet{0};

std::int64_t systemPhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return std::int64_t(pages) * pageSize;
}

} // namespace

ProcessDecoderBudget::ProcessDecoderBudget(std::int64_t limit) : m_limit(std::max<std::int64_t>(limit, 0)) {}

const std::shared_ptr<ProcessDecoderBudget> &ProcessDecoderBudget::instance()
{
    // Never destroyed: a picture held by a window may be let go while the process ends.
    static const auto *budget =
        new std::shared_ptr<ProcessDecoderBudget>(std::make_shared<ProcessDecoderBudget>(limitFor(physicalMemory())));
    return *budget;
}

std::int64_t ProcessDecoderBudget::limitFor(std::int64_t physicalBytes)
{
    // 4 GiB of memory gives 1 GiB; from 8 GiB up the cap of 2 GiB holds.
    return physicalBytes > 0 ? std::min(kMostBytes, physicalBytes / 4) : kMostBytes;
}

std::int64_t ProcessDecoderBudget::physicalMemory()
{
    const std::int64_t set = g_physicalSet.load(std::memory_order_acquire);
    return set > 0 ? set : systemPhysicalMemory();
}

void ProcessDecoderBudget::setPhysicalMemory(std::int64_t bytes)
{
    g_physicalSet.store(std::max<std::int64_t>(bytes, 0), std::memory_order_release);
    instance()->setLimit(limitFor(physicalMemory()));
}

void ProcessDecoderBudget::setLimit(std::int64_t limit)
{
    // The limit may fall below what is in use: the room left is then negative, so growth is
    // refused until enough has been given back.
    m_limit.store(std::max<std::int64_t>(limit, 0), std::memory_order_relaxed);
    m_peak.store(m_used.load(std::memory_order_acquire), std::memory_order_release);
}

bool ProcessDecoderBudget::change(std::int64_t from, std::int64_t to)
{
    const std::int64_t growth = to - from;
    if (growth <= 0) {
        m_used.fetch_add(growth, std::memory_order_acq_rel);
        return true;
    }
    std::int64_t used = m_used.load(std::memory_order_relaxed);
    std::int64_t after = 0;
    // A failed exchange reloads used, so the room is checked again before the next try. With 100
    // allowed and 80 in use, a growth of 30 is refused.
    do {
        // Compared as what is left, so that no sum overflows.
        if (growth > limit() - used) {
            m_refusals.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        after = used + growth;
    } while (!m_used.compare_exchange_weak(used, after, std::memory_order_acq_rel, std::memory_order_relaxed));
    std::int64_t peak = m_peak.load(std::memory_order_relaxed);
    while (after > peak
           && !m_peak.compare_exchange_weak(peak, after, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    return true;
}

} // namespace orvex::playsdk
