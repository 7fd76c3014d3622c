#pragma once

#include <QDateTime>
#include <atomic>

namespace orvex {

// Every wait and every reading of the time of day in the client goes through this seam,
// so that schedules of seconds, minutes and hours can be tested without waiting.
class Clock
{
public:
    virtual ~Clock() = default;

    // Local wall-clock time.
    virtual QDateTime now() const = 0;
    // Wall-clock seconds since 1970-01-01 UTC, the same instant as now(). Cheaper than
    // now() where no local time is needed, as in checks made thousands of times a second.
    virtual qint64 secsSinceEpoch() const { return now().toSecsSinceEpoch(); }
    // The same in milliseconds: for times stamped on every frame of a stream.
    virtual qint64 msecsSinceEpoch() const { return now().toMSecsSinceEpoch(); }
    // Monotonic milliseconds, for time-outs and intervals.
    virtual qint64 steadyMs() const = 0;
    // Blocks the calling thread for ms milliseconds, or until *cancel turns true.
    // Returns false when it was cancelled before the time was up.
    virtual bool sleepMs(qint64 ms, const std::atomic<bool> *cancel = nullptr) = 0;

    // The process-wide clock: the system clock unless a test installed another one.
    static Clock &instance();
    // Installs a clock (not owned); nullptr restores the system clock.
    static void setInstance(Clock *clock);
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    qint64 secsSinceEpoch() const override;
    qint64 msecsSinceEpoch() const override;
    qint64 steadyMs() const override;
    bool sleepMs(qint64 ms, const std::atomic<bool> *cancel = nullptr) override;
};

} // namespace orvex
