// Pictures converted for panes, snapshots and display callbacks: FFmpeg writes rows in
// whole blocks past their last pixel, so every block it writes into must have room for
// that. Each block the converter takes is followed here by guard bytes that must still
// be intact when it is given back; and glibc is made to serve pictures from the heap,
// where a write past a picture would destroy the next chunk's header (an abort in a
// build without sanitizers, which do not see writes made inside FFmpeg's assembly).
#include "PictureConverter.h"
#include "PictureMemory.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace orvex::playsdk;

namespace {

// ---- Guarded blocks: a header that keeps the size, the block, then guard bytes. ----

constexpr std::size_t kHeader = 64; // keeps the block's alignment
constexpr std::size_t kGuard = 256;
constexpr unsigned char kGuardByte = 0xA5;

std::atomic<int> g_blocks{0};
std::atomic<int> g_damaged{0};
std::atomic<int> g_worstOverrun{0};

void *guardedAllocate(std::size_t bytes)
{
    auto *raw = static_cast<unsigned char *>(std::aligned_alloc(64, (kHeader + bytes + kGuard + 63) / 64 * 64));
    if (!raw)
        return nullptr;
    std::memcpy(raw, &bytes, sizeof bytes);
    std::memset(raw + kHeader + bytes, kGuardByte, kGuard);
    ++g_blocks;
    return raw + kHeader;
}

void guardedRelease(void *block)
{
    if (!block)
        return;
    auto *raw = static_cast<unsigned char *>(block) - kHeader;
    std::size_t bytes = 0;
    std::memcpy(&bytes, raw, sizeof bytes);
    const unsigned char *guard = raw + kHeader + bytes;
    int overrun = 0;
    for (std::size_t i = 0; i < kGuard; ++i)
        if (guard[i] != kGuardByte)
            overrun = int(i) + 1;
    if (overrun) {
        ++g_damaged;
        int worst = g_worstOverrun.load();
        while (overrun > worst && !g_worstOverrun.compare_exchange_weak(worst, overrun)) {
        }
    }
    --g_blocks;
    std::free(raw);
}

struct GuardedBlocks
{
    GuardedBlocks()
    {
        g_damaged = 0;
        g_worstOverrun = 0;
        PictureMemory::setAllocator({&guardedAllocate, &guardedRelease});
    }
    ~GuardedBlocks() { PictureMemory::setAllocator({nullptr, nullptr}); }
};

struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// Studio-range BT.601 values of red and blue.
constexpr int kRed[3] = {81, 90, 240};
constexpr int kBlue[3] = {41, 240, 110};

// The left half red, the right half blue: rows read with the wrong stride shear the
// edge, which the pixels of the first and last rows show.
Frame redBlueFrame(int width, int height, AVPixelFormat format)
{
    Frame frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    const int chromaShiftX = format == AV_PIX_FMT_YUV444P ? 0 : 1;
    const int chromaShiftY = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ? 1 : 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (width + (1 << chromaShiftX) - 1) >> chromaShiftX : width;
        const int h = plane ? (height + (1 << chromaShiftY) - 1) >> chromaShiftY : height;
        for (int y = 0; y < h; ++y) {
            std::uint8_t *row = frame->data[plane] + std::ptrdiff_t(y) * frame->linesize[plane];
            for (int x = 0; x < w; ++x)
                row[x] = std::uint8_t(x < w / 2 ? kRed[plane] : kBlue[plane]);
        }
    }
    return frame;
}

bool near(QRgb pixel, QColor expected)
{
    constexpr int kTolerance = 48;
    return qAbs(qRed(pixel) - expected.red()) <= kTolerance && qAbs(qGreen(pixel) - expected.green()) <= kTolerance
           && qAbs(qBlue(pixel) - expected.blue()) <= kTolerance;
}

