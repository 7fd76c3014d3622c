// The library through its exports, as a host drives it: frames of a play port go in,
// the overlay is drawn onto the port's video picture, face pictures come out.
#include "DeviceContext.h"
#include "PlaySdk.h"
#include "SmartFrameBuilder.h"
#include "Velumark.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace vmktest;

namespace {

const QRgb kVideo = qRgb(90, 90, 90);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlack = qRgb(0, 0, 0);

// Output 804 × 604 (area 800 × 600) over a 1920 × 1080 source.
constexpr int kOutW = 804, kOutH = 604;

void input(int port, const QByteArray &frame)
{
    VMK_inputSmartData(port, reinterpret_cast<const unsigned char *>(frame.constData()), frame.size());
}

// A horizontal rule line across the middle (area row 300) and a vertical one at x 200.
QByteArray ruleFrame()
{
    return SmartFrameBuilder::rules()
        .rule(1, 0, 1, 0, {}, {Pt{0, 1920, 540, 1080}, Pt{1920, 1920, 540, 1080}})
        .rule(2, 0, 2, 0, {}, {Pt{480, 1920, 0, 1080}, Pt{480, 1920, 1080, 1080}})
        .build();
}

// A target box from (480, 270) to (960, 540) in the reference space: area (200, 150)-(400, 300).
QByteArray resultFrame(std::uint32_t pts, bool withText = true)
{
    // Each coordinate is a value and its reference. The second half of the box is its size: 480 +
    // 480 = 960 across and 270 + 270 = 540 down.
    SmartFrameBuilder b = SmartFrameBuilder::results().timeStamp(pts);
    b.targets(3, 0, 3, {TargetRect{480, 1920, 270, 1080, 480, 1920, 270, 1080}});
    if (withText) {
        Counter c;
        c.firstFlow = 3;
        c.secondFlow = 5;
        c.showTotal = 0;
        // A position in percent: 75 of 800 columns is 600, 75 of 600 rows is 450.
        c.x = 75;
        c.y = 75; // area (600, 450)
        b.counter(0, 4, c);
    }
    return b.build();
}

// Paints the port's video picture: grey video, then the overlay through a device
// context on the painter, as a host's paint event would.
QImage paintPort(int port, std::uint32_t played, int outW = kOutW, int outH = kOutH)
{
    // Set before drawing. Tests that feed a result frame pass the stamp it was built with, such as
    // 45000 for both.
    orvex::playsdk::setPlayedTimeStamp(port, played);
    // At least 16 pixels a side: a painter can't work on an empty image, and smallOutputs() needs
    // room around the output to see stray pixels.
    QImage picture(qMax(outW, 16), qMax(outH, 16), QImage::Format_RGB32);
    picture.fill(kVideo);
    QPainter painter(&picture);
    {
        // The inner scope ends the device context while the painter it draws on is still active.
        orvex::gdi::DeviceContext dc(&painter);
        VMK_drawSmartData(port, &dc, outW, outH, 1920, 1080);
    }
    painter.end();
    return picture;
}

// An exact match works because an RGB32 image reads back opaque, as qRgb() builds its values.
bool untouched(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kVideo)
                return false;
    return true;
}

// Column 100 lies left of both the vertical rule and the box, so green here comes from the
// horizontal rule. Like hasBox(), it expects the default output size.
bool hasRules(const QImage &image) { return image.pixel(100, 300) == kGreen; }
// The middle of the box's top edge, which neither rule line crosses.
bool hasBox(const QImage &image) { return image.pixel(300, 150) == kBlack; }

// Atomic because threadsStress() has several painter threads, each of which may run the callback.
// lastLength is not reset between tests, so it means something only once calls has risen.
struct FaceLog
{
    std::atomic<int> calls{0};
    std::atomic<int> lastUser{0};
    std::atomic<int> lastLength{0};
};
// Global because the callback is a plain function whose only context is the int user value.
FaceLog g_faceLog;

