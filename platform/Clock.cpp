#include "Clock.h"

#include <QThread>
#include <algorithm>
#include <chrono>

namespace orvex {

namespace {
// Never destroyed, and made before any code runs: a thread let go at quitting (a
// recording writer its drive held) reads the clock whenever it comes back, static
// destructors run or not.
union SystemClockStorage
{
    constexpr SystemClockStorage() : clock() {}
    ~SystemClockStorage() {}
    SystemClock clock;
};
SystemClockStorage g_systemClock;
std::atomic<Clock *> g_clock{&g_systemClock.clock};
} // namespace

Clock &Clock::instance()
{
    return *g_clock.load(std::memory_order_acquire);
}

void Clock::setInstance(Clock *clock)
{
    g_clock.store(clock ? clock : &g_systemClock.clock, std::memory_order_release);
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 SystemClock::secsSinceEpoch() const
{
    // No local-time conversion, which would look the time zone up each time.
    return QDateTime::currentSecsSinceEpoch();
}

qint64 SystemClock::msecsSinceEpoch() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::steadyMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SystemClock::sleepMs(qint64 ms, const std::atomic<bool> *cancel)
{
    // Sleep in short slices so a cancel flag is noticed quickly.
    const qint64 end = steadyMs() + ms;
    for (;;) {
        if (cancel && cancel->load())
            return false;
        const qint64 left = end - steadyMs();
        if (left <= 0)
            return true;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 20)));
    }
}

} // namespace orvex
