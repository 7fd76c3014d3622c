// Rule and result frames through the detection brush: segments, boxes, texts, alarms,
// blinking and the face pass.
#include "SmartDetectionBrush.h"
#include "SmartFrameBuilder.h"

#include <QtTest>

#include <climits>
#include <cstdio>
#include <unistd.h>

using namespace vmktest;
using velumark::SmartBrushConfig;
using velumark::MavoSmartDetBrush::RtspSmartDetectionBrush;

namespace {

// Shared by the three recording callbacks, which are plain functions and have no object to keep
// their lines in. The lines stay in call order, so a test can also check what was drawn first.
QStringList g_calls;

int recordLine(void *, std::uint32_t s, std::uint32_t e, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t color)
{
    // A position packs x into the low 16 bits and y into the high 16. The colour is padded to six
    // hex digits, so black reads 000000.
    g_calls << QString("L %1,%2-%3,%4 %5").arg(s & 0xFFFF).arg(s >> 16).arg(e & 0xFFFF).arg(e >> 16).arg(color, 6, 16, QChar('0'));
    return 0;
}

int recordRect(void *, std::uint32_t lt, std::uint32_t rb, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t color)
{
    g_calls << QString("R %1,%2-%3,%4 %5").arg(lt & 0xFFFF).arg(lt >> 16).arg(rb & 0xFFFF).arg(rb >> 16).arg(color, 6, 16, QChar('0'));
    return 0;
}

// The parameters arrive as second total, second flow, first total, first flow, but the line prints
// flows before totals and first before second. Flows 3 and 5 with totals 7 and 9 therefore read
// "3/5 7/9".
int recordText(void *, std::uint32_t pos, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t rule,
               std::int32_t shown, std::int32_t type, std::int32_t showFlow, std::int32_t showTotal, std::int32_t t2,
               std::int32_t f2, std::int32_t t1, std::int32_t f1)
{
    g_calls << QString("T %1,%2 rule%3 shown%4 type%5 sf%6 st%7 %8/%9 %10/%11")
                   .arg(pos & 0xFFFF).arg(pos >> 16).arg(rule).arg(shown).arg(type).arg(showFlow).arg(showTotal)
                   .arg(f1).arg(f2).arg(t1).arg(t2);
    return 0;
}

SmartBrushConfig recordingConfig()
{
    SmartBrushConfig c;
    c.drawLine = recordLine;
    c.drawRect = recordRect;
    c.drawText = recordText;
    return c;
}

// One word for each stored segment, as kind:start-end. In the expected texts kind 0 is an edge
// from the point list and kind 1 a line from the arrow set.
QString segments(const RtspSmartDetectionBrush &brush)
{
    QStringList out;
    for (const auto &r : brush.rules())
        out << QString("%1:%2,%3-%4,%5").arg(r.kind).arg(r.startX).arg(r.startY).arg(r.endX).arg(r.endY);
    return out.join(' ');
}

// Borrows the array's memory, so the array has to outlive the use of the pointer.
const std::uint8_t *bytes(const QByteArray &b) { return reinterpret_cast<const std::uint8_t *>(b.constData()); }

// The ranges equal the reference size the tests set, so on a 1920 × 1080 area the coordinates come
// out unchanged.
Pt P(int x, int y) { return Pt{x, 1920, y, 1080}; }

// Captures what the code under test writes to standard output.
class StdoutCapture
{
public:
    // Works on the file descriptor, so printf output is caught as well. Flushing first sends text
    // that is already buffered to the old target instead of the temporary file.
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file.open();
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    // Call it once, after the code under test: it is what puts the real standard output back. The
    // flush has to come before the descriptor is switched, or buffered text would miss the file.
    // The rewind is needed because reading would otherwise start wherever the writing stopped.
    QByteArray finish()
    {
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

struct FaceCall
{
    QByteArray picture;
    QByteArray records;
    int user;
};
QVector<FaceCall> g_faces;

void faceCallback(const unsigned char *picture, int pictureLength, const unsigned char *records, int recordsLength,
                  int user)
{
    // Copies both areas, so the tests can look at them after the callback has returned, whatever
    // becomes of the pointers.
    g_faces.push_back({QByteArray(reinterpret_cast<const char *>(picture), pictureLength),
                       QByteArray(reinterpret_cast<const char *>(records), recordsLength), user});
}

} // namespace

// Each test feeds built frames to a brush of its own and compares the stored segments, texts and
// state, or the lines the recording callbacks left. The expected values are worked out by hand
// from the sizes given to setSizes(), so changing a size means recalculating them.
class TestSmartBrush : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each data row, so no row sees calls
    // or faces recorded by an earlier one.
    void init() { g_calls.clear(); g_faces.clear(); }

