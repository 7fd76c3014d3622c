#include "DetachedTasks.h"

#include "Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The clock may be a test's that moves only when told to, and its moves wake no one:
// the wait looks at it again at least this often.
constexpr qint64 kClockPollMs = 20;

void startStdThread(std::function<void()> body)
{
    std::thread(std::move(body)).detach();
}

std::atomic<DetachedTasks::ThreadStarter> g_starter{&startStdThread};

} // namespace

void DetachedTasks::setThreadStarter(ThreadStarter starter)
{
    g_starter = starter ? starter : &startStdThread;
}

DetachedTasks &DetachedTasks::instance()
{
    static DetachedTasks &tasks = *new DetachedTasks;
    return tasks;
}

void DetachedTasks::start(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_running;
    }
    // The work's captures live in one place, emptied before the task counts as finished:
    // a waiter may take down what they refer to as soon as it is let go, and no copy left
    // in this frame or in a starter that failed may outlive that.
    auto task = std::make_shared<std::function<void()>>(std::move(work));
    const auto run = [this, task] {
        (*task)();
        *task = nullptr;
        finished();
    };
    try {
        g_starter.load()(run);
    } catch (const std::system_error &) {
        run();
    }
}

int DetachedTasks::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int DetachedTasks::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

bool DetachedTasks::waitIdle(qint64 boundMs)
{
    const qint64 deadline = orvex::Clock::instance().steadyMs() + std::max<qint64>(boundMs, 0);
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    while (m_running > 0) {
        const qint64 left = deadline - orvex::Clock::instance().steadyMs();
        if (left <= 0)
            break;
        m_idle.wait_for(lock, std::chrono::milliseconds(std::min(left, kClockPollMs)));
    }
    --m_waiting;
    return m_running == 0;
}

void DetachedTasks::finished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_running == 0)
        m_idle.notify_all();
}
