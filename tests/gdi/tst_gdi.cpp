// The drawing layer: selection, lines without their end pixel, outline rectangles,
// fonts by cell size and text clipped to its box.
#include "DeviceContext.h"
#include "TextCodec.h"

#include <QFontMetrics>
#include <QImage>
#include <QtTest>

using namespace orvex::gdi;

namespace {

// Pixels are compared with these exact values, so a blended edge pixel would match neither. An
// RGB32 image reads back with alpha 255, which is also what qRgb puts in.
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlue = qRgb(0, 0, 255);

// A new QImage has undefined contents, so the fill is what makes "still white" mean "not drawn
// on".
QImage blank(int w = 120, int h = 100)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kWhite);
    return image;
}

// Counts the pixels of the area that differ from the background. QRect's right and bottom are the
// last pixels inside it, hence the <= in both loops: a 120 wide image has right() 119. The area
// must lie within the image, because pixel() has no valid answer outside it.
int countNot(const QImage &image, QRgb background, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) != background;
    return n;
}

} // namespace

// Each drawing test paints on a white image through a DeviceContext living in an inner scope, then
// reads pixels back once the scope has closed. The _data slots supply the rows that QtTest feeds
// to the slot of the same name. Pens, brushes and fonts are handed over as raw pointers and are
// declared after the context, so they are destroyed before it; that is why the previous object is
// selected back at the end of a scope.
class TestGdi : public QObject
{
    Q_OBJECT

private slots:
    void selectionHandsBackPrevious();
    void lines_data();
    void lines();
    void steppedLinePixels_data();
    void steppedLinePixels();
    void zeroLengthLineIsEmpty();
    void widePenIsCentred();
    void rectangles_data();
    void rectangles();
    void rectangleWithBrushFillsInside();
    void fontCellSize_data();
    void fontCellSize();
    void textClippedToBox();
    void opaqueTextPaintsBackground();
    void wideText();
};

// Pen, brush and font are selected independently: each call returns the previous object of its own
// kind, starting from the stock ones.
void TestGdi::selectionHandsBackPrevious()
{
    QImage image = blank();
    DeviceContext dc(&image);
    const auto pen = createPen(PenStyle::Solid, 3, rgb(1, 2, 3));
    const auto font = createFont(LogFont{});
    QCOMPARE(dc.selectObject(pen.get()), static_cast<const GdiObject *>(blackPen()));
    QCOMPARE(dc.selectObject(nullBrush()), static_cast<const GdiObject *>(whiteBrush()));
    QCOMPARE(dc.selectObject(font.get()), static_cast<const GdiObject *>(systemFont()));
    // Selecting null returns null and leaves the selection alone: the next line still gets the
    // custom pen back as the previous one.
    QCOMPARE(dc.selectObject(nullptr), static_cast<const GdiObject *>(nullptr));
    QCOMPARE(dc.selectObject(blackPen()), static_cast<const GdiObject *>(pen.get()));
    QCOMPARE(dc.pen(), blackPen());
    QCOMPARE(dc.font(), font.get());
    // The custom font is still selected here and is destroyed before the context, so it is swapped
    // for a stock one first.
    dc.selectObject(systemFont());
}

void TestGdi::lines_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("width");
    // The midpoint of the line, for example (15, 40) between (20, 70) and (10, 10).
    QTest::addColumn<QPoint>("inside");

    QTest::newRow("horizontal, width 0") << QPoint(10, 20) << QPoint(60, 20) << 0 << QPoint(35, 20);
    QTest::newRow("horizontal backwards, width 1") << QPoint(60, 20) << QPoint(10, 20) << 1 << QPoint(35, 20);
    QTest::newRow("vertical") << QPoint(30, 5) << QPoint(30, 80) << 1 << QPoint(30, 42);
    QTest::newRow("diagonal") << QPoint(10, 10) << QPoint(50, 50) << 0 << QPoint(30, 30);
    QTest::newRow("diagonal backwards") << QPoint(50, 50) << QPoint(10, 10) << 1 << QPoint(30, 30);
    QTest::newRow("steep backwards") << QPoint(20, 70) << QPoint(10, 10) << 0 << QPoint(15, 40);
}

