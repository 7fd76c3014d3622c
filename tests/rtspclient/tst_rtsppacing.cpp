// The RTSP client's pacing against a peer the test steps: how often keep-alives go for
// the time-out a session names, how the pause between reconnections grows against a
// device that keeps refusing and starts again once it answers, and which packets count
// after a move of the position while those of the old one are still arriving, across
// the wrap of the sequence numbers, which recording time the pictures of moves in a row
// carry, which times live pictures carry when they are read late or the sender's clock
// is off, and when a live stream counts as no longer delivering: never for a slow camera
// or a long group, soon enough for a stream that makes no picture. Time moves only
// through the step clock.
#include "FrameCollector.h"
#include "LogCounter.h"
#include "PacingRtspPeer.h"
#include "RtspClient.h"
#include "RtspClientSettings.h"
#include "StepClock.h"
#include "StreamLiveness.h"
#include "TinyH264.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <functional>

Q_DECLARE_METATYPE(PacingRtspPeer::Refusal)
Q_DECLARE_METATYPE(PacingRtspPeer::Behaviour)
Q_DECLARE_METATYPE(PacingRtspPeer::Behaviour::Breakage)

// What a camera sends once its pictures stop making pictures that can be shown.
enum class Pictureless { ParameterSets, Delimiters, UnknownPps, PpsWithoutSps, SoundAlone };
Q_DECLARE_METATYPE(Pictureless)

namespace {

QString clipPath()
{
    return qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main.h264";
}

// Three B-frames between the other pictures, sent in decode order.
QString bFrameClipPath()
{
    return qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main-b.h264";
}

struct Handle
{
    int value = 0;
    ~Handle()
    {
        if (value > 0)
            Mavo_RTSPClient_Close(value);
    }
};

// An hour of recording from 2024-03-05 00:00:00.
const char kSpanPath[] = "/playback/ch1?start=20240305000000&stop=20240305010000";

// A seek to a minute of that hour.
void seekInSpan(int handle, int minute)
{
    unsigned char seek[12] = {};
    const uint16_t year = 2024;
    std::memcpy(seek, &year, sizeof year);
    seek[2] = 3;
    seek[3] = 5;
    seek[5] = char(minute);
    Mavo_RTSPClient_Control(handle, kRtspSeek, kRtspTagMedia, seek, sizeof seek, 0, 0);
}

// The tiny stream's pictures: a key frame with its parameter sets, and pictures that
// repeat it, numbered within their group.
constexpr int kTinySize = 64;
QList<QByteArray> tinyPicture(int inGroup, int ppsId = 0)
{
    if (inGroup == 0)
        return TinyH264::keyFrame(kTinySize, kTinySize);
    return {TinyH264::repeatSlice(kTinySize, kTinySize, inGroup, ppsId)};
}

// Groups of ten pictures as a camera with one B-picture between reference pictures sends
// them: how far each is shown from where it is sent.
const QList<int> kOneBPattern{0, 1, -1, 1, -1, 1, -1, 1, -1, 0};

// A picture of such a group: a key frame of the tiny stream, whose SPS states no reorder,
// a B-picture or a P-picture.
QList<QByteArray> oneBPicture(int reorder, int sent)
{
    if (sent % kOneBPattern.size() == 0)
        return TinyH264::keyFrame(kTinySize, kTinySize);
    return {TinyH264::slice(reorder < 0 ? 1 : 0, 0, 16, sent % kOneBPattern.size())};
}

// An SEI message of unregistered user data, and an access unit delimiter.
QByteArray seiUnit()
{
    return QByteArray("\x06\x05\x10", 3) + QByteArray(16, char(0x5a)) + QByteArray("\x80", 1);
}
const QByteArray kDelimiter("\x09\xf0", 2);

bool isNotice(const ReceivedFrame &f)
{
    return f.dataType == kRtspDataReconnecting;
}

bool isWaiting(const ReceivedFrame &f)
{
    return f.dataType == kRtspDataWaiting;
}

bool isSound(const ReceivedFrame &f)
{
    return f.dataType == kRtspDataFrame && f.header.uiFrameType == R6_FRAME_AUDIO;
}

double recordedSeconds(const ReceivedFrame &f)
{
    return f.header.uiTimeSec + f.header.uiTimeUsec / 1e6;
}

int marked(const FrameCollector::Frames &frames, const QByteArray &mark)
{
    return FrameCollector::count(frames, [&](const ReceivedFrame &f) {
        return FrameCollector::isVideo(f) && f.payload.contains(mark);
    });
}

} // namespace

class TestRtspPacing : public QObject
{
    Q_OBJECT

    RtspClientSettings m_defaults;

    // Open and playing, with the client's own time bounds generous enough that only
    // the step clock paces it.
    static int openPlaying(PacingRtspPeer &peer, const QByteArray &path, int mode, FrameCollector &collector)
    {
        const int handle = Mavo_RTSPClient_Open_V2(peer.url(path).constData(), 3, mode, FrameCollector::onData,
                                                   "admin", "admin123", &collector);
        if (handle > 0)
            Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
        return handle;
    }

    // Two pictures, each waited for: the second one is read on a later round of the
    // session's loop than the first, so the session has looked at the clock after the
    // first one arrived, and what it sent then has reached the peer.
    static bool roundTrip(PacingRtspPeer &peer, FrameCollector &collector)
    {
        for (int i = 0; i < 2; ++i) {
            const int before = int(collector.frames().size());
            peer.sendPictures(1);
            if (!collector.waitFor([&](const FrameCollector::Frames &f) { return int(f.size()) > before; }, 20000))
                return false;
        }
        return peer.settle();
    }

private slots:
    void initTestCase()
    {
        Mavo_RTSPClient_Init(1);
        QVERIFY2(QFile::exists(clipPath()), qPrintable(clipPath()));
        QVERIFY2(QFile::exists(bFrameClipPath()), qPrintable(bFrameClipPath()));
        m_defaults = rtspClientSettings();
    }

    void init()
    {
        RtspClientSettings settings = m_defaults;
        settings.connectTimeoutMs = 20000;
        settings.requestTimeoutMs = 20000;
        // The step clock moves by hours without a picture: no stream is connected again
        // for want of one.
        settings.dataTimeoutMs = 24 * 3600 * 1000;
        settings.longestGroupMs = 24 * 3600 * 1000;
        settings.firstRetryMs = 1000;
        settings.maxRetryMs = 8000;
        setRtspClientSettings(settings);
    }

    void cleanup() { setRtspClientSettings(m_defaults); }
    void cleanupTestCase() { Mavo_RTSPClient_Init(0); }

