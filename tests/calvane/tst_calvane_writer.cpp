// Writes recordings through the library and checks them the way FFmpeg's own muxer tests
// do: ffprobe as an outside reader, then a read-back through the library's demuxer.
#include <AnnexB.h>
#include <MediaTools.h>
#include <ReorderedClip.h>
#include <StdoutCapture.h>
#include <TinyH264.h>
#include <TinyH265.h>

#include <Boxes.h>
#include <FileOutput.h>
#include <FragmentFlags.h>
#include <FragmentWriter.h>

#include <MemoryMeter.h>

#include <Calvane.h>

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace calvanetest;

Q_DECLARE_METATYPE(calvanetest::Codec)

namespace {

const FrameTime kStart{1700000000, 250000};

// The NAL units of a picture without their start codes, to compare pictures whatever
// start-code lengths they use.
QList<QByteArray> nalUnits(const QByteArray &picture)
{
    QList<QByteArray> units;
    int begin = -1;
    for (int i = 0; i + 3 <= picture.size(); ++i) {
        if (picture[i] == 0 && picture[i + 1] == 0 && picture[i + 2] == 1) {
            if (begin >= 0) {
                int end = i;
                while (end > begin && picture[end - 1] == 0)
                    --end;
                units << picture.mid(begin, end - begin);
            }
            begin = i + 3;
            i += 2;
        }
    }
    if (begin >= 0)
        units << picture.mid(begin);
    return units;
}

// Where a fragment's pictures begin (its decode time) and where they end by their
// durations, in 90 kHz ticks.
struct FragmentSpan
{
    qint64 start;
    qint64 end;
    quint32 runFlags = 0;
    int runVersion = 0;
    QVector<qint64> offsets; // composition offsets, when the run carries them
};

QVector<FragmentSpan> pictureFragments(const QString &file)
{
    using namespace calvane;
    using namespace calvane::fragmentflags;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    auto reader = [data](const Box &box) { return ByteReader(data + box.contentBegin, box.end - box.contentBegin); };
    QVector<FragmentSpan> spans;
    forEachBox(data, 0, size_t(bytes.size()), [&](const Box &moof) {
        return moof.type != boxType("moof") || forEachBox(data, moof.contentBegin, moof.end, [&](const Box &traf) {
            Box tfhd, tfdt, trun;
            if (traf.type != boxType("traf"))
                return true;
            if (!findChild(data, traf, boxType("tfhd"), &tfhd) || !findChild(data, traf, boxType("tfdt"), &tfdt)
                || !findChild(data, traf, boxType("trun"), &trun))
                return false;
            ByteReader header = reader(tfhd);
            const uint32_t headerFlags = header.u32() & 0xffffff;
            if (header.u32() != 1) // the pictures' track
                return true;
            header.skip(((headerFlags & kBaseDataOffset) ? 8 : 0) + ((headerFlags & kSampleDescriptionIndex) ? 4 : 0));
            const uint32_t defaultDuration = (headerFlags & kDefaultDuration) ? header.u32() : 0;
            ByteReader decodeTime = reader(tfdt);
            FragmentSpan span{0, 0};
            span.start = (decodeTime.u32() >> 24) == 1 ? qint64(decodeTime.u64()) : qint64(decodeTime.u32());
            span.end = span.start;
            ByteReader run = reader(trun);
            const uint32_t versionAndFlags = run.u32();
            const uint32_t flags = versionAndFlags & 0xffffff;
            span.runFlags = flags;
            span.runVersion = int(versionAndFlags >> 24);
            const uint32_t count = run.u32();
            run.skip(((flags & kDataOffset) ? 4 : 0) + ((flags & kFirstSampleFlags) ? 4 : 0));
            for (uint32_t i = 0; i < count; ++i) {
                span.end += (flags & kSampleDuration) ? run.u32() : defaultDuration;
                run.skip(((flags & kSampleSize) ? 4 : 0) + ((flags & kSampleFlags) ? 4 : 0));
                if (flags & kSampleTimeOffset) {
                    const uint32_t offset = run.u32();
                    span.offsets.append(span.runVersion == 1 ? qint64(qint32(offset)) : qint64(offset));
                }
            }
            spans.append(span);
            return !run.failed() && !header.failed();
        });
    });
    return spans;
}

} // namespace

class TestCalvaneWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void writeProbeAndReadBack_data();
    void writeProbeAndReadBack();

    void savePacketAcceptance_data();
    void savePacketAcceptance();

    void invalidHandlesAreReported_data();
    void invalidHandlesAreReported();
    void closedWriterHandleIsInvalid();

    void reorderedPicturesPlayInTheirOrder_data();
    void reorderedPicturesPlayInTheirOrder();
    void reorderedPicturesFollowDecodeOrder_data();
    void reorderedPicturesFollowDecodeOrder();
    void laterFragmentNeedingMoreLead();
    void compositionOffsetsTheFileCarries_data();
    void compositionOffsetsTheFileCarries();
    void refusedKeyPictureTakesItsGroup_data();
    void refusedKeyPictureTakesItsGroup();
    void refusedKeyPictureTakesTheLeadingPicturesAfterIt_data();
    void refusedKeyPictureTakesTheLeadingPicturesAfterIt();
    void reorderedPictureNeverBeginsAFragment();
    void shownFromALaterTime_data();
    void shownFromALaterTime();
    void showFromOnlyBeforeTheFirstFrame();
    void noPictureAtOrAfterTheShownTime();
    void heldBytesCountWhatTheFileHolds();
    void failureAfterAFrameLeftOut_data();
    void failureAfterAFrameLeftOut();
    void keyFrameTable_data();
    void keyFrameTable();
    void setsInAFrameOfTheirOwnJoinTheNextPicture_data();
    void setsInAFrameOfTheirOwnJoinTheNextPicture();
    void timeJumps_data();
    void timeJumps();
    void keyFramesWithoutUsableParameterSets_data();
    void keyFramesWithoutUsableParameterSets();
    void laterPicturesWithUnusableParameterSets_data();
    void laterPicturesWithUnusableParameterSets();
    void soundAloneWritesNothing();
    void oneWriterPerFile();
    void healthyRecordingPrintsNothing();

    void audioKeepsItsTimesAcrossGaps_data();
    void audioKeepsItsTimesAcrossGaps();
    void fragmentsCarryTheSamplesOwnTimes_data();
    void fragmentsCarryTheSamplesOwnTimes();
    void longGroupsOfPicturesAreCutEveryTwoSeconds_data();
    void longGroupsOfPicturesAreCutEveryTwoSeconds();
    void fragmentBuffersGiveBackABurst_data();
    void fragmentBuffersGiveBackABurst();
    void aHeldGroupHoldsItsRoomOnce_data();
    void aHeldGroupHoldsItsRoomOnce();
    void pictureOfManyUnitsKeepsNoRoom_data();
    void pictureOfManyUnitsKeepsNoRoom();
    void fileWithoutKeyFrameStaysEmpty();
    void fileTakenAwayWhileRecording_data();
    void fileTakenAwayWhileRecording();
    void openFailures();
    void openNeverEmptiesAnotherFile_data();
    void openNeverEmptiesAnotherFile();
    void openAtWritesThroughTheHandle_data();
    void openAtWritesThroughTheHandle();
    void durationOfUnreadableFiles();
    void garbageFramesNeverBreakTheWriter();
    void writersInParallel();
    void initAndUninitInAnyOrder();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    const QVector<AccessUnit> &units(Codec codec) const { return codec == Codec::H265 ? m_h265 : m_h264; }
    void *openWithKeyFrames(const QString &file, int frames);
    // Saves pictures 0-74 (the clip's two groups, then the first again) with picture `at`
    // replaced by the frame `spoiled`: it and the pictures after it up to the next key
    // frame must be refused, the others written, each read back at its time. What the
    // writer said on the way goes to *said.
    void recordWithOneSpoiled(const QString &file, Codec codec, int at, const QByteArray &spoiled, QByteArray *said);

    QTemporaryDir m_dir;
    QVector<AccessUnit> m_h264;
    QVector<AccessUnit> m_h265;
};

void TestCalvaneWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Calvane_init();
    QString error;
    const QByteArray h264 = generateClip(ClipParams{Codec::H264, 2, 320, 240, 25, 25}, m_dir.path(), &error);
    QVERIFY2(!h264.isEmpty(), qPrintable(error));
    const QByteArray h265 = generateClip(ClipParams{Codec::H265, 2, 320, 240, 25, 25}, m_dir.path(), &error);
    QVERIFY2(!h265.isEmpty(), qPrintable(error));
    m_h264 = splitAccessUnits(h264, Codec::H264);
    m_h265 = splitAccessUnits(h265, Codec::H265);
    QCOMPARE(m_h264.size(), 50);
    QCOMPARE(m_h265.size(), 50);
    QVERIFY(m_h264[0].key && m_h264[25].key && !m_h264[1].key);
    QVERIFY(m_h265[0].key && m_h265[25].key && !m_h265[1].key);
}

void TestCalvaneWriter::cleanupTestCase()
{
    Calvane_uninit();
}

void TestCalvaneWriter::writeProbeAndReadBack_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("codecName");
    QTest::addColumn<QByteArray>("configBox");
    QTest::addColumn<QVector<int>>("parameterSets");
    QTest::addColumn<int>("codecTag");

    QTest::newRow("h264 with audio") << Codec::H264 << true << "h264" << QByteArray("avcC") << QVector<int>{7, 8} << 8;
    QTest::newRow("h265 with audio") << Codec::H265 << true << "hevc" << QByteArray("hvcC") << QVector<int>{32, 33, 34} << 16;
    QTest::newRow("h265 tagged 17, video only") << Codec::H265 << false << "hevc" << QByteArray("hvcC") << QVector<int>{32, 33, 34} << 17;
    QTest::newRow("h264 video only") << Codec::H264 << false << "h264" << QByteArray("avcC") << QVector<int>{7, 8} << 8;
}

void TestCalvaneWriter::writeProbeAndReadBack()
{
    QFETCH(Codec, codec);
    QFETCH(bool, audio);
    QFETCH(QString, codecName);
    QFETCH(QByteArray, configBox);
    QFETCH(QVector<int>, parameterSets);
    QFETCH(int, codecTag);

    const QString file = path(QStringLiteral("rec_%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    RecordingParams params;
    params.codec = codec;
    params.audio = audio;
    params.start = kStart;
    params.codecTag = quint8(codecTag);
    QVERIFY(writeRecording(file, units(codec), params));
    QVERIFY(!QFile::exists(file + ".part"));

    // What an outside reader sees.
    QString error;
    const QJsonObject info = probe(file, &error);
    QVERIFY2(!info.isEmpty(), qPrintable(error));
    const QJsonArray streams = info["streams"].toArray();
    QCOMPARE(streams.size(), audio ? 2 : 1);
    const QJsonObject video = streams[0].toObject();
    QCOMPARE(video["codec_type"].toString(), QString("video"));
    QCOMPARE(video["codec_name"].toString(), codecName);
    QCOMPARE(video["width"].toInt(), 320);
    QCOMPARE(video["height"].toInt(), 240);
    QCOMPARE(video["nb_read_packets"].toString(), QString("50"));
    if (audio) {
        const QJsonObject sound = streams[1].toObject();
        QCOMPARE(sound["codec_name"].toString(), QString("pcm_mulaw"));
        QCOMPARE(sound["sample_rate"].toString(), QString("8000"));
        QCOMPARE(sound["channels"].toInt(), 1);
        QCOMPARE(sound["nb_read_packets"].toString().toInt() > 0, true);
    }
    QVERIFY2(playsInFfmpeg(file, &error), qPrintable(error));
    const double duration = info["format"].toObject()["duration"].toString().toDouble();
    QVERIFY2(qAbs(duration - 2.0) <= 0.04, qPrintable(QString::number(duration))); // one picture

    const QByteArray bytes = fileContent(file);
    QVERIFY2(bytes.contains(configBox), "decoder configuration box missing");
    // A closed recording is a regular file: its samples in one media box, its index at
    // the end; the fragments' headers lie inside the media box, where nobody reads them.
    QCOMPARE(topLevelBoxes(bytes), (QStringList{"ftyp", "mdat", "moov"}));
    QVERIFY(qAbs(Calvane_GetFileDuration(QFile::encodeName(file).constData()) - 2000000) <= 40000);

    // What the client's player gets back.
    const int base = 5000;
    const QVector<ReadFrame> frames = readAllFrames(file, base);
    int pictures = 0;
    int blocks = 0;
    for (const ReadFrame &frame : frames) {
        const R6FrameHeader &h = frame.header;
        QCOMPARE(h.uiStartId, kR6FrameStartId);
        QCOMPARE(int(h.uiDataLen), frame.payload.size());
        if (h.uiFrameType == R6_FRAME_AUDIO) {
            QVERIFY(audio);
            QCOMPARE(quint8(h.ucAudioCodec()), quint8(2));
            QCOMPARE(quint8(h.ucAudioParam1()), quint8(8));
            QCOMPARE(quint8(h.ucAudioParam2()), quint8(64));
            QCOMPARE(quint8(h.ucAudioParam3()), quint8(1));
            QCOMPARE(h.uiPts, 0u);
            QCOMPARE(int(h.uiFrameId), pictures); // ids count pictures only
            ++blocks;
            continue;
        }
        const int i = pictures++;
        QVERIFY(i < 50);
        const AccessUnit &original = units(codec)[i];
        QCOMPARE(h.uiFrameType, quint32(original.key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO));
        QCOMPARE(int(h.uiFrameId), i);
        // Times restart at the base: the offset from the first key frame, kept to the µs.
        QCOMPARE(h.uiTimeSec, quint32(base + i / 25));
        QCOMPARE(h.uiTimeUsec, quint32((i % 25) * 40000));
        QCOMPARE(h.uiPts, quint32(i * 3600));
        QCOMPARE(h.usWidth, quint16(320));
        QCOMPARE(h.usHeight, quint16(240));
        QCOMPARE(h.ucCodec, quint8(codec == Codec::H265 ? 16 : 8)); // files say 16 for any H.265
        QVERIFY(frame.payload.startsWith(QByteArray("\x00\x00\x00\x01", 4)));
        QCOMPARE(nalUnits(frame.payload), nalUnits(original.data));
        if (original.key) {
            const QVector<int> types = nalTypes(frame.payload, codec);
            for (int type : parameterSets)
                QVERIFY2(types.contains(type), "key frame without its parameter sets");
        }
    }
    QCOMPARE(pictures, 50);
    if (audio) {
        // 50 blocks of 320 samples; a block may have been merged with its neighbour.
        QVERIFY(blocks > 0);
        QByteArray expected;
        QByteArray got;
        for (int i = 0; i < 50; ++i)
            expected += audioBlock(i);
        for (const ReadFrame &frame : frames)
            if (frame.header.uiFrameType == R6_FRAME_AUDIO)
                got += frame.payload;
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
    }
}

// The file's table of key frames marks exactly the pictures that were key frames, for
// an outside reader and for our own, whether or not sound is interleaved with them.
void TestCalvaneWriter::keyFrameTable_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<int>("gop");
    QTest::addColumn<bool>("audio");
    QTest::newRow("h264 every 7th, with audio") << Codec::H264 << 7 << true;
    QTest::newRow("h265 every 10th") << Codec::H265 << 10 << false;
    QTest::newRow("h264 every 2nd, with audio") << Codec::H264 << 2 << true;
    QTest::newRow("h264 only key frames") << Codec::H264 << 1 << false;
}

void TestCalvaneWriter::keyFrameTable()
{
    QFETCH(Codec, codec);
    QFETCH(int, gop);
    QFETCH(bool, audio);
    QString error;
    const QByteArray clip = generateClip(ClipParams{codec, 2, 320, 240, 25, gop}, m_dir.path(), &error);
    QVERIFY2(!clip.isEmpty(), qPrintable(error));
    const QVector<AccessUnit> pictures = splitAccessUnits(clip, codec);
    QCOMPARE(pictures.size(), 50);
    QVector<bool> keys;
    for (const AccessUnit &unit : pictures)
        keys.append(unit.key);
    QCOMPARE(keys.count(true), (50 + gop - 1) / gop);

    const QString file = path(QStringLiteral("keys_%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    RecordingParams params;
    params.codec = codec;
    params.audio = audio;
    params.start = kStart;
    QVERIFY(writeRecording(file, pictures, params));

    // The table itself, as readers that do not look into the pictures go by it (FFmpeg
    // takes H.264 key frames from the pictures and forgives a table counted from 0).
    QVector<quint32> table;
    bool hasTable = false;
    QVERIFY(videoSyncSamples(fileContent(file), &table, &hasTable));
    QVector<quint32> expectedTable;
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i])
            expectedTable.append(quint32(i + 1));
    }
    if (hasTable)
        QCOMPARE(table, expectedTable);
    else
        QCOMPARE(expectedTable.size(), keys.size()); // no table: every picture a key frame

    const QVector<bool> probed = videoKeyFlags(file, &error);
    QVERIFY2(!probed.isEmpty(), qPrintable(error));
    QCOMPARE(probed, keys);

    QVector<bool> read;
    for (const ReadFrame &frame : readAllFrames(file, 0)) {
        if (frame.header.uiFrameType != R6_FRAME_AUDIO)
            read.append(frame.header.uiFrameType == R6_FRAME_VIDEO_KEY);
    }
    QCOMPARE(read, keys);
    // Key frames only: the key pictures themselves, in order.
    QVector<int> keyPictures;
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i])
            keyPictures.append(i);
    }
    QVector<int> readKeys;
    for (const ReadFrame &frame : readAllFrames(file, 0, true)) {
        if (frame.header.uiFrameType == R6_FRAME_AUDIO)
            continue;
        QCOMPARE(frame.header.uiFrameType, quint32(R6_FRAME_VIDEO_KEY));
        const int picture = int(qRound(double(frame.header.uiTimeSec) * 25 + double(frame.header.uiTimeUsec) / 40000));
        readKeys.append(picture);
        QCOMPARE(nalUnits(frame.payload).last(), nalUnits(pictures[picture].data).last());
    }
    QCOMPARE(readKeys, keyPictures);
}

