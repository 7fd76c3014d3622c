// The video grid and its panes on an offscreen screen, without devices: the places of
// the panes in every layout, page starts, main or sub stream by layout and pane, a
// layout change reopening only the panes whose stream type changes, opening into a free
// or the first pane, answers to requests the pane gave up, the aspect fit, the menus,
// drag and drop from the device tree, selection, single pane and drag swap.
#include "FakeDevice.h"
#include "AnnexB.h"
#include "GridLayout.h"
#include "Globals.h"
#include "HintSeam.h"
#include "HostileSets.h"
#include "Intercom.h"
#include "PlaySdk.h"
#include "PlayTestMedia.h"
#include "MulitWindow.h"
#include "StepClock.h"
#include "StreamWorker.h"
#include "TinyH264.h"
#include "Translate.h"
#include "VideoWindow.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(QVector<QRect>)

namespace {

std::shared_ptr<DeviceBase> noDevice(const QString &)
{
    return nullptr;
}

// A device that stays offline: the worker waits on the clock and answers nothing.
std::shared_ptr<DeviceBase> offlineDevice(const QString &serial)
{
    return std::make_shared<FakeDevice>(serial, false);
}

// A pane that looks as if it played the channel (its port and render thread are real).
void fakePlaying(VideoWindow *pane, const QString &serial, int channel, int streamType)
{
    pane->startPlay();
    pane->setSerial(serial);
    pane->setChannel(channel);
    pane->setStreamType(streamType);
}

QList<int> requestedIndexes(const QSignalSpy &spy)
{
    QList<int> indexes;
    for (const QList<QVariant> &args : spy)
        indexes.append(args.at(3).toInt());
    return indexes;
}

void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

class RecordingSink : public orvex::playsdk::SoundSink
{
public:
    void write(const std::int16_t *samples, int count) override
    {
        QMutexLocker lock(&m_mutex);
        for (int i = 0; i < count; ++i)
            (samples[i] < 0 ? m_negative : m_positive)++;
    }
    // Negative and positive samples heard since the last call.
    QPair<int, int> take()
    {
        QMutexLocker lock(&m_mutex);
        const QPair<int, int> heard(m_negative, m_positive);
        m_negative = m_positive = 0;
        return heard;
    }

private:
    QMutex m_mutex;
    int m_negative = 0;
    int m_positive = 0;
};

// Talk-back without a microphone or a device: every step succeeds.
Intercom::Libraries silentTalk()
{
    Intercom::Libraries l;
    l.captureInit = [](int, int) { return 1; };
    l.captureSetCb = [](SoundCaptureCallback, void *) { return 1; };
    l.captureStart = [] { return 1; };
    l.captureStop = [] { return 1; };
    l.captureUninit = [] { return 1; };
    l.playSoundEx = [] { return 1; };
    l.stopSoundEx = [] { return 1; };
    l.talkUrl = [](const QString &, int) {
        RtspUrlInfo url;
        url.url = QStringLiteral("rtsp://127.0.0.1:1/talk/ch1");
        return url;
    };
    l.rtspOpen = [](const char *, int, int, RtspDataCallback, const char *, const char *, void *) { return 7; };
    l.rtspControl = [](int, int, int, void *, int, int, int) { return 1; };
    l.rtspClose = [](int) { return 1; };
    return l;
}

} // namespace

