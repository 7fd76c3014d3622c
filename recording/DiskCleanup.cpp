#include "DiskCleanup.h"

#include "DriveFolders.h"
#include "OpenRecordings.h"
#include "RecordingLayout.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace DiskCleanup {

qint64 freeRoot(const QString &root, qint64 target)
{
    const QDir records(RecordingLayout::recordsFolder(root));
    if (!records.exists())
        return 0;
    // What search and playback list, the clean-up frees: the drive's own folders, never
    // one reached through a link, which would free room on another disk.

    QList<StorageFileEntry> entries;
    const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    for (const QFileInfo &deviceFolder : records.entryInfoList(folders)) {
        const QDir device(deviceFolder.absoluteFilePath());
        for (const QFileInfo &dayFolder : device.entryInfoList(folders)) {
            if (!DriveFolders::isOwnFolder(root, dayFolder.absoluteFilePath()))
                continue;
            const QDir day(dayFolder.absoluteFilePath());
            const QFileInfoList files = day.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
            if (files.isEmpty()) {
                device.rmdir(dayFolder.fileName());   // fails harmlessly when it holds anything
                continue;
            }
            for (const QFileInfo &file : files)
                entries.append(makeStorageFileEntry(dayFolder.fileName(), file.absoluteFilePath()));
        }
    }
    std::stable_sort(entries.begin(), entries.end());

    qint64 freed = 0;
    for (const StorageFileEntry &entry : qAsConst(entries)) {
        if (freed > target)
            break;
        if (OpenRecordings::removeUnlessHeld(entry.filePath))
            freed += entry.size;
    }
    return freed;
}

} // namespace DiskCleanup
