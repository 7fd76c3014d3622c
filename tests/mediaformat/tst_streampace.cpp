// The pace of a stream, and the silence that makes a stall, for the cameras a client meets:
// each row is a camera sending pictures as the wire brings them, judged at every arrival
// (no stall while it sends) and once it stops (a stall after its own bound, no later).
#include "StreamPace.h"

#include <QtTest>

#include <vector>

using calvane::StreamPace;

namespace {

constexpr qint64 kSecond = 1000000;
constexpr qint64 kFloor = 5 * kSecond;

struct Camera
{
    qint64 intervalUs = 40000;
    int pictures = 250;
    // Three reference pictures' worth of B-pictures: I P B B P B B ... in decode order.
    bool bFrames = false;
    // Of every `lostOf` pictures the camera numbers, all but the first are lost on the way.
    int lostOf = 1;
    bool stuckStamps = false;
    // Every other picture comes this much late (held up on the way).
    qint64 heldUpUs = 0;
    // The first `burst` pictures come at once, a millisecond apart: a group a stream kept,
    // handed to a recording that joins it.
    int burst = 0;
    // From this picture on the camera sends at slowIntervalUs.
    int slowsFrom = -1;
    qint64 slowIntervalUs = 0;
};

struct Sent
{
    qint64 timeUs;
    quint32 number;
    qint64 arrivalUs;
    bool burst;
};

std::vector<Sent> send(const Camera &camera)
{
    std::vector<Sent> sent;
    qint64 taken = 0;
    for (int n = 0; n < camera.pictures; ++n) {
        if (n > 0)
            taken += camera.slowsFrom >= 0 && n >= camera.slowsFrom ? camera.slowIntervalUs : camera.intervalUs;
        if (n % camera.lostOf != 0)
            continue;
        // Decode order of an I P B B group: the reference picture first, then the two
        // pictures shown before it.
        qint64 shown = taken;
        if (camera.bFrames && n > 0) {
            const int place = n % 3;
            shown = place == 1 ? taken + 2 * camera.intervalUs : taken - camera.intervalUs;
        }
        const qint64 time = camera.stuckStamps ? 0 : shown;
        const bool inBurst = n < camera.burst;
        qint64 arrival = inBurst ? camera.burst * camera.intervalUs - camera.intervalUs / 2 + n * 1000 : taken;
        if (!inBurst && camera.heldUpUs > 0 && n % 2 == 1)
            arrival += camera.heldUpUs;
        sent.push_back(Sent{time, quint32(n), arrival, inBurst});
    }
    return sent;
}

} // namespace

Q_DECLARE_METATYPE(Camera)

class TestStreamPace : public QObject
{
    Q_OBJECT

private slots:
    void camerasAreStalledOnlyOnceTheyStop_data();
    void camerasAreStalledOnlyOnceTheyStop();
    void aFreshStreamWaitsForTheSlowestCamera();
    void aCameraThatSlowsDownIsStalledOnceAtMost();
    void aCameraThatSlowsAtEveryStillSceneIsStalledAtTheFirstOnly();
    void onlyStepsOfTheCameraAreRemembered_data();
    void onlyStepsOfTheCameraAreRemembered();
    void aCameraRememberedSlowIsToldAtItsCurrentPace();
    void aCameraThatDiesRightAfterAnOutageIsStalledAtItsPace_data();
    void aCameraThatDiesRightAfterAnOutageIsStalledAtItsPace();
};

