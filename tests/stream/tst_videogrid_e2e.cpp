// The video grid against a simulated recorder: four channels opened into a four-pane
// grid show moving pictures in every pane; a larger layout moves them to the sub stream
// and a pane's menu back to the main stream; an open given up before its answer leaves
// the pane idle; device playback fills the panes of a playback grid, reuses the first
// pane when all play, and a closed pane says so; a pane whose stream's frames stop holding
// pictures says so over its last picture while the stream is connected again; panes whose
// cameras' links hold their streams and hand them over at once show only whole pictures.
#include "DeviceR6H.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "PlaySdk.h"
#include "RtspClient.h"
#include "R6FrameHeader.h"
#include "RenderThread.h"
#include "RtspClientSettings.h"
#include "ShownPictures.h"
#include "StreamManager.h"
#include "StreamTables.h"
#include "StreamWorker.h"
#include "TestDeviceLookup.h"
#include "Translate.h"
#include "VideoWindow.h"

#include <QJsonArray>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

namespace {

qint64 shown(const VideoWindow *pane)
{
    orvex::playsdk::PortCounters c;
    return orvex::playsdk::portCounters(pane->port(), &c) ? c.picturesShown : -1;
}

QImage picture(VideoWindow *pane)
{
    return pane->videoWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels that are not near black, out of a sparse sample.
int lit(const QImage &image)
{
    int n = 0;
    for (int y = 4; y < image.height(); y += 8)
        for (int x = 4; x < image.width(); x += 8)
            n += qGray(image.pixel(x, y)) > 24 ? 1 : 0;
    return n;
}

// A second consumer of a live stream beside a pane: it counts the frames the stream hands
// on to the pane, every one of which the pane's port is to take.
struct FramesHandedOn
{
    std::atomic<qint64> count{0};

    static void onData(int, int dataType, unsigned int, char *frame, int length, void *user)
    {
        R6FrameHeader header;
        if (dataType == kStreamDataFrame && r6ReadFrameHeader(frame, length, &header) && header.uiDataLen > 0
            && StreamWorker::isLiveFrameType(header.uiFrameType))
            ++static_cast<FramesHandedOn *>(user)->count;
    }
};

int differing(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 4; y < a.height(); y += 8)
        for (int x = 4; x < a.width(); x += 8)
            n += qAbs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 16 ? 1 : 0;
    return n;
}

} // namespace

class TestVideoGridEndToEnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DeviceSim> m_nvr;
    QString m_serial;

    QStringList livePaths() const
    {
        QStringList paths;
        for (const QJsonValue &v : m_nvr->rtspLog()) {
            const QJsonObject e = v.toObject();
            if (e.value("method").toString() == "SETUP" && e.value("path").toString().startsWith("/live/"))
                paths.append(e.value("path").toString());
        }
        return paths;
    }

