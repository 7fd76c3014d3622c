// A live pane's render thread: a burst is queued whole, and what it drops (past its
// bound or the budget the panes share, a frame not handed on, another stream's frame)
// goes on at a key frame that the port begins afresh at; refused frames are freed and
// never offered again, the loading look ends with the first accepted frame, stopping
// drains the queue, and a frame pushed while the pane stops never reaches a deleted
// thread. Run under AddressSanitizer, the last two also prove nothing leaks or is
// touched after it was freed.
#include "RenderThread.h"
#include "HeldPictureRows.h"
#include "RenderThreadLink.h"

#include <PlaySdk.h>
#include <R6FrameHeader.h>
#include <R6StreamHeader.h>

#include <ByteBudget.h>
#include <ReorderedClip.h>
#include <ShownPictures.h>

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// What the pane offers its render thread.
class FakePane : public QObject, public RenderOwner
{
public:
    explicit FakePane(int port) : m_port(port) {}
    int port() const override { return m_port; }
    bool isLoading() const override { return loading.load(); }
    void requestHideLoading() override { ++hideRequests; }

    std::atomic<bool> loading{true};
    std::atomic<int> hideRequests{0};

private:
    int m_port;
};

// A frame of a script: K/P main stream key and other frame, k/p the sub stream's, A sound.
QByteArray scriptFrame(char kind, int length, quint32 pts = 0)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    switch (kind) {
    case 'K': header.uiFrameType = R6_FRAME_VIDEO_KEY; break;
    case 'P': header.uiFrameType = R6_FRAME_VIDEO; break;
    case 'k': header.uiFrameType = R6_FRAME_SUB_VIDEO_KEY; break;
    case 'p': header.uiFrameType = R6_FRAME_SUB_VIDEO; break;
    default: header.uiFrameType = R6_FRAME_AUDIO; break;
    }
    header.uiDataLen = quint32(length - kR6FrameHeaderSize);
    header.ucCodec = R6_CODEC_H264;
    header.uiPts = pts;
    QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof header);
    bytes += QByteArray(length - kR6FrameHeaderSize, '\0');
    return bytes;
}

QByteArray frame(int index)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = R6_FRAME_SUB_VIDEO;
    header.uiFrameId = quint32(index);
    header.uiDataLen = 64;
    header.ucCodec = R6_CODEC_H264;
    QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof header);
    bytes += QByteArray(64, char(index));
    return bytes;
}

// A port that takes frames but never decodes them (not playing): its buffer count is
// how many it accepts.
int openHoldingPort(int bufferCount)
{
    const int port = R6_MP4Play_GetFreePort();
    const R6StreamHeader header;
    R6_MP4Play_SetStreamOpenMode(port, kR6OpenModeLive);
    R6_MP4Play_OpenStream(port, &header, int(sizeof header), 1 << 20);
    R6_MP4Play_SetPlayerBufNumber(port, bufferCount);
    return port;
}

orvex::playsdk::PortCounters countersOf(int port)
{
    orvex::playsdk::PortCounters counters;
    orvex::playsdk::portCounters(port, &counters);
    return counters;
}

std::int64_t framesTaken(int port)
{
    return countersOf(port).framesTaken;
}

struct PortCloser
{
    int port;
    ~PortCloser() { R6_MP4Play_CloseStream(port); }
};

} // namespace

class TestRenderThread : public QObject
{
    Q_OBJECT

private slots:
    void burstsQueueWholeAndDropsGoOnAtAKeyFrame_data();
    void burstsQueueWholeAndDropsGoOnAtAKeyFrame();
    void aGroupDroppedIntoGoesOnAtItsNextKeyFrameWithRoomAgain();
    void anotherStreamsKeyFrameBeginsAfresh();
    void pictureHeldByTheKeyIntervalOfTheStreamWaitedIn_data();
    void pictureHeldByTheKeyIntervalOfTheStreamWaitedIn();
    void refusedFramesAreFreedAndLoadingStays();
    void stopDrainsTheQueue();
    void framesPushedWhilePaneStopsNeverReachADeletedThread();
};