void TestStreamPace::camerasAreStalledOnlyOnceTheyStop_data()
{
    QTest::addColumn<Camera>("camera");
    QTest::addColumn<qint64>("stallUs");

    Camera c;
    QTest::newRow("25 a second") << c << kFloor;
    c.bFrames = true;
    QTest::newRow("25 a second, B-frames") << c << kFloor;
    c = Camera();
    c.lostOf = 5;
    QTest::newRow("25 a second, four of five lost") << c << kFloor;
    c = Camera();
    c.intervalUs = kSecond;
    c.pictures = 40;
    QTest::newRow("one a second") << c << kFloor;
    c.bFrames = true;
    QTest::newRow("one a second, B-frames") << c << kFloor;
    c = Camera();
    c.intervalUs = 5 * kSecond;
    c.pictures = 20;
    QTest::newRow("one in 5 s") << c << 15 * kSecond;
    c.burst = 10;
    QTest::newRow("one in 5 s, a kept group handed over at once") << c << 15 * kSecond;
    c.burst = 0;
    c.stuckStamps = true;
    QTest::newRow("one in 5 s, stamps that stick") << c << 15 * kSecond;
    c = Camera();
    c.intervalUs = 10 * kSecond;
    c.pictures = 15;
    QTest::newRow("one in 10 s") << c << 30 * kSecond;
    c.heldUpUs = 3 * kSecond;
    QTest::newRow("one in 10 s, every other one held up 3 s") << c << 30 * kSecond;
    // Its last step, and the median of its steps, 13 s: still three of the slowest
    // camera's intervals.
    c.pictures = 14;
    QTest::newRow("one in 10 s, every other one held up 3 s, the last one too") << c << 30 * kSecond;
    c.pictures = 15;
    c.heldUpUs = 0;
    c.burst = 8;
    QTest::newRow("one in 10 s, a kept group handed over at once") << c << 30 * kSecond;
    c = Camera();
    c.intervalUs = 2 * kSecond;
    c.pictures = 60;
    c.lostOf = 3;
    QTest::newRow("one in 2 s, two of three lost") << c << 18 * kSecond;
}

void TestStreamPace::camerasAreStalledOnlyOnceTheyStop()
{
    QFETCH(Camera, camera);
    QFETCH(qint64, stallUs);

    const std::vector<Sent> sent = send(camera);
    StreamPace pace;
    pace.restart(sent.front().arrivalUs - 1000);
    for (const Sent &picture : sent) {
        QVERIFY2(!pace.stalled(picture.arrivalUs, kFloor),
                 qPrintable(QString("stalled before picture %1 came").arg(picture.number)));
        pace.picture(picture.timeUs, picture.number, picture.arrivalUs, picture.burst);
    }
    const qint64 last = sent.back().arrivalUs;
    QCOMPARE(pace.stallUs(kFloor), stallUs);
    QVERIFY(!pace.stalled(last + stallUs, kFloor));
    QVERIFY(pace.stalled(last + stallUs + 1, kFloor));
    // A camera at one pace throughout is told when it is stalled.
    QCOMPARE(pace.noticeUs(kFloor), stallUs);
}

void TestStreamPace::aFreshStreamWaitsForTheSlowestCamera()
{
    StreamPace pace;
    pace.restart(0);
    // Nothing since the stream began: told after the slowest camera's interval and its jitter.
    QVERIFY(!pace.known());
    QVERIFY(!pace.stalled(StreamPace::kFreshStallUs, kFloor));
    QVERIFY(pace.stalled(StreamPace::kFreshStallUs + 1, kFloor));
    // One picture and no more: the same from it.
    pace.picture(0, 0, 2 * kSecond);
    QVERIFY(!pace.known());
    QVERIFY(!pace.stalled(2 * kSecond + StreamPace::kFreshStallUs, kFloor));
    QVERIFY(pace.stalled(2 * kSecond + StreamPace::kFreshStallUs + 1, kFloor));
    QCOMPARE(StreamPace::kFreshStallUs, 15 * kSecond);
    // A floor above it holds.
    QCOMPARE(pace.stallUs(20 * kSecond), 20 * kSecond);
}

void TestStreamPace::aCameraThatSlowsDownIsStalledOnceAtMost()
{
    Camera camera;
    camera.pictures = 300;
    camera.slowsFrom = 200;
    camera.slowIntervalUs = 10 * kSecond;
    const std::vector<Sent> sent = send(camera);
    StreamPace pace;
    pace.restart(0);
    int stalls = 0;
    for (const Sent &picture : sent) {
        if (pace.stalled(picture.arrivalUs, kFloor))
            ++stalls;
        pace.picture(picture.timeUs, picture.number, picture.arrivalUs, picture.burst);
    }
    QCOMPARE(stalls, 1);
    QCOMPARE(pace.stallUs(kFloor), 30 * kSecond);
}

