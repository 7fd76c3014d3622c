#include "DiskCleanup.h"

#include "DriveFolders.h"
#include "OpenRecordings.h"
#include "RecordingLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

enum class Content { Media, NoMedia, Unknown };

// What a recording holds, from its top-level boxes: media as soon as a media data box
// with bytes in it lies wholly in the file. A file being written holds one from its first
// fragment on, a finished one a single one spanning all of them; a file cut off before
// its first fragment holds at most its file type and movie header. The file is opened
// without following a link and without waiting on something that is not a file.
Content contentOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Content::Unknown;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Content::Unknown;
    const quint64 size = static_cast<quint64>(st.st_size);
    quint64 at = 0;
    while (size - at >= 8) {
        uchar header[16];
        if (::pread(fd, header, 8, static_cast<off_t>(at)) != 8)
            return Content::Unknown;
        quint64 boxSize = qFromBigEndian<quint32>(header);
        quint64 headerSize = 8;
        if (boxSize == 1) {
            if (size - at < 16)
                break;
            if (::pread(fd, header + 8, 8, static_cast<off_t>(at + 8)) != 8)
                return Content::Unknown;
            boxSize = qFromBigEndian<quint64>(header + 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;   // up to the end of the file
        }
        if (boxSize < headerSize || boxSize > size - at)
            break;   // cut off here: nothing whole follows
        if (std::memcmp(header + 4, "mdat", 4) == 0 && boxSize > headerSize)
            return Content::Media;
        at += boxSize;
    }
    return Content::NoMedia;
}

} // namespace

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
        // newest day folder: the one that sorts last and holds a recording.
        for (const QString &dayName : device.entryList(folders, QDir::Name | QDir::Reversed)) {
            const QString dayPath = device.filePath(dayName);
            if (!DriveFolders::isOwnFolder(root, dayPath))
                continue;
            bool isRecordingDay = false;
            for (const QFileInfo &file : QDir(dayPath).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files | QDir::NoSymLinks)) {
                if (!RecordingLayout::startTimeOf(dayName, file.fileName()).isValid())
                    continue;
                isRecordingDay = true;
                if (contentOf(file.absoluteFilePath()) == Content::NoMedia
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
