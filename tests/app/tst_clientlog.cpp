// The client's log: Qt's messages land in the file and not on the terminal unless
// echo is asked for; the sound system's notes come once however often they repeat;
// FFmpeg speaks through the log from warnings up; an outgrown file is kept aside; what
// one source repeats is bounded and counted in one line, which comes out however the
// source falls silent.
#include "ClientLog.h"
#include "FfmpegLog.h"
#include "ProcessExit.h"
#include "StepClock.h"

#include <QAudioFormat>
#include <QAudioOutput>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>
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

// A source of lines: "<level letter>|<category>|<text>", the text's %1 taking the number
// of each line said.
struct Said
{
    QtMsgType type = QtWarningMsg;
    QByteArray category;
    QString text;

    explicit Said(const QString &source)
    {
        const QStringList parts = source.split(QLatin1Char('|'));
        type = parts[0] == "D" ? QtDebugMsg : parts[0] == "I" ? QtInfoMsg : parts[0] == "E" ? QtCriticalMsg : QtWarningMsg;
        category = parts[1].toLatin1();
        text = parts.mid(2).join(QLatin1Char('|'));
    }

    void say(int number) const
    {
        const QMessageLogger logger(nullptr, 0, nullptr, category.constData());
        const QByteArray line = (text.contains(QStringLiteral("%1")) ? text.arg(number) : text).toUtf8();
        switch (type) {
        case QtDebugMsg:
            logger.debug("%s", line.constData());
            break;
        case QtInfoMsg:
            logger.info("%s", line.constData());
            break;
        case QtCriticalMsg:
            logger.critical("%s", line.constData());
            break;
        default:
            logger.warning("%s", line.constData());
            break;
        }
    }

    // The lines of this source in the log, as written ("<time> W default: <text>").
    QRegularExpression written() const { return line(QString()); }
    // Its lines counting what was not written ("... repeated N times: <text>").
    QRegularExpression folded() const { return line(QStringLiteral("repeated (\\d+) times: ")); }

private:
    QRegularExpression line(const QString &between) const
    {
        const char letter = type == QtDebugMsg ? 'D' : type == QtInfoMsg ? 'I' : type == QtCriticalMsg ? 'E' : 'W';
        QStringList parts = text.split(QStringLiteral("%1"));
        for (QString &part : parts)
            part = QRegularExpression::escape(part);
        const QString pattern = parts.join(QStringLiteral("\\d+"));
        return QRegularExpression(QStringLiteral("^\\S+ %1 %2: %3%4$")
                                      .arg(QString(QLatin1Char(letter)), QString::fromLatin1(category), between, pattern),
                                  QRegularExpression::MultilineOption);
    }
};

// How many lines of the log match, and what the numbers they count add up to.
struct Matches
{
    int lines = 0;
    qint64 counted = 0;
};

