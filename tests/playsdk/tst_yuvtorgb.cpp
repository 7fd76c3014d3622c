// The converter that paints pictures straight into a window, against libswscale set up
// as the picture converter sets it up: the same colours within 2 of each component, on
// any part of a picture, and not one byte written around the part asked for. Scaled
// while converting, against the bilinear formula worked out in doubles.
#include "PlaneHalver.h"
#include "YuvPicture.h"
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

// Sample `t` of `targetSamples` read from a row (or column) of `sourceSamples` samples
// `at(i)`: the target's sample centres laid over the source's, then bilinear.
template<typename At>
double bilinear(int t, int targetSamples, int sourceSamples, double ratio, At at)
{
    const double position = qBound(0.0, (t + 0.5) * ratio - 0.5, double(sourceSamples - 1));
    const int first = int(std::floor(position));
    const int second = qMin(first + 1, sourceSamples - 1);
    const double share = position - first;
    Q_UNUSED(targetSamples);
    return at(first) * (1 - share) + at(second) * share;
}

// Plane `plane` of the picture at (tx, ty) of a target of size `target`, in plane
// samples: luma per pixel, chroma per 2 x 2 block of target pixels, at the block's
// centre.
double scaledSample(const AVFrame *picture, int plane, QSize target, int tx, int ty)
{
    const int width = plane ? (picture->width + 1) / 2 : picture->width;
    const int height = plane ? (picture->height + 1) / 2 : picture->height;
    const int targetWidth = plane ? (target.width() + 1) / 2 : target.width();
    const int targetHeight = plane ? (target.height() + 1) / 2 : target.height();
    const int column = plane ? tx / 2 : tx, row = plane ? ty / 2 : ty;
    const double across = double(picture->width) / target.width();
    const double down = double(picture->height) / target.height();
    const std::uint8_t *data = picture->data[plane];
    const int stride = picture->linesize[plane];
    return bilinear(row, targetHeight, height, down, [&](int y) {
        return bilinear(column, targetWidth, width, across, [&](int x) { return double(data[y * stride + x]); });
    });
}

