// The bounded decoding of pictures from outside: a JPEG or PNG that fits is decoded, once;
// what claims more, by its size, its samples or its scans, is refused from what it says
// of itself, read as its decoder reads it, without the memory or the passes the claim
// would cost; and no other format reaches a decoder whose header says one thing while its
// data holds another.
#include "../config/PictureClaims.h"
#include "BoundedPicture.h"
#include "LogCounter.h"

#include <QtTest>

namespace {

using namespace pictureclaims;

// A PNG whose header claims another size (and, when given, other samples), its checksum
// made to match.
QByteArray pngClaiming(int width, int height, int depth = 0, int colourType = 0)
{
    QByteArray bytes = png(30, 20);
    QByteArray sizes;
    detail::be32(&sizes, quint32(width));
    detail::be32(&sizes, quint32(height));
    bytes.replace(16, 8, sizes);
    if (depth > 0) {
        bytes[24] = char(depth);
        bytes[25] = char(colourType);
    }
    QByteArray checksum;
    detail::be32(&checksum, crc32(bytes.mid(12, 17))); // "IHDR" and its 13 bytes
    bytes.replace(29, 4, checksum);
    return bytes;
}

// A scan's entropy-coded data holding what looks like markers and is none: a stuffed
// 0xFF, 0xFF fill bytes before one, and a restart marker, put into the DC scan of
// jpegOfScans.
QByteArray jpegWithDataLikeMarkers(int width, int height, int scans)
{
    QByteArray bytes = jpegOfScans(width, height, scans);
    const int firstScanData = bytes.indexOf(QByteArray::fromHex("ffda0008")) + 10;
    bytes.insert(firstScanData, QByteArray::fromHex("ff00ffffff00ffd01234"));
    return bytes;
}

// jpegOfScans with a restart after every block, and its scans after the first behind what
// reads as the start of a segment of a reserved marker (0xFF05 and a length spanning
// them) in the first scan's data. At a restart libjpeg passes over such a marker alone
// and reads on from the byte after it: it runs every scan.
QByteArray jpegHidingScans(int width, int height, int scans)
{
    QByteArray bytes = jpegOfScans(width, height, scans);
    const int firstScan = bytes.indexOf(QByteArray::fromHex("ffda0008"));
    const int hidden = firstScan + 10 + 1; // after the first scan's header and its byte of data
    QByteArray segment = QByteArray::fromHex("ff05");
    detail::be16(&segment, bytes.size() - 2 - hidden + 2); // up to the end marker
    bytes.insert(hidden, segment);
    bytes.insert(firstScan, QByteArray::fromHex("ffdd00040001")); // a restart interval of one block
    return bytes;
}

// A black PNG of that size and samples, written row by row (the seven passes of an
// interlaced one), its image data holding `extra` zero bytes past the rows: libpng
// inflates them after the last row, to the stream's end.
QByteArray pngOfRows(int width, int height, int depth, int colourType, bool interlaced, int extra = 0,
                     int chunkBytes = 0)
{
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const auto rows = [&](int columns, int lines) {
        return columns > 0 && lines > 0 ? lines * (1 + (columns * channels * depth + 7) / 8) : 0;
    };
    int bytes = 0;
    if (!interlaced) {
        bytes = rows(width, height);
    } else {
        const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto &pass : passes)
            bytes += rows((width - pass[0] + pass[2] - 1) / pass[2], (height - pass[1] + pass[3] - 1) / pass[3]);
    }
    QByteArray header;
    detail::be32(&header, quint32(width));
    detail::be32(&header, quint32(height));
    header.append(char(depth));
    header.append(char(colourType));
    header.append(QByteArray(2, '\0')); // deflate, adaptive filters
    header.append(char(interlaced ? 1 : 0));
    const QByteArray data = qCompress(QByteArray(bytes + extra, '\0'), 9).mid(4); // the zlib stream
    // In one IDAT chunk, or in chunks of `chunkBytes`.
    QByteArray idat;
    const int step = chunkBytes > 0 ? chunkBytes : int(data.size());
    for (int at = 0; at < data.size(); at += step)
        idat += pngChunk("IDAT", data.mid(at, step));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + idat + pngChunk("IEND", QByteArray());
}

