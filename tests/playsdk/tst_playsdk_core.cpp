// The play port's schedule (live within the real-play delay, playback by time stamp at
// each speed step), its frame buffer's catch-up, how a live port takes its frames (a
// burst whole; past its backlog, or after a loss, nothing until a key frame), and the
// audio codecs.
#include "AudioDecode.h"
#include "FrameQueue.h"
#include "HeldPictureRows.h"
#include "LiveIntake.h"
#include "PresentationClock.h"
#include "TinyH264.h"

#include <QtTest>

using namespace orvex::playsdk;

namespace {

constexpr std::int64_t kMs = 1000;
constexpr std::uint32_t kFrameTicks = 3600; // 40 ms at 90 kHz

struct Picture
{
    std::int64_t atMs; // arrival (live) or the time it is asked for (playback)
    std::uint32_t pts;
    int speed = 0;
    // Live: the arrival of the frame handed to the decoder when this picture came out
    // (-1: its own). Playback: taken in decode order without being shown.
    std::int64_t sentMs = -1;
    bool decodeOrder = false;
    // Taken in decode order: the picture's kind, 'I' (with parameter sets declaring two
    // pictures of reordering), 'P' or 'B'; 0 for none known.
    char kind = 0;
};

// The access unit of a picture of a kind, in byte-stream form.
QByteArray unitOf(char kind)
{
    switch (kind) {
    case 'I':
        return TinyH264::annexB({TinyH264::reorderingSps(2), TinyH264::pps(), TinyH264::keySlice(320, 240, 4)});
    case 'P':
        return TinyH264::annexB({TinyH264::slice(0, 0, 4, 1)});
    case 'B':
        return TinyH264::annexB({TinyH264::slice(1, 0, 4, 1)});
    default:
        return QByteArray();
    }
}

QByteArray frameOfType(std::uint32_t type, int payload = 4, std::uint32_t pts = 0)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = type;
    header.uiDataLen = std::uint32_t(payload);
    header.uiPts = pts;
    QByteArray frame(reinterpret_cast<const char *>(&header), sizeof header);
    frame += QByteArray(payload, '\x01');
    return frame;
}

// A frame of a script: 'K' key frame, 'P' other video frame, 'A' sound, of 100 bytes in
// all, stamped `pts`.
QueuedFrame scriptFrame(char kind, std::uint32_t pts = 0)
{
    const std::uint32_t type = kind == 'K'   ? R6_FRAME_VIDEO_KEY
                               : kind == 'P' ? R6_FRAME_VIDEO
                               : kind == 'k' ? R6_FRAME_SUB_VIDEO_KEY
                               : kind == 'p' ? R6_FRAME_SUB_VIDEO
                                             : R6_FRAME_AUDIO;
    const QByteArray bytes = frameOfType(type, 100 - kR6FrameHeaderSize, pts);
    return QueuedFrame::copyOf(bytes.constData(), bytes.size(), 0);
}

} // namespace

Q_DECLARE_METATYPE(QVector<Picture>)

class TestPlaySdkCore : public QObject
{
    Q_OBJECT

private slots:
    void schedule_data();
    void schedule();
    void playbackStepsStayEven();
    void liveCatchUpKeepsNewestKeyFrame();
    void liveIntakeNeverGoesOnWithoutAFrame_data();
    void liveIntakeNeverGoesOnWithoutAFrame();
    void pictureHeldOnceTheWaitPassesTheKeyInterval_data();
    void pictureHeldOnceTheWaitPassesTheKeyInterval();
    void pictureHeldByTheKeyIntervalOfTheStreamWaitedIn_data();
    void pictureHeldByTheKeyIntervalOfTheStreamWaitedIn();
    void audioCodecs();
};

