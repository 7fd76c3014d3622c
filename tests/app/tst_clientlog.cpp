// The client's log: Qt's messages land in the file and not on the terminal unless
// echo is asked for; the sound system's notes come once however often they repeat;
// FFmpeg speaks through the log from warnings up; an outgrown file is kept aside; what
// one source repeats is bounded and counted in one line, which comes out however the
// source falls silent; the log and its kept files have a size however long and however
// many sources speak, and a failure line is written whatever the others send.
#include "ClientLog.h"
#include "FfmpegLog.h"
#include "ProcessExit.h"
#include "StepClock.h"

#include <QAudioFormat>
#include <QAudioOutput>
#include <QDir>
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
    void restore() noexcept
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
    // Its lines counting what was not written ("... repeated N times: <text>"), a long
    // text cut short.
    QRegularExpression folded() const { return line(QStringLiteral("repeated (\\d+) times: "), true); }

private:
    QRegularExpression line(const QString &between, bool cut = false) const
    {
        const char letter = type == QtDebugMsg ? 'D' : type == QtInfoMsg ? 'I' : type == QtCriticalMsg ? 'E' : 'W';
        const int shown = ClientLog::kMostFoldedChars - 10; // what a number's digits cannot push past the cut
        const bool cutShort = cut && text.size() > shown;
        QStringList parts = (cutShort ? text.left(shown) : text).split(QStringLiteral("%1"));
        for (QString &part : parts)
            part = QRegularExpression::escape(part);
        QString pattern = parts.join(QStringLiteral("\\d+"));
        if (cutShort)
            pattern += QStringLiteral(".*\\.\\.\\. \\(\\d+ characters more\\)");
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

// A word of letters only for a number, so that each number makes a source of its own.
QString lettersOf(int number)
{
    QString word;
    do {
        word += QChar(u'a' + number % 26);
        number /= 26;
    } while (number > 0);
    return word;
}

// The log and its kept files, the oldest first, and the numbers of the files kept.
struct Kept
{
    QByteArray all;
    qint64 bytes = 0;
    QList<int> numbers;
    QList<qint64> sizes;
};

Kept readKept(const QString &path)
{
    Kept kept;
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1Char('.');
    QList<int> numbers;
    for (const QString &name : info.absoluteDir().entryList({prefix + "*"}, QDir::Files)) {
        bool ok = false;
        const int n = name.mid(prefix.size()).toInt(&ok);
        if (ok)
            numbers << n;
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<int>());
    kept.numbers = numbers;
    for (int n : numbers) {
        const QByteArray text = contents(path + QLatin1Char('.') + QString::number(n));
        kept.all += text;
        kept.sizes << text.size();
    }
    const QByteArray current = contents(path);
    kept.all += current;
    kept.sizes << current.size();
    kept.bytes = kept.all.size();
    return kept;
}

} // namespace

class TestClientLog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString logPath() const { return m_dir.filePath("OrvexClient.log"); }

