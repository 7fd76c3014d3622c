// The frame and stream headers are wire formats shared with closed libraries: their bytes
// must not drift. The size a decoder takes from parameter sets is the one FFmpeg reads,
// and judging them costs bounded work whatever a picture carries.
#include <CodedSizeReader.h>
#include <HostileSets.h>
#include <MediaFormat.h>
#include <NalBitWriter.h>
#include <NalUnits.h>
#include <ParameterSets.h>
#include <PictureOrder.h>
#include <SpsFields.h>
#include <TinyH264.h>
#include <TinyH265.h>

#include <QtTest>

#include <vector>

namespace {

QByteArray annexB(const QList<QByteArray> &units)
{
    return TinyH264::annexB(units);
}

// TinyH265's PPS and slices with what a PPS may add to the header of every slice: a flag
// whether the picture is shown (set here, as a camera sets it), room for dependent slice
// segments (which a picture's first segment does not use) and extra bits. Described by
// the words "output flag", "dependent slices" and "extra <bits>".
struct H265Slices
{
    bool outputFlag = false;
    bool dependentSlices = false;
    int extraBits = 0;

    explicit H265Slices(const QString &words)
        : outputFlag(words.contains(QStringLiteral("output flag")))
        , dependentSlices(words.contains(QStringLiteral("dependent slices")))
    {
        const int extra = words.indexOf(QStringLiteral("extra "));
        if (extra >= 0)
            extraBits = words.mid(extra + 6, 1).toInt();
    }

    QByteArray pps() const
    {
        NalBitWriter w(34 << 1, 1);
        w.ue(0); // id
        w.ue(0); // its SPS
        w.bits(dependentSlices ? 1 : 0, 1);
        w.bits(outputFlag ? 1 : 0, 1);
        w.bits(uint32_t(extraBits), 3);
        w.bits(0, 2); // no sign data hiding, no CABAC init flag
        w.ue(0);
        w.ue(0);
        w.se(0);
        w.bits(0, 3);
        w.se(0);
        w.se(0);
        w.bits(0, 4);
        w.bits(0, 2); // no tiles, no wavefronts
        w.bits(0, 1);
        w.bits(0, 1); // no deblocking control
        w.bits(0, 2);
        w.ue(0);
        w.bits(0, 2);
        return w.finish();
    }

    // The first slice segment of a picture, its header as far as its order count (none
    // for an IDR picture, type 19).
    QByteArray slice(int nalType, int sliceType, int countLsb) const
    {
        NalBitWriter w(uint8_t(nalType << 1), 1);
        w.bits(1, 1); // first in the picture
        if (nalType >= 16)
            w.bits(0, 1); // pictures before shown
        w.ue(0); // PPS
        w.bits(0, extraBits);
        w.ue(uint32_t(sliceType));
        if (outputFlag)
            w.bits(1, 1); // shown
        if (nalType != 19)
            w.bits(uint32_t(countLsb) % 256, 8); // picture order count
        w.se(0);
        return w.finish();
    }
};

} // namespace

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
    void codedSizes_data();
    void codedSizes();
    void declaredReorder_data();
    void declaredReorder();
    void pictureOrder_data();
    void pictureOrder();
    void pictureOrderCounts_data();
    void pictureOrderCounts();
    void judgingWorkIsBounded_data();
    void judgingWorkIsBounded();
    void cyclingSetsStayRemembered();
    void forgottenSetsGiveTheirBytesBack();
    void usedSetsArePaired_data();
    void usedSetsArePaired();
    void startCodes_data();
    void startCodes();
    void startCodesAtEveryPosition_data();
    void startCodesAtEveryPosition();
    void lengthsBecomeStartCodes_data();
    void lengthsBecomeStartCodes();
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

