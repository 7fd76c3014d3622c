// The frame and stream headers are wire formats shared with closed libraries: their bytes
// must not drift.
#include <MediaFormat.h>

#include <QtTest>

class TestMediaFormat : public QObject
{
    Q_OBJECT

private slots:
    void streamHeaderBytes();
    void frameHeaderBytes();
    void audioFieldsShareTheVideoBytes();
    void frameTypes_data();
    void frameTypes();
    void wellFormedFrames_data();
    void wellFormedFrames();
};

void TestMediaFormat::streamHeaderBytes()
{
    const R6StreamHeader header;
    const QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof header);
    QByteArray expected = QByteArray::fromHex("000001AA" "03000000" "19000000");
    expected += QByteArray(16, '\0');
    QCOMPARE(bytes, expected);
}

void TestMediaFormat::frameHeaderBytes()
{
    R6FrameHeader h{};
    h.uiStartId = kR6FrameStartId;
    h.uiFrameType = R6_FRAME_EXT_VIDEO_KEY;
    h.uiFrameId = 0x01020304;
    h.uiTimeSec = 0x65000000;
    h.uiTimeUsec = 999999;
    h.uiDataLen = 0x10;
    h.usWidth = 1920;
    h.usHeight = 1080;
    h.ucCodec = R6_CODEC_H265_ALT;
    h.ucPixFmt = 2;
    h.uiPts = 0xAABBCCDD;
    const QByteArray bytes(reinterpret_cast<const char *>(&h), sizeof h);
    QCOMPARE(bytes.toHex(), QByteArray("000001ab" "a1000000" "04030201" "00000065" "3f420f00" "10000000"
                                       "8007" "3804" "11" "02" "0000" "ddccbbaa"));
}

void TestMediaFormat::audioFieldsShareTheVideoBytes()
{
    R6FrameHeader h{};
    h.setAudioFormat(kR6AudioCodecG711U, 8, 64, 1);
    const auto *bytes = reinterpret_cast<const uchar *>(&h);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes + 24), 4).toHex(), QByteArray("02084001"));
    QCOMPARE(h.ucAudioCodec(), quint8(2));
    QCOMPARE(h.ucAudioParam1(), quint8(8));
    QCOMPARE(h.ucAudioParam2(), quint8(64));
    QCOMPARE(h.ucAudioParam3(), quint8(1));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes + 28), 8), QByteArray(8, '\0'));
}

void TestMediaFormat::frameTypes_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("key");
    const struct { quint32 type; bool video; bool key; } rows[] = {
        {1, true, true},    {9, true, false},  {18, true, true},  {19, true, false}, {161, true, true},
        {162, true, false}, {8, false, false}, {27, false, false}, {28, false, false}, {0, false, false},
    };
    for (const auto &row : rows)
        QTest::newRow(qPrintable(QString::number(row.type))) << row.type << row.video << row.key;
}

void TestMediaFormat::frameTypes()
{
    QFETCH(quint32, type);
    QFETCH(bool, video);
    QFETCH(bool, key);
    QCOMPARE(r6IsVideoFrameType(type), video);
    QCOMPARE(r6IsKeyFrameType(type), key);
}

void TestMediaFormat::wellFormedFrames_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<quint32>("dataLen");
    QTest::addColumn<int>("payload");
    QTest::addColumn<bool>("wellFormed");
    const QByteArray id = QByteArray::fromHex("000001ab");
    QTest::newRow("good") << id << 4u << 4 << true;
    QTest::newRow("wrong start id") << QByteArray::fromHex("000001aa") << 4u << 4 << false;
    QTest::newRow("empty payload") << id << 0u << 0 << false;
    QTest::newRow("length beyond buffer") << id << 5u << 4 << false;
    QTest::newRow("length short of buffer") << id << 3u << 4 << false;
    QTest::newRow("huge length") << id << 0xffffffffu << 4 << false;
}

void TestMediaFormat::wellFormedFrames()
{
    QFETCH(QByteArray, start);
    QFETCH(quint32, dataLen);
    QFETCH(int, payload);
    QFETCH(bool, wellFormed);
    R6FrameHeader h{};
    std::memcpy(&h.uiStartId, start.constData(), 4);
    h.uiFrameType = R6_FRAME_VIDEO;
    h.uiDataLen = dataLen;
    QByteArray frame(reinterpret_cast<const char *>(&h), sizeof h);
    frame += QByteArray(payload, 'x');
    // Unaligned on purpose: frames arrive at any address.
    QByteArray shifted = QByteArray(1, '\0') + frame;
    QCOMPARE(r6IsWellFormedFrame(shifted.constData() + 1, frame.size()), wellFormed);
    QVERIFY(!r6IsWellFormedFrame(frame.constData(), 35));
    QVERIFY(!r6IsWellFormedFrame(nullptr, frame.size()));
}

QTEST_GUILESS_MAIN(TestMediaFormat)
#include "tst_mediaformat.moc"