void TestPlaySdkCore::schedule_data()
{
    // Live rows take the real-play delay (min, normal, max frames) and arrival times;
    // playback rows take the time each picture is asked for and its speed step.
    QTest::addColumn<bool>("live");
    QTest::addColumn<QVector<int>>("delay");
    QTest::addColumn<QVector<Picture>>("pictures");
    QTest::addColumn<QVector<qint64>>("dueMs");

    const QVector<int> realtime{0, 1, 2};
    const QVector<int> fluency{15, 31, 62};
    const auto steady = [](std::uint32_t pts0) {
        return QVector<Picture>{{1000, pts0}, {1040, pts0 + kFrameTicks}, {1080, pts0 + 2 * kFrameTicks}};
    };
    QTest::newRow("live realtime: shown on arrival") << true << realtime << steady(0)
                                                     << QVector<qint64>{1000, 1040, 1080};
    QTest::newRow("live fluency: held 15 frames") << true << fluency << steady(0)
                                                  << QVector<qint64>{1600, 1640, 1680};
    // 1035: 40 ms late less an eighth; 1065: 995 + 80 less an eighth of 75; then over
    // the max of 80 ms: back to normal (40 ms) less an eighth.
    QTest::newRow("live realtime: a burst is spread up to the max, then cut back to normal")
        << true << realtime
        << QVector<Picture>{{1000, 0}, {1000, kFrameTicks}, {1000, 2 * kFrameTicks}, {1000, 3 * kFrameTicks}}
        << QVector<qint64>{1000, 1035, 1065, 1035};
    QTest::newRow("live realtime: after a burst the wait shrinks back")
        << true << realtime
        << QVector<Picture>{{1000, 0}, {1000, kFrameTicks}, {1040, 2 * kFrameTicks}, {1080, 3 * kFrameTicks},
                            {1120, 4 * kFrameTicks}}
        << QVector<qint64>{1000, 1035, 1070, 1106, 1143};
    QTest::newRow("live fluency: a late picture restarts the schedule its min after arrival")
        << true << fluency << QVector<Picture>{{1000, 0}, {1040, kFrameTicks}, {2000, 2 * kFrameTicks}}
        << QVector<qint64>{1600, 1640, 2600};
    // Three B-frames, a frame each 40 ms in decode order (I0 P4 B2 B1 B3 P8 B6 B5 B7), the
    // decoder giving a picture out two frames after the first: shown in order, each 40 ms
    // after the one before, counted from the frame whose decoding gave it out.
    const auto t = [](int slot) { return std::uint32_t(slot) * kFrameTicks; };
    QTest::newRow("live B-frames: each picture 40 ms after the one shown before")
        << true << realtime
        << QVector<Picture>{{1000, t(0), 0, 1080}, {1120, t(1), 0, 1120}, {1080, t(2), 0, 1160},
                            {1160, t(3), 0, 1200}, {1040, t(4), 0, 1240}, {1280, t(5), 0, 1280},
                            {1240, t(6), 0, 1320}, {1320, t(7), 0, 1360}, {1200, t(8), 0, 1400}}
        << QVector<qint64>{1080, 1120, 1160, 1200, 1240, 1280, 1320, 1360, 1400};
    QTest::newRow("live: time stamps wrap around") << true << realtime << steady(0xFFFFFFFFu - kFrameTicks + 1)
                                                   << QVector<qint64>{1000, 1040, 1080};

    const QVector<int> none;
    QTest::newRow("playback normal speed: 40 ms apart")
        << false << none << QVector<Picture>{{1000, 0}, {1000, kFrameTicks}, {1000, 2 * kFrameTicks}}
        << QVector<qint64>{1000, 1040, 1080};
    QTest::newRow("playback 4X: 10 ms apart")
        << false << none << QVector<Picture>{{1000, 0, 2}, {1000, kFrameTicks, 2}, {1000, 2 * kFrameTicks, 2}}
        << QVector<qint64>{1000, 1010, 1020};
    QTest::newRow("playback 1/16X: 640 ms apart")
        << false << none << QVector<Picture>{{1000, 0, -4}, {1000, kFrameTicks, -4}} << QVector<qint64>{1000, 1640};
    QTest::newRow("playback: a speed change carries on from the picture shown last")
        << false << none
        << QVector<Picture>{{1000, 0}, {1000, kFrameTicks}, {1040, 2 * kFrameTicks, 1}, {1040, 3 * kFrameTicks, 1}}
        << QVector<qint64>{1000, 1040, 1060, 1080};
    QTest::newRow("playback: a step back (seek) starts again now")
        << false << none
        << QVector<Picture>{{1000, 90000}, {1040, 90000 + kFrameTicks}, {1100, 0}, {1100, kFrameTicks}}
        << QVector<qint64>{1000, 1040, 1100, 1140};
    QTest::newRow("playback: time stamps that do not move count one frame each")
        << false << none << QVector<Picture>{{1000, 0}, {1000, 0}, {1000, 0}} << QVector<qint64>{1000, 1040, 1080};
    QTest::newRow("playback: a stamp that does not move counts the stream's own interval")
        << false << none
        << QVector<Picture>{{1000, 0}, {1000, 2 * kFrameTicks}, {1000, 4 * kFrameTicks}, {1000, 4 * kFrameTicks}}
        << QVector<qint64>{1000, 1080, 1160, 1240};
    QTest::newRow("playback: a jump over 10 s starts again now")
        << false << none << QVector<Picture>{{1000, 0}, {1040, 11 * 90000}} << QVector<qint64>{1000, 1040};
    // Set aside unseen in decode order: the P-frames set the pace, the B-frames between
    // them cost no time, as the stream declares its reordering; any other step back (a
    // P-picture's, however small) starts again now.
    QTest::newRow("playback in decode order: B-frames take no time of their own")
        << false << none
        << QVector<Picture>{{1000, t(0), 0, -1, true, 'I'}, {1000, t(4), 0, -1, true, 'P'}, {1000, t(2), 0, -1, true, 'B'},
                            {1000, t(1), 0, -1, true, 'B'}, {1000, t(3), 0, -1, true, 'B'}, {1000, t(8), 0, -1, true, 'P'},
                            {1000, t(6), 0, -1, true, 'B'}, {1000, t(5), 0, -1, true, 'B'}, {1000, t(7), 0, -1, true, 'B'}}
        << QVector<qint64>{1000, 1160, 1160, 1160, 1160, 1320, 1320, 1320, 1320};
    // A stamp that does not move counts the stream's usual interval, which the steps of
    // frames taken in decode order (a P-picture four slots past the one before) are not.
    QTest::newRow("playback in decode order: a stamp that does not move after B-frames takes one interval")
        << false << none
        << QVector<Picture>{{1000, t(0), 0, -1, true, 'I'}, {1000, t(4), 0, -1, true, 'P'}, {1000, t(2), 0, -1, true, 'B'},
                            {1000, t(1), 0, -1, true, 'B'}, {1000, t(3), 0, -1, true, 'B'}, {1000, t(8), 0, -1, true, 'P'},
                            {1000, t(6), 0, -1, true, 'B'}, {1000, t(5), 0, -1, true, 'B'}, {1000, t(7), 0, -1, true, 'B'},
                            {1000, t(12), 0, -1, true, 'P'}, {1000, t(12), 0, -1, true, 'P'}}
        << QVector<qint64>{1000, 1160, 1160, 1160, 1160, 1320, 1320, 1320, 1320, 1480, 1520};
    QTest::newRow("playback in decode order: a step back of 3 s starts again now")
        << false << none
        << QVector<Picture>{{1000, t(100), 0, -1, true, 'I'}, {1000, t(104), 0, -1, true, 'P'},
                            {1200, t(25), 0, -1, true, 'P'}, {1200, t(26), 0, -1, true, 'P'}}
        << QVector<qint64>{1000, 1160, 1200, 1240};
    QTest::newRow("playback in decode order: P-pictures stepping back 0.52 s start again now")
        << false << none
        << QVector<Picture>{{1000, t(20), 0, -1, true, 'I'}, {1040, t(21), 0, -1, true, 'P'},
                            {1080, t(8), 0, -1, true, 'P'}, {1120, t(9), 0, -1, true, 'P'}}
        << QVector<qint64>{1000, 1040, 1080, 1120};
    QTest::newRow("playback in decode order: a B-picture 13 pictures back starts again now")
        << false << none
        << QVector<Picture>{{1000, t(20), 0, -1, true, 'I'}, {1040, t(21), 0, -1, true, 'P'},
                            {1040, t(22), 0, -1, true, 'P'}, {1040, t(23), 0, -1, true, 'P'},
                            {1080, t(8), 0, -1, true, 'B'}}
        << QVector<qint64>{1000, 1040, 1080, 1120, 1080};
    QTest::newRow("playback far behind: starts again instead of racing")
        << false << none << QVector<Picture>{{1000, 0}, {2000, kFrameTicks}, {2000, 2 * kFrameTicks}}
        << QVector<qint64>{1000, 2000, 2040};
    QTest::newRow("playback a little behind: the schedule moves with the late picture")
        << false << none << QVector<Picture>{{1000, 0}, {1052, kFrameTicks}, {1060, 2 * kFrameTicks}}
        << QVector<qint64>{1000, 1052, 1092};
}

