// A port's decoder holds no more picture memory than its budget, whatever a stream's
// format and reference count make it keep: the picture that would pass it is refused,
// and the decoder goes on with the next key frame. All decoders together hold no more
// than the process's budget: a stream whose pictures cannot fit beside the others' is
// refused at its key frame, and the others go on. The memory is given back in full
// once every picture is let go, also when the decoder closed before them.
#include "DecoderBudget.h"
#include "FrameQueue.h"
#include "HeavyH264.h"
#include "HostileSets.h"
#include "MemoryMeter.h"
#include "ProcessDecoderBudget.h"
#include "TinyH264.h"
#include "TinyH265.h"
#include "VideoDecoder.h"

#include <PictureBound.h>

#include <QThread>
#include <QtTest>

#include <unistd.h>

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

using namespace orvex::playsdk;

namespace {

struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

QueuedFrame frameOf(const QList<QByteArray> &units, bool key, bool h265 = false)
{
    const QByteArray payload = TinyH264::annexB(units);
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
    header.uiDataLen = quint32(payload.size());
    header.ucCodec = h265 ? R6_CODEC_H265 : R6_CODEC_H264;
    const QByteArray bytes = QByteArray(reinterpret_cast<const char *>(&header), sizeof header) + payload;
    return QueuedFrame::copyOf(bytes.constData(), int(bytes.size()), 0);
}

// A stream of the usual kind: 4:2:0, 8 bits, one reference.
std::vector<QueuedFrame> usualStream(int pictures, QSize size = QSize(320, 240))
{
    std::vector<QueuedFrame> frames;
    frames.push_back(frameOf(TinyH264::keyFrame(size.width(), size.height()), true));
    for (int i = 1; i < pictures; ++i)
        frames.push_back(frameOf({TinyH264::repeatSlice(size.width(), size.height(), i)}, false));
    return frames;
}

std::vector<QueuedFrame> single(QueuedFrame frame)
{
    std::vector<QueuedFrame> frames;
    frames.push_back(std::move(frame));
    return frames;
}

// Whether every plane of the picture lies inside the block it came in.
bool planesInsideTheirBlock(const AVFrame *picture)
{
    const AVPixFmtDescriptor *format = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    if (!format || !picture->buf[0])
        return false;
    const std::uint8_t *begin = picture->buf[0]->data;
    const std::uint8_t *end = begin + picture->buf[0]->size;
    for (int plane = 0; plane < 3 && picture->data[plane]; ++plane) {
        const int rows = plane == 0 ? picture->height : AV_CEIL_RSHIFT(picture->height, format->log2_chroma_h);
        if (picture->data[plane] < begin
            || picture->data[plane] + std::ptrdiff_t(picture->linesize[plane]) * rows > end)
            return false;
    }
    return true;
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
    void blocksPastTheReservationTakeFromTheProcess();
    void heldPicturesStayWithinTheBudget_data();
    void heldPicturesStayWithinTheBudget();
    void heldBytesReturnToZero_data();
    void heldBytesReturnToZero();
    void processBudgetHoldsEveryDecoder();
    void processBudgetFollowsTheMachine_data();
    void processBudgetFollowsTheMachine();
    void streamsTheProcessTakes_data();
    void streamsTheProcessTakes();
    void setsOfAnyFrameAreReserved_data();
    void setsOfAnyFrameAreReserved();
    void setsKeptFromEarlierFramesStayReserved();
    void chromaFormatCountsInTheBound_data();
    void chromaFormatCountsInTheBound();
    void newSizeTakesNewBlocks_data();
    void newSizeTakesNewBlocks();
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

// Blocks within a decoder's reservation cost the process nothing more; blocks past it take
// from what the process has left, and are refused when it has not that much.
void TestVideoDecoder::blocksPastTheReservationTakeFromTheProcess()
{
    const auto whole = std::make_shared<ProcessDecoderBudget>(1500);
    DecoderBudget budget(10000, whole);
    DecoderBudget other(10000, whole);
    QVERIFY(other.take(400));
    QVERIFY(budget.reserve(1000));
    QCOMPARE(whole->used(), std::int64_t(1400));
    QVERIFY(budget.take(1000));
    QCOMPARE(whole->used(), std::int64_t(1400));
    QVERIFY(budget.take(100)); // the process's last 100
    QCOMPARE(whole->used(), std::int64_t(1500));
    QVERIFY(!budget.take(1));
    QCOMPARE(budget.held(), std::int64_t(1100));
    QCOMPARE(budget.refusals(), std::int64_t(1));
    QVERIFY(!budget.reserve(1200)); // nor a reservation past it
    QCOMPARE(budget.reserved(), std::int64_t(1000));
    budget.giveBack(1100);
    QCOMPARE(whole->used(), std::int64_t(1400));
    QVERIFY(budget.reserve(0));
    other.giveBack(400);
    QCOMPARE(whole->used(), std::int64_t(0));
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

    const auto limit = std::make_shared<DecoderBudget>(
        budget, std::make_shared<ProcessDecoderBudget>(ProcessDecoderBudget::kMostBytes));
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
    QTest::addColumn<int>("between"); // 0 nothing, 1 a flush, 2 a switch to H.265, before the pictures go
    QTest::newRow("pictures let go, then the decoder closed") << false << false << 0;
    QTest::newRow("decoder closed while its pictures are held") << true << false << 0;
    QTest::newRow("decoder closed, pictures let go on another thread") << true << true << 0;
    QTest::newRow("flushed while its pictures are held") << true << false << 1;
    QTest::newRow("switched to H.265 while its pictures are held") << true << true << 2;
}

void TestVideoDecoder::heldBytesReturnToZero()
{
    QFETCH(bool, closeFirst);
    QFETCH(bool, letGoElsewhere);
    QFETCH(int, between);
    const auto whole = std::make_shared<ProcessDecoderBudget>(qint64(64) << 20);
    const auto limit = std::make_shared<DecoderBudget>(qint64(16) << 20, whole);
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
    // The process counts what the decoder reserved for its stream, or holds.
    QVERIFY(limit->reserved() > 0);
    QCOMPARE(whole->used(), std::max(limit->reserved(), limit->held()));
    if (between == 1) {
        decoder->flush();
        QCOMPARE(limit->reserved(), std::int64_t(0));
        QCOMPARE(limit->held(), 4 * block);
    } else if (between == 2) {
        const Decoding other = decodeAll(*decoder, single(frameOf(TinyH265::keyFrame(320, 240), true, true)), &sequence);
        QCOMPARE(other.sent, 1);
        QVERIFY(limit->held() >= 4 * block);
    }
    if (closeFirst) {
        decoder.reset();
        // What the decoder kept is freed; the pictures handed out stay charged.
        QCOMPARE(limit->held(), 4 * block);
        QCOMPARE(whole->used(), 4 * block);
        letGo();
    } else {
        letGo();
        QVERIFY(limit->held() > 0); // the decoder's reference and the blocks kept for reuse
        decoder.reset();
    }
    QVERIFY(kept.empty());
    QCOMPARE(limit->held(), std::int64_t(0));
    QCOMPARE(whole->used(), std::int64_t(0));
    QVERIFY(limit->peak() >= 4 * block);
}

// Decoders of a stream of a few hundred bytes whose seven references make each hold
// some 6 MB: the process's budget takes as many as fit, and refuses the others at their
// key frame, before they hold anything; the ones taken decode every picture, and none
// passes the budget. A decoder closed leaves room for the next that asks.
void TestVideoDecoder::processBudgetHoldsEveryDecoder()
{
    const HeavyH264 stream(640, 480, 1, 8, 7);
    // What each reserves: the seven references, the picture decoded and one handed out,
    // and the tables beside them.
    const std::int64_t need = PictureBound::decoderNeed(640, 480, 1, 8, 7 + 2);
    constexpr int kFitting = 3;
    constexpr int kDecoders = 8;
    constexpr int kPictures = 12;
    const auto whole = std::make_shared<ProcessDecoderBudget>(kFitting * need + need / 2);
    std::vector<std::shared_ptr<DecoderBudget>> budgets;
    std::vector<std::unique_ptr<VideoDecoder>> decoders;
    std::vector<Decoding> decoded;
    std::int64_t sequence = 0;
    const std::vector<QueuedFrame> frames = heavyStream(stream, kPictures);
    // Each decoder takes its stream up in turn, as panes do when a layout opens.
    for (int i = 0; i < kDecoders; ++i) {
        budgets.push_back(std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes, whole));
        decoders.push_back(std::make_unique<VideoDecoder>(budgets.back()));
        decoded.push_back(decodeAll(*decoders.back(), frames, &sequence));
    }
    std::int64_t held = 0;
    for (int i = 0; i < kDecoders; ++i) {
        held += budgets[i]->held();
        if (i < kFitting) {
            QCOMPARE(decoded[i].pictures, kPictures);
            QVERIFY(!decoders[i]->refusedMemory());
            QCOMPARE(budgets[i]->reserved(), need);
        } else {
            // Refused whole: its key frame, and the pictures that need it.
            QCOMPARE(decoded[i].pictures, 0);
            QCOMPARE(decoded[i].refused, kPictures);
            QVERIFY(decoders[i]->refusedMemory());
            QCOMPARE(budgets[i]->peak(), std::int64_t(0));
        }
    }
    QVERIFY2(held <= whole->limit(), qPrintable(QStringLiteral("%1 of %2 bytes").arg(held).arg(whole->limit())));
    QVERIFY(whole->peak() <= whole->limit());
    QVERIFY(whole->refusals() >= kDecoders - kFitting);

    // One taken decoder closes: the next refused one to reach a key frame takes its room.
    decoders[0].reset();
    QCOMPARE(decodeAll(*decoders[kFitting], frames, &sequence).pictures, kPictures);
    QVERIFY(!decoders[kFitting]->refusedMemory());
    QCOMPARE(decodeAll(*decoders[kFitting + 1], frames, &sequence).pictures, 0);
    QVERIFY(whole->peak() <= whole->limit());

    decoders.clear();
    QCOMPARE(whole->used(), std::int64_t(0));
}

// 2 GiB for the decoders of a process, or a quarter of the machine's memory where that is
// less; the machine's as the system tells it unless a test says otherwise.
void TestVideoDecoder::processBudgetFollowsTheMachine_data()
{
    QTest::addColumn<qint64>("physical");
    QTest::addColumn<qint64>("limit");
    constexpr qint64 kGiB = qint64(1) << 30;
    QTest::newRow("unknown") << qint64(0) << 2 * kGiB;
    QTest::newRow("2 GiB") << 2 * kGiB << kGiB / 2;
    QTest::newRow("4 GiB") << 4 * kGiB << kGiB;
    QTest::newRow("8 GiB") << 8 * kGiB << 2 * kGiB;
    QTest::newRow("64 GiB") << 64 * kGiB << 2 * kGiB;
}

void TestVideoDecoder::processBudgetFollowsTheMachine()
{
    QFETCH(qint64, physical);
    QFETCH(qint64, limit);
    QCOMPARE(ProcessDecoderBudget::limitFor(physical), limit);
    const auto restore = qScopeGuard([] { ProcessDecoderBudget::setPhysicalMemory(0); });
    const qint64 system = qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    QCOMPARE(ProcessDecoderBudget::physicalMemory(), system);
    QCOMPARE(ProcessDecoderBudget::instance()->limit(), ProcessDecoderBudget::limitFor(system));
    if (physical > 0) {
        ProcessDecoderBudget::setPhysicalMemory(physical);
        QCOMPARE(ProcessDecoderBudget::physicalMemory(), physical);
        QCOMPARE(ProcessDecoderBudget::instance()->limit(), limit);
    }
}

// What a stream's sets say its pictures take is what the process sets aside for it,
// their planes at most a decoder's own bytes, and the tables beside them: sixteen
// 4096x3072 streams of one reference fit in 2 GiB (85 MB each), twelve on a machine of
// 4 GiB, and sixty-four of 1080p there; of 4096x3072 streams of seven references, each
// taking a decoder's whole 160 MiB of planes and 85 MB of tables, eight fit in 2 GiB and
// the next is refused. Each key frame's slice names a PPS the stream does not have: the decoder
// takes the sets up and decodes nothing, and only what is set aside counts.
void TestVideoDecoder::streamsTheProcessTakes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("references");
    QTest::addColumn<qint64>("physical");
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("taken");
    constexpr qint64 kGiB = qint64(1) << 30;
    QTest::newRow("16 of 4096x3072, 1 reference, 8 GiB") << QSize(4096, 3072) << 1 << 8 * kGiB << 16 << 16;
    QTest::newRow("16 of 4096x3072, 1 reference, 4 GiB") << QSize(4096, 3072) << 1 << 4 * kGiB << 16 << 12;
    QTest::newRow("64 of 1920x1080, 1 reference, 4 GiB") << QSize(1920, 1088) << 1 << 4 * kGiB << 64 << 64;
    QTest::newRow("64 of 4096x3072, 7 references, 64 GiB") << QSize(4096, 3072) << 7 << 64 * kGiB << 64 << 8;
    QTest::newRow("64 of 4096x3072, 7 references, 2 GiB") << QSize(4096, 3072) << 7 << 2 * kGiB << 64 << 2;
}