namespace {

bool isParameterSet(const QByteArray &unit, Codec codec)
{
    const int type = codec == Codec::H265 ? (uchar(unit[0]) >> 1) & 0x3f : uchar(unit[0]) & 0x1f;
    return codec == Codec::H265 ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

// A picture without the parameter sets it carries.
QByteArray withoutSets(const QByteArray &picture, Codec codec)
{
    QByteArray out;
    for (const QByteArray &unit : nalUnits(picture)) {
        if (!isParameterSet(unit, codec))
            out += QByteArray("\x00\x00\x00\x01", 4) + unit;
    }
    return out;
}

} // namespace

// A camera that sends its parameter sets in a frame of their own, 10 ms before a picture:
// that frame holds no slice and is no sample of its own (a decoder meeting an access unit
// without a picture complains, and a player counts it as a picture). Its units go in front
// of the next picture's, in that picture's sample: the file holds as many samples as
// pictures, each flagged as its picture is, a key picture's carrying its sets, and FFmpeg
// decodes it without an error, also where the key frames carry no sets of their own.
void TestCalvaneWriter::setsInAFrameOfTheirOwnJoinTheNextPicture_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<bool>("beforeEvery");  // before every picture, or before key pictures alone
    QTest::addColumn<bool>("keysBare");     // the key pictures carry no sets of their own
    QTest::addColumn<quint32>("setsType");  // the frame type the sets come as
    QTest::newRow("h264, before every picture") << Codec::H264 << true << false << quint32(R6_FRAME_VIDEO);
    QTest::newRow("h265, before every picture") << Codec::H265 << true << false << quint32(R6_FRAME_VIDEO);
    QTest::newRow("h264, before key pictures, which carry none")
        << Codec::H264 << false << true << quint32(R6_FRAME_VIDEO);
    QTest::newRow("h265, before key pictures, which carry none, typed as key frames")
        << Codec::H265 << false << true << quint32(R6_FRAME_VIDEO_KEY);
}

void TestCalvaneWriter::setsInAFrameOfTheirOwnJoinTheNextPicture()
{
    QFETCH(Codec, codec);
    QFETCH(bool, beforeEvery);
    QFETCH(bool, keysBare);
    QFETCH(quint32, setsType);
    const QVector<AccessUnit> &pictures = units(codec);
    const QByteArray sets = parameterSetsOf(pictures[0].data, codec);
    QVERIFY(!sets.isEmpty());
    const quint8 tag = codec == Codec::H265 ? R6_CODEC_H265 : R6_CODEC_H264;
    const QString file
        = path(QStringLiteral("sets_%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]+"), "_")
               + QStringLiteral(".mp4"));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    QVector<bool> keys;
    quint32 number = 0;
    for (int i = 0; i < pictures.size(); ++i) {
        const FrameTime at = frameTime(kStart, i, 25);
        if (beforeEvery || pictures[i].key) {
            const qint64 us = qint64(at.usec) - 10000;
            const FrameTime setsAt{us < 0 ? at.sec - 1 : at.sec, quint32((us + 1000000) % 1000000)};
            const QByteArray frame = makeFrame(setsType, sets, setsAt, 320, 240, tag, number++);
            errno = 0;
            const bool saved = Calvane_SavePacket(writer, frame.constData(), frame.size());
            // Before the file's first picture the file lacks nothing: left out, its units
            // carried all the same.
            QVERIFY2(i == 0 ? !saved && errno == ENODATA : saved, qPrintable(QString::number(i)));
        }
        AccessUnit unit = pictures[i];
        if (keysBare && unit.key)
            unit.data = withoutSets(unit.data, codec);
        const QByteArray frame = makeVideoFrame(unit, at, codec, 320, 240, number++);
        QVERIFY2(Calvane_SavePacket(writer, frame.constData(), frame.size()), qPrintable(QString::number(i)));
        keys.append(unit.key);
    }
    Calvane_Close(writer);

    // As many samples as pictures, flagged as the pictures are.
    QString error;
    const QVector<bool> probed = videoKeyFlags(file, &error);
    QVERIFY2(!probed.isEmpty(), qPrintable(error));
    QCOMPARE(probed, keys);
    QCOMPARE(packetTimesUs(file, QStringLiteral("v"), &error).size(), pictures.size());
    QVERIFY2(playsInFfmpeg(file, &error), qPrintable(error));
    QCOMPARE(shownPictureTimes(file, &error).size(), pictures.size());
    // A key picture's sample carries its sets; every sample ends with its picture's units.
    const QVector<ReadFrame> read = readAllFrames(file, 0);
    int readPictures = 0;
    for (const ReadFrame &frame : read) {
        if (frame.header.uiFrameType == R6_FRAME_AUDIO)
            continue;
        const int i = readPictures++;
        QVERIFY(i < pictures.size());
        QCOMPARE(nalUnits(frame.payload).last(), nalUnits(pictures[i].data).last());
        if (pictures[i].key) {
            int setUnits = 0;
            for (const QByteArray &unit : nalUnits(frame.payload))
                setUnits += isParameterSet(unit, codec) ? 1 : 0;
            QVERIFY2(setUnits >= (codec == Codec::H265 ? 3 : 2), qPrintable(QString::number(i)));
        }
    }
    QCOMPARE(readPictures, pictures.size());
}

namespace {

// kStart plus a number of milliseconds (before it when negative).
FrameTime afterStart(qint64 ms)
{
    const qint64 us = qint64(kStart.usec) + ms * 1000;
    const qint64 sec = qint64(kStart.sec) + (us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000));
    return FrameTime{quint32(sec), quint32(((us % 1000000) + 1000000) % 1000000)};
}

} // namespace

void TestCalvaneWriter::timeJumps_data()
{
    QTest::addColumn<QVector<qint64>>("atMs");     // picture times after the first key frame
    QTest::addColumn<QVector<bool>>("accepted");   // what SavePacket answers for each
    QTest::addColumn<double>("seconds");           // how long the finished file plays

    const qint64 day = 24 * 3600 * 1000;
    // The last picture lasts the stream's usual interval, not the gap before it.
    QTest::newRow("a gap of 5000 s") << QVector<qint64>{0, 40, 5000000} << QVector<bool>{true, true, true} << 5000.04;
    // A clock that jumps a day ahead once must not stop the recording.
    QTest::newRow("one picture a day ahead") << QVector<qint64>{0, 40, 80, day + 120, 120, 160, 200}
                                             << QVector<bool>{true, true, true, false, true, true, true} << 0.24;
    QTest::newRow("a step of six hours") << QVector<qint64>{0, 40, 6 * 3600 * 1000, 6 * 3600 * 1000 + 40}
                                         << QVector<bool>{true, true, true, true} << 21600.08;
}