    // Half the time-out the session names, between a second and an hour.
    void keepAlivePace_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<qint64>("periodMs");
        QTest::newRow("60 s") << QByteArray("4711;timeout=60") << qint64(30000);
        QTest::newRow("20 s, space before") << QByteArray("4711; timeout=20") << qint64(10000);
        QTest::newRow("none named") << QByteArray("4711") << qint64(30000);
        QTest::newRow("zero") << QByteArray("4711;timeout=0") << qint64(30000);
        QTest::newRow("3 s") << QByteArray("4711;timeout=3") << qint64(1500);
        QTest::newRow("1 s: once a second at most") << QByteArray("4711;timeout=1") << qint64(1000);
        QTest::newRow("7199 s") << QByteArray("4711;timeout=7199") << qint64(3599500);
        QTest::newRow("a day: once an hour at least") << QByteArray("4711;timeout=86400") << qint64(3600000);
        QTest::newRow("2^31-1 s") << QByteArray("4711;timeout=2147483647") << qint64(3600000);
    }

    void keepAlivePace()
    {
        QFETCH(QByteArray, session);
        QFETCH(qint64, periodMs);
        ScopedStepClock clock;
        PacingRtspPeer::Behaviour behaviour;
        behaviour.sessionHeader = session;
        behaviour.clipPath = clipPath();
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);

        for (int n = 1; n <= 2; ++n) {
            clock->advance(periodMs - 1);
            QVERIFY(roundTrip(peer, collector));
            QVERIFY2(peer.requests("GET_PARAMETER") == n - 1, "a keep-alive before its time");
            clock->advance(1);
            QVERIFY(roundTrip(peer, collector));
            QCOMPARE(peer.requests("GET_PARAMETER"), n);
        }
    }

    // Against a device that keeps refusing, the pause before each new attempt doubles
    // up to the longest one; once the device answers, the next loss starts again at the
    // first pause.
    void reconnectPauses_data()
    {
        QTest::addColumn<PacingRtspPeer::Refusal>("refusal");
        QTest::addColumn<QList<qint64>>("pauses"); // before each attempt; the last one succeeds
        using R = PacingRtspPeer::Refusal;
        QTest::newRow("back at once") << R::Unavailable << QList<qint64>{1000};
        QTest::newRow("503 once") << R::Unavailable << QList<qint64>{1000, 2000};
        QTest::newRow("closed three times") << R::Closed << QList<qint64>{1000, 2000, 4000, 8000};
        QTest::newRow("503 six times: held at the longest")
            << R::Unavailable << QList<qint64>{1000, 2000, 4000, 8000, 8000, 8000, 8000};
    }

    void reconnectPauses()
    {
        QFETCH(PacingRtspPeer::Refusal, refusal);
        QFETCH(QList<qint64>, pauses);
        ScopedStepClock clock;
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);

        // Steps through the pauses: each one is slept in full, not a millisecond less,
        // and is followed by exactly one attempt.
        auto stepThrough = [&](const QList<qint64> &expected) {
            for (int i = 0; i < expected.size(); ++i) {
                QVERIFY2(clock->waitForSleepers(1), qPrintable(QStringLiteral("no pause before attempt %1").arg(i + 1)));
                const int attempts = peer.connections();
                clock->advance(expected[i] - 1);
                QVERIFY(clock->waitForSleepers(1));
                QVERIFY2(peer.connections() == attempts,
                         qPrintable(QStringLiteral("attempt %1 after a shorter pause than %2 ms").arg(i + 1).arg(expected[i])));
                clock->advance(1);
                if (i + 1 < expected.size()) {
                    QVERIFY(clock->waitForSleepers(1));
                    QCOMPARE(peer.connections(), attempts + 1);
                }
            }
        };
        peer.refuse(pauses.size() - 1, refusal);
        peer.dropConnection();
        stepThrough(pauses);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 2, 20000);

        peer.refuse(1, refusal);
        peer.dropConnection();
        stepThrough({1000, 2000});
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 3, 20000);
    }

    // The times of live pictures against the wall clock: pictures a held-up reader finds
    // waiting and reads at once keep the spacing of their stamps, and a stream first read
    // late or a sender's clock that runs fast or slow is brought back to the wall clock;
    // no picture's time is ever below the one before. Each picture is read at the time the
    // step clock shows then.
    void liveTimesNeverGoBack_data()
    {
        QTest::addColumn<int>("firstBacklog");      // pictures waiting when the stream is first read
        QTest::addColumn<int>("clockPerPictureMs"); // wall time between pictures sent one by one
        QTest::addColumn<int>("pictures");          // sent one by one before the hold-up and after it
        QTest::addColumn<int>("holdMs");            // the reader held up, then its backlog read at once
        QTest::addColumn<bool>("stampSpacing");     // every picture 40 ms after the one before
        QTest::addColumn<int>("offClockMs");        // how far the last picture may be off the clock
        QTest::addColumn<uint>("ticksPerPicture");  // the sender's stamps from one picture to the next; 0: 40 ms
        QTest::addColumn<int>("stepBackAfter");     // the stamps go back after this many pictures; 0: never
        QTest::addColumn<int>("stepBackMs");        // by so much
        QTest::addColumn<bool>("bFrames");          // three B-frames between the others, stamped as shown
        QTest::newRow("held up 3 s") << 0 << 40 << 25 << 3000 << true << 1000 << 0u << 0 << 0 << false;
        QTest::newRow("held up 1.5 s") << 0 << 40 << 25 << 1500 << true << 1000 << 0u << 0 << 0 << false;
        QTest::newRow("held up 0.7 s") << 0 << 40 << 25 << 700 << true << 1000 << 0u << 0 << 0 << false;
        QTest::newRow("held up 20 s") << 0 << 40 << 25 << 20000 << true << 1000 << 0u << 0 << 0 << false;
        QTest::newRow("first 3 s read at once") << 75 << 40 << 50 << 0 << false << 1100 << 0u << 0 << 0 << false;
        QTest::newRow("sender's clock 10% fast") << 0 << 36 << 150 << 0 << false << 1100 << 0u << 0 << 0 << false;
        QTest::newRow("sender's clock a third slow") << 0 << 60 << 150 << 0 << false << 3000 << 0u << 0 << 0 << false;
        QTest::newRow("stamps leaping by 2^31-1, read at once") << 10 << 40 << 10 << 0 << false << 1000 << 0x7fffffffu << 0 << 0 << false;
        // Back further than any reorder, though not below the first stamp: a time line that
        // began again, and the times still go on.
        QTest::newRow("stamps stepping back") << 0 << 40 << 50 << 0 << false << 1000 << 0u << 70 << 2400 << false;
        QTest::newRow("stamps stepping back, read at once") << 40 << 40 << 50 << 0 << false << 1500 << 0u << 70 << 2400 << false;
        // A camera without B-frames declares no reordering: a step back of any size is a
        // time line that began again (its clock set by NTP, its encoder restarted), and
        // the picture is not put back among those shown before it.
        QTest::newRow("no B-frames, stamps stepping back 0.1 s") << 0 << 40 << 50 << 0 << false << 1000 << 0u << 70 << 100 << false;
        QTest::newRow("no B-frames, stamps stepping back 0.5 s") << 0 << 40 << 50 << 0 << false << 1000 << 0u << 70 << 500 << false;
        QTest::newRow("no B-frames, stamps stepping back 1.9 s") << 0 << 40 << 50 << 0 << false << 1000 << 0u << 70 << 1900 << false;
        // Stamps below the first the stream sent (a clock set back, an encoder restarted, soon
        // after the stream began): no less a time line of their own, down to half the range
        // of the 32-bit stamps in one step.
        QTest::newRow("no B-frames, stamps stepping back 0.5 s, below the first")
            << 0 << 40 << 50 << 0 << false << 1000 << 0u << 5 << 500 << false;
        QTest::newRow("no B-frames, stamps stepping back 2.5 s, below the first")
            << 0 << 40 << 50 << 0 << false << 1000 << 0u << 20 << 2500 << false;
        QTest::newRow("no B-frames, stamps stepping back 6.6 h, half their range")
            << 0 << 40 << 50 << 0 << false << 1000 << 0u << 20 << 23860929 << false;
        // Each picture keeps the time it is shown at, 40 ms after the one shown before it,
        // in whichever order they came.
        QTest::newRow("B-frames") << 0 << 40 << 50 << 0 << true << 1000 << 0u << 0 << 0 << true;
        QTest::newRow("B-frames, held up 3 s") << 0 << 40 << 25 << 3000 << true << 1000 << 0u << 0 << 0 << true;
        QTest::newRow("B-frames, first 3 s read at once") << 75 << 40 << 50 << 0 << false << 1100 << 0u << 0 << 0 << true;
        // Reference pictures are stamped ahead of their arrival by the B-pictures shown
        // before them: a stream whose first 0.92 s come at once is no further ahead of the
        // clock than the second it may be, and keeps its spacing as one without B-frames.
        QTest::newRow("B-frames, first 0.92 s read at once") << 23 << 40 << 50 << 0 << true << 1200 << 0u << 0 << 0 << true;
        QTest::newRow("first 0.92 s read at once") << 23 << 40 << 50 << 0 << true << 1000 << 0u << 0 << 0 << false;
        QTest::newRow("B-frames, sender's clock 10% fast") << 0 << 36 << 150 << 0 << false << 1100 << 0u << 0 << 0 << true;
        // A time line begun after a B-picture goes on after the latest time handed out, the
        // reference picture shown after that B-picture, not after the B-picture itself.
        QTest::newRow("B-frames read at once, stamps stepping back 0.5 s after a B-picture")
            << 26 << 40 << 50 << 0 << false << 1100 << 0u << 25 << 500 << true;
        QTest::newRow("B-frames, sender's clock a third slow") << 0 << 60 << 150 << 0 << false << 3000 << 0u << 0 << 0 << true;
    }

    void liveTimesNeverGoBack()
    {
        QFETCH(int, firstBacklog);
        QFETCH(int, clockPerPictureMs);
        QFETCH(int, pictures);
        QFETCH(int, holdMs);
        QFETCH(bool, stampSpacing);
        QFETCH(int, offClockMs);
        QFETCH(uint, ticksPerPicture);
        QFETCH(int, stepBackAfter);
        QFETCH(int, stepBackMs);
        QFETCH(bool, bFrames);
        ScopedStepClock clock;
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = bFrames ? bFrameClipPath() : clipPath();
        behaviour.presentationStamps = bFrames;
        behaviour.ticksPerPicture = ticksPerPicture;
        behaviour.stepBackAfter = stepBackAfter;
        behaviour.stepBackTicks = uint32_t(stepBackMs) * 90;
        const QList<int> reorder = PacingRtspPeer::reorderOf(behaviour.clipPath);
        if (bFrames)
            QVERIFY(std::any_of(reorder.begin(), reorder.end(), [](int r) { return r < 0; }));
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);

        auto received = [&](int count) {
            return collector.waitFor(
                [&](const FrameCollector::Frames &f) { return FrameCollector::count(f, FrameCollector::isVideo) >= count; },
                20000);
        };
        int sent = 0;
        auto oneByOne = [&](int count) {
            for (int i = 0; i < count; ++i) {
                peer.sendPictures(1);
                if (!received(++sent))
                    return false;
                clock->advance(clockPerPictureMs);
            }
            return true;
        };
        if (firstBacklog > 0) {
            // A busy machine reads the stream only after its first pictures arrived.
            peer.sendPictures(firstBacklog);
            sent += firstBacklog;
            QVERIFY(received(sent));
        }
        QVERIFY(oneByOne(pictures));
        if (holdMs > 0) {
            // What the sender sent while the reader was held up waits for it.
            clock->advance(holdMs);
            const int backlog = holdMs / 40;
            peer.sendPictures(backlog);
            sent += backlog;
            QVERIFY(received(sent));
        }
        QVERIFY(oneByOne(pictures));

        FrameCollector::Frames frames = collector.frames();
        frames.erase(std::remove_if(frames.begin(), frames.end(), [](const ReceivedFrame &f) { return !FrameCollector::isVideo(f); }),
                     frames.end());
        QCOMPARE(int(frames.size()), sent);
        auto timeUs = [](const ReceivedFrame &f) { return qint64(f.header.uiTimeSec) * 1000000 + f.header.uiTimeUsec; };
        // The order they are shown in: the k-th picture sent is shown at slot k plus its
        // reorder. Only the pictures whose successors in that order all came are weighed.
        std::vector<std::pair<qint64, size_t>> shown;
        for (size_t k = 0; k < frames.size(); ++k)
            shown.emplace_back(qint64(k) + (bFrames ? reorder[int(k % size_t(reorder.size()))] : 0), k);
        std::sort(shown.begin(), shown.end());
        const qint64 complete = qint64(frames.size()) - (bFrames ? 4 : 0);
        for (size_t i = 1; i < shown.size() && shown[i].first < complete; ++i) {
            const ReceivedFrame &before = frames[shown[i - 1].second];
            const ReceivedFrame &f = frames[shown[i].second];
            const qint64 step = timeUs(f) - timeUs(before);
            QVERIFY2(step > 0, qPrintable(QStringLiteral("picture %1 is %2 us after the one before").arg(i).arg(step)));
            // The 90 kHz stamp, which the player paces by, goes the same way.
            const qint32 ticks = qint32(f.header.uiPts - before.header.uiPts);
            QVERIFY2(ticks > 0, qPrintable(QStringLiteral("picture %1 is %2 ticks after the one before").arg(i).arg(ticks)));
            if (stampSpacing) {
                QVERIFY2(step == 40000, qPrintable(QStringLiteral("picture %1 is %2 us after the one before").arg(i).arg(step)));
                QCOMPARE(f.header.uiPts - before.header.uiPts, 3600u);
            }
        }
        const qint64 lastPictureAtUs = (clock->now().toMSecsSinceEpoch() - clockPerPictureMs) * 1000;
        const qint64 offUs = timeUs(frames.back()) - lastPictureAtUs;
        QVERIFY2(qAbs(offUs) <= qint64(offClockMs) * 1000, qPrintable(QStringLiteral("%1 us off the clock").arg(offUs)));
    }

    // A camera that sends at once puts its first pictures in the segment of its answer to
    // PLAY, and the client reads them with it, the last one cut short. The answer starts
    // the track anew (its numbering, its time line): the pictures read with it are of the
    // stream it starts, and every one of them comes out, the one cut short too, whole,
    // and so do those after it.
    void picturesReadWithTheAnswerComeOut_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("bFrames");
        QTest::addColumn<int>("withAnswer"); // whole pictures in the answer's segment
        QTest::newRow("live") << int(kRtspModeLive) << QByteArray("/live/ch1/0") << false << 1;
        QTest::newRow("live, B-frames") << int(kRtspModeLive) << QByteArray("/live/ch1/0") << true << 3;
        QTest::newRow("recorded") << int(kRtspModeRecorded) << QByteArray(kSpanPath) << false << 2;
    }

    void picturesReadWithTheAnswerComeOut()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, path);
        QFETCH(bool, bFrames);
        QFETCH(int, withAnswer);
        ScopedStepClock clock;
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = bFrames ? bFrameClipPath() : clipPath();
        behaviour.presentationStamps = bFrames;
        behaviour.picturesWithAnswer = withAnswer;
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, path, mode, collector)};
        QVERIFY(handle.value > 0);
        auto received = [&](int count) {
            return collector.waitFor(
                [&](const FrameCollector::Frames &f) { return FrameCollector::count(f, FrameCollector::isVideo) >= count; },
                20000);
        };
        // The whole pictures came with the answer, read in one go: the rest of the one cut
        // short reaches the client only after it took them.
        QVERIFY(received(withAnswer));
        constexpr int kAfter = 10;
        peer.sendPictures(kAfter);
        QVERIFY(received(withAnswer + 1 + kAfter));
        const FrameCollector::Frames frames = collector.frames();
        QCOMPARE(FrameCollector::count(frames, FrameCollector::isVideo), withAnswer + 1 + kAfter);
        // None is told missing: each comes with the number that follows the one before it.
        quint32 expected = 0;
        for (const ReceivedFrame &f : frames) {
            if (!FrameCollector::isVideo(f))
                continue;
            QCOMPARE(f.header.uiFrameId, expected);
            ++expected;
        }
        QCOMPARE(FrameCollector::count(frames, isNotice), 0);
    }

    // A sender's clock that stamps its pictures as no clock could have shown them: the
    // stamps order and space the pictures only where they are plausible, ahead of the
    // latest by about what their arrival says, back only as far as the stream reorders.
    // Every picture is handed on, each at a time of its own, in the order shown each after
    // the one before; none goes before more of the pictures sent ahead of it than the
    // stream reorders (what a recorder or a decoder takes) nor before the key frame the
    // stream began with, the 90 kHz stamps in the order of the times, and the times near
    // the clock.
    // Cameras whose stamps are plausible (one a picture every 10 s or every second, one
    // with B-frames sending a picture a second) are re-timed nowhere: each picture in the
    // order shown lies as far after the one before as its stamp says, also where one of
    // them was held up on the way. Each picture is read at the time the step clock shows
    // then: 10 ms early or late in turn (a network's jitter), or two at once (a network
    // that delivers them in pairs). A camera whose SPS does not state how far it reorders
    // (the tiny stream's: Baseline without a VUI, for which the standard infers as many
    // pictures as its buffer holds) and that sends no B-pictures leads the clock by none.
    void implausibleStampsAreRetimed_data()
    {
        QTest::addColumn<PacingRtspPeer::Behaviour>("behaviour");
        QTest::addColumn<int>("clockPerPictureMs"); // wall time between pictures, on average
        QTest::addColumn<int>("pictures");
        QTest::addColumn<bool>("inPairs"); // read two at once; otherwise with jitter
        QTest::addColumn<int>("heldUpMs"); // the fifth picture comes that much later
        QTest::addColumn<bool>("exact"); // the stamps are plausible: times keep their spacing
        QTest::addColumn<bool>("unstated"); // the tiny stream's pictures, its reorder not stated
        const auto camera = [](bool bFrames, uint32_t ticksPerPicture = 0) {
            PacingRtspPeer::Behaviour b;
            b.clipPath = bFrames ? bFrameClipPath() : clipPath();
            b.presentationStamps = bFrames;
            b.ticksPerPicture = ticksPerPicture;
            return b;
        };
        PacingRtspPeer::Behaviour b = camera(false);
        b.stampsAlike = true;
        QTest::newRow("stamps that do not advance") << b << 40 << 60 << true << 0 << false << false;
        b = camera(false);
        // Their time line, unwrapped from 32 bits, soon wanders below its first stamp's
        // floor, where the pictures are stamped alike.
        b.randomStampSeed = 1;
        QTest::newRow("a random stamp a picture") << b << 40 << 100 << true << 0 << false << false;
        b = camera(false);
        b.shiftsMs = {5000, -5000};
        QTest::newRow("stamps alternating 5 s ahead and back") << b << 40 << 60 << true << 0 << false << false;
        b = camera(false);
        b.shiftsMs = {0, 1900};
        QTest::newRow("every other picture 1.9 s ahead") << b << 40 << 100 << true << 0 << false << false;
        b.shiftsMs = {0, 5000};
        QTest::newRow("every other picture 5 s ahead") << b << 40 << 100 << true << 0 << false << false;
        b = camera(false);
        b.strayPicture = 30;
        b.strayMs = 20000;
        QTest::newRow("one picture 20 s ahead") << b << 40 << 60 << true << 0 << false << false;
        b = camera(true);
        b.strayPicture = 29; // a reference picture
        b.strayMs = 20000;
        QTest::newRow("B-frames, one picture 20 s ahead") << b << 40 << 60 << true << 0 << false << false;
        // Three B-pictures between reference pictures (H.264 whose slices count the order
        // they are shown in), every other picture in the order sent 1.9 s ahead: the
        // stamps say nothing believable of that order, the pictures' own counts do.
        b = camera(true);
        b.shiftsMs = {0, 1900};
        QTest::newRow("B-frames, every other picture 1.9 s ahead") << b << 40 << 100 << true << 0 << false << false;
        b.shiftsMs = {1900, -1900};
        QTest::newRow("B-frames, stamps alternating 1.9 s ahead and back") << b << 40 << 100 << false << 0 << false << false;
        b = camera(true);
        b.bPicturesMs = -3600000;
        QTest::newRow("B-pictures stamped an hour early") << b << 40 << 60 << true << 0 << false << false;
        b.bPicturesMs = -2000;
        QTest::newRow("B-pictures stamped 2 s early") << b << 40 << 60 << true << 0 << false << false;
        QTest::newRow("a picture every 10 s") << camera(false, 900000) << 10000 << 12 << false << 0 << true << false;
        QTest::newRow("a picture every 10 s, one held up 2 s") << camera(false, 900000) << 10000 << 12 << false << 2000 << true << false;
        QTest::newRow("a picture a second") << camera(false, 90000) << 1000 << 30 << false << 0 << true << false;
        QTest::newRow("B-frames, a picture a second") << camera(true, 90000) << 1000 << 30 << false << 0 << true << false;
        QTest::newRow("a picture a second, its reorder not stated") << camera(false, 90000) << 1000 << 30 << false << 0
                                                                     << true << true;
        b = camera(false, 90000);
        b.shiftsMs = {0, 1900};
        QTest::newRow("a picture a second, every other one 1.9 s ahead, its reorder not stated")
            << b << 1000 << 40 << false << 0 << false << true;
        b = camera(false, 90000);
        b.stepBackAfter = 10;
        b.stepBackTicks = uint32_t(-2500 * 90); // set forward
        QTest::newRow("a picture a second, its clock set 2.5 s forward, its reorder not stated")
            << b << 1000 << 30 << false << 0 << false << true;
        // A B-picture between reference pictures, without a stated reorder (the test's own
        // pictures): B-pictures stamped behind two reference pictures that the clock put
        // 1.9 s ahead are shown between them, as they were sent.
        b = camera(false, 18000);
        b.presentationStamps = true;
        b.reorder = kOneBPattern;
        b.shiftsMs = {0, 1900};
        QTest::newRow("B-frames, every other picture 1.9 s ahead, their reorder not stated")
            << b << 200 << 40 << false << 0 << false << true;
        // Its first reference picture leads by more than a stream may, and is given the
        // time it came at: the B-picture shown before it still goes before it.
        b = camera(false, 450000);
        b.presentationStamps = true;
        b.reorder = kOneBPattern;
        QTest::newRow("B-frames, a picture every 5 s, their reorder not stated")
            << b << 5000 << 12 << false << 0 << false << true;
    }

    void implausibleStampsAreRetimed()
    {
        QFETCH(PacingRtspPeer::Behaviour, behaviour);
        QFETCH(int, clockPerPictureMs);
        QFETCH(int, pictures);
        QFETCH(bool, inPairs);
        QFETCH(int, heldUpMs);
        QFETCH(bool, exact);
        QFETCH(bool, unstated);
        ScopedStepClock clock;
        const QList<int> reorder = !behaviour.reorder.isEmpty()  ? behaviour.reorder
                                   : behaviour.presentationStamps ? PacingRtspPeer::reorderOf(behaviour.clipPath)
                                                                  : QList<int>{0};
        QVERIFY(!reorder.isEmpty());
        // The most pictures sent ahead of one that the clip shows after it.
        int reordered = 0;
        for (int k = 0; k < reorder.size(); ++k) {
            int after = 0;
            for (int j = 0; j < k; ++j)
                after += j + reorder[j] > k + reorder[k] ? 1 : 0;
            reordered = std::max(reordered, after);
        }
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        for (int sent = 1; sent <= pictures; ++sent) {
            if (unstated && !behaviour.reorder.isEmpty())
                peer.sendPicture(oneBPicture(reorder[(sent - 1) % reorder.size()], sent - 1));
            else if (unstated)
                peer.sendPicture(tinyPicture((sent - 1) % 25));
            else
                peer.sendPictures(1);
            QVERIFY2(collector.waitFor([&](const FrameCollector::Frames &f) {
                         return FrameCollector::count(f, FrameCollector::isVideo) >= sent;
                     }, 20000),
                     qPrintable(QStringLiteral("picture %1 of %2 not handed on").arg(sent).arg(pictures)));
            if (sent < pictures)
                clock->advance((inPairs ? (sent % 2 == 0 ? 2 * clockPerPictureMs : 0)
                                        : clockPerPictureMs + (sent % 2 == 0 ? 10 : -10))
                               + (sent == 4 ? heldUpMs : sent == 5 ? -heldUpMs : 0));
        }

        FrameCollector::Frames frames = collector.frames();
        frames.erase(std::remove_if(frames.begin(), frames.end(), [](const ReceivedFrame &f) { return !FrameCollector::isVideo(f); }),
                     frames.end());
        QCOMPARE(int(frames.size()), pictures);
        auto timeUs = [](const ReceivedFrame &f) { return qint64(f.header.uiTimeSec) * 1000000 + f.header.uiTimeUsec; };
        qint64 latest = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            int after = 0;
            for (size_t j = 0; j < k; ++j) {
                QVERIFY2(timeUs(frames[j]) != timeUs(frames[k]),
                         qPrintable(QStringLiteral("pictures %1 and %2 at the same time").arg(j).arg(k)));
                after += timeUs(frames[j]) > timeUs(frames[k]) ? 1 : 0;
                // The player's stamps go the way the times go.
                QVERIFY2((qint32(frames[k].header.uiPts - frames[j].header.uiPts) > 0) == (timeUs(frames[k]) > timeUs(frames[j])),
                         qPrintable(QStringLiteral("pictures %1 and %2: stamps out of the times' order").arg(j).arg(k)));
            }
            QVERIFY2(after <= reordered, qPrintable(QStringLiteral("picture %1 goes before %2 pictures handed on before it")
                                                        .arg(k).arg(after)));
            // The stream begins with a key frame that closes its group: shown first.
            QVERIFY2(k == 0 || timeUs(frames[k]) > timeUs(frames[0]),
                     qPrintable(QStringLiteral("picture %1 goes before the first").arg(k)));
            latest = std::max(latest, timeUs(frames[k]));
        }
        // The latest time handed on is near the clock: reference pictures of B-frames lead
        // it by the pictures shown before them.
        const qint64 offUs = latest - clock->now().toMSecsSinceEpoch() * 1000;
        const qint64 leadUs = qint64(reordered + 1) * clockPerPictureMs * 1000;
        QVERIFY2(offUs >= -1000000 && offUs <= 1000000 + leadUs, qPrintable(QStringLiteral("%1 us off the clock").arg(offUs)));
        // In the order they are shown, each picture after the one before (those whose
        // successors in that order all came).
        std::vector<std::pair<int, size_t>> inOrder;
        for (size_t k = 0; k < frames.size(); ++k)
            inOrder.emplace_back(int(k) + reorder[int(k % size_t(reorder.size()))], k);
        std::sort(inOrder.begin(), inOrder.end());
        QString back;
        for (size_t i = 1; i < inOrder.size() && inOrder[i].first < pictures - reordered - 1; ++i) {
            const qint64 step = timeUs(frames[inOrder[i].second]) - timeUs(frames[inOrder[i - 1].second]);
            if (step <= 0 && back.isEmpty())
                back = QStringLiteral("picture %1 in the order shown is %2 us after the one before").arg(i).arg(step);
        }
        QVERIFY2(back.isEmpty(), qPrintable(back));
        if (!exact)
            return;
        const uint32_t ticks = behaviour.ticksPerPicture ? behaviour.ticksPerPicture : 3600;
        for (size_t i = 1; i < inOrder.size() && inOrder[i].first < pictures - reordered - 1; ++i) {
            const ReceivedFrame &before = frames[inOrder[i - 1].second];
            const ReceivedFrame &f = frames[inOrder[i].second];
            QVERIFY2(timeUs(f) - timeUs(before) == qint64(ticks) * 100 / 9,
                     qPrintable(QStringLiteral("picture %1 is %2 us after the one before").arg(i).arg(timeUs(f) - timeUs(before))));
            QCOMPARE(f.header.uiPts - before.header.uiPts, ticks);
        }
    }

    // A seek of recorded video: the packets of the old position that were on their way
    // before the device moved are dropped, those of the new one all delivered, wherever
    // the sequence numbers wrap.
    void seekDropsThePacketsOfTheOldPosition_data()
    {
        QTest::addColumn<int>("movedSeq");
        QTest::addColumn<int>("stalePictures");
        QTest::newRow("no wrap") << 1000 << 4;
        QTest::newRow("old ones end at 65535") << 0 << 4;
        QTest::newRow("wrap among the old ones") << 6 << 6;
        QTest::newRow("new ones cross the wrap") << 65530 << 4;
        QTest::newRow("one new before the wrap") << 65535 << 4;
        QTest::newRow("new ones from the middle") << 32768 << 4;
        QTest::newRow("a second of old ones across the wrap") << 100 << 25;
    }

    void seekDropsThePacketsOfTheOldPosition()
    {
        QFETCH(int, movedSeq);
        QFETCH(int, stalePictures);
        const int movedPictures = 12;
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        behaviour.picturesBeforeMove = 3;
        behaviour.stalePictures = stalePictures;
        behaviour.movedPictures = movedPictures;
        behaviour.movedSeq = uint16_t(movedSeq);
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, kSpanPath, kRtspModeRecorded, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        // Playing from the start of the span.
        peer.sendPictures(behaviour.picturesBeforeMove);
        QVERIFY(collector.waitFor([](const FrameCollector::Frames &f) { return f.size() >= 3; }, 20000));

        seekInSpan(handle.value, 30);
        QVERIFY2(collector.waitFor([&](const FrameCollector::Frames &f) {
                     return marked(f, PacingRtspPeer::kMovedMark) >= movedPictures;
                 }, 20000),
                 qPrintable(QStringLiteral("%1 of %2 pictures of the new position")
                                .arg(marked(collector.frames(), PacingRtspPeer::kMovedMark))
                                .arg(movedPictures)));
        QCOMPARE(peer.requests("PLAY"), 2);
        const FrameCollector::Frames frames = collector.frames();
        QCOMPARE(marked(frames, PacingRtspPeer::kStaleMark), 0);
        // The new position begins with its key frame.
        const auto first = std::find_if(frames.begin(), frames.end(), [](const ReceivedFrame &f) {
            return f.payload.contains(PacingRtspPeer::kMovedMark);
        });
        QVERIFY(first != frames.end());
        QVERIFY(r6IsKeyFrameType(first->header.uiFrameType));
    }

    // Moves in a row, each answered by a single picture (a pause and a resume right
    // after a change of speed): every position's time line begins at the same RTP time,
    // and each of its pictures carries the recording's time the device stamped on it.
    void movesInARowKeepTheRecordingTime()
    {
        constexpr qint64 kSpanStart = 1709596800; // 2024-03-05 00:00:00 UTC
        constexpr quint64 kNtpFromUnix = 2208988800;
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        behaviour.picturesBeforeMove = 3;
        behaviour.movedPictures = 1;
        behaviour.movedSeq = 1000;
        behaviour.recordingNtpSeconds = quint64(kSpanStart) + kNtpFromUnix;
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, kSpanPath, kRtspModeRecorded, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        peer.sendPictures(behaviour.picturesBeforeMove);
        QVERIFY(collector.waitFor([](const FrameCollector::Frames &f) { return f.size() >= 3; }, 20000));

        // Seconds into the span of each frame so far.
        auto times = [&] {
            QString text;
            for (const ReceivedFrame &f : collector.frames())
                text += QStringLiteral(" %1").arg(recordedSeconds(f) - double(kSpanStart), 0, 'f', 3);
            return text;
        };
        for (int move = 1; move <= 3; ++move) {
            seekInSpan(handle.value, 0);
            QVERIFY2(collector.waitFor([&](const FrameCollector::Frames &f) {
                         return marked(f, PacingRtspPeer::kMovedMark) >= move;
                     }, 20000),
                     qPrintable(QStringLiteral("no picture after move %1; frames at%2").arg(move).arg(times())));
        }
        bool right = true;
        int index = 0;
        for (const ReceivedFrame &f : collector.frames()) {
            // Pictures 0-2 before the moves, then picture 0 of each position.
            const double expected = double(kSpanStart) + (index < 3 ? index * 0.04 : 0.0);
            right = right && FrameCollector::isVideo(f) && qAbs(recordedSeconds(f) - expected) < 1e-5;
            ++index;
        }
        QCOMPARE(index, 6);
        QVERIFY2(right, qPrintable("frames at" + times()));
    }

    // A live stream is judged by its own pace. A camera sending a picture every 5 or 10 s,
    // with its sound or without, and a camera whose key frames are 10 or 20 s apart, its
    // session begun just after one (its pictures then wait for the next; the parameter
    // sets in the description, so that they reach the client, or only in front of the key
    // frames), play on with one PLAY, every picture from the first key frame on handed
    // over. The data time-out's floor is set far below every interval here: only the
    // stream's own pace and the wait for its key frame keep it. A camera may number its
    // sound's packets on its video's counter: the numbers its sound spends between
    // pictures are no loss of its video. A camera at a picture every 10 s whose every other
    // picture is held up 3 s on the way (13 s, then 7 s between arrivals, also between its
    // first two) is waited for at its slowest.
    void slowAndLongGroupedCamerasPlayOn_data()
    {
        QTest::addColumn<int>("intervalMs"); // between pictures
        QTest::addColumn<int>("group");      // pictures from one key frame to the next
        QTest::addColumn<int>("beginAt");    // the picture of its group the session begins with
        QTest::addColumn<int>("pictures");   // sent from the first key frame on
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("setsDescribed");
        QTest::addColumn<int>("sliceBytes"); // each slice made this large (sent in fragments); 0: as written
        QTest::addColumn<bool>("numbersShared"); // the sound's packets numbered on the video's counter
        QTest::addColumn<int>("heldMs"); // every other picture from the key frame on arrives this much late
        QTest::newRow("a picture every 5 s") << 5000 << 10 << 0 << 6 << false << false << 0 << false << 0;
        QTest::newRow("a picture every 5 s, with sound") << 5000 << 10 << 0 << 6 << true << false << 0 << false << 0;
        QTest::newRow("a picture every 10 s") << 10000 << 10 << 0 << 6 << false << false << 0 << false << 0;
        QTest::newRow("a picture every 10 s, with sound") << 10000 << 10 << 0 << 6 << true << false << 0 << false << 0;
        QTest::newRow("every picture a key frame, one in 10 s") << 10000 << 1 << 0 << 6 << false << false << 0 << false << 0;
        QTest::newRow("key frames 10 s apart, begun after one") << 40 << 250 << 1 << 10 << false << false << 0 << false << 0;
        QTest::newRow("key frames 10 s apart, begun after one, sets described")
            << 40 << 250 << 1 << 10 << false << true << 0 << false << 0;
        QTest::newRow("key frames 20 s apart, begun after one") << 40 << 500 << 1 << 10 << false << false << 0 << false << 0;
        QTest::newRow("key frames 20 s apart, begun after one, with sound, sets described")
            << 40 << 500 << 1 << 10 << true << true << 0 << false << 0;
        QTest::newRow("key frames 20 s apart, begun after one, slices in fragments")
            << 40 << 500 << 1 << 10 << false << false << 4000 << false << 0;
        QTest::newRow("25 pictures a second, sound numbered on the video's counter, slices in fragments")
            << 40 << 25 << 0 << 50 << true << false << 4000 << true << 0;
        QTest::newRow("25 pictures a second, sound numbered on the video's counter")
            << 40 << 25 << 0 << 50 << true << false << 0 << true << 0;
        QTest::newRow("a picture every 10 s, every other one held up 3 s")
            << 10000 << 10 << 0 << 8 << false << false << 0 << false << 3000;
        QTest::newRow("a picture every 10 s, every other one held up 3 s, with sound")
            << 10000 << 10 << 0 << 8 << true << false << 0 << false << 3000;
        QTest::newRow("key frames 6 s apart, begun after one") << 40 << 150 << 1 << 10 << false << false << 0 << false << 0;
    }

    void slowAndLongGroupedCamerasPlayOn()
    {
        QFETCH(int, intervalMs);
        QFETCH(int, group);
        QFETCH(int, beginAt);
        QFETCH(int, pictures);
        QFETCH(bool, sound);
        QFETCH(bool, setsDescribed);
        QFETCH(int, sliceBytes);
        QFETCH(bool, numbersShared);
        QFETCH(int, heldMs);
        ScopedStepClock clock;
        RtspClientSettings settings = rtspClientSettings();
        settings.dataTimeoutMs = 1;
        settings.longestGroupMs = m_defaults.longestGroupMs;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        behaviour.ticksPerPicture = uint32_t(intervalMs) * 90;
        behaviour.sound = sound;
        behaviour.soundSharesNumbers = numbersShared;
        if (setsDescribed) {
            behaviour.videoFormat = "packetization-mode=1;profile-level-id=42c034;sprop-parameter-sets="
                                    + TinyH264::sps(kTinySize, kTinySize).toBase64() + ','
                                    + TinyH264::pps().toBase64();
        }
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        // The session looks at its clocks while nothing arrives (it polls every 200 ms):
        // before the first picture, where a stream judged by the real clock fails, and
        // where the step clock stands longest since the last picture shown (or the PLAY).
        auto judged = [] { QTest::qWait(500); };
        judged();

        // Time passes in steps of a second at most, the camera's sound sent along.
        auto pass = [&](int ms) {
            for (int done = 0; done < ms;) {
                const int step = std::min(1000, ms - done);
                clock->advance(step);
                if (sound)
                    peer.sendSound(std::max(1, step / 40));
                done += step;
            }
        };
        // A slice made larger by bytes after its end, which only a decoder would read.
        auto picture = [&](int inGroup) {
            QList<QByteArray> units = tinyPicture(inGroup);
            if (units.last().size() < sliceBytes)
                units.last().append(QByteArray(sliceBytes - units.last().size(), char(0x5a)));
            return units;
        };
        // The pictures before the first key frame, which none of them can be shown without.
        const int waiting = (group - beginAt) % group;
        for (int i = 0; i < waiting; ++i) {
            if (i > 0)
                pass(intervalMs);
            peer.sendPicture(picture(beginAt + i));
        }
        // From the key frame on, each picture is waited for before the time moves on.
        for (int i = 0; i < pictures; ++i) {
            if (i > 0 || waiting > 0) {
                pass(intervalMs + (i % 2 == 1 ? heldMs : -heldMs));
                if (i == 0 || intervalMs > 1000)
                    judged();
            }
            peer.sendPicture(picture(i % group));
            QVERIFY2(collector.waitFor([&](const FrameCollector::Frames &f) {
                         return FrameCollector::count(f, FrameCollector::isVideo) > i
                                || std::any_of(f.begin(), f.end(), isNotice);
                     }, 20000),
                     qPrintable(QStringLiteral("picture %1 from the key frame on not handed over").arg(i)));
        }
        const FrameCollector::Frames frames = collector.frames();
        QVERIFY2(std::none_of(frames.begin(), frames.end(), isNotice), "connected again");
        QCOMPARE(peer.requests("PLAY"), 1);
        QCOMPARE(FrameCollector::count(frames, FrameCollector::isVideo), pictures);
        const auto first = std::find_if(frames.begin(), frames.end(), FrameCollector::isVideo);
        QVERIFY(r6IsKeyFrameType(first->header.uiFrameType));
        if (sound)
            QVERIFY(FrameCollector::count(frames, isSound) > 0);
    }

    // A stream whose pictures stop making pictures that can be shown is connected again,
    // its consumer told why first, once the stream has shown none for the bound of its
    // video's pace (the data time-out for a camera at 25 pictures a second), not a step
    // earlier, whatever else comes: frames of parameter sets and SEI, or of access unit
    // delimiters and SEI (no slice, no picture); P pictures naming a picture parameter set
    // never sent, or a PPS naming a sequence parameter set never sent, which no decoder can
    // decode; sound going on while the video stopped.
    void streamsWithoutPicturesAreConnectedAgain_data()
    {
        QTest::addColumn<Pictureless>("kind");
        QTest::addColumn<int>("boundMs");    // after the last picture shown
        QTest::addColumn<int>("sliceBytes"); // each slice made this large (sent in fragments); 0: as written
        QTest::newRow("parameter sets and SEI") << Pictureless::ParameterSets << 5000 << 0;
        QTest::newRow("delimiters and SEI") << Pictureless::Delimiters << 5000 << 0;
        QTest::newRow("P pictures naming a PPS never sent") << Pictureless::UnknownPps << 5000 << 0;
        QTest::newRow("P pictures naming a PPS never sent, in fragments") << Pictureless::UnknownPps << 5000 << 4000;
        QTest::newRow("a PPS naming an SPS never sent, and P pictures naming it")
            << Pictureless::PpsWithoutSps << 5000 << 0;
        QTest::newRow("a PPS naming an SPS never sent, and P pictures naming it, in fragments")
            << Pictureless::PpsWithoutSps << 5000 << 4000;
        QTest::newRow("video stopped, sound goes on") << Pictureless::SoundAlone << 5000 << 0;
    }

    void streamsWithoutPicturesAreConnectedAgain()
    {
        QFETCH(Pictureless, kind);
        QFETCH(int, boundMs);
        QFETCH(int, sliceBytes);
        ScopedStepClock clock;
        RtspClientSettings settings = rtspClientSettings();
        settings.dataTimeoutMs = m_defaults.dataTimeoutMs;
        settings.longestGroupMs = m_defaults.longestGroupMs;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        behaviour.sound = kind == Pictureless::SoundAlone;
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);

        // Sends one frame (or block of sound) and waits until it is handed over.
        auto handedOver = [&](const std::function<void()> &send) {
            const size_t before = collector.frames().size();
            send();
            return collector.waitFor([&](const FrameCollector::Frames &f) { return f.size() > before; }, 20000);
        };
        // Two seconds of a camera at 25 pictures a second.
        for (int i = 0; i < 50; ++i) {
            if (i > 0)
                clock->advance(40);
            QVERIFY(handedOver([&] { peer.sendPicture(tinyPicture(i % 25)); }));
        }
        int number = 49;
        auto sendPictureless = [&] {
            switch (kind) {
            case Pictureless::ParameterSets:
                peer.sendPicture({TinyH264::sps(kTinySize, kTinySize), TinyH264::pps(), seiUnit()});
                break;
            case Pictureless::Delimiters:
                peer.sendPicture({kDelimiter, seiUnit()});
                break;
            case Pictureless::UnknownPps:
            case Pictureless::PpsWithoutSps: {
                // Made larger by bytes after its end, which only a decoder would read.
                QByteArray slice = TinyH264::repeatSlice(kTinySize, kTinySize, ++number % 25, 1);
                slice.append(QByteArray(std::max(0, sliceBytes - int(slice.size())), char(0x5a)));
                if (kind == Pictureless::PpsWithoutSps)
                    peer.sendPicture({TinyH264::pps(1, 5), slice});
                else
                    peer.sendPicture({slice});
                break;
            }
            case Pictureless::SoundAlone:
                peer.sendSound(1);
                break;
            }
        };
        // Two handed over in a row: the second is read on a later round of the session's
        // loop than the first, which has judged the stream at the clock's time by then.
        for (int elapsed = 0; elapsed < boundMs;) {
            const int step = std::min(500, boundMs - elapsed);
            clock->advance(step);
            elapsed += step;
            QVERIFY2(handedOver(sendPictureless) && handedOver(sendPictureless),
                     qPrintable(QStringLiteral("nothing handed over %1 ms after the last picture").arg(elapsed)));
            const FrameCollector::Frames frames = collector.frames();
            QVERIFY2(std::none_of(frames.begin(), frames.end(), isNotice),
                     qPrintable(QStringLiteral("connected again %1 ms after the last picture").arg(elapsed)));
        }
        QCOMPARE(peer.requests("PLAY"), 1);
        clock->advance(1);
        sendPictureless();
        QVERIFY2(collector.waitFor([](const FrameCollector::Frames &f) { return std::any_of(f.begin(), f.end(), isNotice); },
                                   20000),
                 "not connected again");
        const FrameCollector::Frames frames = collector.frames();
        const auto notice = std::find_if(frames.begin(), frames.end(), isNotice);
        QCOMPARE(notice->param, kRtspLostNoPicture | 1u << 16);
        // And connected again after the first pause.
        QVERIFY(clock->waitForSleepers(1));
        clock->advance(1000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 2, 20000);
    }

    // Before a stream has shown its pace it is judged by the slowest camera served (a
    // picture every 10 s, and half of that for the jitter of the way), not three of its
    // intervals: a device that answers PLAY and sends nothing, or a hung camera that gives
    // one picture a session, is told (nothing comes) and connected again 15 s after the
    // PLAY or that picture, not a step earlier; and so every session again. Slices that
    // make no picture after that one picture keep it no longer, also where the camera's
    // key frames are I pictures without an IDR (no key frame slice the stream waits for):
    // after a picture, only pictures keep a stream.
    void freshSessionsAreJudgedByTheSlowestCamera_data()
    {
        QTest::addColumn<int>("pictures");    // sent after each PLAY
        QTest::addColumn<bool>("intra");      // each an I picture without an IDR, after its sets
        QTest::addColumn<bool>("slices");     // then a slice naming a PPS never sent, every 2.5 s
        QTest::addColumn<unsigned>("why");
        QTest::newRow("PLAY brings nothing") << 0 << false << false << kRtspLostSilent;
        QTest::newRow("one picture a session") << 1 << false << false << kRtspLostSilent;
        QTest::newRow("one I picture a session, then slices that make none")
            << 1 << true << true << kRtspLostNoPicture;
    }

    void freshSessionsAreJudgedByTheSlowestCamera()
    {
        QFETCH(int, pictures);
        QFETCH(bool, intra);
        QFETCH(bool, slices);
        QFETCH(unsigned, why);
        ScopedStepClock clock;
        RtspClientSettings settings = rtspClientSettings();
        settings.dataTimeoutMs = m_defaults.dataTimeoutMs;
        settings.longestGroupMs = m_defaults.longestGroupMs;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        // The session looks at the clock every 200 ms while nothing arrives.
        auto judged = [] { QTest::qWait(500); };
        auto notices = [&] { return FrameCollector::count(collector.frames(), isNotice); };
        // Sends a frame and waits until it is handed over.
        auto handedOver = [&](const std::function<void()> &send) {
            const int before = FrameCollector::count(collector.frames(), FrameCollector::isVideo);
            send();
            return collector.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) > before;
            }, 20000);
        };
        int handed = 0;
        for (int session = 1; session <= 2; ++session) {
            QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), session, 20000);
            QVERIFY(peer.settle());
            for (int i = 0; i < pictures; ++i) {
                clock->advance(1000);
                QVERIFY(handedOver([&] {
                    if (intra)
                        peer.sendPicture({TinyH264::sps(kTinySize, kTinySize), TinyH264::pps(),
                                          TinyH264::slice(7, 0, kTinySize * kTinySize / 256, 0)});
                    else
                        peer.sendPictures(1);
                }));
                ++handed;
            }
            for (int elapsed = 0; elapsed < 15000; elapsed += 2500) {
                clock->advance(2500);
                if (slices) {
                    QVERIFY(handedOver([&] { peer.sendPicture({TinyH264::repeatSlice(kTinySize, kTinySize, 1, 1)}); }));
                    ++handed;
                }
                judged();
                QVERIFY2(notices() == session - 1,
                         qPrintable(QStringLiteral("told %1 ms into session %2").arg(elapsed + 2500).arg(session)));
            }
            clock->advance(1);
            QVERIFY2(collector.waitFor([&](const FrameCollector::Frames &f) {
                         return FrameCollector::count(f, isNotice) == session;
                     }, 20000),
                     qPrintable(QStringLiteral("session %1 not told").arg(session)));
            const FrameCollector::Frames frames = collector.frames();
            QCOMPARE(std::find_if(frames.rbegin(), frames.rend(), isNotice)->param, why | 1u << 16);
            // Connected again after the pause.
            QVERIFY(clock->waitForSleepers(1));
            clock->advance(session * 1000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 3, 20000);
        QCOMPARE(FrameCollector::count(collector.frames(), FrameCollector::isVideo), handed);
    }

    // A camera that dies while its server still answers, each PLAY bringing one picture of
    // it and no more: once its consumers were told (it was connected again), they are told
    // it waits right after that picture, and stand told up to the next reconnection, every
    // session, so that a pane never stands on that picture without a word; also where the
    // camera is remembered slow from a still scene, but went at 25 a second since. A camera
    // back at its pace has the word cleared by its second picture; one at a picture every
    // 10 s is told nothing for its first picture after a reconnection, whose next picture
    // is not due for 10 s.
    void aCameraSendingOnePictureASessionIsToldTheWholeTime_data()
    {
        QTest::addColumn<int>("intervalMs"); // its pace while it lives
        QTest::addColumn<bool>("stillFirst"); // the first session begun in a still scene, pictures 10 s apart
        QTest::addColumn<int>("sessions");   // of one picture each, after the first silence
        QTest::addColumn<bool>("back");      // then back at its pace
        QTest::newRow("25 a second, then one picture a session") << 40 << false << 3 << false;
        QTest::newRow("25 a second, one picture a session, then back") << 40 << false << 2 << true;
        QTest::newRow("once slow, 25 a second, then one picture a session") << 40 << true << 2 << false;
        QTest::newRow("a picture every 10 s, back after a silence") << 10000 << false << 0 << true;
    }

    void aCameraSendingOnePictureASessionIsToldTheWholeTime()
    {
        QFETCH(int, intervalMs);
        QFETCH(bool, stillFirst);
        QFETCH(int, sessions);
        QFETCH(bool, back);
        ScopedStepClock clock;
        RtspClientSettings settings = rtspClientSettings();
        settings.dataTimeoutMs = m_defaults.dataTimeoutMs;
        settings.longestGroupMs = m_defaults.longestGroupMs;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        behaviour.ticksPerPicture = uint32_t(intervalMs) * 90;
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        // The session looks at the clock every 200 ms while nothing arrives.
        auto judged = [] { QTest::qWait(500); };
        // What a consumer says after the deliveries so far: a word stands until a picture
        // (any video frame) comes.
        auto told = [](const FrameCollector::Frames &f) {
            const auto last = std::find_if(f.rbegin(), f.rend(), [](const ReceivedFrame &r) {
                return isNotice(r) || isWaiting(r) || FrameCollector::isVideo(r);
            });
            return last != f.rend() && !FrameCollector::isVideo(*last);
        };
        int inGroup = 0;
        // A picture after the step, handed over.
        auto take = [&](int stepMs) {
            clock->advance(stepMs);
            const int before = FrameCollector::count(collector.frames(), FrameCollector::isVideo);
            peer.sendPicture(tinyPicture(inGroup++ % 25));
            return collector.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) > before;
            }, 20000);
        };
        // Up to the stall of a camera not heard from, or of one at this pace, and one step on:
        // the stream is told it is lost; the consumer stands told all along.
        int lost = 0;
        auto silence = [&](int stallMs, bool toldAlong) {
            for (int elapsed = 0; elapsed < stallMs; elapsed += 2500) {
                clock->advance(std::min(2500, stallMs - elapsed));
                judged();
                if (toldAlong)
                    QVERIFY2(told(collector.frames()),
                             qPrintable(QStringLiteral("no word %1 ms into the silence after reconnection %2")
                                            .arg(std::min(elapsed + 2500, stallMs)).arg(lost)));
                QVERIFY2(FrameCollector::count(collector.frames(), isNotice) == lost, "connected again before the stall");
            }
            clock->advance(1);
            ++lost;
            QVERIFY2(collector.waitFor([&](const FrameCollector::Frames &f) {
                         return FrameCollector::count(f, isNotice) == lost;
                     }, 20000),
                     qPrintable(QStringLiteral("not connected again the %1. time").arg(lost)));
            // Connected again after the pause.
            QVERIFY(clock->waitForSleepers(1));
            clock->advance(settings.maxRetryMs);
            QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), lost + 1, 20000);
            QVERIFY(peer.settle());
            inGroup = 0; // a session begins at a key frame
        };

        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        QVERIFY(peer.settle());
        // Alive at its pace, then it stops: the first silence, up to the stall of the pace
        // it is remembered for.
        QVERIFY(take(0));
        for (int i = 0; stillFirst && i < 2; ++i)
            QVERIFY(take(10000));
        for (int i = 1; i < (intervalMs < 1000 ? 50 : 4); ++i)
            QVERIFY(take(intervalMs));
        silence(stillFirst ? 30000 : std::max(settings.dataTimeoutMs, 3 * intervalMs), false);
        QVERIFY(!QTest::currentTestFailed());
        for (int session = 1; session <= sessions; ++session) {
            QVERIFY(take(1000));
            QVERIFY2(collector.waitFor(told, 20000),
                     qPrintable(QStringLiteral("not told after the picture of reconnection %1").arg(session)));
            silence(15000, true);
            if (QTest::currentTestFailed())
                return;
        }
        if (!back)
            return;
        const int waitingBefore = FrameCollector::count(collector.frames(), isWaiting);
        QVERIFY(take(1000));
        if (intervalMs < 1000) {
            // Shows no pace yet: told again; its second picture shows it.
            QVERIFY2(collector.waitFor(told, 20000), "not told after the first picture back");
            QVERIFY(take(intervalMs));
        }
        const int waitingBack = FrameCollector::count(collector.frames(), isWaiting);
        for (int i = 0; i < 3; ++i) {
            judged();
            QVERIFY2(!told(collector.frames()), "told while it is back at its pace");
            QVERIFY(take(intervalMs));
        }
        judged();
        const FrameCollector::Frames frames = collector.frames();
        QVERIFY2(!told(frames), "told while it is back at its pace");
        QCOMPARE(FrameCollector::count(frames, isWaiting), waitingBack);
        QCOMPARE(waitingBack - waitingBefore, intervalMs < 1000 ? 1 : 0);
        QCOMPARE(FrameCollector::count(frames, isNotice), lost);
    }

    // A camera that went slow over a still scene (a session begun in it: pictures 10 s
    // apart, none lost) is waited for at that pace before it is connected again, but once
    // it dies after moving again at 25 a second its consumers are told it waits for a
    // picture after the data time-out (5 s), at its current pace. Outages of the link (its
    // numbers leap over the pictures lost) are no slow pace: a camera that had two of them
    // in a row is connected again 5 s after it dies, with no word before.
    void aDeadCameraIsToldAtItsCurrentPace_data()
    {
        QTest::addColumn<QList<int>>("stepsMs"); // between the pictures before the motion
        QTest::addColumn<QList<int>>("lost");    // on each step
        QTest::addColumn<int>("waitingMs");      // the word after the last picture; 0: none
        QTest::addColumn<int>("reconnectMs");
        QTest::newRow("a session begun in a still scene: pictures 10 s apart, none lost")
            << QList<int>{10000, 10000} << QList<int>{0, 0} << 5000 << 30000;
        QTest::newRow("two 4.5-s outages in a row, 111 pictures lost on each")
            << QList<int>{4480, 4480} << QList<int>{111, 111} << 0 << 5000;
    }

    void aDeadCameraIsToldAtItsCurrentPace()
    {
        QFETCH(QList<int>, stepsMs);
        QFETCH(QList<int>, lost);
        QFETCH(int, waitingMs);
        QFETCH(int, reconnectMs);
        ScopedStepClock clock;
        RtspClientSettings settings = rtspClientSettings();
        settings.dataTimeoutMs = m_defaults.dataTimeoutMs;
        settings.longestGroupMs = m_defaults.longestGroupMs;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        QVERIFY(peer.settle());
        auto judged = [] { QTest::qWait(500); };
        int shown = 0;
        int inGroup = 0;
        // A picture after the step, after `lostOnIt` pictures lost on the way (a key frame
        // then: those between referred to what was lost), waited for.
        auto take = [&](int stepMs, int lostOnIt) {
            clock->advance(stepMs);
            if (lostOnIt > 0) {
                peer.losePictures(lostOnIt);
                inGroup = 0;
            }
            peer.sendPicture(tinyPicture(inGroup++ % 25));
            ++shown;
            return collector.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) >= shown;
            }, 20000);
        };
        const bool outages = lost.first() > 0;
        QVERIFY(take(0, 0));
        // Outages come to a camera that shows its pace first; a still scene is where the
        // session began.
        for (int i = 0; outages && i < 50; ++i)
            QVERIFY(take(40, 0));
        for (int i = 0; i < stepsMs.size(); ++i)
            QVERIFY2(take(stepsMs[i], lost[i]), qPrintable(QStringLiteral("picture after step %1").arg(i)));
        for (int i = 0; i < 50; ++i)
            QVERIFY(take(40, 0));
        QVERIFY2(FrameCollector::count(collector.frames(), isNotice) == 0, "connected again while it sent");
        const FrameCollector::Frames before = collector.frames();
        const auto last = std::find_if(before.rbegin(), before.rend(), FrameCollector::isVideo);
        QVERIFY(last != before.rend());
        if (outages)
            QVERIFY2(last->header.uiFrameId >= 2 * 111, qPrintable(QString::number(last->header.uiFrameId)));
        // The camera dies: the word, at its current pace, then the reconnection.
        int elapsed = 0;
        auto passTo = [&](int ms) {
            while (elapsed < ms) {
                const int step = std::min(2500, ms - elapsed);
                clock->advance(step);
                elapsed += step;
                judged();
            }
        };
        // Told once, and again when it dies once more after pictures came back.
        for (int told = 1; waitingMs > 0 && told <= 2; ++told) {
            if (told == 2) {
                for (int i = 0; i < 3; ++i)
                    QVERIFY(take(40, 0));
                elapsed = 0;
            }
            passTo(waitingMs);
            QCOMPARE(FrameCollector::count(collector.frames(), isWaiting), told - 1);
            clock->advance(1);
            ++elapsed;
            QVERIFY2(collector.waitFor([&](const FrameCollector::Frames &f) {
                         return FrameCollector::count(f, isWaiting) == told;
                     }, 20000),
                     qPrintable(QStringLiteral("not told it waits, time %1").arg(told)));
            const FrameCollector::Frames frames = collector.frames();
            const auto word = std::find_if(frames.rbegin(), frames.rend(), isWaiting);
            QCOMPARE(word->param, 1u << 16);
            QCOMPARE(word->length, 0);
        }
        passTo(reconnectMs);
        QCOMPARE(FrameCollector::count(collector.frames(), isNotice), 0);
        QCOMPARE(peer.requests("PLAY"), 1);
        clock->advance(1);
        QVERIFY2(collector.waitFor([](const FrameCollector::Frames &f) { return std::any_of(f.begin(), f.end(), isNotice); },
                                   20000),
                 "not connected again");
        const FrameCollector::Frames frames = collector.frames();
        QCOMPARE(std::find_if(frames.begin(), frames.end(), isNotice)->param, kRtspLostSilent | 1u << 16);
        // Said once a silence, before the reconnection (never where the bounds are alike).
        QCOMPARE(FrameCollector::count(frames, isWaiting), waitingMs > 0 ? 2 : 0);
    }

    // Slices that never make a picture keep a stream no longer than its bound: a fresh
    // session whose key frames come broken (a fragment lost, two packets out of order, a
    // flood of parameter sets the gate refuses) is told 15 s after the PLAY, as one that
    // brings nothing, not after the longest group; so is one that brings sound alone.
    // After pictures, broken key frames keep it no longer than its pace's bound (5 s).
    void slicesWithoutPicturesKeepNoStreamPastItsBound_data()
    {
        using Breakage = PacingRtspPeer::Behaviour::Breakage;
        QTest::addColumn<Breakage>("breakage");
        QTest::addColumn<int>("whole");  // pictures sent whole first, 40 ms apart
        QTest::addColumn<bool>("sound"); // sound alone in place of the pictures
        QTest::addColumn<int>("boundMs"); // after the PLAY, or the last picture shown
        QTest::newRow("fresh, every key frame missing a fragment") << Breakage::KeyFramesHoled << 0 << false << 15000;
        QTest::newRow("fresh, two packets of every picture swapped") << Breakage::PacketsSwapped << 0 << false << 15000;
        QTest::newRow("fresh, 100 parameter sets before every picture") << Breakage::SetsFlood << 0 << false << 15000;
        QTest::newRow("fresh, sound alone") << Breakage::None << 0 << true << 15000;
        QTest::newRow("a second of pictures, then every key frame missing a fragment")
            << Breakage::KeyFramesHoled << 25 << false << 5000;
    }

    void slicesWithoutPicturesKeepNoStreamPastItsBound()
    {
        using Breakage = PacingRtspPeer::Behaviour::Breakage;
        QFETCH(Breakage, breakage);
        QFETCH(int, whole);
        QFETCH(bool, sound);
        QFETCH(int, boundMs);
        ScopedStepClock clock;
        RtspClientSettings settings = rtspClientSettings();
        settings.dataTimeoutMs = m_defaults.dataTimeoutMs;
        settings.longestGroupMs = m_defaults.longestGroupMs;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        behaviour.sound = sound;
        behaviour.breakage = breakage;
        behaviour.brokenFrom = whole;
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        const LogCounter setsRefused(QStringLiteral("more sequence parameter sets in one than a stream has ids"));
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        QVERIFY(peer.settle());
        auto judged = [] { QTest::qWait(500); };
        for (int i = 0; i < whole; ++i) {
            if (i > 0)
                clock->advance(40);
            peer.sendPictures(1);
            QVERIFY(collector.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) > i;
            }, 20000));
        }
        // What keeps coming, a second of it every second: the clip's pictures broken, or
        // sound.
        auto send = [&] {
            if (sound)
                peer.sendSound(25);
            else
                peer.sendPictures(25);
            QVERIFY(peer.settle());
        };
        // Up to the bound; the session is given the time to judge the stream at its end.
        for (int elapsed = 0; elapsed < boundMs; elapsed += 1000) {
            clock->advance(std::min(1000, boundMs - elapsed));
            send();
        }
        judged();
        QVERIFY2(FrameCollector::count(collector.frames(), isNotice) == 0, "told before the bound");
        QCOMPARE(FrameCollector::count(collector.frames(), FrameCollector::isVideo), whole);
        clock->advance(1);
        send();
        QVERIFY2(collector.waitFor([](const FrameCollector::Frames &f) { return std::any_of(f.begin(), f.end(), isNotice); },
                                   20000),
                 "not told at the bound");
        const FrameCollector::Frames frames = collector.frames();
        QCOMPARE(std::find_if(frames.begin(), frames.end(), isNotice)->param, kRtspLostNoPicture | 1u << 16);
        QCOMPARE(peer.requests("PLAY"), 1);
        // Refused for the number of its sets, and said so.
        if (breakage == Breakage::SetsFlood)
            QVERIFY(setsRefused.count() >= 1);
    }

    // A PLAY that begins within a key frame's packets (the server starts at the packet it
    // is on: the tail fragments of a large key frame) has no whole key frame to show; the
    // camera's next one comes a group later. Those tail fragments are no key frame that
    // began: the session waits for the next as it waits within any group, up to the
    // longest group, while slices keep coming.
    void aPlayBegunWithinAKeyFrameWaitsForTheNext_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::addColumn<QByteArray>("first"); // the PLAY's first video payload
        QTest::addColumn<int>("nextKeyMs");    // when the next key frame's first slice comes
        // FU-A of an IDR slice: the middle fragment, and the last (end bit).
        QTest::newRow("H.264, a middle fragment of a key frame, key frames 20 s apart")
            << false << QByteArray("\x7c\x05\xaa\xbb", 4) << 20000;
        QTest::newRow("H.264, the last fragment of a key frame, key frames 20 s apart")
            << false << QByteArray("\x7c\x45\xaa\xbb", 4) << 20000;
        // H.265 FU of an IDR_W_RADL slice (type 19), its middle fragment.
        QTest::newRow("H.265, a middle fragment of a key frame, key frames 20 s apart")
            << true << QByteArray("\x62\x01\x13\xaa\xbb", 5) << 20000;
        // The second slice of a key frame, whole (first_mb_in_slice 1).
        QTest::newRow("H.264, a later slice of a key frame, key frames 20 s apart")
            << false << QByteArray("\x65\x40\xaa", 3) << 20000;
        QTest::newRow("H.264, begun right after a key frame, key frames 20 s apart")
            << false << QByteArray("\x41\x9a\xaa", 3) << 20000;
    }

    void aPlayBegunWithinAKeyFrameWaitsForTheNext()
    {
        QFETCH(bool, h265);
        QFETCH(QByteArray, first);
        QFETCH(int, nextKeyMs);
        RtspClientSettings settings;
        settings.dataTimeoutMs = 5000;
        settings.longestGroupMs = 30000;
        StreamLiveness liveness;
        liveness.begin(0, settings);
        // A P slice, whole in one packet.
        const QByteArray slice = h265 ? QByteArray("\x02\x01\xaa", 3) : QByteArray("\x41\x9a\xaa", 3);
        for (qint64 now = 0; now < nextKeyMs; now += 40) {
            const QByteArray &payload = now == 0 ? first : slice;
            bool key = false;
            QVERIFY(StreamLiveness::carriesSlice(h265, reinterpret_cast<const uint8_t *>(payload.constData()),
                                                 size_t(payload.size()), &key));
            liveness.packet(now);
            liveness.waiting(now, key);
            QVERIFY2(liveness.verdict(now) == StreamLiveness::Verdict::Alive,
                     qPrintable(QStringLiteral("connected again %1 ms after the PLAY, before its first key frame")
                                    .arg(now)));
        }
    }

    // A camera remembered slow whose pictures stop while its sender still hands on frames
    // that are no picture (its parameter sets, once a second): its consumers are told it
    // waits for a picture, and such a frame, which a pane takes for the pictures coming
    // back, is followed by the word again; the last word before the reconnection says it
    // waits.
    void aDeadCameraStillSendingSetsIsToldItWaits()
    {
        ScopedStepClock clock;
        RtspClientSettings settings = rtspClientSettings();
        settings.dataTimeoutMs = m_defaults.dataTimeoutMs;
        settings.longestGroupMs = m_defaults.longestGroupMs;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        QVERIFY(peer.settle());
        int shown = 0;
        int inGroup = 0;
        auto take = [&](int stepMs) {
            clock->advance(stepMs);
            peer.sendPicture(tinyPicture(inGroup++ % 25));
            ++shown;
            return collector.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) >= shown;
            }, 20000);
        };
        // A session begun in a still scene, then moving at 25 a second.
        QVERIFY(take(0));
        QVERIFY(take(10000));
        QVERIFY(take(10000));
        for (int i = 0; i < 50; ++i)
            QVERIFY(take(40));
        // Dies: its parameter sets alone, once a second, up to its stall.
        const QList<QByteArray> sets = TinyH264::keyFrame(kTinySize, kTinySize).mid(0, 2);
        for (int second = 1; second < 30; ++second) {
            clock->advance(1000);
            peer.sendPicture(sets);
            QVERIFY(peer.settle());
            QTest::qWait(100);
        }
        // The word after the last frame, waited for generously (the session says it at its
        // next look).
        const auto toldLast = [](const FrameCollector::Frames &f) {
            return std::find_if(f.rbegin(), f.rend(), isWaiting) < std::find_if(f.rbegin(), f.rend(), FrameCollector::isVideo);
        };
        collector.waitFor(toldLast, 5000);
        const FrameCollector::Frames frames = collector.frames();
        QCOMPARE(FrameCollector::count(frames, isNotice), 0);
        QVERIFY(FrameCollector::count(frames, isWaiting) >= 1);
        const auto lastWaiting = std::find_if(frames.rbegin(), frames.rend(), isWaiting);
        QVERIFY2(toldLast(frames),
                 qPrintable(QStringLiteral("%1 frames after the last word it waits, %2 sets frames in all")
                                .arg(lastWaiting - frames.rbegin())
                                .arg(FrameCollector::count(frames, FrameCollector::isVideo) - shown)));
    }

    // A camera whose still scene is sent as key frames alone, each after its parameter
    // sets in a frame of their own (the marker bit set after them): those frames are no
    // pictures lost, so the still scene is remembered as the camera's slow pace, as it is
    // for one that sends its sets within the picture. Once it dies after moving again at
    // 25 a second it is told it waits after 5 s and connected again after 30 s.
    void aStillSceneOfKeyFramesAfterTheirOwnSetsIsRemembered_data()
    {
        QTest::addColumn<bool>("setsApart");
        QTest::newRow("sets in a frame of their own") << true;
        QTest::newRow("sets within the key frame") << false;
    }

    void aStillSceneOfKeyFramesAfterTheirOwnSetsIsRemembered()
    {
        QFETCH(bool, setsApart);
        ScopedStepClock clock;
        RtspClientSettings settings = rtspClientSettings();
        settings.dataTimeoutMs = m_defaults.dataTimeoutMs;
        settings.longestGroupMs = m_defaults.longestGroupMs;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        QVERIFY(peer.settle());
        const QList<QByteArray> key = TinyH264::keyFrame(kTinySize, kTinySize);
        int delivered = 0;
        auto send = [&](const QList<QByteArray> &units) {
            peer.sendPicture(units);
            ++delivered;
            return collector.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) >= delivered;
            }, 20000);
        };
        auto still = [&] {
            if (!setsApart)
                return send(key);
            // The sets' frame is handed on with the key frame, or before it.
            peer.sendPicture(key.mid(0, 2));
            if (!peer.settle())
                return false;
            QTest::qWait(100);
            delivered = FrameCollector::count(collector.frames(), FrameCollector::isVideo);
            return send(key.mid(2));
        };
        QVERIFY(still());
        for (int i = 0; i < 2; ++i) {
            clock->advance(10000);
            QVERIFY(still());
        }
        for (int i = 1; i <= 50; ++i) {
            clock->advance(40);
            QVERIFY(send(tinyPicture(i % 25 == 0 ? 1 : i % 25)));
        }
        auto judged = [] { QTest::qWait(500); };
        for (int elapsed = 0; elapsed < 30000; elapsed += 2500) {
            clock->advance(2500);
            judged();
        }
        const FrameCollector::Frames frames = collector.frames();
        QVERIFY2(FrameCollector::count(frames, isNotice) == 0, "connected again before its remembered pace's bound");
        QCOMPARE(FrameCollector::count(frames, isWaiting), 1);
    }

    // A camera whose video counter also numbers the packets of a track the session did not
    // set up (20-ms sound beside 30 pictures a second: 2, 2, 1 numbers between its
    // pictures in turn): every picture is shown, and the stream plays on with one PLAY.
    void aSenderSpendingNumbersUnevenlyShowsEveryPicture()
    {
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        behaviour.spentBefore = {2, 2, 1};
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        QVERIFY(peer.settle());
        constexpr int kPictures = 100; // four groups of the clip
        peer.sendPictures(kPictures);
        QVERIFY(peer.settle());
        const auto allShown = [](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, FrameCollector::isVideo) >= kPictures;
        };
        collector.waitFor(allShown, 20000);
        const FrameCollector::Frames frames = collector.frames();
        QCOMPARE(FrameCollector::count(frames, FrameCollector::isVideo), kPictures);
        QCOMPARE(FrameCollector::count(frames, isNotice), 0);
        QCOMPARE(FrameCollector::count(frames, isWaiting), 0);
        QCOMPARE(peer.connections(), 1);
    }

    // A link that loses the picture after each key frame: the key frames are shown, the
    // pictures after them are held back until the next one (they refer to the lost one).
    // Once they were held back for longer than the key frames lie apart, the pane is told
    // the stream waits for pictures, and again after each key frame shown meanwhile, which
    // a pane takes for the pictures going on.
    void picturesHeldBackPastAKeyFrameIntervalAreTold()
    {
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = clipPath();
        PacingRtspPeer peer(behaviour);
        QVERIFY(peer.start());
        FrameCollector collector;
        Handle handle{openPlaying(peer, "/live/ch1/0", kRtspModeLive, collector)};
        QVERIFY(handle.value > 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests("PLAY"), 1, 20000);
        QVERIFY(peer.settle());
        // Groups of 25: the key frame, one picture lost, 23 held back.
        constexpr int kGroups = 4;
        for (int group = 0; group < kGroups; ++group) {
            peer.sendPictures(1);
            peer.losePictures(1);
            peer.sendPictures(23);
        }
        peer.sendPictures(1);
        QVERIFY(peer.settle());
        const auto keysShown = [](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, FrameCollector::isVideo) >= kGroups + 1;
        };
        QVERIFY(collector.waitFor(keysShown, 20000));
        // The word for the last group's pictures, which come before its key frame.
        const auto toldAfterThird = [](const FrameCollector::Frames &f) {
            int keys = 0;
            int told = 0;
            for (const ReceivedFrame &frame : f) {
                keys += FrameCollector::isVideo(frame) ? 1 : 0;
                told += keys >= 3 && isWaiting(frame) ? 1 : 0;
            }
            return told >= 2;
        };
        collector.waitFor(toldAfterThird, 5000);
        const FrameCollector::Frames frames = collector.frames();
        QCOMPARE(FrameCollector::count(frames, FrameCollector::isVideo), kGroups + 1);
        QCOMPARE(FrameCollector::count(frames, isNotice), 0);
        // Not within the first interval of the key frames; after each key frame once the
        // pictures were held back longer than that.
        QString order;
        for (const ReceivedFrame &frame : frames)
            order += FrameCollector::isVideo(frame) ? "K" : isWaiting(frame) ? "w" : "";
        QVERIFY2(order.startsWith("KK") && order.count('w') >= kGroups - 1 && toldAfterThird(frames), qPrintable(order));
    }
};

QTEST_GUILESS_MAIN(TestRtspPacing)
#include "tst_rtsppacing.moc"
