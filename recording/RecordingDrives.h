#pragma once

#include "DriveMarker.h"
#include "DriveSource.h"

#include <QList>
#include <QString>
#include <QStringList>

// Which disk a drive root of a strategy stands for. Device names ("/dev/sdb1") are not
// stable: two disks swap them, and a disk pulled while a file was open comes back under
// another one. So when a root is chosen, a marker holding a random id is written at it,
// and the root is present while the filesystem that holds it now carries that marker.
// Once a disk is unplugged or unmounted its mount-point folder is still there, but it
// lies on the filesystem underneath, without the marker: such a root is absent, nothing
// is created in it, and it is present again once its own disk is back, under whatever
// device name. The marker is looked at whenever the root is used, and what is found
// under its name is never trusted blindly (see DriveMarker): another disk's marker
// makes the root absent at once; a marker gone from the very filesystem it was found
// on (the same mount, the same filesystem) is written again and the drive goes on; one
// that cannot be written yet is tried again at the next look. An id that another local
// user may have put in the marker's place (see RootEntries) is no other disk's on that
// very filesystem: the drive goes on, and that id is left as it is. Only the guarded
// root of a shared drive keeps its marker from other users for good (a restart knows
// the drive by its marker alone), and the client guards a root of its own user's that
// others may write. Where a filesystem's id is
// nothing but its device number (XFS, FAT, exFAT), another disk under the same device
// name cannot be told from the drive without its marker: a marker gone there is not
// written back unasked, and the drive is absent until the operator chooses it again.
// A marker is only ever written through a folder handle that a mount table read after
// its open shows on the mount it names, never into the folder a disk left behind. Which
// mount a folder lies on is always asked of its handle, never of its path: a root named
// through a symbolic link lies on the mount the link leads to.
//
// A root noted before markers existed (or on a disk where none can be written) is
// known by its mount point and device alone; the marker is written the next time it is
// found present. A root never noted at all is taken as a drive only while it is one of
// the listed drives or the home folder: an empty mount point is not a drive.
//
// The identities are kept in the client database, so they survive a restart. What this
// process remembers of them, and the marker writers' turns, live in tables that are never
// destroyed: a look or a writer its drive held past quitting reaches them whenever the
// drive answers, static destructors run or not.
namespace RecordingDrives {

// The name of the marker file at a drive root (hidden, so listings pass it by).
QString markerFileName();

struct Identity
{
    QString mountPoint;   // of the filesystem holding the root; empty when none is listed
    QString device;
    QString marker;       // the id written at the root; empty when it has none

    bool operator==(const Identity &o) const
    {
        return mountPoint == o.mountPoint && device == o.device && marker == o.marker;
    }
    bool operator!=(const Identity &o) const { return !(*this == o); }
};

// The filesystem that holds the path root among the mounted drives, by the path alone
// (no marker read, no link followed).
Identity identityOf(const QString &root, const QList<DriveEntry> &mounted);

// Takes note of what each root is now, as the operator chose it (writing its marker
// unless it has one); roots in keep are left as they were noted (drives kept in a
// strategy while they are not present), and so is a root noted as a mount point whose
// disk is not mounted now (its folder lies on the disk underneath). A root noted as a
// folder below a mount is noted afresh, whatever mount holds it now.
void choose(const QStringList &roots, const QStringList &keep = {});
// Notes roots never noted before that are drives now; the others stay unknown (and
// absent) until they are.
void noteUnknown(const QStringList &roots);

// Whether root is on its own disk now. With the mounted drives at hand, or asked of
// the drive source.
bool isPresent(const QString &root, const QList<DriveEntry> &mounted);
bool isPresent(const QString &root);

// Whether root, noted as a folder below a mount, lies on another mount now while the one
// it was noted on is still mounted: its filesystem has become a mount of its own (a home
// folder moved onto a partition of its own). Such a root is not present, yet it is no
// unplugged disk either: it is there for the operator to choose again.
bool isOnAnotherMount(const QString &root);

// A handle on root's folder, opened only while root is present and checked to be its
// own disk's folder (so a disk that went between the check and the open is not
// mistaken for the folder it leaves behind); -1 otherwise. The caller closes it.
int openRoot(const QString &root);

// The filesystem root was last found carrying its marker on in this process; invalid
// when it was not found present since it was last found absent (or never looked at).
// Asks neither the drive nor the database.
DriveMarker::FileSystem fileSystemOf(const QString &root);

// The marker writers' turns kept now, one per filesystem a write is under way on (for
// tests: none is kept once its last writer is done).
int markerTurnsKept();

// Forgets what this process remembers of the roots (the database keeps its notes), as
// a restart would.
void forgetCached();

} // namespace RecordingDrives
