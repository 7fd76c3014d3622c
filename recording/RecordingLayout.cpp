#include "RecordingLayout.h"

#include "Calvane.h"
#include "DeviceInfo.h"
#include "TreeFolder.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// How far before the moment the clock went back a file passed over then is marked: far
// enough before every name from that moment on to be told apart as passed over, and a
// fixed span, so that the moment can be read back from the mark.
constexpr int kMarkSeconds = kBoundSeconds + 2;

struct Candidate
{
    QFileInfo file;
    QDateTime start;
};

// Whether this user can set the file's times, which only its owner (or root) can: a
// file of another user of a shared drive cannot be marked as passed over.
bool canMark(const QFileInfo &file)
{
    const uint me = ::geteuid();
    return me == 0 || file.ownerId() == me;
}

// The recordings this user can mark in the day folders of device named days, from today
// on, with their starts.
QVector<Candidate> ownFilesFrom(const QDir &device, const QStringList &days, const QString &today)
{
    QVector<Candidate> out;
    for (const QString &day : days) {
        const QDate date = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
        if (!date.isValid() || day < today)
            continue;
        for (const QFileInfo &file :
             QDir(device.filePath(day)).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files | QDir::NoSymLinks)) {
            const QTime time =
                QTime::fromString(file.fileName().section(QLatin1Char('.'), 0, 0), QStringLiteral("hhmmss"));
            if (time.isValid() && canMark(file))
                out.append(Candidate{file, QDateTime(date, time)});
        }
    }
    return out;
}

// Whether a file lacks the mark of a clock put right at now or before. One passed over
// by its own writes only (it was written when the clock went back) lacks it: its
// modification time tells when it ended, not when the clock went back.
bool lacksMark(const QFileInfo &file, qint64 nowSeconds)
{
    return file.lastModified().toSecsSinceEpoch() > nowSeconds - kMarkSeconds;
}

// Whether a file passed over ended just now, by its own writes: the file written when
// the clock went back more than the bound, which its writer ended at the jump. A mark
// of an earlier put-right lies there only when the clock went back nearly the bound
// again since, which lets the clock win too.
bool endedJustNow(const QFileInfo &file, qint64 nowSeconds)
{
    constexpr int kJustNowSeconds = 600;
    constexpr int kSlackSeconds = 2;
    const qint64 modified = file.lastModified().toSecsSinceEpoch();
    return modified > nowSeconds - kJustNowSeconds && modified <= nowSeconds + kSlackSeconds;
}

// Leaves every file begun at now or later passed over, all with the one mark of now:
// their modification time goes kMarkSeconds before now. They were all recorded before
// now and after every file named before now, whichever clock was the wrong one, so the
// clean-up takes them after those and before the files begun from now on (see
// recordedAt). A file marked at an earlier put-right keeps its mark.
void passOver(const QDir &device, const QVector<Candidate> &files, qint64 nowSeconds)
{
    // Through the day folders' handles, never through a link: another user of a shared
    // drive must not have this user's files elsewhere touched.
    const TreeFolder deviceFolder = TreeFolder::openRoot(device.path());
    QString openDay;
    TreeFolder day;
    for (const Candidate &c : files) {
        if (c.start.toSecsSinceEpoch() < nowSeconds || !lacksMark(c.file, nowSeconds))
            continue;
        const QString dayName = c.file.dir().dirName();
        if (dayName != openDay) {
            day = deviceFolder.openChild(dayName);
            openDay = dayName;
        }
        day.setModified(c.file.fileName(), nowSeconds - kMarkSeconds);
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
    // A second before the clock was put right: after the files named before that moment
    // (the one named in its very second included, being marked too) and before the
    // files begun from it on.
    if (isPassedOver(start, modified))
        return modified.toSecsSinceEpoch() + kMarkSeconds - 1;
    return start.toSecsSinceEpoch();
}

bool isRecordingFileName(const QString &dayFolder, const QString &fileName)
{
    // Never destroyed: a clean-up worker let go at quitting may still ask.
    static const QRegularExpression &pattern
        = *new QRegularExpression(QStringLiteral("^[0-9]{6}(\\.[0-9]{1,9})?\\.mp4$"));
    return pattern.match(fileName).hasMatch() && startTimeOf(dayFolder, fileName).isValid();
}

QDateTime nextFileStart(const QString &deviceFolder, const QDateTime &now)
{
    const QDateTime horizon = now.addSecs(kBoundSeconds);
    const qint64 nowSeconds = now.toSecsSinceEpoch();
    const QString today = dayFolderName(now.date());

    // The latest file begun from today on, passed-over files left out. Only this user's
    // files count: another user's file ahead of the clock cannot be marked passed over,
    // and taken for the latest file it would carry its time into every later name.
    // Whatever it recorded, names follow the clock, and freeFilePath numbers a name it
    // took.
    const QDir device(deviceFolder);
    const QStringList days =
        device.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
    const QVector<Candidate> files = ownFilesFrom(device, days, today);
    QVector<const Candidate *> latest;
    bool clockWentBack = false;
    for (const Candidate &c : files) {
        if (isPassedOver(c.start, c.file.lastModified())) {
            clockWentBack = clockWentBack || endedJustNow(c.file, nowSeconds);
            continue;
        }
        if (!latest.isEmpty() && c.start < latest.first()->start)
            continue;
        if (!latest.isEmpty() && c.start != latest.first()->start)
            latest.clear();
        latest.append(&c);
    }
    // A file that ended just now, its own last writes more than the bound before its
    // name, was written when the clock went back that far: the clock was put right just
    // now, and wins.
    if (clockWentBack) {
        passOver(device, files, nowSeconds);
        return now;
    }
    if (latest.isEmpty())
        return now;
    const QDateTime latestStart = latest.first()->start;
    if (latestStart <= now.addSecs(-kBoundSeconds))
        return now;
    qint64 longestUs = 0;
    for (const Candidate *c : qAsConst(latest))
        longestUs = qMax<qint64>(longestUs, Calvane_GetFileDuration(c->file.absoluteFilePath().toUtf8().constData()));
    const QDateTime end = latestStart.addSecs(longestUs / 1000000);
    // An end beyond the horizon is a clock that ran ahead while the file was written:
    // the clock wins, and for good. Every file begun from now on was recorded under the
    // wrong time; left as they were, they would come within the horizon as the clock
    // goes on and be taken again.
    if (end > horizon) {
        passOver(device, files, nowSeconds);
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
    e.start = order.start;
    e.sequence = order.sequence;
    e.size = file.size();
    e.filePath = file.absoluteFilePath();
    return e;
}