// The JPEG with `segments` put in at `at`.
QByteArray withSegments(QByteArray jpeg, int at, const QByteArray &segments)
{
    return jpeg.insert(at, segments);
}

// What a JPEG's scans pass over: `scans` scans of the whole grey picture.
qint64 blocksOf(int width, int height, int scans)
{
    return qint64((width + 7) / 8) * ((height + 7) / 8) * scans;
}

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;

} // namespace

class TestBoundedPicture : public QObject
{
    Q_OBJECT
private slots:
    // What a picture says of itself, read as the decoder reads it.
    void readsWhatTheDecoderReads_data()
    {
        using Format = BoundedPicture::Format;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("scans");
        QTest::addColumn<qint64>("blocks");
        const int jpeg = int(Format::Jpeg), png = int(Format::Png), none = int(Format::None);
        QTest::newRow("baseline JPEG of three components")
            << jpegClaiming(16, 24) << jpeg << QSize(16, 24) << 1 << qint64(3 * 6);
        // Each component's blocks in whole MCUs of the largest sampling: here 8 x 16 pixels.
        QByteArray tallLuma = jpegClaiming(16, 24);
        tallLuma[tallLuma.indexOf(QByteArray::fromHex("ffc0")) + 11] = char(0x12);
        QTest::newRow("baseline JPEG of a luma twice as tall as its chroma")
            << tallLuma << jpeg << QSize(16, 24) << 1 << qint64(8 + 4 + 4);
        QTest::newRow("progressive JPEG of 10 scans") << jpegOfScans(2048, 2048, 10) << jpeg << QSize(2048, 2048)
                                                      << 10 << blocksOf(2048, 2048, 10);
        // The frame after a thumbnail is the decoder's, whichever of them is larger.
        QTest::newRow("16 x 16 after a 16000 x 16000 thumbnail")
            << jpegWithThumbnail(jpegClaiming(16, 16), jpegClaiming(16000, 16000)) << jpeg << QSize(16, 16) << 1
            << qint64(3 * 4);
        QTest::newRow("16000 x 16000 after a 16 x 16 thumbnail")
            << jpegWithThumbnail(jpegClaiming(16000, 16000), jpegClaiming(16, 16)) << jpeg << QSize(16000, 16000)
            << 1 << blocksOf(16000, 16000, 3);
        QTest::newRow("stuffed bytes, fill and a restart in a scan's data")
            << jpegWithDataLikeMarkers(64, 64, 3) << jpeg << QSize(64, 64) << 3 << blocksOf(64, 64, 3);
        // Between segments the decoder skips what is no marker.
        QByteArray junk = jpegClaiming(16, 16);
        junk.insert(2, QByteArray("junk\xff\x00", 6));
        QTest::newRow("junk before the first segment") << junk << jpeg << QSize(16, 16) << 1 << qint64(3 * 4);
        QTest::newRow("scans behind a reserved marker at a restart")
            << jpegHidingScans(64, 64, 3) << jpeg << QSize(64, 64) << 3 << blocksOf(64, 64, 3);
        QTest::newRow("JPEG without its end marker") << jpegOfScans(64, 64, 5).chopped(2) << jpeg << QSize(64, 64)
                                                     << 5 << blocksOf(64, 64, 5);
        // Behind a fill byte and a left-out comment, what the walk reads as no marker.
        QTest::newRow("scans and comments hidden behind fill bytes")
            << jpegHidingBehindFill(jpegOfScans(64, 64, 5), 30, 50) << jpeg << QSize(64, 64) << 5
            << blocksOf(64, 64, 5);
        QTest::newRow("1000 scans hidden behind fill bytes")
            << jpegHidingBehindFill(jpegOfScans(64, 64, 5), 1000, 0) << jpeg << QSize(64, 64) << 5
            << blocksOf(64, 64, 5);
        // The walk stops at the first scan past the bounds.
        QTest::newRow("JPEG of 10000 scans") << jpegOfScans(16, 16, 10000) << jpeg << QSize(16, 16)
                                             << BoundedPicture::kMaxScans + 1
                                             << blocksOf(16, 16, BoundedPicture::kMaxScans + 1);
        QByteArray twoFrames = jpegClaiming(16, 16);
        twoFrames.insert(twoFrames.indexOf(QByteArray::fromHex("ffda")), twoFrames.mid(twoFrames.indexOf(
                                                                              QByteArray::fromHex("ffc0")), 19));
        QTest::newRow("two frame headers") << twoFrames << none << QSize() << 0 << qint64(0);
        QByteArray arithmetic = jpegClaiming(16, 16);
        arithmetic[arithmetic.indexOf(QByteArray::fromHex("ffc0")) + 1] = char(0xc9);
        QTest::newRow("arithmetic-coded JPEG") << arithmetic << none << QSize() << 0 << qint64(0);
        QByteArray noFrame = jpegClaiming(16, 16);
        noFrame.remove(noFrame.indexOf(QByteArray::fromHex("ffc0")), 19);
        QTest::newRow("a scan without a frame") << noFrame << none << QSize() << 0 << qint64(0);
        QTest::newRow("a segment running past the end") << jpegClaiming(16, 16).left(30) << none << QSize() << 0
                                                        << qint64(0);

        QTest::newRow("PNG") << pictureclaims::png(30, 20) << png << QSize(30, 20) << 0 << qint64(0);
        QTest::newRow("PNG with texts") << pngWithTexts(pictureclaims::png(30, 20), 3, 1000) << png << QSize(30, 20)
                                        << 0 << qint64(0);
        QTest::newRow("PNG cut inside a chunk") << pictureclaims::png(30, 20).left(40) << none << QSize() << 0
                                                << qint64(0);
        QByteArray noHeader = pictureclaims::png(30, 20);
        noHeader.remove(8, 25);
        QTest::newRow("PNG without IHDR first") << noHeader << none << QSize() << 0 << qint64(0);
        QTest::newRow("GIF") << gifClaiming(16, 16, 16, 16) << none << QSize() << 0 << qint64(0);
        QTest::newRow("ICO holding a PNG") << iconHolding(pictureclaims::png(16, 16), false) << none << QSize() << 0
                                           << qint64(0);
    }