void TestGdi::lines()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(int, width);
    QFETCH(QPoint, inside);
    QImage image = blank();
    {
        DeviceContext dc(&image);
        const auto pen = createPen(PenStyle::Solid, width, rgb(0, 0, 255));
        const GdiObject *old = dc.selectObject(pen.get());
        // Starts at a value that moveTo must overwrite, so the (0, 0) expected of a fresh context
        // can't come from the variable itself.
        QPoint previous(-1, -1);
        dc.moveTo(from.x(), from.y(), &previous);
        QCOMPARE(previous, QPoint(0, 0));
        QVERIFY(dc.lineTo(to.x(), to.y()));
        QCOMPARE(dc.currentPosition(), to);
        dc.selectObject(old);
    }
    QCOMPARE(image.pixel(from), kBlue);
    QCOMPARE(image.pixel(inside), kBlue);
    // The end pixel stays background. The backwards rows show that it is the end of the drawing
    // order that is left out, not the right or lower end.
    QCOMPARE(image.pixel(to), kWhite);
}

void TestGdi::steppedLinePixels_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPoint>("origin"); // of the painter's coordinates

    QTest::newRow("shallow right down") << QPoint(5, 10) << QPoint(110, 47) << QPoint();
    QTest::newRow("shallow left up") << QPoint(110, 47) << QPoint(5, 10) << QPoint();
    QTest::newRow("shallow right up") << QPoint(3, 90) << QPoint(117, 71) << QPoint();
    QTest::newRow("steep down left") << QPoint(60, 2) << QPoint(41, 97) << QPoint();
    QTest::newRow("steep up right") << QPoint(41, 97) << QPoint(60, 2) << QPoint();
    QTest::newRow("45 degrees") << QPoint(10, 80) << QPoint(80, 10) << QPoint();
    QTest::newRow("one step across") << QPoint(20, 20) << QPoint(21, 40) << QPoint();
    QTest::newRow("leaving the picture") << QPoint(100, 50) << QPoint(300, 180) << QPoint();
    QTest::newRow("translated painter") << QPoint(-20, 5) << QPoint(70, 33) << QPoint(25, 30);
}

// Lines of a one-pixel pen are stepped pixel by pixel from the start, the end left out:
// exactly the pixels of the integer line algorithm, in every direction.
void TestGdi::steppedLinePixels()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QPoint, origin);
    QImage drawn = blank();
    {
        QPainter painter(&drawn);
        painter.translate(origin);
        // The context draws through a painter that already has a translation, so the lines must
        // land shifted by origin. In the last row (-20, 5) becomes (5, 35).
        DeviceContext dc(&painter);
        const auto pen = createPen(PenStyle::Solid, 1, rgb(0, 0, 255));
        const GdiObject *old = dc.selectObject(pen.get());
        dc.moveTo(from.x(), from.y());
        dc.lineTo(to.x(), to.y());
        dc.selectObject(old);
    }
    QImage expected = blank();
    const int dx = to.x() - from.x(), dy = to.y() - from.y();
    // One pixel for each step along the longer axis. The loop stops before the step that would
    // draw the end, so a line of 105 by 37 has 105 pixels.
    const int ax = qAbs(dx), ay = qAbs(dy), steps = qMax(ax, ay);
    int x = from.x(), y = from.y();
    // The sign of the error decides when the shorter axis moves. From (20, 20) to (21, 40) it
    // starts at 2 - 20 = -18 and grows by 2 a step, so it is 0 at y = 29 and 2 at y = 30: x is 20
    // down to y = 30 and 21 from y = 31 to 39.
    int error = ax >= ay ? 2 * ay - ax : 2 * ax - ay;
    for (int i = 0; i < steps; ++i) {
        const QPoint pixel(x + origin.x(), y + origin.y());
        // setPixel needs a position inside the image, yet the walk must go on outside it to keep
        // the error right.
        if (expected.rect().contains(pixel))
            expected.setPixel(pixel, kBlue);
        // Strictly above zero: a tie stays on the current row or column. Changing this to >= would
        // move pixels on lines that meet a tie.
        const bool minor = error > 0;
        if (ax >= ay) {
            y += minor ? (dy > 0 ? 1 : -1) : 0;
            error += 2 * ay - (minor ? 2 * ax : 0);
            x += dx > 0 ? 1 : -1;
        } else {
            x += minor ? (dx > 0 ? 1 : -1) : 0;
            error += 2 * ax - (minor ? 2 * ay : 0);
            y += dy > 0 ? 1 : -1;
        }
    }
    // Without this, a row whose line misses the picture would pass by comparing two blank images.
    QVERIFY(countNot(expected, kWhite, expected.rect()) > 0);
    QCOMPARE(drawn, expected);
}

