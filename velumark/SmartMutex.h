#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velumark {

// A recursive lock that exists only between create() and destroy(). Locking or
// unlocking a lock that does not exist fails without effect (-1), which lets calls
// made outside the library's initialised life run unlocked, as the host expects.
// Unlocking from a thread that does not own the lock fails too.
class SmartMutex
{
public:
    SmartMutex() = default;
    SmartMutex(const SmartMutex &) = delete;
    SmartMutex &operator=(const SmartMutex &) = delete;

    int create();
    int destroy();
    int lock();
    int unlock();
    bool isCreated() const { return m_created.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_created{false};
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    int m_depth = 0;
};

// Holds a SmartMutex for a scope; a lock that failed is not released.
class SmartLockGuard
{
public:
    explicit SmartLockGuard(SmartMutex &mutex) : m_mutex(mutex), m_locked(mutex.lock() == 0) {}
    ~SmartLockGuard()
    {
        if (m_locked)
            m_mutex.unlock();
    }
    SmartLockGuard(const SmartLockGuard &) = delete;
    SmartLockGuard &operator=(const SmartLockGuard &) = delete;

private:
    SmartMutex &m_mutex;
    bool m_locked;
};

} // namespace velumark
