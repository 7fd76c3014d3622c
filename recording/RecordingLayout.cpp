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

namespace {

// The number after a file's time: 0 for "083000.mp4" (and for what carries none that
// reads as one), 1 for "083000.1.mp4".
qint64 sequenceOf(const QString &fileName)
{
    const QStringList parts = fileName.split(QLatin1Char('.'));
    if (parts.size() < 3)
        return 0;
    bool ok = false;
    const uint n = parts.at(1).toUInt(&ok);
    return ok ? n : 0;
}

} // namespace

FileOrder orderOf(const QString &dayFolder, const QString &fileName)
{
    FileOrder order;
    const QDateTime start = startTimeOf(dayFolder, fileName);
    if (start.isValid())
        order.start = start.toSecsSinceEpoch();
    order.sequence = sequenceOf(fileName);
    return order;
}

QString freeFilePath(const QString &folder, const QTime &time)
{
    const QString stem = time.toString(QStringLiteral("hhmmss"));
    // Every entry of that second counts, broken links too: a name is never reused, and
    // a number left free by a file removed since is not taken again below a higher one.
    const QDir dir(folder);
    bool taken = false;
    qint64 next = 1;
    for (const QString &name : dir.entryList({stem + QStringLiteral(".*")},
                                             QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.section(QLatin1Char('.'), 0, 0) != stem)
            continue;
        taken = true;
        next = qMax(next, sequenceOf(name) + 1);
    }
    const QString base = folder + QLatin1Char('/') + stem;
    const auto numbered = [&base](qint64 n) {
        return base + QLatin1Char('.') + QString::number(n) + QStringLiteral(".mp4");
    };
    QString path = taken ? numbered(next) : base + QStringLiteral(".mp4");
    // Another writer may have taken it since the listing.
    while (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        path = numbered(++next);
    return path;
}

QDateTime nextFileStart(const QString &deviceFolder, const QDateTime &now)
{
    // No file is longer than the longest file length and a pause of the clock: one begun
    // well before now ended before now, and needs no look. The same span bounds how far
    // ahead of now a file may lie and still be taken for a clock set back.
    constexpr int kBoundSeconds = 2 * 3600;
    const QDateTime horizon = now.addSecs(kBoundSeconds);
    const QString today = dayFolderName(now.date());
    const QString lastDay = dayFolderName(horizon.date());

    // The latest file begun from today on and not beyond the horizon.
    const QDir device(deviceFolder);
    const QStringList days =
        device.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
    QDateTime latestStart;
    QStringList latestFiles;   // every file begun then ("083000.mp4", "083000.1.mp4")
    for (const QString &day : days) {
        const QDate date = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
        if (!date.isValid() || day < today || day > lastDay)
            continue;
        for (const QFileInfo &file :
             QDir(device.filePath(day)).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files | QDir::NoSymLinks)) {
            const QTime time =
                QTime::fromString(file.fileName().section(QLatin1Char('.'), 0, 0), QStringLiteral("hhmmss"));
            if (!time.isValid())
                continue;
            const QDateTime start(date, time);
            if (start > horizon || (latestStart.isValid() && start < latestStart))
                continue;
            if (start != latestStart)
                latestFiles.clear();
            latestStart = start;
            latestFiles.append(file.absoluteFilePath());
        }
        if (latestStart.isValid())
            break;
    }
    if (!latestStart.isValid() || latestStart <= now.addSecs(-kBoundSeconds))
        return now;
    qint64 longestUs = 0;
    for (const QString &path : qAsConst(latestFiles))
        longestUs = qMax<qint64>(longestUs, Calvane_GetFileDuration(path.toUtf8().constData()));
    const QDateTime end = latestStart.addSecs(longestUs / 1000000);
    // An end beyond the horizon is a clock that ran ahead while the file was written:
    // the clock wins.
    if (end > horizon)
        return now;
    // A file's last picture is given the stream's usual interval, which may reach a
    // little past now: only a clock set back moves the start.
    constexpr int kSlackSeconds = 2;
    if (end > now.addSecs(kSlackSeconds))
        return end;
    return qMax(now, latestStart);
}

} // namespace RecordingLayout

StorageFileEntry makeStorageFileEntry(const QString &dayFolder, const QString &path)
{
    const QFileInfo file(path);
    StorageFileEntry e;
    const RecordingLayout::FileOrder order = RecordingLayout::orderOf(dayFolder, file.fileName());
    e.time = order.start;
    e.sequence = order.sequence;
    e.size = file.size();
    e.filePath = file.absoluteFilePath();
    return e;
}
