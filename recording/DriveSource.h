#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// One mounted filesystem as the system lists it.
struct DriveEntry
{
    QString rootPath;      // mount point, without a trailing separator ("/" for the root)
    QString device;        // the device it is mounted from ("/dev/sda1")
    QString fileSystem;    // "ext4", "tmpfs", "nfs" ...
    bool readOnly = false;
    bool ready = true;
    // The kernel's id of this mount, which a folder's handle names too (see
    // mountIdOf); -1 where the source does not know it.
    int mountId = -1;
    // The device number the files of this mount carry (st_dev); 0 where the source does
    // not know it.
    dev_t deviceNumber = 0;
};

// Where the recording engine learns which drives exist and how much room they have.
// The system's (QStorageInfo) unless a test installs another one. The system's source and
// what instance() hands out for an installed one live until the process ends (they are
// never destroyed): a thread let go at quitting while its drive held it (a drive look, a
// clean-up worker, a writer) may ask for the drives whenever the drive answers.
class DriveSource
{
public:
    virtual ~DriveSource() = default;

    // Every mounted filesystem, in the system's order.
    virtual QList<DriveEntry> mountedDrives() const = 0;
    // The mount points, devices and mount ids alone (readOnly and ready are not filled in), cheap
    // enough to ask twice a second: no filesystem is asked anything, so a network
    // mount that hangs cannot hold the caller. The mounted drives unless overridden.
    virtual QList<DriveEntry> mountTable() const { return mountedDrives(); }
    // The bytes free to this user on the filesystem that holds path; -1 when that cannot
    // be read.
    virtual qint64 bytesAvailable(const QString &path) const = 0;
    // The user's home folder; it stands for the filesystem that holds it.
    virtual QString homePath() const = 0;

    // The process-wide source: the system's unless a test installed another one.
    static DriveSource &instance();
    // Installs a source (not owned); nullptr puts the system's back. The source left
    // is no longer reached once this returns, from a thread that took it earlier
    // included: calls under way in it are waited for, later ones go to the system's.
    static void setInstance(DriveSource *source);
};

class SystemDriveSource : public DriveSource
{
public:
    QList<DriveEntry> mountedDrives() const override;
    QList<DriveEntry> mountTable() const override;
    qint64 bytesAvailable(const QString &path) const override;
    QString homePath() const override;
};

// The id of the mount the open file or folder fd lies on, as the mount table gives it;
// -1 where the kernel does not say.
int mountIdOf(int fd);

// The drive roots recordings may go to: the mount point of every local, writable,
// real filesystem, each written with a trailing "/" so that the recording tree joins
// onto it directly. The filesystem holding the home folder appears as the home folder,
// since the client may not write at that filesystem's top. Network, memory, loop,
// read-only and pseudo filesystems are left out, and so is a second mount of a device
// already listed (a bind mount). Returned in the source's order.
QStringList listFixedDrives(const DriveSource &source = DriveSource::instance());

// The root in the list that stands for the system drive (the home folder's), or an
// empty string.
QString systemDriveRoot(const DriveSource &source = DriveSource::instance());
