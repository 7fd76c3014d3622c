// The live stream worker and the panes' data callbacks: the wait for a device to come
// online, counted on the clock seam and cut short when the grid goes; the frame filter
// of live panes (rendered only while the preview page is shown, recorded on any page);
// late frames racing the pane's stop and destruction; the word a live stream connected
// again gives its pane, until pictures come back; the device-playback callback's
// seek window, frame filter and its release from a full decoder when the pane pauses or
// closes.
#include "FakeClock.h"
#include "FakeDevice.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "PaneRecorder.h"
#include "PlaySdk.h"
#include "PlayTestMedia.h"
#include "RenderThread.h"
#include "StepClock.h"
#include "StreamManager.h"
#include "StreamWorker.h"
#include "Translate.h"
#include "VideoWindow.h"

#include <QLabel>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

FakeClock *g_clock = nullptr;
qint64 g_onlineAfterMs = -1; // -1: never
std::shared_ptr<FakeDevice> g_device;
std::atomic<int> g_managerLookups{0};

std::shared_ptr<DeviceBase> workerLookup(const QString &serial)
{
    if (!g_device || serial != g_device->serialNumber())
        return nullptr;
    if (g_onlineAfterMs >= 0 && g_clock && g_clock->sleptMs() >= g_onlineAfterMs)
        g_device->setOnline(true);
    return g_device;
}

std::shared_ptr<DeviceBase> managerLookup(const QString &serial)
{
    ++g_managerLookups;
    return workerLookup(serial);
}

qint64 framesTaken(int port)
{
    orvex::playsdk::PortCounters c;
    return orvex::playsdk::portCounters(port, &c) ? c.framesTaken : -1;
}

QByteArray withType(QByteArray frame, quint32 type)
{
    R6FrameHeader h;
    memcpy(&h, frame.constData(), sizeof h);
    h.uiFrameType = type;
    memcpy(frame.data(), &h, sizeof h);
    return frame;
}

QByteArray withTime(QByteArray frame, quint32 sec)
{
    R6FrameHeader h;
    memcpy(&h, frame.constData(), sizeof h);
    h.uiTimeSec = sec;
    memcpy(frame.data(), &h, sizeof h);
    return frame;
}

void feedLive(VideoWindow *pane, const QByteArray &frame, int dataType = kStreamDataFrame)
{
    QByteArray copy = frame;
    StreamWorker::onRealtimeData(0, dataType, 0, copy.data(), copy.size(), pane->feedKey());
}

void feedPlayback(VideoWindow *pane, const QByteArray &frame, int dataType = kStreamDataFrame)
{
    QByteArray copy = frame;
    MulitWindow::onPlaybackData(0, dataType, 0, copy.data(), copy.size(), pane->feedKey());
}

} // namespace

class TestStreamWorker : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    playtest::ClipFrames m_clip;