void TestMediaFormat::codedSizes_data()
{
    QTest::addColumn<QByteArray>("units"); // Annex-B
    QTest::addColumn<bool>("h265");
    // Of the first SPS as FFmpeg reads it; invalid when it cannot, or when our own reading
    // finds it plainly past the bound and FFmpeg is not asked.
    QTest::addColumn<QSize>("coded");
    QTest::addColumn<bool>("within");
    const QSize unreadable;
    const QByteArray pps = TinyH264::pps();
    QTest::newRow("320x240") << annexB(TinyH264::keyFrame(320, 240)) << false << QSize(320, 240) << true;
    QTest::newRow("1280x720 with a VUI") << annexB({TinyH264::reorderingSps(2), pps}) << false << QSize(1280, 720)
                                         << true;
    QTest::newRow("4096x3072, the most pixels")
        << annexB({TinyH264::sps(4096, 3072), pps}) << false << QSize(4096, 3072) << true;
    QTest::newRow("4000x3000 in whole blocks")
        << annexB({TinyH264::sps(4000, 3008, QSize(4000, 3000)), pps}) << false << QSize(4000, 3008) << true;
    QTest::newRow("16000x16000") << annexB({TinyH264::sps(16000, 16000), pps}) << false << unreadable << false;
    QTest::newRow("16000x16000 coded, 16x16 shown")
        << annexB({TinyH264::sps(16000, 16000, QSize(16, 16)), pps}) << false << unreadable << false;
    QTest::newRow("4096x4096 in fields, 4096x3072 shown")
        << annexB({TinyH264::sps(4096, 4096, QSize(4096, 3072), true), pps}) << false << unreadable << false;
    // FFmpeg reads the chroma and bit depth fields for profile 144 and for no profile
    // 139, 134 or 135: what it decodes is what it reads, and ours reads the same, or the
    // sizes differ and the set is refused.
    QTest::newRow("profile 144 with its high fields, 16000x16000")
        << annexB({TinyH264::highProfileSps(144, true, 16000, 16000)}) << false << unreadable << false;
    QTest::newRow("profile 144 with its high fields, 320x240")
        << annexB({TinyH264::highProfileSps(144, true, 320, 240)}) << false << QSize(320, 240) << true;
    for (int profile : {139, 134, 135}) {
        QTest::newRow(qPrintable(QStringLiteral("profile %1 without high fields").arg(profile)))
            << annexB({TinyH264::highProfileSps(profile, false, 16000, 16000)}) << false << unreadable << false;
        QTest::newRow(qPrintable(QStringLiteral("profile %1 without high fields, 320x240").arg(profile)))
            << annexB({TinyH264::highProfileSps(profile, false, 320, 240)}) << false << QSize(320, 240) << true;
    }
    // What FFmpeg cannot read as far as its size is no size a decoder may be handed.
    const QByteArray large = TinyH264::sps(16000, 16000);
    QTest::newRow("cut before its size") << annexB({large.left(5)}) << false << unreadable << false;
    QTest::newRow("the second SPS past the bound")
        << annexB({TinyH264::sps(320, 240), pps, large, TinyH264::keySlice(320, 240)}) << false << QSize(320, 240)
        << false;
    QTest::newRow("no SPS") << annexB({pps, TinyH264::keySlice(320, 240)}) << false << unreadable << true;

    // What the pictures a decoder holds for a set take: their format times the references
    // and the picture decoded, within PictureBound::kDecoderBytes.
    SetClaim bound;
    bound.width = 4096;
    bound.height = 3072;
    for (int references : {1, 4, 7, 8, 16}) {
        SetClaim claim = bound;
        claim.references = references;
        QTest::newRow(qPrintable(QStringLiteral("4096x3072 4:2:0 8 bits, %1 references").arg(references)))
            << annexB(HostileSets::h264KeyFrame(claim)) << false << (references <= 7 ? QSize(4096, 3072) : unreadable)
            << (references <= 7);
    }
    SetClaim deep = bound;
    deep.chromaFormat = 3;
    deep.bitDepth = 14;
    deep.references = 16;
    QTest::newRow("4096x3072 4:4:4 14 bits, 16 references")
        << annexB(HostileSets::h264KeyFrame(deep)) << false << unreadable << false;
    deep.references = 2;
    QTest::newRow("4096x3072 4:4:4 14 bits, 2 references")
        << annexB(HostileSets::h264KeyFrame(deep)) << false << unreadable << false;
    deep.width = 1920;
    deep.height = 1088;
    QTest::newRow("1920x1088 4:4:4 14 bits, 2 references")
        << annexB(HostileSets::h264KeyFrame(deep)) << false << QSize(1920, 1088) << true;

    QTest::newRow("H.265 320x240") << annexB(TinyH265::keyFrame(320, 240)) << true << QSize(320, 240) << true;
    QTest::newRow("H.265 8192x8192 coded, 16x16 shown")
        << annexB(TinyH265::keyFrame(8192, 8192, QSize(16, 16))) << true << unreadable << false;
    QTest::newRow("H.265 16000x16000") << annexB({TinyH265::vps(), TinyH265::sps(16000, 16000)}) << true
                                       << unreadable << false;
    QTest::newRow("H.265 SPS without its VPS")
        << annexB({TinyH265::sps(320, 240)}) << true << QSize(320, 240) << true;
    QTest::newRow("H.265 cut before its size")
        << annexB({TinyH265::sps(16000, 16000).left(16)}) << true << unreadable << false;
    for (int kept : {6, 8, 16}) {
        SetClaim claim = bound;
        claim.references = kept;
        QTest::newRow(qPrintable(QStringLiteral("H.265 4096x3072 keeping %1 pictures").arg(kept)))
            << annexB(HostileSets::h265KeyFrame(claim)) << true << (kept <= 7 ? QSize(4096, 3072) : unreadable)
            << (kept <= 7);
    }
    // The VPS an SPS names is the one it is read with, whatever its id.
    for (int vpsId : {0, 5, 15}) {
        SetClaim claim;
        claim.vpsId = vpsId;
        QTest::newRow(qPrintable(QStringLiteral("H.265 SPS naming VPS %1").arg(vpsId)))
            << annexB(HostileSets::h265KeyFrame(claim)) << true << QSize(320, 240) << true;
    }
}

// The size every path judges a stream's parameter sets by, before FFmpeg decodes them.
void TestMediaFormat::codedSizes()
{
    QFETCH(QByteArray, units);
    QFETCH(bool, h265);
    QFETCH(QSize, coded);
    QFETCH(bool, within);
    const auto *data = reinterpret_cast<const uint8_t *>(units.constData());
    // Twice: the second answer is the one remembered.
    for (int pass = 0; pass < 2; ++pass) {
        QCOMPARE(calvane::codedSizesWithinBound(data, size_t(units.size()), h265), within);
        QByteArray sps;
        calvane::forEachNalUnit(data, size_t(units.size()), [&](const uint8_t *unit, size_t length) {
            const int type = h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
            if (type == (h265 ? 33 : 7))
                sps = QByteArray(reinterpret_cast<const char *>(unit), int(length));
            return sps.isEmpty();
        });
        QSize first;
        if (!sps.isEmpty()) {
            int64_t width = -1;
            int64_t height = -1;
            const bool readable = calvane::spsCodedSize(reinterpret_cast<const uint8_t *>(sps.constData()),
                                                        size_t(sps.size()), h265, &width, &height);
            QCOMPARE(QSize(int(width), int(height)), readable ? QSize(int(width), int(height)) : QSize(0, 0));
            if (readable)
                first = QSize(int(width), int(height));
        }
        QCOMPARE(first, coded);
    }
}