void TestCalvaneWriter::timeJumps()
{
    QFETCH(QVector<qint64>, atMs);
    QFETCH(QVector<bool>, accepted);
    QFETCH(double, seconds);

    const QString file = path(QStringLiteral("jump_%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    int written = 0;
    for (int i = 0; i < atMs.size(); ++i) {
        const QByteArray frame = makeVideoFrame(m_h264[i], afterStart(atMs[i]), Codec::H264, 320, 240);
        QCOMPARE(Calvane_SavePacket(writer, frame.constData(), frame.size()), accepted[i]);
        written += accepted[i];
    }
    Calvane_Close(writer);

    QString error;
    const QJsonObject info = probe(file, &error);
    QVERIFY2(!info.isEmpty(), qPrintable(error));
    QCOMPARE(info["streams"].toArray()[0].toObject()["nb_read_packets"].toString().toInt(), written);
    const double probed = info["format"].toObject()["duration"].toString().toDouble();
    QVERIFY2(qAbs(probed - seconds) <= 0.04, qPrintable(QString::number(probed)));
    const qint64 duration = Calvane_GetFileDuration(QFile::encodeName(file).constData());
    QVERIFY2(qAbs(duration - qint64(seconds * 1e6)) <= 40000, qPrintable(QString::number(duration)));
    // Every accepted picture plays at its own time.
    const QVector<ReadFrame> frames = readAllFrames(file, 0);
    QCOMPARE(frames.size(), written);
    for (int i = 0, read = 0; i < atMs.size(); ++i) {
        if (!accepted[i])
            continue;
        const qint64 us = qint64(frames[read].header.uiTimeSec) * 1000000 + frames[read].header.uiTimeUsec;
        QCOMPARE(us, atMs[i] * 1000);
        ++read;
    }
}

namespace {

// Huge: a set of 70 kB. Oversized: the SPS claims 16000x16000. Cropped: the SPS codes
// 16000x16000 (H.265: 8192x8192) and shows 16x16 of it. CroppedFields: it codes two
// fields of 4096x2048 and shows 4096x3072 of the frame. LargeHeader: the sets intact,
// the frame's header claims 16000x16000.
enum class SetDamage { Missing, Random, Truncated, Huge, Oversized, Cropped, CroppedFields, LargeHeader };

// The key frame with its first parameter set of `type` damaged (or every set removed).
QByteArray damagedKeyFrame(const QByteArray &key, Codec codec, int type, SetDamage damage)
{
    const int headerBytes = codec == Codec::H265 ? 2 : 1;
    QByteArray out;
    int begin = -1;
    QVector<QPair<int, int>> units; // unit without its start code
    for (int i = 0; i + 3 <= key.size(); ++i) {
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1) {
            if (begin >= 0)
                units << qMakePair(begin, (key[i - 1] == 0 ? i - 1 : i) - begin);
            begin = i + 3;
            i += 2;
        }
    }
    units << qMakePair(begin, int(key.size()) - begin);
    bool damaged = false;
    QRandomGenerator random(7);
    for (const auto &unit : units) {
        QByteArray body = key.mid(unit.first, unit.second);
        const int unitType = codec == Codec::H265 ? (uchar(body[0]) >> 1) & 0x3f : uchar(body[0]) & 0x1f;
        const bool isSet = codec == Codec::H265 ? unitType >= 32 && unitType <= 34 : unitType == 7 || unitType == 8;
        if (damage == SetDamage::Missing && isSet)
            continue;
        if (unitType == type && !damaged) {
            damaged = true;
            if (damage == SetDamage::Random) {
                for (int i = headerBytes; i < body.size(); ++i)
                    body[i] = char(random.bounded(1, 256)); // never a start code
            } else if (damage == SetDamage::Truncated) {
                body = body.left(headerBytes + 2);
            } else if (damage == SetDamage::Huge) {
                body += QByteArray(70000, '\x55');
            } else if (damage == SetDamage::Oversized) {
                body = codec == Codec::H265 ? TinyH265::sps(16000, 16000) : TinyH264::sps(16000, 16000);
            } else if (damage == SetDamage::CroppedFields) {
                body = TinyH264::sps(4096, 4096, QSize(4096, 3072), true);
            } else if (damage == SetDamage::Cropped) {
                body = codec == Codec::H265 ? TinyH265::sps(8192, 8192, QSize(16, 16))
                                            : TinyH264::sps(16000, 16000, QSize(16, 16));
            }
        }
        out += QByteArray("\x00\x00\x00\x01", 4) + body;
    }
    return out;
}

// The first NAL unit of `type` in a picture, without its start code.
QByteArray unitOfType(const QByteArray &picture, Codec codec, int type)
{
    for (const QByteArray &unit : nalUnits(picture)) {
        const int unitType = codec == Codec::H265 ? (uchar(unit[0]) >> 1) & 0x3f : uchar(unit[0]) & 0x1f;
        if (unitType == type)
            return unit;
    }
    return QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(SetDamage)

void TestCalvaneWriter::keyFramesWithoutUsableParameterSets_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<int>("type"); // NAL unit type of the damaged set
    QTest::addColumn<SetDamage>("damage");
    QTest::addColumn<int>("error"); // errno: no key frame of these is written
    QTest::addColumn<QByteArray>("message");

    const QByteArray waits = "key frame without parameter sets left out, waiting for one with them";
    const QByteArray refused = "key frame with unusable parameter sets refused";
    // A stream that never carries its sets in-band waits for good: that must show.
    QTest::newRow("h264 without sets") << Codec::H264 << 7 << SetDamage::Missing << ENODATA << waits;
    QTest::newRow("h265 without sets") << Codec::H265 << 33 << SetDamage::Missing << ENODATA << waits;
    // Sets that do not parse would become a decoder configuration nobody can read.
    QTest::newRow("h265 garbage SPS") << Codec::H265 << 33 << SetDamage::Random << EINVAL << refused;
    QTest::newRow("h265 garbage VPS") << Codec::H265 << 32 << SetDamage::Random << EINVAL << refused;
    QTest::newRow("h265 garbage PPS") << Codec::H265 << 34 << SetDamage::Random << EINVAL << refused;
    QTest::newRow("h265 truncated SPS") << Codec::H265 << 33 << SetDamage::Truncated << EINVAL << refused;
    QTest::newRow("h265 SPS of 70 kB") << Codec::H265 << 33 << SetDamage::Huge << EINVAL << refused;
    QTest::newRow("h265 PPS of 70 kB") << Codec::H265 << 34 << SetDamage::Huge << EINVAL << refused;
    QTest::newRow("h264 garbage SPS") << Codec::H264 << 7 << SetDamage::Random << EINVAL << refused;
    QTest::newRow("h264 truncated SPS") << Codec::H264 << 7 << SetDamage::Truncated << EINVAL << refused;
    QTest::newRow("h264 PPS of 70 kB") << Codec::H264 << 8 << SetDamage::Huge << EINVAL << refused;
    // A picture larger than a device sends would make a file no play port decodes.
    QTest::newRow("h264 SPS claiming 16000x16000") << Codec::H264 << 7 << SetDamage::Oversized << EINVAL << refused;
    QTest::newRow("h265 SPS claiming 16000x16000") << Codec::H265 << 33 << SetDamage::Oversized << EINVAL << refused;
    // A decoder allocates the coded picture, however little of it is shown.
    QTest::newRow("h264 SPS coding 16000x16000, showing 16x16")
        << Codec::H264 << 7 << SetDamage::Cropped << EINVAL << refused;
    QTest::newRow("h265 SPS coding 8192x8192, showing 16x16")
        << Codec::H265 << 33 << SetDamage::Cropped << EINVAL << refused;
    QTest::newRow("h264 SPS coding fields of 4096x4096, showing 4096x3072")
        << Codec::H264 << 7 << SetDamage::CroppedFields << EINVAL << refused;
    QTest::newRow("h264 header claiming 16000x16000")
        << Codec::H264 << 7 << SetDamage::LargeHeader << EINVAL
        << QByteArray("key frame of a picture larger than a device sends refused");
}

void TestCalvaneWriter::keyFramesWithoutUsableParameterSets()
{
    QFETCH(Codec, codec);
    QFETCH(int, type);
    QFETCH(SetDamage, damage);
    QFETCH(int, error);
    QFETCH(QByteArray, message);

    const QString file = path(QStringLiteral("sets_%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    const QByteArray broken = damagedKeyFrame(units(codec)[0].data, codec, type, damage);
    QVERIFY(damage == SetDamage::LargeHeader || broken != units(codec)[0].data);
    const quint16 side = damage == SetDamage::LargeHeader ? 16000 : 0;
    {
        QVector<int> reasons; // 0 for a frame written
        QByteArray said;
        {
            StdoutCapture capture;
            for (int i = 0; i < 3; ++i) {
                const QByteArray frame = makeFrame(R6_FRAME_VIDEO_KEY, broken, frameTime(kStart, i, 25),
                                                   side ? side : 320, side ? side : 240,
                                                   codec == Codec::H265 ? R6_CODEC_H265 : R6_CODEC_H264);
                errno = 0;
                const bool saved = Calvane_SavePacket(writer, frame.constData(), frame.size());
                reasons << (saved ? 0 : errno);
            }
            said = capture.text();
        }
        QCOMPARE(reasons, QVector<int>(3, error));
        // Said once per recording, not once per picture.
        QCOMPARE(said, QFile::encodeName(file) + ": " + message + "\r\n");
    }
    QCOMPARE(QFileInfo(file).size(), 0);
    // The next key frame with usable sets starts the file.
    for (int i = 0; i < 25; ++i) {
        const QByteArray frame = makeVideoFrame(units(codec)[i], frameTime(kStart, 3 + i, 25), codec, 320, 240);
        QVERIFY(Calvane_SavePacket(writer, frame.constData(), frame.size()));
    }
    Calvane_Close(writer);
    // The file is judged by its bytes and our reader, not by FFmpeg decoding it: had the
    // damaged sets reached it, FFmpeg would allocate what they claim.
    const QByteArray bytes = fileContent(file);
    const QByteArray damagedSet = unitOfType(broken, codec, type);
    // (A truncated set is the start of the usable one, and the large header's sets are intact.)
    if (damage != SetDamage::Missing && damage != SetDamage::Truncated && damage != SetDamage::LargeHeader)
        QVERIFY2(!bytes.contains(damagedSet), "the damaged set is in the file");
    QVERIFY2(bytes.contains(unitOfType(units(codec)[0].data, codec, type)), "the usable set is not in the file");
    const QVector<ReadFrame> frames = readAllFrames(file, 0);
    QCOMPARE(frames.size(), 25);
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(nalUnits(frames[i].payload).last(), nalUnits(units(codec)[i].data).last());
}

void TestCalvaneWriter::laterPicturesWithUnusableParameterSets_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<int>("type"); // NAL unit type of the damaged set
    QTest::addColumn<SetDamage>("damage");
    QTest::addColumn<bool>("key"); // in the second key frame, or in the picture after it

    // A decoder allocates every picture at the size the SPS codes, wherever in the file
    // that SPS comes: 16000x16000 costs FFmpeg more than a gigabyte.
    QTest::newRow("h264 key frame whose SPS claims 16000x16000") << Codec::H264 << 7 << SetDamage::Oversized << true;
    QTest::newRow("h265 key frame whose SPS claims 16000x16000") << Codec::H265 << 33 << SetDamage::Oversized << true;
    QTest::newRow("h264 key frame coding 16000x16000, showing 16x16")
        << Codec::H264 << 7 << SetDamage::Cropped << true;
    // Sets that do not parse begin pictures nobody can decode.
    QTest::newRow("h264 key frame with a garbage SPS") << Codec::H264 << 7 << SetDamage::Random << true;
    QTest::newRow("h265 key frame with a garbage PPS") << Codec::H265 << 34 << SetDamage::Random << true;
    QTest::newRow("h264 picture carrying an SPS of 16000x16000") << Codec::H264 << 7 << SetDamage::Oversized << false;
}

// The file begun, a later picture with sets past the bound (or that do not parse) is
// refused, with the pictures that refer to it, and the file goes on at the next key
// frame. The file is judged by its own bytes and our reader: FFmpeg would decode what
// the sets claim.
void TestCalvaneWriter::laterPicturesWithUnusableParameterSets()
{
    QFETCH(Codec, codec);
    QFETCH(int, type);
    QFETCH(SetDamage, damage);
    QFETCH(bool, key);

    // Pictures 0-24 and 25-49 are two groups; the first comes again as pictures 50-74.
    const QVector<AccessUnit> &clip = units(codec);
    const int damagedAt = key ? 25 : 26;
    QByteArray damaged;
    if (key) {
        damaged = damagedKeyFrame(clip[25].data, codec, type, damage);
    } else {
        const QByteArray sps = codec == Codec::H265 ? TinyH265::sps(16000, 16000) : TinyH264::sps(16000, 16000);
        damaged = QByteArray("\x00\x00\x00\x01", 4) + sps + clip[26].data;
    }
    const QByteArray damagedSet = unitOfType(damaged, codec, type);
    QVERIFY(!damagedSet.isEmpty() && damagedSet != unitOfType(clip[25].data, codec, type));

    const QString file = path(QStringLiteral("later_sets_%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    AccessUnit unit = clip[damagedAt];
    unit.data = damaged;
    QByteArray said;
    recordWithOneSpoiled(file, codec, damagedAt, makeVideoFrame(unit, frameTime(kStart, damagedAt, 25), codec, 320, 240),
                         &said);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(said, QFile::encodeName(file) + ": "
                       + (key ? "key frame with unusable parameter sets refused"
                              : "picture with unusable parameter sets refused")
                       + "\r\n");
    QVERIFY2(!fileContent(file).contains(damagedSet), "the damaged set is in the file");
}

void TestCalvaneWriter::recordWithOneSpoiled(const QString &file, Codec codec, int at, const QByteArray &spoiled,
                                             QByteArray *said)
{
    const QVector<AccessUnit> &clip = units(codec);
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    QVector<int> written;
    QString wrong; // told once the capture of standard output, where QtTest reports, is over
    auto capture = std::make_unique<StdoutCapture>();
    for (int i = 0; i < 75; ++i) {
        const QByteArray frame = i == at ? spoiled : makeVideoFrame(clip[i % 50], frameTime(kStart, i, 25), codec, 320, 240);
        errno = 0;
        const bool saved = Calvane_SavePacket(writer, frame.constData(), frame.size());
        const int reason = errno;
        const bool refused = i >= at && i < 50;
        if (wrong.isEmpty() && (saved == refused || (refused && reason != EINVAL)))
            wrong = QStringLiteral("picture %1: written %2, errno %3").arg(i).arg(saved).arg(reason);
        if (saved)
            written << i;
    }
    Calvane_Close(writer);
    *said = capture->text();
    capture.reset();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QVector<ReadFrame> frames = readAllFrames(file, 0);
    QCOMPARE(frames.size(), written.size());
    for (int k = 0; k < frames.size(); ++k) {
        const qint64 us = qint64(frames[k].header.uiTimeSec) * 1000000 + frames[k].header.uiTimeUsec;
        QCOMPARE(us, qint64(written[k]) * 40000);
        QCOMPARE(nalUnits(frames[k].payload).last(), nalUnits(clip[written[k] % 50].data).last());
    }
}

// A camera that sends sound alone (its pictures off, or lost) records nothing: no frame
// is reported written, and the file stays empty.
void TestCalvaneWriter::soundAloneWritesNothing()
{
    const QString file = path("sound_alone.mp4");
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    int taken = 0;
    int leftOut = 0;
    for (int i = 0; i < 150; ++i) {
        const QByteArray audio = makeAudioFrame(audioBlock(i), frameTime(kStart, i, 25));
        errno = 0;
        const bool saved = Calvane_SavePacket(writer, audio.constData(), audio.size());
        const int reason = errno;
        taken += saved;
        leftOut += !saved && reason == ENODATA;
    }
    Calvane_Close(writer);
    QCOMPARE(taken, 0);
    QCOMPARE(leftOut, 150);
    QCOMPARE(QFileInfo(file).size(), 0);
}

void TestCalvaneWriter::oneWriterPerFile()
{
    // A second writer would truncate the file under the first, both reporting success.
    const QString file = path("one_writer.mp4");
    void *first = openWithKeyFrames(file, 3);
    QVERIFY(first);
    QVERIFY(QFile::link(file, path("one_writer_link.mp4")));
    {
        StdoutCapture capture;
        QVERIFY(!Calvane_Open(QFile::encodeName(file).constData()));
        // The same file by other names.
        QVERIFY(!Calvane_Open(QFile::encodeName(m_dir.path() + "/./one_writer.mp4").constData()));
        QVERIFY(!Calvane_Open(QFile::encodeName(path("one_writer_link.mp4")).constData()));
        QVERIFY(capture.text().startsWith(QFile::encodeName(file) + " is already being written\r\n"));
    }
    for (int i = 3; i < 10; ++i) {
        const QByteArray frame = makeVideoFrame(m_h264[i], frameTime(kStart, 2 * i, 25), Codec::H264, 320, 240);
        QVERIFY(Calvane_SavePacket(first, frame.constData(), frame.size()));
    }
    Calvane_Close(first);
    QCOMPARE(readAllFrames(file, 0).size(), 10);
    // Once the first writer is closed, the name may be written again.
    void *again = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(again);
    Calvane_Close(again);
    QCOMPARE(QFileInfo(file).size(), 0);
}

namespace {
enum Payload { KeyPicture, OtherPicture, KeyWithoutParameterSets, AudioBlock, Nothing, OtherCodecPicture };
}

void TestCalvaneWriter::savePacketAcceptance_data()
{
    QTest::addColumn<int>("before");     // pictures written first: a key frame, then one every 80 ms
    QTest::addColumn<quint32>("type");
    QTest::addColumn<int>("payload");    // Payload
    QTest::addColumn<int>("atMs");       // time relative to the first key frame
    QTest::addColumn<int>("lengthDelta"); // added to the length handed over (the buffer is grown to match)
    QTest::addColumn<int>("length");     // when not -1, the length handed over instead
    QTest::addColumn<quint32>("startId");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("error");      // errno after a frame that was not written
    QTest::addColumn<int>("pictures");   // pictures in the file afterwards

    const quint32 id = kR6FrameStartId;
    QTest::newRow("picture before the first key frame") << 0 << 9u << int(OtherPicture) << 0 << 0 << -1 << id << false << ENODATA << 0;
    QTest::newRow("audio before the first key frame") << 0 << 8u << int(AudioBlock) << 0 << 0 << -1 << id << false << ENODATA << 0;
    QTest::newRow("key frame type 1 opens the file") << 0 << 1u << int(KeyPicture) << 0 << 0 << -1 << id << true << 0 << 1;
    QTest::newRow("key frame type 18 opens the file") << 0 << 18u << int(KeyPicture) << 0 << 0 << -1 << id << true << 0 << 1;
    QTest::newRow("key frame type 161 opens the file") << 0 << 161u << int(KeyPicture) << 0 << 0 << -1 << id << true << 0 << 1;
    QTest::newRow("key frame without parameter sets waits") << 0 << 1u << int(KeyWithoutParameterSets) << 0 << 0 << -1 << id << false << ENODATA << 0;
    QTest::newRow("later picture") << 1 << 9u << int(OtherPicture) << 40 << 0 << -1 << id << true << 0 << 2;
    QTest::newRow("type 162 picture") << 1 << 162u << int(OtherPicture) << 40 << 0 << -1 << id << true << 0 << 2;
    QTest::newRow("same time as the previous picture") << 1 << 9u << int(OtherPicture) << 0 << 0 << -1 << id << false << EINVAL << 1;
    // Pictures come in decode order: one presenting between two of its fragment is a
    // B-picture; one presenting before the first key frame refers to a picture the file
    // lacks (the leading pictures of an open group of pictures).
    QTest::newRow("earlier than the previous picture of its fragment") << 2 << 9u << int(OtherPicture) << 40 << 0 << -1 << id << true << 0 << 3;
    QTest::newRow("stamped before the first key frame") << 1 << 9u << int(OtherPicture) << -1000 << 0 << -1 << id << false << ENODATA << 1;
    // Leading pictures come right after their key frame: after a picture presenting
    // later than it, one before it is a clock that went back.
    QTest::newRow("stamped before the first key frame after a later picture") << 2 << 9u << int(OtherPicture) << -1000 << 0 << -1 << id << false << EINVAL << 2;
    // A decoder puts at most 16 pictures back in order: a picture presenting before more
    // of its fragment's than that was not reordered.
    QTest::newRow("earlier than 16 pictures of its fragment") << 17 << 9u << int(OtherPicture) << 40 << 0 << -1 << id << true << 0 << 18;
    QTest::newRow("earlier than 17 pictures of its fragment") << 18 << 9u << int(OtherPicture) << 40 << 0 << -1 << id << false << EINVAL << 18;
    QTest::newRow("smart rules 27") << 1 << 27u << int(AudioBlock) << 40 << 0 << -1 << id << false << ENODATA << 1;
    QTest::newRow("smart results 28") << 1 << 28u << int(AudioBlock) << 40 << 0 << -1 << id << false << ENODATA << 1;
    QTest::newRow("unknown type") << 1 << 99u << int(AudioBlock) << 40 << 0 << -1 << id << false << ENODATA << 1;
    QTest::newRow("audio without samples") << 1 << 8u << int(Nothing) << 40 << 0 << -1 << id << false << ENODATA << 1;
    QTest::newRow("shorter than a header") << 1 << 9u << int(OtherPicture) << 40 << 0 << 20 << id << false << EINVAL << 1;
    QTest::newRow("null frame") << 1 << 9u << int(OtherPicture) << 40 << 0 << 0 << id << false << EINVAL << 1;
    QTest::newRow("length beyond the payload") << 1 << 9u << int(OtherPicture) << 40 << 10 << -1 << id << false << EINVAL << 1;
    QTest::newRow("length short of the payload") << 1 << 9u << int(OtherPicture) << 40 << -10 << -1 << id << false << EINVAL << 1;
    QTest::newRow("wrong start id") << 1 << 9u << int(OtherPicture) << 40 << 0 << -1 << 0x12345678u << false << EINVAL << 1;
    QTest::newRow("picture without payload") << 1 << 9u << int(Nothing) << 40 << 0 << -1 << id << false << EINVAL << 1;
    QTest::newRow("picture of the other codec") << 1 << 9u << int(OtherCodecPicture) << 40 << 0 << -1 << id << false << EINVAL << 1;
    // Sound is written once the file has begun, and left out where it cannot be placed.
    QTest::newRow("later audio") << 1 << 8u << int(AudioBlock) << 40 << 0 << -1 << id << true << 0 << 1;
    QTest::newRow("audio stamped before the first key frame")
        << 1 << 8u << int(AudioBlock) << -1000 << 0 << -1 << id << false << ENODATA << 1;
    // A frame that is not one says nothing about the disk, file begun or not.
    QTest::newRow("shorter than a header, before the first key frame")
        << 0 << 9u << int(OtherPicture) << 0 << 0 << 20 << id << false << EINVAL << 0;
}

void TestCalvaneWriter::savePacketAcceptance()
{
    QFETCH(int, before);
    QFETCH(quint32, type);
    QFETCH(int, payload);
    QFETCH(int, atMs);
    QFETCH(int, lengthDelta);
    QFETCH(int, length);
    QFETCH(quint32, startId);
    QFETCH(bool, accepted);
    QFETCH(int, error); // errno
    QFETCH(int, pictures);

    const QString file = path(QStringLiteral("accept_") + QTest::currentDataTag() + ".mp4")
                             .replace(' ', '_');
    void *writer = openWithKeyFrames(file, before);
    QVERIFY(writer);

    QByteArray data;
    switch (payload) {
    case KeyPicture: data = m_h264[0].data; break;
    case OtherPicture: data = m_h264[1].data; break;
    case KeyWithoutParameterSets: {
        // Only the picture's slices: drop what comes before the first IDR slice.
        const QByteArray &key = m_h264[0].data;
        int at = 0;
        for (int i = 0; i + 4 < key.size(); ++i)
            if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1 && (key[i + 3] & 0x1f) == 5) {
                at = i;
                break;
            }
        data = key.mid(at);
        break;
    }
    case AudioBlock: data = audioBlock(0); break;
    case Nothing: break;
    case OtherCodecPicture: data = m_h265[1].data; break;
    }
    const qint64 us = qint64(kStart.usec) + qint64(atMs) * 1000;
    const FrameTime t{quint32(qint64(kStart.sec) + (us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000))),
                      quint32(((us % 1000000) + 1000000) % 1000000)};
    QByteArray frame = makeFrame(type, data, t, 320, 240, payload == OtherCodecPicture ? R6_CODEC_H265 : R6_CODEC_H264);
    std::memcpy(frame.data(), &startId, 4);
    int handed = frame.size() + lengthDelta;
    if (lengthDelta > 0)
        frame.append(QByteArray(lengthDelta, '\0'));
    if (length >= 0)
        handed = length;
    errno = 0;
    const bool result = Calvane_SavePacket(writer, length == 0 ? nullptr : frame.constData(), handed);
    const int reason = errno;
    QCOMPARE(result, accepted);
    if (!accepted)
        QCOMPARE(reason, error);
    Calvane_Close(writer);

    const QByteArray bytes = fileContent(file);
    if (pictures == 0) {
        QCOMPARE(bytes.size(), 0);
        return;
    }
    int found = 0;
    for (const ReadFrame &f : readAllFrames(file, 0))
        found += f.header.uiFrameType != R6_FRAME_AUDIO;
    QCOMPARE(found, pictures);
    QString problem;
    QVERIFY2(!probe(file, &problem).isEmpty(), qPrintable(problem));
}

void *TestCalvaneWriter::openWithKeyFrames(const QString &file, int frames)
{
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    for (int i = 0; writer && i < frames; ++i) {
        const qint64 us = qint64(kStart.usec) + qint64(i) * 80000;
        const QByteArray frame = makeVideoFrame(m_h264[i], FrameTime{kStart.sec + quint32(us / 1000000), quint32(us % 1000000)},
                                                Codec::H264, 320, 240);
        if (!Calvane_SavePacket(writer, frame.constData(), frame.size()))
            return nullptr;
    }
    return writer;
}

namespace {

// kStart plus ticks of 1/90000 s.
FrameTime atTicks(qint64 ticks)
{
    const qint64 us = qint64(kStart.usec) + (ticks * 1000000 + (ticks >= 0 ? 45000 : -45000)) / 90000;
    const qint64 sec = qint64(kStart.sec) + (us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000));
    return FrameTime{quint32(sec), quint32(((us % 1000000) + 1000000) % 1000000)};
}

// GStreamer's view: the presentation times (ticks of 1/90000 s, from the first) of the
// pictures qtdemux (and a decoder, when `decode`) hands on, in the order they come. Empty
// on failure.
QVector<qint64> gstreamerPictureTimes(const QString &path, QString *error, bool decode = true)
{
    QProcess gst;
    QStringList args{"-v", "filesrc", "location=" + path, "!", "qtdemux", "name=d", "d.video_0", "!"};
    if (decode)
        args << "decodebin" << "!";
    args << "fakesink" << "silent=false" << "sync=false";
    gst.start("gst-launch-1.0", args);
    if (!gst.waitForFinished(120000)) {
        gst.kill();
        gst.waitForFinished(5000);
        *error = "gst-launch-1.0 did not finish";
        return {};
    }
    const QByteArray out = gst.readAllStandardOutput();
    if (gst.exitStatus() != QProcess::NormalExit || gst.exitCode() != 0 || out.contains("ERROR")) {
        *error = "gst-launch-1.0 failed: " + QString::fromLocal8Bit(out.right(1500) + gst.readAllStandardError().right(500));
        return {};
    }
    QVector<qint64> times;
    const QRegularExpression chain(QStringLiteral("chain.*pts: (\\d+):(\\d+):(\\d+)\\.(\\d+)"));
    for (const QByteArray &line : out.split('\n')) {
        const QRegularExpressionMatch m = chain.match(QString::fromLatin1(line));
        if (!m.hasMatch())
            continue;
        const qint64 ns = ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60
                           + m.captured(3).toLongLong()) * 1000000000LL + m.captured(4).toLongLong();
        times.append((ns * 9 + 50000) / 100000);
    }
    if (times.isEmpty()) {
        *error = "GStreamer handed on no picture";
        return {};
    }
    const qint64 first = times.first();
    for (qint64 &t : times)
        t -= first;
    return times;
}

QVector<qint64> sortedFrom(QVector<qint64> times, int from = 0, int count = -1)
{
    times = times.mid(from, count);
    std::sort(times.begin(), times.end());
    const qint64 first = times.isEmpty() ? 0 : times.first();
    for (qint64 &t : times)
        t -= first;
    return times;
}

} // namespace

void TestCalvaneWriter::reorderedPicturesPlayInTheirOrder_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("bFrames");
    QTest::addColumn<bool>("openGop");
    QTest::addColumn<int>("gop");
    QTest::addColumn<int>("seconds");
    // Pictures held up on the way at the 30th while the sound goes on, then all at once.
    QTest::addColumn<int>("heldUp");

    QTest::newRow("h264, 3 B-pictures") << int(Codec::H264) << 3 << false << 25 << 3 << 0;
    QTest::newRow("h264, 2 B-pictures") << int(Codec::H264) << 2 << false << 25 << 3 << 0;
    QTest::newRow("h265, 3 B-pictures") << int(Codec::H265) << 3 << false << 25 << 3 << 0;
    // Recorded from the second key picture on: its leading picture refers to the group
    // before, which the file lacks. (Groups of 26 pictures make the encoder put one there.)
    QTest::newRow("h265, open groups") << int(Codec::H265) << 3 << true << 26 << 3 << 0;
    // A group longer than a fragment may be, its pictures held up for 2.5 s while the
    // sound passes two seconds of the fragment: cut where a picture presents after all
    // before it, never by the sound, after which B-pictures still come that present
    // before pictures already written.
    QTest::newRow("h264, 3 B-pictures, groups of 3 s, pictures held up")
        << int(Codec::H264) << 3 << false << 75 << 4 << 63;
    QTest::newRow("h265, 3 B-pictures, groups of 3 s, pictures held up")
        << int(Codec::H265) << 3 << false << 75 << 4 << 63;
}

