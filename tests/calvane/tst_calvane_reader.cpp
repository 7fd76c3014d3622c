// Reads MP4 files back as frames: seeking, key frames only, files made by other muxers,
// damaged files, and files of pictures larger than a device sends; and how long a file
// plays, from its own boxes.
#include <AnnexB.h>
#include <CraftedMp4.h>
#include <MediaTools.h>

#include <Calvane.h>
#include <HostileSets.h>
#include <MemoryMeter.h>
#include <ReorderedClip.h>
#include <StdoutCapture.h>
#include <TinyH264.h>
#include <TinyH265.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtEndian>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <dlfcn.h>

using namespace calvanetest;

// Every run of FFmpeg's parser in the process, the library's included: the library calls
// FFmpeg through the dynamic linker, which finds this definition first. So are counted
// the streams FFmpeg makes (one a track it is given, each with its parameters) and the
// rescaled times it compares: for every sample it steps over it rescales the next time
// of every stream it holds.
struct AVCodecParserContext;
struct AVCodecParameters;
namespace {
std::atomic<int> g_parserRuns{0};
std::atomic<qint64> g_streamsMade{0};
std::atomic<qint64> g_rescales{0};
}
extern "C" AVCodecParserContext *av_parser_init(int codecId)
{
    using Init = AVCodecParserContext *(*)(int);
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "av_parser_init"));
    ++g_parserRuns;
    return real ? real(codecId) : nullptr;
}
extern "C" AVCodecParameters *avcodec_parameters_alloc(void)
{
    using Alloc = AVCodecParameters *(*)();
    static const Alloc real = reinterpret_cast<Alloc>(dlsym(RTLD_NEXT, "avcodec_parameters_alloc"));
    ++g_streamsMade;
    return real ? real() : nullptr;
}
extern "C" int64_t av_rescale(int64_t a, int64_t b, int64_t c)
{
    using Rescale = int64_t (*)(int64_t, int64_t, int64_t);
    static const Rescale real = reinterpret_cast<Rescale>(dlsym(RTLD_NEXT, "av_rescale"));
    ++g_rescales;
    return real ? real(a, b, c) : 0;
}

namespace {

const int kBase = 1700000000;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Where the top-level boxes of a file begin, with their types.
QVector<QPair<QByteArray, int>> topLevelOffsets(const QByteArray &file)
{
    QVector<QPair<QByteArray, int>> boxes;
    int at = 0;
    while (at + 8 <= file.size()) {
        const quint32 size = qFromBigEndian<quint32>(file.constData() + at);
        boxes.append({file.mid(at + 4, 4), at});
        if (size < 8 || size > quint32(file.size() - at))
            break;
        at += int(size);
    }
    return boxes;
}

int lastBoxAt(const QByteArray &file, const QByteArray &type)
{
    int found = -1;
    for (const auto &box : topLevelOffsets(file))
        if (box.first == type)
            found = box.second;
    return found;
}

// Every NAL unit behind a four-byte start code, and nothing in between.
bool allStartCodesAreFourBytes(const QByteArray &payload)
{
    if (!payload.startsWith(QByteArray("\x00\x00\x00\x01", 4)))
        return false;
    return payload.count(QByteArray("\x00\x00\x01", 3)) == payload.count(QByteArray("\x00\x00\x00\x01", 4));
}

} // namespace

class TestCalvaneReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void seek_data();
    void seek();
    void keyFramesOnly();
    void keyFramesAreTheFilesSyncSamples_data();
    void keyFramesAreTheFilesSyncSamples();
    void fileOfAnotherMuxer();
    void recordingInProgress();
    void audioOnlyFile();
    void otherVideoCodecPassesUnchanged();
    void reorderedPictures_data();
    void reorderedPictures();
    void damagedFiles_data();
    void damagedFiles();
    void closedReadersHoldNoFrames();
    void picturesLargerThanADeviceSends_data();
    void picturesLargerThanADeviceSends();
    void configurationsOfManySets_data();
    void configurationsOfManySets();
    void duration_data();
    void duration();
    void indexClaimingMoreThanTheFileHolds();
    void crashLeftTails_data();
    void crashLeftTails();
    void damagedFragmentIsLeftOut();
    void fragmentsOfATrackTheMovieLacks();
    void editLists_data();
    void editLists();
    void manyTracks_data();
    void manyTracks();
    void boxesLoadedWhole_data();
    void boxesLoadedWhole();
    void indexBeyondItsMedia();
    void samplesHandOutWhatTheFileStores_data();
    void samplesHandOutWhatTheFileStores();
    void fragmentIndexAtTheEnd();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The fragments of the recording while it is being written, 8 of its 10 s complete.
    QByteArray openRecording(bool audio = false);

    QTemporaryDir m_dir;
    QVector<AccessUnit> m_units;
    QString m_recording; // 10 s, a key frame every 2 s, with audio
    QByteArray m_recordingBytes;
};

void TestCalvaneReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Calvane_init();
    QString error;
    const QByteArray clip = generateClip(ClipParams{Codec::H264, 10, 160, 120, 25, 50}, m_dir.path(), &error);
    QVERIFY2(!clip.isEmpty(), qPrintable(error));
    m_units = splitAccessUnits(clip, Codec::H264);
    const QVector<AccessUnit> &units = m_units;
    QCOMPARE(units.size(), 250);
    m_recording = m_dir.filePath("recording.mp4");
    RecordingParams params;
    params.width = 160;
    params.height = 120;
    params.start = FrameTime{1600000000, 0};
    QVERIFY(writeRecording(m_recording, units, params));
    m_recordingBytes = fileContent(m_recording);
}

void TestCalvaneReader::cleanupTestCase()
{
    Calvane_uninit();
}

void TestCalvaneReader::seek_data()
{
    QTest::addColumn<qint64>("to");    // absolute seconds handed to Seek
    QTest::addColumn<int>("landsAt");   // seconds after the base of the first picture read
    QTest::addColumn<int>("readFirst"); // frames read before seeking

    // Read first, so that landing at the start shows the seek and not a fresh reader.
    QTest::newRow("start") << qint64(kBase) << 0 << 300;
    QTest::newRow("before the base") << qint64(kBase - 3600) << 0 << 300;
    QTest::newRow("on a key frame") << qint64(kBase + 4) << 4 << 0;
    QTest::newRow("inside a group goes back to its key frame") << qint64(kBase + 5) << 4 << 0;
    QTest::newRow("last group") << qint64(kBase + 9) << 8 << 0;
    QTest::newRow("beyond the end") << qint64(kBase + 3600) << 8 << 0;
    QTest::newRow("backwards after reading") << qint64(kBase + 2) << 2 << 300;
    QTest::newRow("ticks beyond 32 bits do not wrap") << qint64(kBase + 47722) << 8 << 0;
}

void TestCalvaneReader::seek()
{
    QFETCH(qint64, to);
    QFETCH(int, landsAt);
    QFETCH(int, readFirst);

    void *reader = Calvane_Demuxer_Open(encoded(m_recording).constData(), kBase);
    QVERIFY(reader);
    readFrames(reader, readFirst);
    QVERIFY(Calvane_Demuxer_Seek(reader, quint32(to)));
    const QVector<ReadFrame> frames = readFrames(reader);
    Calvane_Demuxer_Close(reader);

    QVector<ReadFrame> video;
    for (const ReadFrame &f : frames)
        if (f.header.uiFrameType != R6_FRAME_AUDIO)
            video << f;
    QVERIFY(!video.isEmpty());
    QCOMPARE(video[0].header.uiFrameType, quint32(R6_FRAME_VIDEO_KEY));
    QCOMPARE(int(video[0].header.uiTimeSec) - kBase, landsAt);
    QCOMPARE(video[0].header.uiTimeUsec, 0u);
    // From there on every picture up to the end, in order.
    QCOMPARE(video.size(), 250 - landsAt * 25);
    for (int i = 1; i < video.size(); ++i)
        QVERIFY(video[i].header.uiPts > video[i - 1].header.uiPts);
}

void TestCalvaneReader::keyFramesOnly()
{
    void *reader = Calvane_Demuxer_Open(encoded(m_recording).constData(), kBase);
    QVERIFY(reader);
    QVERIFY(Calvane_Demuxer_IFrameOnly(reader, true));
    // Read past the first three key frames (and whatever audio lies between them).
    QVector<ReadFrame> first;
    int keys = 0;
    while (keys < 3) {
        const QVector<ReadFrame> one = readFrames(reader, 1);
        QVERIFY(!one.isEmpty());
        first += one;
        keys += one[0].header.uiFrameType == R6_FRAME_VIDEO_KEY;
    }
    int audio = 0;
    for (const ReadFrame &f : first) {
        QVERIFY(f.header.uiFrameType == R6_FRAME_VIDEO_KEY || f.header.uiFrameType == R6_FRAME_AUDIO);
        audio += f.header.uiFrameType == R6_FRAME_AUDIO;
        if (f.header.uiFrameType == R6_FRAME_VIDEO_KEY)
            QCOMPARE((f.header.uiTimeSec - kBase) % 2, 0u);
    }
    QVERIFY2(audio > 0, "audio packets are key packets and come out too");
    // Switched off, the pictures between key frames come back.
    QVERIFY(Calvane_Demuxer_IFrameOnly(reader, false));
    const QVector<ReadFrame> rest = readFrames(reader);
    Calvane_Demuxer_Close(reader);
    int others = 0;
    for (const ReadFrame &f : rest)
        others += f.header.uiFrameType == R6_FRAME_VIDEO;
    QVERIFY(others > 0);
}