void TestPlaySdkCore::schedule()
{
    QFETCH(bool, live);
    QFETCH(QVector<int>, delay);
    QFETCH(QVector<Picture>, pictures);
    QFETCH(QVector<qint64>, dueMs);

    PresentationClock clock;
    clock.setFrameRate(25);
    QVector<qint64> due;
    for (const Picture &p : pictures) {
        const std::int64_t at = p.atMs * kMs;
        if (p.sentMs >= 0)
            clock.frameSent(p.sentMs * kMs);
        std::int64_t dueUs = 0;
        if (live)
            dueUs = clock.liveDue(at, p.pts, {delay.value(0), delay.value(1), delay.value(2)});
        else if (p.decodeOrder) {
            const QByteArray unit = unitOf(p.kind);
            dueUs = clock.playbackDueInDecodeOrder(at, p.pts, p.speed,
                                                   reinterpret_cast<const std::uint8_t *>(unit.constData()),
                                                   std::size_t(unit.size()), false);
        }
        else
            dueUs = clock.playbackDue(at, p.pts, p.speed);
        due << qint64(dueUs / kMs);
    }
    QCOMPARE(due, dueMs);
}

// Device playback of a camera with three B-frames, as the port plays it: the recorder
// sends a frame each 40 ms in decode order (I0 P4 B2 B1 B3 P8 ...), the port hands each
// to the decoder once the pictures before it were shown, and the decoder gives a picture
// out two frames after its own (the last B-picture of a group right after it); decoding
// a reference picture takes 15 ms, a B-picture 3 ms (as H.265 in software). The picture
// is shown at the time the clock gives it, or at once when it came out later. Every step
// from one picture shown to the next is a frame's 40 ms, but for the one picture that
// first comes out late: the schedule moves with it instead of racing the next one out
// after it (a picture shown twice as long, then one hardly at all, each time a
// reference picture took longer).
void TestPlaySdkCore::playbackStepsStayEven()
{
    // Where each picture of a group of the camera's is shown, in decode order.
    const int shownAt[] = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11, 16, 14, 13, 15, 20, 18, 17, 19, 24, 22, 21, 23};
    constexpr int kGroup = 25;
    constexpr int kFrames = 8 * kGroup;
    PresentationClock clock;
    clock.setFrameRate(25);
    std::int64_t shownUs = 0; // when the picture shown last was shown
    QVector<std::int64_t> shown;
    for (int k = 0; k < kFrames; ++k) {
        const std::int64_t arrivalUs = 1000000 + std::int64_t(k) * 40000;
        const int inGroup = k % kGroup;
        const bool reference = inGroup == 0 || shownAt[inGroup] % 4 == 0;
        const std::int64_t decodedUs = std::max(arrivalUs, shownUs) + (reference ? 15000 : 3000);
        // The picture this frame's decoding gives out: the one shown two slots before it.
        if (k < 2)
            continue;
        const std::uint32_t pts = std::uint32_t(k - 2) * kFrameTicks;
        shownUs = std::max(clock.playbackDue(decodedUs, pts, 0), decodedUs);
        shown << shownUs;
    }
    int even = 0;
    QStringList steps;
    for (int i = 1; i < shown.size(); ++i) {
        const std::int64_t step = shown[i] - shown[i - 1];
        even += step == 40000 ? 1 : 0;
        steps << QString::number(step / 1000);
    }
    QVERIFY2(even >= shown.size() - 2, qPrintable(QStringLiteral("%1 of %2 steps even: %3")
                                                      .arg(even).arg(shown.size() - 1).arg(steps.join(' '))));
}

