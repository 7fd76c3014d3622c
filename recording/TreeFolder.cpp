/*
 * Walks and changes a tree of folders through open descriptors. openRoot opens the top by path and
 * hands the descriptor to adopt; openChild and makeChild go down one name at a time, passing on
 * the device number that keeps them on one filesystem. Each object alone owns its descriptor and
 * closes it when destroyed. Listing, opening or removing on an invalid folder gives an empty list,
 * an invalid folder, -1 or false.
 */
#include "TreeFolder.h"

#include <QDir>
#include <QFile>

#include <atomic>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW makes the open itself fail on a link, and O_DIRECTORY on anything else that is no
// folder, so no check by name has to come first.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

thread_local TreeFolder::Looks t_looks;
std::atomic<qint64> g_entriesRead{0};
std::atomic<qint64> g_entriesLookedUp{0};

void countRead()
{
    ++t_looks.entriesRead;
    // Relaxed order is enough: the counter guards no other memory, and readers want only a total.
    g_entriesRead.fetch_add(1, std::memory_order_relaxed);
}

void countLookUp()
{
    ++t_looks.entriesLookedUp;
    g_entriesLookedUp.fetch_add(1, std::memory_order_relaxed);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

TreeFolder::~TreeFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

TreeFolder::TreeFolder(TreeFolder &&other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_device(other.m_device)
{
    // The source must give the descriptor up, or both destructors would close the same number.
    other.m_fd = -1;
}

TreeFolder &TreeFolder::operator=(TreeFolder &&other) noexcept
{
    // Without this test a self-move would close the descriptor and then forget it.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_device = other.m_device;
        other.m_fd = -1;
    }
    return *this;
}

TreeFolder TreeFolder::openRoot(const QString &path)
{
    if (path.isEmpty())
        return TreeFolder();
    return adopt(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

// fd belongs to this call from the start: one that is no folder is closed here, so the caller must
// not close it again after a failure.
TreeFolder TreeFolder::adopt(int fd, const QString &path)
{
    struct stat st;
    if (fd < 0)
        return TreeFolder();
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return TreeFolder();
    }
    QString clean = QDir::cleanPath(path);
    if (clean.endsWith(QLatin1Char('/')) && clean.size() > 1)
        clean.chop(1);
    // The filesystem root is kept as an empty path, so that pathOf("rec") gives "/rec" and not
    // "//rec"; validity rests on the descriptor alone.
    return TreeFolder(fd, clean == QLatin1String("/") ? QString() : clean, st.st_dev);
}

bool TreeFolder::isPlainName(const QString &name)
{
    // The system calls take C strings and would stop at a NUL, acting on a shorter name than the
    // one given.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

TreeFolder TreeFolder::openChild(const QString &name) const
{
    if (m_fd < 0 || !isPlainName(name))
        return TreeFolder();
    const int fd = ::openat(m_fd, QFile::encodeName(name).constData(), kFolderFlags);
    if (fd < 0)
        return TreeFolder();
    struct stat st;
    // A mount inside the tree is another disk: what lies there is not this drive's.
    if (::fstat(fd, &st) != 0 || st.st_dev != m_device) {
        ::close(fd);
        return TreeFolder();
    }
    return TreeFolder(fd, pathOf(name), st.st_dev);
}

TreeFolder TreeFolder::makeChild(const QString &name, mode_t mode, gid_t group) const
{
    if (m_fd < 0 || !isPlainName(name))
        return TreeFolder();
    const bool made = ::mkdirat(m_fd, QFile::encodeName(name).constData(), mode) == 0;
    // EEXIST is no failure: openChild then decides whether what is there will do, and refuses a
    // link or a file. A folder that already existed keeps its mode and group.
    if (!made && errno != EEXIST)
        return TreeFolder();
    TreeFolder child = openChild(name);
    if (made && child.isValid()) {
        // Given what was asked rather than what this user's umask left; where it cannot
        // be changed (a group this user is not in), it stays as made.
        struct stat st;
        if (::fstat(child.m_fd, &st) == 0) {
            if (st.st_gid != group)
                (void)::fchown(child.m_fd, uid_t(-1), group);
            // Mode 0775 under umask 022 is made as 0755; the two differ, so fchmod sets 0775.
            if ((st.st_mode & 07777) != mode)
                (void)::fchmod(child.m_fd, mode);
        }
    }
    return child;
}

TreeFolder::Looks TreeFolder::looksOnThisThread()
{
    return t_looks;
}

TreeFolder::Looks TreeFolder::looksInProcess()
{
    Looks looks;
    looks.entriesRead = g_entriesRead.load(std::memory_order_relaxed);
    looks.entriesLookedUp = g_entriesLookedUp.load(std::memory_order_relaxed);
    return looks;
}

QStringList TreeFolder::list(Kind kind) const
{
    return list(kind, -1, nullptr);
}

QStringList TreeFolder::list(Kind kind, qint64 maxEntries, bool *cut) const
{
    QStringList names;
    if (cut)
        *cut = false;
    if (m_fd < 0)
        return names;
    // The listing reads through a handle of its own, so that this one's position stays.
    const int fd = ::openat(m_fd, ".", kFolderFlags);
    if (fd < 0)
        return names;
    // On success the stream owns fd and closedir closes it; only after a failure is it still
    // closed by hand.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    qint64 read = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // The limit counts "." and ".." too. With maxEntries 5, a folder of three files is read
        // whole and not cut; a fourth file makes a sixth entry, which sets cut and is not kept.
        if (maxEntries >= 0 && read >= maxEntries) {
            if (cut)
                *cut = true;
            break;
        }
        ++read;
        countRead();
        const QString name = QFile::decodeName(entry->d_name);
        if (!isPlainName(name))
            continue;
        if (kind == Kind::Any) {
            names.append(name);
            continue;
        }
        // Most filesystems tell an entry's kind in the listing: a folder of any number of
        // links costs no look at each.
        if (entry->d_type != DT_UNKNOWN) {
            // Files and FilesByListing share the second arm; a link has a type of its own, matches
            // neither and is dropped.
            const bool wanted = kind == Kind::Folders ? entry->d_type == DT_DIR : entry->d_type == DT_REG;
            if (wanted)
                names.append(name);
            continue;
        }
        if (kind == Kind::FilesByListing) {
            names.append(name);
            continue;
        }
        struct stat st;
        countLookUp();
        // Takes the raw d_name, so no conversion can alter the name; an entry gone since it was
        // listed is skipped.
        if (::fstatat(m_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (kind == Kind::Folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

bool TreeFolder::stat(const QString &name, struct stat *st) const
{
    countLookUp();
    return m_fd >= 0 && isPlainName(name)
           && ::fstatat(m_fd, QFile::encodeName(name).constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

int TreeFolder::openFile(const QString &name, int flags, mode_t mode) const
{
    if (m_fd < 0 || !isPlainName(name)) {
        // No system call ran to set errno, so it is set here for callers that report it.
        errno = EINVAL;
        return -1;
    }
    return ::openat(m_fd, QFile::encodeName(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool TreeFolder::removeFile(const QString &name, const struct stat *expected) const
{
    struct stat named;
    // Device and inode are compared together, as an inode number is unique only within one
    // filesystem.
    if (!stat(name, &named) || !S_ISREG(named.st_mode) || (expected && !sameFile(*expected, named)))
        return false;
    return ::unlinkat(m_fd, QFile::encodeName(name).constData(), 0) == 0;
}

bool TreeFolder::removeFolder(const QString &name) const
{
    return m_fd >= 0 && isPlainName(name) && ::unlinkat(m_fd, QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0;
}

bool TreeFolder::setModified(const QString &name, qint64 secondsSinceEpoch) const
{
    if (m_fd < 0 || !isPlainName(name))
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(secondsSinceEpoch);
    times[1].tv_nsec = 0;
    return ::utimensat(m_fd, QFile::encodeName(name).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QString TreeFolder::handlePathOf(const QString &name) const
{
    // Descriptor 12 and name "a" give "/proc/self/fd/12/a", which leads here only inside this
    // process and while this folder stays open.
    return openFilePath(m_fd) + QLatin1Char('/') + name;
}

QString TreeFolder::openFilePath(int fd)
{
    return QStringLiteral("/proc/self/fd/") + QString::number(fd);
}

void TreeFolder::sync() const
{
    if (m_fd >= 0)
        ::fsync(m_fd);
}
