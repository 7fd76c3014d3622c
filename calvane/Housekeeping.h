#pragma once

#include "HandleRegistry.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace calvane {

// Keeps the records of closed handles alive for a grace period before freeing them, so
// that a call which looked a handle up just before another thread closed it still finds
// valid record memory. A background thread frees them; it runs between start() and stop().
class Housekeeping
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kGracePeriod{10};

    static Housekeeping &instance();
    ~Housekeeping();

    void start();
    // Ends the thread within a bounded wait. Records still waiting stay in the list and
    // are released by the next start(), or go with the process.
    void stop();
    void retire(std::unique_ptr<HandleRecord> record);
    bool running();

    // Frees every record retired at least the grace period before now; returns how many
    // are still waiting.
    size_t releaseDue(Clock::time_point now);
    // When the first waiting record falls due: the only time the thread wakes by itself.
    // None when no record waits (the thread then sleeps until a retire or stop).
    std::optional<Clock::time_point> nextDue();

private:
    Housekeeping() = default;
    void run();
    std::optional<Clock::time_point> firstDue() const; // m_mutex held

    struct Pending
    {
        Clock::time_point closedAt;
        std::unique_ptr<HandleRecord> record;
    };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending> m_pending;
    bool m_quit = false;
    std::mutex m_threadMutex; // serialises start() and stop()
    std::thread m_thread;
};

} // namespace calvane
