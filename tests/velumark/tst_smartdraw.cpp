// The overlay's three drawing operations on a real picture: pen widths, text grid,
// colours and pixel probes of lines, boxes and counter texts.
#include "DeviceContext.h"
#include "SmartDrawOps.h"
#include "SmartData.h"

#include <QImage>
#include <QtTest>

using namespace velumark;
using orvex::gdi::DeviceContext;

namespace {

// Checks the drawing helpers first as plain arithmetic (pen width, text cell, colour order,
// counter string) and then by the pixels they leave. The pixel tests share one pattern: start from
// a black image, draw through a DeviceContext that lives only in an inner block, then probe single
// pixels or take the bounding box of everything lit. A result of 0 means success, even with
// nothing to show, and -1 a refused call. No state passes from one test to the next.
const QRgb kBlack = qRgb(0, 0, 0);

QImage black(int w, int h)
{
    // A new QImage holds undefined pixels, so the fill is what makes "not black" mean "drawn".
    // With RGB32, pixel() reports alpha 255, as qRgb() does, so the two compare equal.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kBlack);
    return image;
}

// Bounding box of all pixels that are not black, or a null rectangle if there are none. Anything
// drawn in black goes unnoticed.
QRect litArea(const QImage &image)
{
    QRect lit;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kBlack)
                lit |= QRect(x, y, 1, 1);
    // Uniting with a null QRect yields the other operand, so the first lit pixel starts the box:
    // (30, 20) and (119, 89) alone would give 90 × 70.
    return lit;
}

} // namespace

// Qt Test runs each private slot as a test and calls it once per row of the slot with the same
// name plus _data, so the two names must stay paired.
class TestSmartDraw : public QObject
{
    Q_OBJECT

private slots:
    void penWidths_data();
    void penWidths();
    void textGrid_data();
    void textGrid();
    void colourReachesDrawingAsBgr();
    void lineProbes();
    void wideLineProbes();
    void rectProbes();
    void degenerateRectDrawsNothing();
    void counterText_data();
    void counterText();
    void textMovedInsideArea();
    void textRefusals_data();
    void textRefusals();
    void noContext();
};

void TestSmartDraw::penWidths_data()
{
    // Order in every sizes list: area width, area height, source width, source height.
    QTest::addColumn<QList<uint>>("sizes");
    QTest::addColumn<uint>("width");
    QTest::newRow("796x596 over 1920x1080") << QList<uint>{796, 596, 1920, 1080} << 1u;
    // Whole quotients are doubled: 3836 / 640 and 2156 / 360 both give 5, so 10. Doubling before
    // dropping the fraction would give 11.
    QTest::newRow("3836x2156 over 640x360") << QList<uint>{3836, 2156, 640, 360} << 10u;
    QTest::newRow("1000x500 over 1000x400") << QList<uint>{1000, 500, 1000, 400} << 2u;
    // Together with the row above this fixes the boundary: one side larger than the source is
    // enough for width 2, while equal sizes stay at 1.
    QTest::newRow("equal sizes") << QList<uint>{1920, 1080, 1920, 1080} << 1u;
    QTest::newRow("source width 0") << QList<uint>{800, 600, 0, 1080} << 0u;
    QTest::newRow("area height 0") << QList<uint>{800, 0, 1920, 1080} << 0u;
}

void TestSmartDraw::penWidths()
{
    QFETCH(QList<uint>, sizes);
    QFETCH(uint, width);
    QCOMPARE(penWidth(sizes[0], sizes[1], sizes[2], sizes[3]), width);
}

void TestSmartDraw::textGrid_data()
{
    QTest::addColumn<QList<uint>>("sizes");
    QTest::addColumn<uint>("columns");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("cellWidth");
    QTest::addColumn<uint>("cellHeight");
    // The cell width agrees with whole-number steps: 1920 / 9 = 213, then 796 / 213 = 3.
    QTest::newRow("796x596 over 1920x1080") << QList<uint>{796, 596, 1920, 1080} << 9u << true << 3u << 8u;
    QTest::newRow("3836x2156 over 640x360") << QList<uint>{3836, 2156, 640, 360} << 6u << true << 36u << 59u;
    QTest::newRow("large area, small source") << QList<uint>{1000, 1000, 100, 100} << 3u << true << 30u << 50u;
    // 8 source pixels shared among 9 columns leave a step of 0, which cannot serve as a divisor;
    // the cell is then invalid with both sides 0.
    QTest::newRow("source narrower than the columns") << QList<uint>{796, 596, 8, 1080} << 9u << false << 0u << 0u;
    QTest::newRow("source lower than the rows") << QList<uint>{796, 596, 1920, 14} << 9u << false << 0u << 0u;
}

void TestSmartDraw::textGrid()
{
    QFETCH(QList<uint>, sizes);
    QFETCH(uint, columns);
    QFETCH(bool, valid);
    QFETCH(uint, cellWidth);
    QFETCH(uint, cellHeight);
    QCOMPARE(textColumns(sizes[0], sizes[1], sizes[2], sizes[3]), columns);
    const TextCell cell = textCell(sizes[0], sizes[1], sizes[2], sizes[3]);
    QCOMPARE(cell.valid, valid);
    QCOMPARE(cell.width, cellWidth);
    QCOMPARE(cell.height, cellHeight);
}

