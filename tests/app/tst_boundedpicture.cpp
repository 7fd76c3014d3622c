// The bounded decoding of pictures from outside: what fits is decoded, what claims more
// is refused from its header alone, without the memory the claim would cost.
#include "../config/PictureClaims.h"
#include "BoundedPicture.h"

#include <QBuffer>
#include <QtTest>

namespace {

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The CRC of a PNG chunk (over its type and data).
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims another size, its checksum made to match.
QByteArray pngClaiming(int width, int height)
{
    QByteArray bytes = png(30, 20);
    const auto be32 = [](quint32 v) {
        const char four[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(four, 4);
    };
    bytes.replace(16, 8, be32(quint32(width)) + be32(quint32(height)));
    bytes.replace(29, 4, be32(crc32(bytes.mid(12, 17)))); // "IHDR" and its 13 bytes
    return bytes;
}

} // namespace

class TestBoundedPicture : public QObject
{
    Q_OBJECT
private slots:
    void decode_data()
    {
        using pictureclaims::jpegClaiming;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QSize>("size"); // of the picture decoded
        const int decoded = int(BoundedPicture::Outcome::Decoded);
        const int tooLarge = int(BoundedPicture::Outcome::TooLarge);
        const int undecodable = int(BoundedPicture::Outcome::Undecodable);
        const int most = BoundedPicture::kMaxSide;
        QTest::newRow("small JPEG") << jpegClaiming(16, 16) << decoded << QSize(16, 16);
        QTest::newRow("JPEG at the bound") << jpegClaiming(most, most) << decoded << QSize(most, most);
        QTest::newRow("JPEG one wider") << jpegClaiming(most + 1, 16) << tooLarge << QSize();
        QTest::newRow("JPEG one taller") << jpegClaiming(16, most + 1) << tooLarge << QSize();
        QTest::newRow("JPEG claiming 16000 x 16000") << jpegClaiming(16000, 16000) << tooLarge << QSize();
        QTest::newRow("JPEG claiming 0 x 0") << jpegClaiming(0, 0) << undecodable << QSize();
        QTest::newRow("small PNG") << png(30, 20) << decoded << QSize(30, 20);
        QTest::newRow("PNG claiming 40000 x 40000") << pngClaiming(40000, 40000) << tooLarge << QSize();
        QTest::newRow("text") << QByteArray("not a picture") << undecodable << QSize();
        QTest::newRow("nothing") << QByteArray() << undecodable << QSize();
        QTest::newRow("JPEG cut after its start") << jpegClaiming(16, 16).left(4) << undecodable << QSize();
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, outcome);
        QFETCH(QSize, size);
        BoundedPicture::Outcome got = BoundedPicture::Outcome::Decoded;
        pictureclaims::LargestAllocation largest;
        const QImage image = BoundedPicture::decode(bytes, &got);
        // Nothing bigger than a picture within the bounds was allocated.
        if (pictureclaims::LargestAllocation::available())
            QVERIFY2(largest.bytes() <= BoundedPicture::kMaxPixels * 4 + 4096, qPrintable(QString::number(largest.bytes())));
        QCOMPARE(int(got), outcome);
        QCOMPARE(image.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(image.size(), size);
    }
};

QTEST_MAIN(TestBoundedPicture)
#include "tst_boundedpicture.moc"