void TestVideoDecoder::streamsTheProcessTakes()
{
    QFETCH(QSize, size);
    QFETCH(int, references);
    QFETCH(qint64, physical);
    QFETCH(int, streams);
    QFETCH(int, taken);
    SetClaim claim;
    claim.width = size.width();
    claim.height = size.height();
    claim.references = references;
    const QList<QByteArray> key{HostileSets::h264Sps(claim), HostileSets::h264Pps(0, 0),
                                HostileSets::h264IdrSlice(5)};
    const std::int64_t need = PictureBound::decoderNeed(size.width(), size.height(), 1, 8, references + 2);
    const auto whole = std::make_shared<ProcessDecoderBudget>(ProcessDecoderBudget::limitFor(physical));
    std::vector<std::unique_ptr<VideoDecoder>> decoders;
    std::int64_t sequence = 0;
    int admitted = 0;
    for (int i = 0; i < streams; ++i) {
        decoders.push_back(
            std::make_unique<VideoDecoder>(std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes, whole)));
        QCOMPARE(decodeAll(*decoders.back(), single(frameOf(key, true)), &sequence).pictures, 0);
        const bool refused = decoders.back()->refusedMemory();
        admitted += refused ? 0 : 1;
        QCOMPARE(decoders.back()->budget().reserved(), refused ? 0 : need);
        QCOMPARE(decoders.back()->budget().peak(), std::int64_t(0));
    }
    QCOMPARE(admitted, taken);
    QCOMPARE(whole->used(), taken * need);
    QVERIFY(whole->peak() <= whole->limit());
    decoders.clear();
    QCOMPARE(whole->used(), std::int64_t(0));
}

