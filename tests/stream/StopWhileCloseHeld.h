#pragma once

#include "DetachedTasks.h"
#include "StreamManager.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

// What stopping the stream manager did while a device close was held on its thread.
struct StopOutcome
{
    bool settled = false;       // the stop waited for the closes, or returned
    bool returnedEarly = false; // it returned before the close was let go
    int runningAtReturn = -1;   // closes still counted when it returned
};

// Waits until a thread is inside uninit()'s wait for the closes, or out of uninit().
inline bool waitingOrReturned(const std::atomic<bool> &returned, int boundMs)
{
    return QTest::qWaitFor([&] { return returned || DetachedTasks::instance().waiting() > 0; }, boundMs);
}

// Stops the stream manager on a thread of its own while a device close is held, lets the
// close go (release) once the stop waits for it or has returned, and says what was seen.
inline StopOutcome stopWhileCloseHeld(const std::function<void()> &release, int boundMs)
{
    StopOutcome outcome;
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        StreamManager::uninit();
        outcome.runningAtReturn = DetachedTasks::instance().running();
        returned = true;
    });
    outcome.settled = waitingOrReturned(returned, boundMs);
    outcome.returnedEarly = returned;
    release();
    stopper.join();
    return outcome;
}