void onFace(const unsigned char *picture, int length, const unsigned char *records, int recordsLength, int user)
{
    g_faceLog.calls++;
    g_faceLog.lastUser = user;
    g_faceLog.lastLength = length;
    // Touch every byte handed over: the sanitizer checks that they are ours to read.
    volatile unsigned sum = 0;
    // The volatile sum keeps the compiler from dropping these reads.
    for (int i = 0; i < length; ++i)
        sum += picture[i];
    for (int i = 0; i < recordsLength; ++i)
        sum += records[i];
}

} // namespace

class TestVelumark : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again for each data row, so each starts with
    // no port states and no callback.
    void init()
    {
        VMK_initSmartRenderSDK();
        g_faceLog.calls = 0;
        g_faceLog.lastUser = 0;
    }
    // Also runs after a failed check, which leaves its test function at once and skips the port
    // clean-up at its end.
    void cleanup() { VMK_cleanSmartRenderSDK(); }

    void hostDrawsOverlayOnVideoPicture();
    void ports_data();
    void ports();
    void outOfRangePortsTouchNothing();
    void shortOrForeignFramesIgnored();
    void ruleSwitchKeepsHeldRules();
    void targetSwitchStopsAllDrawing();
    void unknownSwitchTypesChangeNothing();
    void secondInitOnceKeepsState();
    void cleanOnceAndInitAgain();
    void userValueBeforeStateIsLost();
    void facePicturesReachCallback();
    void callbackMayCallBackIn();
    void secondSdkInitDestroysStates();
    void cleanSdkDropsCallback();
    void smallOutputs_data();
    void smallOutputs();
    void threadsStress();
};

void TestVelumark::hostDrawsOverlayOnVideoPicture()
{
    const int port = 3;
    VMK_initOnceSmartRender(port);
    input(port, ruleFrame());
    input(port, resultFrame(45000));
    const QImage picture = paintPort(port, 45000);

    // Rule lines at their midpoints, their end pixels left out.
    QCOMPARE(picture.pixel(400, 300), kGreen);
    // Row 450 is clear of the horizontal rule at 300 and of the box's left edge, rows 150 to 299,
    // so only the vertical rule can make it green.
    QCOMPARE(picture.pixel(200, 450), kGreen);
    QCOMPARE(picture.pixel(800, 300), kVideo);
    QCOMPARE(picture.pixel(200, 600), kVideo);
    // Box outline corners drawn, inside still video, right column and bottom row not drawn.
    QCOMPARE(picture.pixel(200, 150), kBlack);
    QCOMPARE(picture.pixel(399, 150), kBlack);
    QCOMPARE(picture.pixel(399, 299), kBlack);
    QCOMPARE(picture.pixel(300, 200), kVideo);
    QCOMPARE(picture.pixel(400, 200), kVideo);
    QCOMPARE(picture.pixel(300, 300), kGreen); // the rule line, not the box
    // The counter text "flow:3/5" in red inside its box of 12 cells at (600, 450).
    int red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // Video, box and rule colours all have red no higher than green, so only text pixels
            // pass, blended edges included.
            if (c.red() > c.green() + 40) {
                ++red;
                QVERIFY(QRect(600, 450, 12 * 3, 8).contains(x, y));
            }
        }
    // Without this the loop above would also pass when no text is drawn at all.
    QVERIFY(red > 5);
    VMK_cleanOnceSmartRender(port);
}

// The first and last valid port; outOfRangePortsTouchNothing() takes the values just outside them.
void TestVelumark::ports_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("0") << 0;
    QTest::newRow("255") << 255;
}

void TestVelumark::ports()
{
    QFETCH(int, port);
    VMK_initOnceSmartRender(port);
    input(port, ruleFrame());
    input(port, resultFrame(100));
    const QImage picture = paintPort(port, 100);
    QVERIFY(hasRules(picture));
    QVERIFY(hasBox(picture));
    // Its neighbour has a state of its own.
    const int other = port == 0 ? 1 : 254;
    // Painted while the first port still holds its frames, so a shared state would show up here.
    VMK_initOnceSmartRender(other);
    QVERIFY(untouched(paintPort(other, 100)));
    VMK_cleanOnceSmartRender(other);
    VMK_cleanOnceSmartRender(port);
}

