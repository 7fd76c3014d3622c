// Pictures halved band by band while the decoder writes them. Whatever copy is handed
// out must equal the finished picture halved whole, bit for bit: a band taken before
// the decoder was done with its rows, a gap, or a picture the decoder mended after
// giving its rows out would show as a difference here. Real H.264 from ffmpeg, in the
// forms cameras send (one slice or several, with and without the deblocking filter,
// B-frames, 1080p whose coded height is 1088), and a damaged stream.
#include "BandHalver.h"
#include "PictureConverter.h"
#include "PlaneHalver.h"

#include <AnnexB.h>
#include <MediaTools.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

using namespace orvex::playsdk;
using calvanetest::ClipParams;

namespace {

struct ContextFree
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFree
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

// The picture halved whole, as the converter halves it.
std::vector<std::uint8_t> halvedWhole(const AVFrame *picture)
{
    const int w = picture->width / 2, h = picture->height / 2;
    std::vector<std::uint8_t> out(std::size_t(w * h + 2 * (w / 2) * (h / 2)));
    PlaneHalver::halve(picture->data[0], picture->linesize[0], out.data(), w, w, h);
    std::uint8_t *chroma = out.data() + w * h;
    for (int plane = 1; plane < 3; ++plane, chroma += (w / 2) * (h / 2))
        PlaneHalver::halve(picture->data[plane], picture->linesize[plane], chroma, w / 2, w / 2, h / 2);
    return out;
}

std::vector<std::uint8_t> packed(const YuvPicture &picture)
{
    const AVFrame *frame = picture.frame();
    std::vector<std::uint8_t> out;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? frame->width / 2 : frame->width, h = plane ? frame->height / 2 : frame->height;
        for (int row = 0; row < h; ++row) {
            const std::uint8_t *at = frame->data[plane] + std::ptrdiff_t(row) * frame->linesize[plane];
            out.insert(out.end(), at, at + w);
        }
    }
    return out;
}

struct Outcome
{
    int pictures = 0;
    int copies = 0;      // pictures handed out as a copy halved in bands
    int wrong = 0;       // copies that differ from the picture halved whole
    int mended = 0;      // pictures the decoder reported errors in
    int mendedCopies = 0; // ... of which a copy was handed out anyway
    QString firstWrong;
};

// Decodes the stream with the halver attached, the pane set before every packet, and
// checks each picture's copy against the picture halved whole. With a converter, also
// checks that the copy makes the same pane picture as the picture itself.
Outcome decode(const QByteArray &stream, QSize pane, const QSet<int> &damaged = {}, PictureConverter *converter = nullptr)
{
    Outcome outcome;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    context->thread_count = 1;
    BandHalver halver;
    halver.attach(context.get());
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return outcome;
    std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    const QVector<calvanetest::AccessUnit> units = calvanetest::splitAccessUnits(stream, calvanetest::Codec::H264);
    auto receive = [&] {
        while (avcodec_receive_frame(context.get(), picture.get()) >= 0) {
            ++outcome.pictures;
            const bool errors = picture->decode_error_flags != 0;
            outcome.mended += errors ? 1 : 0;
            const YuvPicture copy = halver.take(picture.get());
            if (!copy.isNull()) {
                ++outcome.copies;
                outcome.mendedCopies += errors ? 1 : 0;
                if (packed(copy) != halvedWhole(picture.get()) && outcome.wrong++ == 0)
                    outcome.firstWrong = QStringLiteral("picture %1").arg(picture->pts);
                if (converter) {
                    const YuvPicture plain = converter->toPicture(picture.get(), pane);
                    const YuvPicture fromCopy = converter->toPicture(picture.get(), pane, copy);
                    if (packed(plain) != packed(fromCopy) && outcome.wrong++ == 0)
                        outcome.firstWrong = QStringLiteral("pane picture %1").arg(picture->pts);
                }
            }
            av_frame_unref(picture.get());
        }
    };
    for (int i = 0; i < units.size(); ++i) {
        QByteArray data = units[i].data;
        if (damaged.contains(i)) {
            // Bytes in the middle of the picture's slice data turned over: the decoder
            // stops partway and conceals the rest of the slice.
            for (int at = data.size() / 2; at < data.size() / 2 + 16 && at < data.size(); ++at)
                data[at] = char(~data[at]);
        }
        halver.setPane(pane);
        packet->data = reinterpret_cast<std::uint8_t *>(data.data());
        packet->size = data.size();
        packet->pts = i + 1;
        packet->dts = i + 1;
        avcodec_send_packet(context.get(), packet.get());
        receive();
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return outcome;
}

} // namespace

