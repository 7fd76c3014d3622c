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
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// What one source said lately: the lines it may still write now, and those it said past
// them and that are not written yet.
struct Source
{
    int allowance = ClientLog::kBurstLines;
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
        allowedAt += seconds * 1000;
    }
};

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

// Writes one line; the caller holds the state's lock.
void put(LogState &s, QtMsgType type, const QString &category, const QString &text)
{
    const QByteArray line = QStringLiteral("%1 %2 %3: %4\n")
                                .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs))
                                .arg(QLatin1Char(levelLetter(type)))
                                .arg(category, text)
                                .toUtf8();
    if (s.file.isOpen()) {
        s.file.write(line);
        s.file.flush();
    }
    if (s.echo == ClientLog::Echo::Terminal || !s.file.isOpen()) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}

// Says how many lines of the source were not written, and the last of them.
void putFolded(LogState &s, Source &source)
{
    if (source.folded == 0)
        return;
    put(s, source.type, source.category,
        QStringLiteral("repeated %1 times: %2").arg(source.folded).arg(source.last));
    source.folded = 0;
}

// Writes the counts a second old (every count, at the log's end) and forgets the
// sources that are as if they never spoke: their allowance whole, nothing counted.
void sweep(LogState &s, qint64 now, bool all)
{
    for (auto it = s.sources.begin(); it != s.sources.end();) {
        Source &source = it.value();
        if (source.folded > 0 && (all || now - source.foldedSince >= 1000 || now < source.foldedSince))
            putFolded(s, source);
        source.topUp(now);
        if (source.folded == 0 && source.allowance == ClientLog::kBurstLines)
            it = s.sources.erase(it);
        else
            ++it;
    }
    s.nextSweep = now + 1000;
}

void writeLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (t_writing)
        return;
    WritingGuard guard;
    LogState &s = state();
    {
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
            put(s, type, category, text);
            return;
        }
        if (now >= s.nextSweep || now < s.nextSweep - 1000)
            sweep(s, now, false);
        const QString key = sourceOf(type, category, text);
        auto it = s.sources.find(key);
        if (it == s.sources.end()) {
            it = s.sources.insert(key, Source());
            it->allowedAt = now;
            it->type = type;
            it->category = category;
        }
        Source &source = it.value();
        source.topUp(now);
        if (source.allowance > 0) {
            --source.allowance;
            putFolded(s, source);
            put(s, type, category, text);
            return;
        }
        if (source.folded++ == 0)
            source.foldedSince = now;
        source.last = text;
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
    WritingGuard guard; // what the file code says meanwhile cannot be written yet
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.file.isOpen()) {
        sweep(s, orvex::Clock::instance().steadyMs(), true);
        s.file.close();
    }
    s.sources.clear();
    s.nextSweep = 0;
    const QFileInfo info(path);
    if (info.exists() && info.size() > kKeepBytes) {
        const QString kept = path + QStringLiteral(".1");
        QFile::remove(kept);
        QFile::rename(path, kept);
    }
    QDir().mkpath(info.absolutePath());
    s.file.setFileName(path);
    const bool open = s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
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

bool ClientLog::isSoundServerNote(const QString &text)
{
    // What Qt Multimedia says when PulseAudio is not running or no sound device is
    // there: the first on loading its sound plugin, the others with every output or
    // input opened.
    return text.startsWith(QLatin1String("PulseAudioService:"))
        || text.startsWith(QLatin1String("using null output device"))
        || text.startsWith(QLatin1String("using null input device"));
}
