// A camera whose main stream has B-frames (the simulated recorder's channel 1 in H.264,
// channel 2 in H.265, sent in decode order with each picture's presentation time),
// through the RTSP client: recorded from a live pane, and backed up from the recorder's
// recordings through device playback. Every file holds the camera's pictures as FFmpeg
// decodes the source, each at its own time from the file's first, without holes within
// or between files, and ffprobe, ffmpeg -xerror and GStreamer read it; the backup ends
// with every picture in its folder.
#include "BackupWriter.h"
#include "Calvane.h"
#include "ClipRun.h"
#include "DevicePlayback.h"
#include "Globals.h"
#include "HintSeam.h"
#include "MulitWindow.h"
#include "PlaybackSimFixture.h"
#include "StreamWorker.h"
#include "Translate.h"
#include "VideoWindow.h"

#include <R6FrameHeader.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// What a live pane's stream callback is given, counted on the way.
struct CountedPaneFeed
{
    void *paneKey = nullptr;
    std::atomic<int> pictures{0};
    static void onData(int reserved, int dataType, unsigned int param, char *data, int length, void *user)
    {
        auto *self = static_cast<CountedPaneFeed *>(user);
        R6FrameHeader header{};
        if (dataType == kStreamDataFrame && r6ReadFrameHeader(data, length, &header) && r6IsVideoFrameType(header.uiFrameType))
            ++self->pictures;
        StreamWorker::onRealtimeData(reserved, dataType, param, data, length, self->paneKey);
    }
};

// Each file a run of the clip, going on where the one before ended, read by the other
// players too; the last one ends where the stream stopped.
void verifyFiles(const QStringList &files, const QVector<QByteArray> &clip)
{
    QVERIFY(!files.isEmpty());
    int expectedFirst = -1;
    for (int f = 0; f < files.size(); ++f) {
        const QString &path = files[f];
        QString error;
        const QVector<calvanetest::PictureHash> pictures = calvanetest::pictureHashes(path, &error);
        QVERIFY2(!pictures.isEmpty(), qPrintable(path + ": " + error));
        int first = -1;
        const QString fault = playtest::clipRunFault(pictures, clip, f + 1 == files.size(), &first);
        QVERIFY2(fault.isEmpty(), qPrintable(path + ": " + fault));
        if (expectedFirst >= 0)
            QVERIFY2(first == expectedFirst, qPrintable(QStringLiteral("%1 begins with the clip's picture %2, not %3")
                                                            .arg(path).arg(first).arg(expectedFirst)));
        expectedFirst = int((first + pictures.last().pts / 3600 + 1) % clip.size());
        const QString players = playtest::otherPlayersFault(path, pictures);
        QVERIFY2(players.isEmpty(), qPrintable(path + ": " + players));
    }
}

QStringList mp4Files(const QString &dir)
{
    QStringList files;
    for (const QString &name : QDir(dir).entryList({"*.mp4"}, QDir::Files, QDir::Name))
        files << dir + QLatin1Char('/') + name;
    return files;
}

} // namespace

class TestBFramesE2e : public QObject
{
    Q_OBJECT

    PlaybackSimFixture m_sim;
    QTemporaryDir m_dir;
    qint64 m_begin = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_sim.simArgs = QStringList{"--b-frame-channels", "1,2"};
        QVERIFY(m_sim.setUp());
        Calvane_init();
        g_videoBackupPath = m_dir.filePath("backup");
        g_currentPage = 0;
        m_begin = PlaybackSimFixture::at(QDate::currentDate(), 6, 0);
        // Twelve seconds of recording on each channel.
        QVERIFY(m_sim.setRecords(1, {{1, m_begin, m_begin + 12}}));
        QVERIFY(m_sim.setRecords(2, {{1, m_begin, m_begin + 12}}));
        DevicePlayback::setBackupSpeed(0);
    }

    void cleanupTestCase()
    {
        BackupWriter::setSplitLimits(1800, 1073741824LL);
        m_sim.tearDown();
        Calvane_uninit();
    }

    void liveStreamRecordedFromAPane_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("h265");
        QTest::newRow("H.264") << 1 << false;
        QTest::newRow("H.265") << 2 << true;
    }

    void liveStreamRecordedFromAPane()
    {
        QFETCH(int, channel);
        QFETCH(bool, h265);
        QString error;
        const QVector<QByteArray> clip = playtest::simClipPictures(h265, &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        HintSeam hints;
        g_manualVideoPath = m_dir.filePath(QStringLiteral("manual/") + QTest::currentDataTag());
        auto grid = std::make_unique<MulitWindow>(nullptr, 1, 1, true);
        VideoWindow *pane = grid->window(0);
        pane->startPlay();
        pane->setSerial(m_sim.serial);
        pane->setChannel(channel);
        pane->slot_video();
        QVERIFY(pane->isRecording());

        CountedPaneFeed feed;
        feed.paneKey = pane->feedKey();
        const QByteArray url = QStringLiteral("rtsp://%1:%2/live/ch%3/0")
                                   .arg(m_sim.nvr->address()).arg(m_sim.nvr->rtspPort()).arg(channel).toUtf8();
        const int handle = Mavo_RTSPClient_Open_V2(url.constData(), 3, kRtspModeLive, CountedPaneFeed::onData, "admin",
                                                   "admin123", &feed);
        QVERIFY(handle > 0);
        int bufferSize = 0x200000;
        Mavo_RTSPClient_Control(handle, kRtspBufferSize, kRtspTagMedia, &bufferSize, sizeof bufferSize, 0, 0);
        Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
        // Past the clip's end, so that it loops once.
        const bool enough = QTest::qWaitFor([&] { return feed.pictures.load() >= clip.size() + 30; }, 120000);
        Mavo_RTSPClient_Close(handle);
        QVERIFY2(enough, qPrintable(QString::number(feed.pictures.load())));
        QVERIFY(pane->hasRecordWriter());
        const QString folder = QFileInfo(pane->recordFilePath()).path();
        pane->slot_video();
        QVERIFY(!pane->isRecording());
        const QStringList files = mp4Files(folder);
        QCOMPARE(files.size(), 1);
        verifyFiles(files, clip);
        grid.reset();
    }

    void backupThroughDevicePlayback_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("h265");
        QTest::newRow("H.264") << 1 << false;
        QTest::newRow("H.265") << 2 << true;
    }

    void backupThroughDevicePlayback()
    {
        QFETCH(int, channel);
        QFETCH(bool, h265);
        QString error;
        const QVector<QByteArray> clip = playtest::simClipPictures(h265, &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        HintSeam hints;
        // Files of four seconds: the split falls among B-pictures too.
        BackupWriter::setSplitLimits(4, 1073741824LL);
        const auto restore = qScopeGuard([] { BackupWriter::setSplitLimits(1800, 1073741824LL); });
        DevicePlayback page;
        page.setCurrentNode(findTreeIndex(m_sim.serial, channel));
        page.slot_load_start();
        QVERIFY(page.isBackupRunning());
        const QString dir = page.backupDir();
        QTest::qWaitFor([&] { return !page.isBackupRunning(); }, 200000);
        QVERIFY(!page.isBackupRunning());
        // Ended by itself with every picture in the folder.
        QVERIFY(!hints.texts().isEmpty());
        QCOMPARE(hints.texts().last(), translate("RecordPlan.SavePath") + QLatin1Char(' ') + dir);
        const QStringList files = mp4Files(dir);
        QVERIFY2(files.size() >= 2, qPrintable(files.join(' ')));
        verifyFiles(files, clip);
    }
};

QTEST_MAIN(TestBFramesE2e)
#include "tst_bframes_e2e.moc"
