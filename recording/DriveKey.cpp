#include "DriveKey.h"

#include "RecordingDrives.h"

#include <QDir>

DriveKey DriveKey::of(const QString &root)
{
    DriveKey key;
    if (root.isEmpty())
        return key;
    const DriveMarker::FileSystem fileSystem = RecordingDrives::fileSystemOf(root);
    if (fileSystem.valid) {
        key.m_known = true;
        key.m_device = fileSystem.device;
        key.m_fsid = fileSystem.fsid;
    } else {
        key.m_path = QDir::cleanPath(root);
    }
    return key;
}
