#include "DriveLook.h"

#include "Clock.h"
#include "DriveCallStart.h"
#include "RecordingDrives.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct DriveLook::State
{
    std::mutex mutex;
    std::condition_variable answered;
    bool busy = false;
    DriveCallStart since;  // of the look under way
    quint64 asked = 0;     // looks begun
    quint64 done = 0;      // the last look that answered
    bool present = false;
};

DriveLook::DriveLook(const QString &root)
    : m_root(root)
    , m_state(std::make_shared<State>())
{
}

DriveLook::~DriveLook()
{
    // A look still under way finishes on its own: its thread owns what it uses. One
    // within its grace is waited for, as an answer would be, so that a drive that
    // answers leaves nothing running on; one its drive holds past the grace is not: the
    // owner goes on the schedule's thread or at quitting, and one held look after
    // another would add their bounds up.
    std::unique_lock<std::mutex> lock(m_state->mutex);
    while (m_state->busy && DriveCallStart::realNowMs() - m_state->since.realMs < kGraceMs)
        m_state->answered.wait_for(lock, std::chrono::milliseconds(20));
}

void DriveLook::ask(const QList<DriveEntry> &mounted)
{
    quint64 ticket = 0;
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        if (m_state->busy)
            return;
        m_state->busy = true;
        m_state->since = DriveCallStart::now();
        ticket = ++m_state->asked;
    }
    // The thread owns what it uses: a look the drive holds may outlive this object.
    auto look = [state = m_state, root = m_root, mounted, ticket] {
        const bool present = RecordingDrives::isPresent(root, mounted);
        std::unique_lock<std::mutex> lock(state->mutex);
        state->present = present;
        state->done = ticket;
        state->busy = false;
        state->answered.notify_all();
    };
    try {
        std::thread(look).detach();
    } catch (const std::system_error &) {
        look();   // no thread to be had: look here
    }
}

DriveLook::Answer DriveLook::answer(qint64 boundMs)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // A look is waited for no longer than its grace, counted from when it began: a look
    // held by its drive costs the schedule, which every strategy shares, that grace
    // once, not the bound at every step. A real wait in short slices, the grace read as
    // a drive call's.
    while (m_state->done < m_state->asked && !m_state->since.unansweredFor(kGraceMs))
        m_state->answered.wait_for(lock, std::chrono::milliseconds(20));
    if (m_state->done < m_state->asked && (m_state->done == 0 || m_state->since.unansweredFor(boundMs)))
        return Answer::NoAnswer;
    return m_state->present ? Answer::Present : Answer::Absent;
}
