/*
 * Builds a recursive lock from a mutex, held only inside each call, and a condition variable for
 * waiting threads. Ownership is a thread id and a depth, so two lock() calls by one thread need
 * two unlock() calls.
 */
#include "SmartMutex.h"

namespace velumark {

int SmartMutex::create()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_created.load(std::memory_order_relaxed))
        return -1;
    m_owner = std::thread::id();
    m_depth = 0;
    m_created.store(true, std::memory_order_release);
    return 0;
}

int SmartMutex::destroy()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_created.load(std::memory_order_relaxed))
        return -1;
    m_created.store(false, std::memory_order_release);
    m_owner = std::thread::id();
    m_depth = 0;
    // Threads waiting in lock() wake, find the lock gone and return -1.
    m_released.notify_all();
    return 0;
}

int SmartMutex::lock()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!m_created.load(std::memory_order_relaxed))
        return -1;
    const std::thread::id self = std::this_thread::get_id();
    if (m_depth > 0 && m_owner == self) {
        ++m_depth;
        return 0;
    }
    m_released.wait(guard, [this] { return m_depth == 0 || !m_created.load(std::memory_order_relaxed); });
    if (!m_created.load(std::memory_order_relaxed))
        return -1;
    m_owner = self;
    m_depth = 1;
    return 0;
}

int SmartMutex::unlock()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_created.load(std::memory_order_relaxed) || m_depth == 0 || m_owner != std::this_thread::get_id())
        return -1;
    // Only the outermost unlock frees the lock; waking one waiter is enough, since only one can
    // take it.
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        m_released.notify_one();
    }
    return 0;
}

} // namespace velumark
