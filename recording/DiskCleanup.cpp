#include "DiskCleanup.h"

#include "Calvane.h"
#include "DriveFolders.h"
#include "OpenRecordings.h"
#include "RecordingLayout.h"

#include <QDir>
#include <QFile>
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

int removeStranded(const QString &root)
{
    const QDir records(RecordingLayout::recordsFolder(root));
    if (!records.exists())
        return 0;
    int removed = 0;
    const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    for (const QFileInfo &deviceFolder : records.entryInfoList(folders)) {
        const QDir device(deviceFolder.absoluteFilePath());
        // Only the last file of a channel is cut short by a crash, and it lies in the
        // newest day folder: the one that sorts last and holds a recording that was not
        // passed over.
        for (const QString &dayName : device.entryList(folders, QDir::Name | QDir::Reversed)) {
            const QString dayPath = device.filePath(dayName);
            if (!DriveFolders::isOwnFolder(root, dayPath))
                continue;
            bool isRecordingDay = false;
            for (const QFileInfo &file : QDir(dayPath).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files | QDir::NoSymLinks)) {
                const QDateTime start = RecordingLayout::startTimeOf(dayName, file.fileName());
                if (!start.isValid())
                    continue;
                if (!RecordingLayout::isPassedOver(start, file.lastModified()))
                    isRecordingDay = true;
                // Only a file known to hold no picture goes: one that cannot be read or
                // followed may hold pictures the reader does not find.
                if (Calvane_FileHoldsPicture(QFile::encodeName(file.absoluteFilePath()).constData()) == 0
                    && OpenRecordings::removeUnlessHeld(file.absoluteFilePath()))
                    ++removed;
            }
            if (isRecordingDay)
                break;
        }
    }
    return removed;
}

} // namespace DiskCleanup