void TestSmartDraw::colourReachesDrawingAsBgr()
{
    QCOMPARE(toColorRef(0xFF0000), 0x000000FFu);
    QCOMPARE(toColorRef(0x00FF00), 0x0000FF00u);
    // Three different bytes show that red and blue swap while green stays; the pure colours above
    // could not reveal every mix-up.
    QCOMPARE(toColorRef(0x123456), 0x00563412u);
}

void TestSmartDraw::lineProbes()
{
    QImage image = black(200, 120);
    {
        DeviceContext dc(&image);
        QCOMPARE(drawLine(&dc, packPoint(10, 40), packPoint(150, 40), 796, 596, 1920, 1080, 0x00FF00), 0);
        // Drawn upwards, so the excluded end point is the top one: y 100 down to 61 is lit and y
        // 60 stays black.
        QCOMPARE(drawLine(&dc, packPoint(20, 100), packPoint(20, 60), 796, 596, 1920, 1080, 0xFF0000), 0);
        // The context must have its stock pen and brush back after the calls; a coloured pen left
        // selected would show here.
        QCOMPARE(dc.pen(), orvex::gdi::blackPen());
        QCOMPARE(dc.brush(), orvex::gdi::whiteBrush());
    }
    QCOMPARE(image.pixel(10, 40), qRgb(0, 255, 0));
    QCOMPARE(image.pixel(80, 40), qRgb(0, 255, 0));
    QCOMPARE(image.pixel(149, 40), qRgb(0, 255, 0));
    QCOMPARE(image.pixel(150, 40), kBlack);
    QCOMPARE(image.pixel(80, 41), kBlack); // one pixel wide
    QCOMPARE(image.pixel(20, 80), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(20, 60), kBlack);
}

void TestSmartDraw::wideLineProbes()
{
    // Area 200 × 100 over a 20 × 10 source: width max(2 × 10, 2 × 10) = 20.
    QImage image = black(220, 120);
    {
        DeviceContext dc(&image);
        drawLine(&dc, packPoint(40, 50), packPoint(180, 50), 200, 100, 20, 10, 0x0000FF);
    }
    QCOMPARE(image.pixel(110, 50), qRgb(0, 0, 255));
    // The line's centre is y 50 and half its width is 10. Probes 8 away must be lit and probes 20
    // away black, which leaves the exact edge rows open.
    QCOMPARE(image.pixel(110, 42), qRgb(0, 0, 255));
    QCOMPARE(image.pixel(110, 58), qRgb(0, 0, 255));
    QCOMPARE(image.pixel(110, 30), kBlack);
    QCOMPARE(image.pixel(110, 70), kBlack);
}

void TestSmartDraw::rectProbes()
{
    QImage image = black(200, 120);
    {
        DeviceContext dc(&image);
        // Corners given the wrong way round: left/right and top/bottom are sorted.
        QCOMPARE(drawRect(&dc, packPoint(120, 90), packPoint(30, 20), 796, 596, 1920, 1080, 0x00FF00), 0);
        QCOMPARE(dc.pen(), orvex::gdi::blackPen());
    }
    const QRgb green = qRgb(0, 255, 0);
    QCOMPARE(image.pixel(30, 20), green);
    QCOMPARE(image.pixel(119, 20), green);
    QCOMPARE(image.pixel(30, 89), green);
    QCOMPARE(image.pixel(119, 89), green);
    QCOMPARE(image.pixel(75, 20), green);
    QCOMPARE(image.pixel(75, 55), kBlack); // inside left unpainted
    QCOMPARE(image.pixel(31, 21), kBlack);
    QCOMPARE(image.pixel(120, 90), kBlack); // right column and bottom row excluded
    QCOMPARE(image.pixel(120, 50), kBlack);
    QCOMPARE(image.pixel(75, 90), kBlack);
    // QRect built from two points includes both, so this is 90 × 70 pixels and also rules out
    // stray drawing that the single probes would miss.
    QCOMPARE(litArea(image), QRect(QPoint(30, 20), QPoint(119, 89)));
}

void TestSmartDraw::degenerateRectDrawsNothing()
{
    QImage image = black(100, 100);
    {
        DeviceContext dc(&image);
        // Equal x here and equal y in the next call each leave a box without area, which is
        // refused with -1 instead of being drawn as a line.
        QCOMPARE(drawRect(&dc, packPoint(30, 20), packPoint(30, 80), 796, 596, 1920, 1080, 0x00FF00), -1);
        QCOMPARE(drawRect(&dc, packPoint(10, 20), packPoint(30, 20), 796, 596, 1920, 1080, 0x00FF00), -1);
        QCOMPARE(dc.pen(), orvex::gdi::blackPen());
    }
    QVERIFY(litArea(image).isNull());
}