// How many pictures a stream declares it reorders: H.264 in its VUI's bitstream
// restriction, or by the standard's inference without one (none for the intra profiles,
// otherwise the pictures its level's buffer holds at its size, 16 at most); H.265 for its
// highest sub-layer. Whether it was stated or inferred is told apart.
void TestMediaFormat::declaredReorder_data()
{
    QTest::addColumn<QByteArray>("sps");
    QTest::addColumn<bool>("h265");
    QTest::addColumn<int>("reorder");
    QTest::addColumn<bool>("stated");
    QTest::newRow("H.264 restricted to 2") << TinyH264::reorderingSps(2) << false << 2 << true;
    QTest::newRow("H.264 restricted to none") << TinyH264::reorderingSps(0) << false << 0 << true;
    // MaxDpbMbs of level 4 over 80x45 blocks.
    QTest::newRow("H.264 unrestricted, level 4 at 1280x720") << TinyH264::reorderingSps(-1) << false << 9 << false;
    QTest::newRow("H.264 without a VUI, level 5.2 at 320x240") << TinyH264::sps(320, 240) << false << 16 << false;
    QByteArray intra = TinyH264::reorderingSps(-1);
    intra[1] = char(110);
    intra[2] = char(0x10); // constraint_set3: intra only
    QTest::newRow("H.264 High 10 Intra, unrestricted") << intra << false << 0 << false;
    intra[2] = 0;
    QTest::newRow("H.264 High 10, unrestricted") << intra << false << 9 << false;
    const QByteArray restricted = TinyH264::reorderingSps(2);
    QTest::newRow("H.264 restriction cut short") << restricted.left(restricted.size() - 2) << false << 9 << false;
    QTest::newRow("H.265 reordering 2") << TinyH265::sps(320, 240, QSize(), 2) << true << 2 << true;
    QTest::newRow("H.265 reordering none") << TinyH265::sps(320, 240) << true << 0 << true;
}

void TestMediaFormat::declaredReorder()
{
    QFETCH(QByteArray, sps);
    QFETCH(bool, h265);
    QFETCH(int, reorder);
    QFETCH(bool, stated);
    calvane::SpsFields fields;
    QVERIFY(calvane::readSpsReorder(reinterpret_cast<const uint8_t *>(sps.constData()), size_t(sps.size()), h265,
                                    &fields));
    QCOMPARE(int(fields.reorderPictures), reorder);
    QCOMPARE(fields.reorderStated, stated);
}

