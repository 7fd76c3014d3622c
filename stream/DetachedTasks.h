#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>

// Work that must not hold up its caller (closing a device's stream may take as long as
// the device takes to answer) but that the process must still be able to wait for
// before it takes down what the work uses. Each task runs on a thread of its own and
// is counted from its start until it has finished, its captures destroyed; waitIdle()
// returns once none is counted any more, or when its bound has passed by the process
// clock, so that a device that never answers cannot hold the caller forever. A task
// that outlives the bound is not stopped: it still runs and is still counted.
//
// Returning from waitIdle() with nothing counted orders everything the tasks did
// before whatever the caller does next (the tasks' last step and the wait share the
// tracker's lock).
//
// Thread contract: every member may be called from any thread. The tracker's lock is
// taken last, and neither a task nor the process clock is called while it is held,
// except the clock's steadyMs(). start() may run its task on the calling thread (when
// no thread can be had), so its caller must hold no lock the task takes. A task must not
// wait for the tracker (it would wait for itself).
class DetachedTasks
{
public:
    // The stream manager's tracker. Never destroyed: a task may still run at exit.
    static DetachedTasks &instance();

    // How a task gets its thread: a new std::thread, detached. A starter that cannot
    // give one throws std::system_error, as std::thread does when the system has no
    // thread left; a test puts in such a starter to see that case. Null puts the
    // standard one back.
    using ThreadStarter = void (*)(std::function<void()> body);
    static void setThreadStarter(ThreadStarter starter);

    // Runs work on a thread of its own, or at once on the calling thread when no
    // thread can be started.
    void start(std::function<void()> work);
    // Tasks started and not yet finished.
    int running() const;
    // Threads inside waitIdle() now.
    int waiting() const;
    // Waits until no task runs, or until boundMs have passed by the process clock
    // (orvex::Clock). True when none runs.
    bool waitIdle(qint64 boundMs);

private:
    void finished();

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
    int m_waiting = 0;
};
