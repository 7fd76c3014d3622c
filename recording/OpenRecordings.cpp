#include "OpenRecordings.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Held
{
    int count = 0;
    int fd = -1;   // carries the lock; -1 while it is being taken
};

std::mutex g_mutex;
QHash<QString, Held> g_held;

QString key(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file at name, created if need be, on a descriptor holding its exclusive lock; -1
// when it cannot be created or someone else locks it. The file and its lock are
// checked to be what the name still names afterwards: another client's clean-up may
// have removed the new, still unlocked file in between, and then it is made again.
int createLocked(const QByteArray &name)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return -1;
        }
        // A filesystem that keeps no locks still records: only a holder that is
        // there refuses the file.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            return -1;
        }
        struct stat named;
        if (::lstat(name.constData(), &named) == 0 && sameFile(opened, named))
            return fd;
        ::close(fd);
    }
    return -1;
}

// Removes the file unless another open file, of this process or another, holds a lock
// on it. A file that cannot be opened to ask (another user's, unreadable) is removed as
// it always was: its folder lets this user do so.
bool removeUnlessLocked(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES && ::unlink(name.constData()) == 0;
    bool removed = false;
    // A shared lock is enough to learn that nobody writes the file; two clean-ups
    // asking at once do not keep each other off.
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat opened, named;
    if (!locked && ::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0 && sameFile(opened, named))
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

namespace OpenRecordings {

bool hold(const QString &path)
{
    const QString k = key(path);
    {
        // Claimed before the file exists, so that no clean-up of this process takes it
        // while its lock is being taken.
        std::unique_lock<std::mutex> lock(g_mutex);
        Held &held = g_held[k];
        if (held.count++ > 0)
            return true;
    }
    // The drive is not touched under the lock that every channel and the clean-up share.
    const int fd = createLocked(QFile::encodeName(path));
    std::unique_lock<std::mutex> lock(g_mutex);
    auto it = g_held.find(k);
    if (fd < 0) {
        if (it != g_held.end() && --it.value().count <= 0)
            g_held.erase(it);
        return false;
    }
    it.value().fd = fd;
    return true;
}

void release(const QString &path)
{
    int fd = -1;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        auto it = g_held.find(key(path));
        if (it == g_held.end() || --it.value().count > 0)
            return;
        fd = it.value().fd;
        g_held.erase(it);
    }
    if (fd >= 0)
        ::close(fd);
}

bool isHeld(const QString &path)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_held.contains(key(path));
}

bool removeUnlessHeld(const QString &path)
{
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        if (g_held.contains(key(path)))
            return false;
    }
    return removeUnlessLocked(path);
}

} // namespace OpenRecordings