// A camera may send new sets in a frame it does not flag as a key frame: the decoder
// takes them up there all the same, at their size and with their references, and keeps
// its tables beside each picture as it does for sets at a key frame. The reservation
// follows the sets of any frame: where the process has room for the new stream, it sets
// aside what a key frame of those sets would; where it has room for the planes alone and
// not for the tables beside them, the stream is refused there, as it would be at a key
// frame, rather than decoded past what the process set aside.
void TestVideoDecoder::setsOfAnyFrameAreReserved_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("references");
    QTest::addColumn<bool>("room"); // the process has room for the new stream whole
    QTest::newRow("more references") << QSize(640, 480) << 7 << true;
    QTest::newRow("a larger picture") << QSize(1280, 720) << 4 << true;
    QTest::newRow("more references, room for the planes only") << QSize(640, 480) << 7 << false;
    QTest::newRow("a larger picture, room for the planes only") << QSize(1280, 720) << 4 << false;
}

void TestVideoDecoder::setsOfAnyFrameAreReserved()
{
    QFETCH(QSize, size);
    QFETCH(int, references);
    QFETCH(bool, room);
    constexpr int kPictures = 8;
    const HeavyH264 first(320, 240, 1, 8, 1);
    const HeavyH264 second(size.width(), size.height(), 1, 8, references);
    std::int64_t sequence = 0;
    // What a key frame of the second stream's sets has set aside for it.
    std::int64_t need = 0;
    {
        const auto budget = std::make_shared<DecoderBudget>(
            PictureBound::kDecoderBytes, std::make_shared<ProcessDecoderBudget>(ProcessDecoderBudget::kMostBytes));
        VideoDecoder decoder(budget);
        QCOMPARE(decodeAll(decoder, heavyStream(second, 1), &sequence).pictures, 1);
        need = budget->reserved();
    }
    const std::int64_t planes = PictureBound::picturesBytes(size.width(), size.height(), 1, 8, references + 2);
    QVERIFY(need > planes);
    const auto whole = std::make_shared<ProcessDecoderBudget>(room ? need : planes);
    const auto budget = std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes, whole);
    VideoDecoder decoder(budget);
    QCOMPARE(decodeAll(decoder, heavyStream(first, kPictures), &sequence).pictures, kPictures);
    QVERIFY(budget->reserved() < need);

    // The second stream follows with no frame flagged key, its sets and IDR slice first.
    std::vector<QueuedFrame> frames;
    frames.push_back(frameOf(second.keyFrame(), false));
    for (int i = 1; i < kPictures; ++i)
        frames.push_back(frameOf({second.repeatSlice(i)}, false));
    const Decoding after = decodeAll(decoder, frames, &sequence);
    QVERIFY(whole->peak() <= whole->limit());
    if (room) {
        QCOMPARE(after.pictures, kPictures);
        QCOMPARE(budget->reserved(), need);
        QCOMPARE(whole->used(), std::max(need, budget->held()));
    } else {
        QCOMPARE(after.pictures, 0);
        QVERIFY(decoder.refusedMemory());
        QCOMPARE(budget->held(), std::int64_t(0));
    }
}

