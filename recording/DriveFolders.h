#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TreeFolder;

// Recording folders below a drive root, made and found without leaving the root's disk:
// a folder replaced by a symbolic link (or a mount of another filesystem inside the
// tree) would send recordings to wherever it points, where the clean-up never frees
// them. Such a folder is neither written into nor searched.
namespace DriveFolders {

// Creates the folders names (each one level, the first just below root) on root's own
// disk, through real folders only; the absolute path of the last, or an empty string
// when root is absent, a folder on the way is a link or another filesystem, or a folder
// cannot be made (another user's folder this user may not write). A folder made takes
// the root's permission bits, setgid bit and group, whatever this process's umask.
QString makeBelow(const QString &root, const QStringList &names);
// The same, handing the last folder's handle (invalid on failure), through which what
// goes into it is to be done.
TreeFolder makeFolder(const QString &root, const QStringList &names);
// The same, then one folder more inside the last, made alike, whose name nameInside
// chooses from the last folder's handle (what lies in it, read through it).
TreeFolder makeFolder(const QString &root, const QStringList &names,
                      const std::function<QString(const TreeFolder &last)> &nameInside);

// Whether folder, below root, is reached from root through real folders on the root's
// filesystem alone (folder itself included).
bool isOwnFolder(const QString &root, const QString &folder);
// The handle of folder so reached (invalid when it is not): what lies in it is read
// through the handle, never through the path again, which another user of a shared
// drive may have made a link since.
TreeFolder openOwnFolder(const QString &root, const QString &folder);

} // namespace DriveFolders