// A picture stamped before the latest of its stream, judged by what the stream declares:
// a B-picture shown before no more pictures than its SPS says, and no further back than
// those pictures reach at the stream's pace, is reordered; one that may be reordered but
// lies further back is a stray, which begins no time line (up to a run of 16); any other
// picture (P-pictures, a stream that reorders nothing) begins a new time line, however
// little it steps back. Pictures are written "<kind><time>": I, P and B pictures (the I
// pictures with their parameter sets), X a picture of no known units; steps A(head),
// R(eordered), S(tray), B(ack).
void TestMediaFormat::pictureOrder_data()
{
    QTest::addColumn<bool>("h265");
    QTest::addColumn<int>("reorder"); // what the parameter sets declare; -1 H.264 without a restriction
    QTest::addColumn<QString>("pictures");
    QTest::addColumn<QString>("steps");
    const QString bFrames = QStringLiteral("I0 P160 B80 B40 B120 P320 B240 B200 B280");
    QTest::newRow("H.264 B-frames, two reordered") << false << 2 << bFrames << "AARRRARRR";
    QTest::newRow("H.265 B-frames, two reordered") << true << 2 << bFrames << "AARRRARRR";
    QTest::newRow("H.264 B-frames unrestricted") << false << -1 << bFrames << "AARRRARRR";
    // A stream whose SPS states nothing reorders as far as it showed, and one level more
    // behind a picture that was itself reordered (a pyramid): a B-picture stamped behind
    // two reference pictures that its camera's clock put 2 s ahead is no B-picture shown
    // before both.
    QTest::newRow("H.264 B-frames unrestricted, a B-picture behind two reference pictures")
        << false << -1 << "I0 P2300 B200 P2700 B600 P3100 B1000" << "AARASAS";
    QTest::newRow("H.264 B-frames unrestricted, a pyramid three deep")
        << false << -1 << "I0 P320 B160 B80 B40 B120 B240 B200 B280 P640 B480 B400 B360" << "AARRRRRRRARRR";
    QTest::newRow("a B-picture behind more pictures than declared")
        << false << 1 << "I0 P160 B80 B40 B120" << "AARSR";
    QTest::newRow("B-pictures of a stream declaring none") << false << 0 << "I0 P160 B80" << "AAB";
    QTest::newRow("H.265 B-pictures of a stream declaring none") << true << 0 << "I0 P160 B80" << "AAB";
    // A camera without B-frames whose clock is set back a little.
    QTest::newRow("P-pictures stepping back 100 ms") << false << 0 << "I0 P40 P80 P120 P20 P60" << "AAAABA";
    QTest::newRow("H.265 P-pictures stepping back 100 ms") << true << 0 << "I0 P40 P80 P120 P20 P60" << "AAAABA";
    QTest::newRow("P-pictures of an unrestricted stream stepping back a picture")
        << false << -1 << "I0 P40 P80 P40" << "AAAB";
    QTest::newRow("a B-picture stepping back 2 s") << false << 2 << "I2000 P2040 P2080 P2120 B0" << "AAAAS";
    // The first pictures of a time line are too few to count against: how far the
    // pictures before reach tells a B-picture stamped 2 s early from one shown early.
    QTest::newRow("a B-picture of the first group stamped 2 s early")
        << false << 2 << "I4000 P4160 B2080 B4040 B4120" << "AASRR";
    QTest::newRow("H.265 B-picture of the first group stamped 2 s early")
        << true << 2 << "I4000 P4160 B2080 B4040 B4120" << "AASRR";
    // A camera stamping its B-pictures an hour early: the time line goes on with its
    // reference pictures, not with the stray B-pictures.
    QTest::newRow("B-pictures stamped an hour early")
        << false << 2 << "I3600000 P3600160 B80 B40 B120 P3600320 B240 B200 B280 P3600480" << "AASSSASSSA";
    // Before the stream has shown a step, nothing tells how far back it reaches.
    QTest::newRow("a B-picture behind the first picture") << false << 2 << "I160 B80" << "AS";
    QTest::newRow("pictures stamped alike") << false << 0 << "I0 P0 P0" << "AAA";
    QTest::newRow("pictures of unknown units within 16 of the latest") << false << 0 << "X0 X80 X40" << "AAR";
    QString seventeen = QStringLiteral("X0");
    for (int i = 1; i <= 17; ++i)
        seventeen += QStringLiteral(" X%1").arg(i * 40);
    QTest::newRow("pictures of unknown units behind 17 others")
        << false << 0 << seventeen + " X20" << QString(18, 'A') + "S";
    // More strays in a row than a decoder holds back: the time line began anew there.
    QString strays = QStringLiteral("I3600000 P3600160");
    for (int i = 0; i < 18; ++i)
        strays += QStringLiteral(" B%1").arg(i * 40);
    QTest::newRow("a run of 17 stray pictures") << false << 2 << strays << "AA" + QString(16, 'S') + "BA";
}

void TestMediaFormat::pictureOrder()
{
    QFETCH(bool, h265);
    QFETCH(int, reorder);
    QFETCH(QString, pictures);
    QFETCH(QString, steps);
    calvane::PictureOrder order;
    QString taken;
    for (const QString &picture : pictures.split(' ')) {
        const QChar kind = picture.at(0);
        const qint64 time = picture.mid(1).toLongLong();
        QList<QByteArray> units;
        if (kind == 'I') {
            units = h265 ? QList<QByteArray>{TinyH265::vps(), TinyH265::sps(320, 240, QSize(), std::max(reorder, 0)),
                                             TinyH265::pps(), TinyH265::idrSlice()}
                         : QList<QByteArray>{TinyH264::reorderingSps(reorder), TinyH264::pps(),
                                             TinyH264::keySlice(320, 240, 4)};
        } else if (kind == 'P' || kind == 'B') {
            const bool b = kind == 'B';
            units = {h265 ? TinyH265::slice(b ? 0 : 1) : TinyH264::slice(b ? 1 : 0, 0, 4, 1)};
        }
        const QByteArray unit = annexB(units);
        const calvane::PictureOrder::Step step =
            kind == 'X' ? order.take(time, nullptr, 0, h265)
                        : order.take(time, reinterpret_cast<const uint8_t *>(unit.constData()), size_t(unit.size()), h265);
        taken += step == calvane::PictureOrder::Step::Ahead       ? 'A'
                 : step == calvane::PictureOrder::Step::Reordered ? 'R'
                 : step == calvane::PictureOrder::Step::Stray     ? 'S'
                                                                  : 'B';
    }
    QCOMPARE(taken, steps);
}