// With the end left out, a line ending where it starts has no pixels. The context's stock black
// pen would show up against white.
void TestGdi::zeroLengthLineIsEmpty()
{
    QImage image = blank();
    {
        DeviceContext dc(&image);
        dc.moveTo(40, 40);
        dc.lineTo(40, 40);
    }
    QCOMPARE(countNot(image, kWhite, image.rect()), 0);
}

void TestGdi::widePenIsCentred()
{
    QImage image = blank();
    {
        DeviceContext dc(&image);
        const auto pen = createPen(PenStyle::Solid, 10, rgb(0, 0, 255));
        const GdiObject *old = dc.selectObject(pen.get());
        dc.moveTo(20, 50);
        dc.lineTo(100, 50);
        dc.selectObject(old);
    }
    // Ten pixels centred on y = 50 cover about 45 to 54. The rows tested keep clear of the exact
    // edges, so rounding to either side passes.
    QCOMPARE(image.pixel(60, 46), kBlue);
    QCOMPARE(image.pixel(60, 53), kBlue);
    QCOMPARE(image.pixel(60, 40), kWhite);
    QCOMPARE(image.pixel(60, 60), kWhite);
}

void TestGdi::rectangles_data()
{
    QTest::addColumn<int>("width");
    // A wide outline straddles the edge, so only about half of it reaches inwards: 1 pixel of
    // width 2, 3 pixels of width 5.
    QTest::addColumn<int>("band"); // pixels of the outline reaching inwards from the shape's edge
    QTest::newRow("width 0") << 0 << 1;
    QTest::newRow("width 1") << 1 << 1;
    QTest::newRow("width 2") << 2 << 1;
    QTest::newRow("width 5") << 5 << 3;
}

void TestGdi::rectangles()
{
    QFETCH(int, width);
    QFETCH(int, band);
    QImage image = blank();
    // Built from two corner points, a QRect includes both, while rectangle() leaves out its right
    // and bottom: 80 and 70 there are 79 and 69 here.
    const QRect shape(QPoint(20, 30), QPoint(79, 69)); // Rectangle(20, 30, 80, 70)
    {
        DeviceContext dc(&image);
        const auto pen = createPen(PenStyle::Solid, width, rgb(0, 0, 255));
        const GdiObject *oldPen = dc.selectObject(pen.get());
        const GdiObject *oldBrush = dc.selectObject(nullBrush());
        QVERIFY(dc.rectangle(20, 30, 80, 70));
        dc.selectObject(oldBrush);
        dc.selectObject(oldPen);
    }
    for (const QPoint &corner : {shape.topLeft(), shape.topRight(), shape.bottomLeft(), shape.bottomRight()})
        QCOMPARE(image.pixel(corner), kBlue);
    // For width 5 the band is 3, so column 22 is the last blue one and column 23 the first white
    // one.
    QCOMPARE(image.pixel(shape.left() + band - 1, shape.center().y()), kBlue);
    QCOMPARE(image.pixel(shape.left() + band, shape.center().y()), kWhite);
    QCOMPARE(countNot(image, kWhite, shape.adjusted(band, band, -band, -band)), 0);
    // Only thin pens are held to the excluded right column and bottom row; a wider outline also
    // reaches outside the shape.
    if (width <= 1) {
        QCOMPARE(image.pixel(80, 70), kWhite);
        QCOMPARE(image.pixel(80, 50), kWhite);
        QCOMPARE(image.pixel(50, 70), kWhite);
    }
}