// The decoder keeps every SPS it was sent, one an id, until another of that id replaces
// it, and a slice may name any of them through its PPS. A key frame that brings a small
// set and a large one under another id, key frames after it that bring the small one
// alone, then a key picture on the large one with no set in its frame: what is set aside
// answers for the large set all along, since the decoder may take it up at any picture.
void TestVideoDecoder::setsKeptFromEarlierFramesStayReserved()
{
    SetClaim small;
    SetClaim large;
    large.id = 1;
    large.width = 640;
    large.height = 480;
    large.references = 7;
    const int smallBlocks = (small.width / 16) * (small.height / 16);
    const int largeBlocks = (large.width / 16) * (large.height / 16);
    std::int64_t sequence = 0;
    // What a key frame of the large set alone has set aside for it.
    std::int64_t need = 0;
    {
        const auto budget = std::make_shared<DecoderBudget>(
            PictureBound::kDecoderBytes, std::make_shared<ProcessDecoderBudget>(ProcessDecoderBudget::kMostBytes));
        VideoDecoder decoder(budget);
        decodeAll(decoder,
                  single(frameOf({HostileSets::h264Sps(large), HostileSets::h264Pps(1, 1),
                                  HostileSets::h264IdrSlice(1, largeBlocks)},
                                 true)),
                  &sequence);
        need = budget->reserved();
    }
    QVERIFY(need > 0);
    const auto whole = std::make_shared<ProcessDecoderBudget>(ProcessDecoderBudget::kMostBytes);
    const auto budget = std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes, whole);
    VideoDecoder decoder(budget);
    std::vector<QueuedFrame> frames;
    frames.push_back(frameOf({HostileSets::h264Sps(small), HostileSets::h264Sps(large), HostileSets::h264Pps(0, 0),
                              HostileSets::h264Pps(1, 1), HostileSets::h264IdrSlice(0, smallBlocks)},
                             true));
    for (int i = 1; i < 4; ++i)
        frames.push_back(frameOf({HostileSets::h264Sps(small), HostileSets::h264Pps(0, 0),
                                  HostileSets::h264IdrSlice(0, smallBlocks)},
                                 true));
    QCOMPARE(decodeAll(decoder, frames, &sequence).pictures, 4);
    QCOMPARE(budget->reserved(), need);

    // Pictures on the large set, which no frame brings again.
    frames.clear();
    frames.push_back(frameOf({HostileSets::h264IdrSlice(1, largeBlocks)}, true));
    for (int i = 1; i < 10; ++i)
        frames.push_back(frameOf({HostileSets::h264SkippedSlice(1, i, largeBlocks)}, false));
    QCOMPARE(decodeAll(decoder, frames, &sequence).pictures, 10);
    QCOMPARE(budget->reserved(), need);
    QVERIFY(budget->held() <= need);
    QCOMPARE(whole->used(), need);

    // Where the process has no room for the large set, the key frame that brings it is
    // refused and the decoder never takes the set up: the small stream's next key frame
    // is taken.
    const auto narrow = std::make_shared<ProcessDecoderBudget>(need - 1);
    const auto narrowBudget = std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes, narrow);
    VideoDecoder refusing(narrowBudget);
    frames.clear();
    frames.push_back(frameOf({HostileSets::h264Sps(small), HostileSets::h264Sps(large), HostileSets::h264Pps(0, 0),
                              HostileSets::h264Pps(1, 1), HostileSets::h264IdrSlice(0, smallBlocks)},
                             true));
    QCOMPARE(decodeAll(refusing, frames, &sequence).pictures, 0);
    QVERIFY(refusing.refusedMemory());
    frames.clear();
    frames.push_back(frameOf({HostileSets::h264Sps(small), HostileSets::h264Pps(0, 0),
                              HostileSets::h264IdrSlice(0, smallBlocks)},
                             true));
    QCOMPARE(decodeAll(refusing, frames, &sequence).pictures, 1);
    QVERIFY(!refusing.refusedMemory());
    QVERIFY(narrowBudget->reserved() < need);
}