void TestRenderThread::burstsQueueWholeAndDropsGoOnAtAKeyFrame_data()
{
    // Frames pushed before the thread runs (a callback thread that got ahead of it on a
    // busy machine): K/P main stream, k/p sub stream, A sound, L a frame the caller did
    // not hand on; a digit repeats the frame before it that many times more (tens first).
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("frameBytes");
    QTest::addColumn<qint64>("budgetLeft"); // in the panes' shared budget, -1: as it is
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("afterLoss"); // key frames the port begins afresh at
    QTest::newRow("1.5 s of an 8 Mbit/s camera, whole") << "KP36" << 40000 << qint64(-1) << 38 << 0 << 0;
    QTest::newRow("5 s: nothing past the bound up to the next key frame, which goes first")
        << "KP58KP" << 100000 << qint64(-1) << 2 << 60 << 1;
    QTest::newRow("the shared budget ends it before its own bound")
        << "KP20" << 100000 << qint64(0) << 10 << 12 << 0;
    QTest::newRow("a frame not handed on") << "KPLPKP" << 1000 << qint64(-1) << 4 << 1 << 1;
    QTest::newRow("the sub stream's frames follow none of the main stream's")
        << "KPPpkp" << 1000 << qint64(-1) << 5 << 1 << 1;
    QTest::newRow("a stream begun at its key frame follows nothing") << "KPPkp" << 1000 << qint64(-1) << 5 << 0 << 0;
}

void TestRenderThread::burstsQueueWholeAndDropsGoOnAtAKeyFrame()
{
    QFETCH(QString, script);
    QFETCH(int, frameBytes);
    QFETCH(qint64, budgetLeft);
    QFETCH(int, queued);
    QFETCH(int, dropped);
    QFETCH(int, afterLoss);

    ByteBudget &budget = orvex::playsdk::liveBacklogBudget();
    ByteBudget::Held others(budget);
    if (budgetLeft >= 0)
        QVERIFY(others.tryTake(budget.limit() - budget.used() - budgetLeft));
    const int port = openHoldingPort(100);
    PortCloser closer{port};
    FakePane pane(port);
    {
        RenderThread thread(&pane, &pane);
        QCOMPARE(thread.parent(), &pane);
        char last = 0;
        for (int i = 0; i < script.size(); ++i) {
            const char c = script[i].toLatin1();
            int times = 1;
            if (c >= '0' && c <= '9') {
                times = c - '0';
                while (i + 1 < script.size() && script[i + 1].isDigit())
                    times = times * 10 + (script[++i].toLatin1() - '0');
            } else {
                last = c;
            }
            for (int n = 0; n < times; ++n) {
                if (last == 'L') {
                    thread.frameLost();
                } else {
                    const QByteArray bytes = scriptFrame(last, frameBytes);
                    thread.pushFrame(bytes.constData(), bytes.size());
                }
            }
        }
        QCOMPARE(thread.queuedFrames(), queued);
        QCOMPARE(thread.droppedFrames(), qint64(dropped));
        QCOMPARE(budget.used() - others.bytes(), std::max<qint64>(0, thread.queuedBytes() - RenderThread::kOwnBytes));

        others.giveBack(); // the port has room for all of them
        thread.start();
        QVERIFY(QTest::qWaitFor([&] { return framesTaken(port) == queued; }, 10000));
        QCOMPARE(thread.queuedFrames(), 0);
        QCOMPARE(countersOf(port).keyFramesAfterLoss, std::int64_t(afterLoss));
        QCOMPARE(countersOf(port).framesRefused, std::int64_t(0));
        QVERIFY(pane.hideRequests.load() >= 1);
        thread.stop();
        QVERIFY(thread.wait(5000));
    }
    R6_MP4Play_Stop(port);
    QCOMPARE(budget.used(), qint64(0)); // the queue and the port's gave back all they held
}

