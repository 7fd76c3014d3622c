// Snapshots and manual recordings of video panes: the names of files and folders, a
// serial that cannot stand as a folder, files never replaced, the rotation of recordings
// on the clock seam and on a size seam, recordings finished when their pane closes or
// goes (read back by ffprobe), the message at the end of a recording and a snapshot of
// a live picture; a strategy's recording switched on for a channel whose pane is open; and
// what a live pane says of a camera that sends one picture a session.
#include "Calvane.h"
#include "ClientDb.h"
#include "DiskSpace.h"
#include "FrameCollector.h"
#include "NullDevice.h"
#include "PacingRtspPeer.h"
#include "RecordingDrives.h"
#include "RecordingSources.h"
#include "RecordingTestSupport.h"
#include "RtspClientSettings.h"
#include "StepClock.h"
#include "StorageStrategy.h"
#include "StreamManager.h"
#include "StreamTables.h"
#include "TempProgramDir.h"
#include "TestDeviceLookup.h"
#include "FakeClock.h"
#include "FolderOpener.h"
#include "Globals.h"
#include "HintSeam.h"
#include "LocalPlayerAccess.h"
#include "MediaTools.h"
#include "MulitWindow.h"
#include "HostileSets.h"
#include "PaneRecorder.h"
#include "PictureSize.h"
#include "PlaySdk.h"
#include "PlayTestMedia.h"
#include "RecordNames.h"
#include "StreamWorker.h"
#include "TinyH264.h"
#include "TinyH265.h"
#include "Translate.h"
#include "VideoWindow.h"

#include <NalUnits.h>
#include <R6FrameHeader.h>

#include <QDirIterator>
#include <QImageReader>
#include <QLabel>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QDateTime kStart(QDate(2024, 1, 5), QTime(9, 30, 0));

QByteArray stamped(QByteArray frame, qint64 sec)
{
    R6FrameHeader h;
    memcpy(&h, frame.constData(), sizeof h);
    h.uiTimeSec = quint32(sec);
    memcpy(frame.data(), &h, sizeof h);
    return frame;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// ffprobe reads the file as an MP4 with a video stream of that many pictures.
void verifyPlayable(const QString &path, int pictures)
{
    QString error;
    const QJsonObject info = calvanetest::probe(path, &error);
    QVERIFY2(!info.isEmpty(), qPrintable(path + ": " + error));
    bool video = false;
    for (const QJsonValue &s : info.value("streams").toArray()) {
        if (s.toObject().value("codec_type").toString() == "video") {
            video = true;
            QCOMPARE(s.toObject().value("nb_read_packets").toString().toInt(), pictures);
        }
    }
    QVERIFY2(video, qPrintable(path));
    QVERIFY(calvanetest::topLevelBoxes(calvanetest::fileContent(path)).contains("moov"));
}

QStringList g_captured;
bool fakeCapture(void *, const QString &path)
{
    g_captured.append(path);
    return path.endsWith("_2.jpg"); // earlier ones "time out"
}
QString fakeFilePath(void *player)
{
    return player ? QStringLiteral("/records/NVR1/ch3/20240105/0930.mp4") : QString();
}

qint64 g_size = 0;
qint64 probeSize(const QString &)
{
    return g_size;
}

// A camera whose stream the test sends picture by picture (PacingRtspPeer), main and sub
// stream alike, at the address it reports.
class SteppedCamera : public NullDevice
{
public:
    SteppedCamera(const QString &serial, const QByteArray &url) : m_url(QString::fromUtf8(url))
    {
        DeviceInfo info;
        info.serialNumber = serial;
        info.ip = QStringLiteral("127.0.0.1");
        info.deviceType = 3;
        setDeviceInfo(info);
        setOnline(true);
    }
    RtspUrlInfo getRealtimeRtspUrl(int, int) override { return {m_url, "admin", "admin123", 0}; }

private:
    QString m_url;
};

// A tiny H.264 picture: the key frame of its group, or one repeating it.
QList<QByteArray> tinyPicture(int inGroup)
{
    return inGroup == 0 ? TinyH264::keyFrame(64, 64) : QList<QByteArray>{TinyH264::repeatSlice(64, 64, inGroup)};
}

// The pictures of an MP4 file by its video packets, as ffprobe reads them.
int picturesIn(const QString &path)
{
    const QJsonObject info = calvanetest::probe(path, nullptr);
    for (const QJsonValue &s : info.value("streams").toArray()) {
        if (s.toObject().value("codec_type").toString() == "video")
            return s.toObject().value("nb_read_packets").toString().toInt();
    }
    return -1;
}

} // namespace

