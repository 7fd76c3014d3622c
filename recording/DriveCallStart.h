#pragma once

#include "Clock.h"

#include <chrono>

// When a call that waits for a drive began: on the process clock (orvex::Clock), through
// which the bounds are given and which tests move on at will, and on the machine's
// steady clock. A call has gone unanswered for a bound once the process clock says so
// and a real floor has passed as well: a test clock that sleeping threads move on far
// ahead of real time must not make a drive that answers within milliseconds look
// stalled. With the system clock the floor, shorter than any bound, changes nothing.
struct DriveCallStart
{
    static constexpr qint64 kRealFloorMs = 1000;

    qint64 clockMs = 0;
    qint64 realMs = 0;

    static qint64 realNowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static DriveCallStart now() { return DriveCallStart{orvex::Clock::instance().steadyMs(), realNowMs()}; }

    bool unansweredFor(qint64 boundMs) const
    {
        return orvex::Clock::instance().steadyMs() - clockMs > boundMs && realNowMs() - realMs >= kRealFloorMs;
    }
};
