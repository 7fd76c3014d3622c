// The render state of a port: which queued result frame is drawn for the picture on
// screen (time window and exact time stamp), queue bound, rule frames between
// paints, face pictures once per frame.
#include "DeviceContext.h"
#include "PlaySdk.h"
#include "SmartFrameBuilder.h"
#include "SmartPlayerFrame.h"

#include <QImage>
#include <QtTest>

using namespace vmktest;
using velumark::Smart_PlayerFrame;

namespace {

constexpr int kPort = 17;
// Output 404 × 304: a drawing area of 400 × 300.
constexpr int kOutW = 404, kOutH = 304;
const QRgb kWhite = qRgb(255, 255, 255);

// Result frame k carries one black box whose left edge tells it apart.
int boxLeft(int k) { return k * 100 * 400 / 1920; }
constexpr int kBoxTop = 100 * 300 / 1080;

TargetRect boxOf(int k)
{
    return TargetRect{k * 100, 1920, 100, 1080, 50, 1920, 50, 1080};
}

QByteArray windowFrame(int k, std::uint32_t pts)
{
    return SmartFrameBuilder::results().timeStamp(pts).targets(3, 0, 1, {boxOf(k)}).build();
}

// A frame whose capture block (status 100, no records) selects exact matching.
QByteArray exactFrame(int k, std::uint32_t pts)
{
    return SmartFrameBuilder::results().timeStamp(pts).captures(7, 100, 1, {}).targets(3, 0, 1, {boxOf(k)}).build();
}

void queue(Smart_PlayerFrame &state, const QByteArray &frame)
{
    state.queueResults(reinterpret_cast<const std::uint8_t *>(frame.constData()), size_t(frame.size()));
}

void takeRules(Smart_PlayerFrame &state, const QByteArray &frame)
{
    state.takeRules(reinterpret_cast<const std::uint8_t *>(frame.constData()), size_t(frame.size()));
}

QImage paint(Smart_PlayerFrame &state, std::uint32_t played, bool targetsOn = true,
             SmartFacePicCallback callback = nullptr, int outW = kOutW, int outH = kOutH)
{
    orvex::playsdk::setPlayedTimeStamp(kPort, played);
    QImage image(qMax(outW, 1), qMax(outH, 1), QImage::Format_RGB32);
    image.fill(kWhite);
    orvex::gdi::DeviceContext dc(&image);
    state.draw(kPort, &dc, outW, outH, 1920, 1080, targetsOn, callback);
    return image;
}

QList<int> drawnFrames(const QImage &image)
{
    QList<int> drawn;
    for (int k = 1; k <= 15; ++k)
        if (image.pixel(boxLeft(k), kBoxTop) == qRgb(0, 0, 0))
            drawn << k;
    return drawn;
}

int g_faceCalls = 0;
void countFaces(const unsigned char *, int, const unsigned char *, int, int) { ++g_faceCalls; }

} // namespace

class TestSmartRender : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { orvex::playsdk::clearPlayedTimeStamp(kPort); }

    void windowMatching_data();
    void windowMatching();
    void windowKeepsCurrentFrameUntilReplaced();
    void windowAcrossTimeStampWrap();
    void exactMatching();
    void exactAcrossTimeStampWrap();
    void queueIsBounded();
    void streamRestartDoesNotStallExactMatching();
    void unplayedPortMatchesStampZero();
    void consumedFramesAreFreed();
    void onlyLatestRulesParsed();
    void sizeChangeHidesRulesUntilNextRuleFrame();
    void targetSwitchOffDrawsNothing();
    void facePicturesOncePerFrame();
    void smallOutputsAreNotWrapped_data();
    void smallOutputsAreNotWrapped();
};

