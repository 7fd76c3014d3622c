#pragma once

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// The mounts a test makes are its own: a test that mounts (as root) runs in a mount
// namespace of its own, which its children share, so that its mounts are seen by nobody
// else, no other process can mount in the way of one of its paths, and whatever it left
// mounted goes with the namespace once its last process ended, however it ended.
//
// A namespace begins as a copy of every mount of the one it came from, and a copy holds
// its filesystem as the original does: where the machine's mounts pass nothing on (a
// private "/", as in most containers), another process's disk unmounted and let go
// while the test runs would stay alive in the copy until the test ended, its loop
// device attached, its USB drive busy. So the namespace holds only what the test mounts
// and what the machine still holds: a follower process beside the test, in its
// namespace, watches the mount table of the namespace the test came from and, as soon
// as a mount it copied is gone there, takes the copy away too (lazily: nothing of the
// test's is on it). It lets go of nothing the test mounted, nor a copy the test mounted
// something on or beneath; it ends with the test's main thread. Mounts made outside
// after the test began reach it only where the machine passes its mounts on, and go
// with their originals then.
//
// The process moves before main (a namespace is entered by one thread alone, and the
// test's threads are not started yet); one that cannot move (not root, or started
// threads already) stays where it is and mounts there, as before.
class MountNamespace
{
public:
    static bool own() { return s_own; }

private:
    static constexpr int kMostCopies = 4096;
    static constexpr int kTableBytes = 1 << 20;

    // The field-th field (from 1) of a line of a mount table, and its length.
    static const char *field(const char *line, int field, int *length)
    {
        const char *at = line;
        for (int i = 1; i < field; ++i) {
            while (*at != ' ' && *at != '\n' && *at != 0)
                ++at;
            if (*at != ' ')
                return nullptr;
            ++at;
        }
        const char *end = at;
        while (*end != ' ' && *end != '\n' && *end != 0)
            ++end;
        *length = int(end - at);
        return at;
    }
    static bool sameField(const char *a, const char *b, int n)
    {
        int la = 0;
        int lb = 0;
        const char *fa = field(a, n, &la);
        const char *fb = field(b, n, &lb);
        return fa && fb && la == lb && std::memcmp(fa, fb, size_t(la)) == 0;
    }
    static int number(const char *line, int n)
    {
        int length = 0;
        const char *at = field(line, n, &length);
        return at ? std::atoi(at) : -1;
    }
    static const char *nextLine(const char *line)
    {
        const char *end = std::strchr(line, '\n');
        return end && end[1] ? end + 1 : nullptr;
    }
    // A whole mount table read from fd (its start), or false where it did not fit.
    static bool readTable(int fd, char *table)
    {
        if (::lseek(fd, 0, SEEK_SET) != 0)
            return false;
        int got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, table + got, size_t(kTableBytes - 1 - got));
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += int(n);
            if (got >= kTableBytes - 1)
                return false;
        }
        table[got] = 0;
        return true;
    }
    // A mount point as the table writes it, its spaces and the like as octal escapes.
    static void unescape(const char *from, int length, char *to, int size)
    {
        int out = 0;
        for (int i = 0; i < length && out < size - 1; ++i) {
            if (from[i] == '\\' && i + 3 < length && from[i + 1] >= '0' && from[i + 1] <= '3') {
                to[out++] = char((from[i + 1] - '0') * 64 + (from[i + 2] - '0') * 8 + (from[i + 3] - '0'));
                i += 3;
            } else {
                to[out++] = from[i];
            }
        }
        to[out] = 0;
    }

    static bool isCopy(int id, const int *copies, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (copies[i] == id)
                return true;
        }
        return false;
    }
    // Whether the mount point of line a is that of line b or lies beneath it.
    static bool beneath(const char *a, const char *b)
    {
        int la = 0;
        int lb = 0;
        const char *pa = field(a, 5, &la);
        const char *pb = field(b, 5, &lb);
        if (!pa || !pb || la < lb || std::memcmp(pa, pb, size_t(lb)) != 0)
            return false;
        return la == lb || (lb == 1 && *pb == '/') || pa[lb] == '/';
    }

    // Takes away a copy whose original the outer table no longer holds; whether it did.
    static bool letGoOfOne(const char *outer, const char *own, int *copies, int count)
    {
        for (const char *line = own; line; line = nextLine(line)) {
            const int id = number(line, 1);
            if (!isCopy(id, copies, count))
                continue;
            bool held = false;
            for (const char *there = outer; there && !held; there = nextLine(there))
                held = sameField(line, there, 3) && sameField(line, there, 4) && sameField(line, there, 5);
            // Taken away with it would be what the test mounted on it or beneath it.
            for (const char *mine = own; mine && !held; mine = nextLine(mine))
                held = !isCopy(number(mine, 1), copies, count) && beneath(mine, line);
            if (held)
                continue;
            for (int i = 0; i < count; ++i) {
                if (copies[i] == id)
                    copies[i] = -1;
            }
            int length = 0;
            const char *point = field(line, 5, &length);
            char path[4096];
            unescape(point, length, path, sizeof path);
            ::umount2(path, MNT_DETACH);
            return true;
        }
        return false;
    }

    [[noreturn]] static void follow(int outer, int *copies, int count)
    {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        if (::syscall(SYS_close_range, 3u, unsigned(outer - 1), 0u) != 0 || ::syscall(SYS_close_range, unsigned(outer + 1), ~0u, 0u) != 0) {
            for (int fd = 3; fd < 4096; ++fd) {
                if (fd != outer)
                    ::close(fd);
            }
        }
        static char outerTable[kTableBytes];
        static char ownTable[kTableBytes];
        const int own = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        for (;;) {
            // A table that did not fit is not judged: a mount missing from it may be there.
            if (own >= 0 && readTable(outer, outerTable) && readTable(own, ownTable)
                && letGoOfOne(outerTable, ownTable, copies, count))
                continue;
            // The table of a namespace tells every change of it as an error to poll.
            pollfd change {outer, POLLPRI, 0};
            ::poll(&change, 1, -1);
        }
    }

    static bool enter()
    {
        if (::geteuid() != 0 || threads() != 1)
            return false;
        // The table of the namespace the test comes from, as it goes on.
        const int outer = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (outer < 0)
            return false;
        if (::unshare(CLONE_NEWNS) != 0) {
            ::close(outer);
            return false;
        }
        // Slave, not private: where the machine passes its mounts on, a drive mounted on
        // the machine meanwhile still shows here.
        const bool own = ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0
                         || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        // The copies: every mount there is before the test mounts anything.
        static int copies[kMostCopies];
        static char table[kTableBytes];
        int count = 0;
        const int self = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (own && self >= 0 && readTable(self, table)) {
            for (const char *line = table; line && count < kMostCopies; line = nextLine(line))
                copies[count++] = number(line, 1);
            const pid_t test = ::getpid();
            if (::fork() == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != test)
                    ::_exit(0);
                follow(outer, copies, count);
            }
        }
        if (self >= 0)
            ::close(self);
        ::close(outer);
        return own;
    }

    static int threads()
    {
        char text[4096];
        const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        text[got > 0 ? got : 0] = 0;
        const char *line = std::strstr(text, "\nThreads:");
        return line ? std::atoi(line + 9) : -1;
    }

    static inline const bool s_own = enter();
};
