#include "ClientDb.h"
#include "DeviceR6H.h"
#include "DeviceSim.h"
#include "DiskCleanup.h"
#include "FsFreeze.h"
#include "LoopDisk.h"
#include "MediaTools.h"
#include "RecordingSources.h"
#include "ReorderedClip.h"
#include "StorageManage.h"
#include "StoragePlayer.h"
#include "TempProgramDir.h"
#include "ThreadCheckBuild.h"
#include "TmpfsMount.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <memory>

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::shared_ptr<DeviceR6H> g_device;

// Whether a thread of the process pid sleeps in the kernel beyond the reach of signals:
// held by a frozen filesystem.
bool aThreadHeldInTheKernel(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + "/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int nameEnds = text.lastIndexOf(')');
        if (nameEnds > 0 && text.size() > nameEnds + 2 && text.at(nameEnds + 2) == 'D')
            return true;
    }
    return false;
}

std::shared_ptr<DeviceBase> findDevice(const QString &serial)
{
    return g_device && g_device->serialNumber() == serial ? g_device : nullptr;
}

struct Recording
{
    QString path;
    qint64 start = 0;         // from its folder and file name, seconds
    double duration = 0;      // ffprobe's, seconds
    double videoDuration = 0; // ffprobe's, of the video stream, seconds
    QStringList streams;      // codec types
};

// The engine's process as another user would start it: with a uid and groups of its own
// (the test runs as root) and a umask of its own.
class UserProcess : public QProcess
{
public:
    uid_t uid = 0;               // 0: stays root
    QVector<gid_t> groups;       // besides the uid's own group
    int umask = -1;              // -1: the test's

protected:
    void setupChildProcess() override
    {
        if (umask >= 0)
            ::umask(mode_t(umask));
        if (uid == 0)
            return;
        // The user keeps the right to look up and read any folder, and nothing more: the
        // test's own programs may lie below a folder that only root may enter (a build in
        // a private temporary folder), while what is judged, writing below the drive's
        // root, still goes by the folders' own permission bits.
        if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::setgroups(size_t(groups.size()), groups.constData()) != 0
            || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        const __u32 readSearch = 1u << CAP_DAC_READ_SEARCH;
        data[0].effective = data[0].permitted = data[0].inheritable = readSearch;
        if (::syscall(SYS_capset, &header, data) != 0
            || ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0)
            ::_exit(126);
    }
};

} // namespace

