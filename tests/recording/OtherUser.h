#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Another local user of a shared drive, acting in a process of its own: forked from the
// test (which runs as root), it takes an unprivileged uid (and, for a group folder, the
// group), tells the test it is ready and then runs its action. The action runs in a
// forked copy of a threaded process: it makes system calls only.
class OtherUser
{
public:
    static constexpr uid_t kUid = 65534;

    OtherUser() = default;
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;
    ~OtherUser() { stop(); }

    // Starts the child; action gets a descriptor to write one byte to once it is set to
    // act (what the test waits for in waitReady) and returns the child's exit code.
    bool start(const std::function<int(int ready)> &action, const std::vector<gid_t> &groups = {})
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (m_pid == 0) {
            ::close(fds[0]);
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(kUid, kUid, kUid) != 0
                || ::setresuid(kUid, kUid, kUid) != 0)
                ::_exit(126);
            ::_exit(action(fds[1]));
        }
        ::close(fds[1]);
        m_ready = fds[0];
        return true;
    }

    // Whether the child said it is ready (within a generous bound).
    bool waitReady()
    {
        pollfd p{m_ready, POLLIN, 0};
        char byte = 0;
        return ::poll(&p, 1, 60000) == 1 && ::read(m_ready, &byte, 1) == 1;
    }

    // Waits for an action that ends by itself to end, and gives its exit status. A busy
    // machine may run the child long after the test did what it reacts to: it is given a
    // generous bound, and killed only past it (or when it ran into an error).
    int finish(int boundMs = 60000) { return end(boundMs); }

    // Ends an action that runs until killed (what has ended by itself is only reaped),
    // and gives its exit status.
    int stop() { return end(0); }

    // An action: whenever a file whose name ends in suffix is created in folder, renames
    // a symbolic link to target over its name, at once or a moment later by turns, or
    // once its creator has locked it (as /proc/locks shows every user). Runs until killed.
    static std::function<int(int)> linkOverNewFiles(const QByteArray &folder, const QByteArray &suffix,
                                                    const QByteArray &target)
    {
        return [folder, suffix, target](int ready) {
            const int watch = ::inotify_init1(IN_CLOEXEC);
            if (watch < 0 || ::inotify_add_watch(watch, folder.constData(), IN_CREATE) < 0)
                return 2;
            if (::write(ready, "r", 1) != 1)
                return 3;
            char buffer[4096] __attribute__((aligned(__alignof__(inotify_event))));
            unsigned round = 0;
            // The link is ready before the file is made, to lose no time once it is.
            QByteArray link = folder + "/.link0";
            if (::symlink(target.constData(), link.constData()) != 0)
                return 5;
            for (;;) {
                const ssize_t n = ::read(watch, buffer, sizeof buffer);
                if (n <= 0)
                    return n < 0 && errno == EINTR ? 0 : 4;
                for (char *at = buffer; at < buffer + n;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(at);
                    at += sizeof(inotify_event) + event->len;
                    const QByteArray name(event->len ? event->name : "");
                    if (name.startsWith('.') || !name.endsWith(suffix))
                        continue;
                    const QByteArray path = folder + '/' + name;
                    // Renamed at once, a moment later, or once its creator has locked
                    // it (the moment a client that opens it again by name is about to),
                    // by turns: one of them meets the creator's next step on any machine.
                    struct stat made;
                    if (round % 4 == 3 && ::stat(path.constData(), &made) == 0)
                        waitForFlock(made.st_ino);
                    for (volatile unsigned spin = 0; spin < (round % 4) * (round % 4) * 500 && round % 4 != 3; ++spin) {
                    }
                    ::rename(link.constData(), path.constData());
                    ::unlink(link.constData());
                    link = folder + "/.link" + QByteArray::number(++round);
                    if (::symlink(target.constData(), link.constData()) != 0)
                        return 5;
                }
            }
        };
    }

    // What putEntries makes under each name: an empty regular file, or a dangling link.
    enum class Entry { File, Link };
    // A folder the test opened, and the names to put there.
    struct Names
    {
        int folder;
        std::vector<QByteArray> names;
    };
    // An action: makes an entry of its own of that kind under every name of each folder,
    // inside the folder's descriptor (opened by the test, so that the child needs no way
    // through the test's own folders), and tells the test it is ready. Then, for every
    // byte the test writes to go, one entry more in the first folder, under the next of
    // more, each told as ready again (waitReady); with go -1 it ends once ready.
    static std::function<int(int)> putEntries(const std::vector<Names> &folders, Entry kind, int go = -1,
                                              const std::vector<QByteArray> &more = {})
    {
        return [folders, kind, go, more](int ready) {
            const auto put = [kind](int folder, const QByteArray &name) {
                if (kind == Entry::Link)
                    return ::symlinkat("/nowhere/at/all", folder, name.constData()) == 0;
                const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                return fd >= 0 && ::close(fd) == 0;
            };
            for (const Names &f : folders) {
                for (const QByteArray &name : f.names) {
                    if (!put(f.folder, name))
                        return 2;
                }
            }
            if (::write(ready, "r", 1) != 1)
                return 3;
            char byte = 0;
            for (size_t next = 0; go >= 0 && ::read(go, &byte, 1) == 1; ++next) {
                if (next >= more.size() || folders.empty() || !put(folders.front().folder, more[next]))
                    return 4;
                if (::write(ready, "r", 1) != 1)
                    return 3;
            }
            return 0;
        };
    }

private:
    // Reaps the child, killing it once boundMs have passed without its end.
    int end(int boundMs)
    {
        if (m_ready >= 0) {
            ::close(m_ready);
            m_ready = -1;
        }
        if (m_pid <= 0)
            return -1;
        int status = 0;
        QElapsedTimer waited;
        waited.start();
        pid_t ended = 0;
        while ((ended = ::waitpid(m_pid, &status, WNOHANG)) == 0 && waited.elapsed() < boundMs)
            QThread::msleep(5);
        if (ended == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        return status;
    }

    // Waits (a bounded number of looks) until /proc/locks lists an flock on the inode.
    static void waitForFlock(ino_t inode)
    {
        char needle[32];
        const int length = std::snprintf(needle, sizeof needle, ":%lu ", static_cast<unsigned long>(inode));
        static char locks[1 << 16];
        for (int look = 0; look < 20000; ++look) {
            const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            const ssize_t n = ::read(fd, locks, sizeof locks);
            ::close(fd);
            if (n > 0 && ::memmem(locks, size_t(n), needle, size_t(length)))
                return;
        }
    }

    pid_t m_pid = -1;
    int m_ready = -1;
};
