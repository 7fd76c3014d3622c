#pragma once

// Whether a child process waits in a read of its standard input: a reference fed
// through a pipe is fed only from then on, since bytes written before it reads would
// queue in the pipe and arrive in one burst. Plain C++ and system calls, so that the
// small meter of the Calvane benchmark can use it as well as the benchmarks.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace bench {

// Waits until pid, a child of this process, blocks reading its standard input; false
// when that did not happen within timeoutMs or the child ended first. The child is not
// reaped.
inline bool waitUntilReading(pid_t pid, int timeoutMs)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    char reading[32];
    std::snprintf(reading, sizeof reading, "%d 0x0 ", static_cast<int>(SYS_read));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
            return false;
        if (FILE *f = std::fopen(path, "r")) {
            char line[256] = {};
            const bool got = std::fgets(line, sizeof line, f) != nullptr;
            std::fclose(f);
            if (got && std::strncmp(line, reading, std::strlen(reading)) == 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace bench
