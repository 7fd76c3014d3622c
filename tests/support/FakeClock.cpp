/*
 * Keeps a wall time and a steady time under one mutex, so threads can sleep on the clock while a
 * test moves it, and installs such a clock process-wide for a guard's lifetime.
 */
#include "FakeClock.h"

#include <QThread>

FakeClock::FakeClock(const QDateTime &start) : m_now(start) {}
FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const
{
    QMutexLocker lock(&m_mutex);
    return m_now;
}

qint64 FakeClock::steadyMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_steady;
}

bool FakeClock::sleepMs(qint64 ms, const std::atomic<bool> *cancel)
{
    if (cancel && cancel->load())
        return false;
    {
        QMutexLocker lock(&m_mutex);
        m_slept += ms;
    }
    // Called with the lock released, since advance() takes the same non-recursive mutex.
    advance(ms);
    // Give other threads a turn, so loops that sleep on this clock do not spin hot.
    QThread::yieldCurrentThread();
    return !(cancel && cancel->load());
}

void FakeClock::advance(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    m_steady += ms;
    m_now = m_now.addMSecs(ms);
}

// Moves the wall time only; steadyMs() runs on unaffected, as when a system clock is set.
void FakeClock::setNow(const QDateTime &t)
{
    QMutexLocker lock(&m_mutex);
    m_now = t;
}

qint64 FakeClock::sleptMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_slept;
}

ScopedFakeClock::ScopedFakeClock(const QDateTime &start) : m_clock(start)
{
    orvex::Clock::setInstance(&m_clock);
}

ScopedFakeClock::~ScopedFakeClock()
{
    orvex::Clock::setInstance(nullptr);
}
