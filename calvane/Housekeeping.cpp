#include "Housekeeping.h"

namespace calvane {

Housekeeping &Housekeeping::instance()
{
    // Never destroyed: a handle closed after static destructors ran (by a host thread let
    // go at quitting) is still retired here. Records left waiting go with the process.
    static Housekeeping &housekeeping = *new Housekeeping;
    return housekeeping;
}

Housekeeping::~Housekeeping()
{
    stop();
}

void Housekeeping::start()
{
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = false;
    }
    m_thread = std::thread(&Housekeeping::run, this);
}

void Housekeeping::stop()
{
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Housekeeping::retire(std::unique_ptr<HandleRecord> record)
{
    if (!record)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back({Clock::now(), std::move(record)});
    }
    m_wake.notify_all();
}

size_t Housekeeping::releaseDue(Clock::time_point now)
{
    std::deque<Pending> due;
    size_t left = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Retired in time order, so the due ones are at the front.
        while (!m_pending.empty() && now - m_pending.front().closedAt >= kGracePeriod) {
            due.push_back(std::move(m_pending.front()));
            m_pending.pop_front();
        }
        left = m_pending.size();
    }
    // Records are destroyed outside the lock: freeing FFmpeg state may take a while.
    due.clear();
    return left;
}

bool Housekeeping::running()
{
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    return m_thread.joinable();
}

std::optional<Housekeeping::Clock::time_point> Housekeeping::nextDue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return firstDue();
}

std::optional<Housekeeping::Clock::time_point> Housekeeping::firstDue() const
{
    // Retired in time order: the front is the first to fall due.
    if (m_pending.empty())
        return std::nullopt;
    return m_pending.front().closedAt + kGracePeriod;
}

void Housekeeping::run()
{
    // The thread wakes only when a record falls due, a record is retired into an empty
    // list, or it is stopped: a process that records for hours and closes nothing never
    // wakes it, where a poll each second woke it 3600 times an hour for nothing.
    for (;;) {
        releaseDue(Clock::now());
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_quit)
            return;
        if (const auto due = firstDue())
            m_wake.wait_until(lock, *due, [&] { return m_quit; });
        else
            m_wake.wait(lock, [&] { return m_quit || !m_pending.empty(); });
        if (m_quit)
            return;
    }
}

} // namespace calvane
