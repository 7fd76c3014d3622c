#include "RecordingLayout.h"

#include "Calvane.h"
#include "DeviceInfo.h"
#include "FileHandle.h"
#include "OpenRecordings.h"
#include "TreeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>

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
    RecordingName::Parts parts;
    return RecordingName::read(dayFolder, fileName, &parts) ? parts.start : QDateTime();
}

FileOrder orderOf(const QString &dayFolder, const QString &fileName)
{
    FileOrder order;
    RecordingName::Parts parts;
    if (RecordingName::read(dayFolder, fileName, &parts)) {
        order.start = parts.start.toSecsSinceEpoch();
        order.sequence = parts.number;
    }
    return order;
}

QVector<DayRecording> recordingsIn(const TreeFolder &day, const QString &dayFolder)
{
    QVector<DayRecording> found;
    // Names first, and only the grammar's are looked at closer, inside the folder's
    // handle and never through a link; an entry the listing tells is no regular file (a
    // link, whoever put it there) is not looked at.
    for (const QString &name : day.list(TreeFolder::Kind::FilesByListing)) {
        RecordingName::Parts parts;
        if (!RecordingName::read(dayFolder, name, &parts))
            continue;
        DayRecording r;
        if (!day.stat(name, &r.identity) || !S_ISREG(r.identity.st_mode))
            continue;
        r.name = name;
        r.order = FileOrder{parts.start.toSecsSinceEpoch(), parts.number};
        r.start = parts.start;
        found.append(r);
    }
    return found;
}