// The pictures a decoder holds are judged in the format they come in: 4:2:2 carries
// twice the chroma of 4:2:0. 4096x3072 4:2:2 pictures take 25 MB: six of them fit the
// decoder's bytes, seven do not (as 4:2:0 they would: nine of 19 MB). A stream refused
// so reaches no decoder.
void TestVideoDecoder::chromaFormatCountsInTheBound_data()
{
    QTest::addColumn<int>("chromaFormat");
    QTest::addColumn<int>("references");
    QTest::addColumn<bool>("taken");
    QTest::newRow("4:2:2, 5 references") << 2 << 5 << true;
    QTest::newRow("4:2:2, 6 references") << 2 << 6 << false;
    QTest::newRow("4:2:0, 7 references") << 1 << 7 << true;
    QTest::newRow("4:2:0, 8 references") << 1 << 8 << false;
}

void TestVideoDecoder::chromaFormatCountsInTheBound()
{
    QFETCH(int, chromaFormat);
    QFETCH(int, references);
    QFETCH(bool, taken);
    SetClaim claim;
    claim.width = 4096;
    claim.height = 3072;
    claim.chromaFormat = chromaFormat;
    claim.references = references;
    const auto whole = std::make_shared<ProcessDecoderBudget>(ProcessDecoderBudget::kMostBytes);
    const auto limit = std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes, whole);
    VideoDecoder decoder(limit);
    std::int64_t sequence = 0;
    const Decoding decoded = decodeAll(decoder, single(frameOf(HostileSets::h264KeyFrame(claim), true)), &sequence);
    QCOMPARE(decoded.sent, taken ? 1 : 0);
    if (!taken)
        QCOMPARE(limit->peak(), std::int64_t(0));
    else
        QVERIFY(limit->reserved() > 0);
}

