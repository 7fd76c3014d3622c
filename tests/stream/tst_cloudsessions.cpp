// The stream manager with cloud devices, through the fake cloud platform: the frame
// header written in front of every cloud frame, shared and parked live streams by the
// process clock, playback controls and talk sessions, and closes that wait for the
// frame a consumer is handling; stopping the manager waits for the closes on their way.
#include "DetachedTasks.h"
#include "DeviceIOT.h"
#include "FakeClock.h"
#include "FakeIotBackend.h"
#include "FrameCollector.h"
#include "Globals.h"
#include "MediaTools.h"
#include "StopWhileCloseHeld.h"
#include "StreamManager.h"
#include "TestDeviceLookup.h"

#include <QJsonArray>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// 14:07:09 UTC is 50829 seconds past midnight. The fake clock starts here and moves only when a
// test advances it, so the time in a live frame's header can be compared exactly.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
// Limits waits in real time, not by the fake clock. A wait that succeeds ends at once, so the full
// 30 seconds are spent only when something is stuck.
constexpr int kBoundMs = 30000;

// Passed through the data tables as int and cast back in the tests, so QtTest needs no metatype
// for it.
enum class Open { LiveMain, LiveSub, Playback };

// The fake platform, whose intercom closes can be held inside the platform call, as a
// device that is slow to answer holds them, until the test lets them go.
class HoldingIotBackend : public FakeIotBackend
{
public:
    using FakeIotBackend::FakeIotBackend;

    // Has to be set before the close is started: a close that passed the check in closeIntercom()
    // earlier runs through. Nobody waits for the flag to become true, so nothing is notified.
    void holdCloses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }

    // Lets go every close held at the moment and lets later ones pass. With none held it changes
    // nothing, which is why cleanup() can call it after each test.
    void releaseCloses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }

    // True once a close stands inside the hold; false if none arrives within the bound. A close
    // that has already left the hold doesn't count.
    bool waitForHeldClose()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return m_held > 0; });
    }

    // Holds the calling thread before the base class sees the close, so the fake platform does its
    // part only after the release. The hold is bounded too: a test that never releases delays the
    // closing thread by 30 seconds at most.
    int closeIntercom(int handle) override
    {
        {
            // This scope ends before the base call, so the mutex is not held while the platform
            // closes.
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_hold) {
                ++m_held;
                m_changed.notify_all();
                // The test and the held closes wait on the same condition variable, so a wake-up
                // may be meant for the other side. The predicate sorts that out, and notify_all()
                // is needed for the same reason.
                m_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return !m_hold; });
                --m_held;
            }
        }
        return FakeIotBackend::closeIntercom(handle);
    }

private:
    // Guards m_hold and m_held, which the test's thread and the closing threads both use.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    // Closes standing in the hold right now, not a total.
    int m_held = 0;
};

} // namespace