void TestCalvaneWriter::reorderedPicturesPlayInTheirOrder()
{
    QFETCH(int, codec);
    QFETCH(int, bFrames);
    QFETCH(bool, openGop);
    QFETCH(int, gop);
    QFETCH(int, seconds);
    QFETCH(int, heldUp);

    ReorderedClip clip;
    clip.gop = gop;
    clip.seconds = seconds;
    clip.codec = Codec(codec);
    clip.bFrames = bFrames;
    clip.openGop = openGop;
    QString error;
    QVERIFY2(clip.make(m_dir.path(), &error), qPrintable(error));
    // The encoder did reorder: some picture presents before one that decodes earlier.
    bool reordered = false;
    for (int i = 1; i < clip.pts.size(); ++i)
        reordered = reordered || clip.pts[i] < clip.pts[i - 1];
    QVERIFY(reordered);

    // Recorded from the first key picture on; an open group from the second, whose
    // leading pictures are left out, and whose pictures present from the key picture's time.
    int from = 0;
    if (openGop) {
        from = 1;
        while (from < clip.units.size() && !clip.units[from].key)
            ++from;
        QVERIFY(from < clip.units.size());
    }
    const qint64 zero = clip.pts[from];
    const QString base = path(QStringLiteral("reordered_%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]+"), "_"));
    const QString file = base + ".mp4";
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    QVector<qint64> kept; // presentation times of the pictures in the file, in decode order
    int leftOut = 0;
    int lastKey = 0;
    int sound = 0; // the next block of sound, one a picture's time
    auto saveSound = [&] {
        const QByteArray audio = makeAudioFrame(audioBlock(from + sound), atTicks(qint64(sound) * 3600));
        Calvane_SavePacket(writer, audio.constData(), audio.size());
        ++sound;
    };
    for (int i = from; i < clip.units.size(); ++i) {
        if (heldUp > 0 && i - from == 30) {
            while (sound < 30 + heldUp)
                saveSound();
        }
        const qint64 pts = clip.pts[i] - zero;
        QByteArray frame = makeVideoFrame(clip.units[i], atTicks(pts), clip.codec, 320, 240, quint32(i));
        const quint32 ticks = quint32(pts);
        std::memcpy(frame.data() + offsetof(R6FrameHeader, uiPts), &ticks, sizeof ticks);
        errno = 0;
        const bool saved = Calvane_SavePacket(writer, frame.constData(), frame.size());
        if (pts < 0) {
            QVERIFY2(!saved && errno == ENODATA, qPrintable(QStringLiteral("picture %1").arg(i)));
            ++leftOut;
        } else {
            QVERIFY2(saved, qPrintable(QStringLiteral("picture %1 at %2: errno %3").arg(i).arg(pts).arg(errno)));
            kept.append(pts);
            if (clip.units[i].key)
                lastKey = kept.size() - 1;
        }
        // Sound in its own order alongside.
        if (sound <= i - from)
            saveSound();
    }
    QCOMPARE(leftOut > 0, openGop);
    // What a crash would leave: every fragment before the last key picture.
    const QString fragmented = base + "_fragmented.mp4";
    QVERIFY(QFile::copy(file, fragmented));
    Calvane_Close(writer);
    QVERIFY(topLevelBoxes(fileContent(fragmented)).contains("moof"));
    QVERIFY(!topLevelBoxes(fileContent(file)).contains("moof"));

    // The source's pictures as decoded from the encoder's own file, from the key picture
    // recorded first on, without the leading pictures.
    QVector<PictureHash> source = pictureHashes(clip.reference, &error);
    QVERIFY2(!source.isEmpty(), qPrintable(error));
    while (!source.isEmpty() && source.first().pts < zero - clip.pts.first())
        source.removeFirst();
    for (PictureHash &p : source)
        p.pts -= zero - clip.pts.first();
    QCOMPARE(source.size(), kept.size());

    const struct
    {
        QString path;
        int pictures;
    } files[] = {{fragmented, lastKey}, {file, int(kept.size())}};
    for (const auto &f : files) {
        const QVector<PictureHash> recorded = pictureHashes(f.path, &error);
        QVERIFY2(!recorded.isEmpty(), qPrintable(f.path + ": " + error));
        QCOMPARE(recorded, source.mid(0, f.pictures));
        QVERIFY2(playsInFfmpeg(f.path, &error), qPrintable(f.path + ": " + error));
        // ffprobe sees each picture at its time, in the order they decode.
        const QVector<qint64> probed = packetTimes(f.path, &error);
        QVERIFY2(!probed.isEmpty(), qPrintable(error));
        QCOMPARE(probed.size(), f.pictures);
        QVector<qint64> probedFromZero = probed;
        for (qint64 &t : probedFromZero)
            t -= probed.first();
        QCOMPARE(probedFromZero, kept.mid(0, f.pictures));
        // GStreamer presents them in their order.
        const QVector<qint64> gst = gstreamerPictureTimes(f.path, &error);
        QVERIFY2(!gst.isEmpty(), qPrintable(f.path + ": " + error));
        QCOMPARE(gst, sortedFrom(kept, 0, f.pictures));
        // The client's reader hands them in decode order, each stamped with its own time.
        const int baseSeconds = 1000;
        QVector<qint64> read;
        for (const ReadFrame &r : readAllFrames(f.path, baseSeconds)) {
            if (r.header.uiFrameType == R6_FRAME_AUDIO)
                continue;
            read.append(qint64(r.header.uiPts));
            const qint64 us = (qint64(r.header.uiTimeSec) - baseSeconds) * 1000000 + r.header.uiTimeUsec;
            QVERIFY2(qAbs(us - qint64(r.header.uiPts) * 100 / 9) <= 1, qPrintable(QString::number(us)));
        }
        QCOMPARE(read, kept.mid(0, f.pictures));
        // The file lasts from the first picture to the end of the last it presents.
        const qint64 duration = Calvane_GetFileDuration(QFile::encodeName(f.path).constData());
        const qint64 span = *std::max_element(kept.begin(), kept.begin() + f.pictures) * 100 / 9 + 40000;
        QVERIFY2(qAbs(duration - span) <= 1000, qPrintable(QStringLiteral("%1 for %2").arg(duration).arg(span)));
    }
}

void TestCalvaneWriter::reorderedPicturesFollowDecodeOrder_data()
{
    QTest::addColumn<QVector<qint64>>("times"); // presentation times of the pictures after the first two groups
    QTest::addColumn<QVector<int>>("keys");      // which of them are key pictures
    QTest::addColumn<int>("error");              // errno for the last of them, 0 when it is written

    const qint64 t = 3600; // a picture's interval
    using T = QVector<qint64>;
    using K = QVector<int>;
    // The groups before: a key picture at 0, a reference at 3t, B-pictures at t and 2t,
    // then the key picture at 4t that writes them as the first fragment.
    QTest::newRow("B-picture of its fragment") << T{7 * t, 5 * t} << K{} << 0;
    QTest::newRow("B-pictures of a pyramid") << T{8 * t, 6 * t, 5 * t, 7 * t} << K{} << 0;
    QTest::newRow("presents before a picture of an earlier fragment") << T{7 * t, 3 * t - t / 2} << K{} << EINVAL;
    QTest::newRow("at the time of a picture of an earlier fragment") << T{7 * t, 3 * t} << K{} << EINVAL;
    QTest::newRow("at the time of another of its fragment") << T{7 * t, 7 * t} << K{} << EINVAL;
    QTest::newRow("at the time of its key picture") << T{7 * t, 4 * t} << K{} << EINVAL;
    QTest::newRow("key picture presenting before one of its fragment") << T{7 * t, 6 * t} << K{1} << EINVAL;
    QTest::newRow("key picture after its fragment") << T{7 * t, 5 * t, 8 * t} << K{2} << 0;
    QTest::newRow("too far ahead of its fragment's latest") << T{7 * t, 7 * t + 2147483647LL} << K{} << EINVAL;
    QTest::newRow("before the first key picture, later on") << T{7 * t, -t} << K{} << EINVAL;
}

void TestCalvaneWriter::reorderedPicturesFollowDecodeOrder()
{
    QFETCH(QVector<qint64>, times);
    QFETCH(QVector<int>, keys);
    QFETCH(int, error);

    const qint64 t = 3600;
    QVector<qint64> all{0, 3 * t, t, 2 * t, 4 * t};
    QVector<bool> key{true, false, false, false, true};
    for (int i = 0; i < times.size(); ++i) {
        all.append(times[i]);
        key.append(keys.contains(i));
    }
    const QString file = path(QStringLiteral("decode_order_%1.mp4").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9.]+"), "_"));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    QVector<qint64> written;
    for (int i = 0; i < all.size(); ++i) {
        AccessUnit unit = m_h264[key[i] ? 0 : 1];
        unit.key = key[i];
        const QByteArray frame = makeVideoFrame(unit, atTicks(all[i]), Codec::H264, 320, 240, quint32(i));
        errno = 0;
        const bool saved = Calvane_SavePacket(writer, frame.constData(), frame.size());
        const bool last = i + 1 == all.size();
        if (last && error != 0) {
            QVERIFY(!saved);
            QCOMPARE(errno, error);
        } else {
            QVERIFY2(saved, qPrintable(QStringLiteral("picture %1 at %2: errno %3").arg(i).arg(all[i]).arg(errno)));
            written.append(all[i]);
        }
    }
    Calvane_Close(writer);
    // The file holds what was written, each picture at its time, in decode order.
    QVector<qint64> read;
    for (const ReadFrame &f : readAllFrames(file, 0))
        read.append(qint64(f.header.uiPts));
    QCOMPARE(read, written);
    QString problem;
    const QVector<qint64> probed = packetTimes(file, &problem);
    QVERIFY2(!probed.isEmpty(), qPrintable(problem));
    QCOMPARE(probed, written);
}

void TestCalvaneWriter::laterFragmentNeedingMoreLead()
{
    // The first fragment presents in its order and sets no lead; the second needs one,
    // and its offsets go below zero: signed offsets in its run. The finished file knows
    // the most any fragment needed and gives every picture that lead: its table's offsets
    // are not negative (readers differ on negative ones), and its edit skips the lead.
    const qint64 t = 3600;
    const QVector<qint64> times{0, t, 2 * t, 3 * t, 6 * t, 4 * t, 5 * t, 7 * t, 8 * t};
    const QVector<bool> keys{true, false, false, true, false, false, false, true, false};
    const QString file = path("more_lead.mp4");
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    for (int i = 0; i < times.size(); ++i) {
        AccessUnit unit = m_h264[keys[i] ? 0 : 1];
        unit.key = keys[i];
        const QByteArray frame = makeVideoFrame(unit, atTicks(times[i]), Codec::H264, 320, 240, quint32(i));
        QVERIFY(Calvane_SavePacket(writer, frame.constData(), frame.size()));
    }
    const QString fragmented = path("more_lead_fragmented.mp4");
    QVERIFY(QFile::copy(file, fragmented));
    Calvane_Close(writer);

    const QVector<FragmentSpan> spans = pictureFragments(fragmented);
    QCOMPARE(spans.size(), 2);
    // Without reordered pictures a run carries no offsets, as ever.
    QCOMPARE(spans[0].runFlags, 0x701u);
    QCOMPARE(spans[0].runVersion, 0);
    QCOMPARE(spans[1].runFlags, 0xf01u);
    QCOMPARE(spans[1].runVersion, 1);
    // Decode times 3t..6t: each picture presents at its own time.
    QCOMPARE(spans[1].start, 3 * t);
    QCOMPARE(spans[1].offsets, (QVector<qint64>{0, 2 * t, -t, -t}));
    QCOMPARE(spans[1].end, 7 * t);

    int version = -1;
    QVector<qint64> offsets;
    QVERIFY(videoCompositionOffsets(fileContent(file), &version, &offsets));
    QCOMPARE(version, 0);
    QCOMPARE(offsets, (QVector<qint64>{t, t, t, t, 3 * t, 0, 0, t, t}));
    QCOMPARE(videoEditMediaTime(fileContent(file)), t);

    // Every reader sees the finished file's pictures at their times.
    QVector<qint64> read;
    for (const ReadFrame &r : readAllFrames(file, 0))
        read.append(qint64(r.header.uiPts));
    QCOMPARE(read, times);
    QString problem;
    QCOMPARE(packetTimes(file, &problem), times);
    // (The pictures are not B-pictures: only the demuxer can be asked for their times.)
    QCOMPARE(gstreamerPictureTimes(file, &problem, false), times);
    // What a crash leaves holds the fragments as they are: readers place the pictures
    // apart as they present (some shift the whole file by the extra lead).
    auto fromFirst = [](QVector<qint64> v) {
        const qint64 first = v.isEmpty() ? 0 : v.first();
        for (qint64 &x : v)
            x -= first;
        return v;
    };
    read.clear();
    for (const ReadFrame &r : readAllFrames(fragmented, 0))
        read.append(qint64(r.header.uiPts));
    QCOMPARE(fromFirst(read), times.mid(0, 7));
    QCOMPARE(fromFirst(packetTimes(fragmented, &problem)), times.mid(0, 7));
    QCOMPARE(gstreamerPictureTimes(fragmented, &problem, false), times.mid(0, 7));
}