// A camera whose encoder lowers its rate over a still scene (25 a second while something
// moves, one picture in 10 s when nothing does) does so at every still scene: the first is
// a stall (nothing tells it from a camera that stopped), the later ones are its known way.
// A 25 fps camera with single pictures held up 4 s now and then has shown no slow pace:
// once it stops it is told after the floor.
void TestStreamPace::aCameraThatSlowsAtEveryStillSceneIsStalledAtTheFirstOnly()
{
    for (const bool still : {true, false}) {
        StreamPace pace;
        pace.restart(0);
        qint64 t = 0;
        quint32 number = 0;
        int stalls = 0;
        const auto take = [&](qint64 step) {
            t += step;
            if (pace.stalled(t, kFloor))
                ++stalls;
            pace.picture(t, number++, t);
        };
        for (int scene = 0; scene < 5; ++scene) {
            for (int i = 0; i < 25 * 60; ++i) // a minute of motion
                take(40000);
            if (still) {
                for (int i = 0; i < 6; ++i) // a minute of stillness
                    take(10 * kSecond);
            } else {
                take(4 * kSecond); // one picture held up on the way
            }
        }
        QVERIFY2(stalls <= 1, qPrintable(QString("stalled %1 times while it sent").arg(stalls)));
        if (!still) {
            take(40000); // the picture after the one held up
            QCOMPARE(pace.stallUs(kFloor), kFloor);
        }
        // Ten minutes of motion later the still scenes are forgotten.
        for (int i = 0; i < 25 * 60 * 11; ++i)
            take(40000);
        QCOMPARE(pace.stallUs(kFloor), kFloor);
    }
}

// Slow steps in a row, in the middle of a 25 fps camera's half minute: a still scene (none
// lost on them) is the camera's way and is remembered; an outage of the link (the numbers
// leap over the pictures lost on it) is not, however long or often, so that once the camera
// stops it is stalled after the floor again: the pane's floor and the recording's alike.
void TestStreamPace::onlyStepsOfTheCameraAreRemembered_data()
{
    QTest::addColumn<QList<qint64>>("stepsUs");
    QTest::addColumn<QList<int>>("lost"); // on each step
    QTest::addColumn<qint64>("rememberedUs");

    QTest::newRow("two 4.5-s outages, 111 lost on each") << QList<qint64>{4500000, 4500000} << QList<int>{111, 111}
                                                         << qint64(0);
    QTest::newRow("three 2.5-s outages, 61 lost on each")
        << QList<qint64>{2500000, 2500000, 2500000} << QList<int>{61, 61, 61} << qint64(0);
    QTest::newRow("two 6-s outages, 149 lost on each") << QList<qint64>{6 * kSecond, 6 * kSecond}
                                                       << QList<int>{149, 149} << qint64(0);
    QTest::newRow("a 4.5-s outage, then a 4.5-s still step") << QList<qint64>{4500000, 4500000}
                                                             << QList<int>{111, 0} << qint64(0);
    QTest::newRow("a still scene of 4.5-s steps, none lost") << QList<qint64>{4500000, 4500000}
                                                             << QList<int>{0, 0} << qint64(4500000);
    QTest::newRow("a still scene of 10-s steps, none lost") << QList<qint64>{10 * kSecond, 10 * kSecond}
                                                            << QList<int>{0, 0} << 10 * kSecond;
}

void TestStreamPace::onlyStepsOfTheCameraAreRemembered()
{
    QFETCH(QList<qint64>, stepsUs);
    QFETCH(QList<int>, lost);
    QFETCH(qint64, rememberedUs);

    // The pane's floor (the data time-out) and the recording's (its stall seconds).
    for (const qint64 floor : {kFloor, 4 * kSecond}) {
        StreamPace pace;
        pace.restart(0);
        qint64 t = 0;
        quint32 number = 0;
        const auto take = [&](qint64 step, int lostOnIt) {
            t += step;
            number += quint32(lostOnIt) + 1;
            pace.picture(t, number, t);
        };
        for (int i = 0; i < 250; ++i)
            take(40000, 0);
        for (int i = 0; i < stepsUs.size(); ++i)
            take(stepsUs[i], lost[i]);
        for (int i = 0; i < 500; ++i)
            take(40000, 0);
        const qint64 stall = std::max(floor, 3 * rememberedUs);
        QCOMPARE(pace.stallUs(floor), stall);
        QCOMPARE(pace.noticeUs(floor), floor);
        QVERIFY(!pace.stalled(t + stall, floor));
        QVERIFY(pace.stalled(t + stall + 1, floor));
    }
}

