#include "ClientLog.h"

#include "Clock.h"
#include "ProcessExit.h"
#include "ProgramDir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

namespace {

// A line cut at its most characters fits a source's bytes at once.
static_assert(ClientLog::kBurstBytes > 3 * ClientLog::kMostLineChars + 256, "a line longer than a source's bytes");

// What one source said lately: the lines and bytes it may still write now, and the lines
// it said past them and that are not written yet.
struct Source
{
    int allowance = ClientLog::kBurstLines;
    qint64 bytes = ClientLog::kBurstBytes;
    qint64 allowedAt = 0; // the time the seconds that top the allowance up count from
    qint64 folded = 0;
    qint64 foldedSince = 0; // when the first of those lines came
    QtMsgType type = QtDebugMsg;
    QString category;
    QString last;

    // Tops the allowance up for the whole seconds since it last was. A time before it
    // (another clock installed since) starts the count anew.
    void topUp(qint64 now)
    {
        if (now < allowedAt)
            allowedAt = now;
        const qint64 seconds = (now - allowedAt) / 1000;
        if (seconds <= 0)
            return;
        allowance = int(std::min<qint64>(ClientLog::kBurstLines, allowance + seconds * ClientLog::kLinesPerSecond));
        bytes = std::min<qint64>(ClientLog::kBurstBytes, bytes + seconds * ClientLog::kBytesPerSecond);
        allowedAt += seconds * 1000;
    }