// The order a camera counts its pictures in, read from the first slice of each: where
// each is shown since the last IDR picture, across the wrap of the bits its slices carry,
// and unknown where the sets it needs were not seen. Pictures: I an IDR picture with its
// sets (H.264 counted in 6 bits, H.265 in 8), P/B/b a reference P, a reference B and a
// B-picture no picture refers to, C a clean random access point (H.265), each with the
// low bits of its count; S a picture before any set.
void TestMediaFormat::pictureOrderCounts_data()
{
    QTest::addColumn<bool>("h265");
    QTest::addColumn<QString>("pictures");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("h265Pps"); // what the H.265 PPS adds to each slice (H265Slices)
    QTest::newRow("H.264, one B-picture between references")
        << false << "I0 P4 b2 P8 b6 I0 P4 b2" << "0 4 2 8 6 0 4 2" << QString();
    QTest::newRow("H.264, a pyramid of three")
        << false << "I0 P8 B4 b2 b6 P16 B12 b10 b14" << "0 8 4 2 6 16 12 10 14" << QString();
    QTest::newRow("H.264, across the wrap of 6 bits")
        << false << "I0 P24 b20 P48 b44 P8 b4 P32 b28 P56 b52 P16" << "0 24 20 48 44 72 68 96 92 120 116 144"
        << QString();
    // A picture no picture refers to is no base for the next count's wrap.
    QTest::newRow("H.264, the wrap judged from the last reference")
        << false << "I0 P30 b60 P2" << "0 30 60 2" << QString();
    QTest::newRow("H.264, no sets seen") << false << "S4 I0 P4" << "? 0 4" << QString();
    QTest::newRow("H.265, one B-picture between references")
        << true << "I0 P2 b1 P4 b3 I0 P2 b1" << "0 2 1 4 3 0 2 1" << QString();
    QTest::newRow("H.265, across the wrap of 8 bits")
        << true << "I0 P100 P200 P44 b22 P144 P244 P88" << "0 100 200 300 278 400 500 600" << QString();
    QTest::newRow("H.265, a clean random access point goes on counting")
        << true << "I0 P100 P200 C44 P48 b46" << "0 100 200 300 304 302" << QString();
    QTest::newRow("H.265, no sets seen") << true << "S4 I0 P4" << "? 0 4" << QString();
    // A camera whose PPS gives every slice a flag whether its picture is shown, or leaves
    // room for dependent slice segments: the bits before the count follow the PPS.
    const QString pyramid = QStringLiteral("I0 P4 B2 b1 b3 P8");
    QTest::newRow("H.265, a PPS with the output flag") << true << pyramid << "0 4 2 1 3 8" << "output flag";
    QTest::newRow("H.265, a PPS with dependent slices") << true << pyramid << "0 4 2 1 3 8" << "dependent slices";
    QTest::newRow("H.265, a PPS with the output flag and extra bits")
        << true << pyramid << "0 4 2 1 3 8" << "output flag, extra 3";
}

void TestMediaFormat::pictureOrderCounts()
{
    QFETCH(bool, h265);
    QFETCH(QString, pictures);
    QFETCH(QString, counts);
    QFETCH(QString, h265Pps);
    const H265Slices slices(h265Pps);
    calvane::PictureOrder order;
    QStringList read;
    int number = 0;
    for (const QString &picture : pictures.split(' ')) {
        const QChar kind = picture.at(0);
        const int lsb = picture.mid(1).toInt();
        QList<QByteArray> units;
        if (kind == 'I') {
            number = 0;
            units = h265 ? QList<QByteArray>{TinyH265::vps(), TinyH265::sps(320, 240, QSize(), 2), TinyH265::pps(),
                                             TinyH265::idrSlice()}
                         : QList<QByteArray>{TinyH264::reorderingSps(2), TinyH264::pps(),
                                             TinyH264::countedSlice(true, 7, 0, 0)};
            if (!h265Pps.isEmpty())
                units = {TinyH265::vps(), TinyH265::sps(320, 240, QSize(), 2), slices.pps(), slices.slice(19, 2, 0)};
        } else if (h265) {
            const int sliceType = kind == 'P' ? 1 : kind == 'C' ? 2 : 0;
            const int nalType = kind == 'C' ? 21 : kind == 'b' ? 0 : 1;
            units = {h265Pps.isEmpty() ? TinyH265::slice(sliceType, lsb, nalType)
                                       : slices.slice(nalType, sliceType, lsb)};
        } else {
            units = {TinyH264::countedSlice(false, kind == 'P' || kind == 'S' ? 5 : 6, ++number, lsb, kind != 'b')};
        }
        const QByteArray unit = annexB(units);
        order.take(read.size() * 40, reinterpret_cast<const uint8_t *>(unit.constData()), size_t(unit.size()), h265);
        read << (order.orderCountKnown() ? QString::number(order.orderCount()) : QStringLiteral("?"));
        QCOMPARE(order.orderCountBegins(), order.orderCountKnown() && kind == 'I');
    }
    QCOMPARE(read.join(' '), counts);
}