    void rules_data();
    void rules();
    void rulesScaleToArea();
    void sizeChangeClearsRules();
    void drawRulesPassesColourAndSizes();
    void results_data();
    void results();
    void missingMagicMessage_data();
    void missingMagicMessage();
    void alarmsAndBlinking();
    void blinkSkipsIncompleteFrames();
    void shortBlocksStillMarkAlarms_data();
    void shortBlocksStillMarkAlarms();
    void faces_data();
    void faces();
    void conversionsDoNotTrap();
};

void TestSmartBrush::rules_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("expected");

    const QVector<Pt> none;
    QTest::newRow("polyline two points, mask 0") << SmartFrameBuilder::rules().rule(1, 0, 1, 0, none, {P(10, 20), P(30, 40)}).build()
                                                 << "0:10,20-30,40";
    // A single point makes no edge, so only arrow lines are left. With bits 0 and 1 both set the
    // row expects the shaft from point 0 to point 1 first, then one line from point 0 for each
    // bit: to itself for bit 0 and to point 1 for bit 1.
    QTest::newRow("polyline one point: arrows only")
        << SmartFrameBuilder::rules().rule(1, 0, 1, 0x3, {P(1, 2), P(3, 4)}, {P(10, 20)}).build()
        << "1:1,2-3,4 1:1,2-1,2 1:1,2-3,4";
    // Type 3 joins the last point to the first, so three points give three edges. The two-point
    // type 1 list above gives a single edge and is not closed.
    QTest::newRow("polygon three points closes")
        << SmartFrameBuilder::rules().rule(3, 0, 1, 0, none, {P(0, 0), P(100, 0), P(100, 100)}).build()
        << "0:0,0-100,0 0:100,0-100,100 0:100,100-0,0";
    QTest::newRow("polygon one point: edge to itself")
        << SmartFrameBuilder::rules().rule(3, 0, 1, 0, none, {P(5, 6)}).build() << "0:5,6-5,6";
    // With bit 1 alone there is one line from point 0 to point 1 and no separate shaft, unlike the
    // rows that set bit 0 too.
    QTest::newRow("polygon no points: arrows only")
        << SmartFrameBuilder::rules().rule(4, 0, 1, 0x2, {P(1, 1), P(2, 2)}, none).build() << "1:1,1-2,2";
    QTest::newRow("mask bits 0,1,2")
        << SmartFrameBuilder::rules().rule(2, 0, 1, 0x7, {P(1, 1), P(2, 2), P(3, 3)}, none).build()
        << "1:1,1-2,2 1:1,1-1,1 1:1,1-2,2 1:1,1-3,3";
    // 0x240 sets bits 6 and 9. Lines for these start at point 1, here 2,2, and not at point 0.
    // Neither bit 0 nor bit 1 is set, so no shaft is expected.
    QTest::newRow("head points 6..9 hang on point 1")
        << SmartFrameBuilder::rules()
               .rule(1, 0, 1, 0x240, {P(1, 1), P(2, 2), P(0, 0), P(0, 0), P(0, 0), P(0, 0), P(7, 7), P(0, 0), P(0, 0), P(9, 9)}, none)
               .build()
        << "1:2,2-7,7 1:2,2-9,9";
    QTest::newRow("status 1 rule skipped, status 0 drawn")
        << SmartFrameBuilder::rules().rule(1, 1, 1, 0, none, {P(0, 0), P(9, 9)}).rule(1, 0, 2, 0, none, {P(1, 1), P(8, 8)}).build()
        << "0:1,1-8,8";
    QTest::newRow("list without magic keeps the arrow")
        << SmartFrameBuilder::rules().rule(3, 0, 1, 0x2, {P(1, 1), P(2, 2)}, {P(0, 0), P(9, 9)}, false).build() << "1:1,1-2,2";
    // Both edges touch the middle point and vanish with it. The neighbours are not joined instead,
    // so there is no edge from 0,0 to 9,9.
    QTest::newRow("point with a zero range is skipped")
        << SmartFrameBuilder::rules().rule(1, 0, 1, 0, none, {P(0, 0), Pt{5, 0, 5, 1080}, P(9, 9)}).build() << "";
    QTest::newRow("x at its full range maps to W")
        << SmartFrameBuilder::rules().rule(1, 0, 1, 0, none, {P(0, 0), P(1920, 1080)}).build() << "0:0,0-1920,1080";
    QTest::newRow("block count 0 yields nothing")
        << SmartFrameBuilder::rules().rule(1, 0, 1, 0, none, {P(0, 0), P(9, 9)}).blockCount(0).build() << "";
    // The header promises five blocks but the data ends after one. What was read up to there has
    // to be kept.
    QTest::newRow("block count larger than the blocks")
        << SmartFrameBuilder::rules().rule(1, 0, 1, 0, none, {P(0, 0), P(9, 9)}).blockCount(5).build() << "0:0,0-9,9";
    // The two blocks carry no drawable points, yet they have to be stepped over by their payload
    // length for the type 2 block behind them to be found.
    QTest::newRow("types 7 and 18 draw nothing")
        << SmartFrameBuilder::rules().rule(7, 0, 1, 0, none, none).rule(18, 0, 1, 0, none, none).rule(2, 0, 3, 0, none, {P(4, 4), P(5, 5)}).build()
        << "0:4,4-5,5";
    // 0x80000000 is the smallest signed 32-bit number when read back. A loop bound or size check
    // that trusted it would go wrong; the arrow set lies before the list and has to survive.
    QTest::newRow("negative point count: arrows only")
        << SmartFrameBuilder::rules().rule(3, 0, 1, 0x2, {P(1, 1), P(2, 2)}, {P(0, 0)}, true, 0x80000000).build() << "1:1,1-2,2";
    // 1000 points of 16 bytes would need 16000 bytes, far more than the frame holds. The whole
    // list is dropped, not cut to the points that are present.
    QTest::newRow("point list beyond the frame: arrows only")
        << SmartFrameBuilder::rules().rule(3, 0, 1, 0x2, {P(1, 1), P(2, 2)}, {P(0, 0)}, true, 1000).build() << "1:1,1-2,2";