// The engine in a process of its own records two channels of a simulated recorder into
// 20-second files; the files are checked with ffprobe, found by the local search and
// played back in order; a SIGKILL during recording costs only the end of the last file.
class TestRecordingE2e : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceSim> sim;
    std::unique_ptr<DeviceSim> bFrameSim; // started for the rows that need it
    QTemporaryDir disks;

    // Every recording of a channel, oldest first.
    QStringList recordingPaths(const QString &root, int ch) const
    {
        const QString folder = root + "ClientStorageRecords/" + sim->address() + "_CH_" + QString::number(ch);
        QStringList paths;
        QDirIterator it(folder, {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        return paths;
    }

    QList<Recording> recordings(const QString &root, int ch)
    {
        const QStringList paths = recordingPaths(root, ch);
        QList<Recording> out;
        for (const QString &path : paths) {
            Recording r;
            r.path = path;
            const QFileInfo file(path);
            r.start = QDateTime::fromString(file.dir().dirName() + file.fileName().left(6), "yyyyMMddhhmmss")
                          .toSecsSinceEpoch();
            QString error;
            const QJsonObject probe = calvanetest::probe(path, &error);
            r.duration = probe.value("format").toObject().value("duration").toString().toDouble();
            for (const QJsonValue &s : probe.value("streams").toArray()) {
                r.streams.append(s.toObject().value("codec_type").toString());
                if (r.streams.last() == QLatin1String("video"))
                    r.videoDuration = s.toObject().value("duration").toString().toDouble();
            }
            out.append(r);
        }
        return out;
    }

    // Files of a channel that hold something, of the given owner.
    int filesOf(const QString &root, int ch, uint owner) const
    {
        const QStringList paths = recordingPaths(root, ch);
        return int(std::count_if(paths.cbegin(), paths.cend(), [owner](const QString &path) {
            const QFileInfo file(path);
            return file.ownerId() == owner && file.size() > 0;
        }));
    }

    // Starts the engine's process; returns when both channels record (their start in ms).
    qint64 startChild(QProcess &child, const QString &programDir, const QString &root, int seconds,
                      int fileSeconds = 20, const QStringList &more = {})
    {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(RECORDING_E2E_CHILD, QStringList{programDir, root, sim->address(), QString::number(sim->httpPort()),
                                                     QString::number(seconds), QString::number(fileSeconds)}
                                             + more);
        if (!child.waitForStarted(10000))
            return 0;
        // Calvane's diagnostics share the child's output: look for the line.
        QByteArray out;
        for (;;) {
            const int at = out.indexOf("RECORDING ");
            if (at >= 0 && out.indexOf('\n', at) > at)
                return out.mid(at + 10, out.indexOf('\n', at) - at - 10).trimmed().toLongLong();
            if (!child.waitForReadyRead(40000)) {
                qWarning("child: %s", out.right(2000).constData());
                return 0;
            }
            out += child.readAllStandardOutput();
        }
    }

    // Has the child quit while its frozen drive holds threads of it, thaws the drive once
    // the process destroyed its static objects as it ends (what those threads do then is
    // done after them), and checks that the process then ends cleanly.
    static void quitHeldAndEndCleanly(QProcess &child, FsFreeze &freeze, QByteArray &out)
    {
        child.write("QUIT\n");
        const bool exiting = QTest::qWaitFor([&] {
            out += child.readAllStandardOutput();
            return out.contains("EXITING") || child.state() == QProcess::NotRunning;
        }, 60000);
        const bool stillFrozen = freeze.isFrozen();
        freeze.thaw();
        QVERIFY2(exiting && out.contains("EXITING"), out.right(2000).constData());
        QVERIFY(stillFrozen);
        QVERIFY(child.waitForFinished(90000));
        out += child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, out.right(2000).constData());
    }

private slots:
    void initTestCase()
    {
        DeviceSim::Options options;
        options.profile = "nvr";
        options.rtspPort = 0;
        sim = std::make_unique<DeviceSim>(options);
        QVERIFY(sim->start());
    }

    void recordsSearchesAndPlaysBack()
    {
        TempProgramDir program;
        const QString root = disks.filePath("normal") + "/";
        QProcess child;
        QVERIFY(startChild(child, program.path(), root, 60) > 0);
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(child.readAllStandardOutput().contains("DONE"));

        QStringList ordered;
        for (int ch = 1; ch <= 2; ++ch) {
            const QList<Recording> files = recordings(root, ch);
            // A minute of files of 20 s; the thread checker slows the machine below real time.
            QVERIFY2(files.size() >= (kThreadCheckBuild ? 2 : 3) && files.size() <= 4,
                     qPrintable(QString::number(files.size())));
            for (int i = 0; i < files.size(); ++i) {
                const Recording &r = files.at(i);
                QVERIFY2(r.streams == (QStringList{"video", "audio"}),
                         qPrintable(QStringLiteral("file %1 of %2, %3: %4")
                                        .arg(i + 1).arg(files.size()).arg(r.path, r.streams.join(','))));
                // A file lasts from its first frame, a key frame, to the key frame that began
                // the next. The device sends a key frame every second and stamps its pictures
                // by its frame clock, so in the stream's own time (not the arrival's) the video
                // of every file but the last lasts whole seconds. The first is left out: it
                // begins with the stream, whose times the client takes from the first arrival
                // and sets again when a busy machine delivers the first pictures late. Under
                // the thread checker the whole machine runs that far behind at any time.
                if (i > 0 && i + 1 < files.size() && !kThreadCheckBuild) {
                    QVERIFY2(qAbs(r.videoDuration - qRound(r.videoDuration)) < 0.002,
                             qPrintable(QString("%1: video of %2 s").arg(r.path).arg(r.videoDuration, 0, 'f', 4)));
                }
                if (i + 1 < files.size() && !kThreadCheckBuild)
                    QVERIFY2(r.duration >= 19 && r.duration <= 23, qPrintable(QString("%1: %2 s").arg(r.path).arg(r.duration)));
            }
            if (ch == 1) {
                for (const Recording &r : files)
                    ordered.append(r.path);
            }
        }

        // The search finds the files, and the player plays them one after the other.
        ClientDb::open();
        LoginParam login;
        login.ip = sim->address();
        login.port = sim->httpPort();
        login.userName = "admin";
        login.passWord = "admin123";
        g_device = DeviceR6H::login(login);
        QVERIFY(g_device);
        RecordingSources::setDeviceLookup(&findDevice);
        StrategyInfo info = ClientDb::selectStrategies().value(0);
        info.startRun = false;   // searched, not recorded again
        QVERIFY(ClientDb::updateStrategy(info));
        StorageManage *engine = StorageManage::instance();
        engine->start();
        const QList<Recording> files = recordings(root, 1);
        const QDate day = QDateTime::fromSecsSinceEpoch(files.first().start).date();
        QList<OrvexClient_SearchRecord_Param> spans;
        QVERIFY(engine->searchDayRecords(g_device->serialNumber(), 1, day.year(), day.month(), day.day(), &spans));
        QCOMPARE(spans.size(), files.size());
        for (int i = 0; i < spans.size(); ++i) {
            QCOMPARE(qint64(spans.at(i).startTime), files.at(i).start);
            // A span lasts the seconds its file plays, its last part-second whole: every
            // second of its pictures is in it, and it ends within a second of the file's end,
            // which its sound may put past its last picture (a video of 20.98 s and sound to
            // 21.04 s make a span of 22 s).
            const int span = spans.at(i).endTime - spans.at(i).startTime;
            const double video = files.at(i).videoDuration;
            const double whole = files.at(i).duration;
            QVERIFY2(span >= video - 0.01 && span < whole + 1.01,
                     qPrintable(QStringLiteral("%1: a span of %2 s, video of %3 s, file of %4 s")
                                    .arg(files.at(i).path)
                                    .arg(span)
                                    .arg(video)
                                    .arg(whole)));
        }

        QWidget pane;
        pane.resize(320, 180);
        pane.show();
        StoragePlayer *player = engine->openPlayer(g_device->serialNumber(), 1, files.first().start, 0, &pane);
        QVERIFY(player);
        engine->play(player);
        for (int i = 0; i < 4; ++i)
            engine->fast(player);   // 16 times, key frames only
        QStringList played;
        QElapsedTimer waited;
        waited.start();
        while (player->state() != StoragePlayer::Ended && waited.elapsed() < 60000) {
            const QString path = engine->currentFilePath(player);
            if (!path.isEmpty() && (played.isEmpty() || played.last() != path))
                played.append(path);
            QTest::qWait(20);
        }
        engine->closePlayer(player);
        StorageManage::destroyInstance();
        RecordingSources::setDeviceLookup(nullptr);
        g_device.reset();
        ClientDb::close();
        QCOMPARE(played, ordered);
    }

    // Another client on the same drive (this process) frees room while the engine's
    // process records: everything finished may go, but no file being written, so the
    // recording of each channel goes on without a gap at that moment.
    void anotherClientsCleanUpSparesTheFilesBeingWritten()
    {
        TempProgramDir program;
        const QString root = disks.filePath("shared") + "/";
        QProcess child;
        QVERIFY(startChild(child, program.path(), root, 0, 6) > 0);
        QVERIFY(QTest::qWaitFor(
            [&] { return recordingPaths(root, 1).size() >= 2 && recordingPaths(root, 2).size() >= 2; }, 120000));
        const QStringList finished{recordingPaths(root, 1).first(), recordingPaths(root, 2).first()};
        const qint64 cleanedAt = QDateTime::currentMSecsSinceEpoch();
        DiskCleanup::freeRoot(root, LLONG_MAX);
        // Long enough that the file being written then holds that moment even when its
        // last fragment is lost to the kill and the machine runs behind.
        QTest::qWait(5000);
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        for (const QString &path : finished)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));   // the clean-up did free room
        for (int ch = 1; ch <= 2; ++ch) {
            // A file spans the moment of the clean-up (its name gives whole seconds).
            const QList<Recording> files = recordings(root, ch);
            const bool spanned = std::any_of(files.cbegin(), files.cend(), [&](const Recording &r) {
                return r.start * 1000 - 1000 <= cleanedAt && cleanedAt <= (r.start + r.duration) * 1000 + 1000;
            });
            QVERIFY2(spanned, qPrintable(QString("channel %1: %2 files").arg(ch).arg(files.size())));
        }
    }

    // A kill right after a file was begun leaves it without a picture; the next start
    // removes it, so that the search does not list a recording of no length.
    void killInTheFirstSecondOfAFileLeavesNothingAfterTheRestart()
    {
        TempProgramDir program;
        const QString root = disks.filePath("stranded") + "/";
        QString stranded;
        // The kill must come before the new file's first fragment, a second after it
        // began; a machine too busy to see the file in time gets another try.
        for (int attempt = 0; attempt < 3 && stranded.isEmpty(); ++attempt) {
            const int before = recordingPaths(root, 1).size();
            QProcess child;
            QVERIFY(startChild(child, program.path(), root, 0, 4) > 0);
            QElapsedTimer waited;
            waited.start();
            while (recordingPaths(root, 1).size() < before + 2 && waited.elapsed() < 120000)
                QThread::msleep(5);
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            const QStringList paths = recordingPaths(root, 1);
            QVERIFY(paths.size() >= before + 2);
            const QString last = paths.last();
            const QStringList boxes = calvanetest::topLevelBoxes(calvanetest::fileContent(last));
            if (boxes.isEmpty() || boxes == QStringList{"ftyp", "moov"})
                stranded = last;
        }
        QVERIFY2(!stranded.isEmpty(), "no kill came before the first fragment of a file");

        QProcess child;
        QVERIFY(startChild(child, program.path(), root, 2, 4) > 0);
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        // The file without a picture is gone (a file begun after the restart within the
        // same second may take its name), and what was recorded before and after stays.
        const QList<Recording> files = recordings(root, 1);
        QVERIFY(files.size() >= 2);
        for (const Recording &r : files)
            QVERIFY2(r.duration > 0, qPrintable(r.path));
    }

    // The engine's process stopped for 3 s, as a busy or suspended machine holds a client
    // up: when it goes on, it records what the device sent meanwhile (it waited in the
    // connection), so the recording has no gap at all, and no drive is shown failing.
    void heldUpThreeSecondsLosesNothingMore()
    {
        TempProgramDir program;
        const QString root = disks.filePath("held") + "/";
        const int seconds = 14;
        const int holdSeconds = 3;
        QProcess child;
        QVERIFY(startChild(child, program.path(), root, seconds, 60) > 0);
        QVERIFY(QTest::qWaitFor([&] { return !recordingPaths(root, 1).isEmpty() && !recordingPaths(root, 2).isEmpty(); },
                                60000));
        QTest::qWait(3000);
        const pid_t pid = pid_t(child.processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        // The kernel's stop is the fault itself: it lasts its real seconds.
        QThread::sleep(holdSeconds);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY(out.contains("DONE"));
        QVERIFY2(!out.contains("FAILING"), out.constData());
        for (int ch = 1; ch <= 2; ++ch) {
            const QList<Recording> files = recordings(root, ch);
            double recorded = 0;
            double widestGap = 0;
            QStringList names;
            for (int i = 0; i < files.size(); ++i) {
                const Recording &r = files.at(i);
                recorded += r.duration;
                names.append(QStringLiteral("%1 (%2 s)").arg(QFileInfo(r.path).fileName()).arg(r.duration));
                if (i > 0)
                    widestGap = std::max(widestGap, r.start - (files.at(i - 1).start + files.at(i - 1).duration));
            }
            const QString seen = QStringLiteral("channel %1: %2").arg(ch).arg(names.join(", "));
            // Names give whole seconds: files one after the other may seem a second apart.
            QVERIFY2(widestGap <= 1, qPrintable(seen));
            // The first picture waits for a key frame (a second at most), and a crowded
            // machine may take another second to start the stream.
            QVERIFY2(kThreadCheckBuild || recorded >= seconds - 2, qPrintable(seen));
        }
    }

    // A camera whose clock is off loses no picture: its channel's file holds the camera's
    // pictures one after the other, in H.264 and H.265, and there is one file, as the
    // file length and the camera's real pace make. A camera without B-frames whose clock
    // is set back as it sends (0.1, 0.5 and 1.9 s, as NTP sets it) keeps the pictures at
    // each step back; one whose stamps do not advance, come at random, swing 5 s ahead and
    // back, step 1.9 s or 5 s ahead every other picture or once 20 s ahead, and one with
    // B-frames whose B-pictures are stamped an hour or 2 s early or whose stamps swing
    // 1.9 s every other picture, keep every picture too.
    void aCameraWithAnOddClockLosesNothing_data()
    {
        QTest::addColumn<QJsonObject>("fault"); // the simulator's control
        QTest::addColumn<bool>("bFrames");
        const auto clock = [](const QJsonObject &settings) { return QJsonObject{{"liveClock", settings}}; };
        // A step back every 2.2 s, not at a whole second: within a group of pictures.
        QTest::newRow("a clock set back")
            << QJsonObject{{"liveStepBack", QJsonObject{{"stepsMs", QJsonArray{100, 500, 1900}}, {"everyMs", 2200}}}}
            << false;
        QTest::newRow("stamps that do not advance") << clock({{"alike", true}}) << false;
        QTest::newRow("a random stamp a picture") << clock({{"random", true}}) << false;
        QTest::newRow("stamps 5 s ahead and back in turn") << clock({{"cycleMs", QJsonArray{5000, -5000}}}) << false;
        QTest::newRow("every other picture 1.9 s ahead") << clock({{"cycleMs", QJsonArray{0, 1900}}}) << false;
        QTest::newRow("every other picture 5 s ahead") << clock({{"cycleMs", QJsonArray{0, 5000}}}) << false;
        QTest::newRow("one picture 20 s ahead") << clock({{"strayAtMs", 3000}, {"strayMs", 20000}}) << false;
        QTest::newRow("B-frames, one picture 20 s ahead") << clock({{"strayAtMs", 3000}, {"strayMs", 20000}}) << true;
        QTest::newRow("B-pictures an hour early") << clock({{"bPicturesMs", -3600000}}) << true;
        QTest::newRow("B-pictures 2 s early") << clock({{"bPicturesMs", -2000}}) << true;
        // Stamps that order nothing: the order the camera counts its pictures in does.
        QTest::newRow("B-frames, every other picture 1.9 s ahead") << clock({{"cycleMs", QJsonArray{0, 1900}}}) << true;
        QTest::newRow("B-frames, stamps 1.9 s ahead and back in turn")
            << clock({{"cycleMs", QJsonArray{1900, -1900}}}) << true;
    }

    void aCameraWithAnOddClockLosesNothing()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, bFrames);
        if (bFrames && !bFrameSim) {
            // A recorder whose channels send B-frames, as cameras encode them.
            DeviceSim::Options options;
            options.profile = "nvr";
            options.rtspPort = 0;
            options.extraArgs = QStringList{"--b-frame-channels", "1,2"};
            bFrameSim = std::make_unique<DeviceSim>(options);
            QVERIFY(bFrameSim->start());
        }
        // The channels recorded are the device's under test.
        if (bFrames)
            std::swap(sim, bFrameSim);
        const auto back = qScopeGuard([&] {
            sim->control("POST", "/__sim/rtsp", R"({"liveStepBack": {}, "liveClock": {}})");
            if (bFrames)
                std::swap(sim, bFrameSim);
        });
        TempProgramDir program;
        const QString root = disks.filePath(QStringLiteral("odd clock ") + QTest::currentDataTag()) + "/";
        QCOMPARE(sim->control("POST", "/__sim/rtsp", QJsonDocument(fault).toJson()), 200);
        QProcess child;
        QVERIFY(startChild(child, program.path(), root, 9, 60) > 0);
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(child.readAllStandardOutput().contains("DONE"));
        for (int ch = 1; ch <= 2; ++ch) {
            QString error;
            const QString clipPath = qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main"
                                     + (bFrames ? "-b" : "") + (ch == 2 ? ".h265" : ".h264");
            const QVector<calvanetest::PictureHash> clip = calvanetest::pictureHashes(clipPath, &error);
            QVERIFY2(!clip.isEmpty(), qPrintable(error));
            QHash<QByteArray, int> slotOf;
            for (int i = 0; i < clip.size(); ++i)
                slotOf.insert(clip[i].md5, i);
            QCOMPARE(slotOf.size(), clip.size());
            const QStringList paths = recordingPaths(root, ch);
            QVERIFY2(paths.size() == 1, qPrintable(QStringLiteral("channel %1: files %2").arg(ch).arg(paths.join(' '))));
            const QVector<calvanetest::PictureHash> pictures = calvanetest::pictureHashes(paths.first(), &error);
            QVERIFY2(!pictures.isEmpty(), qPrintable(error));
            // Nine seconds less the wait for the first key frame.
            QVERIFY2(kThreadCheckBuild || pictures.size() >= 7 * 25, qPrintable(QString::number(pictures.size())));
            // A recording that stops between a reference picture and the B-pictures shown
            // before it cannot hold them: the last group may lack up to three.
            const int tail = bFrames ? 4 : 0;
            for (int i = 0; i < pictures.size(); ++i) {
                QVERIFY2(slotOf.contains(pictures[i].md5),
                         qPrintable(QStringLiteral("channel %1: picture %2 is not the camera's").arg(ch).arg(i)));
                if (i == 0)
                    continue;
                const int step = (slotOf.value(pictures[i].md5) - slotOf.value(pictures[i - 1].md5) + clip.size())
                                 % clip.size();
                QVERIFY2(step == 1 || (i >= pictures.size() - tail && step >= 1 && step <= tail),
                         qPrintable(QStringLiteral("channel %1: picture %2 does not follow the one before")
                                        .arg(ch).arg(i)));
            }
        }
    }

    // Which mount a drive's folder lies on is asked of the folder itself: a root named
    // through a symbolic link to a folder on another mount (/home -> /srv/home), and a
    // kernel that gives no mount ids (before Linux 5.8), are drives that are there, and
    // the engine records onto them, marking the drive on its own filesystem.
    void recordsOntoTheMountItsFolderLiesOn_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<bool>("withoutMountIds");
        QTest::newRow("a root named through a link to another mount") << true << false;
        QTest::newRow("a kernel that gives no mount ids") << false << true;
        QTest::newRow("both") << true << true;
    }
    void recordsOntoTheMountItsFolderLiesOn()
    {
        QFETCH(bool, throughLink);
        QFETCH(bool, withoutMountIds);
        const QString tag = QTest::currentDataTag();
        const QString mountPoint = disks.filePath("srv " + tag);
        TmpfsMount partition(mountPoint, 64 << 20);
        if (!partition.ok())
            QSKIP("mounting a tmpfs was refused");
        const QString folder = mountPoint + "/home";
        QVERIFY(QDir().mkpath(folder));
        QString root = folder + "/";
        if (throughLink) {
            const QString link = disks.filePath("home " + tag);
            QVERIFY(QFile::link(folder, link));
            root = link + "/";
        }
        TempProgramDir program;
        QProcess child;
        if (withoutMountIds) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("LD_PRELOAD", STATX_WITHOUT_MOUNT_IDS);
            // The sanitizer's runtime would refuse to come after the preloaded library.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            child.setProcessEnvironment(env);
        }
        QVERIFY(startChild(child, program.path(), root, 0, 6) > 0);
        const bool recorded = QTest::qWaitFor(
            [&] { return filesOf(root, 1, 0) > 0 && filesOf(root, 2, 0) > 0; }, 60000);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QVERIFY2(recorded, qPrintable(tag));
        QVERIFY(QFileInfo::exists(folder + "/.orvex-drive-id"));
    }

    // Two users record onto one drive whose root an administrator made shared: every
    // folder below it takes the root's bits and group, not the umask of whoever recorded
    // first, so the second user's client adds its files to the same folders, in either
    // order, and neither shows the drive failing.
    void twoUsersRecordOntoASharedRoot_data()
    {
        QTest::addColumn<int>("rootMode");
        QTest::addColumn<bool>("groupFolder");   // the root's group is the users' own
        QTest::addColumn<int>("firstUmask");
        QTest::addColumn<int>("secondUmask");
        QTest::newRow("open to all, umask 022 first") << 0777 << false << 022 << 077;
        QTest::newRow("open to all, umask 077 first") << 0777 << false << 077 << 022;
        QTest::newRow("setgid group folder, umask 022 first") << 02770 << true << 022 << 077;
        QTest::newRow("setgid group folder, umask 077 first") << 02770 << true << 077 << 022;
    }
    void twoUsersRecordOntoASharedRoot()
    {
        QFETCH(int, rootMode);
        QFETCH(bool, groupFolder);
        QFETCH(int, firstUmask);
        QFETCH(int, secondUmask);
        constexpr gid_t kRecorders = 40010;
        const QString root = disks.filePath("shared " + QString(QTest::currentDataTag())) + "/";
        QVERIFY(QDir().mkpath(root));
        QCOMPARE(::chown(QFile::encodeName(root).constData(), 0, groupFolder ? kRecorders : 0), 0);
        QCOMPARE(::chmod(QFile::encodeName(root).constData(), mode_t(rootMode)), 0);
        // The users reach the drive's folder and the test's programs.
        QCOMPARE(::chmod(QFile::encodeName(disks.path()).constData(), 0755), 0);

        const uid_t users[] = {40001, 40002};
        const int umasks[] = {firstUmask, secondUmask};
        std::unique_ptr<QTemporaryDir> programs[2];
        UserProcess children[2];
        for (int i = 0; i < 2; ++i) {
            programs[i] = std::make_unique<QTemporaryDir>();
            QVERIFY(programs[i]->isValid());
            QCOMPARE(::chown(QFile::encodeName(programs[i]->path()).constData(), users[i], users[i]), 0);
            children[i].uid = users[i];
            if (groupFolder)
                children[i].groups = {kRecorders};
            children[i].umask = umasks[i];
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", programs[i]->path());
            children[i].setProcessEnvironment(env);
            QVERIFY2(startChild(children[i], programs[i]->path(), root, 0, 6) > 0, qPrintable(QString::number(i)));
        }
        const bool both = QTest::qWaitFor([&] {
            for (const uid_t user : users) {
                if (filesOf(root, 1, user) == 0 || filesOf(root, 2, user) == 0)
                    return false;
            }
            return true;
        }, 60000);
        QByteArray out;
        for (UserProcess &child : children) {
            out += child.readAllStandardOutput();
            child.kill();
            QVERIFY(child.waitForFinished(10000));
        }
        QVERIFY2(both, qPrintable(QString("first user: %1 and %2 files, second user: %3 and %4 files")
                                      .arg(filesOf(root, 1, users[0])).arg(filesOf(root, 2, users[0]))
                                      .arg(filesOf(root, 1, users[1])).arg(filesOf(root, 2, users[1]))));
        QVERIFY2(!out.contains("FAILING"), out.constData());
    }

    // Quitting while a frozen drive holds the writers lets them go; they finish once the
    // drive answers, which here is after the process destroyed its static objects as it
    // ends. What they touch then (the tables of open recordings and of channels, the
    // drives, the clock, the MP4 library's handles) is still there: the process ends
    // cleanly, with no use of what was freed.
    void writersLetGoAtQuittingFinishAfterTheProcessEnds()
    {
        TempProgramDir program;
        LoopDisk disk(disks.filePath("exit.img"), 32 << 20);
        const QString mountPoint = disks.filePath("exit");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        const QString root = mountPoint + "/";
        QProcess child;
        QVERIFY(startChild(child, program.path(), root, 0, 60, {"quit-on-input"}) > 0);
        // Whatever fails, the drive thaws and the child goes before the disk does.
        auto childGoes = qScopeGuard([&] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(10000);
            }
        });
        QVERIFY(QTest::qWaitFor([&] { return !recordingPaths(root, 1).isEmpty() && !recordingPaths(root, 2).isEmpty(); },
                                60000));
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        // The writers' next fragments wait for the drive.
        QVERIFY2(QTest::qWaitFor([&] { return aThreadHeldInTheKernel(child.processId()); }, 60000),
                 "no writer of the child waited for the frozen drive");
        QByteArray out;
        quitHeldAndEndCleanly(child, freeze, out);
    }

    // A strategy stored before its drive was noted: the engine's own threads (the drive
    // preparing, the clean-up, the look before a channel starts) note it, writing its
    // marker, and the drive is frozen, so they wait for it; quitting lets them go. Once
    // the drive answers, which here is after the process destroyed its static objects as
    // it ends, they go on to note the drive in the client database, which no longer
    // answers then: nothing reaches what the process's end destroyed, and it ends cleanly.
    void threadsLetGoAtQuittingReachNoDatabaseAfterTheProcessEnds()
    {
        TempProgramDir program;
        LoopDisk disk(disks.filePath("unnoted.img"), 32 << 20);
        const QString mountPoint = disks.filePath("unnoted");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(RECORDING_E2E_CHILD, {program.path(), mountPoint + "/", sim->address(),
                                          QString::number(sim->httpPort()), "0", "60", "quit-unnoted-on-input"});
        // Whatever fails, the drive thaws and the child goes before the disk does.
        auto childGoes = qScopeGuard([&] {
            freeze.thaw();
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(10000);
            }
        });
        QVERIFY(child.waitForStarted(10000));
        QByteArray out;
        QVERIFY2(QTest::qWaitFor([&] {
            out += child.readAllStandardOutput();
            return out.contains("STARTED") || child.state() == QProcess::NotRunning;
        }, 60000), out.right(2000).constData());
        QVERIFY2(out.contains("STARTED"), out.right(2000).constData());
        QVERIFY2(QTest::qWaitFor([&] { return aThreadHeldInTheKernel(child.processId()); }, 60000),
                 "no thread of the child waited for the frozen drive");
        quitHeldAndEndCleanly(child, freeze, out);
        if (QTest::currentTestFailed())
            return;
        // The drive was noted before the quit or not at all: the marker written after it
        // stands, and the next start notes the drive by it.
        QVERIFY(QFileInfo::exists(mountPoint + "/.orvex-drive-id"));
    }

    void killedDuringRecording()
    {
        TempProgramDir program;
        const QString root = disks.filePath("killed") + "/";
        QProcess child;
        QVERIFY(startChild(child, program.path(), root, 0) > 0);
        // Killed a while into the second file of each channel (files of 20 s), however
        // long a crowded machine takes to get there.
        QVERIFY(QTest::qWaitFor(
            [&] { return recordingPaths(root, 1).size() >= 2 && recordingPaths(root, 2).size() >= 2; }, 120000));
        QTest::qWait(8000);
        const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        for (int ch = 1; ch <= 2; ++ch) {
            const QList<Recording> files = recordings(root, ch);
            QCOMPARE(files.size(), 2);
            QCOMPARE(files.first().streams, (QStringList{"video", "audio"}));
            QVERIFY2(files.first().duration >= 19, qPrintable(QString::number(files.first().duration)));
            // The last file holds all but its unfinished fragment (2 s at most); its name
            // is the whole second it began in. Live pictures are timed from the arrival of
            // the stream's first one, which a crowded machine may have held up: the name
            // can then lie up to the client's re-anchoring bound (1 s) behind the real start.
            const Recording &last = files.last();
            QCOMPARE(last.streams.value(0), QString("video"));
            const double wanted = (killedAt - last.start * 1000) / 1000.0;
            // Under the thread checker the pictures arrive far behind their time, and the
            // client's re-anchoring moves the stream's time away from the wall clock.
            QVERIFY2(kThreadCheckBuild || (last.duration >= wanted - 2 - 1.05 && last.duration <= wanted + 1.0),
                     qPrintable(QString("%1 s of %2 s").arg(last.duration).arg(wanted)));
        }
    }
};

QTEST_MAIN(TestRecordingE2e)
#include "tst_recording_e2e.moc"