// Judging the sets a picture carries costs bounded work for FFmpeg whatever it carries:
// no more SPS than there are ids (more is a broken unit), of each id the last, what our
// own reading finds past the bound refused before FFmpeg, and the tables FFmpeg lays out
// for sets not judged before bounded for the whole picture. Counted as runs of FFmpeg's
// parser, the first time the picture is judged and the second.
void TestMediaFormat::judgingWorkIsBounded_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<bool>("h265");
    QTest::addColumn<bool>("within");
    QTest::addColumn<int>("runs");      // the first time
    QTest::addColumn<int>("runsAgain"); // the same picture once more
    // A picture of `count` distinct sets of the claim, ids counting up from 0 (modulo
    // `ids`), behind a PPS and slice of the last one; no set is one of another row's.
    int salt = 50000;
    const auto picture = [&salt](bool h265, SetClaim claim, int count, int ids) {
        QList<QByteArray> units;
        if (h265)
            units << HostileSets::h265Vps(0);
        for (int i = 0; i < count; ++i) {
            claim.id = i % ids;
            claim.salt = salt++;
            units << (h265 ? HostileSets::h265Sps(claim) : HostileSets::h264Sps(claim));
        }
        units << (h265 ? HostileSets::h265Pps(0, claim.id) : HostileSets::h264Pps(0, claim.id));
        units << (h265 ? HostileSets::h265IdrSlice(0) : HostileSets::h264IdrSlice(0));
        return annexB(units);
    };
    SetClaim small;
    SetClaim widest; // the most blocks for FFmpeg's tables a picture of the bound has
    widest.width = 8192;
    widest.height = 1536;
    SetClaim huge;
    huge.width = 16000;
    huge.height = 16000;
    SetClaim coarse = widest;
    coarse.log2CtbSize = 6;
    QTest::newRow("H.265, 999 distinct sets") << picture(true, small, 999, 16) << true << false << 0 << 0;
    QTest::newRow("H.265, 17 sets") << picture(true, small, 17, 16) << true << false << 0 << 0;
    QTest::newRow("H.265, 16 ids") << picture(true, small, 16, 16) << true << true << 16 << 0;
    QTest::newRow("H.265, one id 16 times") << picture(true, small, 16, 1) << true << true << 1 << 0;
    QTest::newRow("H.265, 16 ids of the widest pictures in blocks of 64")
        << picture(true, coarse, 16, 16) << true << true << 16 << 0;
    // One set of the most blocks FFmpeg may lay out for a picture; the second is refused
    // unread.
    QTest::newRow("H.265, 16 ids of the widest pictures in blocks of 16")
        << picture(true, widest, 16, 16) << true << false << 1 << 1;
    QTest::newRow("H.265, 16000x16000 in blocks of 16") << picture(true, huge, 1, 1) << true << false << 0 << 0;
    QTest::newRow("H.265, 16000x16000 replaced by a small set of its id")
        << annexB({HostileSets::h265Vps(0), HostileSets::h265Sps(huge), HostileSets::h265Sps(small)}) << true
        << false << 0 << 0;
    QTest::newRow("H.264, 999 distinct sets") << picture(false, small, 999, 32) << false << false << 0 << 0;
    QTest::newRow("H.264, 32 ids") << picture(false, small, 32, 32) << false << true << 32 << 0;
    QTest::newRow("H.264, 33 sets") << picture(false, small, 33, 32) << false << false << 0 << 0;
}

void TestMediaFormat::judgingWorkIsBounded()
{
    QFETCH(QByteArray, picture);
    QFETCH(bool, h265);
    QFETCH(bool, within);
    QFETCH(int, runs);
    QFETCH(int, runsAgain);
    const calvane::CodedSizeReader &reader = calvane::CodedSizeReader::ofThisThread();
    const auto *data = reinterpret_cast<const uint8_t *>(picture.constData());
    const uint64_t before = reader.parserRuns();
    QCOMPARE(calvane::codedSizesWithinBound(data, size_t(picture.size()), h265), within);
    QCOMPARE(int(reader.parserRuns() - before), runs);
    const uint64_t again = reader.parserRuns();
    QCOMPARE(calvane::codedSizesWithinBound(data, size_t(picture.size()), h265), within);
    QCOMPARE(int(reader.parserRuns() - again), runsAgain);
    // A recorder's judgement of the same picture costs no more.
    const uint64_t usable = reader.parserRuns();
    calvane::parameterSetsAreUsable(data, size_t(picture.size()), h265);
    QVERIFY(int(reader.parserRuns() - usable) <= runsAgain);
}

// A stream that cycles through more sets than a few, each picture with one, has each
// read once, however long the set: 12 sets, one of them 3 KB long, over 60 pictures.
void TestMediaFormat::cyclingSetsStayRemembered()
{
    QList<QByteArray> pictures;
    for (int i = 0; i < 12; ++i) {
        SetClaim claim;
        claim.salt = 1000 + i;
        QByteArray sps = HostileSets::h265Sps(claim);
        if (i == 5)
            sps += QByteArray(3000, '\x55'); // behind the set's own bits, where no reading looks
        pictures << annexB({HostileSets::h265Vps(0), sps, HostileSets::h265Pps(0, 0), HostileSets::h265IdrSlice(0)});
    }
    const calvane::CodedSizeReader &reader = calvane::CodedSizeReader::ofThisThread();
    const uint64_t before = reader.parserRuns();
    for (int i = 0; i < 60; ++i) {
        const QByteArray &picture = pictures.at(i % pictures.size());
        QVERIFY(calvane::codedSizesWithinBound(reinterpret_cast<const uint8_t *>(picture.constData()),
                                               size_t(picture.size()), true));
    }
    QCOMPARE(int(reader.parserRuns() - before), pictures.size());
}

// The sets a reader remembers are bounded by their bytes as well as their count: long sets
// judged once push the oldest out, and what they held counts no more once they are
// forgotten. After 2 MiB of long sets, each judged once, two short sets used in turn are
// each read once, as they would be by a reader that never saw a long one.
void TestMediaFormat::forgottenSetsGiveTheirBytesBack()
{
    const calvane::CodedSizeReader &reader = calvane::CodedSizeReader::ofThisThread();
    auto judge = [](int salt, int padding) {
        SetClaim claim;
        claim.salt = salt;
        QByteArray sps = HostileSets::h265Sps(claim);
        sps += QByteArray(padding, '\x55'); // behind the set's own bits, where no reading looks
        const QByteArray picture =
            annexB({HostileSets::h265Vps(0), sps, HostileSets::h265Pps(0, 0), HostileSets::h265IdrSlice(0)});
        return calvane::codedSizesWithinBound(reinterpret_cast<const uint8_t *>(picture.constData()),
                                              size_t(picture.size()), true);
    };
    const uint64_t before = reader.parserRuns();
    for (int i = 0; i < 64; ++i)
        QVERIFY(judge(70000 + i, 32000));
    QCOMPARE(int(reader.parserRuns() - before), 64);
    const uint64_t alternating = reader.parserRuns();
    for (int i = 0; i < 20; ++i)
        QVERIFY(judge(70100 + i % 2, 0));
    QCOMPARE(int(reader.parserRuns() - alternating), 2);
}

