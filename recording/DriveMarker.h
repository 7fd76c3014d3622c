#pragma once

#include <QByteArray>
#include <QString>

// The marker file at a drive root that tells one disk from another, read and written
// through a handle on the root's folder. Anyone may put anything under its name (a
// FIFO, a link, a folder, a huge file): nothing here blocks on it or follows it, and
// only a small regular file holding one printable token counts as an id.
namespace DriveMarker {

// The marker's name at a drive root (hidden, so listings pass it by).
QString fileName();

// The filesystem a folder lies on: its device number and the id the filesystem gives
// itself (ext4, btrfs and tmpfs derive it from a random id of their own). A disk put in
// another's place under the same device name has the same device number; where the
// filesystem has an id of its own, the id tells them apart.
struct FileSystem
{
    bool valid = false;
    quint64 device = 0;
    quint64 fsid = 0;

    bool operator==(const FileSystem &o) const { return valid && o.valid && device == o.device && fsid == o.fsid; }
    bool operator!=(const FileSystem &o) const { return !(*this == o); }
};
FileSystem fileSystemOf(int folderFd);

// What stands under the marker's name, as its folder entry says (nothing is opened):
// it changes when the marker is deleted, replaced or written to.
struct Stamp
{
    bool exists = false;
    quint64 inode = 0;
    quint32 mode = 0;
    qint64 size = 0;
    qint64 changedNs = 0;

    bool operator==(const Stamp &o) const
    {
        return exists == o.exists && inode == o.inode && mode == o.mode && size == o.size && changedNs == o.changedNs;
    }
    bool operator!=(const Stamp &o) const { return !(*this == o); }
};
Stamp stampAt(int rootFd);

enum class State {
    Id,          // a marker holding an id
    Missing,     // nothing under the name
    NotAMarker,  // something else under the name, or it could not be read
    Unreadable,  // a small file this user may not open: another user's marker, kept
};

struct Found
{
    State state = State::Missing;
    QString id;
    // Whether a user other than this one, root and the root folder's owner may have put
    // the marker there in place of another, as the root's and the marker's modes and
    // owners say (see RootEntries): such an id says who wrote it, not which disk it is.
    bool othersMayReplace = false;
};
Found readAt(int rootFd);

// Puts id under the marker's name, where found (what readAt found there) is not a
// marker: where nothing was, only if nobody wrote one meanwhile; where something else
// was, in its place (an empty folder is removed, a folder with contents is left). A
// marker this user cannot read is never replaced. The marker is readable by every user.
// False when id was not written.
bool writeAt(int rootFd, const QByteArray &id, const Found &found);

} // namespace DriveMarker