void TestCalvaneReader::keyFramesAreTheFilesSyncSamples_data()
{
    QTest::addColumn<bool>("idrAsPlainSlice"); // the camera's key pictures hold no IDR slice
    QTest::addColumn<bool>("idrUnmarked");     // an IDR picture the camera did not mark as key

    // Cameras that open a group of pictures with an I picture that is not an IDR one:
    // the recording marks it as the key frame the camera said it was.
    QTest::newRow("key pictures without IDR slices") << true << false;
    // The other way round: an IDR picture in the middle of a group, not in the file's
    // sync table, is no key frame either; no seek lands on it.
    QTest::newRow("IDR picture not marked as key") << false << true;
}

void TestCalvaneReader::keyFramesAreTheFilesSyncSamples()
{
    QFETCH(bool, idrAsPlainSlice);
    QFETCH(bool, idrUnmarked);

    // The key frames the reader reports, on its own and in key-frames-only play, are the
    // ones a seek lands on: the file's sync samples, whatever the pictures' units say.
    QVector<AccessUnit> units = m_units;
    const QByteArray startCode("\x00\x00\x01", 3);
    // Every unit of type `from` becomes one of type `to`.
    auto retypeUnits = [&](QByteArray &data, int from, int to) {
        for (int at = data.indexOf(startCode); at >= 0 && at + 3 < data.size(); at = data.indexOf(startCode, at + 3)) {
            const char header = data[at + 3];
            if ((header & 0x1f) == from)
                data[at + 3] = char((header & 0xe0) | to); // its reference level kept
        }
    };
    for (int i = 0; i < units.size(); ++i) {
        if (units[i].key && idrAsPlainSlice) {
            retypeUnits(units[i].data, 5, 1);
            QVERIFY(!nalTypes(units[i].data, Codec::H264).contains(5));
        }
        if (idrUnmarked && i == 75) {
            // A key picture's units (sets and IDR slice) in the middle of a group.
            QVERIFY(!units[i].key);
            units[i].data = m_units[50].data;
            QVERIFY(nalTypes(units[i].data, Codec::H264).contains(5));
        }
    }
    const QString file = m_dir.filePath(QStringLiteral("sync-%1-%2.mp4").arg(idrAsPlainSlice).arg(idrUnmarked));
    RecordingParams params;
    params.width = 160;
    params.height = 120;
    params.start = FrameTime{kBase, 0};
    QVERIFY(writeRecording(file, units, params));

    int picture = 0;
    for (const ReadFrame &f : readAllFrames(file, kBase)) {
        if (f.header.uiFrameType == R6_FRAME_AUDIO)
            continue;
        QCOMPARE(f.header.uiFrameType, quint32(picture % 50 == 0 ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO));
        ++picture;
    }
    QCOMPARE(picture, 250);

    QVector<quint32> seconds;
    for (const ReadFrame &f : readAllFrames(file, kBase, true))
        if (f.header.uiFrameType != R6_FRAME_AUDIO)
            seconds << f.header.uiTimeSec - kBase;
    QCOMPARE(seconds, (QVector<quint32>{0, 2, 4, 6, 8}));
}

void TestCalvaneReader::fileOfAnotherMuxer()
{
    // FFmpeg's own MP4: NAL lengths instead of start codes, parameter sets only in the
    // decoder configuration, AAC audio and a time-code track beside them.
    const QString file = m_dir.filePath("foreign.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "3",
                            "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25", "-c:a", "aac",
                            "-timecode", "01:00:00:00", "-write_tmcd", "1", file});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);

    const QVector<ReadFrame> frames = readAllFrames(file, 100);
    int pictures = 0;
    int audio = 0;
    for (const ReadFrame &f : frames) {
        if (f.header.uiFrameType == R6_FRAME_AUDIO) {
            ++audio;
            QCOMPARE(f.header.ucAudioCodec(), quint8(2));
            continue;
        }
        QVERIFY2(allStartCodesAreFourBytes(f.payload), "a NAL length was left in the payload");
        const QVector<int> types = nalTypes(f.payload, Codec::H264);
        if (f.header.uiFrameType == R6_FRAME_VIDEO_KEY) {
            QVERIFY2(types.contains(7) && types.contains(8), "key frame cannot be decoded on its own");
            QVERIFY(types.contains(5));
        } else {
            QCOMPARE(f.header.uiFrameType, quint32(R6_FRAME_VIDEO));
            QVERIFY(!types.contains(7));
        }
        QCOMPARE(f.header.ucCodec, quint8(8));
        QCOMPARE(f.header.usWidth, quint16(160));
        ++pictures;
    }
    QCOMPARE(pictures, 75); // the time-code track does not end the file early
    QVERIFY(audio > 0);
    QVERIFY(qAbs(Calvane_GetFileDuration(encoded(file).constData()) - 3000000) < 100000);
}

void TestCalvaneReader::recordingInProgress()
{
    // The local player may open a file that is still being written: it sees every
    // finished fragment.
    QString error;
    const QVector<AccessUnit> units =
        splitAccessUnits(generateClip(ClipParams{Codec::H264, 4, 160, 120, 25, 25}, m_dir.path(), &error), Codec::H264);
    QVERIFY2(units.size() == 100, qPrintable(error));
    const QString file = m_dir.filePath("in_progress.mp4");
    void *writer = Calvane_Open(encoded(file).constData());
    QVERIFY(writer);
    for (int i = 0; i < 60; ++i) {
        const QByteArray frame = makeVideoFrame(units[i], frameTime(FrameTime{1600000000, 0}, i, 25), Codec::H264, 160, 120);
        QVERIFY(Calvane_SavePacket(writer, frame.constData(), frame.size()));
    }
    QCOMPARE(readAllFrames(file, kBase).size(), 50);
    Calvane_Close(writer);
    QCOMPARE(readAllFrames(file, kBase).size(), 60);
}

void TestCalvaneReader::audioOnlyFile()
{
    const QString file = m_dir.filePath("audio_only.m4a");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=sample_rate=8000",
                            "-t", "4", "-c:a", "aac", file});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    QVERIFY(reader);
    QVERIFY(Calvane_Demuxer_Seek(reader, kBase + 2));
    const QVector<ReadFrame> frames = readFrames(reader);
    Calvane_Demuxer_Close(reader);
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames[0].header.uiFrameType, quint32(R6_FRAME_AUDIO));
    QVERIFY(frames[0].header.uiTimeSec >= quint32(kBase + 1));
    QCOMPARE(frames.last().header.uiTimeSec, quint32(kBase + 3));
    for (const ReadFrame &f : frames)
        QCOMPARE(f.header.uiFrameId, 0u); // no pictures to count
}

void TestCalvaneReader::otherVideoCodecPassesUnchanged()
{
    // MPEG-4 Visual pictures begin with their own start codes, not NAL lengths: rewriting
    // them would destroy the picture.
    const QString file = m_dir.filePath("mpeg4.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=640x480:rate=25", "-t", "1", "-c:v", "mpeg4", "-q:v", "2", file});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    const QVector<ReadFrame> frames = readAllFrames(file, kBase);
    QCOMPARE(frames.size(), 25);
    for (const ReadFrame &f : frames) {
        QVERIFY(f.payload.startsWith(QByteArray("\x00\x00\x01", 3)));
        QVERIFY(!f.payload.startsWith(QByteArray("\x00\x00\x00\x01", 4)));
        QCOMPARE(f.header.ucCodec, quint8(16)); // anything but H.264 is reported as 16
    }
}

void TestCalvaneReader::reorderedPictures_data()
{
    QTest::addColumn<bool>("unfinished"); // the fragments before Calvane_Close
    QTest::addColumn<int>("samplesDelta"); // added to the pictures the composition offsets' first run covers
    QTest::addColumn<int>("entriesDelta"); // added to the offsets' count of runs
    QTest::addColumn<bool>("readable");

    QTest::newRow("finished") << false << 0 << 0 << true;
    QTest::newRow("fragments") << true << 0 << 0 << true;
    QTest::newRow("offsets for fewer pictures than the track") << false << -1 << 0 << false;
    QTest::newRow("offsets for more pictures than the track") << false << 1 << 0 << false;
    QTest::newRow("more runs of offsets than their box holds") << false << 0 << 1 << false;
}