// Empty when the image is red on the left and blue on the right in its first and last
// rows (panes too narrow for two halves are not looked at).
QString colourMismatch(const QImage &image)
{
    if (image.width() < 16)
        return {};
    for (int y : {0, image.height() - 1}) {
        const QPoint left(image.width() / 8, y), right(image.width() - 1 - image.width() / 8, y);
        if (!near(image.pixel(left), Qt::red))
            return QStringLiteral("(%1,%2) is #%3").arg(left.x()).arg(y).arg(image.pixel(left), 8, 16);
        if (!near(image.pixel(right), Qt::blue))
            return QStringLiteral("(%1,%2) is #%3").arg(right.x()).arg(y).arg(image.pixel(right), 8, 16);
    }
    return {};
}

// Pane sizes whose rows are not whole blocks of 16 pixels, and a pane one pixel wide.
void addAwkwardSizes()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("target");
    const QSize sub(640, 360), main(1920, 1080);
    QTest::newRow("360x270 from 640x360") << sub << int(AV_PIX_FMT_YUV420P) << QSize(360, 270);
    QTest::newRow("330x248 from 640x360") << sub << int(AV_PIX_FMT_YUV420P) << QSize(330, 248);
    QTest::newRow("376x212 from 1080p") << main << int(AV_PIX_FMT_YUVJ420P) << QSize(376, 212);
    QTest::newRow("328x185 from 1080p") << main << int(AV_PIX_FMT_YUV420P) << QSize(328, 185);
    QTest::newRow("1x270 from 640x360") << sub << int(AV_PIX_FMT_YUV420P) << QSize(1, 270);
    QTest::newRow("360x360 at source width") << QSize(360, 360) << int(AV_PIX_FMT_YUV420P) << QSize(360, 360);
    QTest::newRow("4:2:2 to 330x248") << sub << int(AV_PIX_FMT_YUV422P) << QSize(330, 248);
    QTest::newRow("4:4:4 to 1x1") << sub << int(AV_PIX_FMT_YUV444P) << QSize(1, 1);
}

} // namespace