void TestCalvaneWriter::compositionOffsetsTheFileCarries_data()
{
    QTest::addColumn<QVector<qint64>>("times"); // presentation times in decode order, ticks of 1/90000 s
    QTest::addColumn<QVector<int>>("keys");     // which of them are key pictures
    QTest::addColumn<QVector<int>>("errors");   // errno for each, 0 when it is written

    const qint64 t = 3600;
    const qint64 minute = 60 * 90000;
    const qint64 far = 2147000000; // 6.6 hours: a step a picture may take
    using T = QVector<qint64>;
    using K = QVector<int>;
    using E = QVector<int>;
    // A picture presenting before the far one decodes before it: the far one decodes at
    // that picture's time and presents the whole step later, and that picture the whole
    // step before it decodes.
    QTest::newRow("a key picture 6.6 hours ahead, pictures presenting before it")
        << T{0, t, 2 * t, 2 * t + far, 3 * t, 4 * t, 5 * t, 3 * t + far, 4 * t + far} << K{0, 3, 7}
        << E{0, 0, 0, 0, EINVAL, EINVAL, EINVAL, 0, 0};
    QTest::newRow("a picture 6.6 hours ahead, pictures presenting before it")
        << T{0, t, 2 * t, 2 * t + far, 3 * t, 4 * t, 3 * t + far, 4 * t + far} << K{0, 6}
        << E{0, 0, 0, 0, EINVAL, EINVAL, 0, 0};
    // Offsets within 32 bits that FFmpeg does not read: it drops the file's whole table of
    // them for an offset past 2^28 ticks (50 minutes).
    QTest::newRow("a key picture 40 minutes ahead, a picture presenting before it")
        << T{0, t, 2 * t, 2 * t + 40 * minute, 3 * t, 3 * t + 40 * minute, 4 * t + 40 * minute} << K{0, 3, 5}
        << E{0, 0, 0, 0, EINVAL, 0, 0};
    QTest::newRow("a key picture 20 minutes ahead, a picture presenting before it")
        << T{0, t, 2 * t, 2 * t + 20 * minute, 3 * t, 3 * t + 20 * minute, 4 * t + 20 * minute} << K{0, 3, 5}
        << E{0, 0, 0, 0, 0, 0, 0};
    // At the bound: two pictures f and g about 2^27 ticks ahead, then one presenting before
    // both at t; the three decode at t, f and g, their offsets from t - g to f - t. FFmpeg
    // reads a table whose offsets span 2^28 ticks and drops one that spans a tick more.
    for (const bool fits : {true, false}) {
        const qint64 f = (qint64(1) << 27) + (fits ? 3599 : 3600);
        const qint64 g = f + (fits ? 2 : 1);
        QTest::newRow(fits ? "offsets spanning 2^28 ticks" : "offsets spanning 2^28 ticks and one")
            << T{0, f, g, t, g + t, g + 2 * t, g + 3 * t, g + 4 * t} << K{0, 6}
            << E{0, 0, 0, fits ? 0 : EINVAL, 0, 0, 0, 0};
    }
    // A later fragment's offsets are written with the lead the first one needed (t, its
    // second picture presenting before the first): a picture 2^27 ticks (and one) after
    // its fragment's key picture, then one presenting before it, the offsets from
    // t - 2^27 to t + 2^27 (and one either way), a span of 2^28 ticks (and two).
    for (const bool fits : {true, false}) {
        const qint64 reach = (qint64(1) << 27) + (fits ? 0 : 1);
        const qint64 key = 4 * t;
        const qint64 ahead = key + t + reach;
        QTest::newRow(fits ? "a later fragment's offsets spanning 2^28 ticks with the lead"
                           : "a later fragment's offsets spanning 2^28 ticks and two with the lead")
            << T{0, 2 * t, t, 3 * t, key, ahead, key + t, ahead + t, ahead + 2 * t, ahead + 3 * t} << K{0, 4, 8}
            << E{0, 0, 0, 0, 0, 0, fits ? 0 : EINVAL, 0, 0, 0};
    }
    // The finished file stores every offset less the lowest of all: two fragments whose
    // offsets each fit may not fit together. The first: a key picture 2^27 ticks ahead,
    // then 16 pictures presenting before it, each after the one before (offsets from
    // -2^23 to 2^27). The second: a key picture, 15 pictures over 1.9 s after it, then one
    // presenting 2^27 - 90000 ticks before it (offsets down to -(2^27 + 81000)).
    {
        const qint64 reach = qint64(1) << 27;
        T times{0, t, 2 * t, 3 * t + reach};
        K keys{0, 3};
        for (int i = 0; i < 16; ++i)
            times << 3 * t + i * (reach / 16);
        const qint64 second = times[3] + (reach - 90000) + 2 * t;
        keys << times.size();
        times << second;
        for (int i = 1; i <= 15; ++i)
            times << second + i * 11400;
        const qint64 latest = times.last();
        times << second - (reach - 90000);
        keys << times.size();
        times << latest + t << latest + 2 * t;
        E errors(times.size(), 0);
        errors[times.size() - 3] = EINVAL;
        QTest::newRow("two fragments whose offsets fit alone, not together") << times << keys << errors;
    }
    // The same the other way round: the second fragment's first picture presenting before
    // its key picture is refused for the lowest offset of the first.
    {
        const qint64 reach = qint64(1) << 27;
        const qint64 first = 3 * t + (reach - 90000);
        T times{0, t, 2 * t, first};
        K keys{0, 3};
        for (int i = 1; i <= 15; ++i)
            times << first + i * 11400;
        const qint64 latest = times.last();
        times << 3 * t;
        const qint64 second = latest + t + (reach - 50000);
        keys << times.size();
        times << second << latest + t;
        keys << times.size();
        times << second + t << second + 2 * t;
        E errors(times.size(), 0);
        errors[times.size() - 3] = EINVAL;
        QTest::newRow("two fragments whose offsets fit alone, not together, the other way round")
            << times << keys << errors;
    }
}

// A picture presenting before others of its fragment moves their decode times, and with
// them how long after its decode time each presents (its composition offset). A picture
// that would leave an offset the file cannot carry is refused; every picture taken plays
// at its own time, in the finished file and in what a crash leaves.
void TestCalvaneWriter::compositionOffsetsTheFileCarries()
{
    QFETCH(QVector<qint64>, times);
    QFETCH(QVector<int>, keys);
    QFETCH(QVector<int>, errors);

    const QString base = path(QStringLiteral("offsets_%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9.]+"), "_"));
    const QString file = base + ".mp4";
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    QVector<int> answers;
    QVector<qint64> written;
    for (int i = 0; i < times.size(); ++i) {
        AccessUnit unit = m_h264[keys.contains(i) ? 0 : 1];
        unit.key = keys.contains(i);
        const QByteArray frame = makeVideoFrame(unit, atTicks(times[i]), Codec::H264, 320, 240, quint32(i));
        errno = 0;
        const bool saved = Calvane_SavePacket(writer, frame.constData(), frame.size());
        answers << (saved ? 0 : errno);
        if (saved)
            written << times[i];
    }
    const QString fragmented = base + "_fragmented.mp4";
    QVERIFY(QFile::copy(file, fragmented));
    Calvane_Close(writer);
    QCOMPARE(answers, errors);
    // Finished as a regular file: the index took every offset the fragments carry.
    QVERIFY(!topLevelBoxes(fileContent(file)).contains("moof"));

    auto fromFirst = [](QVector<qint64> v) {
        const qint64 first = v.isEmpty() ? 0 : v.first();
        for (qint64 &x : v)
            x -= first;
        return v;
    };
    QString problem;
    for (const QString &f : {file, fragmented}) {
        QVector<qint64> read;
        for (const ReadFrame &r : readAllFrames(f, 0))
            read.append(qint64(r.header.uiPts));
        const QVector<qint64> probed = packetTimes(f, &problem);
        QVERIFY2(!probed.isEmpty(), qPrintable(problem));
        // What a crash leaves holds the fragments before the last key picture.
        const QVector<qint64> expected = written.mid(0, f == file ? written.size() : probed.size());
        QVERIFY(expected.size() >= 3);
        QCOMPARE(fromFirst(read), expected);
        QCOMPARE(fromFirst(probed), expected);
    }
}

void TestCalvaneWriter::refusedKeyPictureTakesItsGroup_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<qint64>("keyAtMs"); // the second key picture's time instead of 1000 ms
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("h264 key picture at the time of the picture before") << Codec::H264 << qint64(960) << QByteArray();
    QTest::newRow("h265 key picture at the time of the picture before") << Codec::H265 << qint64(960) << QByteArray();
    QTest::newRow("h264 key picture stamped before the file's first")
        << Codec::H264 << qint64(-1000) << QByteArray();
    QTest::newRow("h264 key picture a day ahead")
        << Codec::H264 << qint64(86400000) << QByteArray("picture too far ahead of the one before refused");
}

// A key picture refused for its time takes the pictures that refer to it along, up to
// the next key picture taken: the file holds no picture a decoder cannot decode.
void TestCalvaneWriter::refusedKeyPictureTakesItsGroup()
{
    QFETCH(Codec, codec);
    QFETCH(qint64, keyAtMs);
    QFETCH(QByteArray, message);

    const QString file = path(QStringLiteral("refused_key_%1.mp4").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9.]+"), "_"));
    QByteArray said;
    recordWithOneSpoiled(file, codec, 25, makeVideoFrame(units(codec)[25], afterStart(keyAtMs), codec, 320, 240), &said);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(said, message.isEmpty() ? QByteArray() : QFile::encodeName(file) + ": " + message + "\r\n");
    // No picture in the file refers to one it lacks.
    QString problem;
    QVERIFY2(playsInFfmpeg(file, &problem), qPrintable(problem));
}

void TestCalvaneWriter::refusedKeyPictureTakesTheLeadingPicturesAfterIt_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<bool>("openGop");

    QTest::newRow("h265, open groups") << Codec::H265 << true;
    QTest::newRow("h265, closed groups") << Codec::H265 << false;
    QTest::newRow("h264, closed groups") << Codec::H264 << false;
}

// The leading pictures of an open group (decoded after its key picture, presented before
// it) refer to the group before. When that group was refused with its key picture, they go
// as well, up to the first picture presenting after the key picture; a closed group has
// none, and loses nothing more.
void TestCalvaneWriter::refusedKeyPictureTakesTheLeadingPicturesAfterIt()
{
    QFETCH(Codec, codec);
    QFETCH(bool, openGop);

    ReorderedClip clip;
    clip.codec = codec;
    clip.gop = 26;
    clip.openGop = openGop;
    QString error;
    QVERIFY2(clip.make(m_dir.path(), &error), qPrintable(error));
    QVector<int> keys;
    for (int i = 0; i < clip.units.size(); ++i) {
        if (clip.units[i].key)
            keys << i;
    }
    QVERIFY(keys.size() >= 3);
    // The second key picture stamped at the time of the picture before it: refused.
    const int spoiled = keys[1];
    const int next = keys[2];
    QVector<int> expected;
    bool leading = true;
    for (int i = 0; i < clip.units.size(); ++i) {
        leading = leading && (i <= next || clip.pts[i] < clip.pts[next]);
        const bool refused = (i >= spoiled && i < next) || (i > next && leading);
        expected << (refused ? EINVAL : 0);
    }
    QCOMPARE(expected.count(EINVAL) > next - spoiled, openGop);

    const QString file = path(QStringLiteral("refused_key_leading_%1.mp4").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9.]+"), "_"));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    QVector<int> answers;
    QVector<qint64> kept;
    for (int i = 0; i < clip.units.size(); ++i) {
        const qint64 pts = i == spoiled ? clip.pts[i - 1] : clip.pts[i];
        const QByteArray frame = makeVideoFrame(clip.units[i], atTicks(pts), clip.codec, 320, 240, quint32(i));
        errno = 0;
        const bool saved = Calvane_SavePacket(writer, frame.constData(), frame.size());
        answers << (saved ? 0 : errno);
        if (saved)
            kept << pts;
    }
    Calvane_Close(writer);
    // Every picture in the file decodes as it did from the encoder's own file: none refers
    // to one the file lacks.
    const QVector<PictureHash> source = pictureHashes(clip.reference, &error);
    QVERIFY2(!source.isEmpty(), qPrintable(error));
    const QVector<PictureHash> recorded = pictureHashes(file, &error);
    QVERIFY2(!recorded.isEmpty(), qPrintable(error));
    QCOMPARE(recorded.size(), kept.size());
    for (const PictureHash &p : recorded) {
        const auto same = std::find_if(source.begin(), source.end(), [&p](const PictureHash &s) { return s.pts == p.pts; });
        QVERIFY2(same != source.end() && same->md5 == p.md5, qPrintable(QStringLiteral("the picture at %1").arg(p.pts)));
    }
    QCOMPARE(answers, expected);
    QVector<qint64> probed = packetTimes(file, &error);
    QVERIFY2(!probed.isEmpty(), qPrintable(error));
    for (qint64 &t : probed)
        t -= probed.first();
    QCOMPARE(probed, kept);
}

// A fragment is cut before its media passes 256 MiB, but a picture presenting before one
// already in it decodes before that one and cannot begin the next fragment: its decode time
// would go back across the cut. Such a picture that would carry the fragment past its
// bytes is refused; the key picture after it begins the next fragment.
void TestCalvaneWriter::reorderedPictureNeverBeginsAFragment()
{
    const qint64 t = 3600;
    const QString file = path("reordered_past_the_bytes.mp4");
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    auto save = [writer](const QByteArray &frame) {
        errno = 0;
        return Calvane_SavePacket(writer, frame.constData(), frame.size()) ? 0 : errno;
    };
    QVector<int> answers;
    answers << save(makeVideoFrame(m_h264[0], atTicks(0), Codec::H264, 320, 240));
    {
        // Two pictures of 130 MiB, each a picture's slice and a unit of filler data (which
        // no start code ends early): the second one, presenting first, would carry the
        // fragment past 256 MiB. One frame serves both, only its time changed.
        AccessUnit unit = m_h264[1];
        unit.data += QByteArray("\x00\x00\x00\x01\x0c", 5) + QByteArray(130 << 20, '\xff');
        QByteArray frame = makeVideoFrame(unit, atTicks(3 * t), Codec::H264, 320, 240);
        unit = AccessUnit();
        answers << save(frame);
        const R6FrameHeader earlier = headerOf(makeVideoFrame(m_h264[1], atTicks(t), Codec::H264, 320, 240));
        R6FrameHeader header = headerOf(frame);
        header.uiTimeSec = earlier.uiTimeSec;
        header.uiTimeUsec = earlier.uiTimeUsec;
        std::memcpy(frame.data(), &header, sizeof header);
        answers << save(frame);
    }
    answers << save(makeVideoFrame(m_h264[0], atTicks(4 * t), Codec::H264, 320, 240));
    Calvane_Close(writer);
    QCOMPARE(answers, (QVector<int>{0, 0, EINVAL, 0}));
    // Each picture taken plays at its time, in the order it decodes.
    QString problem;
    QCOMPARE(packetTimes(file, &problem), (QVector<qint64>{0, 3 * t, 4 * t}));
}