void TestSmartDraw::counterText_data()
{
    QTest::addColumn<int>("showFlow");
    QTest::addColumn<int>("showTotal");
    QTest::addColumn<QString>("text");
    QTest::newRow("both") << 1 << 1 << "flow:3/5 total:7/9";
    QTest::newRow("flow") << 1 << 0 << "flow:3/5";
    QTest::newRow("total") << 0 << 1 << "total:7/9";
    QTest::newRow("neither") << 0 << 0 << "";
}

void TestSmartDraw::counterText()
{
    QFETCH(int, showFlow);
    QFETCH(int, showTotal);
    QFETCH(QString, text);
    char buffer[1024];
    // The numbers go in as total limit, flow limit, total count, flow count: 9, 5, 7, 3 become
    // "flow:3/5" and "total:7/9". Four different values expose any swap.
    formatCounterText(buffer, sizeof buffer, showFlow, showTotal, 9, 5, 7, 3);
    QCOMPARE(QString::fromLatin1(buffer), text);

    // Drawn in red inside its box of (n + 4) cells by one cell, nothing when empty.
    QImage image = black(800, 600);
    {
        DeviceContext dc(&image);
        // An empty text still returns 0: having nothing to write is not a failure.
        QCOMPARE(drawText(&dc, packPoint(100, 200), 796, 596, 1920, 1080, 1, 1, 1, showFlow, showTotal, 9, 5, 7, 3), 0);
        QCOMPARE(dc.font(), orvex::gdi::systemFont());
    }
    const QRect lit = litArea(image);
    if (text.isEmpty()) {
        QVERIFY(lit.isNull());
        return;
    }
    QVERIFY(!lit.isNull());
    // For "flow:3/5 total:7/9", 18 characters, the box is 22 cells of 3 pixels, 66 × 8.
    QVERIFY2(QRect(100, 200, (text.size() + 4) * 3, 8).contains(lit), qPrintable(QString("%1,%2 %3x%4").arg(lit.x()).arg(lit.y()).arg(lit.width()).arg(lit.height())));
    const QColor sample = image.pixelColor(lit.center());
    // Only green and blue are tested, so darker reds from smoothed glyph edges on the black ground
    // pass.
    for (int y = lit.top(); y <= lit.bottom(); ++y)
        for (int x = lit.left(); x <= lit.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            QVERIFY(c.green() == 0 && c.blue() == 0); // red text only
        }
    Q_UNUSED(sample);
}

void TestSmartDraw::textMovedInsideArea()
{
    // "flow:3/5" is 8 characters: a box of 12 cells of 3 × 8 pixels, 36 × 8.
    QImage image = black(800, 600);
    {
        DeviceContext dc(&image);
        drawText(&dc, packPoint(790, 594), 796, 596, 1920, 1080, 1, 1, 1, 1, 0, 0, 5, 0, 3);
    }
    const QRect lit = litArea(image);
    QVERIFY(!lit.isNull());
    // The box is pushed back by its own size: 796 - 36 = 760 and 596 - 8 = 588.
    QVERIFY(QRect(760, 588, 36, 8).contains(lit));
    // Text left at the requested x of 790 and merely cut off at the edge would fail here.
    QVERIFY(lit.left() < 770);
}

void TestSmartDraw::textRefusals_data()
{
    QTest::addColumn<QList<uint>>("sizes");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("result");
    // Switched-off text returns 0, unlike the unusable sizes below, which return -1; all rows must
    // leave the picture black.
    QTest::newRow("not shown") << QList<uint>{796, 596, 1920, 1080} << 0 << 0;
    QTest::newRow("area width 0") << QList<uint>{0, 596, 1920, 1080} << 1 << -1;
    QTest::newRow("source height 0") << QList<uint>{796, 596, 1920, 0} << 1 << -1;
    QTest::newRow("source narrower than the grid") << QList<uint>{796, 596, 5, 1080} << 1 << -1;
}

void TestSmartDraw::textRefusals()
{
    QFETCH(QList<uint>, sizes);
    QFETCH(int, shown);
    QFETCH(int, result);
    QImage image = black(100, 100);
    {
        DeviceContext dc(&image);
        QCOMPARE(drawText(&dc, packPoint(10, 10), sizes[0], sizes[1], sizes[2], sizes[3], 1, shown, 1, 1, 1, 1, 2, 3, 4),
                 result);
    }
    QVERIFY(litArea(image).isNull());
}

void TestSmartDraw::noContext()
{
    // The sizes are nonzero, so the missing context, not a zero side, is what this call is about.
    QCOMPARE(drawLine(nullptr, 0, packPoint(5, 5), 10, 10, 10, 10, 0), -1);
    QCOMPARE(drawRect(nullptr, 0, packPoint(5, 5), 10, 10, 10, 10, 0), -1);
    QCOMPARE(drawText(nullptr, 0, 10, 10, 10, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1), -1);
}

// Supplies main() with the application object that Qt requires before fonts can be used.
QTEST_MAIN(TestSmartDraw)
#include "tst_smartdraw.moc"