void TestPlaySdkCore::liveCatchUpKeepsNewestKeyFrame()
{
    FrameQueue queue;
    const QVector<std::uint32_t> types{R6_FRAME_VIDEO_KEY, R6_FRAME_VIDEO, R6_FRAME_AUDIO, R6_FRAME_VIDEO_KEY,
                                       R6_FRAME_VIDEO, R6_FRAME_VIDEO_KEY, R6_FRAME_VIDEO};
    for (std::uint32_t type : types) {
        const QByteArray bytes = frameOfType(type);
        QueuedFrame frame = QueuedFrame::copyOf(bytes.constData(), bytes.size(), 0);
        QVERIFY(frame.buffer);
        QVERIFY(queue.push(frame));
    }
    QCOMPARE(queue.videoFrames(), 6);
    QVERIFY(queue.holdsKeyFrame());
    QCOMPARE(queue.dropBeforeLastKeyFrame(), 5);
    QCOMPARE(queue.size(), 2);
    QCOMPARE(queue.videoFrames(), 2);
    QCOMPARE(queue.bytes(), std::int64_t(2 * (kR6FrameHeaderSize + 4)));
    QueuedFrame first;
    QVERIFY(queue.pop(&first));
    QVERIFY(first.isKey());
    // The decoder begins afresh there: what it holds came before the frames dropped.
    QVERIFY(first.afterLoss);
    // Without a key frame waiting nothing is dropped.
    QVERIFY(!queue.holdsKeyFrame());
    QCOMPARE(queue.dropBeforeLastKeyFrame(), 0);
    QCOMPARE(queue.size(), 1);
}