// A recording restarted within a group of pictures, or the file of a new day, begins at
// the group's key frame K but shows from a later time T: the pictures between decode (later
// ones refer to them) but are not shown, the sound before T is left out, and the file's
// time 0 is T, in the fragments written while recording and in the finished file. Handed
// groups before the one T falls in, the file begins at that group's key frame: it decodes
// no more pictures it does not show while written (what a crash leaves) than finished.
// Until a picture at or after T comes, the file holds back what it took, and says so.
void TestCalvaneWriter::shownFromALaterTime_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("bFrames");
    QTest::addColumn<qint64>("showFrom"); // ticks of 1/90000 s from K
    QTest::addColumn<int>("shown");       // pictures shown of the 75
    QTest::addColumn<qint64>("firstShown"); // ticks from K
    QTest::addColumn<int>("gop");           // pictures from one key frame to the next

    QTest::newRow("h264, from the 10th picture") << int(Codec::H264) << 0 << qint64(36000) << 65 << qint64(36000) << 25;
    QTest::newRow("h265, from the 10th picture") << int(Codec::H265) << 0 << qint64(36000) << 65 << qint64(36000) << 25;
    QTest::newRow("h264, 3 B-pictures, from the 10th picture")
        << int(Codec::H264) << 3 << qint64(36000) << 65 << qint64(36000) << 25;
    QTest::newRow("h265, 3 B-pictures, from the 10th picture")
        << int(Codec::H265) << 3 << qint64(36000) << 65 << qint64(36000) << 25;
    // Between two pictures: the next one is the first shown, the sound sets in after T.
    QTest::newRow("h264, 3 B-pictures, between pictures")
        << int(Codec::H264) << 3 << qint64(37800) << 64 << qint64(39600) << 25;
    QTest::newRow("h264, in the second group") << int(Codec::H264) << 0 << qint64(30 * 3600) << 45 << qint64(30 * 3600) << 25;
    QTest::newRow("h264, 3 B-pictures, in the third group")
        << int(Codec::H264) << 3 << qint64(25 * 3600) << 50 << qint64(25 * 3600) << 10;
    QTest::newRow("h265, at the third group's key frame")
        << int(Codec::H265) << 0 << qint64(20 * 3600) << 55 << qint64(20 * 3600) << 10;
    // A key frame that came after T (a camera whose group began late): nothing changes.
    QTest::newRow("h264, T before the key frame") << int(Codec::H264) << 0 << qint64(-90000) << 75 << qint64(0) << 25;
    QTest::newRow("h265, 3 B-pictures, T at the key frame") << int(Codec::H265) << 3 << qint64(0) << 75 << qint64(0) << 25;
}

void TestCalvaneWriter::shownFromALaterTime()
{
    QFETCH(int, codec);
    QFETCH(int, bFrames);
    QFETCH(qint64, showFrom);
    QFETCH(int, shown);
    QFETCH(qint64, firstShown);
    QFETCH(int, gop);

    ReorderedClip clip;
    clip.codec = Codec(codec);
    clip.bFrames = bFrames;
    clip.seconds = 3;
    clip.gop = gop;
    QString error;
    QVERIFY2(clip.make(m_dir.path(), &error), qPrintable(error));
    QCOMPARE(clip.units.size(), 75);

    const QString base = path(QStringLiteral("shown_%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]+"), "_"));
    const QString file = base + ".mp4";
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    const FrameTime t = atTicks(showFrom);
    QVERIFY(Calvane_ShowFrom(writer, t.sec, t.usec));
    const qint64 hidden = std::max<qint64>(0, showFrom); // ticks of K's group not shown
    // Until a picture presenting at or after T was taken, every frame taken is held back.
    bool shownCame = false;
    for (int i = 0; i < clip.units.size(); ++i) {
        QByteArray frame = makeVideoFrame(clip.units[i], atTicks(clip.pts[i]), clip.codec, 320, 240, quint32(i));
        const quint32 ticks = quint32(clip.pts[i]);
        std::memcpy(frame.data() + offsetof(R6FrameHeader, uiPts), &ticks, sizeof ticks);
        shownCame = shownCame || clip.pts[i] >= hidden;
        errno = 0;
        const bool saved = Calvane_SavePacket(writer, frame.constData(), frame.size());
        QVERIFY2(shownCame ? saved : !saved && errno == EINPROGRESS, qPrintable(QString::number(i)));
        // A block of sound a picture's time, in its own order.
        const QByteArray sound = makeAudioFrame(audioBlock(i), atTicks(qint64(i) * 3600));
        errno = 0;
        const bool soundSaved = Calvane_SavePacket(writer, sound.constData(), sound.size());
        if (qint64(i) * 3600 < hidden)
            QVERIFY2(!soundSaved && errno == ENODATA, qPrintable(QString::number(i)));
        else
            QVERIFY2(shownCame ? soundSaved : !soundSaved && errno == EINPROGRESS, qPrintable(QString::number(i)));
    }
    // What a crash would leave: the fragments written so far.
    const QString fragmented = base + "_fragmented.mp4";
    QVERIFY(QFile::copy(file, fragmented));
    Calvane_Close(writer);
    QVERIFY(topLevelBoxes(fileContent(fragmented)).contains("moof"));

    // The source's pictures as the encoder's own file decodes them, from K on.
    const QVector<PictureHash> source = pictureHashes(clip.reference, &error);
    QVERIFY2(!source.isEmpty(), qPrintable(error));
    QCOMPARE(source.size(), 75);
    QCOMPARE(source[75 - shown].pts, firstShown);
    // The pictures of the groups before the one T falls in.
    int groupsBefore = 0;
    for (int i = 0; i < clip.units.size(); ++i)
        if (clip.units[i].key && clip.pts[i] <= firstShown)
            groupsBefore = i;

    // Both forms: every picture in the file, the first from T on at time 0 (T), each as the
    // encoder made it. The finished file's edit list hides the pictures before T from
    // FFmpeg's decoders; in the fragments (what a crash leaves) FFmpeg places them before 0.
    for (const QString &f : {fragmented, file}) {
        const QJsonObject info = probe(f, &error);
        QVERIFY2(!info.isEmpty(), qPrintable(error));
        const QJsonArray streams = info["streams"].toArray();
        QCOMPARE(streams.size(), 2);
        const bool finished = f == file;
        // FFmpeg reads a regular file from the key frame before the edit's start.
        if (finished)
            QCOMPARE(streams[0].toObject()["nb_read_packets"].toString(), QString::number(75 - groupsBefore));
        QVector<qint64> times = shownPictureTimes(f, &error);
        QVERIFY2(!times.isEmpty(), qPrintable(f + ": " + error));
        const int before = int(std::count_if(times.begin(), times.end(), [](qint64 t) { return t < 0; }));
        QCOMPARE(before, finished ? 0 : 75 - shown - groupsBefore);
        times = times.mid(before);
        QCOMPARE(times.first(), (firstShown - hidden) * 100 / 9);
        QVector<PictureHash> recorded = pictureHashes(f, &error);
        QVERIFY2(!recorded.isEmpty(), qPrintable(f + ": " + error));
        if (finished) {
            QCOMPARE(times.size(), shown);
            for (PictureHash &p : recorded)
                p.pts += firstShown;
            QCOMPARE(recorded, source.mid(75 - shown));
        } else {
            QVERIFY2(times.size() >= 10 && times.size() < shown, qPrintable(QString::number(times.size())));
            // From the key frame of T's group on, the file's first picture.
            for (PictureHash &p : recorded)
                p.pts += source[groupsBefore].pts;
            QCOMPARE(recorded, source.mid(groupsBefore, recorded.size()));
        }
        QVERIFY2(playsInFfmpeg(f, &error), qPrintable(f + ": " + error));
        // The sound plays in step: its first block kept, the first at or after T, plays
        // that long after T.
        const QVector<qint64> sound = packetTimesUs(f, "a", &error);
        QVERIFY2(!sound.isEmpty(), qPrintable(error));
        const qint64 firstBlock = (hidden + 3599) / 3600 * 3600;
        QCOMPARE(sound.first(), (firstBlock - hidden) * 100 / 9);
        // The file lasts from T to the end of its last picture.
        const qint64 end = firstShown + qint64(times.size()) * 3600;
        const qint64 duration = Calvane_GetFileDuration(QFile::encodeName(f).constData());
        QVERIFY2(qAbs(duration - (end - hidden) * 100 / 9) <= 1000,
                 qPrintable(QStringLiteral("%1 for %2").arg(duration).arg((end - hidden) * 100 / 9)));
        QCOMPARE(Calvane_FileHoldsPicture(QFile::encodeName(f).constData()), 1);

        // The client's reader hands every picture in decode order, those before T marked
        // to be decoded and not shown, at time 0; the others at their times from T.
        const int baseSeconds = 1000;
        int decodeOnly = 0;
        QVector<qint64> shownRead;
        qint64 firstSound = -1;
        for (const ReadFrame &r : readAllFrames(f, baseSeconds)) {
            const qint64 us = (qint64(r.header.uiTimeSec) - baseSeconds) * 1000000 + r.header.uiTimeUsec;
            if (r.header.uiFrameType == R6_FRAME_AUDIO) {
                QVERIFY(!r6IsDecodeOnly(r.header));
                if (firstSound < 0)
                    firstSound = us;
                continue;
            }
            if (r6IsDecodeOnly(r.header)) {
                QCOMPARE(us, qint64(0));
                QCOMPARE(r.header.uiPts, 0u);
                QVERIFY2(shownRead.isEmpty() || bFrames > 0, "a picture before T after one shown");
                ++decodeOnly;
                continue;
            }
            QVERIFY2(qAbs(us - qint64(r.header.uiPts) * 100 / 9) <= 1, qPrintable(QString::number(us)));
            shownRead.append(qint64(r.header.uiPts));
        }
        std::sort(shownRead.begin(), shownRead.end());
        QCOMPARE(shownRead.size(), times.size());
        QCOMPARE(shownRead.first(), firstShown - hidden);
        QCOMPARE(decodeOnly, 75 - shown - groupsBefore);
        QCOMPARE(firstSound, (firstBlock - hidden) * 100 / 9);
    }
}


void TestCalvaneWriter::showFromOnlyBeforeTheFirstFrame()
{
    const QString file = path("show_from_late.mp4");
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    // Even a frame left out decides: the file may have begun showing from there.
    const QByteArray sound = makeAudioFrame(audioBlock(0), kStart);
    Calvane_SavePacket(writer, sound.constData(), sound.size());
    errno = 0;
    QVERIFY(!Calvane_ShowFrom(writer, kStart.sec + 1, 0));
    QCOMPARE(errno, EINVAL);
    const QByteArray key = makeVideoFrame(m_h264[0], kStart, Codec::H264, 320, 240);
    QVERIFY(Calvane_SavePacket(writer, key.constData(), key.size()));
    errno = 0;
    QVERIFY(!Calvane_ShowFrom(writer, kStart.sec + 1, 0));
    QCOMPARE(errno, EINVAL);
    Calvane_Close(writer);
    errno = 0;
    QVERIFY(!Calvane_ShowFrom(writer, kStart.sec, 0));
    QCOMPARE(errno, EBADF);
    int bogus = 0;
    errno = 0;
    QVERIFY(!Calvane_ShowFrom(&bogus, kStart.sec, 0));
    QCOMPARE(errno, EBADF);
}

// T after every picture (the recording stopped before the group reached it): the file
// would show nothing, so nothing of it is written; a crash before a picture at or after T
// came leaves nothing either.
void TestCalvaneWriter::noPictureAtOrAfterTheShownTime()
{
    const QString file = path("shown_never.mp4");
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    const FrameTime t = frameTime(kStart, 60, 25);
    QVERIFY(Calvane_ShowFrom(writer, t.sec, t.usec));
    for (int i = 0; i < 50; ++i) {
        const FrameTime at = frameTime(kStart, i, 25);
        const QByteArray frame = makeVideoFrame(m_h264[i], at, Codec::H264, 320, 240, quint32(i));
        // Taken and held back: in no file yet.
        errno = 0;
        QVERIFY(!Calvane_SavePacket(writer, frame.constData(), frame.size()));
        QCOMPARE(errno, EINPROGRESS);
        const QByteArray sound = makeAudioFrame(audioBlock(i), at);
        errno = 0;
        QVERIFY(!Calvane_SavePacket(writer, sound.constData(), sound.size()));
        QCOMPARE(errno, ENODATA);
    }
    // Two groups and more than two seconds of them, yet nothing reached the file.
    QCOMPARE(QFileInfo(file).size(), qint64(0));
    Calvane_Close(writer);
    QCOMPARE(QFileInfo(file).size(), qint64(0));
    const QByteArray name = QFile::encodeName(file);
    QCOMPARE(Calvane_FileHoldsPicture(name.constData()), 0);
    QCOMPARE(Calvane_GetFileDuration(name.constData()), qint64(0));
    QVERIFY(Calvane_Demuxer_Open(name.constData(), 0) == nullptr);
}

// A file given a time to show from holds back what it took until a picture shown comes,
// and then the fragment that carries it until that is written: the writer says how much
// of what it took it holds, so that a caller counting what it handed over (against a
// budget of its own) knows when it has left the writer's memory. Told the size of what
// comes first, it takes the frames as it would.
void TestCalvaneWriter::heldBytesCountWhatTheFileHolds()
{
    const QString file = path("held_bytes.mp4");
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    const FrameTime t = frameTime(kStart, 10, 25);
    QVERIFY(Calvane_ShowFrom(writer, t.sec, t.usec));
    QVector<QByteArray> frames;
    qint64 lengths = 0;
    for (int i = 0; i < 50; ++i) {
        frames << makeVideoFrame(m_h264[i], frameTime(kStart, i, 25), Codec::H264, 320, 240, quint32(i));
        lengths += i < 10 ? frames.last().size() : 0;
    }
    QVERIFY(Calvane_ExpectBytes(writer, lengths));
    QCOMPARE(Calvane_HeldBytes(writer), qint64(0));
    // Held back: each one more in the writer's memory.
    qint64 held = 0;
    for (int i = 0; i < 10; ++i) {
        errno = 0;
        QVERIFY(!Calvane_SavePacket(writer, frames[i].constData(), frames[i].size()));
        QCOMPARE(errno, EINPROGRESS);
        const qint64 now = Calvane_HeldBytes(writer);
        QVERIFY2(now > held && now <= lengths, qPrintable(QStringLiteral("%1 after %2").arg(now).arg(held)));
        held = now;
    }
    // The first picture shown is in the file's fragment, not yet in the file; the next key
    // frame writes that fragment, and the writer holds only what came since.
    int written = -1;
    for (int i = 10; i < 50 && written < 0; ++i) {
        QVERIFY(Calvane_SavePacket(writer, frames[i].constData(), frames[i].size()));
        const qint64 now = Calvane_HeldBytes(writer);
        if (now < held)
            written = i;
        held = now;
    }
    QCOMPARE(written, 25);
    QCOMPARE(held, Calvane_HeldBytes(writer));
    QVERIFY(QFileInfo(file).size() > lengths);
    Calvane_Close(writer);
    errno = 0;
    QCOMPARE(Calvane_HeldBytes(writer), qint64(-1));
    QCOMPARE(errno, EBADF);
}

void TestCalvaneWriter::failureAfterAFrameLeftOut_data()
{
    QTest::addColumn<bool>("diskFails"); // the disk fails, or the frame is refused
    QTest::newRow("a picture refused") << false;
    QTest::newRow("the disk failing") << true;
}