void TestCalvaneReader::reorderedPictures()
{
    QFETCH(bool, unfinished);
    QFETCH(int, samplesDelta);
    QFETCH(int, entriesDelta);
    QFETCH(bool, readable);

    ReorderedClip clip;
    QString error;
    QVERIFY2(clip.make(m_dir.path(), &error), qPrintable(error));
    const QString recorded = m_dir.filePath("reordered.mp4");
    QByteArray fragments;
    QVERIFY(clip.record(recorded, FrameTime{quint32(kBase), 0}, &fragments));
    QByteArray bytes = unfinished ? fragments : fileContent(recorded);
    // The finished file's table of offsets: version and flags, count, then (pictures, offset) runs.
    const int ctts = bytes.indexOf("ctts", bytes.indexOf("moov", bytes.indexOf("mdat")));
    QCOMPARE(ctts >= 0, !unfinished);
    if (ctts >= 0) {
        uchar *count = reinterpret_cast<uchar *>(bytes.data()) + ctts + 8;
        qToBigEndian<quint32>(qFromBigEndian<quint32>(count) + quint32(entriesDelta), count);
        qToBigEndian<quint32>(qFromBigEndian<quint32>(count + 4) + quint32(samplesDelta), count + 4);
    }
    const QString file = writeFile(QStringLiteral("reordered_%1.mp4").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "_"), bytes);

    // What the file's fragments or tables hold: every picture before the last key frame,
    // or all of them.
    const int pictures = unfinished ? 50 : clip.units.size();
    const qint64 span = *std::max_element(clip.pts.begin(), clip.pts.begin() + pictures) + 3600;
    QCOMPARE(Calvane_GetFileDuration(encoded(file).constData()), readable ? span * 100 / 9 : 0);
    QCOMPARE(Calvane_FileHoldsPicture(encoded(file).constData()), readable ? 1 : -1);
    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    QCOMPARE(reader != nullptr, readable);
    if (!reader)
        return;
    // In decode order, each picture at its own presentation time.
    QVector<qint64> times;
    for (const ReadFrame &f : readFrames(reader)) {
        if (f.header.uiFrameType == R6_FRAME_AUDIO)
            continue;
        times.append(f.header.uiPts);
        QCOMPARE(qint64(f.header.uiTimeSec - kBase) * 1000000 + f.header.uiTimeUsec, qint64(f.header.uiPts) * 100 / 9);
        QCOMPARE(f.header.uiFrameType == R6_FRAME_VIDEO_KEY, clip.units[times.size() - 1].key);
    }
    QCOMPARE(times, clip.pts.mid(0, pictures));
    // A seek lands on the key frame of its second.
    QVERIFY(Calvane_Demuxer_Seek(reader, kBase + 1));
    const QVector<ReadFrame> after = readFrames(reader, 3);
    Calvane_Demuxer_Close(reader);
    int first = 0;
    while (first < after.size() && after[first].header.uiFrameType == R6_FRAME_AUDIO)
        ++first;
    QVERIFY(first < after.size());
    QCOMPARE(after[first].header.uiFrameType, quint32(R6_FRAME_VIDEO_KEY));
    QCOMPARE(after[first].header.uiTimeSec, quint32(kBase + 1));
    QCOMPARE(after[first].header.uiTimeUsec, 0u);
}

void TestCalvaneReader::damagedFiles_data()
{
    QTest::addColumn<int>("keepPercent"); // cut the file here; 100 = whole file
    QTest::addColumn<int>("flips");       // bytes overwritten at random
    QTest::addColumn<quint32>("seed");

    for (int keep : {1, 5, 30, 70, 99})
        QTest::newRow(qPrintable(QStringLiteral("cut at %1%").arg(keep))) << keep << 0 << 1u;
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u})
        QTest::newRow(qPrintable(QStringLiteral("bytes overwritten, seed %1").arg(seed))) << 100 << 40 << seed;
    QTest::newRow("cut and overwritten") << 60 << 40 << 7u;
}

void TestCalvaneReader::damagedFiles()
{
    QFETCH(int, keepPercent);
    QFETCH(int, flips);
    QFETCH(quint32, seed);

    QByteArray bytes = m_recordingBytes.left(m_recordingBytes.size() * keepPercent / 100);
    QRandomGenerator random(seed);
    for (int i = 0; i < flips && !bytes.isEmpty(); ++i)
        bytes[int(random.bounded(bytes.size()))] = char(random.bounded(256));
    const QString file = m_dir.filePath(QStringLiteral("damaged_%1_%2_%3.mp4").arg(keepPercent).arg(flips).arg(seed));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    // Neither the duration nor the reader may crash; what can be read is read.
    Calvane_GetFileDuration(encoded(file).constData());
    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    if (!reader)
        return;
    const QVector<ReadFrame> all = readFrames(reader, 1000);
    for (const ReadFrame &f : all)
        QCOMPARE(int(f.header.uiDataLen), f.payload.size());
    Calvane_Demuxer_Seek(reader, kBase + 5);
    readFrames(reader, 1000);
    Calvane_Demuxer_IFrameOnly(reader, true);
    Calvane_Demuxer_Seek(reader, kBase);
    readFrames(reader, 1000);
    Calvane_Demuxer_Close(reader);
}

QByteArray TestCalvaneReader::openRecording(bool audio)
{
    void *writer = Calvane_Open(encoded(m_dir.filePath("open.mp4")).constData());
    if (!writer)
        return QByteArray();
    for (int i = 0; i < m_units.size(); ++i) {
        const QByteArray frame =
            makeVideoFrame(m_units[i], frameTime(FrameTime{1600000000, 0}, i, 25), Codec::H264, 160, 120);
        if (!Calvane_SavePacket(writer, frame.constData(), frame.size()))
            break;
        const QByteArray sound = makeAudioFrame(audioBlock(i), frameTime(FrameTime{1600000000, 0}, i, 25));
        if (audio && !Calvane_SavePacket(writer, sound.constData(), sound.size()))
            break;
    }
    const QByteArray fragments = fileContent(m_dir.filePath("open.mp4"));
    Calvane_Close(writer);
    return fragments;
}

QString TestCalvaneReader::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString file = m_dir.filePath(name);
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(bytes);
    return file;
}

void TestCalvaneReader::duration_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reference"); // its video plays as long as FFmpeg says this one's does
    QTest::addColumn<qint64>("expected");   // without a reference
    // Whether it holds a whole picture: 1 yes, 0 no, -1 it cannot be told.
    QTest::addColumn<int>("picture");

    QTest::newRow("finished recording") << m_recording << m_recording << qint64(0) << 1;

    // The fragments of a recording still being written: 8 of its 10 s are complete.
    const QByteArray fragments = openRecording();
    QCOMPARE(topLevelBoxes(fragments).mid(0, 4), (QStringList{"ftyp", "moov", "moof", "mdat"}));
    const int lastFragment = lastBoxAt(fragments, "moof");
    const int lastData = lastBoxAt(fragments, "mdat");
    const int firstFragment = fragments.indexOf("moof") - 4;
    const QString whole = writeFile("fragments.mp4", fragments);
    QTest::newRow("fragments") << whole << whole << qint64(0) << 1;
    // FFmpeg counts a fragment whose data the end of the file cut off; its pictures do
    // not play.
    const QString wholeFragments = writeFile("whole-fragments.mp4", fragments.left(lastFragment));
    QTest::newRow("cut in its last fragment")
        << writeFile("cut-fragment.mp4", fragments.left((lastData + fragments.size()) / 2)) << wholeFragments
        << qint64(0) << 1;
    QTest::newRow("cut in its last fragment's header")
        << writeFile("cut-header.mp4", fragments.left(lastFragment + 20)) << wholeFragments << qint64(0) << 1;
    // The video run of the last fragment claims more samples than its entries hold.
    QByteArray lying = fragments;
    const int run = lying.indexOf("trun", lastFragment);
    qToBigEndian<quint32>(0x7fffffff, lying.data() + run + 8);
    QTest::newRow("a run claiming more samples than it holds")
        << writeFile("lying-run.mp4", lying) << wholeFragments << qint64(0) << 1;
    // A damaged fragment in the middle: those after it still play at their own times.
    QByteArray damagedMiddle = fragments;
    const int second = damagedMiddle.indexOf("moof", firstFragment + 8) - 4;
    qToBigEndian<quint32>(0x7fffffff, damagedMiddle.data() + damagedMiddle.indexOf("trun", second) + 8);
    QTest::newRow("a damaged fragment in the middle") << writeFile("damaged-middle.mp4", damagedMiddle) << whole
                                                      << qint64(0) << 1;
    // The last data box ends one byte before the last sample does.
    QByteArray shortData = fragments;
    qToBigEndian<quint32>(qFromBigEndian<quint32>(shortData.constData() + lastData) - 1, shortData.data() + lastData);
    QTest::newRow("samples past their data box")
        << writeFile("short-data.mp4", shortData) << wholeFragments << qint64(0) << 1;
    // Cut inside its first picture.
    QTest::newRow("cut in its first fragment")
        << writeFile("cut-first.mp4", fragments.left(fragments.indexOf("mdat", firstFragment) + 100))
        << QString() << qint64(0) << 0;
    QTest::newRow("header only") << writeFile("header-only.mp4", fragments.left(firstFragment)) << QString()
                                 << qint64(0) << 0;

    // The index of a finished recording without the media box it points into.
    const QByteArray finished = m_recordingBytes;
    const int movie = lastBoxAt(finished, "moov");
    QCOMPARE(topLevelBoxes(finished), (QStringList{"ftyp", "mdat", "moov"}));
    QTest::newRow("index without its pictures")
        << writeFile("index-only.mp4", finished.left(finished.indexOf("mdat") - 4) + finished.mid(movie)) << QString()
        << qint64(0) << 0;
    QTest::newRow("empty") << writeFile("empty.mp4", QByteArray()) << QString() << qint64(0) << 0;
    QRandomGenerator random(99);
    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    for (char &c : garbage)
        c = char(random.bounded(256));
    QTest::newRow("garbage") << writeFile("garbage.mp4", garbage) << QString() << qint64(0) << 0;
    // A box whose size reaches far past the end of the file, in front of a movie box.
    QByteArray huge("\x00\x00\x00\x01skip\x00\x00\x01\x00\x00\x00\x00\x00", 16);
    QTest::newRow("a size past the end of the file")
        << writeFile("past-the-end.mp4", huge + finished.mid(movie)) << QString() << qint64(0) << 0;
    // More boxes than any recording holds, in front of an index: they are not all read.
    QByteArray tiny;
    for (int i = 0; i <= (1 << 20); ++i)
        tiny += QByteArray("\x00\x00\x00\x08" "free", 8);
    QTest::newRow("more boxes than a recording holds")
        << writeFile("many-boxes.mp4", finished.left(movie) + tiny + finished.mid(movie)) << QString() << qint64(0) << -1;

    // A fragmented file of a few KB whose parameter sets claim 16000x16000 pictures: one
    // second of them, which measuring must not decode.
    QList<QByteArray> units = TinyH264::keyFrame(16000, 16000, 44);
    for (int i = 1; i < 25; ++i)
        units << TinyH264::repeatSlice(16000, 16000, i);
    const QString claimed =
        writeFile("claimed-fragments.mp4", crafted::pictureFile(TinyH264::annexB(units), false, true));
    QTest::newRow("fragments claiming 16000x16000 pictures") << claimed << QString() << qint64(1000000) << 1;
}

