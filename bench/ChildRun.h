#pragma once

// A reference program started by a benchmark, with its standard input a pipe the
// benchmark writes into (or nothing), its output discarded and its messages kept in a
// file, and its CPU time taken from the kernel when it has ended.
//
// A child inherits much from the thread that forks it: scheduling policy, nice value,
// CPU affinity and timer slack are per thread on Linux and pass to the child, and so do
// resource limits, the signal mask and ignored signals. A reference that ran under some
// other setting than a program started from a shell would not measure the same thing,
// so the child puts back what a login shell would give it before it starts the
// program. Nothing but system calls happens between fork and exec, since the caller
// may run other threads.
#include "InputWait.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

class ChildRun
{
public:
    ChildRun() = default;
    ChildRun(const ChildRun &) = delete;
    ChildRun &operator=(const ChildRun &) = delete;
    ~ChildRun()
    {
        closeInput();
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts `program` (looked up in PATH) with `arguments`; its messages go to `logPath`.
    // With `pipedInput`, write() feeds its standard input; otherwise it reads /dev/null.
    bool start(const QString &program, const QStringList &arguments, const QString &logPath, bool pipedInput)
    {
        std::vector<QByteArray> storage;
        storage.push_back(QFile::encodeName(program));
        for (const QString &a : arguments)
            storage.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const QByteArray log = QFile::encodeName(logPath);

        int fds[2] = {-1, -1};
        if (pipedInput && pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // Everything the child needs is prepared here: after fork it may only make
        // system calls.
        cpu_set_t everyProcessor;
        CPU_ZERO(&everyProcessor);
        for (int i = 0; i < CPU_SETSIZE; ++i)
            CPU_SET(i, &everyProcessor);
        const pid_t pid = fork();
        if (pid < 0) {
            if (pipedInput) {
                close(fds[0]);
                close(fds[1]);
            }
            return false;
        }
        if (pid == 0) {
            // Ordinary time sharing, on any processor, with the default timer slack
            // and signal handling.
            sched_param normal{};
            sched_setscheduler(0, SCHED_OTHER, &normal);
            sched_setaffinity(0, sizeof everyProcessor, &everyProcessor);
            prctl(PR_SET_TIMERSLACK, 50000); // the kernel's own default, 50 µs
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s = 1; s < NSIG; ++s)
                signal(s, SIG_DFL);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int in = pipedInput ? fds[0] : open("/dev/null", O_RDONLY);
            const int out = open("/dev/null", O_WRONLY);
            const int err = open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                _exit(126);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        m_pid = pid;
        if (pipedInput) {
            close(fds[0]);
            m_input = fds[1];
        }
        return true;
    }

    // Waits until the program blocks reading its standard input, i.e. it has started
    // and wants its first bytes; false when that did not happen within `timeoutMs`.
    // Bytes written before would queue in the pipe and arrive in one burst later.
    bool waitUntilReading(int timeoutMs) { return bench::waitUntilReading(m_pid, timeoutMs); }

    // Writes all of `data` into the program's standard input; false once it is closed.
    bool write(const char *data, qint64 size)
    {
        while (size > 0 && m_input >= 0) {
            const ssize_t n = ::write(m_input, data, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closeInput();
                return false;
            }
            data += n;
            size -= n;
        }
        return m_input >= 0;
    }

    // The end of the input: the program finishes what it has and ends.
    void closeInput()
    {
        if (m_input >= 0)
            close(m_input);
        m_input = -1;
    }

    // Waits for the end; true when the program ended with status 0. `cpuSeconds` gets
    // the user and system time of all its threads over its whole life.
    bool finish(double *cpuSeconds)
    {
        closeInput();
        if (m_pid <= 0)
            return false;
        int status = 0;
        rusage usage{};
        pid_t ended;
        do
            ended = wait4(m_pid, &status, 0, &usage);
        while (ended < 0 && errno == EINTR);
        m_pid = -1;
        if (cpuSeconds)
            *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                          + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

} // namespace bench