void TestSmartRender::windowMatching_data()
{
    QTest::addColumn<int>("offsetTicks"); // frame stamp minus played stamp, 90 kHz
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<int>("held");
    QTest::newRow("same picture") << 0 << true << 1;
    QTest::newRow("199 ms ahead") << 199 * 90 << true << 1;
    QTest::newRow("199.99 ms ahead") << 17999 << true << 1;
    QTest::newRow("200 ms ahead waits") << 200 * 90 << false << 1;
    QTest::newRow("199 ms behind") << -199 * 90 << true << 1;
    QTest::newRow("exactly 200 ms behind waits") << -200 * 90 << false << 1;
    QTest::newRow("200.99 ms behind waits") << -18089 << false << 1;
    QTest::newRow("201 ms behind dropped") << -201 * 90 << false << 0;
}

void TestSmartRender::windowMatching()
{
    QFETCH(int, offsetTicks);
    QFETCH(bool, drawn);
    QFETCH(int, held);
    Smart_PlayerFrame state;
    const std::uint32_t played = 9000000;
    queue(state, windowFrame(3, played + std::uint32_t(offsetTicks)));
    const QImage image = paint(state, played);
    QCOMPARE(drawnFrames(image), drawn ? QList<int>{3} : QList<int>{});
    QCOMPARE(int(state.heldFrames()), held);
}

void TestSmartRender::windowKeepsCurrentFrameUntilReplaced()
{
    Smart_PlayerFrame state;
    queue(state, windowFrame(1, 90000));
    queue(state, windowFrame(2, 90000 + 40 * 90));
    queue(state, windowFrame(3, 90000 + 400 * 90));
    // The first in the window wins and stays first; it is drawn at every paint.
    QCOMPARE(drawnFrames(paint(state, 90000)), QList<int>{1});
    QCOMPARE(drawnFrames(paint(state, 90000 + 10 * 90)), QList<int>{1});
    QCOMPARE(state.queuedSlots(), size_t(3));
    // 300 ms later frames 1 and 2 are more than 200 ms old and go; frame 3 is current.
    QCOMPARE(drawnFrames(paint(state, 90000 + 300 * 90)), QList<int>{3});
    QCOMPARE(state.queuedSlots(), size_t(1));
}

void TestSmartRender::windowAcrossTimeStampWrap()
{
    Smart_PlayerFrame state;
    queue(state, windowFrame(4, 0x00000100u));
    QCOMPARE(drawnFrames(paint(state, 0xFFFFFF00u)), QList<int>{4});
}

void TestSmartRender::exactMatching()
{
    Smart_PlayerFrame state;
    queue(state, exactFrame(1, 1000));
    QCOMPARE(drawnFrames(paint(state, 1000)), QList<int>{1}); // matched in the window, selects exact mode
    QCOMPARE(state.timingMode(), 100);

    queue(state, exactFrame(2, 2000));
    queue(state, exactFrame(3, 3000));
    queue(state, exactFrame(4, 4000));
    QCOMPARE(drawnFrames(paint(state, 3000)), QList<int>{3});
    QCOMPARE(state.queuedSlots(), size_t(2)); // 3 current, 4 waits
    // No frame carries this stamp: older ones go, newer ones wait, nothing is drawn.
    QCOMPARE(drawnFrames(paint(state, 3500)), QList<int>{});
    QCOMPARE(state.heldFrames(), size_t(1));
    QCOMPARE(drawnFrames(paint(state, 4000)), QList<int>{4});
}

void TestSmartRender::exactAcrossTimeStampWrap()
{
    Smart_PlayerFrame state;
    queue(state, exactFrame(1, 0xFFFFFE00u));
    QCOMPARE(drawnFrames(paint(state, 0xFFFFFE00u)), QList<int>{1});
    queue(state, exactFrame(2, 0xFFFFFF00u));
    queue(state, exactFrame(3, 0x00000100u));
    QCOMPARE(drawnFrames(paint(state, 0xFFFFFF00u)), QList<int>{2});
    QCOMPARE(state.heldFrames(), size_t(2)); // the frame after the wrap waits
    QCOMPARE(drawnFrames(paint(state, 0x00000100u)), QList<int>{3});
}

