#pragma once

#include <QString>

// Frees room on one drive root by deleting its oldest recordings, of every channel
// stored there: files are taken oldest first, in the order they were recorded (the start
// their names give, except for files passed over when the clock was put right or set
// back more than 2 h, see RecordingLayout::recordedAt), and deleted until more than
// `target` bytes went. A file being written (held by a channel of this client or locked
// by another client's, or recent where its lock cannot be asked), or one that cannot be
// deleted, is passed over and not counted. A day folder found empty is removed (so a folder
// emptied by one pass goes in the next) once it is dated before yesterday by the clock:
// a writer may have just made one of today's (or a later day's, after the clock was set
// back), or of yesterday's a moment before midnight, to begin its file in.
// Returns the bytes really deleted.
namespace DiskCleanup {

constexpr qint64 kPassTarget = 524288000;   // 500 MiB a pass

qint64 freeRoot(const QString &root, qint64 target = kPassTarget);

// Removes the recordings of the newest day of every channel on root that hold no whole
// picture (Calvane_FileHoldsPicture, the reading the time line measures them by): what a
// client killed before the first fragment of a file was written leaves behind, and what
// would otherwise be listed as a recording of no length for good. A file cut off inside
// a fragment keeps the pictures before the cut, and stays. The newest day is the latest
// one holding a recording that was not passed over (a day named by a clock that ran
// ahead holds no file being written now). A file whose boxes cannot be read or followed,
// and one being written by this client or another, stays.
// Returns how many files went.
int removeStranded(const QString &root);

} // namespace DiskCleanup
