#include "DriveKey.h"

#include "RecordingDrives.h"

#include <QDir>

DriveKey DriveKey::of(const QString &root)
{
    DriveKey key;
    if (root.isEmpty())
        return key;
    // The filesystem is noted per spelling found: a separator more or less is the same
    // folder, found or not.
    DriveMarker::FileSystem fileSystem = RecordingDrives::fileSystemOf(root);
    if (!fileSystem.valid) {
        const QString other = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root + QLatin1Char('/');
        if (!other.isEmpty())
            fileSystem = RecordingDrives::fileSystemOf(other);
    }
    if (fileSystem.valid) {
        key.m_known = true;
        key.m_device = fileSystem.device;
        key.m_fsid = fileSystem.fsid;
    } else {
        key.m_path = QDir::cleanPath(root);
    }
    return key;
}