// Each test runs against a fresh fake platform, clock and device table, set up in init() and taken
// down in cleanup(). A test opens sessions through the stream manager, pushes frames into the
// platform by handle, and then checks what the FrameCollector received and which platform calls
// were recorded. Closes finish on other threads, so their calls are polled for rather than
// compared at once. Only the sample pictures, the login mode and the lookup function last for the
// whole run.
class TestCloudSessions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    // The sample pictures are generated once, since making a clip is slow work to repeat, and the
    // tests only read them.
    calvanetest::AccessUnit m_h264Key;
    calvanetest::AccessUnit m_h264Delta;
    calvanetest::AccessUnit m_h265Key;
    // Shared with the installed backend. The test keeps its own pointer to send frames, hold
    // closes and read the recorded calls.
    std::shared_ptr<HoldingIotBackend> m_fake;
    std::unique_ptr<ScopedIotBackend> m_installed;
    std::unique_ptr<ScopedFakeClock> m_clock;

    static QJsonObject fixture()
    {
        const QJsonArray subs{QJsonObject{{"id", "nvr-1-c1"}, {"name", "NVR-CH1"}}};
        const QJsonArray devices{QJsonObject{{"id", "cam-1"}, {"name", "IPC"}, {"status", 1}},
                                 QJsonObject{{"id", "nvr-1"}, {"name", "NVR"}, {"nodeType", "GATEWAY"},
                                             {"status", 1}, {"subDevices", subs}}};
        // No clip: the streams carry only the frames a test sends.
        return {{"devices", devices}, {"intercom", QJsonObject{{"event3DelayMs", 0}, {"event7DelayMs", 0}}}};
    }

    // Generates a one-second clip and returns its first access unit that is, or is not, a key
    // frame. Returns an empty unit when there is none; the error text is not looked at, so the
    // caller has to check the data.
    calvanetest::AccessUnit firstUnit(calvanetest::Codec codec, bool key)
    {
        calvanetest::ClipParams params;
        params.codec = codec;
        params.seconds = 1;
        // headerOfCloudFrames() and sharedStreamAndPictureSize() expect this 320x180 in the
        // headers, so the numbers have to change together.
        params.width = 320;
        params.height = 180;
        params.gop = 10;
        QString error;
        const QByteArray clip = calvanetest::generateClip(params, m_media.path(), &error);
        const auto units = calvanetest::splitAccessUnits(clip, codec);
        for (const auto &u : units) {
            if (u.key == key)
                return u;
        }
        return {};
    }

    // Returns null when the manager refuses the stream. The collector is handed over by address,
    // so it must outlive the session.
    StreamSession *open(Open kind, const QString &serial, FrameCollector &collector)
    {
        if (kind == Open::Playback) {
            PlaybackOpenParam p;
            p.serial = serial;
            p.channel = 1;
            // Midnight UTC on the date of kNow. The stop, 3600 seconds later, is the 1709600400
            // that cloudPlaybackControls() finds in the platform call.
            p.startTime = 1709596800;
            p.stopTime = p.startTime + 3600;
            return StreamManager::openPlayback(p, FrameCollector::onData, &collector);
        }
        StreamOpenParam p;
        p.serial = serial;
        p.channel = 1;
        p.streamType = kind == Open::LiveSub ? 1 : 0;
        p.callback = FrameCollector::onData;
        p.user = &collector;
        return StreamManager::openRealtime(p);
    }

    // The kind must be the one the session was opened with. Tests that need the handle afterwards
    // copy it first and do not touch the session again.
    static void close(Open kind, StreamSession *s)
    {
        if (kind == Open::Playback)
            StreamManager::closePlayback(s);
        else
            StreamManager::closeRealtime(s);
    }

    // Waits until the platform is idle, so the caller can look at the collector next. A failed
    // QVERIFY here leaves only this helper: the test is marked failed but runs on. Not usable
    // while a consumer is blocked in its callback.
    void send(int handle, const FakeIotBackend::Frame &frame)
    {
        m_fake->sendFrame(handle, frame);
        QVERIFY(m_fake->waitIdle());
    }

    int callCount(const QString &fn) const { return m_fake->calls(fn).size(); }

    // Opens a talk session and closes it with its close held in the platform.
    bool closeTalkHeld()
    {
        // No callback is set, as the stop tests only need a session to close.
        TalkOpenParam p;
        p.serial = "cam-1";
        p.channel = 1;
        StreamSession *talk = StreamManager::openTalk(p);
        if (!talk)
            return false;
        // Set before the close starts, or its thread could be through the platform call already.
        m_fake->holdCloses();
        StreamManager::closeTalk(talk); // returns; the close runs on a thread of its own
        // True means the close is certainly under way, so a following uninit() really has
        // something to wait for.
        return m_fake->waitForHeldClose();
    }

