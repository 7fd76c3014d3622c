#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include "MountNamespace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// A small process beside a test that undoes what the test did to the machine (a frozen
// filesystem, a mount) when the test ends without undoing it: killed by CTest at its
// limit, by SIGKILL, SIGINT or SIGTERM, an abort or a crash, or held for good by a thread
// that waits on a frozen filesystem. Such a thread keeps a dying process from ending, and
// with it every file it holds (so no pipe or socket closes): the watcher therefore also
// takes the process for dying once its main thread has ended, a SIGKILL waits for it, it
// dumps its core (which waits for every thread, the held one included: QtTest ends a
// test on SIGINT, SIGTERM and every crash by aborting it), or it exits (told by an exit
// handler: the leak check at exit waits for every thread too), not only once it is gone.
// A frozen filesystem is thawed besides once a bound has passed while the test still
// lives, so that a test hung with a drive frozen lets it go.
//
// It undoes only what this test made: it thaws the filesystem the test froze through
// the test's own handle of it, and unmounts the test's mounts in the test's own mount
// namespace (MountNamespace), where nobody else mounts. Loop devices are none of its
// business: a LoopDisk attaches them to be let go by the kernel once their last user
// went, so that no device attached by another since is ever detached.
//
// The watcher is forked, not started from a program file: the child runs only system
// calls on what the parent prepared (a forked copy of a process with threads may not
// allocate), holds none of the test's files but its own (so that it keeps no pipe of
// CTest's open and no filesystem busy), and leaves the test's session, so that the
// terminal's Ctrl-C and a signal to the test's process group do not end it first, and
// it is no child of the test's (CTest kills a test's children with it). It is running
// once it said so: nothing the test makes after that is left behind. The guard's owner
// tells it what it did and undid; a guard that goes tells it that nothing is left to
// undo.
class LeftoverWatcher
{
public:
    // frozenFd: an open folder on a filesystem the caller froze, which the watcher thaws
    // (-1 for none); thawAfterMs: how long after the start it thaws it even while the
    // test lives (0: only once the test dies).
    explicit LeftoverWatcher(int frozenFd = -1, qint64 thawAfterMs = 0)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        Watch watch;
        watch.commands = pair[1];
        watch.frozenFd = frozenFd;
        watch.thawAfterMs = thawAfterMs;
        watch.test = ::getpid();
        std::snprintf(watch.statPath, sizeof watch.statPath, "/proc/%d/stat", int(watch.test));
        std::snprintf(watch.statusPath, sizeof watch.statusPath, "/proc/%d/status", int(watch.test));
        std::snprintf(watch.taskPath, sizeof watch.taskPath, "/proc/%d/task", int(watch.test));
        if (!readStartTime(watch.statPath, watch.startTime, sizeof watch.startTime)) {
            ::close(pair[0]);
            ::close(pair[1]);
            return;
        }
        // Forked twice: CTest ends a test at its limit by killing it and every process
        // whose parent it is, the watcher included, before it could act.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            if (::fork() == 0)
                run(watch);
            ::_exit(0);
        }
        ::close(pair[1]);
        if (pid < 0) {
            ::close(pair[0]);
            return;
        }
        ::waitpid(pid, nullptr, 0);
        // Running once it says so; one that never came up is not.
        pollfd ready {pair[0], POLLIN, 0};
        char record[kRecordBytes];
        if (::poll(&ready, 1, kStartBoundMs) <= 0 || ::recv(pair[0], record, sizeof record, 0) != ssize_t(sizeof record)
            || record[0] != Running) {
            ::close(pair[0]);
            return;
        }
        m_running = true;
        m_socket = pair[0];
        listen(m_socket);
    }
    ~LeftoverWatcher()
    {
        if (!m_running)
            return;
        // It ends at once on the word (init takes its end).
        unlisten(m_socket);
        send(Done, QByteArray());
        ::close(m_socket);
    }
    LeftoverWatcher(const LeftoverWatcher &) = delete;
    LeftoverWatcher &operator=(const LeftoverWatcher &) = delete;

    bool running() const { return m_running; }

    // The filesystem given at the start was thawed by the test: the watcher lets go of it
    // (it would otherwise thaw a later freeze of the same filesystem).
    void thawed() { send(Thawed, QByteArray()); }
    void mounted(const QString &path) { send(Mounted, path.toLocal8Bit()); }
    void unmounted(const QString &path) { send(Unmounted, path.toLocal8Bit()); }