class TestBandHalver : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

    QByteArray clip(const ClipParams &params)
    {
        QString error;
        const QByteArray stream = calvanetest::generateClip(params, m_folder.path(), &error);
        if (stream.isEmpty())
            qWarning("no clip: %s", qPrintable(error));
        return stream;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        av_log_set_level(AV_LOG_QUIET); // the damaged stream is meant to make the decoder complain
    }

    void copiesEqualThePictureHalvedWhole_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("bFrames");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QSize>("pane");
        QTest::addColumn<bool>("halved");
        // The deblocking filter reworks rows above the macroblock row being decoded, so
        // bands lag behind it; without it they do not.
        QTest::newRow("deblocked, one slice") << "veryfast" << QSize(320, 240) << 0 << "" << QSize(160, 120) << true;
        QTest::newRow("not deblocked") << "ultrafast" << QSize(320, 240) << 0 << "" << QSize(160, 120) << true;
        QTest::newRow("four slices") << "veryfast" << QSize(320, 240) << 0 << "slices=4" << QSize(160, 120) << true;
        QTest::newRow("B-frames, pictures reordered")
            << "veryfast" << QSize(320, 240) << 2 << "" << QSize(160, 120) << true;
        // 1080 rows are coded as 1088: the last band is cut at the picture's edge.
        QTest::newRow("1080p") << "veryfast" << QSize(1920, 1080) << 0 << "" << QSize(960, 540) << true;
        QTest::newRow("pane a quarter the size") << "veryfast" << QSize(320, 240) << 0 << "" << QSize(80, 60)
                                                 << true;
        // Pairs of macroblocks coded as fields: bands twice as tall.
        QTest::newRow("interlaced") << "veryfast" << QSize(320, 240) << 0 << "interlaced=1" << QSize(160, 120)
                                    << true;
        QTest::newRow("pane more than half") << "veryfast" << QSize(320, 240) << 0 << "" << QSize(161, 120)
                                             << false;
        QTest::newRow("no pane") << "veryfast" << QSize(320, 240) << 0 << "" << QSize() << false;
        // Halving goes in 2 x 2 blocks of every plane: a width that is no multiple of 4
        // is not halved, here or elsewhere.
        QTest::newRow("width not a multiple of 4") << "veryfast" << QSize(322, 240) << 0 << "" << QSize(80, 60)
                                                   << false;
    }
    void copiesEqualThePictureHalvedWhole()
    {
        QFETCH(QString, preset);
        QFETCH(QSize, size);
        QFETCH(int, bFrames);
        QFETCH(QString, options);
        QFETCH(QSize, pane);
        QFETCH(bool, halved);
        ClipParams params;
        params.seconds = size.width() > 1000 ? 1 : 2;
        params.width = size.width();
        params.height = size.height();
        params.bitrateKbps = size.width() > 1000 ? 4096 : 400;
        params.preset = preset;
        params.bFrames = bFrames;
        params.x264Options = options;
        const QByteArray stream = clip(params);
        QVERIFY(!stream.isEmpty());
        PictureConverter converter;
        const Outcome outcome = decode(stream, pane, {}, &converter);
        QCOMPARE(outcome.pictures, params.seconds * params.fps);
        QVERIFY2(outcome.wrong == 0, qPrintable(outcome.firstWrong));
        QCOMPARE(outcome.copies, halved ? outcome.pictures : 0);
    }

    // Error concealment rewrites rows of a damaged picture after they went out as
    // bands: such a picture must be halved whole, never from its bands.
    void damagedPicturesAreHalvedWhole()
    {
        ClipParams params;
        params.width = 320;
        params.height = 240;
        params.bitrateKbps = 400;
        params.preset = QStringLiteral("veryfast");
        const QByteArray stream = clip(params);
        QVERIFY(!stream.isEmpty());
        const Outcome outcome = decode(stream, QSize(160, 120), {5, 12, 30, 31});
        QVERIFY2(outcome.mended > 0, "the damage was not noticed: nothing to check");
        QCOMPARE(outcome.mendedCopies, 0);
        QVERIFY2(outcome.wrong == 0, qPrintable(outcome.firstWrong));
        // The pictures that came through clean still were.
        QVERIFY(outcome.copies > 0);
    }
};

QTEST_GUILESS_MAIN(TestBandHalver)
#include "tst_bandhalver.moc"
