// Talk-back: with the simulated camera's talk path (the fake microphone's blocks reach its
// back-channel in order and complete, the camera's voice reaches the play SDK's talk-back
// input), with a cloud camera through the fake cloud platform, the failures of a start
// step by step (each undoing what came before, in reverse order, with its text), and
// what the receiving callbacks pass on.
#include "DeviceIOT.h"
#include "FakeClock.h"
#include "FakeIotBackend.h"
#include "G711.h"
#include "Globals.h"
#include "Intercom.h"
#include "LanguageConfig.h"
#include "PlaySdk.h"
#include "R6FrameHeader.h"
#include "StreamManager.h"
#include "TempProgramDir.h"
#include "TestDeviceLookup.h"
#include "Translate.h"

#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <atomic>

using orvex::soundcapture::FakeSourceOptions;

namespace {

// Given in UTC, so its epoch seconds are the same on a machine in any time zone. cloudTalk() stops
// the clock at this instant and expects every block sent to carry those seconds.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);

// Counts the samples the play SDK puts out and drops their values. The count is locked because
// sound may be written on another thread while the test polls it.
class RecordingSink : public orvex::playsdk::SoundSink
{
public:
    void write(const std::int16_t *samples, int count) override
    {
        QMutexLocker lock(&m_mutex);
        m_count += count;
    }
    int count()
    {
        QMutexLocker lock(&m_mutex);
        return m_count;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_count = 0;
    }

private:
    QMutex m_mutex;
    int m_count = 0;
};

// The calls talk-back makes, in order, each passed on to the real library unless the
// test makes it fail.
QMutex g_callsMutex;
// Guarded by g_callsMutex. It grows until takeCalls() empties it, so each comparison covers what
// was called since the last take.
QStringList g_calls;
// Makes the recorded playSoundEx answer 0 without reaching the real library, so the output really
// stays off.
bool g_outputRefuses = false;
// Talk blocks are counted here and kept out of g_calls: how many go out depends on timing, so they
// would make the expected call lists unstable.
std::atomic<int> g_blocksSent{0};
QList<QPair<int, int>> g_heard; // codec, first byte of each talk-back block given to the output

void called(const char *name)
{
    QMutexLocker lock(&g_callsMutex);
    g_calls.append(QString::fromLatin1(name));
}

// Copies and empties the list under one lock, so a call recorded by another thread falls either
// into this take or into the next, never between them.
QStringList takeCalls()
{
    QMutexLocker lock(&g_callsMutex);
    const QStringList calls = g_calls;
    g_calls.clear();
    return calls;
}

// Each wrapper notes its name before it passes the call on, so a step that fails still appears in
// the list. Members not set here, such as inputAudioEx, keep the default that Libraries gives
// them.
Intercom::Libraries recordingLibraries()
{
    Intercom::Libraries l;
    l.captureInit = [](int kind, int period) { called("captureInit"); return Mavo_Sound_Capture_Init(kind, period); };
    l.captureSetCb = [](SoundCaptureCallback cb, void *user) {
        called("captureSetCb");
        return Mavo_Sound_Capture_SetCaptureCb(cb, user);
    };
    l.captureStart = [] { called("captureStart"); return Mavo_Sound_Capture_Start(); };
    l.captureStop = [] { called("captureStop"); return Mavo_Sound_Capture_Stop(); };
    l.captureUninit = [] { called("captureUninit"); return Mavo_Sound_Capture_Uninit(); };
    l.playSoundEx = [] { called("outputOn"); return g_outputRefuses ? 0 : R6_MP4Play_PlaySoundEX(); };
    l.stopSoundEx = [] { called("outputOff"); return R6_MP4Play_StopSoundEX(); };
    l.rtspOpen = [](const char *url, int version, int mode, RtspDataCallback cb, const char *user,
                    const char *password, void *data) {
        called("rtspOpen");
        return Mavo_RTSPClient_Open_V2(url, version, mode, cb, user, password, data);
    };
    l.rtspControl = [](int handle, int command, int tag, void *payload, int length, int r1, int r2) {
        if (command == kRtspTalkAudio)
            ++g_blocksSent;
        return Mavo_RTSPClient_Control(handle, command, tag, payload, length, r1, r2);
    };
    l.rtspClose = [](int handle) { called("rtspClose"); return Mavo_RTSPClient_Close(handle); };
    l.openTalk = [](TalkOpenParam p) { called("openTalk"); return StreamManager::openTalk(p); };
    l.closeTalk = [](StreamSession *s) { called("closeTalk"); StreamManager::closeTalk(s); };
    l.talkUrl = [](const QString &serial, int channel) {
        called("talkUrl");
        // Asks a default-constructed Libraries, which holds the real lookup; the set being built
        // here would only lead back to this wrapper.
        return Intercom::Libraries().talkUrl(serial, channel);
    };
    return l;
}

// The fixed seed gives the same samples on every run, from -15000 to 14999. Noise matters for
// unbrokenRun(): it looks up a block by its content, and silence or a steady tone would match in
// many places.
QVector<qint16> noise(int count)
{
    QRandomGenerator random(7);
    QVector<qint16> samples(count);
    for (qint16 &s : samples)
        s = qint16(int(random.bounded(30000u)) - 15000);
    return samples;
}

// What was received is an unbroken run of what was said, from the start of a block.
bool unbrokenRun(const QByteArray &received, const QByteArray &said)
{
    // Without one whole block there is nothing to look up, so too little sound counts as a
    // failure.
    if (received.size() < 320)
        return false;
    const int offset = said.indexOf(received.left(320));
    // Sound that begins with the third block is found at offset 640, a multiple of 320, and must
    // then match byte for byte to its end. A lost, doubled or swapped block breaks the match, and
    // so does a run past the end of what was said, because mid() then returns fewer bytes.
    return offset >= 0 && offset % 320 == 0 && said.mid(offset, received.size()) == received;
}

} // namespace