    bool whole() const
    {
        return allowance == ClientLog::kBurstLines && bytes == ClientLog::kBurstBytes && folded == 0;
    }
};

// Where the lines of the minute came from: a source's category and the start of its text
// up to the first colon or closing bracket, digits masked: the client's own lines name
// their part first ("rtsp: ...", "video decoder: ..."), FFmpeg's its component and address
// ("[h264 @ 0x55d0c0a3e2c0] ..."). All the sources of one origin, whatever else their text
// says (a decoder's every kind of complaint, a LAN host's garbage quoted into each line),
// count as one: what it said this minute, and what of it was left out.
struct Origin
{
    qint64 said = 0;
    qint64 leftOut = 0;
    // What each of its sources said this minute (up to kMostCounted of them; the others
    // are no quiet source), and what its quiet sources took of the reserve.
    QHash<QString, qint64> sourcesSaid;
    qint64 reserved = 0;
    // What its sources' first failure lines of the minute took of the reserve, and how
    // many of those came while the table of sources was full.
    qint64 firsts = 0;
    int firstsPastTable = 0;
    static constexpr int kMostCounted = 32;
    QString name; // its category and the start of its first line's text, digits and all
};

// How much of the minute a line may take.
enum class Bound
{
    None,    // the count of what was left out, the counts at the log's end, a fatal message
    Shared,  // the part every line shares
    Reserve, // and past it the reserve, for a warning or error of a quiet origin or source,
             // or a source's first of the minute
};

bool isFailure(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg;
}

// The places of a table of sources or origins that lines of a level may take: as of the
// minute's bytes, a quarter is kept for warnings and errors, so that a flood of debug
// lines each of a source of its own (a LAN host's garbage quoted into each) leaves a
// failure line of a new source a place of its own.
int placesFor(QtMsgType type, int places)
{
    return isFailure(type) ? places : places - places / ClientLog::kReservePart;
}

struct LogState
{
    QMutex mutex;
    QFile file;
    ClientLog::Echo echo = ClientLog::Echo::None;
    bool installed = false;
    QtMessageHandler previous = nullptr;
    QSet<QString> notesSaid;
    QHash<QString, Source> sources;
    qint64 nextSweep = 0;
    ClientLog::Bounds bounds = ClientLog::defaultBounds();
    QString path;
    qint64 fileBytes = 0; // the open file's size
    // The minute all sources share: when it began, what it wrote of its shared part and
    // of its reserve, the lines it left out and where they and the others came from.
    bool minuteBegun = false;
    qint64 minuteStart = 0;
    qint64 minuteBytes = 0;
    qint64 reserveBytes = 0;
    qint64 reserveOthers = 0; // of it, what took no first line of a source
    qint64 leftOut = 0;
    QHash<QString, Origin> origins;
    // The sources the minute wrote a warning or error of: no more of them than lines the
    // minute wrote, each key no longer than its line.
    QSet<QString> failuresWritten;
    // The sources of the minute before that said more than a quiet one (a hash of their
    // key each, of no more than the origins' counted sources).
    QSet<size_t> loudBefore;
    // Writes the counts of sources fallen silent; lives in the installing thread's event
    // loop, in the application's tree.
    QPointer<QTimer> sweeper;
};

LogState &state()
{
    static LogState s;
    return s;
}

// A message raised while a line is written (by the file code itself) is dropped
// rather than written in the middle of it.
thread_local bool t_writing = false;

struct WritingGuard
{
    WritingGuard() { t_writing = true; }
    ~WritingGuard() { t_writing = false; }
};

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'E';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

// The source a line is of: its level, category and text with every word that holds a
// digit (a count, a size, an address, a time, a channel's number) masked.
QString sourceOf(QtMsgType type, const QString &category, const QString &text)
{
    QString key = QString::number(int(type)) + QLatin1Char('\n') + category + QLatin1Char('\n');
    key.reserve(key.size() + text.size());
    for (int i = 0; i < text.size();) {
        if (!text[i].isLetterOrNumber()) {
            key += text[i++];
            continue;
        }
        int end = i;
        bool digit = false;
        while (end < text.size() && text[end].isLetterOrNumber())
            digit = text[end++].isDigit() || digit;
        if (digit)
            key += QLatin1Char('#');
        else
            key += QStringView(text).mid(i, end - i);
        i = end;
    }
    return key;
}

size_t hashOf(const QString &key)
{
    return std::hash<std::u16string_view>()(
        std::u16string_view(reinterpret_cast<const char16_t *>(key.utf16()), size_t(key.size())));
}

// The origin of a source (see Origin): its key without the level, cut at the first colon
// or closing bracket of the text.
QString originOf(const QString &key)
{
    constexpr int kMostOriginChars = 48;
    const int category = key.indexOf(QLatin1Char('\n')) + 1;
    const int text = key.indexOf(QLatin1Char('\n'), category) + 1;
    int end = text;
    while (end < key.size() && end - text < kMostOriginChars && key[end] != QLatin1Char(':')) {
        if (key[end++] == QLatin1Char(']'))
            break;
    }
    return key.mid(category, end - category);
}

// The origin a line of the minute counts under; past the table's bound the new ones share
// one (the empty key), as the sources do.
Origin &originFor(LogState &s, const QString &key, QtMsgType type, const QString &category, const QString &text)
{
    constexpr int kMostNameChars = 32;
    QString origin = originOf(key);
    auto it = s.origins.find(origin);
    if (it == s.origins.end()) {
        if (s.origins.size() >= placesFor(type, s.bounds.sources))
            origin.clear();
        it = s.origins.find(origin);
        if (it == s.origins.end()) {
            it = s.origins.insert(origin, Origin());
            // The masked text is as long as the text up to the origin's end only where no
            // word held a digit: the name is cut where the text first says ':' or ']'.
            int end = 0;
            while (end < text.size() && end < kMostNameChars && text[end] != QLatin1Char(':')) {
                if (text[end++] == QLatin1Char(']'))
                    break;
            }
            it->name = origin.isEmpty() ? QStringLiteral("other sources")
                                        : (category + QLatin1Char(' ') + text.left(end)).left(kMostNameChars);
        }
    }
    return it.value();
}

QString kept(const QString &path, int number)
{
    return path + QLatin1Char('.') + QString::number(number);
}

// Removes the files "<path>.<number>" past the kept count: those of a run that kept more,
// or of the numbers moved past it.
void removeBeyondKept(const QString &path, int keptFiles)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDir dir = info.absoluteDir();
    const QStringList names =
        dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QStringView number = QStringView(name).mid(prefix.size());
        if (number.isEmpty() || !std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        bool ok = false;
        const qint64 n = number.toString().toLongLong(&ok);
        if (!ok || n > keptFiles)
            QFile::remove(dir.filePath(name));
    }
}

