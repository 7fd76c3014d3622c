/*
 * Builds the paths of snapshots and recordings by joining strings; no folder or file is created
 * here, and only uniquePath looks at the disk. recordFolder answers a refused serial with an empty
 * string, which the path builders do not check, so a caller has to test for it first.
 */
#include "RecordNames.h"

#include <QFileInfo>

namespace RecordNames {

bool isSafeFolderName(const QString &serial)
{
    // Two dots are refused anywhere, so "a..b" fails as well as "..".
    if (serial.isEmpty() || serial == QLatin1String(".") || serial.contains(QLatin1String("..")))
        return false;
    for (const QChar c : serial) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString snapshotPath(const QString &captureFolder, const QDateTime &now)
{
    return captureFolder + QLatin1Char('/') + now.toString(QStringLiteral("yyyyMMdd"))
           + now.toString(QStringLiteral("_HHmmss")) + QStringLiteral(".jpg");
}

QString recordFolder(const QString &manualVideoFolder, const QString &serial, int channel)
{
    if (!isSafeFolderName(serial))
        return QString();
    return manualVideoFolder + QLatin1Char('/') + serial + QLatin1Char('/') + QStringLiteral("ch%1").arg(channel);
}

QString liveRecordPath(const QString &folder, const QDateTime &now)
{
    return folder + QLatin1Char('/')
           + QStringLiteral("%1.mp4").arg(now.toString(QStringLiteral("_yyyyMMddHHmmss")));
}

QString playbackRecordPath(const QString &folder, const QDateTime &frameTime, const QDateTime &now)
{
    // Frames of 1 May 2024 08:00:00 recorded on 2 May at 09:30:00 give
    // 20240501080000_20240502093000.mp4.
    return folder + QLatin1Char('/')
           + QStringLiteral("%1.mp4").arg(frameTime.toString(QStringLiteral("yyyyMMddHHmmss"))
                                          + now.toString(QStringLiteral("_yyyyMMddHHmmss")));
}

QString uniquePath(const QString &path)
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    // Only the last extension is split off: "a.b.mp4" becomes "a.b_1.mp4", and "clip" becomes
    // "clip_1" without a trailing dot.
    const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int i = 1;; ++i) {
        const QString candidate = stem + QStringLiteral("_%1").arg(i) + suffix;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace RecordNames
