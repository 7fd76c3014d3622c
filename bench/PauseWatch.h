#pragma once

// Times when the whole machine stood still. A virtual machine's host stops it now and
// then for tens of milliseconds: every thread of every process wakes late at once, and a
// live pane then gets two pictures due together and can paint only the newer. Such a
// round measures the machine, not the program under test.
//
// The watch is a small process of its own, forked before the caller starts any thread:
// it sleeps a few milliseconds at a time and writes down each wake-up that came late.
// Being another process, it does not stall with the caller (a lock or page faults of
// the caller's do not hold it up), so a pause it saw was the machine's; a caller that
// keeps every processor busy could still keep it waiting for a processor for tens of
// milliseconds (measured with 64 decoders on 8 processors), so it asks for the lowest
// real-time priority, which runs it as soon as it wakes; where that is not allowed it
// watches at normal priority, and a crowded machine may then pass for a still one.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace bench {

class PauseWatch
{
public:
    // Wake-ups later than this are written down.
    static constexpr std::int64_t kNoticedUs = 10000;

    // Starts the watching process; call it before any thread is started. False when it
    // could not be started (pauses are then not known, and none is reported).
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child < 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (child == 0) {
            close(fds[0]);
            watch(fds[1], parent);
        }
        close(fds[1]);
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        m_fd = fds[0];
        // It sleeps but for a few microseconds every 2 ms, so running it ahead of
        // everything else takes nothing from the programs measured.
        sched_param urgent{};
        urgent.sched_priority = sched_get_priority_min(SCHED_FIFO);
        m_urgent = sched_setscheduler(child, SCHED_FIFO, &urgent) == 0;
        return true;
    }

    // Whether the watch runs ahead of every ordinary thread (see above).
    bool urgent() const { return m_urgent; }

    ~PauseWatch()
    {
        if (m_fd >= 0)
            close(m_fd); // the watch ends at its next write, or with this process
    }

    // The longest pause that overlapped the span from `fromUs` to `toUs`
    // (std::chrono::steady_clock's microseconds since its epoch), in µs.
    std::int64_t longestPauseUs(std::int64_t fromUs, std::int64_t toUs)
    {
        drain();
        std::int64_t longest = 0;
        for (const Pause &pause : m_pauses) {
            if (pause.endUs >= fromUs && pause.startUs <= toUs)
                longest = std::max(longest, pause.endUs - pause.startUs);
        }
        return longest;
    }

private:
    static std::int64_t nowUs()
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }

    struct Pause
    {
        std::int64_t startUs; // when the watch should have woken
        std::int64_t endUs;   // when it did
    };

    [[noreturn]] static void watch(int fd, pid_t parent)
    {
        // Ends with the caller however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        signal(SIGPIPE, SIG_IGN);
        constexpr std::int64_t kStepUs = 2000;
        while (getppid() == parent) {
            const std::int64_t due = nowUs() + kStepUs;
            const timespec step{0, long(kStepUs * 1000)};
            nanosleep(&step, nullptr);
            const std::int64_t woke = nowUs();
            if (woke - due > kNoticedUs) {
                const Pause pause{due, woke};
                if (write(fd, &pause, sizeof pause) != ssize_t(sizeof pause))
                    break;
            }
        }
        _exit(0);
    }

    void drain()
    {
        if (m_fd < 0)
            return;
        Pause pause{};
        while (read(m_fd, &pause, sizeof pause) == ssize_t(sizeof pause))
            m_pauses.push_back(pause);
    }

    int m_fd = -1;
    bool m_urgent = false;
    std::vector<Pause> m_pauses;
};

} // namespace bench