// Moves the file to "<path>.1" and each kept file one number up; the oldest goes.
void keepAside(const QString &path, int keptFiles)
{
    removeBeyondKept(path, keptFiles);
    if (keptFiles <= 0) {
        QFile::remove(path);
        return;
    }
    QFile::remove(kept(path, keptFiles));
    for (int n = keptFiles - 1; n >= 1; --n) {
        QFile::remove(kept(path, n + 1));
        QFile::rename(kept(path, n), kept(path, n + 1));
    }
    QFile::remove(kept(path, 1));
    QFile::rename(path, kept(path, 1));
}

// Opens the file at the state's path; a new file when asked, even where the old one
// could not be moved aside, so that the size holds.
bool openFile(LogState &s, bool fresh)
{
    s.file.setFileName(s.path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text
        | (fresh ? QIODevice::Truncate : QIODevice::Append);
    const bool open = s.file.open(mode);
    s.fileBytes = open ? s.file.size() : 0;
    return open;
}

QByteArray lineOf(QtMsgType type, const QString &category, const QString &text)
{
    return QStringLiteral("%1 %2 %3: %4\n")
        .arg(orvex::Clock::instance().now().toString(Qt::ISODateWithMs))
        .arg(QLatin1Char(levelLetter(type)))
        .arg(category, text)
        .toUtf8();
}

// The minute's bytes kept for the warnings and errors of quiet origins.
qint64 reserveOf(const ClientLog::Bounds &bounds)
{
    return bounds.bytesPerMinute / ClientLog::kReservePart;
}

// Whether the reserve takes a warning or error past the minute's shared part, and takes
// it if so. A source's first failure line of the minute may take the whole reserve, up to
// a share of it for the first lines of its origin (an origin's first such line whatever
// its length): a part making ever new kinds of failure takes no more than that. The
// other lines of a quiet origin or source take the reserve only up to its half, so that
// however many origins say little, the first lines keep the other half.
bool reserveTakes(LogState &s, Origin &origin, qint64 bytes, bool quietSource, bool first)
{
    const qint64 reserve = reserveOf(s.bounds);
    const qint64 share = reserve / ClientLog::kReserveShares;
    if (s.reserveBytes + bytes > reserve)
        return false;
    if (first && (origin.firsts == 0 || origin.firsts + bytes <= share)) {
        origin.firsts += bytes;
        s.reserveBytes += bytes;
        return true;
    }
    const bool quietOrigin = origin.said <= ClientLog::kQuietBytes;
    const bool shareTakes = quietSource && origin.reserved + bytes <= share;
    if ((!quietOrigin && !shareTakes) || s.reserveOthers + bytes > reserve / ClientLog::kFirstsPart)
        return false;
    s.reserveBytes += bytes;
    s.reserveOthers += bytes;
    if (!quietOrigin)
        origin.reserved += bytes;
    return true;
}

// Writes one line; the caller holds the state's lock. A line that would take the minute's
// shared part past its bytes is not written, unless the reserve takes it (a warning or
// error of the origin given: see reserveTakes) or it is one no bound holds. Returns
// whether it was written.
bool put(LogState &s, const QByteArray &line, Bound bound, Origin *origin = nullptr, bool quietSource = false,
         bool first = false)
{
    const qint64 reserve = reserveOf(s.bounds);
    if (bound != Bound::None && s.minuteBytes + line.size() > s.bounds.bytesPerMinute - reserve) {
        if (bound != Bound::Reserve || origin == nullptr || !reserveTakes(s, *origin, line.size(), quietSource, first))
            return false;
    } else {
        s.minuteBytes += line.size();
    }
    if (s.file.isOpen()) {
        s.file.write(line);
        s.file.flush();
        s.fileBytes += line.size();
        if (s.fileBytes >= s.bounds.fileBytes) {
            s.file.close();
            keepAside(s.path, s.bounds.keptFiles);
            openFile(s, true);
        }
    }
    if (s.echo == ClientLog::Echo::Terminal || !s.file.isOpen()) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    return true;
}

// Says how many lines of the source were not written, and the last of them. A count the
// minute has no room for stays with the source. Returns whether no count is left.
bool putFolded(LogState &s, Source &source, bool bounded = true)
{
    if (source.folded == 0)
        return true;
    // The last line is quoted as far as it tells which it was: a source of long lines
    // would write its fold line, once a second, past its own share.
    QString last = source.last;
    if (last.size() > ClientLog::kMostFoldedChars) {
        last = QStringLiteral("%1... (%2 characters more)")
                   .arg(source.last.left(ClientLog::kMostFoldedChars))
                   .arg(source.last.size() - ClientLog::kMostFoldedChars);
    }
    const QString text = QStringLiteral("repeated %1 times: %2").arg(source.folded).arg(last);
    if (!put(s, lineOf(source.type, source.category, text), bounded ? Bound::Shared : Bound::None))
        return false;
    source.folded = 0;
    return true;
}

// Says how many lines the minute left out, and whose: the two origins that lost most, by
// their short names, so that the line stays short whatever the origins are.
void putLeftOut(LogState &s)
{
    if (s.leftOut == 0)
        return;
    constexpr int kNamed = 2;
    QList<QPair<qint64, QString>> whose;
    for (auto it = s.origins.cbegin(); it != s.origins.cend(); ++it) {
        if (it->leftOut > 0)
            whose.append({it->leftOut, it->name});
    }
    std::sort(whose.begin(), whose.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList names;
    for (int i = 0; i < whose.size() && i < kNamed; ++i)
        names << QStringLiteral("%1 of %2").arg(whose[i].first).arg(whose[i].second);
    if (whose.size() > kNamed)
        names << QStringLiteral("%1 more sources").arg(whose.size() - kNamed);
    put(s,
        lineOf(QtWarningMsg, QStringLiteral("log"),
               QStringLiteral("%1 lines left out (at most %2 bytes a minute): %3")
                   .arg(s.leftOut)
                   .arg(s.bounds.bytesPerMinute)
                   .arg(names.join(QStringLiteral(", ")))),
        Bound::None);
    s.leftOut = 0;
}

// Forgets what the minute wrote and whose lines it was.
void clearMinute(LogState &s)
{
    s.minuteBegun = false;
    s.minuteBytes = 0;
    s.reserveBytes = 0;
    s.reserveOthers = 0;
    s.leftOut = 0;
    s.origins.clear();
    s.failuresWritten.clear();
    s.loudBefore.clear();
}

// Ends the minute once it is over (or the clock went back): says what it left out and
// begins the next.
void turnMinute(LogState &s, qint64 now)
{
    if (s.minuteBegun && now >= s.minuteStart && now - s.minuteStart < 60000)
        return;
    // A source that said much the minute before (one kind of a part's steady complaint)
    // is no quiet source at the start of this one either, when its share of the reserve
    // would go to the part's lines that say little.
    QSet<size_t> loud;
    if (s.minuteBegun && now >= s.minuteStart && now - s.minuteStart < 2 * 60000) {
        for (const Origin &origin : qAsConst(s.origins)) {
            for (auto it = origin.sourcesSaid.cbegin(); it != origin.sourcesSaid.cend(); ++it) {
                if (it.value() > ClientLog::kQuietBytes)
                    loud.insert(hashOf(it.key()));
            }
        }
    }
    putLeftOut(s);
    clearMinute(s);
    s.loudBefore = loud;
    s.minuteBegun = true;
    s.minuteStart = now;
}

// Writes the counts a second old (every count, at the log's end) and forgets the
// sources that are as if they never spoke: their allowance whole, nothing counted.
void sweep(LogState &s, qint64 now, bool all)
{
    turnMinute(s, now);
    for (auto it = s.sources.begin(); it != s.sources.end();) {
        Source &source = it.value();
        if (source.folded > 0 && (all || now - source.foldedSince >= 1000 || now < source.foldedSince))
            putFolded(s, source, !all);
        source.topUp(now);
        if (source.whole())
            it = s.sources.erase(it);
        else
            ++it;
    }
    // At the log's end what the minute left out is said at once.
    if (all)
        putLeftOut(s);
    s.nextSweep = now + 1000;
}

void writeLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (t_writing)
        return;
    WritingGuard guard;
    LogState &s = state();
    {
        QString text = message;
        if (text.size() > ClientLog::kMostLineChars) {
            text = QStringLiteral("%1... (%2 characters more)")
                       .arg(message.left(ClientLog::kMostLineChars))
                       .arg(message.size() - ClientLog::kMostLineChars);
        }
        QMutexLocker lock(&s.mutex);
        if (ClientLog::isSoundServerNote(text)) {
            const bool said = s.notesSaid.contains(text);
            s.notesSaid.insert(text);
            if (said)
                return;
        }
        const QString category = QString::fromLatin1(context.category ? context.category : "default");
        const qint64 now = orvex::Clock::instance().steadyMs();
        if (type == QtFatalMsg) {
            // The process ends when this returns: what is counted is said first.
            sweep(s, now, true);
            put(s, lineOf(type, category, text), Bound::None);
            return;
        }
        if (now >= s.nextSweep || now < s.nextSweep - 1000)
            sweep(s, now, false);
        turnMinute(s, now);
        QString key = sourceOf(type, category, text);
        // A failure line of a source the minute wrote none of yet is written whatever
        // the table holds (see reserveTakes for the minute's bytes).
        bool first = isFailure(type) && !s.failuresWritten.contains(key);
        Origin *originPastTable = nullptr;
        Source pastTable; // said as a new source's, outside the full table
        auto it = s.sources.find(key);
        if (it == s.sources.end() && s.sources.size() >= placesFor(type, s.bounds.sources)) {
            // A full table: the new sources share one (the empty key, which no source has),
            // but for the first failure line of each, up to a burst of them for an origin a
            // minute, past which a part making a new source of every line floods as before.
            if (first) {
                originPastTable = &originFor(s, key, type, category, text);
                if (originPastTable->firstsPastTable < ClientLog::kBurstLines)
                    ++originPastTable->firstsPastTable;
                else
                    originPastTable = nullptr;
            }
            if (!originPastTable) {
                key.clear();
                first = false;
                it = s.sources.find(key);
            }
        }
        if (!originPastTable && it == s.sources.end()) {
            it = s.sources.insert(key, Source());
            it->allowedAt = now;
            it->type = type;
            it->category = category;
        }
        if (originPastTable)
            pastTable.allowedAt = now;
        Source &source = originPastTable ? pastTable : it.value();
        source.topUp(now);
        Origin &origin = originPastTable ? *originPastTable : originFor(s, key, type, category, text);
        // The text's characters are as many as its bytes at the least: a source out of
        // bytes for them is not asked to write the line.
        QByteArray line;
        if (source.allowance > 0 && source.bytes >= text.size())
            line = lineOf(type, category, text);
        const qint64 said = line.isEmpty() ? text.size() + category.size() : line.size();
        origin.said += said;
        // A source of a flooding origin that says little has its own small share of the
        // reserve; the sources sharing the table's last place, or past the origin's
        // count, have none.
        bool quietSource = false;
        auto counted = origin.sourcesSaid.find(key);
        if (counted == origin.sourcesSaid.end() && !key.isEmpty() && origin.sourcesSaid.size() < Origin::kMostCounted)
            counted = origin.sourcesSaid.insert(key, 0);
        if (counted != origin.sourcesSaid.end()) {
            counted.value() += said;
            quietSource = counted.value() <= ClientLog::kQuietBytes
                && (s.loudBefore.isEmpty() || !s.loudBefore.contains(hashOf(key)));
        }
        if (!line.isEmpty() && line.size() <= source.bytes) {
            --source.allowance;
            source.bytes -= line.size();
            // A count the minute had no room for goes before the source's next line. A
            // source that floods has its count waiting, which only the shared part takes:
            // once that is full, it never reaches the reserve, whatever its origin.
            const Bound bound = isFailure(type) ? Bound::Reserve : Bound::Shared;
            if (!putFolded(s, source) || !put(s, line, bound, &origin, quietSource, first)) {
                ++s.leftOut;
                ++origin.leftOut;
            } else if (isFailure(type) && !key.isEmpty()) {
                s.failuresWritten.insert(key);
            }
            return;
        }
        if (source.folded++ == 0)
            source.foldedSince = now;
        source.last = text;
        source.type = type;
        source.category = category;
    }
}

// The installing thread's check once a second, so that a count is written even when the
// whole process falls silent after it.
void sweepNow()
{
    if (t_writing)
        return;
    WritingGuard guard;
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.installed)
        sweep(s, orvex::Clock::instance().steadyMs(), false);
}

