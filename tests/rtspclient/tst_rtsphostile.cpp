// The RTSP client layer against a device that misbehaves on purpose: whatever the peer
// sends, the client keeps its memory bounded, refuses what it cannot play, never hands
// on what is not the stream's, never echoes a poisoned header, and a stream that
// delivers no picture is connected again like a silent one. A well-behaved stream from
// the same peer is the control.
#include "FrameCollector.h"
#include "HostileRtspPeer.h"
#include "MemoryMeter.h"
#include "RtspClient.h"
#include "RtspClientSettings.h"

#include <QtTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Media = HostileRtspPeer::Media;

constexpr qint64 kMiB = 1024 * 1024;
// What a case may make the client hold beyond what it held before, against a bound of
// the frame being assembled of 1 MiB (set below): generous for the allocator's slack
// and the sanitizer's bookkeeping, far below what a flood would make an unbounded
// client keep.
constexpr qint64 kMemoryBound = 48 * kMiB;
// A flooding peer has sent at least this much before a case ends.
constexpr qint64 kFloodBytes = 96 * kMiB;

QByteArray sdp(const QByteArray &rtpmap, const QByteArray &fmtp = "packetization-mode=1;profile-level-id=42e01f")
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=hostile\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
           "a=rtpmap:96 " + rtpmap + "\r\na=fmtp:96 " + fmtp + "\r\na=control:trackID=0\r\n";
}

QByteArray manyParameters(int count)
{
    QByteArray fmtp = "packetization-mode=1";
    for (int i = 0; i < count; ++i)
        fmtp += ";p" + QByteArray::number(i) + "=1";
    return fmtp;
}

QString clipPath()
{
    return qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main.h264";
}

} // namespace

Q_DECLARE_METATYPE(HostileRtspPeer::Media)

class TestRtspHostile : public QObject
{
    Q_OBJECT

    RtspClientSettings m_defaults;
    qint64 m_peak = 0;

