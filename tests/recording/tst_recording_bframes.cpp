// A camera whose main stream has B-frames (the simulated recorder's channel 1 in H.264,
// channel 2 in H.265, sent in decode order with each picture's presentation time),
// recorded by the engine in a process of its own into files of a few seconds: every
// file holds the camera's pictures as FFmpeg decodes the source, each at its own time
// from the file's first, without holes within or between files; ffprobe, ffmpeg -xerror
// and GStreamer read them. Played back through the reader and a play port as the local
// player does, every picture is shown once, in order, each with its own time.
#include "Calvane.h"
#include "ClipRun.h"
#include "DeviceSim.h"
#include "PlaySdk.h"
#include "TempProgramDir.h"

#include <R6FrameHeader.h>
#include <R6StreamHeader.h>

#include <QDirIterator>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

namespace {

struct Shown
{
    QByteArray md5;
    quint32 stamp = 0;
    int timeSec = 0;
};
QMutex g_shownMutex;
QVector<Shown> g_shown;

void recordShown(int, char *picture, int size, int, int, int stamp, int, int timeSec)
{
    const QByteArray md5 = playtest::i420Md5(picture, size);
    QMutexLocker lock(&g_shownMutex);
    g_shown << Shown{md5, quint32(stamp), timeSec};
}

int shownCount()
{
    QMutexLocker lock(&g_shownMutex);
    return g_shown.size();
}

// A picture a file holds, with its time from the file's first picture.
struct Expected
{
    QByteArray md5;
    int file = 0;
    qint64 ticks = 0;
};

// A recording's start in seconds, from its folder (the day) and name (the time).
qint64 recordingStart(const QString &path)
{
    const QFileInfo file(path);
    return QDateTime::fromString(file.dir().dirName() + file.fileName().left(6), "yyyyMMddhhmmss").toSecsSinceEpoch();
}

} // namespace