class TestPaneRecording : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    playtest::ClipFrames m_clip;
    QStringList m_opened;

    QString fresh(const QString &name)
    {
        const QString path = m_dir.path() + "/" + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        Calvane_init();
        QVERIFY(m_dir.isValid());
        calvanetest::ClipParams params;
        params.width = 320;
        params.height = 240;
        params.seconds = 2;
        QString error;
        QDir().mkpath(m_dir.path() + "/clips");
        m_clip = playtest::makeClipFrames(params, m_dir.path() + "/clips", &error);
        QVERIFY2(!m_clip.frames.isEmpty(), qPrintable(error));
        FolderOpener::setOpener([this](const QString &folder) { m_opened.append(folder); });
        g_loginMode = LoginModeLocal;
        g_currentPage = 0;
    }

    void cleanupTestCase()
    {
        FolderOpener::setOpener(nullptr);
        PaneRecorder::setSizeProbe(nullptr);
        Calvane_uninit();
    }

    void names()
    {
        QCOMPARE(RecordNames::snapshotPath("/cap", kStart), QStringLiteral("/cap/20240105_093000.jpg"));
        QCOMPARE(RecordNames::recordFolder("/rec", "ABC", 2), QStringLiteral("/rec/ABC/ch2"));
        QCOMPARE(RecordNames::liveRecordPath("/rec/ABC/ch2", kStart),
                 QStringLiteral("/rec/ABC/ch2/_20240105093000.mp4"));
        QCOMPARE(RecordNames::playbackRecordPath("/rec/ABC/ch2", QDateTime(QDate(2024, 1, 1), QTime(8, 0, 0)), kStart),
                 QStringLiteral("/rec/ABC/ch2/20240101080000_20240105093000.mp4"));
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "ABC123" << true;
        QTest::newRow("with a dash and dot") << "nvr-01.a" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("climbing") << "../../etc" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("control character") << QString("a") + QChar(1) + "b" << false;
        QTest::newRow("newline") << "ab\n" << false;
    }

    void folderNames()
    {
        QFETCH(QString, serial);
        QFETCH(bool, safe);
        QCOMPARE(RecordNames::isSafeFolderName(serial), safe);
        QCOMPARE(RecordNames::recordFolder("/rec", serial, 1).isEmpty(), !safe);
    }

    void uniqueNames()
    {
        const QString folder = fresh("unique");
        const QString path = folder + "/_20240105093000.mp4";
        QCOMPARE(RecordNames::uniquePath(path), path);
        QFile(path).open(QIODevice::WriteOnly);
        QCOMPARE(RecordNames::uniquePath(path), folder + "/_20240105093000_1.mp4");
        QFile(folder + "/_20240105093000_1.mp4").open(QIODevice::WriteOnly);
        QCOMPARE(RecordNames::uniquePath(path), folder + "/_20240105093000_2.mp4");
    }

    // A file spans at most 1800 s: the frame after that closes it, the next one opens the
    // next file, named at its own time.
    void rotationByTime()
    {
        ScopedFakeClock clock(kStart);
        const QString folder = fresh("bytime");
        PaneRecorder recorder;
        QVERIFY(recorder.start(folder, false));
        QVERIFY(!recorder.start(folder, false));
        QVERIFY(!recorder.hasWriter()); // no file before the first frame
        const qint64 t0 = clock->now().toSecsSinceEpoch();
        int i = 0;
        const auto step = [&](qint64 t) { recorder.step(m_clip.frames.at(i % 50).constData(), m_clip.frames.at(i % 50).size(), t), ++i; };
        step(t0);
        QCOMPARE(recorder.filePath(), folder + "/_20240105093000.mp4");
        QCOMPARE(recorder.startTime(), t0);
        for (int k = 1; k < 25; ++k)
            step(t0 + 1800);
        QVERIFY(recorder.hasWriter()); // exactly 1800 s: still the same file
        step(t0 + 1801);
        QVERIFY(!recorder.hasWriter());
        clock->advance(1801 * 1000);
        i = 0; // the next file starts with a key frame
        step(t0 + 1802);
        QVERIFY(recorder.hasWriter());
        QCOMPARE(recorder.filePath(), folder + "/_20240105100001.mp4");
        QCOMPARE(recorder.startTime(), t0 + 1802);
        for (int k = 1; k < 10; ++k)
            step(t0 + 1802);
        QVERIFY(recorder.stop());
        QVERIFY(!recorder.hasWriter());
        QCOMPARE(filesIn(folder), (QStringList{"_20240105093000.mp4", "_20240105100001.mp4"}));
        verifyPlayable(folder + "/_20240105093000.mp4", 26);
        verifyPlayable(folder + "/_20240105100001.mp4", 10);
    }

    void rotationBySize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("closed");
        QTest::newRow("exactly 1 GiB") << qint64(1073741824) << false;
        QTest::newRow("one byte more") << qint64(1073741825) << true;
    }

    void rotationBySize()
    {
        QFETCH(qint64, size);
        QFETCH(bool, closed);
        ScopedFakeClock clock(kStart);
        PaneRecorder::setSizeProbe(probeSize);
        const auto restore = qScopeGuard([] { PaneRecorder::setSizeProbe(nullptr); });
        const QString folder = fresh("bysize");
        PaneRecorder recorder;
        recorder.start(folder, false);
        g_size = 0;
        const qint64 t = clock->now().toSecsSinceEpoch();
        recorder.step(m_clip.frames.at(0).constData(), m_clip.frames.at(0).size(), t);
        QVERIFY(recorder.hasWriter());
        g_size = size;
        recorder.step(m_clip.frames.at(1).constData(), m_clip.frames.at(1).size(), t);
        QCOMPARE(recorder.hasWriter(), !closed);
        recorder.stop();
    }

    // Playback recordings are named after the frame's own time; an existing file of
    // that name is kept and the recording gets a suffix.
    void playbackNameAndNoOverwrite()
    {
        ScopedFakeClock clock(kStart);
        const QString folder = fresh("playback");
        const QString taken = folder + "/20240101080000_20240105093000.mp4";
        {
            QFile f(taken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier");
        }
        PaneRecorder recorder;
        recorder.start(folder, true);
        const qint64 frameTime = QDateTime(QDate(2024, 1, 1), QTime(8, 0, 0)).toSecsSinceEpoch();
        for (int k = 0; k < 5; ++k)
            recorder.step(m_clip.frames.at(k).constData(), m_clip.frames.at(k).size(), frameTime);
        QCOMPARE(recorder.filePath(), folder + "/20240101080000_20240105093000_1.mp4");
        recorder.stop();
        QCOMPARE(calvanetest::fileContent(taken), QByteArray("earlier"));
        verifyPlayable(folder + "/20240101080000_20240105093000_1.mp4", 5);
    }

    // The size a cloud frame's header gets is the one FFmpeg's decoder reads from the sets
    // its pictures use (shown), and none when those sets do not pass the gate: a profile's
    // fields read as FFmpeg reads them, an unused SPS in front passed over.
    void cloudFrameSizes_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("h265");
        QTest::addColumn<QSize>("size"); // invalid: none read
        QTest::addColumn<int>("chromaFormat");
        const QByteArray pps = TinyH264::pps();
        const QByteArray slice = TinyH264::keySlice(320, 240, 4);
        QTest::newRow("320x240") << TinyH264::annexB(TinyH264::keyFrame(320, 240, 4)) << false << QSize(320, 240) << 1;
        QTest::newRow("4000x3008 coded, 4000x3000 shown")
            << TinyH264::annexB(TinyH264::keyFrame(4000, 3008, 4, QSize(4000, 3000))) << false << QSize(4000, 3000)
            << 1;
        // Read with the fields of the High profiles, this SPS codes 32x32 pictures.
        QTest::newRow("profile 139 without high fields, 16000x16000")
            << TinyH264::annexB({TinyH264::highProfileSps(139, false, 16000, 16000), pps, slice}) << false << QSize()
            << 0;
        QTest::newRow("profile 139 without high fields, 320x240")
            << TinyH264::annexB({TinyH264::highProfileSps(139, false, 320, 240), pps, slice}) << false
            << QSize(320, 240) << 1;
        QTest::newRow("profile 144 with its high fields, 4:0:0")
            << TinyH264::annexB({TinyH264::highProfileSps(144, true, 320, 240), pps, slice}) << false
            << QSize(320, 240) << 1;
        SetClaim unused;
        unused.id = 3;
        unused.width = 640;
        unused.height = 480;
        QTest::newRow("led by an unused SPS")
            << TinyH264::annexB(QList<QByteArray>{HostileSets::h264Sps(unused)} + HostileSets::h264KeyFrame(SetClaim()))
            << false << QSize(320, 240) << 1;
        SetClaim full;
        full.chromaFormat = 3;
        QTest::newRow("4:4:4") << TinyH264::annexB(HostileSets::h264KeyFrame(full)) << false << QSize(320, 240) << 3;
        SetClaim many = full;
        many.width = 4096;
        many.height = 3072;
        many.references = 16;
        QTest::newRow("4096x3072 4:4:4, 16 references")
            << TinyH264::annexB(HostileSets::h264KeyFrame(many)) << false << QSize() << 0;
        QTest::newRow("H.265 4000x3000 shown") << TinyH264::annexB(TinyH265::keyFrame(4000, 3008, QSize(4000, 3000)))
                                               << true << QSize(4000, 3000) << 1;
        SetClaim named;
        named.vpsId = 7;
        QTest::newRow("H.265 SPS naming VPS 7")
            << TinyH264::annexB(HostileSets::h265KeyFrame(named)) << true << QSize(320, 240) << 1;
        QTest::newRow("H.265 16000x16000") << TinyH264::annexB(TinyH265::keyFrame(16000, 16000)) << true << QSize()
                                           << 0;
    }

    void cloudFrameSizes()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, h265);
        QFETCH(QSize, size);
        QFETCH(int, chromaFormat);
        PictureSize read;
        const bool readable =
            readPictureSize(reinterpret_cast<const uint8_t *>(frame.constData()), size_t(frame.size()), h265, &read);
        QCOMPARE(readable, size.isValid());
        if (readable) {
            QCOMPARE(QSize(read.width, read.height), size);
            QCOMPARE(read.chromaFormat, chromaFormat);
        }
    }

    // A cloud frame comes to the pane as the device sent it: a key frame whose sets end
    // with an SPS of 16000x16000 pictures (16x16 shown), replacing the stream's own, is
    // refused like on every path to a decoder, and so are the pictures that follow it
    // until a key frame passes: the file holds the pictures before it only.
    void cloudFrameWithAHugeSpsIsRefused()
    {
        ScopedFakeClock clock(kStart);
        const QString folder = fresh("cloud");
        PaneRecorder recorder;
        QVERIFY(recorder.start(folder, false));
        const qint64 t = clock->now().toSecsSinceEpoch();
        for (int k = 0; k < 10; ++k)
            recorder.step(m_clip.frames.at(k).constData(), m_clip.frames.at(k).size(), t);
        const QByteArray huge = TinyH264::sps(16000, 16000, QSize(16, 16));
        const QByteArray &key = m_clip.frames.at(0);
        R6FrameHeader header;
        memcpy(&header, key.constData(), sizeof header);
        QVERIFY(r6IsKeyFrameType(header.uiFrameType));
        QList<QByteArray> units;
        const auto *payload = reinterpret_cast<const uint8_t *>(key.constData()) + kR6FrameHeaderSize;
        calvane::forEachNalUnit(payload, size_t(key.size()) - kR6FrameHeaderSize, [&](const uint8_t *unit, size_t n) {
            units << QByteArray(reinterpret_cast<const char *>(unit), int(n));
            if ((unit[0] & 0x1f) == 7)
                units << huge;
            return true;
        });
        QVERIFY(units.contains(huge));
        const QByteArray forged = TinyH264::annexB(units);
        header.uiDataLen = quint32(forged.size());
        QByteArray frame(reinterpret_cast<const char *>(&header), sizeof header);
        frame += forged;
        recorder.step(frame.constData(), frame.size(), t);
        for (int k = 10; k < 15; ++k)
            recorder.step(m_clip.frames.at(k).constData(), m_clip.frames.at(k).size(), t);
        QVERIFY(recorder.stop());
        verifyPlayable(folder + "/_20240105093000.mp4", 10);
    }

    // Through the pane: the folder of its serial and channel, the message at the end,
    // the file finished when the pane closes or is destroyed while recording.
    void paneRecording_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("stopped") << "stop";
        QTest::newRow("pane closed") << "close";
        QTest::newRow("pane destroyed") << "destroy";
    }

    void paneRecording()
    {
        QFETCH(QString, ending);
        ScopedFakeClock clock(kStart);
        HintSeam hints;
        g_manualVideoPath = fresh("manual-" + ending);
        auto grid = std::make_unique<MulitWindow>(nullptr, 1, 1, true);
        VideoWindow *pane = grid->window(0);
        pane->startPlay();
        pane->setSerial("ABC");
        pane->setChannel(2);
        pane->slot_video();
        QVERIFY(pane->isRecording());
        const QString folder = g_manualVideoPath + "/ABC/ch2";
        QVERIFY(QDir(folder).exists());
        for (int k = 0; k < 12; ++k) {
            QByteArray frame = m_clip.frames.at(k);
            StreamWorker::onRealtimeData(0, kStreamDataFrame, 0, frame.data(), frame.size(), pane->feedKey());
        }
        QVERIFY(pane->hasRecordWriter());
        QCOMPARE(pane->recordFilePath(), folder + "/_20240105093000.mp4");
        if (ending == "stop") {
            pane->slot_video();
            QCOMPARE(hints.texts(), QStringList{"RecordPlan.SavePath " + folder + "/"});
        } else if (ending == "close") {
            pane->slot_close_video();
            QCOMPARE(hints.count(), 1);
        } else {
            grid.reset();
            QCOMPARE(hints.count(), 0);
        }
        if (grid) {
            QVERIFY(!pane->isRecording());
            QVERIFY(!pane->hasRecordWriter());
        }
        verifyPlayable(folder + "/_20240105093000.mp4", 12);
    }

    void unsafeSerialRecordsNothing()
    {
        g_manualVideoPath = fresh("manual-unsafe");
        MulitWindow grid(nullptr, 1, 1, true);
        VideoWindow *pane = grid.window(0);
        pane->startPlay();
        pane->setSerial("..");
        pane->setChannel(1);
        pane->slot_open_record();
        QVERIFY(!pane->isRecording());
        QVERIFY(filesIn(g_manualVideoPath).isEmpty());
        QVERIFY(QDir(g_manualVideoPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    // A local-playback pane asks the recording engine for its snapshot and its file's
    // folder; without a player it does nothing.
    void localPlaybackPane()
    {
        ScopedFakeClock clock(kStart);
        g_capturePath = fresh("capture-local");
        QFile(g_capturePath + "/20240105_093000.jpg").open(QIODevice::WriteOnly);
        LocalPlayerAccess::Functions f;
        f.capture = fakeCapture;
        f.currentFilePath = fakeFilePath;
        LocalPlayerAccess::setFunctions(f);
        const auto restore = qScopeGuard([] { LocalPlayerAccess::setFunctions({}); });
        m_opened.clear();
        g_captured.clear();
        VideoWindow pane(nullptr, nullptr, true);
        pane.slot_capture();
        pane.slot_file_path();
        QVERIFY(g_captured.isEmpty());
        QVERIFY(m_opened.isEmpty());
        int player = 0;
        pane.setPlaybackSession(&player);
        pane.slot_capture(); // the engine answers false: no folder opens
        QCOMPARE(g_captured, QStringList{g_capturePath + "/20240105_093000_1.jpg"});
        QVERIFY(m_opened.isEmpty());
        QFile(g_capturePath + "/20240105_093000_1.jpg").open(QIODevice::WriteOnly);
        pane.slot_capture();
        QCOMPARE(g_captured.last(), g_capturePath + "/20240105_093000_2.jpg");
        QCOMPARE(m_opened, QStringList{g_capturePath});
        pane.slot_file_path();
        QCOMPARE(m_opened, (QStringList{g_capturePath, "/records/NVR1/ch3/20240105"}));
    }

    // A channel added to a running strategy while a pane shows its stream (the preview's
    // record action, "Open all record", a new strategy's channels) records from the key
    // frame the pane's stream kept, on the main stream or the sub stream the strategy
    // records, and after the stream was connected again from the new session's key frame:
    // added 10 s into a group of 20 s, its file holds every picture from that key frame
    // on, none from before the reconnection, rather than beginning at the next key frame.
    // Added after a reconnection before the new session's first picture, it begins at
    // that picture: the old session's group was given up. Added after the pane was told
    // its camera waits for a picture (a camera remembered slow, whose pictures then paused
    // past its current pace) it begins at the kept key frame all the same: the stream was
    // not connected again.
    void recordingAddedToAnOpenPane_data()
    {
        QTest::addColumn<int>("streamType");
        QTest::addColumn<bool>("reconnected");
        QTest::addColumn<int>("beforeAdd"); // pictures of the group before the add
        QTest::addColumn<bool>("waited");   // the pane told its camera waits, within the group
        QTest::newRow("main stream") << int(OrvexClient_MainStream) << false << 250 << false;
        QTest::newRow("sub stream") << int(OrvexClient_SubStream) << false << 250 << false;
        QTest::newRow("main stream after a reconnection") << int(OrvexClient_MainStream) << true << 250 << false;
        QTest::newRow("sub stream after a reconnection") << int(OrvexClient_SubStream) << true << 250 << false;
        QTest::newRow("after a reconnection, before the new session's key frame")
            << int(OrvexClient_MainStream) << true << 0 << false;
        QTest::newRow("main stream, told its camera waits") << int(OrvexClient_MainStream) << false << 250 << true;
    }

    void recordingAddedToAnOpenPane()
    {
        QFETCH(int, streamType);
        QFETCH(bool, reconnected);
        QFETCH(int, beforeAdd);
        QFETCH(bool, waited);
        constexpr int kBoundMs = 30000;
        constexpr int kGroup = 500;      // 20 s of pictures 40 ms apart
        constexpr int kAfterAdd = 25;
        TempProgramDir program;
        ClientDb::open();
        const auto closeDb = qScopeGuard([] { ClientDb::close(); });
        QTemporaryDir dir;
        const QString root = dir.filePath("d") + "/";
        QVERIFY(QDir().mkpath(root));
        ScopedStepClock clock; // a Tuesday afternoon
        FakeDriveSource drives;
        drives.setFree(root, 100 * kGB);
        refreshDiskStates(QStringList());
        RecordingDrives::choose({root});

        const RtspClientSettings defaults = rtspClientSettings();
        RtspClientSettings settings = defaults;
        // Only the step clock moves; the reconnection follows a drop at once. A stream
        // whose camera is waited for is judged as in the field.
        settings.dataTimeoutMs = waited ? 5000 : 24 * 3600 * 1000;
        settings.longestGroupMs = waited ? 30000 : 24 * 3600 * 1000;
        settings.firstRetryMs = 10;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main.h264";
        auto peer = std::make_unique<PacingRtspPeer>(behaviour);
        QVERIFY(peer->start());
        const QString serial = QStringLiteral("STEPPED1");
        TestDeviceLookup::add(serial, std::make_shared<SteppedCamera>(serial, peer->url("/live/ch1/0")));
        StreamManager::setDeviceLookup(&TestDeviceLookup::find);
        RecordingSources::setDeviceLookup(&TestDeviceLookup::find);

        FrameCollector pane;
        StreamOpenParam param;
        param.serial = serial;
        param.channel = 1;
        param.streamType = streamType;
        param.callback = FrameCollector::onData;
        param.user = &pane;
        StreamSession *paneSession = StreamManager::openRealtime(param);
        auto strategy = std::make_shared<StorageStrategy>();
        // Whatever fails, the recording and the pane's stream are closed, and their
        // closes have ended, before the clock, the peer and the settings go.
        const auto restore = qScopeGuard([&] {
            strategy->stopAll();
            strategy.reset();
            StreamManager::closeRealtime(paneSession);
            StreamManager::detail::awaitDetached(kBoundMs);
            setRtspClientSettings(defaults);
            RecordingSources::setDeviceLookup(nullptr);
            StreamManager::setDeviceLookup(nullptr);
            TestDeviceLookup::clear();
        });
        QVERIFY(paneSession);
        QTRY_COMPARE_WITH_TIMEOUT(peer->requests("PLAY"), 1, kBoundMs);

        int sent = 0;
        int inGroup = 0;
        auto videoHanded = [&] {
            return FrameCollector::count(pane.frames(), FrameCollector::isVideo);
        };
        // Pictures 40 ms apart by the clock, each handed to the pane before the next.
        auto send = [&](int pictures) {
            for (int i = 0; i < pictures; ++i, ++inGroup) {
                if (inGroup == kGroup)
                    inGroup = 0;
                clock->advance(40);
                peer->sendPicture(tinyPicture(inGroup));
                ++sent;
                if (!pane.waitFor([&](const FrameCollector::Frames &f) {
                        return FrameCollector::count(f, FrameCollector::isVideo) >= sent;
                    }, kBoundMs))
                    return false;
            }
            return true;
        };
        if (reconnected) {
            // The old session's group, 3 s of it, then the device drops the connection
            // and the stream is connected again: its new session begins at a key frame.
            QVERIFY(send(75));
            peer->dropConnection();
            QVERIFY(QTest::qWaitFor([&] {
                clock->advance(10);
                return peer->requests("PLAY") == 2;
            }, kBoundMs));
            sent = videoHanded();
            inGroup = 0;
        }
        if (waited) {
            // A still scene first (pictures 4 s apart, remembered as the camera's pace:
            // waited for 12 s), then motion, then a pause of 6 s: past its current pace's
            // 5 s, the pane is told it waits.
            QVERIFY(send(1));
            for (int i = 0; i < 2; ++i) {
                clock->advance(3960);
                QVERIFY(send(1));
            }
            QVERIFY(send(100));
            for (int paused = 0; paused < 6000; paused += 1500) {
                clock->advance(1500);
                QTest::qWait(300); // the session looks at the clock every 200 ms
            }
            QVERIFY2(pane.waitFor([](const FrameCollector::Frames &f) {
                         return std::any_of(f.begin(), f.end(),
                                            [](const ReceivedFrame &r) { return r.dataType == kStreamDataWaiting; });
                     }, kBoundMs),
                     "not told it waits");
            const FrameCollector::Frames told = pane.frames();
            QVERIFY(std::none_of(told.begin(), told.end(),
                                 [](const ReceivedFrame &r) { return r.dataType == kStreamDataReconnecting; }));
        }
        QVERIFY(send(beforeAdd - inGroup));

        // The channel is added to a strategy that records now, whose next step starts it.
        StrategyInfo info;
        info.name = QStringLiteral("Day");
        info.startRun = true;
        info.DiskPartition = root;
        info.streamType = streamType;
        strategy->setInfo(info);
        StrategyPlan always;
        for (auto &day : always.days)
            day[0] = PlanSegment{0, 86400};
        strategy->setPlan(always);
        QVERIFY(strategy->addChannel(serial, 1));
        strategy->tick();
        const OwnersList<StorageCh>::Items channels = strategy->channels();
        QCOMPARE(int(channels.size()), 1);
        const std::shared_ptr<StorageCh> channel = channels.front();
        QVERIFY(channel->isRecording());
        // The rest of the group and the next one's first second: the next key frame
        // comes 10 s after the add.
        const int rest = kGroup - beforeAdd;
        QVERIFY(send(rest + kAfterAdd));
        const qint64 expected = beforeAdd + rest + kAfterAdd;
        QVERIFY2(QTest::qWaitFor([&] { return channel->handledFrames() >= expected; }, kBoundMs),
                 qPrintable(QStringLiteral("%1 of %2 frames handled").arg(channel->handledFrames()).arg(expected)));
        strategy->stopAll();

        QStringList files;
        QDirIterator it(root, {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        QVERIFY2(!files.isEmpty(), "no file");
        // From the kept key frame on: the first file holds the group the pane's stream
        // kept, the live pictures after it and the next group's first.
        QCOMPARE(picturesIn(files.first()), int(expected));
        QCOMPARE(files.size(), 1);
    }

    // A live pane whose camera dies while its server still answers, each reconnection
    // bringing one picture of it and no more: once the pane said nothing comes, it says so
    // the whole time, "Waiting for a picture from the camera…" over each session's one
    // picture, until the camera is back at its pace, when it says nothing at once.
    void aPaneStandsToldOfACameraSendingOnePictureASession()
    {
        constexpr int kBoundMs = 30000;
        ScopedStepClock clock;
        const RtspClientSettings defaults = rtspClientSettings();
        RtspClientSettings settings = defaults;
        settings.dataTimeoutMs = 5000;
        settings.longestGroupMs = 30000;
        settings.firstRetryMs = 1000;
        settings.maxRetryMs = 8000;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main.h264";
        auto peer = std::make_unique<PacingRtspPeer>(behaviour);
        QVERIFY(peer->start());
        const QString serial = QStringLiteral("STEPPED2");
        TestDeviceLookup::add(serial, std::make_shared<SteppedCamera>(serial, peer->url("/live/ch1/0")));
        StreamManager::setDeviceLookup(&TestDeviceLookup::find);
        StreamWorker::setDeviceLookup(&TestDeviceLookup::find);
        auto grid = std::make_unique<MulitWindow>(nullptr, 1, 1, true);
        VideoWindow *pane = grid->window(0);
        // Beside the pane, a consumer of the same stream by which the test sees what the
        // stream delivered: the pane was handed each delivery with it.
        FrameCollector beside;
        StreamSession *besideSession = nullptr;
        const auto restore = qScopeGuard([&] {
            StreamManager::closeRealtime(besideSession);
            grid.reset();
            StreamManager::detail::awaitDetached(kBoundMs);
            setRtspClientSettings(defaults);
            StreamWorker::setDeviceLookup(nullptr);
            StreamManager::setDeviceLookup(nullptr);
            TestDeviceLookup::clear();
        });
        grid->openRealtimeInWindow(serial, 1, 0);
        QTRY_VERIFY_WITH_TIMEOUT(pane->isPlaying(), kBoundMs);
        StreamOpenParam param;
        param.serial = serial;
        param.channel = 1;
        param.streamType = pane->streamType();
        param.callback = FrameCollector::onData;
        param.user = &beside;
        besideSession = StreamManager::openRealtime(param);
        QVERIFY(besideSession);
        QTRY_COMPARE_WITH_TIMEOUT(peer->requests("PLAY"), 1, kBoundMs);
        QVERIFY(peer->settle());

        auto notice = [pane] { return pane->findChild<QLabel *>(QStringLiteral("label_stream_notice")); };
        auto saying = [&] { return notice() && !notice()->isHidden() ? notice()->text() : QString(); };
        const QString silent = translate(QStringLiteral("Preview.StreamSilent"));
        const QString waiting = translate(QStringLiteral("Preview.StreamWaiting"));
        int inGroup = 0;
        // A picture after the step, handed to the pane.
        auto take = [&](int stepMs) {
            clock->advance(stepMs);
            const int before = FrameCollector::count(beside.frames(), FrameCollector::isVideo);
            peer->sendPicture(tinyPicture(inGroup++ % 25));
            return beside.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) > before;
            }, kBoundMs);
        };
        // Up to its stall and one step on, looked at as the session looks (every 200 ms):
        // connected again, and after the pause playing anew from a key frame.
        int sessions = 1;
        auto silence = [&](int stallMs, const QString &meanwhile) {
            for (int elapsed = 0; elapsed < stallMs; elapsed += 2500) {
                clock->advance(std::min(2500, stallMs - elapsed));
                QTest::qWait(500);
                QCOMPARE(saying(), meanwhile);
            }
            clock->advance(1);
            QTRY_COMPARE_WITH_TIMEOUT(saying(), silent, kBoundMs);
            QVERIFY(clock->waitForSleepers(1));
            clock->advance(settings.maxRetryMs);
            ++sessions;
            QTRY_COMPARE_WITH_TIMEOUT(peer->requests("PLAY"), sessions, kBoundMs);
            QVERIFY(peer->settle());
            inGroup = 0;
        };

        for (int i = 0; i < 50; ++i)
            QVERIFY(take(i == 0 ? 0 : 40));
        QCOMPARE(saying(), QString());
        silence(5000, QString());
        QVERIFY(!QTest::currentTestFailed());
        for (int reconnection = 1; reconnection <= 2; ++reconnection) {
            QVERIFY(take(1000));
            QTRY_COMPARE_WITH_TIMEOUT(saying(), waiting, kBoundMs);
            silence(15000, waiting);
            if (QTest::currentTestFailed())
                return;
        }
        // Back at its pace: its second picture shows it.
        QVERIFY(take(1000));
        QVERIFY(take(40));
        QTRY_COMPARE_WITH_TIMEOUT(saying(), QString(), kBoundMs);
        for (int i = 0; i < 25; ++i)
            QVERIFY(take(40));
        QTest::qWait(500);
        QCOMPARE(saying(), QString());
    }

    // A snapshot saves the next picture shown as a JPEG of the picture's size, opens the
    // capture folder, and does not replace the snapshot taken in the same second.
    void snapshot()
    {
        ScopedFakeClock clock(kStart);
        g_capturePath = fresh("capture");
        m_opened.clear();
        MulitWindow grid(nullptr, 1, 1, true);
        grid.resize(320, 240);
        grid.show();
        VideoWindow *pane = grid.window(0);
        pane->slot_capture(); // not playing: nothing
        pane->startPlay();
        int fed = 0;
        const auto feedUntil = [&](const std::function<bool()> &done) {
            for (int round = 0; round < 400 && !done(); ++round) {
                QByteArray frame = m_clip.frames.at(fed++ % m_clip.frames.size());
                StreamWorker::onRealtimeData(0, kStreamDataFrame, 0, frame.data(), frame.size(), pane->feedKey());
                QTest::qWait(10);
            }
            return done();
        };
        QVERIFY(feedUntil([&] {
            orvex::playsdk::PortCounters c;
            return orvex::playsdk::portCounters(pane->port(), &c) && c.picturesShown > 3;
        }));
        QVERIFY(filesIn(g_capturePath).isEmpty());
        pane->slot_capture();
        QVERIFY(feedUntil([&] { return filesIn(g_capturePath).size() == 1; }));
        pane->slot_capture();
        QVERIFY(feedUntil([&] { return filesIn(g_capturePath).size() == 2; }));
        QTest::qWait(200);
        QCOMPARE(filesIn(g_capturePath), (QStringList{"20240105_093000.jpg", "20240105_093000_1.jpg"}));
        QImageReader reader(g_capturePath + "/20240105_093000.jpg");
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.size(), QSize(m_clip.width, m_clip.height));
        QCOMPARE(m_opened, (QStringList{g_capturePath, g_capturePath}));
    }
};

QTEST_MAIN(TestPaneRecording)
#include "tst_panerecording.moc"
