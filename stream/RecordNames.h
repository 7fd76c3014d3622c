#pragma once

#include <QDateTime>
#include <QString>

// The names of a pane's snapshots and manual recordings. Folders are joined with "/".
namespace RecordNames {

// A serial number that may stand as one folder level: not empty, no path separator, no
// ".." and no control character. Serials come from devices, so they are checked before
// they become part of a path.
bool isSafeFolderName(const QString &serial);

// <capture folder>/yyyyMMdd_HHmmss.jpg
QString snapshotPath(const QString &captureFolder, const QDateTime &now);
// <manual-video folder>/<serial>/ch<channel>; empty for a serial that is not safe.
QString recordFolder(const QString &manualVideoFolder, const QString &serial, int channel);
// <folder>/_yyyyMMddHHmmss.mp4
QString liveRecordPath(const QString &folder, const QDateTime &now);
// <folder>/<frame time as yyyyMMddHHmmss>_yyyyMMddHHmmss.mp4
QString playbackRecordPath(const QString &folder, const QDateTime &frameTime, const QDateTime &now);

// The path itself when no file has it yet; otherwise the first free one of "<name>_1.<ext>",
// "<name>_2.<ext>", ..., so that an earlier file is never replaced.
QString uniquePath(const QString &path);

} // namespace RecordNames