private slots:
    void initTestCase()
    {
        g_loginMode = LoginModeLocal;
        g_currentPage = 0;
        Mavo_RTSPClient_Init(1);
        DeviceSim::Options options;
        options.profile = "nvr";
        options.rtspPort = 0;
        // Main streams with B-frames on channels no other case plays the main stream of
        // (H.264; the recorder's channel 2 is H.265).
        options.extraArgs = QStringList{"--b-frame-channels", "6,7"};
        m_nvr = std::make_unique<DeviceSim>(options);
        QVERIFY(m_nvr->start());
        m_serial = TestDeviceLookup::addSimulated(*m_nvr);
        QVERIFY(!m_serial.isEmpty());
        TestDeviceLookup::find(m_serial)->setOnline(true);
        StreamManager::setDeviceLookup(TestDeviceLookup::find);
        StreamWorker::setDeviceLookup(TestDeviceLookup::find);
        StreamManager::init();
    }

    void cleanupTestCase()
    {
        StreamManager::uninit();
        StreamWorker::setDeviceLookup(nullptr);
        StreamManager::setDeviceLookup(nullptr);
        TestDeviceLookup::clear();
    }

    void fourChannelsMove()
    {
        QVERIFY(m_nvr->clearRtspLog());
        MulitWindow grid(nullptr, 64, 4, true);
        grid.resize(800, 600);
        grid.show();
        QSignalSpy success(&grid, &MulitWindow::sig_open_success);
        for (int ch = 1; ch <= 4; ++ch)
            grid.openRealtime(m_serial, ch);
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), 4, 60000);
        for (int i = 0; i < 4; ++i) {
            VideoWindow *pane = grid.window(i);
            QVERIFY(pane->isPlaying());
            QCOMPARE(pane->channel(), i + 1);
            QCOMPARE(pane->streamType(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(shown(pane) >= 10, 40000);
            QTRY_VERIFY_WITH_TIMEOUT(!pane->isLoading(), 30000);
            QCOMPARE(pane->videoWidth(), 1280);
        }
        // Every pane shows a picture that changes.
        QVector<QImage> first;
        for (int i = 0; i < 4; ++i)
            first.append(picture(grid.window(i)));
        for (int i = 0; i < 4; ++i) {
            VideoWindow *pane = grid.window(i);
            QVERIFY2(lit(first[i]) > 200, qPrintable(QString::number(lit(first[i]))));
            const qint64 before = shown(pane);
            QTRY_VERIFY_WITH_TIMEOUT(shown(pane) >= before + 10, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(differing(first[i], picture(pane)) > 20, 30000);
        }
        QStringList paths = livePaths();
        paths.sort();
        QCOMPARE(paths.filter("/live/ch").size() >= 4, true);
        for (int ch = 1; ch <= 4; ++ch)
            QVERIFY2(paths.join(' ').contains(QStringLiteral("/live/ch%1/0").arg(ch)), qPrintable(paths.join(' ')));

        // Nine panes: every pane goes to its sub stream and keeps playing.
        success.clear();
        grid.setSplit(9);
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), 4, 60000);
        for (int i = 0; i < 4; ++i) {
            VideoWindow *pane = grid.window(i);
            QTRY_VERIFY_WITH_TIMEOUT(pane->isPlaying(), 30000);
            QCOMPARE(pane->streamType(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(pane->videoWidth(), 640, 30000);
        }
        // The pane's menu takes one back to the main stream.
        grid.window(2)->slot_right_mainstream();
        QTRY_COMPARE_WITH_TIMEOUT(grid.window(2)->videoWidth(), 1280, 30000);
        QCOMPARE(grid.window(2)->streamType(), 0);
        QVERIFY(grid.window(2)->isPlaying());

        grid.closeAllWindows();
        for (int i = 0; i < 4; ++i)
            QVERIFY(!grid.window(i)->isPlaying());
    }

    // An open given up at once: whichever way the race goes, the pane stays idle and a
    // new open of the pane works.
    void openGivenUp()
    {
        MulitWindow grid(nullptr, 4, 4, true);
        QSignalSpy success(&grid, &MulitWindow::sig_open_success);
        grid.openRealtimeInWindow(m_serial, 5, 1);
        grid.window(1)->slot_close_video();
        QTest::qWait(1500);
        QVERIFY(success.isEmpty());
        QVERIFY(!grid.window(1)->isPlaying());
        QVERIFY(!grid.window(1)->streamSession(0) && !grid.window(1)->streamSession(1));
        grid.openRealtimeInWindow(m_serial, 6, 1);
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 40000);
        QCOMPARE(grid.window(1)->channel(), 6);
    }

    // A stream opened for a request the pane has given up is given back to the stream
    // manager at once and never reaches the pane; the current request's stream stays.
    void staleSessionClosed()
    {
        using namespace StreamManager::detail;
        const auto consumers = [this] {
            std::lock_guard<std::mutex> lock(liveLock);
            return liveConsumers.value(localLiveKey(m_serial, 1, 7)).size();
        };
        MulitWindow grid(nullptr, 4, 4, true);
        VideoWindow *pane = grid.window(2);
        const quint64 stale = pane->beginRequest();
        const quint64 current = pane->beginRequest(); // the pane has moved on
        QSignalSpy results(grid.worker(), &StreamWorker::sig_open_realtime_result);
        grid.worker()->slot_open_realtime(m_serial, 7, 1, 2, stale);
        QVERIFY(results.isEmpty());
        QVERIFY(!pane->streamSession(0) && !pane->streamSession(1));
        QCOMPARE(pane->channel(), -1);
        QCOMPARE(consumers(), 0);

        grid.worker()->slot_open_realtime(m_serial, 7, 1, 2, current);
        QCOMPARE(results.count(), 1);
        QCOMPARE(results.first().at(0).toInt(), 0);
        QVERIFY(pane->streamSession(1));
        QCOMPARE(pane->channel(), 7);
        QCOMPARE(consumers(), 1);
        // Not playing (the grid never started it): the close gives the stream back and
        // tells nobody.
        QSignalSpy closed(pane, &VideoWindow::sig_close_video);
        pane->slot_close_video();
        QCOMPARE(consumers(), 0);
        QVERIFY(closed.isEmpty());
    }

    // A camera whose frames, after two seconds of pictures, hold no slice (its delimiters,
    // parameter sets and SEI alone), or whose video stops while its sound goes on: the pane
    // keeps its last picture and says over it that what comes makes no picture, while the
    // stream is connected again (to a camera that by then sends no picture, or only the
    // first of each session). Its sound keeps no such stream. A device that closes the
    // connection (switched off) is said to have closed it, over the last picture.
    void picturelessFramesAreSaidOverTheLastPicture_data()
    {
        QTest::addColumn<QString>("shapeKey"); // the live shape that ends the pictures after 2 s; empty: none
        QTest::addColumn<bool>("close");       // the device closes the connection after the pictures
        QTest::addColumn<QString>("text");
        QTest::newRow("frames without slices") << "picturelessAfterMs" << false << "Preview.StreamNoPicture";
        QTest::newRow("video stopped, sound goes on") << "videoStopsAfterMs" << false << "Preview.StreamNoPicture";
        QTest::newRow("device closed the connection") << QString() << true << "Preview.StreamClosed";
    }

    void picturelessFramesAreSaidOverTheLastPicture()
    {
        QFETCH(QString, shapeKey);
        QFETCH(bool, close);
        QFETCH(QString, text);
        const RtspClientSettings defaults = rtspClientSettings();
        RtspClientSettings settings = defaults;
        // However long a group may be, once a session showed a picture only pictures keep it.
        settings.longestGroupMs = 24 * 3600 * 1000;
        setRtspClientSettings(settings);
        QVERIFY(m_nvr->setLiveShape(shapeKey.isEmpty() ? QJsonObject() : QJsonObject{{shapeKey, 2000}}));
        const auto restore = qScopeGuard([&] {
            QVERIFY(m_nvr->setLiveShape(QJsonObject()));
            QVERIFY(m_nvr->setRtspRunning(true));
            setRtspClientSettings(defaults);
        });
        QVERIFY(m_nvr->clearRtspLog());
        MulitWindow grid(nullptr, 4, 4, true);
        grid.resize(800, 600);
        grid.show();
        QSignalSpy success(&grid, &MulitWindow::sig_open_success);
        grid.openRealtimeInWindow(m_serial, 8, 0);
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 60000);
        VideoWindow *pane = grid.window(0);
        QTRY_VERIFY_WITH_TIMEOUT(shown(pane) >= 10, 40000);
        // Whatever the stream is connected to again shows nothing (or its first picture
        // alone), so that what the pane says stays or comes back.
        if (!shapeKey.isEmpty())
            QVERIFY(m_nvr->setLiveShape(QJsonObject{{shapeKey, 0}}));
        if (close)
            QVERIFY(m_nvr->setRtspRunning(false));
        auto saying = [pane] {
            const QLabel *notice = pane->findChild<QLabel *>(QStringLiteral("label_stream_notice"));
            return notice && !notice->isHidden() ? notice->text() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(saying(), translate(text), 60000);
        QVERIFY2(lit(picture(pane)) > 200, "the last picture is gone");
        if (close) {
            grid.closeAllWindows();
            return;
        }
        auto plays = [this] {
            int n = 0;
            for (const QJsonValue &v : m_nvr->rtspLog())
                n += v.toObject().value("method").toString() == "PLAY"
                     && v.toObject().value("path").toString() == QLatin1String("/live/ch8/0");
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(plays() >= 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(saying(), translate(text), 60000);
        grid.closeAllWindows();
    }

    // Cameras whose links hold their streams (Wi-Fi, a VPN) and then hand the backlog over
    // at once, with the times the pictures were made at. Held 1.5 s, every burst is taken
    // whole on its way to the decoder: no frame is dropped (render thread, play port), every
    // picture a pane shows is one of the camera's own (its clip decoded whole by FFmpeg),
    // and no stream is connected again. Held 4 s, more than a live pane keeps: the pane
    // catches up at a key frame, shows no picture decoded without those it refers to, and
    // goes on. Main streams of H.264, H.264 with B-frames and H.265; four panes held at once.
    void heldLinksShowOnlyWholePictures_data()
    {
        QTest::addColumn<QList<int>>("channels"); // one pane each, their main streams
        QTest::addColumn<QString>("clip");        // what the channels play (tools/devicesim-media)
        QTest::addColumn<bool>("h265");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<int>("everyMs");
        QTest::addColumn<int>("holds"); // waited for on each stream
        QTest::addColumn<bool>("whole"); // every frame reaches the decoder, one connection
        QTest::newRow("1.5 s, four panes") << QList<int>{1, 3, 4, 5} << "main.h264" << false << 1500 << 3000 << 3 << true;
        QTest::newRow("1.5 s, B-frames") << QList<int>{7} << "main-b.h264" << false << 1500 << 3500 << 3 << true;
        QTest::newRow("1.5 s, H.265") << QList<int>{2} << "main.h265" << true << 1500 << 3000 << 3 << true;
        QTest::newRow("4 s, B-frames") << QList<int>{6} << "main-b.h264" << false << 4000 << 5000 << 2 << false;
    }

    void heldLinksShowOnlyWholePictures()
    {
        QFETCH(QList<int>, channels);
        QFETCH(QString, clip);
        QFETCH(bool, h265);
        QFETCH(int, holdMs);
        QFETCH(int, everyMs);
        QFETCH(int, holds);
        QFETCH(bool, whole);
        playtest::ShownPictures pictures;
        QString error;
        QVERIFY2(pictures.loadSimClip(clip, h265, &error), qPrintable(error));
        QVERIFY(m_nvr->clearRtspLog());
        QVERIFY(m_nvr->setLinkHold(holdMs, everyMs));
        const auto noHolds = qScopeGuard([this] { QVERIFY(m_nvr->setLinkHold(0, 0)); });
        auto pathOf = [](int ch) { return QStringLiteral("/live/ch%1/0").arg(ch); };
        auto holdsOf = [this, &pathOf](int ch) {
            return m_nvr->rtspState().value("linkHolds").toObject().value(pathOf(ch)).toInt();
        };
        QHash<int, int> holdsBefore;
        for (int ch : channels)
            holdsBefore[ch] = holdsOf(ch);

        MulitWindow grid(nullptr, 4, 4, true);
        grid.resize(800, 600);
        grid.show();
        QSignalSpy success(&grid, &MulitWindow::sig_open_success);
        for (int i = 0; i < channels.size(); ++i)
            grid.openRealtimeInWindow(m_serial, channels[i], i);
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), channels.size(), 60000);
        // Beside each pane, what its stream hands on; and what of it its port took. Read
        // in the order that leaves a frame on its way to the port no fault: the port first
        // here, last at the end.
        std::vector<std::unique_ptr<FramesHandedOn>> handedOn;
        std::vector<StreamSession *> witnesses;
        const auto closeWitnesses = qScopeGuard([&witnesses] {
            for (StreamSession *session : witnesses)
                StreamManager::closeRealtime(session);
        });
        auto takenBy = [](VideoWindow *pane) {
            orvex::playsdk::PortCounters c;
            return orvex::playsdk::portCounters(pane->port(), &c) ? c.framesTaken + pane->renderThread()->queuedFrames()
                                                                  : -1;
        };
        QVector<qint64> takenBefore;
        QVector<qint64> handedBefore;
        for (int i = 0; i < channels.size(); ++i) {
            VideoWindow *pane = grid.window(i);
            QCOMPARE(pane->streamType(), 0);
            QVERIFY(pane->port() >= 0);
            QVERIFY(pane->renderThread());
            pictures.watch(pane->port());
            handedOn.push_back(std::make_unique<FramesHandedOn>());
            StreamOpenParam param;
            param.serial = m_serial;
            param.channel = channels[i];
            param.streamType = 0;
            param.callback = &FramesHandedOn::onData;
            param.user = handedOn.back().get();
            witnesses.push_back(StreamManager::openRealtime(param));
            QVERIFY(witnesses.back());
            takenBefore << takenBy(pane);
            handedBefore << handedOn.back()->count.load();
        }
        // Each stream's link holds it `holds` times, and its pane shows pictures after that.
        for (int ch : channels)
            QTRY_VERIFY_WITH_TIMEOUT(holdsOf(ch) >= holdsBefore[ch] + holds, 90000);
        for (int i = 0; i < channels.size(); ++i) {
            VideoWindow *pane = grid.window(i);
            const int after = pictures.shown(pane->port());
            QTRY_VERIFY_WITH_TIMEOUT(pictures.shown(pane->port()) >= after + 10, 30000);
        }

        QVERIFY2(pictures.faults().isEmpty(), qPrintable(pictures.faults().mid(0, 5).join('\n')));
        for (int i = 0; i < channels.size(); ++i) {
            VideoWindow *pane = grid.window(i);
            const QString which = QStringLiteral("channel %1: ").arg(channels[i]);
            QVERIFY2(!pictures.shownFrames(pane->port()).isEmpty(), qPrintable(which + "showed nothing"));
            if (!whole)
                continue;
            // Every frame handed on reached the port, but those on their way as the counts
            // were read (four at most).
            const qint64 handed = handedOn[size_t(i)]->count.load() - handedBefore[i];
            const qint64 taken = takenBy(pane) - takenBefore[i];
            QVERIFY2(taken >= handed - 4,
                     qPrintable(which + QStringLiteral("%1 frames handed on, %2 reached the port").arg(handed).arg(taken)));
            orvex::playsdk::PortCounters c;
            QVERIFY(orvex::playsdk::portCounters(pane->port(), &c));
            QVERIFY2(c.framesRefused == 0 && c.framesDropped == 0 && pane->renderThread()->droppedFrames() == 0,
                     qPrintable(which
                                + QStringLiteral("%1 frames refused and %2 dropped by the port, %3 dropped on the way")
                                      .arg(c.framesRefused)
                                      .arg(c.framesDropped)
                                      .arg(pane->renderThread()->droppedFrames())));
            // Never connected again: the pane was never told of its stream, and the
            // recorder played it once.
            QVERIFY2(!pane->findChild<QLabel *>(QStringLiteral("label_stream_notice")),
                     qPrintable(which + "told of its stream"));
            int plays = 0;
            for (const QJsonValue &v : m_nvr->rtspLog())
                plays += v.toObject().value("method").toString() == "PLAY"
                         && v.toObject().value("path").toString() == pathOf(channels[i]);
            QCOMPARE(plays, 1);
        }
        grid.closeAllWindows();
    }

    void devicePlayback()
    {
        for (int ch = 2; ch <= 4; ++ch)
            QVERIFY(m_nvr->setStore("frmVideoRecordsQuery",
                                    QJsonObject{{"Records", QJsonArray{QJsonArray{1, 1709596800, 1709600400}}}}, ch));
        MulitWindow grid(nullptr, 4, 4, false);
        grid.resize(800, 600);
        grid.show();
        QSignalSpy opened(&grid, &MulitWindow::sig_playback_open_success);
        PlaybackOpenParam p;
        p.serial = m_serial;
        p.startTime = QDateTime(QDate(2024, 3, 4), QTime(23, 10), Qt::UTC).toSecsSinceEpoch();
        p.stopTime = p.startTime + 600;
        for (int ch = 1; ch <= 4; ++ch) {
            p.channel = ch;
            grid.openPlayback(p);
        }
        QCOMPARE(opened.count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(opened.at(i), (QList<QVariant>{QStringLiteral("%1-%2").arg(m_serial).arg(i + 1), i}));
            VideoWindow *pane = grid.window(i);
            QVERIFY(pane->isPlaying());
            QCOMPARE(pane->playState(), 0);
            QCOMPARE(pane->speedIndex(), 4);
            QVERIFY(!pane->renderThread());
            QTRY_VERIFY_WITH_TIMEOUT(shown(pane) >= 5, 40000);
            QTRY_VERIFY_WITH_TIMEOUT(pane->currentTime() >= p.startTime, 30000);
        }
        QCOMPARE(grid.currentWindow(), grid.window(3));

        // All four play: the next playback takes pane 0, silently, and selects it.
        QSignalSpy closed(grid.window(0), &VideoWindow::sig_close_playback);
        p.channel = 2;
        grid.openPlayback(p);
        QCOMPARE(opened.count(), 5);
        QCOMPARE(opened.last(), (QList<QVariant>{QStringLiteral("%1-2").arg(m_serial), 0}));
        QCOMPARE(grid.currentWindow(), grid.window(0));
        QVERIFY(closed.isEmpty());
        QCOMPARE(grid.window(0)->channel(), 2);
        const qint64 before = shown(grid.window(0));
        QTRY_VERIFY_WITH_TIMEOUT(shown(grid.window(0)) >= before + 5, 40000);

        // Closing a pane's playback tells the page.
        QSignalSpy closed1(grid.window(1), &VideoWindow::sig_close_playback);
        grid.window(1)->closePlayback();
        QCOMPARE(closed1.count(), 1);
        QCOMPARE(closed1.first(), (QList<QVariant>{m_serial, 2, 1}));
        QVERIFY(!grid.window(1)->isPlaying());
        QCOMPARE(grid.window(1)->playState(), 1);
    }
};

QTEST_MAIN(TestVideoGridEndToEnd)
#include "tst_videogrid_e2e.moc"
