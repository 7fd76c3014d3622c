#include "OpenRecordings.h"

#include "Clock.h"
#include "FileHandle.h"
#include "TreeFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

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

// Never destroyed: a writer let go at quitting releases its file whenever its drive
// answers, static destructors run or not.
std::mutex &g_mutex = *new std::mutex;
QHash<QString, Held> &g_held = *new QHash<QString, Held>;

QString key(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whoever records onto the drive, whatever the user's umask: another user's client must
// be able to open the file to ask whether it is being written.
constexpr mode_t kFileMode = 0644;
// What a new file is made with until its maker holds its lock: another user who could
// open it in between (told by inotify the moment it is made) could take a lock first and
// have the file refused to its maker as though the drive failed, and another user's
// clean-up could take the new file, unlocked yet, for one nobody writes.
constexpr mode_t kMakingMode = 0600;

// The file name inside folder, created if need be (only created when exclusive), on a
// descriptor holding its exclusive lock; -1 when it cannot be created or someone else
// locks it. The file and its lock are checked to be what the name still names
// afterwards: another client's clean-up may have removed the new, still unlocked file in
// between, and then it is made again. When exclusive, *taken tells whether the name
// went to something else: it named an entry already, or another took it over at once.
int createLocked(int folder, const QByteArray &name, bool exclusive, bool *taken = nullptr)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        bool created = true;
        int fd = ::openat(folder, name.constData(), flags | O_CREAT | O_EXCL, kMakingMode);
        if (fd < 0 && errno == EEXIST && !exclusive) {
            created = false;
            fd = ::openat(folder, name.constData(), flags);
        }
        if (fd < 0) {
            if (errno == ENOENT)
                continue;   // removed between the two opens
            if (taken)
                *taken = errno == EEXIST;
            return -1;
        }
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
        if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named)) {
            // Held now: open to every user from here on.
            if (!created || (opened.st_mode & 07777) == kFileMode || ::fchmod(fd, kFileMode) == 0)
                return fd;
            ::close(fd);
            return -1;
        }
        ::close(fd);
        if (exclusive) {
            // The name was taken over: it is no longer one this client made.
            if (taken)
                *taken = true;
            return -1;
        }
    }
    return -1;
}

// A file written to within the last hour may be one a client is writing: a writer adds
// a fragment every few seconds, and a stalled one is closed within seconds. A time ahead
// of the clock (the clock was set back) counts as recent too.
bool isRecent(const struct stat &st)
{
    constexpr qint64 kRecentSeconds = 3600;
    const qint64 now = orvex::Clock::instance().now().toSecsSinceEpoch();
    return now - qint64(st.st_mtim.tv_sec) < kRecentSeconds;
}

enum class Lock { Free, Taken, Unknown };

// Whether anyone locks the file open on fd, asked through a shared lock (two clean-ups
// asking at once do not keep each other off), which stays held. A filesystem may refuse
// to lock (ENOLCK, EOPNOTSUPP) or grant every lock without keeping any (some FUSE
// drives): while the shared lock is held, a second open file of the same file must be
// refused an exclusive one, or the lock answers nothing.
Lock lockOf(int fd, int folder, const QByteArray &name)
{
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Lock::Taken : Lock::Unknown;
    const FileHandle other(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat mine, its;
    if (!other.isOpen() || ::fstat(fd, &mine) != 0 || ::fstat(other.get(), &its) != 0 || !sameFile(mine, its))
        return Lock::Unknown;
    if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return Lock::Unknown;
    return Lock::Free;
}

// Removes the file unless another open file, of this process or another, holds a lock
// on it, or (where expected is given) the name no longer names that file. A file whose
// lock cannot be asked (one this user may not open, or on a drive whose locks fail or do
// nothing) may be one being written: it stays while recent.
bool removeUnlessLocked(int folder, const QByteArray &name, const struct stat *expected)
{
    const FileHandle fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno != EACCES && errno != EPERM)
            return false;
        // Another user's file this user may not read: its folder lets this user remove it.
        struct stat named;
        return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode)
               && (!expected || sameFile(*expected, named)) && !isRecent(named)
               && ::unlinkat(folder, name.constData(), 0) == 0;
    }
    const Lock lock = lockOf(fd.get(), folder, name);
    if (lock == Lock::Taken)
        return false;
    struct stat opened, named;
    if (::fstat(fd.get(), &opened) != 0 || ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !sameFile(opened, named) || !S_ISREG(opened.st_mode) || (expected && !sameFile(*expected, opened)))
        return false;
    if (lock == Lock::Unknown && isRecent(opened))
        return false;
    return ::unlinkat(folder, name.constData(), 0) == 0;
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
    const QFileInfo info(path);
    const TreeFolder folder = TreeFolder::openRoot(info.absolutePath());
    const int fd = folder.isValid() ? createLocked(folder.fd(), QFile::encodeName(info.fileName()), false) : -1;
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
    const QFileInfo info(path);
    const TreeFolder folder = TreeFolder::openRoot(info.absolutePath());
    return folder.isValid() && removeUnlessLocked(folder.fd(), QFile::encodeName(info.fileName()), nullptr);
}

int hold(const TreeFolder &folder, const QString &name, bool *nameTaken)
{
    bool taken = false;
    const auto tell = qScopeGuard([&] {
        if (nameTaken)
            *nameTaken = taken;
    });
    if (!folder.isValid() || !TreeFolder::isPlainName(name))
        return -1;
    const QString k = key(folder.pathOf(name));
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        Held &held = g_held[k];
        if (held.count++ > 0) {
            // Only a name this client makes now is written: one held already is taken.
            --held.count;
            taken = true;
            return -1;
        }
    }
    const int fd = createLocked(folder.fd(), QFile::encodeName(name), true, &taken);
    std::unique_lock<std::mutex> lock(g_mutex);
    auto it = g_held.find(k);
    if (fd < 0) {
        if (it != g_held.end() && --it.value().count <= 0)
            g_held.erase(it);
        return -1;
    }
    it.value().fd = fd;
    return fd;
}

bool removeUnlessHeld(const TreeFolder &folder, const QString &name, const struct stat *expected)
{
    if (!folder.isValid() || !TreeFolder::isPlainName(name))
        return false;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        if (g_held.contains(key(folder.pathOf(name))))
            return false;
    }
    return removeUnlessLocked(folder.fd(), QFile::encodeName(name), expected);
}

} // namespace OpenRecordings
