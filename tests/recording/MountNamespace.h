#pragma once

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// The mounts a test makes are its own: a test that mounts (as root) runs in a mount
// namespace of its own, which its children share, so that its mounts are seen by nobody
// else, no other process can mount in the way of one of its paths, and whatever it left
// mounted goes with the namespace once its last process ended, however it ended.
// Mounts made outside still reach the test; its own do not go back.
//
// The process moves before main (a namespace is entered by one thread alone, and the
// test's threads are not started yet); one that cannot move (not root, or started
// threads already) stays where it is and mounts there, as before.
class MountNamespace
{
public:
    static bool own() { return s_own; }

private:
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
    static bool enter()
    {
        if (::geteuid() != 0 || threads() != 1)
            return false;
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
        // Slave, not private: a drive mounted on the machine meanwhile still shows here.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0
               || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

    static inline const bool s_own = enter();
};
