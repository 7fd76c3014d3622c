#include "RecordingLayout.h"

#include "Calvane.h"
#include "DeviceInfo.h"

#include <QDir>
#include <QFileInfo>

namespace RecordingLayout {

QString recordsFolderName()
{
    return QStringLiteral("ClientStorageRecords");
}

QString recordsFolder(const QString &root)
{
    return root + recordsFolderName();
}

bool isSafeFolderName(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text.contains(QLatin1String("..")))
        return false;
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString deviceFolder(const DeviceInfo &info, int ch)
{
    if (!isSafeFolderName(info.ip))
        return QString();
    if (info.deviceType == 3)
        return info.ip;
    return info.ip + QStringLiteral("_CH_") + QString::number(ch);
}

QString dayFolderName(const QDate &date)
{
    return date.toString(QStringLiteral("yyyyMMdd"));
}

QDateTime startTimeOf(const QString &dayFolder, const QString &fileName)
{
    const QString base = fileName.section(QLatin1Char('.'), 0, 0);
    return QDateTime::fromString(dayFolder + base, QStringLiteral("yyyyMMddhhmmss"));
}

QString freeFilePath(const QString &folder, const QTime &time)
{
    const QString base = folder + QLatin1Char('/') + time.toString(QStringLiteral("hhmmss"));
    QString path = base + QStringLiteral(".mp4");
    for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = base + QLatin1Char('.') + QString::number(n) + QStringLiteral(".mp4");
    return path;
}

QDateTime nextFileStart(const QString &deviceFolder, const QDateTime &now)
{
    // The latest day folder from today on that holds a recording.
    const QDir device(deviceFolder);
    QStringList days = device.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
    const QString today = dayFolderName(now.date());
    QDate latestDay;
    QTime latest;
    QStringList latestFiles;   // every file begun then ("083000.mp4", "083000.1.mp4")
    for (const QString &day : qAsConst(days)) {
        const QDate date = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
        if (!date.isValid() || day < today)
            continue;
        for (const QFileInfo &file :
             QDir(device.filePath(day)).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files | QDir::NoSymLinks)) {
            const QTime start = QTime::fromString(file.fileName().section(QLatin1Char('.'), 0, 0), QStringLiteral("hhmmss"));
            if (!start.isValid() || (latest.isValid() && start < latest))
                continue;
            if (start != latest)
                latestFiles.clear();
            latest = start;
            latestFiles.append(file.absoluteFilePath());
        }
        if (latest.isValid()) {
            latestDay = date;
            break;
        }
    }
    if (!latestDay.isValid())
        return now;
    const QDateTime latestStart(latestDay, latest);
    // No file is longer than the longest file length and a pause of the clock: one
    // begun well before now ended before now, and needs no look.
    constexpr int kLongestFileSeconds = 2 * 3600;
    if (latestStart <= now.addSecs(-kLongestFileSeconds))
        return now;
    qint64 longestUs = 0;
    for (const QString &path : qAsConst(latestFiles))
        longestUs = qMax<qint64>(longestUs, Calvane_GetFileDuration(path.toUtf8().constData()));
    const QDateTime end = latestStart.addSecs(longestUs / 1000000);
    // A file's last picture is given the stream's usual interval, which may reach a
    // little past now: only a clock set back moves the start.
    constexpr int kSlackSeconds = 2;
    return end > now.addSecs(kSlackSeconds) ? end : now;
}

} // namespace RecordingLayout

StorageFileEntry makeStorageFileEntry(const QString &dayFolder, const QString &path)
{
    const QFileInfo file(path);
    StorageFileEntry e;
    const QDateTime start = RecordingLayout::startTimeOf(dayFolder, file.fileName());
    e.time = start.isValid() ? start.toSecsSinceEpoch() : 4294967295LL;
    e.size = file.size();
    e.filePath = file.absoluteFilePath();
    return e;
}