void TestVelumark::outOfRangePortsTouchNothing()
{
    // The two end ports get states first, since a wrapped index would land on them: cut to 8 bits,
    // 256 becomes 0 and -1 becomes 255.
    VMK_initOnceSmartRender(255);
    VMK_initOnceSmartRender(0);
    for (int port : {256, -1, 1000, INT_MIN}) {
        VMK_initOnceSmartRender(port);
        VMK_enableOnceRender(port, false, 2);
        VMK_setCbUser(port, 9);
        input(port, ruleFrame());
        input(port, resultFrame(100));
        QVERIFY(untouched(paintPort(port, 100)));
        VMK_cleanOnceSmartRender(port);
    }
    // These frames are kept only if both states outlived the clean calls in the loop; otherwise
    // hasRules() fails below.
    input(255, ruleFrame());
    input(0, ruleFrame());
    QVERIFY(hasRules(paintPort(255, 0)));
    QVERIFY(hasRules(paintPort(0, 0)));
    VMK_cleanOnceSmartRender(255);
    VMK_cleanOnceSmartRender(0);
}

void TestVelumark::shortOrForeignFramesIgnored()
{
    VMK_initOnceSmartRender(5);
    QByteArray rules = ruleFrame();
    // The same bytes are drawn when passed whole, so only the length can be the reason to ignore
    // them. The negative length must not turn into a huge unsigned one.
    VMK_inputSmartData(5, reinterpret_cast<const unsigned char *>(rules.constData()), 35);
    VMK_inputSmartData(5, reinterpret_cast<const unsigned char *>(rules.constData()), -4);
    VMK_inputSmartData(5, nullptr, 100);
    putU32(rules, 4, 1); // a video key frame
    input(5, rules);
    QVERIFY(untouched(paintPort(5, 0)));
    // Input for a port without state changes nothing either.
    input(6, ruleFrame());
    // The state is made after the input, which must not have been kept for it.
    VMK_initOnceSmartRender(6);
    QVERIFY(untouched(paintPort(6, 0)));
    VMK_cleanOnceSmartRender(5);
    VMK_cleanOnceSmartRender(6);
}

void TestVelumark::ruleSwitchKeepsHeldRules()
{
    VMK_initOnceSmartRender(7);
    input(7, ruleFrame());
    QVERIFY(hasRules(paintPort(7, 0)));
    // Type 0 switches rule frames: it stops new ones from being taken in but does not hide those
    // already held.
    VMK_enableOnceRender(7, false, 0);
    input(7, SmartFrameBuilder::rules().rule(1, 0, 9, 0, {}, {Pt{0, 1920, 100, 1080}, Pt{1920, 1920, 100, 1080}}).build());
    const QImage picture = paintPort(7, 0);
    QVERIFY(hasRules(picture));            // held rules still drawn
    // 100 of 1080 is 55.6 of 600 rows, hence row 55.
    QCOMPARE(picture.pixel(100, 55), kVideo); // the dropped frame's line is not
    VMK_cleanOnceSmartRender(7);
}

void TestVelumark::targetSwitchStopsAllDrawing()
{
    VMK_initOnceSmartRender(8);
    input(8, ruleFrame());
    // Without a port argument the switch reaches the state that port 8 already has. Type 1 also
    // hides held rules, unlike type 0.
    VMK_enableRender(false, 1);
    input(8, resultFrame(100)); // dropped
    QVERIFY(untouched(paintPort(8, 100)));
    VMK_enableOnceRender(8, true, 1);
    const QImage on = paintPort(8, 100);
    QVERIFY(hasRules(on));
    // Drawing is back on and the stamp matches, so the missing box shows that the frame was
    // dropped on input, not just hidden.
    QVERIFY(!hasBox(on));
    input(8, resultFrame(100));
    QVERIFY(hasBox(paintPort(8, 100)));
    VMK_cleanOnceSmartRender(8);
}

void TestVelumark::unknownSwitchTypesChangeNothing()
{
    VMK_initOnceSmartRender(9);
    // The other tests use types 0, 1 and 2; values outside these must not fall through to one of
    // them.
    VMK_enableOnceRender(9, false, 3);
    VMK_enableOnceRender(9, false, -1);
    VMK_enableRender(false, 7);
    input(9, ruleFrame());
    input(9, resultFrame(100));
    const QImage picture = paintPort(9, 100);
    QVERIFY(hasRules(picture));
    QVERIFY(hasBox(picture));
    VMK_cleanOnceSmartRender(9);
}

