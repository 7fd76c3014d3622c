// A port's decoder holds no more picture memory than its budget, whatever a stream's
// format and reference count make it keep: the picture that would pass it is refused,
// and the decoder goes on with the next key frame. The memory is given back in full
// once every picture is let go, also when the decoder closed before them.
#include "DecoderBudget.h"
#include "FrameQueue.h"
#include "HeavyH264.h"
#include "MemoryMeter.h"
#include "TinyH264.h"
#include "VideoDecoder.h"

#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

using namespace orvex::playsdk;

namespace {

struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

QueuedFrame frameOf(const QList<QByteArray> &units, bool key)
{
    const QByteArray payload = TinyH264::annexB(units);
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
    header.uiDataLen = quint32(payload.size());
    header.ucCodec = R6_CODEC_H264;
    const QByteArray bytes = QByteArray(reinterpret_cast<const char *>(&header), sizeof header) + payload;
    return QueuedFrame::copyOf(bytes.constData(), int(bytes.size()), 0);
}

// A stream of the usual kind: 4:2:0, 8 bits, one reference.
std::vector<QueuedFrame> usualStream(int pictures)
{
    std::vector<QueuedFrame> frames;
    frames.push_back(frameOf(TinyH264::keyFrame(320, 240), true));
    for (int i = 1; i < pictures; ++i)
        frames.push_back(frameOf({TinyH264::repeatSlice(320, 240, i)}, false));
    return frames;
}

std::vector<QueuedFrame> heavyStream(const HeavyH264 &stream, int pictures)
{
    std::vector<QueuedFrame> frames;
    frames.push_back(frameOf(stream.keyFrame(), true));
    for (int i = 1; i < pictures; ++i)
        frames.push_back(frameOf({stream.repeatSlice(i)}, false));
    return frames;
}

// Decodes the frames in turn; how many pictures came out, each let go at once unless
// `kept` takes them.
struct Decoding
{
    int sent = 0;
    int refused = 0;
    int pictures = 0;
};
Decoding decodeAll(VideoDecoder &decoder, const std::vector<QueuedFrame> &frames, std::int64_t *sequence,
                   std::vector<Frame> *kept = nullptr)
{
    Decoding result;
    Frame picture(av_frame_alloc());
    for (const QueuedFrame &frame : frames) {
        if (decoder.send(frame, ++*sequence))
            ++result.sent;
        else
            ++result.refused;
        while (decoder.receive(picture.get())) {
            ++result.pictures;
            if (kept)
                kept->emplace_back(av_frame_clone(picture.get()));
            av_frame_unref(picture.get());
        }
    }
    return result;
}

} // namespace

class TestVideoDecoder : public QObject
{
    Q_OBJECT

private slots:
    void budgetChargesUpToItsLimit();
    void heldPicturesStayWithinTheBudget_data();
    void heldPicturesStayWithinTheBudget();
    void heldBytesReturnToZero_data();
    void heldBytesReturnToZero();
};

void TestVideoDecoder::budgetChargesUpToItsLimit()
{
    DecoderBudget budget(1000);
    QVERIFY(budget.take(600));
    QVERIFY(budget.take(400)); // exactly the limit
    QVERIFY(!budget.take(1));
    QCOMPARE(budget.held(), std::int64_t(1000));
    QCOMPARE(budget.refusals(), std::int64_t(1));
    budget.giveBack(600);
    QVERIFY(!budget.take(601));
    QVERIFY(budget.take(600));
    QCOMPARE(budget.refusals(), std::int64_t(2));
    // A lower limit holds for what comes; what is held stays.
    budget.setLimit(500);
    QCOMPARE(budget.held(), std::int64_t(1000));
    QVERIFY(!budget.take(1));
    budget.giveBack(1000);
    QCOMPARE(budget.held(), std::int64_t(0));
    QCOMPARE(budget.peak(), std::int64_t(1000));
    QVERIFY(!budget.take(-1));
    QVERIFY(budget.take(500));
    QCOMPARE(budget.peak(), std::int64_t(1000));
}

void TestVideoDecoder::heldPicturesStayWithinTheBudget_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("chromaFormat");
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<int>("references");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("refused"); // the stream holds more than the budget
    // A picture of 640x480 in 4:4:4 with 14 bits takes some 1.9 MB, 16 references and
    // the picture decoded over 30 MB; 1280x720 in 4:2:0 with 8 bits 1.4 MB, and 24 MB.
    QTest::newRow("4:4:4, 14 bits, 16 references")
        << QSize(640, 480) << 3 << 14 << 16 << (qint64(8) << 20) << true;
    QTest::newRow("4:4:4, 10 bits, 16 references")
        << QSize(640, 480) << 3 << 10 << 16 << (qint64(8) << 20) << true;
    QTest::newRow("4:2:0, 8 bits, 16 references")
        << QSize(1280, 720) << 1 << 8 << 16 << (qint64(6) << 20) << true;
    QTest::newRow("4:2:0, 8 bits, 2 references, within the budget")
        << QSize(1280, 720) << 1 << 8 << 2 << (qint64(6) << 20) << false;
}

