#pragma once

// Busy loops on one processor, each a child process that only spins, so that a
// benchmark confined to that processor shares it as a machine busy with other work
// would. Fork them before the caller starts threads where it can: the children do
// nothing but system calls and the loop itself.
#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace backlogbench {

class BusyLoops
{
public:
    BusyLoops() = default;
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;
    ~BusyLoops() { stop(); }

    // Starts `count` loops confined to `processor`; false when one could not be started
    // (those started are stopped again).
    bool start(int count, int processor)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid < 0) {
                stop();
                return false;
            }
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (sched_setaffinity(0, sizeof one, &one) != 0)
                    _exit(1);
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            m_pids.push_back(pid);
        }
        return true;
    }

    // Whether every loop still runs (one that could not be confined has ended).
    bool running() const
    {
        for (pid_t pid : m_pids) {
            if (waitpid(pid, nullptr, WNOHANG) != 0)
                return false;
        }
        return !m_pids.empty();
    }

    // Stops every loop and waits for its end.
    void stop()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
        m_pids.clear();
    }

private:
    std::vector<pid_t> m_pids;
};

} // namespace backlogbench
