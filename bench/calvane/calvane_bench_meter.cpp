// Runs one program of the benchmark and measures it from outside:
//
//   calvane_bench_meter <file to sync, or -> [--feed <feeder> [arguments...] --] <program> [arguments...]
//
// prints "<seconds> <peak resident KiB> <bytes written> <exit status> <CPU seconds> <work CPU
// seconds>" on one line. The time runs from the fork to the end of the program plus an fsync of the given
// file. Peak memory is the program's maximum resident set, bytes written are write_bytes
// of its /proc/<pid>/io, read after it ended and before it is reaped.
//
// With --feed, the program's standard input is a pipe from the feeder, which is started
// once the program waits in a read of that input (so that nothing queues up while it
// starts); the figures are the program's alone, the exit status the program's or, when
// that is 0, the feeder's. The work CPU is then the program's CPU from the moment it
// waits for its input (its start-up done) to its end: measured alike for any program fed
// this way, whatever its start-up costs. Without --feed it is -1.
//
// It exists because a process inherits the peak resident set of the process it was
// forked from: started by the benchmark itself, every program would report at least the
// benchmark's own memory. This meter is small, so the figures are the program's.
#include "../InputWait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts argv with in and out as its standard input and output; -1 when it cannot.
pid_t start(char **argv, int in, int out)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(in >= 0 ? in : null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(null, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

int exitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// User and system time a running child has used so far (from /proc), -1 when unknown.
double cpuSecondsOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *stat = std::fopen(path, "r");
    if (!stat)
        return -1;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The name in brackets may hold spaces: the fields are counted after its end.
    const char *after = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!after || std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

long long bytesWrittenBy(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
    FILE *io = std::fopen(path, "r");
    if (!io)
        return -1;
    char line[128];
    long long written = -1;
    while (std::fgets(line, sizeof line, io))
        if (std::sscanf(line, "write_bytes: %lld", &written) == 1)
            break;
    std::fclose(io);
    return written;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <file to sync|-> [--feed <feeder> [arguments...] --] <program> [arguments...]\n",
                     argv[0]);
        return 2;
    }
    char **program = argv + 2;
    char **feeder = nullptr;
    if (std::strcmp(argv[2], "--feed") == 0) {
        feeder = argv + 3;
        program = feeder;
        while (*program && std::strcmp(*program, "--") != 0)
            ++program;
        if (!*program || !program[1] || program == feeder) {
            std::fprintf(stderr, "%s: --feed <feeder> [arguments...] -- <program> [arguments...]\n", argv[0]);
            return 2;
        }
        *program++ = nullptr;   // ends the feeder's arguments
    }
    int fds[2] = {-1, -1};
    if (feeder && pipe2(fds, O_CLOEXEC) != 0)
        return 2;
    const auto begun = std::chrono::steady_clock::now();
    const pid_t pid = start(program, fds[0], -1);
    if (pid < 0)
        return 2;
    pid_t feederPid = -1;
    double startCpu = -1;
    if (feeder) {
        ::close(fds[0]);
        if (bench::waitUntilReading(pid, 60000)) {
            startCpu = cpuSecondsOf(pid);
            feederPid = start(feeder, -1, fds[1]);
        }
        // The program sees the end of its input when the feeder ends (or never started).
        ::close(fds[1]);
    }
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    const long long written = bytesWrittenBy(pid);
    int status = 0;
    struct rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (std::strcmp(argv[1], "-") != 0) {
        const int fd = ::open(argv[1], O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
                       + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    int result = exitStatus(status);
    if (feeder) {
        int feederStatus = 0;
        if (feederPid < 0)
            feederStatus = 126;
        else if (waitpid(feederPid, &feederStatus, 0) == feederPid)
            feederStatus = exitStatus(feederStatus);
        else
            feederStatus = 126;
        if (result == 0)
            result = feederStatus;
    }
    const double workCpu = startCpu >= 0 ? std::max(0.0, cpu - startCpu) : -1;
    std::printf("%.6f %ld %lld %d %.6f %.6f\n", seconds, usage.ru_maxrss, written, result, cpu, workCpu);
    return 0;
}