QString scaledMismatch(const YuvToRgb &converter, const AVFrame *picture, QSize target, QRect part,
                       const std::vector<std::uint8_t> &written, int stride)
{
    const YuvToRgb::Coefficients &c = converter.coefficients();
    const int rowBytes = part.width() * 4;
    for (int row = 0; row < part.height(); ++row) {
        const std::uint8_t *line = written.data() + std::ptrdiff_t(row) * stride;
        for (int i = 0; i < kGuard; ++i) {
            if (line[i] != kGuardByte)
                return QStringLiteral("row %1: written before").arg(row);
            if (line[kGuard + rowBytes + i] != kGuardByte)
                return QStringLiteral("row %1: written %2 bytes after").arg(row).arg(i + 1);
        }
        const auto *pixels = reinterpret_cast<const QRgb *>(line + kGuard);
        for (int column = 0; column < part.width(); ++column) {
            const int tx = part.x() + column, ty = part.y() + row;
            const double y = scaledSample(picture, 0, target, tx, ty);
            const double u = scaledSample(picture, 1, target, tx, ty) - 128;
            const double v = scaledSample(picture, 2, target, tx, ty) - 128;
            const double l = (y - c.lumaOffset) * c.luma / 65536.0;
            const double want[3] = {l + c.vToRed * v / 65536.0, l - (c.uToGreen * u + c.vToGreen * v) / 65536.0,
                                    l + c.uToBlue * u / 65536.0};
            const QRgb pixel = pixels[column];
            const int got[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
            for (int i = 0; i < 3; ++i)
                if (qAbs(got[i] - qBound(0.0, want[i], 255.0)) > 2.0 || qAlpha(pixel) != 0xff)
                    return QStringLiteral("(%1,%2): #%3, want %4 %5 %6")
                        .arg(tx)
                        .arg(ty)
                        .arg(pixel, 8, 16)
                        .arg(want[0], 0, 'f', 1)
                        .arg(want[1], 0, 'f', 1)
                        .arg(want[2], 0, 'f', 1);
        }
    }
    return {};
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

    // Scaled while converting: down by less than two, up, odd sizes either way, and
    // rectangles of the target at odd places, as the window's clip hands them out.
    void scaledMatchesTheFormula_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QRect>("part");
        QTest::addColumn<bool>("bt709");
        QTest::addColumn<bool>("fullRange");
        const struct
        {
            const char *name;
            QSize source, target;
            QRect part;
        } cases[] = {
            {"down 4:3, whole", {640, 360}, {480, 270}, {0, 0, 480, 270}},
            {"down 8:3 after halving", {320, 180}, {240, 135}, {0, 0, 240, 135}},
            {"down just under 2", {640, 360}, {321, 181}, {0, 0, 321, 181}},
            {"up 3:4, whole", {360, 270}, {480, 360}, {0, 0, 480, 360}},
            {"up more than 2", {64, 36}, {203, 117}, {0, 0, 203, 117}},
            {"odd down", {101, 57}, {67, 43}, {0, 0, 67, 43}},
            {"odd up", {33, 17}, {50, 29}, {0, 0, 50, 29}},
            {"down 4:3, odd corner", {640, 360}, {480, 270}, {37, 19, 41, 23}},
            {"down 4:3, odd width at even x", {640, 360}, {480, 270}, {10, 4, 31, 9}},
            {"down 4:3, last column", {640, 360}, {480, 270}, {479, 0, 1, 270}},
            {"down 4:3, last row", {640, 360}, {480, 270}, {0, 269, 480, 1}},
            {"up, odd corner", {360, 270}, {480, 360}, {131, 77, 200, 101}},
            {"up, one pixel at odd x, y", {33, 17}, {50, 29}, {27, 13, 1, 1}},
            {"one pixel to many", {1, 1}, {5, 3}, {0, 0, 5, 3}},
            {"one column to many", {1, 9}, {7, 4}, {0, 0, 7, 4}},
            {"many to one pixel", {7, 5}, {1, 1}, {0, 0, 1, 1}},
            {"same size", {96, 64}, {96, 64}, {11, 5, 30, 10}},
        };
        for (const auto &row : cases)
            for (const bool bt709 : {false, true})
                for (const bool fullRange : {false, true})
                    QTest::addRow("%s, %s, %s", row.name, bt709 ? "BT.709" : "BT.601",
                                  fullRange ? "full range" : "limited range")
                        << row.source << row.target << row.part << bt709 << fullRange;
    }
    void scaledMatchesTheFormula()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(QRect, part);
        QFETCH(bool, bt709);
        QFETCH(bool, fullRange);
        const Frame picture =
            noisePicture(source.width(), source.height(), fullRange, unsigned(target.width() * 17 + part.y()));
        QVERIFY(picture);
        const int stride = kGuard + part.width() * 4 + kGuard;
        std::vector<std::uint8_t> written(std::size_t(stride) * part.height(), kGuardByte);
        const YuvToRgb converter(bt709, fullRange);
        const YuvScaling scaling(source.width(), source.height(), target.width(), target.height());
        converter.convertScaled(planesOf(picture.get()), scaling, part.x(), part.y(), part.width(), part.height(),
                                written.data() + kGuard, stride);
        const QString mismatch = scaledMismatch(converter, picture.get(), target, part, written, stride);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // A picture painted in clip rectangles is the picture painted whole: each rectangle
    // reads the rows and columns its place in the target says, not its own.
    void scaledRectanglesMakeTheWhole()
    {
        const Frame picture = noisePicture(320, 180, false, 7);
        QVERIFY(picture);
        const QSize target(243, 139);
        const YuvToRgb converter(false, false);
        const YuvScaling scaling(320, 180, target.width(), target.height());
        QImage whole(target, QImage::Format_RGB32), pieces(target, QImage::Format_RGB32);
        pieces.fill(0);
        converter.convertScaled(planesOf(picture.get()), scaling, 0, 0, target.width(), target.height(), whole.bits(),
                                whole.bytesPerLine());
        for (const QRect rect : {QRect(0, 0, 243, 33), QRect(0, 33, 101, 106), QRect(101, 33, 1, 106),
                                 QRect(102, 33, 141, 57), QRect(102, 90, 141, 49)})
            converter.convertScaled(planesOf(picture.get()), scaling, rect.x(), rect.y(), rect.width(), rect.height(),
                                    pieces.scanLine(rect.y()) + rect.x() * 4, pieces.bytesPerLine());
        QCOMPARE(pieces, whole);
    }

    // Values outside the range, as decoders do give, clip as the formula says instead
    // of wrapping around.
    void extremesClip()
    {
        const int values[] = {0, 1, 15, 16, 17, 128, 234, 235, 240, 254, 255};
        for (const bool bt709 : {false, true})
            for (const bool fullRange : {false, true}) {
                const YuvToRgb converter(bt709, fullRange);
                const YuvToRgb::Coefficients &c = converter.coefficients();
                for (const int y : values)
                    for (const int u : values)
                        for (const int v : values) {
                            const std::uint8_t luma[2] = {std::uint8_t(y), std::uint8_t(y)};
                            const std::uint8_t cu = std::uint8_t(u), cv = std::uint8_t(v);
                            const YuvPlanes planes{luma, &cu, &cv, 2, 1, 1};
                            QRgb pixel = 0;
                            converter.convert(planes, 1, 0, 1, 1, reinterpret_cast<std::uint8_t *>(&pixel), 4);
                            const double l = (y - c.lumaOffset) * c.luma / 65536.0;
                            const double expected[3] = {l + c.vToRed * (v - 128) / 65536.0,
                                                        l - (c.uToGreen * (u - 128) + c.vToGreen * (v - 128)) / 65536.0,
                                                        l + c.uToBlue * (u - 128) / 65536.0};
                            const int got[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
                            for (int i = 0; i < 3; ++i)
                                QVERIFY2(qAbs(got[i] - qBound(0.0, expected[i], 255.0)) <= 1.0,
                                         qPrintable(QStringLiteral("YUV %1 %2 %3: #%4").arg(y).arg(u).arg(v).arg(
                                             pixel, 8, 16)));
                            QCOMPARE(qAlpha(pixel), 0xff);
                        }
            }
    }

    // Halving must give the very pictures the plain formula gives: strides of odd
    // length, wider than the rows, and rows of any width.
    void halvingIsExact_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("sourceStride");
        QTest::addColumn<int>("targetStride");
        QTest::newRow("960x540 from 1080p") << 960 << 540 << 1920 << 960;
        QTest::newRow("odd strides") << 45 << 7 << 97 << 53;
        QTest::newRow("one sample") << 1 << 1 << 3 << 1;
        QTest::newRow("wide, odd strides") << 333 << 5 << 677 << 339;
    }
    void halvingIsExact()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, sourceStride);
        QFETCH(int, targetStride);
        std::mt19937 random(unsigned(width * 7 + height));
        std::vector<std::uint8_t> source(std::size_t(sourceStride) * 2 * height);
        for (std::uint8_t &value : source)
            value = std::uint8_t(random() & 0xff);
        std::vector<std::uint8_t> target(std::size_t(targetStride) * height, kGuardByte);
        PlaneHalver::halve(source.data(), sourceStride, target.data(), targetStride, width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < targetStride; ++x) {
                const std::uint8_t *top = source.data() + std::ptrdiff_t(2 * y) * sourceStride;
                const std::uint8_t *bottom = top + sourceStride;
                const int expected =
                    x < width ? (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2 : kGuardByte;
                QCOMPARE(int(target[std::size_t(y) * targetStride + x]), expected);
            }
    }
};

QTEST_GUILESS_MAIN(TestYuvToRgb)
#include "tst_yuvtorgb.moc"
