#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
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

    // Ends the child (it is killed unless it ended by itself) and gives its exit status.
    int stop()
    {
        if (m_ready >= 0) {
            ::close(m_ready);
            m_ready = -1;
        }
        if (m_pid <= 0)
            return -1;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        return status;
    }

    // An action: whenever a file whose name ends in suffix is created in folder, renames
    // a symbolic link to target over its name, a moment after the creation (a longer one
    // each round). Runs until killed.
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
                    const QByteArray link = folder + "/.link" + QByteArray::number(++round);
                    if (::symlink(target.constData(), link.constData()) != 0)
                        continue;
                    // A little later each round, to meet whatever the creator does
                    // after making the file, whatever the machine's speed.
                    const unsigned step = round % 12;
                    for (volatile unsigned spin = 0; spin < step * step * 400; ++spin) {
                    }
                    ::rename(link.constData(), path.constData());
                    ::unlink(link.constData());
                }
            }
        };
    }

private:
    pid_t m_pid = -1;
    int m_ready = -1;
};
