// The client's log: Qt's messages land in the file and not on the terminal unless
// echo is asked for; the sound system's notes come once however often they repeat;
// FFmpeg speaks through the log from warnings up; an outgrown file is kept aside.
#include "ClientLog.h"
#include "FfmpegLog.h"

#include <QAudioFormat>
#include <QAudioOutput>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Everything written to the process's standard error while it lives lands in a file.
class CapturedStderr
{
public:
    explicit CapturedStderr(const QString &path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        m_path = path;
    }
    ~CapturedStderr() { restore(); }
    QByteArray text()
    {
        restore();
        QFile f(m_path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    int m_saved = -1;
    QString m_path;
};

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestClientLog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString logPath() const { return m_dir.filePath("OrvexClient.log"); }

private slots:
    void init() { QFile::remove(logPath()); }
    void cleanup() { ClientLog::uninstall(); }

    void echo_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::newRow("file only") << false;
        QTest::newRow("file and terminal") << true;
    }
    void echo()
    {
        QFETCH(bool, echo);
        CapturedStderr terminal(m_dir.filePath("stderr"));
        QVERIFY(ClientLog::install(logPath(), echo ? ClientLog::Echo::Terminal : ClientLog::Echo::None));
        qDebug() << "first line";
        qWarning("second %d", 2);
        ClientLog::uninstall();
        const QByteArray said = terminal.text();
        const QByteArray logged = contents(logPath());
        QVERIFY2(logged.contains(" D default: first line\n"), logged.constData());
        QVERIFY2(logged.contains(" W default: second 2\n"), logged.constData());
        QCOMPARE(logged.count('\n'), 2);
        QCOMPARE(said, echo ? logged : QByteArray());
    }

    void soundServerNotesOnce()
    {
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        for (int i = 0; i < 3; ++i) {
            qWarning("PulseAudioService: pa_context_connect() failed");
            qWarning("using null output device, none available");
            qWarning("using null input device, none available");
            qWarning("something else");
        }
        // What Qt Multimedia itself says about the sound system, with or without one.
        QAudioFormat format;
        format.setSampleRate(8000);
        format.setChannelCount(1);
        format.setSampleSize(16);
        format.setCodec("audio/pcm");
        format.setSampleType(QAudioFormat::SignedInt);
        for (int i = 0; i < 3; ++i) {
            QAudioOutput output(format);
            output.start();
        }
        const QByteArray logged = contents(logPath());
        for (const char *note : {"PulseAudioService: pa_context_connect() failed",
                                 "using null output device, none available", "using null input device, none available"})
            QCOMPARE(logged.count(note), 1);
        QCOMPARE(logged.count("something else"), 3);
        QVERIFY(!ClientLog::isSoundServerNote("something else"));
    }

    void ffmpegFromWarningsUp()
    {
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        FfmpegLog::routeToClientLog();
        QCOMPARE(av_log_get_level(), AV_LOG_WARNING);
        av_log(nullptr, AV_LOG_INFO, "Input #0, mov,mp4 from 'a.mp4':\n");
        av_log(nullptr, AV_LOG_VERBOSE, "stream dump\n");
        av_log(nullptr, AV_LOG_WARNING, "non-monotonous %s ", "DTS");
        av_log(nullptr, AV_LOG_WARNING, "in stream %d\n", 1);
        av_log(nullptr, AV_LOG_ERROR, "could not open\n");
        const QByteArray logged = contents(logPath());
        QVERIFY2(!logged.contains("Input #0") && !logged.contains("stream dump"), logged.constData());
        QVERIFY2(logged.contains(" W ffmpeg: non-monotonous DTS in stream 1\n"), logged.constData());
        QVERIFY2(logged.contains(" E ffmpeg: could not open\n"), logged.constData());
        QCOMPARE(logged.count('\n'), 2);
    }

    void outgrownFileKeptAside()
    {
        QFile big(logPath());
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write(QByteArray(int(ClientLog::kKeepBytes) + 1, 'x')) > ClientLog::kKeepBytes);
        big.close();
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        qInfo("fresh");
        QCOMPARE(QFileInfo(logPath() + ".1").size(), ClientLog::kKeepBytes + 1);
        QVERIFY(contents(logPath()).endsWith(" I default: fresh\n"));
        QCOMPARE(contents(logPath()).count('\n'), 1);
    }
};

QTEST_MAIN(TestClientLog)
#include "tst_clientlog.moc"
