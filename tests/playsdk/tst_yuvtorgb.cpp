// The converter that paints pictures straight into a window, against libswscale set up
// as the picture converter sets it up: the same colours within 2 of each component, on
// any part of a picture, and not one byte written around the part asked for. Pictures
// scaled for a pane, against the value each target sample's centre has in the source.
#include "PictureConverter.h"
#include "YuvPicture.h"
#include "YuvScaler.h"
#include "YuvToRgb.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace orvex::playsdk;

namespace {

struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

Frame makeFrame(int width, int height, AVPixelFormat format)
{
    Frame frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    // libswscale reads the padding of the rows too.
    for (AVBufferRef *buffer : frame->buf)
        if (buffer)
            std::memset(buffer->data, 0, buffer->size);
    return frame;
}

// Noise in every plane over the values of the range: colours that clip as well as
// colours in between. (Studio-range pictures stay in the studio range: past it, far
// out of gamut, libswscale's own tables wrap around.)
Frame noisePicture(int width, int height, bool fullRange, unsigned seed)
{
    Frame frame = makeFrame(width, height, AV_PIX_FMT_YUV420P);
    std::mt19937 random(seed);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
        const int low = fullRange ? 0 : 16, high = fullRange ? 255 : plane ? 240 : 235;
        std::uniform_int_distribution<int> values(low, high);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = std::uint8_t(values(random));
    }
    return frame;
}

// swscale's picture as the picture converter makes it: source range and matrix as
// the picture says, full-range RGB out. 4:2:0 of odd sizes is converted by the
// scaler, which interpolates chroma; the chroma is therefore given to it in 4:4:4,
// each sample repeated for its 2 x 2 pixels, where nothing is left to interpolate.
QImage swscaleImage(const AVFrame *picture, bool bt709, bool fullRange)
{
    const int width = picture->width, height = picture->height;
    Frame full = makeFrame(width, height, AV_PIX_FMT_YUV444P);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            full->data[0][y * full->linesize[0] + x] = picture->data[0][y * picture->linesize[0] + x];
            for (int plane = 1; plane < 3; ++plane)
                full->data[plane][y * full->linesize[plane] + x] =
                    picture->data[plane][(y / 2) * picture->linesize[plane] + x / 2];
        }
    SwsContext *context = sws_getContext(width, height, AV_PIX_FMT_YUV444P, width, height, AV_PIX_FMT_RGB32,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int *coefficients = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    QImage image(width, height, QImage::Format_RGB32);
    std::uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(context, full->data, full->linesize, 0, height, planes, strides);
    sws_freeContext(context);
    return image;
}

YuvPlanes planesOf(const AVFrame *frame)
{
    return YuvPicture::planesOf(frame);
}

constexpr int kGuard = 64;
constexpr std::uint8_t kGuardByte = 0x5a;

// The exact formula the converter stands for, libswscale's coefficients in 1/65536:
// red, green and blue of one YUV sample, unclipped.
struct Formula
{
    Formula(bool bt709, bool fullRange)
    {
        const int bt601[4] = {104597, 132201, 25675, 53279};
        const int hd[4] = {117489, 138438, 13975, 34925};
        const int *table = bt709 ? hd : bt601;
        const double chroma = fullRange ? 224.0 / 255.0 : 1.0;
        vToRed = table[0] * chroma / 65536;
        uToBlue = table[1] * chroma / 65536;
        uToGreen = table[2] * chroma / 65536;
        vToGreen = table[3] * chroma / 65536;
        luma = fullRange ? 1.0 : 255.0 / 219.0;
        lumaOffset = fullRange ? 0 : 16;
    }
    void rgb(double y, double u, double v, double out[3]) const
    {
        const double l = (y - lumaOffset) * luma;
        out[0] = l + vToRed * (v - 128);
        out[1] = l - uToGreen * (u - 128) - vToGreen * (v - 128);
        out[2] = l + uToBlue * (u - 128);
    }
    double vToRed, uToBlue, uToGreen, vToGreen, luma;
    int lumaOffset;
};