// The client leaves through exitProcess, which ends the process without the log's end:
// the counts of the lines held back are written then. A thread stuck in a write of the
// log (a drive that hangs) holds the lock: the exit does not wait for it beyond a moment.
void writeCountsBeforeExit()
{
    if (t_writing)
        return;
    WritingGuard guard;
    LogState &s = state();
    constexpr int kExitWaitMs = 500;
    if (!s.mutex.tryLock(kExitWaitMs))
        return;
    if (s.installed)
        sweep(s, orvex::Clock::instance().steadyMs(), true);
    s.mutex.unlock();
}

// Ends the check; in the thread it runs in (a log ended elsewhere leaves it to the
// application's end).
void stopSweeper(LogState &s)
{
    if (s.sweeper && s.sweeper->thread() == QThread::currentThread())
        delete s.sweeper.data();
    s.sweeper.clear();
}

} // namespace

QString ClientLog::defaultPath()
{
    return QDir(programDir()).filePath(QStringLiteral("OrvexClient.log"));
}

bool ClientLog::install(const QString &path, Echo echo)
{
    return install(path, echo, defaultBounds());
}

bool ClientLog::install(const QString &path, Echo echo, const Bounds &bounds)
{
    WritingGuard guard; // what the file code says meanwhile cannot be written yet
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.file.isOpen()) {
        sweep(s, orvex::Clock::instance().steadyMs(), true);
        s.file.close();
    }
    s.sources.clear();
    s.nextSweep = 0;
    s.bounds = bounds;
    s.bounds.fileBytes = std::max<qint64>(bounds.fileBytes, 1);
    s.bounds.keptFiles = std::max(bounds.keptFiles, 0);
    s.bounds.sources = std::max(bounds.sources, 1);
    clearMinute(s);
    s.path = path;
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    const bool outgrown = info.exists() && info.size() >= s.bounds.fileBytes;
    if (outgrown)
        keepAside(path, s.bounds.keptFiles);
    else
        removeBeyondKept(path, s.bounds.keptFiles);
    const bool open = openFile(s, outgrown);
    s.echo = echo;
    s.notesSaid.clear();
    if (!s.installed) {
        s.previous = qInstallMessageHandler(writeLine);
        s.installed = true;
    }
    orvex::runBeforeExit(&writeCountsBeforeExit);
    QCoreApplication *app = QCoreApplication::instance();
    if (!s.sweeper && app && app->thread() == QThread::currentThread()) {
        s.sweeper = new QTimer(app);
        s.sweeper->setInterval(1000);
        QObject::connect(s.sweeper.data(), &QTimer::timeout, &sweepNow);
        s.sweeper->start();
    }
    return open;
}

void ClientLog::uninstall()
{
    WritingGuard guard;
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.installed)
        return;
    sweep(s, orvex::Clock::instance().steadyMs(), true);
    s.sources.clear();
    stopSweeper(s);
    qInstallMessageHandler(s.previous);
    s.previous = nullptr;
    s.installed = false;
    s.file.close();
}

int ClientLog::sourcesHeld()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.sources.size();
}

bool ClientLog::isSoundServerNote(const QString &text)
{
    // What Qt Multimedia says when PulseAudio is not running or no sound device is
    // there: the first on loading its sound plugin, the others with every output or
    // input opened.
    return text.startsWith(QLatin1String("PulseAudioService:"))
        || text.startsWith(QLatin1String("using null output device"))
        || text.startsWith(QLatin1String("using null input device"));
}