void TestSmartRender::queueIsBounded()
{
    Smart_PlayerFrame state;
    const int total = int(velumark::kMaxQueuedResults) + 50;
    for (int i = 0; i < total; ++i)
        queue(state, windowFrame(1 + i % 15, std::uint32_t(i) * 90000u));
    QCOMPARE(state.queuedSlots(), velumark::kMaxQueuedResults);
    // The oldest went: a picture of frame 49's time finds nothing to draw...
    QCOMPARE(drawnFrames(paint(state, 49u * 90000u)), QList<int>{});
    // ...while frame 50, the oldest kept, is there.
    QCOMPARE(drawnFrames(paint(state, 50u * 90000u)), QList<int>{1 + 50 % 15});
}

void TestSmartRender::streamRestartDoesNotStallExactMatching()
{
    Smart_PlayerFrame state;
    queue(state, exactFrame(1, 50000000));
    QCOMPARE(drawnFrames(paint(state, 50000000)), QList<int>{1});
    // Frames of the old stream still wait ahead of the picture when the stream restarts.
    for (int i = 1; i <= 10; ++i)
        queue(state, exactFrame(2, 50000000 + std::uint32_t(i) * 3600));
    for (int i = 0; i < int(velumark::kMaxQueuedResults); ++i)
        queue(state, exactFrame(5, 3600 + std::uint32_t(i) * 3600));
    const std::uint32_t last = 3600 + std::uint32_t(velumark::kMaxQueuedResults - 1) * 3600;
    QCOMPARE(drawnFrames(paint(state, last)), QList<int>{5});
}

void TestSmartRender::unplayedPortMatchesStampZero()
{
    Smart_PlayerFrame state;
    queue(state, windowFrame(6, 0));
    orvex::playsdk::clearPlayedTimeStamp(kPort);
    QImage image(kOutW, kOutH, QImage::Format_RGB32);
    image.fill(kWhite);
    {
        orvex::gdi::DeviceContext dc(&image);
        state.draw(kPort, &dc, kOutW, kOutH, 1920, 1080, true, nullptr);
    }
    QCOMPARE(drawnFrames(image), QList<int>{6});
}

void TestSmartRender::consumedFramesAreFreed()
{
    Smart_PlayerFrame state;
    queue(state, SmartFrameBuilder::results().timeStamp(1000).targets(3, 0, 1, {boxOf(1)}).blockCount(0).build());
    queue(state, SmartFrameBuilder::results().timeStamp(1000).raw(0x1, 0, 1, 3, QByteArray(16, '\0')).build());
    QCOMPARE(drawnFrames(paint(state, 1000)), QList<int>{});
    QCOMPARE(state.heldFrames(), size_t(0));
}

void TestSmartRender::onlyLatestRulesParsed()
{
    Smart_PlayerFrame state;
    // Horizontal lines at reference y 540 and 270: area rows 150 and 75.
    takeRules(state, SmartFrameBuilder::rules().rule(1, 0, 1, 0, {}, {Pt{0, 1920, 540, 1080}, Pt{1920, 1920, 540, 1080}}).build());
    takeRules(state, SmartFrameBuilder::rules().rule(1, 0, 1, 0, {}, {Pt{0, 1920, 270, 1080}, Pt{1920, 1920, 270, 1080}}).build());
    const QImage image = paint(state, 0);
    QCOMPARE(image.pixel(200, 75), qRgb(0, 255, 0));
    QCOMPARE(image.pixel(200, 150), kWhite);
    // Rules are drawn at every paint, with or without result frames.
    QCOMPARE(paint(state, 0).pixel(200, 75), qRgb(0, 255, 0));
}