// How long a file plays comes from its own boxes: the time line and the clean-up ask it
// of every file of a day, and a file that holds no whole picture plays for no time.
void TestCalvaneReader::duration()
{
    QFETCH(QString, file);
    QFETCH(QString, reference);
    QFETCH(qint64, expected);
    if (!reference.isEmpty()) {
        QString error;
        const QJsonObject info = probe(reference, &error);
        QVERIFY2(!info.isEmpty(), qPrintable(error));
        const QJsonObject video = info["streams"].toArray()[0].toObject();
        QCOMPARE(video["codec_type"].toString(), QString("video"));
        expected = qRound64(video["duration"].toString().toDouble() * 1e6);
        QVERIFY(expected > 0);
    }

    // Far less than one decoded picture of 16000x16000 (1.2 GB were spent on it).
    constexpr qint64 kBound = 100 << 20;
    const qint64 baseline = MemoryMeter::bytesInUse();
    std::atomic<qint64> peak{baseline};
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak.load(), MemoryMeter::bytesInUse());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const qint64 duration = Calvane_GetFileDuration(encoded(file).constData());
    const int holdsPicture = Calvane_FileHoldsPicture(encoded(file).constData());
    done = true;
    watch.join();
    QVERIFY2(peak - baseline <= kBound, qPrintable(QStringLiteral("%1 MiB").arg((peak - baseline) >> 20)));
    // FFmpeg's figure is rounded to the microsecond.
    QVERIFY2(qAbs(duration - expected) <= 1, qPrintable(QStringLiteral("%1, not %2").arg(duration).arg(expected)));
    // The clean-up's question, by the same reading: a file that plays holds a picture
    // (one cut inside its only fragment plays for no time, its fragment not whole, and
    // still holds the pictures before the cut).
    QFETCH(int, picture);
    QCOMPARE(holdsPicture, picture);
    if (duration > 0)
        QCOMPARE(holdsPicture, 1);
}

namespace {

// How much more memory the process held at most while `work` ran than before it.
template<class Work>
qint64 peakGrowth(Work work)
{
    const qint64 baseline = MemoryMeter::bytesInUse();
    std::atomic<qint64> peak{baseline};
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak.load(), MemoryMeter::bytesInUse());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    work();
    done = true;
    watch.join();
    return std::max(peak.load(), MemoryMeter::bytesInUse()) - baseline;
}

} // namespace

// A finished recording of a few KB on disk whose index claims 60 million pictures of
// 20 s, their sizes a hole of a sparse file: FFmpeg would hold an entry of every one
// (hundreds of MB) before the first picture. It is refused from the file's own boxes,
// without FFmpeg reading the index, and measured as playing for no time.
void TestCalvaneReader::indexClaimingMoreThanTheFileHolds()
{
    qint64 size = 0;
    const crafted::Pieces pieces = crafted::hollowMovie(60000000, 20, &size);
    const QString file = m_dir.filePath("hollow-index.mp4");
    QVERIFY(crafted::writeSparse(file, pieces, size));
    StdoutCapture capture;
    void *reader = nullptr;
    qint64 duration = -1;
    const qint64 grown = peakGrowth([&] {
        reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
        duration = Calvane_GetFileDuration(encoded(file).constData());
    });
    const QByteArray log = capture.text();
    if (reader)
        Calvane_Demuxer_Close(reader);
    // Less than the sizes' entries alone (240 MB) by far: they are never held.
    QVERIFY2(grown < 8 * crafted::kMiB, qPrintable(QStringLiteral("%1 KiB").arg(grown / 1024)));
    QVERIFY(!reader);
    QVERIFY2(log.contains("no index the file can hold, refused"), log.constData());
    QCOMPARE(duration, qint64(0));
    QCOMPARE(Calvane_FileHoldsPicture(encoded(file).constData()), -1);
}

void TestCalvaneReader::crashLeftTails_data()
{
    // Bytes of the next fragment's header that the crash left behind the last whole one.
    QTest::addColumn<int>("tail");
    QTest::addColumn<int>("kept"); // whole fragments before it
    QTest::addColumn<bool>("audio");
    // Up to its size, its type, into its track fragment's header, into its run's entries.
    for (int fragments : {1, 2})
        for (bool audio : {false, true})
            for (int tail : {4, 8, 24, 44, 84, 200})
                QTest::newRow(qPrintable(QStringLiteral("%1 bytes after %2, audio %3").arg(tail).arg(fragments).arg(audio)))
                    << tail << fragments << audio;
}

// A recording a crash ended holds its whole fragments and the first bytes of the next
// header. The day lists it for as long as its whole fragments play; the reader opens it
// and plays exactly those, every picture of them.
void TestCalvaneReader::crashLeftTails()
{
    QFETCH(int, tail);
    QFETCH(int, kept);
    QFETCH(bool, audio);
    const QByteArray recording = openRecording(audio);
    int next = -1;
    int seen = 0;
    for (const auto &box : topLevelOffsets(recording))
        if (box.first == "moof" && seen++ == kept)
            next = box.second;
    QVERIFY(next > 0);
    const QByteArray &fragments = recording;
    QVERIFY(next > 0 && tail < fragments.size() - next);
    const QString file = writeFile(QStringLiteral("crash-tail.mp4"), fragments.left(next + tail));
    const QString whole = writeFile(QStringLiteral("crash-whole.mp4"), fragments.left(next));
    const qint64 duration = Calvane_GetFileDuration(encoded(file).constData());
    QVERIFY(duration >= 2000000);
    QCOMPARE(duration, Calvane_GetFileDuration(encoded(whole).constData()));
    QCOMPARE(Calvane_FileHoldsPicture(encoded(file).constData()), 1);

    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    QVERIFY(reader);
    QVector<ReadFrame> frames;
    int sound = 0;
    for (const ReadFrame &f : readFrames(reader)) {
        if (f.header.uiFrameType == R6_FRAME_AUDIO)
            ++sound;
        else
            frames << f;
    }
    Calvane_Demuxer_Close(reader);
    QCOMPARE(sound > 0, audio);
    QCOMPARE(frames.size(), int(duration * 25 / 1000000));
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].header.uiFrameType, quint32(i % 50 == 0 ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO));
        // The picture recorded there (its units behind start codes of four bytes).
        QCOMPARE(nalTypes(frames[i].payload, Codec::H264), nalTypes(m_units[i].data, Codec::H264));
        QVERIFY(frames[i].payload.endsWith(m_units[i].data.right(64)));
    }
}

// A fragment in the middle whose run claims more samples than its entries hold: the
// listing leaves it out and counts those after it, and the reader plays exactly those.
void TestCalvaneReader::damagedFragmentIsLeftOut()
{
    QByteArray fragments = openRecording();
    QVector<int> headers;
    for (const auto &box : topLevelOffsets(fragments))
        if (box.first == "moof")
            headers << box.second;
    QVERIFY(headers.size() >= 3);
    const QString undamaged = writeFile("undamaged.mp4", fragments);
    const int whole = int(Calvane_GetFileDuration(encoded(undamaged).constData()) * 25 / 1000000);
    QCOMPARE(whole, int(headers.size()) * 50);
    qToBigEndian<quint32>(0x7fffffff, fragments.data() + fragments.indexOf("trun", headers[1]) + 8);
    const QString file = writeFile("damaged-second.mp4", fragments);
    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    QVERIFY(reader);
    const QVector<ReadFrame> frames = readFrames(reader);
    Calvane_Demuxer_Close(reader);
    // Whole fragments of 2 s but the second: pictures of seconds 0-2 and 4 on.
    QCOMPARE(frames.size(), whole - 50);
    QCOMPARE(frames[49].header.uiTimeSec - kBase, 1u);
    QCOMPARE(frames[50].header.uiFrameType, quint32(R6_FRAME_VIDEO_KEY));
    QCOMPARE(frames[50].header.uiTimeSec - kBase, 4u);
    QCOMPARE(frames[50].header.uiTimeUsec, 0u);
    QCOMPARE(frames.last().header.uiTimeSec - kBase, quint32(whole / 25 - 1));
}

// A recording whose sound track's header names another track than its fragments do:
// every fragment holds a track the movie box does not, which FFmpeg searches its whole
// fragment index for, fragment by fragment. No fragment counts, for the listing nor the
// reader; a track without a header at all leaves the file without an index.
void TestCalvaneReader::fragmentsOfATrackTheMovieLacks()
{
    QByteArray renamed = openRecording(true);
    const int movie = renamed.indexOf("moov");
    const int soundHeader = renamed.indexOf("tkhd", renamed.indexOf("trak", renamed.indexOf("trak", movie) + 4));
    // tkhd: version and flags, two times, then the track's id.
    QCOMPARE(qFromBigEndian<quint32>(renamed.constData() + soundHeader + 16), 2u);
    QByteArray headless = renamed;
    qToBigEndian<quint32>(9, renamed.data() + soundHeader + 16);
    headless[soundHeader] = 'x';
    for (const QByteArray &bytes : {renamed, headless}) {
        const QString file = writeFile("lacking-track.mp4", bytes);
        QCOMPARE(Calvane_GetFileDuration(encoded(file).constData()), qint64(0));
        void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
        QCOMPARE(reader != nullptr, bytes == renamed);
        if (reader) {
            QCOMPARE(readFrames(reader).size(), 0);
            Calvane_Demuxer_Close(reader);
        }
    }
}

