#pragma once

#include "RecordingName.h"

#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <algorithm>

#include <sys/stat.h>

struct DeviceInfo;
class TreeFolder;

// The folder tree recordings live in, on a drive root R (which ends in "/"):
//   R + "ClientStorageRecords" / device folder / "yyyyMMdd" / recording
//
// A recording's name follows RecordingName's grammar, which the writer makes and every
// reader of the tree goes by.
namespace RecordingLayout {

// The start given to a file whose name is no time: it sorts after every recording.
constexpr qint64 kNoStart = 4294967295LL;

// Where a file stands in the order a channel's files were begun: its start in seconds
// since the epoch, then the number a later file of the same second carries
// ("083000.mp4" is 0, "083000.1.mp4" 1, "083000.10.mp4" 10). Whatever lists
// recordings goes by this order, not by name: a name sort puts "083000.1.mp4" before
// "083000.mp4" and "083000.10.mp4" before "083000.2.mp4".
struct FileOrder
{
    qint64 start = kNoStart;
    qint64 sequence = 0;

    bool operator<(const FileOrder &o) const { return start != o.start ? start < o.start : sequence < o.sequence; }
};
// The order of the file named fileName in the day folder named dayFolder; kNoStart and
// 0 for a name that is no recording's.
FileOrder orderOf(const QString &dayFolder, const QString &fileName);
// The items of placed, each given with its file's order, in that order (items of one
// order keep theirs).
template <typename T>
QList<T> inFileOrder(QVector<QPair<FileOrder, T>> placed)
{
    std::stable_sort(placed.begin(), placed.end(),
                     [](const QPair<FileOrder, T> &a, const QPair<FileOrder, T> &b) { return a.first < b.first; });
    QList<T> items;
    items.reserve(placed.size());
    for (const QPair<FileOrder, T> &item : qAsConst(placed))
        items.append(item.second);
    return items;
}

QString recordsFolderName();                  // "ClientStorageRecords"
QString recordsFolder(const QString &root);   // R + recordsFolderName()

// The device folder of a channel: the device's address, followed by "_CH_" and the
// channel number unless it is a single-channel camera (type 3). Empty when the address
// cannot be a folder name (empty, a separator, "..", ":" or a control character).
QString deviceFolder(const DeviceInfo &info, int ch);
// True when text can be used as one folder name of the tree.
bool isSafeFolderName(const QString &text);

QString dayFolderName(const QDate &date);     // "yyyyMMdd"
// The start of a recording from its day folder's name and its file name; an invalid
// QDateTime when they are no recording's name.
QDateTime startTimeOf(const QString &dayFolder, const QString &fileName);

// A recording found in a day folder: its name, what the name gives, and what the entry
// was when it was looked at.
struct DayRecording
{
    QString name;
    FileOrder order;
    QDateTime start;
    struct stat identity;
};
// The recordings of the day folder named dayFolder, read through its handle: the
// regular files the grammar names, in no particular order. Any other entry, whoever put
// it there, costs the reading of its name and nothing more.
QVector<DayRecording> recordingsIn(const TreeFolder &day, const QString &dayFolder);

// How long the file name in folder plays (Calvane_GetFileDuration), read from the
// file opened inside the folder's handle, never through a link; 0 when it cannot be read.
qint64 durationUs(const TreeFolder &folder, const QString &name);
// Where the span of a file begun at startSeconds (its name's second) and lasting lengthUs
// ends, in seconds: at the end of the second its last moment falls in. A file's length is
// seldom whole seconds (a file begun at 23:59:50.5 that ends at midnight lasts 9.5 s from
// its name's second); cut down to whole seconds, the part-second it holds at its end would
// lie in no span, nor be sought to.
inline qint64 endSecond(qint64 startSeconds, qint64 lengthUs)
{
    return startSeconds + (qMax<qint64>(lengthUs, 0) + 999999) / 1000000;
}

// Makes the file of a recording begun at time in folder (its day folder's handle), new,
// under a name of the grammar, and holds it (OpenRecordings::hold): its descriptor, or
// -1. The names tried are those of that second from the number firstNumber on
// (nextFileStart gives the number after this user's files of that second, so that the
// file comes after them in the order of recording): firstNumber, the next, then steps
// that double, kSequentialTries in all (firstNumber + 0, 1, 2, 4), then up to
// kDrawnTries numbers drawn (RecordingName::drawNumber) above those, up to
// RecordingName::kLastNumber. A name that names anything
// already (another writer's file, another user's link) is passed over: nothing is
// listed, so a folder of any size costs only the names tried, one when nobody is in the
// way. When every name tried was taken, -1 with *namesTaken set (never a name outside
// the grammar): no file could be made, a failing write to the writer. -1 with
// *namesTaken clear is a drive that failed.
constexpr int kSequentialTries = 4;
constexpr int kDrawnTries = 16;
// The names are RecordingName::makeFor's of start: with its offset where start lies in
// the pass of a repeated hour the plain name does not read as.
int holdNewFile(const TreeFolder &folder, const QDateTime &start, qint64 firstNumber, QString *name, bool *namesTaken);
// The same with the plain names of time.
int holdNewFile(const TreeFolder &folder, const QTime &time, qint64 firstNumber, QString *name, bool *namesTaken);
// When a file of a channel begun now is to start, so that it comes after every file of
// the channel's this user made, in the channel's device folder (its handle: the day
// folders are opened inside it and the files read and marked inside theirs, never through
// a link nor onto another disk). The latest file is the one begun last, passed-over files
// left out, among this user's own files (owned by this process's user, root included)
// of the day folder of the new file's first picture and of the day after (a clock set
// back may have named files there). Another user's file counts for nothing: it cannot
// be marked passed over, names follow the clock whoever recorded before, and holdNewFile
// passes a name it took. What the look reads is bounded whatever others put in the
// folders: only those two day folders (and the carried file's, see below), a bounded
// part of each, and only names that could matter looked at closer (see kListLimit in the
// source). The start is then:
// - now when the latest file ends more than 2 h after now, or a file ended more than 2 h
//   before its name (it was written when the clock went back): the clock ran ahead and
//   was put right, or was set back that far. The clock wins, for good: every file begun
//   from now on is passed over, so that none is taken again once the clock comes within
//   2 h of its name;
// - the end of the latest file (its start and its length) when that lies more than
//   2 s and at most 2 h after now (the clock was set back), which may be in a later day
//   than now;
// - else now, but never before the latest file's start (the clock set back a second or
//   two just after a file began), where the new file is numbered after that file.
// The file goes into the day folder of that time, named after it, so that the files
// keep the order of recording across midnight too, which search, playback and the
// oldest-first clean-up go by. *firstNumber (when given) is the number to name it from:
// the one after the highest of this user's own files of that second (0 when there is
// none).
//
// A writer carries the file it made last (carried, when given) to its next file. While
// that file is still there as it made it (the same file under its name, this user's, not
// passed over) and the start after it is the ordinary one (the clock was neither set
// back past it nor put right after running ahead), it stands for the writer's latest file and no folder is
// read, whatever anyone made, removed or renamed in the channel's folders meanwhile: a
// rotation looks at the writer's own file alone, however many entries others put beside
// it or keep putting there, and the day change reads nothing either. A file another
// writer of this user (another client of the user on the same drive) made meanwhile is
// then followed only where it took a name of the new file's second, which holdNewFile
// passes and numbers after; its other files count from the writer's next read of the
// folders. Anything else (its first file, another drive, the carried file gone or
// altered, a clock that went back or ran ahead past it) reads the folders as above; the
// carried file, while still there as made, then counts among this user's files found
// whatever the look's bounds left out, so that no entry of others', of any kind and
// number, hides it, and the files keep the order of recording after a clock set back.
struct LatestFile
{
    QString day;    // its day folder's name
    QString name;
    QDateTime start;
    qint64 number = 0;
    struct stat identity {};   // the file, once made

