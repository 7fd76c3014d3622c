#include "DriveFolders.h"

#include "FileHandle.h"
#include "RecordingDrives.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder name inside parent, opened without following a link, when it is a folder
// on device; -1 otherwise.
int openOwnFolder(int parent, const QString &name, dev_t device)
{
    const QByteArray encoded = QFile::encodeName(name);
    const int fd = ::openat(parent, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != device) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives the folder fd, just made, the bits and group of the root it was made below
// rather than what this user's umask left. Where it cannot be changed, it stays as made.
void shareLikeRoot(int fd, mode_t mode, gid_t group)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return;
    if (st.st_gid != group)
        (void)::fchown(fd, uid_t(-1), group);   // allowed only to a member of the group
    if ((st.st_mode & 07777) != mode)
        (void)::fchmod(fd, mode);
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/'));
}

} // namespace

namespace DriveFolders {

QString makeBelow(const QString &root, const QStringList &names)
{
    FileHandle current(RecordingDrives::openRoot(root));
    if (current.get() < 0)
        return QString();
    struct stat st;
    if (::fstat(current.get(), &st) != 0)
        return QString();
    const dev_t device = st.st_dev;
    // The folders take the root's permission bits, its setgid bit and its group, never
    // the umask of whoever records first: on a root an administrator made shared (0777,
    // or a group folder with its setgid bit) every user's client can then add folders and
    // files anywhere in the tree. The sticky bit is not passed on, since each client's
    // clean-up must be able to remove the others' old recordings.
    const mode_t mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISGID);
    const gid_t group = st.st_gid;
    QString path = QDir::cleanPath(root);
    for (const QString &name : names) {
        if (!isPlainName(name))
            return QString();
        const QByteArray encoded = QFile::encodeName(name);
        const bool made = ::mkdirat(current.get(), encoded.constData(), mode) == 0;
        if (!made && errno != EEXIST)
            return QString();
        const int next = openOwnFolder(current.get(), name, device);
        if (next < 0)
            return QString();
        if (made)
            shareLikeRoot(next, mode, group);
        current.reset(next);
        path += QLatin1Char('/') + name;
    }
    return path;
}

bool isOwnFolder(const QString &root, const QString &folder)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (cleanFolder != cleanRoot && !cleanFolder.startsWith(prefix))
        return false;
    FileHandle current(::open(QFile::encodeName(cleanRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (current.get() < 0 || ::fstat(current.get(), &st) != 0)
        return false;
    const dev_t device = st.st_dev;
    const QString rest = cleanFolder.mid(cleanRoot.size());
    for (const QString &name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int next = openOwnFolder(current.get(), name, device);
        if (next < 0)
            return false;
        current.reset(next);
    }
    return true;
}

} // namespace DriveFolders