// A camera changing its picture's height at the same width (or its width at the same
// height) gets blocks of the new size: each picture's planes lie inside its block.
void TestVideoDecoder::newSizeTakesNewBlocks_data()
{
    QTest::addColumn<QSize>("first");
    QTest::addColumn<QSize>("second");
    QTest::newRow("1280x720, then 1280x960") << QSize(1280, 720) << QSize(1280, 960);
    QTest::newRow("960x720, then 1280x720") << QSize(960, 720) << QSize(1280, 720);
    QTest::newRow("1280x960, then 1280x720") << QSize(1280, 960) << QSize(1280, 720);
}

void TestVideoDecoder::newSizeTakesNewBlocks()
{
    QFETCH(QSize, first);
    QFETCH(QSize, second);
    const auto whole = std::make_shared<ProcessDecoderBudget>(qint64(256) << 20);
    VideoDecoder decoder(std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes, whole));
    std::int64_t sequence = 0;
    std::vector<Frame> kept;
    QCOMPARE(decodeAll(decoder, usualStream(3, first), &sequence, &kept).pictures, 3);
    QCOMPARE(decodeAll(decoder, usualStream(3, second), &sequence, &kept).pictures, 3);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        QCOMPARE(QSize(kept[i]->width, kept[i]->height), i < 3 ? first : second);
        QVERIFY2(planesInsideTheirBlock(kept[i].get()), qPrintable(QStringLiteral("picture %1").arg(i)));
    }
}

QTEST_GUILESS_MAIN(TestVideoDecoder)
#include "tst_videodecoder.moc"