private slots:
    void initTestCase()
    {
        g_loginMode = LoginModeLocal;
        g_currentPage = 0;
        QVERIFY(m_dir.isValid());
        calvanetest::ClipParams params;
        params.width = 320;
        params.height = 240;
        params.seconds = 2;
        QString error;
        m_clip = playtest::makeClipFrames(params, m_dir.path(), &error);
        QVERIFY2(!m_clip.frames.isEmpty(), qPrintable(error));
        StreamWorker::setDeviceLookup(workerLookup);
        StreamManager::setDeviceLookup(managerLookup);
    }

    void cleanupTestCase()
    {
        StreamWorker::setDeviceLookup(nullptr);
        StreamManager::setDeviceLookup(nullptr);
    }

    // ---- waiting for the device ----

    void onlineWait_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<qint64>("onlineAfterMs");
        QTest::addColumn<qint64>("sleptMs");
        QTest::addColumn<bool>("opened");
        QTest::newRow("online at once") << true << qint64(0) << qint64(0) << true;
        QTest::newRow("online after 4 s") << true << qint64(4000) << qint64(4000) << true;
        QTest::newRow("online at the last look") << true << qint64(10000) << qint64(10000) << true;
        QTest::newRow("never online") << true << qint64(-1) << qint64(10000) << false;
        QTest::newRow("unknown device") << false << qint64(0) << qint64(0) << false;
    }

    void onlineWait()
    {
        QFETCH(bool, known);
        QFETCH(qint64, onlineAfterMs);
        QFETCH(qint64, sleptMs);
        QFETCH(bool, opened);
        ScopedFakeClock clock;
        g_clock = &clock.clock();
        g_onlineAfterMs = onlineAfterMs;
        g_device = std::make_shared<FakeDevice>(QStringLiteral("WAIT1"), false);
        g_managerLookups = 0;
        {
            MulitWindow grid(nullptr, 4, 4, true);
            QSignalSpy fail(&grid, &MulitWindow::sig_open_fail);
            grid.openRealtimeInWindow(known ? QStringLiteral("WAIT1") : QStringLiteral("NOBODY"), 3, 2);
            // The device hands out no stream address, so even an open ends in a failure.
            QVERIFY(fail.wait(10000));
            QCOMPARE(fail.first(), (QList<QVariant>{known ? "WAIT1" : "NOBODY", 3, 2}));
            QCOMPARE(clock->sleptMs(), sleptMs);
            QCOMPARE(g_managerLookups.load() > 0, opened);
            QVERIFY(!grid.window(2)->isLoading());
            QVERIFY(!grid.window(2)->isPlaying());
        }
        g_clock = nullptr;
        g_device.reset();
    }

    // A grid that goes while its worker waits for a device does not wait the wait out.
    void destructionEndsTheWait()
    {
        ScopedStepClock clock;
        g_onlineAfterMs = -1;
        g_device = std::make_shared<FakeDevice>(QStringLiteral("WAIT2"), false);
        auto grid = std::make_unique<MulitWindow>(nullptr, 4, 4, true);
        grid->openRealtimeInWindow(QStringLiteral("WAIT2"), 1, 0);
        QVERIFY(clock->waitForSleepers(1));
        // The step clock never moves on by itself: only the destruction can end the wait.
        grid.reset();
        g_device.reset();
    }

    // ---- the live frame filter ----

    void liveFilter_data()
    {
        QTest::addColumn<int>("dataType");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("rendered");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("key frame") << 7 << "" << 0 << true << true;
        QTest::newRow("sub stream key frame") << 7 << "type 18" << 0 << true << true;
        QTest::newRow("audio") << 7 << "type 8" << 0 << true << true;
        QTest::newRow("further kind 161") << 7 << "type 161" << 0 << true << true;
        QTest::newRow("further kind 162") << 7 << "type 162" << 0 << true << true;
        QTest::newRow("smart rules 27") << 7 << "type 27" << 0 << false << false;
        QTest::newRow("smart results 28") << 7 << "type 28" << 0 << false << false;
        QTest::newRow("data type 0") << 0 << "" << 0 << false << false;
        QTest::newRow("data type 1") << 1 << "" << 0 << false << false;
        QTest::newRow("other start id") << 7 << "start id" << 0 << false << false;
        QTest::newRow("empty payload") << 7 << "empty" << 0 << false << false;
        QTest::newRow("another page") << 7 << "" << 2 << false << true;
        QTest::newRow("pane not playing") << 7 << "stopped" << 0 << false << false;
    }

    void liveFilter()
    {
        QFETCH(int, dataType);
        QFETCH(QString, change);
        QFETCH(int, page);
        QFETCH(bool, rendered);
        QFETCH(bool, recorded);
        MulitWindow grid(nullptr, 1, 1, true);
        VideoWindow *pane = grid.window(0);
        pane->startPlay();
        QVERIFY(pane->recorder().start(m_dir.path() + "/filter", false));
        QDir().mkpath(m_dir.path() + "/filter");
        QByteArray frame = m_clip.frames.first();
        if (change.startsWith("type "))
            frame = withType(frame, change.mid(5).toUInt());
        if (change == "start id")
            frame[3] = char(0xAC);
        if (change == "empty") {
            frame.truncate(kR6FrameHeaderSize);
            memset(frame.data() + 20, 0, 4);
        }
        if (change == "stopped")
            pane->stopPlay();
        const qint64 before = framesTaken(pane->port());
        g_currentPage = page;
        feedLive(pane, frame, dataType);
        g_currentPage = 0;
        if (rendered) {
            QTRY_COMPARE(framesTaken(pane->port()), before + 1);
        } else {
            QTest::qWait(80);
            QCOMPARE(framesTaken(pane->port()), before);
        }
        QCOMPARE(pane->hasRecordWriter(), recorded);
        const bool video = change != "type 8";
        QTRY_COMPARE(pane->videoWidth(), rendered && video ? m_clip.width : 16);
        pane->recorder().stop();
    }

    // A live stream that gave no picture for its data time-out, or whose device closed the
    // connection, is connected again: its pane says why (nothing came, nothing that could
    // be shown, the connection closed) until a picture comes back, and no longer once the
    // pane is closed. Sound alone brings no picture back.
    void streamNoticeUntilPicturesReturn_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("silent") << int(kStreamLostSilent) << "Preview.StreamSilent";
        QTest::newRow("no picture") << int(kStreamLostNoPicture) << "Preview.StreamNoPicture";
        QTest::newRow("device closed the connection") << int(kStreamLostClosed) << "Preview.StreamClosed";
    }
    void streamNoticeUntilPicturesReturn()
    {
        QFETCH(int, reason);
        QFETCH(QString, text);
        MulitWindow grid(nullptr, 1, 1, true);
        VideoWindow *pane = grid.window(0);
        auto notice = [pane] { return pane->findChild<QLabel *>(QStringLiteral("label_stream_notice")); };
        auto saying = [&] { return notice() && !notice()->isHidden() ? notice()->text() : QString(); };
        // Not playing: nothing to say.
        StreamWorker::onRealtimeData(0, kStreamDataReconnecting, 1u << 16 | unsigned(reason), nullptr, 0, pane->feedKey());
        QTest::qWait(50);
        QCOMPARE(saying(), QString());
        pane->startPlay();
        StreamWorker::onRealtimeData(0, kStreamDataReconnecting, 1u << 16 | unsigned(reason), nullptr, 0, pane->feedKey());
        QTRY_COMPARE(saying(), translate(text));
        feedLive(pane, withType(m_clip.frames.first(), R6_FRAME_AUDIO));
        QTest::qWait(50);
        QCOMPARE(saying(), translate(text));
        feedLive(pane, m_clip.frames.first());
        QTRY_COMPARE(saying(), QString());
        StreamWorker::onRealtimeData(0, kStreamDataReconnecting, 1u << 16 | unsigned(reason), nullptr, 0, pane->feedKey());
        QTRY_COMPARE(saying(), translate(text));
        pane->slot_close_video();
        QCOMPARE(saying(), QString());
    }

    // A live stream that waits for a picture past its camera's current pace, before it is
    // connected again: the pane says so over its last picture until a picture comes, and
    // says why once the stream is connected again after all.
    void waitingNoticeUntilAPictureComes()
    {
        MulitWindow grid(nullptr, 1, 1, true);
        VideoWindow *pane = grid.window(0);
        auto notice = [pane] { return pane->findChild<QLabel *>(QStringLiteral("label_stream_notice")); };
        auto saying = [&] { return notice() && !notice()->isHidden() ? notice()->text() : QString(); };
        auto waiting = [pane] {
            StreamWorker::onRealtimeData(0, kStreamDataWaiting, 1u << 16, nullptr, 0, pane->feedKey());
        };
        const QString text = translate(QStringLiteral("Preview.StreamWaiting"));
        waiting();
        QTest::qWait(50);
        QCOMPARE(saying(), QString());
        pane->startPlay();
        feedLive(pane, m_clip.frames.first());
        waiting();
        QTRY_COMPARE(saying(), text);
        // Sound says nothing of the pictures.
        feedLive(pane, withType(m_clip.frames.first(), R6_FRAME_AUDIO));
        QTest::qWait(50);
        QCOMPARE(saying(), text);
        feedLive(pane, m_clip.frames.first());
        QTRY_COMPARE(saying(), QString());
        waiting();
        QTRY_COMPARE(saying(), text);
        StreamWorker::onRealtimeData(0, kStreamDataReconnecting, 1u << 16 | kStreamLostSilent, nullptr, 0,
                                     pane->feedKey());
        QTRY_COMPARE(saying(), translate(QStringLiteral("Preview.StreamSilent")));
        pane->slot_close_video();
        QCOMPARE(saying(), QString());
    }

    // Frames keep coming while the pane stops, starts again and is destroyed: none reaches
    // a render thread that has gone (the sanitizer would tell).
    void lateFramesRaceTheStop()
    {
        auto grid = std::make_unique<MulitWindow>(nullptr, 1, 1, true);
        VideoWindow *pane = grid->window(0);
        void *key = pane->feedKey();
        std::atomic<bool> stop{false};
        std::atomic<int> fed{0};
        std::thread producer([&] {
            int i = 0;
            while (!stop) {
                QByteArray frame = m_clip.frames.at(i++ % m_clip.frames.size());
                StreamWorker::onRealtimeData(0, kStreamDataFrame, 0, frame.data(), frame.size(), key);
                ++fed;
            }
        });
        for (int round = 0; round < 30; ++round) {
            pane->startPlay();
            const int target = fed + 5;
            QTRY_VERIFY(fed >= target);
            pane->stopPlay();
            QCoreApplication::processEvents();
        }
        pane->startPlay();
        const int target = fed + 5;
        QTRY_VERIFY(fed >= target);
        grid.reset();
        const int after = fed + 20;
        QTRY_VERIFY(fed >= after); // frames for the pane that has gone find nothing
        stop = true;
        producer.join();
    }

    // Every live stream's network thread looks at the shown page on each frame while
    // the GUI thread switches pages: frames stop reaching the render thread on another
    // page and reach it again back on the preview (the thread sanitizer build tells when
    // the page is not read and written as one).
    void pageSwitchesWhileFramesArrive()
    {
        MulitWindow grid(nullptr, 1, 1, true);
        VideoWindow *pane = grid.window(0);
        pane->startPlay();
        void *key = pane->feedKey();
        std::atomic<bool> stop{false};
        std::atomic<int> fed{0};
        std::thread producer([&] {
            int i = 0;
            while (!stop) {
                QByteArray frame = m_clip.frames.at(i++ % m_clip.frames.size());
                StreamWorker::onRealtimeData(0, kStreamDataFrame, 0, frame.data(), frame.size(), key);
                ++fed;
            }
        });
        RenderThread *render = pane->renderThread();
        QVERIFY(render);
        for (int round = 0; round < 10; ++round) {
            g_currentPage = 1 + round % 5;
            // A frame that read the preview page before the switch may still be queued.
            int target = fed + 2;
            QTRY_VERIFY(fed >= target);
            QTRY_COMPARE(render->queuedFrames(), 0);
            target = fed + 20;
            QTRY_VERIFY(fed >= target);
            QCOMPARE(render->queuedFrames(), 0);
            const qint64 before = framesTaken(pane->port());
            g_currentPage = 0;
            QTRY_VERIFY(framesTaken(pane->port()) > before);
        }
        stop = true;
        producer.join();
        pane->stopPlay();
    }

    // ---- device playback ----

    void playbackSeek()
    {
        MulitWindow grid(nullptr, 1, 1, false);
        VideoWindow *pane = grid.window(0);
        pane->startPlay();
        QVERIFY(!pane->renderThread()); // playback feeds the port itself
        const quint32 s = 1704096000;
        pane->setSeeking(true);
        pane->setSeekTime(int(s));
        const QByteArray key = m_clip.frames.first();
        struct Step
        {
            QByteArray frame;
            int dataType;
            bool taken;
        };
        QByteArray badStart = withTime(key, s);
        badStart[3] = char(0xAC);
        const QList<Step> steps{
            {withTime(key, s - 11), 7, false},
            {withTime(key, s + 11), 7, false},
            {withType(withTime(key, s), 27), 7, false},
            {withType(withTime(key, s), 28), 7, false},
            {withType(withTime(key, s), 161), 7, false},
            {withType(withTime(key, s), 162), 7, false},
            {badStart, 7, false},
            {withTime(key, s), 3, false},
            {withTime(key, s + 10), 7, true},
            {withTime(key, s + 30), 7, true}, // the seek is over
        };
        for (int i = 0; i < steps.size(); ++i) {
            const qint64 before = framesTaken(pane->port());
            const int timeBefore = pane->currentTime();
            if (steps[i].frame.at(3) != char(0xAB))
                QTest::ignoreMessage(QtDebugMsg, QRegularExpression("r6Header->uiStartId--"));
            feedPlayback(pane, steps[i].frame, steps[i].dataType);
            QCOMPARE(framesTaken(pane->port()) - before, steps[i].taken ? 1 : 0);
            if (!steps[i].taken)
                QCOMPARE(pane->currentTime(), timeBefore);
            QCOMPARE(pane->isSeeking(), i < 8);
        }
        QCOMPARE(pane->currentTime(), int(s + 30));
        QCOMPARE(pane->seekTime(), 0);
        QCOMPARE(pane->videoWidth(), m_clip.width);
    }

    // The callback waits while the decoder is full, and lets go when the pane pauses or
    // its playback is closed.
    void playbackWaitReleased_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::newRow("paused") << true;
        QTest::newRow("closed") << false;
    }

    void playbackWaitReleased()
    {
        QFETCH(bool, pause);
        MulitWindow grid(nullptr, 1, 1, false);
        VideoWindow *pane = grid.window(0);
        pane->startPlay();
        const int port = pane->port();
        R6_MP4Play_SetPlayerBufNumber(port, 2);
        R6_MP4Play_Pause(port, 1);
        int fed = 0;
        while (R6_MP4Play_InputData(port, m_clip.frames.at(fed).constData(), m_clip.frames.at(fed).size()) != 0
               && fed < 50)
            ++fed;
        QVERIFY(fed < 50);
        std::atomic<bool> returned{false};
        std::thread feeder([&] {
            feedPlayback(pane, m_clip.frames.at(fed));
            returned = true;
        });
        QTest::qWait(100);
        QVERIFY(!returned); // waiting for the decoder
        if (pause)
            pane->setPlayState(2);
        else
            pane->closePlaybackSilently();
        QTRY_VERIFY(returned.load());
        feeder.join();
    }
};

QTEST_MAIN(TestStreamWorker)
#include "tst_streamworker.moc"
