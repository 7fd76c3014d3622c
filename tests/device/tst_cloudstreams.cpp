// Cloud streams against the fake cloud platform: the frames of a live stream reach the
// sink behind 36 reserved bytes, replay and its controls reach the SDK, and the intercom
// handshake waits for its two events per handle and gives up in time.
#include "DeviceIOT.h"
#include "FakeClock.h"
#include "FakeIotBackend.h"
#include "MediaTools.h"
#include "R6FrameHeader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

namespace {

// A record of one call of the sink. sink() fills it by position, so the order of the fields has to
// match the order in its initialiser list.
struct SinkFrame
{
    int handle = 0;
    bool keyFrame = false;
    int codec = 0;
    int isAudio = 0;
    int timeMs = 0;
    int audio[3] = {};
    QByteArray bytes; // the whole buffer as the sink got it
};

// Guards g_sinkFrames, because frames can arrive on the SDK's thread while the test thread reads
// or clears the list. All access to the list takes this lock.
std::mutex g_sinkMutex;
QList<SinkFrame> g_sinkFrames;

void sink(int handle, bool keyFrame, int codec, int isAudio, int timeMs, int a1, int a2, int a3, char *buffer,
          int length)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // QByteArray copies the bytes, so the record stays valid whatever happens to the buffer once
    // the callback returns.
    g_sinkFrames.append({handle, keyFrame, codec, isAudio, timeMs, {a1, a2, a3}, QByteArray(buffer, length)});
}

// Returns a copy taken under the lock. The caller can walk through it without holding the mutex,
// and frames that arrive later do not change it.
QList<SinkFrame> sinkFrames()
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    return g_sinkFrames;
}

// A cheap count for the polling loops, which would otherwise copy the list on each try.
int sinkFrameCount()
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    return g_sinkFrames.size();
}

} // namespace