// One simulated camera, program folder and sound sink serve all the tests, and Intercom is a
// single instance. init() and cleanup() therefore run around every test and every data row, to put
// back the libraries, the microphone and the login mode, and to leave no talk running.
class TestIntercom : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramDir> m_dir;
    std::unique_ptr<DeviceSim> m_camera;
    QString m_serial;
    // Registered with the play SDK by address, so cleanupTestCase() has to unregister it before
    // this object goes.
    RecordingSink m_sink;
    QVector<qint16> m_voice;
    QString m_voiceFile;

    void useVoice()
    {
        FakeSourceOptions options;
        options.file = m_voiceFile;
        // A chunk is 1.25 blocks of 320 mu-law bytes, or 2.5 blocks of 320 bytes at 16 bits, so
        // chunk edges and block edges do not coincide. At this pace the 20 s of voice last about 4
        // s.
        options.chunkSamples = 400; // 50 ms of sound every 10 ms
        options.intervalMs = 10;
        orvex::soundcapture::useFakeSource(options);
    }

    // The talk-back output is off: a block given to it is not heard.
    bool outputOff()
    {
        // Samples from an earlier talk are still in the count and would look like sound from this
        // block.
        m_sink.clear();
        const QByteArray block(320, '\x10');
        R6_MP4Play_InputAudioEX(block.constData(), block.size(), 2);
        // Silence cannot be polled for, so the block gets a fixed time in which it would have been
        // heard.
        QTest::qWait(50);
        return m_sink.count() == 0;
    }

    // Both the method and the path must match. init() clears the camera's log, so the result
    // covers the current test or row only.
    int countMethod(const QString &method, const QString &path) const
    {
        int n = 0;
        for (const QJsonValue &v : m_camera->rtspLog()) {
            const QJsonObject e = v.toObject();
            n += e.value("method").toString() == method && e.value("path").toString() == path ? 1 : 0;
        }
        return n;
    }