    QByteArray truncated = SmartFrameBuilder::rules().rule(1, 0, 1, 0, none, {P(0, 0), P(9, 9)}).rule(1, 0, 2, 0, none, {P(3, 3), P(4, 4)}).build();
    // Takes 8 bytes off the second block's last point. Its header still announces the full
    // payload, so the block no longer fits, while the first one is untouched.
    truncated.chop(8);
    QTest::newRow("block that does not fit ends the walk") << truncated << "0:0,0-9,9";

    QByteArray hugePayload = SmartFrameBuilder::rules().rule(1, 0, 1, 0, none, {P(0, 0), P(9, 9)}).build();
    // The first block starts at 36 and its length field lies 12 bytes in. Adding the 20 header
    // bytes to 0xFFFFFFF0 in 32 bits would wrap round to 4 and look like a block that fits.
    putU32(hugePayload, 36 + 12, 0xFFFFFFF0u);
    QTest::newRow("payload length past the frame") << hugePayload << "";
}

void TestSmartBrush::rules()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, expected);
    RtspSmartDetectionBrush brush(recordingConfig());
    // Area and reference are the same size here, so the expected numbers are the ones given to the
    // builder and the rows test the walk, not the scaling.
    brush.setSizes(1920, 1080, 1920, 1080);
    brush.parseRules(bytes(frame), size_t(frame.size()));
    QCOMPARE(segments(brush), expected);
    // No result frame was parsed, so no alarm can have coloured a segment or started a countdown.
    for (const auto &r : brush.rules()) {
        QCOMPARE(r.color, velumark::kColorGreen);
        QCOMPARE(r.countdown, 0u);
    }
}

void TestSmartBrush::rulesScaleToArea()
{
    // 960 of 1920 and 540 of 1080 on a 796 × 596 area: half of each side.
    const QByteArray frame = SmartFrameBuilder::rules().rule(1, 0, 7, 0, {}, {P(960, 540), Pt{1, 2, 1, 4}}).build();
    RtspSmartDetectionBrush brush(recordingConfig());
    brush.setSizes(796, 596, 1920, 1080);
    brush.parseRules(bytes(frame), size_t(frame.size()));
    // The start is 960/1920 × 796 = 398 and 540/1080 × 596 = 298. The end point has ranges of its
    // own: x is 1 of 2, again 398, and y is 1 of 4, so 596 / 4 = 149.
    QCOMPARE(segments(brush), QString("0:398,298-398,149"));
    // The reference coordinate is kept beside the scaled one: 1 of 4 on a height of 1080 is 270.
    QCOMPARE(brush.rules().front().refEndY, std::uint16_t(270));
    QCOMPARE(brush.rules().front().ruleId, 7);
}