void TestVelumark::secondInitOnceKeepsState()
{
    VMK_initOnceSmartRender(10);
    input(10, ruleFrame());
    input(10, resultFrame(100));
    VMK_initOnceSmartRender(10);
    const QImage picture = paintPort(10, 100);
    QVERIFY(hasRules(picture));
    QVERIFY(hasBox(picture));
    VMK_cleanOnceSmartRender(10);
}

void TestVelumark::cleanOnceAndInitAgain()
{
    VMK_cleanOnceSmartRender(11); // nothing there
    VMK_initOnceSmartRender(11);
    input(11, ruleFrame());
    VMK_cleanOnceSmartRender(11);
    QVERIFY(untouched(paintPort(11, 0)));
    VMK_initOnceSmartRender(11);
    QVERIFY(untouched(paintPort(11, 0))); // a fresh state holds no rules
    input(11, ruleFrame());
    QVERIFY(hasRules(paintPort(11, 0)));
    VMK_cleanOnceSmartRender(11);
}

static QByteArray pictureFrame(std::uint32_t pts)
{
    return SmartFrameBuilder::results()
        .timeStamp(pts)
        .captures(7, 0, 1, {Capture{1, 2, 3, 4, 5, 6, 7, 8, 500}}, QByteArray(300, 'f'))
        .build();
}

// Differs from facePicturesReachCallback() in setting the user value before the port has a state.
// The value is lost, and a port without one makes no callback.
void TestVelumark::userValueBeforeStateIsLost()
{
    VMK_setFacePicCallBack(onFace);
    VMK_setCbUser(12, 77);
    VMK_initOnceSmartRender(12);
    input(12, pictureFrame(100));
    paintPort(12, 100);
    QCOMPARE(g_faceLog.calls.load(), 0);
    VMK_cleanOnceSmartRender(12);
}

void TestVelumark::facePicturesReachCallback()
{
    VMK_setFacePicCallBack(onFace);
    VMK_initOnceSmartRender(13);
    VMK_setCbUser(13, 42);
    input(13, pictureFrame(100));
    QVERIFY(untouched(paintPort(13, 100))); // consumed, not drawn
    QCOMPARE(g_faceLog.calls.load(), 1);
    QCOMPARE(g_faceLog.lastUser.load(), 42);
    QCOMPARE(g_faceLog.lastLength.load(), 300);
    // The first paint used up the picture frame, so the same stamp must not deliver it twice.
    paintPort(13, 100);
    QCOMPARE(g_faceLog.calls.load(), 1);
    VMK_cleanOnceSmartRender(13);
}

static void reenter(const unsigned char *, int, const unsigned char *, int, int user)
{
    // Runs with the port's draw lock held on this thread: the locks are recursive.
    VMK_setCbUser(20, user + 1);
    VMK_enableOnceRender(20, true, 2);
    g_faceLog.calls++;
    g_faceLog.lastUser = user;
}

void TestVelumark::callbackMayCallBackIn()
{
    VMK_setFacePicCallBack(reenter);
    VMK_initOnceSmartRender(20);
    VMK_setCbUser(20, 5);
    input(20, pictureFrame(100));
    // Both frames carry stamp 100, so one paint delivers both: the first call gets 5 and stores 6,
    // the second gets 6. A value read once per paint would give 5 twice.
    input(20, pictureFrame(100));
    paintPort(20, 100);
    QCOMPARE(g_faceLog.calls.load(), 2);
    QCOMPARE(g_faceLog.lastUser.load(), 6); // the second frame saw the value set from inside
    VMK_cleanOnceSmartRender(20);
}

void TestVelumark::secondSdkInitDestroysStates()
{
    VMK_initOnceSmartRender(14);
    input(14, ruleFrame());
    input(14, resultFrame(100));
    VMK_initSmartRenderSDK(); // the leak checker sees whether the old state went
    QVERIFY(untouched(paintPort(14, 100)));
    VMK_initOnceSmartRender(14);
    // Nothing was drawn above because the port had no state; here a new state must not bring back
    // the old frames.
    QVERIFY(untouched(paintPort(14, 100)));
    VMK_cleanOnceSmartRender(14);
}

