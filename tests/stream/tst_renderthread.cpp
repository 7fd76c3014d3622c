// A live pane's render thread: at most 11 frames wait, refused frames are freed and
// never offered again, the loading look ends with the first accepted frame, stopping
// drains the queue, and a frame pushed while the pane stops never reaches a deleted
// thread. Run under AddressSanitizer, the last two also prove nothing leaks or is
// touched after it was freed.
#include "RenderThread.h"
#include "RenderThreadLink.h"

#include <PlaySdk.h>
#include <R6FrameHeader.h>
#include <R6StreamHeader.h>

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

std::int64_t framesTaken(int port)
{
    orvex::playsdk::PortCounters counters;
    orvex::playsdk::portCounters(port, &counters);
    return counters.framesTaken;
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
    void queueHoldsElevenFrames();
    void refusedFramesAreFreedAndLoadingStays();
    void stopDrainsTheQueue();
    void framesPushedWhilePaneStopsNeverReachADeletedThread();
};

void TestRenderThread::queueHoldsElevenFrames()
{
    const int port = openHoldingPort(100);
    PortCloser closer{port};
    FakePane pane(port);
    auto *thread = new RenderThread(&pane);
    QCOMPARE(thread->parent(), &pane);

    for (int i = 0; i < 12; ++i)
        thread->pushFrame(frame(i).constData(), frame(i).size());
    QCOMPARE(thread->queuedFrames(), RenderThread::kMaxQueuedFrames); // the twelfth was dropped

    thread->start();
    QVERIFY(QTest::qWaitFor([&] { return framesTaken(port) == 11; }, 10000));
    QCOMPARE(thread->queuedFrames(), 0);
    // With room again, the next frame is queued and fed.
    thread->pushFrame(frame(12).constData(), frame(12).size());
    QVERIFY(QTest::qWaitFor([&] { return framesTaken(port) == 12; }, 10000));
    QVERIFY(pane.hideRequests.load() >= 1);

    thread->stop();
    QVERIFY(thread->wait(5000));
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

    // A port with room for 2: 2 taken, 9 refused and freed, not offered again.
    const int port = openHoldingPort(2);
    PortCloser closer{port};
    FakePane pane(port);
    RenderThread thread(&pane, &pane);
    for (int i = 0; i < 11; ++i)
        thread.pushFrame(frame(i).constData(), frame(i).size());
    thread.start();
    QVERIFY(QTest::qWaitFor([&] { return thread.queuedFrames() == 0; }, 10000));
    QTest::qWait(60);
    QCOMPARE(framesTaken(port), std::int64_t(2));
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
