#include "ClientLog.h"

#include "ProgramDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cstdio>

namespace {

struct LogState
{
    QMutex mutex;
    QFile file;
    ClientLog::Echo echo = ClientLog::Echo::None;
    bool installed = false;
    QtMessageHandler previous = nullptr;
    QSet<QString> notesSaid;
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

void writeLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (t_writing)
        return;
    WritingGuard guard;
    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        bool say = true;
        if (ClientLog::isSoundServerNote(text)) {
            say = !s.notesSaid.contains(text);
            s.notesSaid.insert(text);
        }
        if (say) {
            const QString category = QString::fromLatin1(context.category ? context.category : "default");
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
    }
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
    if (s.file.isOpen())
        s.file.close();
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
    return open;
}

void ClientLog::uninstall()
{
    WritingGuard guard;
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.installed)
        return;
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