void TestSmartBrush::sizeChangeClearsRules()
{
    const QByteArray frame = SmartFrameBuilder::rules().rule(1, 0, 1, 0, {}, {P(0, 0), P(9, 9)}).build();
    RtspSmartDetectionBrush brush(recordingConfig());
    brush.setSizes(1920, 1080, 1920, 1080);
    brush.parseRules(bytes(frame), size_t(frame.size()));
    // Setting the same sizes again must keep the segments. Only the later call, which changes the
    // reference size and leaves the area alone, drops them.
    brush.setSizes(1920, 1080, 1920, 1080);
    QCOMPARE(brush.rules().size(), size_t(1));
    brush.setSizes(1920, 1080, 1280, 720);
    QVERIFY(brush.rules().empty());
}

void TestSmartBrush::drawRulesPassesColourAndSizes()
{
    const QByteArray frame = SmartFrameBuilder::rules().rule(1, 0, 1, 0, {}, {P(1, 2), P(3, 4)}).build();
    RtspSmartDetectionBrush brush(recordingConfig());
    brush.setSizes(1920, 1080, 1920, 1080);
    brush.parseRules(bytes(frame), size_t(frame.size()));
    brush.drawRules();
    QCOMPARE(g_calls, QStringList{"L 1,2-3,4 00ff00"});
}

void TestSmartBrush::results_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("expected");

    // Area 960 × 540 on reference coordinates: everything halves.
    const TargetRect t{200, 1920, 100, 1080, 400, 1920, 300, 1080};
    // The left edge is 200 / 2 = 100 and the top 100 / 2 = 50. Right and bottom come from adding
    // the size first: (200 + 400) / 2 = 300 and (100 + 300) / 2 = 200.
    QTest::newRow("type 2 target") << SmartFrameBuilder::results().targets(2, 0, 1, {t}).build()
                                   << QStringList{"R 100,50-300,200 000000"};
    QTest::newRow("type 3 and 4 targets")
        << SmartFrameBuilder::results().targets(3, 0, 1, {t}).targets(4, 0, 1, {t}).build()
        << QStringList{"R 100,50-300,200 000000", "R 100,50-300,200 000000"};
    // A range is a divisor, so a zero one must not reach the scaling. Only that target is left
    // out; the one after it is still drawn.
    TargetRect noRange = t;
    noRange.xRange = 0;
    QTest::newRow("target with x range 0 skipped, others drawn")
        << SmartFrameBuilder::results().targets(2, 0, 1, {noRange, t}).build() << QStringList{"R 100,50-300,200 000000"};
    QTest::newRow("type 2 with status 1 adds no boxes") << SmartFrameBuilder::results().targets(2, 1, 1, {t}).build()
                                                        << QStringList{};
    // x is 100 of 1000, which is 192 on the reference and 96 on the area; y is 200 of 1000, 216
    // and then 108. The far corner, at 200 and 300 of 1000, lands on 192 and 162. Scores 399 and
    // 400 sit on both sides of the colour limit.
    const Capture low{100, 1000, 200, 1000, 100, 1000, 100, 1000, 399};
    Capture high = low;
    high.score = 400;
    QTest::newRow("capture scores 399 red, 400 green")
        << SmartFrameBuilder::results().captures(7, 0, 1, {low, high}).build()
        << QStringList{"R 96,108-192,162 ff0000", "R 96,108-192,162 00ff00"};
    QTest::newRow("capture with status 200") << SmartFrameBuilder::results().captures(7, 200, 1, {high}).build()
                                             << QStringList{"R 96,108-192,162 00ff00"};
    QTest::newRow("capture with status 5 ignored") << SmartFrameBuilder::results().captures(7, 5, 1, {high}).build()
                                                   << QStringList{};
    // A capture block that brings a picture gives no boxes here. The same kind of block is what
    // captureFaces() hands to its callback in the faces test.
    QTest::newRow("capture with a picture adds no boxes")
        << SmartFrameBuilder::results().captures(7, 0, 1, {high}, QByteArray(100, 'j')).build() << QStringList{};
    QTest::newRow("type 18 captures") << SmartFrameBuilder::results().captures(18, 0, 1, {low}).build()
                                      << QStringList{"R 96,108-192,162 ff0000"};

    Counter c;
    c.firstFlow = 3;
    c.secondFlow = 5;
    c.firstTotal = 7;
    c.secondTotal = 9;
    // 50 of 100 across is 960 on the reference and 480 on the area; 25 of 100 down is 270 and then
    // 135.
    c.x = 50;
    c.y = 25;
    QTest::newRow("counter text") << SmartFrameBuilder::results().counter(0, 4, c).build()
                                  << QStringList{"T 480,135 rule4 shown1 type1 sf1 st1 3/5 7/9"};
    // The record is still passed to the text callback, with the shown flag and the position at 0,
    // so the numbers are not lost with the position.
    Counter hidden = c;
    hidden.xRange = 0;
    QTest::newRow("counter with x range 0 not shown") << SmartFrameBuilder::results().counter(0, 4, hidden).build()
                                                      << QStringList{"T 0,0 rule4 shown0 type1 sf1 st1 3/5 7/9"};
    Counter silent = c;
    silent.showFlow = silent.showTotal = 0;
    QTest::newRow("counter with both flags 0 is still a record")
        << SmartFrameBuilder::results().counter(0, 4, silent).build()
        << QStringList{"T 480,135 rule4 shown1 type1 sf0 st0 3/5 7/9"};
    QTest::newRow("counter with status 1 ignored") << SmartFrameBuilder::results().counter(1, 4, c).build()
                                                   << QStringList{};
    // The target block comes first in the frame but its box is drawn last, so a text is not held
    // back by the order of the blocks.
    QTest::newRow("texts before boxes")
        << SmartFrameBuilder::results().targets(2, 0, 1, {t}).counter(0, 4, c).build()
        << QStringList{"T 480,135 rule4 shown1 type1 sf1 st1 3/5 7/9", "R 100,50-300,200 000000"};
    QTest::newRow("second block without magic keeps the first")
        << SmartFrameBuilder::results().targets(2, 0, 1, {t}).raw(0x1234, 0, 1, 2, QByteArray(16, '\0')).build()
        << QStringList{"R 100,50-300,200 000000"};
    // The one target that is really there is dropped too: a count that does not fit the frame
    // voids the whole list.
    QTest::newRow("target count past the frame") << SmartFrameBuilder::results().targets(3, 0, 1, {t}, true, 100000).build()
                                                 << QStringList{};
    QTest::newRow("negative target count") << SmartFrameBuilder::results().targets(3, 0, 1, {t}, true, 0x80000000).build()
                                           << QStringList{};
}