// The sets a key frame's pictures use are the ones paired: the PPS its slice names, the
// SPS that PPS names and the VPS that SPS names, whatever other sets come before them.
void TestMediaFormat::usedSetsArePaired_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("h265");
    QTest::addColumn<bool>("usable");
    SetClaim unused;
    unused.id = 1;
    unused.width = 640;
    unused.height = 480;
    const SetClaim used;
    QTest::newRow("H.264, the sets of its pictures")
        << annexB(HostileSets::h264KeyFrame(used)) << false << true;
    QTest::newRow("H.264, led by an unused SPS of another id")
        << annexB(QList<QByteArray>{HostileSets::h264Sps(unused)} + HostileSets::h264KeyFrame(used)) << false << true;
    QTest::newRow("H.264, a PPS naming an SPS not there")
        << annexB({HostileSets::h264Sps(unused), HostileSets::h264Pps(0, 0), HostileSets::h264IdrSlice(0)}) << false
        << false;
    QTest::newRow("H.264, the slice's PPS after another")
        << annexB({HostileSets::h264Sps(used), HostileSets::h264Pps(3, 7), HostileSets::h264Pps(0, 0),
                   HostileSets::h264IdrSlice(0)})
        << false << true;
    QTest::newRow("H.265, the sets of its pictures")
        << annexB(HostileSets::h265KeyFrame(used)) << true << true;
    QTest::newRow("H.265, led by an unused SPS of another id")
        << annexB({HostileSets::h265Vps(0), HostileSets::h265Sps(unused), HostileSets::h265Sps(used),
                   HostileSets::h265Pps(0, 0), HostileSets::h265IdrSlice(0)})
        << true << true;
    SetClaim named;
    named.vpsId = 5;
    QTest::newRow("H.265, an SPS naming VPS 5 behind VPS 0")
        << annexB({HostileSets::h265Vps(0), HostileSets::h265Vps(5), HostileSets::h265Sps(named),
                   HostileSets::h265Pps(0, 0), HostileSets::h265IdrSlice(0)})
        << true << true;
    // Each id names the next: the slice PPS 3, PPS 3 SPS 2, SPS 2 VPS 5, with VPS 0 and
    // sets of the other ids beside them.
    SetClaim chained;
    chained.id = 2;
    chained.vpsId = 5;
    SetClaim decoy;
    decoy.id = 3;
    decoy.width = 640;
    decoy.height = 480;
    QTest::newRow("H.265, PPS 3 on SPS 2 naming VPS 5")
        << annexB({HostileSets::h265Vps(0), HostileSets::h265Vps(5), HostileSets::h265Vps(2), HostileSets::h265Sps(decoy),
                   HostileSets::h265Sps(chained), HostileSets::h265Pps(2, 3), HostileSets::h265Pps(3, 2),
                   HostileSets::h265IdrSlice(3)})
        << true << true;
    QTest::newRow("H.265, an SPS naming a VPS not there")
        << annexB({HostileSets::h265Vps(0), HostileSets::h265Sps(named), HostileSets::h265Pps(0, 0),
                   HostileSets::h265IdrSlice(0)})
        << true << false;
}

// What the recorder does with every key frame: the sets it extracts become the file's
// decoder configuration when they are usable.
void TestMediaFormat::usedSetsArePaired()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, h265);
    QFETCH(bool, usable);
    const std::vector<uint8_t> sets =
        calvane::extractParameterSets(reinterpret_cast<const uint8_t *>(frame.constData()), size_t(frame.size()), h265);
    QCOMPARE(!sets.empty() && calvane::parameterSetsAreUsable(sets.data(), sets.size(), h265), usable);
}

// Where the next start code is found from a position, and how long it is: the search
// jumps from one 01 byte to the next, so the rows put 01 bytes where a code is not.
void TestMediaFormat::startCodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("at");     // -1: none, the size is returned
    QTest::addColumn<int>("length"); // 0 with none
    auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    QTest::newRow("three bytes at the front") << hex("00000165") << 0 << 0 << 3;
    QTest::newRow("four bytes at the front") << hex("0000000165") << 0 << 0 << 4;
    QTest::newRow("behind data") << hex("6501020300000141") << 0 << 4 << 3;
    QTest::newRow("four bytes behind data") << hex("650102000000000141") << 0 << 4 << 4;
    QTest::newRow("a zero in front of from is not the code's") << hex("0000000141") << 1 << 1 << 3;
    QTest::newRow("from inside a code") << hex("0000000141000001") << 2 << 5 << 3;
    QTest::newRow("01 with one zero in front") << hex("4100014101010001") << 0 << -1 << 0;
    QTest::newRow("01 bytes at the very front") << hex("010100000165") << 0 << 2 << 3;
    QTest::newRow("code ending the bytes") << hex("4142000001") << 0 << 2 << 3;
    QTest::newRow("two zeros at the end") << hex("41420000") << 0 << -1 << 0;
    QTest::newRow("from past the last code") << hex("0000014142") << 1 << -1 << 0;
    QTest::newRow("from past the end") << hex("000001") << 5 << -1 << 0;
    QTest::newRow("nothing") << QByteArray() << 0 << -1 << 0;
    QByteArray far(5000, '\x01');
    far += hex("00000141");
    QTest::newRow("far behind many 01 bytes") << far << 0 << 5000 << 3;
}