void TestVideoDecoder::heldPicturesStayWithinTheBudget()
{
    QFETCH(QSize, size);
    QFETCH(int, chromaFormat);
    QFETCH(int, bitDepth);
    QFETCH(int, references);
    QFETCH(qint64, budget);
    QFETCH(bool, refused);
    // Beside the pictures a decoder keeps its tables, a few of them per picture.
    constexpr qint64 kBesidePictures = 8 << 20;

    const auto limit = std::make_shared<DecoderBudget>(budget);
    VideoDecoder decoder(limit);
    std::int64_t sequence = 0;
    const HeavyH264 heavy(size.width(), size.height(), chromaFormat, bitDepth, references);
    constexpr int kHeavyPictures = 24;
    const std::vector<QueuedFrame> frames = heavyStream(heavy, kHeavyPictures);
    const qint64 baseline = MemoryMeter::bytesInUse();
    const Decoding first = decodeAll(decoder, frames, &sequence);
    const qint64 grown = MemoryMeter::bytesInUse() - baseline;

    QVERIFY2(grown <= budget + kBesidePictures, qPrintable(QStringLiteral("%1 MiB").arg(grown >> 20)));
    QVERIFY2(limit->peak() <= budget, qPrintable(QStringLiteral("%1 of %2 bytes").arg(limit->peak()).arg(budget)));
    if (refused) {
        // Everything the decoder held went with the picture refused.
        QCOMPARE(limit->held(), std::int64_t(0));
        QVERIFY(limit->refusals() > 0);
        QVERIFY(first.refused > 0);
        QVERIFY(first.pictures < kHeavyPictures);
        // Nothing was decoded past the refused picture: the pictures after it need it.
        QCOMPARE(first.sent + first.refused, kHeavyPictures);
    } else {
        QCOMPARE(limit->refusals(), std::int64_t(0));
        QCOMPARE(first.pictures, kHeavyPictures);
        QVERIFY(limit->held() > 0);
    }

    // A stream of the usual kind decodes whole after it.
    const std::int64_t refusals = limit->refusals();
    const Decoding usual = decodeAll(decoder, usualStream(6), &sequence);
    QCOMPARE(usual.pictures, 6);
    QCOMPARE(usual.refused, 0);
    QCOMPARE(limit->refusals(), refusals);
    QVERIFY(limit->peak() <= budget);

    // And so does the heavy stream's next key frame, from the start.
    const Decoding again = decodeAll(decoder, heavyStream(heavy, 2), &sequence);
    QCOMPARE(again.pictures, 2);
    QVERIFY(limit->peak() <= budget);
}

void TestVideoDecoder::heldBytesReturnToZero_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::addColumn<bool>("letGoElsewhere"); // the pictures let go on another thread, as a window's
    QTest::newRow("pictures let go, then the decoder closed") << false << false;
    QTest::newRow("decoder closed while its pictures are held") << true << false;
    QTest::newRow("decoder closed, pictures let go on another thread") << true << true;
}

void TestVideoDecoder::heldBytesReturnToZero()
{
    QFETCH(bool, closeFirst);
    QFETCH(bool, letGoElsewhere);
    const auto limit = std::make_shared<DecoderBudget>(qint64(16) << 20);
    auto decoder = std::make_unique<VideoDecoder>(limit);
    std::int64_t sequence = 0;
    std::vector<Frame> kept;
    const Decoding decoded = decodeAll(*decoder, usualStream(4), &sequence, &kept);
    QCOMPARE(decoded.pictures, 4);
    QCOMPARE(int(kept.size()), 4);
    const qint64 block = qint64(kept.front()->buf[0]->size);
    QVERIFY(block >= 320 * 240 * 3 / 2);
    QVERIFY(limit->held() >= 4 * block);

    const auto letGo = [&] {
        if (!letGoElsewhere) {
            kept.clear();
            return;
        }
        std::unique_ptr<QThread> thread(QThread::create([&] { kept.clear(); }));
        thread->start();
        QVERIFY(thread->wait(60000));
    };
    if (closeFirst) {
        decoder.reset();
        // What the decoder kept is freed; the pictures handed out stay charged.
        QCOMPARE(limit->held(), 4 * block);
        letGo();
    } else {
        letGo();
        QVERIFY(limit->held() > 0); // the decoder's reference and the blocks kept for reuse
        decoder.reset();
    }
    QVERIFY(kept.empty());
    QCOMPARE(limit->held(), std::int64_t(0));
    QVERIFY(limit->peak() >= 4 * block);
}

QTEST_GUILESS_MAIN(TestVideoDecoder)
#include "tst_videodecoder.moc"