Matches matches(const QByteArray &log, const QRegularExpression &line)
{
    Matches found;
    for (auto it = line.globalMatch(QString::fromUtf8(log)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        ++found.lines;
        if (line.captureCount() > 0)
            found.counted += match.captured(1).toLongLong();
    }
    return found;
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

    // Sources said in turn, each its count of lines, so that the shorter ones come amid
    // the longer ones' last lines: what each writes and what its fold lines count, the
    // clock standing still.
    void repeatsBounded_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QList<int>>("written");
        QTest::addColumn<QList<int>>("folded");
        const QString png = QStringLiteral("W|default|libpng warning: tRNS: duplicate");
        QTest::newRow("a library's warning 100000 times")
            << QStringList{png} << QList<int>{100000} << QList<int>{64} << QList<int>{99936};
        // FFmpeg names the decoder by its address and the packet by its numbers.
        QTest::newRow("an error of each packet, its numbers changing")
            << QStringList{"E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] error while decoding MB %1 17, bytestream -%1"}
            << QList<int>{20000} << QList<int>{64} << QList<int>{19936};
        QTest::newRow("two warnings in turn")
            << QStringList{png, "W|default|libpng warning: iCCP: known incorrect sRGB profile"}
            << QList<int>{20000, 20000} << QList<int>{64, 64} << QList<int>{19936, 19936};
        QTest::newRow("one text at two levels")
            << QStringList{"W|default|decoder said %1", "E|default|decoder said %1"} << QList<int>{1000, 1000}
            << QList<int>{64, 64} << QList<int>{936, 936};
        QTest::newRow("one text in two categories")
            << QStringList{"W|default|decoder said %1", "W|ffmpeg|decoder said %1"} << QList<int>{1000, 1000}
            << QList<int>{64, 64} << QList<int>{936, 936};
        // What the client says once, or once for each pane of a full wall at once.
        QTest::newRow("lines said once amid a flood")
            << QStringList{png, "I|default|OrvexClient %1 started",
                           "E|default|the last run ended in a crash: OrvexClient_crash_2024_03_05__14_07_%1.dmp",
                           "D|default|-------- main.cpp: -- language file analysis error --------"}
            << QList<int>{100000, 1, 1, 1} << QList<int>{64, 1, 1, 1} << QList<int>{99936, 0, 0, 0};
        QTest::newRow("a line for each channel of a full wall at once")
            << QStringList{"W|default|rtsp: rtsp://10.0.%1.7:554/ch%1: pictures of 4096x4096 refused"}
            << QList<int>{64} << QList<int>{64} << QList<int>{0};
        QTest::newRow("a line more than a full wall's") << QStringList{"W|default|channel %1 lost"}
                                                        << QList<int>{65} << QList<int>{64} << QList<int>{1};
    }

    void repeatsBounded()
    {
        QFETCH(QStringList, sources);
        QFETCH(QList<int>, counts);
        QFETCH(QList<int>, written);
        QFETCH(QList<int>, folded);
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        const int most = *std::max_element(counts.begin(), counts.end());
        for (int i = 0; i < most; ++i) {
            for (int s = 0; s < sources.size(); ++s) {
                if (i >= most - counts[s])
                    Said(sources[s]).say(i);
            }
        }
        // The log's end says what was counted.
        ClientLog::uninstall();
        const QByteArray logged = contents(logPath());
        for (int s = 0; s < sources.size(); ++s) {
            const Said source(sources[s]);
            QCOMPARE(matches(logged, source.written()).lines, written[s]);
            const Matches folds = matches(logged, source.folded());
            QCOMPARE(folds.counted, qint64(folded[s]));
            QCOMPARE(folds.lines, folded[s] > 0 ? 1 : 0);
        }
        QCOMPARE(logged.count('\n'), std::accumulate(written.begin(), written.end(), 0)
                                         + int(std::count_if(folded.begin(), folded.end(), [](int n) { return n > 0; })));
    }

    // The libraries speak from threads of their own (FFmpeg's decoders, GStreamer's
    // streaming threads): what they say at once is counted whole.
    void repeatsCountedFromManyThreads()
    {
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        const Said source(QStringLiteral("E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] error while decoding MB %1 17"));
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([&source] {
                for (int i = 0; i < 10000; ++i)
                    source.say(i);
            }));
            threads.back()->start();
        }
        for (const auto &thread : threads)
            QVERIFY(thread->wait(120000));
        ClientLog::uninstall();
        const QByteArray logged = contents(logPath());
        QCOMPARE(matches(logged, source.written()).lines, 64);
        QCOMPARE(matches(logged, source.folded()).counted, qint64(40000 - 64));
    }

    // A source past its lines writes again a second later, kLinesPerSecond lines for each
    // second, and says first how many it did not write.
    void repeatsWrittenAgainEachSecond()
    {
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        const Said source(QStringLiteral("W|default|libpng warning: tRNS: duplicate"));
        const auto say = [&](int lines) {
            for (int i = 0; i < lines; ++i)
                source.say(i);
        };
        const auto check = [&](int written, QList<qint64> folds) {
            const QByteArray logged = contents(logPath());
            if (matches(logged, source.written()).lines != written)
                return false;
            QList<qint64> counted;
            for (auto it = source.folded().globalMatch(QString::fromUtf8(logged)); it.hasNext();)
                counted << it.next().captured(1).toLongLong();
            return counted == folds;
        };
        say(1000);
        QVERIFY(check(64, {}));
        clock->advance(999);
        say(1);
        QVERIFY(check(64, {}));
        clock->advance(1);
        say(20);
        QVERIFY(check(74, {937}));
        clock->advance(3000);
        say(100);
        QVERIFY(check(104, {937, 10}));
        clock->advance(10000);
        say(1);
        QVERIFY(check(105, {937, 10, 70}));
        ClientLog::uninstall();
        QVERIFY(check(105, {937, 10, 70}));
    }

    // A source that falls silent past its lines has them counted a second after the first
    // of them, whoever speaks next, or none; at the latest when the log ends, or when the
    // client leaves through its one exit, which ends the process without ending the log.
    void foldLineWhenSourceFallsSilent_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("the source again") << "source";
        QTest::newRow("another source") << "another";
        QTest::newRow("nobody") << "nobody";
        QTest::newRow("the log's end, at once") << "end";
        QTest::newRow("the client's exit, at once") << "exit";
    }

    void foldLineWhenSourceFallsSilent()
    {
        QFETCH(QString, then);
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        const Said source(QStringLiteral("E|ffmpeg|[hevc @ 0x5581c0] Could not find ref with POC %1"));
        const Said another(QStringLiteral("W|default|something else"));
        for (int i = 0; i < 100; ++i)
            source.say(i);
        if (then == "end") {
            ClientLog::uninstall();
        } else if (then == "exit") {
            struct Exited
            {
            };
            orvex::setProcessExitHook([](int) { throw Exited(); });
            const auto unhook = qScopeGuard([] { orvex::setProcessExitHook(nullptr); });
            QVERIFY_EXCEPTION_THROWN(orvex::exitProcess(0), Exited);
        } else {
            clock->advance(999);
            another.say(0);
            QCOMPARE(matches(contents(logPath()), source.folded()).lines, 0);
            clock->advance(1);
            if (then == "source")
                source.say(100);
            else if (then == "another")
                another.say(1);
            // Else the installing thread's check, within a second of real time.
            QTRY_COMPARE_WITH_TIMEOUT(matches(contents(logPath()), source.folded()).lines, 1, 20000);
            ClientLog::uninstall();
        }
        const QByteArray logged = contents(logPath());
        const Matches folds = matches(logged, source.folded());
        QCOMPARE(folds.lines, 1);
        QCOMPARE(folds.counted, qint64(36));
        QCOMPARE(matches(logged, source.written()).lines, then == "source" ? 65 : 64);
        // Said before the source's next line.
        if (then == "source")
            QVERIFY(logged.indexOf("repeated 36 times") < logged.lastIndexOf("POC 100"));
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