void TestSmartBrush::results()
{
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, expected);
    RtspSmartDetectionBrush brush(recordingConfig());
    brush.setSizes(960, 540, 1920, 1080);
    brush.parseResults(bytes(frame), size_t(frame.size()));
    brush.drawResults();
    QCOMPARE(g_calls, expected);
    // Drawn once: the lists are gone after drawing.
    g_calls.clear();
    // A second draw without a new frame must record nothing.
    brush.drawResults();
    QVERIFY(g_calls.isEmpty());
}

void TestSmartBrush::missingMagicMessage_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("output");
    const TargetRect t{200, 1920, 100, 1080, 400, 1920, 300, 1080};
    // The block header is intact; only the word in front of the list is wrong. Types 2 and 18
    // report it on standard output, types 3 and 7 say nothing, and in no case may a box be stored.
    QTest::newRow("type 2 prints") << SmartFrameBuilder::results().targets(2, 0, 1, {t}, false).build()
                                   << QByteArray("error magic\n");
    QTest::newRow("type 3 is silent") << SmartFrameBuilder::results().targets(3, 0, 1, {t}, false).build() << QByteArray();
    QTest::newRow("type 18 prints") << SmartFrameBuilder::results().captures(18, 0, 1, {Capture{}}, {}, false).build()
                                    << QByteArray("error magic\n");
    QTest::newRow("type 7 is silent") << SmartFrameBuilder::results().captures(7, 0, 1, {Capture{}}, {}, false).build()
                                      << QByteArray();
}

void TestSmartBrush::missingMagicMessage()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, output);
    RtspSmartDetectionBrush brush(recordingConfig());
    brush.setSizes(960, 540, 1920, 1080);
    // Starts after the brush is set up, so only what parseResults() prints is compared. The
    // comparison is exact, so any other output during parsing fails the row.
    StdoutCapture capture;
    brush.parseResults(bytes(frame), size_t(frame.size()));
    QCOMPARE(capture.finish(), output);
    QVERIFY(brush.results().empty());
}