void TestPlaySdkCore::liveIntakeNeverGoesOnWithoutAFrame_data()
{
    // Frames of 100 bytes offered to a live port whose source buffer holds 2 of them and
    // whose backlog 5; the process's budget for backlogs has room for `budget` bytes.
    // Script: K key frame, P other video frame, A sound, '-' one frame taken out by the
    // decoding thread, L a loss the caller tells. Verdicts, one a frame: t taken, T taken
    // to begin afresh after a loss, r refused.
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("verdicts");
    QTest::addColumn<int>("waitingAtEnd");
    QTest::newRow("a burst within the backlog is taken whole") << qint64(1000) << "KPPPP" << "ttttt" << 5;
    QTest::newRow("past it, nothing up to the next key frame, room or not")
        << qint64(1000) << "KPPPPP-PPK" << "tttttrrrT" << 5;
    QTest::newRow("a key frame with no room takes the place of those waiting")
        << qint64(1000) << "KPPPPKP" << "tttttTt" << 2;
    QTest::newRow("sound refused is no loss") << qint64(1000) << "KPPPPA-P" << "tttttrt" << 5;
    QTest::newRow("a loss the caller tells") << qint64(1000) << "KPLPPKP" << "ttrrTt" << 4;
    QTest::newRow("a loss told before a key frame") << qint64(1000) << "KPLKP" << "ttTt" << 4;
    QTest::newRow("the shared budget ends the backlog before its own bound")
        << qint64(100) << "KPPP--PP" << "tttrrr" << 1;
    QTest::newRow("the budget given back when frames are taken out")
        << qint64(100) << "KPP-P-P-P" << "tttttt" << 3;
}

void TestPlaySdkCore::liveIntakeNeverGoesOnWithoutAFrame()
{
    QFETCH(qint64, budget);
    QFETCH(QString, script);
    QFETCH(QString, verdicts);
    QFETCH(int, waitingAtEnd);

    ByteBudget shared(budget);
    {
        FrameQueue queue;
        queue.setMaxBytes(200);
        queue.setBacklog(&shared, 500, 5);
        LiveIntake intake;
        QString got;
        std::int64_t dropped = 0;
        std::int64_t videoRefused = 0;
        for (const QChar c : script) {
            if (c == QLatin1Char('-')) {
                QueuedFrame out;
                QVERIFY(queue.pop(&out));
            } else if (c == QLatin1Char('L')) {
                intake.lost();
            } else {
                QueuedFrame frame = scriptFrame(c.toLatin1());
                // The queue moves the frame in; its flags stay readable here.
                const bool taken = intake.wants(frame.header) && intake.take(queue, frame, &dropped);
                got += !taken ? QLatin1Char('r') : frame.afterLoss ? QLatin1Char('T') : QLatin1Char('t');
                videoRefused += !taken && c != QLatin1Char('A') ? 1 : 0;
            }
            QVERIFY2(shared.used() == std::max<qint64>(0, queue.bytes() - 200),
                     qPrintable(QStringLiteral("%1 held for %2 waiting").arg(shared.used()).arg(queue.bytes())));
        }
        QCOMPARE(got, verdicts);
        QCOMPARE(queue.size(), waitingAtEnd);
        QCOMPARE(intake.refused(), videoRefused);
    }
    QCOMPARE(shared.used(), qint64(0)); // the queue gave everything back
}