void TestSmartRender::sizeChangeHidesRulesUntilNextRuleFrame()
{
    Smart_PlayerFrame state;
    const QByteArray rules = SmartFrameBuilder::rules().rule(1, 0, 1, 0, {}, {Pt{0, 1920, 540, 1080}, Pt{1920, 1920, 540, 1080}}).build();
    takeRules(state, rules);
    QCOMPARE(paint(state, 0).pixel(200, 150), qRgb(0, 255, 0));
    const QImage resized = paint(state, 0, true, nullptr, 804, 604);
    QCOMPARE(resized.pixel(400, 300), kWhite);
    takeRules(state, rules);
    QCOMPARE(paint(state, 0, true, nullptr, 804, 604).pixel(400, 300), qRgb(0, 255, 0));
}

void TestSmartRender::targetSwitchOffDrawsNothing()
{
    Smart_PlayerFrame state;
    takeRules(state, SmartFrameBuilder::rules().rule(1, 0, 1, 0, {}, {Pt{0, 1920, 540, 1080}, Pt{1920, 1920, 540, 1080}}).build());
    queue(state, windowFrame(2, 500));
    const QImage off = paint(state, 500, false);
    QCOMPARE(off.pixel(200, 150), kWhite);
    QCOMPARE(drawnFrames(off), QList<int>{});
    const QImage on = paint(state, 500, true);
    QCOMPARE(on.pixel(200, 150), qRgb(0, 255, 0));
    QCOMPARE(drawnFrames(on), QList<int>{2});
}

void TestSmartRender::facePicturesOncePerFrame()
{
    g_faceCalls = 0;
    Smart_PlayerFrame state;
    const Capture rec{1, 2, 3, 4, 5, 6, 7, 8, 450};
    // Picture followed by a target block: the frame stays queued and is drawn.
    queue(state, SmartFrameBuilder::results().timeStamp(700).captures(7, 0, 1, {rec}, QByteArray(64, 'p')).targets(3, 0, 1, {boxOf(2)}).build());
    QCOMPARE(drawnFrames(paint(state, 700, true, countFaces)), QList<int>{2}); // no user value yet: no call
    QCOMPARE(g_faceCalls, 0);
    state.setCallbackUser(5);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(drawnFrames(paint(state, 700, true, countFaces)), QList<int>{2});
    QCOMPARE(g_faceCalls, 1);
    // A frame of pictures only reaches the callback once and is dropped undrawn.
    // The walk reaches it once the frame in front has left the window.
    const std::uint32_t later = 700 + 300 * 90;
    queue(state, SmartFrameBuilder::results().timeStamp(later).captures(7, 0, 1, {rec}, QByteArray(64, 'p')).build());
    QCOMPARE(drawnFrames(paint(state, later, true, countFaces)), QList<int>{});
    QCOMPARE(g_faceCalls, 2);
    QCOMPARE(state.heldFrames(), size_t(0));
}

void TestSmartRender::smallOutputsAreNotWrapped_data()
{
    QTest::addColumn<int>("side");
    for (int side = 0; side <= 4; ++side)
        QTest::newRow(qPrintable(QString("output %1").arg(side))) << side;
}

void TestSmartRender::smallOutputsAreNotWrapped()
{
    QFETCH(int, side);
    Smart_PlayerFrame state;
    takeRules(state, SmartFrameBuilder::rules().rule(3, 0, 1, 0, {}, {Pt{0, 1920, 0, 1080}, Pt{1920, 1920, 1080, 1080}, Pt{0, 1920, 1080, 1080}}).build());
    queue(state, windowFrame(1, 0));
    // A wrapped area side would put the drawing tens of thousands of pixels away;
    // the picture is 64 pixels, so any drawing must stay inside the output square.
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(kWhite);
    orvex::playsdk::setPlayedTimeStamp(kPort, 0);
    {
        orvex::gdi::DeviceContext dc(&image);
        state.draw(kPort, &dc, side, side, 1920, 1080, true, nullptr);
    }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (x > side || y > side)
                QCOMPARE(image.pixel(x, y), kWhite);
    state.draw(kPort, nullptr, -5, side, 1920, 1080, true, nullptr);
}

QTEST_MAIN(TestSmartRender)
#include "tst_smartrender.moc"
