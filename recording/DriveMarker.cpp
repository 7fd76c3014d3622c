#include "DriveMarker.h"

#include "FileHandle.h"
#include "RootEntries.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// An id is a few dozen characters; anything much larger is not a marker, and is
// not read.
constexpr qint64 kMaxMarkerBytes = 256;

QByteArray encodedName()
{
    return QFile::encodeName(DriveMarker::fileName());
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

// Every client on the drive reads the one marker, whichever user's umask made it: one
// that cannot read it would take the drive for a fresh disk.
constexpr mode_t kMarkerMode = 0644;

// Writes id into a new file name in the folder rootFd, made only if there was none,
// and flushes it to the disk. False (and nothing left behind) when that fails.
bool createFile(int rootFd, const QByteArray &name, const QByteArray &id)
{
    FileHandle fd(::openat(rootFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMarkerMode));
    if (!fd.isOpen())
        return false;
    const bool written = ::fchmod(fd.get(), kMarkerMode) == 0
                         && ::write(fd.get(), id.constData(), size_t(id.size())) == id.size() && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written)
        ::unlinkat(rootFd, name.constData(), 0);
    return written;
}

} // namespace

namespace DriveMarker {

QString fileName()
{
    return QStringLiteral(".orvex-drive-id");
}

FileSystem fileSystemOf(int folderFd)
{
    FileSystem out;
    struct stat st;
    struct statfs fs;
    if (folderFd < 0 || ::fstat(folderFd, &st) != 0 || ::fstatfs(folderFd, &fs) != 0)
        return out;
    static_assert(sizeof fs.f_fsid == sizeof out.fsid, "the filesystem id is two 32-bit words");
    out.valid = true;
    out.device = quint64(st.st_dev);
    std::memcpy(&out.fsid, &fs.f_fsid, sizeof out.fsid);
    return out;
}

Stamp stampAt(int rootFd)
{
    Stamp out;
    struct stat st;
    if (rootFd < 0 || ::fstatat(rootFd, encodedName().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return out;
    out.exists = true;
    out.inode = quint64(st.st_ino);
    out.mode = quint32(st.st_mode);
    out.size = qint64(st.st_size);
    out.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return out;
}

Found readAt(int rootFd)
{
    Found found;
    const QByteArray name = encodedName();
    // The entry is looked at before anything is opened: a device node is never opened
    // at all, and a FIFO is opened without waiting for a writer.
    struct stat st;
    if (::fstatat(rootFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        found.state = errno == ENOENT ? State::Missing : State::NotAMarker;
        return found;
    }
    found.state = State::NotAMarker;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxMarkerBytes)
        return found;
    FileHandle fd(::openat(rootFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == ENOENT)
            found.state = State::Missing;
        else if (errno == EACCES || errno == EPERM)
            found.state = State::Unreadable;
        return found;
    }
    // What was opened is what was looked at, and still small.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxMarkerBytes)
        return found;
    // Who may have put it there: the marker read, in the root it was read from.
    struct stat root;
    found.othersMayReplace = ::fstat(rootFd, &root) != 0 || RootEntries::othersMayReplace(root, st);
    char buffer[kMaxMarkerBytes + 1];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0 || n > kMaxMarkerBytes)
        return found;
    const QByteArray text = QByteArray(buffer, int(n)).trimmed();
    if (!isToken(text))
        return found;
    found.state = State::Id;
    found.id = QString::fromLatin1(text);
    return found;
}

bool writeAt(int rootFd, const QByteArray &id, const Found &found)
{
    if (rootFd < 0 || found.state == State::Id || found.state == State::Unreadable)
        return false;
    const QByteArray name = encodedName();
    // Written whole under a name of its own, then put in place in one step: whoever
    // reads the marker meanwhile finds the old entry or the whole new one, never an
    // empty file, which would read as no marker and be replaced by another id.
    const QByteArray temporary = name + ".new-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    if (!createFile(rootFd, temporary, id))
        return false;
    bool placed = false;
    if (found.state == State::Missing) {
        // Only where nothing stands: a marker another writer placed meanwhile stays.
        placed = ::renameat2(rootFd, temporary.constData(), rootFd, name.constData(), RENAME_NOREPLACE) == 0;
        if (!placed && (errno == EINVAL || errno == ENOSYS)) {
            // A filesystem without that kind of rename: a link does not replace either.
            placed = ::linkat(rootFd, temporary.constData(), rootFd, name.constData(), 0) == 0;
            ::unlinkat(rootFd, temporary.constData(), 0);
            if (placed)
                ::fsync(rootFd);
            return placed;
        }
    } else {
        placed = ::renameat(rootFd, temporary.constData(), rootFd, name.constData()) == 0;
        if (!placed && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)
            && ::unlinkat(rootFd, name.constData(), AT_REMOVEDIR) == 0) {
            placed = ::renameat(rootFd, temporary.constData(), rootFd, name.constData()) == 0;
        }
    }
    if (!placed) {
        ::unlinkat(rootFd, temporary.constData(), 0);
        return false;
    }
    ::fsync(rootFd);
    return true;
}

} // namespace DriveMarker