    bool isValid() const { return !name.isEmpty(); }
};
//
// firstPicture (when valid, at most a second after now) is when the file's first picture
// was taken, a moment before now (a recording that joins a stream begins at the stream's
// latest key frame, up to half a minute old) or the moment after it a live stream is
// stamped: the file is named after it where the rules above say now, yet never before the
// latest file's end nor its start, and goes into the day folder of that time.
QDateTime nextFileStart(const TreeFolder &deviceFolder, const QDateTime &now, qint64 *firstNumber = nullptr,
                        const LatestFile *carried = nullptr, const QDateTime &firstPicture = QDateTime());

// A file passed over: begun at or after the moment a clock that ran more than 2 h ahead
// was put right (or a clock was set back more than 2 h), and recorded before it. The
// file itself says so: its modification time lies more than 2 h before the start its
// name gives (nextFileStart marks it with a time a fixed span before that moment; a file
// still written when the clock went back gets it from its own writes). A file written
// under the right time, or named ahead after a clock set back by 2 h at most, was
// modified after (or at most 2 h before) its named start.
bool isPassedOver(const QDateTime &start, const QDateTime &modified);
// Where the file in the day folder named dayFolder stands in the order of recording, in
// seconds since the epoch: the start its name gives; for a file passed over, the second
// before the clock was put right that its mark tells (files of one such second keep the
// order of their names, see StorageFileEntry), which puts it after every file named
// before that moment, however far back the clock went, and before every file begun from
// it on; kNoStart when the name is no time.
qint64 recordedAt(const QString &dayFolder, const QFileInfo &file);
// The same for the file fileName last modified at modified.
qint64 recordedAt(const QString &dayFolder, const QString &fileName, const QDateTime &modified);

} // namespace RecordingLayout

// One file the clean-up found.
struct StorageFileEntry
{
    qint64 time = 0;    // when it was recorded (RecordingLayout::recordedAt)
    qint64 size = 0;    // bytes
    QString filePath;   // absolute
    qint64 sequence = 0;   // the number after its time (RecordingLayout::FileOrder)
    qint64 start = RecordingLayout::kNoStart;   // the start its name gives (RecordingLayout::FileOrder)

    // Oldest first, in the order the files were recorded: files passed over at one
    // put-right of the clock share their time, and keep the order of their names.
    bool operator<(const StorageFileEntry &o) const
    {
        if (time != o.time)
            return time < o.time;
        return RecordingLayout::FileOrder{start, sequence} < RecordingLayout::FileOrder{o.start, o.sequence};
    }
};

// A StorageFileEntry for the file at path in a day folder named dayFolder.
StorageFileEntry makeStorageFileEntry(const QString &dayFolder, const QString &path);
