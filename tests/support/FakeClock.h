#pragma once

#include "Clock.h"

#include <QDateTime>
#include <QMutex>

// A clock whose time moves only when told to, or when a thread sleeps on it:
// a sleep advances the time by its length at once instead of waiting.
class FakeClock : public orvex::Clock
{
public:
    explicit FakeClock(const QDateTime &start = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    ~FakeClock() override;

    QDateTime now() const override;
    qint64 steadyMs() const override;
    bool sleepMs(qint64 ms, const std::atomic<bool> *cancel = nullptr) override;

    void advance(qint64 ms);
    void setNow(const QDateTime &t);
    // Sum of all sleeps asked of this clock.
    qint64 sleptMs() const;

private:
    mutable QMutex m_mutex;
    QDateTime m_now;
    qint64 m_steady = 1000000;
    qint64 m_slept = 0;
};

// Installs a FakeClock as the process clock for the lifetime of the guard.
class ScopedFakeClock
{
public:
    explicit ScopedFakeClock(const QDateTime &start = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    ~ScopedFakeClock();
    FakeClock &clock() { return m_clock; }
    FakeClock *operator->() { return &m_clock; }

private:
    FakeClock m_clock;
};