class TestPictureConverter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Pictures of a few hundred kilobytes come from the heap, not from mappings of
        // their own, as they do in a process whose threshold rose.
        mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    }

    void paneWritesStayInsideTheirBlocks_data() { addAwkwardSizes(); }
    void paneWritesStayInsideTheirBlocks()
    {
        QFETCH(QSize, source);
        QFETCH(int, format);
        QFETCH(QSize, target);
        const Frame frame = redBlueFrame(source.width(), source.height(), AVPixelFormat(format));
        QVERIFY(frame);
        GuardedBlocks guarded;
        {
            PictureConverter converter;
            // Several pictures, some still held while the next are made, so that blocks
            // are taken while others are still in use.
            QList<QImage> held;
            for (int i = 0; i < 6; ++i) {
                const QImage image = converter.toImage(frame.get(), target, 1.0);
                QVERIFY(!image.isNull());
                QCOMPARE(image.size(), target);
                const QString mismatch = colourMismatch(image);
                QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
                if (i % 2 == 0)
                    held.append(image);
            }
        }
        QCOMPARE(g_blocks.load(), 0);
        QVERIFY2(g_damaged == 0, qPrintable(QStringLiteral("%1 blocks written past their end, up to %2 bytes")
                                                .arg(g_damaged.load())
                                                .arg(g_worstOverrun.load())));
    }

    // A pane resized to another height at the same width (or another width at the same
    // height) gets pictures of blocks of the new size, while pictures of the old size are
    // still held: no row is written past its block.
    void panePicturesFollowTheirSize_data()
    {
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QSize>("second");
        QTest::newRow("640x360, then 640x480") << QSize(640, 360) << QSize(640, 480);
        QTest::newRow("480x360, then 640x360") << QSize(480, 360) << QSize(640, 360);
        QTest::newRow("640x480, then 640x360") << QSize(640, 480) << QSize(640, 360);
    }
    void panePicturesFollowTheirSize()
    {
        QFETCH(QSize, first);
        QFETCH(QSize, second);
        const Frame frame = redBlueFrame(1280, 720, AV_PIX_FMT_YUV420P);
        QVERIFY(frame);
        GuardedBlocks guarded;
        {
            PictureConverter converter;
            QList<YuvPicture> held;
            for (const QSize &target : {first, second, first, second}) {
                for (int i = 0; i < 2; ++i) {
                    held.append(converter.toPicture(frame.get(), target));
                    QVERIFY(!held.last().isNull());
                    QCOMPARE(held.last().size(), target);
                }
            }
        }
        QCOMPARE(g_blocks.load(), 0);
        QVERIFY2(g_damaged == 0, qPrintable(QStringLiteral("%1 blocks written past their end, up to %2 bytes")
                                                .arg(g_damaged.load())
                                                .arg(g_worstOverrun.load())));
    }

    // Snapshots and display callbacks: the packed I420 the callback gets, made from any
    // decoded format, and the JPEG written from it.
    void snapshotWritesStayInsideTheirBlocks_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("format");
        QTest::newRow("360x270") << QSize(360, 270) << int(AV_PIX_FMT_YUV420P);
        QTest::newRow("330x250 from 4:2:2") << QSize(330, 250) << int(AV_PIX_FMT_YUV422P);
        QTest::newRow("376x212 from 4:4:4") << QSize(376, 212) << int(AV_PIX_FMT_YUV444P);
        QTest::newRow("2x2") << QSize(2, 2) << int(AV_PIX_FMT_YUV420P);
        // Chroma planes of half a pixel more than half the picture, each way.
        QTest::newRow("101x57") << QSize(101, 57) << int(AV_PIX_FMT_YUV420P);
        QTest::newRow("101x57 from 4:4:4") << QSize(101, 57) << int(AV_PIX_FMT_YUV444P);
    }
    void snapshotWritesStayInsideTheirBlocks()
    {
        QFETCH(QSize, size);
        QFETCH(int, format);
        const Frame frame = redBlueFrame(size.width(), size.height(), AVPixelFormat(format));
        QVERIFY(frame);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("snapshot.jpg"));
        GuardedBlocks guarded;
        {
            PictureConverter converter;
            const std::vector<char> &i420 = converter.toI420(frame.get());
            // As large as FFmpeg itself lays the picture out, and as the file writer asks.
            QCOMPARE(int(i420.size()), av_image_get_buffer_size(AV_PIX_FMT_YUV420P, size.width(), size.height(), 1));
            QCOMPARE(int(i420.size()), PictureConverter::i420Size(size.width(), size.height()));
            // Exactly as large as the picture: nothing may be read or written past it.
            const std::unique_ptr<char[]> exact(new char[i420.size()]);
            std::memcpy(exact.get(), i420.data(), i420.size());
            QVERIFY(PictureConverter::writeJpeg(exact.get(), int(i420.size()), size.width(), size.height(), file));
        }
        QCOMPARE(g_blocks.load(), 0);
        QCOMPARE(g_damaged.load(), 0);
        QImageReader reader(file);
        const QImage written = reader.read();
        QCOMPARE(written.size(), size);
        const QString mismatch = colourMismatch(written.convertToFormat(QImage::Format_RGB32));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // The pictures handed to the window: at the pane's size, with the range and matrix
    // to read them by; the decoder's own picture when it has that size already; and
    // never memory that a picture still held lies in.
    void pictureForTheWindow_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("range");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QSize>("handed");
        QTest::addColumn<bool>("fullRange");
        const int unspecified = AVCOL_RANGE_UNSPECIFIED, full = AVCOL_RANGE_JPEG;
        QTest::newRow("halved") << QSize(640, 360) << int(AV_PIX_FMT_YUV420P) << unspecified << QSize(320, 180)
                                << QSize(320, 180) << false;
        QTest::newRow("quartered, full range") << QSize(640, 360) << int(AV_PIX_FMT_YUV420P) << full
                                               << QSize(160, 90) << QSize(160, 90) << true;
        QTest::newRow("under half, odd height") << QSize(640, 360) << int(AV_PIX_FMT_YUV420P) << unspecified
                                                << QSize(240, 135) << QSize(240, 135) << false;
        QTest::newRow("smaller pane, YUVJ") << QSize(640, 360) << int(AV_PIX_FMT_YUVJ420P) << unspecified
                                            << QSize(330, 248) << QSize(330, 248) << true;
        QTest::newRow("larger pane") << QSize(320, 180) << int(AV_PIX_FMT_YUV420P) << unspecified
                                     << QSize(480, 270) << QSize(480, 270) << false;
        QTest::newRow("same width, shorter pane") << QSize(640, 360) << int(AV_PIX_FMT_YUV420P) << unspecified
                                                  << QSize(640, 300) << QSize(640, 300) << false;
        QTest::newRow("odd width and height") << QSize(101, 57) << int(AV_PIX_FMT_YUV420P) << unspecified
                                              << QSize(67, 43) << QSize(67, 43) << false;
        QTest::newRow("same size, YUVJ") << QSize(330, 248) << int(AV_PIX_FMT_YUVJ420P) << unspecified
                                         << QSize(330, 248) << QSize(330, 248) << true;
        QTest::newRow("4:2:2, full range") << QSize(640, 360) << int(AV_PIX_FMT_YUVJ422P) << unspecified
                                           << QSize(330, 248) << QSize(330, 248) << true;
        QTest::newRow("4:4:4 at its size") << QSize(64, 48) << int(AV_PIX_FMT_YUV444P) << unspecified
                                           << QSize(64, 48) << QSize(64, 48) << false;
    }
    void pictureForTheWindow()
    {
        QFETCH(QSize, source);
        QFETCH(int, format);
        QFETCH(int, range);
        QFETCH(QSize, target);
        QFETCH(QSize, handed);
        QFETCH(bool, fullRange);
        const Frame frame = redBlueFrame(source.width(), source.height(), AVPixelFormat(format));
        QVERIFY(frame);
        frame->color_range = AVColorRange(range);
        frame->colorspace = AVCOL_SPC_BT709;
        PictureConverter converter;
        YuvPicture first = converter.toPicture(frame.get(), target);
        QVERIFY(!first.isNull());
        QCOMPARE(first.size(), handed);
        QCOMPARE(first.isFullRange(), fullRange);
        QVERIFY(first.isBt709());
        const bool shared = source == handed && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P);
        QCOMPARE(first.frame()->data[0] == frame->data[0], shared);
        // Red on the left, blue on the right, in the picture's own values.
        const int chromaRow = (handed.height() / 2 - 1) * first.frame()->linesize[1];
        QVERIFY(qAbs(first.frame()->data[1][chromaRow] - kRed[1]) <= 2);
        QVERIFY(qAbs(first.frame()->data[2][chromaRow + (handed.width() + 1) / 2 - 1] - kBlue[2]) <= 2);

        // While the first is held the next lies elsewhere; once it is let go its
        // memory comes round again.
        const YuvPicture second = converter.toPicture(frame.get(), target);
        QVERIFY(!second.isNull());
        QVERIFY(second.frame()->data[0] != first.frame()->data[0] || shared);
        if (!shared) {
            const std::uint8_t *const firstMemory = first.frame()->data[0];
            first = YuvPicture();
            bool reused = false;
            QList<YuvPicture> later;
            for (int i = 0; i < 4 && !reused; ++i) {
                later.append(converter.toPicture(frame.get(), target));
                reused = later.last().frame()->data[0] == firstMemory;
            }
            QVERIFY(reused);
        }
    }

    // The converter's own memory, from the heap: a write past a picture breaks the heap,
    // which glibc notices when the next block is taken or given back.
    void heapSurvivesManyPictures()
    {
        const Frame sub = redBlueFrame(640, 360, AV_PIX_FMT_YUV420P);
        QVERIFY(sub);
        PictureConverter converter;
        std::vector<std::unique_ptr<char[]>> neighbours;
        for (int round = 0; round < 40; ++round) {
            for (const QSize target : {QSize(360, 270), QSize(330, 248), QSize(376, 212), QSize(1, 270)}) {
                const QImage image = converter.toImage(sub.get(), target, 1.0);
                QVERIFY(!image.isNull());
                // Blocks taken right after the picture's, from the same heap.
                neighbours.emplace_back(new char[4096]);
                std::memset(neighbours.back().get(), round, 4096);
            }
            if (neighbours.size() > 64)
                neighbours.erase(neighbours.begin(), neighbours.begin() + 32);
        }
    }
};

QTEST_GUILESS_MAIN(TestPictureConverter)
#include "tst_pictureconverter.moc"