// A frame left out (ENODATA) says nothing of the next: a picture refused after it reads as
// refused (EINVAL), and a disk failing after it as failing (EIO), which makes the caller
// end the file and wait before it tries the disk again. The disk is a file in memory that
// stops growing when told.
void TestCalvaneWriter::failureAfterAFrameLeftOut()
{
    QFETCH(bool, diskFails);
    const int disk = memfd_create("recording", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    QVERIFY(disk >= 0);
    const int folder = ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    void *writer = Calvane_OpenAt(folder, "in_memory.mp4", disk);
    ::close(folder);
    QVERIFY(writer);
    QVector<int> answers;
    auto save = [&](const QByteArray &frame) {
        errno = 0;
        answers << (Calvane_SavePacket(writer, frame.constData(), frame.size()) ? 0 : errno);
    };
    // Before the first key frame: left out.
    save(makeVideoFrame(m_h264[1], frameTime(kStart, -1, 25), Codec::H264, 320, 240));
    for (int i = 0; i < 25; ++i)
        save(makeVideoFrame(m_h264[i], frameTime(kStart, i, 25), Codec::H264, 320, 240));
    // Sound from before the file began: left out.
    save(makeAudioFrame(audioBlock(0), frameTime(kStart, -2, 25)));
    if (diskFails) {
        QVERIFY(::fcntl(disk, F_ADD_SEALS, F_SEAL_GROW) == 0);
        // The next key frame writes the first fragment, behind the file's header.
        save(makeVideoFrame(m_h264[25], frameTime(kStart, 25, 25), Codec::H264, 320, 240));
    } else {
        save(makeVideoFrame(m_h264[25], frameTime(kStart, 24, 25), Codec::H264, 320, 240));
    }
    Calvane_Close(writer);
    ::close(disk);
    QVector<int> expected{ENODATA};
    expected += QVector<int>(25, 0);
    expected << ENODATA << (diskFails ? EIO : EINVAL);
    QCOMPARE(answers, expected);
}

void TestCalvaneWriter::invalidHandlesAreReported_data()
{
    QTest::addColumn<int>("call");
    QTest::newRow("SavePacket") << 0;
    QTest::newRow("Close") << 1;
    QTest::newRow("Demuxer_getPacket") << 2;
    QTest::newRow("Demuxer_Seek") << 3;
    QTest::newRow("Demuxer_IFrameOnly") << 4;
    QTest::newRow("Demuxer_Close") << 5;
    QTest::newRow("ExpectBytes") << 6;
    QTest::newRow("HeldBytes") << 7;
}

void TestCalvaneWriter::invalidHandlesAreReported()
{
    QFETCH(int, call);
    // Never dereferenced: the registries are asked first.
    void *bogus = reinterpret_cast<void *>(uintptr_t(0xdeadbeef));
    const QByteArray frame = makeVideoFrame(m_h264[0], kStart, Codec::H264, 320, 240);
    void *buffer = nullptr;
    int length = 0;
    bool result = false;
    StdoutCapture capture;
    switch (call) {
    case 0: result = Calvane_SavePacket(bogus, frame.constData(), frame.size()); break;
    case 1: Calvane_Close(bogus); break;
    case 2: result = Calvane_Demuxer_getPacket(bogus, &buffer, &length); break;
    case 3: result = Calvane_Demuxer_Seek(bogus, 10); break;
    case 4: result = Calvane_Demuxer_IFrameOnly(bogus, true); break;
    case 5: Calvane_Demuxer_Close(bogus); break;
    case 6: result = Calvane_ExpectBytes(bogus, 1 << 20); break;
    case 7: result = Calvane_HeldBytes(bogus) >= 0; break;
    }
    QCOMPARE(capture.text(), QByteArray("invalid handle deadbeef\r\n"));
    QVERIFY(!result);
    QVERIFY(!buffer);
}

void TestCalvaneWriter::closedWriterHandleIsInvalid()
{
    void *writer = openWithKeyFrames(path("closed.mp4"), 1);
    QVERIFY(writer);
    Calvane_Close(writer);
    const QByteArray frame = makeVideoFrame(m_h264[1], frameTime(kStart, 1, 25), Codec::H264, 320, 240);
    StdoutCapture capture;
    QVERIFY(!Calvane_SavePacket(writer, frame.constData(), frame.size()));
    const QByteArray expected = "invalid handle " + QByteArray::number(quintptr(writer), 16) + "\r\n";
    QCOMPARE(capture.text(), expected);
}

void TestCalvaneWriter::healthyRecordingPrintsNothing()
{
    // A recording written and read back without trouble leaves standard output alone: the
    // stream dumps go through FFmpeg's log, which the client keeps at warnings.
    const QString file = path("quiet.mp4");
    StdoutCapture capture;
    void *writer = openWithKeyFrames(file, 3);
    QVERIFY(writer);
    Calvane_Close(writer);
    void *reader = Calvane_Demuxer_Open(QFile::encodeName(file).constData(), 0);
    QVERIFY(reader);
    Calvane_Demuxer_Close(reader);
    QCOMPARE(capture.text(), QByteArray());
}

void TestCalvaneWriter::audioKeepsItsTimesAcrossGaps_data()
{
    QTest::addColumn<int>("firstBlock"); // sound sets in with the block of this picture
    QTest::addColumn<int>("lost");       // audio blocks of 40 ms missing from block 20 on
    QTest::addColumn<int>("lateMs");     // blocks from 20 on stamped this much later
    QTest::addColumn<int>("silence");    // samples of silence the file gets in between

    QTest::newRow("one second lost") << 0 << 25 << 0 << 8000;
    QTest::newRow("one block lost") << 0 << 1 << 0 << 320;
    QTest::newRow("stamped 5 ms late is jitter") << 0 << 0 << 5 << 0;
    QTest::newRow("sound sets in after 0.8 s") << 20 << 0 << 0 << 0;
}

void TestCalvaneWriter::audioKeepsItsTimesAcrossGaps()
{
    QFETCH(int, firstBlock);
    QFETCH(int, lost);
    QFETCH(int, lateMs);
    QFETCH(int, silence);

    const QString file = path(QStringLiteral("audio_gap_%1_%2_%3.mp4").arg(firstBlock).arg(lost).arg(lateMs));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    for (int i = 0; i < 50; ++i) {
        const QByteArray video = makeVideoFrame(m_h264[i], frameTime(kStart, i, 25), Codec::H264, 320, 240);
        QVERIFY(Calvane_SavePacket(writer, video.constData(), video.size()));
        if (i < firstBlock || (i >= 20 && i < 20 + lost))
            continue;
        const qint64 us = qint64(kStart.usec) + i * 40000 + (i >= 20 ? lateMs * 1000 : 0);
        const QByteArray audio = makeAudioFrame(audioBlock(i), FrameTime{kStart.sec + quint32(us / 1000000), quint32(us % 1000000)});
        QVERIFY(Calvane_SavePacket(writer, audio.constData(), audio.size()));
    }
    Calvane_Close(writer);

    // Every sample with its time, as the client's player gets them back.
    QByteArray samples;
    qint64 firstUs = -1;
    for (const ReadFrame &f : readAllFrames(file, 0)) {
        if (f.header.uiFrameType != R6_FRAME_AUDIO)
            continue;
        const qint64 at = qint64(f.header.uiTimeSec) * 1000000 + f.header.uiTimeUsec;
        if (firstUs < 0)
            firstUs = at;
        QCOMPARE(at, firstUs + qint64(samples.size()) * 125); // gapless: 125 µs a sample
        samples += f.payload;
    }
    QCOMPARE(samples.size(), (50 - firstBlock - lost) * 320 + silence);
    // Sound plays from where its first block was stamped, after the first picture.
    QVERIFY2(qAbs(firstUs - qint64(firstBlock) * 40000) <= 1000, qPrintable(QString::number(firstUs)));
    // The first block after the gap plays where it was stamped, give or take the jitter.
    const int after = 20 + lost;
    const int at = samples.indexOf(audioBlock(after));
    QVERIFY(at >= 0);
    QVERIFY2(qAbs(firstUs + qint64(at) * 125 - (qint64(after) * 40000 + lateMs * 1000)) <= 20000,
             qPrintable(QString::number(at)));
    QCOMPARE(samples.mid((20 - firstBlock) * 320, silence), QByteArray(silence, char(0xff)));
}

void TestCalvaneWriter::fragmentsCarryTheSamplesOwnTimes_data()
{
    QTest::addColumn<int>("soundFrom"); // the first picture with a sound block; -1: none
    QTest::addColumn<int>("jumpMs");    // pictures from the second key frame on come this much later

    QTest::newRow("sound sets in after 0.8 s") << 20 << 0;
    QTest::newRow("pictures jump 10 s ahead") << -1 << 10000;
}

// What a crash leaves are the fragments alone: they must play each sample at its time,
// as the finished file does, not at the end of the samples before it.
void TestCalvaneWriter::fragmentsCarryTheSamplesOwnTimes()
{
    QFETCH(int, soundFrom);
    QFETCH(int, jumpMs);

    const QString file = path(QStringLiteral("own_times_%1_%2.mp4").arg(soundFrom).arg(jumpMs));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    auto pictureMs = [&](int i) { return i * 40 + (i >= 25 ? jumpMs : 0); };
    // Two groups of pictures, and the key frame of a third, which puts the second on disk.
    for (int i = 0; i <= 50; ++i) {
        const QByteArray video = makeVideoFrame(m_h264[i % 50], afterStart(pictureMs(i)), Codec::H264, 320, 240);
        QVERIFY(Calvane_SavePacket(writer, video.constData(), video.size()));
        if (soundFrom >= 0 && i >= soundFrom && i < 50) {
            const QByteArray audio = makeAudioFrame(audioBlock(i), afterStart(pictureMs(i)));
            QVERIFY(Calvane_SavePacket(writer, audio.constData(), audio.size()));
        }
    }

    auto check = [&](const char *what) {
        int pictures = 0;
        qint64 firstSoundUs = -1;
        for (const ReadFrame &f : readAllFrames(file, 0)) {
            const qint64 us = qint64(f.header.uiTimeSec) * 1000000 + f.header.uiTimeUsec;
            if (f.header.uiFrameType == R6_FRAME_AUDIO) {
                if (firstSoundUs < 0)
                    firstSoundUs = us;
                continue;
            }
            if (pictures < 50 && us != pictureMs(pictures) * 1000)
                QFAIL(qPrintable(QStringLiteral("%1: picture %2 at %3 us").arg(what).arg(pictures).arg(us)));
            ++pictures;
        }
        QVERIFY2(pictures >= 50, what);
        if (soundFrom >= 0)
            QVERIFY2(qAbs(firstSoundUs - pictureMs(soundFrom) * 1000) <= 1000,
                     qPrintable(QStringLiteral("%1: sound from %2 us").arg(what).arg(firstSoundUs)));
        else
            QVERIFY2(firstSoundUs < 0, what);
    };
    check("fragments");
    // A sample lasts until the next one of its track, also the last before a cut: a
    // reader that adds up the durations finds each fragment where its decode time says.
    const QVector<FragmentSpan> spans = pictureFragments(file);
    QString misplaced = spans.size() == 2 ? QString() : QStringLiteral("%1 fragments").arg(spans.size());
    for (int i = 1; i < spans.size() && misplaced.isEmpty(); ++i) {
        if (spans[i].start != spans[i - 1].end)
            misplaced = QStringLiteral("fragment %1 starts at %2, the one before ends at %3")
                            .arg(i).arg(spans[i].start).arg(spans[i - 1].end);
    }
    if (QTest::currentTestFailed() || !misplaced.isEmpty()) {
        Calvane_Close(writer);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
        return;
    }
    const qint64 duration = Calvane_GetFileDuration(QFile::encodeName(file).constData());
    QVERIFY2(qAbs(duration - qint64(pictureMs(50)) * 1000) <= 40000, qPrintable(QString::number(duration)));
    Calvane_Close(writer);
    check("finished");
}

void TestCalvaneWriter::longGroupsOfPicturesAreCutEveryTwoSeconds_data()
{
    QTest::addColumn<int>("keySeconds"); // a key frame this often
    QTest::addColumn<int>("fps");
    QTest::addColumn<bool>("sound");     // a block of sound with every picture

    QTest::newRow("key frames every 10 s") << 10 << 25 << false;
    QTest::newRow("key frames every 10 s, with sound") << 10 << 25 << true;
    QTest::newRow("key frames every 6 s, 30 a second") << 6 << 30 << false;
}

// A camera that sends a key frame every 10 s still has its recording cut every 2 s, so
// that a crash loses no more than that. The pictures are the tests' own: a group of 10 s
// written bit by bit costs nothing to make.
void TestCalvaneWriter::longGroupsOfPicturesAreCutEveryTwoSeconds()
{
    QFETCH(int, keySeconds);
    QFETCH(int, fps);
    QFETCH(bool, sound);

    const QString file = path(QStringLiteral("long_group_%1_%2_%3.mp4").arg(keySeconds).arg(fps).arg(sound));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    const int group = keySeconds * fps;
    const AccessUnit keyFrame{TinyH264::annexB(TinyH264::keyFrame(320, 240)), true};
    // One group, and the key frame of the next, which puts the last fragment on disk.
    for (int i = 0; i <= group; ++i) {
        const AccessUnit unit = i % group == 0 ? keyFrame
                                               : AccessUnit{TinyH264::annexB({TinyH264::repeatSlice(320, 240, i)}), false};
        const QByteArray video = makeVideoFrame(unit, frameTime(kStart, i, fps), Codec::H264, 320, 240);
        QVERIFY(Calvane_SavePacket(writer, video.constData(), video.size()));
        if (sound && i < group) {
            const QByteArray audio = makeAudioFrame(QByteArray(8000 / fps, '\x7f'), frameTime(kStart, i, fps));
            QVERIFY(Calvane_SavePacket(writer, audio.constData(), audio.size()));
        }
    }
    const QVector<FragmentSpan> spans = pictureFragments(file);
    Calvane_Close(writer);
    QCOMPARE(spans.size(), keySeconds / 2);
    for (int i = 0; i < spans.size(); ++i) {
        QCOMPARE(spans[i].start, qint64(i) * 180000);
        QCOMPARE(spans[i].end - spans[i].start, qint64(180000));
    }
}

void TestCalvaneWriter::fragmentBuffersGiveBackABurst_data()
{
    QTest::addColumn<int>("burstKiB");    // the pictures of one second...
    QTest::addColumn<int>("burstPictures");
    QTest::addColumn<int>("usualKiB");    // ...between seconds of these
    QTest::addColumn<bool>("sound");      // a block of sound with every picture

    QTest::newRow("4 MiB pictures, then 64 KiB ones") << 4096 << 12 << 64 << false;
    QTest::newRow("4 MiB pictures, then 16 KiB ones with sound") << 4096 << 12 << 16 << true;
    QTest::newRow("1 MiB pictures, then 100 KiB ones") << 1024 << 25 << 100 << false;
}

// A burst of huge pictures (a camera switched to its largest size for a moment) must not
// keep its room in a recording's buffers until the file closes, while the fragments of
// the usual size reuse theirs. The fragment writer itself is driven as the recording
// drives it, a fragment per second of pictures.
void TestCalvaneWriter::fragmentBuffersGiveBackABurst()
{
    QFETCH(int, burstKiB);
    QFETCH(int, burstPictures);
    QFETCH(int, usualKiB);
    QFETCH(bool, sound);
    using calvane::FragmentWriter;

    calvane::FileOutput out;
    QVERIFY(out.open(QFile::encodeName(path(QStringLiteral("burst_%1_%2.mp4").arg(burstKiB).arg(usualKiB))).toStdString()));
    FragmentWriter fragments;
    fragments.setTracks(1, 90000, 2, 8000);
    const QByteArray block(320, '\x7f');
    std::vector<calvane::NalUnit> units;
    int picture = 0;
    bool written = true;
    // A second of pictures: a key frame first, each picture of `bytes`.
    auto second = [&](int pictures, int bytes) {
        for (int i = 0; i < pictures; ++i, ++picture) {
            const QByteArray data = QByteArray("\x00\x00\x00\x01", 4) + (i == 0 ? '\x65' : '\x41')
                                    + QByteArray(bytes - 5, '\x55');
            const int64_t dts = int64_t(picture) * 3600;
            if (fragments.startsFragment(FragmentWriter::kPictures, dts, i == 0, size_t(data.size())))
                written = fragments.flush(out, FragmentWriter::kPictures, dts) && written;
            calvane::splitNalUnits(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), &units);
            fragments.addPicture(units.data(), units.size(), dts, 3600, i == 0);
            if (sound)
                fragments.addSound(reinterpret_cast<const uint8_t *>(block.constData()), size_t(block.size()),
                                   int64_t(picture) * 320, 320);
        }
        // The next second's key frame puts this one on disk.
        written = fragments.flush(out, FragmentWriter::kPictures, int64_t(picture) * 3600) && written;
    };

    const qint64 usualSecond = qint64(25) * (usualKiB << 10) + (sound ? 25 * block.size() : 0);
    for (int i = 0; i < 3; ++i)
        second(25, usualKiB << 10);
    const qint64 usual = qint64(fragments.bytesHeld());
    second(burstPictures, burstKiB << 10);
    const qint64 burst = qint64(fragments.bytesHeld());
    QVERIFY2(burst >= qint64(burstPictures) * (burstKiB << 10),
             qPrintable(QStringLiteral("%1 bytes held after the burst").arg(burst)));
    QVector<qint64> after;
    for (int i = 0; i < 8; ++i) {
        second(25, usualKiB << 10);
        after << qint64(fragments.bytesHeld());
    }
    QVERIFY(written);
    // What a second of usual pictures needs, with room to grow: not what the burst did.
    const qint64 bound = 2 * usualSecond + (1 << 20);
    QVERIFY2(usual <= bound, qPrintable(QStringLiteral("%1 bytes held for seconds of %2").arg(usual).arg(usualSecond)));
    QVERIFY2(after.last() <= bound,
             qPrintable(QStringLiteral("%1 bytes held after the burst, %2 before").arg(after.last()).arg(usual)));
    // Once given back, the room a usual second needs is kept and reused from one
    // fragment to the next.
    QVERIFY2(usual >= usualSecond && after.last() >= usualSecond,
             qPrintable(QStringLiteral("%1 and %2 bytes held for seconds of %3").arg(usual).arg(after.last()).arg(usualSecond)));
    QCOMPARE(after[after.size() - 2], after.last());
    QCOMPARE(after[after.size() - 3], after.last());
    QVERIFY(fragments.close(out));
    QVERIFY(out.close(false));
}