// The pane changes from its main stream to its sub stream, whose first frame is a key
// picture that opens its group: the leading pictures after it refer to pictures of the sub
// stream from before it, which the pane never had. The port begins afresh there, so those
// are not shown decoded against the main stream's pictures.
// A frame dropped for want of room, then room again (the thread got the processor and
// fed the port): the rest of that group is dropped all the same, up to its next key
// frame, which the port begins afresh at.
void TestRenderThread::aGroupDroppedIntoGoesOnAtItsNextKeyFrameWithRoomAgain()
{
    const int port = openHoldingPort(100);
    PortCloser closer{port};
    FakePane pane(port);
    RenderThread thread(&pane, &pane);
    const QByteArray key = scriptFrame('K', 100000);
    const QByteArray other = scriptFrame('P', 100000);
    thread.pushFrame(key.constData(), key.size());
    while (thread.droppedFrames() == 0)
        thread.pushFrame(other.constData(), other.size());
    const int queued = thread.queuedFrames();
    thread.start();
    QVERIFY(QTest::qWaitFor([&] { return framesTaken(port) == queued; }, 10000));
    QCOMPARE(thread.queuedFrames(), 0);
    for (int i = 0; i < 3; ++i)
        thread.pushFrame(other.constData(), other.size());
    QCOMPARE(thread.droppedFrames(), qint64(4));
    thread.pushFrame(key.constData(), key.size());
    thread.pushFrame(other.constData(), other.size());
    QVERIFY(QTest::qWaitFor([&] { return framesTaken(port) == queued + 2; }, 10000));
    QCOMPARE(countersOf(port).keyFramesAfterLoss, std::int64_t(1));
    QCOMPARE(countersOf(port).framesRefused, std::int64_t(0));
    thread.stop();
    QVERIFY(thread.wait(5000));
    R6_MP4Play_Stop(port);
}

void TestRenderThread::anotherStreamsKeyFrameBeginsAfresh()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    calvanetest::ReorderedClip reordered;
    reordered.codec = calvanetest::Codec::H265;
    reordered.bFrames = 3;
    reordered.openGop = true;
    reordered.gop = 26; // groups of 26 pictures make the encoder put a leading picture there
    reordered.seconds = 4;
    QString error;
    QVERIFY2(reordered.make(dir.path(), &error), qPrintable(error));
    // One camera's picture in both streams, so that every picture shown has its own.
    playtest::ClipFrames frames = playtest::clipFramesOf(reordered.units, calvanetest::Codec::H265, 320, 240);
    playtest::ShownPictures shown;
    QVERIFY2(shown.load(&frames, true, &error), qPrintable(error));
    QVector<int> keys;
    for (int i = 0; i < reordered.units.size(); ++i)
        if (reordered.units[i].key)
            keys << i;
    QVERIFY(keys.size() >= 3);

    const int port = openHoldingPort(100);
    PortCloser closer{port};
    QVERIFY(R6_MP4Play_Play(port, nullptr));
    shown.watch(port);
    FakePane pane(port);
    RenderThread thread(&pane, &pane);
    thread.start();
    const auto drained = [&] {
        return QTest::qWaitFor([&] { return thread.queuedFrames() == 0 && countersOf(port).framesWaiting == 0; },
                               20000);
    };
    // The main stream up into its second group; the sub stream from its next key picture.
    for (int i = 0; i < keys[1] + 8; ++i)
        thread.pushFrame(frames.frames[i].constData(), frames.frames[i].size());
    QVERIFY(drained());
    for (int i = keys[2]; i < frames.frames.size(); ++i) {
        QByteArray sub = frames.frames[i];
        auto *header = reinterpret_cast<R6FrameHeader *>(sub.data());
        header->uiFrameType = reordered.units[i].key ? R6_FRAME_SUB_VIDEO_KEY : R6_FRAME_SUB_VIDEO;
        thread.pushFrame(sub.constData(), sub.size());
        QVERIFY(drained());
    }
    QVERIFY(QTest::qWaitFor([&] { return shown.lastShown(port) > keys[2]; }, 20000));
    QVERIFY2(shown.faults().isEmpty(), qPrintable(shown.faults().mid(0, 5).join('\n')));
    thread.stop();
    QVERIFY(thread.wait(5000));
    R6_MP4Play_Stop(port);
}

void TestRenderThread::pictureHeldByTheKeyIntervalOfTheStreamWaitedIn_data()
{
    addHeldPictureRows();
}

void TestRenderThread::pictureHeldByTheKeyIntervalOfTheStreamWaitedIn()
{
    QFETCH(QString, script);
    QFETCH(bool, held);

    const int port = openHoldingPort(1000);
    PortCloser closer{port};
    FakePane pane(port);
    RenderThread thread(&pane, &pane); // not started: the frames only queue
    for (const QString &token : script.split(QLatin1Char(' '))) {
        if (token == QLatin1String("L")) {
            thread.frameLost();
            continue;
        }
        const QStringList span = token.mid(1).split(QLatin1Char('-'));
        for (int ms = span.first().toInt(); ms <= span.last().toInt(); ms += 40) {
            const QByteArray bytes = scriptFrame(token[0].toLatin1(), 100, quint32(ms) * 90);
            thread.pushFrame(bytes.constData(), bytes.size());
        }
    }
    QCOMPARE(thread.pictureHeld(), held);
}