// Runs 30 parses and compares colours around every tenth one, where the blinking changes. Each
// rule has one edge, so rules()[0] belongs to rule 1 and rules()[1] to rule 2.
void TestSmartBrush::alarmsAndBlinking()
{
    const QByteArray rules = SmartFrameBuilder::rules()
                                 .rule(1, 0, 1, 0, {}, {P(0, 0), P(9, 9)})
                                 .rule(1, 0, 2, 0, {}, {P(0, 0), P(9, 9)})
                                 .build();
    Counter alarmed;
    alarmed.alarm = 1;
    // Rule 1 is marked before every parse; rule 2 only by the first ten.
    const QByteArray marking = SmartFrameBuilder::results().counter(0, 1, alarmed).counter(0, 2, alarmed).build();
    const QByteArray markOne = SmartFrameBuilder::results().counter(0, 1, alarmed).build();
    RtspSmartDetectionBrush brush(recordingConfig());
    brush.setSizes(1920, 1080, 1920, 1080);
    brush.parseRules(bytes(rules), size_t(rules.size()));

    QVector<std::uint32_t> rule1, rule2;
    // The lists are indexed from 0, so rule1[9] is the colour after the 10th parse. Adding or
    // removing a parse before the loop, once segments exist, would shift every checked index.
    for (int parse = 1; parse <= 30; ++parse) {
        const QByteArray &frame = parse <= 10 ? marking : markOne;
        brush.parseResults(bytes(frame), size_t(frame.size()));
        rule1 << brush.rules()[0].color;
        rule2 << brush.rules()[1].color;
    }
    using velumark::kColorGreen;
    using velumark::kColorRed;
    // Green up to the 9th parse, red from the 10th to the 19th, green at the 20th and red again at
    // the 30th: with a fresh mark in each frame the colour flips every ten parses.
    QCOMPARE(rule1[8], kColorGreen);
    QCOMPARE(rule1[9], kColorRed);
    QCOMPARE(rule1[18], kColorRed);
    QCOMPARE(rule1[19], kColorGreen);
    QCOMPARE(rule1[29], kColorRed);
    // Rule 2: red at the 10th parse, then unmarked: its countdown runs out at the 20th.
    QCOMPARE(rule2[9], kColorRed);
    QCOMPARE(rule2[19], kColorGreen);
    QCOMPARE(rule2[29], kColorGreen);

    // A mark without alarm clears the countdown at once.
    Counter calm;
    // Starts the countdown directly, so the 0 expected below can only come from the frame that
    // follows, whose counter has its alarm field at 0.
    brush.markAlarm(1, true);
    const QByteArray calmFrame = SmartFrameBuilder::results().counter(0, 1, calm).build();
    brush.parseResults(bytes(calmFrame), size_t(calmFrame.size()));
    QCOMPARE(brush.rules()[0].countdown, 0u);

    // Target and type-18 blocks mark their rule whatever their status.
    const QByteArray targets = SmartFrameBuilder::results().targets(3, 7, 2, {}).captures(18, 9, 1, {}).build();
    brush.parseResults(bytes(targets), size_t(targets.size()));
    QCOMPARE(brush.rules()[0].countdown, velumark::kAlarmCountdown);
    QCOMPARE(brush.rules()[1].countdown, velumark::kAlarmCountdown);
}

void TestSmartBrush::blinkSkipsIncompleteFrames()
{
    const QByteArray rules = SmartFrameBuilder::rules().rule(1, 0, 1, 0, {}, {P(0, 0), P(9, 9)}).build();
    const QByteArray complete = SmartFrameBuilder::results().counter(0, 1, Counter{}).build();
    // The second block has a wrong magic and the 52 payload bytes of a counter, so the magic is
    // the only thing that stops the walk.
    const QByteArray broken = SmartFrameBuilder::results().counter(0, 1, Counter{}).raw(0, 0, 1, 1, QByteArray(52, '\0')).build();
    RtspSmartDetectionBrush brush(recordingConfig());
    brush.setSizes(1920, 1080, 1920, 1080);
    brush.parseResults(bytes(complete), size_t(complete.size()));
    QCOMPARE(brush.blinkCounter(), 0); // no segments yet: no step
    brush.parseRules(bytes(rules), size_t(rules.size()));
    brush.parseResults(bytes(complete), size_t(complete.size()));
    QCOMPARE(brush.blinkCounter(), 1);
    brush.parseResults(bytes(broken), size_t(broken.size()));
    // The broken frame must not advance the blinking, which counts only frames read to their end.
    QCOMPARE(brush.blinkCounter(), 1);
    // The text read before the bad block is kept. It is also the only one after three parses
    // without a draw, so a parse replaces the earlier texts and does not add to them.
    QCOMPARE(brush.texts().size(), size_t(1));
}