class TestVideoGrid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        StreamWorker::setDeviceLookup(noDevice);
        g_loginMode = LoginModeLocal;
    }

    // ---- geometry ----

    void layouts_data()
    {
        QTest::addColumn<int>("split");
        QTest::addColumn<QVector<QRect>>("cells");
        QTest::newRow("4") << 4
                           << QVector<QRect>{{0, 0, 399, 299}, {401, 0, 399, 299}, {0, 301, 399, 299},
                                             {401, 301, 399, 299}};
        // 800 x 600: c = 3, cells 265 x 198, the last column 268 and the last row 204.
        QTest::newRow("9") << 9
                           << QVector<QRect>{{0, 0, 265, 198},   {267, 0, 265, 198},   {534, 0, 266, 198},
                                             {0, 200, 265, 198}, {267, 200, 265, 198}, {534, 200, 266, 198},
                                             {0, 400, 265, 200}, {267, 400, 265, 200}, {534, 400, 266, 200}};
        // k = 3, small cells 265 x 198; the big pane spans two of them with the gap.
        QTest::newRow("6") << 6
                           << QVector<QRect>{{0, 0, 532, 398},   {534, 0, 265, 198},   {534, 200, 265, 198},
                                             {0, 400, 265, 198}, {267, 400, 265, 198}, {534, 400, 265, 198}};
        // k = 4, small cells 198 x 148.
        QTest::newRow("8") << 8
                           << QVector<QRect>{{0, 0, 598, 448},   {600, 0, 198, 148},   {600, 150, 198, 148},
                                             {600, 300, 198, 148}, {0, 450, 198, 148}, {200, 450, 198, 148},
                                             {400, 450, 198, 148}, {600, 450, 198, 148}};
        // w = 198, h = 198.
        QTest::newRow("10") << 10
                            << QVector<QRect>{{0, 0, 398, 198},   {400, 0, 398, 198},   {0, 200, 198, 198},
                                              {200, 200, 198, 198}, {400, 200, 198, 198}, {600, 200, 198, 198},
                                              {0, 400, 198, 198}, {200, 400, 198, 198}, {400, 400, 198, 198},
                                              {600, 400, 198, 198}};
        // w = 198, h = 148; the big pane 6 in the middle.
        QTest::newRow("13") << 13
                            << QVector<QRect>{{0, 0, 198, 148},     {200, 0, 198, 148},   {400, 0, 198, 148},
                                              {600, 0, 198, 148},   {0, 150, 198, 148},   {0, 300, 198, 148},
                                              {200, 150, 398, 298}, {600, 150, 198, 148}, {600, 300, 198, 148},
                                              {0, 450, 198, 148},   {200, 450, 198, 148}, {400, 450, 198, 148},
                                              {600, 450, 198, 148}};
        QTest::newRow("5: no such layout") << 5 << QVector<QRect>{};
    }

    // The table's places, from the layout and from a grid of that size alike.
    void layouts()
    {
        QFETCH(int, split);
        QFETCH(QVector<QRect>, cells);
        QCOMPARE(gridLayout(split, 800, 600), cells);
        if (cells.isEmpty())
            return;
        MulitWindow grid(nullptr, 64, 4, true);
        grid.resize(800, 600);
        grid.show();
        grid.setSplit(split);
        QCOMPARE(grid.pageStart(), 0);
        for (int k = 0; k < cells.size(); ++k) {
            QCOMPARE(grid.window(k)->geometry(), cells.at(k));
            QVERIFY(grid.window(k)->isVisible());
        }
        QVERIFY(!grid.window(cells.size())->isVisible());
    }

    // Every layout, at sizes that do and do not divide evenly: panes inside the grid,
    // none overlapping, the square ones covering it up to the gaps.
    void layoutsTileTheGrid()
    {
        for (const QSize size : {QSize(800, 600), QSize(1001, 767), QSize(333, 211)}) {
            for (int split : {4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64}) {
                const QVector<QRect> cells = gridLayout(split, size.width(), size.height());
                QCOMPARE(cells.size(), split);
                const QRect whole(QPoint(0, 0), size);
                qint64 area = 0;
                for (int i = 0; i < cells.size(); ++i) {
                    QVERIFY2(whole.contains(cells[i]), qPrintable(QStringLiteral("%1 cell %2").arg(split).arg(i)));
                    area += qint64(cells[i].width()) * cells[i].height();
                    for (int j = i + 1; j < cells.size(); ++j)
                        QVERIFY2(!cells[i].intersects(cells[j]),
                                 qPrintable(QStringLiteral("%1: %2 and %3").arg(split).arg(i).arg(j)));
                }
                const int c = int(std::ceil(std::sqrt(double(split))));
                if (c * c == split) {
                    QCOMPARE(cells.last().bottomRight(), whole.bottomRight());
                    const qint64 gaps = qint64(2 * (c - 1)) * size.height() + qint64(2 * (c - 1)) * size.width()
                                        - qint64(4) * (c - 1) * (c - 1);
                    QCOMPARE(area, qint64(size.width()) * size.height() - gaps);
                }
            }
        }
    }

    void pageStarts_data()
    {
        QTest::addColumn<int>("maxPanes");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("split");
        QTest::addColumn<int>("pageStart");
        QTest::newRow("13 in nines") << 64 << 13 << 9 << 9;
        QTest::newRow("62 in nines") << 64 << 62 << 9 << 54;
        QTest::newRow("63 in nines: pulled back") << 64 << 63 << 9 << 55;
        QTest::newRow("5 in fours") << 64 << 5 << 4 << 4;
        QTest::newRow("40 in sixteens") << 64 << 40 << 16 << 32;
        QTest::newRow("3 of 4 in fours") << 4 << 3 << 4 << 0;
        QTest::newRow("50 in thirteens") << 64 << 50 << 13 << 39;
        QTest::newRow("63 in tens: pulled back") << 64 << 63 << 10 << 54;
    }

    void pageStarts()
    {
        QFETCH(int, maxPanes);
        QFETCH(int, selected);
        QFETCH(int, split);
        QFETCH(int, pageStart);
        MulitWindow grid(nullptr, maxPanes, 4, true);
        grid.resize(800, 600);
        grid.selectWindow(selected);
        grid.setSplit(split);
        QCOMPARE(grid.pageStart(), pageStart);
        QCOMPARE(grid.split(), split);
        QCOMPARE(grid.currentWindow()->index(), selected);
        grid.show();
        for (int i = 0; i < maxPanes; ++i)
            QCOMPARE(grid.window(i)->isVisible(), i >= pageStart && i < pageStart + split);
    }

    void tooLargeSplitIgnored()
    {
        MulitWindow grid(nullptr, 4, 4, false);
        grid.setSplit(9);
        QCOMPARE(grid.split(), 4);
        QVERIFY(!grid.window(4));
        MulitWindow capped(nullptr, 100, 4, true);
        QCOMPARE(capped.maxPanes(), 64);
        QVERIFY(capped.window(63));
    }

    void streamTypes_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("split");
        QTest::addColumn<QList<int>>("mainPanes"); // of the page shown, the rest sub
        QTest::newRow("4") << 5 << 4 << QList<int>{4, 5, 6, 7};
        QTest::newRow("6") << 7 << 6 << QList<int>{6};
        QTest::newRow("8") << 0 << 8 << QList<int>{0};
        QTest::newRow("9") << 0 << 9 << QList<int>{};
        QTest::newRow("10") << 12 << 10 << QList<int>{10, 11};
        QTest::newRow("13") << 0 << 13 << QList<int>{6};
        QTest::newRow("13, second page") << 14 << 13 << QList<int>{19};
        QTest::newRow("16") << 0 << 16 << QList<int>{};
        QTest::newRow("64") << 0 << 64 << QList<int>{};
        QTest::newRow("single") << 21 << 1 << QList<int>{21};
    }

    void streamTypes()
    {
        QFETCH(int, selected);
        QFETCH(int, split);
        QFETCH(QList<int>, mainPanes);
        MulitWindow grid(nullptr, 64, 4, true);
        grid.resize(800, 600);
        grid.selectWindow(selected);
        grid.setSplit(split);
        for (int i = 0; i < 64; ++i)
            QCOMPARE(grid.streamTypeForWindow(i), mainPanes.contains(i) ? 0 : 1);
    }

    // Opened panes are reopened only when their stream type changes; idle panes stay idle.
    void splitChangeReopensOnlyChangedPanes()
    {
        MulitWindow grid(nullptr, 64, 4, true);
        grid.resize(800, 600);
        for (int i = 0; i < 4; ++i)
            fakePlaying(grid.window(i), QStringLiteral("NVR1"), i + 1, 0);
        fakePlaying(grid.window(6), QStringLiteral("NVR1"), 7, 1);
        QSignalSpy requests(&grid, &MulitWindow::sig_open_realTime_by_thread);

        grid.setSplit(6); // pane 0 main, 1 to 5 sub
        QCOMPARE(requestedIndexes(requests), (QList<int>{1, 2, 3}));
        for (const QList<QVariant> &args : requests) {
            QCOMPARE(args.at(0).toString(), QStringLiteral("NVR1"));
            QCOMPARE(args.at(1).toInt(), args.at(3).toInt() + 1);
            QCOMPARE(args.at(2).toInt(), 1);
        }
        QVERIFY(grid.window(0)->isPlaying());
        QVERIFY(grid.window(1)->isLoading());
        QVERIFY(!grid.window(1)->isPlaying());
        QVERIFY(grid.window(1)->renderThread()); // kept across the exchange
        QVERIFY(!grid.window(4)->isLoading());

        requests.clear();
        for (int i = 1; i < 4; ++i)
            grid.window(i)->setStreamType(1); // as the worker does
        grid.setSplit(9); // all sub: only pane 0 changes; pane 6 was sub already
        QCOMPARE(requestedIndexes(requests), (QList<int>{0}));
        QCOMPARE(requests.first().at(2).toInt(), 1);

        requests.clear();
        grid.window(0)->setStreamType(1);
        grid.setSplit(16);
        QVERIFY(requests.isEmpty());
    }

    void openGoesToFirstFreePaneOrReplacesFirst()
    {
        MulitWindow grid(nullptr, 64, 4, true);
        grid.resize(800, 600);
        grid.selectWindow(5);
        QCOMPARE(grid.pageStart(), 0); // selection alone does not turn the page
        QSignalSpy requests(&grid, &MulitWindow::sig_open_realTime_by_thread);
        grid.window(0)->showLoading();
        fakePlaying(grid.window(1), QStringLiteral("A"), 1, 0);
        grid.openRealtime(QStringLiteral("B"), 2);
        QCOMPARE(requestedIndexes(requests), QList<int>{2});
        QCOMPARE(grid.currentWindow()->index(), 2);
        QCOMPARE(requests.first().at(2).toInt(), 0); // main in four panes

        fakePlaying(grid.window(2), QStringLiteral("B"), 2, 0);
        fakePlaying(grid.window(3), QStringLiteral("C"), 1, 0);
        requests.clear();
        QSignalSpy closed(grid.window(0), &VideoWindow::sig_close_video);
        grid.openRealtime(QStringLiteral("D"), 4);
        QCOMPARE(requestedIndexes(requests), QList<int>{0});
        QCOMPARE(grid.currentWindow()->index(), 0);
        QVERIFY(grid.window(0)->isLoading());
        QVERIFY(closed.isEmpty()); // it was loading, not playing

        // The same channel in the same pane again: nothing.
        requests.clear();
        fakePlaying(grid.window(3), QStringLiteral("C"), 1, 0);
        grid.openRealtimeInWindow(QStringLiteral("C"), 1, 3);
        QVERIFY(requests.isEmpty());
        // Another channel there: the pane is closed first.
        QSignalSpy closed3(grid.window(3), &VideoWindow::sig_close_video);
        grid.openRealtimeInWindow(QStringLiteral("C"), 2, 3);
        QCOMPARE(closed3.count(), 1);
        QCOMPARE(requestedIndexes(requests), QList<int>{3});
    }

    // Answers are taken only for the request the pane waits for.
    void staleAnswersIgnored()
    {
        ScopedStepClock clock;
        StreamWorker::setDeviceLookup(offlineDevice);
        const auto restore = qScopeGuard([] { StreamWorker::setDeviceLookup(noDevice); });
        MulitWindow grid(nullptr, 4, 4, true);
        VideoWindow *pane = grid.window(1);
        QSignalSpy success(&grid, &MulitWindow::sig_open_success);
        QSignalSpy fail(&grid, &MulitWindow::sig_open_fail);
        QSignalSpy requests(&grid, &MulitWindow::sig_open_realTime_by_thread);
        grid.openRealtimeInWindow(QStringLiteral("A"), 1, 1);
        const quint64 first = requests.first().at(4).toULongLong();
        pane->slot_close_video(); // given up before the answer
        QVERIFY(pane->requestId() != first);
        QVERIFY(!pane->takeRequestedSession(first, nullptr, 0));
        emit grid.worker()->sig_open_realtime_result(0, QStringLiteral("A"), 1, pane, first);
        QTest::qWait(50);
        QVERIFY(success.isEmpty());
        QVERIFY(!pane->isPlaying());

        grid.openRealtimeInWindow(QStringLiteral("B"), 2, 1);
        const quint64 second = requests.last().at(4).toULongLong();
        grid.openRealtimeInWindow(QStringLiteral("C"), 3, 1); // reused for another channel
        const quint64 third = requests.last().at(4).toULongLong();
        QVERIFY(second != third);
        emit grid.worker()->sig_open_realtime_result(1, QStringLiteral("B"), 2, pane, second);
        QTest::qWait(50);
        QVERIFY(fail.isEmpty());
        QVERIFY(pane->isLoading());
        emit grid.worker()->sig_open_realtime_result(0, QStringLiteral("C"), 3, pane, third);
        QTRY_COMPARE(success.count(), 1);
        QCOMPARE(success.first().at(2).toInt(), 1);
        QVERIFY(pane->isPlaying());
        QVERIFY(pane->renderThread());
    }

    // ---- the pane ----

    void aspectFit_data()
    {
        QTest::addColumn<QSize>("pane");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QRect>("area");
        QTest::newRow("wide picture, square pane") << QSize(400, 400) << QSize(1920, 1080) << true
                                                   << QRect(0, 87, 400, 225);
        QTest::newRow("wide pane") << QSize(400, 100) << QSize(1920, 1080) << true << QRect(111, 0, 177, 100);
        QTest::newRow("same shape") << QSize(640, 360) << QSize(1920, 1080) << true << QRect(0, 0, 640, 360);
        QTest::newRow("filling") << QSize(400, 400) << QSize(1920, 1080) << false << QRect(0, 0, 400, 400);
        QTest::newRow("no picture size") << QSize(400, 300) << QSize(0, 0) << true << QRect(0, 0, 400, 300);
    }

    void aspectFit()
    {
        QFETCH(QSize, pane);
        QFETCH(QSize, picture);
        QFETCH(bool, standard);
        QFETCH(QRect, area);
        VideoWindow w(nullptr, nullptr, true);
        w.resize(pane);
        w.show();
        w.setVideoSize(picture.width(), picture.height());
        w.setStandardMode(standard);
        QCoreApplication::processEvents();
        QCOMPARE(w.videoWidget()->geometry(), area);
    }

    void menus_data()
    {
        QTest::addColumn<bool>("withGrid");
        QTest::addColumn<bool>("playback");
        QTest::addColumn<int>("loginMode");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("live, local") << true << false << int(LoginModeLocal)
                                     << QStringList{"Stream",       "Stop preview",     "Stop all preview",
                                                    "Play mode",    "Manual recording", "Capture",
                                                    "Intercom",     "Sound",            "Remote setting",
                                                    "Sync time"};
        QTest::newRow("live, cloud") << true << false << int(LoginModeCloud)
                                     << QStringList{"Stream",           "Stop preview", "Stop all preview",
                                                    "Manual recording", "Capture",      "Intercom",
                                                    "Sound"};
        QTest::newRow("device playback") << true << true << int(LoginModeLocal)
                                         << QStringList{"Standard mode", "Capture"};
        QTest::newRow("local playback") << false << true << int(LoginModeLocal)
                                        << QStringList{"Capture", "Standard mode", "File path"};
    }

    void menus()
    {
        QFETCH(bool, withGrid);
        QFETCH(bool, playback);
        QFETCH(int, loginMode);
        QFETCH(QStringList, entries);
        g_loginMode = loginMode;
        // Texts as the language table gives them.
        const QJsonObject saved = g_languageTable;
        QFile file(QStringLiteral(ORVEX_SOURCE_DIR "/resources/language/en-ww.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        g_languageTable = QJsonDocument::fromJson(file.readAll()).object();
        std::unique_ptr<MulitWindow> grid;
        if (withGrid)
            grid = std::make_unique<MulitWindow>(nullptr, 1, 1, !playback);
        VideoWindow pane(nullptr, grid.get(), playback);
        g_loginMode = LoginModeLocal;
        QStringList texts;
        for (QAction *a : pane.menu()->actions())
            texts.append(a->text());
        QCOMPARE(texts, entries);
        g_languageTable = saved;

        // Not playing: a right press opens nothing. Playing: the menu pops up.
        pane.resize(200, 150);
        pane.show();
        mouse(&pane, QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton, Qt::RightButton);
        QVERIFY(!pane.menu()->isVisible());
        pane.startPlay();
        mouse(&pane, QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton, Qt::RightButton);
        QTRY_VERIFY(pane.menu()->isVisible());
        pane.menu()->hide();
    }

    // A pane keeps its port from one play to the next; stopping forgets the channel and
    // the render thread.
    void portKeptAcrossPlays()
    {
        MulitWindow grid(nullptr, 1, 1, true);
        VideoWindow *pane = grid.window(0);
        QCOMPARE(pane->port(), -1);
        fakePlaying(pane, QStringLiteral("CAM"), 1, 0);
        const int port = pane->port();
        QVERIFY(port >= 0);
        QVERIFY(pane->renderThread());
        pane->stopPlay();
        QVERIFY(!pane->isPlaying());
        QVERIFY(!pane->renderThread());
        QCOMPARE(pane->serial(), QString());
        QCOMPARE(pane->channel(), -1);
        QCOMPARE(pane->streamType(), 0);
        QCOMPARE(pane->port(), port);
        pane->startPlay();
        QCOMPARE(pane->port(), port);
        QVERIFY(pane->renderThread());
    }

    // A pane whose stream the process's decoders have no room for says so over its
    // picture; the pane beside it, taken first, plays on. The note goes when the pane
    // stops, and stays away while the pane is let play.
    void paneSaysWhenItsStreamHasNoMemory()
    {
        // Room for one stream of 640x480 pictures with seven references (6.5 MB with the
        // pictures it keeps, one handed out and their tables), not for two.
        const auto restore = qScopeGuard([] { orvex::playsdk::setPhysicalMemory(0); });
        orvex::playsdk::setPhysicalMemory(4 * (qint64(8) << 20));
        MulitWindow grid(nullptr, 4, 4, true);
        grid.resize(800, 600);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        VideoWindow *taken = grid.window(0);
        VideoWindow *refused = grid.window(1);
        SetClaim claim;
        claim.width = 640;
        claim.height = 480;
        claim.references = 7;
        const QList<QByteArray> key = HostileSets::h264KeyFrame(claim);
        const auto feed = [&](VideoWindow *pane) {
            for (int i = 0; i < 4; ++i) {
                const QList<QByteArray> units = i == 0 ? key : QList<QByteArray>{HostileSets::h264SkippedSlice(0, i, 1200)};
                const QByteArray frame = calvanetest::makeVideoFrame({TinyH264::annexB(units), i == 0},
                                                                     {1700000000, quint32(i) * 40000},
                                                                     calvanetest::Codec::H264, 640, 480, quint32(i));
                pane->pushFrame(frame.constData(), frame.size());
                QTest::qWait(20);
            }
        };
        const auto counters = [](VideoWindow *pane) {
            orvex::playsdk::PortCounters c;
            orvex::playsdk::portCounters(pane->port(), &c);
            return c;
        };
        const auto note = [](VideoWindow *pane) { return pane->findChild<QLabel *>("label_port_note"); };
        // The pane refused takes the first port: a port of number 0 says so as well.
        fakePlaying(refused, QStringLiteral("CAM"), 2, 0);
        fakePlaying(taken, QStringLiteral("CAM"), 1, 0);
        QCOMPARE(refused->port(), 0);
        QVERIFY(note(taken) && note(refused));
        feed(taken);
        QTRY_VERIFY_WITH_TIMEOUT(counters(taken).picturesDecoded >= 4, 60000);
        feed(refused);
        QTRY_VERIFY_WITH_TIMEOUT(note(refused)->isVisible(), 60000);
        QCOMPARE(note(refused)->text(), translate(QStringLiteral("Preview.NoMemoryForStream")));
        QVERIFY(note(refused)->geometry().intersects(refused->rect()));
        QCOMPARE(counters(refused).picturesDecoded, std::int64_t(0));
        QCOMPARE(counters(refused).decoderBytesHeld, std::int64_t(0));
        QVERIFY(!note(taken)->isVisible());
        QVERIFY(orvex::playsdk::decoderMemory().peak <= orvex::playsdk::decoderMemory().limit);
        // The pane taken goes on with its stream.
        const std::int64_t before = counters(taken).picturesDecoded;
        feed(taken);
        QTRY_VERIFY_WITH_TIMEOUT(counters(taken).picturesDecoded >= before + 4, 60000);
        QVERIFY(!note(taken)->isVisible());
        // Stopped, the pane says nothing more.
        refused->stopPlay();
        QTRY_VERIFY_WITH_TIMEOUT(!note(refused)->isVisible(), 60000);

        // Refused again; then the pane taken stops and its decoder lets go of what it held
        // at once, with no frame to come: the refused pane's next key frame takes the room,
        // the pane plays and its note goes.
        fakePlaying(refused, QStringLiteral("CAM"), 2, 0);
        feed(refused);
        QTRY_VERIFY_WITH_TIMEOUT(note(refused)->isVisible(), 60000);
        const std::int64_t used = orvex::playsdk::decoderMemory().used;
        taken->stopPlay();
        QTRY_VERIFY_WITH_TIMEOUT(orvex::playsdk::decoderMemory().used < used, 60000);
        feed(refused);
        QTRY_VERIFY_WITH_TIMEOUT(counters(refused).picturesDecoded >= 4, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!note(refused)->isVisible(), 60000);
        QVERIFY(orvex::playsdk::decoderMemory().peak <= orvex::playsdk::decoderMemory().limit);
    }

    // A pane that lost frames of its stream on their way to the decoder keeps its last
    // whole picture until the next key frame; where that wait lasts longer than the
    // camera's key frames lie apart (the key frame lost too), it says so, and the note goes
    // with the key frame it goes on at.
    void paneSaysWhenItHoldsItsLastPictureForALoss()
    {
        QTemporaryDir dir;
        calvanetest::ClipParams params; // key frames 1 s apart
        params.seconds = 5;
        QString error;
        const playtest::ClipFrames clip = playtest::makeClipFrames(params, dir.path(), &error);
        QVERIFY2(clip.frames.size() >= 125, qPrintable(error));
        MulitWindow grid(nullptr, 4, 4, true);
        grid.resize(800, 600);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        VideoWindow *pane = grid.window(0);
        fakePlaying(pane, QStringLiteral("CAM"), 1, 0);
        const auto push = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                pane->pushFrame(clip.frames[i].constData(), clip.frames[i].size());
        };
        const auto counters = [pane] {
            orvex::playsdk::PortCounters c;
            orvex::playsdk::portCounters(pane->port(), &c);
            return c;
        };
        const auto note = [pane] { return pane->findChild<QLabel *>("label_port_note"); };
        push(0, 30);
        QTRY_VERIFY_WITH_TIMEOUT(counters().picturesDecoded >= 25, 60000);
        // A frame of the sub stream between the main stream's: nothing of the main stream
        // goes to the decoder until its next key frame, which is lost too.
        playtest::ClipFrames sub = playtest::makeClipFrames(params, dir.path(), &error, true);
        QVERIFY2(!sub.frames.isEmpty(), qPrintable(error));
        pane->pushFrame(sub.frames[31].constData(), sub.frames[31].size());
        push(31, 50);
        push(51, 75);
        QTRY_VERIFY_WITH_TIMEOUT(note()->isVisible(), 60000);
        QCOMPARE(note()->text(), translate(QStringLiteral("Preview.PictureHeld")));
        QVERIFY(note()->geometry().intersects(pane->rect()));
        const std::int64_t decoded = counters().picturesDecoded;
        QVERIFY(decoded < 50);
        push(75, 80);
        QTRY_VERIFY_WITH_TIMEOUT(!note()->isVisible(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(counters().picturesDecoded >= decoded + 5, 60000);
        QCOMPARE(counters().keyFramesAfterLoss, std::int64_t(1));
        pane->stopPlay();
    }

    void standardModeEntryNamesTheOtherMode()
    {
        VideoWindow pane(nullptr, nullptr, true);
        pane.startPlay();
        QAction *entry = pane.menu()->actions().at(1);
        QCOMPARE(entry->text(), QStringLiteral("DevicePlayback.StandardMode"));
        entry->trigger();
        QVERIFY(pane.isStandardMode());
        mouse(&pane, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
        QCOMPARE(entry->text(), QStringLiteral("DevicePlayback.FullMode"));
        pane.menu()->hide();
    }

    void drops_data()
    {
        QTest::addColumn<QVariant>("colour");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("channel");
        QTest::newRow("a channel") << QVariant(0) << "NVR7-12" << true << "NVR7" << 12;
        QTest::newRow("a camera") << QVariant(0) << "IPC3-1" << true << "IPC3" << 1;
        QTest::newRow("no dash") << QVariant(0) << "NVR7" << false << "" << 0;
        QTest::newRow("empty") << QVariant(0) << "" << false << "" << 0;
        QTest::newRow("other colour") << QVariant(1) << "NVR7-1" << false << "" << 0;
        QTest::newRow("the channel it plays") << QVariant(0) << "PLAYING-2" << false << "" << 0;
    }

    void drops()
    {
        QFETCH(QVariant, colour);
        QFETCH(QString, key);
        QFETCH(bool, accepted);
        QFETCH(QString, serial);
        QFETCH(int, channel);
        MulitWindow grid(nullptr, 4, 4, true);
        grid.setDropEnabled(true);
        VideoWindow *pane = grid.window(2);
        QVERIFY(pane->acceptDrops());
        fakePlaying(pane, QStringLiteral("PLAYING"), 2, 0);
        QSignalSpy opens(pane, &VideoWindow::sig_open_realtime);
        QSignalSpy current(pane, &VideoWindow::sig_current);
        QMimeData mime;
        mime.setColorData(colour);
        mime.setImageData(key);
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pane, &enter);
        QCOMPARE(enter.isAccepted(), colour.toInt() == 0);
        QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pane, &drop);
        QCOMPARE(opens.count(), accepted ? 1 : 0);
        QCOMPARE(current.count(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(opens.first(), (QList<QVariant>{serial, channel, 2}));
    }

    void selectionFollowsThePress()
    {
        MulitWindow grid(nullptr, 4, 4, true);
        grid.resize(400, 300);
        grid.show();
        QSignalSpy clicks(&grid, &MulitWindow::sig_click_window);
        QVERIFY(grid.window(0)->isSelected());
        mouse(grid.window(3), QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(grid.currentWindow(), grid.window(3));
        QVERIFY(grid.window(3)->isSelected());
        QVERIFY(!grid.window(0)->isSelected());
        QVERIFY(clicks.isEmpty()); // an idle pane of the preview grid tells nothing
        fakePlaying(grid.window(1), QStringLiteral("CAM"), 1, 0);
        mouse(grid.window(1), QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(clicks.first(), (QList<QVariant>{QStringLiteral("CAM"), 1}));
    }

    // Only the selected pane is heard, and only while its sound is on; a talk-back mutes
    // every pane, refuses sound for others and gives the talking pane its sound back.
    void onlySelectedPaneHeard()
    {
        RecordingSink sink;
        orvex::playsdk::setSoundSink(&sink);
        Intercom::setLibraries(silentTalk());
        const auto restore = qScopeGuard([] {
            Intercom::instance()->stopTalk();
            Intercom::setLibraries(Intercom::Libraries());
            orvex::playsdk::setSoundSink(nullptr);
        });
        HintSeam hints;
        MulitWindow grid(nullptr, 4, 4, true);
        VideoWindow *a = grid.window(0);
        VideoWindow *b = grid.window(1);
        fakePlaying(a, QStringLiteral("A"), 1, 0);
        fakePlaying(b, QStringLiteral("B"), 1, 0);
        // G.711 µ-law: 0x10 decodes negative, 0x90 positive.
        const QByteArray fromA = playtest::audioFrame(QByteArray(320, '\x10'), 2);
        const QByteArray fromB = playtest::audioFrame(QByteArray(320, '\x90'), 2);
        const auto heard = [&] {
            sink.take();
            for (int i = 0; i < 4; ++i) {
                a->pushFrame(fromA.constData(), fromA.size());
                b->pushFrame(fromB.constData(), fromB.size());
                QTest::qWait(30);
            }
            QTest::qWait(250);
            const QPair<int, int> got = sink.take();
            return QPair<bool, bool>(got.first > 0, got.second > 0);
        };
        using Heard = QPair<bool, bool>;
        R6_MP4Play_StopSound();
        QCOMPARE(heard(), Heard(false, false));

        b->slot_click_sound(); // on, but b is not selected
        QVERIFY(b->isSoundOn());
        QCOMPARE(heard(), Heard(false, false));
        grid.selectWindow(1);
        QCOMPARE(heard(), Heard(false, true));
        grid.selectWindow(0); // a's sound is off
        QCOMPARE(heard(), Heard(false, false));
        a->slot_click_sound();
        QCOMPARE(heard(), Heard(true, false));
        grid.selectWindow(1);
        QCOMPARE(heard(), Heard(false, true));

        b->slot_talkback();
        QVERIFY(b->isTalking());
        QVERIFY(Intercom::instance()->isTalking());
        QCOMPARE(heard(), Heard(false, false));
        a->slot_click_sound(); // off again while the talk runs: allowed
        QVERIFY(!a->isSoundOn());
        a->slot_click_sound(); // on while a talk runs: refused
        QVERIFY(!a->isSoundOn());
        a->slot_talkback(); // a second talk: refused
        QVERIFY(!a->isTalking());
        QCOMPARE(hints.texts(), (QStringList{"Hint.Talking", "Hint.Talking"}));
        grid.selectWindow(0);
        QCOMPARE(heard(), Heard(false, false));
        grid.selectWindow(1);
        b->slot_talkback();
        QVERIFY(!b->isTalking());
        QCOMPARE(heard(), Heard(false, true)); // its own sound is back
    }

    // A talk-back that fails to start mutes nothing: the selected pane whose sound is on
    // is still heard, whichever pane asked for the talk.
    void failedTalkKeepsSound_data()
    {
        QTest::addColumn<int>("talkingPane");
        QTest::newRow("the heard pane") << 1;
        QTest::newRow("another pane") << 0;
    }
    void failedTalkKeepsSound()
    {
        QFETCH(int, talkingPane);
        RecordingSink sink;
        orvex::playsdk::setSoundSink(&sink);
        Intercom::Libraries noMicrophone = silentTalk();
        noMicrophone.captureInit = [](int, int) { return 0; };
        Intercom::setLibraries(noMicrophone);
        const auto restore = qScopeGuard([] {
            Intercom::setLibraries(Intercom::Libraries());
            R6_MP4Play_StopSound();
            orvex::playsdk::setSoundSink(nullptr);
        });
        MulitWindow grid(nullptr, 4, 4, true);
        VideoWindow *b = grid.window(1);
        fakePlaying(grid.window(0), QStringLiteral("A"), 1, 0);
        fakePlaying(b, QStringLiteral("B"), 1, 0);
        grid.selectWindow(1);
        b->slot_click_sound();
        QVERIFY(b->isSoundOn());
        const QByteArray fromB = playtest::audioFrame(QByteArray(320, '\x90'), 2);
        // Heard once a block of B reaches the sink; B's port keeps being fed meanwhile.
        const auto bHeard = [&] {
            sink.take();
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 20000) {
                b->pushFrame(fromB.constData(), fromB.size());
                QTest::qWait(40);
                if (sink.take().second > 0)
                    return true;
            }
            return false;
        };
        QVERIFY(bHeard());

        grid.window(talkingPane)->slot_talkback();
        QVERIFY(!grid.window(talkingPane)->isTalking());
        QVERIFY(!Intercom::instance()->isTalking());
        QVERIFY(b->isSoundOn());
        QVERIFY(bHeard());
    }

    void doubleClickShowsOnePane()
    {
        MulitWindow grid(nullptr, 16, 9, true);
        grid.resize(900, 600);
        grid.show();
        grid.selectWindow(4);
        QSignalSpy requests(&grid, &MulitWindow::sig_open_realTime_by_thread);
        fakePlaying(grid.window(4), QStringLiteral("CAM"), 1, 1);
        emit grid.window(4)->sig_clicke_double();
        QVERIFY(grid.isSingleMode());
        QCOMPARE(grid.singleIndex(), 4);
        QCOMPARE(grid.window(4)->geometry(), QRect(0, 0, 900, 600));
        QVERIFY(!grid.window(0)->isVisible());
        QCOMPARE(requestedIndexes(requests), QList<int>{4}); // alone it shows the main stream
        QCOMPARE(requests.first().at(2).toInt(), 0);
        emit grid.window(4)->sig_clicke_double();
        QVERIFY(!grid.isSingleMode());
        QCOMPARE(grid.split(), 9);
        QVERIFY(grid.window(0)->isVisible());

        grid.setWindowFullScreen(true);
        emit grid.window(4)->sig_clicke_double();
        QVERIFY(!grid.isSingleMode());
    }

    void dragSwap_data()
    {
        QTest::addColumn<bool>("sourcePlays");
        QTest::addColumn<bool>("targetPlays");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("swapped");
        QTest::newRow("playing onto idle") << true << false << 3 << true;
        QTest::newRow("idle onto playing") << false << true << 3 << true;
        QTest::newRow("idle onto idle") << false << false << 3 << false;
        QTest::newRow("onto itself") << true << true << 0 << false;
    }

    void dragSwap()
    {
        QFETCH(bool, sourcePlays);
        QFETCH(bool, targetPlays);
        QFETCH(int, target);
        QFETCH(bool, swapped);
        MulitWindow grid(nullptr, 4, 4, true);
        grid.resize(800, 600);
        grid.show();
        VideoWindow *a = grid.window(0);
        VideoWindow *b = grid.window(target);
        if (sourcePlays)
            fakePlaying(a, QStringLiteral("SRC"), 1, 0);
        if (targetPlays)
            fakePlaying(b, QStringLiteral("DST"), 2, 0);
        const QRect aPlace = a->geometry();
        const QRect bPlace = b->geometry();
        QSignalSpy changes(&grid, &MulitWindow::sig_changed_preview_index);
        // The pressed pane gets the moves and the release, and leaves them to the grid.
        const QPoint over = a->mapFrom(&grid, bPlace.center());
        mouse(a, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
        mouse(a, QEvent::MouseMove, over, Qt::NoButton, Qt::LeftButton);
        mouse(a, QEvent::MouseButtonRelease, over, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(changes.count(), swapped ? 1 : 0);
        if (!swapped) {
            QCOMPARE(grid.window(0), a);
            return;
        }
        QCOMPARE(grid.window(0), b);
        QCOMPARE(grid.window(target), a);
        QCOMPARE(a->index(), target);
        QCOMPARE(b->index(), 0);
        QCOMPARE(a->geometry(), bPlace);
        QCOMPARE(b->geometry(), aPlace);
        const QList<QVariant> args = changes.first();
        QCOMPARE(args.at(0).toInt(), 0);
        QCOMPARE(args.at(1).value<PARSE_ChId>().serial, targetPlays ? QStringLiteral("DST") : QString());
        QCOMPARE(args.at(2).toInt(), target);
        QCOMPARE(args.at(3).value<PARSE_ChId>().serial, sourcePlays ? QStringLiteral("SRC") : QString());
        QCOMPARE(grid.currentWindow(), a); // the selection stays with its pane
    }
};

QTEST_MAIN(TestVideoGrid)
#include "tst_videogrid.moc"