void TestRenderThread::refusedFramesAreFreedAndLoadingStays()
{
    // A port without a stream refuses everything: the loading look stays.
    const int closedPort = R6_MP4Play_GetFreePort();
    PortCloser closeClosed{closedPort};
    FakePane refusing(closedPort);
    {
        RenderThread thread(&refusing, &refusing);
        for (int i = 0; i < 11; ++i)
            thread.pushFrame(frame(i).constData(), frame(i).size());
        thread.start();
        QVERIFY(QTest::qWaitFor([&] { return thread.queuedFrames() == 0; }, 10000));
        thread.stop();
        QVERIFY(thread.wait(5000));
    }
    QCOMPARE(refusing.hideRequests.load(), 0);

    // A port that lost frames before and waits for a key frame: 11 refused and freed,
    // not offered again; then a key frame is taken.
    const int port = openHoldingPort(100);
    PortCloser closer{port};
    QVERIFY(orvex::playsdk::markLoss(port));
    FakePane pane(port);
    RenderThread thread(&pane, &pane);
    for (int i = 0; i < 11; ++i)
        thread.pushFrame(frame(i).constData(), frame(i).size());
    thread.start();
    QVERIFY(QTest::qWaitFor([&] { return countersOf(port).framesRefused == 11; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return thread.queuedFrames() == 0; }, 10000));
    QCOMPARE(framesTaken(port), std::int64_t(0));
    QCOMPARE(pane.hideRequests.load(), 0);
    const QByteArray key = scriptFrame('k', 100);
    thread.pushFrame(key.constData(), key.size());
    QVERIFY(QTest::qWaitFor([&] { return framesTaken(port) == 1; }, 10000));
    QCOMPARE(countersOf(port).framesRefused, std::int64_t(11));
    QVERIFY(pane.hideRequests.load() >= 1);
    thread.stop();
    QVERIFY(thread.wait(5000));
}

void TestRenderThread::stopDrainsTheQueue()
{
    const int port = openHoldingPort(100);
    PortCloser closer{port};
    FakePane pane(port);
    RenderThread thread(&pane, &pane);
    for (int i = 0; i < 5; ++i)
        thread.pushFrame(frame(i).constData(), frame(i).size());
    thread.stop();
    thread.pushFrame(frame(5).constData(), frame(5).size()); // after stop: not queued
    QCOMPARE(thread.queuedFrames(), 5);
    thread.start();
    QVERIFY(thread.wait(5000));
    QCOMPARE(thread.queuedFrames(), 0); // freed, not fed
    QCOMPARE(framesTaken(port), std::int64_t(0));
}

void TestRenderThread::framesPushedWhilePaneStopsNeverReachADeletedThread()
{
    const int port = openHoldingPort(1000);
    PortCloser closer{port};
    R6_MP4Play_Play(port, nullptr);
    FakePane pane(port);
    RenderThreadLink link;
    std::atomic<bool> done{false};
    std::atomic<int> pushed{0};
    std::vector<std::thread> callbacks;
    for (int t = 0; t < 4; ++t)
        callbacks.emplace_back([&, t] {
            const QByteArray bytes = frame(t);
            while (!done.load())
                if (link.pushFrame(bytes.constData(), bytes.size()))
                    ++pushed;
        });

    // The pane starts and stops playing over and over while frames keep coming.
    for (int round = 0; round < 30; ++round) {
        auto *thread = new RenderThread(&pane);
        thread->start();
        link.attach(thread);
        QTest::qWait(2);
        RenderThread *stopping = link.detach();
        stopping->stop();
        QVERIFY(stopping->wait(5000));
        delete stopping;
    }
    done = true;
    for (std::thread &t : callbacks)
        t.join();
    QVERIFY(pushed.load() > 0);
    QVERIFY(!link.pushFrame(frame(0).constData(), frame(0).size()));
}

QTEST_GUILESS_MAIN(TestRenderThread)
#include "tst_renderthread.moc"