void TestSmartBrush::shortBlocksStillMarkAlarms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("alarmed");
    QTest::addColumn<int>("brushStatus");
    // The last block of the frame carries no payload: its count and list fields would
    // lie past the frame's end. The alarm mark and the capture status need neither.
    QTest::newRow("type 2, status 1") << 2 << 1 << true << 0;
    QTest::newRow("type 3, status 7") << 3 << 7 << true << 0;
    QTest::newRow("type 4, status 2") << 4 << 2 << true << 0;
    QTest::newRow("type 18, status 9") << 18 << 9 << true << 0;
    // Type 7 sets the brush status and marks no rule, the opposite of the other rows.
    QTest::newRow("type 7, status 100") << 7 << 100 << false << 100;
}

void TestSmartBrush::shortBlocksStillMarkAlarms()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(bool, alarmed);
    QFETCH(int, brushStatus);
    const QByteArray rules = SmartFrameBuilder::rules().rule(1, 0, 5, 0, {}, {P(0, 0), P(9, 9)}).build();
    // The frame is 36 + 20 = 56 bytes long, while a type 2 count would be read at 36 + 24 = 60.
    const QByteArray results = SmartFrameBuilder::results().raw(kMagic, status, 5, type, QByteArray()).build();
    RtspSmartDetectionBrush brush(recordingConfig());
    brush.setSizes(1920, 1080, 1920, 1080);
    brush.parseRules(bytes(rules), size_t(rules.size()));
    brush.parseResults(bytes(results), size_t(results.size()));
    QCOMPARE(brush.rules()[0].countdown, alarmed ? velumark::kAlarmCountdown : 0u);
    QCOMPARE(brush.status(), brushStatus);
    // Alarm blocks of status other than 0 need no payload, so the frame was read to
    // its end; a capture block does need its fields and ends the walk.
    QCOMPARE(brush.blinkCounter(), alarmed ? 1 : 0);
}

// The consumed column is the return value of captureFaces(), calls the number of callbacks, and
// status what brush.status() holds afterwards. They vary separately: a frame can be consumed
// without any call, and a call can be made for a frame that is then not consumed.
void TestSmartBrush::faces_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("withCallback");
    QTest::addColumn<int>("user");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("status");

    const QByteArray jpeg(100, 'j');
    const Capture rec{1, 2, 3, 4, 5, 6, 7, 8, 450};
    QTest::newRow("capture with picture") << SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).build()
                                          << true << 9 << true << 1 << 0;
    QTest::newRow("two records, one call per block")
        << SmartFrameBuilder::results().captures(7, 100, 1, {rec, rec}, jpeg).build() << true << 9 << true << 1 << 100;
    // Each block makes its own call, and the status left at the end is that of the last block,
    // 200.
    QTest::newRow("two capture blocks") << SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).captures(7, 200, 1, {rec}, jpeg).build()
                                        << true << 9 << true << 2 << 200;
    QTest::newRow("no callback registered") << SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).build()
                                            << false << 9 << true << 0 << 0;
    // A user value of 0 suppresses the call just as a missing callback does, but the frame still
    // counts as consumed.
    QTest::newRow("user value 0") << SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).build() << true << 0
                                  << true << 0 << 0;
    QTest::newRow("capture without picture stays")
        << SmartFrameBuilder::results().captures(7, 0, 1, {rec}).build() << true << 9 << false << 0 << 0;
    // The capture has already been delivered when the target block turns up, so there is one call
    // although the answer is false. With the target block first, as in the next row, the capture
    // is never reached.
    QTest::newRow("picture then target block stays")
        << SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).targets(2, 0, 1, {}).build() << true << 9
        << false << 1 << 0;
    QTest::newRow("other block first stays") << SmartFrameBuilder::results().targets(2, 0, 1, {}).captures(7, 0, 1, {rec}, jpeg).build()
                                             << true << 9 << false << 0 << 0;
    // Status 5 neither calls back nor is stored: the brush status stays 0.
    QTest::newRow("capture status 5 consumed") << SmartFrameBuilder::results().captures(7, 5, 1, {rec}, jpeg).build()
                                               << true << 9 << true << 0 << 0;
    QTest::newRow("record list without magic goes on")
        << SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg, false).build() << true << 9 << true << 0 << 0;
    QTest::newRow("block count 0 consumed") << SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).blockCount(0).build()
                                            << true << 9 << true << 0 << 0;
    QTest::newRow("first block without magic consumed")
        << SmartFrameBuilder::results().raw(0, 0, 1, 7, QByteArray(20, '\0')).build() << true << 9 << true << 0 << 0;

    QByteArray tiny = SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).build();
    // The first block begins at 36 and its picture size lies 36 bytes in. Taking the 4 leading
    // bytes off a size of 3 would give a length of -1.
    putU32(tiny, 36 + 36, 3); // picture size below the 4 bytes the area begins with
    QTest::newRow("picture size 3: no call") << tiny << true << 9 << true << 0 << 0;
    QByteArray outside = SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).build();
    // The picture starts at frame offset 144, and 144 + 0x7FFFFFF0 exceeds the largest signed
    // 32-bit number, so a check that adds the two as int would overflow.
    putU32(outside, 36 + 36, 0x7FFFFFF0); // picture area past the frame
    QTest::newRow("picture past the frame: no call") << outside << true << 9 << true << 0 << 0;
    QByteArray listOutside = SmartFrameBuilder::results().captures(7, 0, 1, {rec}, jpeg).build();
    // Field 28 is the size of the record list. The picture is in order here, yet a bad list alone
    // has to prevent the call.
    putU32(listOutside, 36 + 28, 0x7FFFFFF0);
    QTest::newRow("record list size past the frame: no call") << listOutside << true << 9 << true << 0 << 0;
}

