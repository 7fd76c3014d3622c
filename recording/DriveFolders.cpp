#include "DriveFolders.h"

#include "RecordingDrives.h"
#include "RootEntries.h"
#include "TreeFolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace DriveFolders {

QString makeBelow(const QString &root, const QStringList &names)
{
    const TreeFolder folder = makeFolder(root, names);
    return folder.isValid() ? folder.path() : QString();
}

TreeFolder makeFolder(const QString &root, const QStringList &names)
{
    return makeFolder(root, names, nullptr);
}

TreeFolder makeFolder(const QString &root, const QStringList &names,
                      const std::function<QString(const TreeFolder &last)> &nameInside)
{
    const int rootFd = RecordingDrives::openRoot(root);
    if (rootFd < 0)
        return TreeFolder();
    TreeFolder current = TreeFolder::adopt(rootFd, root);
    // The records folder this user may make there is for others to write into, not to
    // replace: a root of this user's that others may write gets the sticky bit first.
    RootEntries::guard(current.fd());
    struct stat st;
    if (!current.isValid() || ::fstat(current.fd(), &st) != 0)
        return TreeFolder();
    // The folders take the root's permission bits, its setgid bit and its group, never
    // the umask of whoever records first: on a root an administrator made shared (a group
    // folder with its setgid bit, or 0777) every user's client can then add folders and
    // files anywhere in the tree. The sticky bit is not passed on, since each client's
    // clean-up must be able to remove the others' old recordings.
    const mode_t mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISGID);
    for (const QString &name : names) {
        current = current.makeChild(name, mode, st.st_gid);
        if (!current.isValid())
            return TreeFolder();
    }
    if (nameInside)
        current = current.makeChild(nameInside(current), mode, st.st_gid);
    return current;
}

bool isOwnFolder(const QString &root, const QString &folder)
{
    return openOwnFolder(root, folder).isValid();
}

TreeFolder openOwnFolder(const QString &root, const QString &folder)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (cleanFolder != cleanRoot && !cleanFolder.startsWith(prefix))
        return TreeFolder();
    TreeFolder current = TreeFolder::openRoot(cleanRoot);
    const QString rest = cleanFolder.mid(cleanRoot.size());
    for (const QString &name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!current.isValid())
            break;
        current = current.openChild(name);
    }
    return current;
}

} // namespace DriveFolders