namespace {

// The pictures a reader hands out, up to `limit`.
int picturesHandedOut(void *reader, int limit)
{
    int pictures = 0;
    for (const ReadFrame &f : readFrames(reader, limit))
        pictures += f.header.uiFrameType != R6_FRAME_AUDIO ? 1 : 0;
    return pictures;
}

const crafted::BoxPath kTrack{"moov", "trak"};
const crafted::BoxPath kSampleTables{"moov", "trak", "mdia", "minf", "stbl"};
const crafted::BoxPath kPictureEntry{"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1"};

} // namespace

void TestCalvaneReader::editLists_data()
{
    QTest::addColumn<QByteArray>("edits"); // the edit list box added to a file of 200 pictures
    QTest::addColumn<quint32>("movieScale"); // the movie's time scale; the track's is 1000
    // Of a file of fragments when not -1, whose decode times begin that many ticks later.
    QTest::addColumn<qint64>("fragmentsFrom");
    QTest::addColumn<int>("pictures");     // handed out; none when the file is refused
    QTest::addColumn<qint64>("firstAt");   // microseconds after the base, 40 ms apart
    QTest::addColumn<QByteArray>("said");  // why it is refused
    using Edits = QVector<QPair<quint32, qint32>>;
    using WideEdits = QVector<QPair<quint64, qint64>>;
    const QByteArray replaying("edit list that plays a track more than once refused");
    const QByteArray tooLong("edit list lasting longer than its times can count refused");
    const Edits whole{{8000, 0}};
    QTest::newRow("the track once") << crafted::editList(whole) << 1000u << qint64(-1) << 200 << qint64(0) << QByteArray();
    Edits delayed(1000, {1, -1});
    delayed += whole;
    QTest::newRow("a thousand empty edits, then the track")
        << crafted::editList(delayed) << 1000u << qint64(-1) << 200 << qint64(1000000) << QByteArray();
    // Lists other makers write: sound that sets in later, pictures whose encoder holds
    // some back (the presentation begins a group into the media), in movies of their own
    // time scales, of 64-bit fields when the durations need them or not.
    QTest::newRow("an empty edit, then the track")
        << crafted::editList({{1000, -1}, {8000, 0}}) << 1000u << qint64(-1) << 200 << qint64(1000000) << QByteArray();
    QTest::newRow("the track from a start")
        << crafted::editList({{7000, 1000}}) << 1000u << qint64(-1) << 175 << qint64(0) << QByteArray();
    QTest::newRow("an empty edit, then the track, in a movie of 600 a second")
        << crafted::editList({{600, -1}, {4800, 0}}) << 600u << qint64(-1) << 200 << qint64(1000000) << QByteArray();
    QTest::newRow("an empty edit of 64 bits, then the track")
        << crafted::wideEditList({{1000, -1}, {8000, 0}}) << 1000u << qint64(-1) << 200 << qint64(1000000) << QByteArray();
    QTest::newRow("the track 10,000 times") << crafted::editList(Edits(10000, whole[0])) << 1000u << qint64(-1) << 0 << qint64(0)
                                            << replaying;
    QTest::newRow("a count of one, the bytes of a hundred edits")
        << crafted::editList(Edits(100, whole[0]), 1) << 1000u << qint64(-1) << 0 << qint64(0) << replaying;
    QTest::newRow("an empty edit after the track")
        << crafted::editList({whole[0], {1000, -1}}) << 1000u << qint64(-1) << 0 << qint64(0) << replaying;
    // Times FFmpeg counts in 63 bits, which wrap past them: it handed out every picture
    // at one time.
    const quint64 half = quint64(1) << 62;
    QTest::newRow("two empty edits of 2^62 ticks, then the track")
        << crafted::wideEditList({{half, -1}, {half, -1}, {8000, 0}}) << 1000u << qint64(-1) << 0 << qint64(0) << tooLong;
    QTest::newRow("the track from a start of 2^63 - 4000 ticks")
        << crafted::wideEditList({{8000, qint64((quint64(1) << 63) - 4000)}}) << 1000u << qint64(-1) << 0 << qint64(0)
        << tooLong;
    // 2^54 s is 2^64 ms in the track's time scale.
    QTest::newRow("an empty edit of 2^54 s in a movie counting seconds, then the track")
        << crafted::wideEditList(WideEdits{{quint64(1) << 54, -1}, {8, 0}}) << 1u << qint64(-1) << 0 << qint64(0) << tooLong;
    // A file of fragments says where each begins in 64 bits of its track's ticks, read as
    // a signed number: a maker's fragments of a time counted from 1970 at a time scale of
    // a thousand a second (2^40 ms is 35 years) play where they say.
    const qint64 years35 = qint64(1) << 40;
    QTest::newRow("fragments from 2^40 ticks")
        << QByteArray() << 1000u << years35 << 200 << years35 * 1000 << QByteArray();
    QTest::newRow("an empty edit, then fragments from 2^40 ticks")
        << crafted::editList({{1000, -1}}) << 1000u << years35 << 200 << (years35 + 1000) * 1000 << QByteArray();
    // Past 63 bits FFmpeg reads a time before the track's start and hands out every
    // picture at one time; with an empty edit's delay the sum wraps past them.
    QTest::newRow("fragments from 2^63 + 4000 ticks")
        << QByteArray() << 1000u << qint64(quint64(1) << 63) + 4000 << 0 << qint64(0) << QByteArray();
    QTest::newRow("fragments from 2^64 - 8000 ticks") << QByteArray() << 1000u << qint64(-8000) << 0 << qint64(0)
                                                       << QByteArray();
    QTest::newRow("an empty edit of 2^62 ticks, then fragments from 2^62 ticks")
        << crafted::wideEditList({{half, -1}}) << 1000u << qint64(half) << 0 << qint64(0) << QByteArray();
    // Each within 62 bits, the edit's delay and the fragments' times (200 pictures of 40
    // ticks, ending at 2^62) end the track at 2^63 together, past what FFmpeg counts the
    // track's times in: the fragments are left out by their times and the edit together.
    QTest::newRow("an empty edit of 2^62 ticks, then fragments ending at 2^62 ticks")
        << crafted::wideEditList({{half, -1}}) << 1000u << qint64(half - 8000) << 0 << qint64(0) << QByteArray();
}

// FFmpeg hands out a track's pictures once for every edit that plays media after the empty
// ones, and takes as many edits as the list's bytes hold, whatever its count says: a file
// of 200 pictures whose edit list plays them 10,000 times (120 KB) handed out 2,000,000.
// No file hands out more pictures than it holds, each at the time its edits give it; one
// whose list would not is refused.
void TestCalvaneReader::editLists()
{
    QFETCH(QByteArray, edits);
    QFETCH(quint32, movieScale);
    QFETCH(qint64, fragmentsFrom);
    QFETCH(int, pictures);
    QFETCH(qint64, firstAt);
    QFETCH(QByteArray, said);
    QByteArray pictureFile = crafted::tinyPictures(200, fragmentsFrom != -1);
    for (int at = pictureFile.indexOf("tfdt"); fragmentsFrom != -1 && at > 0; at = pictureFile.indexOf("tfdt", at)) {
        // Each fragment's decode time, 64 bits behind the box's version and flags.
        const quint64 time = qFromBigEndian<quint64>(pictureFile.constData() + at + 8);
        qToBigEndian<quint64>(time + quint64(fragmentsFrom), pictureFile.data() + at + 8);
        at += 16;
    }
    const QByteArray bytes = crafted::withMovieTimescale(
        edits.isEmpty() ? pictureFile : crafted::appendedTo(pictureFile, kTrack, edits), movieScale);
    QVERIFY(!bytes.isEmpty());
    const QString file = writeFile(QStringLiteral("edits.mp4"), bytes);
    StdoutCapture capture;
    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    QVector<qint64> times;
    for (const ReadFrame &f : reader ? readFrames(reader, 201) : QVector<ReadFrame>())
        if (f.header.uiFrameType != R6_FRAME_AUDIO)
            times << qint64(f.header.uiTimeSec - kBase) * 1000000 + f.header.uiTimeUsec;
    if (reader)
        Calvane_Demuxer_Close(reader);
    QCOMPARE(times.size(), pictures);
    // A refused file opens no reader; of one whose fragments are left out, none is read.
    QCOMPARE(reader != nullptr, said.isEmpty());
    for (int i = 0; i < times.size(); ++i)
        QCOMPARE(times[i], firstAt + i * 40000);
    if (pictures == 0)
        QCOMPARE(Calvane_GetFileDuration(encoded(file).constData()), qint64(0));
    if (!said.isEmpty()) {
        QVERIFY2(capture.text().contains(said), capture.text().constData());
        QCOMPARE(Calvane_FileHoldsPicture(encoded(file).constData()), -1);
    }
}