// The callbacks are static members of DeviceIOT and the sink is a global list, so both outlive a
// single test. init empties the list, and cleanup removes the callbacks before the next test
// installs its own backend.
class TestCloudStreams : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    // The clip cut into pictures, as the reference for what the sink gets. The fake plays the same
    // clip from the file at m_clipPath.
    QVector<calvanetest::AccessUnit> m_clip;
    QString m_clipPath;

    // Describes the fake's account: a camera without sub-devices and a recorder with channels 1
    // and 2. A delay of -1 means that the event does not come at all. The clip path is set in
    // initTestCase, so this is of use only after that.
    QJsonObject fixture(int event3DelayMs = 0, int event7DelayMs = 0) const
    {
        const QJsonArray subs{QJsonObject{{"id", "nvr-1-c1"}, {"name", "NVR-CH1"}},
                              QJsonObject{{"id", "nvr-1-c2"}, {"name", "NVR-CH2"}}};
        const QJsonArray devices{QJsonObject{{"id", "cam-1"}, {"name", "IPC"}, {"status", 1}},
                                 QJsonObject{{"id", "nvr-1"}, {"name", "NVR"}, {"nodeType", "GATEWAY"},
                                             {"status", 1}, {"subDevices", subs}}};
        return {{"devices", devices},
                {"media", QJsonObject{{"clip", m_clipPath}, {"fps", 25}}},
                {"intercom", QJsonObject{{"event3DelayMs", event3DelayMs}, {"event7DelayMs", event7DelayMs}}}};
    }

    // Looks the device up in the cloud list, so a backend has to be installed first. An unknown id
    // gives a null pointer.
    static std::shared_ptr<DeviceIOT> device(const QString &id)
    {
        for (const DeviceInfo &info : DeviceIOT::loadCloudDevices()) {
            if (info.serialNumber == id) {
                auto d = std::make_shared<DeviceIOT>();
                d->setDeviceInfo(info);
                return d;
            }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        calvanetest::ClipParams params;
        params.seconds = 1;
        params.width = 160;
        params.height = 120;
        // A key frame every 10 pictures puts them at 0, 10 and 20 of the 25, which
        // replayAndItsControls relies on.
        params.gop = 10;
        QString error;
        const QByteArray clip = calvanetest::generateClip(params, m_media.path(), &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        m_clipPath = calvanetest::clipPath(params, m_media.path());
        m_clip = calvanetest::splitAccessUnits(clip, calvanetest::Codec::H264);
        QCOMPARE(m_clip.size(), 25);
    }

    // Runs before each test. replayAndItsControls also calls it directly to forget the pictures
    // that came before its seek.
    void init()
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        g_sinkFrames.clear();
    }

    // Without this, the sink of one test would still be set in the next, and
    // framesAsTheSdkDescribesThem, which starts by checking that frames are dropped without a
    // sink, would fail.
    void cleanup()
    {
        DeviceIOT::setFrameCallback(nullptr);
        DeviceIOT::clearSdkCallbacks();
    }

    // Each picture of the clip reaches the sink once, at the clip's pace, as 36 bytes left
    // free for the frame header followed by the picture; none comes after the close.
    void liveFramesReachTheSink()
    {
        auto fake = std::make_shared<FakeIotBackend>(fixture());
        ScopedIotBackend installed(fake);
        const auto camera = device("cam-1");
        DeviceIOT::registerSdkCallbacks();
        DeviceIOT::setFrameCallback(&sink);

        const int handle = camera->openRealTime(1, 1);
        QVERIFY(handle != 0);
        // The camera has no sub-devices, so the SDK gets the camera's own id and not that of a
        // channel.
        QCOMPARE(fake->calls("ims_iot_sdk_openRealTime").last().toObject()["args"].toArray(),
                 (QJsonArray{"cam-1", 1}));
        // Eight pictures at 40 ms each take about a third of a second. The 5 s limit only leaves
        // room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(sinkFrameCount() >= 8, 5000);
        QCOMPARE(camera->closeRealTime(handle), 0);
        const int afterClose = sinkFrameCount();
        // Three picture intervals of 40 ms, so a stream still running after the close would be
        // noticed.
        QTest::qWait(120);
        QCOMPARE(sinkFrameCount(), afterClose);

        const QList<SinkFrame> frames = sinkFrames();
        for (int i = 0; i < frames.size(); ++i) {
            const SinkFrame &f = frames.at(i);
            // On a slow run more than 25 pictures may have arrived. The clip then starts over, so
            // picture 25 is compared with unit 0.
            const calvanetest::AccessUnit &unit = m_clip.at(i % m_clip.size());
            QCOMPARE(f.handle, handle);
            QCOMPARE(f.bytes.size(), unit.data.size() + 36);
            QCOMPARE(f.bytes.left(36), QByteArray(36, '\0'));
            QVERIFY(f.bytes.mid(36) == unit.data);
            QCOMPARE(f.keyFrame, unit.key);
            QCOMPARE(f.codec, 0);
            QCOMPARE(f.isAudio, 0);
            // 25 pictures a second are 40 ms apart, so picture 8 carries 320. The time goes on
            // counting when the clip starts over.
            QCOMPARE(f.timeMs, i * 40);
        }
    }

    // Frames of any kind keep their description; without a sink they are dropped.
    void framesAsTheSdkDescribesThem()
    {
        auto fake = std::make_shared<FakeIotBackend>(fixture());
        ScopedIotBackend installed(fake);
        DeviceIOT::registerSdkCallbacks();

        FakeIotBackend::Frame audio;
        audio.mediaKind = 1;
        audio.codec = 3;
        audio.payload = QByteArray(1000, '\x5a');
        // Different first and last bytes make a payload that is shifted or cut by one byte show
        // up, which 1000 equal bytes would hide.
        audio.payload[0] = 1;
        audio.payload[999] = 2;
        audio.timeMs = 1234;
        audio.audioParam1 = 11;
        audio.audioParam2 = 22;
        audio.audioParam3 = 33;
        fake->sendFrame(77, audio); // no sink yet
        // Delivery may happen on another thread, so a count of 0 means something only once the
        // fake has nothing left to deliver.
        QVERIFY(fake->waitIdle());
        QCOMPARE(sinkFrameCount(), 0);

        DeviceIOT::setFrameCallback(&sink);
        fake->sendFrame(77, audio);
        FakeIotBackend::Frame h265;
        h265.codec = 1;
        h265.keyFrame = true;
        // The length is given because the data begins with zero bytes, where a plain C string
        // would end.
        h265.payload = QByteArray("\x00\x00\x00\x01\x40\x01", 6);
        fake->sendFrame(78, h265);
        FakeIotBackend::Frame empty;
        fake->sendFrame(79, empty);
        QVERIFY(fake->waitIdle());

        const QList<SinkFrame> frames = sinkFrames();
        // The three frames sent after the sink was set. The one sent before it must not be
        // delivered late.
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames.at(0).handle, 77);
        // 1000 bytes of payload plus the 36 reserved ones. In the same way the 6 bytes of the
        // second frame give 42, and the empty third frame gives 36.
        QCOMPARE(frames.at(0).bytes.size(), 1036);
        QVERIFY(frames.at(0).bytes.mid(36) == audio.payload);
        QCOMPARE(frames.at(0).isAudio, 1);
        QCOMPARE(frames.at(0).codec, 3);
        QCOMPARE(frames.at(0).timeMs, 1234);
        QCOMPARE(QVector<int>(frames.at(0).audio, frames.at(0).audio + 3), (QVector<int>{11, 22, 33}));
        QVERIFY(frames.at(1).keyFrame);
        QCOMPARE(frames.at(1).codec, 1);
        QCOMPARE(frames.at(1).bytes.size(), 42);
        QCOMPARE(frames.at(2).bytes.size(), 36);
    }

    void openingNeedsTheChannel()
    {
        auto fake = std::make_shared<FakeIotBackend>(fixture());
        ScopedIotBackend installed(fake);
        const auto recorder = device("nvr-1");
        // Loading the device list has already made SDK calls. They are cleared so that the final
        // check sees just those of the three opens.
        fake->clearCalls();
        // The recorder has channels 1 and 2, so 3 and 0 match nothing. Each open then returns 0,
        // the value for no handle, without asking the SDK.
        QCOMPARE(recorder->openRealTime(3, 0), 0);
        QCOMPARE(recorder->openReplay(0, 1700000000, 1700003600, 0), 0);
        QCOMPARE(recorder->openIntercom(3), 0);
        QVERIFY(fake->calls().isEmpty());
    }

    void replayAndItsControls()
    {
        auto fake = std::make_shared<FakeIotBackend>(fixture());
        ScopedIotBackend installed(fake);
        const auto recorder = device("nvr-1");
        DeviceIOT::registerSdkCallbacks();
        DeviceIOT::setFrameCallback(&sink);

        const int handle = recorder->openReplay(2, 1700000000, 1700003600, 5);
        QVERIFY(handle != 0);
        // Channel 2 is turned into the id of its sub-device, and the two times pass through
        // unchanged. The 5 given as last argument is not among the recorded ones.
        QCOMPARE(fake->calls("ims_iot_sdk_openReplay").last().toObject()["args"].toArray(),
                 (QJsonArray{"nvr-1-c2", 1700000000, 1700003600, 99, 0}));
        QCOMPARE(recorder->pause(handle, true), 0);
        QTest::qWait(60); // a picture on its way when the pause came has arrived by now
        // Has to come after the wait, or a late picture from before the pause would be counted
        // with those after the seek.
        init();
        // 800 ms at 40 ms a picture is picture 20. Position, key-frame mode and speed are all set
        // while paused, so no picture goes out under half-applied settings.
        QCOMPARE(recorder->seek(handle, 800), 0);
        QCOMPARE(recorder->setIFrameOnly(handle, true), 0);
        QCOMPARE(recorder->setSpeed(handle, 2), 0);
        QCOMPARE(recorder->pause(handle, false), 0);
        // From 800 ms on, key frames only: of a 1 s clip with a key frame every 10
        // pictures that is picture 20 alone, and the replay ends with the clip.
        QVERIFY(m_clip.at(20).key);
        QTRY_VERIFY_WITH_TIMEOUT(sinkFrameCount() >= 1, 5000);
        // Time for further pictures to arrive, so the check for exactly one frame below does not
        // pass just because it looked too early.
        QTest::qWait(100);
        QCOMPARE(recorder->closeReplay(handle), 0);
        // The first close gave up the handle, so a second one reports -1.
        QCOMPARE(recorder->closeReplay(handle), -1);
        for (const char *fn : {"ims_iot_sdk_Pause", "ims_iot_sdk_seek", "ims_iot_sdk_IFrameOnly", "ims_iot_sdk_setSpeed"})
            QCOMPARE(fake->calls(fn).first().toObject()["args"].toArray().at(0).toInt(), handle);
        const QList<SinkFrame> frames = sinkFrames();
        QCOMPARE(frames.size(), 1);
        QVERIFY(frames.first().keyFrame);
        QCOMPARE(frames.first().timeMs, 800);
        QVERIFY(frames.first().bytes.mid(36) == m_clip.at(20).data);
        QCOMPARE(fake->openStreamCount(), 0);
    }

    // The rows show the order of the handshake: event 3 allows the talk format to be set, and
    // event 7 completes the opening. Without event 7 the format has been set but no handle is
    // returned; without event 3 not even the format is.
    void intercom_data()
    {
        QTest::addColumn<bool>("fakeClock");
        QTest::addColumn<int>("event3DelayMs");
        QTest::addColumn<int>("event7DelayMs");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("formatSet");

        QTest::newRow("events inside the calls") << true << 0 << 0 << true << true;
        // These events come after 30 and 60 ms of real time from another thread, so this row runs
        // on the real clock.
        QTest::newRow("events from the SDK's thread") << false << 30 << 60 << true << true;
        QTest::newRow("no event 7") << true << 0 << -1 << false << true;
        QTest::newRow("no event 3") << true << -1 << 0 << false << false;
        // 5000 ms lies beyond the wait of about 3 s, so a late event counts the same as a missing
        // one.
        QTest::newRow("event 3 too late") << true << 5000 << 0 << false << false;
    }

    void intercom()
    {
        QFETCH(bool, fakeClock);
        QFETCH(int, event3DelayMs);
        QFETCH(int, event7DelayMs);
        QFETCH(bool, opens);
        QFETCH(bool, formatSet);
        // Declared before the backend, so the clock is destroyed after it and stays in place for
        // as long as the backend exists.
        std::unique_ptr<ScopedFakeClock> clock;
        if (fakeClock)
            clock = std::make_unique<ScopedFakeClock>();
        auto fake = std::make_shared<FakeIotBackend>(fixture(event3DelayMs, event7DelayMs));
        ScopedIotBackend installed(fake);
        const auto recorder = device("nvr-1");
        DeviceIOT::registerSdkCallbacks();

        const int handle = recorder->openIntercom(1);
        const QJsonArray opened = fake->calls("ims_iot_sdk_openIntercom");
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).toObject()["args"].toArray(), QJsonArray{"nvr-1-c1"});
        const QJsonArray format = fake->calls("ims_iot_sdk_SetTalkFormat");
        QCOMPARE(format.size(), formatSet ? 1 : 0);
        // A failed open returns 0 and not the handle the SDK had given out. In that case the
        // recorded handle is taken as it is, and the check covers the four values after it.
        if (formatSet)
            QCOMPARE(format.at(0).toObject()["args"].toArray(), (QJsonArray{handle == 0 ? format.at(0).toObject()["args"].toArray().at(0) : QJsonValue(handle), 1, 16, 8000, 1}));
        const QJsonArray closed = fake->calls("ims_iot_sdk_closeIntercom");
        if (opens) {
            QVERIFY(handle != 0);
            QVERIFY(closed.isEmpty());
            QCOMPARE(DeviceIOT::sendTalkData(handle, "\x01\x02\x03\x04", 4, 1700000000), 4);
            QCOMPARE(DeviceIOT::closeIntercom(handle), 0);
        } else {
            QCOMPARE(handle, 0);
            QCOMPARE(closed.size(), 1); // the half-open talk session is closed again
            if (fakeClock)
                QVERIFY(clock->clock().sleptMs() >= 3000 && clock->clock().sleptMs() <= 3200);
        }
        // Holds for both outcomes: the talk session was closed by the test, or by openIntercom
        // itself when it gave up.
        QCOMPARE(fake->openStreamCount(), 0);
    }

    // An event of another talk session does not complete this one's handshake.
    void intercomEventsBelongToTheirHandle()
    {
        ScopedFakeClock clock;
        // This session's own events do not come at all, so the only 3 and 7 around are those sent
        // for handle 1.
        auto fake = std::make_shared<FakeIotBackend>(fixture(-1, -1));
        ScopedIotBackend installed(fake);
        const auto camera = device("cam-1");
        DeviceIOT::registerSdkCallbacks();
        fake->sendEvent(1, 3, QByteArray());
        fake->sendEvent(1, 7, QByteArray());
        // Makes sure both events have been delivered before the open. If they counted for any
        // handle, openIntercom would return a handle and not 0.
        QVERIFY(fake->waitIdle());
        QCOMPARE(camera->openIntercom(1), 0);
        QCOMPARE(fake->calls("ims_iot_sdk_closeIntercom").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCloudStreams)
#include "tst_cloudstreams.moc"
