// Runs one program of the benchmark and measures it from outside:
//
//   calvane_bench_meter <file to sync, or -> [--feed <feeder> [arguments...] --] <program> [arguments...]
//
// prints "<seconds> <peak resident KiB> <bytes written> <exit status> <CPU seconds> <work CPU
// seconds> <work user seconds> <work system seconds>" on one line. The time runs from the
// fork to the end of the program plus an fsync of the given file. Peak memory is the
// program's maximum resident set, bytes written are write_bytes of its /proc/<pid>/io,
// read after it ended and before it is reaped.
//
// With --feed, the program's standard input is a pipe from the feeder, which is started
// once the program waits in a read of that input (so that nothing queues up while it
// starts); the figures are the program's alone, the exit status the program's or, when
// that is 0, the feeder's. The work CPU is then the program's CPU from the moment it
// waits for its input (its start-up done) to its end: measured alike for any program fed
// this way, whatever its start-up costs, and given as a whole and as user and system time
// (the kernel's part: reading the pipe, writing and syncing). Without --feed these are -1.
//
// It exists because a process inherits the peak resident set of the process it was
// forked from: started by the benchmark itself, every program would report at least the
// benchmark's own memory. This meter is small, so the figures are the program's.
#include "../InputWait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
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

struct CpuTime
{
    double user = -1;
    double system = -1;
};

// User and system time a running child has used so far (from /proc), -1 when unknown.
CpuTime cpuTimeOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *stat = std::fopen(path, "r");
    if (!stat)
        return {};
    char line[1024];
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The name in brackets may hold spaces: the fields are counted after its end.
    const char *after = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!after || std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return {};
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {double(user) / tick, double(system) / tick};
}

// CPU time a running child has used so far, in nanoseconds, summed over its threads from
// the scheduler's own account; -1 when unknown. /proc/<pid>/stat counts in clock ticks of
// 10 ms, a thirtieth of what a paced minute costs a side: taken off the exact total at the
// end, that rounding alone could move a side's work by 3 %.
long long cpuNanosOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR *tasks = ::opendir(path);
    if (!tasks)
        return -1;
    long long total = 0;
    bool any = false;
    while (const dirent *task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char file[320];
        std::snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", static_cast<int>(pid), task->d_name);
        FILE *stat = std::fopen(file, "r");
        long long onCpu = 0;
        const bool read = stat && std::fscanf(stat, "%lld", &onCpu) == 1;
        if (stat)
            std::fclose(stat);
        if (!read) {
            total = -1;
            break;
        }
        total += onCpu;
        any = true;
    }
    ::closedir(tasks);
    return any ? total : -1;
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
    CpuTime startCpu;
    long long startNanos = -1;
    if (feeder) {
        ::close(fds[0]);
        if (bench::waitUntilReading(pid, 60000)) {
            startNanos = cpuNanosOf(pid);
            startCpu = cpuTimeOf(pid);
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
    const double user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    const double system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    const double cpu = user + system;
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
    // The work is exact (the total at the end is the scheduler's, kept in microseconds);
    // its split into user and system time is the kernel's, from the ticks that found the
    // program in either, so only a guide.
    const bool started = startNanos >= 0 && startCpu.user >= 0 && startCpu.system >= 0;
    const double workCpu = started ? std::max(0.0, cpu - startNanos / 1e9) : -1;
    const double workUser = started ? std::max(0.0, user - startCpu.user) : -1;
    const double workSystem = started ? std::max(0.0, system - startCpu.system) : -1;
    std::printf("%.6f %ld %lld %d %.6f %.6f %.6f %.6f\n", seconds, usage.ru_maxrss, written, result, cpu, workCpu,
                workUser, workSystem);
    return 0;
}