void TestCalvaneReader::manyTracks_data()
{
    using namespace crafted;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("given"); // tracks FFmpeg is given
    QTest::addColumn<bool>("sound");

    // 200 pictures; sound of a byte a sample on the same bytes, as long as they last.
    const QByteArray pictures = tinyPictures(200, false);
    const int data = boxAt(pictures, {"mdat"});
    const quint32 soundBytes = qFromBigEndian<quint32>(pictures.constData() + data) - 8;
    const auto sound = [&](quint32 id) { return soundTrack(id, soundBytes, quint32(data + 8)); };
    QTest::newRow("a track of pictures") << pictures << 1 << false;
    QTest::newRow("a track of pictures and one of sound")
        << withTracks(pictures, trackOf(pictures, 1) + sound(2)) << 2 << true;
    // Files of other makers: more sound than the reader plays, or more pictures.
    QByteArray languages = trackOf(pictures, 1);
    for (quint32 id = 2; id <= 10; ++id)
        languages += sound(id);
    QTest::newRow("a track of pictures and nine of sound") << withTracks(pictures, languages) << 8 << true;
    QByteArray copies;
    for (quint32 id = 1; id <= 256; ++id)
        copies += trackOf(pictures, id);
    QTest::newRow("256 tracks of pictures") << withTracks(pictures, copies) << 8 << false;
    // The reader plays a track of each kind: those come first, wherever they stand.
    QByteArray soundFirst;
    for (quint32 id = 1; id <= 255; ++id)
        soundFirst += sound(id);
    QTest::newRow("255 tracks of sound, then one of pictures")
        << withTracks(pictures, soundFirst + trackOf(pictures, 256)) << 9 << true;
}

// FFmpeg looks at every track it holds for every sample it hands out, those of the tracks
// it discards too: 256 tracks of pictures took it 612 ms for 200 pictures, 1 ms for one
// track. It is given few tracks, those the reader plays among them, and its work for a
// picture stays within what eight tracks cost.
void TestCalvaneReader::manyTracks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, given);
    QFETCH(bool, sound);
    QVERIFY(!bytes.isEmpty());
    const QString file = writeFile(QStringLiteral("tracks.mp4"), bytes);
    const qint64 streamsBefore = g_streamsMade;
    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    QVERIFY(reader);
    QCOMPARE(g_streamsMade - streamsBefore, qint64(given));
    const qint64 rescalesBefore = g_rescales;
    const QVector<ReadFrame> frames = readFrames(reader);
    const qint64 rescales = g_rescales - rescalesBefore;
    Calvane_Demuxer_Close(reader);
    int pictures = 0;
    int soundFrames = 0;
    for (const ReadFrame &f : frames)
        (f.header.uiFrameType == R6_FRAME_AUDIO ? soundFrames : pictures) += 1;
    QCOMPARE(pictures, 200);
    QCOMPARE(soundFrames > 0, sound);
    QVERIFY2(rescales <= 8 * 8 * (pictures + soundFrames + 1), qPrintable(QString::number(rescales)));
    QCOMPARE(Calvane_GetFileDuration(encoded(file).constData()), qint64(8000000));
}

void TestCalvaneReader::boxesLoadedWhole_data()
{
    QTest::addColumn<crafted::BoxPath>("into"); // where `box` is added to a file of 200 pictures
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<crafted::BoxPath>("grown"); // the box grown by a hole of 256 MiB
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("said");
    const crafted::BoxPath none;
    // FFmpeg loads a dependency table whole, a byte a sample (1.5 GB took it 6 s), and a
    // decoder configuration twice over, behind its sets as well.
    QTest::newRow("a dependency table of 256 MiB")
        << kSampleTables << crafted::fullBox("sdtp", 0, 0, QByteArray(200, '\0'))
        << kSampleTables + crafted::BoxPath{"sdtp"} << false << QByteArray("no index the file can hold, refused");
    QTest::newRow("a decoder configuration grown by 256 MiB")
        << none << QByteArray() << kPictureEntry + crafted::BoxPath{"avcC"} << false
        << QByteArray("decoder configuration that cannot be read refused");
    // Boxes it would take for the track's own where they stand: the file plays once.
    QTest::newRow("an edit list among a picture's boxes")
        << kPictureEntry << crafted::editList({{8000, 0}, {8000, 0}, {8000, 0}}) << none << true << QByteArray();
    QTest::newRow("an edit list in the track's user data")
        << kTrack << crafted::box("udta", crafted::editList({{8000, 0}, {8000, 0}})) << none << true << QByteArray();
}

// Boxes FFmpeg loads whole wherever they stand hold what such a box needs, judged before
// FFmpeg reads them; the others are free boxes to it. What opening a file of 200 pictures
// costs stays far below what the boxes claim, and no picture is handed out twice.
void TestCalvaneReader::boxesLoadedWhole()
{
    QFETCH(crafted::BoxPath, into);
    QFETCH(QByteArray, box);
    QFETCH(crafted::BoxPath, grown);
    QFETCH(bool, opens);
    QFETCH(QByteArray, said);
    QByteArray bytes = crafted::tinyPictures(200, false);
    if (!box.isEmpty())
        bytes = crafted::appendedTo(bytes, into, box);
    QVERIFY(!bytes.isEmpty());
    const QString file = m_dir.filePath(QStringLiteral("whole-boxes.mp4"));
    qint64 size = bytes.size();
    const crafted::Pieces pieces =
        grown.isEmpty() ? crafted::Pieces{{0, bytes}} : crafted::grownByHole(bytes, grown, 256 * crafted::kMiB, &size);
    QVERIFY(!pieces.isEmpty());
    QVERIFY(crafted::writeSparse(file, pieces, size));

    StdoutCapture capture;
    void *reader = nullptr;
    int pictures = 0;
    const qint64 spent = peakGrowth([&] {
        reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
        pictures = reader ? picturesHandedOut(reader, 201) : 0;
    });
    if (reader)
        Calvane_Demuxer_Close(reader);
    QVERIFY2(spent < 16 * crafted::kMiB, qPrintable(QStringLiteral("%1 MiB").arg(spent >> 20)));
    QCOMPARE(reader != nullptr, opens);
    QCOMPARE(pictures, opens ? 200 : 0);
    if (!said.isEmpty())
        QVERIFY2(capture.text().contains(said), capture.text().constData());
    QCOMPARE(Calvane_GetFileDuration(encoded(file).constData()), opens ? qint64(8000000) : qint64(0));
}

// A finished file of 2 MB whose tables claim two million pictures of a byte each, their
// bytes all in the file: FFmpeg would index every one of them (a real 80 MB file claiming
// 16 million opened at 461 MB). The index as a whole is judged against the media it
// points into, and the file is refused before FFmpeg reads it.
void TestCalvaneReader::indexBeyondItsMedia()
{
    qint64 size = 0;
    const crafted::Pieces pieces = crafted::uniformMovie(2000000, 1, false, &size);
    const QString file = m_dir.filePath("bytes-of-pictures.mp4");
    QVERIFY(crafted::writeSparse(file, pieces, size));
    StdoutCapture capture;
    void *reader = nullptr;
    int pictures = 0;
    const qint64 grown = peakGrowth([&] {
        reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
        pictures = reader ? picturesHandedOut(reader, 100) : 0;
    });
    if (reader)
        Calvane_Demuxer_Close(reader);
    QVERIFY2(grown < 16 * crafted::kMiB, qPrintable(QStringLiteral("%1 MiB").arg(grown >> 20)));
    QVERIFY(!reader);
    QCOMPARE(pictures, 0);
    QVERIFY2(capture.text().contains("index costing more than the file's media allows refused"), capture.text().constData());
    QCOMPARE(Calvane_GetFileDuration(encoded(file).constData()), qint64(0));
    QCOMPARE(Calvane_FileHoldsPicture(encoded(file).constData()), -1);
}

void TestCalvaneReader::samplesHandOutWhatTheFileStores_data()
{
    using namespace crafted;
    QTest::addColumn<QByteArray>("bytes");

    // A thousand pictures of 64 KiB, every chunk on the bytes of the first: each sample
    // lies in the file, all of them 64 MB handed out of a file of 70 KB.
    qint64 size = 0;
    const Pieces one = uniformMovie(1, 65536, false, &size);
    QByteArray sameBytes = one.isEmpty() ? QByteArray() : one[0].second;
    QByteArray offsets = u32(1000);
    for (int i = 0; i < 1000; ++i)
        offsets += u32(quint32(boxAt(sameBytes, {"mdat"}) + 8));
    sameBytes = withContent(sameBytes, kSampleTables + BoxPath{"stts"}, u32(0) + u32(1) + u32(1000) + u32(kTicksPerSample));
    sameBytes = withContent(sameBytes, kSampleTables + BoxPath{"stsc"}, u32(0) + u32(1) + u32(1) + u32(1) + u32(1));
    sameBytes = withContent(sameBytes, kSampleTables + BoxPath{"stsz"}, u32(0) + u32(65536) + u32(1000));
    sameBytes = withContent(sameBytes, kSampleTables + BoxPath{"stco"}, u32(0) + offsets);
    QTest::newRow("chunks on the same bytes") << sameBytes;

    // Sound of a byte a sample by its tables, whose description claims 65,535 channels:
    // FFmpeg sizes its samples by the channels, 64 MiB for every 1,024 of them.
    const QByteArray pictures = tinyPictures(200, false);
    const quint32 data = quint32(boxAt(pictures, {"mdat"}) + 8);
    const quint32 chunks = 100;
    QByteArray soundOffsets = u32(chunks);
    for (quint32 i = 0; i < chunks; ++i)
        soundOffsets += u32(data);
    const QByteArray entry = QByteArray(6, '\0') + QByteArray("\x00\x01", 2) + QByteArray(8, '\0')
                             + QByteArray("\xff\xff\x00\x08", 4) + u32(0) + u32(8000u << 16);
    const QByteArray tables = fullBox("stsd", 0, 0, u32(1) + box("ulaw", entry))
                              + fullBox("stts", 0, 0, u32(1) + u32(chunks * 1024) + u32(1))
                              + fullBox("stsc", 0, 0, u32(1) + u32(1) + u32(1024) + u32(1))
                              + fullBox("stsz", 0, 0, u32(1) + u32(chunks * 1024)) + fullBox("stco", 0, 0, soundOffsets);
    const QByteArray sound =
        box("trak", fullBox("tkhd", 0, 3, u32(0) + u32(0) + u32(2) + u32(0) + u32(0) + QByteArray(60, '\0'))
                        + box("mdia", fullBox("mdhd", 0, 0, u32(0) + u32(0) + u32(8000) + u32(chunks * 1024) + u32(0))
                                          + fullBox("hdlr", 0, 0, u32(0) + "soun" + QByteArray(12, '\0') + "S")
                                          + box("minf", box("stbl", tables))));
    QTest::newRow("sound sized by its channels") << appendedTo(pictures, {"moov"}, sound);
}