class TestRecordingBFrames : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceSim> m_sim;
    QTemporaryDir m_disks;
    QString m_root;
    bool m_recorded = false;

    QStringList recordingPaths(int ch) const
    {
        const QString folder = m_root + "ClientStorageRecords/" + m_sim->address() + "_CH_" + QString::number(ch);
        QStringList paths;
        QDirIterator it(folder, {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        return paths;
    }

    // The engine records channels 1 and 2 for ten seconds into files of three, once for
    // every row.
    bool record()
    {
        if (m_recorded)
            return true;
        TempProgramDir program;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(RECORDING_E2E_CHILD, {program.path(), m_root, m_sim->address(), QString::number(m_sim->httpPort()),
                                          "10", "3"});
        if (!child.waitForStarted(10000) || !child.waitForFinished(180000) || child.exitCode() != 0) {
            qWarning("child: %s", child.readAllStandardOutput().right(2000).constData());
            return false;
        }
        m_recorded = child.readAllStandardOutput().contains("DONE");
        return m_recorded;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_disks.isValid());
        m_root = m_disks.filePath("drive") + "/";
        DeviceSim::Options options;
        options.profile = "nvr";
        options.rtspPort = 0;
        options.extraArgs = QStringList{"--b-frame-channels", "1,2"};
        m_sim = std::make_unique<DeviceSim>(options);
        QVERIFY(m_sim->start());
        Calvane_init();
    }

    void cleanupTestCase()
    {
        Calvane_uninit();
        m_sim.reset();
    }

    void recordedFilesHoldTheCamerasPictures_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("h265");
        QTest::newRow("H.264") << 1 << false;
        QTest::newRow("H.265") << 2 << true;
    }

    void recordedFilesHoldTheCamerasPictures()
    {
        QFETCH(int, channel);
        QFETCH(bool, h265);
        QString error;
        const QVector<QByteArray> clip = playtest::simClipPictures(h265, &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        QVERIFY(record());
        const QStringList files = recordingPaths(channel);
        QVERIFY2(files.size() >= 2, qPrintable(files.join(' ')));
        int expectedFirst = -1;
        for (int f = 0; f < files.size(); ++f) {
            const QVector<calvanetest::PictureHash> pictures = calvanetest::pictureHashes(files[f], &error);
            QVERIFY2(!pictures.isEmpty(), qPrintable(files[f] + ": " + error));
            int first = -1;
            const QString fault = playtest::clipRunFault(pictures, clip, f + 1 == files.size(), &first);
            QVERIFY2(fault.isEmpty(), qPrintable(files[f] + ": " + fault));
            // A file goes on where the one before ended.
            if (expectedFirst >= 0)
                QVERIFY2(first == expectedFirst, qPrintable(QStringLiteral("%1 begins with the clip's picture %2, not %3")
                                                                .arg(files[f]).arg(first).arg(expectedFirst)));
            expectedFirst = int((first + pictures.last().pts / 3600 + 1) % clip.size());
            const QString players = playtest::otherPlayersFault(files[f], pictures);
            QVERIFY2(players.isEmpty(), qPrintable(files[f] + ": " + players));
        }
    }

    // The channel's files one after the other through the reader into one play port, as
    // the local player feeds them.
    void localPlaybackShowsEveryPictureInItsTime_data() { recordedFilesHoldTheCamerasPictures_data(); }

    void localPlaybackShowsEveryPictureInItsTime()
    {
        QFETCH(int, channel);
        QVERIFY(record());
        const QStringList files = recordingPaths(channel);
        QVERIFY(!files.isEmpty());
        QVector<Expected> expected;
        QString error;
        for (int f = 0; f < files.size(); ++f) {
            const QVector<calvanetest::PictureHash> pictures = calvanetest::pictureHashes(files[f], &error);
            QVERIFY2(!pictures.isEmpty(), qPrintable(files[f] + ": " + error));
            for (const calvanetest::PictureHash &p : pictures)
                expected << Expected{p.md5, f, p.pts};
        }
        {
            QMutexLocker lock(&g_shownMutex);
            g_shown.clear();
        }
        const int port = R6_MP4Play_GetFreePort();
        QVERIFY(port >= 0);
        const R6StreamHeader header;
        R6_MP4Play_SetStreamOpenMode(port, kR6OpenModePlayback);
        QVERIFY(R6_MP4Play_OpenStream(port, &header, sizeof(header), 0x100000));
        R6_MP4Play_SetPlayerBufNumber(port, 20);
        QVERIFY(R6_MP4Play_SetDisplayCallBack(port, recordShown));
        QVERIFY(R6_MP4Play_Play(port, nullptr));
        const auto closePort = qScopeGuard([port] {
            R6_MP4Play_SetDisplayCallBack(port, nullptr);
            R6_MP4Play_Stop(port);
            R6_MP4Play_CloseStream(port);
        });
        for (const QString &path : files) {
            void *reader = Calvane_Demuxer_Open(QFile::encodeName(path).constData(), int(recordingStart(path)));
            QVERIFY2(reader, qPrintable(path));
            void *buffer = nullptr;
            int length = 0;
            while (Calvane_Demuxer_getPacket(reader, &buffer, &length)) {
                // A full port takes the frame once it has shown some.
                for (int tries = 0; tries < 60000 && R6_MP4Play_InputData(port, buffer, length) == 0; ++tries)
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                Calvane_Demuxer_Release(buffer);
            }
            Calvane_Demuxer_Close(reader);
        }
        // The decoder keeps the last few pictures until frames behind them come.
        QVERIFY2(QTest::qWaitFor([&] { return shownCount() >= expected.size() - 4; }, 120000),
                 qPrintable(QStringLiteral("%1 of %2 pictures shown").arg(shownCount()).arg(expected.size())));
        R6_MP4Play_SetDisplayCallBack(port, nullptr);
        QMutexLocker lock(&g_shownMutex);
        QVERIFY(g_shown.size() <= expected.size());
        int fileFirst = 0; // the first picture shown of the file being shown
        for (int j = 0; j < g_shown.size(); ++j) {
            QVERIFY2(g_shown[j].md5 == expected[j].md5,
                     qPrintable(QStringLiteral("picture %1 of %2 is not the files' picture %1").arg(j).arg(g_shown.size())));
            if (expected[j].file != expected[fileFirst].file)
                fileFirst = j;
            // Within a file each picture carries its own time from the file's first.
            QCOMPARE(qint64(quint32(g_shown[j].stamp - g_shown[fileFirst].stamp)), expected[j].ticks);
            const qint64 seconds = g_shown[j].timeSec - g_shown[fileFirst].timeSec;
            QVERIFY2(seconds >= expected[j].ticks / 90000 && seconds <= expected[j].ticks / 90000 + 1,
                     qPrintable(QStringLiteral("picture %1 shown at second %2").arg(j).arg(g_shown[j].timeSec)));
            if (j > 0)
                QVERIFY(g_shown[j].timeSec >= g_shown[j - 1].timeSec);
        }
    }
};

QTEST_MAIN(TestRecordingBFrames)
#include "tst_recording_bframes.moc"