void TestGdi::rectangleWithBrushFillsInside()
{
    QImage image = blank();
    {
        DeviceContext dc(&image);
        const auto brush = Brush::solid(rgb(0, 255, 0));
        const GdiObject *old = dc.selectObject(brush.get());
        dc.rectangle(10, 10, 30, 30);
        dc.selectObject(old);
    }
    // No pen is selected, so the outline comes from the stock black one.
    QCOMPARE(image.pixel(10, 10), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(20, 20), qRgb(0, 255, 0));
    // The lower right corner given to rectangle() lies outside the shape.
    QCOMPARE(image.pixel(30, 30), kWhite);
}

void TestGdi::fontCellSize_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("width");
    QTest::newRow("8 x 3") << 8 << 3;
    QTest::newRow("16 x 0") << 16 << 0;
    QTest::newRow("59 x 36") << 59 << 36;
    QTest::newRow("100 x 20") << 100 << 20;
}

void TestGdi::fontCellSize()
{
    QFETCH(int, height);
    QFETCH(int, width);
    LogFont lf;
    lf.height = height;
    lf.width = width;
    const auto font = createFont(lf);
    const QFontMetrics fm(font->qfont());
    // Fonts rarely meet a cell size exactly, so a tenth of the height is allowed, but at least one
    // pixel: 5 for 59, 1 for 8, where the division gives 0.
    const int tolerance = std::max(1, height / 10);
    QVERIFY2(qAbs(fm.height() - height) <= tolerance, qPrintable(QString::number(fm.height())));
    // Width 0 asks for no particular width, so there is nothing to compare it with.
    if (width > 0) {
        const int wTolerance = std::max(1, width / 5);
        QVERIFY2(qAbs(fm.averageCharWidth() - width) <= wTolerance, qPrintable(QString::number(fm.averageCharWidth())));
    }
}

void TestGdi::textClippedToBox()
{
    QImage image = blank(200, 100);
    const QRect box(20, 30, 40, 16);
    {
        DeviceContext dc(&image);
        LogFont lf;
        lf.height = 16;
        const auto font = createFont(lf);
        const GdiObject *old = dc.selectObject(font.get());
        dc.setBackgroundMode(BackgroundMode::Transparent);
        dc.setTextColor(rgb(255, 0, 0));
        const std::u16string text = u"WWWWWWWWWWWWWWWWWWWW";
        // The length -1 means the text runs to its terminating null. Twenty letters at this height
        // are far wider than the 40 pixel box.
        QVERIFY(dc.drawText(text.c_str(), -1, box, TextLeft) > 0);
        dc.selectObject(old);
    }
    // The first check proves that something was drawn; the second that nothing lies outside the
    // box, as the whole image holds no more coloured pixels than the box does.
    QVERIFY(countNot(image, kWhite, box) > 20);
    QCOMPARE(countNot(image, kWhite, image.rect()), countNot(image, kWhite, box));
}

void TestGdi::opaqueTextPaintsBackground()
{
    QImage image = blank(200, 100);
    {
        DeviceContext dc(&image);
        // The background mode is not set, so this also relies on a fresh context being opaque.
        dc.setBackgroundColor(rgb(0, 0, 255));
        const std::u16string text = u"ab";
        dc.drawText(text.c_str(), 2, QRect(10, 10, 100, 40), TextLeft);
    }
    QCOMPARE(image.pixel(10, 10), kBlue);
    QCOMPARE(image.pixel(150, 80), kWhite);
}

void TestGdi::wideText()
{
    char16_t buffer[16];
    // The count includes the terminating null: 8 characters give 9. The next line depends on that
    // null, as it builds a string from the bare buffer.
    QCOMPARE(multiByteToWide("flow:3/5", -1, buffer, 16), 9);
    QCOMPARE(std::u16string(buffer), std::u16string(u"flow:3/5"));
    // Room for the 8 characters but not for the null counts as failure, reported as 0.
    QCOMPARE(multiByteToWide("flow:3/5", -1, buffer, 8), 0);
    QCOMPARE(multiByteToWide("abc", 2, buffer, 16), 3);
}

// Fonts and their metrics need a running GUI application, which this macro sets up and
// QTEST_APPLESS_MAIN would not.
QTEST_MAIN(TestGdi)
#include "tst_gdi.moc"