private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        // startFailures() compares error texts through translate(), which needs this table.
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        g_loginMode = LoginModeLocal;
        Mavo_RTSPClient_Init(1);
        DeviceSim::Options options;
        options.rtspPort = 0;
        m_camera = std::make_unique<DeviceSim>(options);
        QVERIFY(m_camera->start());
        m_serial = TestDeviceLookup::addSimulated(*m_camera);
        QVERIFY(!m_serial.isEmpty());
        // Lets the stream manager find devices by serial in the test's own list, including those
        // that cloudTalk() and startFailures() add later.
        StreamManager::setDeviceLookup(TestDeviceLookup::find);
        orvex::playsdk::setSoundSink(&m_sink);

        m_voice = noise(8000 * 20);
        QByteArray pcm(m_voice.size() * 2, '\0');
        // Sample i lies at byte 2 * i, low byte first whatever the host's byte order; 160000
        // samples make 320000 bytes.
        for (int i = 0; i < m_voice.size(); ++i)
            qToLittleEndian<qint16>(m_voice.at(i), pcm.data() + 2 * i);
        QVERIFY(m_dir->writeFile(QStringLiteral("voice.raw"), pcm));
        m_voiceFile = m_dir->filePath(QStringLiteral("voice.raw"));
    }

    void init()
    {
        // Drops what the previous test left behind, such as the closing start and stop of
        // startFailures() and the stop in cleanup().
        takeCalls();
        g_outputRefuses = false;
        g_blocksSent = 0;
        Intercom::setLibraries(recordingLibraries());
        useVoice();
        QVERIFY(m_camera->clearRtspLog());
    }

    void cleanup()
    {
        // A failed check returns from its test at once, perhaps in the middle of a talk. The talk
        // is ended here while the libraries it was started with are still in place; when idle this
        // does nothing.
        Intercom::instance()->stopTalk();
        Intercom::setLibraries(Intercom::Libraries());
        orvex::soundcapture::useSystemSource();
        g_loginMode = LoginModeLocal;
    }

    void cleanupTestCase()
    {
        orvex::playsdk::setSoundSink(nullptr);
        StreamManager::setDeviceLookup(nullptr);
        TestDeviceLookup::clear();
        m_camera.reset();
    }

    // A LAN camera: the microphone's blocks go out on the talk path's back-channel, every
    // one of them, in order; the camera's voice is heard meanwhile; a second talk is
    // refused; the end stops the capture, closes the talk path and switches the output
    // off again.
    void localTalk()
    {
        Intercom *intercom = Intercom::instance();
        QString error;
        QVERIFY(intercom->startTalk(m_serial, 1, 3, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(intercom->isTalking());
        QVERIFY(!intercom->startTalk(m_serial, 1, 0, &error)); // one talk at a time

        // Reads the camera's own byte count for the talk path. Before the back-channel exists the
        // missing entries read as 0, so the polling below simply goes on.
        const auto received = [this] {
            return m_camera->rtspState().value("backchannel").toObject().value("/talk/ch0").toObject().value("bytes")
                .toInt();
        };
        // 60 blocks are 19200 bytes, which is 2.4 s of mu-law sound at one byte a sample.
        QTRY_VERIFY_WITH_TIMEOUT(received() >= 60 * 320, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_sink.count() >= 1600, 5000); // the camera's voice
        QVERIFY(intercom->stopTalk());
        QVERIFY(!intercom->isTalking());
        QVERIFY(!orvex::soundcapture::isCapturing());
        // Every name appears once, so the refused second start reached none of these functions.
        // The capture ends before the talk path closes, so the microphone is not still delivering
        // to a closed connection.
        QCOMPARE(takeCalls(), (QStringList{"captureInit", "captureSetCb", "captureStart", "outputOn", "talkUrl",
                                           "rtspOpen", "captureStop", "captureUninit", "rtspClose", "outputOff"}));
        QTRY_COMPARE_WITH_TIMEOUT(countMethod("TEARDOWN", "/talk/ch0"), 1, 5000);
        // The back-channel carries mu-law, one byte a sample, so a position in this array is also
        // a sample number.
        QByteArray said;
        for (qint16 s : m_voice)
            said.append(char(orvex::soundcapture::linearToMuLaw(s)));
        // Complete: every block sent arrived.
        QTRY_COMPARE_WITH_TIMEOUT(received(), g_blocksSent * 320, 5000);
        QVERIFY(unbrokenRun(m_camera->backchannelAudio("/talk/ch0"), said));
        QVERIFY(outputOff());
    }

    // A cloud camera: 16-bit blocks of 320 bytes with their capture time through the cloud
    // talk session, in order; the camera's voice, in pieces that are no whole blocks, is
    // heard whole.
    void cloudTalk()
    {
        ScopedFakeClock clock(kNow.toLocalTime());
        const QJsonArray devices{QJsonObject{{"id", "cam-1"}, {"name", "IPC"}, {"status", 1}}};
        auto fake = std::make_shared<FakeIotBackend>(QJsonObject{{"devices", devices}});
        ScopedIotBackend installed(fake);
        // The fake platform is installed before this, so the registration and the device list
        // below go through it.
        DeviceIOT::registerSdkCallbacks();
        // Adds each device under the serial startTalk() will ask for, and marks it online, since
        // an offline one refuses the talk.
        for (const DeviceInfo &info : DeviceIOT::loadCloudDevices()) {
            auto device = std::make_shared<DeviceIOT>();
            device->setDeviceInfo(info);
            device->setOnline(true);
            TestDeviceLookup::add(info.serialNumber, device);
        }
        g_loginMode = LoginModeCloud;
        StreamManager::init();

        Intercom *intercom = Intercom::instance();
        QString error;
        QVERIFY(intercom->startTalk("cam-1", 1, 0, &error));
        // Asks the fake afresh at each use, so the loop after the stop also checks the blocks sent
        // since the wait.
        const auto sent = [&] { return fake->calls("ims_iot_sdk_sendTalkData"); };
        QTRY_VERIFY_WITH_TIMEOUT(sent().size() >= 40, 10000);
        // The first argument of a send is the talk's handle, by which the fake is told where to
        // deliver the voice and which sound to return.
        const int handle = sent().first().toObject()["args"].toArray().at(0).toInt();

        m_sink.clear();
        FakeIotBackend::Frame voice;
        voice.mediaKind = 1;
        voice.codec = 3;
        // The first 500 bytes give one block and leave 180; with the next 500 that is 680, which
        // gives two more blocks and leaves 40.
        voice.payload = QByteArray(500, '\x21');
        fake->sendFrame(handle, voice);
        fake->sendFrame(handle, voice);
        QVERIFY(fake->waitIdle());
        QTRY_COMPARE_WITH_TIMEOUT(m_sink.count(), 3 * 320, 5000); // 1000 bytes: three blocks, 40 wait

        QVERIFY(intercom->stopTalk());
        // The same order as for a LAN camera, with openTalk in place of the address and the RTSP
        // open, and closeTalk in place of the RTSP close.
        QCOMPARE(takeCalls(), (QStringList{"captureInit", "captureSetCb", "captureStart", "outputOn", "openTalk",
                                           "captureStop", "captureUninit", "closeTalk", "outputOff"}));
        QTRY_COMPARE_WITH_TIMEOUT(fake->calls("ims_iot_sdk_closeIntercom").size(), 1, 5000);
        for (const QJsonValue &call : sent()) {
            const QJsonArray args = call.toObject()["args"].toArray();
            QCOMPARE(args.at(1).toInt(), 320);
            QCOMPARE(args.at(2).toInt(), int(kNow.toSecsSinceEpoch()));
        }
        // Here the sound goes out as 16-bit samples, so a block of 320 bytes is 160 samples, and
        // the run must begin at a multiple of 160.
        QByteArray said(m_voice.size() * 2, '\0');
        for (int i = 0; i < m_voice.size(); ++i)
            qToLittleEndian<qint16>(m_voice.at(i), said.data() + 2 * i);
        QVERIFY(unbrokenRun(fake->talkData(handle), said));

        StreamManager::uninit();
        DeviceIOT::clearSdkCallbacks();
    }

    // Each failing step undoes what came before it, in reverse order, and leaves talk-back
    // idle with the step's text (the cloud device that refuses the talk leaves the text
    // as it was).
    void startFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("errorKey");
        QTest::addColumn<QStringList>("calls");
        const QStringList started{"captureInit", "captureSetCb", "captureStart"};
        // What a failure after the output went on has to undo. The output goes off first here,
        // whereas an ordinary stop switches it off last.
        const QStringList undone{"outputOff", "captureStop", "captureUninit"};
        QTest::newRow("no microphone") << "no microphone" << "Intercom.CaptureInitFailed"
                                       << QStringList{"captureInit"};
        // The capture was initialised but never ran, so only captureUninit follows and no
        // captureStop.
        QTest::newRow("capture refused") << "capture refused" << "Intercom.CaptureStartFailed"
                                         << (started + QStringList{"captureUninit"});
        // The output never went on, so no outputOff is expected.
        QTest::newRow("output refused") << "output refused" << "Intercom.AudioDecodeFailed"
                                        << (started + QStringList{"outputOn", "captureStop", "captureUninit"});
        QTest::newRow("no talk address") << "no talk address" << "Intercom.NoTalkUrl"
                                         << (started + QStringList{"outputOn", "talkUrl"} + undone);
        // A refused open leaves no connection, so no rtspClose is expected; likewise the refused
        // cloud talk below has no closeTalk.
        QTest::newRow("talk path refused") << "talk path refused" << "Intercom.OpenStreamFailed"
                                           << (started + QStringList{"outputOn", "talkUrl", "rtspOpen"} + undone);
        QTest::newRow("cloud device offline") << "cloud device offline" << QString()
                                              << (started + QStringList{"outputOn", "openTalk"} + undone);
    }

    void startFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, errorKey);
        QFETCH(QStringList, calls);
        QString serial = m_serial;
        if (failure == "no microphone") {
            FakeSourceOptions absent;
            absent.present = false;
            orvex::soundcapture::useFakeSource(absent);
        } else if (failure == "capture refused") {
            FakeSourceOptions broken;
            // The microphone is present, so the initialisation succeeds, and the missing file
            // makes the start fail.
            broken.file = m_dir->filePath("missing.raw");
            orvex::soundcapture::useFakeSource(broken);
        } else if (failure == "output refused") {
            g_outputRefuses = true;
        } else if (failure == "no talk address") {
            serial = QStringLiteral("NOT-REGISTERED");
        } else if (failure == "talk path refused") {
            // The camera stays registered, so its talk address is still found and only the
            // connection fails.
            QVERIFY(m_camera->setRtspRunning(false));
        } else if (failure == "cloud device offline") {
            auto offline = std::make_shared<DeviceIOT>();
            DeviceInfo info;
            info.serialNumber = "cam-off";
            info.protocolType = "IOT";
            offline->setDeviceInfo(info);
            offline->setOnline(false);
            TestDeviceLookup::add("cam-off", offline);
            serial = "cam-off";
            // The cloud login leads the start to openTalk instead of the talk address.
            g_loginMode = LoginModeCloud;
        }

        // A text set beforehand shows whether startTalk() wrote to it or left it alone.
        QString error = QStringLiteral("as it was");
        QVERIFY(!Intercom::instance()->startTalk(serial, 1, 0, &error));
        // Comes before the checks, because a failing one leaves the function and later rows would
        // find the camera's server stopped.
        if (failure == "talk path refused")
            QVERIFY(m_camera->setRtspRunning(true));
        QCOMPARE(error, errorKey.isEmpty() ? QStringLiteral("as it was") : translate(errorKey));
        QCOMPARE(takeCalls(), calls);
        QVERIFY(!Intercom::instance()->isTalking());
        QVERIFY(!orvex::soundcapture::isInitialised());
        QVERIFY(!orvex::soundcapture::isCapturing());
        QVERIFY(outputOff());
        // Idle again: the next talk starts.
        g_outputRefuses = false;
        g_loginMode = LoginModeLocal;
        useVoice();
        QVERIFY(Intercom::instance()->startTalk(m_serial, 1, 0, &error));
        QVERIFY(Intercom::instance()->stopTalk());
    }

    // Stopping while idle does nothing and succeeds.
    void stopWhileIdle()
    {
        QVERIFY(Intercom::instance()->stopTalk());
        QVERIFY(takeCalls().isEmpty());
    }

    // Of the talk-back items the RTSP library hands on, only audio reaches the output, each
    // with its own codec tag; deliveries of other kinds are not looked at.
    void receivedItems()
    {
        // No talk is started: the receiving callback is called directly, and this replaced
        // function notes what it hands to the output.
        Intercom::Libraries l = recordingLibraries();
        l.inputAudioEx = [](const void *data, int length, int codec) {
            QMutexLocker lock(&g_callsMutex);
            if (length == 320)
                g_heard.append(qMakePair(codec, int(static_cast<const unsigned char *>(data)[0])));
            return 1;
        };
        Intercom::setLibraries(l);
        g_heard.clear();
        QByteArray items;
        // Frame type and codec of each item. The video item has the same codec tag and length as
        // the first audio item, so only its frame type can keep it from the output.
        const QList<QPair<int, int>> kinds{{R6_FRAME_AUDIO, 2}, {R6_FRAME_VIDEO, 2}, {R6_FRAME_AUDIO, 1}};
        for (int i = 0; i < kinds.size(); ++i) {
            R6FrameHeader h{};
            h.uiStartId = kR6FrameStartId;
            h.uiFrameType = uint32_t(kinds.at(i).first);
            h.uiDataLen = 320;
            h.setAudioFormat(uint8_t(kinds.at(i).second), 8, 64, 1);
            items.append(reinterpret_cast<const char *>(&h), sizeof h);
            // The payload's bytes name the item, 0x40, 0x41 or 0x42, so the result shows which
            // ones got through.
            items.append(QByteArray(320, char(0x40 + i)));
        }
        // The same bytes go in twice. As an ordinary frame delivery they must yield nothing; as
        // talk audio they yield items 0x40 and 0x42, in order, without the video item 0x41.
        Intercom::onRtspTalkData(1, kRtspDataFrame, 0, items.data(), items.size(), nullptr);
        QVERIFY(g_heard.isEmpty());
        Intercom::onRtspTalkData(1, kRtspDataTalkAudio, 0, items.data(), items.size(), nullptr);
        QCOMPARE(g_heard, (QList<QPair<int, int>>{{2, 0x40}, {1, 0x42}}));
    }
};

QTEST_MAIN(TestIntercom)
#include "tst_intercom.moc"