private slots:
    void initTestCase()
    {
        m_h264Key = firstUnit(calvanetest::Codec::H264, true);
        m_h264Delta = firstUnit(calvanetest::Codec::H264, false);
        m_h265Key = firstUnit(calvanetest::Codec::H265, true);
        // Stops the run here if a clip could not be made; otherwise the frame tests would send
        // empty pictures.
        QVERIFY(!m_h264Key.data.isEmpty() && !m_h264Delta.data.isEmpty() && !m_h265Key.data.isEmpty());
        // A process-wide setting, put back to local in cleanupTestCase().
        g_loginMode = LoginModeCloud;
        // Set once for the run; init() only refills the table behind it.
        StreamManager::setDeviceLookup(TestDeviceLookup::find);
    }

    void init()
    {
        // Clock and platform are put in place before the manager starts, so that it never sees the
        // real ones.
        m_clock = std::make_unique<ScopedFakeClock>(kNow.toLocalTime());
        m_fake = std::make_shared<HoldingIotBackend>(fixture());
        m_installed = std::make_unique<ScopedIotBackend>(m_fake);
        DeviceIOT::registerSdkCallbacks();
        TestDeviceLookup::clear();
        // The list comes from the fixture through the backend installed above, so this loop has to
        // follow the installation.
        for (const DeviceInfo &info : DeviceIOT::loadCloudDevices()) {
            auto device = std::make_shared<DeviceIOT>();
            device->setDeviceInfo(info);
            device->setOnline(true);
            TestDeviceLookup::add(info.serialNumber, device);
        }
        // The same camera, offline.
        auto offline = std::make_shared<DeviceIOT>();
        // Copies the record that the loop above registered, so it must come after it. Only the key
        // "cam-off" and the online flag set it apart.
        offline->setDeviceInfo(TestDeviceLookup::find("cam-1")->deviceInfo());
        offline->setOnline(false);
        TestDeviceLookup::add("cam-off", offline);
        StreamManager::init();
    }

    void cleanup()
    {
        // Comes first because uninit() waits for running closes, and its limit goes by the fake
        // clock, which stands still here.
        m_fake->releaseCloses(); // after a test that failed while holding one
        // Some tests have stopped the manager themselves, so this may be the second call in a row.
        StreamManager::uninit();
        // Streams close on threads of their own; the next test's platform starts its
        // handles afresh, so nothing of this one may still be on its way.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->openStreamCount(), 0, 5000);
        DeviceIOT::clearSdkCallbacks();
        // The backend is uninstalled before the test drops its own pointer, and the clock goes
        // last because the manager measures its waits by it.
        m_installed.reset();
        m_fake.reset();
        m_clock.reset();
    }

    void cleanupTestCase() { g_loginMode = LoginModeLocal; }

    // ---- the frame header ----

    void headerOfCloudFrames_data()
    {
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("isAudio");
        QTest::addColumn<bool>("keyFrame");
        // For pictures 0 is H.264 and 1 is H.265; in the audio rows the same column holds the
        // audio format.
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<int>("expectedAudioTag"); // -1: the frame is dropped
        // The type depends on the stream as well as the picture: main and playback use 1 for a key
        // frame and 9 for others, the sub stream 18 and 19. The last 0 is a filler, since picture
        // rows never compare the audio tag.
        QTest::newRow("live main key") << int(Open::LiveMain) << 0 << true << 0 << 1 << 0;
        QTest::newRow("live main picture") << int(Open::LiveMain) << 0 << false << 0 << 9 << 0;
        QTest::newRow("live sub key") << int(Open::LiveSub) << 0 << true << 0 << 18 << 0;
        QTest::newRow("live sub picture") << int(Open::LiveSub) << 0 << false << 0 << 19 << 0;
        QTest::newRow("playback key") << int(Open::Playback) << 0 << true << 0 << 1 << 0;
        QTest::newRow("playback picture") << int(Open::Playback) << 0 << false << 0 << 9 << 0;
        QTest::newRow("H.265 key") << int(Open::LiveMain) << 0 << true << 1 << 1 << 0;
        QTest::newRow("audio format 0") << int(Open::LiveMain) << 1 << false << 0 << 8 << 9;
        QTest::newRow("audio format 1") << int(Open::LiveMain) << 1 << false << 1 << 8 << 1;
        QTest::newRow("audio format 3 (G.711)") << int(Open::Playback) << 1 << false << 3 << 8 << 2;
        // The 8 is not compared: the test returns as soon as it has seen that nothing arrived.
        QTest::newRow("audio format 2 dropped") << int(Open::LiveMain) << 1 << false << 2 << 8 << -1;
    }

    void headerOfCloudFrames()
    {
        QFETCH(int, open);
        QFETCH(int, isAudio);
        QFETCH(bool, keyFrame);
        QFETCH(int, codec);
        QFETCH(int, expectedType);
        QFETCH(int, expectedAudioTag);
        FrameCollector collector;
        // QFETCH declares a local named open that hides the member function, hence this->.
        StreamSession *s = this->open(Open(open), "cam-1", collector);
        QVERIFY(s);

        FakeIotBackend::Frame frame;
        frame.mediaKind = isAudio;
        frame.codec = codec;
        frame.keyFrame = keyFrame;
        // Not a whole second on purpose: playback must split it into 12 s and 345000 µs, and the
        // picture clock turns it into 12345 * 90 = 1111050.
        frame.timeMs = 12345;
        // Wider than the one byte the header has for it: of 0x108 only the low byte, 0x08, is
        // expected to arrive.
        frame.audioParam1 = 0x108;
        frame.audioParam2 = 64;
        frame.audioParam3 = 1;
        // The non-key picture is sent with no key frame before it, which is the case where the
        // header's size stays 0.
        frame.payload = isAudio ? QByteArray(320, '\x7f')
                                : (codec ? m_h265Key.data : keyFrame ? m_h264Key.data : m_h264Delta.data);
        // The same frame goes out twice so that the frame count can be seen going from 0 to 1.
        send(s->handle, frame);
        send(s->handle, frame);
        // Closing before reading the frames means nothing can be added to the collector any more.
        close(Open(open), s);
        const FrameCollector::Frames frames = collector.frames();
        if (expectedAudioTag < 0) {
            QCOMPARE(int(frames.size()), 0);
            return;
        }
        QCOMPARE(int(frames.size()), 2);
        for (int i = 0; i < 2; ++i) {
            const ReceivedFrame &f = frames[size_t(i)];
            QCOMPARE(f.dataType, 7);
            QCOMPARE(f.param, 0u);
            // The header takes 36 bytes in front of the payload, so a 320-byte audio block arrives
            // as 356.
            QCOMPARE(f.length, frame.payload.size() + 36);
            QCOMPARE(f.header.uiStartId, kR6FrameStartId);
            QCOMPARE(int(f.header.uiFrameType), expectedType);
            QCOMPARE(int(f.header.uiDataLen), frame.payload.size());
            // Playback time is the requested start plus the frame's own time; live time is the
            // process clock and ignores the frame's.
            if (Open(open) == Open::Playback) {
                QCOMPARE(qint64(f.header.uiTimeSec), 1709596800 + 12);
                QCOMPARE(f.header.uiTimeUsec, 345000u);
            } else {
                QCOMPARE(qint64(f.header.uiTimeSec), kNow.toSecsSinceEpoch());
            }
            if (isAudio) {
                QCOMPARE(int(f.header.ucAudioCodec()), expectedAudioTag);
                QCOMPARE(int(f.header.ucAudioParam1()), 0x08);
                QCOMPARE(int(f.header.ucAudioParam2()), 64);
                QCOMPARE(int(f.header.ucAudioParam3()), 1);
                QCOMPARE(f.header.uiFrameId, 0u); // audio counts no picture
                QCOMPARE(f.header.uiPts, 0u);
            } else {
                QCOMPARE(f.header.uiFrameId, uint32_t(i));
                QCOMPARE(f.header.uiPts, 12345u * 90);
                QCOMPARE(f.header.ucCodec, codec ? uint8_t(R6_CODEC_H265) : uint8_t(R6_CODEC_H264));
                // The size the stream's own parameter sets declare, 0 before the first.
                QCOMPARE(int(f.header.usWidth), keyFrame ? 320 : 0);
                QCOMPARE(int(f.header.usHeight), keyFrame ? 180 : 0);
                QCOMPARE(f.header.ucPixFmt, uint8_t(0));
            }
        }
    }

    // The size found in a key frame holds for the pictures after it; every consumer of a
    // shared stream gets every frame with the first session's frame count.
    void sharedStreamAndPictureSize()
    {
        FrameCollector a, b;
        StreamSession *first = open(Open::LiveMain, "cam-1", a);
        StreamSession *second = open(Open::LiveMain, "cam-1", b);
        QVERIFY(first && second);
        // One platform stream serves both sessions: same handle, a single open call.
        QCOMPARE(second->handle, first->handle);
        QCOMPARE(callCount("ims_iot_sdk_openRealTime"), 1);
        FakeIotBackend::Frame key;
        key.keyFrame = true;
        key.payload = m_h264Key.data;
        FakeIotBackend::Frame delta;
        delta.payload = m_h264Delta.data;
        for (int i = 0; i < 3; ++i) {
            // Key frames at 0, 80 and 160 ms and the others 40 ms after each put frame i at i * 40
            // ms. The last one, i = 5, is at 200 ms with a timestamp of 18000.
            key.timeMs = i * 80;
            delta.timeMs = i * 80 + 40;
            send(first->handle, key);
            send(first->handle, delta);
        }
        for (FrameCollector *c : {&a, &b}) {
            const FrameCollector::Frames frames = c->frames();
            QCOMPARE(int(frames.size()), 6);
            for (size_t i = 0; i < frames.size(); ++i) {
                QCOMPARE(frames[i].header.uiFrameId, uint32_t(i));
                QCOMPARE(frames[i].header.uiPts, uint32_t(i * 40 * 90));
                // Holds for the odd frames too, which carry no size themselves and take it from
                // the key frame before.
                QCOMPARE(int(frames[i].header.usWidth), 320);
            }
        }
        StreamManager::closeRealtime(second);
        StreamManager::closeRealtime(first);
    }

    // ---- parked live streams ----

    void parkedStreamTakenOverWithinAMinute()
    {
        FrameCollector collector;
        StreamSession *s = open(Open::LiveSub, "cam-1", collector);
        QVERIFY(s);
        // Copied because the session is given back below, while the platform stream lives on under
        // this number.
        const int handle = s->handle;
        FakeIotBackend::Frame delta;
        delta.payload = m_h264Delta.data;
        send(handle, delta);
        StreamManager::closeRealtime(s); // the last consumer: parked, not closed
        (*m_clock)->advance(30 * 1000);
        StreamManager::closeIdleCloudSessions();
        // Parked for 30 seconds, under the limit of a minute, so the sweep leaves it alone.
        QCOMPARE(callCount("ims_iot_sdk_closeRealTime"), 0);

        FrameCollector again;
        s = open(Open::LiveSub, "cam-1", again);
        QVERIFY(s);
        QCOMPARE(s->handle, handle); // the same stream, never interrupted
        QCOMPARE(callCount("ims_iot_sdk_openRealTime"), 1);
        send(handle, delta);
        QCOMPARE(int(again.frames().size()), 1);
        QCOMPARE(again.frames().front().header.uiFrameId, 1u); // its count goes on
        QCOMPARE(int(collector.frames().size()), 1);          // the old consumer hears nothing more

        StreamManager::closeRealtime(s);
        (*m_clock)->advance(61 * 1000);
        StreamManager::closeIdleCloudSessions();
        // The second parking has its own age, 61 seconds, so this sweep does close it. The call
        // comes from another thread and has to be polled for.
        QTRY_COMPARE_WITH_TIMEOUT(callCount("ims_iot_sdk_closeRealTime"), 1, 5000);
        QCOMPARE(m_fake->calls("ims_iot_sdk_closeRealTime").last().toObject()["args"].toArray().first().toInt(), handle);

        FrameCollector fresh;
        s = open(Open::LiveSub, "cam-1", fresh);
        QVERIFY(s);
        // With the parked stream gone, the platform has to open a new one.
        QVERIFY(s->handle != handle);
        QCOMPARE(callCount("ims_iot_sdk_openRealTime"), 2);
        StreamManager::closeRealtime(s);
        // Stopping the manager closes what is parked, whatever its age.
        StreamManager::uninit();
        QTRY_COMPARE_WITH_TIMEOUT(callCount("ims_iot_sdk_closeRealTime"), 2, 5000);
    }

    // A close returns only after the frame its consumer is handling on the platform's
    // thread, whether the stream is parked or closed; nothing reaches the consumer later.
    void closeWaitsForTheFrameInHand_data()
    {
        QTest::addColumn<int>("open");
        QTest::newRow("live, parked") << int(Open::LiveMain);
        QTest::newRow("playback") << int(Open::Playback);
    }

    void closeWaitsForTheFrameInHand()
    {
        QFETCH(int, open);
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, release = false, callbackDone = false, closeReturned = false;
        int callsAfterClose = 0;
        FrameCollector collector;
        // Runs on the platform's thread. The first frame stays inside until released; later ones
        // pass straight through, but are counted if the close has already returned.
        collector.hook = [&](const ReceivedFrame &) {
            std::unique_lock<std::mutex> lock(mutex);
            if (closeReturned)
                ++callsAfterClose;
            if (inside)
                return;
            inside = true;
            changed.notify_all();
            // Waiting gives up the mutex, so the test and the closing thread can go on.
            changed.wait(lock, [&] { return release; });
            callbackDone = true;
        };
        StreamSession *s = this->open(Open(open), "cam-1", collector);
        QVERIFY(s);
        const int handle = s->handle;
        FakeIotBackend::Frame frame;
        frame.keyFrame = true;
        frame.payload = m_h264Key.data;
        // Sent without waiting for idle: the platform stays busy as long as the hook holds this
        // frame.
        m_fake->sendFrame(handle, frame);
        std::unique_lock<std::mutex> lock(mutex);
        QVERIFY(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
        lock.unlock();

        bool callbackDoneAtReturn = false;
        std::thread closer([&] {
            close(Open(open), s);
            // Taken right after the close returns, to record whether the callback had finished by
            // that moment.
            std::lock_guard<std::mutex> closed(mutex);
            callbackDoneAtReturn = callbackDone;
            closeReturned = true;
            changed.notify_all();
        });
        // A close that does not wait has returned by now; one that waits is let go.
        lock.lock();
        // A correct close cannot return yet, so this normally runs for its full second. The result
        // is not needed; what counts is what the closing thread recorded.
        changed.wait_for(lock, std::chrono::seconds(1), [&] { return closeReturned; });
        release = true;
        changed.notify_all();
        lock.unlock();
        closer.join();
        QVERIFY2(callbackDoneAtReturn, "the close returned while its consumer still handled a frame");
        // The live stream is only parked, so its handle is still open on the platform, yet this
        // frame must not reach the old consumer either.
        m_fake->sendFrame(handle, frame);
        QVERIFY(m_fake->waitIdle());
        lock.lock();
        QCOMPARE(callsAfterClose, 0);
    }

    // ---- playback ----

    void cloudPlaybackControls()
    {
        FrameCollector a, b, c;
        StreamSession *first = open(Open::Playback, "cam-1", a);
        StreamSession *second = open(Open::Playback, "cam-1", b);
        QVERIFY(first && second);
        // Two playbacks are open already; the third is refused and succeeds further down, once one
        // of them is closed.
        QVERIFY(!open(Open::Playback, "cam-1", c));
        QCOMPARE(m_fake->calls("ims_iot_sdk_openReplay").first().toObject()["args"].toArray(),
                 (QJsonArray{"cam-1", 1709596800, 1709600400, 99, 0}));

        // Reported as success although the platform is not asked to do anything.
        QVERIFY(StreamManager::seekPlayback(first, 1709596800 - 5)); // before the start: nothing
        QCOMPARE(callCount("ims_iot_sdk_seek"), 0);
        QVERIFY(StreamManager::seekPlayback(first, 1709596800 + 10));
        // The platform gets the offset from the playback's start in milliseconds: 10 seconds in
        // gives 10000.
        QCOMPARE(m_fake->calls("ims_iot_sdk_seek").last().toObject()["args"].toArray(), (QJsonArray{first->handle, 10000}));
        QVERIFY(StreamManager::setPlaybackSpeed(first, -2));
        QCOMPARE(m_fake->calls("ims_iot_sdk_setSpeed").last().toObject()["args"].toArray(), (QJsonArray{first->handle, -2}));
        QVERIFY(StreamManager::pausePlayback(first, true));
        QCOMPARE(callCount("ims_iot_sdk_Pause"), 1);
        QVERIFY(StreamManager::setPlaybackIFrameOnly(first, true));
        QCOMPARE(callCount("ims_iot_sdk_IFrameOnly"), 1);

        const int handle = first->handle;
        StreamManager::closePlayback(first);
        // The other playback is still open, so each one has a platform stream of its own to close.
        QTRY_COMPARE_WITH_TIMEOUT(callCount("ims_iot_sdk_closeReplay"), 1, 5000);
        FakeIotBackend::Frame late;
        late.payload = m_h264Delta.data;
        send(handle, late); // a frame of a closed handle finds no one
        // Nothing was sent to this consumer before the close, so 0 proves that the late frame was
        // dropped.
        QCOMPARE(int(a.frames().size()), 0);
        StreamSession *third = open(Open::Playback, "cam-1", c);
        QVERIFY(third);
        StreamManager::closePlayback(second);
        StreamManager::closePlayback(third);
    }

    // ---- talk ----

    void cloudTalk()
    {
        FrameCollector heard;
        TalkOpenParam p;
        p.serial = "cam-1";
        p.channel = 1;
        p.callback = FrameCollector::onData;
        p.user = &heard;
        StreamSession *talk = StreamManager::openTalk(p);
        QVERIFY(talk);
        QCOMPARE(talk->kind, int(StreamSession::Talk));
        QVERIFY(!StreamManager::openTalk(p)); // one talk per channel
        TalkOpenParam offline = p;
        offline.serial = "cam-off";
        // Same request, but for the device registered as offline: refused.
        QVERIFY(!StreamManager::openTalk(offline));

        const QByteArray block(320, '\x55');
        QVERIFY(StreamManager::sendTalkData(talk, block.constData(), block.size(), 1709596800));
        QCOMPARE(m_fake->calls("ims_iot_sdk_sendTalkData").last().toObject()["args"].toArray().at(0).toInt(),
                 talk->handle);

        // The device's voice arrives as it came, without a header.
        FakeIotBackend::Frame voice;
        voice.mediaKind = 1;
        voice.codec = 3;
        voice.payload = QByteArray(640, '\x21');
        m_fake->sendFrame(talk->handle, voice);
        QVERIFY(m_fake->waitIdle());
        QCOMPARE(int(heard.frames().size()), 1);
        // Exactly the 640 bytes sent; with a frame header it would be 676.
        QCOMPARE(heard.frames().front().length, 640);

        StreamManager::closeTalk(talk);
        // The close runs on its own thread, so the channel is opened again only after the platform
        // has seen it.
        QTRY_COMPARE_WITH_TIMEOUT(callCount("ims_iot_sdk_closeIntercom"), 1, 5000);
        StreamSession *again = StreamManager::openTalk(p);
        QVERIFY(again);
        // A missing session is refused even while another talk is open.
        QVERIFY(!StreamManager::sendTalkData(nullptr, block.constData(), block.size(), 0));
        StreamManager::closeTalk(again);
        QTRY_COMPARE_WITH_TIMEOUT(callCount("ims_iot_sdk_closeIntercom"), 2, 5000);
    }

    // ---- stopping ----

    // A close still running on its thread when the manager stops is waited for: what it
    // uses (the platform, the device's tables) may go as soon as uninit() returns.
    void uninitWaitsForTheClosesOnTheirWay()
    {
        QVERIFY(closeTalkHeld());
        // Releases the close only once the stop is waiting for it or has returned, and joins the
        // stopping thread before the checks below can leave the test.
        const StopOutcome stop = stopWhileCloseHeld([this] { m_fake->releaseCloses(); }, kBoundMs);
        QVERIFY(stop.settled);
        QVERIFY2(!stop.returnedEarly, "uninit returned while a device close still ran");
        // Read on the stopping thread directly after uninit(), so it shows what was left at that
        // moment.
        QCOMPARE(stop.runningAtReturn, 0);
        QCOMPARE(callCount("ims_iot_sdk_closeIntercom"), 1);
    }

    // A device that never answers does not hold the manager's stop for good: once its
    // bound has passed by the process clock, uninit() returns, the close still counted.
    void uninitGivesUpOnACloseThatDoesNotEnd()
    {
        QVERIFY(closeTalkHeld());
        std::atomic<bool> returned{false};
        std::thread stopper([&] {
            StreamManager::uninit();
            returned = true;
        });
        // The clock may move only after the wait has begun; advanced earlier, it would just shift
        // the start of the wait and the limit would not pass.
        const bool settled = waitingOrReturned(returned, kBoundMs);
        // Sampled before the advance, to tell a stop that never waited from one that gave up.
        const bool returnedEarly = returned;
        (*m_clock)->advance(5 * 60 * 1000); // far longer than uninit waits
        const bool gaveUp = QTest::qWaitFor([&] { return returned.load(); }, kBoundMs);
        // Read while the close is still held, so it must still be counted.
        const int runningAtReturn = DetachedTasks::instance().running();
        m_fake->releaseCloses();
        stopper.join();
        // The close left behind still uses the platform, so it has to end before cleanup() takes
        // that away.
        const bool drained = QTest::qWaitFor([] { return DetachedTasks::instance().running() == 0; }, kBoundMs);
        // All checks wait until the thread is joined: a failing QVERIFY returns from the test, and
        // destroying a joinable std::thread ends the process.
        QVERIFY(settled);
        QVERIFY2(!returnedEarly, "uninit returned while a device close still ran");
        QVERIFY(gaveUp);
        QCOMPARE(runningAtReturn, 1);
        QVERIFY(drained);
        QCOMPARE(callCount("ims_iot_sdk_closeIntercom"), 1);
    }
};

// Runs under a QCoreApplication, so the polling waits have an event loop and no display is needed.
QTEST_GUILESS_MAIN(TestCloudSessions)
#include "tst_cloudsessions.moc"
