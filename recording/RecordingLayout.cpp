#include "RecordingLayout.h"

#include "Calvane.h"
#include "DeviceInfo.h"
#include "TreeFolder.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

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

namespace {

// No file is longer than the longest file length and a pause of the clock: one begun
// well before now ended before now, and needs no look. The same span bounds how far
// ahead of now a file may lie and still be taken for a clock set back.
constexpr int kBoundSeconds = 2 * 3600;

struct Candidate
{
    QFileInfo file;
    QDateTime start;
};

// The files of the day folders of device named days (newest first), from today on, with
// their starts, passed-over files left out; with latestOnly, only those begun last.
QVector<Candidate> filesFrom(const QDir &device, const QStringList &days, const QString &today, bool latestOnly)
{
    QVector<Candidate> out;
    for (const QString &day : days) {
        const QDate date = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
        if (!date.isValid() || day < today)
            continue;
        QDateTime latest;
        for (const QFileInfo &file :
             QDir(device.filePath(day)).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files | QDir::NoSymLinks)) {
            const QTime time =
                QTime::fromString(file.fileName().section(QLatin1Char('.'), 0, 0), QStringLiteral("hhmmss"));
            if (!time.isValid())
                continue;
            const QDateTime start(date, time);
            if (isPassedOver(start, file.lastModified()))
                continue;
            if (latestOnly) {
                if (latest.isValid() && start < latest)
                    continue;
                if (start != latest)
                    out.clear();
                latest = start;
            }
            out.append(Candidate{file, start});
        }
        if (latestOnly && latest.isValid())
            break;
    }
    return out;
}

// Leaves every file begun after now passed over: its modification time goes back by
// shift (more than the bound), to about when it was really recorded, before now (the
// latest file's end moved back by shift lies before now).
void passOver(const QDir &device, const QStringList &days, const QString &today, const QDateTime &now,
              qint64 shift)
{
    // Through the day folders' handles, never through a link: another user of a shared
    // drive must not have this user's files elsewhere touched.
    const TreeFolder deviceFolder = TreeFolder::openRoot(device.path());
    QString openDay;
    TreeFolder day;
    for (const Candidate &c : filesFrom(device, days, today, false)) {
        if (c.start <= now)
            continue;
        const QString dayName = c.file.dir().dirName();
        if (dayName != openDay) {
            day = deviceFolder.openChild(dayName);
            openDay = dayName;
        }
        // A file this user may not touch stays as it is: it is passed over again while
        // it lies more than the bound ahead.
        day.setModified(c.file.fileName(), c.start.toSecsSinceEpoch() - shift);
    }
}

} // namespace

bool isPassedOver(const QDateTime &start, const QDateTime &modified)
{
    return start.isValid() && modified.isValid()
           && modified.toSecsSinceEpoch() < start.toSecsSinceEpoch() - kBoundSeconds;
}

qint64 recordedAt(const QString &dayFolder, const QFileInfo &file)
{
    return recordedAt(dayFolder, file.fileName(), file.lastModified());
}

qint64 recordedAt(const QString &dayFolder, const QString &fileName, const QDateTime &modified)
{
    const QDateTime start = startTimeOf(dayFolder, fileName);
    if (!start.isValid())
        return kNoStart;
    return isPassedOver(start, modified) ? modified.toSecsSinceEpoch() : start.toSecsSinceEpoch();
}

bool isRecordingFileName(const QString &dayFolder, const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{6}(\\.[0-9]{1,9})?\\.mp4$"));
    return pattern.match(fileName).hasMatch() && startTimeOf(dayFolder, fileName).isValid();
}

QDateTime nextFileStart(const QString &deviceFolder, const QDateTime &now)
{
    const QDateTime horizon = now.addSecs(kBoundSeconds);
    const QString today = dayFolderName(now.date());

    // The latest file begun from today on, passed-over files left out.
    const QDir device(deviceFolder);
    const QStringList days =
        device.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
    const QVector<Candidate> latest = filesFrom(device, days, today, true);
    if (latest.isEmpty())
        return now;
    const QDateTime latestStart = latest.first().start;
    if (latestStart <= now.addSecs(-kBoundSeconds))
        return now;
    qint64 longestUs = 0;
    for (const Candidate &c : latest)
        longestUs = qMax<qint64>(longestUs, Calvane_GetFileDuration(c.file.absoluteFilePath().toUtf8().constData()));
    const QDateTime end = latestStart.addSecs(longestUs / 1000000);
    // An end beyond the horizon is a clock that ran ahead while the file was written:
    // the clock wins, and for good. Every file begun after now was recorded under the
    // wrong time; left as they were, they would come within the horizon as the clock
    // goes on and be taken again.
    if (end > horizon) {
        passOver(device, days, today, now, now.secsTo(end) + 1);
        return now;
    }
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
    e.time = RecordingLayout::recordedAt(dayFolder, file);
    e.sequence = order.sequence;
    e.size = file.size();
    e.filePath = file.absoluteFilePath();
    return e;
}