void TestSmartBrush::faces()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, withCallback);
    QFETCH(int, user);
    QFETCH(bool, consumed);
    QFETCH(int, calls);
    QFETCH(int, status);
    RtspSmartDetectionBrush brush(recordingConfig());
    QCOMPARE(brush.captureFaces(bytes(frame), size_t(frame.size()), user, withCallback ? faceCallback : nullptr, true),
             consumed);
    QCOMPARE(g_faces.size(), calls);
    QCOMPARE(brush.status(), status);
    for (const FaceCall &call : g_faces) {
        QCOMPARE(call.user, user);
        // Exactly the 100 picture bytes: the 4 bytes the area begins with are not passed on.
        QCOMPARE(call.picture, QByteArray(100, 'j'));
        // The records come without the list's magic, so one record gives 68 - 4 = 64 bytes and two
        // give 128.
        QVERIFY(call.records.size() % 64 == 0 && call.records.size() > 0);
        // The score is at byte 56 of a record, lowest byte first: 450 - 256 = 194.
        QCOMPARE(int(std::uint8_t(call.records[56])), 450 & 0xFF);
    }
    // Without delivery the verdict is the same and no call is made.
    g_faces.clear();
    QCOMPARE(brush.captureFaces(bytes(frame), size_t(frame.size()), user, faceCallback, false), consumed);
    QVERIFY(g_faces.isEmpty());
}

// Feeds the scaling helpers values whose product or quotient leaves the signed 32-bit range. The
// results are compared as 16-bit words, so a negative coordinate appears wrapped: -960 is 64576.
void TestSmartBrush::conversionsDoNotTrap()
{
    QCOMPARE(velumark::toReference(1920, 1920, 1920), std::uint16_t(1920));
    QCOMPARE(velumark::toReference(-960, 1920, 1920), std::uint16_t(-960));
    // 32-bit wrap of the product and the one quotient that overflows.
    QCOMPARE(velumark::toReference(INT_MIN, -1, 1), std::uint16_t(0));
    // The product modulo 2^32 is -1920, and its low 16 bits are 65536 - 1920 = 63616.
    QCOMPARE(velumark::toReference(0x7FFFFFFF, 1, 1920), std::uint16_t(std::uint32_t(0x7FFFFFFF) * 1920u));
    QCOMPARE(velumark::referenceToArea(1920, 796, 1920), std::uint16_t(796));
    // -1 × 100 / 1 is -100, which is 0xFF9C in 16 bits.
    QCOMPARE(velumark::scaleDirect(-1, 100, 1), std::uint16_t(0xFF9C));
}

// Runs the tests without creating an application object, so nothing here may depend on an event
// loop.
QTEST_APPLESS_MAIN(TestSmartBrush)
#include "tst_smartbrush.moc"
