#pragma once

#include <QVector>

#include <functional>

#include <cerrno>
#include <cstddef>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Another client on the same drive, in a process of its own: as another user (a uid no
// account has; the test runs as root), with a umask of its own, and on a drive whose
// calls answer otherwise (a call made to fail with an error, or to succeed doing
// nothing, as some FUSE drives answer locks).
struct OtherClient
{
    uid_t uid = 0;       // 0: stays root
    int umask = -1;      // -1: the test's
    struct Answer
    {
        long call;       // a system call number (SYS_flock, SYS_renameat2)
        int error;       // answered instead of making the call; 0: success doing nothing
    };
    QVector<Answer> answers;

    static constexpr uid_t kWriter = 40001;
    static constexpr uid_t kCleaner = 40002;

    // Sets the calling (child) process up as this client; false when it cannot be.
    bool become() const
    {
        if (umask >= 0)
            ::umask(mode_t(umask));
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0
                         || ::setresuid(uid, uid, uid) != 0))
            return false;
        if (answers.isEmpty())
            return true;
#if defined(__x86_64__)
        constexpr quint32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
        constexpr quint32 kArch = AUDIT_ARCH_AARCH64;
#else
        return false;
#endif
        QVector<sock_filter> filter{
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        };
        for (const Answer &a : answers) {
            filter.append(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(a.call), 0, 1));
            filter.append(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (quint32(a.error) & SECCOMP_RET_DATA)));
        }
        filter.append(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
               && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
    }

    // Whether this system lets a process make its calls answer otherwise (a kernel
    // without seccomp filters does not).
    static bool callsCanBeAnswered()
    {
        OtherClient probe;
        probe.answers.append(Answer{SYS_getppid, 0});
        return probe.run([] { return 0; }) == 0;
    }

    // Runs body as this client and returns what it returned (0 to 125), or -1 when the
    // client could not be set up or did not end by itself.
    int run(const std::function<int()> &body) const
    {
        const pid_t pid = ::fork();
        if (pid < 0)
            return -1;
        if (pid == 0)
            ::_exit(become() ? body() : 126);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 126)
            return -1;
        return WEXITSTATUS(status);
    }
};

// A client of another process that runs body (a hold) and keeps what it holds until the
// guard goes.
class OtherClientHolding
{
public:
    OtherClientHolding(const OtherClient &client, const std::function<bool()> &body)
    {
        int ready[2], done[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(done) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid < 0) {
            for (const int fd : {ready[0], ready[1], done[0], done[1]})
                ::close(fd);
            return;
        }
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            const char result = client.become() && body() ? '1' : '0';
            (void)!::write(ready[1], &result, 1);
            char end;
            (void)!::read(done[0], &end, 1);   // until the guard goes
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        m_done = done[1];
        char result = '0';
        m_holds = ::read(ready[0], &result, 1) == 1 && result == '1';
        ::close(ready[0]);
    }
    ~OtherClientHolding()
    {
        if (m_done >= 0)
            ::close(m_done);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    OtherClientHolding(const OtherClientHolding &) = delete;
    OtherClientHolding &operator=(const OtherClientHolding &) = delete;

    bool holds() const { return m_holds; }

private:
    pid_t m_pid = -1;
    int m_done = -1;
    bool m_holds = false;
};