// A picture whose planes are linear ramps, each along its own direction: luma across,
// U down, V across and down. Averaged or interpolated, a ramp keeps its value at the
// centre of whatever it is averaged over, so any faithful scaling reads the value the
// source has at each target sample's centre.
Frame rampPicture(int width, int height)
{
    Frame frame = makeFrame(width, height, AV_PIX_FMT_YUV420P);
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = std::uint8_t(16 + x * 219 / qMax(1, width - 1));
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = std::uint8_t(16 + y * 224 / qMax(1, ch - 1));
            frame->data[2][y * frame->linesize[2] + x] = std::uint8_t(240 - (x + y) * 224 / qMax(1, cw + ch - 2));
        }
    return frame;
}

// The ramp of `plane` at target sample (t, u) of a picture scaled from `source`
// samples to `target` samples in that plane: the source position of the target
// sample's centre, held inside the picture.
double rampAt(const AVFrame *picture, int plane, QSize source, QSize target, int tx, int ty)
{
    const auto position = [](int t, int sourceSamples, int targetSamples) {
        return qBound(0.0, (t + 0.5) * sourceSamples / targetSamples - 0.5, double(sourceSamples - 1));
    };
    const double x = position(tx, source.width(), target.width());
    const double y = position(ty, source.height(), target.height());
    // The ramp is linear between its samples: blending the four around the position.
    const int x0 = int(x), y0 = int(y);
    const int x1 = qMin(x0 + 1, source.width() - 1), y1 = qMin(y0 + 1, source.height() - 1);
    const double fx = x - x0, fy = y - y0;
    const auto at = [&](int sx, int sy) { return double(picture->data[plane][sy * picture->linesize[plane] + sx]); };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// How much the ramp of `plane` changes from one sample to the next, across and down
// together, in a plane of `samples`.
double rampSlope(int plane, QSize samples)
{
    const double across = samples.width() > 1 ? 224.0 / (samples.width() - 1) : 0;
    const double down = samples.height() > 1 ? 224.0 / (samples.height() - 1) : 0;
    switch (plane) {
    case 0:
        return across;
    case 1:
        return down;
    default:
        return 224.0 / qMax(1, samples.width() + samples.height() - 2) * 2;
    }
}

QSize planeSize(QSize size, int plane)
{
    return plane ? QSize((size.width() + 1) / 2, (size.height() + 1) / 2) : size;
}

} // namespace