// FFmpeg's index of a file is judged as a whole before a sample of it is read: however
// it sized the samples and wherever it placed them, they hand out no more bytes than the
// file stores.
void TestCalvaneReader::samplesHandOutWhatTheFileStores()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    const QString file = writeFile(QStringLiteral("handing-out.mp4"), bytes);
    StdoutCapture capture;
    void *reader = nullptr;
    int pictures = 0;
    const qint64 spent = peakGrowth([&] {
        reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
        pictures = reader ? picturesHandedOut(reader, 1001) : 0;
    });
    if (reader)
        Calvane_Demuxer_Close(reader);
    QVERIFY2(spent < 16 * crafted::kMiB, qPrintable(QStringLiteral("%1 MiB").arg(spent >> 20)));
    QVERIFY(!reader);
    QCOMPARE(pictures, 0);
    QVERIFY2(capture.text().contains("samples handing out more bytes than the file stores refused"),
             capture.text().constData());
}

// A free box of a certain content before the movie box makes FFmpeg take fragment times
// from an index of fragments at the end of the file: read from the view's last bytes,
// wherever they lie (here the end of a data box, as any picture's bytes may be), an entry
// for every fragment it lists, whatever the file holds. The reader has FFmpeg find the
// fragments where the walk found them.
void TestCalvaneReader::fragmentIndexAtTheEnd()
{
    using namespace crafted;
    const QByteArray fragments = tinyPictures(50, true);
    const int movie = boxAt(fragments, {"moov"});
    QByteArray entries;
    const quint32 listed = 300000;
    for (quint32 i = 0; i < listed; ++i)
        entries += u64(i) + u64(1 + i) + QByteArray(3, '\x01');
    const QByteArray tfra = fullBox("tfra", 1, 0, u32(1) + u32(0) + u32(listed) + entries);
    const QByteArray mfra = box("mfra", tfra + fullBox("mfro", 0, 0, u32(quint32(8 + tfra.size() + 16))));
    const QByteArray bytes = fragments.left(movie) + box("free", QByteArray("Anevia\x1a\x1a", 8) + QByteArray(8, '\0'))
                             + fragments.mid(movie) + box("mdat", mfra);
    const QString file = writeFile(QStringLiteral("fragment-index.mp4"), bytes);

    void *reader = nullptr;
    int pictures = 0;
    const qint64 spent = peakGrowth([&] {
        reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
        pictures = reader ? picturesHandedOut(reader, 51) : 0;
    });
    if (reader)
        Calvane_Demuxer_Close(reader);
    QVERIFY2(spent < 16 * kMiB, qPrintable(QStringLiteral("%1 MiB").arg(spent >> 20)));
    QVERIFY(reader);
    QCOMPARE(pictures, 50);
}

QTEST_GUILESS_MAIN(TestCalvaneReader)
#include "tst_calvane_reader.moc"

// A player opens one reader after another, and the record of a closed one waits out a
// grace period before it is freed: meanwhile it must not hold the frames it read.
void TestCalvaneReader::closedReadersHoldNoFrames()
{
    constexpr int kFillerBytes = 512 * 1024;
    QVector<AccessUnit> units = m_units;
    for (AccessUnit &unit : units) {
        if (unit.key) // a filler data unit: 0xff bytes and the stop bit
            unit.data += QByteArray("\x00\x00\x00\x01\x0c", 5) + QByteArray(kFillerBytes, '\xff') + '\x80';
    }
    const QString path = m_dir.filePath("large-key-frames.mp4");
    RecordingParams params;
    params.width = 160;
    params.height = 120;
    params.start = FrameTime{1600000000, 0};
    QVERIFY(writeRecording(path, units, params));
    auto readOnce = [&] {
        void *reader = Calvane_Demuxer_Open(encoded(path).constData(), kBase);
        QVERIFY(reader);
        int largest = 0;
        for (const ReadFrame &f : readFrames(reader))
            largest = std::max(largest, int(f.payload.size()));
        Calvane_Demuxer_Close(reader);
        QVERIFY(largest > kFillerBytes);
    };
    readOnce(); // what the first open sets up for good
    const qint64 before = MemoryMeter::bytesInUse();
    constexpr int kReaders = 12;
    for (int i = 0; i < kReaders; ++i)
        readOnce();
    const qint64 grown = MemoryMeter::bytesInUse() - before;
    QVERIFY2(grown < 2 * kFillerBytes, qPrintable(QStringLiteral("%1 KiB more").arg(grown / 1024)));
}

namespace {

// A stream of one second whose key frame claims `size` pictures (coded; `shown` of it
// when valid), as a camera sends them.
QByteArray claimedStream(bool h265, QSize size, QSize shown = QSize())
{
    const bool small = size.width() * qint64(size.height()) < 10000000;
    QList<QByteArray> units;
    if (h265) {
        for (int i = 0; i < 25; ++i)
            units << TinyH265::keyFrame(size.width(), size.height(), shown);
        return TinyH264::annexB(units);
    }
    units << TinyH264::keyFrame(size.width(), size.height(), small ? -1 : 44, shown);
    for (int i = 1; i < 25; ++i)
        units << TinyH264::repeatSlice(size.width(), size.height(), i);
    return TinyH264::annexB(units);
}

// An avcC configuration of the given bytes after its version: profile, compatibility,
// level, four-byte lengths, then the sets as they are given.
QByteArray avcC(char version, const QByteArray &sets)
{
    return QByteArray(1, version) + QByteArray::fromHex("640028ff") + sets;
}

QByteArray lengthPrefixed(const QByteArray &unit)
{
    return QByteArray(1, char(unit.size() >> 8)) + QByteArray(1, char(unit.size())) + unit;
}

// The file with the payload of its decoder configuration box replaced, the boxes around
// it grown or shrunk to match. Samples do not move: FFmpeg writes the index behind the
// data, or (fragmented) each fragment's offsets from its own start.
QByteArray withDecoderConfig(const QByteArray &file, const QByteArray &payload, const char *box = "avcC",
                             const char *entry = "avc1")
{
    const int movie = file.indexOf("moov") - 4;
    const int at = file.indexOf(box, movie) - 4;
    if (movie < 0 || at < movie)
        return QByteArray();
    const int oldSize = int(qFromBigEndian<quint32>(file.constData() + at));
    const int delta = payload.size() + 8 - oldSize;
    QByteArray out = file.left(at + 8) + payload + file.mid(at + oldSize);
    qToBigEndian<quint32>(quint32(payload.size() + 8), out.data() + at);
    for (const char *parent : {"moov", "trak", "mdia", "minf", "stbl", "stsd", entry}) {
        const int box = out.lastIndexOf(parent, at) - 4;
        if (box < movie)
            return QByteArray();
        qToBigEndian<quint32>(quint32(int(qFromBigEndian<quint32>(out.constData() + box)) + delta), out.data() + box);
    }
    return out;
}

} // namespace