void TestMediaFormat::startCodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, from);
    QFETCH(int, at);
    QFETCH(int, length);
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    size_t codeLength = 99;
    const size_t found = calvane::findStartCode(data, size_t(bytes.size()), size_t(from), &codeLength);
    QCOMPARE(found, at < 0 ? size_t(bytes.size()) : size_t(at));
    QCOMPARE(codeLength, size_t(length));
}

// The search looks at blocks of bytes at once: a code at any place of a block, across two
// blocks or in the bytes behind the last whole block is found as a look at every byte
// finds it, from every starting point.
void TestMediaFormat::startCodesAtEveryPosition_data()
{
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("three bytes in coded data") << QByteArray("\x41\x9a\x01\x00\x37") << QByteArray::fromHex("000001");
    QTest::newRow("four bytes in coded data") << QByteArray("\x41\x9a\x01\x00\x37") << QByteArray::fromHex("00000001");
    QTest::newRow("between 01 bytes") << QByteArray("\x01") << QByteArray::fromHex("000001");
    QTest::newRow("near misses around it") << QByteArray::fromHex("00000200") << QByteArray::fromHex("000001");
    QTest::newRow("in zeros") << QByteArray(1, '\0') << QByteArray::fromHex("01");
    QTest::newRow("no code, zeros only") << QByteArray(1, '\0') << QByteArray();
}

void TestMediaFormat::startCodesAtEveryPosition()
{
    QFETCH(QByteArray, filler);
    QFETCH(QByteArray, code);
    auto plain = [](const QByteArray &bytes, size_t from, size_t *codeLength) {
        const auto *d = reinterpret_cast<const uint8_t *>(bytes.constData());
        for (size_t i = from; i + 3 <= size_t(bytes.size()); ++i) {
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
                *codeLength = i > from && d[i - 1] == 0 ? 4 : 3;
                return *codeLength == 4 ? i - 1 : i;
            }
        }
        *codeLength = 0;
        return size_t(bytes.size());
    };
    for (int size : {3, 17, 63, 64, 65, 66, 127, 130}) {
        for (int at = 0; at + code.size() <= size; ++at) {
            QByteArray bytes;
            while (bytes.size() < size)
                bytes += filler;
            bytes.resize(size);
            bytes.replace(at, code.size(), code);
            for (int from = 0; from <= size + 1; ++from) {
                size_t length = 99;
                size_t expectedLength = 99;
                // A buffer of exactly the bytes: a look past them is a fault the sanitizer sees.
                const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
                const size_t found = calvane::findStartCode(exact.data(), exact.size(), size_t(from), &length);
                const size_t expected = plain(bytes, size_t(from), &expectedLength);
                if (found != expected || length != expectedLength)
                    QFAIL(qPrintable(QStringLiteral("%1 from %2: found %3 (%4 bytes), expected %5 (%6 bytes)")
                                         .arg(QString::fromLatin1(bytes.toHex()))
                                         .arg(from)
                                         .arg(found)
                                         .arg(length)
                                         .arg(expected)
                                         .arg(expectedLength)));
            }
        }
    }
}

void TestMediaFormat::lengthsBecomeStartCodes_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<int>("lengthSize");
    QTest::addColumn<QByteArray>("annexB");
    auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    QTest::newRow("two units") << hex("00000002658800000002419a") << 4 << hex("00000001658800000001419a");
    QTest::newRow("start codes from the second unit on") << hex("00000002658800000001419a") << 4
                                                          << hex("00000001658800000001419a");
    QTest::newRow("length past the end") << hex("0000000265880000000941") << 4 << hex("0000000165880000000941");
    QTest::newRow("length of zero") << hex("000000006588") << 4 << hex("000000006588");
    QTest::newRow("shorter than a length") << hex("000002") << 4 << hex("000002");
    QTest::newRow("two-byte lengths") << hex("000265880001419a") << 2 << hex("0000000165880000000141") + hex("9a");
}

// Both forms of the conversion make the same bytes; the one in place only for 4-byte lengths.
void TestMediaFormat::lengthsBecomeStartCodes()
{
    QFETCH(QByteArray, sample);
    QFETCH(int, lengthSize);
    QFETCH(QByteArray, annexB);
    std::vector<uint8_t> copied;
    calvane::lengthPrefixedToAnnexB(reinterpret_cast<const uint8_t *>(sample.constData()), size_t(sample.size()),
                                    lengthSize, &copied);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(copied.data()), int(copied.size())).toHex(), annexB.toHex());
    if (lengthSize == 4) {
        std::vector<uint8_t> inPlace(sample.begin(), sample.end());
        calvane::lengthPrefixedToAnnexB(inPlace.data(), inPlace.size());
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(inPlace.data()), int(inPlace.size())).toHex(),
                 annexB.toHex());
    }
}

QTEST_GUILESS_MAIN(TestMediaFormat)
#include "tst_mediaformat.moc"
