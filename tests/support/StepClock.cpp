/*
 * Keeps a wall time and a steady time that advance() moves together under one mutex. Each sleep
 * registers an entry in a shared list, and one condition variable carries news both ways: an
 * advance wakes the sleepers, and a sleep that begins or ends wakes waitForSleepers().
 */
#include "StepClock.h"

#include <algorithm>
#include <chrono>

StepClock::StepClock(const QDateTime &start) : m_now(start) {}
StepClock::~StepClock() = default;

QDateTime StepClock::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

qint64 StepClock::steadyMs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_steady;
}

bool StepClock::sleepMs(qint64 ms, const std::atomic<bool> *cancel)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Sleeper self{m_steady + std::max<qint64>(ms, 0), m_epoch};
    m_sleepers.push_back(&self);
    m_changed.notify_all();
    bool completed = true;
    for (;;) {
        // Checked before the time, so a sleep that is both due and cancelled returns false.
        if (cancel && cancel->load()) {
            completed = false;
            break;
        }
        if (m_steady >= self.until)
            break;
        // A short real wait, so that a cancel flag set without an advance is noticed.
        m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    // The list points at this call's local variable, so the entry must leave it before the return,
    // while the lock is still held.
    m_sleepers.remove(&self);
    m_changed.notify_all();
    return completed;
}

void StepClock::advance(qint64 ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_steady += ms;
    m_now = m_now.addMSecs(ms);
    ++m_epoch;
    // Sleepers the advance does not wake are asleep at the new time as well.
    for (Sleeper *sleeper : m_sleepers) {
        // From 1000000, advancing 30 ms keeps a sleeper due at 1000040 asleep and gives it the new
        // epoch; advancing 40 ms leaves its old epoch, so waitForSleepers() doesn't count it until
        // it sleeps again.
        if (sleeper->until > m_steady)
            sleeper->epoch = m_epoch;
    }
    m_changed.notify_all();
}

bool StepClock::waitForSleepers(int sleepers, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(m_sleepers.begin(), m_sleepers.end(), [&](const Sleeper *s) {
                   return s->epoch == m_epoch && s->until > m_steady;
               }) >= sleepers;
    });
}

ScopedStepClock::ScopedStepClock(const QDateTime &start) : m_clock(start)
{
    orvex::Clock::setInstance(&m_clock);
}

ScopedStepClock::~ScopedStepClock()
{
    // Runs before the member m_clock is destroyed, so the process clock doesn't keep pointing at a
    // dead object.
    orvex::Clock::setInstance(nullptr);
}