class TestYuvToRgb : public QObject
{
    Q_OBJECT

private slots:
    void matchesSwscaleAndWritesOnlyTheRectangle_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("part");
        QTest::addColumn<bool>("bt709");
        QTest::addColumn<bool>("fullRange");
        const struct
        {
            const char *name;
            QSize size;
            QRect part;
        } cases[] = {
            {"whole 480x270", {480, 270}, {0, 0, 480, 270}},
            {"whole 33x17", {33, 17}, {0, 0, 33, 17}},
            {"odd corner in 101x57", {101, 57}, {37, 19, 41, 23}},
            {"odd width at even x", {96, 64}, {10, 4, 31, 9}},
            {"even width at odd x", {96, 64}, {11, 5, 30, 10}},
            {"last column", {61, 31}, {60, 0, 1, 31}},
            {"last row", {61, 31}, {0, 30, 61, 1}},
            {"one pixel at odd x, y", {61, 31}, {27, 13, 1, 1}},
            {"right and bottom edges", {1, 1}, {0, 0, 1, 1}},
        };
        for (const auto &row : cases)
            for (const bool bt709 : {false, true})
                for (const bool fullRange : {false, true})
                    QTest::addRow("%s, %s, %s", row.name, bt709 ? "BT.709" : "BT.601",
                                  fullRange ? "full range" : "limited range")
                        << row.size << row.part << bt709 << fullRange;
    }
    void matchesSwscaleAndWritesOnlyTheRectangle()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, part);
        QFETCH(bool, bt709);
        QFETCH(bool, fullRange);
        const Frame picture =
            noisePicture(size.width(), size.height(), fullRange, unsigned(size.width() * 31 + part.x()));
        QVERIFY(picture);
        const QImage expected = swscaleImage(picture.get(), bt709, fullRange);

        // Each target row with guard bytes before and after it.
        const int rowBytes = part.width() * 4;
        const int stride = kGuard + rowBytes + kGuard;
        std::vector<std::uint8_t> target(std::size_t(stride) * part.height(), kGuardByte);
        YuvToRgb(bt709, fullRange)
            .convert(planesOf(picture.get()), part.x(), part.y(), part.width(), part.height(), target.data() + kGuard,
                     stride);

        int worst = 0;
        for (int row = 0; row < part.height(); ++row) {
            const std::uint8_t *line = target.data() + std::ptrdiff_t(row) * stride;
            for (int i = 0; i < kGuard; ++i) {
                QVERIFY2(line[i] == kGuardByte, qPrintable(QStringLiteral("row %1: written before").arg(row)));
                QVERIFY2(line[kGuard + rowBytes + i] == kGuardByte,
                         qPrintable(QStringLiteral("row %1: written %2 bytes after").arg(row).arg(i + 1)));
            }
            const auto *pixels = reinterpret_cast<const QRgb *>(line + kGuard);
            for (int column = 0; column < part.width(); ++column) {
                const QRgb got = pixels[column];
                const QRgb want = expected.pixel(part.x() + column, part.y() + row);
                QVERIFY2(qAlpha(got) == 0xff, "not opaque");
                const int difference = qMax(qMax(qAbs(qRed(got) - qRed(want)), qAbs(qGreen(got) - qGreen(want))),
                                            qAbs(qBlue(got) - qBlue(want)));
                worst = qMax(worst, difference);
                if (difference > 2)
                    QFAIL(qPrintable(QStringLiteral("(%1,%2): #%3, swscale #%4")
                                         .arg(part.x() + column)
                                         .arg(part.y() + row)
                                         .arg(got, 8, 16)
                                         .arg(want, 8, 16)));
            }
        }
        QVERIFY(worst <= 2);
    }

    // Pictures scaled for a pane: down by less than two and by two or more (where
    // another filter takes over), up, odd sizes either way. Every plane keeps its own
    // ramp, at the place its target samples stand for.
    void scaledFollowsTheSource_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        const struct
        {
            const char *name;
            QSize source, target;
        } cases[] = {
            {"down 4:3", {640, 360}, {480, 270}},
            {"down 8:3", {640, 360}, {240, 135}},
            {"down by half", {1920, 1080}, {960, 540}},
            {"down just under 2", {640, 360}, {321, 181}},
            {"down just over 2", {640, 360}, {319, 179}},
            {"up 3:4", {360, 270}, {480, 360}},
            {"up more than 2", {64, 36}, {203, 117}},
            {"odd down", {101, 57}, {67, 43}},
            {"odd up", {33, 17}, {50, 29}},
            {"one column to many", {1, 9}, {7, 4}},
            {"many to one pixel", {7, 5}, {1, 1}},
            {"across: narrower and taller", {640, 360}, {300, 500}},
            {"same width, shorter", {640, 360}, {640, 300}},
            {"same height, wider", {320, 180}, {400, 180}},
        };
        for (const auto &row : cases)
            QTest::newRow(row.name) << row.source << row.target;
    }
    void scaledFollowsTheSource()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        const Frame picture = rampPicture(source.width(), source.height());
        QVERIFY(picture);
        PictureConverter converter;
        const YuvPicture scaled = converter.toPicture(picture.get(), target);
        QVERIFY(!scaled.isNull());
        QCOMPARE(scaled.size(), target);
        const AVFrame *frame = scaled.frame();
        for (int plane = 0; plane < 3; ++plane) {
            const QSize from = planeSize(source, plane), to = planeSize(target, plane);
            for (int y = 0; y < to.height(); ++y)
                for (int x = 0; x < to.width(); ++x) {
                    const int got = frame->data[plane][y * frame->linesize[plane] + x];
                    const double want = rampAt(picture.get(), plane, from, to, x, y);
                    // The filters round, and lay the target's samples over the source's
                    // up to half a source sample from their centres (growing, the
                    // first and last samples are laid over each other).
                    if (qAbs(got - want) > 2.5 + 0.5 * rampSlope(plane, from))
                        QFAIL(qPrintable(QStringLiteral("plane %1 (%2,%3): %4, want %5")
                                             .arg(plane)
                                             .arg(x)
                                             .arg(y)
                                             .arg(got)
                                             .arg(want, 0, 'f', 1)));
                }
        }
    }

    // Shrinking to half, each sample is the mean of the 2 x 2 block it stands for: no
    // source sample is skipped, so fine detail does not turn to crawling noise.
    void halfIsTheMeanOfEachBlock_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::newRow("1080p") << QSize(1920, 1080);
        QTest::newRow("640x360") << QSize(640, 360);
        QTest::newRow("8x4") << QSize(8, 4);
    }
    void halfIsTheMeanOfEachBlock()
    {
        QFETCH(QSize, source);
        const Frame picture = noisePicture(source.width(), source.height(), true, unsigned(source.width()));
        QVERIFY(picture);
        YuvScaler scaler;
        const YuvPicture half = scaler.scale(picture.get(), source / 2);
        QVERIFY(!half.isNull());
        const AVFrame *frame = half.frame();
        for (int plane = 0; plane < 3; ++plane) {
            const QSize to = planeSize(half.size(), plane);
            const std::uint8_t *from = picture->data[plane];
            const int stride = picture->linesize[plane];
            for (int y = 0; y < to.height(); ++y)
                for (int x = 0; x < to.width(); ++x) {
                    const std::uint8_t *top = from + 2 * y * stride + 2 * x;
                    const double mean = (top[0] + top[1] + top[stride] + top[stride + 1]) / 4.0;
                    const int got = frame->data[plane][y * frame->linesize[plane] + x];
                    if (qAbs(got - mean) > 0.75)
                        QFAIL(qPrintable(
                            QStringLiteral("plane %1 (%2,%3): %4, mean %5").arg(plane).arg(x).arg(y).arg(got).arg(mean)));
                }
        }
    }

    // A picture painted in clip rectangles is the picture painted whole: each rectangle
    // reads the rows and columns its place says, whether it starts on an odd or an even
    // row and column.
    void rectanglesMakeTheWhole()
    {
        const Frame picture = noisePicture(243, 139, false, 7);
        QVERIFY(picture);
        const QSize size(243, 139);
        const YuvToRgb converter(false, false);
        QImage whole(size, QImage::Format_RGB32), pieces(size, QImage::Format_RGB32);
        pieces.fill(0);
        converter.convert(planesOf(picture.get()), 0, 0, size.width(), size.height(), whole.bits(),
                          whole.bytesPerLine());
        for (const QRect rect : {QRect(0, 0, 243, 33), QRect(0, 33, 101, 106), QRect(101, 33, 1, 106),
                                 QRect(102, 33, 141, 57), QRect(102, 90, 141, 49)})
            converter.convert(planesOf(picture.get()), rect.x(), rect.y(), rect.width(), rect.height(),
                              pieces.scanLine(rect.y()) + rect.x() * 4, pieces.bytesPerLine());
        QCOMPARE(pieces, whole);
    }

    // Values outside the range, as decoders do give, clip as the formula says instead
    // of wrapping around (within 3: libyuv's 1/64 weights stray that far at the edges
    // of the range).
    void extremesClip()
    {
        const int values[] = {0, 1, 15, 16, 17, 128, 234, 235, 240, 254, 255};
        for (const bool bt709 : {false, true})
            for (const bool fullRange : {false, true}) {
                const YuvToRgb converter(bt709, fullRange);
                const Formula formula(bt709, fullRange);
                for (const int y : values)
                    for (const int u : values)
                        for (const int v : values) {
                            const std::uint8_t luma[2] = {std::uint8_t(y), std::uint8_t(y)};
                            const std::uint8_t cu = std::uint8_t(u), cv = std::uint8_t(v);
                            const YuvPlanes planes{luma, &cu, &cv, 2, 1, 1};
                            QRgb pixel = 0;
                            converter.convert(planes, 1, 0, 1, 1, reinterpret_cast<std::uint8_t *>(&pixel), 4);
                            double expected[3];
                            formula.rgb(y, u, v, expected);
                            const int got[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
                            for (int i = 0; i < 3; ++i)
                                QVERIFY2(qAbs(got[i] - qBound(0.0, expected[i], 255.0)) <= 3.0,
                                         qPrintable(QStringLiteral("YUV %1 %2 %3: #%4").arg(y).arg(u).arg(v).arg(
                                             pixel, 8, 16)));
                            QCOMPARE(qAlpha(pixel), 0xff);
                        }
            }
    }
};

QTEST_GUILESS_MAIN(TestYuvToRgb)
#include "tst_yuvtorgb.moc"