void TestPlaySdkCore::pictureHeldOnceTheWaitPassesTheKeyInterval_data()
{
    // Two key frames `groupMs` apart (0: only one, the distance unknown), then a loss and
    // the frames passed over after it for `waitMs` (one each 40 ms): whether the port then
    // says its picture is held. A key frame always ends it.
    QTest::addColumn<int>("groupMs");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("held");
    QTest::newRow("1-s groups, the key frame due") << 1000 << 960 << false;
    QTest::newRow("1-s groups, the key frame lost too") << 1000 << 1080 << true;
    QTest::newRow("10-s groups, 5 s") << 10000 << 5000 << false;
    QTest::newRow("10-s groups, 11 s") << 10000 << 11000 << true;
    QTest::newRow("groups not known: up to the longest a camera takes") << 0 << 29000 << false;
    QTest::newRow("groups not known, past the longest") << 0 << 31000 << true;
}

void TestPlaySdkCore::pictureHeldOnceTheWaitPassesTheKeyInterval()
{
    QFETCH(int, groupMs);
    QFETCH(int, waitMs);
    QFETCH(bool, held);

    ByteBudget shared(qint64(1) << 30);
    FrameQueue queue;
    queue.setBacklog(&shared, qint64(1) << 30, 1 << 20);
    LiveIntake intake;
    std::int64_t dropped = 0;
    const auto offer = [&](char kind, int ms) {
        QueuedFrame frame = scriptFrame(kind, std::uint32_t(ms) * 90);
        return intake.wants(frame.header) && intake.take(queue, frame, &dropped);
    };
    QVERIFY(offer('K', 0));
    const int lossMs = groupMs + 40;
    if (groupMs > 0)
        QVERIFY(offer('K', groupMs));
    intake.lost();
    for (int ms = lossMs; ms <= lossMs + waitMs; ms += 40) {
        QVERIFY(!offer('P', ms));
        QVERIFY(intake.waitsForKeyFrame());
    }
    QCOMPARE(intake.pictureHeld(), held);
    QVERIFY(offer('K', lossMs + waitMs + 40));
    QVERIFY(!intake.pictureHeld());
    QVERIFY(!intake.waitsForKeyFrame());
}

void TestPlaySdkCore::pictureHeldByTheKeyIntervalOfTheStreamWaitedIn_data()
{
    addHeldPictureRows();
}

void TestPlaySdkCore::pictureHeldByTheKeyIntervalOfTheStreamWaitedIn()
{
    QFETCH(QString, script);
    QFETCH(bool, held);

    ByteBudget shared(qint64(1) << 30);
    FrameQueue queue;
    queue.setBacklog(&shared, qint64(1) << 30, 1 << 20);
    LiveIntake intake;
    std::int64_t dropped = 0;
    for (const QString &token : script.split(QLatin1Char(' '))) {
        if (token == QLatin1String("L")) {
            intake.lost();
            continue;
        }
        const QStringList span = token.mid(1).split(QLatin1Char('-'));
        const int from = span.first().toInt();
        const int to = span.last().toInt();
        for (int ms = from; ms <= to; ms += 40) {
            QueuedFrame frame = scriptFrame(token[0].toLatin1(), std::uint32_t(ms) * 90);
            if (intake.wants(frame.header))
                intake.take(queue, frame, &dropped);
        }
    }
    QCOMPARE(intake.pictureHeld(), held);
}

void TestPlaySdkCore::audioCodecs()
{
    // G.711 reference points: silence, both extremes, the smallest steps.
    QCOMPARE(muLawToLinear(0xFF), std::int16_t(0));
    QCOMPARE(muLawToLinear(0x80), std::int16_t(32124));
    QCOMPARE(muLawToLinear(0x00), std::int16_t(-32124));
    QCOMPARE(aLawToLinear(0xD5), std::int16_t(8));
    QCOMPARE(aLawToLinear(0x55), std::int16_t(-8));
    QCOMPARE(aLawToLinear(0xAA), std::int16_t(32256));

    const std::uint8_t pcm[] = {0x34, 0x12, 0xFF, 0xFF, 0x07};
    std::vector<std::int16_t> samples;
    QVERIFY(decodeAudio(kAudioPcm16, pcm, 5, &samples));
    QCOMPARE(samples, (std::vector<std::int16_t>{0x1234, -1})); // the odd byte is no sample
    samples.clear();
    QVERIFY(!decodeAudio(5, pcm, 5, &samples));
    QVERIFY(samples.empty());
}

QTEST_GUILESS_MAIN(TestPlaySdkCore)
#include "tst_playsdk_core.moc"