void TestVelumark::cleanSdkDropsCallback()
{
    VMK_setFacePicCallBack(onFace);
    VMK_initOnceSmartRender(15);
    VMK_cleanSmartRenderSDK();
    VMK_initSmartRenderSDK();
    VMK_initOnceSmartRender(15);
    // The user value is set again so that the forgotten callback is the only reason left for no
    // call.
    VMK_setCbUser(15, 1);
    input(15, pictureFrame(100));
    paintPort(15, 100);
    QCOMPARE(g_faceLog.calls.load(), 0);
    VMK_cleanOnceSmartRender(15);
}

void TestVelumark::smallOutputs_data()
{
    QTest::addColumn<int>("side");
    // The area is 4 pixels smaller than the output, so side 4 leaves it empty and smaller sides
    // would make it negative.
    for (int side = 0; side <= 4; ++side)
        QTest::newRow(qPrintable(QString::number(side))) << side;
}

void TestVelumark::smallOutputs()
{
    QFETCH(int, side);
    VMK_initOnceSmartRender(16);
    input(16, ruleFrame());
    input(16, resultFrame(100));
    const QImage picture = paintPort(16, 100, side, side);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (x > side || y > side)
                QCOMPARE(picture.pixel(x, y), kVideo);
    VMK_cleanOnceSmartRender(16);
}

// One feeder, one configurer and a painter per port work on the same states at once. Pictures are
// not checked: the test passes if it ends without a crash, a deadlock or a sanitizer report.
void TestVelumark::threadsStress()
{
    constexpr int kPorts = 4;
    constexpr int kRounds = 500;
    VMK_setFacePicCallBack(onFace);
    for (int p = 0; p < kPorts; ++p)
        VMK_initOnceSmartRender(p);
    std::atomic<bool> stop{false};

    std::thread feeder([&] {
        const QByteArray rules = ruleFrame();
        for (int i = 0; i < kRounds * 4 && !stop; ++i) {
            const int port = i % kPorts;
            // 8 and 16 are multiples of the 4 ports, so rule and picture frames go to port 0 and
            // the others get results only.
            input(port, i % 8 == 0 ? rules : resultFrame(std::uint32_t(i) * 3600));
            if (i % 16 == 0)
                input(port, pictureFrame(std::uint32_t(i) * 3600));
        }
    });
    std::thread configurer([&] {
        for (int i = 0; i < kRounds && !stop; ++i) {
            const int port = i % kPorts;
            VMK_setCbUser(port, i + 1);
            // 25 and 4 share no factor, so rounds 0, 25, 50 and 75 renew ports 0, 1, 2 and 3 in
            // turn while the other threads use them. The new state needs its user value again.
            if (i % 25 == 0) {
                VMK_cleanOnceSmartRender(port);
                VMK_initOnceSmartRender(port);
                VMK_setCbUser(port, i + 1);
            }
            VMK_enableOnceRender(port, i % 3 != 0, 1);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> painters;
    for (int p = 0; p < kPorts; ++p) {
        // The port is captured by value, as the loop variable changes while the thread runs.
        painters.emplace_back([p] {
            QImage picture(320, 240, QImage::Format_RGB32);
            for (int i = 0; i < kRounds; ++i) {
                // A port gets every fourth frame, so its stamps grow by 4 * 3600, and so does the
                // played time each round.
                orvex::playsdk::setPlayedTimeStamp(p, std::uint32_t(i) * 4 * 3600);
                picture.fill(kVideo);
                orvex::gdi::DeviceContext dc(&picture);
                VMK_drawSmartData(p, &dc, 320, 240, 1920, 1080);
            }
        });
    }
    // All threads must be joined before the ports are cleaned and the locals they refer to go
    // away.
    feeder.join();
    configurer.join();
    for (std::thread &t : painters)
        t.join();
    for (int p = 0; p < kPorts; ++p)
        VMK_cleanOnceSmartRender(p);
    QVERIFY(true);
}

QTEST_MAIN(TestVelumark)
#include "tst_velumark.moc"