void TestCalvaneReader::picturesLargerThanADeviceSends_data()
{
    QTest::addColumn<bool>("h265");
    QTest::addColumn<QByteArray>("stream"); // Annex-B, made an MP4 file as a muxer copies it
    QTest::addColumn<bool>("fragmented");
    QTest::addColumn<QByteArray>("config"); // in place of the muxer's decoder configuration
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("pictures"); // read from the file when it opens
    QTest::addColumn<QSize>("shown");  // said by their headers
    QTest::addColumn<QString>("said"); // in the log, when not empty
    const QByteArray asMade;
    const QString configRefused = QStringLiteral("parameter sets coding pictures larger than a device sends refused");
    const QString pictureRefused =
        QStringLiteral("picture whose parameter sets code pictures larger than a device sends refused");
    const QString unreadable = QStringLiteral("decoder configuration that cannot be read refused");
    const QSize huge(16000, 16000);
    QTest::newRow("16000x16000") << false << claimedStream(false, huge) << false << asMade << false << 0 << QSize()
                                 << configRefused;
    QTest::newRow("4096x3072, the most pixels")
        << false << claimedStream(false, QSize(4096, 3072)) << false << asMade << true << 25 << QSize(4096, 3072)
        << QString();
    // Its decoder configuration codes what the decoder allocates; all FFmpeg checks is the
    // part of it that is shown.
    QTest::newRow("16000x16000 coded, 16x16 shown")
        << false << claimedStream(false, huge, QSize(16, 16)) << false << asMade << false << 0 << QSize()
        << configRefused;
    QTest::newRow("8192x8192 coded, 16x16 shown")
        << false << claimedStream(false, QSize(8192, 8192), QSize(16, 16)) << false << asMade << false << 0 << QSize()
        << configRefused;
    QTest::newRow("4000x3008 coded, 4000x3000 shown")
        << false << claimedStream(false, QSize(4000, 3008), QSize(4000, 3000)) << false << asMade << true << 25
        << QSize(4000, 3000) << QString();
    QTest::newRow("H.265 8192x8192 coded, 16x16 shown")
        << true << claimedStream(true, QSize(8192, 8192), QSize(16, 16)) << false << asMade << false << 0 << QSize()
        << configRefused;

    // The size FFmpeg reads from a profile 144 SPS, which another reading of the profiles
    // does not see.
    QList<QByteArray> high = TinyH264::keyFrame(16000, 16000, 44);
    high[0] = TinyH264::highProfileSps(144, true, 16000, 16000);
    for (int i = 1; i < 25; ++i)
        high << TinyH264::repeatSlice(16000, 16000, i);
    QTest::newRow("profile 144") << false << TinyH264::annexB(high) << false << asMade << false << 0 << QSize()
                                 << configRefused;
    QTest::newRow("profile 144, fragmented") << false << TinyH264::annexB(high) << true << asMade << false << 0
                                             << QSize() << configRefused;

    // Configurations FFmpeg reads its own way, where we cannot read them.
    // 8192x8192 coded, 16x16 shown: past the bound, and cheaper for FFmpeg to make a file of.
    const QSize large(8192, 8192);
    const QSize tiny(16, 16);
    const QByteArray sps = TinyH264::sps(large.width(), large.height(), tiny);
    const QByteArray pps = TinyH264::pps();
    QTest::newRow("a first SPS of no bytes")
        << false << claimedStream(false, large, tiny) << false
        << avcC(1, "\xe2" + lengthPrefixed(QByteArray()) + lengthPrefixed(sps) + '\x01' + lengthPrefixed(pps))
        << false << 0 << QSize() << unreadable;
    QTest::newRow("version 2") << false << claimedStream(false, large, tiny) << false
                               << QByteArray("\x02\x00\x00\x01", 4) + sps + QByteArray("\x00\x00\x01", 3) + pps
                               << false << 0 << QSize() << unreadable;

    // Sets that come with the pictures, none or others in the configuration: the file
    // opens, and no picture whose sets are past the bound is read from it.
    const QByteArray noSets = avcC(1, QByteArray("\xe0\x00", 2));
    QTest::newRow("sets in the pictures only")
        << false << claimedStream(false, large, tiny) << false << noSets << true << 0 << QSize()
        << pictureRefused;
    QTest::newRow("sets in the pictures only, fragmented")
        << false << claimedStream(false, large, tiny) << true << noSets << true << 0 << QSize()
        << pictureRefused;
    QTest::newRow("other sets in the pictures after the first second")
        << false << claimedStream(false, QSize(320, 240)) + claimedStream(false, large, QSize(320, 240)) << false
        << asMade << true << 25 << QSize(320, 240) << pictureRefused;
    // After the refused pictures the reader goes on at the next key frame whose sets pass,
    // to the end of the file.
    QTest::newRow("a second of other sets between good ones")
        << false
        << claimedStream(false, QSize(320, 240)) + claimedStream(false, large, QSize(320, 240))
               + claimedStream(false, QSize(320, 240))
        << false << asMade << true << 50 << QSize(320, 240) << pictureRefused;
    QTest::newRow("a second of other sets between good ones, fragmented")
        << false
        << claimedStream(false, QSize(320, 240)) + claimedStream(false, large, QSize(320, 240))
               + claimedStream(false, QSize(320, 240))
        << true << asMade << true << 50 << QSize(320, 240) << pictureRefused;
}

// A file whose parameter sets claim a picture larger than a device sends, in its decoder
// configuration or in its pictures: a decoder would allocate each picture at that size
// (384 MB at 16000x16000). It is refused, or opens and passes on no picture of them,
// without a decoder of them ever being opened.
void TestCalvaneReader::picturesLargerThanADeviceSends()
{
    QFETCH(bool, h265);
    QFETCH(QByteArray, stream);
    QFETCH(bool, fragmented);
    QFETCH(QByteArray, config);
    QFETCH(bool, opens);
    QFETCH(int, pictures);
    QFETCH(QSize, shown);
    QFETCH(QString, said);
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]"), "_");
    const QByteArray made = crafted::pictureFile(stream, h265, fragmented);
    QVERIFY(!made.isEmpty());
    const QString file = writeFile(name + ".mp4", made);
    if (!config.isEmpty()) {
        const QByteArray changed = withDecoderConfig(fileContent(file), config);
        QVERIFY(!changed.isEmpty());
        writeFile(name + ".mp4", changed);
    }

    // Far less than one picture of 16000x16000, far more than a few of the bound.
    constexpr qint64 kBound = 100 << 20;
    const qint64 baseline = MemoryMeter::bytesInUse();
    std::atomic<qint64> peak{baseline};
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak.load(), MemoryMeter::bytesInUse());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    StdoutCapture capture;
    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    QVector<ReadFrame> frames;
    if (reader) {
        frames = readFrames(reader);
        Calvane_Demuxer_Close(reader);
    }
    const QByteArray log = capture.text();
    done = true;
    watch.join();
    QVERIFY2(peak - baseline <= kBound, qPrintable(QStringLiteral("%1 MiB").arg((peak - baseline) >> 20)));
    QCOMPARE(reader != nullptr, opens);
    if (!said.isEmpty())
        QVERIFY2(log.contains(said.toUtf8()), log.constData());
    QCOMPARE(frames.size(), pictures);
    for (const ReadFrame &f : frames)
        QCOMPARE(QSize(f.header.usWidth, f.header.usHeight), shown);
    // Pictures follow each other 40 ms apart; after a gap (pictures refused) comes a key
    // frame, which decodes on its own.
    for (int i = 1; i < frames.size(); ++i) {
        const quint32 gap = frames[i].header.uiPts - frames[i - 1].header.uiPts;
        if (gap != 3600)
            QCOMPARE(frames[i].header.uiFrameType, quint32(R6_FRAME_VIDEO_KEY));
    }
    if (pictures > 25)
        QCOMPARE(frames.last().header.uiTimeSec - frames.first().header.uiTimeSec, quint32(pictures / 25));
}

namespace {

// An hvcC configuration: its profile data, four-byte lengths, and an array of each list
// of units given (all of one type).
QByteArray hvcC(const QList<QList<QByteArray>> &arrays)
{
    QByteArray config = QByteArray::fromHex("01016000000090000000000078f000fcfdf8f800000f");
    config += char(arrays.size());
    for (const QList<QByteArray> &units : arrays) {
        config += char(0x80 | ((uint8_t(units.first().at(0)) >> 1) & 0x3f));
        config += char(units.size() >> 8);
        config += char(units.size() & 0xff);
        for (const QByteArray &unit : units)
            config += lengthPrefixed(unit);
    }
    return config;
}

} // namespace

void TestCalvaneReader::configurationsOfManySets_data()
{
    QTest::addColumn<int>("sets");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("runs"); // of FFmpeg's parser, to open the file
    // More SPS than there are ids is a broken configuration, refused unread.
    QTest::newRow("2,000 sets") << 2000 << false << 0;
    QTest::newRow("17 sets") << 17 << false << 0;
    // One of each id: each read once.
    QTest::newRow("16 sets") << 16 << true << 16;
}

// An H.265 file whose decoder configuration lists many distinct SPS, 320x240 each: opening
// it costs no more than one reading of each id's set, whatever it lists.
void TestCalvaneReader::configurationsOfManySets()
{
    QFETCH(int, sets);
    QFETCH(bool, opens);
    QFETCH(int, runs);
    const QString name = QStringLiteral("manysets%1").arg(sets);
    const QString streamFile = writeFile(name + ".h265", claimedStream(true, QSize(320, 240)));
    const QString file = m_dir.filePath(name + ".mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "fatal", "-y", "-f", "hevc", "-framerate", "25", "-i",
                            streamFile, "-c", "copy", "-tag:v", "hvc1", file});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    QList<QByteArray> spsUnits;
    SetClaim claim;
    for (int i = 0; i < sets; ++i) {
        claim.id = i % 16;
        claim.salt = 30000 + i;
        spsUnits << HostileSets::h265Sps(claim);
    }
    const QByteArray config = hvcC({{HostileSets::h265Vps(0)}, spsUnits, {HostileSets::h265Pps(0, 0)}});
    const QByteArray changed = withDecoderConfig(fileContent(file), config, "hvcC", "hvc1");
    QVERIFY(!changed.isEmpty());
    writeFile(name + ".mp4", changed);

    StdoutCapture capture;
    const int before = g_parserRuns;
    void *reader = Calvane_Demuxer_Open(encoded(file).constData(), kBase);
    const int spent = g_parserRuns - before;
    if (reader)
        Calvane_Demuxer_Close(reader);
    const QByteArray log = capture.text();
    QCOMPARE(reader != nullptr, opens);
    QCOMPARE(spent, runs);
    if (!opens)
        QVERIFY2(log.contains("parameter sets coding pictures larger than a device sends refused"), log.constData());
}