// A 25 fps camera that showed a still scene (three pictures 10 s apart, none lost) is
// waited for at that pace for ten minutes before it is connected again, but once it dies
// its pane is told at the pace it went at since: after the floor. Ten minutes after the
// still scene both are the floor again.
void TestStreamPace::aCameraRememberedSlowIsToldAtItsCurrentPace()
{
    StreamPace pace;
    pace.restart(0);
    qint64 t = 0;
    quint32 number = 0;
    const auto take = [&](qint64 step) {
        t += step;
        pace.picture(t, number++, t);
    };
    for (int i = 0; i < 250; ++i)
        take(40000);
    for (int i = 0; i < 2; ++i)
        take(10 * kSecond);
    for (int i = 0; i < 25 * 60; ++i)
        take(40000);
    QCOMPARE(pace.noticeUs(kFloor), kFloor);
    QCOMPARE(pace.stallUs(kFloor), 30 * kSecond);
    QVERIFY(!pace.overdue(t + kFloor, kFloor));
    QVERIFY(pace.overdue(t + kFloor + 1, kFloor));
    QVERIFY(!pace.stalled(t + 30 * kSecond, kFloor));
    QVERIFY(pace.stalled(t + 30 * kSecond + 1, kFloor));
    // The pace it goes at now: a camera at one picture in 10 s is told at its stall.
    StreamPace slow;
    slow.restart(0);
    for (int i = 1; i <= 10; ++i)
        slow.picture(i * 10 * kSecond, quint32(i), i * 10 * kSecond);
    QCOMPARE(slow.noticeUs(kFloor), 30 * kSecond);
    QCOMPARE(slow.stallUs(kFloor), 30 * kSecond);
    // Before its pace is known a stream is told when it is stalled.
    StreamPace fresh;
    fresh.restart(0);
    QCOMPARE(fresh.noticeUs(kFloor), StreamPace::kFreshStallUs);
    QVERIFY(!fresh.overdue(StreamPace::kFreshStallUs, kFloor));
    QVERIFY(fresh.overdue(StreamPace::kFreshStallUs + 1, kFloor));
    // Ten minutes of motion after the still scene: forgotten.
    for (int i = 0; i < 25 * 60 * 10; ++i)
        take(40000);
    QCOMPARE(pace.stallUs(kFloor), kFloor);
}

// A 25 fps camera whose link failed a few seconds (the numbers leap over the pictures lost
// on it) and which dies with the first picture after the outage: the outage is no step of
// the camera's, so it is stalled, and its pane told, after the floor. A camera that slows
// down (one slow step, none lost) is waited for at its new pace from that step on.
void TestStreamPace::aCameraThatDiesRightAfterAnOutageIsStalledAtItsPace_data()
{
    QTest::addColumn<qint64>("stepUs");
    QTest::addColumn<int>("lost");
    QTest::addColumn<qint64>("boundUs");
    QTest::newRow("a 4.5-s outage, 111 lost") << qint64(4500000) << 111 << kFloor;
    QTest::newRow("a 2.5-s outage, 61 lost") << qint64(2500000) << 61 << kFloor;
    QTest::newRow("a 9-s outage, 224 lost") << qint64(9 * kSecond) << 224 << kFloor;
    QTest::newRow("a slow step of 4.5 s, none lost") << qint64(4500000) << 0 << qint64(13500000);
}

void TestStreamPace::aCameraThatDiesRightAfterAnOutageIsStalledAtItsPace()
{
    QFETCH(qint64, stepUs);
    QFETCH(int, lost);
    QFETCH(qint64, boundUs);
    StreamPace pace;
    pace.restart(0);
    qint64 t = 0;
    quint32 number = 0;
    for (int i = 0; i < 250; ++i) {
        t += 40000;
        pace.picture(t, number++, t);
    }
    t += stepUs;
    number += quint32(lost);
    pace.picture(t, number++, t);
    QCOMPARE(pace.stallUs(kFloor), boundUs);
    QCOMPARE(pace.noticeUs(kFloor), boundUs);
}

QTEST_APPLESS_MAIN(TestStreamPace)
#include "tst_streampace.moc"
