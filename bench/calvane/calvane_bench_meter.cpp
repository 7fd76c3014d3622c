// Runs one program of the benchmark and measures it from outside:
//
//   calvane_bench_meter <file to sync, or -> <program> [arguments...]
//
// prints "<seconds> <peak resident KiB> <bytes written> <exit status> <CPU seconds>" on one
// line. The
// time runs from the fork to the end of the program plus an fsync of the given file. Peak
// memory is the program's maximum resident set, bytes written are write_bytes of its
// /proc/<pid>/io, read after it ended and before it is reaped.
//
// It exists because a process inherits the peak resident set of the process it was
// forked from: started by the benchmark itself, every program would report at least the
// benchmark's own memory. This meter is small, so the figures are the program's.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
        std::fprintf(stderr, "usage: %s <file to sync|-> <program> [arguments...]\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[2], argv + 2);
        _exit(127);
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
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
                       + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.6f %ld %lld %d %.6f\n", seconds, usage.ru_maxrss, written,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), cpu);
    return 0;
}
