#pragma once

#include "Clock.h"

#include <QDateTime>

#include <condition_variable>
#include <list>
#include <mutex>

// A clock that moves only when the test advances it. A thread that sleeps on it stays
// asleep until the test has moved the time past the end of its sleep (or its cancel flag
// turns true), so a test can step threads that pace themselves by the clock one tick at
// a time: advance, then wait until the threads sleep again, which means they have done
// what the new time asked of them.
class StepClock : public orvex::Clock
{
public:
    explicit StepClock(const QDateTime &start = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    ~StepClock() override;

    QDateTime now() const override;
    qint64 steadyMs() const override;
    bool sleepMs(qint64 ms, const std::atomic<bool> *cancel = nullptr) override;

    void advance(qint64 ms);
    // Waits (real time, bounded) until at least `sleepers` threads sleep at the current
    // time: threads woken by the last advance count again only once they sleep anew.
    bool waitForSleepers(int sleepers, int timeoutMs = 20000);

private:
    struct Sleeper
    {
        qint64 until;
        quint64 epoch;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QDateTime m_now;
    qint64 m_steady = 1000000;
    quint64 m_epoch = 0;
    std::list<Sleeper *> m_sleepers;
};

// Installs a StepClock as the process clock for the lifetime of the guard. Every thread
// that sleeps on it must have ended before the guard goes.
class ScopedStepClock
{
public:
    explicit ScopedStepClock(const QDateTime &start = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    ~ScopedStepClock();
    StepClock &clock() { return m_clock; }
    StepClock *operator->() { return &m_clock; }

private:
    StepClock m_clock;
};