private slots:
    void init()
    {
        QDir dir(m_dir.path());
        for (const QString &name : dir.entryList({"OrvexClient.log*"}, QDir::Files))
            QVERIFY(dir.remove(name));
    }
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
        // A source's bytes bound it as its lines do: lines of 4000 characters (a decoder
        // quoting what it was handed) come four at once.
        QTest::newRow("lines of 4000 characters")
            << QStringList{"E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] slice of %1 bytes: " + QString(3950, QLatin1Char('x'))}
            << QList<int>{1000} << QList<int>{4} << QList<int>{996};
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

    // Sources said for a simulated hour, each a number of lines a second: the log and its
    // kept files stay within their size, the files past the kept count go (those an
    // earlier run left too, not others' files), what was folded and left out is written,
    // the kept files follow each other in time with the newest lines in the log itself,
    // and where every file is kept each line said is written or counted once.
    void boundedForAnHour_data()
    {
        QTest::addColumn<QString>("source"); // %1 the line's number, %2 the source's word
        QTest::addColumn<int>("sources");    // at once, each its word
        QTest::addColumn<bool>("everyLineNew"); // each line a source of its own
        QTest::addColumn<int>("perSecond");     // lines of each source a second
        QTest::addColumn<qint64>("fileBytes");
        QTest::addColumn<int>("keptFiles");
        QTest::addColumn<qint64>("bytesPerMinute");
        QTest::addColumn<int>("mostSources");
        QTest::addColumn<QString>("failure"); // said amid them every 17 s, %1 the second
        const ClientLog::Bounds own = ClientLog::defaultBounds();
        const QString h264 = QStringLiteral("E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] %2 error while decoding MB %1 17, bytestream -%1");
        const QString search = QStringLiteral("W|default|search answer from 192.168.1.%1: no field %2");
        // A corrupt stream through the live path says up to 2,700 lines a minute.
        QTest::newRow("a corrupt stream")
            << h264 << 1 << false << 20 << qint64(64 * 1024) << 3 << qint64(16 * 1024) << 256 << QString();
        QTest::newRow("3 corrupt streams, all kept")
            << h264 << 3 << false << 11 << own.fileBytes << own.keptFiles << qint64(16 * 1024) << 256 << QString();
        QTest::newRow("a LAN host, a new source each answer")
            << search << 1 << true << 30 << qint64(64 * 1024) << 4 << qint64(16 * 1024) << 16 << QString();
        QTest::newRow("8 corrupt streams, the client's own bounds") << h264 << 8 << false << 11 << own.fileBytes
                                                                    << own.keptFiles << own.bytesPerMinute
                                                                    << own.sources << QString();
        // Each camera an origin of its own, each line of it a source of its own: the
        // minute's shared part is full within 20 s, and the failures of a LAN host that
        // stopped answering come amid them.
        QTest::newRow("49 corrupt cameras and a LAN host's failures, the client's own bounds")
            << QStringLiteral("W|default|camera %2: picture %1 refused, its slices broken at 0x55d0c0a3e2c0") << 49
            << false << 2 << own.fileBytes << own.keptFiles << own.bytesPerMinute << own.sources
            << QStringLiteral("W|default|search: 192.168.1.77 answered nothing since second %1");
    }

    void boundedForAnHour()
    {
        QFETCH(QString, source);
        QFETCH(int, sources);
        QFETCH(bool, everyLineNew);
        QFETCH(int, perSecond);
        QFETCH(qint64, fileBytes);
        QFETCH(int, keptFiles);
        QFETCH(qint64, bytesPerMinute);
        QFETCH(int, mostSources);
        QFETCH(QString, failure);
        // What an earlier run kept past the count, and a file of someone else.
        for (const QString &name : {QStringLiteral(".7"), QStringLiteral(".12"), QStringLiteral(".old")}) {
            QFile stale(logPath() + name);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("stale\n");
        }
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None,
                                   ClientLog::Bounds{fileBytes, keptFiles, bytesPerMinute, mostSources}));
        const auto sourceOf = [&](int word) { return Said(QString(source).replace("%2", lettersOf(word))); };
        std::vector<Said> each;
        for (int s = 0; s < sources; ++s)
            each.push_back(sourceOf(s));
        qint64 said = 0;
        int failures = 0;
        int mostHeld = 0;
        int number = 0;
        for (int second = 0; second < 3600; ++second) {
            if (!failure.isEmpty() && second % 17 == 5) {
                Said(failure).say(second);
                ++failures;
                ++said;
            }
            for (int i = 0; i < perSecond; ++i) {
                for (int s = 0; s < sources; ++s) {
                    (everyLineNew ? sourceOf(number) : each[size_t(s)]).say(number % 250);
                    ++number;
                    ++said;
                }
            }
            mostHeld = std::max(mostHeld, ClientLog::sourcesHeld());
            clock->advance(1000);
        }
        // The newest lines, after a quiet minute.
        clock->advance(60000);
        const Said last(QStringLiteral("I|default|the newest line %1"));
        for (int i = 0; i < 5; ++i)
            last.say(i);
        ClientLog::uninstall();

        QVERIFY2(mostHeld <= mostSources + 1, qPrintable(QString::number(mostHeld)));
        const Kept kept = readKept(logPath());
        if (!failure.isEmpty())
            QCOMPARE(matches(kept.all, Said(failure).written()).lines, failures);
        const qint64 longestLine = 200;
        QVERIFY2(kept.bytes <= (keptFiles + 1) * (fileBytes + longestLine), qPrintable(QString::number(kept.bytes)));
        for (qint64 size : kept.sizes)
            QVERIFY2(size < fileBytes + longestLine, qPrintable(QString::number(size)));
        for (int n : kept.numbers)
            QVERIFY2(n >= 1 && n <= keptFiles, qPrintable(QString::number(n)));
        QVERIFY(!QFile::exists(logPath() + ".7") && !QFile::exists(logPath() + ".12"));
        QCOMPARE(contents(logPath() + ".old"), QByteArray("stale\n"));
        // In time order through the files, the newest last.
        const QString text = QString::fromUtf8(kept.all);
        QStringList stamps;
        for (auto it = QRegularExpression(QStringLiteral("^(\\S+) "), QRegularExpression::MultilineOption).globalMatch(text);
             it.hasNext();)
            stamps << it.next().captured(1);
        QVERIFY(!stamps.isEmpty());
        QVERIFY(std::is_sorted(stamps.begin(), stamps.end()));
        QVERIFY2(contents(logPath()).contains(" I default: the newest line 0\n")
                     && contents(logPath()).endsWith(" I default: the newest line 4\n"),
                 contents(logPath()).right(400).constData());
        // What was folded and left out is said.
        const QRegularExpression foldLine(QStringLiteral("^\\S+ [DIWE] \\S+: repeated (\\d+) times: "),
                                          QRegularExpression::MultilineOption);
        const QRegularExpression leftOutLine(QStringLiteral("^\\S+ W log: (\\d+) lines left out"),
                                             QRegularExpression::MultilineOption);
        const Matches folds = matches(kept.all, foldLine);
        const Matches leftOut = matches(kept.all, leftOutLine);
        // (The failures' row's cameras each stay within their own share: none is folded.)
        QVERIFY(folds.lines > 0 || !failure.isEmpty());
        QVERIFY(leftOut.lines > 0);
        // Nothing gone: each line is written or counted once, and no minute wrote more
        // than its bytes (and its one line of what it left out).
        if (kept.numbers.isEmpty()) {
            const qint64 written = kept.all.count('\n') - folds.lines - leftOut.lines - 5;
            QCOMPARE(written + folds.counted + leftOut.counted, said);
            QVERIFY2(kept.bytes <= 62 * (bytesPerMinute + longestLine), qPrintable(QString::number(kept.bytes)));
        }
    }

    // One stream floods the minute from its first second, with lines of 4000 characters
    // (a decoder quoting what it was handed) or short notes or a LAN host's garbage quoted
    // whole, a new source each answer; at the minute's 40th second a drive fails. Its line
    // is written, the left-out line says whose lines were left out, and the minute writes
    // no more than its bytes before that line.
    void failureLineAmidFlood_data()
    {
        QTest::addColumn<QStringList>("flood"); // each said twice every 100 ms: %1 the line's number,
                                                // %2 a word of its own
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("leftOutOf"); // the origin the left-out line names first, or none
        const QString quoted = QString(3900, QLatin1Char('x'));
        const QString decoder = QStringLiteral("E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] ");
        const QString drive = QStringLiteral("W|default|drive /media/rec failing: %1 writes refused");
        // Notes shorter than the drive's line too: what room the long lines leave, they
        // take.
        const QStringList notes{decoder + "error while decoding MB %1 17, bytestream -%1",
                                decoder + "concealing %1 DC, %1 AC, %1 MV errors in P frame", decoder + "no frame!"};
        const QStringList kinds{decoder + "slice of %1 bytes: " + quoted, decoder + "SEI of %1 bytes: " + quoted,
                                decoder + "reference list of %1 entries: " + quoted};
        const QString named = QStringLiteral("ffmpeg [h264 @ 0x55d0c0a3e2c0]");
        QTest::newRow("lines of 4000 characters and short notes") << kinds.mid(0, 1) + notes << drive << named;
        QTest::newRow("three kinds of lines of 4000 characters and short notes") << kinds + notes << drive << named;
        QTest::newRow("three kinds of long lines and short notes, the drive's line an error")
            << kinds + notes << QStringLiteral("E|default|drive /media/rec2 failing: %1 writes refused") << named;
        QTest::newRow("a LAN host's garbage, a new source each answer")
            << QStringList{"W|default|search answer from 192.168.1.%1: no field %2 in " + quoted,
                           "W|default|search answer from 192.168.1.%1: %2 is no number",
                           "W|default|search answer from 192.168.1.%1: %2"}
            << drive << QStringLiteral("default search answer from 192.1");
    }

    void failureLineAmidFlood()
    {
        QFETCH(QStringList, flood);
        QFETCH(QString, failure);
        QFETCH(QString, leftOutOf);
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        int number = 0;
        for (int tenth = 0; tenth < 600; ++tenth) {
            if (tenth == 400)
                Said(failure).say(40);
            for (int i = 0; i < 2; ++i) {
                for (const QString &source : flood) {
                    Said(QString(source).replace(QStringLiteral("%2"), lettersOf(number))).say(number);
                    ++number;
                }
            }
            clock->advance(100);
        }
        // The next minute's first line ends the minute.
        qInfo("the next minute");
        ClientLog::uninstall();
        const QByteArray logged = contents(logPath());
        QCOMPARE(matches(logged, Said(failure).written()).lines, 1);
        const QRegularExpression leftOutLine(
            QStringLiteral("^\\S+ W log: (\\d+) lines left out \\(at most %1 bytes a minute\\): (.*)$")
                .arg(ClientLog::kBytesPerMinute),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch leftOut = leftOutLine.match(QString::fromUtf8(logged));
        // Everything before the left-out line (or the next minute's line) is the minute's.
        const char *const after = leftOut.hasMatch() ? " W log: " : " I default: the next minute";
        const qint64 minuteBytes = logged.lastIndexOf('\n', logged.indexOf(after)) + 1;
        QVERIFY2(minuteBytes <= ClientLog::kBytesPerMinute, qPrintable(QString::number(minuteBytes)));
        if (leftOutOf.isEmpty()) {
            QVERIFY2(!leftOut.hasMatch(), qPrintable(leftOut.captured()));
            return;
        }
        QVERIFY2(leftOut.hasMatch(), logged.right(600).constData());
        const QRegularExpression first("^(\\d+) of " + QRegularExpression::escape(leftOutOf) + "(,|$)");
        const QRegularExpressionMatch named = first.match(leftOut.captured(2));
        QVERIFY2(named.hasMatch(), qPrintable(leftOut.captured()));
        const qint64 ofIt = named.captured(1).toLongLong();
        QVERIFY(ofIt > 0 && ofIt <= leftOut.captured(1).toLongLong());
        QVERIFY2(leftOut.captured().toUtf8().size() <= 200, qPrintable(leftOut.captured()));
    }

    // The decoders of corrupt cameras fill the minute; beside them one camera's sessions
    // say, once a second, why each is refused (a source of the "rtsp" part that soon says
    // more than a quiet origin). At the minute's 40th second another camera's session is
    // refused for another reason, once: a line of another source, which is written.
    void anotherSourceOfAFloodingPartIsWritten_data()
    {
        QTest::addColumn<QString>("steady"); // said once a second
        QTest::addColumn<QString>("failure");
        QTest::newRow("one camera's refusals, another's refusal")
            << QStringLiteral("W|default|rtsp: rtsp://10.0.0.%1:554/ch1 refused: MP2T video with a clock rate "
                              "of 1000, not 90000")
            << QStringLiteral("W|default|rtsp: rtsp://10.0.0.%1:554/ch2: pictures of 7680x4320 refused, larger than "
                              "a device sends");
        QTest::newRow("one decoder's complaints, another decoder failing")
            << QStringLiteral("E|ffmpeg|[hevc @ 0x55d0c0a3e2c0] PPS id out of range: %1")
            << QStringLiteral("E|ffmpeg|[hevc @ 0x55d0c0a3f000] hardware accelerator failed to decode picture %1");
    }

    void anotherSourceOfAFloodingPartIsWritten()
    {
        QFETCH(QString, steady);
        QFETCH(QString, failure);
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        const QString decoder = QStringLiteral("E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] ");
        const QStringList flood{decoder + "slice of %1 bytes: " + QString(3900, QLatin1Char('x')),
                                decoder + "error while decoding MB %1 17, bytestream -%1",
                                decoder + "concealing %1 DC, %1 AC, %1 MV errors in P frame"};
        int number = 0;
        for (int tenth = 0; tenth < 600; ++tenth) {
            if (tenth == 400)
                Said(failure).say(99);
            if (tenth % 10 == 0)
                Said(steady).say(tenth / 10);
            for (int i = 0; i < 2; ++i) {
                for (const QString &source : flood)
                    Said(source).say(number++);
            }
            clock->advance(100);
        }
        qInfo("the next minute");
        ClientLog::uninstall();
        const QByteArray logged = contents(logPath());
        QVERIFY2(matches(logged, Said(failure).written()).lines == 1, logged.right(400).constData());
    }

    // Two decoders' floods, each of many kinds of complaint that each say little (a few
    // lines of a kind, then the next kind): the quiet kinds of a flooding part take no
    // more than their small share of the reserve, so that a drive's failure line at the
    // minute's 40th second is written.
    void theQuietKindsOfAFloodTakeLittleOfTheReserve()
    {
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        const QString decoder = QStringLiteral("E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] ");
        // Sixteen kinds of long lines fill the minute's shared part at once.
        QStringList flood;
        for (int k = 0; k < 16; ++k)
            flood << decoder + "slice " + lettersOf(k) + " of %1 bytes: " + QString(3900, QLatin1Char('x'));
        // The drive's path quoted whole: a line longer than what a reserve nearly full has left.
        const QString failure = "W|default|drive /media/" + QString(600, QLatin1Char('r')) + " failing: %1 writes refused";
        const QString filler(440, QLatin1Char('y'));
        int number = 0;
        for (int tenth = 0; tenth < 600; ++tenth) {
            if (tenth == 400)
                Said(failure).say(40);
            for (int i = 0; i < 2; ++i) {
                for (const QString &source : flood)
                    Said(source).say(number++);
            }
            // From the second second, a new kind every 400 ms, four lines of it.
            if (tenth < 10) {
                clock->advance(100);
                continue;
            }
            const QString kind = lettersOf(1000 + tenth / 4);
            Said("E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] " + kind + " " + filler).say(0);
            Said("E|ffmpeg|[hevc @ 0x55d0c0a3f000] " + kind + " " + filler).say(0);
            clock->advance(100);
        }
        qInfo("the next minute");
        ClientLog::uninstall();
        const QByteArray logged = contents(logPath());
        QCOMPARE(matches(logged, Said(failure).written()).lines, 1);
    }

    // Floods that fill every minute's shared part, each line said in its turn through
    // every tenth of a second; amid them, in the middle of a tenth's lines, a source said
    // nothing else of says a failure line now and then (at 41.5 s into a minute a flood
    // of new sources has filled the table of sources again since its last second). Every
    // failure line is written, and no minute writes more than its bytes.
    void aFailureLineOfAnotherSourceIsWritten_data()
    {
        QTest::addColumn<QStringList>("flood"); // "<lines a second>[@<first tenth>-<tenth after>]|<source>":
                                                // %1 the line's number, %2 a word of the line's own
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QList<int>>("tenths"); // when the failure line is said
        QTest::addColumn<int>("minutes");
        // Sixteen kinds of a decoder's long lines fill the shared part at once.
        QStringList decoders;
        for (int k = 0; k < 16; ++k)
            decoders << "4|E|ffmpeg|[h264 @ 0x55d0c0a3e2c0] slice " + lettersOf(k) + " of %1 bytes: "
                            + QString(3900, QLatin1Char('x'));
        // One camera's sessions refused, each for another reason, and another camera's
        // refused for a reason of its own.
        const auto kinds = [](int count, int perSecond) {
            const QStringList reasons{"MP2T video with a clock rate of 1000, not 90000",
                                      "pictures refused, more sequence parameter sets in one than a stream has ids",
                                      "sound refused: PCMA with a clock rate of 16000, not 8000",
                                      "pictures of 7680x4320 refused, larger than a device sends",
                                      "a session description past the bounds of one is refused",
                                      "H265 video with a clock rate of 1000, not 90000",
                                      "sound refused: MPEG4-GENERIC with a clock rate of 0, not 8000",
                                      "parameter sets coding pictures larger than a device sends refused"};
            QStringList lines;
            for (int k = 0; k < count; ++k)
                lines << QStringLiteral("%1|W|default|rtsp: rtsp://10.0.0.%2:554/ch1: %3").arg(perSecond).arg("%1", reasons[k]);
            return lines;
        };
        const QString anotherCamera = QStringLiteral("W|default|rtsp: rtsp://10.0.0.%1:554/ch2: no answer to SETUP");
        QTest::newRow("a part's 4 kinds of line each second, another camera's")
            << decoders + kinds(4, 1) << anotherCamera << QList<int>{415} << 1;
        QTest::newRow("a part's 8 kinds of line each second, another camera's")
            << decoders + kinds(8, 1) << anotherCamera << QList<int>{415} << 1;
        QTest::newRow("a part's 8 kinds of line twice a second, another camera's")
            << decoders + kinds(8, 2) << anotherCamera << QList<int>{415} << 1;
        // Once the part's kinds have spoken for a minute, another camera's line is written
        // each time, not only the first of a minute.
        QTest::newRow("a part's 8 kinds each second for minutes, another camera's twice a minute")
            << decoders + kinds(8, 1) << anotherCamera << QList<int>{750, 1015, 1350, 1615} << 3;
        // A device's refusal quoted whole, in a script of two bytes a letter: a first line
        // of its origin longer than the origin's share of the reserve is written all the same.
        QTest::newRow("decoders, another camera's long refusal")
            << decoders
            << QStringLiteral("W|default|rtsp: rtsp://10.0.0.%1:554/ch2: refused: ") + QString(3800, QChar(0x00e9))
            << QList<int>{415} << 1;
        const QString search = QStringLiteral("W|default|search: 192.168.1.77 answered nothing since second %1");
        const QString lanDebug = QStringLiteral("300|D|default|LAN message does not parse: %2 at line %1");
        // Sixty parts each say a little, three times, past the shared part (forty of them
        // long lines, then twenty short ones): their lines after the first spend no more
        // than half the reserve.
        QStringList parts = decoders;
        for (int k = 0; k < 60; ++k) {
            parts << QStringLiteral("1@%1-%2|W|default|part %3: not answered%4")
                         .arg(100 + 5 * k)
                         .arg(130 + 5 * k)
                         .arg(lettersOf(k), k < 40 ? ", " + QString(550, QLatin1Char('z')) : QString());
        }
        QTest::newRow("sixty parts saying little, another's failure")
            << parts << search << QList<int>{415} << 1;
        // A LAN host's garbage quoted into each line fills the table of sources at once.
        QTest::newRow("300 new debug sources a second") << QStringList{lanDebug} << search << QList<int>{415} << 1;
        QTest::newRow("300 new debug sources a second and decoders")
            << decoders + QStringList{lanDebug} << search << QList<int>{415} << 1;
        QTest::newRow("300 new debug sources a second, a failure every 18 s")
            << decoders + QStringList{lanDebug} << search << QList<int>{15, 195, 375, 555, 735, 915, 1095} << 2;
        // A hostile host's own failure lines, each of a source of its own, are bounded
        // as any flood's.
        QTest::newRow("a LAN host's 300 new failure sources a second")
            << QStringList{"300|W|default|search answer from 192.168.1.%1: no field %2"} << search << QList<int>{415}
            << 1;
        // Failure lines of many parts, each its first, long ones and then short ones,
        // spend the whole reserve at the end of the first minute: the next minutes have
        // theirs again.
        QTest::newRow("the reserve spent at the first minute's end, another camera's in the next")
            << decoders + kinds(8, 1)
                   + QStringList{"50@450-500|W|default|camera %2: answered " + QString(3900, QLatin1Char('y')),
                                 "50@500-600|W|default|camera %2: lost"}
            << anotherCamera << QList<int>{415, 1015, 1615} << 3;
    }

    void aFailureLineOfAnotherSourceIsWritten()
    {
        QFETCH(QStringList, flood);
        QFETCH(QString, failure);
        QFETCH(QList<int>, tenths);
        QFETCH(int, minutes);
        ScopedStepClock clock;
        const QDateTime started = clock->now();
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        struct Flood
        {
            int perSecond;
            int from;
            int to;
            QString source;
        };
        std::vector<Flood> floods;
        for (const QString &entry : flood) {
            const QString rate = entry.section(QLatin1Char('|'), 0, 0);
            const QString window = rate.section(QLatin1Char('@'), 1);
            floods.push_back({rate.section(QLatin1Char('@'), 0, 0).toInt(),
                              window.isEmpty() ? 0 : window.section(QLatin1Char('-'), 0, 0).toInt(),
                              window.isEmpty() ? minutes * 600 : window.section(QLatin1Char('-'), 1).toInt(),
                              entry.section(QLatin1Char('|'), 1)});
        }
        int number = 0;
        for (int tenth = 0; tenth < minutes * 600; ++tenth) {
            for (size_t f = 0; f < floods.size(); ++f) {
                if (tenths.contains(tenth) && f == floods.size() / 2)
                    Said(failure).say(tenth);
                const Flood &each = floods[f];
                if (tenth < each.from || tenth >= each.to)
                    continue;
                const int lines = each.perSecond * (tenth % 10 + 1) / 10 - each.perSecond * (tenth % 10) / 10;
                for (int i = 0; i < lines; ++i) {
                    Said(QString(each.source).replace(QStringLiteral("%2"), lettersOf(number))).say(number % 1000);
                    ++number;
                }
            }
            clock->advance(100);
        }
        qInfo("the next minute");
        ClientLog::uninstall();
        // A long run's lines fill more than one file: the kept ones too, oldest first.
        const QByteArray logged = readKept(logPath()).all;
        QCOMPARE(matches(logged, Said(failure).written()).lines, tenths.size());
        // The lines of each minute by their times; the left-out line of one comes in the
        // next.
        QVector<qint64> bytes(minutes + 1);
        for (const QByteArray &line : logged.split('\n')) {
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(line.left(line.indexOf(' '))), Qt::ISODateWithMs);
            if (at.isValid())
                bytes[int(std::min<qint64>(started.msecsTo(at) / 60000, minutes))] += line.size() + 1;
        }
        for (int m = 0; m < minutes; ++m)
            QVERIFY2(bytes[m] <= ClientLog::kBytesPerMinute + 200, qPrintable(QString::number(bytes[m])));
    }

    // Sixteen threads say at once, each of an origin of its own, lines of 1000 characters
    // and short ones, past the minute's bytes: every line comes out whole, and each line
    // said is written or counted once.
    void wholeLinesFromSixteenThreads()
    {
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        constexpr int kThreads = 16;
        constexpr int kLines = 2000;
        const QString quoted(1000, QLatin1Char('x'));
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([t, &quoted] {
                const QString thread = QStringLiteral("default|thread ") + lettersOf(t) + QStringLiteral(": line %1");
                const Said longer(QStringLiteral("W|") + thread + QLatin1Char(' ') + quoted);
                const Said shorter(QStringLiteral("E|") + thread);
                for (int i = 0; i < kLines; ++i)
                    (i % 2 == 0 ? longer : shorter).say(i);
            }));
            threads.back()->start();
        }
        for (const auto &thread : threads)
            QVERIFY(thread->wait(120000));
        ClientLog::uninstall();
        const QByteArray logged = contents(logPath());
        const QRegularExpression whole(
            QStringLiteral("^\\S+ [WE] default: (repeated (\\d+) times: )?thread [a-z]+: line \\d+"
                           "( x{1000}| x+\\.\\.\\. \\(\\d+ characters more\\))?$"
                           "|^\\S+ W log: (\\d+) lines left out \\(at most \\d+ bytes a minute\\): .+$"));
        qint64 written = 0;
        qint64 counted = 0;
        const QList<QByteArray> lines = logged.split('\n');
        QVERIFY(lines.last().isEmpty());
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QRegularExpressionMatch match = whole.match(QString::fromUtf8(lines[i]));
            QVERIFY2(match.hasMatch(), lines[i].left(300).constData());
            if (!match.captured(2).isEmpty())
                counted += match.captured(2).toLongLong();
            else if (!match.captured(4).isEmpty())
                counted += match.captured(4).toLongLong();
            else
                ++written;
        }
        QCOMPARE(written + counted, qint64(kThreads) * kLines);
    }

    // A file the log goes on with at the start counts with what it holds: it is kept
    // aside once the lines written to it take it to its size.
    void appendedFileCountedFromItsSize()
    {
        const QByteArray earlier = QByteArray(int(ClientLog::kKeepBytes) - 100, 'x') + '\n';
        QFile old(logPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        QCOMPARE(old.write(earlier), qint64(earlier.size()));
        old.close();
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        qInfo("appended to the earlier run's lines, and taking the file past its size");
        qInfo("in a new file");
        ClientLog::uninstall();
        const QByteArray aside = contents(logPath() + ".1");
        QVERIFY2(aside.startsWith(earlier) && aside.endsWith(" past its size\n"), aside.right(200).constData());
        QCOMPARE(aside.count('\n'), 2);
        QVERIFY(contents(logPath()).endsWith(" I default: in a new file\n"));
        QCOMPARE(contents(logPath()).count('\n'), 1);
    }

    // The file is kept aside whenever it reaches its size: the kept files move one number
    // up, the oldest goes, and read oldest first the files hold the newest lines said, one
    // after the other.
    void keptFilesMoveUp()
    {
        for (const QString &name : {QStringLiteral(".1"), QStringLiteral(".2"), QStringLiteral(".3")}) {
            QFile old(logPath() + name);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old" + name.toLatin1() + "\n");
        }
        ScopedStepClock clock;
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None, ClientLog::Bounds{1000, 2, 1 << 20, 256}));
        // Past the file at install, the number beyond the count went.
        QVERIFY(!QFile::exists(logPath() + ".3"));
        QCOMPARE(contents(logPath() + ".2"), QByteArray("old.2\n"));
        const Said line(QStringLiteral("I|default|line %1 of the log"));
        int next = 0;
        const auto sayUntilKeptAside = [&] {
            const QByteArray before = contents(logPath() + ".1");
            for (int i = 0; i < 1000 && contents(logPath() + ".1") == before; ++i) {
                line.say(next++);
                clock->advance(1000); // within what one source writes
            }
        };
        sayUntilKeptAside();
        QCOMPARE(contents(logPath() + ".2"), QByteArray("old.1\n"));
        sayUntilKeptAside();
        sayUntilKeptAside();
        line.say(next++);
        ClientLog::uninstall();
        const Kept kept = readKept(logPath());
        QCOMPARE(kept.numbers, (QList<int>{2, 1}));
        QList<int> numbers;
        for (auto it = QRegularExpression(QStringLiteral(" line (\\d+) of the log$"), QRegularExpression::MultilineOption)
                           .globalMatch(QString::fromUtf8(kept.all));
             it.hasNext();)
            numbers << it.next().captured(1).toInt();
        QVERIFY(numbers.size() > 10);
        QCOMPARE(numbers.last(), next - 1);
        for (int i = 1; i < numbers.size(); ++i)
            QCOMPARE(numbers[i], numbers[i - 1] + 1);
        for (qint64 size : kept.sizes)
            QVERIFY2(size < 1000 + 100, qPrintable(QString::number(size)));
    }

    // A line of a megabyte (a broken peer's answer quoted whole) is cut, saying how much.
    void longLineCut()
    {
        QVERIFY(ClientLog::install(logPath(), ClientLog::Echo::None));
        const QString huge = QStringLiteral("answer: ") + QString(1 << 20, QLatin1Char('x'));
        qWarning("%s", qPrintable(huge));
        ClientLog::uninstall();
        const QByteArray logged = contents(logPath());
        QCOMPARE(logged.count('\n'), 1);
        QVERIFY2(logged.size() < ClientLog::kMostLineChars + 100, qPrintable(QString::number(logged.size())));
        QVERIFY(logged.endsWith(
            QStringLiteral("... (%1 characters more)\n").arg(huge.size() - ClientLog::kMostLineChars).toUtf8()));
    }
};

QTEST_MAIN(TestClientLog)
#include "tst_clientlog.moc"