qint64 durationUs(const TreeFolder &folder, const QString &name)
{
    const FileHandle file(folder.openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!file.isOpen() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return Calvane_GetFileDuration(QFile::encodeName(TreeFolder::openFilePath(file.get())).constData());
}

namespace {

int holdNewFileNamed(const TreeFolder &folder, const std::function<QString(qint64)> &nameOf, qint64 firstNumber,
                     QString *name, bool *namesTaken);

} // namespace

int holdNewFile(const TreeFolder &folder, const QTime &time, qint64 firstNumber, QString *name, bool *namesTaken)
{
    *namesTaken = false;
    name->clear();
    if (!time.isValid())
        return -1;
    return holdNewFileNamed(
        folder, [&time](qint64 n) { return RecordingName::make(time, n); }, firstNumber, name, namesTaken);
}

int holdNewFile(const TreeFolder &folder, const QDateTime &start, qint64 firstNumber, QString *name, bool *namesTaken)
{
    *namesTaken = false;
    name->clear();
    if (!start.isValid())
        return -1;
    return holdNewFileNamed(
        folder, [&start](qint64 n) { return RecordingName::makeFor(start, n); }, firstNumber, name, namesTaken);
}

namespace {

int holdNewFileNamed(const TreeFolder &folder, const std::function<QString(qint64)> &nameOf, qint64 firstNumber,
                     QString *name, bool *namesTaken)
{
    if (firstNumber < 0)
        return -1;
    // One try of the number n: the file made (its descriptor), the name taken (-2), or
    // the drive failed (-1).
    const auto tryNumber = [&folder, &nameOf, name](qint64 n) {
        const QString candidate = nameOf(n);
        bool taken = false;
        const int fd = OpenRecordings::hold(folder, candidate, &taken);
        if (fd >= 0)
            *name = candidate;
        return fd >= 0 ? fd : taken ? -2 : -1;
    };
    // The number after this user's highest of that second, the next, then steps that
    // double, a few: names another writer just took are passed in one go, and the files
    // of a second read in the order they were begun with small numbers, as they always
    // have.
    qint64 last = firstNumber - 1;
    for (qint64 i = 0, step = 0; i < kSequentialTries && firstNumber + step <= RecordingName::kLastNumber;
         ++i, step = step < 2 ? step + 1 : step * 2) {
        last = firstNumber + step;
        const int fd = tryNumber(last);
        if (fd != -2)
            return fd;
    }
    // Those are the names anyone can tell in advance, and another user who may write the
    // day folder can put an entry under each of them for every second to come, cheaply.
    // The next names are drawn from the grammar's numbers above them, by a number nobody
    // can guess: to stand in their way takes entries of the order of the grammar's
    // numbers for each second. Drawn above every number this user gave a file of that
    // second, the file still comes after them in the order of recording (start, then
    // number), which search, playback and the clean-up go by; a later file of the same
    // second is numbered after it in turn, sequentially first.
    for (int i = 0; i < kDrawnTries && last < RecordingName::kLastNumber; ++i) {
        const qint64 n = RecordingName::drawNumber(last + 1, RecordingName::kLastNumber);
        if (n < 0)
            break;
        const int fd = tryNumber(n);
        if (fd != -2)
            return fd;
    }
    // Every name tried went to someone else, or this user's own files of that second
    // left no number after them: no file can be made, which the writer counts as a
    // failing write (another user who fills the names in its way must not stop the
    // channel unseen).
    *namesTaken = true;
    return -1;
}

} // namespace

namespace {

// No file is longer than the longest file length and a pause of the clock: one begun
// well before now ended before now, and needs no look. The same span bounds how far
// ahead of now a file may lie and still be taken for a clock set back.
constexpr int kBoundSeconds = 2 * 3600;
// How far before the moment the clock went back a file passed over then is marked: far
// enough before every name from that moment on to be told apart as passed over, and a
// fixed span, so that the moment can be read back from the mark.
constexpr int kMarkSeconds = kBoundSeconds + 2;

// A recording of the channel as its day folder's entry says.
struct Candidate
{
    QString day;      // its day folder's name
    QString name;
    QDateTime start;
    qint64 number = 0;     // after its time
    qint64 modified = 0;   // seconds since the epoch
};

// How much of a day folder the writer reads when its latest file cannot stand for the
// look (its first file on a drive, after it lost track of it, after a clock set back or
// put right): the folder's first kListLimit entries, and of the names there that could
// matter (begun within kBoundSeconds before now or later), a look at kLookLimit at most,
// the latest first. A channel's own day folder holds a few thousand files at most (a
// file a minute all day, restarts and a second client besides); entries others put there
// beyond that are not read. Past either bound the files not reached are not known: the
// new file is named by the clock, as if they were not there (holdNewFile still passes
// every name taken). Files of this user's the bound left out (never the one the writer
// carries, which counts wherever it lies) then keep the names they have, and a later
// file may be named before one of them only when the clock had been set back.
constexpr qint64 kListLimit = 16384;
constexpr int kLookLimit = 512;

// This user's recordings that bear on a file begun now (see nextFileStart): those of the
// day folder of from and of the day after (a clock set back may have left the latest
// file there), and of the carried file's day where that lies later, begun at most
// kBoundSeconds before now or later. Only files this user owns count (a client run as
// root too takes only its own): another user's file cannot be told from a recording by
// its name, and taken for the latest file it would carry its time into every later name;
// it is not looked at beyond its name where its name cannot matter, and never marked.
// Every folder is opened inside the device folder's handle, and every file looked at in
// the folder it was listed in.
QVector<Candidate> ownFilesAround(const TreeFolder &device, const QDateTime &now, const QDateTime &from,
                                  const LatestFile *carried)
{
    QStringList days{dayFolderName(from.date()), dayFolderName(from.date().addDays(1))};
    if (carried && carried->isValid() && carried->day > days.last())
        days.append(carried->day);
    const qint64 earliest = qMin(now, from).toSecsSinceEpoch() - kBoundSeconds - 60;
    const uid_t me = ::geteuid();
    QVector<Candidate> out;
    for (const QString &day : qAsConst(days)) {
        const TreeFolder folder = device.openChild(day);
        if (!folder.isValid())
            continue;
        bool cut = false;
        // Names first: only the grammar's, and only those begun late enough to matter.
        QVector<Candidate> named;
        for (const QString &name : folder.list(TreeFolder::Kind::FilesByListing, kListLimit, &cut)) {
            RecordingName::Parts parts;
            if (RecordingName::read(day, name, &parts) && parts.start.toSecsSinceEpoch() >= earliest)
                named.append(Candidate{day, name, parts.start, parts.number, 0});
        }
        std::sort(named.begin(), named.end(), [](const Candidate &a, const Candidate &b) {
            return a.start != b.start ? a.start > b.start : a.number > b.number;
        });
        int looked = 0;
        for (Candidate &c : named) {
            if (looked++ >= kLookLimit)
                break;
            struct stat st;
            if (!folder.stat(c.name, &st) || !S_ISREG(st.st_mode) || st.st_uid != me)
                continue;
            c.modified = qint64(st.st_mtim.tv_sec);
            out.append(c);
        }
    }
    return out;
}

// The number to name a file begun at start from: the one after the highest of this
// user's own files of that second, 0 when it has none; past RecordingName::kLastNumber
// when one of them carries that. The second is a moment, not a time of day: the two
// passes of an hour the clock repeats are two seconds.
qint64 firstNumberAt(const QVector<Candidate> &files, const QDateTime &start)
{
    const qint64 second = start.toSecsSinceEpoch();
    qint64 first = 0;
    for (const Candidate &c : files) {
        if (c.start.toSecsSinceEpoch() == second)
            first = qMax(first, c.number + 1);
    }
    return first;
}

// Whether a file lacks the mark of a clock put right at now or before. One passed over
// by its own writes only (it was written when the clock went back) lacks it: its
// modification time tells when it ended, not when the clock went back.
bool lacksMark(const Candidate &file, qint64 nowSeconds)
{
    return file.modified > nowSeconds - kMarkSeconds;
}

// Whether a file passed over ended just now, by its own writes: the file written when
// the clock went back more than the bound, which its writer ended at the jump. A mark
// of an earlier put-right lies there only when the clock went back nearly the bound
// again since, which lets the clock win too.
bool endedJustNow(const Candidate &file, qint64 nowSeconds)
{
    constexpr int kJustNowSeconds = 600;
    constexpr int kSlackSeconds = 2;
    return file.modified > nowSeconds - kJustNowSeconds && file.modified <= nowSeconds + kSlackSeconds;
}

// Leaves every file begun at now or later passed over, all with the one mark of now:
// their modification time goes kMarkSeconds before now. They were all recorded before
// now and after every file named before now, whichever clock was the wrong one, so the
// clean-up takes them after those and before the files begun from now on (see
// recordedAt). A file marked at an earlier put-right keeps its mark.
void passOver(const TreeFolder &device, const QVector<Candidate> &files, qint64 nowSeconds)
{
    // Through the day folders' handles, each opened inside the device folder's, never
    // through a link: another user of a shared drive must not have this user's files
    // elsewhere touched.
    QString openDay;
    TreeFolder day;
    for (const Candidate &c : files) {
        if (c.start.toSecsSinceEpoch() < nowSeconds || !lacksMark(c, nowSeconds))
            continue;
        if (c.day != openDay) {
            day = device.openChild(c.day);
            openDay = c.day;
        }
        day.setModified(c.name, nowSeconds - kMarkSeconds);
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

namespace {

// How a start was found against the latest files: after them as the clock goes, after
// a clock set back (the latest file's end), or the clock winning over files named ahead.
enum class Found { Ordinary, SetBack, ClockWins };

// The start of a file begun now, its first picture taken at from (now or a moment
// before), after latest, the files of the channel's latest second, none of them passed
// over.
QDateTime afterLatest(const TreeFolder &device, const QVector<const Candidate *> &latest, const QDateTime &now,
                      const QDateTime &from, Found *found)
{
    *found = Found::Ordinary;
    if (latest.isEmpty())
        return from;
    const QDateTime latestStart = latest.first()->start;
    if (latestStart <= now.addSecs(-kBoundSeconds))
        return from;
    // The files of one second lie in one day folder.
    const TreeFolder day = device.openChild(latest.first()->day);
    qint64 longestUs = 0;
    for (const Candidate *c : qAsConst(latest))
        longestUs = qMax<qint64>(longestUs, durationUs(day, c->name));
    const QDateTime end = latestStart.addSecs(longestUs / 1000000);
    // An end beyond the horizon is a clock that ran ahead while the file was written:
    // the clock wins, and for good. Every file begun from now on was recorded under the
    // wrong time; left as they were, they would come within the horizon as the clock
    // goes on and be taken again.
    if (end > now.addSecs(kBoundSeconds)) {
        *found = Found::ClockWins;
        return now;
    }
    // A file's last picture is given the stream's usual interval, which may reach a
    // little past now: only a clock set back moves the start.
    constexpr int kSlackSeconds = 2;
    if (end > now.addSecs(kSlackSeconds)) {
        *found = Found::SetBack;
        return end;
    }
    // A file named after its first picture comes after the latest file as it ended, the
    // pictures of both on one time line.
    return qMax(qMax(from, qMin(end, now)), latestStart);
}

// nextFileStart's start, from the channel's files as ownFilesAround found them.
QDateTime startAfter(const TreeFolder &device, const QVector<Candidate> &files, const QDateTime &now,
                     const QDateTime &from)
{
    const qint64 nowSeconds = now.toSecsSinceEpoch();
    QVector<const Candidate *> latest;
    bool clockWentBack = false;
    for (const Candidate &c : files) {
        if (isPassedOver(c.start, QDateTime::fromSecsSinceEpoch(c.modified))) {
            clockWentBack = clockWentBack || endedJustNow(c, nowSeconds);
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
    Found found = Found::Ordinary;
    const QDateTime start = afterLatest(device, latest, now, from, &found);
    if (found == Found::ClockWins)
        passOver(device, files, nowSeconds);
    return start;
}

// The carried file as its day folder's entry says now, when it is still there as the
// writer made it: the same file under its name, a regular file of this user's. Its name
// alone is looked at, inside its day folder's handle.
bool carriedFile(const TreeFolder &device, const LatestFile &carried, Candidate *file)
{
    if (!carried.isValid())
        return false;
    const TreeFolder day = device.openChild(carried.day);
    struct stat st;
    if (!day.isValid() || !day.stat(carried.name, &st) || !S_ISREG(st.st_mode)
        || st.st_dev != carried.identity.st_dev || st.st_ino != carried.identity.st_ino || st.st_uid != ::geteuid())
        return false;
    *file = Candidate{carried.day, carried.name, carried.start, carried.number, qint64(st.st_mtim.tv_sec)};
    return true;
}

// The start after the carried file, which stands for the writer's latest (see
// nextFileStart); false when it cannot (passed over) or the start would be other than the
// ordinary one, which the look then finds (a clock set back or put right marks or passes
// files over).
bool startAfterCarried(const TreeFolder &device, const Candidate &file, const QDateTime &now, const QDateTime &from,
                       QDateTime *start)
{
    if (isPassedOver(file.start, QDateTime::fromSecsSinceEpoch(file.modified)))
        return false;
    Found found = Found::Ordinary;
    *start = afterLatest(device, {&file}, now, from, &found);
    return found == Found::Ordinary;
}

} // namespace

QDateTime nextFileStart(const TreeFolder &device, const QDateTime &now, qint64 *firstNumber, const LatestFile *carried,
                        const QDateTime &firstPicture)
{
    // In the day folder of its first picture, also when that was taken before today's
    // midnight: the writer judges a picture's day by the picture, and ends such a file at
    // midnight itself (a recording switched on a moment before midnight whose writer takes
    // up its group after it, a backlog's key frame taken before midnight). A live stream
    // stamps its pictures a moment ahead of the clock: the first picture of a new day may
    // come, and begin its file, as the clock still reads the day before.
    const QDateTime from = firstPicture.isValid() && firstPicture <= now.addSecs(1) ? firstPicture : now;
    QDateTime start;
    Candidate known;
    const bool isKnown = carried && carriedFile(device, *carried, &known);
    if (isKnown && startAfterCarried(device, known, now, from, &start)) {
        if (firstNumber)
            *firstNumber = firstNumberAt({known}, start);
        return start;
    }
    // The latest of this user's files that bear on it, passed-over files left out.
    // Whatever another user recorded, names follow the clock, and holdNewFile passes a
    // name it took. The writer's own latest file is among them wherever the look's
    // bounds left it: entries of others' named after it, or listed before it, never hide it.
    QVector<Candidate> files = ownFilesAround(device, now, from, carried);
    if (isKnown && std::none_of(files.cbegin(), files.cend(), [&known](const Candidate &c) {
            return c.day == known.day && c.name == known.name;
        }))
        files.append(known);
    start = startAfter(device, files, now, from);
    if (firstNumber)
        *firstNumber = firstNumberAt(files, start);
    return start;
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