    void readsWhatTheDecoderReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, format);
        QFETCH(QSize, size);
        QFETCH(int, scans);
        QFETCH(qint64, blocks);
        const BoundedPicture::Header header = BoundedPicture::readHeader(bytes);
        QCOMPARE(int(header.format), format);
        if (format == int(BoundedPicture::Format::None))
            return;
        QCOMPARE(header.size, size);
        QCOMPARE(header.scans, scans);
        QCOMPARE(header.scanBlocks, blocks);
        // The decoder of a picture let through runs the scans counted, and no other.
        if (format == int(BoundedPicture::Format::Jpeg) && BoundedPicture::fits(header))
            QCOMPARE(jpegScansHanded(header.decoderBytes), scans);
        if (format == int(BoundedPicture::Format::Png)) {
            // The decoder gets the picture's chunks and none of the texts; its image data
            // inflates to its grey rows.
            bool crcsRight = false;
            QCOMPARE(pngChunksHanded(header.decoderBytes, &crcsRight), (QList<QByteArray>{"IHDR", "IDAT", "IEND"}));
            QVERIFY(crcsRight);
            QCOMPARE(header.rowBytes, qint64(size.height()) * (1 + size.width()));
            QCOMPARE(header.inflatedBytes, header.rowBytes);
        }
    }

    // A JPEG's decoder is handed the segments that make the picture and no comments or
    // metadata, which Qt has libjpeg keep in a list whose every addition walks it whole,
    // nor anything else the walk did not judge.
    void jpegDecoderIsHandedThePictureOnly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("handed");
        QTest::addColumn<QSize>("size");
        const QByteArray picture = jpegClaiming(16, 16);
        const QSize small(16, 16);
        QTest::newRow("a picture with nothing to leave out") << picture << picture << small;
        QTest::newRow("100000 one-byte comments before the frame")
            << withSegments(picture, 2, QByteArray::fromHex("fffe000361").repeated(100000)) << picture << small;
        QTest::newRow("an Exif thumbnail") << jpegWithThumbnail(picture, jpegClaiming(16000, 16000)) << picture
                                           << small;
        const int frame = int(picture.indexOf(QByteArray::fromHex("ffc0")));
        // What is no segment between them the decoder would skip: it is not handed on.
        QTest::newRow("a colour profile, application data and junk between the tables and the frame")
            << withSegments(picture, frame,
                            QByteArray::fromHex("ffe2000749434300ff") + QByteArray::fromHex("ffed0004abcd")
                                + QByteArray::fromHex("ffef0002") + QByteArray("junk"))
            << picture << small;
        // Adobe's segment tells how the samples' colours are coded; JFIF's is kept too.
        const QByteArray adobe = withSegments(picture, 2, QByteArray::fromHex("ffee000e41646f626500640000000001"));
        QTest::newRow("an Adobe segment") << adobe << adobe << small;
        // A scan's data goes on past stuffed bytes and restart markers; fill bytes before
        // a marker are left out.
        const QByteArray progressive = jpegOfScans(64, 64, 5);
        const int firstScanData = progressive.indexOf(QByteArray::fromHex("ffda0008")) + 10;
        QTest::newRow("fill bytes before the markers")
            << QByteArray(progressive).replace(QByteArray::fromHex("ffda"), QByteArray::fromHex("ffffffda"))
            << progressive << QSize(64, 64);
        QTest::newRow("stuffed bytes and a restart in a scan's data")
            << withSegments(progressive, firstScanData, QByteArray::fromHex("ff00ffd0"))
            << withSegments(progressive, firstScanData, QByteArray::fromHex("ff00ffd0")) << QSize(64, 64);
        QTest::newRow("fill bytes before a restart in a scan's data")
            << withSegments(progressive, firstScanData, QByteArray::fromHex("ffffffd0"))
            << withSegments(progressive, firstScanData, QByteArray::fromHex("ffd0")) << QSize(64, 64);
        QTest::newRow("bytes after the end marker") << progressive + QByteArray(100, '\0') << progressive
                                                    << QSize(64, 64);
        QTest::newRow("cut short of the end marker") << progressive.chopped(2) << progressive << QSize(64, 64);
        QTest::newRow("cut short inside a marker") << progressive.chopped(1) << progressive << QSize(64, 64);
        QTest::newRow("scans hidden behind fill bytes")
            << jpegHidingBehindFill(progressive, 30, 0) << progressive << QSize(64, 64);
        QTest::newRow("comments hidden behind fill bytes")
            << jpegHidingBehindFill(progressive, 0, 50) << progressive << QSize(64, 64);
        // Run in a baseline frame, hidden scans of a progressive one are refused.
        QTest::newRow("progressive scans hidden behind fill bytes in a baseline picture")
            << jpegHidingBehindFill(picture, 3, 3) << picture << small;
    }

    void jpegDecoderIsHandedThePictureOnly()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, handed);
        QFETCH(QSize, size);
        const BoundedPicture::Header header = BoundedPicture::readHeader(bytes);
        QCOMPARE(int(header.format), int(BoundedPicture::Format::Jpeg));
        QCOMPARE(header.decoderBytes, handed);
        QCOMPARE(jpegScansHanded(header.decoderBytes), header.scans);
        BoundedPicture::Outcome outcome = BoundedPicture::Outcome::Undecodable;
        QCOMPARE(BoundedPicture::decode(bytes, &outcome).size(), size);
        QCOMPARE(int(outcome), int(BoundedPicture::Outcome::Decoded));
    }

    // A PNG's decoder is handed IHDR, one palette and one transparency before the image
    // data, the image data and IEND, each chunk whole with its CRC, and decodes the
    // picture as from those alone: libpng warns of every repeated transparency and of
    // one after the image data, and uses none of them.
    void pngDecoderIsHandedThePictureOnly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QByteArray>>("handed"); // the chunks' types
        QTest::addColumn<QByteArray>("picture"); // a PNG of the same picture, plainly written
        const QByteArray transparency = pngChunk("tRNS", QByteArray::fromHex("00"));
        const QByteArray other = pngChunk("tRNS", QByteArray::fromHex("ff00ff"));
        const QByteArray palette = pngChunk("PLTE", QByteArray::fromHex("00000000000000000000ffffff"));
        const QList<QByteArray> all{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};
        const QList<QByteArray> opaque{"IHDR", "PLTE", "IDAT", "IEND"};
        const QByteArray plain = palettePng(16, 16, transparency);
        QTest::newRow("palette with its transparency") << plain << all << plain;
        QTest::newRow("palette without transparency")
            << palettePng(16, 16, QByteArray()) << opaque << palettePng(16, 16, QByteArray());
        QTest::newRow("transparency 1000 times")
            << palettePng(16, 16, transparency + other.repeated(999)) << all << plain;
        QTest::newRow("transparency 1000 times after the image data")
            << palettePng(16, 16, QByteArray(), transparency.repeated(1000)) << opaque
            << palettePng(16, 16, QByteArray());
        QTest::newRow("transparency before and 1000 times after the image data")
            << palettePng(16, 16, transparency, other.repeated(1000)) << all << plain;
        QTest::newRow("palette twice") << palettePng(16, 16, palette + transparency) << all << plain;
        QTest::newRow("texts beside the transparency")
            << pngWithTexts(palettePng(16, 16, transparency), 3, 1000) << all << plain;
    }

    void pngDecoderIsHandedThePictureOnly()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QByteArray>, handed);
        QFETCH(QByteArray, picture);
        const BoundedPicture::Header header = BoundedPicture::readHeader(bytes);
        QCOMPARE(int(header.format), int(BoundedPicture::Format::Png));
        bool crcsRight = false;
        QCOMPARE(pngChunksHanded(header.decoderBytes, &crcsRight), handed);
        QVERIFY(crcsRight);
        BoundedPicture::Outcome outcome = BoundedPicture::Outcome::Undecodable;
        QImage image;
        {
            // Every line the decoder says goes to the log.
            const LogCounter said{QString()};
            image = BoundedPicture::decode(bytes, &outcome);
            QCOMPARE(said.count(), 0);
        }
        QCOMPARE(int(outcome), int(BoundedPicture::Outcome::Decoded));
        const QImage expected = QImage::fromData(picture, "PNG");
        QVERIFY(!expected.isNull());
        QCOMPARE(image.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    }

    // What each picture costs: the decoder's largest block, and what it was handed.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QSize>("size"); // of the picture decoded
        QTest::addColumn<qint64>("most"); // the largest block decoding it may allocate
        const int decoded = int(BoundedPicture::Outcome::Decoded);
        const int tooLarge = int(BoundedPicture::Outcome::TooLarge);
        const int undecodable = int(BoundedPicture::Outcome::Undecodable);
        const int side = BoundedPicture::kMaxSide;
        // What the decoder keeps beside a small picture.
        const qint64 small = 256 * kKiB;
        QTest::newRow("small JPEG") << jpegClaiming(16, 16) << decoded << QSize(16, 16) << small;
        QTest::newRow("JPEG at the bound") << jpegClaiming(side, side) << decoded << QSize(side, side)
                                           << BoundedPicture::kMaxBytes + 4 * kKiB;
        QTest::newRow("JPEG one wider") << jpegClaiming(side + 1, 16) << tooLarge << QSize() << small;
        QTest::newRow("JPEG one taller") << jpegClaiming(16, side + 1) << tooLarge << QSize() << small;
        QTest::newRow("JPEG claiming 16000 x 16000") << jpegClaiming(16000, 16000) << tooLarge << QSize() << small;
        QTest::newRow("JPEG claiming 0 x 0") << jpegClaiming(0, 0) << undecodable << QSize() << small;
        QTest::newRow("JPEG cut after its start") << jpegClaiming(16, 16).left(4) << undecodable << QSize() << small;
        QTest::newRow("16000 x 16000 JPEG after a 16 x 16 thumbnail")
            << jpegWithThumbnail(jpegClaiming(16000, 16000), jpegClaiming(16, 16)) << tooLarge << QSize() << small;

        // A progressive JPEG's scans: each a pass over the picture's blocks, kept in 16-bit
        // coefficients (8 MiB at 2048 x 2048) between them.
        const int scans = BoundedPicture::kMaxScans;
        const int passes = int(BoundedPicture::kMaxScanBlocks / blocksOf(side, side, 1));
        QTest::newRow("16 x 16 JPEG at the scan bound") << jpegOfScans(16, 16, scans) << decoded << QSize(16, 16)
                                                        << small;
        QTest::newRow("16 x 16 JPEG of a scan more") << jpegOfScans(16, 16, scans + 1) << tooLarge << QSize() << small;
        QTest::newRow("2048 x 2048 JPEG at the block bound")
            << jpegOfScans(side, side, passes) << decoded << QSize(side, side) << 8 * kMiB + 4 * kKiB;
        QTest::newRow("2048 x 2048 JPEG of a scan more") << jpegOfScans(side, side, passes + 1) << tooLarge << QSize()
                                                         << small;
        QTest::newRow("2048 x 2048 JPEG of 1000 scans") << jpegOfScans(side, side, 1000) << tooLarge << QSize()
                                                        << small;
        QTest::newRow("2048 x 2048 JPEG of 1000 scans behind a reserved marker")
            << jpegHidingScans(side, side, 1000) << tooLarge << QSize() << small;

        QTest::newRow("small PNG") << pictureclaims::png(30, 20) << decoded << QSize(30, 20) << small;
        QTest::newRow("PNG claiming 40000 x 40000") << pngClaiming(40000, 40000) << tooLarge << QSize() << small;
        // Qt keeps 16-bit samples at 64 bits a pixel: 32 MiB at 2048 x 2048.
        QTest::newRow("PNG of 16-bit RGBA claiming 2048 x 2048")
            << pngClaiming(side, side, 16, 6) << tooLarge << QSize() << small;
        // Rows of any samples, interlaced or not, are inflated to their last byte.
        QTest::newRow("interlaced grey PNG of 33 x 17") << pngOfRows(33, 17, 8, 0, true) << decoded << QSize(33, 17)
                                                        << small;
        QTest::newRow("interlaced 16-bit RGBA PNG of 33 x 17")
            << pngOfRows(33, 17, 16, 6, true) << decoded << QSize(33, 17) << small;
        QTest::newRow("1-bit grey PNG of 33 x 17") << pngOfRows(33, 17, 1, 0, false) << decoded << QSize(33, 17)
                                                   << small;
        QTest::newRow("interlaced 2-bit grey PNG of 3 x 3") << pngOfRows(3, 3, 2, 0, true) << decoded << QSize(3, 3)
                                                            << small;
        // Image data past the rows, which libpng inflates after the last of them: 32 MB of
        // it is a 32 KB stream.
        QTest::newRow("PNG of 16 x 16 with a byte of image data past its rows")
            << pngOfRows(16, 16, 8, 0, false, 1) << tooLarge << QSize() << small;
        QTest::newRow("PNG of 16 x 16 with 32 MB of image data past its rows")
            << pngOfRows(16, 16, 8, 0, false, 32 << 20) << tooLarge << QSize() << small;
        QTest::newRow("interlaced PNG of 33 x 17 with a byte of image data past its rows")
            << pngOfRows(33, 17, 16, 6, true, 1) << tooLarge << QSize() << small;
        // The stream goes on from chunk to chunk, however small they are.
        QTest::newRow("PNG of 33 x 17 in IDAT chunks of 3 bytes")
            << pngOfRows(33, 17, 16, 6, false, 0, 3) << decoded << QSize(33, 17) << small;
        QTest::newRow("PNG of 33 x 17 in IDAT chunks of 3 bytes, 1 MB past its rows")
            << pngOfRows(33, 17, 16, 6, false, 1 << 20, 3) << tooLarge << QSize() << small;
        // Texts the decoder would inflate, 7 MB each, and Qt keep beside the picture.
        QTest::newRow("PNG of 30 x 20 with 4 texts of 7 MB")
            << pngWithTexts(pictureclaims::png(30, 20), 4, 7000000) << decoded << QSize(30, 20) << small;

        // Formats whose header tells Qt's reader one size while it decodes another.
        QTest::newRow("GIF of a 16 x 16 frame on a 16000 x 16000 screen")
            << gifClaiming(16000, 16000, 16, 16) << undecodable << QSize() << small;
        QTest::newRow("small GIF") << gifClaiming(16, 16, 16, 16) << undecodable << QSize() << small;
        const QByteArray large = pictureclaims::png(4096, 4096);
        QTest::newRow("ICO of 256 x 256 holding a 4096 x 4096 PNG") << iconHolding(large, false) << undecodable
                                                                    << QSize() << small;
        QTest::newRow("CUR of 256 x 256 holding a 4096 x 4096 PNG") << iconHolding(large, true) << undecodable
                                                                    << QSize() << small;
        QTest::newRow("text") << QByteArray("not a picture") << undecodable << QSize() << small;
        QTest::newRow("nothing") << QByteArray() << undecodable << QSize() << small;
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, outcome);
        QFETCH(QSize, size);
        QFETCH(qint64, most);
        const BoundedPicture::Spent before = BoundedPicture::spent();
        BoundedPicture::Outcome got = BoundedPicture::Outcome::Decoded;
        QImage image;
        {
            LargestAllocation largest;
            image = BoundedPicture::decode(bytes, &got);
            if (LargestAllocation::available())
                QVERIFY2(largest.bytes() <= most, qPrintable(QString::number(largest.bytes())));
        }
        QCOMPARE(int(got), outcome);
        QCOMPARE(image.isNull(), !size.isValid());
        const BoundedPicture::Spent after = BoundedPicture::spent();
        if (size.isValid()) {
            QCOMPARE(image.size(), size);
            // Decoded once, with the scans it has.
            QCOMPARE(after.pictures - before.pictures, qint64(1));
            QCOMPARE(after.pixels - before.pixels, qint64(size.width()) * size.height());
            QCOMPARE(after.scans - before.scans, qint64(BoundedPicture::readHeader(bytes).scans));
        } else {
            // Refused before any decoder saw it.
            QCOMPARE(after.pictures, before.pictures);
            QCOMPARE(after.pixels, before.pixels);
            QCOMPARE(after.scans, before.scans);
        }
    }
};

QTEST_MAIN(TestBoundedPicture)
#include "tst_boundedpicture.moc"