    // Waits for a condition, noting the most memory seen meanwhile; gives up early once
    // that passes the bound, so that a client that grows does not take the machine with it.
    bool waitWatchingMemory(const std::function<bool()> &condition, qint64 baseline, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            m_peak = std::max(m_peak, MemoryMeter::bytesInUse());
            if (m_peak - baseline > kMemoryBound)
                return false;
            if (condition())
                return true;
            if (timer.elapsed() > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private slots:
    void initTestCase()
    {
        Mavo_RTSPClient_Init(1);
        QVERIFY2(QFile::exists(clipPath()), qPrintable(clipPath()));
        m_defaults = rtspClientSettings();
    }

    void cleanup() { setRtspClientSettings(m_defaults); }
    void cleanupTestCase() { Mavo_RTSPClient_Init(0); }

    void hostilePeer_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QByteArray>("contentBase");
        QTest::addColumn<HostileRtspPeer::Media>("media");
        QTest::addColumn<bool>("opens");
        // A stream that plays delivers pictures and stays; one that cannot is connected again.
        QTest::addColumn<bool>("plays");

        const QByteArray good = sdp("H264/90000");
        const QByteArray session = "4711;timeout=60";
        QTest::newRow("good stream") << good << session << QByteArray() << Media::Clip << true << true;
        QTest::newRow("fragments that never end")
            << good << session << QByteArray() << Media::EndlessFragments << true << false;
        QTest::newRow("slices of zero bytes") << good << session << QByteArray() << Media::ZeroSlices << true << false;
        QTest::newRow("session time-out of 2^31-1 s")
            << good << QByteArray("4711;timeout=2147483647") << QByteArray() << Media::Clip << true << true;
        QTest::newRow("60000 format parameters")
            << sdp("H264/90000", manyParameters(60000)) << session << QByteArray() << Media::Clip << false << false;
        QTest::newRow("video clock rate 1")
            << sdp("H264/1") << session << QByteArray() << Media::Clip << false << false;
        QTest::newRow("video clock rate -90000")
            << sdp("H264/-90000") << session << QByteArray() << Media::Clip << false << false;
        QTest::newRow("other payload types and SSRC on the video channel")
            << good << session << QByteArray() << Media::ClipWithStrangers << true << true;
        QTest::newRow("fragmented unit cut short by the next picture")
            << good << session << QByteArray() << Media::ClipCutShort << true << true;
        // Recorded video: the peer floods while it answers a change of speed.
        QTest::newRow("packets while a move is answered")
            << good << session << QByteArray() << Media::FloodWhileMoving << true << false;
        QTest::newRow("CR in Content-Base")
            << good << session << QByteArray("%BASE%/\rEvil: 1") << Media::Clip << false << false;
        QTest::newRow("CR in Session") << good << QByteArray("4711\rEvil: 1") << QByteArray() << Media::Clip << false
                                       << false;
    }

    void hostilePeer()
    {
        QFETCH(QByteArray, description);
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, contentBase);
        QFETCH(HostileRtspPeer::Media, media);
        QFETCH(bool, opens);
        QFETCH(bool, plays);

        RtspClientSettings settings = m_defaults;
        // Generous: a description that takes long to read is not refused for the time alone.
        settings.connectTimeoutMs = 60000;
        settings.requestTimeoutMs = 30000;
        settings.dataTimeoutMs = 2000;
        settings.firstRetryMs = 50;
        settings.maxRetryMs = 200;
        settings.maxFrameBytes = int(kMiB);
        setRtspClientSettings(settings);

        HostileRtspPeer::Behaviour behaviour;
        behaviour.sdp = description;
        behaviour.sessionHeader = session;
        behaviour.contentBase = contentBase;
        behaviour.media = media;
        behaviour.clipPath = clipPath();
        HostileRtspPeer peer(behaviour);
        QVERIFY(peer.start());

        const qint64 baseline = MemoryMeter::bytesInUse();
        m_peak = baseline;
        FrameCollector collector;
        const bool recorded = media == Media::FloodWhileMoving;
        const int mode = recorded ? kRtspModeRecorded : kRtspModeLive;
        const int handle = Mavo_RTSPClient_Open_V2(peer.url().constData(), 3, mode, FrameCollector::onData, "admin",
                                                   "admin123", &collector);
        struct Closer
        {
            int handle;
            ~Closer()
            {
                if (handle > 0)
                    Mavo_RTSPClient_Close(handle);
            }
        } closer{handle};
        QCOMPARE(handle > 0, opens);

        if (opens) {
            Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
            if (recorded) {
                int faster = 1;
                Mavo_RTSPClient_Control(handle, kRtspSpeed, kRtspTagMedia, &faster, sizeof faster, 0, 0);
            }
            if (plays) {
                QVERIFY2(waitWatchingMemory([&] {
                             return FrameCollector::count(collector.frames(), FrameCollector::isVideo) >= 12;
                         }, baseline),
                         "no pictures, or memory past its bound");
                const FrameCollector::Frames frames = collector.frames();
                QVERIFY(r6IsKeyFrameType(frames.front().header.uiFrameType));
                for (const ReceivedFrame &f : frames)
                    QVERIFY2(!f.payload.contains(HostileRtspPeer::kStrangerMark), "a stranger's packet was handed on");
                if (media == Media::ClipCutShort) {
                    // The pictures before the broken one, then the stream goes on at the
                    // next key frame: nothing broken, nothing that needs it.
                    std::vector<ReceivedFrame> video;
                    std::copy_if(frames.begin(), frames.end(), std::back_inserter(video), FrameCollector::isVideo);
                    QVERIFY(int(video.size()) > peer.cutPicture());
                    for (int i = 1; i < peer.cutPicture(); ++i)
                        QVERIFY(!r6IsKeyFrameType(video[size_t(i)].header.uiFrameType));
                    QVERIFY(r6IsKeyFrameType(video[size_t(peer.cutPicture())].header.uiFrameType));
                }
                QCOMPARE(peer.requests("PLAY"), 1);
                // Keep-alives go at a sane pace whatever time-out the session names.
                QVERIFY(peer.requests("GET_PARAMETER") <= 2);
            } else {
                // The flood goes on while the client drops it, until the client gives the
                // connection up for want of pictures and plays anew (recorded video: until
                // the move is answered).
                QVERIFY2(waitWatchingMemory([&] {
                             return peer.mediaBytesSent() >= kFloodBytes && peer.requests("PLAY") >= 2;
                         }, baseline),
                         qPrintable(QStringLiteral("sent %1 MiB, %2 plays, memory grew by %3 MiB")
                                        .arg(peer.mediaBytesSent() / kMiB)
                                        .arg(peer.requests("PLAY"))
                                        .arg((m_peak - baseline) / kMiB)));
                QCOMPARE(FrameCollector::count(collector.frames(), FrameCollector::isVideo), 0);
            }
        } else {
            QCOMPARE(peer.requests("PLAY"), 0);
        }
        QVERIFY2(m_peak - baseline <= kMemoryBound, qPrintable(QString::number((m_peak - baseline) / kMiB)));
        for (const QByteArray &request : peer.requestTexts())
            QVERIFY2(!request.contains("Evil"), request.constData());
    }
};

QTEST_GUILESS_MAIN(TestRtspHostile)
#include "tst_rtsphostile.moc"