private:
    enum Word : char { Running = 'R', Done = 'E', Exits = 'X', Thawed = 't', Mounted = 'M', Unmounted = 'm' };
    static constexpr int kPathBytes = 480;
    static constexpr int kRecordBytes = 1 + kPathBytes;
    static constexpr int kMaxPaths = 32;
    static constexpr int kMaxWatchers = 64;
    // A fork on a machine many times oversubscribed takes a while; one that takes this
    // long did not happen.
    static constexpr int kStartBoundMs = 60000;
    // How long an ending test is waited for to be gone, thawed meanwhile: its held threads
    // let it end once thawed, and ending takes no longer than a busy machine's moment.
    static constexpr qint64 kGoneBoundMs = 60000;
    struct Watch
    {
        int commands = -1;
        int frozenFd = -1;
        qint64 thawAfterMs = 0;
        pid_t test = 0;
        char statPath[64] = {};
        char statusPath[64] = {};
        char taskPath[64] = {};
        char startTime[32] = {}; // the test's start (field 22 of its stat): its pid taken again is not it
    };
    // What the test made and has not undone; a fixed table, the child may not allocate.
    struct Table
    {
        char paths[kMaxPaths][kPathBytes];
        bool used[kMaxPaths];
        int count;
        void add(const char *path)
        {
            for (int i = 0; i < count; ++i) {
                if (!used[i]) {
                    set(i, path);
                    return;
                }
            }
            if (count < kMaxPaths)
                set(count++, path);
        }
        void remove(const char *path)
        {
            // The latest entry of that name: a path mounted twice is unmounted twice.
            for (int i = count - 1; i >= 0; --i) {
                if (used[i] && std::strcmp(paths[i], path) == 0) {
                    used[i] = false;
                    return;
                }
            }
        }
        void set(int i, const char *path)
        {
            std::strncpy(paths[i], path, kPathBytes - 1);
            paths[i][kPathBytes - 1] = 0;
            used[i] = true;
        }
    };

    void send(Word word, const QByteArray &text)
    {
        if (!m_running)
            return;
        char record[kRecordBytes] = {};
        record[0] = word;
        std::memcpy(record + 1, text.constData(), std::min<int>(text.size(), kPathBytes - 1));
        // A watcher that ended already costs no signal.
        ::send(m_socket, record, sizeof record, MSG_NOSIGNAL);
    }

    // Every watcher of this process hears of its exit from an exit handler, which runs
    // before the leak check's (installed before main) and before the static guards go.
    static std::atomic<int> *listeners()
    {
        static std::atomic<int> sockets[kMaxWatchers];
        return sockets;
    }
    static void listen(int socket)
    {
        static std::atomic<bool> handlerInstalled {false};
        if (!handlerInstalled.exchange(true)) {
            for (int i = 0; i < kMaxWatchers; ++i)
                listeners()[i].store(-1);
            std::atexit(&tellExits);
        }
        for (int i = 0; i < kMaxWatchers; ++i) {
            int free = -1;
            if (listeners()[i].compare_exchange_strong(free, socket))
                return;
        }
    }
    static void unlisten(int socket)
    {
        for (int i = 0; i < kMaxWatchers; ++i) {
            int mine = socket;
            if (listeners()[i].compare_exchange_strong(mine, -1))
                return;
        }
    }
    static void tellExits()
    {
        char record[kRecordBytes] = {};
        record[0] = Exits;
        for (int i = 0; i < kMaxWatchers; ++i) {
            const int socket = listeners()[i].load();
            if (socket >= 0)
                ::send(socket, record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    static qint64 nowMs()
    {
        timespec t {};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
    static int readFile(const char *path, char *buffer, int size)
    {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const ssize_t got = ::read(fd, buffer, size - 1);
        ::close(fd);
        buffer[got > 0 ? got : 0] = 0;
        return int(got);
    }
    // The hex mask after "name:\t" in a status file has a SIGKILL waiting.
    static bool killWaits(const char *status, const char *name)
    {
        const char *line = std::strstr(status, name);
        if (!line)
            return false;
        const char *digit = line + std::strlen(name);
        while (*digit == ' ' || *digit == '\t')
            ++digit;
        const char *end = digit;
        while ((*end >= '0' && *end <= '9') || (*end >= 'a' && *end <= 'f'))
            ++end;
        // Signal 9 is bit 8: the third hex digit from the right, its lowest bit.
        if (end - digit < 3)
            return false;
        const char c = *(end - 3);
        const int value = c <= '9' ? c - '0' : c - 'a' + 10;
        return (value & 1) != 0;
    }
    // The start time in a stat file: the 20th field after the name.
    static bool readStartTime(const char *statPath, char *out, int size)
    {
        char text[4096];
        if (readFile(statPath, text, sizeof text) <= 0)
            return false;
        const char *at = std::strrchr(text, ')');
        for (int field = 2; at && field < 22; ++field)
            at = std::strchr(at + 1, ' ');
        if (!at)
            return false;
        ++at;
        int n = 0;
        while (at[n] >= '0' && at[n] <= '9' && n < size - 1) {
            out[n] = at[n];
            ++n;
        }
        out[n] = 0;
        return n > 0;
    }
    // Whether the test is gone or going: gone (its pid is no longer it), its main thread
    // ended (a killed process whose other thread a frozen filesystem holds), a SIGKILL
    // waits for its main thread (the same, with the main thread held), or it dumps its
    // core (the dump waits for the held thread).
    static bool testEnds(const Watch &watch)
    {
        char start[32];
        if (!readStartTime(watch.statPath, start, sizeof start) || std::strcmp(start, watch.startTime) != 0)
            return true;
        char text[4096];
        if (readFile(watch.statPath, text, sizeof text) <= 0)
            return true;
        const char *nameEnds = std::strrchr(text, ')');
        if (nameEnds && (nameEnds[2] == 'Z' || nameEnds[2] == 'X' || nameEnds[2] == 'x'))
            return true;
        if (readFile(watch.statusPath, text, sizeof text) <= 0)
            return true;
        return killWaits(text, "\nSigPnd:") || killWaits(text, "\nShdPnd:") || std::strstr(text, "\nCoreDumping:\t1");
    }
    // Whether the test is gone: its pid no longer it, or only its ended main thread left
    // (a zombie nobody reaped).
    static bool testGone(const Watch &watch)
    {
        char start[32];
        if (!readStartTime(watch.statPath, start, sizeof start) || std::strcmp(start, watch.startTime) != 0)
            return true;
        char text[4096];
        if (readFile(watch.statPath, text, sizeof text) <= 0)
            return true;
        const char *nameEnds = std::strrchr(text, ')');
        const bool ended = nameEnds && (nameEnds[2] == 'Z' || nameEnds[2] == 'X');
        return ended && tasks(watch.taskPath) <= 1;
    }
    // The threads listed in a task folder, read without allocating.
    static int tasks(const char *taskPath)
    {
        const int fd = ::open(taskPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        int count = 0;
        alignas(8) char buffer[4096];
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (long at = 0; at < got;) {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
                unsigned short length = 0;
                std::memcpy(&length, buffer + at + 16, sizeof length);
                const char *name = buffer + at + 19;
                if (name[0] != '.')
                    ++count;
                at += length;
            }
        }
        ::close(fd);
        return count;
    }
    static void closeAllBut(int a, int b)
    {
        if (a > b)
            std::swap(a, b);
        int from = 3;
        for (const int keep : {a, b}) {
            if (keep < from)
                continue;
            closeRange(from, keep - 1);
            from = keep + 1;
        }
        closeRange(from, -1);
    }
    static void closeRange(int from, int to)
    {
        if (to >= 0 && to < from)
            return;
        if (::syscall(SYS_close_range, unsigned(from), to < 0 ? ~0u : unsigned(to), 0u) == 0)
            return;
        // Kernels before 5.9: the descriptors a test may have opened.
        for (int fd = from; fd <= (to < 0 ? 4095 : to); ++fd)
            ::close(fd);
    }
    static void thaw(int &frozenFd)
    {
        if (frozenFd < 0)
            return;
        ::ioctl(frozenFd, FITHAW, 0);
        ::close(frozenFd);
        frozenFd = -1;
    }

    [[noreturn]] static void run(Watch watch)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2})
            ::sigaction(sig, &ignore, nullptr);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        closeAllBut(watch.commands, watch.frozenFd);

        static Table mounts;
        char running[kRecordBytes] = {};
        running[0] = Running;
        if (::send(watch.commands, running, sizeof running, MSG_NOSIGNAL) != ssize_t(sizeof running))
            ::_exit(0);
        const qint64 started = nowMs();
        bool ends = false;
        while (!ends) {
            pollfd p {watch.commands, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char record[kRecordBytes];
                const ssize_t got = ::recv(watch.commands, record, sizeof record, 0);
                if (got == 0) {
                    ends = true; // every end of the test's is closed: it is gone
                } else if (got == ssize_t(sizeof record)) {
                    record[sizeof record - 1] = 0;
                    const char *path = record + 1;
                    switch (record[0]) {
                    case Done:
                        ::_exit(0);
                    case Exits:
                        ends = true;
                        break;
                    case Thawed:
                        if (watch.frozenFd >= 0)
                            ::close(watch.frozenFd);
                        watch.frozenFd = -1;
                        break;
                    case Mounted:
                        mounts.add(path);
                        break;
                    case Unmounted:
                        mounts.remove(path);
                        break;
                    default:
                        break;
                    }
                }
            }
            ends = ends || testEnds(watch);
            if (watch.thawAfterMs > 0 && nowMs() - started >= watch.thawAfterMs)
                thaw(watch.frozenFd);
        }
        // The filesystem first, so that the threads it held let the test end; and again
        // until the test is gone: a freeze or a mount under way when the test was killed
        // is still made (the call runs to its end). Then the mounts, latest first and
        // lazily (a thread may still be on them). Their loop devices the kernel lets go
        // once the last mount and the test's handles are gone.
        const qint64 ending = nowMs();
        while (!testGone(watch) && nowMs() - ending < kGoneBoundMs) {
            if (watch.frozenFd >= 0)
                ::ioctl(watch.frozenFd, FITHAW, 0);
            ::poll(nullptr, 0, 10);
        }
        thaw(watch.frozenFd);
        for (int i = mounts.count - 1; i >= 0; --i) {
            if (mounts.used[i])
                ::umount2(mounts.paths[i], MNT_DETACH);
        }
        ::_exit(0);
    }

    bool m_running = false;
    int m_socket = -1;
};
