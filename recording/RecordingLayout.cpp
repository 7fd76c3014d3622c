#include "RecordingLayout.h"

#include "DeviceInfo.h"

#include <QDir>
#include <QFileInfo>

namespace RecordingLayout {

QString recordsFolder(const QString &root)
{
    return root + QStringLiteral("ClientStorageRecords");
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
