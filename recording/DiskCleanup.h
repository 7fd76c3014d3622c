#pragma once

#include <QString>

// Frees room on one drive root by deleting its oldest recordings, of every channel
// stored there: files are taken oldest first (by the start time their names give) and
// deleted until more than `target` bytes went. A file being written (held by a channel
// of this client or locked by another client's), or one that cannot be deleted, is passed
// over and not counted. A day folder found empty is removed (so a folder emptied by one
// pass goes in the next).
// Returns the bytes really deleted.
namespace DiskCleanup {

constexpr qint64 kPassTarget = 524288000;   // 500 MiB a pass

qint64 freeRoot(const QString &root, qint64 target = kPassTarget);

// Removes the recordings of the newest day of every channel on root that hold no media
// (not a byte of a picture or a sound): what a client killed before the first fragment
// of a file was written leaves behind, and what would otherwise be listed as a
// recording of no length for good. A file that cannot be read whole, and one being
// written by this client or another, stays. Returns how many files went.
int removeStranded(const QString &root);

} // namespace DiskCleanup