void TestCalvaneWriter::aHeldGroupHoldsItsRoomOnce_data()
{
    QTest::addColumn<int>("pictureKiB");
    QTest::addColumn<int>("pictures");   // of the group held back
    QTest::addColumn<bool>("told");      // its size told before it comes

    QTest::newRow("20 MiB held, its size told") << 80 << 256 << true;
    QTest::newRow("20 MiB held, its size not told") << 80 << 256 << false;
    QTest::newRow("2 MiB held, its size told") << 8 << 256 << true;
}

// A file begun at a group held back for the time it shows from (a new day's at midnight,
// a restarted recording's) gathers the whole group in one fragment until a picture shown
// comes, every recording channel at once at midnight. Told the group's size, it holds the
// room for it once: grown as the pictures come, the room would double past it and hold the
// old room beside the new as it moves. Once that fragment is written its room goes, told
// or not: it is no measure of what the stream's fragments need.
void TestCalvaneWriter::aHeldGroupHoldsItsRoomOnce()
{
    QFETCH(int, pictureKiB);
    QFETCH(int, pictures);
    QFETCH(bool, told);
    using calvane::FragmentWriter;

    calvane::FileOutput out;
    QVERIFY(out.open(QFile::encodeName(path(QStringLiteral("held_%1_%2.mp4").arg(pictureKiB).arg(told))).toStdString()));
    FragmentWriter fragments;
    fragments.setTracks(1, 90000, 2, 8000);
    const qint64 pictureBytes = qint64(pictureKiB) << 10;
    const qint64 groupBytes = pictures * pictureBytes;
    std::vector<calvane::NalUnit> units;
    QByteArray data;
    auto picture = [&](int i, bool key) {
        data = QByteArray("\x00\x00\x00\x01", 4) + (key ? '\x65' : '\x41') + QByteArray(int(pictureBytes) - 5, '\x55');
        calvane::splitNalUnits(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), &units);
        return int64_t(i) * 3600;
    };
    // Shown from the picture after the group.
    fragments.holdUntilShown(int64_t(pictures) * 3600);
    if (told)
        fragments.expect(size_t(groupBytes));
    size_t most = 0;
    for (int i = 0; i < pictures; ++i) {
        const int64_t dts = picture(i, i == 0);
        QVERIFY(!fragments.startsFragment(FragmentWriter::kPictures, dts, i == 0, size_t(data.size())));
        fragments.addPicture(units.data(), units.size(), dts, 3600, i == 0);
        most = std::max(most, fragments.bytesHeld());
    }
    QCOMPARE(qint64(fragments.bytesWaiting()), groupBytes);
    // The first picture shown, then the next one cuts the fragment that holds the group.
    int64_t dts = picture(pictures, false);
    QVERIFY(!fragments.startsFragment(FragmentWriter::kPictures, dts, false, size_t(data.size())));
    fragments.addPicture(units.data(), units.size(), dts, 3600, false);
    most = std::max(most, fragments.bytesHeld());
    if (told) {
        // The room made once: for the pictures, what follows them up to the cut (two
        // seconds of a stream), and their samples' entries; never twice the group.
        const qint64 bound = groupBytes + groupBytes / 4 + (3 << 20);
        QVERIFY2(qint64(most) <= bound, qPrintable(QStringLiteral("%1 bytes held for %2").arg(most).arg(groupBytes)));
    }
    dts = picture(pictures + 1, false);
    QVERIFY(fragments.startsFragment(FragmentWriter::kPictures, dts, false, size_t(data.size())));
    QVERIFY(fragments.flush(out, FragmentWriter::kPictures, dts));
    fragments.addPicture(units.data(), units.size(), dts, 3600, false);
    QCOMPARE(qint64(fragments.bytesWaiting()), pictureBytes);
    const qint64 after = qint64(fragments.bytesHeld());
    QVERIFY2(after <= 4 * pictureBytes + 64 * 1024,
             qPrintable(QStringLiteral("%1 bytes held after the group's fragment was written").arg(after)));
    QVERIFY(fragments.close(out));
    QVERIFY(out.close(false));
}

void TestCalvaneWriter::pictureOfManyUnitsKeepsNoRoom_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<QByteArray>("unit"); // repeated behind the picture's own units

    // Units of filler data as small as they come: a picture of a few MiB holds a million.
    QTest::newRow("h264, one-byte units behind 3-byte start codes") << Codec::H264 << QByteArray("\x00\x00\x01\x0c", 4);
    QTest::newRow("h265, two-byte units behind 4-byte start codes")
        << Codec::H265 << QByteArray("\x00\x00\x00\x01\x4c\x01", 6);
}

// The split of a picture into its units is made once and its room reused: a picture of a
// million units must not leave the room for them held until the file closes, for every
// recording such a camera feeds.
void TestCalvaneWriter::pictureOfManyUnitsKeepsNoRoom()
{
    QFETCH(Codec, codec);
    QFETCH(QByteArray, unit);
    const QVector<AccessUnit> &clip = units(codec);
    const QString file = path(QStringLiteral("many_units_%1.mp4").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9.]+"), "_"));
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    int saved = 0;
    auto save = [&](int i, const QByteArray &data) {
        AccessUnit picture = clip[i % clip.size()];
        picture.data = data;
        const QByteArray frame = makeVideoFrame(picture, frameTime(kStart, i, 25), codec, 320, 240);
        saved += Calvane_SavePacket(writer, frame.constData(), frame.size()) ? 1 : 0;
    };
    for (int i = 0; i < 30; ++i)
        save(i, clip[i % clip.size()].data);
    const qint64 before = MemoryMeter::heapBytesInUse();
    {
        const int count = 1 << 20;
        QByteArray flood = clip[30 % clip.size()].data;
        flood.reserve(flood.size() + count * unit.size());
        for (int k = 0; k < count; ++k)
            flood += unit;
        save(30, flood);
    }
    // Seconds after it, long past the fragments that remember its size.
    for (int i = 31; i < 250; ++i)
        save(i, clip[i % clip.size()].data);
    const qint64 grown = MemoryMeter::heapBytesInUse() - before;
    Calvane_Close(writer);
    QCOMPARE(saved, 250);
    // A million units split: 16 MiB held before.
    QVERIFY2(grown < (qint64(4) << 20), qPrintable(QStringLiteral("%1 MiB more held").arg(grown >> 20)));
}

void TestCalvaneWriter::fileWithoutKeyFrameStaysEmpty()
{
    QFile leftover(path("empty.mp4"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("an older recording under the same name");
    leftover.close();

    void *writer = Calvane_Open(QFile::encodeName(leftover.fileName()).constData());
    QVERIFY(writer);
    QVERIFY(QFile::exists(leftover.fileName()));
    QCOMPARE(QFileInfo(leftover.fileName()).size(), 0);
    for (int i = 1; i < 5; ++i) {
        const QByteArray frame = makeVideoFrame(m_h264[i], frameTime(kStart, i, 25), Codec::H264, 320, 240);
        errno = 0;
        QVERIFY(!Calvane_SavePacket(writer, frame.constData(), frame.size()));
        QCOMPARE(errno, ENODATA); // left out, not refused
    }
    Calvane_Close(writer);
    QVERIFY(QFile::exists(leftover.fileName()));
    QCOMPARE(QFileInfo(leftover.fileName()).size(), 0);
    QCOMPARE(Calvane_GetFileDuration(QFile::encodeName(leftover.fileName()).constData()), 0);
    QVERIFY(!Calvane_Demuxer_Open(QFile::encodeName(leftover.fileName()).constData(), 0));
}

void TestCalvaneWriter::fileTakenAwayWhileRecording_data()
{
    QTest::addColumn<bool>("replaced"); // another file put in its place, or just removed
    QTest::newRow("removed") << false;
    QTest::newRow("replaced by another file") << true;
}

void TestCalvaneWriter::fileTakenAwayWhileRecording()
{
    QFETCH(bool, replaced);
    const QString file = path(QStringLiteral("taken_%1.mp4").arg(replaced));
    void *writer = openWithKeyFrames(file, 3);
    QVERIFY(writer);
    QVERIFY(QFile::remove(file));
    if (replaced) {
        QFile other(file);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("someone else's file");
    }
    for (int i = 3; i < 10; ++i) { // on at 80 ms a picture, as openWithKeyFrames wrote them
        const QByteArray frame = makeVideoFrame(m_h264[i], frameTime(kStart, 2 * i, 25), Codec::H264, 320, 240);
        QVERIFY(Calvane_SavePacket(writer, frame.constData(), frame.size()));
    }
    StdoutCapture capture;
    Calvane_Close(writer);
    QCOMPARE(capture.text(), QByteArray());
    // The recording does not come back, and the other file is left as it is.
    if (replaced)
        QCOMPARE(fileContent(file), QByteArray("someone else's file"));
    else
        QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(file + ".part"));
}

void TestCalvaneWriter::openFailures()
{
    QVERIFY(!Calvane_Open(nullptr));
    QVERIFY(!Calvane_Open(""));
    QVERIFY(!Calvane_Open(QFile::encodeName(path("no/such/folder/x.mp4")).constData()));

    StdoutCapture capture;
    QVERIFY(!Calvane_Open(QFile::encodeName(path("x.nosuchcontainer")).constData()));
    QVERIFY(capture.text().startsWith("avformat_alloc_output_context2 failed errorInfo : "));
}

void TestCalvaneWriter::openNeverEmptiesAnotherFile_data()
{
    QTest::addColumn<bool>("hardLink"); // the name given is a second name of the file, else a symbolic link
    QTest::newRow("symbolic link") << false;
    QTest::newRow("second name") << true;
}

void TestCalvaneWriter::openNeverEmptiesAnotherFile()
{
    // Whoever may write the folder can put a name there for a file of the writing user's:
    // opening it must neither empty nor write that file.
    QFETCH(bool, hardLink);
    const QString victim = path(QStringLiteral("victim_%1.txt").arg(hardLink));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own bytes");
    }
    const QString name = path(QStringLiteral("planted_%1.mp4").arg(hardLink));
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(name).constData()), 0);
    else
        QVERIFY(QFile::link(victim, name));
    QVERIFY(!Calvane_Open(QFile::encodeName(name).constData()));
    QCOMPARE(fileContent(victim), QByteArray("the user's own bytes"));
}

void TestCalvaneWriter::openAtWritesThroughTheHandle_data()
{
    QTest::addColumn<bool>("linkPutInPlace"); // a link to another file renamed over the name while written
    QTest::newRow("left alone") << false;
    QTest::newRow("link put in its place") << true;
}

void TestCalvaneWriter::openAtWritesThroughTheHandle()
{
    QFETCH(bool, linkPutInPlace);
    const QString victim = path(QStringLiteral("at_victim_%1.txt").arg(linkPutInPlace));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own bytes");
    }
    const int folder = ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    const QByteArray name = QStringLiteral("at_%1.mp4").arg(linkPutInPlace).toUtf8();
    int file = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    QVERIFY(file >= 0);
    QVERIFY(!Calvane_OpenAt(folder, "sub/at.mp4", file));
    QVERIFY(!Calvane_OpenAt(-1, name.constData(), file));
    void *writer = Calvane_OpenAt(folder, name.constData(), file);
    // The caller's descriptors are its own to close.
    ::close(file);
    ::close(folder);
    QVERIFY(writer);
    if (linkPutInPlace) {
        const QString link = path("at_link");
        QVERIFY(QFile::link(victim, link));
        QCOMPARE(::rename(QFile::encodeName(link).constData(), QFile::encodeName(path(name)).constData()), 0);
    }
    for (int i = 0; i < 10; ++i) {
        const QByteArray frame = makeVideoFrame(m_h264[i], frameTime(kStart, 2 * i, 25), Codec::H264, 320, 240);
        QVERIFY(Calvane_SavePacket(writer, frame.constData(), frame.size()));
    }
    Calvane_Close(writer);
    QCOMPARE(fileContent(victim), QByteArray("the user's own bytes"));
    if (linkPutInPlace)
        QVERIFY(QFileInfo(path(name)).isSymLink());
    else
        QCOMPARE(readAllFrames(path(name), 0).size(), 10);
}

void TestCalvaneWriter::durationOfUnreadableFiles()
{
    QCOMPARE(Calvane_GetFileDuration(nullptr), 0);
    QCOMPARE(Calvane_GetFileDuration(QFile::encodeName(path("missing.mp4")).constData()), 0);
    QFile text(path("text.mp4"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(QByteArray(4096, 'x'));
    text.close();
    QCOMPARE(Calvane_GetFileDuration(QFile::encodeName(text.fileName()).constData()), 0);
}

void TestCalvaneWriter::garbageFramesNeverBreakTheWriter()
{
    // Frames as a broken producer might send them: random types, sizes, lengths and
    // payloads, some of them shaped like parameter sets. The writer must neither crash
    // nor leave a file FFmpeg cannot open.
    QRandomGenerator random(20261212);
    const QString file = path("garbage.mp4");
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    const quint32 types[] = {1, 9, 8, 18, 19, 27, 28, 161, 162, 0, 7, 1000};
    for (int i = 0; i < 1500; ++i) {
        QByteArray payload(int(random.bounded(600)), Qt::Uninitialized);
        for (char &c : payload)
            c = char(random.bounded(256));
        if (random.bounded(4) == 0)
            payload.prepend(QByteArray("\x00\x00\x00\x01\x67", 5) + payload.left(8) + QByteArray("\x00\x00\x01\x68", 4));
        if (random.bounded(8) == 0)
            payload = m_h264[random.bounded(m_h264.size())].data;
        const quint32 type = types[random.bounded(int(sizeof types / sizeof types[0]))];
        const FrameTime t = frameTime(kStart, i - int(random.bounded(3)), 25);
        QByteArray frame = makeFrame(type, payload, t, quint16(random.bounded(4000)), quint16(random.bounded(4000)),
                                     quint8(random.bounded(3) ? 8 : 16));
        int length = frame.size();
        if (random.bounded(10) == 0)
            length = int(random.bounded(frame.size() + 1));
        Calvane_SavePacket(writer, frame.constData(), length);
    }
    Calvane_Close(writer);
    // Whatever was written reads without a crash, and FFmpeg's own reader opens it.
    readAllFrames(file, 0);
    Calvane_GetFileDuration(QFile::encodeName(file).constData());
    QString error;
    QVERIFY2(!probe(file, &error).isEmpty(), qPrintable(error));
}

void TestCalvaneWriter::writersInParallel()
{
    // Handles are independent: one recording per channel, each on its own thread.
    constexpr int kWriters = 6;
    QVector<QString> files;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Every name exists before the first thread starts: the threads read the list.
    for (int w = 0; w < kWriters; ++w)
        files << path(QStringLiteral("parallel_%1.mp4").arg(w));
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            RecordingParams params;
            params.codec = w % 2 ? Codec::H265 : Codec::H264;
            params.audio = w % 3 != 0;
            if (!writeRecording(files.at(w), units(params.codec), params))
                ++failures;
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(failures.load(), 0);
    for (const QString &file : files) {
        int pictures = 0;
        for (const ReadFrame &f : readAllFrames(file, 0))
            pictures += f.header.uiFrameType != R6_FRAME_AUDIO;
        QCOMPARE(pictures, 50);
    }
}

void TestCalvaneWriter::initAndUninitInAnyOrder()
{
    // Each main window starts and stops the library; a change of user does it again.
    Calvane_uninit();
    Calvane_uninit();
    Calvane_init();
    Calvane_init();
    void *writer = openWithKeyFrames(path("cycle.mp4"), 2);
    QVERIFY(writer);
    Calvane_Close(writer); // its record waits for the clean-up
    Calvane_uninit();
    Calvane_init();
    QCOMPARE(readAllFrames(path("cycle.mp4"), 0).size(), 2);
}

QTEST_GUILESS_MAIN(TestCalvaneWriter)
#include "tst_calvane_writer.moc"
