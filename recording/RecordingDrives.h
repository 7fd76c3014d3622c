#pragma once

#include "DriveSource.h"

#include <QList>
#include <QString>
#include <QStringList>

// Which filesystem a drive root of a strategy stands for. A root is identified by the
// filesystem that held it when it was chosen (that filesystem's mount point and device):
// once a disk is unplugged or unmounted, its mount-point folder is still there, but it
// now lies on the filesystem underneath, and nothing may be written to it. Such a root is
// absent; it is never created, and is present again once its own filesystem is back.
//
// The identities are kept in the client database, so they survive a restart.
namespace RecordingDrives {

struct Identity
{
    QString mountPoint;   // of the filesystem holding the root; empty when none is listed
    QString device;

    bool operator==(const Identity &o) const { return mountPoint == o.mountPoint && device == o.device; }
    bool operator!=(const Identity &o) const { return !(*this == o); }
};

// The filesystem that holds root among the mounted drives.
Identity identityOf(const QString &root, const QList<DriveEntry> &mounted);

// Takes note of what each root is now, as the operator chose it; roots in keep are left
// as they were noted (drives kept in a strategy while they are not present).
void choose(const QStringList &roots, const QStringList &keep = {});
// Notes roots never noted before as what they are now.
void noteUnknown(const QStringList &roots);

// Whether root is on the filesystem noted for it (a root never noted is noted now and
// is present). With the mounted drives at hand, or asked of the drive source.
bool isPresent(const QString &root, const QList<DriveEntry> &mounted);
bool isPresent(const QString &root);

} // namespace RecordingDrives
