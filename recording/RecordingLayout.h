#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

struct DeviceInfo;

// The folder tree recordings live in, on a drive root R (which ends in "/"):
//   R + "ClientStorageRecords" / device folder / "yyyyMMdd" / "hhmmss.mp4"
// A second file begun in the same second gets a suffix after a dot ("083000.1.mp4"):
// the part before the first dot is always the start time.
namespace RecordingLayout {

QString recordsFolderName();                  // "ClientStorageRecords"
QString recordsFolder(const QString &root);   // R + recordsFolderName()

// The device folder of a channel: the device's address, followed by "_CH_" and the
// channel number unless it is a single-channel camera (type 3). Empty when the address
// cannot be a folder name (empty, a separator, "..", ":" or a control character).
QString deviceFolder(const DeviceInfo &info, int ch);
// True when text can be used as one folder name of the tree.
bool isSafeFolderName(const QString &text);

QString dayFolderName(const QDate &date);     // "yyyyMMdd"
// The start of a file from its day folder's name and its file name (the part before
// its first dot); an invalid QDateTime when they do not read as a time.
QDateTime startTimeOf(const QString &dayFolder, const QString &fileName);

// A path in folder for a file begun at time that names no existing file:
// "hhmmss.mp4", else "hhmmss.1.mp4", "hhmmss.2.mp4" ...
QString freeFilePath(const QString &folder, const QTime &time);
// When a file of a channel begun now is to start, so that it comes after every file in
// the channel's device folder: now, unless the clock was set back (the latest file, in
// today's day folder or a later one, ends more than 2 s after now); then the end of the
// latest file (its start and its length), which may lie in a later day than now. The
// file goes into the day folder of that time, named after it, so that the names keep
// the order of recording across midnight too, which search, playback and the
// oldest-first clean-up go by.
QDateTime nextFileStart(const QString &deviceFolder, const QDateTime &now);

} // namespace RecordingLayout

// One file the clean-up found.
struct StorageFileEntry
{
    qint64 time = 0;    // start in seconds since the epoch; 4294967295 when the name is no time
    qint64 size = 0;    // bytes
    QString filePath;   // absolute

    bool operator<(const StorageFileEntry &o) const { return time < o.time; }
};

// A StorageFileEntry for the file at path in a day folder named dayFolder.
StorageFileEntry makeStorageFileEntry(const QString &dayFolder, const QString &path);
