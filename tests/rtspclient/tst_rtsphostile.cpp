// The RTSP client layer against a device that misbehaves on purpose: whatever the peer
// sends, the client keeps its memory bounded, refuses what it cannot play, never hands
// on what is not the stream's, never echoes a poisoned header, and a stream that
// delivers no picture is connected again like a silent one. A well-behaved stream from
// the same peer is the control.
#include "FrameCollector.h"
#include "HostileRtspPeer.h"
#include "LogCounter.h"
#include "MemoryMeter.h"
#include "RtspClient.h"
#include "RtspClientSettings.h"

#include <QtTest>

#include <algorithm>
#include <cstdlib>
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
// Pictures a row checks one by one where every picture must come: three key frames.
constexpr int kEvery = 60;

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

// A G.711 track after the video of sdp().
QByteArray soundTrack(const QByteArray &rtpmap)
{
    return "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 " + rtpmap + "\r\na=control:trackID=1\r\n";
}

bool isSound(const ReceivedFrame &f)
{
    return f.dataType == 7 && f.header.uiFrameType == R6_FRAME_AUDIO;
}

QString clipPath()
{
    return qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main.h264";
}

} // namespace

Q_DECLARE_METATYPE(HostileRtspPeer::Behaviour)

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

    // The first kEvery pictures of the clip as the camera sent them: none lacking (their
    // numbers one after the other), each whole (a key frame holds every unit of its
    // picture; another is as large as its slices at least), and each at the camera's own
    // time, its RTP stamp carried from the first picture's.
    static void verifyEveryPicture(const FrameCollector::Frames &frames, const HostileRtspPeer &peer)
    {
        std::vector<ReceivedFrame> video;
        std::copy_if(frames.begin(), frames.end(), std::back_inserter(video), FrameCollector::isVideo);
        QVERIFY(int(video.size()) >= kEvery);
        const QList<QList<QByteArray>> clip = peer.clipPictures();
        for (int k = 0; k < kEvery; ++k) {
            const ReceivedFrame &f = video[size_t(k)];
            const QString where = QStringLiteral("picture %1").arg(k);
            QVERIFY2(f.header.uiFrameId == video.front().header.uiFrameId + uint32_t(k),
                     qPrintable(where + QStringLiteral(" is numbered %1").arg(f.header.uiFrameId)));
            const QList<QByteArray> &units = clip[k % clip.size()];
            int sliceBytes = 0;
            const bool h265 = f.header.ucCodec == R6_CODEC_H265_ALT;
            for (const QByteArray &unit : units) {
                // Its slices and parameter sets (the first picture's SEI may come before
                // the stream shows how its camera marks them).
                const int type = h265 ? (uchar(unit[0]) >> 1) & 0x3f : unit[0] & 0x1f;
                const bool sei = type == (h265 ? 39 : 6);
                if (r6IsKeyFrameType(f.header.uiFrameType) && unit.size() > 3 && !sei)
                    QVERIFY2(f.payload.contains(unit), qPrintable(where + " lacks a unit"));
                sliceBytes += sei ? 0 : unit.size();
            }
            QVERIFY2(int(f.header.uiDataLen) >= sliceBytes - 64, qPrintable(where + " is not whole"));
            const quint32 stamp = HostileRtspPeer::clipStamp(k) - HostileRtspPeer::clipStamp(0);
            QVERIFY2(f.header.uiPts - video.front().header.uiPts == stamp,
                     qPrintable(where + QStringLiteral(" at %1 ticks, not %2")
                                            .arg(f.header.uiPts - video.front().header.uiPts)
                                            .arg(stamp)));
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

    // A stream whose key frames stop coming whole after its first: the first group is
    // handed on, then packets keep coming but no picture that can be shown (those after a
    // broken key frame refer to it and are held back), and the stream is connected again
    // as a silent one is, its consumer told why first.
    void keyFramesNoLongerWholeReconnect()
    {
        RtspClientSettings settings = m_defaults;
        settings.dataTimeoutMs = 2000;
        settings.longestGroupMs = 2000;
        settings.firstRetryMs = 50;
        settings.maxRetryMs = 200;
        setRtspClientSettings(settings);
        HostileRtspPeer::Behaviour behaviour;
        behaviour.sdp = sdp("H264/90000");
        behaviour.media = Media::ClipKeyFramesHoled;
        behaviour.clipPath = clipPath();
        behaviour.wholeKeyFrames = 1;
        HostileRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        const int handle = Mavo_RTSPClient_Open_V2(peer.url().constData(), 3, kRtspModeLive, FrameCollector::onData,
                                                   "admin", "admin123", &collector);
        QVERIFY(handle > 0);
        const auto close = qScopeGuard([handle] { Mavo_RTSPClient_Close(handle); });
        Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
        QVERIFY(collector.waitFor([&](const FrameCollector::Frames &f) {
            return peer.requests("PLAY") >= 2 && FrameCollector::count(f, FrameCollector::isVideo) > 0;
        }, 60000));
        const FrameCollector::Frames frames = collector.frames();
        const auto notice = std::find_if(frames.begin(), frames.end(), [](const ReceivedFrame &f) {
            return f.dataType == kRtspDataReconnecting;
        });
        QVERIFY(notice != frames.end());
        QCOMPARE(notice->param, kRtspLostNoPicture | 1u << 16);
        // The first group, then nothing until the word.
        QVERIFY(std::any_of(frames.begin(), notice, FrameCollector::isVideo));
        QVERIFY(r6IsKeyFrameType(frames.front().header.uiFrameType));
    }

    void hostilePeer_data()
    {
        QTest::addColumn<HostileRtspPeer::Behaviour>("behaviour");
        QTest::addColumn<bool>("opens");
        // A stream that plays delivers pictures and stays; one that cannot is connected again.
        QTest::addColumn<bool>("plays");
        // The stream's sound is set up and delivered.
        QTest::addColumn<bool>("sound");
        // Every picture the camera sent from its first on comes out whole, none lacking,
        // each with the camera's own time (its RTP stamp carried from the first's).
        QTest::addColumn<bool>("every");

        const QByteArray good = sdp("H264/90000");
        auto behave = [](const QByteArray &description, Media media) {
            HostileRtspPeer::Behaviour b;
            b.sdp = description;
            b.media = media;
            b.clipPath = clipPath();
            return b;
        };
        auto withSession = [&](const QByteArray &session) {
            HostileRtspPeer::Behaviour b = behave(good, Media::Clip);
            b.sessionHeader = session;
            return b;
        };
        auto withSound = [&](const QByteArray &rtpmap, uint32_t stampStep) {
            HostileRtspPeer::Behaviour b = behave(good + soundTrack(rtpmap), Media::ClipWithAudio);
            b.audioStampStep = stampStep;
            return b;
        };
        auto withReplayTime = [&](quint64 ntp) {
            HostileRtspPeer::Behaviour b = behave(good, Media::Clip);
            b.replayNtp = ntp;
            return b;
        };
        auto withDigest = [&](const QByteArray &realm, const QByteArray &nonce) {
            HostileRtspPeer::Behaviour b = behave(good, Media::Clip);
            b.digestRealm = realm;
            b.digestNonce = nonce;
            return b;
        };
        auto claiming = [&](QSize size, QSize shown = QSize()) {
            HostileRtspPeer::Behaviour b = behave(good, Media::ClaimedSize);
            b.claimedSize = size;
            b.shownSize = shown;
            return b;
        };
        auto indented = [](QByteArray description, const QByteArray &indent) {
            return description.replace("\r\na=fmtp:", "\r\n" + indent + "a=fmtp:");
        };
        HostileRtspPeer::Behaviour cutBase = behave(good, Media::Clip);
        cutBase.contentBase = "%BASE%/\rEvil: 1";

        QTest::newRow("good stream") << behave(good, Media::Clip) << true << true << false << false;
        QTest::newRow("fragments that never end") << behave(good, Media::EndlessFragments) << true << false << false << false;
        // A sender that stamps each packet as it leaves: a picture is what the marker bit and
        // the codec's own picture boundaries say, whatever times its packets carry.
        QTest::newRow("packets of a picture stamped 20 ms apart")
            << behave(good, Media::ClipStampedPerPacket) << true << true << false << false;
        // No key frame ever whole: nothing can be shown, and packets alone keep no stream.
        QTest::newRow("every key frame missing a fragment")
            << behave(good, Media::ClipKeyFramesHoled) << true << false << false << false;
        QTest::newRow("slices of zero bytes") << behave(good, Media::ZeroSlices) << true << false << false << false;
        QTest::newRow("session time-out of 2^31-1 s") << withSession("4711;timeout=2147483647") << true << true << false << false;
        QTest::newRow("60000 format parameters")
            << behave(sdp("H264/90000", manyParameters(60000)), Media::Clip) << false << false << false << false;
        // Few enough to be read in time: only the bound refuses them.
        QTest::newRow("1000 format parameters on a line led by a space")
            << behave(indented(sdp("H264/90000", manyParameters(1000)), " "), Media::Clip) << false << false << false << false;
        QTest::newRow("1000 format parameters on a line led by a tab")
            << behave(indented(sdp("H264/90000", manyParameters(1000)), "\t"), Media::Clip) << false << false
            << false << false;
        QTest::newRow("video clock rate 1") << behave(sdp("H264/1"), Media::Clip) << false << false << false << false;
        QTest::newRow("video clock rate -90000") << behave(sdp("H264/-90000"), Media::Clip) << false << false << false << false;
        QTest::newRow("video clock rate 2^32+90000")
            << behave(sdp("H264/4295057296"), Media::Clip) << false << false << false << false;
        QTest::newRow("other payload types and SSRC on the video channel")
            << behave(good, Media::ClipWithStrangers) << true << true << false << false;
        QTest::newRow("fragmented unit cut short by the next picture")
            << behave(good, Media::ClipCutShort) << true << true << false << false;
        // Recorded video: the peer floods while it answers a change of speed.
        QTest::newRow("packets while a move is answered")
            << behave(good, Media::FloodWhileMoving) << true << false << false << false;
        QTest::newRow("CR in Content-Base") << cutBase << false << false << false << false;
        QTest::newRow("CR in Session") << withSession("4711\rEvil: 1") << false << false << false << false;
        QTest::newRow("VT in Session") << withSession("4711\vEvil: 1") << false << false << false << false;
        QTest::newRow("ESC in Session") << withSession("4711\x1b[2J") << false << false << false << false;
        QTest::newRow("DEL in Session") << withSession("4711\x7f") << false << false << false << false;
        QTest::newRow("tab in Session") << withSession("4711;\ttimeout=60") << true << true << false << false;
        // The peer takes only a digest answer that reads back as it was asked: a quote in
        // its realm or nonce goes back escaped, not as the end of the value.
        QTest::newRow("digest") << withDigest("cam", "4f1a") << true << true << false << false;
        QTest::newRow("digest realm and nonce holding quotes")
            << withDigest("cam\", injected=\"1", "4f\"1a\\\"") << true << true << false << false;
        QTest::newRow("sound") << withSound("PCMU/8000", 320) << true << true << true << false;
        // Sound whose time cannot be told is left out; the pictures play.
        QTest::newRow("sound clock rate 1") << withSound("PCMU/1", 320) << true << true << false << false;
        QTest::newRow("sound clock rate 2^32+1") << withSound("PCMU/4294967297", 320) << true << true << false << false;
        QTest::newRow("sound clock rate 96000") << withSound("PCMU/96000", 320) << true << true << false << false;
        QTest::newRow("sound clock rate 1, stamps leaping by 2^31-1")
            << withSound("PCMU/1", 0x7fffffff) << true << true << false << false;
        QTest::newRow("sound stamps leaping by 2^31-1") << withSound("PCMU/8000", 0x7fffffff) << true << true << true << false;
        // Recording times belong to recorded video: a live stream's time is the wall clock's.
        QTest::newRow("replay time NTP 0 on a live stream") << withReplayTime(0) << true << true << false << false;
        QTest::newRow("replay time NTP 2^64-1 on a live stream")
            << withReplayTime(~quint64(0)) << true << true << false << false;
        // Packets that the depayloader would cut into thousands of NAL units each, all of
        // one picture that never ends.
        QTest::newRow("H.264 aggregates of one-byte NAL units")
            << behave(good, Media::AggregatedCrumbs) << true << false << false << false;
        QTest::newRow("H.265 aggregates of two-byte NAL units")
            << behave(sdp("H265/90000", "profile-id=1"), Media::AggregatedCrumbsH265) << true << false << false << false;
        // A decoder would allocate every picture at the size the parameter sets claim:
        // pictures past the largest a device sends are refused before they reach one.
        QTest::newRow("key frames claiming 16000x16000") << claiming(QSize(16000, 16000)) << true << false << false << false;
        QTest::newRow("key frames claiming 4000x3000, a 12-megapixel camera")
            << claiming(QSize(4000, 3000)) << true << true << false << false;
        QTest::newRow("key frames claiming 4096x3072, the most pixels") << claiming(QSize(4096, 3072)) << true << true
                                                                         << false << false;
        QTest::newRow("key frames claiming 4112x3072") << claiming(QSize(4112, 3072)) << true << false << false << false;
        QTest::newRow("key frames claiming 8192x1536, the widest") << claiming(QSize(8192, 1536)) << true << true
                                                                    << false << false;
        QTest::newRow("key frames claiming 8208x1520") << claiming(QSize(8208, 1520)) << true << false << false << false;
        // The parser's caps give the part shown; the decoder allocates all that is coded.
        QTest::newRow("key frames coding 16000x16000, showing 16x16")
            << claiming(QSize(16000, 16000), QSize(16, 16)) << true << false << false << false;
        QTest::newRow("key frames coding 8192x8192, showing 16x16")
            << claiming(QSize(8192, 8192), QSize(16, 16)) << true << false << false << false;
        QTest::newRow("key frames coding 4000x3008, showing 4000x3000")
            << claiming(QSize(4000, 3008), QSize(4000, 3000)) << true << true << false << false;
        QTest::newRow("H.265 aggregates said to carry decoding-order numbers, without them")
            << behave(sdp("H265/90000", "profile-id=1;sprop-max-don-diff=1"), Media::AggregatedCrumbsH265) << true
            << false << false << false;
        // How a camera numbers its packets is its own: fragments numbered by two, sound on
        // the video's counter with a packet of it among a key frame's fragments, a number
        // spent before each picture on a track the session did not set up.
        auto numbered = [&](const QString &clip, const QByteArray &description, int seqStep, int spent) {
            HostileRtspPeer::Behaviour b = behave(description, Media::Clip);
            b.clipPath = qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/" + clip;
            b.seqStep = seqStep;
            b.spentPerPicture = spent;
            return b;
        };
        const QByteArray h265 = sdp("H265/90000", "profile-id=1");
        QTest::newRow("720p fragments numbered by two") << numbered("main.h264", good, 2, 0) << true << true << false
                                                        << true;
        QTest::newRow("640x360 fragments numbered by two") << numbered("sub.h264", good, 2, 0) << true << true
                                                           << false << true;
        QTest::newRow("H.265 fragments numbered by two") << numbered("main.h265", h265, 2, 0) << true << true << false
                                                         << true;
        QTest::newRow("a number spent before each picture on a track not set up")
            << numbered("main.h264", good, 1, 1) << true << true << false << true;
        QTest::newRow("H.265, a number spent before each picture on a track not set up")
            << numbered("main.h265", h265, 1, 1) << true << true << false << true;
        HostileRtspPeer::Behaviour shared = withSound("PCMU/8000", 320);
        shared.soundSharesNumbers = true;
        QTest::newRow("sound on the video's counter, a packet of it inside each key frame")
            << shared << true << true << true << true;
        // A camera that ends an access unit at its parameter sets or at an SEI (the marker
        // bit on their packets): the picture that follows keeps its own stamp.
        HostileRtspPeer::Behaviour markedSets = behave(good, Media::Clip);
        markedSets.markedSets = true;
        QTest::newRow("parameter sets with the marker bit") << markedSets << true << true << false << true;
        HostileRtspPeer::Behaviour markedSei = behave(good, Media::Clip);
        markedSei.markedSei = true;
        QTest::newRow("an SEI with the marker bit before every picture") << markedSei << true << true << false << true;
        HostileRtspPeer::Behaviour markedH265 = numbered("main.h265", h265, 1, 0);
        markedH265.markedSets = markedH265.markedSei = true;
        QTest::newRow("H.265 parameter sets and SEI with the marker bit") << markedH265 << true << true << false
                                                                          << true;
    }

    void hostilePeer()
    {
        QFETCH(HostileRtspPeer::Behaviour, behaviour);
        QFETCH(bool, opens);
        QFETCH(bool, plays);
        QFETCH(bool, sound);
        QFETCH(bool, every);
        const Media media = behaviour.media;

        RtspClientSettings settings = m_defaults;
        // Generous: a description that takes long to read is not refused for the time alone.
        settings.connectTimeoutMs = 60000;
        settings.requestTimeoutMs = 30000;
        settings.dataTimeoutMs = 2000;
        // Packets that never make a picture keep a stream only as long as a group lasts.
        settings.longestGroupMs = 2000;
        settings.firstRetryMs = 50;
        settings.maxRetryMs = 200;
        // A small frame bound keeps what a flood of large packets can make the client hold
        // small; aggregates of tiny units keep the real one, which their bytes alone would
        // not reach before the depayloader held hundreds of thousands of buffers.
        const bool aggregates = media == Media::AggregatedCrumbs || media == Media::AggregatedCrumbsH265;
        settings.maxFrameBytes = aggregates ? m_defaults.maxFrameBytes : int(kMiB);
        setRtspClientSettings(settings);

        HostileRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        const LogCounter sizeRefusals(QStringLiteral("larger than a device sends"));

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
            void close()
            {
                if (handle > 0)
                    Mavo_RTSPClient_Close(handle);
                handle = 0;
            }
            ~Closer() { close(); }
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
                             const FrameCollector::Frames frames = collector.frames();
                             return FrameCollector::count(frames, FrameCollector::isVideo) >= (every ? kEvery : 12)
                                    && (!sound || FrameCollector::count(frames, isSound) >= 12);
                         }, baseline),
                         "no pictures, or memory past its bound");
                const FrameCollector::Frames frames = collector.frames();
                QVERIFY(r6IsKeyFrameType(frames.front().header.uiFrameType));
                for (const ReceivedFrame &f : frames) {
                    QVERIFY2(!f.payload.contains(HostileRtspPeer::kStrangerMark), "a stranger's packet was handed on");
                    // Live frames carry the time they were taken: the wall clock's, give or
                    // take what a loaded machine adds.
                    QVERIFY2(std::abs(qint64(f.header.uiTimeSec) - f.wallUs / 1000000) < 3600,
                             qPrintable(QStringLiteral("a frame of %1 received at %2")
                                            .arg(f.header.uiTimeSec)
                                            .arg(f.wallUs / 1000000)));
                }
                if (!sound)
                    QCOMPARE(FrameCollector::count(frames, isSound), 0);
                if (media == Media::ClaimedSize) {
                    for (const ReceivedFrame &f : frames)
                        QCOMPARE(QSize(f.header.usWidth, f.header.usHeight),
                                 behaviour.shownSize.isValid() ? behaviour.shownSize : behaviour.claimedSize);
                }
                QCOMPARE(peer.requests("SETUP"), sound ? 2 : 1);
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
                if (every)
                    verifyEveryPicture(frames, peer);
                QCOMPARE(peer.requests("PLAY"), 1);
                // Keep-alives go at a sane pace whatever time-out the session names.
                QVERIFY(peer.requests("GET_PARAMETER") <= 2);
            } else {
                // The flood goes on while the client drops it, until the client gives the
                // connection up for want of pictures and plays anew (recorded video: until
                // the move is answered). A peer that sends at a camera's pace is given up
                // all the same.
                const qint64 floodBytes =
                    media == Media::ClaimedSize || media == Media::ClipKeyFramesHoled ? 0 : kFloodBytes;
                QVERIFY2(waitWatchingMemory([&] {
                             return peer.mediaBytesSent() >= floodBytes && peer.requests("PLAY") >= 2;
                         }, baseline),
                         qPrintable(QStringLiteral("sent %1 MiB, %2 plays, memory grew by %3 MiB")
                                        .arg(peer.mediaBytesSent() / kMiB)
                                        .arg(peer.requests("PLAY"))
                                        .arg((m_peak - baseline) / kMiB)));
                QCOMPARE(FrameCollector::count(collector.frames(), FrameCollector::isVideo), 0);
                // Before a live stream is connected again its consumer learns why: packets
                // came, but no picture that could be shown.
                const FrameCollector::Frames said = collector.frames();
                const auto notice = std::find_if(said.begin(), said.end(), [](const ReceivedFrame &f) {
                    return f.dataType == kRtspDataReconnecting;
                });
                QCOMPARE(notice != said.end(), !recorded);
                if (!recorded) {
                    QCOMPARE(notice->param, kRtspLostNoPicture | 1u << 16);
                    QCOMPARE(notice->length, 0);
                }
                // Said once, though every picture of every connection was refused.
                if (media == Media::ClaimedSize)
                    QCOMPARE(sizeRefusals.count(), 1);
            }
        } else {
            QCOMPARE(peer.requests("PLAY"), 0);
        }
        QVERIFY2(m_peak - baseline <= kMemoryBound, qPrintable(QString::number((m_peak - baseline) / kMiB)));
        // What the stream made the client hold goes back when it is closed.
        closer.close();
        const qint64 afterClose = MemoryMeter::bytesInUse();
        QVERIFY2(afterClose - baseline <= kMemoryBound, qPrintable(QString::number((afterClose - baseline) / kMiB)));
        for (const QByteArray &request : peer.requestTexts()) {
            QVERIFY2(!request.contains("Evil"), request.constData());
            // Nothing the peer said reaches a request with a control character in it.
            for (char c : request)
                QVERIFY2(uchar(c) >= 0x20 ? c != 0x7f : (c == '\r' || c == '\n' || c == '\t'),
                         request.toPercentEncoding(" :;/=").constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestRtspHostile)
#include "tst_rtsphostile.moc"
